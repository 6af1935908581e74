// The context, its buffers and sources, their properties and state changes.
#include "audio/al_core.h"

#include "audio/al_device.h"
#include "audio/engine_links.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps the audio state a mixer plays from: a context owns buffers in a linked list and sources in
// vectors, and callers name both by integer id. Source and buffer calls lock the current context,
// look up the id and then change or read the object; without a current context they do nothing, so
// one must be made current first. Failures go into one global error code that zzalGetError reads
// and clears. The usual path is to generate a buffer and a source, fill the buffer, attach or
// queue it, then play. Play only marks a fresh source as waiting, and a stop runs through
// HandleSourceDeinit.
int32_t g_ALError = 0;
// Null means no current context. It is atomic because it is read before any lock is held: the lock
// lives inside the context it points to.
std::atomic<ALCcontext_struct*> g_pCurrentContext{nullptr};

namespace {

// One row per known format code. A frame takes channels * bytes bytes, and data marks the formats
// that zzalBufferData accepts.
struct FormatInfo {
    int32_t code;
    int channels;
    int bytes;
    bool data;
};
// Rows with data set need nonzero channels and bytes, because zzalBufferData divides by their
// product. Rows with zeros are known codes for which the lookups still return 0.
constexpr FormatInfo kFormats[] = {
    {0x1100, 1, 1, true},   {0x1101, 1, 2, true},   {0x1102, 2, 1, true},   {0x1103, 2, 2, true},
    {0x1204, 4, 1, false},  {0x1205, 4, 2, false},  {0x1206, 4, 4, false},  {0x1207, 0, 0, false},
    {0x1208, 0, 0, false},  {0x1209, 0, 0, false},  {0x120A, 6, 1, false},  {0x120B, 6, 2, false},
    {0x120C, 6, 4, false},  {0x120D, 7, 1, false},  {0x120E, 7, 2, false},  {0x120F, 7, 4, false},
    {0x1210, 8, 1, false},  {0x1211, 8, 2, false},  {0x1212, 8, 4, false},  {0x10004, 4, 1, false},
    {0x10005, 4, 2, false}, {0x10010, 1, 4, true},  {0x10011, 2, 4, true},  {0x10012, 1, 8, true},
    {0x10013, 2, 8, true},
};

const FormatInfo* FindFormat(int32_t format) {
    for (const FormatInfo& f : kFormats)
        if (f.code == format) return &f;
    return nullptr;
}

// Holds the current context's lock for a call; empty when there is no context.
class ContextLock {
public:
    // Copies the global pointer once, so the destructor unlocks the same context that was locked
    // here even if another one is made current meanwhile. The lock has to be re-entrant:
    // zzalListenerfv and the DecodingBuffer overload of zzalBufferData call functions that take it
    // again on the same thread.
    ContextLock() : m_context(g_pCurrentContext) {
        if (m_context != nullptr) m_context->lock.lock();
    }
    ~ContextLock() {
        if (m_context != nullptr) m_context->lock.unlock();
    }
    ALCcontext_struct* get() const { return m_context; }
    // A copy would unlock the same context a second time.
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    ALCcontext_struct* m_context;
};

// The newest error overwrites an earlier one that has not been read yet. The context may be null;
// the global code is set either way.
void SetError(ALCcontext_struct* context, int32_t code) {
    if (context != nullptr) context->lastError = code;
    g_ALError = code;
}

// Drops the fraction of a frame: 1.5 seconds at 44100 gives 66150, and 0.00003 seconds gives
// 1.323, so 1.
uint32_t SecondsToFrames(double seconds, int32_t frequency) {
    const double f = std::trunc(seconds * static_cast<double>(frequency));
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // times.
    if (!(f > 0.0)) return 0;
    // Clamps before the cast, since converting a double outside the range of uint32_t is
    // undefined.
    if (f >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(f);
}

// Starts or resumes a source. A source that is already playing or fading is left as it is, so
// repeated calls do not restart it.
void Play(ALCcontext_struct* context, ALsource* s) {
    switch (s->state) {
    case AL_INITIAL:
    case AL_STOPPED:
        // A fresh start does not enter the playing set here. The source waits, and resumeState
        // records the state it should take up afterwards.
        s->state = AL_WAITING;
        s->resumeState = AL_PLAYING;
        break;
    case AL_PAUSED:
        s->state = AL_PLAYING;
        context->AddPlaying(s);
        break;
    case AL_WAITING:
        // Only undoes a pause requested while waiting. Returning early keeps the timestamp and
        // listener mask of the first play call.
        s->resumeState = AL_PLAYING;
        return;
    default:
        return;
    }
    // Overwrites the source's own mask with the context's, so zzalSourceSetListenerMask has to be
    // called after play to have a lasting effect.
    s->listenerMask = context->listenerMask;
    s->playTimestamp = g_audioTimestamp;
    s->justStarted = 1;
    s->framesThisBlock = 0;
}

void Pause(ALCcontext_struct* context, ALsource* s) {
    // A waiting source stays waiting, and only the state it will resume into changes.
    // RemovePlaying ignores sources that are not in the set, so it can be called for both cases.
    if (s->state == AL_PLAYING) s->state = AL_PAUSED;
    else if (s->state == AL_WAITING) s->resumeState = AL_PAUSED;
    context->RemovePlaying(s);
}

void Stop(ALCcontext_struct* context, ALsource* s) {
    // Initial and stopped sources are skipped, so stopping twice does not report the same id as
    // finished twice.
    if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_WAITING || s->state == AL_FADING)
        context->HandleSourceDeinit(s);
}

// Sets done to 1 when the source has ended at once and to 0 when a fade has begun. In the other
// states done is not written, so the caller must initialise it.
void Fade(ALCcontext_struct* context, ALsource* s, uint8_t* done) {
    switch (s->state) {
    case AL_PAUSED:
    case AL_WAITING:
        context->HandleSourceDeinit(s);
        *done = 1;
        break;
    case AL_PLAYING:
        // A source that is already silent has nothing to fade, so it is ended right away.
        if (s->gain == 0.0f) {
            context->HandleSourceDeinit(s);
            *done = 1;
        } else {
            // While the state is AL_FADING, zzalSourcef accepts no new target gain, so the target
            // of zero set here stands.
            s->state = AL_FADING;
            s->targetGain = 0.0f;
            *done = 0;
        }
        break;
    default:
        break;
    }
}

}  // namespace

