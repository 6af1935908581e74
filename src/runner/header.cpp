/*
 * Reads the game's header record in two passes, applies the options file, starts graphics and
 * prepares the loaded game. The pre-scan fills the names, the screen size and the options that
 * depend on the format version; the chunk load then sets the wad version, the ids, the room order
 * and the game speed. Both passes leave their results in globals, and InitGraphics opens the
 * device with the screen values stored there, so a header has to be read before it. Header_Free
 * puts the names and many of the other globals back to their defaults.
 */
#include "runner/header.h"

#include "audio/audio.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "extension/extension.h"
#include "extension/text_render.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "core/frame_loop_state.h"
#include "runner/headless_graphics.h"
#include "instance/objects.h"
#include "instance/timelines.h"
#include "io/ini_file.h"
#include "platform/device.h"
#include "platform/device_services.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "room/room_table.h"
#include "room/tilesets.h"
#include "runner/command_line.h"
#include "core/game_data.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "runner/room_transitions.h"
#include "core/timing_source.h"
#include "sequence/sequences.h"
#include "sprite/sprites.h"
#include "texture/app_surface.h"
#include "vm/interpreter.h"
#include "vm/script.h"

#include <cstdlib>
#include <cstring>


namespace {

// Copies the bytes instead of casting the pointer, so p may have any alignment. The value takes
// the machine's own byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The field owns its string. The old one is freed before the new text is duplicated, so text must
// not point into the field's current string; a null text just empties the field.
void ReplaceCopy(char*& field, const char* text) {
    if (field != nullptr) ZZStrFree(field);
    field = text != nullptr ? ZZStrDup(text) : nullptr;
}

// A text the header names: null for offset 0; false when a non-zero offset
// names nothing inside the image.
bool HeaderText(uint32_t offset, const char* what, const char** text) {
    *text = nullptr;
    // Offset 0 counts as success with a null text, which leaves the choice of a default to the
    // caller.
    if (offset == 0) return true;
    *text = WadString(offset);
    if (*text == nullptr) {
        GameFile_Fail("GEN8: the %s lies outside the game data", what);
        return false;
    }
    return true;
}

// Needs a record of format version 8 or later; both callers check that first. In a window, bit 0
// of the flags is cleared, so the device start does not see it.
void ReadScreen(const uint8_t* header) {
    g_InitialScreenSizeX = static_cast<int32_t>(ReadU32(header + 0x3C));
    g_InitialScreenSizeY = static_cast<int32_t>(ReadU32(header + 0x40));
    g_InitialScreenFlags = ReadU32(header + 0x44);
    if (g_bInAWindow) g_InitialScreenFlags &= ~1u;
}

// A needed size of 0 means that even the room count could not be read, so it fails just like a
// record that is too short.
bool SizeFits(const uint8_t* payload, uint32_t size) {
    const uint64_t needed = Header_RequiredSize(payload, size);
    if (needed == 0 || needed > size) {
        // The version byte is read for the message only when the payload has at least two bytes;
        // otherwise -1 is shown.
        GameFile_Fail("GEN8: a header of format version %d needs more than the chunk's %u bytes",
                      size >= 2 ? payload[1] : -1, size);
        return false;
    }
    return true;
}

// "True", "False" or a number (non-zero is true).
bool OrientationValue(const char* text) {
    // The two words must match in exact case. Other text goes through strtod, so "1" is true,
    // while text without a leading number gives 0 and is false.
    if (std::strcmp(text, "True") == 0) return true;
    if (std::strcmp(text, "False") == 0) return false;
    return std::strtod(text, nullptr) != 0.0;
}

// The orientation defaults live for the process: an absent key keeps the value
// of an earlier start.
bool s_orientLandscape = false;
bool s_orientLandscapeFlipped = false;
bool s_orientPortrait = false;
bool s_orientPortraitFlipped = false;

}  // namespace

// The room list is a 4-byte count followed by 4 bytes per room. With the list at offset L and 3
// rooms that is L + 4 + 12 = L + 16 bytes, and L + 60 from version 14 on. The sums are 64-bit, so
// a huge room count cannot wrap round to a small size.
uint64_t Header_RequiredSize(const uint8_t* payload, uint32_t size) {
    if (size < 2) return 0;
    const int version = payload[1];
    const uint64_t list = Room_OrderPosition(version);
    if (list + 4 > size) return 0;
    const uint64_t rooms = ReadU32(payload + list);
    uint64_t needed = list + 4 + 4 * rooms;
    // From version 14 the list is followed by 40 bytes that are not read here and then the 4-byte
    // game speed that Header_Load picks up.
    if (version >= 14) needed += 40 + 4;
    return needed;
}

