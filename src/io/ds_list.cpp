/*
 * Keeps script lists in growable slot arrays, with stable sorting, search, shuffling and a text
 * form. Slots from m_count up to m_capacity are spare. A value that stands for a nested map or
 * list carries mark bits in its kind; Clear reads them to destroy the nested container, and code
 * that compares a stored value masks them off in a copy first. Handles resolve through a shared
 * table under a lock, and m_visit marks a list being cleared so that cycles end.
 */
#include "io/ds_list.h"

#include "core/random.h"
#include "io/ds_map.h"
#include "io/ds_storage.h"
#include "io/ds_value_io.h"
#include "io/value_compare.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// More slots than this are refused (16 bytes each: 1 GB).
constexpr int64_t kMaxListSlots = int64_t{1} << 26;

// A nested list is destroyed with its holder: its slot is emptied first, so a
// cycle that leads back finds it empty; a list being cleared further up is left.
bool DestroyNestedList(int32_t handle) {
    DS_AutoMutex lock;
    CDS_List* list = DS_SlotAt(thelists, listnumb, handle);
    if (list == nullptr || list->m_visit != 0) return false;
    DS_EmptySlot(thelists, handle);
    delete list;
    return true;
}

void DestroyNestedMap(int32_t handle) {
    DS_AutoMutex lock;
    // Tested by hand because themaps is indexed directly on the next line.
    if (handle < 0 || handle >= mapnumb) return;
    CDS_Map* map = themaps[handle];
    if (map == nullptr || map->m_visit != 0) return;
    DsMap_EmptySlot(handle);
    delete map;
}

// Hands the live values to the collector's callback; spare slots past m_count are not visited.
void ListMarkWalk(void* container, void (*mark)(RValue* value)) {
    auto* list = static_cast<CDS_List*>(container);
    for (int32_t i = 0; i < list->m_count; ++i) mark(&list->m_pItems[i]);
}

// Exists for its side effects: initialising it at load time installs the nested-list destroyer and
// the mark walk.
const bool s_installed = (g_pfnDestroyNestedList = DestroyNestedList, DS_SetMarkWalk(DS_KIND_LIST, ListMarkWalk), true);

}  // namespace