// Returns 0 for an unknown code, and also for a known code whose row holds no channel count.
int channelsFromFormat(int32_t format) {
    const FormatInfo* f = FindFormat(format);
    return f != nullptr ? f->channels : 0;
}

int bytesFromFormat(int32_t format) {
    const FormatInfo* f = FindFormat(format);
    return f != nullptr ? f->bytes : 0;
}

// ---- buffers ----

ALbuffer::~ALbuffer() {
    // The sample memory belongs to the buffer only once zzalBufferMarkNeedsFreed has been called
    // for it. It must then come from the allocator that zzal::free serves.
    if (needsFree != 0 && data != nullptr) zzal::free(const_cast<void*>(data));
}

// Keeps the start at least one frame before the end. With loopEnd at 1000 the latest start is 999,
// and an end of 0 or 1 gives 0 instead of wrapping below zero.
void ALbuffer::SetLoopStart(double seconds) {
    const uint32_t e = loopEnd != 0 ? loopEnd : length;
    const uint32_t last = e <= 1 ? 0 : e - 1;
    loopStart = std::min(last, SecondsToFrames(seconds, frequency));
}

// Keeps the end after the start and within the buffer. With length 1000 and loopStart 400, a time
// that falls on frame 100 is raised to 401, and one on frame 5000 is cut to 1000. Zero, negative
// or NaN seconds select the full length.
void ALbuffer::SetLoopEnd(double seconds) {
    uint32_t f = SecondsToFrames(seconds, frequency);
    if (f == 0) f = length;
    // Testing loopStart against length first also keeps the + 1 from overflowing.
    const uint32_t lowest = loopStart >= length ? length : loopStart + 1;
    loopEnd = std::min(length, std::max(lowest, f));
}

// ---- context ----

ALCcontext_struct::~ALCcontext_struct() {
    // A source is in exactly one of the two lists, because zzalGenSources and zzalDeleteSources
    // move it between them, so nothing is deleted twice.
    for (ALsource* s : sources) delete s;
    for (ALsource* s : releasedSources) delete s;
    ALbuffer* b = buffersHead;
    while (b != nullptr) {
        // The link must be read before the delete frees the node that holds it.
        ALbuffer* next = b->next;
        delete b;
        b = next;
    }
}

