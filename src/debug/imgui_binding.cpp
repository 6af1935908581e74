/*
 * Connects the engine to the Dear ImGui toolkit that draws the debug overlay. ImGui_DoInit creates
 * the context and must run before ImGui_ImplVQ_NewFrame, which copies the engine's screen size,
 * clock, mouse, keys and gamepad into the toolkit's IO structure each frame. Fonts wait in a
 * linked list until ActionFontInfo merges them into the atlas and, where a font texture exists,
 * has it made again. Console text takes another path: a hook set during static initialisation
 * appends it to a length-limited log buffer under a mutex, once set-up has opened the sink.
 */
#include "debug/imgui_binding.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/frame_loop_state.h"
#include "debug/overlay_frame.h"
#include "graphics/device.h"
#include "platform/gamepad.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "texture/gl_texture.h"

#include <imgui.h>

#include <atomic>
#include <cstring>

// ImGui_ImplVQ_AddChar tests this because its hook is in place before the toolkit context exists.
bool g_Imgui_Inited = false;
// Held by ImGui_OutputFunc over both the append and the trim. A reader must hold it too, because
// trimming moves the text and appending may reallocate it.
Mutex g_ImGuiTextMutex("g_ImGuiTextMutex");
ImGuiTextBuffer g_ImGuiTextBuff;
// Counted in characters. The trim cuts at line starts, so a single line longer than this stays
// whole.
int32_t g_ImGuiTextBuffLimit = 10240;

namespace {

// One queued font. The record owns data until ActionFontInfo either frees it or copies it into the
// toolkit's own memory.
struct FontInfo {
    FontInfo* next;
    uint8_t* data;
    int32_t size;
    int32_t pixelSize;
    int32_t glyphRanges;
};
// Records are pushed and popped at this head, so of two fonts queued before a drain the later one
// is loaded first.
FontInfo* g_pFontInfo = nullptr;
// Console text reaches the log buffer once the toolkit exists; any thread reads it.
std::atomic<bool> s_logSinkOpen{false};
ImFont* g_pFont = nullptr;

struct PlatformData {
    uint8_t unused = 0;
};
struct RendererData {
    // Null means no atlas texture has been made. ActionFontInfo reads it that way when it decides
    // whether a changed atlas needs a new texture.
    void* fontTexture = nullptr;
};
PlatformData g_platformData;
RendererData g_rendererData;

// Engine key codes (Windows virtual keys) that the toolkit knows.
bool IsMappedKey(int32_t code) {
    // The plain modifier codes 16, 17 and 18 are absent: ImGui_ImplVQ_NewFrame passes those to the
    // toolkit as KeyShift, KeyCtrl and KeyAlt. Their left and right variants, 160 to 165, are
    // listed.
    switch (code) {
        case 8: case 9: case 13: case 27: case 32: case 19: case 44:
        case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
        case 45: case 46: case 91: case 92:
        case 106: case 107: case 109: case 110: case 111:
        case 160: case 161: case 162: case 163: case 164: case 165:
        case 186: case 187: case 188: case 189: case 190: case 191: case 192:
        case 219: case 220: case 221: case 222:
            return true;
        default:
            break;
    }
    // The contiguous runs of the virtual key codes: digits, letters, numpad digits, and F1 (112)
    // to F12 (123).
    return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 96 && code <= 105) ||
           (code >= 112 && code <= 123);
}

// Unknown numbers, including the -1 that F_DbgAddFontGlyphs passes for an omitted argument, get
// the default range. The toolkit keeps the pointer and does not copy the table, so a new case must
// also return a table that outlives the atlas.
const ImWchar* GlyphRangesFor(int32_t which) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    switch (which) {
        case 0: return atlas->GetGlyphRangesDefault();  // Greek ranges arrive with a later toolkit
        case 1: return atlas->GetGlyphRangesKorean();
        case 2: return atlas->GetGlyphRangesJapanese();
        case 3: return atlas->GetGlyphRangesChineseFull();
        case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
        case 5: return atlas->GetGlyphRangesCyrillic();
        case 6: return atlas->GetGlyphRangesThai();
        case 7: return atlas->GetGlyphRangesVietnamese();
        default: return atlas->GetGlyphRangesDefault();
    }
}