// The size and the texts are checked before the first global is written, so a record rejected here
// leaves the values of this function as they were.
bool Header_Prescan(uint8_t* payload, uint32_t size) {
    if (!SizeFits(payload, size)) return false;
    const int version = payload[1];
    const char* config = nullptr;
    const char* project = nullptr;
    const char* display = nullptr;
    if (!HeaderText(ReadU32(payload + 0x08), "configuration name", &config) ||
        !HeaderText(ReadU32(payload + 0x28), "project name", &project))
        return false;
    if (version >= 10 && !HeaderText(ReadU32(payload + 0x64), "display name", &display)) return false;

    g_pZZHeader = payload;
    g_DebugBuild = payload[0];
    // ReplaceCopy makes own copies, so these names do not depend on the payload staying in memory.
    // An absent configuration name becomes "Default", an absent project name an empty string.
    ReplaceCopy(g_pKivoConfig, config != nullptr ? config : "Default");
    ReplaceCopy(g_pGameProjectName, project != nullptr ? project : "");
    Game_Id = static_cast<int32_t>(ReadU32(payload + 0x14));
    // The bit can only switch the flag on; a header without it leaves the flag alone, and
    // Header_Free is what clears it.
    if (version >= 8 && (ReadU32(payload + 0x44) & 0x1000u) != 0) g_SteamWorkshop = true;
    // Unlike the two names above, an absent display name keeps the value already held.
    if (version >= 10 && display != nullptr) ReplaceCopy(g_pGameDisplayName, display);
    // Records before version 12 carry no classification mask, so every bit is set.
    if (version < 12) {
        g_FunctionClassifications = ~0ull;
    } else {
        // The mask is stored as two 32-bit halves, low half first: 1 at 0x70 and 2 at 0x74 give
        // 0x200000001.
        g_FunctionClassifications = static_cast<uint64_t>(ReadU32(payload + 0x70)) |
                                    (static_cast<uint64_t>(ReadU32(payload + 0x74)) << 32);
        if (version >= 13) g_PlatformApplicationId = ReadU32(payload + 0x78);
        if (version >= 14) g_DebuggerServerPort = static_cast<int32_t>(ReadU32(payload + 0x7C));
    }
    if (version >= 8) {
        ReadScreen(payload);
        g_ApplicationWidth = g_InitialScreenSizeX;
        g_ApplicationHeight = g_InitialScreenSizeY;
    }
    // Version 14 gives 0, version 15 and later give 1.
    g_subFunctionsOption = version > 14 ? 1u : 0u;
    return true;
}

// Does no size check of its own and reads up to the end of the room list and beyond, so the
// payload must have passed SizeFits, as it does through Header_LoadChunk.
bool Header_Load(uint8_t* payload) {
    const int version = payload[1];
    g_pZZHeader = payload;
    g_wadVersion = version;
    Game_Id = static_cast<int32_t>(ReadU32(payload + 0x14));
    std::memcpy(Game_GUID, payload + 0x18, 16);
    Room_Set_maxid(static_cast<int32_t>(ReadU32(payload + 0x0C)));
    Room_Set_maxtileid(static_cast<int32_t>(ReadU32(payload + 0x10)));
    if (version >= 8) {
        ReadScreen(payload);
        g_HeaderDigestChecksum = ReadU32(payload + 0x48);
        std::memcpy(g_HeaderDigest, payload + 0x4C, 16);
        std::memcpy(&g_HeaderBuildTime, payload + 0x5C, 8);
    }
    Room_LoadOrder(payload, version);
    if (version >= 14) {
        const uint32_t list = Room_OrderPosition(version);
        const uint32_t rooms = ReadU32(payload + list);
        float speed;
        // The speed sits behind the room list, so its place moves with the room count: with 3
        // rooms it is at list + 4 + 12 + 40. The cast keeps the product in 64 bits.
        std::memcpy(&speed, payload + list + 4 + 4 * static_cast<uint64_t>(rooms) + 40, 4);
        g_WadGameSpeed = speed;
        g_GameTimer.SetFrameRate(g_WadGameSpeed);
    }
    return true;
}

bool Header_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* /*base*/) {
    if (!SizeFits(payload, size)) return false;
    return Header_Load(payload);
}

// Passing null to ReplaceCopy frees each name and leaves its pointer null, so calling this again
// does no harm. The payload itself is not freed, only forgotten.
void Header_Free() {
    ReplaceCopy(g_pGameProjectName, nullptr);
    ReplaceCopy(g_pGameDisplayName, nullptr);
    ReplaceCopy(g_pKivoConfig, nullptr);
    g_pZZHeader = nullptr;
    g_DebugBuild = 1;
    g_wadVersion = 0;
    g_SteamWorkshop = false;
    g_FunctionClassifications = ~0ull;
    g_PlatformApplicationId = 0;
    std::memset(Game_GUID, 0, sizeof Game_GUID);
    g_InitialScreenSizeX = 0;
    g_InitialScreenSizeY = 0;
    g_InitialScreenFlags = 0;
    g_WadGameSpeed = 60.0;
    g_DebuggerServerPort = 6502;
}