namespace {

// Bottom-up merge sort over raw value bits: stable, and bounded by the run
// lengths whatever the comparison answers.
template <class Less>
void MergeSort(RValue* items, int32_t count, Less less) {
    std::vector<RValue> scratch(static_cast<size_t>(count));
    RValue* from = items;
    RValue* to = scratch.data();
    // Short runs first by insertion.
    constexpr int32_t kRun = 16;
    for (int32_t lo = 0; lo < count; lo += kRun) {
        const int32_t hi = std::min(lo + kRun, count);
        for (int32_t i = lo + 1; i < hi; ++i) {
            RValue v = items[i];
            int32_t j = i;
            // Strictly less, so equal values are not moved past each other; the merge below
            // likewise takes the left run on a tie.
            while (j > lo && less(v, items[j - 1])) {
                items[j] = items[j - 1];
                --j;
            }
            items[j] = v;
        }
    }
    // Each pass merges from one buffer into the other and swaps their roles. With 40 items, the
    // runs of 16, 16 and 8 become 32 and 8 in scratch, then 40 back in items. With 20 items a
    // single pass ends in scratch, which the copy after the loop brings back.
    for (int32_t width = kRun; width < count; width *= 2) {
        for (int32_t lo = 0; lo < count; lo += 2 * width) {
            const int32_t mid = std::min(lo + width, count);
            const int32_t hi = std::min(lo + 2 * width, count);
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + count, items);
}

}  // namespace

// The sign turns the order round: 3 against 5 compares negative, so with 1 the 3 goes first and
// with -1 the 5 does.
void DS_SortValues(RValue* items, int32_t count, int32_t sign) {
    if (count < 2) return;
    const double tolerance = theprec;
    auto less = [sign, tolerance](const RValue& a, const RValue& b) {
        // Two plain numbers (the common case) without the general dispatch.
        if (a.kind == VALUE_REAL && b.kind == VALUE_REAL)
            return DS_CompareNumbers(a.val, b.val, tolerance, -2) * sign < 0;
        // Compares copies without mark bits, so the stored values keep theirs.
        RValue ua = a, ub = b;
        ua.kind &= KIND_MASK;
        ub.kind &= KIND_MASK;
        return ZZCompareVal(&ua, &ub, tolerance, false) * sign < 0;
    };
    // A comparison that raises leaves the values as they were.
    std::vector<RValue> original(items, items + count);
    try {
        MergeSort(items, count, less);
    } catch (...) {
        // Halfway through a merge items may hold some values twice and others not at all.
        // Restoring the saved bits puts each value back exactly once.
        std::copy(original.begin(), original.end(), items);
        throw;
    }
}

CDS_List::~CDS_List() {
    Clear();
    std::free(m_pItems);
    m_pItems = nullptr;
    m_capacity = 0;
}

// Returns at once only when needed is below the capacity, so needed equal to it grows too. From 0
// with needed 1 the capacity becomes 17; from 160 with needed 160 it becomes 180. There is no
// result, so callers test m_capacity again afterwards.
void CDS_List::GrowTo(int64_t needed) {
    if (needed < m_capacity) return;
    // Add's rule (16 at a time, then an eighth), but never less than needed + 16,
    // so repeated stores past the end grow geometrically.
    int32_t step = m_capacity / 8 > 16 ? m_capacity / 8 : 16;
    int64_t grown = std::max<int64_t>(static_cast<int64_t>(m_capacity) + step, needed + 16);
    if (grown > kMaxListSlots) {
        ZZErrorC("Out of memory growing a ds_list");
        return;
    }
    if (DS_ResizeSlots(m_pItems, m_capacity, static_cast<int32_t>(grown))) m_capacity = static_cast<int32_t>(grown);
}

// Grows only when full: 16, 32 and so on to 144, then by an eighth, so 144 becomes 162.
void CDS_List::Add(const RValue* value) {
    if (m_count >= m_capacity) {
        const int32_t step = m_capacity / 8 > 16 ? m_capacity / 8 : 16;
        if (static_cast<int64_t>(m_capacity) + step > kMaxListSlots) {
            ZZErrorC("Out of memory growing a ds_list");
            return;
        }
        if (!DS_ResizeSlots(m_pItems, m_capacity, m_capacity + step)) return;
        m_capacity += step;
    }
    DS_Store(&m_pItems[m_count], value, m_pProxy, DS_KIND_LIST, this);
    ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
    // An index equal to m_count is allowed and appends.
    if (index < 0 || index > m_count) return;
    GrowTo(m_count + 1);
    if (m_count >= m_capacity) return;
    std::memmove(&m_pItems[index + 1], &m_pItems[index], static_cast<size_t>(m_count - index) * sizeof(RValue));
    // After the move this slot still holds the bits of the value now one place up. Resetting it
    // lets the store find an empty slot and not a second copy.
    m_pItems[index].v64 = 0;
    m_pItems[index].flags = 0;
    m_pItems[index].kind = VALUE_UNSET;
    DS_Store(&m_pItems[index], value, m_pProxy, DS_KIND_LIST, this);
    ++m_count;
}

// A store past the end lengthens the list: with 3 values, index 6 makes the count 7. Replace
// refuses such an index instead.
void CDS_List::Set(int32_t index, const RValue* value, RValue* old) {
    if (index < 0) {
        ZZError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    GrowTo(static_cast<int64_t>(index) + 1);
    if (index >= m_capacity) return;
    if (index >= m_count) m_count = index + 1;
    if (old != nullptr) {
        // The old value must be copied out before the store replaces it, and without its mark
        // bits.
        RValue prev = m_pItems[index];
        prev.kind &= KIND_MASK;
        COPY_RValue(old, &prev);
    }
    DS_Store(&m_pItems[index], value, m_pProxy, DS_KIND_LIST, this);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
    if (index < 0 || index >= m_count) {
        ZZError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    DS_Store(&m_pItems[index], value, m_pProxy, DS_KIND_LIST, this);
}

void CDS_List::Delete(int32_t index) {
    if (index < 0 || index >= m_count) return;
    FREE_RValue(&m_pItems[index]);
    std::memmove(&m_pItems[index], &m_pItems[index + 1], static_cast<size_t>(m_count - index - 1) * sizeof(RValue));
    // The move leaves the last value's bits in two slots. Zeroing the spare one keeps it from
    // being released twice.
    std::memset(&m_pItems[m_count - 1], 0, sizeof(RValue));
    --m_count;
}

// Linear search giving the first match within the theprec tolerance, or -1.
int32_t CDS_List::Find(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i) {
        RValue v = m_pItems[i];
        v.kind &= KIND_MASK;
        if (ZZCompareVal(&v, value, theprec, false) == 0) return i;
    }
    return -1;
}

// The pointer leads into the slot array, so it goes stale once the list grows.
RValue* CDS_List::GetValue(int32_t index) const {
    return index >= 0 && index < m_count ? &m_pItems[index] : nullptr;
}

void CDS_List::Sort(bool ascending) { DS_SortValues(m_pItems, m_count, ascending ? 1 : -1); }

// Makes eight random swaps per value, 80 for 10 values. Changing that number would also shift the
// random sequence for later users.
void CDS_List::Shuffle() {
    if (m_count <= 0) return;
    const int64_t steps = static_cast<int64_t>(m_count) * 8;
    for (int64_t s = 0; s < steps; ++s) {
        const uint32_t i = ZZRandom(m_count);
        const uint32_t j = ZZRandom(m_count);
        std::swap(m_pItems[i], m_pItems[j]);
    }
}

void CDS_List::Clear() {
    // Nested destruction takes this lock again on the same thread, so it has to be re-entrant.
    DS_AutoMutex lock;
    if (m_visit != 0) return;
    // If A holds B and B holds A, clearing A destroys B, whose own Clear comes back to A, finds
    // this set and leaves A alone.
    m_visit = 1;
    for (int32_t i = 0; i < m_count; ++i) {
        RValue& v = m_pItems[i];
        if ((v.kind & DS_MARK_MAP) != 0)
            DestroyNestedMap(DS_MarkedHandle(v));
        else if ((v.kind & DS_MARK_LIST) != 0)
            DestroyNestedList(DS_MarkedHandle(v));
        v.kind &= KIND_MASK;
        FREE_RValue(&v);
    }
    if (m_pItems != nullptr) std::memset(m_pItems, 0, static_cast<size_t>(m_capacity) * sizeof(RValue));
    m_count = 0;
    DS_DetachProxy(m_pProxy);
    m_visit = 0;
}

void CDS_List::Assign(const CDS_List* source) {
    // Going on with itself as source would release the values about to be copied.
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    // The old values are released (not destroyed as nested: the copy shares them).
    for (int32_t i = 0; i < m_count; ++i) FREE_RValue(&m_pItems[i]);
    if (m_pItems != nullptr) std::memset(m_pItems, 0, static_cast<size_t>(m_capacity) * sizeof(RValue));
    m_count = 0;
    if (!DS_ResizeSlots(m_pItems, m_capacity, source->m_capacity)) return;
    if (m_pItems != nullptr) std::memset(m_pItems, 0, static_cast<size_t>(source->m_capacity) * sizeof(RValue));
    m_capacity = source->m_capacity;
    if (m_pProxy == nullptr && source->m_pProxy != nullptr) m_pProxy = new DS_GCProxy(DS_KIND_LIST, this);
    DS_BarrierScope barrier(m_pProxy);
    for (int32_t i = 0; i < source->m_count; ++i) COPY_RValue(&m_pItems[i], &source->m_pItems[i]);
    m_count = source->m_count;
}

void CDS_List::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(303);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pItems[i]);
    *out = DS_StreamText(s);
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    if (header < 301 || header > 303) return false;
    const int mode = DS_ReadModeFor(header, legacy);
    const int32_t n = s.ReadInteger();
    // Header and count are checked before Clear, so rejected text leaves the old contents in place
    // and an oversized count allocates nothing.
    if (!DS_CountFits(&s, n, DS_MinRecordBytes(mode))) return false;
    Clear();
    if (!DS_ResizeSlots(m_pItems, m_capacity, n)) return false;
    m_capacity = n;
    g_dsReadFailed = false;
    for (int32_t i = 0; i < n; ++i) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        ReadValue(&v, &s, mode);
        DS_Store(&m_pItems[i], &v, m_pProxy, DS_KIND_LIST, this);
        FREE_RValue(&v);
        // Raised after each store, so the count covers only filled slots if a later value raises.
        m_count = i + 1;
    }
    g_dsReadFailed = false;
    return true;
}

int32_t FindFreeDsListIndex() { return DS_IssueSlot(thelists, listnumb); }

// Takes ownership: the list is deleted when no slot can be had. The lock spans finding and filling
// the slot, so two threads cannot be given the same one.
int32_t DsList_Publish(CDS_List* list) {
    DS_AutoMutex lock;
    const int32_t index = FindFreeDsListIndex();
    if (index < 0) {
        delete list;
        return -1;
    }
    thelists.m_pSlots[index] = list;
    return index;
}

CDS_List* F_DsListGetCDS(int32_t index) {
    DS_AutoMutex lock;
    CDS_List* list = DS_SlotAt(thelists, listnumb, index);
    if (list == nullptr) ZZErrorC("Data structure with index does not exist.");
    return list;
}
