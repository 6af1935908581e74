/*
 * Carries recorded sound from an input unit to the caller in two halves joined by a byte ring. On
 * the input side, a unit's callback passes through InputThunk into InputCallback, which
 * downsamples with Capture_Convert and writes to the ring. On the reading side, the ZZAL_Input
 * functions find a slot by id and go through the core's zzalcCapture functions to its device,
 * which reads the ring. A slot must be started before it yields data, and pausing keeps its device
 * for a later resume. The slot tables have no lock, so calls that use them belong on one thread.
 */
#include "audio/capture.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/output_unit.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

// ---- ring ----

ZZRingBuffer::ZZRingBuffer(uint64_t capacity)
    : m_data(static_cast<uint8_t*>(zzal::malloc(capacity))), m_capacity(m_data != nullptr ? capacity : 0) {}

ZZRingBuffer::~ZZRingBuffer() {
    if (m_data != nullptr) zzal::free(m_data);
}

// Adding the capacity before the modulo handles a write position that has wrapped behind the read
// position. With capacity 10, write 2 and read 7, it gives (2 - 7 + 10) % 10 = 5 bytes.
uint64_t ZZRingBuffer::LengthUsed() {
    zzal::lock_guard guard(m_lock);
    // The constructor sets the capacity to 0 when its allocation fails. Answering 0 here avoids a
    // modulo by zero and makes Read and Write do nothing on such a ring.
    if (m_capacity == 0) return 0;
    return (static_cast<uint64_t>(m_write) - m_read + m_capacity) % m_capacity;
}

// The extra 1 is the byte kept free, without which a full ring would have equal positions and look
// empty. With capacity 10, write 2 and read 7 it gives 14 % 10 = 4, which with the 5 used bytes
// makes 9.
uint64_t ZZRingBuffer::LengthFree() {
    zzal::lock_guard guard(m_lock);
    if (m_capacity == 0) return 0;
    return (static_cast<uint64_t>(m_read) - m_write - 1 + m_capacity) % m_capacity;
}

// Stores what fits and returns that count, dropping the rest. The free length is taken before this
// method locks, because LengthFree locks the same mutex. The count still holds afterwards as long
// as there is a single writer, since a reader can only add room.
uint64_t ZZRingBuffer::Write(const void* source, uint64_t n) {
    n = std::min(n, LengthFree());
    if (n == 0) return 0;
    zzal::lock_guard guard(m_lock);
    const auto* src = static_cast<const uint8_t*>(source);
    // The copy splits at the end of the storage. With capacity 32000, write position 31990 and n =
    // 30, 10 bytes go to the end, 20 to the start, and the position becomes 20.
    const uint64_t first = std::min<uint64_t>(n, m_capacity - m_write);
    std::memcpy(m_data + m_write, src, first);
    if (n > first) std::memcpy(m_data, src + first, n - first);
    m_write = static_cast<int32_t>((m_write + n) % m_capacity);
    return n;
}

// Mirrors Write: the used length is read before locking and can only grow meanwhile if there is
// one reader. It returns the bytes copied, which may be fewer than asked, and leaves the rest of
// the destination as it was.
uint64_t ZZRingBuffer::Read(void* destination, uint64_t n) {
    n = std::min(n, LengthUsed());
    if (n == 0) return 0;
    zzal::lock_guard guard(m_lock);
    auto* dst = static_cast<uint8_t*>(destination);
    const uint64_t first = std::min<uint64_t>(n, m_capacity - m_read);
    std::memcpy(dst, m_data + m_read, first);
    if (n > first) std::memcpy(dst + first, m_data, n - first);
    m_read = static_cast<int32_t>((m_read + n) % m_capacity);
    return n;
}

// ---- input units ----