// The leading :: reaches the free function, which the member of the same name would otherwise
// hide.
void ALCcontext_struct::SetError(int32_t code) { ::SetError(this, code); }

// Id 0 stands for no source and never matches. The search is linear, and the caller must hold the
// lock.
ALsource* ALCcontext_struct::FindSource(uint32_t id) const {
    if (id == 0) return nullptr;
    for (ALsource* s : sources)
        if (s->id == id) return s;
    return nullptr;
}

ALbuffer* ALCcontext_struct::FindBuffer(uint32_t id) const {
    if (id == 0) return nullptr;
    for (ALbuffer* b = buffersHead; b != nullptr; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

// playingIndex is the source's slot in the playing vector, or -1 when it is not there. The check
// keeps a source from being entered twice.
void ALCcontext_struct::AddPlaying(ALsource* s) {
    if (s->playingIndex >= 0) return;
    s->playingIndex = static_cast<int32_t>(playing.size());
    playing.push_back(s);
}

// Removes in constant time by moving the last entry into the gap, so the order is not kept:
// removing A from [A, B, C] leaves [C, B] with C at index 0.
void ALCcontext_struct::RemovePlaying(ALsource* s) {
    if (s->playingIndex < 0) return;
    const size_t i = static_cast<size_t>(s->playingIndex);
    ALsource* last = playing.back();
    playing[i] = last;
    last->playingIndex = static_cast<int32_t>(i);
    playing.pop_back();
    // Must come after the last entry's index is updated: when s is itself the last entry, that
    // update has just written its old slot back.
    s->playingIndex = -1;
}

// The single way a source ends, used by Stop and by Fade. It drops buffers, position, bus and
// links, but the source keeps its id and can be played again after a new setup.
void ALCcontext_struct::HandleSourceDeinit(ALsource* s) {
    // The type must be tested before it is reset further down, because it decides whether a queue
    // has to be emptied or just one buffer pointer cleared.
    if (s->sourceType == AL_STREAMING) {
        // Set before FastUnqueue, so that it finds every queued buffer counted as processed.
        s->buffersProcessed = s->buffersQueued;
        s->FastUnqueue();
        s->ReleaseBufferQueue();
    } else {
        s->currentBuffer = nullptr;
    }
    s->state = AL_STOPPED;
    s->resumeState = 0;
    s->readPosition = 0;
    s->readFraction = 0;
    s->sourceType = AL_UNDETERMINED;
    s->outputBus = nullptr;
    s->RemoveObserver();
    // Followers point back at this source, so their pointers are cleared before the list that
    // names them is emptied.
    for (ALsource* o : s->observers) o->observedSource = nullptr;
    s->observers.clear();
    RemovePlaying(s);
    // Runs once per call. zzalGenSources reserves room in this list, so the push normally does not
    // allocate.
    finishedSourceIds.push_back(s->id);
}

// Appends to the source's doubly linked queue. The links live in the buffer itself, so it has room
// for only one queue.
void ALCcontext_struct::QueueBuffer(ALsource* s, ALbuffer* b) {
    // A buffer is in at most one queue.
    if (b->queueNext != nullptr || b->queuePrevious != nullptr || s->queueHead == b) return;
    b->queuePrevious = s->queueTail;
    b->queueNext = nullptr;
    if (s->queueTail != nullptr) s->queueTail->queueNext = b;
    else s->queueHead = b;
    s->queueTail = b;
    ++s->buffersQueued;
    // The first buffer queued on a source without one becomes current; later ones leave the
    // current buffer alone.
    if (s->currentBuffer == nullptr) s->currentBuffer = s->queueHead;
}

ALCcontext_struct* zzalcCreateContext(ALCdevice_struct* device) {
    auto* c = new ALCcontext_struct();
    c->device = device;
    return c;
}

// Null is accepted and leaves no current context, which turns the source and buffer calls into
// no-ops. The result is always 1.
int zzalcMakeContextCurrent(ALCcontext_struct* context) {
    g_pCurrentContext = context;
    return 1;
}

ALCcontext_struct* zzalcGetCurrentContext() { return g_pCurrentContext.load(); }

void zzalcDestroyContext(ALCcontext_struct* context) {
    if (context == nullptr) return;
    ALCcontext_struct* expected = context;
    // Clears the global pointer only if it still names this context, so destroying another context
    // leaves the current one in place. It comes before the delete so that later calls do not pick
    // up a dead pointer.
    g_pCurrentContext.compare_exchange_strong(expected, nullptr);
    delete context;
}

ALCdevice_struct* zzalcGetContextsDevice(ALCcontext_struct* context) {
    return context != nullptr ? context->device : nullptr;
}

void zzalcSetContextsDevice(ALCcontext_struct* context, ALCdevice_struct* device) {
    if (context == nullptr) return;
    // Locks the context passed in, which need not be the current one, so ContextLock cannot be
    // used here.
    zzal::lock_guard guard(context->lock);
    context->device = device;
}

void zzalcSetListenerMask(uint32_t mask) {
    ContextLock lock;
    if (lock.get() != nullptr) lock.get()->listenerMask = mask;
}

void alcPauseCurrentDevice() {
    // One read into a local, so the null test and the use see the same context.
    ALCcontext_struct* c = g_pCurrentContext;
    if (c != nullptr && c->device != nullptr) c->device->pausePlayback();
}

void alcResumeCurrentDevice() {
    ALCcontext_struct* c = g_pCurrentContext;
    if (c != nullptr && c->device != nullptr) c->device->resumePlayback();
}

// Reading resets the global code, so an error is reported once. The context's lastError is left
// untouched.
int32_t zzalGetError() {
    const int32_t code = g_ALError;
    g_ALError = 0;
    return code;
}

const char* zzalGetString(int32_t code) {
    switch (code) {
    case AL_NO_ERROR: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
    }
}

const char* GetConfigValue(const char*, const char*, const char* def) { return def; }
int GetConfigValueBool(const char*, const char*, int def) { return def; }

// Fetches the error through zzalGetError and so clears it. Returns the code, or 0 without logging
// when there was none.
int __CheckAL(const char* step, const char* file, const char* function, int line) {
    const int32_t code = zzalGetError();
    if (code != 0)
        zzal::log::_prelog(2,
                           "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
                           code, zzalGetString(code), step, file, function, line);
    return code;
}

// ---- listener ----

void zzalListenerf(int32_t code, float value) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    if (code != 0x100A) return c->SetError(AL_INVALID_ENUM);
    // The negated test rejects NaN as well as negative gains.
    if (!(value >= 0.0f)) return c->SetError(AL_INVALID_VALUE);
    c->listenerGain = value;
}

void zzalListener3f(int32_t code, float x, float y, float z) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    float* target = code == 0x1004 ? c->listenerPosition : code == 0x1006 ? c->listenerVelocity : nullptr;
    if (target == nullptr) return c->SetError(AL_INVALID_ENUM);
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

// The caller's array must be long enough for the code: three values for 0x1004 and 0x1006, one for
// 0x100A. For 0x100F the up vector is read from the fourth value on.
void zzalListenerfv(int32_t code, const float* values) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    if (values == nullptr) return c->SetError(AL_INVALID_VALUE);
    switch (code) {
    case 0x1004:
    case 0x1006: zzalListener3f(code, values[0], values[1], values[2]); break;
    case 0x100A: zzalListenerf(code, values[0]); break;
    case 0x100F:
        std::memcpy(c->listenerAt, values, sizeof c->listenerAt);
        std::memcpy(c->listenerUp, values + 3, sizeof c->listenerUp);
        break;
    default: c->SetError(AL_INVALID_ENUM);
    }
}

