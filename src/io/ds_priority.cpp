/*
 * Keeps a priority queue as two parallel arrays, where slot i of one holds a value and slot i of
 * the other its priority. The pairs are unsorted: adding appends at m_count, lookups and the
 * search for the lowest or highest priority scan the slots, and removal moves the last pair into
 * the gap. Both arrays must therefore change together. Stores go through a garbage-collection
 * proxy and barrier, and a walk registered at start-up marks the held values. No lock is taken
 * here.
 */
#include "io/ds_priority.h"

#include "io/ds_storage.h"
#include "io/ds_value_io.h"
#include "io/value_compare.h"

#include <climits>

namespace {

void PriorityMarkWalk(void* container, void (*mark)(RValue* value)) {
    auto* p = static_cast<CDS_Priority*>(container);
    for (int32_t i = 0; i < p->m_count; ++i) {
        mark(&p->m_pValues[i]);
        mark(&p->m_pPriorities[i]);
    }
}
// The comma expression registers the walk during static initialisation; the bool exists only to
// give that call a place to run.
const bool s_installed = (DS_SetMarkWalk(DS_KIND_PRIORITY, PriorityMarkWalk), true);

}  // namespace

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::StorePair(int32_t slot, const RValue* value, const RValue* priority) {
    // Both items are shown to DS_EnsureProxy before the barrier is opened, because the barrier
    // takes m_pProxy as it stands at that moment.
    DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this, *value);
    DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this, *priority);
    DS_BarrierScope barrier(m_pProxy);
    COPY_RValue(&m_pValues[slot], value);
    COPY_RValue(&m_pPriorities[slot], priority);
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    if (m_count >= m_valueCapacity) {
        // Grows in steps of 16, so the 17th pair takes the capacity from 16 to 32. Each capacity
        // is recorded as soon as its own array has grown, since Clear walks the two separately.
        const int32_t grown = m_count + 16;
        if (m_count > INT_MAX - 32 || !DS_ResizeSlots(m_pValues, m_valueCapacity, grown)) return;
        m_valueCapacity = grown;
        if (!DS_ResizeSlots(m_pPriorities, m_priorityCapacity, grown)) return;
        m_priorityCapacity = grown;
    }
    StorePair(m_count, value, priority);
    ++m_count;
}

// Compares within the tolerance theprec and returns the lowest matching slot. Among equal values
// that need not be the oldest, since removals reorder the slots.
int32_t CDS_Priority::Match(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (ZZCompareVal(&m_pValues[i], value, theprec, false) == 0) return i;
    return -1;
}

void CDS_Priority::Change(const RValue* value, const RValue* priority) {
    const int32_t i = Match(value);
    // An unknown value is ignored, not added; of several equal values only the first match
    // changes.
    if (i < 0) return;
    DS_Store(&m_pPriorities[i], priority, m_pProxy, DS_KIND_PRIORITY, this);
}

// The pointer leads into the priority array, so it must not be kept across a call that adds,
// removes or clears.
RValue* CDS_Priority::Find(const RValue* value) const {
    const int32_t i = Match(value);
    return i >= 0 ? &m_pPriorities[i] : nullptr;
}

void CDS_Priority::Delete(const RValue* value) {
    const int32_t i = Match(value);
    if (i < 0) return;
    FREE_RValue(&m_pValues[i]);
    FREE_RValue(&m_pPriorities[i]);
    // With four pairs, deleting slot 1 moves slot 3 into it. The move hands over the content
    // without a copy, so the old slot is zeroed; otherwise Clear, which frees up to the capacity,
    // would release the same content twice.
    const int32_t last = m_count - 1;
    m_pValues[i] = m_pValues[last];
    m_pPriorities[i] = m_pPriorities[last];
    std::memset(&m_pValues[last], 0, sizeof(RValue));
    std::memset(&m_pPriorities[last], 0, sizeof(RValue));
    --m_count;
}

