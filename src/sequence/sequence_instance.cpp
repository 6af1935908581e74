/*
 * Keeps the table of live sequence instances and manages what each one holds: sounds, emitters,
 * particle systems and object instances. An instance enters the table through
 * SequenceInstance_GetNew, which also registers it as a global object, and is addressed by its
 * slot index from then on. Freeing it releases what it holds, empties the slot and drops the
 * registration, leaving the memory to the collector. The file also keeps a play head within its
 * sequence's length and supplies the hash and comparison for stack snapshots used as map keys.
 */
#include "sequence/sequence_instance.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_views.h"
#include "sequence/track_eval.h"
#include "audio/audio_facade.h"
#include "instance/instance.h"
#include "room/room_commands.h"
#include "sprite/particle_systems.h"
#include "sprite/sprites.h"

#include <cmath>

// May contain null slots; an instance's position is its m_instanceIndex. The count below is of
// filled slots, not the size of the vector.
std::vector<CSequenceInstance*> g_SequenceInstances;
int32_t g_SequenceInstanceCount = 0;
CSeqStack g_SeqStack;

CSequenceInstance::CSequenceInstance() {
    m_kind = OBJECT_KIND_SEQUENCEINSTANCE;
    SequenceView_SetupInstance(this);
}

CSequenceInstance::~CSequenceInstance() = default;

bool CSequenceInstance::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    // References are added only when the base call reports a mark. They keep the sequence, the
    // active tracks and the mapped instances alive along with this object.
    if (marked) {
        CSequence* s = g_SequenceManager.GetSequenceFromID(m_sequence);
        if (s != nullptr) AddGCRefObj(s, false);
        if (m_activeTracks != nullptr) AddGCRefObj(m_activeTracks, false);
        for (auto& [key, entry] : m_instanceMap)
            if (CInstance* inst = CInstance::ms_ID2Instance.Find(entry.instanceID); inst != nullptr)
                AddGCRefObj(inst, false);
    }
    return marked;
}

void CSequenceInstance::PreFree() { StopAllSounds(); }

void CSequenceInstance::Pause() {
    // Returning early keeps a repeated call from touching sounds that were resumed separately in
    // the meantime.
    if (m_paused) return;
    m_paused = true;
    for (auto& [key, entry] : m_audioMap)
        if (entry.soundInstance >= 0 && !Audio_SoundIsPaused(entry.soundInstance)) Audio_SoundPause(entry.soundInstance);
    SetInstanceInSequenceStatus(false);
}

void CSequenceInstance::Play() {
    if (!m_paused) return;
    m_paused = false;
    for (auto& [key, entry] : m_audioMap)
        if (entry.soundInstance >= 0 && Audio_SoundIsPaused(entry.soundInstance)) Audio_SoundResume(entry.soundInstance);
}

// Sets or clears the flag and the back pointer together, so a flagged instance always leaves here
// with a matching owner. Ids that no longer resolve are skipped.
void CSequenceInstance::SetInstanceInSequenceStatus(bool on) {
    for (auto& [key, entry] : m_instanceMap) {
        if (entry.instanceID < 0) continue;
        CInstance* inst = CInstance::ms_ID2Instance.Find(entry.instanceID);
        if (inst == nullptr) continue;
        if (on) {
            inst->m_Instflags |= INSTANCE_FLAG_IN_SEQUENCE;
            inst->m_pSequenceInstance = this;
            DeterminePotentialRoot(inst, this);
        } else {
            inst->m_Instflags &= ~INSTANCE_FLAG_IN_SEQUENCE;
            inst->m_pSequenceInstance = nullptr;
        }
    }
}

void CSequenceInstance::CleanUpInstances() {
    for (auto& [key, entry] : m_instanceMap) {
        if (entry.instanceID < 0) continue;
        CInstance* inst = CInstance::ms_ID2Instance.Find(entry.instanceID);
        if (inst == nullptr) continue;
        // The link is cut before the destroy command, and for instances the sequence merely
        // borrowed this is all that happens.
        inst->m_Instflags &= ~(INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CREATED);
        inst->m_pSequenceInstance = nullptr;
        if (entry.createdBySequence) Command_Destroy(inst);
        // Makes a second clean-up pass over this entry do nothing.
        entry.instanceID = -1;
    }
}

void CSequenceInstance::CleanupAudioEmitters() {
    for (auto& [key, entry] : m_audioMap) {
        if (!Audio_EmitterExists(entry.emitter)) continue;
        if (entry.soundInstance >= 0) Audio_SoundStop(entry.soundInstance);
        Audio_EmitterFree(entry.emitter);
        entry.emitter = -1;
        entry.soundInstance = -1;
    }
}