namespace {

// Shared by all fake inputs; the mutex guards every other field. The started list holds one
// callback and context pair per Start, and next is the index of the first PCM frame not yet
// delivered.
struct FakeInputState {
    std::mutex lock;
    double rate = 0;
    std::vector<int16_t> pcm;
    size_t next = 0;
    bool refuse = false;
    std::vector<std::pair<InputCallbackFn, void*>> started;
};
FakeInputState& Fake() {
    static FakeInputState s;
    return s;
}

class FakeInputUnit : public InputUnit {
public:
    FakeInputUnit(InputCallbackFn cb, void* ctx) : m_cb(cb), m_ctx(ctx) {}
    // Takes the pair off the started list, so that later deliveries do not call into a context
    // whose unit is gone.
    ~FakeInputUnit() override { Stop(); }
    int Start() override {
        std::lock_guard<std::mutex> g(Fake().lock);
        Fake().started.emplace_back(m_cb, m_ctx);
        return 0;
    }
    int Stop() override {
        std::lock_guard<std::mutex> g(Fake().lock);
        auto& s = Fake().started;
        s.erase(std::remove(s.begin(), s.end(), std::make_pair(m_cb, m_ctx)), s.end());
        return 0;
    }

private:
    InputCallbackFn m_cb;
    void* m_ctx;
};

class SdlInputUnit : public InputUnit {
public:
    // Opens the default device for capture (the second argument, 1). The final 0 allows no format
    // changes, so SDL converts to the requested format and the obtained spec needs no check. The
    // device opens paused and delivers nothing until Start.
    SdlInputUnit(double rate, InputCallbackFn cb, void* ctx) : m_cb(cb), m_ctx(ctx) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
        m_subsystem = true;
        SDL_AudioSpec want{}, have{};
        want.freq = static_cast<int>(rate);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &SdlInputUnit::Callback;
        want.userdata = this;
        m_device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    }
    ~SdlInputUnit() override {
        // The device is closed before the subsystem it runs on. The subsystem is released only if
        // this object's own initialisation succeeded, which keeps SDL's reference count balanced.
        if (m_device != 0) SDL_CloseAudioDevice(m_device);
        if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool Opened() const { return m_device != 0; }
    int Start() override {
        if (m_device == 0) return -1;
        SDL_PauseAudioDevice(m_device, 0);
        return 0;
    }
    int Stop() override {
        if (m_device == 0) return -1;
        SDL_PauseAudioDevice(m_device, 1);
        return 0;
    }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlInputUnit*>(user);
        // SDL gives the length in bytes, and a mono 16-bit frame takes two, so 2048 bytes become
        // 1024 frames.
        self->m_cb(self->m_ctx, reinterpret_cast<const int16_t*>(stream), static_cast<uint32_t>(len / 2));
    }
    InputCallbackFn m_cb;
    void* m_ctx;
    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
};

}  // namespace

// Replay restarts at the first frame of the new PCM. Inputs already started stay registered and
// receive it.
void FakeInput_Configure(double rate, const std::vector<int16_t>& pcm, bool refuse) {
    std::lock_guard<std::mutex> g(Fake().lock);
    Fake().rate = rate;
    Fake().pcm = pcm;
    Fake().next = 0;
    Fake().refuse = refuse;
}

// Frames and targets are copied under the lock, and the callbacks run after it is released, so a
// callback may start or stop an input without deadlock. The frames count as consumed even when no
// input is started.
uint32_t FakeInput_Deliver(uint32_t frames, uint32_t perCallback) {
    std::vector<std::pair<InputCallbackFn, void*>> targets;
    std::vector<int16_t> chunk;
    {
        std::lock_guard<std::mutex> g(Fake().lock);
        FakeInputState& s = Fake();
        const size_t n = std::min<size_t>(frames, s.pcm.size() - s.next);
        chunk.assign(s.pcm.begin() + static_cast<long>(s.next), s.pcm.begin() + static_cast<long>(s.next + n));
        s.next += n;
        targets = s.started;
    }
    // A step of zero would keep the loop below from advancing. With 1024, a chunk of 2500 frames
    // goes out as 1024, 1024 and 452.
    if (perCallback == 0) perCallback = 1024;
    for (size_t at = 0; at < chunk.size(); at += perCallback) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(perCallback, chunk.size() - at));
        for (auto& t : targets) t.first(t.second, chunk.data() + at, n);
    }
    return static_cast<uint32_t>(chunk.size());
}

InputUnit* InputUnit_Create(double rate, InputCallbackFn cb, void* ctx) {
    switch (OutputUnit_GetBackend()) {
    case OutputBackend::Offline: return new FakeInputUnit(cb, ctx);
    case OutputBackend::SDL: {
        auto* u = new SdlInputUnit(rate, cb, ctx);
        // A unit whose device did not open is deleted here, so callers need to test only for null.
        // A unit that is returned belongs to the caller.
        if (u->Opened()) return u;
        delete u;
        return nullptr;
    }
    default: return nullptr;
    }
}

