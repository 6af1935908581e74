/*
 * Mixes one block of audio. ResizeAndClearBuffers zeroes the mix buffers, sound is added to the
 * buses' buffers, and Process then runs each bus through its effects and gain, sums the other
 * buses into the main bus and adds that to the output. Effects live in a table by handle and are
 * shared with the bus slots that use them. The flat ZZAL functions at the end look up buses and
 * effects by handle, turn failures into result codes and call the classes. The mixer's lock covers
 * changes to the bus list, emitter links and effect slots.
 */
#include "audio/audio_mixer.h"

#include "audio/effects_filter.h"
#include "audio/effects_time.h"

#include <algorithm>
#include <cstring>
#include <limits>

std::atomic<AudioMixer*> g_pAudioMixer{nullptr};

// ---- buffers ----

AudioBuffer::~AudioBuffer() {
    if (m_data != nullptr) zzal::free(m_data);
}

// Makes room for a block and zeroes it, so a mix can be summed from silence. Sizes below 1 count
// as 1. Old samples are not kept.
void AudioBuffer::ExpandToFit(int32_t channels, int32_t frames) {
    channels = std::max(channels, 1);
    frames = std::max(frames, 1);
    const size_t count = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    // Either dimension outgrowing its capacity reallocates, even if the total would fit: a buffer
    // of 2 channels by 512 frames asked for 1 by 1024 is allocated again. A smaller request keeps
    // the memory and only lowers the current size.
    if (m_data == nullptr || m_capacityChannels < channels || m_capacityFrames < frames) {
        if (m_data != nullptr) zzal::free(m_data);
        m_data = static_cast<float*>(zzal::malloc(count * sizeof(float)));
        m_capacityChannels = channels;
        m_capacityFrames = frames;
    }
    m_channels = channels;
    m_frames = frames;
    // Clears only the part in use now, not the whole capacity.
    if (m_data != nullptr) std::memset(m_data, 0, count * sizeof(float));
}

// Samples are interleaved by frame: with two channels, channel 1 of frame 3 sits at 3 * 2 + 1 = 7.
// Reading outside the current size gives silence.
float AudioBuffer::Read(int32_t channel, int32_t frame) const {
    if (m_data == nullptr || channel < 0 || frame < 0 || channel >= m_channels || frame >= m_frames) return 0.0f;
    return m_data[static_cast<size_t>(frame) * m_channels + channel];
}

// Uses the same layout and limits as Read, but drops a write outside them.
void AudioBuffer::Write(int32_t channel, int32_t frame, float value) {
    if (m_data == nullptr || channel < 0 || frame < 0 || channel >= m_channels || frame >= m_frames) return;
    m_data[static_cast<size_t>(frame) * m_channels + channel] = value;
}

DelayLine::~DelayLine() {
    if (m_positions != nullptr) zzal::free(m_positions);
}

// Keeps one position per channel beside the samples. The positions restart at 0 only when their
// array is reallocated, while the samples are cleared on each call.
void DelayLine::ExpandToFit(int32_t channels, int32_t frames) {
    channels = std::max(channels, 1);
    if (m_positions == nullptr || m_capacityChannels < channels) {
        if (m_positions != nullptr) zzal::free(m_positions);
        m_positions = static_cast<int32_t*>(zzal::malloc(sizeof(int32_t) * static_cast<size_t>(channels)));
        m_positionCount = channels;
        if (m_positions != nullptr) std::memset(m_positions, 0, sizeof(int32_t) * static_cast<size_t>(channels));
    }
    // This has to come last: it raises m_capacityChannels, which the test above compares with the
    // wanted count. Run first, it would hide the growth and leave the positions array too short.
    AudioBuffer::ExpandToFit(channels, frames);
}

// ---- effects ----

std::atomic<int32_t> AudioEffect::handleSrc{0};

// Handles count up from 0 and are not reused. A bus's own gain stage is an effect too and takes a
// number, so the handles in the mixer's table can have gaps.
AudioEffect::AudioEffect() : m_handle(handleSrc.fetch_add(1)) {}

// Any value that does not clamp to 0 turns bypass on, so 0.3 bypasses just as 1 does.
void AudioEffect::SetBypassState(double value) {
    const double v = ClampParam(value, 0.0, 1.0);
    m_bypass.store(v != 0.0, std::memory_order_relaxed);
}

