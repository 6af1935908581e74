/*
 * Keeps the tags of each asset, fills them from the TAGS chunk and answers searches and edits.
 * Each tag text is interned to one pointer in m_names, and the asset lists hold those pointers, so
 * tags are compared by address. Names given by callers must therefore pass through Resolved or
 * Intern before they meet a list. m_assets maps a key, with the type in the top 8 bits and the
 * index in the low 24, to a list that the manager owns. Loading and finalising both begin from
 * Clear.
 */
#include "runner/tags.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/ref_string.h"
#include "runner/resources.h"

#include <algorithm>
#include <cstring>

CTagManager g_TagManager;

namespace {

// Copies the bytes because the address may not be aligned for a 32-bit read. The value is taken in
// the machine's byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t kTagsVersion = 1;

}  // namespace

CTagManager::CTagManager() : m_names(nullptr), m_assets(nullptr) {}

CTagManager::~CTagManager() { Clear(); }

// Frees the lists, both maps and the copied names, in that order, because the lists and maps point
// at the names. The pointers are reset, so a second call, such as the destructor's after
// FINALIZE_Tags, finds nothing to free.
void CTagManager::Clear() {
    if (m_assets != nullptr) {
        for (auto& e : *m_assets) delete e.m_value;
        delete m_assets;
        m_assets = nullptr;
    }
    delete m_names;
    m_names = nullptr;
    // Just the copies made by Intern are freed. Names read by LoadFromChunk point into the game
    // data and are not recorded here.
    for (char* name : m_ownedNames) ZZStrFree(name);
    m_ownedNames.clear();
}

// Returns the one shared pointer for a tag text. An unknown name gives null unless add is set, so
// queries do not grow the table; an unknown empty name is not added even then.
const char* CTagManager::Intern(const char* name, bool add) {
    if (name == nullptr) return nullptr;
    if (m_names == nullptr) m_names = new CHashMap<const char*, const char*, TextKeyHash>(8);
    if (const char* const* found = m_names->Find(name)) return *found;
    if (!add || name[0] == '\0') return nullptr;
    char* copy = ZZStrDup(name);
    m_ownedNames.push_back(copy);
    // The copy serves as both key and value, so the entry does not depend on the caller's string
    // staying alive.
    m_names->Insert(copy, copy);
    return copy;
}