// ---- buffers ----

void zzalGenBuffers(int32_t n, uint32_t* ids) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr || ids == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        auto* b = new ALbuffer();
        b->id = c->nextBufferId++;
        b->previous = c->buffersTail;
        if (c->buffersTail != nullptr) c->buffersTail->next = b;
        else c->buffersHead = b;
        c->buffersTail = b;
        ids[i] = b->id;
    }
}

// Stores the pointer without copying the samples, so the memory must stay valid for as long as the
// buffer uses it. Every check runs before the first write, so a rejected call leaves the buffer as
// it was.
void zzalBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALbuffer* b = c->FindBuffer(id);
    if (b == nullptr || size < 1) return c->SetError(AL_INVALID_VALUE);
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr || !f->data) return c->SetError(AL_INVALID_ENUM);
    const int32_t frameSize = f->channels * f->bytes;
    // Only whole frames are accepted. Format 0x1103 has 2 channels of 2 bytes, so 8820 bytes make
    // 2205 frames and 8821 bytes are refused.
    if (size % frameSize != 0) return c->SetError(AL_INVALID_VALUE);
    b->data = data;
    b->size = static_cast<uint32_t>(size);
    b->format = format;
    b->frequency = frequency;
    b->length = static_cast<uint32_t>(size / frameSize);
    // New data makes old loop points and waypoints meaningless, so the loop goes back to the whole
    // buffer. Loop points must therefore be set after the data.
    b->loopStart = 0;
    b->loopEnd = b->length;
    b->waypoints.clear();
}

