/*
 * Fills the option globals in two stages: Option_Init sets start values, then Option_Load applies
 * the chunk's flag word, window colour and constants. Option_Init has to run first, because some
 * flags change a value in one direction only. Option_Load makes its checks before it writes an
 * option, so a refused chunk leaves the earlier values in place. Some constants are taken as
 * settings, and the others are kept in g_pOptionConstants as pointers to texts in the game data.
 */
#include "runner/options.h"

#include "audio/audio.h"
#include "core/memory_manager.h"
#include "core/value.h"
#include "graphics/graphics_state.h"
#include "io/io_services.h"
#include "platform/device.h"
#include "room/window_colour.h"
#include "runner/command_line.h"
#include "core/game_data.h"
#include "runner/game_file.h"
#include "core/number_parse.h"
#include "vm/vm_flags.h"

#include <cstdlib>
#include <cstring>


namespace {

// The constant list starts at this offset, with two 4-byte text offsets per constant. Its count is
// the last word before it, at 0x3C.
constexpr uint32_t kFixedPart = 0x40;

// The copy through memcpy works at any alignment of p and reads the bytes in the machine's own
// order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Only the array is freed, not the texts its entries point to. Pointer and count are reset
// together so that they keep agreeing.
void ClearConstants() {
    if (g_pOptionConstants != nullptr) MemoryManager::Free(g_pOptionConstants);
    g_pOptionConstants = nullptr;
    g_OptionConstantCount = 0;
}

// The parameter is 64 bits wide because flags above bit 31 are read too.
bool Bit(uint64_t flags, int bit) { return ((flags >> bit) & 1u) != 0; }

// An integer as strtoul reads it with base 0: decimal, hexadecimal after 0x,
// octal after a leading 0.
uint32_t ParseColour(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }
// Base 10 keeps a leading zero harmless: "010" gives 10 here but 8 in ParseColour. Text without a
// number gives 0.
int32_t ParseDecimal(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

}  // namespace

void Option_Init() {
    option_fullscreen = false;
    option_interpolate = false;
    option_noborder = false;
    option_sizeable = false;
    option_freeze = false;
    option_writeerrors = false;
    option_aborterrors = false;
    option_variableerrors = false;
    option_showcursor = true;
    option_screenkey = true;
    // "-noerrors" keeps the display of errors off.
    option_displayerrors = !g_bNoErrorsSwitch;
    option_windowcolor = 0xFFFFFF;
    ClearConstants();
    // What a previous run's options chunk changed goes back to its start value.
    g_Collision_Compatibility_Mode = false;
    option_disablesandbox = false;
    g_Allow_Instance_Change = false;
    g_fCopyOnWriteEnabled = 1;
    g_strictJsonHandling = true;
    g_strictStringNumberConversion = true;
    g_strictMethodOther = true;
    g_CoordFixScaleX = 1.0f;
    g_CoordFixScaleY = 1.0f;
    Draw_Color = 0xFF000000u;
    g_InitialDrawColor = 0xFF000000u;
    g_GameVersionMajor = 0;
    g_GameVersionMinor = 0;
    g_GameVersionBuild = 0;
    g_GameVersionRevision = 0;
}

bool Option_Load(uint8_t* payload, uint32_t size, uint8_t* /*base*/) {
    if (size < 8) {
        GameFile_Fail("OPTN: the chunk holds %u bytes, too few for its header", size);
        return false;
    }
    int32_t marker;
    std::memcpy(&marker, payload, 4);
    // The word is read as signed, so a clear top bit lands here: the load succeeds, the constants
    // are dropped and the other options keep their values.
    if (marker >= 0) {
        ClearConstants();
        return true;
    }
    if (ReadU32(payload + 4) != 2) return false;
    if (size < kFixedPart) {
        GameFile_Fail("OPTN: the chunk holds %u bytes, fewer than the %u of its fixed part", size, kFixedPart);
        return false;
    }
    const uint32_t count = ReadU32(payload + 0x3C);
    // Dividing the space left avoids the overflow that count * 8 could have, and the size test
    // above keeps the subtraction from wrapping. A chunk of 88 bytes has 24 left, so it can hold
    // at most 3 constants.
    if (count > (size - kFixedPart) / 8) {
        GameFile_Fail("OPTN: %u constants do not fit in the chunk's %u bytes", count, size);
        return false;
    }
    // Every constant's name and value must be texts inside the game data before
    // anything is applied.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = ReadU32(payload + kFixedPart + 8 * i);
        const uint32_t value = ReadU32(payload + kFixedPart + 8 * i + 4);
        // Both passes below hand these texts to strcmp without a null test and rely on this check.
        if (WadString(name) == nullptr || WadString(value) == nullptr) {
            GameFile_Fail("OPTN: constant %u names a text outside the game data", i);
            return false;
        }
    }