// The toolkit's font reader only takes these containers.
bool LooksLikeFont(const uint8_t* d, int32_t n) {
    // The length test comes first so that the four-byte comparisons stay inside the data. A font
    // collection, tagged "ttcf", is not accepted.
    if (d == nullptr || n < 12) return false;
    return (d[0] == 0 && d[1] == 1 && d[2] == 0 && d[3] == 0) || std::memcmp(d, "true", 4) == 0 ||
           std::memcmp(d, "OTTO", 4) == 0 || std::memcmp(d, "typ1", 4) == 0;
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

void AddCharacter(uint32_t ch) { ImGui_ImplVQ_AddChar(static_cast<int32_t>(ch)); }

// Typed characters reach the toolkit; the game's keyboard and mouse handling
// stand aside while the overlay uses them. Key states themselves are read from
// the input layer every frame (ImGui_ImplVQ_NewFrame), so no key event is kept
// from the game.
struct Installer {
    // Runs during static initialisation, so text and characters can arrive before ImGui_DoInit.
    // Both receivers test for that and drop what comes too early.
    Installer() {
        g_pOutputFunc = ImGui_OutputFunc;
        g_InputOverlayHooks.addCharacter = AddCharacter;
        g_InputOverlayHooks.hasKeyboard = GraphicsPerf::IsKeyboardDebugOverlay;
        g_InputOverlayHooks.mouseOver = GraphicsPerf::IsMouseOverDebugOverlay;
    }
} s_installer;

}  // namespace

// The mapping is the identity for known keys: 65 gives 65, while 17 gives -1.
int32_t ImGui_ImplVQ_KeyFor(int32_t engineKey) { return IsMappedKey(engineKey) ? engineKey : -1; }

// Later calls return at once and keep the existing context, with the fonts already merged into it.
void ImGui_DoInit() {
    if (g_Imgui_Inited) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // The toolkit's own settings file stays off: the overlay writes nothing to disk.
    io.IniFilename = nullptr;
    // The toolkit stores this address, not a copy, so the object has to outlive the context. The
    // same holds for g_rendererData below.
    io.BackendPlatformUserData = &g_platformData;
    io.BackendPlatformName = "imgui_impl_VQ";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    g_rendererData.fontTexture = nullptr;
    io.BackendRendererUserData = &g_rendererData;
    io.BackendRendererName = "imgui_impl_vq_gfx";
    // Tells the toolkit that draw commands may carry a vertex offset, so one draw list can pass
    // 65,536 vertices with 16-bit indices. The code that draws the lists has to apply that offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The toolkit's key indices are the engine's key codes.
    io.KeyMap[ImGuiKey_Tab] = 9;
    // A code put in this map must also pass IsMappedKey, since ImGui_ImplVQ_NewFrame fills
    // KeysDown for those codes alone.
    io.KeyMap[ImGuiKey_LeftArrow] = 37;
    io.KeyMap[ImGuiKey_RightArrow] = 39;
    io.KeyMap[ImGuiKey_UpArrow] = 38;
    io.KeyMap[ImGuiKey_DownArrow] = 40;
    io.KeyMap[ImGuiKey_PageUp] = 33;
    io.KeyMap[ImGuiKey_PageDown] = 34;
    io.KeyMap[ImGuiKey_Home] = 36;
    io.KeyMap[ImGuiKey_End] = 35;
    io.KeyMap[ImGuiKey_Insert] = 45;
    io.KeyMap[ImGuiKey_Delete] = 46;
    io.KeyMap[ImGuiKey_Backspace] = 8;
    io.KeyMap[ImGuiKey_Space] = 32;
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyMap[ImGuiKey_Escape] = 27;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
    g_Imgui_Inited = true;
    // The toolkit reads NavInputs when this flag and ImGuiBackendFlags_HasGamepad are both set.
    // The second one follows the pad's connection in ImGui_ImplVQ_NewFrame.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // The console's hook was installed before any thread ran (below); from now
    // on it fills the log buffer.
    s_logSinkOpen.store(true);
}

