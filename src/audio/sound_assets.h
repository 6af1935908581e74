// The game's sounds: audio assets made from the sound records of the game data,
// the groups they are loaded and unloaded in (group 0 with the game, the others
// from data files of their own, prepared on a thread per loading group), the
// in-memory WAV reader, and the readers of the sound, group and audio-data chunks.
#pragma once

#include "audio/ramped_param.h"
#include "audio/stream_readers.h"
#include "audio/zzal_common.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CNoise;

// The record handed to ZZAL_AudioCreate.
struct ZZAL_Asset {
    const char* name = nullptr;
    const char* filePath = nullptr;
    int32_t kind = 101;
    float gain = 1.0f;
    int32_t group = 0;
    int32_t index = 0;
    float duration = -1.0f;
};

class cAudio_Sound {
public:
    cAudio_Sound() = default;
    ~cAudio_Sound();
    cAudio_Sound(const cAudio_Sound&) = delete;
    cAudio_Sound& operator=(const cAudio_Sound&) = delete;

    bool LoadFromChunk(const ZZAL_Asset& record);
    void Prepare();
    int32_t DecodeMemoryStream();
    void FreeALBuffer();
    // Streamed from a file or compressed: decoded while it plays.
    bool DecodedWhilePlaying() const { return streamed != 0 || compressed != 0; }
    // The bytes of the audio image after its length word, and their count.
    const uint8_t* ImageBytes() const { return audioImage != nullptr ? audioImage + 4 : nullptr; }
    uint32_t ImageLength() const;

    std::string name;
    TimeRampedParamLinear gain{1.0f};
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    const uint8_t* audioImage = nullptr;
    int32_t bufferId = 0;
    int32_t indexInGroup = 0;
    int32_t zzalBuffer = -1;
    uint8_t streamed = 0;
    uint8_t compressed = 0;
    uint8_t decodeAtLoad = 0;
    uint8_t placeholder = 0;
    const uint8_t* compressedData = nullptr;
    uint32_t compressedSize = 0;
    std::string filePath;
    AssetMetadata metadata;
    float startOffset = 0.0f;
    int32_t group = -1;
    int32_t queueBytesPerSample = 0;
    int32_t queueChannelLayout = 0;
    CNoise* queueVoice = nullptr;
    uint8_t isQueue = 0;
    uint8_t postsQueueEvents = 0;
};

extern std::vector<std::string> g_AudioAssetNames;
extern std::unordered_map<std::string, int32_t> g_AudioAssetIndexByName;

enum zzal_agrp_state_t : int32_t { AGRP_UNLOADED = 0, AGRP_LOADING = 1, AGRP_LOADED = 2, AGRP_UNLOADING = 3 };

class CAudioGroup {
public:
    CAudioGroup(int32_t groupId, const char* groupName, const char* dataPath);
    ~CAudioGroup();

    void AddSound(cAudio_Sound* sound);
    void SetLoadState(zzal_agrp_state_t state);
    float GetGain() const { return gain.Get(); }
    void SetGain(double value, int32_t milliseconds);
    void WaitForThread() { thread.join(); }

    zzal_agrp_state_t loadState = AGRP_UNLOADED;
    int32_t id;
    std::atomic<int32_t> progress{0};
    std::atomic<uint8_t> prepared{0};
    uint8_t* data = nullptr;
    std::string name;
    std::string path;
    zzal::thread thread;
    std::vector<cAudio_Sound*> sounds;
    TimeRampedParamLinear gain{1.0f};
};

class CAudioGroupMan {
public:
    static int32_t s_groupHandleSrc;
    static CAudioGroup* const s_invalidGroup;
    static const char* const s_undefinedGroupName;

