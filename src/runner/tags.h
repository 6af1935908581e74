// Asset tags: short texts given to assets by the game data (TAGS chunk) and by
// scripts. Tag names are interned, so equal tags are the same pointer; each
// tagged asset has a list of tags in the order they were added.
#pragma once

#include "core/hash_map.h"

#include <cstdint>
#include <vector>

// One asset's key in the store: asset type in bits 24 to 31, index in bits 0 to 23.
inline uint32_t TagAssetKey(int32_t index, int32_t type) {
    return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

struct CTagList {
    std::vector<const char*> tags;  // interned
};

class CTagManager {
public:
    CTagManager();
    ~CTagManager();
    CTagManager(const CTagManager&) = delete;
    CTagManager& operator=(const CTagManager&) = delete;

    // Reads the TAGS chunk. A version other than 1 is logged and leaves the store
    // empty (true: the load goes on); false, with the load failure reported, when
    // the chunk's lists do not fit.
    bool LoadFromChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
    // Replaces each name by its interned pointer, packed to the front; returns how
    // many were found. With add, names not known yet (and not empty) are added.
    int GetTagPtrs2(const char** names, int count, bool add);
    // Indices of the assets of the type (any type for -1) that carry any of the names.
    // Empty when none of the names is known. In the store's order.
    std::vector<int32_t> FindAssetsIds(const char* const* names, int type, int count);
    // Names of the assets of any type that carry any of the names.
    std::vector<const char*> FindAssetNames(const char* const* names, int count);
    const CTagList* GetTags(int32_t index, int32_t type) const;
    bool AssetHasTags(int32_t index, int32_t type, const char* const* names, int count, bool all);
    bool AddTags(int32_t index, int32_t type, const char* const* names, int count);
    bool RemoveTags(int32_t index, int32_t type, const char* const* names, int count);
    bool RemoveAllTags(int32_t index, int32_t type);
    // Empties both tables and frees the names added at run time.
    void Clear();

private:
    const char* Intern(const char* name, bool add);

    CHashMap<const char*, const char*, TextKeyHash>* m_names;
    CHashMap<int32_t, CTagList*, IntKeyHash>* m_assets;
    std::vector<char*> m_ownedNames;
};

extern CTagManager g_TagManager;

// The TAGS chunk loader of the chunk loop.
bool Tags_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// Shutdown: the store starts empty in the next run.
void FINALIZE_Tags();
