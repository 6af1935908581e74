/*
 * Runs the desktop window through SDL2 and OpenGL ES 2 and turns SDL events into calls on the game
 * view and the shell's activity functions. Each frame, SdlShell_PrepareFrame picks an offscreen
 * framebuffer matching the drawable and publishes its name and size in the g_Shell globals. The
 * runtime draws into it, then SdlShell_Present copies its texture to the window and swaps. The
 * functions share one window, one context and the list of framebuffers, so SdlShell_Open must
 * succeed before anything is drawn or read. SdlShell_OpenEvents starts the event queue alone, and
 * the drawing functions then return early.
 */
#include "platform/sdl/sdl_shell.h"

#include "core/console.h"
#include "core/frame_loop_state.h"
#include "platform/dialogs.h"
#include "platform/game_view.h"
#include "platform/input_state.h"
#include "platform/shell.h"

#include <SDL2/SDL.h>
#include <GLES2/gl2.h>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace {

SDL_Window* s_window = nullptr;
SDL_GLContext s_context = nullptr;
// Tells SdlShell_Close that SDL was started without a window.
bool s_eventsOnly = false;
// The display settings as they were before the window set them.
bool s_savedFrameCounting = true;
float s_savedDisplayRefresh = 60.0f;
// Once set it stays set until the next open, so SdlShell_PumpEvents keeps returning false after a
// close or quit event.
bool s_quit = false;
MessageDialogBackend s_savedMessageBackend = nullptr;
// Needed beside the saved pointer, because a saved null cannot be told apart from a backend that
// was not replaced.
bool s_messageBackendSet = false;

// One colour texture (with depth and stencil) per drawable size.
struct SharedTexture {
    int32_t width, height;
    GLuint framebuffer, texture, depthStencil;
};
// Records stay until FreePresenter deletes them all together, so returning to an earlier window
// size reuses its texture instead of making a new one.
std::vector<SharedTexture> s_records;
// An index into s_records rather than a pointer, since push_back may move the records. It is -1
// until the first frame is prepared, which Present and ClearFrame test for.
int s_current = -1;

GLuint s_program = 0, s_quadBuffer = 0;
GLint s_posAttr = -1, s_uvAttr = -1, s_samplerUniform = -1;

constexpr const char* kVertexShader =
    "attribute vec2 a_pos;\n"
    "attribute vec2 a_uv;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
// ES 2 gives fragment shaders no default float precision, so without the precision line the shader
// would not compile.
constexpr const char* kFragmentShader =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform sampler2D u_tex;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n";