// A negative sign looks for the lowest priority, any other for the highest. Ties keep the earlier
// slot: priorities 5, 2, 2 with sign -1 give slot 1. An empty queue would also give 0, so the
// caller must check the count first.
int32_t CDS_Priority::Best(int sign) const {
    int32_t b = 0;
    for (int32_t i = 1; i < m_count; ++i) {
        const int32_t c = ZZCompareVal(&m_pPriorities[i], &m_pPriorities[b], theprec, false);
        if (sign < 0 ? c < 0 : c > 0) b = i;
    }
    return b;
}

void CDS_Priority::DeleteBest(RValue* out, int sign) {
    // The output becomes the number 0 first, which is what an empty queue returns. Otherwise the
    // value is copied out before its slot is freed.
    FREE_RValue(out);
    out->val = 0.0;
    out->kind = VALUE_REAL;
    if (m_count <= 0) return;
    const int32_t b = Best(sign);
    COPY_RValue(out, &m_pValues[b]);
    FREE_RValue(&m_pValues[b]);
    FREE_RValue(&m_pPriorities[b]);
    const int32_t last = m_count - 1;
    m_pValues[b] = m_pValues[last];
    m_pPriorities[b] = m_pPriorities[last];
    std::memset(&m_pValues[last], 0, sizeof(RValue));
    std::memset(&m_pPriorities[last], 0, sizeof(RValue));
    --m_count;
}

void CDS_Priority::Clear() {
    for (int32_t i = 0; i < m_valueCapacity; ++i) FREE_RValue(&m_pValues[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i) FREE_RValue(&m_pPriorities[i]);
    std::free(m_pValues);
    std::free(m_pPriorities);
    m_pValues = m_pPriorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Priority::Assign(const CDS_Priority* source) {
    // Clear would destroy the source if both were the same queue.
    if (source == this) return;
    Clear();
    if (source == nullptr) return;
    if (!DS_ResizeSlots(m_pValues, 0, source->m_valueCapacity)) return;
    m_valueCapacity = source->m_valueCapacity;
    if (!DS_ResizeSlots(m_pPriorities, 0, source->m_priorityCapacity)) return;
    m_priorityCapacity = source->m_priorityCapacity;
    // The copies below don't pass through DS_EnsureProxy, so a proxy is made here when the source
    // has one, before the barrier needs it.
    if (m_pProxy == nullptr && source->m_pProxy != nullptr) m_pProxy = new DS_GCProxy(DS_KIND_PRIORITY, this);
    DS_BarrierScope barrier(m_pProxy);
    for (int32_t i = 0; i < m_valueCapacity; ++i) COPY_RValue(&m_pValues[i], &source->m_pValues[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i) COPY_RValue(&m_pPriorities[i], &source->m_pPriorities[i]);
    m_count = source->m_count;
}

void CDS_Priority::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(503);
    s.WriteInteger(m_count);
    // All priorities are written before all values, and the two passes of ReadFromString depend on
    // that order.
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pPriorities[i]);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pValues[i]);
    *out = DS_StreamText(s);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    // The header and the count are checked before Clear, so text rejected here leaves the queue
    // unchanged.
    if (header < 501 || header > 503) return false;
    const int mode = DS_ReadModeFor(header, legacy);
    const int32_t n = s.ReadInteger();
    if (!DS_CountFits(&s, static_cast<int64_t>(n) * 2, DS_MinRecordBytes(mode)) || n < 0) return false;
    Clear();
    if (!DS_ResizeSlots(m_pValues, 0, n) || !DS_ResizeSlots(m_pPriorities, 0, n)) return false;
    m_valueCapacity = m_priorityCapacity = n;
    g_dsReadFailed = false;
    for (int pass = 0; pass < 2; ++pass) {
        RValue* items = pass == 0 ? m_pPriorities : m_pValues;
        for (int32_t i = 0; i < n; ++i) {
            RValue v{};
            v.kind = VALUE_UNDEFINED;
            ReadValue(&v, &s, mode);
            DS_Store(&items[i], &v, m_pProxy, DS_KIND_PRIORITY, this);
            FREE_RValue(&v);
        }
    }
    g_dsReadFailed = false;
    // The count is set only after both arrays are filled, so until then the queue reads as empty.
    m_count = n;
    return true;
}
