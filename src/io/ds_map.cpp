/*
 * Keeps script values in a table of chained buckets with a hash index beside it, and hands the
 * maps out as integer handles into a shared slot array. DS_MapHash turns a key into a hash;
 * searches go through the index, while walks follow the buckets. CDS_Map sits on top and adds key
 * checks, proxy upkeep and the destruction of nested containers. The handle functions work under
 * the recursive DsMutex, and a slot is emptied before its map is deleted, which is what ends
 * cycles of nested maps.
 */
#include "io/ds_map.h"

#include "core/console.h"
#include "core/digests.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "io/async_events.h"
#include "io/device_id.h"
#include "io/ds_storage.h"
#include "io/ds_tables.h"
#include "io/io_services.h"
#include "io/value_compare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

CDS_Map** themaps = nullptr;
int32_t mapnumb = 0;
bool (*g_pfnDestroyNestedList)(int32_t handle) = nullptr;

namespace {

// Slots allocated in themaps, at least mapnumb. Those from mapnumb up to here are null and have
// not been handed out yet.
int32_t g_mapCapacity = 0;
// Every map slot below this one is live: the search for a free slot starts here.
int32_t g_mapFirstFree = 0;
// Starts at 1 so that DsMap_Serial can use 0 for no map. Atomic because CreateDsMap constructs
// maps without holding DsMutex.
std::atomic<uint64_t> g_nextMapSerial{1};

// A value read with its ds markers dropped.
RValue Unmarked(const RValue& v) {
    RValue u = v;
    u.kind &= KIND_MASK;
    return u;
}

// Markers are dropped on both sides, so marking a value does not change what it equals.
// CChainedHash::Find asks this only for nodes whose hash already matches, so theprec joins no keys
// with different hashes there; FindPrevious asks it for each entry it walks over.
bool KeysEqual(const RValue* stored, const RValue* key) {
    // The same number (not a NaN) or the same text record: equal without the
    // general comparison.
    const uint32_t ks = stored->kind & KIND_MASK;
    if (ks == (key->kind & KIND_MASK) && stored->v64 == key->v64) {
        if (ks == VALUE_REAL) return !std::isnan(stored->val);
        if (ks == VALUE_STRING && stored->pRefString != nullptr) return true;
    }
    const RValue s = Unmarked(*stored);
    const RValue k = Unmarked(*key);
    return ZZCompareVal(&s, &k, theprec, false) == 0;
}

// The index position of a hash: the CRC is linear in its input, so keys that
// differ in few bits (small whole numbers) give related hashes; a finaliser
// mixes every bit into the low ones.
uint32_t IndexSlotOf(uint32_t hash, uint32_t mask) {
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    hash *= 0xC2B2AE35u;
    hash ^= hash >> 16;
    // The mask is the index size less one and sizes are powers of two, so the AND is a remainder:
    // with 16 slots the mask is 15 and a mixed hash of 35 lands in slot 3.
    return hash & mask;
}

// Destroys the map of a nested handle: the slot is emptied before the map is
// cleared, so a cycle that leads back to it finds the slot empty and stops. A map
// that is being cleared further up is left alone.
void DestroyNestedMap(int32_t handle) {
    // The handle comes from a script value and may be out of range, so it is checked before
    // themaps is read.
    if (handle < 0 || handle >= mapnumb) return;
    CDS_Map* map = themaps[handle];
    if (map == nullptr || map->m_visit != 0) return;
    DsMap_EmptySlot(handle);
    delete map;
}

// The map bit is tested first because bit 30 means a list only when it stands alone: a value
// carrying both bits is treated as a map. Marked lists are passed over until the hook is
// installed.
void DestroyNested(const RValue& v) {
    if ((v.kind & DS_MARK_MAP) != 0)
        DestroyNestedMap(DS_MarkedHandle(v));
    else if ((v.kind & DS_MARK_LIST) != 0 && g_pfnDestroyNestedList != nullptr)
        g_pfnDestroyNestedList(DS_MarkedHandle(v));
}

// A node's memory is fresh from malloc or left from a released entry, so dest is first made a
// plain undefined value; COPY_RValue would otherwise meet stale contents.
void CopyInto(RValue* dest, const RValue* src) {
    dest->v64 = 0;
    dest->flags = 0;
    dest->kind = VALUE_UNDEFINED;
    COPY_RValue(dest, src);
}

void MapMarkWalk(void* container, void (*mark)(RValue* value)) {
    static_cast<CDS_Map*>(container)->ForEach([mark](CDS_MapEntry* e) {
        mark(&e->m_key);
        mark(&e->m_value);
    });
}

// The comma expression runs the installation during static initialisation; the constant's value
// carries no information.
const bool s_markWalkInstalled = (DS_SetMarkWalk(DS_KIND_MAP, MapMarkWalk), true);

// The same CRC-32 as CalcCRC (reflected, start 0xFFFFFFFF, no final xor),
// eight bytes a step through eight derived tables: the hash values, and so the
// bucket order that the text form persists, are unchanged.
struct SlicedCrcTables {
    // t[k][b] is the effect of byte b once k more bytes have passed through the register; each
    // table is the one before it advanced by a zero byte.
    uint32_t t[8][256];
    SlicedCrcTables() {
        for (int i = 0; i < 256; ++i) t[0][i] = g_crcTable[i];
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const SlicedCrcTables& CrcTables() {
    // Built on the first call, and the language guarantees that one thread does so while others
    // wait.
    static const SlicedCrcTables tables;
    return tables;
}

uint32_t SlicedCrc(const uint8_t* p, size_t length) {
    const SlicedCrcTables& c = CrcTables();
    // This is also the result for an empty text, which is why DS_MapHash gives the same number for
    // a null one.
    uint32_t reg = 0xFFFFFFFFu;
    for (; length >= 8; length -= 8, p += 8) {
        uint32_t one, two;
        // memcpy allows any alignment of p. The shifts below take the low byte of each word as the
        // first in memory, so the result matches the bytewise CRC on a little-endian machine.
        std::memcpy(&one, p, 4);
        std::memcpy(&two, p + 4, 4);
        one ^= reg;
        // The first byte of the step has seven bytes after it and so uses t[7]; the last has none
        // and uses t[0]. A text of 15 bytes takes one step of eight, one of four and three single
        // bytes.
        reg = c.t[7][one & 0xFF] ^ c.t[6][(one >> 8) & 0xFF] ^ c.t[5][(one >> 16) & 0xFF] ^ c.t[4][one >> 24] ^
              c.t[3][two & 0xFF] ^ c.t[2][(two >> 8) & 0xFF] ^ c.t[1][(two >> 16) & 0xFF] ^ c.t[0][two >> 24];
    }
    if (length >= 4) {
        uint32_t one;
        std::memcpy(&one, p, 4);
        one ^= reg;
        reg = c.t[3][one & 0xFF] ^ c.t[2][(one >> 8) & 0xFF] ^ c.t[1][(one >> 16) & 0xFF] ^ c.t[0][one >> 24];
        length -= 4;
        p += 4;
    }
    for (; length > 0; --length, ++p) reg = c.t[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
    return reg;
}

}  // namespace

// Keys that can compare equal across kinds must hash alike, or Find would miss them. That is why
// the default case goes through a double: an int32 5 hashes the same eight bytes as the real 5.0.
uint32_t DS_MapHash(const RValue* key) {
    switch (KindOf(*key)) {
    case VALUE_STRING: {
        const char* text = RValue_StringText(*key);
        return text != nullptr ? SlicedCrc(reinterpret_cast<const uint8_t*>(text), std::strlen(text)) : 0xFFFFFFFFu;
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        // Hashes the payload word itself, not what it points to, so two arrays with the same
        // contents but different pointers are different keys.
        return SlicedCrc(reinterpret_cast<const uint8_t*>(&key->v64), 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    case VALUE_REAL:
        return SlicedCrc(reinterpret_cast<const uint8_t*>(&key->val), 8);
    default: {
        const RValue k = Unmarked(*key);
        const double d = REAL_RValue_Ex(&k);
        return SlicedCrc(reinterpret_cast<const uint8_t*>(&d), 8);
    }
    }
}

// ---- chained table ----

CChainedHash::CChainedHash(int32_t buckets) {
    // A bucket count below 1 has no table of its own: one bucket serves.
    if (buckets < 1) buckets = 1;
    m_pBuckets = static_cast<Bucket*>(std::calloc(static_cast<size_t>(buckets), sizeof(Bucket)));
    if (m_pBuckets == nullptr) ZZError("Out of memory allocating a ds_map of %d buckets", buckets);
    // Serves both as the hash mask and as the index of the last bucket in the walks. A power of
    // two lets the mask reach every bucket: 256 gives 255, the low eight bits of the hash.
    m_mask = buckets - 1;
    m_count = 0;
}

CChainedHash::~CChainedHash() {
    // No beforeFree is passed, so nested containers are not destroyed here; the map's destructor
    // calls Clear beforehand for that.
    FreeAll();
    std::free(m_pBuckets);
    std::free(m_pIndex);
}

// Takes a released node first, then the next unused one of the newest slab. Older slabs are full,
// since a new one is added only when the newest has no room.
CDS_MapNode* CChainedHash::AllocNode() {
    if (m_pFreeNodes != nullptr) {
        CDS_MapNode* node = m_pFreeNodes;
        m_pFreeNodes = node->m_pNext;
        return node;
    }
    if (m_pSlabs == nullptr || m_pSlabs->m_used == m_pSlabs->m_capacity) {
        // Slabs hold 8, 16, 32 and so on up to 4096 nodes. Growth adds a slab and moves none, so
        // node and entry pointers stay valid while entries are added.
        const int32_t capacity = m_pSlabs == nullptr ? 8 : std::min(m_pSlabs->m_capacity * 2, 4096);
        void* block = std::malloc(sizeof(Slab) + static_cast<size_t>(capacity) * sizeof(CDS_MapNode));
        if (block == nullptr) ZZError("Out of memory growing a ds_map");
        auto* slab = static_cast<Slab*>(block);
        slab->m_pNext = m_pSlabs;
        slab->m_used = 0;
        slab->m_capacity = capacity;
        m_pSlabs = slab;
    }
    auto* nodes = reinterpret_cast<CDS_MapNode*>(m_pSlabs + 1);
    return &nodes[m_pSlabs->m_used++];
}

// Reuses m_pNext as the free-list link, so the node must already be out of its chain and its key
// and value released.
void CChainedHash::FreeNode(CDS_MapNode* node) {
    node->m_pNext = m_pFreeNodes;
    m_pFreeNodes = node;
}

void CChainedHash::FreeSlabs() {
    while (m_pSlabs != nullptr) {
        Slab* next = m_pSlabs->m_pNext;
        std::free(m_pSlabs);
        m_pSlabs = next;
    }
    // The waiting nodes lay inside the slabs just freed, so the list has to go with them.
    m_pFreeNodes = nullptr;
}

void CChainedHash::IndexGrow() {
    const uint32_t newSize = m_pIndex == nullptr ? 16u : (m_indexMask + 1) * 2;
    auto* fresh = static_cast<IndexSlot*>(std::calloc(newSize, sizeof(IndexSlot)));
    if (fresh == nullptr) ZZErrorC("Out of memory growing a ds_map");
    IndexSlot* old = m_pIndex;
    const uint32_t oldSize = old == nullptr ? 0 : m_indexMask + 1;
    m_pIndex = fresh;
    m_indexMask = newSize - 1;
    for (uint32_t i = 0; i < oldSize; ++i)
        if (old[i].node != nullptr) {
            // Places each slot by its stored hash, without reading the keys again. Slots with
            // equal hashes can change their relative order here when a run wrapped round the end
            // of the old index.
            uint32_t p = IndexSlotOf(old[i].hash, m_indexMask);
            while (m_pIndex[p].node != nullptr) p = (p + 1) & m_indexMask;
            m_pIndex[p] = old[i];
        }
    std::free(old);
}

void CChainedHash::IndexInsert(CDS_MapNode* node) {
    // Append calls this before it raises m_count, hence the +1. The index stays at most half full:
    // 16 slots take 8 nodes, and the ninth (18 > 16) doubles it to 32. The empty slots are what
    // end each probe loop.
    if (m_pIndex == nullptr || static_cast<uint32_t>(m_count + 1) * 2 > m_indexMask + 1) IndexGrow();
    uint32_t p = IndexSlotOf(node->m_hash, m_indexMask);
    while (m_pIndex[p].node != nullptr) p = (p + 1) & m_indexMask;
    m_pIndex[p] = IndexSlot{node, node->m_hash};
}

void CChainedHash::IndexRemove(CDS_MapNode* node) {
    if (m_pIndex == nullptr) return;
    uint32_t p = IndexSlotOf(node->m_hash, m_indexMask);
    // Looks for the node by address, not by key, so another node with an equal key or hash is not
    // removed by mistake.
    while (m_pIndex[p].node != node) {
        if (m_pIndex[p].node == nullptr) return;
        p = (p + 1) & m_indexMask;
    }
    // Backward shift: later slots of the run move up into the hole when their
    // home position allows it.
    uint32_t hole = p;
    uint32_t q = (p + 1) & m_indexMask;
    while (m_pIndex[q].node != nullptr) {
        const uint32_t home = IndexSlotOf(m_pIndex[q].hash, m_indexMask);
        // A slot may move only if the hole is not before its home. With the hole at 5 and q at 6,
        // a home of 4 gives 2 >= 1 and it moves; a home of 6 gives 0 >= 1 and it stays. Leaving
        // the hole open would make Find stop early and miss nodes further on.
        if (((q - home) & m_indexMask) >= ((q - hole) & m_indexMask)) {
            m_pIndex[hole] = m_pIndex[q];
            hole = q;
        }
        q = (q + 1) & m_indexMask;
    }
    m_pIndex[hole] = IndexSlot{nullptr, 0};
}

// Does not look for an equal key; callers that need unique keys search first. The node goes to the
// end of its chain, so a chain keeps the order of adding.
CDS_MapNode* CChainedHash::Append(uint32_t hash, const RValue* key, const RValue* value) {
    CDS_MapNode* node = AllocNode();
    node->m_pPrev = node->m_pNext = nullptr;
    node->m_hash = hash;
    node->m_pEntry = &node->m_entry;
    CopyInto(&node->m_entry.m_key, key);
    CopyInto(&node->m_entry.m_value, value);
    Bucket& b = m_pBuckets[hash & static_cast<uint32_t>(m_mask)];
    node->m_pPrev = b.m_pLast;
    if (b.m_pLast != nullptr)
        b.m_pLast->m_pNext = node;
    else
        b.m_pFirst = node;
    b.m_pLast = node;
    IndexInsert(node);
    ++m_count;
    return node;
}

// Takes the node out of chain and index but leaves its key and value in place: the caller releases
// those and then returns the node, as CDS_Map::Delete does.
void CChainedHash::Unlink(CDS_MapNode* node) {
    Bucket& b = m_pBuckets[node->m_hash & static_cast<uint32_t>(m_mask)];
    if (node->m_pPrev != nullptr)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        b.m_pFirst = node->m_pNext;
    if (node->m_pNext != nullptr)
        node->m_pNext->m_pPrev = node->m_pPrev;
    else
        b.m_pLast = node->m_pPrev;
    IndexRemove(node);
    --m_count;
}

CDS_MapNode* CChainedHash::Find(uint32_t hash, const RValue* key) const {
    // The index is made by the first Append and dropped by FreeAll, so a table without one is
    // empty.
    if (m_pIndex == nullptr) return nullptr;
    // Of the nodes with this hash the one earliest in its chain answers.
    CDS_MapNode* found = nullptr;
    for (uint32_t p = IndexSlotOf(hash, m_indexMask); m_pIndex[p].node != nullptr; p = (p + 1) & m_indexMask) {
        if (m_pIndex[p].hash != hash) continue;
        CDS_MapNode* n = m_pIndex[p].node;
        if (!KeysEqual(&n->m_pEntry->m_key, key)) continue;
        if (found == nullptr) {
            found = n;
            continue;
        }
        // Equal hashes mean the same bucket, so both nodes are in one chain: if following n leads
        // to found, n is the earlier and takes over. Probe order cannot decide this, since
        // IndexGrow may reorder slots.
        for (const CDS_MapNode* c = n->m_pNext; c != nullptr; c = c->m_pNext)
            if (c == found) {
                found = n;
                break;
            }
    }
    return found;
}

CDS_MapNode* CChainedHash::First() const {
    if (m_count == 0) return nullptr;
    for (int32_t i = 0; i <= m_mask; ++i)
        if (m_pBuckets[i].m_pFirst != nullptr) return m_pBuckets[i].m_pFirst;
    return nullptr;
}

CDS_MapNode* CChainedHash::Last() const {
    if (m_count == 0) return nullptr;
    for (int32_t i = m_mask; i >= 0; --i)
        if (m_pBuckets[i].m_pLast != nullptr) return m_pBuckets[i].m_pLast;
    return nullptr;
}

// Goes on in the node's chain, then to the first non-empty bucket after its own. The node must
// still be linked, because a released one has its m_pNext reused by the free list.
CDS_MapNode* CChainedHash::Next(const CDS_MapNode* node) const {
    if (node->m_pNext != nullptr) return node->m_pNext;
    for (int32_t i = static_cast<int32_t>(node->m_hash & static_cast<uint32_t>(m_mask)) + 1; i <= m_mask; ++i)
        if (m_pBuckets[i].m_pFirst != nullptr) return m_pBuckets[i].m_pFirst;
    return nullptr;
}

void CChainedHash::FreeAll(void (*beforeFree)(const RValue& value)) {
    for (int32_t i = 0; i <= m_mask; ++i) {
        CDS_MapNode* n = m_pBuckets[i].m_pFirst;
        while (n != nullptr) {
            CDS_MapNode* next = n->m_pNext;
            // Runs before the release, while the value still carries the marker and handle that
            // DestroyNested reads.
            if (beforeFree != nullptr) beforeFree(n->m_pEntry->m_value);
            FREE_RValue(&n->m_pEntry->m_key);
            FREE_RValue(&n->m_pEntry->m_value);
            n = next;
        }
        m_pBuckets[i] = Bucket{nullptr, nullptr};
    }
    m_count = 0;
    // The nodes go with their slabs, so the loop above releases just their contents. The bucket
    // array stays, and the table can be filled again.
    FreeSlabs();
    std::free(m_pIndex);
    m_pIndex = nullptr;
    m_indexMask = 0;
}

// ---- the map ----

CDS_Map::CDS_Map() : m_pTable(new CChainedHash(256)), m_serial(g_nextMapSerial.fetch_add(1)) {}
CDS_Map::CDS_Map(int32_t buckets) : m_pTable(new CChainedHash(buckets)), m_serial(g_nextMapSerial.fetch_add(1)) {}

CDS_Map::~CDS_Map() {
    // Must come before the table is deleted, as this is the step that destroys marked nested
    // containers.
    Clear();
    delete m_pTable;
    DS_DetachProxy(m_pProxy);
}

// Expects that the key is absent and that DS_EnsureProxy has seen key and value, so the barrier
// opens on the proxy as it stands after that.
void CDS_Map::AddNew(uint32_t hash, const RValue* key, const RValue* value) {
    DS_BarrierScope barrier(m_pProxy);
    m_pTable->Append(hash, key, value);
}

// An existing key keeps its old value and the answer is false; Set is the call that overwrites.
bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = DS_MapHash(key);
    if (m_pTable->Find(hash, key) != nullptr) return false;
    DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, *key);
    DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, *value);
    AddNew(hash, key, value);
    return true;
}

bool CDS_Map::Add(const char* keyText, double number, const char* text) {
    RValue key{}, value{};
    key.kind = VALUE_UNDEFINED;
    ZZSetString(&key, keyText);
    if (text != nullptr) {
        ZZSetString(&value, text);
    } else {
        value.val = number;
        value.kind = VALUE_REAL;
    }
    // The table makes its own copies, so both temporaries are released below whether or not the
    // key was added.
    const bool added = Add(&key, &value);
    FREE_RValue(&key);
    FREE_RValue(&value);
    return added;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* oldOut) {
    // Only these kinds may be keys here. DS_MapHash can also hash vectors and accessors, so this
    // switch, not the hash, is what refuses them.
    switch (KindOf(*key)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        break;
    default:
        ZZError("Illegal key type for ds_map");
        return;
    }
    DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, *key);
    DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, *value);
    const uint32_t hash = DS_MapHash(key);
    if (CDS_MapNode* node = m_pTable->Find(hash, key)) {
        // Has to come before the overwrite below, which loses the old value.
        if (oldOut != nullptr) COPY_RValue(oldOut, &node->m_pEntry->m_value);
        DS_BarrierScope barrier(m_pProxy);
        // The key is stored again because an equal one may be of another kind, such as an int32 5
        // over a real 5.0. The node's hash stays right, since Find matched on it.
        COPY_RValue(&node->m_pEntry->m_key, key);
        COPY_RValue(&node->m_pEntry->m_value, value);
        return;
    }
    // A new key has no previous value, so oldOut receives the one being stored.
    if (oldOut != nullptr) COPY_RValue(oldOut, value);
    AddNew(hash, key, value);
}