// Returns 0 on failure after deleting the shader. GL does not use 0 as a shader name, so callers
// can test for it.
GLuint Compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Needs a current context, which is why SdlShell_Open calls it last in its chain of checks.
bool MakePresenter() {
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vs == 0 || fs == 0) return false;
    s_program = glCreateProgram();
    glAttachShader(s_program, vs);
    glAttachShader(s_program, fs);
    glLinkProgram(s_program);
    // Attached shaders are only marked here: GL keeps them until the program that holds them is
    // deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(s_program, GL_LINK_STATUS, &ok);
    if (ok == 0) return false;
    // Locations are known only after a successful link.
    s_posAttr = glGetAttribLocation(s_program, "a_pos");
    s_uvAttr = glGetAttribLocation(s_program, "a_uv");
    s_samplerUniform = glGetUniformLocation(s_program, "u_tex");
    // Two triangles over the whole drawable: position and texture coordinate.
    static const float kQuad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};
    // Each vertex is four floats, x, y, u, v. Clip corner (-1, -1) gets texture corner (0, 0) and
    // (1, 1) gets (1, 1), so the picture is neither flipped nor mirrored.
    glGenBuffers(1, &s_quadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, s_quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// Must run while the context is still current, as the GL names belong to it. Clearing the names
// and s_current leaves nothing that points at deleted objects.
void FreePresenter() {
    for (SharedTexture& r : s_records) {
        glDeleteFramebuffers(1, &r.framebuffer);
        glDeleteTextures(1, &r.texture);
        glDeleteRenderbuffers(1, &r.depthStencil);
    }
    s_records.clear();
    s_current = -1;
    if (s_program != 0) glDeleteProgram(s_program);
    if (s_quadBuffer != 0) glDeleteBuffers(1, &s_quadBuffer);
    s_program = 0;
    s_quadBuffer = 0;
}

// Looks for a record with exactly this width and height. A hit only moves s_current and makes no
// GL call; a miss builds the texture, the depth and stencil storage and the framebuffer, and
// appends them.
void UseSharedTexture(int32_t width, int32_t height) {
    for (size_t i = 0; i < s_records.size(); ++i) {
        if (s_records[i].width == width && s_records[i].height == height) {
            s_current = static_cast<int>(i);
            return;
        }
    }
    SharedTexture r{width, height, 0, 0, 0};
    glGenTextures(1, &r.texture);
    glBindTexture(GL_TEXTURE_2D, r.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // ES 2 samples textures whose sides are not powers of two only without mipmaps and with
    // clamped edges. Window sizes are rarely powers of two, so other settings here would give a
    // black picture. Nearest filtering suits the copy of one texel to one pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &r.depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, r.depthStencil);
    // Packed 24-bit depth with 8-bit stencil.
    glRenderbufferStorage(GL_RENDERBUFFER, 0x88F0, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &r.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.texture, 0);
    // ES 2 has no combined depth-stencil attachment point, so the one renderbuffer is attached
    // twice.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r.depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, r.depthStencil);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) rel_csol->Output("Failed to make complete framebuffer object %x\n", status);
    s_records.push_back(r);
    s_current = static_cast<int>(s_records.size()) - 1;
}

// The GL driver the window's context loaded stays loaded for the process:
// taking it down with the window would leave its thread-local blocks behind,
// and a restarted run would load it all again.
void PinLoadedLibraries() {
    // Names are gathered first and opened after the walk, so that dlopen does not re-enter the
    // loader while it is going through its own list of libraries.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The main program is reported with an empty name and needs no pinning.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD finds a library only if it is already loaded, and RTLD_NODELETE then marks it to
    // stay. The handles are dropped on purpose, as nothing will close them.
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Losing focus only pauses, while minimising or hiding also makes the view invisible. Restored and
// shown can both arrive for one return of the window, so the visibility test lets only the first
// of them run the foreground work.
void WindowEvent(const SDL_WindowEvent& e) {
    switch (e.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST: Shell_WillResignActive(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Shell_DidBecomeActive(); break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN: Shell_DidEnterBackground(); break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            if (!GameView_IsVisible()) Shell_WillEnterForeground();
            break;
        case SDL_WINDOWEVENT_CLOSE: s_quit = true; break;
        default: break;
    }
}

// SDL's button numbers as the view's button set: left, right, middle, then the
// two further buttons.
int32_t ButtonBit(uint8_t button) {
    // SDL numbers the middle button 2 and the right button 3, so shifting 1 by the button number
    // would swap the two. Unknown buttons give 0, which MouseButtonEvent ignores.
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 4;
        case SDL_BUTTON_X1: return 8;
        case SDL_BUTTON_X2: return 16;
        default: return 0;
    }
}

// The pointer ids of the mouse's presses; fingers take theirs from SDL.
constexpr int64_t kMousePrimary = -1;
// Every button except the left one shares this id, so they make up a single press together.
constexpr int64_t kMouseSecondary = -2;
// The ButtonBit values of the buttons now held. Motion events read bit 1 to choose between a drag
// and a hover.
uint32_t s_mouseButtons = 0;

// The character a key types: its key symbol when printable, upper case for
// letters with shift or caps lock.
uint32_t TypedCharacter(const SDL_Keysym& k) {
    const SDL_Keycode sym = k.sym;
    // Keys without a character, such as arrows and function keys, carry the scancode mask. Control
    // codes such as Return (13) and Backspace (8), and Delete (127), count as typing nothing.
    if ((sym & SDLK_SCANCODE_MASK) != 0 || sym < 32 || sym == 127) return 0;
    uint32_t ch = static_cast<uint32_t>(sym);
    // Shift and caps lock cancel each other, as on a usual keyboard. With one of them on, 'a' (97)
    // becomes 'A' (65); characters outside a to z are left alone.
    const bool upper = ((k.mod & KMOD_SHIFT) != 0) != ((k.mod & KMOD_CAPS) != 0);
    if (upper && ch >= 'a' && ch <= 'z') ch -= 32;
    return ch;
}

void MouseButtonEvent(const SDL_MouseButtonEvent& e, bool down) {
    // SDL also makes mouse events out of touches. The finger events are handled on their own, so
    // taking these too would report each touch twice.
    if (e.which == SDL_TOUCH_MOUSEID) return;
    const int32_t bit = ButtonBit(e.button);
    if (bit == 0) return;
    const uint32_t before = s_mouseButtons;
    s_mouseButtons = down ? (s_mouseButtons | static_cast<uint32_t>(bit)) : (s_mouseButtons & ~static_cast<uint32_t>(bit));
    if (bit == 1) {
        if (down) GameView_TouchBegan(kMousePrimary, e.x, e.y, 1);
        else GameView_TouchEnded(kMousePrimary);
        return;
    }
    // The mask 0x1E is 2 + 4 + 8 + 16, every button but the left. The shared press begins with the
    // first of them and ends with the last. Right down begins it with value 2; middle down makes
    // the set 6 and reports nothing; right up leaves 4, still nothing; middle up leaves 0 and ends
    // it.
    const uint32_t secondary = s_mouseButtons & 0x1E;
    if ((before & 0x1E) == 0 && secondary != 0) GameView_TouchBegan(kMouseSecondary, e.x, e.y, static_cast<int32_t>(secondary));
    if (secondary == 0 && (before & 0x1E) != 0) GameView_TouchEnded(kMouseSecondary);
}

}  // namespace

bool SdlShell_OpenEvents() {
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_VIDEO) != 0) {
        rel_csol->Output("SDL video unavailable (%s)\n", SDL_GetError());
        return false;
    }
    // SDL can begin with text input switched on. SdlShell_HandleEvent keeps typing keys from the
    // game while it is on, so it starts off here and waits for the on-screen keyboard to ask.
    SDL_StopTextInput();
    g_pTextInput = [](bool on) {
        if (on) SDL_StartTextInput();
        else SDL_StopTextInput();
    };
    s_eventsOnly = true;
    s_quit = false;
    return true;
}