GainEffect::GainEffect() = default;

// The array follows the indices of UpdateParam: 0 is bypass, 1 is gain. Going through the setters
// gives both values the same limits as later changes.
GainEffect::GainEffect(const double* params) {
    SetBypassState(params[0]);
    SetGain(params[1]);
}

// The lower limit of 0 keeps a negative gain from inverting the signal; there is no practical
// upper limit.
void GainEffect::SetGain(double gain) {
    m_gain.store(ClampParam(gain, 0.0, std::numeric_limits<double>::max()), std::memory_order_relaxed);
}

void GainEffect::UpdateParam(int32_t index, double value) {
    if (index == 0) SetBypassState(value);
    else if (index == 1) SetGain(value);
}

// Reads the gain once, so a change from another thread takes effect between blocks and not in the
// middle of one. Scales the samples in place.
void GainEffect::Process(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1 || IsBypassed() || channels < 1) return;
    const double gain = GetGain();
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<float>(gain * buffer[i]);
}

// Effects that get the device properties need them from the start; the others work from their
// parameters alone. A type outside the list gives an empty pointer, which CreateEffect reports as
// -1.
std::shared_ptr<AudioEffect> AudioEffect::Create(ZZAL_EffectType type, const double* p, const ZZAL_DeviceProps& props) {
    switch (type) {
    case ZZAL_EFFECT_BITCRUSHER: return std::make_shared<BitcrusherEffect>(p);
    case ZZAL_EFFECT_DELAY: return std::make_shared<DelayEffect>(p, props);
    case ZZAL_EFFECT_GAIN: return std::make_shared<GainEffect>(p);
    case ZZAL_EFFECT_HPF2: return std::make_shared<HPF2Effect>(p, props);
    case ZZAL_EFFECT_LPF2: return std::make_shared<LPF2Effect>(p, props);
    case ZZAL_EFFECT_REVERB1: return std::make_shared<Reverb1Effect>(p, props);
    case ZZAL_EFFECT_TREMOLO: return std::make_shared<TremoloEffect>(p, props);
    case ZZAL_EFFECT_PEAKEQ: return std::make_shared<PeakEQEffect>(p, props);
    case ZZAL_EFFECT_HISHELF: return std::make_shared<HiShelfEffect>(p, props);
    case ZZAL_EFFECT_LOSHELF: return std::make_shared<LoShelfEffect>(p, props);
    case ZZAL_EFFECT_EQ: return std::make_shared<EQEffect>(p);
    case ZZAL_EFFECT_COMPRESSOR: return std::make_shared<CompressorEffect>(p, props);
    }
    return {};
}

// ---- buses ----

int32_t AudioBus::handle_src = 0;

AudioBus::AudioBus() : m_handle(handle_src++) {}

std::shared_ptr<AudioEffect> AudioBus::GetEffect(int32_t slot) const {
    // The cast folds both limits into one test: slot -1 becomes 4294967295 and fails like slot 8.
    if (static_cast<uint32_t>(slot) >= kSlots) return {};
    return m_slots[slot];
}

// Replaces what the slot held; an empty pointer clears it. A slot outside 0 to 7 is ignored. The
// swap is made under the mixer's lock, so the caller must not already hold it. Without a mixer
// there is no lock to take.
void AudioBus::SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect) {
    if (static_cast<uint32_t>(slot) >= kSlots) return;
    if (g_pAudioMixer != nullptr) {
        zzal::lock_guard guard(g_pAudioMixer.load()->Lock());
        m_slots[slot] = std::move(effect);
    } else {
        m_slots[slot] = std::move(effect);
    }
}

// Adding an emitter twice leaves one entry, so one removal is enough to unlink it.
void AudioBus::LinkEmitter(CEmitter* emitter) {
    if (std::find(m_linkedEmitters.begin(), m_linkedEmitters.end(), emitter) == m_linkedEmitters.end())
        m_linkedEmitters.push_back(emitter);
}

