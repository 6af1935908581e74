#include "sequence/sequence_instance.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_views.h"
#include "sequence/track_eval.h"
#include "sprite/sprites.h"

#include <cmath>

std::vector<CSequenceInstance*> g_SequenceInstances;
int32_t g_SequenceInstanceCount = 0;
CSeqStack g_SeqStack;

CSequenceInstance::CSequenceInstance() {
    m_kind = OBJECT_KIND_SEQUENCEINSTANCE;
    SequenceView_SetupInstance(this);
}

bool CSequenceInstance::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked) {
        CSequence* s = g_SequenceManager.GetSequenceFromID(m_sequence);
        if (s != nullptr) AddGCRefObj(s, false);
        if (m_activeTracks != nullptr) AddGCRefObj(m_activeTracks, false);
    }
    return marked;
}

// Sounds and instances driven by the instance belong to the audio and instance
// tracks, which this build does not play; pausing only stops the head.
void CSequenceInstance::Pause() { m_paused = true; }
void CSequenceInstance::Play() { m_paused = false; }

CSequenceInstance* SequenceInstance_GetNew() {
    auto* inst = new CSequenceInstance();
    if (g_SequenceInstanceCount == static_cast<int32_t>(g_SequenceInstances.size()))
        g_SequenceInstances.resize(g_SequenceInstances.empty() ? 1 : g_SequenceInstances.size() * 2);
    for (size_t i = 0; i < g_SequenceInstances.size(); ++i) {
        if (g_SequenceInstances[i] != nullptr) continue;
        g_SequenceInstances[i] = inst;
        inst->m_instanceIndex = static_cast<int32_t>(i);
        ++g_SequenceInstanceCount;
        AddGlobalObject(inst);
        return inst;
    }
    return nullptr;  // left to the collector
}

void SequenceInstance_Free(CSequenceInstance* instance) {
    if (instance == nullptr) return;
    for (CSequenceInstance*& slot : g_SequenceInstances) {
        if (slot != instance) continue;
        slot = nullptr;
        --g_SequenceInstanceCount;
        RemoveGlobalObject(instance);
        return;
    }
}

CSequenceInstance* SequenceInstance_FromID(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_SequenceInstances.size())) return nullptr;
    return g_SequenceInstances[static_cast<size_t>(index)];
}

void SequenceInstance_Clean() {
    for (CSequenceInstance*& i : g_SequenceInstances) {
        if (i == nullptr) continue;
        RemoveGlobalObject(i);
        i = nullptr;
    }
    g_SequenceInstances.clear();
    g_SequenceInstances.shrink_to_fit();
    g_SequenceInstanceCount = 0;
    g_SeqStack.items.clear();
}

void HandleSequenceWrapping(const CSequence* sequence, float& head, float& direction, bool& finished, bool& wrapped) {
    if (sequence == nullptr) return;
    finished = false;
    const float L = sequence->m_length;
    switch (sequence->m_playbackMode) {
    case 0:
        if (head <= 0) {
            head = 0;
            if (direction < 0) finished = wrapped = true;
        } else if (head >= L) {
            head = L;
            if (direction > 0) finished = wrapped = true;
        }
        break;
    case 1:
        if (!(head >= 0 && head < L)) {
            wrapped = true;
            head = fwrap(head, L);
        }
        break;
    case 2:
        if (!(head >= 0 && head < L)) {
            const float p = std::fabs(head);
            const int64_t n = L > 0 ? static_cast<int64_t>(p / L) : 0;
            const float w = fwrap(p, L);
            if (n % 2 == 0) {
                head = w;
                direction = 1;
            } else {
                head = L - w;
                direction = -1;
            }
            wrapped = true;
        }
        break;
    default:
        break;
    }
}

uint32_t CHashMapCalculateHash(const CSeqStackSnapshot& key) {
    uint32_t h = 0;
    for (size_t i = 0; i < key.items.size(); ++i) {
        const uint32_t d = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key.items[i]));
        const uint32_t k = static_cast<uint32_t>((i + 7) % 32);
        h ^= (d >> k) | (d << (31 - k));
    }
    return h;
}

bool CHashMapCompareKeys(const CSeqStackSnapshot& a, const CSeqStackSnapshot& b) { return a == b; }