void zzalBufferData(DecodingBuffer* d) {
    if (d == nullptr) return;
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    // A size beyond the range of int32_t becomes -1, which the call below rejects as smaller than
    // 1.
    const int32_t size = d->usedSize > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(d->usedSize);
    zzalBufferData(d->bufferId, d->format, d->data, size, d->sampleRate);
    if (g_ALError != 0) return;
    // Has to follow the call above, which empties the waypoint list.
    if (ALbuffer* b = c->FindBuffer(d->bufferId)) b->waypoints = d->waypoints;
}

int zzalIsBuffer(uint32_t id) {
    ContextLock lock;
    return lock.get() != nullptr && lock.get()->FindBuffer(id) != nullptr ? 1 : 0;
}

void zzalBufferMarkNeedsFreed(uint32_t id) {
    ContextLock lock;
    if (lock.get() == nullptr) return;
    if (ALbuffer* b = lock.get()->FindBuffer(id)) b->needsFree = 1;
}

void zzalBufferDebugName(uint32_t id, const char* name) {
    ContextLock lock;
    if (lock.get() == nullptr) return;
    if (ALbuffer* b = lock.get()->FindBuffer(id)) b->debugName = name != nullptr ? name : "";
}

// Walks the buffers rather than the ids, so unknown and repeated ids do no harm.
void zzalDeleteBuffers(int32_t n, const uint32_t* ids) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr || ids == nullptr || n < 1) return;
    ALbuffer* b = c->buffersHead;
    while (b != nullptr) {
        ALbuffer* next = b->next;
        // The two assignments unlink the buffer on both sides, with the list's head or tail taking
        // the place of a missing neighbour.
        if (std::find(ids, ids + n, b->id) != ids + n) {
            (b->previous != nullptr ? b->previous->next : c->buffersHead) = b->next;
            (b->next != nullptr ? b->next->previous : c->buffersTail) = b->previous;
            delete b;
        }
        b = next;
    }
}

// ---- sources ----

void zzalGenSources(int32_t n, uint32_t* ids) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr || ids == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        ALsource* s;
        // Released sources are reused before new ones are made, and they keep the id they were
        // first given, so an id can come back after its deletion.
        if (!c->releasedSources.empty()) {
            s = c->releasedSources.back();
            c->releasedSources.pop_back();
        } else {
            s = new ALsource();
            s->id = c->nextSourceId++;
        }
        c->sources.push_back(s);
        ids[i] = s->id;
    }
    // Room for every source in the playing set and the finished list, so that the
    // mixer never grows them.
    c->playing.reserve(c->sources.size() + c->releasedSources.size());
    c->finishedSourceIds.reserve(2 * (c->sources.size() + c->releasedSources.size()));
}

// Sources are not destroyed but moved to the released list, where FindSource no longer sees them.
void zzalDeleteSources(int32_t n, const uint32_t* ids) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr || ids == nullptr || n < 1) return;
    int32_t removed = 0;
    for (size_t i = 0; i < c->sources.size() && removed < n;) {
        ALsource* s = c->sources[i];
        if (std::find(ids, ids + n, s->id) != ids + n) {
            // The next source slides into slot i, so i must not advance after an erase.
            c->sources.erase(c->sources.begin() + static_cast<std::ptrdiff_t>(i));
            c->releasedSources.push_back(s);
            ++removed;
        } else {
            ++i;
        }
    }
}

