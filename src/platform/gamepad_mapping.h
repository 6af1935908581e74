// Controller mappings: one line of the "gamecontrollerdb.txt" form per
// controller (identifier, name, then "element:binding" fields), parsed into 40
// element bindings and written back, and the process-wide database of the
// mappings read from files, the environment and scripts.
//
// Mapping text comes from game files and scripts: every field is checked
// against its own length before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The elements a mapping binds, in binding order.
constexpr int kGamepadMappingElements = 40;
// The element names (lower case); looked up without regard to case.
extern const char* const g_GPName2Id[kGamepadMappingElements];
// The element id of a name (any case, whole name), or -1.
int32_t GamepadMapping_ElementId(const char* name, size_t length);

struct SGamepadBinding {
    enum : int32_t { kNone = 0, kAxis = 1, kButton = 2, kHat = 3 };
    enum : int32_t { kPositive = 1, kNegative = 2, kInverted = 4 };
    int32_t type = kNone;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

class SGamepadMapping {
public:
    SGamepadMapping(const char* guid, const char* name);
    SGamepadMapping(const SGamepadMapping&) = delete;
    SGamepadMapping& operator=(const SGamepadMapping&) = delete;

    // A new mapping parsed from one line, or null when the line has fewer than
    // two commas. Bindings that do not parse are logged and left unbound.
    static SGamepadMapping* CreateFromString(const char* text);
    // The mapping written as one line, ending with ",".
    std::string ToString() const;
    // Parses every line of a mappings file (blank lines and lines starting with
    // "#" skipped) and adds each mapping that parses to the database, newest
    // first. Returns how many were added.
    static int32_t CreateFromFileAsString(const char* bytes, size_t length);
    // Parses one line and adds it to the database; false (and nothing added)
    // when it does not parse.
    static bool AddToDatabase(const char* text);

    // The platform's name as the text form writes it.
    static const char* PlatformName(int32_t platform);

    SGamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform;
    bool inDatabase = false;
    SGamepadBinding bindings[kGamepadMappingElements];
    // The line this mapping was parsed from, as given (what the device layer reads).
    std::string source;

    // The database: newest first, never shrinking while the process runs.
    static SGamepadMapping* s_pGPDatabaseEntries;
};

// Whether a mapping is meant for this system: it names Linux, or no platform.
bool GamepadMapping_ForThisSystem(const SGamepadMapping& mapping);

// Called with each mapping that joins the database (the gamepads hand it on to
// the controller source); none by default.
extern void (*g_pfnGamepadMappingAdded)(const SGamepadMapping& mapping);
