// Sync groups: sounds that start, pause, resume and stop together. Each member
// plays on its own voice; the members' sources follow the first member's, so
// the core starts and holds them in the same output block.
#pragma once

#include "audio/zzal_common.h"

#include <cstdint>
#include <vector>

class CNoise;

class SyncGroup {
public:
    enum State : int32_t { Stopped = 0, Playing = 1, Paused = 2, Stopping = 3 };

    explicit SyncGroup(bool loop);
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    void Add(int32_t sound);
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void ForceStop();
    float GetPlaybackPosition();
    int32_t GetState() const { return m_state; }
    int32_t GetSize() const { return static_cast<int32_t>(m_members.size()); }
    void Tick();

private:
    struct Member {
        int32_t sound;
        CNoise* voice = nullptr;
        int32_t handle = -1;
    };
    void Reset();
    void ReleasePrepared();

    std::vector<Member> m_members;
    std::vector<uint32_t> m_sources;
    std::vector<uint8_t> m_stopDone;
    int32_t m_state = Stopped;
    uint8_t m_loop = 0;
};

zzal_result_t ZZAL_SyncGroupCreate(bool loop, int32_t* outId);
zzal_result_t ZZAL_SyncGroupFree(int32_t id);
zzal_result_t ZZAL_SyncGroupAddSound(int32_t id, int32_t sound, int32_t* outIndex);
zzal_result_t ZZAL_SyncGroupPlay(int32_t id);
zzal_result_t ZZAL_SyncGroupStop(int32_t id);
zzal_result_t ZZAL_SyncGroupPause(int32_t id);
zzal_result_t ZZAL_SyncGroupResume(int32_t id);
zzal_result_t ZZAL_SyncGroupGetPlaybackPosition(int32_t id, float* out);
zzal_result_t ZZAL_SyncGroupIsPlaying(int32_t id, bool* out);
zzal_result_t ZZAL_SyncGroupIsPaused(int32_t id, bool* out);