void CSequenceInstance::CleanUpParticles() {
    for (auto& [key, entry] : m_particleMap)
        if (entry.systemID >= 0) ParticleSystem_Destroy(entry.systemID);
    // Dropping the entries keeps destroyed system ids from being used again.
    m_particleMap.clear();
}

// Ends with an empty map, so calling it again finds nothing to stop or free.
void CSequenceInstance::StopAllSounds() {
    for (auto& [key, entry] : m_audioMap) {
        if (entry.soundInstance >= 0) Audio_SoundStop(entry.soundInstance);
        if (Audio_EmitterExists(entry.emitter)) Audio_EmitterFree(entry.emitter);
    }
    m_audioMap.clear();
}

// Only the sound ids are dropped; the entries and their emitters remain for later sounds.
void CSequenceInstance::StopAllSoundsAndKeepEmitters() {
    for (auto& [key, entry] : m_audioMap) {
        if (entry.soundInstance >= 0) Audio_SoundStop(entry.soundInstance);
        entry.soundInstance = -1;
    }
}

CSequenceInstance* SequenceInstance_GetNew() {
    auto* inst = new CSequenceInstance();
    // A count equal to the size means no slot is free. The table then grows 1, 2, 4, 8, and the
    // added slots are null, so the search below finds one.
    if (g_SequenceInstanceCount == static_cast<int32_t>(g_SequenceInstances.size()))
        g_SequenceInstances.resize(g_SequenceInstances.empty() ? 1 : g_SequenceInstances.size() * 2);
    for (size_t i = 0; i < g_SequenceInstances.size(); ++i) {
        // The lowest free slot wins, so the index of a freed instance is handed out again.
        if (g_SequenceInstances[i] != nullptr) continue;
        g_SequenceInstances[i] = inst;
        inst->m_instanceIndex = static_cast<int32_t>(i);
        ++g_SequenceInstanceCount;
        AddGlobalObject(inst);
        return inst;
    }
    return nullptr;  // left to the collector
}

// Finds the instance by pointer, and one that is not in the table is left untouched, which makes a
// second call harmless to the count.
void SequenceInstance_Free(CSequenceInstance* instance) {
    if (instance == nullptr) return;
    for (CSequenceInstance*& slot : g_SequenceInstances) {
        if (slot != instance) continue;
        instance->CleanUpInstances();
        instance->CleanupAudioEmitters();
        instance->CleanUpParticles();
        slot = nullptr;
        --g_SequenceInstanceCount;
        RemoveGlobalObject(instance);
        return;
    }
}

// Null for an index out of range and for an emptied slot. As slots are reused, an index kept after
// a free may name a different instance.
CSequenceInstance* SequenceInstance_FromID(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_SequenceInstances.size())) return nullptr;
    return g_SequenceInstances[static_cast<size_t>(index)];
}

// Unlike SequenceInstance_Free, this runs none of the clean-up methods; it only drops the
// registrations and empties the table and the stack.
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
    // Finished is reset on each call, while wrapped is only ever set, so the caller has to clear
    // it beforehand.
    finished = false;
    const float L = sequence->m_length;
    switch (sequence->m_playbackMode) {
    case 0:
        // The head stops at the end it reached, and finishes only when moving outwards: with
        // length 60, head 61.5 and direction 1 it ends at 60 and finished, but head 0 with
        // direction 1 has just started.
        if (head <= 0) {
            head = 0;
            if (direction < 0) finished = wrapped = true;
        } else if (head >= L) {
            head = L;
            if (direction > 0) finished = wrapped = true;
        }
        break;
    case 1:
        // The range excludes the end, so a head exactly at the length already wraps.
        if (!(head >= 0 && head < L)) {
            wrapped = true;
            head = fwrap(head, L);
        }
        break;
    case 2:
        if (!(head >= 0 && head < L)) {
            const float p = std::fabs(head);
            // Counts whole lengths travelled; even counts play forwards and odd ones backwards.
            // With length 10, head 12 gives n = 1 and w = 2, so the head becomes 8 with direction
            // -1; head -3 gives n = 0, head 3 and direction 1. A length of 0 skips the division.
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

// Compares the snapshots themselves, as different stacks can share a 32-bit hash.
bool CHashMapCompareKeys(const CSeqStackSnapshot& a, const CSeqStackSnapshot& b) { return a == b; }