// The platform and extension setup runs even without an options file; only the settings below need
// one. Except for the orientations, which are applied even when unchanged, a missing key leaves
// its setting untouched.
void Platform_Setup(IniFile* ini) {
    Platform_SetupM(ini);
    // The runtime's own native classes, before the settings name extension classes.
    TextRender_RegisterClass();
    SetupExtensions();
    if (ini == nullptr) return;

    if (const char* v = ini->GetValue("iOS", "OrientLandscape")) s_orientLandscape = OrientationValue(v);
    if (const char* v = ini->GetValue("iOS", "OrientLandscapeFlipped")) s_orientLandscapeFlipped = OrientationValue(v);
    if (const char* v = ini->GetValue("iOS", "OrientPortrait")) s_orientPortrait = OrientationValue(v);
    if (const char* v = ini->GetValue("iOS", "OrientPortraitFlipped")) s_orientPortraitFlipped = OrientationValue(v);
    RestrictOrientation(s_orientLandscape, s_orientPortrait, s_orientLandscapeFlipped, s_orientPortraitFlipped);
    // The orientations the orientation lock returns to.
    g_DefaultOrient_landscape = s_orientLandscape;
    g_DefaultOrient_portrait = s_orientPortrait;
    g_DefaultOrient_landscapeFlipped = s_orientLandscapeFlipped;
    g_DefaultOrient_portraitFlipped = s_orientPortraitFlipped;
    // Skipped on the first run; a later start has to switch over from the orientation already in
    // use.
    if (!g_FirstRun) ForceNewOrientation();

    if (const char* v = ini->GetValue("iOS", "Debug"); v != nullptr && std::strtol(v, nullptr, 10) != 0) {
        GraphicsPerf::ms_DisplayFlags = 0x40000002u;
    }
    if (const char* v = ini->GetValue("iOS", "Trace")) g_fVMTrace = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = ini->GetValue("iOS", "debugIP")) {
        // The previous address was a copy owned here, so it is released before the new one takes
        // its place.
        if (g_pszDebuggerIP != nullptr) MemoryManager::Free(g_pszDebuggerIP);
        g_pszDebuggerIP = ZZStrDup(v);
        // host:port names where the announcement goes; the server keeps its own port.
        if (char* colon = std::strrchr(g_pszDebuggerIP, ':')) {
            // The last colon splits the text: "host:6000" gives port 6000, and cutting the string
            // there leaves "host". Without a colon the port keeps its earlier value.
            g_DebuggerIPPort = static_cast<int32_t>(std::strtol(colon + 1, nullptr, 10));
            *colon = '\0';
        }
        dbg_csol->Output("debugIP=%s Port=%d\n", g_pszDebuggerIP, g_DebuggerIPPort);
    }
}

// The order matters: the headless backend has to be there before the device starts, and the
// textures need a started device. If the headless context cannot be made, the start still goes on.
bool InitGraphics() {
    // A run without a window draws into a headless context of the game's size.
    if (g_fHeadless && g_HeadlessGraphics && !Graphics_HasBackend()) HeadlessGraphics_Open(g_InitialScreenSizeX, g_InitialScreenSizeY);
    init_csol->Output("GR_D3D_Init()\n");
    if (!GR_D3D_Init(nullptr, g_InitialScreenSizeX, g_InitialScreenSizeY, g_InitialScreenFlags)) return false;
    init_csol->Output("Tileset_InitTextures()\n");
    Tileset_InitTextures();
    init_csol->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    Graphics::EndInit();
    return true;
}

namespace {

// Hands the result straight back, so a caller can show the message and leave in one line.
bool Step(bool ok, const char* failure) {
    if (!ok) ShowMessage(failure);
    return ok;
}

}  // namespace

// The first failing step ends the preparation, and the steps after it do not run.
bool PrepareGame() {
    rel_csol->Output("Audio_Init()\n");
    Audio_Init();
    GamepadInitM();
    rel_csol->Output("Game_Prepare()\n");
    Game_Prepare();
    rel_csol->Output("Script_Prepare() \n");
    if (!Step(Script_Prepare(), "Failed to compile the scripts.")) return false;
    rel_csol->Output("TimeLine_Prepare() \n");
    if (!Step(TimeLine_Prepare(), "Failed to compile the actions in the time lines.")) return false;
    rel_csol->Output("Object_Prepare() \n");
    if (!Step(Object_Prepare(), "Failed to compile the actions in the objects.")) return false;
    rel_csol->Output("Room_Prepare() \n");
    if (!Step(Room_Prepare(), "Failed to compile the actions in the objects.")) return false;
    if (!Step(Sequence_Prepare(), "Failed to prepare Sequences")) return false;
    // The states are saved only once every step has succeeded.
    g_States.SaveStates();
    rel_csol->Output("Finished PrepareGame() \n");
    return true;
}