bool SdlShell_Open(int32_t width, int32_t height, bool hidden) {
    // Both hints are set before video starts, so that they are in place when SDL picks its GL
    // driver.
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_VIDEO) != 0) {
        rel_csol->Output("SDL video unavailable (%s)\n", SDL_GetError());
        return false;
    }
    // SDL reads these attributes when the window and context are made; setting them afterwards
    // would change nothing.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    s_window = SDL_CreateWindow("Velqor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (s_window != nullptr) s_context = SDL_GL_CreateContext(s_window);
    // The checks run in order and stop at the first failure, so MakePresenter is reached only with
    // a current context.
    if (s_window == nullptr || s_context == nullptr || SDL_GL_MakeCurrent(s_window, s_context) != 0 ||
        !MakePresenter()) {
        rel_csol->Output("No window with a GL ES 2 context (%s)\n", SDL_GetError());
        SdlShell_Close();
        return false;
    }
    PinLoadedLibraries();
    SDL_StopTextInput();
    int dw = width, dh = height;
    SDL_GL_GetDrawableSize(s_window, &dw, &dh);
    // Pixels per window point. A window 1280 points wide with a drawable of 2560 pixels gives 2.0,
    // and a width of zero gives 1.0 instead of a division by zero.
    g_Scale = width > 0 ? static_cast<float>(dw) / static_cast<float>(width) : 1.0f;
    // Read before the lines below may change them, so that SdlShell_Close has the earlier values.
    s_savedFrameCounting = g_FrameCounting;
    s_savedDisplayRefresh = g_DisplayRefresh;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0) {
        rel_csol->Output("Screen size is %f,%f\n", static_cast<double>(mode.w), static_cast<double>(mode.h));
        // SDL reports 0 when the rate is unknown, and the earlier value then stands.
        if (mode.refresh_rate > 0) g_DisplayRefresh = static_cast<float>(mode.refresh_rate);
    }
    // Without a swap that waits for the vertical sync the display cannot pace
    // frames: the frame loop's own wait does, and the display counts nothing.
    g_DisplayLinkSupported = SDL_GL_SetSwapInterval(1) == 0;
    // drawView turns counting on again only where the display link is supported, so this choice
    // holds while the window is open.
    if (!g_DisplayLinkSupported) g_FrameCounting = false;
    // A negative cursor hides the pointer and any other value shows it.
    g_pApplyCursor = [](int32_t cursor) { SDL_ShowCursor(cursor < 0 ? SDL_DISABLE : SDL_ENABLE); };
    g_pTextInput = [](bool on) {
        if (on) SDL_StartTextInput();
        else SDL_StopTextInput();
    };
    // A shown window answers the modal message dialogs with SDL's box.
    if (!hidden) s_savedMessageBackend = SetMessageDialogBackend(&ShowMessageBoxSDL);
    // A hidden window leaves the earlier backend in place, so there is nothing for SdlShell_Close
    // to restore.
    s_messageBackendSet = !hidden;
    s_quit = false;
    return true;
}

