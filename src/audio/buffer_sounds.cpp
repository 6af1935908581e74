/*
 * Keeps three kinds of sound made at run time: sounds built from a block of memory, play queues
 * and streamed files. Each kind has a table of its own, and an id is the table's base plus the
 * slot. A queue turns each block it is given into a buffer sound and queues that on the source of
 * one voice. The tick collects the blocks that have been played, frees their buffer sounds and, if
 * the queue asked for it, records events that wait until they are fetched.
 */
#include "audio/buffer_sounds.h"

#include "audio/al_core.h"
#include "audio/sound_assets.h"
#include "audio/stream_readers.h"
#include "audio/voices.h"

#include <cstdio>

std::vector<ZZAL_QueueEvent> g_AudioQueueEvents;

namespace {

// Reuses the first empty slot before growing the table: with slots 0 and 2 in use the new sound
// gets 1. An id can therefore come back for a different sound after a free.
size_t TakeSlot(std::vector<cAudio_Sound*>& table, cAudio_Sound* s) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == nullptr) {
            table[i] = s;
            return i;
        }
    table.push_back(s);
    return table.size() - 1;
}

// The range test comes first, so the subtraction cannot go negative: base + 3 gives slot 3, base -
// 1 gives null. A freed slot gives null too.
cAudio_Sound* Find(std::vector<cAudio_Sound*>& table, int32_t base, int32_t id) {
    if (id < base || id >= base + 100000) return nullptr;
    const size_t i = static_cast<size_t>(id - base);
    return i < table.size() ? table[i] : nullptr;
}

// Voices refer to their sound by id, so they are stopped before the slot is emptied and its id can
// be handed out again.
void StopVoicesOf(int32_t id) {
    for (CNoise* v : playingsounds)
        if (v->asset == id) Audio_StopSoundNoise(v, true);
}

// Empties the slot but does not remove it, as that would shift the ids of all later sounds. The id
// must already have passed Find.
void Destroy(std::vector<cAudio_Sound*>& table, int32_t base, int32_t id) {
    const size_t i = static_cast<size_t>(id - base);
    delete table[i];
    table[i] = nullptr;
}

}  // namespace

