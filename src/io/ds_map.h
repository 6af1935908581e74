// The ds_map container: an unordered map of script values kept in a fixed set of
// chained buckets (the table never rehashes, so the walk order, which the text
// form persists, depends only on the bucket count and the order of adding), and
// the table of map handles with the lock that guards every data structure.
#pragma once

#include "core/locks.h"
#include "core/value.h"
#include "io/ds_proxy.h"

#include <cstdint>

// Value kind-word markers: the value is the handle of a nested map (bit 31) or of
// a nested list (bit 30 alone); clearing or destroying the holder destroys it.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;

struct CDS_MapEntry {
    RValue m_key;
    RValue m_value;
};

struct CDS_MapNode {
    CDS_MapNode* m_pPrev;
    CDS_MapNode* m_pNext;
    uint32_t m_hash;
    CDS_MapEntry* m_pEntry;  // the entry below, allocated with the node
    CDS_MapEntry m_entry;
};

class CChainedHash {
public:
    explicit CChainedHash(int32_t buckets);
    ~CChainedHash();
    CChainedHash(const CChainedHash&) = delete;
    CChainedHash& operator=(const CChainedHash&) = delete;

    struct Bucket {
        CDS_MapNode* m_pFirst;
        CDS_MapNode* m_pLast;
    };

    // Appends a node with a copy of key and value to the bucket of the hash.
    CDS_MapNode* Append(uint32_t hash, const RValue* key, const RValue* value);
    void Unlink(CDS_MapNode* node);
    // Gives an unlinked node (its key and value already released) back.
    void ReleaseNode(CDS_MapNode* node) { FreeNode(node); }
    // The first node whose stored hash equals hash and whose key equals key.
    CDS_MapNode* Find(uint32_t hash, const RValue* key) const;
    // Table order: buckets from 0 up, each chain first to last.
    CDS_MapNode* First() const;
    CDS_MapNode* Last() const;
    CDS_MapNode* Next(const CDS_MapNode* node) const;
    // Frees every node and entry (releasing keys and values) and empties the
    // buckets; beforeFree, when given, sees each value first, in table order.
    void FreeAll(void (*beforeFree)(const RValue& value) = nullptr);

    Bucket* m_pBuckets;
    int32_t m_mask;
    int32_t m_count;

private:
    // Nodes come from slabs of the table's own, so that a walk over a large map
    // stays in few pages; a deleted node waits on the free list for the next add.
    CDS_MapNode* AllocNode();
    void FreeNode(CDS_MapNode* node);
    void FreeSlabs();
    struct Slab {
        Slab* m_pNext;
        int32_t m_used;
        int32_t m_capacity;
    };
    Slab* m_pSlabs = nullptr;
    CDS_MapNode* m_pFreeNodes = nullptr;

    // An index from hash to node beside the chains, so that a search touches a
    // few slots whatever the chain lengths: open addressing, linear probing.
    struct IndexSlot {
        CDS_MapNode* node;
        uint32_t hash;
    };
    void IndexInsert(CDS_MapNode* node);
    void IndexRemove(CDS_MapNode* node);
    void IndexGrow();
    IndexSlot* m_pIndex = nullptr;
    uint32_t m_indexMask = 0;
};

// The key hash: CRC-32 of the text, the payload bytes, or the value as a double.
uint32_t DS_MapHash(const RValue* key);

class CDS_Map {
public:
    CDS_Map();
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    bool Add(const RValue* key, const RValue* value);
    bool Add(const char* keyText, double number, const char* text);
    void Set(const RValue* key, const RValue* value, RValue* oldOut);
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    CDS_MapEntry* Find(const RValue* key) const;
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_pTable->m_count; }
    bool Empty() const { return m_pTable->m_count == 0; }
    CDS_MapEntry* FindFirst() const;
    CDS_MapEntry* FindLast() const;
    CDS_MapEntry* FindNext(const RValue* key) const;
    CDS_MapEntry* FindPrevious(const RValue* key) const;
    // Empties the map, destroying the nested containers its values mark.
    void Clear();
    // Makes this map a copy of source (nested containers are shared, not copied).
    void Assign(const CDS_Map* source);

    // Text form (ds_map_text.cpp): a new hexadecimal text (free with
    // DS_FreeText); reading also takes the colon form. The legacy flag is not
    // used by maps.
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text, bool legacy);

    // Calls fn for every entry in table order.
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (CDS_MapNode* n = m_pTable->First(); n != nullptr; n = m_pTable->Next(n)) fn(n->m_pEntry);
    }

    CChainedHash* m_pTable;
    // Unique for each map made in the run: tells a map from a later one that
    // took its handle (and maybe its address).
    uint64_t m_serial;
    uint32_t m_visit = 0;  // non-zero while the map is being cleared
    DS_GCProxy* m_pProxy = nullptr;

private:
    void AddNew(uint32_t hash, const RValue* key, const RValue* value);
};

// The map handle table: a null slot is free; a handle is an index into it.
extern CDS_Map** themaps;
extern int32_t mapnumb;

// The recursive lock "DsMutex" over every handle table and map access.
Mutex& DsMutex();
class DS_AutoMutex {
public:
    DS_AutoMutex() { DsMutex().Lock(); }
    ~DS_AutoMutex() { DsMutex().Unlock(); }
    DS_AutoMutex(const DS_AutoMutex&) = delete;
    DS_AutoMutex& operator=(const DS_AutoMutex&) = delete;
};

// The first free map slot, the table grown when there is none (under DsMutex).
int32_t FindFreeDsMapIndex();
// Publishes a map in a free slot and gives its handle.
int32_t DsMap_Publish(CDS_Map* map);
// A new map of count (key text, number, text) triples: the value is the text
// when it is non-null, else the number. Safe off the main thread (numbers and
// texts only); the lock is taken only to publish the handle.
int32_t CreateDsMap(int count, ...);
CDS_Map* GetDsMap(int32_t handle);
bool AddToDsMap(int32_t handle, const char* keyText, double number);
// Destroys the map of the handle; an empty slot is reported on the debug console
// unless quiet.
void DestroyDsMap(int32_t handle, bool quiet);
// Destroys the map of a handle and empties its slot: false when the slot is empty.
bool DsMap_DestroyHandle(int32_t handle);
// Empties a map slot (the map is the caller's to delete).
void DsMap_EmptySlot(int32_t handle);
// Whether the handle names a map in use.
bool DsMap_Exists(int32_t handle);
// The serial of the map at the handle, 0 when there is none.
uint64_t DsMap_Serial(int32_t handle);

// The destruction of a nested list, installed by the list module: true when the
// handle named a list, which is destroyed and its slot emptied.
extern bool (*g_pfnDestroyNestedList)(int32_t handle);