namespace {
template <typename Fn>
void ForSources(int32_t n, const uint32_t* ids, Fn fn) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr || ids == nullptr) return;
    for (int32_t i = 0; i < n; ++i)
        if (ALsource* s = c->FindSource(ids[i])) fn(c, s, i);
}
}  // namespace

void zzalSourcePlay(uint32_t id) { zzalSourcePlayv(1, &id); }
void zzalSourcePause(uint32_t id) { zzalSourcePausev(1, &id); }
void zzalSourceStop(uint32_t id) { zzalSourceStopv(1, &id); }
void zzalSourcePlayv(int32_t n, const uint32_t* ids) {
    ForSources(n, ids, [](ALCcontext_struct* c, ALsource* s, int32_t) { Play(c, s); });
}
void zzalSourcePausev(int32_t n, const uint32_t* ids) {
    ForSources(n, ids, [](ALCcontext_struct* c, ALsource* s, int32_t) { Pause(c, s); });
}
void zzalSourceStopv(int32_t n, const uint32_t* ids) {
    ForSources(n, ids, [](ALCcontext_struct* c, ALsource* s, int32_t) { Stop(c, s); });
}
void zzalSourceFade(uint32_t id, uint8_t* done) { zzalSourceFadev(1, &id, done); }
void zzalSourceFadev(int32_t n, const uint32_t* ids, uint8_t* done) {
    if (done == nullptr) return;
    // Each result goes to the same index as its id. Entries for unknown ids are not written.
    ForSources(n, ids, [done](ALCcontext_struct* c, ALsource* s, int32_t i) { Fade(c, s, done + i); });
}

void zzalSourceSetListenerMask(uint32_t id, uint32_t mask) {
    ForSources(1, &id, [mask](ALCcontext_struct*, ALsource* s, int32_t) { s->listenerMask = mask; });
}

void zzalSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* bufferIds) {
    if (bufferIds == nullptr) return;
    ForSources(1, &id, [n, bufferIds](ALCcontext_struct* c, ALsource* s, int32_t) {
        // Buffers are queued in the order given; an unknown id is skipped and the rest still go
        // in.
        for (int32_t i = 0; i < n; ++i)
            if (ALbuffer* b = c->FindBuffer(bufferIds[i])) c->QueueBuffer(s, b);
    });
}

void zzalSourceInvalidateBuffers(uint32_t id) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return c->SetError(AL_INVALID_NAME);
    s->InvalidateBuffers();
}

void zzalDistanceModel(int32_t model) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    // Relies on the model constants from AL_INVERSE_DISTANCE to AL_EXPONENT_DISTANCE_FADE being
    // consecutive. 0 is allowed in addition.
    if (model != 0 && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_FADE))
        return c->SetError(AL_INVALID_VALUE);
    c->distanceModel = model;
}

// An unknown source is ignored without an error here, and likewise in zzalSource3f, zzalSourcei
// and zzalSourced.
void zzalSourcef(uint32_t id, int32_t code, float value) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return;
    auto inRange = [&](float lo, float hi) {
        // NaN fails both comparisons and is reported as an invalid value.
        if (value >= lo && value <= hi) return true;
        c->SetError(AL_INVALID_VALUE);
        return false;
    };
    constexpr float kMax = 3.4028235e38f;
    const float inf = INFINITY;
    switch (code) {
    case 0x1001: if (inRange(0, 360)) s->coneInnerAngle = value; break;
    case 0x1002: if (inRange(0, 360)) s->coneOuterAngle = value; break;
    case 0x1003: if (inRange(0, inf)) s->pitch = value; break;
    case 0x100A:
        // Writes the target, not the gain in effect, which is what zzalGetSourcef returns for this
        // code. The range is tested first, so a bad value is reported even during a fade.
        if (inRange(0, inf) && s->state != AL_FADING) s->targetGain = value;
        break;
    case 0x100D: if (inRange(0, 1)) s->minGain = value; break;
    case 0x100E: if (inRange(0, 1)) s->maxGain = value; break;
    case 0x1020: if (inRange(0, inf)) s->referenceDistance = value; break;
    case 0x1021: if (inRange(0, inf)) s->rolloffFactor = value; break;
    case 0x1022: if (inRange(0, 1)) s->coneOuterGain = value; break;
    // Infinity is accepted but stored as the largest finite float.
    case 0x1023: if (inRange(0, inf)) s->maxDistance = std::min(value, kMax); break;
    case 0x1024:
    case 0x1025:
    case 0x1026:
        // 0x1026 gets its range check and then has no effect. Without a current buffer there is no
        // frequency or length to work with.
        if (!inRange(0, inf) || code == 0x1026 || s->currentBuffer == nullptr) break;
        {
            const double frames = code == 0x1024
                ? std::trunc(static_cast<double>(value) * s->currentBuffer->frequency)
                : std::trunc(static_cast<double>(value));
            // The cap is applied in double before the cast, so the result fits uint32_t. For
            // 0x1024, 2.5 at 48000 gives frame 120000, or 96000 if the buffer is only that long.
            const double limit = s->currentBuffer->length;
            s->readPosition = static_cast<uint32_t>(std::min(frames, limit));
            s->readFraction = 0;
        }
        break;
    case 0xC000: if (inRange(0, 1)) s->dopplerFactor = value; break;
    default: c->SetError(AL_INVALID_ENUM);
    }
}