// The chunk holds the version, the tag count, the tag offsets, the asset count and the offsets of
// the asset records. The two lists are read relative to payload, the records relative to base. A
// false return can leave part of the data loaded until the next Clear.
bool CTagManager::LoadFromChunk(const uint8_t* payload, uint32_t size, const uint8_t* base) {
    Clear();
    m_names = new CHashMap<const char*, const char*, TextKeyHash>(8);
    m_assets = new CHashMap<int32_t, CTagList*, IntKeyHash>(8);
    if (size < 8) {
        GameFile_Fail("TAGS: the chunk is too short");
        return false;
    }
    const uint32_t version = ReadU32(payload);
    if (version != kTagsVersion) {
        rel_csol->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), static_cast<int>(kTagsVersion));
        // An unknown version is reported but does not stop the load: the game goes on with empty
        // tables.
        return true;
    }
    const uint32_t tagCount = ReadU32(payload + 4);
    // One word must remain after the tag list for the asset count. A chunk of 20 bytes has 3 words
    // after its header, so at most 2 tags pass; the asset count is then read at offset 16.
    if (tagCount > (size - 8) / 4 || (size - 8) / 4 - tagCount < 1) {
        GameFile_Fail("TAGS: the list of tags does not fit in the chunk");
        return false;
    }
    for (uint32_t i = 0; i < tagCount; ++i) {
        const char* name = WadString(ReadU32(payload + 8 + 4 * i));
        if (name == nullptr) {
            GameFile_Fail("TAGS: tag %u lies outside the game data", i);
            return false;
        }
        if (m_names->Find(name) == nullptr) m_names->Insert(name, name);
    }
    const uint32_t listAt = 8 + 4 * tagCount;
    const uint32_t assetCount = ReadU32(payload + listAt);
    if (assetCount > (size - listAt - 4) / 4) {
        GameFile_Fail("TAGS: the list of tagged assets does not fit in the chunk");
        return false;
    }
    for (uint32_t i = 0; i < assetCount; ++i) {
        const uint32_t record = ReadU32(payload + listAt + 4 + 4 * i);
        if (!WadRangeValid(record, 8)) {
            GameFile_Fail("TAGS: tagged asset %u lies outside the game data", i);
            return false;
        }
        const uint32_t key = ReadU32(base + record);
        const uint32_t count = ReadU32(base + record + 4);
        // The sums are done in 64 bits because count comes from the file: 0x40000000 tags take
        // 0x100000000 bytes, which would wrap to 0 in 32 bits and pass the check.
        if (!WadRangeValid(static_cast<uint64_t>(record) + 8, static_cast<uint64_t>(count) * 4)) {
            GameFile_Fail("TAGS: the tags of asset %u do not fit in the game data", i);
            return false;
        }
        auto* list = new CTagList();
        for (uint32_t k = 0; k < count; ++k) {
            const char* name = WadString(ReadU32(base + record + 8 + 4 * k));
            if (name == nullptr) {
                // The list is not in the map yet, so Clear would not find it and it has to be
                // freed here.
                delete list;
                GameFile_Fail("TAGS: a tag of asset %u lies outside the game data", i);
                return false;
            }
            // The file names each tag from the tag list; a name it does not list
            // still becomes one interned tag.
            const char* const* interned = m_names->Find(name);
            if (interned == nullptr) {
                m_names->Insert(name, name);
                interned = m_names->Find(name);
            }
            // A tag repeated within one record is kept once. Comparing pointers is enough because
            // both sides are interned.
            if (std::find(list->tags.begin(), list->tags.end(), *interned) == list->tags.end())
                list->tags.push_back(*interned);
        }
        const int32_t k = static_cast<int32_t>(key);
        // When two records share a key, the later one replaces the earlier, whose list must be
        // freed first.
        if (CTagList** old = m_assets->Find(k)) {
            delete *old;
            *old = list;
        } else {
            m_assets->Insert(k, list);
        }
    }
    return true;
}

// Replaces names by their interned pointers in place and closes the gaps, returning how many
// remain. With "x" unknown and add false, {"a", "x", "b"} becomes the pointers for "a" and "b",
// and the result is 2.
int CTagManager::GetTagPtrs2(const char** names, int count, bool add) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const char* interned = Intern(names[i], add);
        if (interned != nullptr) names[written++] = interned;
    }
    return written;
}

namespace {

// Works on a copy, so the caller's array is not overwritten by GetTagPtrs2. A negative count is
// treated as 0.
std::vector<const char*> Resolved(CTagManager& tags, const char* const* names, int count, bool add) {
    std::vector<const char*> out(names, names + std::max(count, 0));
    out.resize(static_cast<size_t>(tags.GetTagPtrs2(out.data(), static_cast<int>(out.size()), add)));
    return out;
}

// Compares addresses, not text, so the tag must already be interned.
bool Contains(const CTagList& list, const char* tag) {
    return std::find(list.tags.begin(), list.tags.end(), tag) != list.tags.end();
}

}  // namespace

// An asset matches when it has at least one of the tags. Unknown names drop out, and if none is
// left the result is empty.
std::vector<int32_t> CTagManager::FindAssetsIds(const char* const* names, int type, int count) {
    std::vector<int32_t> out;
    const std::vector<const char*> wanted = Resolved(*this, names, count, false);
    if (wanted.empty() || m_assets == nullptr) return out;
    for (const auto& e : *m_assets) {
        const uint32_t key = static_cast<uint32_t>(e.m_key);
        // The key 0x05000003 stands for type 5, index 3: it is skipped when another type is asked
        // for, and otherwise yields 3.
        if (type != -1 && static_cast<int>(key >> 24) != type) continue;
        if (std::any_of(wanted.begin(), wanted.end(), [&](const char* t) { return Contains(*e.m_value, t); }))
            out.push_back(static_cast<int32_t>(key & 0xFFFFFFu));
    }
    return out;
}