void ImGui_ImplVQ_NewFrame() {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = GraphicsPerf::ms_frameScale;
    // The overlay is laid out in scaled units: a device 1920 wide at scale 2 gives 960. The mouse
    // position below is divided by the same scale, or clicks would miss what is drawn.
    io.DisplaySize = ImVec2(static_cast<float>(g_DeviceWidth) / scale, static_cast<float>(g_DeviceHeight) / scale);
    // Microseconds become seconds: 16667 gives about 0.0167.
    float dt = static_cast<float>(g_VQL_DeltaTime) / 1000000.0f;
    // The toolkit refuses a frame of no time.
    if (!(dt > 0.0f)) dt = 1.0f / 60.0f;
    io.DeltaTime = dt;
    io.MousePos = ImVec2(static_cast<float>(g_MousePosX[0]) / scale, static_cast<float>(g_MousePosY[0]) / scale);
    io.MouseDown[0] = IO_Button_Down(1, 0);
    io.MouseDown[1] = IO_Button_Down(2, 0);
    io.MouseDown[2] = IO_Button_Down(3, 0);
    io.MouseWheelH = IO_Wheel_X(0);
    io.MouseWheel = IO_Wheel_Y(0);
    io.KeyCtrl = IO_Key_Down(17);
    io.KeyShift = IO_Key_Down(16);
    io.KeyAlt = IO_Key_Down(18);
    io.KeySuper = IO_Key_Down(91) || IO_Key_Down(92);
    // Both states are written each frame, so a released key clears itself without a key-up event.
    for (int32_t code = 0; code < 256; ++code) {
        if (IsMappedKey(code)) io.KeysDown[code] = IO_Key_Down(code);
    }
    // Cleared before the early returns below, so that a pad that is switched off or unplugged
    // leaves no direction or button held.
    std::memset(io.NavInputs, 0, sizeof io.NavInputs);
    if (!GamepadSupportedM() || !GraphicsPerf::ms_debugGamepadEnable) return;
    int32_t pad = -1;
    const int32_t index = GraphicsPerf::ms_debugGamepadIndex;
    // With -1 the first connected pad is taken. A specific index is not replaced by another pad
    // when that one is absent.
    if (index == -1) {
        for (int32_t i = 0; i < VQGamePad::msGamePadCount; ++i) {
            VQGamePad* p = Gamepad_Get(i);
            if (p != nullptr && p->m_connected) {
                pad = i;
                break;
            }
        }
    } else {
        VQGamePad* p = Gamepad_Get(index);
        if (p != nullptr && p->m_connected) pad = index;
    }
    if (pad < 0) {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    VQGamePad* p = Gamepad_Get(pad);
    const auto button = [&](int32_t constant) {
        return p->ButtonDown(TranslateGamepadButtonM(pad, constant)) ? 1.0f : 0.0f;
    };
    // The toolkit's navigation inputs over the engine's pad constants.
    io.NavInputs[ImGuiNavInput_Activate] = button(32769);   // face down
    io.NavInputs[ImGuiNavInput_Cancel] = button(32770);     // face right
    io.NavInputs[ImGuiNavInput_Menu] = button(32771);       // face left
    io.NavInputs[ImGuiNavInput_Input] = button(32772);      // face up
    io.NavInputs[ImGuiNavInput_DpadLeft] = button(32783);
    io.NavInputs[ImGuiNavInput_DpadRight] = button(32784);
    io.NavInputs[ImGuiNavInput_DpadUp] = button(32781);
    io.NavInputs[ImGuiNavInput_DpadDown] = button(32782);
    io.NavInputs[ImGuiNavInput_FocusPrev] = button(32773);  // L1
    io.NavInputs[ImGuiNavInput_FocusNext] = button(32774);  // R1
    io.NavInputs[ImGuiNavInput_TweakSlow] = button(32775);  // L2
    io.NavInputs[ImGuiNavInput_TweakFast] = button(32776);  // R2
    // Values from -0.1 to 0.1 count as rest, so a drifting stick does not move the focus. After
    // that the sign alone matters: -0.3 sets left to a full 1.0 and right to 0.
    const auto axis = [&](int32_t constant) {
        const float v = p->AxisValue(TranslateGamepadButtonM(pad, constant));
        return v > 0.1f || v < -0.1f ? v : 0.0f;
    };
    const float lh = axis(32785);
    const float lv = axis(32786);
    io.NavInputs[ImGuiNavInput_LStickLeft] = lh < 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickRight] = lh > 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickUp] = lv < 0 ? 1.0f : 0.0f;
    io.NavInputs[ImGuiNavInput_LStickDown] = lv > 0 ? 1.0f : 0.0f;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

// The pixels belong to the atlas and are not freed here. Without a ready graphics backend the
// texture stays null, the atlas gets that null as its id, and the result is still true.
bool ImGui_ImplVQGFX_CreateFontsTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    Texture* texture = nullptr;
    if (Graphics_HasBackend() && g_GraphicsInitialised)
        texture = Graphics::CreateTextureFromData(pixels, static_cast<uint32_t>(width * height * 4), width, height,
                                                  nullptr, 6, 0);
    g_rendererData.fontTexture = texture;
    io.Fonts->SetTexID(texture);
    return true;
}

void* ImGui_ImplVQGFX_FontTexture() { return g_rendererData.fontTexture; }