void zzalSource3f(uint32_t id, int32_t code, float x, float y, float z) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return;
    float* target = code == 0x1004 ? s->position : code == 0x1005 ? s->direction : code == 0x1006 ? s->velocity : nullptr;
    if (target == nullptr) return c->SetError(AL_INVALID_ENUM);
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void zzalSourcei(uint32_t id, int32_t code, int32_t value) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return;
    auto isBool = [&] {
        if (value == 0 || value == 1) return true;
        c->SetError(AL_INVALID_VALUE);
        return false;
    };
    switch (code) {
    case 0x202: if (isBool()) s->relative = static_cast<uint8_t>(value); break;
    case 0x1007: if (isBool()) s->looping = static_cast<uint8_t>(value); break;
    case 0x1009:
        // A buffer can be attached only while the source is initial or stopped. An id that names
        // no buffer, such as 0, detaches the current one.
        if (s->state != AL_INITIAL && s->state != AL_STOPPED) return c->SetError(AL_INVALID_VALUE);
        if (ALbuffer* b = c->FindBuffer(static_cast<uint32_t>(value))) {
            s->currentBuffer = b;
        } else {
            s->currentBuffer = nullptr;
            s->buffersProcessed = 0;
        }
        s->readPosition = 0;
        break;
    case 0x1027:
        if (value != AL_STATIC && value != AL_STREAMING && value != AL_UNDETERMINED) return c->SetError(AL_INVALID_VALUE);
        s->sourceType = value;
        break;
    case 0x102C: {
        // Makes this source follow another. An unknown id, 0 included, is an error, so a source
        // gives up its leader by passing its own id.
        ALsource* leader = c->FindSource(static_cast<uint32_t>(value));
        if (leader == nullptr) return c->SetError(AL_INVALID_VALUE);
        // Must run before observedSource is overwritten, while the old link is still known.
        s->RemoveObserver();
        if (leader != s) {
            s->observedSource = leader;
            // Keeps the follower from being listed twice.
            if (!leader->HasObserver(s)) leader->observers.push_back(s);
        }
        break;
    }
    case 0x102D: if (isBool()) s->bufferNotifications = static_cast<uint8_t>(value); break;
    case 0xD000: s->distanceModel = value; break;
    case 0xE000: s->direct = value != 0 ? 1 : 0; break;
    default: c->SetError(AL_INVALID_ENUM);
    }
}

// Loop points are stored in the buffer, so every source that uses it shares them. Each point is
// clamped against the other, so order matters. To move a loop from 600-800 to 100-300, set the
// start first; setting the end first would stop it at 601. To move it later, set the end first.
void zzalSourced(uint32_t id, int32_t code, double value) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return;
    if (code == 0x1018) {
        if (s->currentBuffer != nullptr) s->currentBuffer->SetLoopStart(value);
    } else if (code == 0x1019) {
        if (s->currentBuffer != nullptr) s->currentBuffer->SetLoopEnd(value);
    } else {
        c->SetError(AL_INVALID_ENUM);
    }
}

