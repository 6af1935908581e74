/*
 * Splits the command line text into tokens, keeps an owned copy of each in the argument list and
 * turns the recognised ones into global switches. ProcessCommandLine drives the parse: it clears
 * the earlier state, then calls GetNextCmd in a loop, which leaves each token in a buffer shared
 * with CommandBuffer. A switch that takes a value reads the next token the same way, so values
 * land in the argument list too. Setting the command line only stores the text; parsing it is a
 * separate call.
 */
#include "runner/command_line.h"

#include "audio/audio.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "debug/debug_server.h"
#include "debug/profiler.h"
#include "extension/extension.h"
#include "graphics/graphics_state.h"
#include "net/networking.h"
#include "platform/device.h"
#include "platform/input.h"
#include "core/frame_loop_state.h"
#include "runner/game_file.h"
#include "runner/header.h"
#include "runner/options.h"
#include "vm/interpreter.h"
#include "vm/vm_flags.h"

#include <cstdlib>
#include <cstring>
#include <string>

char* g_pCommandLine = nullptr;
bool g_FirstRun = true;
char** g_pArgV = nullptr;
int32_t g_nArgC = 0;
char* g_pGameName = nullptr;
char* g_pExitGameName = nullptr;
bool g_bInAWindow = false;
bool g_bNoErrorsSwitch = false;
bool g_bUseVM = true;
bool g_bCrashDump = false;
bool g_bFullCrashDump = false;
char* g_pStoredSwitchValues[4] = {};

namespace {

constexpr uint32_t kDebugOverlayFlags = 0x40000002u;
constexpr uint32_t kAudioDebugFlags = 0x40000010u;

// Slots of the stored switch values.
enum { kStoredDir, kStoredZZDebugPath, kStoredOutput, kStoredDebugOutput };

// Overwritten by each GetNextCmd call, so a caller that needs a token for longer must copy it
// first.
std::string s_command;

// The old string is freed before the new one is copied, so text must not point into the field's
// current value. Null text leaves the field null, while empty text stores an owned empty string.
void Replace(char*& field, const char* text) {
    if (field != nullptr) ZZStrFree(field);
    field = text != nullptr ? ZZStrDup(text) : nullptr;
}

void AppendArgument(const char* token) {
    auto* grown = static_cast<char**>(MemoryManager::ReAlloc(
        g_pArgV, sizeof(char*) * (static_cast<size_t>(g_nArgC) + 1), __FILE__, __LINE__, false));
    // When growing fails the token is dropped, and the list and its count stay as they were.
    if (grown == nullptr) return;
    g_pArgV = grown;
    g_pArgV[g_nArgC++] = ZZStrDup(token);
}

// Covers only the switches listed here; others, such as g_fHeadless or g_pGameName, keep their
// value when a command line is parsed again.
void ResetSwitches() {
    g_bGameFromSaveArea = false;
    ExtDisabled = false;
    g_IO_Record = false;
    g_IO_Playback = false;
    g_bUseVM = true;
    g_fNoAudio = false;
    g_bInAWindow = false;
    g_bNoErrorsSwitch = false;
    GraphicsPerf::ms_DisplayFlags = 0;
}

}  // namespace

void FreeArgumentList() {
    for (int32_t i = 0; i < g_nArgC; ++i) ZZStrFree(g_pArgV[i]);
    if (g_pArgV != nullptr) MemoryManager::Free(g_pArgV);
    // The null pointer and zero count let AppendArgument start a new list from nothing.
    g_pArgV = nullptr;
    g_nArgC = 0;
    for (char*& value : g_pStoredSwitchValues) Replace(value, nullptr);
}

const char* CommandBuffer() { return s_command.c_str(); }

// Quotes group blanks into a token and are dropped wherever they stand: a"b c"d gives ab cd. An
// unclosed quote runs to the end of the text.
int GetNextCmd(int pos, const char* text) {
    s_command.clear();
    // Read as unsigned so that bytes from 128 up, as in UTF-8 names, count as token characters; as
    // negative values they would fail the test against 32 and end the token.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (p[pos] >= 1 && p[pos] <= 32) ++pos;
    bool quoted = false;
    while (p[pos] != 0 && (quoted || p[pos] > 32)) {
        if (p[pos] == '"')
            quoted = !quoted;
        else
            s_command += static_cast<char>(p[pos]);
        ++pos;
    }
    // Empty tokens are appended as well, so "" on the command line keeps its place in the list.
    AppendArgument(s_command.c_str());
    return pos;
}