// Unlike Set, keeps the stored key and changes only the value. False means the key was absent and
// has been added.
bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    const uint32_t hash = DS_MapHash(key);
    if (CDS_MapNode* node = m_pTable->Find(hash, key)) {
        DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, *value);
        DS_BarrierScope barrier(m_pProxy);
        COPY_RValue(&node->m_pEntry->m_value, value);
        return true;
    }
    Add(key, value);
    return false;
}

// Releases the entry but does not call DestroyNested, so a nested container the value marks lives
// on, unlike in Clear.
void CDS_Map::Delete(const RValue* key) {
    CDS_MapNode* node = m_pTable->Find(DS_MapHash(key), key);
    if (node == nullptr) return;
    m_pTable->Unlink(node);
    FREE_RValue(&node->m_pEntry->m_key);
    FREE_RValue(&node->m_pEntry->m_value);
    m_pTable->ReleaseNode(node);
}

// The entry pointer stays good while other keys are added, because nodes do not move; it ends when
// this key is deleted or the map is cleared.
CDS_MapEntry* CDS_Map::Find(const RValue* key) const {
    CDS_MapNode* node = m_pTable->Find(DS_MapHash(key), key);
    return node != nullptr ? node->m_pEntry : nullptr;
}

CDS_MapEntry* CDS_Map::FindFirst() const {
    CDS_MapNode* n = m_pTable->First();
    return n != nullptr ? n->m_pEntry : nullptr;
}