// Tries the configured fake rate on the offline backend, then the current context's device, then
// falls back to 48000. The inner scope releases the fake input's lock before the core is asked.
double GetAudioSessionSampleRate() {
    {
        std::lock_guard<std::mutex> g(Fake().lock);
        if (OutputUnit_GetBackend() == OutputBackend::Offline && Fake().rate > 0) return Fake().rate;
    }
    if (ALCcontext_struct* c = zzalcGetCurrentContext())
        if (ALCdevice_struct* d = zzalcGetContextsDevice(c)) return d->frequency;
    return 48000.0;
}

int UpgradeAudioSessionCategory() {
    std::lock_guard<std::mutex> g(Fake().lock);
    return OutputUnit_GetBackend() == OutputBackend::Offline && Fake().refuse ? 1 : 0;
}

void DowngradeAudioSessionCategory() {}

// ---- conversion ----

uint32_t Capture_Convert(const int16_t* s, uint32_t n, double ratio, int16_t* out, uint32_t maxOut) {
    if (n == 0 || maxOut == 0) return 0;
    // The step is the ratio in fixed point, where 16384 stands for one input frame. A ratio of 3
    // gives 49152, and 2.75625 (44100 / 16000) gives 45158 after truncation.
    const uint64_t step = static_cast<uint64_t>(ratio * 16384.0);
    // With a zero step the position would stay at 0 and the first sample would fill the whole
    // output.
    if (step == 0) return 0;
    uint32_t made = 0;
    out[made++] = s[0];
    uint64_t position = 0;
    uint32_t a = 0;
    // Each further output blends the inputs from a up to, but not including, i by repeated
    // halving, so later ones weigh more. At ratio 3 with inputs 0, 100, 200, 300, the first output
    // is 0; then i = 3 and y goes 0, 50, 125, so 125 is stored. The next i is 6, past the four
    // inputs, and the loop ends with two samples.
    while (made < maxOut) {
        position += step;
        const uint64_t i = position / 16384;
        if (i >= n) break;
        int32_t y = s[a];
        for (uint64_t j = a; j < i; ++j) y = (y + s[j]) >> 1;
        a = static_cast<uint32_t>(i);
        out[made++] = static_cast<int16_t>(y);
    }
    return made;
}

// ---- capture device ----

namespace {
// The context must be the device pointer that InitInput passed along with this function.
void InputThunk(void* ctx, const int16_t* samples, uint32_t frames) {
    static_cast<ALCdevice_capture_coreaudio*>(ctx)->InputCallback(samples, frames);
}
}  // namespace

ALCdevice_capture_coreaudio* ALCdevice_capture_coreaudio::GetCaptureDevice(const char* name) {
    return new ALCdevice_capture_coreaudio(name);
}

// The written zero ends the one name, and the literal's own closing zero forms the empty name that
// ends the list.
const char* ALCdevice_capture_coreaudio::GetDeviceString() {
    // One device, "default", when the selected backend has an input side.
    static const char kNames[] = "default\0";
    return OutputUnit_GetBackend() != OutputBackend::None ? kNames : nullptr;
}

// The session rate is read first because InitInput opens the unit with it. If no unit can be made,
// the object still exists with its state bits clear, so startRecording rejects it.
ALCdevice_capture_coreaudio::ALCdevice_capture_coreaudio(const char* name) : m_name(name != nullptr ? name : "") {
    m_sessionRate = GetAudioSessionSampleRate();
    if (InitInput()) {
        m_rateRatio = m_sessionRate / 16000.0;
        m_conversion = static_cast<int16_t*>(zzal::malloc(kConversionSamples * 2));
        m_ring = new ZZRingBuffer(kRingBytes);
    } else {
        Deinit();
    }
}

ALCdevice_capture_coreaudio::~ALCdevice_capture_coreaudio() { Deinit(); }

bool ALCdevice_capture_coreaudio::InitInput() {
    m_unit = InputUnit_Create(m_sessionRate, InputThunk, this);
    if (m_unit == nullptr) {
        zzal::log::_prelog(2, "Error: Failed to find audio input component\n");
        return false;
    }
    // Bits 1 and 2 are set together once the unit exists, and startRecording requires both. Bit 4
    // is separate and means recording.
    m_state |= 1 | 2;
    return true;
}