std::vector<const char*> CTagManager::FindAssetNames(const char* const* names, int count) {
    std::vector<const char*> out;
    const std::vector<const char*> wanted = Resolved(*this, names, count, false);
    if (wanted.empty() || m_assets == nullptr) return out;
    for (const auto& e : *m_assets) {
        const uint32_t key = static_cast<uint32_t>(e.m_key);
        if (!std::any_of(wanted.begin(), wanted.end(), [&](const char* t) { return Contains(*e.m_value, t); }))
            continue;
        if (const char* name = ResourceGetName(static_cast<int32_t>(key & 0xFFFFFFu), static_cast<int>(key >> 24)))
            out.push_back(name);
    }
    return out;
}

// Returns null for an asset without an entry, which is distinct from an entry with an empty list.
// The list stays the manager's property.
const CTagList* CTagManager::GetTags(int32_t index, int32_t type) const {
    if (m_assets == nullptr) return nullptr;
    CTagList* const* list = m_assets->Find(static_cast<int32_t>(TagAssetKey(index, type)));
    return list != nullptr ? *list : nullptr;
}

// An asset without an entry fails at once, even for an empty request. For an asset with an entry,
// zero names satisfy "all" but not "any".
bool CTagManager::AssetHasTags(int32_t index, int32_t type, const char* const* names, int count, bool all) {
    const CTagList* list = GetTags(index, type);
    if (list == nullptr) return false;
    if (count <= 0) return all;
    const std::vector<const char*> wanted = Resolved(*this, names, count, false);
    // A name that was never interned is dropped by Resolved, and no asset can carry it, so a
    // shorter list means that "all" has failed. Repeated names are kept and do not disturb the
    // count.
    if (all && static_cast<int>(wanted.size()) != count) return false;
    if (wanted.empty()) return all;
    if (list->tags.empty()) return false;
    if (all) return std::all_of(wanted.begin(), wanted.end(), [&](const char* t) { return Contains(*list, t); });
    return std::any_of(wanted.begin(), wanted.end(), [&](const char* t) { return Contains(*list, t); });
}

// True when at least one tag was new to the asset. The entry is created before the names are
// resolved, so it exists afterwards even if no tag was added.
bool CTagManager::AddTags(int32_t index, int32_t type, const char* const* names, int count) {
    if (index < 0) return false;
    if (m_assets == nullptr) m_assets = new CHashMap<int32_t, CTagList*, IntKeyHash>(8);
    const int32_t key = static_cast<int32_t>(TagAssetKey(index, type));
    CTagList* list = nullptr;
    if (CTagList** found = m_assets->Find(key)) {
        list = *found;
    } else {
        list = new CTagList();
        m_assets->Insert(key, list);
    }
    const std::vector<const char*> tags = Resolved(*this, names, count, true);
    const size_t before = list->tags.size();
    for (const char* t : tags)
        if (!Contains(*list, t)) list->tags.push_back(t);
    return list->tags.size() > before;
}

bool CTagManager::RemoveTags(int32_t index, int32_t type, const char* const* names, int count) {
    if (index < 0 || count <= 0) return false;
    CTagList* list = const_cast<CTagList*>(GetTags(index, type));
    if (list == nullptr) return false;
    // Resolves without adding, since a tag that was never interned cannot be on the list.
    const std::vector<const char*> tags = Resolved(*this, names, count, false);
    bool removed = false;
    for (const char* t : tags) {
        auto it = std::find(list->tags.begin(), list->tags.end(), t);
        if (it == list->tags.end()) continue;
        // The last tag takes the removed one's place.
        *it = list->tags.back();
        // When the removed tag is itself the last one, the assignment above changes nothing and
        // this line alone removes it. The order of tags is not kept: taking "a" from [a, b, c]
        // leaves [c, b].
        list->tags.pop_back();
        removed = true;
    }
    return removed;
}

// Empties the list but keeps the entry, so GetTags still returns a list and a repeated call is
// true again.
bool CTagManager::RemoveAllTags(int32_t index, int32_t type) {
    if (index < 0) return false;
    CTagList* list = const_cast<CTagList*>(GetTags(index, type));
    if (list == nullptr) return false;
    list->tags.clear();
    return true;
}

bool Tags_Load(uint8_t* payload, uint32_t size, uint8_t* base) { return g_TagManager.LoadFromChunk(payload, size, base); }

// Releases the tables explicitly instead of leaving it to the destructor of the global manager.
void FINALIZE_Tags() { g_TagManager.Clear(); }