CDS_MapEntry* CDS_Map::FindLast() const {
    CDS_MapNode* n = m_pTable->Last();
    return n != nullptr ? n->m_pEntry : nullptr;
}

CDS_MapEntry* CDS_Map::FindNext(const RValue* key) const {
    CDS_MapNode* n = m_pTable->Find(DS_MapHash(key), key);
    if (n == nullptr) return nullptr;
    CDS_MapNode* next = m_pTable->Next(n);
    return next != nullptr ? next->m_pEntry : nullptr;
}

// m_pPrev links reach only within one bucket, so this walks the table from its start and remembers
// the last entry seen; the cost grows with the map. Null means the key is absent or is the first.
CDS_MapEntry* CDS_Map::FindPrevious(const RValue* key) const {
    CDS_MapNode* prev = nullptr;
    for (CDS_MapNode* n = m_pTable->First(); n != nullptr; n = m_pTable->Next(n)) {
        if (KeysEqual(&n->m_pEntry->m_key, key)) return prev != nullptr ? prev->m_pEntry : nullptr;
        prev = n;
    }
    return nullptr;
}

void CDS_Map::Clear() {
    DS_AutoMutex lock;
    if (m_visit != 0) return;  // already being cleared further up
    // Stops cycles while the handle is still in its slot. If A holds B and B holds A, clearing A
    // deletes B, whose own Clear leads back to A; DestroyNestedMap sees the flag and leaves A
    // alone.
    m_visit = 1;
    m_pTable->FreeAll(DestroyNested);
    DS_DetachProxy(m_pProxy);
    m_visit = 0;
}