// The unit is stopped and deleted before the conversion buffer and ring, because its callback
// writes to both. Pointers and state bits are cleared, so the destructor may run this again after
// a failed construction.
void ALCdevice_capture_coreaudio::Deinit() {
    if ((m_state & 4) != 0) {
        if (m_unit->Stop() != 0) zzal::log::_prelog(2, "Error: Failed to stop audio input unit [%d]\n", -1);
        m_state &= ~4u;
    }
    m_state &= ~3u;
    delete m_unit;
    m_unit = nullptr;
    if (m_conversion != nullptr) zzal::free(m_conversion);
    m_conversion = nullptr;
    delete m_ring;
    m_ring = nullptr;
}

void ALCdevice_capture_coreaudio::startRecording() {
    if ((m_state & 4) != 0) {
        zzal::log::_prelog(3, "Warning: Audio input start request rejected - device is already active\n");
        return;
    }
    if ((m_state & 3) != 3) {
        zzal::log::_prelog(3, "Warning: Audio input start request rejected - device has not been initialised\n");
        return;
    }
    // A refused session returns with bit 4 still clear, so isRecording() stays false.
    if (UpgradeAudioSessionCategory() != 0) return;
    const int status = m_unit->Start();
    if (status != 0) {
        zzal::log::_prelog(2, "Error: Failed to start audio input unit [%d]\n", status);
        return;
    }
    m_state |= 4;
}

// Bit 4 is cleared even when the unit reports a failed stop. Unread samples stay in the ring,
// cannot be read while stopped, and come out first after a restart.
void ALCdevice_capture_coreaudio::stopRecording() {
    if ((m_state & 4) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input stop request rejected - device is already inactive\n");
        return;
    }
    if ((m_state & 2) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input stop request rejected - device has not been initialised\n");
        return;
    }
    const int status = m_unit->Stop();
    if (status != 0) zzal::log::_prelog(2, "Error: Failed to stop audio input unit [%d]\n", status);
    m_state &= ~4u;
    DowngradeAudioSessionCategory();
}

// Copies at most what the ring holds and reports no count, so a caller should first ask
// getRecordingDataLen. A rejected request leaves the destination untouched.
void ALCdevice_capture_coreaudio::getRecordingData(void* destination, int32_t samples) {
    if ((m_state & 4) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input data request rejected - device is inactive\n");
        return;
    }
    if ((m_state & 2) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input data request rejected - device has not been initialised\n");
        return;
    }
    if (samples > 0) m_ring->Read(destination, static_cast<uint64_t>(samples) * 2);
}

int32_t ALCdevice_capture_coreaudio::getRecordingDataLen() {
    if ((m_state & 4) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input data size request rejected - device is inactive\n");
        return 0;
    }
    if ((m_state & 2) == 0) {
        zzal::log::_prelog(3, "Warning: Audio input data size request rejected - device has not been initialised\n");
        return 0;
    }
    return static_cast<int32_t>(m_ring->LengthUsed() / 2);
}

void ALCdevice_capture_coreaudio::InputCallback(const int16_t* samples, uint32_t frames) {
    if (m_ring == nullptr || m_conversion == nullptr) return;
    // One render holds at most what the render buffer holds; a larger delivery is
    // taken in pieces of that size, each converted from its own start.
    const uint32_t piece = static_cast<uint32_t>(m_rateRatio * 2048.0 + 2.0) / 2;
    // At a 48000 Hz session the ratio is 3 and a piece is 6146 / 2 = 3073 frames, so 4000 frames
    // are taken as 3073 and 927. The added 2.0 keeps a piece at one frame or more, so the loop
    // advances.
    for (uint32_t at = 0; at < frames; at += piece) {
        const uint32_t n = std::min(piece, frames - at);
        const uint32_t made = Capture_Convert(samples + at, n, m_rateRatio, m_conversion, kConversionSamples);
        // Room is rounded down to an even count so that no sample is split: an empty 32000-byte
        // ring offers 31998 of its 31999 free bytes. When the ring is full, the newest samples are
        // dropped and the unread ones kept.
        const uint64_t room = m_ring->LengthFree() & ~uint64_t{1};
        m_ring->Write(m_conversion, std::min<uint64_t>(room, static_cast<uint64_t>(made) * 2));
    }
}