void ImGui_ImplVQ_AddChar(int32_t character) {
    if (!g_Imgui_Inited) return;
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(character));
}

// Nothing is validated here; unreadable bytes or a size of zero are dropped when ActionFontInfo
// drains the queue.
void Debug_AddFont(uint8_t* data, int32_t size, int32_t pixelSize, int32_t glyphRanges) {
    auto* record = new FontInfo{g_pFontInfo, data, size, pixelSize, glyphRanges};
    g_pFontInfo = record;
}

int32_t Debug_PendingFontCount() {
    int32_t n = 0;
    for (FontInfo* f = g_pFontInfo; f != nullptr; f = f->next) ++n;
    return n;
}

// Needs the context, and must run outside a toolkit frame, because the atlas is locked between the
// toolkit's NewFrame and the end of that frame.
void ActionFontInfo() {
    while (g_pFontInfo != nullptr) {
        FontInfo* record = g_pFontInfo;
        g_pFontInfo = record->next;
        ImGuiIO& io = ImGui::GetIO();
        if (!LooksLikeFont(record->data, record->size) || record->pixelSize <= 0) {
            // Not a font the toolkit can read: the font stays absent.
            ZZFree(record->data);
            delete record;
            continue;
        }
        // Merging needs a font to merge into, so an empty atlas first gets the toolkit's default
        // font.
        if (io.Fonts->Fonts.Size == 0) io.Fonts->AddFontDefault();
        ImFontConfig config;
        config.MergeMode = true;
        // The atlas takes the bytes over and frees them with the context.
        config.FontDataOwnedByAtlas = true;
        // The atlas releases its data with the toolkit's allocator, while the record's bytes came
        // from the engine's. Copying keeps each block with the allocator that made it.
        auto* owned = static_cast<uint8_t*>(ImGui::MemAlloc(static_cast<size_t>(record->size)));
        std::memcpy(owned, record->data, static_cast<size_t>(record->size));
        ZZFree(record->data);
        ImFont* font = io.Fonts->AddFontFromMemoryTTF(owned, record->size, static_cast<float>(record->pixelSize),
                                                      &config, GlyphRangesFor(record->glyphRanges));
        if (font != nullptr) g_pFont = font;
        if (!io.Fonts->Build()) {
            // A file the toolkit cannot read: the font stays absent.
            ImGui::MemFree(io.Fonts->ConfigData.back().FontData);
            // The failed font is the last entry. Left in place, it would make every later build
            // fail too; with it gone, the second Build restores the atlas from the remaining
            // fonts.
            io.Fonts->ConfigData.pop_back();
            io.Fonts->Build();
        }
        // Before the first texture exists nothing needs redoing, since
        // ImGui_ImplVQGFX_CreateFontsTexture will read the atlas with the new glyphs already in
        // it.
        if (g_rendererData.fontTexture != nullptr) {
            io.Fonts->SetTexID(nullptr);
            g_rendererData.fontTexture = nullptr;
            ImGui_ImplVQGFX_CreateFontsTexture();
        }
        delete record;
    }
}

void ImGui_OutputFunc(const char* text) {
    if (text == nullptr || !s_logSinkOpen.load()) return;
    MutexGuard guard(g_ImGuiTextMutex);
    g_ImGuiTextBuff.append(text);
    const int length = g_ImGuiTextBuff.size();
    const int excess = length - g_ImGuiTextBuffLimit;
    if (excess <= 0) return;
    const char* start = g_ImGuiTextBuff.begin();
    // The first line start strictly after start + excess.
    int cut = -1;
    // A mixed pair such as "\r\n" counts as one line end, while "\n\n" counts as two. With a limit
    // of 10, "abcd\nefgh\nij" has length 12 and excess 2; the first line end gives next = 5, so
    // the cut is 5 and "efgh\nij" remains.
    for (int i = 0; i < length; ++i) {
        if (!IsLineEnd(start[i])) continue;
        int next = i + 1;
        if (next < length && IsLineEnd(start[next]) && start[next] != start[i]) ++next;
        if (next > excess) {
            cut = next;
            break;
        }
        i = next - 1;
    }
    // With no line end beyond the excess, the text stays over the limit until a later append
    // brings one.
    if (cut < 0) return;
    ImVector<char>& buf = g_ImGuiTextBuff.Buf;
    const int remaining = length - cut;
    // The extra byte is the terminating zero. When the cut equals the length, that byte is the
    // sole thing moved and the log becomes empty.
    std::memmove(buf.Data, buf.Data + cut, static_cast<size_t>(remaining) + 1);
    buf.resize(remaining + 1);
}
