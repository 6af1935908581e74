// The source-and-buffer core: PCM buffers, sources with their state machine and
// play queues, and the one mixing context with its listener. A flat interface
// with integer property codes and a sticky error code; every call takes the
// context lock.
#pragma once

#include "audio/zzal_common.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <deque>
#include <vector>
#include <string>

// Keeps the playback state that the control calls set and the mixing loop consumes. The current
// context lists the sources, with a separate list of those to be mixed, and each source points at
// the buffer it is reading and at its queue. For every block the mixer holds the context lock
// while it reads samples at a source's position, and a second pass moves that position on and
// follows the queue links. Gains and pitch from one block are kept in the source because the next
// block ramps from them.
class AudioBus;
class BufferQueue;
struct DecodingBuffer;
struct ALCdevice_struct;

enum : int32_t {
    AL_NO_ERROR = 0,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
    AL_INVALID_OPERATION = 0xA004,
    AL_OUT_OF_MEMORY = 0xA005,

    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    // A source in this state is still offered new data before each block, but its read position
    // stands still.
    AL_WAITING = 0x101A,
    // The advance pass deinitialises a source in this state once its gain is exactly zero.
    AL_FADING = 0x101B,

    AL_STATIC = 0x1028,
    AL_STREAMING = 0x1029,
    AL_UNDETERMINED = 0x1030,

    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    AL_INVERSE_DISTANCE_FADE = 0xD007,
    AL_EXPONENT_DISTANCE_FADE = 0xD008,

    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE = 0x10012,
    AL_FORMAT_STEREO_DOUBLE = 0x10013,
};

int channelsFromFormat(int32_t format);
// Bytes for one sample of one channel, not for a whole frame; callers multiply by the channel
// count to size a block.
int bytesFromFormat(int32_t format);

struct ALbuffer {
    ALbuffer* next = nullptr;
    ALbuffer* previous = nullptr;
    // The mixer follows this link when a read runs past the end. There is one pair of queue links,
    // so a buffer can stand in only one play queue at a time.
    ALbuffer* queueNext = nullptr;
    ALbuffer* queuePrevious = nullptr;
    const void* data = nullptr;
    uint32_t size = 0;
    int32_t format = 0;
    int32_t frequency = 0;
    // Loop points are frame positions and the section is half open: a loop from 100 to 400 plays
    // 399 and then 100. Wrapping needs loopEnd above loopStart.
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    // Counted in frames, not bytes or single samples, because it is compared directly with a
    // source's readPosition.
    uint32_t length = 0;
    uint8_t needsFree = 0;
    uint32_t id = 0;
    std::string debugName;
    std::vector<std::pair<int64_t, int64_t>> waypoints;

    ~ALbuffer();
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    // The subtraction is unsigned, so the result has meaning only while loopEnd is not below
    // loopStart; 100 and 400 give 300.
    uint32_t LoopSectionLength() const { return loopEnd - loopStart; }
};

struct SMixingParams {
    // One gain per output position, in the order of the device's channelOrder, which limits mixing
    // to eight channels.
    float gains[8] = {};
    int32_t extra = 0;
    float pitchFactor = 1.0f;
};

struct ALCcontext_struct;

struct ALsource {
    ALbuffer* queueHead = nullptr;
    ALbuffer* queueTail = nullptr;
    BufferQueue* bufferQueue = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    uint8_t bufferNotifications = 0;
    // A source is heard only when this shares a bit with the device's mask: 1 against 3 is mixed,
    // 1 against 2 is skipped.
    uint32_t listenerMask = 1;
    uint32_t id = 0;
    int32_t state = AL_INITIAL;
    int32_t resumeState = 0;
    // Makes the mixer take the first block's gains as already reached, so a new source does not
    // ramp from values left by earlier playback.
    uint8_t justStarted = 0;
    uint8_t direct = 0;
    SMixingParams previousParams;
    // In nanoseconds on the clock of the mixer's own timestamp, so their difference places a start
    // inside a block.
    uint64_t playTimestamp = 0;
    // Output frames mixed when a source began partway into the block; 0 means the whole block, and
    // the advance pass relies on that.
    int32_t framesThisBlock = 0;
    float pitch = 1.0f;
    float gain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;
    uint8_t looping = 0;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t readPosition = 0;
    // Fourteen-bit fraction of a frame, 0 to 16383; 8192 lies halfway between two frames.
    uint32_t readFraction = 0;
    float dopplerFactor = 1.0f;
    ALbuffer* currentBuffer = nullptr;
    // Only AL_STREAMING lets the advance pass go on to the next queued buffer; other types end
    // with the current one.
    int32_t sourceType = AL_UNDETERMINED;
    // Stored by the mixer before it resamples, so the advance pass computes the same step as the
    // samples just read.
    float appliedPitchFactor = 1.0f;
    AudioBus* outputBus = nullptr;
    ALsource* observedSource = nullptr;
    std::vector<ALsource*> observers;