// ---- the core's capture entry point ----

ALCdevice_struct* zzalcCaptureOpenDevice(const char* name, uint32_t, int32_t, int32_t) {
    // The device always records 16000 Hz 16-bit mono into its own ring.
    return ALCdevice_capture_coreaudio::GetCaptureDevice(name);
}

// ---- input slots ----

namespace {

// A slot owns its device until ReleaseDevice. A paused slot keeps both device and id with active
// false.
struct InputSlot {
    std::string name;
    ALCdevice_struct* device = nullptr;
    bool active = false;
};

std::vector<std::string> g_deviceNames;
std::map<int32_t, InputSlot> g_slots;
// Freed ids are handed out again oldest first, before g_nextSlotId grows.
std::deque<int32_t> g_freeSlotIds;
int32_t g_nextSlotId = 0;
std::vector<int32_t> g_pausedSlots;

const char* kNullOut = "A given parameter was nullptr\n";

int32_t Enumerate() {
    std::vector<std::string> names;
    if (const char* list = zzalcGetString(nullptr, 0x310))
        for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
    // The stored names are replaced only on a change, so pointers given out by ZZAL_InputGetInfo
    // stay valid while the device list is the same.
    if (names != g_deviceNames) g_deviceNames = names;
    return static_cast<int32_t>(g_deviceNames.size());
}

InputSlot* OpenSlot(int32_t id) {
    auto it = g_slots.find(id);
    return it != g_slots.end() ? &it->second : nullptr;
}

void ReleaseDevice(ALCdevice_struct* device) {
    // Closing only stops a capture device; the slot that owned it releases it.
    delete device;
}

}  // namespace

zzal_result_t ZZAL_InputEnumerateDevices(int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    *out = Enumerate();
    return ZZAL_OK;
}

zzal_result_t ZZAL_InputGetSlotCount(int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    *out = static_cast<int32_t>(g_slots.size());
    return ZZAL_OK;
}

zzal_result_t ZZAL_InputGetInfo(int32_t index, const char** out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    Enumerate();
    if (index < 0 || static_cast<size_t>(index) >= g_deviceNames.size())
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio input device\n");
    *out = g_deviceNames[static_cast<size_t>(index)].c_str();
    return ZZAL_OK;
}