// Runs the slots in order 0 to 7 over the mix buffer, each working on the result of the one
// before, and the gain last. Bypass skips the effects and the gain, but the untouched mix is still
// summed by the mixer.
void AudioBus::Process(int32_t channels, int32_t frames) {
    if (GetBypassState()) return;
    // A bus without emitters is skipped to save work. The main bus is exempt, since it also
    // carries the sum of the other buses.
    if ((g_pAudioMixer == nullptr || this != g_pAudioMixer.load()->GetMainBus()) && m_linkedEmitters.empty()) return;
    float* data = m_mixBuffer.GetData();
    if (data == nullptr) return;
    for (const auto& effect : m_slots)
        if (effect) effect->Process(data, channels, frames);
    m_gainStage.Process(data, channels, frames);
}

// ---- mixer ----

AudioMixer::AudioMixer() : m_mainBus(new AudioBus()) {}

// The buses are owned through plain pointers and are deleted here. The slots drop their references
// first, so the table holds the last one to an effect that nobody else keeps.
AudioMixer::~AudioMixer() {
    delete m_mainBus;
    for (AudioBus* bus : m_buses) delete bus;
    m_effects.clear();
}

int32_t AudioMixer::CreateBus() {
    zzal::lock_guard guard(m_lock);
    auto* bus = new AudioBus();
    m_buses.push_back(bus);
    return bus->GetHandle();
}

// Moves the emitters to the main bus before the deletion, so that none is left pointing at a dead
// bus. The main bus is not in m_buses, so passing it does nothing.
void AudioMixer::DestroyBus(AudioBus* bus) {
    auto it = std::find(m_buses.begin(), m_buses.end(), bus);
    if (it == m_buses.end()) return;
    zzal::lock_guard guard(m_lock);
    for (CEmitter* e : bus->GetLinkedEmitters()) {
        m_mainBus->LinkEmitter(e);
        if (g_EmitterBusHooks.SetBus != nullptr) g_EmitterBusHooks.SetBus(e, m_mainBus);
    }
    m_buses.erase(it);
    delete bus;
}

// Gives a plain pointer that stays valid until DestroyBus or the mixer's end. An unknown handle
// gives null.
AudioBus* AudioMixer::GetBusWithHandle(int32_t handle) const {
    if (m_mainBus->GetHandle() == handle) return m_mainBus;
    for (AudioBus* bus : m_buses)
        if (bus->GetHandle() == handle) return bus;
    return nullptr;
}

// Takes the emitter out of its current bus's list, adds it to the new one and tells the emitter
// through the hook, all under one lock, so the lists and the emitter's own pointer change
// together. Null arguments and a move to the same bus do nothing.
void AudioMixer::LinkEmitterToBus(CEmitter* emitter, AudioBus* bus) {
    if (emitter == nullptr || bus == nullptr) return;
    AudioBus* current = g_EmitterBusHooks.GetBus != nullptr ? g_EmitterBusHooks.GetBus(emitter) : nullptr;
    if (current == bus) return;
    zzal::lock_guard guard(m_lock);
    if (current != nullptr) {
        auto& list = current->GetLinkedEmitters();
        auto it = std::find(list.begin(), list.end(), emitter);
        if (it != list.end()) list.erase(it);
    }
    bus->LinkEmitter(emitter);
    if (g_EmitterBusHooks.SetBus != nullptr) g_EmitterBusHooks.SetBus(emitter, bus);
}

// Builds the effect for the device as it is now; DeviceUpdated passes on later changes. The handle
// is read before the move, which empties the local pointer.
int32_t AudioMixer::CreateEffect(ZZAL_EffectType type, const double* params) {
    ZZAL_DeviceProps props;
    ZZAL_DeviceGetProps(&props);
    std::shared_ptr<AudioEffect> effect = AudioEffect::Create(type, params, props);
    if (!effect) return -1;
    const int32_t handle = effect->GetHandle();
    m_effects[handle] = std::move(effect);
    return handle;
}

// Drops only the table's reference. An effect still sitting in a bus slot goes on working there
// until the slot is cleared or replaced, but its handle no longer finds it.
void AudioMixer::DestroyEffect(int32_t handle) { m_effects.erase(handle); }

std::shared_ptr<AudioEffect> AudioMixer::GetFxWithHandle(int32_t handle) const {
    auto it = m_effects.find(handle);
    return it != m_effects.end() ? it->second : std::shared_ptr<AudioEffect>();
}