void CDS_Map::Assign(const CDS_Map* source) {
    // Copying a map to itself would free the very entries about to be copied.
    if (source == nullptr || source == this) return;
    m_pTable->FreeAll();
    // The proxy must exist before the barrier opens on it, and the appends below do not create
    // one.
    if (m_pProxy == nullptr && source->m_pProxy != nullptr) m_pProxy = new DS_GCProxy(DS_KIND_MAP, this);
    DS_BarrierScope barrier(m_pProxy);
    source->ForEach([this](CDS_MapEntry* e) {
        // Appends in the source's walk order, so each chain is rebuilt in the same order. With
        // equal bucket counts both maps then walk alike.
        m_pTable->Append(DS_MapHash(&e->m_key), &e->m_key, &e->m_value);
    });
}

// ---- handles ----

Mutex& DsMutex() {
    // Constructed on first use, so code that runs during static initialisation can already take
    // the lock.
    static Mutex mutex("DsMutex");
    return mutex;
}

// The slot returned is still null, and a second search could return it again. Callers must hold
// DsMutex until they have filled it, as DsMap_Publish does.
int32_t FindFreeDsMapIndex() {
    DS_AutoMutex lock;
    for (int32_t i = g_mapFirstFree; i < mapnumb; ++i)
        if (themaps[i] == nullptr) {
            g_mapFirstFree = i;
            return i;
        }
    g_mapFirstFree = mapnumb;
    if (mapnumb >= g_mapCapacity) {
        const int32_t capacity = g_mapCapacity + 16;
        auto* grown = static_cast<CDS_Map**>(std::realloc(themaps, static_cast<size_t>(capacity) * sizeof(CDS_Map*)));
        if (grown == nullptr) ZZErrorC("Out of memory growing the ds_map table");
        // realloc leaves the added part unset, and a null slot is what marks a free handle. With
        // 16 slots all live, the table grows to 32 and handle 16 is returned.
        for (int32_t i = g_mapCapacity; i < capacity; ++i) grown[i] = nullptr;
        themaps = grown;
        g_mapCapacity = capacity;
    }
    return mapnumb++;
}