// Fills a new AL buffer from length bytes of the memory, starting at offset. Any bytesPerSample
// but 1 means 16 bits, and only channelLayout 1 means stereo.
zzal_result_t ZZAL_BufferSoundCreate(const uint8_t* memory, int32_t bufferId, int32_t bytesPerSample,
                                     int32_t sampleRate, int32_t offset, int32_t length, int32_t channelLayout,
                                     int32_t* outId) {
    if (outId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    auto* s = new cAudio_Sound();
    const size_t slot = TakeSlot(g_AudioBufferSounds, s);
    const int32_t id = BASE_BUFFER_SOUND_INDEX + static_cast<int32_t>(slot);
    // Gives the slot back on failure, so no half-made sound stays reachable by id.
    auto fail = [&](const char* text) {
        delete s;
        g_AudioBufferSounds[slot] = nullptr;
        return zzal::error::Set(ZZAL_FAILED, "%s", text);
    };
    uint32_t buffer = 0;
    zzalGenBuffers(1, &buffer);
    if (__CheckAL("Generating buffer", "Audio_BufferSound", "ZZAL_BufferSoundCreate", __LINE__) != 0 || buffer == 0)
        return fail("Failed to generate an audio buffer for a buffer sound\n");
    s->zzalBuffer = static_cast<int32_t>(buffer);
    s->group = 0;
    const bool sixteen = bytesPerSample != 1;
    const bool stereo = channelLayout == 1;
    // Adds 1 for 16 bits and 2 for stereo, so 8-bit mono is 0x1100 and 16-bit stereo is 0x1103.
    const int32_t format = 0x1100 + (sixteen ? 1 : 0) + (stereo ? 2 : 0);
    zzalBufferData(buffer, format, memory + offset, length, sampleRate);
    if (__CheckAL("Buffering data", "Audio_BufferSound", "ZZAL_BufferSoundCreate", __LINE__) != 0)
        return fail("Failed to buffer the given data\n");
    const int32_t channels = stereo ? 2 : 1;
    // length is in bytes: 88200 bytes of 16-bit stereo are 88200 / 4 = 22050 frames, or half a
    // second at 44100 Hz.
    const int32_t frames = length / (channels * (sixteen ? 2 : 1));
    s->bufferId = bufferId;
    s->metadata.channels = channels;
    s->metadata.duration = static_cast<float>(frames) / static_cast<float>(sampleRate);
    char name[64];
    std::snprintf(name, sizeof name, "buffer sound: %d", id);
    s->name = name;
    *outId = id;
    return ZZAL_OK;
}

// Hands back the id of the buffer given at creation, so that the caller can tell whose memory is
// no longer in use. It is read before the sound is deleted.
zzal_result_t ZZAL_BufferSoundFree(int32_t id, int32_t* outBufferId) {
    if (outBufferId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    cAudio_Sound* s = Find(g_AudioBufferSounds, BASE_BUFFER_SOUND_INDEX, id);
    if (s == nullptr)
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing buffer sound\n");
    StopVoicesOf(id);
    *outBufferId = s->bufferId;
    Destroy(g_AudioBufferSounds, BASE_BUFFER_SOUND_INDEX, id);
    return ZZAL_OK;
}

// Stores only the sample format that later blocks are read with. The queue has no AL buffer of its
// own, and gets a voice when the first block arrives.
zzal_result_t ZZAL_QueueCreate(int32_t bytesPerSample, int32_t sampleRate, int32_t channelLayout, bool postEvents,
                               int32_t* outId) {
    if (outId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    auto* s = new cAudio_Sound();
    const int32_t id = BASE_QUEUE_INDEX + static_cast<int32_t>(TakeSlot(g_AudioQueues, s));
    s->zzalBuffer = -1;
    s->metadata.sampleRate = sampleRate;
    s->metadata.channels = 1;
    s->queueBytesPerSample = bytesPerSample;
    s->queueChannelLayout = channelLayout;
    s->queueVoice = nullptr;
    s->isQueue = 1;
    s->group = 0;
    s->postsQueueEvents = postEvents ? 1 : 0;
    zzal::log::_prelog(5, "create queue %d\n", id);
    *outId = id;
    return ZZAL_OK;
}

// Wraps the block in a buffer sound, adds it to the end of the queue's voice and returns that
// voice's handle.
zzal_result_t ZZAL_QueueBuffer(int32_t queueId, const uint8_t* memory, int32_t bufferId, int32_t offset,
                               int32_t length, int32_t* outHandle) {
    if (outHandle == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    cAudio_Sound* q = Find(g_AudioQueues, BASE_QUEUE_INDEX, queueId);
    if (q == nullptr) return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio queue\n");
    int32_t chunk = -1;
    if (ZZAL_BufferSoundCreate(memory, bufferId, q->queueBytesPerSample, q->metadata.sampleRate, offset, length,
                               q->queueChannelLayout, &chunk) != ZZAL_OK ||
        chunk < 0)
        return zzal::error::Set(ZZAL_FAILED, "Failed to create a buffer sound from a given buffer\n");
    CNoise* v = q->queueVoice;
    // The stored voice cannot be used if it was never set, now plays another sound or is stopping.
    // In these cases a new voice is reserved.
    const bool finished = v == nullptr || v->asset != queueId || v->stopping != 0;
    if (finished) {
        AudioPlaybackProperties r(queueId, 10.0f, false);
        v = Audio_GetSoundSourceToPlay(queueId, r.priority);
        if (v == nullptr) {
            int32_t ignored = -1;
            // Without a voice nothing would ever play or free this block, so it is freed at once.
            ZZAL_BufferSoundFree(chunk, &ignored);
            return zzal::error::Set(ZZAL_FAILED, "Failed to reserve a voice for an audio queue\n");
        }
        v->LoadProps(r);
        q->queueVoice = v;
    }
    const uint32_t buffer = static_cast<uint32_t>(Audio_GetSound(chunk)->zzalBuffer);
    zzalSourceQueueBuffers(v->Source(), 1, &buffer);
    __CheckAL("Queueing source buffer", "Audio_BufferSound", "ZZAL_QueueBuffer", __LINE__);
    // Turns looping off so that the source moves on from block to block and finished ones can be
    // collected.
    zzalSourcei(v->Source(), 0x1007, 0);
    __CheckAL("Setting source loop state", "Audio_BufferSound", "ZZAL_QueueBuffer", __LINE__);
    *outHandle = v->handle;
    return ZZAL_OK;
}

// Frees the blocks a voice has finished with. The shutdown flag goes into each event, to tell
// blocks given back by freeing the queue from those that were played. Without the queue's wish for
// events the blocks are still freed.
void Audio_Unqueue_Processed_Buffers(CNoise* v, int32_t queueId, bool shutdown) {
    if (v == nullptr) return;
    const cAudio_Sound* asset = Audio_GetSound(v->asset);
    const bool notify = asset != nullptr && asset->postsQueueEvents != 0;
    ALCcontext_struct* c = zzalcGetCurrentContext();
    if (c == nullptr) return;
    std::deque<uint32_t> processed;
    {
        zzal::lock_guard guard(c->lock);
        // The swap empties the context's list in one step, so the lock is held briefly and no
        // block is handled twice.
        processed.swap(c->processedBuffers[v->Source()]);
    }
    // The chunks are freed outside the context lock: freeing stops voices, which
    // takes the lock again through the core.
    for (uint32_t b : processed) {
        // Stays -1 in the event if no buffer sound owns the AL buffer.
        int32_t scriptBuffer = -1;
        for (size_t i = 0; i < g_AudioBufferSounds.size(); ++i) {
            const cAudio_Sound* s = g_AudioBufferSounds[i];
            if (s != nullptr && s->zzalBuffer == static_cast<int32_t>(b)) {
                ZZAL_BufferSoundFree(BASE_BUFFER_SOUND_INDEX + static_cast<int32_t>(i), &scriptBuffer);
                break;
            }
        }
        if (v->asset >= BASE_QUEUE_INDEX && v->asset < BASE_QUEUE_INDEX + 100000 && notify)
            g_AudioQueueEvents.push_back({queueId, scriptBuffer, static_cast<uint8_t>(shutdown ? 1 : 0)});
    }
}

zzal_result_t ZZAL_QueueFree(int32_t id) {
    cAudio_Sound* q = Find(g_AudioQueues, BASE_QUEUE_INDEX, id);
    if (q == nullptr) return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio queue\n");
    // The voice may have gone on to another sound since; then it is left alone.
    if (CNoise* v = q->queueVoice; v != nullptr && v->asset == id) {
        // As in OpenAL, stopping marks all queued buffers as processed, but has no effect on a
        // source that has never played, hence the play first.
        zzalSourcePlay(v->Source());
        __CheckAL("Playing source", "Audio_BufferSound", "ZZAL_QueueFree", __LINE__);
        zzalSourceStop(v->Source());
        __CheckAL("Stopping source", "Audio_BufferSound", "ZZAL_QueueFree", __LINE__);
        // Must come before the queue is deleted, since it looks the queue up to learn whether
        // events are wanted.
        Audio_Unqueue_Processed_Buffers(v, id, true);
        Audio_StopSoundNoise(v, true);
    }
    Destroy(g_AudioQueues, BASE_QUEUE_INDEX, id);
    return ZZAL_OK;
}

zzal_result_t ZZAL_QueueGetNumEvents(int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    *out = static_cast<int32_t>(g_AudioQueueEvents.size());
    return ZZAL_OK;
}

// Copies the events in the order they were recorded and empties the list. The array must have room
// for the count from ZZAL_QueueGetNumEvents. With null the events are dropped.
zzal_result_t ZZAL_QueueGetEvents(ZZAL_QueueEvent* out) {
    if (out != nullptr)
        for (size_t i = 0; i < g_AudioQueueEvents.size(); ++i) out[i] = g_AudioQueueEvents[i];
    g_AudioQueueEvents.clear();
    return ZZAL_OK;
}

// Reads only the file's metadata here, with the reader that the compressed flag selects; the sound
// gets no AL buffer of its own.
zzal_result_t ZZAL_StreamCreate(const char* path, int32_t compressed, int32_t* outId) {
    if (outId == nullptr || path == nullptr)
        return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    auto* s = new cAudio_Sound();
    const int32_t id = BASE_STREAM_INDEX + static_cast<int32_t>(TakeSlot(mStreamSounds, s));
    s->zzalBuffer = 0;
    s->streamed = 1;
    s->group = 0;
    s->compressed = compressed != 0 ? 1 : 0;
    s->name = path;
    s->filePath = path;
    if (s->compressed != 0)
        VorbisFileStream::PeekMetadata(path, &s->metadata);
    else
        WavFileStream::PeekMetadata(path, &s->metadata);
    *outId = id;
    return ZZAL_OK;
}

zzal_result_t ZZAL_StreamFree(int32_t id) {
    if (Find(mStreamSounds, BASE_STREAM_INDEX, id) == nullptr)
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio stream\n");
    StopVoicesOf(id);
    Destroy(mStreamSounds, BASE_STREAM_INDEX, id);
    return ZZAL_OK;
}

// Drops the slots as well as the sounds, so new ids start from each base again, and discards
// events not yet fetched.
void BufferSounds_Clear() {
    for (auto* table : {&g_AudioBufferSounds, &g_AudioQueues, &mStreamSounds}) {
        for (cAudio_Sound*& s : *table) {
            delete s;
            s = nullptr;
        }
        table->clear();
    }
    g_AudioQueueEvents.clear();
}

// Looks for the voice that is playing each queue and stops at the first, as a queue feeds one
// voice at a time. A stopping voice is passed over, just as ZZAL_QueueBuffer no longer uses it.
void BufferSounds_TickQueues() {
    for (size_t i = 0; i < g_AudioQueues.size(); ++i) {
        if (g_AudioQueues[i] == nullptr) continue;
        const int32_t q = BASE_QUEUE_INDEX + static_cast<int32_t>(i);
        for (CNoise* v : playingsounds)
            if (v->asset == q && v->stopping == 0) {
                Audio_Unqueue_Processed_Buffers(v, q, false);
                break;
            }
    }
}
