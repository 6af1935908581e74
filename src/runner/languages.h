// The game's localised strings (the LANG chunk): string ids and, per language, a
// name, a region and one text per id. The texts stay in the game data image;
// only the pointer tables are made here.
#pragma once

#include <cstdint>

struct CLanguage {
    const char* name = nullptr;
    const char* region = nullptr;
    const char** texts = nullptr;  // m_NumStrings entries
};

class CLangMan {
public:
    // Reads the chunk; false (the load fails) when its tables do not fit.
    static bool Language_Load(uint8_t* payload, uint32_t size, uint8_t* base);
    static void Clear();

    static int32_t m_NumLanguages;
    static int32_t m_NumStrings;
    static const char** m_StringIDs;
    static CLanguage* m_pLanguages;
    static int32_t m_nActiveLanguage;
};