int32_t DsMap_Publish(CDS_Map* map) {
    DS_AutoMutex lock;
    const int32_t index = FindFreeDsMapIndex();
    themaps[index] = map;
    return index;
}

int32_t CreateDsMap(int count, ...) {
    // No other thread can reach the map before it is published, so filling it needs no lock.
    auto* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(args, const char*);
        // The arguments are read by exact type: the number must be passed as a double (1.0, not 1)
        // and an absent text as a null char pointer.
        const double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->Add(key, number, text);
    }
    va_end(args);
    return DsMap_Publish(map);
}

// The lock ends on return, so a caller that goes on to use the map holds DsMutex around both
// steps, as AddToDsMap does.
CDS_Map* GetDsMap(int32_t handle) {
    DS_AutoMutex lock;
    if (handle < 0 || handle >= mapnumb) return nullptr;
    return themaps[handle];
}

bool AddToDsMap(int32_t handle, const char* keyText, double number) {
    if (keyText == nullptr) return false;
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(handle);
    if (map == nullptr) return false;
    // The result is ignored: true means the map exists, even if the key was already there and kept
    // its value.
    map->Add(keyText, number, nullptr);
    return true;
}

void DsMap_EmptySlot(int32_t handle) {
    DS_AutoMutex lock;
    themaps[handle] = nullptr;
    // Keeps the rule that every slot below g_mapFirstFree is live: if it was 5 and handle 2 is
    // emptied, the next search starts at 2. The handle is not range-checked here, so callers do
    // that first.
    if (handle < g_mapFirstFree) g_mapFirstFree = handle;
}