    CAudioGroup* CreateGroup(const char* name, const char* path);
    CAudioGroup* GetGroup(int32_t id) const;
    const char* GetGroupName(int32_t id) const;
    const char* GetGroupPath(int32_t id) const;
    bool LoadGroup(int32_t id, uint8_t* data);
    bool UnloadGroup(int32_t id);
    bool IsGroupLoaded(int32_t id) const;
    double GetLoadProgress(int32_t id) const;
    void Update();
    int32_t PopLoadQueue();
    uint8_t* PopUnloadQueue();
    void PushLoaded(int32_t id) { loadQueue.push_back(id); }
    void PushUnloaded(uint8_t* data) { unloadQueue.push_back(data); }
    size_t Count() const { return groups.size(); }
    // Drops every group (engine shutdown); the data still held goes to the unload queue first.
    void Clear();

private:
    std::map<int32_t, std::unique_ptr<CAudioGroup>> groups;
    std::deque<int32_t> loadQueue;
    std::deque<uint8_t*> unloadQueue;
};
extern CAudioGroupMan g_AudioGroups;

// ---- engine interface ----
zzal_result_t ZZAL_AudioCreate(const ZZAL_Asset* record, int32_t* outId);
zzal_result_t ZZAL_WADLoadAssetAudioData(int32_t group, int32_t index, const uint8_t* entry);
void Audio_PrepareGroup(int32_t group);
// The in-memory WAV reader: a zzal buffer pointing at the image's samples, or 0.
uint32_t alutCreateBufferFromFileImage(const uint8_t* image, uint32_t length);

zzal_result_t ZZAL_GroupCreate(const char* name, const char* path, int32_t* outId);
zzal_result_t ZZAL_GroupLoad(int32_t id, uint8_t* data);
zzal_result_t ZZAL_GroupUnload(int32_t id);
zzal_result_t ZZAL_GroupGetLoadState(int32_t id, int32_t* out);
zzal_result_t ZZAL_GroupGetLoadProgress(int32_t id, double* out);
zzal_result_t ZZAL_GroupGetName(int32_t id, const char** out);
zzal_result_t ZZAL_GroupGetPath(int32_t id, const char** out);
zzal_result_t ZZAL_GroupGetCount(int32_t* out);
zzal_result_t ZZAL_GroupPopLoadQueue(int32_t* out);
zzal_result_t ZZAL_GroupPopUnloadQueue(uint8_t** out);
zzal_result_t ZZAL_GroupSetGain(int32_t id, double gain, int32_t milliseconds);
zzal_result_t ZZAL_GroupGetGain(int32_t id, float* out);
zzal_result_t ZZAL_GroupGetNumAssets(int32_t id, int32_t* out);
zzal_result_t ZZAL_GroupGetAssetIds(int32_t id, int32_t* out);
// Stops (with a fade) every active voice of the group's assets.
zzal_result_t ZZAL_GroupStopAll(int32_t id);
bool Audio_AllGroupSoundsStopped(int32_t id);

// ---- the chunk readers (called by the game-data loader with the chunk body) ----
// The offsets of sound and group records count from the game data image
// (g_pWADBaseAddress, g_nWADFileLength); each is checked against it.
bool Audio_WADLoadAssets(const uint8_t* body, uint32_t size);
bool Audio_WADLoadGroups(const uint8_t* body, uint32_t size);
// Offsets of audio-data entries count from the start of the file holding the chunk.
bool Audio_WADLoadAudioDataForGroup(const uint8_t* body, uint32_t size, const uint8_t* base, size_t baseLength,
                                    int32_t group);
// A group's data file in memory (a container whose first chunk is its audio
// data): its entries go to their assets and the group starts loading, owning
// the data. False, with the data freed, when the file's format is wrong.
bool Audio_LoadGroupData(int32_t group, uint8_t* data, size_t length);
// Reads the group's data file from the bundle through the confined file layer
// and hands it to Audio_LoadGroupData.
bool Audio_LoadGroupFile(int32_t group);
// Frees the data files that unloaded groups gave back.
void Audio_FreeUnloadedGroupData();

// Forgets every asset and group (engine shutdown and restart).
void SoundAssets_Clear();
