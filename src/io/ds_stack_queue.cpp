/*
 * Stores values in growing arrays for a last-in-first-out stack and a first-in-first-out queue. A
 * value enters through DS_Store, which makes the proxy first when the value needs one, and leaves
 * by a plain move of its bits out of the slot. The queue's live values lie from m_head up to, not
 * including, m_tail. The mark walks, installed during static initialisation, visit the live slots
 * alone. A text form is checked before the old content is cleared, so a refused text changes
 * nothing.
 */
#include "io/ds_stack_queue.h"

#include "io/ds_storage.h"
#include "io/ds_value_io.h"

#include <climits>

namespace {

void ReleaseSlots(RValue* items, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) DS_ZeroSlot(&items[i]);
}

// Copies every capacity slot of a source array into a fresh array of the same size.
bool CopySlots(RValue*& items, int32_t& capacity, const RValue* source, int32_t sourceCapacity, DS_GCProxy*& proxy,
               const DS_GCProxy* sourceProxy, int32_t kind, void* container) {
    if (!DS_ResizeSlots(items, capacity, sourceCapacity)) return false;
    if (items != nullptr) std::memset(items, 0, static_cast<size_t>(sourceCapacity) * sizeof(RValue));
    capacity = sourceCapacity;
    // The proxy is made up front when the source has one, so that the copies below run with it as
    // their barrier context; DS_EnsureProxy is not called here.
    if (proxy == nullptr && sourceProxy != nullptr) proxy = new DS_GCProxy(kind, container);
    DS_BarrierScope barrier(proxy);
    for (int32_t i = 0; i < sourceCapacity; ++i) COPY_RValue(&items[i], &source[i]);
    return true;
}

void StackMarkWalk(void* container, void (*mark)(RValue* value)) {
    auto* s = static_cast<CDS_Stack*>(container);
    for (int32_t i = 0; i < s->m_count; ++i) mark(&s->m_pItems[i]);
}
void QueueMarkWalk(void* container, void (*mark)(RValue* value)) {
    auto* q = static_cast<CDS_Queue*>(container);
    for (int32_t i = q->m_head; i < q->m_tail; ++i) mark(&q->m_pItems[i]);
}
const bool s_installed =
    (DS_SetMarkWalk(DS_KIND_STACK, StackMarkWalk), DS_SetMarkWalk(DS_KIND_QUEUE, QueueMarkWalk), true);

// Reads n value records into slots 0.. of items.
template <class C>
void ReadSlots(C* c, RValue* items, int32_t n, CStream& s, int mode, int32_t kind) {
    // Cleared first so that an earlier failed read does not blank these slots. After a failure
    // here the remaining slots are stored as undefined.
    g_dsReadFailed = false;
    for (int32_t i = 0; i < n; ++i) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        ReadValue(&v, &s, mode);
        DS_Store(&items[i], &v, c->m_pProxy, kind, c);
        FREE_RValue(&v);
    }
    g_dsReadFailed = false;
}

}  // namespace

// ---- stack ----

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
    if (m_count >= m_capacity) {
        // Grows to 16 past the count, so a push onto 16 full slots makes 32. When the array cannot
        // grow, the value is dropped.
        if (m_count > INT_MAX - 32 || !DS_ResizeSlots(m_pItems, m_capacity, m_count + 16)) return;
        m_capacity = m_count + 16;
    }
    DS_Store(&m_pItems[m_count], value, m_pProxy, DS_KIND_STACK, this);
    ++m_count;
}

bool CDS_Stack::Pop(RValue* out) {
    if (m_count <= 0) return false;
    --m_count;
    FREE_RValue(out);
    *out = m_pItems[m_count];
    out->kind &= KIND_MASK;
    // The bits now belong to out, so the slot is zeroed without a release; releasing it as well
    // would drop the value's reference twice.
    std::memset(&m_pItems[m_count], 0, sizeof(RValue));
    return true;
}

