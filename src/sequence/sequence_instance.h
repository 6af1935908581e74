// The play state of one playing copy of a sequence, the manager's table of them,
// the playback-mode rule applied to a head position, and the stack of objects
// on the current walk through nested sequences with the snapshot key made from it.
#pragma once

#include "sequence/sequence_objects.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class TrackEvalNode;

// The objects on the current walk through nested sequences.
struct CSeqStack {
    void Push(ZZObjectBase* obj) { items.push_back(obj); }
    void Pop() {
        if (!items.empty()) items.pop_back();
    }
    std::vector<ZZObjectBase*> items;
};
extern CSeqStack g_SeqStack;

// A copy of the stack at one moment: the key of the per-instance maps.
struct CSeqStackSnapshot {
    CSeqStackSnapshot() = default;
    explicit CSeqStackSnapshot(const CSeqStack& stack) : items(stack.items) {}
    bool operator==(const CSeqStackSnapshot& other) const { return items == other.items; }
    std::vector<ZZObjectBase*> items;
};
uint32_t CHashMapCalculateHash(const CSeqStackSnapshot& key);
bool CHashMapCompareKeys(const CSeqStackSnapshot& a, const CSeqStackSnapshot& b);
struct SeqSnapshotHash {
    size_t operator()(const CSeqStackSnapshot& k) const { return CHashMapCalculateHash(k) & 0x7FFFFFFFu; }
};

struct SeqAudioEntry {
    int32_t soundInstance = -1;
    int32_t playDirection = 1;
    int32_t emitter = -1;
};
struct SeqInstanceEntry {
    CTrackKeyBase* keyData = nullptr;
    int32_t objectIndex = -1;
    int32_t instanceID = -1;
    bool createdBySequence = false;
};
struct SeqParticleEntry {
    CTrackKeyBase* keyData = nullptr;
    int32_t systemID = -1;
};

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void PreFree() override;

    void Pause();
    void Play();
    void SetInstanceInSequenceStatus(bool on);
    void CleanUpInstances();
    void CleanupAudioEmitters();
    void CleanUpParticles();
    void StopAllSounds();
    void StopAllSoundsAndKeepEmitters();
    // Set-up walks before the first evaluation (sequence_tracks.cpp).
    void SetupInstances(CSequenceBaseTrack* first, int32_t replace, int32_t replacement, int32_t layerID);
    void SetupAudioEmitters(CSequenceBaseTrack* first);

    int32_t m_instanceIndex = -1;
    TrackEvalNode* m_activeTracks = nullptr;
    int32_t m_sequence = -1;
    float m_headPosition = 0;
    float m_lastHeadPosition = 0;
    float m_headDirection = 1;
    float m_speedScale = 1;
    float m_volume = 1;
    bool m_paused = false;
    bool m_finished = false;
    bool m_setUpDone = false;
    bool m_wrappedThisStep = false;
    int32_t m_elementID = -1;
    std::unordered_map<CSeqStackSnapshot, SeqAudioEntry, SeqSnapshotHash> m_audioMap;
    std::unordered_map<CSeqStackSnapshot, SeqInstanceEntry, SeqSnapshotHash> m_instanceMap;
    std::unordered_map<CSeqStackSnapshot, SeqParticleEntry, SeqSnapshotHash> m_particleMap;
};

// The instance table of the sequence manager: a new instance in the first empty
// slot (the table doubles when full), freeing, and lookup by index.
CSequenceInstance* SequenceInstance_GetNew();
void SequenceInstance_Free(CSequenceInstance* instance);
CSequenceInstance* SequenceInstance_FromID(int32_t index);
// Releases every instance and the table (game end).
void SequenceInstance_Clean();
extern std::vector<CSequenceInstance*> g_SequenceInstances;
extern int32_t g_SequenceInstanceCount;

// Applies the sequence's playback mode to a head position in place.
void HandleSequenceWrapping(const CSequence* sequence, float& head, float& direction, bool& finished, bool& wrapped);

