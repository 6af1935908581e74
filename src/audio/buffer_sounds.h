// Sounds made at run time: buffer sounds over a script buffer's PCM (ids from
// 100000), play queues of PCM chunks (ids from 200000) and streams of Ogg Vorbis
// or WAV files (ids from 300000). Their tables are those of the id space
// (zzal_common.h); the voice layer plays them like assets.
#pragma once

#include "audio/zzal_common.h"

#include <cstdint>
#include <vector>

class CNoise;

constexpr int32_t BASE_BUFFER_SOUND_INDEX = 100000;
constexpr int32_t BASE_QUEUE_INDEX = 200000;
constexpr int32_t BASE_STREAM_INDEX = 300000;

// One chunk of a play queue that has been played (or released by freeing the queue).
struct ZZAL_QueueEvent {
    int32_t queueId;
    int32_t bufferId;
    uint8_t shutdown;
};
extern std::vector<ZZAL_QueueEvent> g_AudioQueueEvents;

// The PCM stays in the caller's memory (memory + offset) for the sound's life.
zzal_result_t ZZAL_BufferSoundCreate(const uint8_t* memory, int32_t bufferId, int32_t bytesPerSample,
                                     int32_t sampleRate, int32_t offset, int32_t length, int32_t channelLayout,
                                     int32_t* outId);
zzal_result_t ZZAL_BufferSoundFree(int32_t id, int32_t* outBufferId);
zzal_result_t ZZAL_QueueCreate(int32_t bytesPerSample, int32_t sampleRate, int32_t channelLayout, bool postEvents,
                               int32_t* outId);
zzal_result_t ZZAL_QueueFree(int32_t id);
zzal_result_t ZZAL_QueueBuffer(int32_t queueId, const uint8_t* memory, int32_t bufferId, int32_t offset,
                               int32_t length, int32_t* outHandle);
zzal_result_t ZZAL_QueueGetNumEvents(int32_t* out);
// Copies every stored record into out (room for the count just read) and empties the list.
zzal_result_t ZZAL_QueueGetEvents(ZZAL_QueueEvent* out);
zzal_result_t ZZAL_StreamCreate(const char* path, int32_t compressed, int32_t* outId);
zzal_result_t ZZAL_StreamFree(int32_t id);

// Frees the buffer sounds of the chunks that the voice's source has played
// through and, for a queue that posts events, records one event per chunk.
void Audio_Unqueue_Processed_Buffers(CNoise* voice, int32_t queueId, bool shutdown);
// The engine tick's step for queues: each queue's played chunks are released.
void BufferSounds_TickQueues();
// Destroys every buffer sound, queue and stream (engine shutdown).
void BufferSounds_Clear();