bool DsMap_Exists(int32_t handle) { return GetDsMap(handle) != nullptr; }

uint64_t DsMap_Serial(int32_t handle) {
    DS_AutoMutex lock;
    const CDS_Map* map = GetDsMap(handle);
    return map != nullptr ? map->m_serial : 0;
}

bool DsMap_DestroyHandle(int32_t handle) {
    DS_AutoMutex lock;
    if (handle < 0 || handle >= mapnumb || themaps[handle] == nullptr) return false;
    CDS_Map* map = themaps[handle];
    // Emptied first, so a nested value that leads back to this handle finds nothing to destroy a
    // second time.
    DsMap_EmptySlot(handle);
    delete map;
    return true;
}

void DestroyDsMap(int32_t handle, bool quiet) {
    if (DsMap_DestroyHandle(handle)) return;
    if (!quiet) dbg_csol->Output("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n", handle);
}

void FreeAllDataStructures() {
    DS_AutoMutex lock;
    DS_FreeSequenceTables();
    DeviceId_Reset();
    // Destroying one map can empty the slots of maps nested in it; the call just returns false
    // when the loop gets to those.
    for (int32_t i = 0; i < mapnumb; ++i) DsMap_DestroyHandle(i);
    // The next run starts with an empty table and the default tolerance.
    std::free(themaps);
    themaps = nullptr;
    mapnumb = 0;
    // Must be reset together with the pointer: at 0, the next FindFreeDsMapIndex allocates a new
    // table through realloc of null instead of writing to the freed one.
    g_mapCapacity = 0;
    g_mapFirstFree = 0;
    theprec = 1e-08;
    g_HTTP_AsyncLoad = -1;
}