void zzalSourcePtr(uint32_t id, int32_t code, void* pointer) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return c->SetError(AL_INVALID_NAME);
    // HandleSourceDeinit clears the bus, so it has to be set again after a source has ended.
    if (code == 0x102A) s->outputBus = static_cast<AudioBus*>(pointer);
    else if (code == 0x102B) s->bufferQueue = static_cast<BufferQueue*>(pointer);
    else c->SetError(AL_INVALID_ENUM);
}

namespace {
// Only playing and paused sources report a frame; a waiting one reads as 0.
int32_t PlayingPosition(const ALsource* s) {
    return s->state == AL_PLAYING || s->state == AL_PAUSED ? static_cast<int32_t>(s->readPosition) : 0;
}
}  // namespace

// On any error the output is left unwritten, so callers should initialise it.
void zzalGetSourcei(uint32_t id, int32_t code, int32_t* out) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    if (out == nullptr) return c->SetError(AL_INVALID_VALUE);
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return c->SetError(AL_INVALID_NAME);
    // Guards the cast, which is undefined for values that do not fit: 359.9 becomes 359, a maximum
    // distance of 3.4e38 becomes INT32_MAX, and NaN fails the first test and becomes INT32_MIN.
    auto trunc = [](float v) {
        if (!(v > -2147483648.0f)) return INT32_MIN;
        if (!(v < 2147483648.0f)) return INT32_MAX;
        return static_cast<int32_t>(v);
    };
    switch (code) {
    case 0x1001: *out = trunc(s->coneInnerAngle); break;
    case 0x1002: *out = trunc(s->coneOuterAngle); break;
    case 0x1007: *out = s->looping; break;
    // Tells only whether a buffer is attached, not its id.
    case 0x1009: *out = s->currentBuffer != nullptr ? 1 : 0; break;
    case 0x1010: *out = s->state; break;
    case 0x1015: *out = s->buffersQueued; break;
    case 0x1016: *out = s->buffersProcessed; break;
    case 0x101C: *out = s->resumeState; break;
    case 0x1020: *out = trunc(s->referenceDistance); break;
    case 0x1021: *out = trunc(s->rolloffFactor); break;
    case 0x1023: *out = trunc(s->maxDistance); break;
    case 0x1024: *out = trunc(static_cast<float>(s->GetSecondsOffset())); break;
    case 0x1025: *out = PlayingPosition(s); break;
    case 0x1026: *out = 0; break;
    case 0x1027: *out = s->sourceType; break;
    case 0x202: *out = s->relative; break;
    case 0xC000: *out = trunc(s->dopplerFactor); break;
    case 0xD000: *out = s->distanceModel; break;
    case 0x102C: *out = s->observedSource != nullptr ? static_cast<int32_t>(s->observedSource->id) : 0; break;
    case 0x102D: *out = s->bufferNotifications; break;
    default: c->SetError(AL_INVALID_ENUM);
    }
}

void zzalGetSourcef(uint32_t id, int32_t code, float* out) {
    ContextLock lock;
    ALCcontext_struct* c = lock.get();
    if (c == nullptr) return;
    if (out == nullptr) return c->SetError(AL_INVALID_VALUE);
    ALsource* s = c->FindSource(id);
    if (s == nullptr) return c->SetError(AL_INVALID_NAME);
    switch (code) {
    case 0x1001: *out = s->coneInnerAngle; break;
    case 0x1002: *out = s->coneOuterAngle; break;
    case 0x1003: *out = s->pitch; break;
    // The gain in effect, which can differ from the value last set, since zzalSourcef writes
    // targetGain.
    case 0x100A: *out = s->gain; break;
    case 0x100D: *out = s->minGain; break;
    case 0x100E: *out = s->maxGain; break;
    case 0x1020: *out = s->referenceDistance; break;
    case 0x1021: *out = s->rolloffFactor; break;
    case 0x1022: *out = s->coneOuterGain; break;
    case 0x1023: *out = s->maxDistance; break;
    case 0x1024: *out = static_cast<float>(s->GetSecondsOffset()); break;
    // A float holds whole numbers exactly only up to 16777216, so later frames are rounded; the
    // integer getter returns them unrounded.
    case 0x1025: *out = static_cast<float>(PlayingPosition(s)); break;
    case 0x1026: *out = 0.0f; break;
    case 0xC000: *out = s->dopplerFactor; break;
    default: c->SetError(AL_INVALID_ENUM);
    }
}