// Must run before each block is mixed: Process adds to these buffers, so without the clearing the
// last block would sound again. The temporary buffer follows the source's channel count, the buses
// that of the device.
void AudioMixer::ResizeAndClearBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
    m_tempMixBuffer.ExpandToFit(std::max(sourceChannels, 1), std::max(frames, 1));
    m_mainBus->GetMixBuffer().ExpandToFit(deviceChannels, frames);
    for (AudioBus* bus : m_buses) bus->GetMixBuffer().ExpandToFit(deviceChannels, frames);
}

// Adds to the output and does not overwrite it, so the caller decides what it starts from. Takes
// no lock itself.
void AudioMixer::Process(float* output, int32_t channels, int32_t frames) {
    const bool sized = channels >= 1 && frames >= 1;
    // The count covers all channels: 2 channels by 512 frames is 1024 samples. A channel or frame
    // count below 1 gives 0 and skips the summing.
    const size_t n = sized ? static_cast<size_t>(channels) * static_cast<size_t>(frames) : 0;
    AudioBuffer& mainMix = m_mainBus->GetMixBuffer();
    // Sums only what both buffers hold: a bus sized for fewer samples than asked
    // (no block has sized it yet) adds nothing.
    auto fits = [](const AudioBuffer& b, size_t count) {
        return b.GetData() != nullptr &&
               static_cast<size_t>(b.GetNumChannels()) * static_cast<size_t>(b.GetNumFrames()) >= count;
    };
    for (AudioBus* bus : m_buses) {
        bus->Process(channels, frames);
        if (!sized || !fits(bus->GetMixBuffer(), n) || !fits(mainMix, n)) continue;
        const float* src = bus->GetMixBuffer().GetData();
        float* dst = mainMix.GetData();
        for (size_t i = 0; i < n; ++i) dst[i] += src[i];
    }
    // The main bus comes after the loop, so that its effects and gain act on the sum of all buses.
    m_mainBus->Process(channels, frames);
    if (!sized || output == nullptr || !fits(mainMix, n)) return;
    const float* src = mainMix.GetData();
    for (size_t i = 0; i < n; ++i) output[i] += src[i];
}

void AudioMixer::DeviceUpdated(const ZZAL_DeviceProps& props) {
    zzal::lock_guard guard(m_lock);
    for (auto& entry : m_effects) entry.second->DeviceUpdated(props);
}

// ---- flat entry points ----

namespace {
constexpr const char* kNullptr = "A given parameter was nullptr\n";
constexpr const char* kNoMixer = "Audio mixer has not been initialised\n";
constexpr const char* kNoBus = "Handle did not map to an existing audio bus\n";
constexpr const char* kNoEffect = "Handle did not map to an existing audio effect\n";

// The text goes through "%s", so a percent sign in it would not be read as a format.
zzal_result_t Fail(zzal_result_t code, const char* text) { return zzal::error::Set(code, "%s", text); }
}  // namespace

zzal_result_t ZZAL_BusCreate(int32_t* outHandle) {
    if (outHandle == nullptr) return Fail(ZZAL_NULL_ARGUMENT, kNullptr);
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    *outHandle = g_pAudioMixer.load()->CreateBus();
    return ZZAL_OK;
}

zzal_result_t ZZAL_BusFree(int32_t handle) {
    // Bus handles count up from 0 and the mixer makes its main bus first, which is where handle 0
    // comes from.
    if (handle == 0) return Fail(ZZAL_NOT_ALLOWED, "Cannot free main audio bus\n");
    // With no mixer there are no buses, so freeing one counts as done.
    if (g_pAudioMixer == nullptr) return ZZAL_OK;
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    g_pAudioMixer.load()->DestroyBus(bus);
    return ZZAL_OK;
}

zzal_result_t ZZAL_BusGetParameter(int32_t handle, ZZAL_BusParameter param, double* out) {
    if (out == nullptr) return Fail(ZZAL_NULL_ARGUMENT, kNullptr);
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    if (param == ZZAL_BUS_BYPASS) *out = bus->GetBypassState() ? 1.0 : 0.0;
    else if (param == ZZAL_BUS_GAIN) *out = bus->GetGain();
    else return Fail(ZZAL_NOT_ALLOWED, "Attempted to get unknown bus parameter\n");
    return ZZAL_OK;
}

