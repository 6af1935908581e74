/*
 * Builds pointer tables over the LANG chunk: one array of string ids and, for each language, an
 * array of texts in the same order, so an index means the same string in all of them.
 * Language_Load drops the old tables, checks the sizes and then resolves the stored offsets. Clear
 * frees the arrays alone, since the texts belong to the game data.
 */
#include "runner/languages.h"

#include "core/game_data.h"
#include "core/memory_manager.h"

int32_t CLangMan::m_NumLanguages = 0;
int32_t CLangMan::m_NumStrings = 0;
const char** CLangMan::m_StringIDs = nullptr;
CLanguage* CLangMan::m_pLanguages = nullptr;
int32_t CLangMan::m_nActiveLanguage = -1;

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Offset 0 stands for no text, so ids, names, regions and texts can be null in the tables.
const char* Text(uint32_t offset) { return offset == 0 ? nullptr : WadString(offset); }

}  // namespace

void CLangMan::Clear() {
    if (m_pLanguages != nullptr) {
        // These arrays are reachable only through m_pLanguages, so they go first, while
        // m_NumLanguages still holds their count.
        for (int32_t i = 0; i < m_NumLanguages; ++i) MemoryManager::Free(m_pLanguages[i].texts);
        MemoryManager::Free(m_pLanguages);
    }
    MemoryManager::Free(m_StringIDs);
    m_pLanguages = nullptr;
    m_StringIDs = nullptr;
    m_NumLanguages = 0;
    m_NumStrings = 0;
    m_nActiveLanguage = -1;
}

bool CLangMan::Language_Load(uint8_t* payload, uint32_t size, uint8_t*) {
    Clear();
    if (size < 12) {
        GameFile_Fail("LANG: the chunk is too short");
        return false;
    }
    const uint32_t languages = ReadU32(payload + 4);
    const uint32_t strings = ReadU32(payload + 8);
    // A zero count is no failure: the load succeeds with empty tables and active language -1.
    if (languages < 1 || strings < 1 || languages > 0x7FFFFFFF || strings > 0x7FFFFFFF) return true;
    // Both tables must lie inside the chunk before anything is allocated.
    const uint64_t need = 12 + 4ull * strings + static_cast<uint64_t>(languages) * (8 + 4ull * strings);
    // A language takes 8 bytes for name and region plus 4 per string, so 2 languages of 3 strings
    // need 12 + 12 + 2 * 20 = 64 bytes.
    if (need > size) {
        GameFile_Fail("LANG: the tables do not fit in the chunk");
        return false;
    }
    m_NumLanguages = static_cast<int32_t>(languages);
    m_NumStrings = static_cast<int32_t>(strings);
    m_StringIDs = static_cast<const char**>(
        MemoryManager::Alloc(sizeof(const char*) * strings, __FILE__, __LINE__, true));
    m_pLanguages = static_cast<CLanguage*>(
        MemoryManager::Alloc(sizeof(CLanguage) * languages, __FILE__, __LINE__, true));
    for (uint32_t s = 0; s < strings; ++s) m_StringIDs[s] = Text(ReadU32(payload + 12 + 4 * s));
    const uint8_t* record = payload + 12 + 4ull * strings;
    for (uint32_t l = 0; l < languages; ++l, record += 8 + 4ull * strings) {
        CLanguage& lang = m_pLanguages[l];
        lang.name = Text(ReadU32(record));
        lang.region = Text(ReadU32(record + 4));
        lang.texts = static_cast<const char**>(
            MemoryManager::Alloc(sizeof(const char*) * strings, __FILE__, __LINE__, true));
        for (uint32_t s = 0; s < strings; ++s) lang.texts[s] = Text(ReadU32(record + 8 + 4 * s));
    }
    m_nActiveLanguage = 0;
    return true;
}