// Takes things down in reverse order: the GL objects while their context exists, then the context,
// then the window. The function pointers and g_ShellFramebuffer are cleared so that nobody reaches
// a window or framebuffer that is gone.
void SdlShell_Close() {
    if (s_messageBackendSet) SetMessageDialogBackend(s_savedMessageBackend);
    s_messageBackendSet = false;
    s_savedMessageBackend = nullptr;
    if (s_context != nullptr) {
        FreePresenter();
        SDL_GL_DeleteContext(s_context);
        g_FrameCounting = s_savedFrameCounting;
        g_DisplayRefresh = s_savedDisplayRefresh;
        g_DisplayLinkSupported = false;
    }
    s_context = nullptr;
    if (s_window != nullptr) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    g_pApplyCursor = nullptr;
    g_pTextInput = nullptr;
    g_Scale = 1.0f;
    g_ShellFramebuffer = 0;
    if (s_eventsOnly || SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_VIDEO);
    s_eventsOnly = false;
    // A button held while closing sends no release here, so it would otherwise count as held in
    // the next window.
    s_mouseButtons = 0;
}

bool SdlShell_HasWindow() { return s_window != nullptr && s_context != nullptr; }

void SdlShell_HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: s_quit = true; break;
        case SDL_WINDOWEVENT: WindowEvent(e.window); break;
        case SDL_APP_WILLENTERBACKGROUND: Shell_WillResignActive(); break;
        case SDL_APP_DIDENTERBACKGROUND: Shell_DidEnterBackground(); break;
        case SDL_APP_WILLENTERFOREGROUND: Shell_WillEnterForeground(); break;
        case SDL_APP_DIDENTERFOREGROUND: Shell_DidBecomeActive(); break;
        case SDL_APP_TERMINATING: Shell_WillTerminate(); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const bool down = e.type == SDL_KEYDOWN;
            const uint32_t typed = TypedCharacter(e.key.keysym);
            const bool backspace = e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE;
            // While text is being entered, keys that type are dropped here because SDL_TEXTINPUT
            // brings their text. Keys that type nothing, such as Return or the arrows, still reach
            // the game view.
            if (SDL_IsTextInputActive() && (typed != 0 || backspace)) {
                // The on-screen keyboard owns typing: its text changes, and the
                // keys that type or delete are not key events as well.
                if (down && backspace) {
                    // SDL sends no text event for backspace, so the last character is removed by
                    // hand. The loop drops UTF-8 continuation bytes (10xxxxxx): for the two bytes
                    // C3 A9 it removes A9. This comes before the repeat test, so holding the key
                    // goes on deleting.
                    std::string text = KeyboardGetUIset();
                    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
                    // Removes the lead byte, or the single byte of an ASCII character.
                    if (!text.empty()) text.pop_back();
                    Keyboard_TextChanged(text.c_str());
                }
                break;
            }
            // A held key counts as one press for the game view.
            if (down && e.key.repeat != 0) break;
            GameView_KeyPress(static_cast<int32_t>(e.key.keysym.scancode), typed, down);
            break;
        }
        case SDL_TEXTINPUT: {
            // The on-screen keyboard's text grows by what was typed.
            std::string text = KeyboardGetUIset();
            text += e.text.text;
            Keyboard_TextChanged(text.c_str());
            break;
        }
        case SDL_MOUSEBUTTONDOWN: MouseButtonEvent(e.button, true); break;
        case SDL_MOUSEBUTTONUP: MouseButtonEvent(e.button, false); break;
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            // Only the left button makes a drag. Motion with just the other buttons held is
            // reported as hovering.
            if ((s_mouseButtons & 1) != 0) GameView_TouchMoved(kMousePrimary, e.motion.x, e.motion.y);
            else GameView_Hover(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
            // A flipped wheel reports its steps with the opposite sign, so -1 becomes 1 and the
            // game view sees one convention.
            GameView_Wheel(static_cast<float>(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y));
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // Finger positions run from 0 to 1 across the window. Multiplying by its size in
            // points gives the same units as the mouse: 0.5 in a window 800 wide is 400. Without a
            // window the shell's size is used.
            int w = g_ShellWidth, h = g_ShellHeight;
            if (s_window != nullptr) SDL_GetWindowSize(s_window, &w, &h);
            // Finger ids are kept apart from the mouse's negative ids.
            const int64_t id = (static_cast<int64_t>(e.tfinger.fingerId) & 0x3FFFFFFFFFFFFFFF) + 1;
            const double x = static_cast<double>(e.tfinger.x) * w, y = static_cast<double>(e.tfinger.y) * h;
            if (e.type == SDL_FINGERDOWN) GameView_TouchBegan(id, x, y, 1);
            else if (e.type == SDL_FINGERMOTION) GameView_TouchMoved(id, x, y);
            else GameView_TouchEnded(id);
            break;
        }
        default: break;
    }
}