// Any value other than 0 turns bypass on. A gain passes through float on its way in, so 0.1 is
// handed on as about 0.100000001.
zzal_result_t ZZAL_BusSetParameter(int32_t handle, ZZAL_BusParameter param, double value) {
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    if (param == ZZAL_BUS_BYPASS) bus->SetBypassState(value != 0.0);
    else if (param == ZZAL_BUS_GAIN) bus->SetGain(static_cast<float>(value));
    else return Fail(ZZAL_NOT_ALLOWED, "Attempted to set unknown bus parameter\n");
    return ZZAL_OK;
}

// An empty slot and a slot outside 0 to 7 both give -1 with a success code.
zzal_result_t ZZAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* out) {
    if (out == nullptr) return Fail(ZZAL_NULL_ARGUMENT, kNullptr);
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    std::shared_ptr<AudioEffect> effect = bus->GetEffect(slot);
    *out = effect ? effect->GetHandle() : -1;
    return ZZAL_OK;
}

zzal_result_t ZZAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectHandle) {
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    std::shared_ptr<AudioEffect> effect = g_pAudioMixer.load()->GetFxWithHandle(effectHandle);
    if (!effect) return Fail(ZZAL_NO_SUCH_ASSET, kNoEffect);
    bus->SetEffect(slot, std::move(effect));
    return ZZAL_OK;
}

// Clearing an empty slot is an error, not a no-op. A negative slot passes the range test but is
// caught here too, because GetEffect returns nothing for it.
zzal_result_t ZZAL_BusClearEffect(int32_t handle, int32_t slot) {
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    if (slot >= AudioBus::kSlots) return Fail(ZZAL_OUT_OF_RANGE, "Attempted to clear a non-existent effect slot\n");
    AudioBus* bus = g_pAudioMixer.load()->GetBusWithHandle(handle);
    if (bus == nullptr) return Fail(ZZAL_NO_SUCH_ASSET, kNoBus);
    if (!bus->GetEffect(slot)) return Fail(ZZAL_NOT_ALLOWED, "Attempted to clear an empty bus slot\n");
    bus->SetEffect(slot, nullptr);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EffectCreate(ZZAL_EffectType type, const double* params, int32_t* outHandle) {
    if (outHandle == nullptr || params == nullptr) return Fail(ZZAL_NULL_ARGUMENT, kNullptr);
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    const int32_t handle = g_pAudioMixer.load()->CreateEffect(type, params);
    if (handle < 0) return Fail(ZZAL_OUT_OF_RANGE, "Unknown audio effect type\n");
    *outHandle = handle;
    return ZZAL_OK;
}

// Succeeds for an unknown handle as well, so freeing twice does no harm.
zzal_result_t ZZAL_EffectFree(int32_t handle) {
    if (g_pAudioMixer != nullptr) g_pAudioMixer.load()->DestroyEffect(handle);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EffectSetParam(int32_t handle, int32_t index, double value) {
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    std::shared_ptr<AudioEffect> effect = g_pAudioMixer.load()->GetFxWithHandle(handle);
    if (!effect) return Fail(ZZAL_NO_SUCH_ASSET, kNoEffect);
    effect->UpdateParam(index, value);
    return ZZAL_OK;
}

// Puts one effect into a band, 0 to 7, of an equaliser effect. The cast is how any other kind of
// effect is turned away. The lock is held for the registration only, after both lookups.
zzal_result_t ZZAL_EQRegisterBand(int32_t eqHandle, int32_t band, int32_t bandHandle) {
    if (g_pAudioMixer == nullptr) return Fail(ZZAL_NOT_INITIALISED, kNoMixer);
    std::shared_ptr<AudioEffect> eq = g_pAudioMixer.load()->GetFxWithHandle(eqHandle);
    if (!eq) return Fail(ZZAL_NO_SUCH_ASSET, kNoEffect);
    auto* bands = dynamic_cast<EQEffect*>(eq.get());
    if (bands == nullptr || band < 0 || band > 7)
        return Fail(ZZAL_OUT_OF_RANGE, "Attempted to register a band on an effect that is not an equaliser\n");
    std::shared_ptr<AudioEffect> effect = g_pAudioMixer.load()->GetFxWithHandle(bandHandle);
    zzal::lock_guard guard(g_pAudioMixer.load()->Lock());
    bands->RegisterBand(band, effect);
    return ZZAL_OK;
}