void CDS_Stack::Clear() {
    ReleaseSlots(m_pItems, 0, m_count);
    std::free(m_pItems);
    m_pItems = nullptr;
    m_count = m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Stack::Assign(const CDS_Stack* source) {
    if (source == this) return;
    Clear();
    if (source == nullptr) return;
    if (CopySlots(m_pItems, m_capacity, source->m_pItems, source->m_capacity, m_pProxy, source->m_pProxy,
                  DS_KIND_STACK, this))
        m_count = source->m_count;
}

void CDS_Stack::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(103);
    s.WriteInteger(m_count);
    // Values go from the bottom up, so reading them back in order rebuilds the same top.
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pItems[i]);
    *out = DS_StreamText(s);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    if (header < 101 || header > 103) return false;
    const int mode = DS_ReadModeFor(header, legacy);
    const int32_t n = s.ReadInteger();
    // Refuses a count that the remaining bytes cannot hold: with 40 bytes left and records of at
    // least 4, a count of 11 fails.
    if (!DS_CountFits(&s, n, DS_MinRecordBytes(mode))) return false;
    Clear();
    if (!DS_ResizeSlots(m_pItems, 0, n)) return false;
    m_capacity = n;
    ReadSlots(this, m_pItems, n, s, mode, DS_KIND_STACK);
    m_count = n;
    return true;
}

// ---- queue ----

CDS_Queue::~CDS_Queue() {
    Clear();
    std::free(m_pItems);
    m_pItems = nullptr;
}

void CDS_Queue::Enqueue(const RValue* value) {
    if (m_tail >= m_capacity) {
        if (m_tail > INT_MAX - 32 || !DS_ResizeSlots(m_pItems, m_capacity, m_tail + 16)) return;
        m_capacity = m_tail + 16;
    }
    DS_Store(&m_pItems[m_tail], value, m_pProxy, DS_KIND_QUEUE, this);
    ++m_tail;
}

bool CDS_Queue::Dequeue(RValue* out) {
    if (m_head >= m_tail) return false;
    const int32_t read = m_head++;
    FREE_RValue(out);
    *out = m_pItems[read];
    out->kind &= KIND_MASK;
    std::memset(&m_pItems[read], 0, sizeof(RValue));
    // Once the dead front is 16 slots and half the used range, the live values
    // move down to slot 0.
    if (read >= 16 && read >= m_tail / 2) {
        // With m_tail 40 and read 20, m_head is 21: the 19 live values move from slots 21 to 39
        // down to 0 to 18, and slots 19 to 39 are zeroed without a release, since their bits have
        // moved.
        const int32_t live = m_tail - m_head;
        std::memmove(&m_pItems[0], &m_pItems[m_head], static_cast<size_t>(live) * sizeof(RValue));
        std::memset(&m_pItems[live], 0, static_cast<size_t>(m_tail - live) * sizeof(RValue));
        m_tail = live;
        m_head = 0;
    }
    return true;
}

void CDS_Queue::Clear() {
    // Keeps the block for reuse. With m_capacity at 0 the next resize takes every slot as new and
    // zeroes it.
    ReleaseSlots(m_pItems, 0, m_capacity);
    m_head = m_tail = 0;
    m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Queue::Assign(const CDS_Queue* source) {
    if (source == this) return;
    Clear();
    if (source == nullptr) return;
    if (CopySlots(m_pItems, m_capacity, source->m_pItems, source->m_capacity, m_pProxy, source->m_pProxy,
                  DS_KIND_QUEUE, this)) {
        // The indices can be taken over unchanged because CopySlots put each slot at the same
        // position as in the source.
        m_tail = source->m_tail;
        m_head = source->m_head;
    }
}

void CDS_Queue::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(203);
    s.WriteInteger(m_tail);
    s.WriteInteger(m_head);
    s.WriteInteger(m_capacity);
    // Writes every slot of the capacity, dead ones included, because the stored tail and head
    // index into the full array.
    for (int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_pItems[i]);
    *out = DS_StreamText(s);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    if (header < 201 || header > 203) return false;
    const int mode = DS_ReadModeFor(header, legacy);
    const int32_t t = s.ReadInteger();
    const int32_t h = s.ReadInteger();
    const int32_t c = s.ReadInteger();
    // The indices must lie inside the slots read.
    if (!DS_CountFits(&s, c, DS_MinRecordBytes(mode)) || h < 0 || t < h || t > c) return false;
    Clear();
    if (!DS_ResizeSlots(m_pItems, 0, c)) return false;
    if (m_pItems != nullptr) std::memset(m_pItems, 0, static_cast<size_t>(c) * sizeof(RValue));
    m_capacity = c;
    ReadSlots(this, m_pItems, c, s, mode, DS_KIND_QUEUE);
    m_tail = t;
    m_head = h;
    return true;
}