bool SdlShell_PumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) SdlShell_HandleEvent(e);
    return !s_quit;
}

// Must come before renderTheScene, which binds the framebuffer and size stored here. Asking for
// the drawable's size every frame is how a resized window gets a matching texture.
void SdlShell_PrepareFrame() {
    if (!SdlShell_HasWindow()) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_window, &w, &h);
    // A drawable can measure 0, and a framebuffer with a side of 0 cannot be complete.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    UseSharedTexture(w, h);
    g_ShellFramebuffer = s_records[static_cast<size_t>(s_current)].framebuffer;
    g_ShellWidth = w;
    g_ShellHeight = h;
}

void SdlShell_Present(int32_t swapInterval) {
    if (!SdlShell_HasWindow() || s_current < 0) return;
    const SharedTexture& r = s_records[static_cast<size_t>(s_current)];
    glFlush();
    // The runtime keeps its own record of the GL state: everything changed here
    // is put back after the swap.
    GLint program = 0, texture = 0, activeTexture = 0, arrayBuffer = 0, viewport[4] = {0, 0, 0, 0};
    GLboolean colourMask[4];
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // The active unit is saved before switching to unit 0, and the texture binding after it,
    // because that binding belongs to the unit. The end of the function goes the other way:
    // texture first, then unit.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    // The order matches enabled[], and the size 5 in the loops must follow this list.
    static constexpr GLenum kCaps[] = {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean enabled[5];
    for (int i = 0; i < 5; ++i) enabled[i] = glIsEnabled(kCaps[i]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The copy covers the whole drawable. Tests, blending or a colour mask left by the runtime
    // could cut or tint it, so they are switched off first.
    glViewport(0, 0, r.width, r.height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(s_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r.texture);
    glUniform1i(s_samplerUniform, 0);
    glBindBuffer(GL_ARRAY_BUFFER, s_quadBuffer);
    glEnableVertexAttribArray(static_cast<GLuint>(s_posAttr));
    glEnableVertexAttribArray(static_cast<GLuint>(s_uvAttr));
    // The stride of 16 bytes is four floats, and the texture coordinates begin at byte 8, after
    // two. With a buffer bound, the pointer argument is an offset into it.
    glVertexAttribPointer(static_cast<GLuint>(s_posAttr), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(static_cast<GLuint>(s_uvAttr), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(static_cast<GLuint>(s_posAttr));
    glDisableVertexAttribArray(static_cast<GLuint>(s_uvAttr));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Set on each present because the caller can pick another pace from frame to frame. With an
    // interval above 0 the swap may wait for the display.
    SDL_GL_SetSwapInterval(swapInterval);
    SDL_GL_SwapWindow(s_window);
    // Later drawing goes to the offscreen framebuffer again, not straight to the window.
    glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    for (int i = 0; i < 5; ++i) {
        if (enabled[i] != 0) glEnable(kCaps[i]);
        else glDisable(kCaps[i]);
    }
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(activeTexture));
    glUseProgram(static_cast<GLuint>(program));
}

int SdlShell_TextureRecords() { return static_cast<int>(s_records.size()); }

bool SdlShell_ReadWindowPixels(int32_t width, int32_t height, uint8_t* out) {
    if (!SdlShell_HasWindow()) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An RGBA row is a multiple of four bytes, so GL's default packing adds no padding between
    // rows.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    if (s_current >= 0) glBindFramebuffer(GL_FRAMEBUFFER, s_records[static_cast<size_t>(s_current)].framebuffer);
    return true;
}

void SdlShell_Resize(int32_t width, int32_t height) {
    if (s_window == nullptr || width < 1 || height < 1) return;
    // The new size reaches the g_Shell globals with the next SdlShell_PrepareFrame.
    SDL_SetWindowSize(s_window, width, height);
    SDL_SetWindowPosition(s_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void SdlShell_DrawableSize(int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (s_window != nullptr) SDL_GL_GetDrawableSize(s_window, &w, &h);
    *width = w;
    *height = h;
}

void SdlShell_ClearFrame() {
    if (!SdlShell_HasWindow() || s_current < 0) return;
    GLboolean mask[4];
    GLfloat colour[4];
    GLint framebuffer = 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, s_records[static_cast<size_t>(s_current)].framebuffer);
    // glClear obeys the colour mask, so a mask with alpha off would leave the old alpha in place.
    // Depth and stencil are not cleared.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
}