    // Position in the context's playing set, or -1.
    int32_t playingIndex = -1;

    void calcSourceParams(ALCcontext_struct* context, ALCdevice_struct* device, float gain, SMixingParams* params,
                          bool pan) const;
    void BufferNewData();
    void CheckObservers();
    void TransitionToWaiting();
    void FastUnqueue();
    void InvalidateBuffers();
    void ReleaseBufferQueue();
    void RemoveObserver();
    double GetSecondsOffset() const;
    bool HasObserver(const ALsource* s) const;
};

struct ALCcontext_struct {
    int32_t lastError = 0;
    int32_t distanceModel = 0;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t listenerMask = 1;
    // The mixer takes its own lock before this one; code that needs both must keep that order or
    // risk a deadlock.
    zzal::mutex lock;
    std::vector<ALsource*> sources;
    uint32_t nextSourceId = 1;
    std::vector<ALsource*> releasedSources;
    // The sources the mixer mixes; each knows its own place (ALsource::playingIndex).
    std::vector<ALsource*> playing;
    std::vector<uint32_t> finishedSourceIds;
    std::unordered_map<uint32_t, std::deque<uint32_t>> processedBuffers;
    ALbuffer* buffersHead = nullptr;
    ALbuffer* buffersTail = nullptr;
    uint32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;

    ~ALCcontext_struct();
    void HandleSourceDeinit(ALsource* source);
    // Appends a buffer to a source's play queue; it becomes current when the source has none.
    void QueueBuffer(ALsource* source, ALbuffer* buffer);
    void AddPlaying(ALsource* source);
    void RemovePlaying(ALsource* source);
    ALsource* FindSource(uint32_t id) const;
    ALbuffer* FindBuffer(uint32_t id) const;
    void SetError(int32_t code);
};

// Global rather than per context: a device constructor cannot return a status, so it reports
// failure here.
extern int32_t g_ALError;
// Read by the mixing thread, set by the main thread.
extern std::atomic<ALCcontext_struct*> g_pCurrentContext;

ALCcontext_struct* zzalcCreateContext(ALCdevice_struct* device);
int zzalcMakeContextCurrent(ALCcontext_struct* context);
ALCcontext_struct* zzalcGetCurrentContext();
void zzalcDestroyContext(ALCcontext_struct* context);
ALCdevice_struct* zzalcGetContextsDevice(ALCcontext_struct* context);
void zzalcSetContextsDevice(ALCcontext_struct* context, ALCdevice_struct* device);
void zzalcSetListenerMask(uint32_t mask);
void alcPauseCurrentDevice();
void alcResumeCurrentDevice();
int32_t zzalGetError();
const char* zzalGetString(int32_t code);
const char* GetConfigValue(const char* block, const char* key, const char* def);
int GetConfigValueBool(const char* block, const char* key, int def);

void zzalListenerf(int32_t code, float value);
void zzalListener3f(int32_t code, float x, float y, float z);
void zzalListenerfv(int32_t code, const float* values);

void zzalGenBuffers(int32_t n, uint32_t* ids);
void zzalBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void zzalBufferData(DecodingBuffer* decodingBuffer);
int zzalIsBuffer(uint32_t id);
void zzalBufferMarkNeedsFreed(uint32_t id);
void zzalBufferDebugName(uint32_t id, const char* name);
void zzalDeleteBuffers(int32_t n, const uint32_t* ids);

void zzalGenSources(int32_t n, uint32_t* ids);
void zzalDeleteSources(int32_t n, const uint32_t* ids);
void zzalSourcePlay(uint32_t id);
void zzalSourcePause(uint32_t id);
void zzalSourceStop(uint32_t id);
void zzalSourcePlayv(int32_t n, const uint32_t* ids);
void zzalSourcePausev(int32_t n, const uint32_t* ids);
void zzalSourceStopv(int32_t n, const uint32_t* ids);
void zzalSourceFade(uint32_t id, uint8_t* done);
void zzalSourceFadev(int32_t n, const uint32_t* ids, uint8_t* done);
void zzalSourceSetListenerMask(uint32_t id, uint32_t mask);
void zzalSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* bufferIds);
void zzalSourceInvalidateBuffers(uint32_t id);
void zzalDistanceModel(int32_t model);

void zzalSourcef(uint32_t id, int32_t code, float value);
void zzalSource3f(uint32_t id, int32_t code, float x, float y, float z);
void zzalSourcei(uint32_t id, int32_t code, int32_t value);
void zzalSourced(uint32_t id, int32_t code, double value);
void zzalSourcePtr(uint32_t id, int32_t code, void* pointer);
void zzalGetSourcei(uint32_t id, int32_t code, int32_t* out);
void zzalGetSourcef(uint32_t id, int32_t code, float* out);