    uint64_t flags;
    std::memcpy(&flags, payload + 8, 8);
    // g_bInAWindow wins over the flag, so a set bit 0 cannot bring up fullscreen then.
    option_fullscreen = Bit(flags, 0) && !g_bInAWindow;
    option_interpolate = Bit(flags, 1);
    option_noborder = Bit(flags, 3);
    option_showcursor = Bit(flags, 4);
    option_sizeable = Bit(flags, 5);
    option_screenkey = Bit(flags, 9);
    option_freeze = Bit(flags, 15);
    option_writeerrors = Bit(flags, 20);
    option_aborterrors = Bit(flags, 21);
    option_variableerrors = Bit(flags, 22);
    g_Collision_Compatibility_Mode = Bit(flags, 27);
    option_disablesandbox = Bit(flags, 28) && !g_fDoWallpaper;
    g_fCopyOnWriteEnabled = Bit(flags, 29) ? 1 : 0;
    // Bits 30 to 33 work in reverse: a set bit switches the strict behaviour off, so a flag word
    // of 0 leaves all four on.
    g_strictJsonHandling = !Bit(flags, 30);
    g_strictStringNumberConversion = !Bit(flags, 31);
    g_strictMethodOther = !Bit(flags, 32);
    Audio_ThrowOnError(!Bit(flags, 33));
    g_Allow_Instance_Change = Bit(flags, 34);
    // Only a clear bit acts here; a set bit relies on the 1.0 that Option_Init stored.
    if (!Bit(flags, 35)) {
        g_CoordFixScaleX = 0.0f;
        g_CoordFixScaleY = 0.0f;
    }

    option_windowcolor = ReadU32(payload + 0x14);
    GR_Window_Set_Color(option_windowcolor);

    // First pass: the values that drawing and pacing start from.
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = WadString(ReadU32(payload + kFixedPart + 8 * i));
        const char* value = WadString(ReadU32(payload + kFixedPart + 8 * i + 4));
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            g_SleepMargin = ParseDecimal(value);
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            Draw_Color = ParseColour(value);
            // The start colour is stored a second time, so it stays known after Draw_Color
            // changes.
            g_InitialDrawColor = Draw_Color;
        }
    }
    // Second pass: the version numbers; every other constant is kept.
    ClearConstants();
    // The array has room for every constant, though settings take no entry. With 5 constants of
    // which 2 are settings, 5 entries are allocated and g_OptionConstantCount ends at 3.
    if (count > 0) {
        g_pOptionConstants = static_cast<OptionConstant*>(
            MemoryManager::Alloc(sizeof(OptionConstant) * count, __FILE__, __LINE__, true));
    }
    // The names used by the first pass are compared again in this loop only to keep them out of
    // the list.
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = WadString(ReadU32(payload + kFixedPart + 8 * i));
        const char* value = WadString(ReadU32(payload + kFixedPart + 8 * i + 4));
        if (std::strcmp(name, "@@VersionMajor") == 0) {
            g_GameVersionMajor = ParseDecimal(value);
        } else if (std::strcmp(name, "@@VersionMinor") == 0) {
            g_GameVersionMinor = ParseDecimal(value);
        } else if (std::strcmp(name, "@@VersionBuild") == 0) {
            g_GameVersionBuild = ParseDecimal(value);
        } else if (std::strcmp(name, "@@VersionRevision") == 0) {
            g_GameVersionRevision = ParseDecimal(value);
        } else if (std::strcmp(name, "@@SleepMargin") != 0 && std::strcmp(name, "@@DrawColour") != 0 &&
                   g_pOptionConstants != nullptr) {
            g_pOptionConstants[g_OptionConstantCount++] = OptionConstant{name, value};
        }
    }
    return true;
}