// Starts the device at this index and gives its slot id. A slot that already carries the name is
// used again, so restarting a paused device keeps its id, and outSlot is written only on success.
zzal_result_t ZZAL_InputStart(int32_t index, int32_t* outSlot) {
    if (outSlot == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    Enumerate();
    if (index < 0 || static_cast<size_t>(index) >= g_deviceNames.size())
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index does not map to an existing audio input device\n");
    const std::string name = g_deviceNames[static_cast<size_t>(index)];
    int32_t id = -1;
    for (auto& [slotId, slot] : g_slots)
        if (slot.name == name) id = slotId;
    if (id < 0) {
        if (!g_freeSlotIds.empty()) {
            id = g_freeSlotIds.front();
            g_freeSlotIds.pop_front();
        } else {
            id = g_nextSlotId++;
        }
        ALCdevice_struct* device = zzalcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
        if (device == nullptr) {
            zzal::log::_prelog(2, "Error: Unable to open audio input device '%s'\n", name.c_str());
            // The id goes back to the queue, whether it was reused or new, and no slot exists yet
            // because the table entry is made after a successful open.
            g_freeSlotIds.push_back(id);
            return zzal::error::Set(ZZAL_FAILED, "Failed to open audio input device\n");
        }
        InputSlot& slot = g_slots[id];
        slot.name = name;
        slot.device = device;
    }
    InputSlot& slot = g_slots[id];
    if (slot.active) return zzal::error::Set(ZZAL_NOT_ALLOWED, "Audio input device is already active\n");
    if (slot.device == nullptr) {
        zzal::log::_prelog(2, "Error: Unable to capture from audio input device '%s'\n", name.c_str());
        return zzal::error::Set(ZZAL_FAILED, "Failed to start audio input device\n");
    }
    // A unit that could not be made or a session that refuses input does not
    // record: the start fails and the slot stays inactive.
    if (zzalcCaptureStart(slot.device) == 0)
        return zzal::error::Set(ZZAL_FAILED, "Failed to start audio input device\n");
    slot.active = true;
    *outSlot = id;
    return ZZAL_OK;
}

// Works on active slots only; a paused or unknown id gets ZZAL_FAILED. The device is closed before
// it is deleted, and the id becomes free for a later start.
zzal_result_t ZZAL_InputStop(int32_t id) {
    InputSlot* slot = OpenSlot(id);
    if (slot == nullptr || !slot->active) {
        zzal::log::_prelog(2, "Error: Audio input device '%s' is not currently capturing\n",
                           slot != nullptr ? slot->name.c_str() : "");
        return zzal::error::Set(ZZAL_FAILED, "Failed to close audio input device\n");
    }
    zzalcCaptureCloseDevice(slot->device);
    ReleaseDevice(slot->device);
    g_slots.erase(id);
    g_freeSlotIds.push_back(id);
    return ZZAL_OK;
}

// Inactive slots are skipped, so a second pause does not record an id twice.
zzal_result_t ZZAL_InputPause() {
    for (auto& [id, slot] : g_slots)
        if (slot.active) {
            zzalcCaptureCloseDevice(slot.device);
            slot.active = false;
            g_pausedSlots.push_back(id);
        }
    return ZZAL_OK;
}

zzal_result_t ZZAL_InputResume() {
    for (int32_t id : g_pausedSlots) {
        InputSlot* slot = OpenSlot(id);
        // Since the pause, the slot may have been started again by ZZAL_InputStart, or started and
        // then stopped, so its id may be active or gone.
        if (slot == nullptr || slot->active) continue;
        if (slot->device == nullptr) {
            zzal::log::_prelog(2, "Error: Unable to capture from audio input device '%s'\n", slot->name.c_str());
            continue;
        }
        // A device that cannot record again stays inactive (and unread).
        if (zzalcCaptureStart(slot->device) != 0) slot->active = true;
    }
    g_pausedSlots.clear();
    return ZZAL_OK;
}

zzal_result_t ZZAL_InputGetDataSize(int32_t id, int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    InputSlot* slot = OpenSlot(id);
    if (slot == nullptr || !slot->active || slot->device == nullptr)
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Handle did not map to an active audio input\n");
    // Starts at zero so that a query that writes nothing yields 0 bytes. A count of 800 samples is
    // reported as 1600 bytes.
    int32_t samples = 0;
    zzalcGetIntegerv(slot->device, 0x312, 1, &samples);
    *out = samples * 2;
    return ZZAL_OK;
}

// Success does not say how many bytes were copied, so ask for no more than ZZAL_InputGetDataSize
// reported. Recording can only add to that amount before the read.
zzal_result_t ZZAL_InputGetData(int32_t id, void* destination, int32_t bytes) {
    if (destination == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "%s", kNullOut);
    if (bytes < 0)
        return zzal::error::Set(ZZAL_OUT_OF_RANGE, "Requested audio input data size cannot be less than 0\n");
    if (bytes % 2 != 0)
        return zzal::error::Set(ZZAL_OUT_OF_RANGE, "Requested audio input data size must be a multiple of 2\n");
    InputSlot* slot = OpenSlot(id);
    if (slot == nullptr || !slot->active || slot->device == nullptr)
        return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Handle did not map to an active audio input\n");
    zzalcCaptureSamples(slot->device, destination, bytes / 2);
    return ZZAL_OK;
}

// The order comes from the map's sorted keys, and paused slots are included.
std::vector<int32_t> ZZAL_InputGetOpenSlots() {
    std::vector<int32_t> ids;
    for (auto& [id, slot] : g_slots) ids.push_back(id);
    return ids;
}

// Ids start again from 0 afterwards, so slot ids and name pointers obtained earlier must not be
// used any more.
void Capture_CloseAll() {
    for (auto& [id, slot] : g_slots) {
        // Paused slots were closed when they paused.
        if (slot.active) zzalcCaptureCloseDevice(slot.device);
        slot.active = false;
        ReleaseDevice(slot.device);
    }
    g_slots.clear();
    g_freeSlotIds.clear();
    g_nextSlotId = 0;
    g_pausedSlots.clear();
    g_deviceNames.clear();
}