void ProcessCommandLine(const char* text) {
    rel_csol->Output("Velqor runtime 1.0.0.0\n");
    ResetSwitches();
    FreeArgumentList();
    if (text == nullptr || text[0] == '\0') return;

    bool gameSeen = false;
    int pos = 0;
    // True when a token follows pos (only spaces and control bytes are skipped).
    auto more = [&]() {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (p[pos] >= 1 && p[pos] <= 32) ++pos;
        return p[pos] != 0;
    };
    // The value of a switch that takes one: the next token, or empty at the end.
    auto value = [&]() -> std::string {
        // Without this test GetNextCmd would append an empty argument at the end of the text.
        if (!more()) return std::string();
        pos = GetNextCmd(pos, text);
        return s_command;
    };
    while (more()) {
        pos = GetNextCmd(pos, text);
        // A copy, because value() overwrites s_command while the token is still being compared.
        const std::string token = s_command;
        if (token == "-game") {
            // The temporary string lives until Replace has made its copy. With no token left, the
            // name becomes empty, not null.
            Replace(g_pGameName, value().c_str());
            gameSeen = true;
        } else if (token == "-debug") {
            // Only a "-debug" before "-game" switches the overlay on; after it, the token just
            // stays in the argument list.
            if (!gameSeen) {
                GraphicsPerf::ms_DisplayFlags = kDebugOverlayFlags;
                GraphicsPerf::ms_MinimisedFlags = kDebugOverlayFlags;
            }
        } else if (token == "-trace") {
            g_fVMTrace = true;
        } else if (token == "-vmtrace") {
            g_fVMDebug = true;
        } else if (token == "-ext") {
            ExtDisabled = true;
        } else if (token == "-noerrors") {
            g_bNoErrorsSwitch = true;
            option_displayerrors = false;
        } else if (token == "-oldexec") {
            g_bUseVM = false;
        } else if (token == "-noaudio") {
            g_fNoAudio = true;
        } else if (token == "-inawindow") {
            g_bInAWindow = true;
        } else if (token == "-minidump") {
            g_bCrashDump = true;
            // Of the two dump switches the later one wins.
            g_bFullCrashDump = false;
        } else if (token == "-fullminidump") {
            g_bCrashDump = true;
            g_bFullCrashDump = true;
        } else if (token == "-minidumpdir") {
            // The directory is read and discarded so that it is not matched as a switch itself.
            value();
        } else if (token == "-outputdebugstring") {
            g_OutputDebugOutput = true;
        } else if (token == "-exit") {
            Replace(g_pExitGameName, value().c_str());
        } else if (token == "-dir") {
            Replace(g_pStoredSwitchValues[kStoredDir], value().c_str());
        } else if (token == "-zzdebugpath") {
            Replace(g_pStoredSwitchValues[kStoredZZDebugPath], value().c_str());
        } else if (token == "-record" || token == "-playback") {
            const std::string file = value();
            // Recording and playback share one file name, so the later switch decides it.
            if (g_pIO_RecordFileName != nullptr) MemoryManager::Free(g_pIO_RecordFileName);
            g_pIO_RecordFileName = ZZStrDup(file.c_str());
            (token == "-record" ? g_IO_Record : g_IO_Playback) = true;
        } else if (token == "-steam") {
            g_SteamWorkshop = true;
        } else if (token == "-intel") {
            g_bManualClear = true;
        } else if (token == "-audiodebug") {
            // Adds to the flags where "-debug" assigns them: "-debug -audiodebug" gives
            // 0x40000012.
            GraphicsPerf::ms_DisplayFlags |= kAudioDebugFlags;
        } else if (token == "-networkdebug") {
            g_DebugNetworkOutput = true;
        } else if (token == "-output") {
            Replace(g_pStoredSwitchValues[kStoredOutput], value().c_str());
        } else if (token == "-debugoutput") {
            Replace(g_pStoredSwitchValues[kStoredDebugOutput], value().c_str());
            init_csol = dbg_csol;
        } else if (token == "-gameinsave") {
            g_bGameFromSaveArea = true;
        } else if (token == "-headless") {
            g_fHeadless = true;
            g_fNoErrorWindow = true;
            g_fDoGC = false;
            g_bCrashDump = true;
            g_bFullCrashDump = false;
        } else if (token == "-profiledump") {
            const std::string file = value();
            // Must be read after the file name, since each value() call consumes a token. A
            // missing or non-numeric interval becomes 0.
            const std::string interval = value();
            if (g_ProfileDumpFileName != nullptr) MemoryManager::Free(g_ProfileDumpFileName);
            g_ProfileDumpFileName = ZZStrDup(file.c_str());
            g_ProfileDumpInterval = static_cast<int32_t>(std::strtol(interval.c_str(), nullptr, 10));
        } else if (token == "-sleepmargin") {
            g_SleepMargin = static_cast<int32_t>(std::strtol(value().c_str(), nullptr, 10));
        } else if (token == "-wallpaper") {
            g_fDoWallpaper = true;
        } else if (token == "-monitor") {
            const std::string mode = value();
            if (mode == "span") {
                g_WallpaperDisplayMode = 2;
            } else if (mode == "main") {
                g_WallpaperDisplayMode = 0;
            } else {
                // Any other value is taken as a monitor number: "-monitor 2" sets mode 1 and
                // monitor 2, and text that is not a number gives monitor 0.
                g_WallpaperDisplayMode = 1;
                g_Monitor = static_cast<int32_t>(std::strtol(mode.c_str(), nullptr, 10));
            }
        }
        // "-software", "-vanillaGFX", "-multivb", "-novb", "-compresstextures",
        // "-manualvsync", "-nodirectinput", "-runTest" and "-nosteamrestart" have
        // no effect on this platform; they and unrecognised tokens stay in the
        // argument list only.
    }
}

void SetCommandLine(const char* text) { Replace(g_pCommandLine, text); }

void SetCommandLineFromArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        // An empty argument needs quotes too, or it would vanish between the spaces. The arguments
        // game and my file become game "my file", which GetNextCmd splits back into the same two
        // tokens.
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        line += arg;
        if (quote) line += '"';
    }
    Replace(g_pCommandLine, line.c_str());
}
