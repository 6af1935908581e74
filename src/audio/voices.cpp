/*
 * Keeps the pool of voices and offers the calls that play, stop, query and adjust sounds.
 * Audio_SoundPlay checks the request, obtains a voice, loads the settings into it and its source,
 * starts it and returns its handle. Most ZZAL_ functions take one id that is either an asset, when
 * below BASE_SOUND_INDEX, or the handle of a live voice; setters on an asset store a default and,
 * for gain, pitch and loop points, also reach voices playing it. Voices decoded during playback
 * receive loop and seek changes as messages to their decoding task, while others are set directly
 * on the source.
 */
#include "audio/voices.h"

#include "audio/al_core.h"
#include "audio/audio_mixer.h"
#include "audio/decoding.h"
#include "audio/emitters.h"
#include "audio/engine_links.h"
#include "audio/sound_assets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

// The voice pool. Audio_GetSoundSourceToPlay appends a voice at index n with slot n and afterwards
// reuses it, so the order matches g_pAudioSources.
std::vector<CNoise*> playingsounds;
std::vector<uint32_t> g_pAudioSources;
// Upper limit for the pool, which is also bounded by the number of sources: a limit of 128 with 64
// sources gives 64 voices. A negative value counts as 0.
int32_t g_AudioVoiceCount = 128;

namespace {

// Given to fading voices, so that they are the first to be taken when the pool is full.
constexpr float kLowest = -3.4028235e38f;

// __LINE__ expands inside this helper and is the same for each call, so step and function have to
// tell the calls apart.
void Check(const char* step, const char* function) { __CheckAL(step, "Audio_Noise", function, __LINE__); }

// The same range ZZAL_AudioGetIds gives to g_AudioQueues: the queue at index 3 has id 200003.
bool IsQueueId(int32_t id) { return id >= 200000 && id <= 299999; }
// Negative ids pass too, so callers still have to test the result of Audio_GetSound.
bool IsAssetLike(int32_t id) { return id < BASE_SOUND_INDEX; }

zzal_result_t Null() { return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n"); }
zzal_result_t NoVoice() { return zzal::error::Set(ZZAL_NO_SUCH_VOICE, "Index did not map to an existing sound instance\n"); }
zzal_result_t NoAsset() { return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio asset\n"); }
// For a live voice whose asset can no longer be found, as opposed to NoVoice, where the handle
// itself is unknown.
zzal_result_t NoVoiceAsset() { return zzal::error::Set(ZZAL_FAILED, "Sound instance did not map to a valid audio asset\n"); }

int32_t SourceState(const CNoise* v, const char* function) {
    int32_t state = 0;
    zzalGetSourcei(v->Source(), 0x1010, &state);
    __CheckAL("Getting source state", "Audio_Noise", function, __LINE__);
    return state;
}

double AssetDuration(const cAudio_Sound* a) { return a != nullptr ? a->metadata.duration : 0.0; }

// The asset an id names, or the asset a live voice of that id plays.
zzal_result_t SoundOf(int32_t id, const cAudio_Sound** out) {
    if (IsAssetLike(id)) {
        *out = Audio_GetSound(id);
        return *out != nullptr ? ZZAL_OK : NoAsset();
    }
    const CNoise* v = Audio_FindLiveVoice(id);
    // This path returns without writing *out, so callers start with a null pointer and test the
    // result first.
    if (v == nullptr) return NoVoice();
    *out = Audio_GetSound(v->asset);
    return *out != nullptr ? ZZAL_OK : NoVoiceAsset();
}

}  // namespace

// ---- playback records ----

AudioPlaybackProperties::AudioPlaybackProperties(const ZZAL_PlaybackProperties& p)
    : kind(p.kind), x(p.x), y(p.y), z(p.z), falloffReference(p.falloffReference), falloffMaximum(p.falloffMaximum),
      falloffFactor(p.falloffFactor), asset(Audio_GetSound(p.sound)), sound(p.sound), emitter(GetEmitter(p.emitter)),
      emitterIndex(p.emitter), priority(static_cast<float>(p.priority)), loop(p.loop ? 1 : 0),
      gain(static_cast<float>(p.gain)), offset(static_cast<float>(p.offset)), pitch(static_cast<float>(p.pitch)),
      listenerMask(p.listenerMask) {}

AudioPlaybackProperties::AudioPlaybackProperties(int32_t s, float p, bool l)
    : asset(Audio_GetSound(s)), sound(s), priority(p), loop(l ? 1 : 0) {}

// Runs before a voice is requested, so that a request which cannot play does not push out a sound
// that is playing. A missing asset fails silently; the other two cases are logged.
bool AudioPlaybackProperties::Invalid(const AudioPlaybackProperties& r) {
    if (r.asset == nullptr) return true;
    if (!g_AudioGroups.IsGroupLoaded(r.asset->group)) {
        const char* name = nullptr;
        // The result is ignored because name stays null on failure, and the message then prints a
        // placeholder.
        ZZAL_AudioGetName(r.sound, &name);
        zzal::log::_prelog(2, "Error: Audio group for %s (%d) is not loaded\n", name != nullptr ? name : "<unnamed>",
                           r.asset->group);
        return true;
    }
    if (r.kind == 2 && r.emitter == nullptr) {
        zzal::log::_prelog(2, "Error: No emitter found for index %d\n", r.emitterIndex);
        return true;
    }
    return false;
}

// ---- value rules ----

namespace AudioPropsCalc {

float CalcGain(const CNoise* v) {
    const cAudio_Sound* a = Audio_GetSound(v->asset);
    float group = 1.0f;
    if (a != nullptr)
        if (const CAudioGroup* g = g_AudioGroups.GetGroup(a->group)) group = g->GetGain();
    const float emitter = v->emitter != nullptr ? v->emitter->gain.Get() : 1.0f;
    const float asset = a != nullptr ? a->gain.Get() : 1.0f;
    return group * emitter * asset * v->gain.Get();
}

// Multiplies the pitches of asset, emitter and voice, then clips to 1/256 up to 256, or up to 4
// for a sound decoded while it plays. Factors 2, 1.5 and 2 give 6, which becomes 4 for a decoded
// sound and stays 6 otherwise.
float CalcPitch(const CNoise* v) {
    const cAudio_Sound* a = Audio_GetSound(v->asset);
    const float p = (a != nullptr ? a->pitch : 1.0f) * (v->emitter != nullptr ? v->emitter->pitch : 1.0f) * v->pitch;
    const bool decoded = a != nullptr && a->DecodedWhilePlaying();
    const float limit = decoded ? 4.0f : 256.0f;
    // NaN needs its own test: every comparison with it is false, so std::max would pass it on and
    // std::min would then return the upper limit.
    const float r = std::isnan(p) ? 1.0f / 256.0f : std::min(limit, std::max(p, 1.0f / 256.0f));
    // Also true for NaN, which is unequal to everything, so that case is logged as well.
    if (r != p) {
        zzal::log::_prelog(3, "Warning: Source pitch was clipped to %f\n", r);
        if (r == 4.0f && decoded)
            zzal::log::_prelog(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
    }
    return r;
}

// An offset given for this voice wins, even 0; only the not_specified marker falls back to the
// asset's start offset.
float CalcOffset(const CNoise* v) {
    if (v->offset != not_specified) return v->offset;
    const cAudio_Sound* a = Audio_GetSound(v->asset);
    return a != nullptr ? a->startOffset : 0.0f;
}

uint32_t CalcListenerMask(const CNoise* v) { return v->listenerMask; }

// An emitter decides the bus for its voices. Others go to the mixer's main bus, or get null while
// there is no mixer.
AudioBus* CalcBus(const CNoise* v) {
    if (v->emitter != nullptr) return v->emitter->GetBus();
    AudioMixer* m = g_pAudioMixer.load();
    return m != nullptr ? m->GetMainBus() : nullptr;
}

}  // namespace AudioPropsCalc

// ---- voices ----

CNoise::CNoise(int32_t poolSlot) : slot(poolSlot), listenerMask(g_GlobalListenerMask) {}

// Leaves the emitter first, so that it does not keep a pointer to a deleted voice.
CNoise::~CNoise() {
    if (emitter != nullptr) emitter->RemoveNoiseFromEmitter(this);
}

bool CNoise::HasSlot() const { return slot >= 0 && static_cast<size_t>(slot) < g_pAudioSources.size(); }

// Yields 0 for a voice without a slot, instead of reading past the source list.
uint32_t CNoise::Source() const { return HasSlot() ? g_pAudioSources[static_cast<size_t>(slot)] : 0; }

// Turns a pooled voice into a new sound instance. The new handle makes older handles for this
// voice stop matching, which is how sync groups notice that it was reused. The emitter pointer is
// overwritten without unlinking, so the voice must have left its former emitter already, as
// Audio_SetNoiseInactive arranges. The voice is not marked active here; whoever starts it does
// that.
void CNoise::LoadProps(const AudioPlaybackProperties& r) {
    handle = g_NoiseHandleIndex++;
    stopping = 0;
    asset = r.sound;
    priority = r.priority;
    // A queue does not loop, whatever the request says.
    loop = (r.asset != nullptr && r.asset->isQueue != 0) ? 0 : r.loop;
    gain.Set(r.gain, 0);
    offset = r.offset;
    pitch = r.pitch;
    listenerMask = r.listenerMask;
    emitter = r.kind == 2 ? r.emitter : nullptr;
    loopStart = r.asset != nullptr ? r.asset->loopStart : 0.0;
    loopEnd = r.asset != nullptr ? r.asset->loopEnd : 0.0;
    if (r.kind == 2 && r.emitter != nullptr) r.emitter->AddNoiseToEmitter(this);
    // Has to come last: the Calc functions used there read the fields assigned above.
    ConfigureSource(r);
}

// Writes the settings to the source in two parts: first those that depend on how the sound is fed,
// then gain, pitch, bus and placement. Sources are reused, so values left by the former sound must
// be overwritten here.
void CNoise::ConfigureSource(const AudioPlaybackProperties& r) {
    const uint32_t s = Source();
    const char* fn = "ConfigureSource";
    const cAudio_Sound* a = r.asset;
    // Looping and the start offset are handled by the decoding task for such a sound, so the
    // source itself gets loop 0 and no buffer.
    if (a != nullptr && a->DecodedWhilePlaying()) {
        zzalSourcei(s, 0x1027, AL_STREAMING), Check("Setting source type", fn);
        zzalSourcei(s, 0x1007, 0), Check("Setting source loop state", fn);
        zzalSourcei(s, 0x1009, 0), Check("Setting source buffer", fn);
        zzalSourcei(s, 0x102D, 0), Check("Setting buffer notifications", fn);
    } else if (a != nullptr && a->isQueue != 0) {
        // The buffer is left alone, since a queue's data may already be waiting on this source.
        zzalSourcei(s, 0x1027, AL_STREAMING), Check("Setting source type", fn);
        zzalSourcei(s, 0x102D, 1), Check("Setting buffer notifications", fn);
    } else {
        zzalSourcei(s, 0x1027, AL_STATIC), Check("Setting source type", fn);
        // A negative buffer id becomes 0. Audio_StartSoundNoise later refuses to start an asset
        // whose buffer is below 1.
        zzalSourcei(s, 0x1009, a != nullptr ? std::max(a->zzalBuffer, 0) : 0), Check("Setting source buffer", fn);
        zzalSourcef(s, 0x1024, AudioPropsCalc::CalcOffset(this)), Check("Setting source offset", fn);
        zzalSourcei(s, 0x1007, r.loop), Check("Setting source loop state", fn);
        zzalSourced(s, 0x1018, loopStart), Check("Setting source loop start", fn);
        zzalSourced(s, 0x1019, loopEnd), Check("Setting source loop end", fn);
        zzalSourcei(s, 0x102D, 0), Check("Setting buffer notifications", fn);
    }
    zzalSourcef(s, 0x100A, AudioPropsCalc::CalcGain(this)), Check("Setting source gain", fn);
    zzalSourcef(s, 0x1003, AudioPropsCalc::CalcPitch(this)), Check("Setting source pitch", fn);
    zzalSourcePtr(s, 0x102A, AudioPropsCalc::CalcBus(this)), Check("Setting source bus", fn);
    zzalcSetListenerMask(AudioPropsCalc::CalcListenerMask(this));
    // Kind 0 is placed relative to the listener at zero distance with no velocity. Kind 1 takes
    // position and falloff from the request and has no velocity, and kind 2 takes all of them from
    // its emitter.
    if (r.kind == 0) {
        zzalSourcef(s, 0x1023, g_Audio_Max_Distance), Check("Setting source max distance", fn);
        zzalSourcei(s, 0x202, 1), Check("Setting source relativity", fn);
        zzalSource3f(s, 0x1004, 0, 0, 0), Check("Setting source position", fn);
        zzalSource3f(s, 0x1006, 0, 0, 0), Check("Setting source velocity", fn);
    } else if (r.kind == 1 || (r.kind == 2 && r.emitter != nullptr)) {
        const CEmitter* e = r.kind == 2 ? r.emitter : nullptr;
        zzalSourcef(s, 0x1023, e != nullptr ? e->falloffMaximum : r.falloffMaximum), Check("Setting source max distance", fn);
        zzalSourcei(s, 0x202, 0), Check("Setting source relativity", fn);
        if (e != nullptr) zzalSource3f(s, 0x1004, e->position[0], e->position[1], e->position[2]);
        else zzalSource3f(s, 0x1004, r.x, r.y, r.z);
        Check("Setting source position", fn);
        if (e != nullptr) zzalSource3f(s, 0x1006, e->velocity[0], e->velocity[1], e->velocity[2]);
        else zzalSource3f(s, 0x1006, 0, 0, 0);
        Check("Setting source velocity", fn);
        zzalSourcef(s, 0x1020, e != nullptr ? e->falloffReference : r.falloffReference),
            Check("Setting source reference distance", fn);
        zzalSourcef(s, 0x1021, e != nullptr ? e->falloffFactor : r.falloffFactor), Check("Setting source rolloff factor", fn);
        zzalSourcei(s, 0xD000, Audio_GetFallOffModel()), Check("Setting source distance model", fn);
    }
}

bool CNoise::GetLoopState() const { return Live() && loop != 0; }
double CNoise::GetLoopStart() const { return Live() ? loopStart : 0.0; }
double CNoise::GetLoopEnd() const { return Live() ? loopEnd : 0.0; }

// A voice that is not live is left unchanged. A decoded voice is looped by its task, so the flag
// travels there as 1.0 or 0.0 instead of being set on the source.
void CNoise::SetLoopState(bool flag) {
    if (!Live()) return;
    loop = flag ? 1 : 0;
    if (decoded != 0) {
        Engine::PushDecodingTaskMessage(handle, {DecodingTask::Message::LoopState, flag ? 1.0 : 0.0});
    } else {
        zzalSourcei(Source(), 0x1007, loop);
        Check("Setting source loop state", "SetLoopState");
    }
}

// Clips the start to between 0 and the loop end, or the duration when no loop end above 0 is set.
// With an end of 8, a start of 10 becomes 8; with an end of 0 and a duration of 5 it becomes 5.
void CNoise::SetLoopStart(double x) {
    if (!Live()) return;
    double c;
    // Written as a negation so that NaN is caught together with negative values.
    if (!(x >= 0.0)) {
        c = 0.0;
        zzal::log::_prelog(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    } else {
        float d = 0.0f;
        const double e = loopEnd > 0.0 ? loopEnd : (ZZAL_AudioGetDuration(asset, &d) == ZZAL_OK ? d : 0.0);
        c = std::min(x, e);
        if (c != x)
            zzal::log::_prelog(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
                               x, c, e);
    }
    loopStart = c;
    if (decoded != 0) {
        Engine::PushDecodingTaskMessage(handle, {DecodingTask::Message::LoopStart, c});
    } else {
        zzalSourced(Source(), 0x1018, c);
        Check("Setting source loop start", "SetLoopStart");
    }
}

// Clips the end to between the loop start and the duration. With a start of 2 and a duration of
// 10, an end of 1 becomes 2 and 12 becomes 10.
void CNoise::SetLoopEnd(double x) {
    if (!Live()) return;
    // An end of 0 is let through although it lies before the loop start, because SetLoopStart
    // treats it as no end being set. A negative end is raised to 0.
    const double s = x > 0.0 ? loopStart : 0.0;
    float d = 0.0f;
    const double dur = ZZAL_AudioGetDuration(asset, &d) == ZZAL_OK ? d : 0.0;
    double c;
    if (s > x) {
        c = s;
        zzal::log::_prelog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x,
                           c, s);
    } else {
        c = std::min(x, dur);
        if (c != x)
            zzal::log::_prelog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, c);
    }
    loopEnd = c;
    if (decoded != 0) {
        Engine::PushDecodingTaskMessage(handle, {DecodingTask::Message::LoopEnd, c});
    } else {
        zzalSourced(Source(), 0x1019, c);
        Check("Setting source loop end", "SetLoopEnd");
    }
}

// The task of a voice of a sound decoded while it plays.
DecodingTask::DecodingTask(cAudio_Sound* sound, CNoise* voice) : queue(Engine::GetBufferQueue()), id(voice->handle) {
    // The voice must have been through LoadProps before this point, since handle, loop points and
    // offset are read from it here.
    if (queue != nullptr) queue->SetName(sound->name.c_str());
    // Sounds that are not streamed are decoded from the compressed bytes in memory; streamed ones
    // read their file, as WAV if the path ends in .wav in any letter case and as Vorbis otherwise.
    if (sound->streamed == 0) {
        stream = std::make_unique<VorbisMemoryStream>(sound->compressedData, sound->compressedSize);
    } else {
        std::string lower = sound->filePath;
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which plain char can hold for non-ASCII letters.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        // The length test comes first, since size() - 4 would wrap around for a shorter path.
        const bool wav = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".wav") == 0;
        if (wav) stream = std::make_unique<WavFileStream>(sound->filePath.c_str());
        else stream = std::make_unique<VorbisFileStream>(sound->filePath.c_str());
    }
    zzalSourcePtr(voice->Source(), 0x102B, queue);
    // The task starts out with the same kinds of message that the setters send later, so it has
    // one way of learning about loop and position.
    messages.push_back({Message::LoopState, voice->loop != 0 ? 1.0 : 0.0});
    messages.push_back({Message::LoopStart, voice->loopStart});
    messages.push_back({Message::LoopEnd, voice->loopEnd});
    // With a start offset of 3 on the asset, a voice offset of -1 seeks to 3, an offset of 5 seeks
    // to 5, and an offset of 0 sends no seek and plays from the beginning.
    if (voice->offset == -1.0f && sound->startOffset > 0.0f) messages.push_back({Message::Seek, sound->startOffset});
    else if (voice->offset > 0.0f) messages.push_back({Message::Seek, voice->offset});
}

// Paused and waiting sources count as playing. The active and stopping flags are not looked at, so
// callers that care test them as well.
bool Audio_NoiseIsPlaying(const CNoise* v) {
    if (v == nullptr || !v->HasSlot()) return false;
    const int32_t s = SourceState(v, "Audio_NoiseIsPlaying");
    return s == AL_PLAYING || s == AL_PAUSED || s == AL_WAITING;
}

bool Audio_NoiseIsPaused(const CNoise* v) {
    if (v == nullptr || v->active == 0 || !v->HasSlot()) return false;
    const int32_t s = SourceState(v, "Audio_NoiseIsPaused");
    if (s == AL_PAUSED) return true;
    if (s != AL_WAITING) return false;
    // A waiting source does not say whether it will come up playing or paused. That is read from
    // the source's resumeState, under the context lock because the source object is accessed
    // directly.
    ALCcontext_struct* c = zzalcGetCurrentContext();
    int32_t resume = 0;
    if (c != nullptr) {
        zzal::lock_guard guard(c->lock);
        if (const ALsource* src = c->FindSource(v->Source())) resume = src->resumeState;
    }
    return resume == AL_PAUSED;
}

// Voices that are fading out are skipped, so a handle stops being found as soon as its fade
// begins, even though the sound can still be heard.
CNoise* Audio_FindLiveVoice(int32_t handle) {
    for (CNoise* v : playingsounds)
        if (v->active != 0 && v->stopping == 0 && v->handle == handle) return v;
    return nullptr;
}

// Looks for a voice in a fixed order: the one a queue already has, an idle one, a new one while
// there is room, and last the playing voice with the lowest priority. It returns null when none
// can be had. The result is inactive, except for a queue voice that is active but no longer
// playing.
CNoise* Audio_GetSoundSourceToPlay(int32_t soundId, float p) {
    cAudio_Sound* a = Audio_GetSound(soundId);
    if (a == nullptr) return nullptr;
    const bool d = a->DecodedWhilePlaying();
    const size_t n = playingsounds.size();
    // A queue must get the same voice again, as its buffers sit on that voice's source. If it is
    // already playing, the request is refused.
    if (a->isQueue != 0) {
        for (CNoise* v : playingsounds) {
            if (v->asset != soundId || v->stopping != 0) continue;
            if (v->active == 0) return v;
            if (Audio_NoiseIsPlaying(v)) {
                zzal::log::_prelog(2, "Error: Can only play one instance of each audio queue\n");
                return nullptr;
            }
            return v;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        CNoise* v = playingsounds[i];
        if (IsQueueId(v->asset)) {
            int32_t queued = 0;
            zzalGetSourcei(v->Source(), 0x1015, &queued);
            __CheckAL("Getting buffers queued", "Audio_Noise", "Audio_GetSoundSourceToPlay", __LINE__);
            // An idle queue voice with buffers still attached is not free; giving it away would
            // lose the queued data.
            if (queued > 0) continue;
        }
        if (v->active == 0 && v->stopping == 0) return v;
    }
    // The new slot equals the current pool size, so it has to be below the number of sources as
    // well as the voice limit.
    if (n < static_cast<size_t>(std::max(g_AudioVoiceCount, 0)) && n < g_pAudioSources.size()) {
        playingsounds.push_back(new CNoise(static_cast<int32_t>(n)));
        return playingsounds.back();
    }
    if (n == 0) return nullptr;
    float best = p;
    CNoise* candidate = nullptr;
    for (CNoise* v : playingsounds)
        if ((d || v->decoded == 0) && v->priority < best) {
            candidate = v;
            best = v->priority;
        }
    if (candidate == nullptr) return nullptr;
    // Has to be immediate, because a fade would leave the source busy when the caller loads the
    // next sound into it.
    Audio_StopSoundNoise(candidate, true);
    return candidate;
}

// Starts a voice that LoadProps has prepared. On failure it takes the voice off the emitter that
// LoadProps added it to and leaves it inactive, so the pool can hand it out again.
bool Audio_StartSoundNoise(cAudio_Sound* a, CNoise* v) {
    const uint32_t s = v->Source();
    if (a->isQueue != 0) {
        int32_t queued = 0, processed = 0;
        zzalGetSourcei(s, 0x1015, &queued);
        zzalGetSourcei(s, 0x1016, &processed);
        zzalGetError();
        // Every attached buffer has been played, or there is none: 3 queued and 3 processed is
        // refused, 3 queued and 1 processed starts.
        if (queued <= processed) {
            zzal::log::_prelog(2, "Error: Audio queue has no queued buffers\n");
            if (v->emitter != nullptr) v->emitter->RemoveNoiseFromEmitter(v);
            return false;
        }
        zzalcSetListenerMask(v->listenerMask);
        zzalSourcePlay(s);
        __CheckAL("Playing source", "Audio_Noise", "Audio_StartSoundNoise", __LINE__);
    } else if (a->DecodedWhilePlaying()) {
        if (!Engine::DecodingRunning()) {
            zzal::log::_prelog(2, "Error: The decoding threads are not running\n");
            if (v->emitter != nullptr) v->emitter->RemoveNoiseFromEmitter(v);
            return false;
        }
        // Must precede the play call, since building the task attaches the buffer queue to the
        // source.
        Engine::DelegateDecodingTask(DecodingTask(a, v));
        zzalSourcePlay(s);
        __CheckAL("Playing source", "Audio_Noise", "Audio_StartSoundNoise", __LINE__);
    } else {
        if (a->zzalBuffer < 1) {
            if (v->emitter != nullptr) v->emitter->RemoveNoiseFromEmitter(v);
            return false;
        }
        zzalBufferDebugName(static_cast<uint32_t>(a->zzalBuffer), a->name.c_str());
        __CheckAL("Setting source buffer name", "Audio_Noise", "Audio_StartSoundNoise", __LINE__);
        zzalSourcePlay(s);
        __CheckAL("Playing source", "Audio_Noise", "Audio_StartSoundNoise", __LINE__);
    }
    v->decoded = a->DecodedWhilePlaying() ? 1 : 0;
    v->active = 1;
    return true;
}

// Returns the new handle, or -1 if the request is invalid, no voice can be had or the start fails.
int32_t Audio_SoundPlay(const AudioPlaybackProperties& r) {
    if (AudioPlaybackProperties::Invalid(r)) return -1;
    CNoise* v = Audio_GetSoundSourceToPlay(r.sound, r.priority);
    if (v == nullptr) return -1;
    // The voice last belonged to another queue. That queue's pointer to it is cleared now, while
    // v->asset still names the queue; LoadProps overwrites it next.
    if (IsQueueId(v->asset) && v->asset != r.sound) {
        if (cAudio_Sound* q = Audio_GetSound(v->asset))
            if (q->queueVoice == v) q->queueVoice = nullptr;
    }
    v->LoadProps(r);
    if (!Audio_StartSoundNoise(r.asset, v)) return -1;
    // Queues are left out of end-of-playback tracking, just as Audio_StopSoundNoise does not
    // register a stoppage for them.
    if (!IsQueueId(r.sound)) g_EndOfPlaybackManager.RegisterPlayback(v->Source(), v->handle, r.sound);
    return v->handle;
}

// Stops at once or starts a fade. While fading, the voice stays active with stopping set, and
// something else must finish it later; otherwise it is released before returning.
void Audio_StopSoundNoise(CNoise* v, bool immediate) {
    if (v == nullptr) return;
    const bool queueVoice = IsQueueId(v->asset);
    // A queue voice is handled even when inactive, since its source may still hold buffers.
    if (v->active == 0 && !queueVoice) return;
    bool stopNow = immediate;
    if (v->stopping != 0) {
        // A second soft stop changes nothing. An immediate one cuts the fade short and skips the
        // registration and the message, which were sent when the fade began.
        if (!immediate) return;
    } else {
        if (!queueVoice) g_EndOfPlaybackManager.RegisterStoppage(v->Source());
        if (v->decoded != 0) Engine::PushDecodingTaskMessage(v->handle, {DecodingTask::Message::Stop, 1.0});
        if (!immediate) {
            uint8_t done = 0;
            zzalSourceFade(v->Source(), &done);
            __CheckAL("Fading source", "Audio_Noise", "Audio_StopSoundNoise", __LINE__);
            // A nonzero flag means that no fade is needed, so the voice goes straight to the
            // release below.
            if (done == 0) {
                v->stopping = 1;
                v->priority = kLowest;
                return;
            }
            stopNow = false;
        }
    }
    if (stopNow) {
        zzalSourceStop(v->Source());
        __CheckAL("Stopping source", "Audio_Noise", "Audio_StopSoundNoise", __LINE__);
    }
    Audio_SetNoiseInactive(v);
}

// Returns a voice to the pool without touching its source, which the caller must have silenced.
// The old handle stays in the voice but is no longer found, because lookups require the active
// flag.
void Audio_SetNoiseInactive(CNoise* v) {
    v->active = 0;
    v->stopping = 0;
    if (v->emitter != nullptr) v->emitter->RemoveNoiseFromEmitter(v);
}

// Does no checks of its own; callers pass only voices that are active and not fading.
void Audio_PauseSoundNoise(CNoise* v) {
    zzalSourcePause(v->Source());
    __CheckAL("Pausing source", "Audio_Noise", "Audio_PauseSoundNoise", __LINE__);
}

// Ignores null, inactive and fading voices, so callers need not filter. The listener mask call
// names no source, so it is repeated with this voice's mask right before playing.
void Audio_ResumeSoundNoise(CNoise* v) {
    if (v == nullptr || v->active == 0 || v->stopping != 0) return;
    zzalcSetListenerMask(v->listenerMask);
    zzalSourcePlay(v->Source());
    __CheckAL("Playing source", "Audio_Noise", "Audio_ResumeSoundNoise", __LINE__);
}

// ---- engine interface: playback ----

zzal_result_t ZZAL_AudioPlay(const ZZAL_PlaybackProperties* props, int32_t* outHandle) {
    // Only null pointers give an error result; a sound that could not be played is reported as
    // handle -1 together with ZZAL_OK.
    if (props == nullptr || outHandle == nullptr) return Null();
    *outHandle = Audio_SoundPlay(AudioPlaybackProperties(*props));
    return ZZAL_OK;
}

// An asset id fades out every voice of that asset. A handle that is no longer live is accepted
// silently, unlike in ZZAL_AudioPause and ZZAL_AudioResume.
zzal_result_t ZZAL_AudioStop(int32_t id) {
    if (IsAssetLike(id)) {
        for (CNoise* v : playingsounds)
            if (v->asset == id) Audio_StopSoundNoise(v, false);
    } else {
        Audio_StopSoundNoise(Audio_FindLiveVoice(id), false);
    }
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioStopAll(bool immediate) {
    for (CNoise* v : playingsounds) Audio_StopSoundNoise(v, immediate);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioPause(int32_t id) {
    if (IsAssetLike(id)) {
        for (CNoise* v : playingsounds)
            if (v->asset == id && v->active != 0 && v->stopping == 0) Audio_PauseSoundNoise(v);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    Audio_PauseSoundNoise(v);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioResume(int32_t id) {
    if (IsAssetLike(id)) {
        for (CNoise* v : playingsounds)
            if (v->asset == id) Audio_ResumeSoundNoise(v);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    Audio_ResumeSoundNoise(v);
    return ZZAL_OK;
}

// Sync groups pause and resume with the voices once they are part of the engine;
// until then there are none.
zzal_result_t ZZAL_AudioPauseAll() {
    for (CNoise* v : playingsounds)
        if (v->active != 0 && v->stopping == 0) Audio_PauseSoundNoise(v);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioResumeAll() {
    for (CNoise* v : playingsounds)
        if (v->active != 0) Audio_ResumeSoundNoise(v);
    return ZZAL_OK;
}

// An unknown or finished handle answers false with ZZAL_OK, whereas ZZAL_AudioIsPaused reports it
// as an error.
zzal_result_t ZZAL_AudioIsPlaying(int32_t id, bool* out) {
    if (out == nullptr) return Null();
    if (IsAssetLike(id)) {
        *out = false;
        for (CNoise* v : playingsounds)
            if (v->asset == id && v->active != 0 && v->stopping == 0 && Audio_NoiseIsPlaying(v)) *out = true;
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    *out = v != nullptr && Audio_NoiseIsPlaying(v);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioIsPaused(int32_t id, bool* out) {
    if (out == nullptr) return Null();
    if (IsAssetLike(id)) {
        *out = false;
        for (CNoise* v : playingsounds)
            if (v->asset == id && v->stopping == 0 && Audio_NoiseIsPaused(v)) *out = true;
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    *out = Audio_NoiseIsPaused(v);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioExists(int32_t id, bool* out) {
    if (out == nullptr) return Null();
    if (IsAssetLike(id)) {
        *out = Audio_GetSound(id) != nullptr;
    } else {
        CNoise* v = Audio_FindLiveVoice(id);
        *out = v != nullptr && Audio_NoiseIsPlaying(v);
    }
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetIdFromVoice(int32_t handle, int32_t* out) {
    if (out == nullptr) return Null();
    CNoise* v = Audio_FindLiveVoice(handle);
    if (v == nullptr) return NoVoice();
    *out = v->asset;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetName(int32_t id, const char** out) {
    if (out == nullptr) return Null();
    int32_t asset = id;
    if (!IsAssetLike(id)) {
        CNoise* v = Audio_FindLiveVoice(id);
        if (v == nullptr) return NoVoice();
        asset = v->asset;
    }
    *out = nullptr;
    // An asset without an entry in the name table, or with an empty name, gives null and still
    // succeeds. The returned text belongs to the table, so it must not be freed or kept past a
    // change there.
    if (asset >= 0 && static_cast<size_t>(asset) < g_AudioAssetNames.size() && !g_AudioAssetNames[asset].empty())
        *out = g_AudioAssetNames[asset].c_str();
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetType(int32_t id, uint32_t* out) {
    if (out == nullptr) return Null();
    const cAudio_Sound* a = Audio_GetSound(id);
    if (a == nullptr) return NoAsset();
    *out = a->streamed != 0 ? 1 : 0;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetFilepath(int32_t id, const char** out) {
    if (out == nullptr) return Null();
    const cAudio_Sound* a = Audio_GetSound(id);
    // The path handed out belongs to the asset and lasts no longer than it does. Sounds that are
    // not streamed give null.
    if (a == nullptr) return NoAsset();
    *out = a->streamed != 0 && !a->filePath.empty() ? a->filePath.c_str() : nullptr;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetCount(int32_t* out) {
    if (out == nullptr) return Null();
    int32_t n = 0;
    // Uses the same conditions as ZZAL_AudioGetIds; the two must change together, as this number
    // tells a caller how much room the ids need.
    for (const cAudio_Sound* a : g_AudioAssets) n += a != nullptr && a->placeholder == 0 ? 1 : 0;
    for (const auto* t : {&g_AudioBufferSounds, &g_AudioQueues, &mStreamSounds})
        for (const cAudio_Sound* a : *t) n += a != nullptr ? 1 : 0;
    *out = n;
    return ZZAL_OK;
}

// There is no size parameter: out needs room for as many entries as ZZAL_AudioGetCount reports,
// and the tables must not change between the two calls.
zzal_result_t ZZAL_AudioGetIds(int32_t* out) {
    if (out == nullptr) return Null();
    int32_t n = 0;
    for (size_t i = 0; i < g_AudioAssets.size(); ++i)
        if (g_AudioAssets[i] != nullptr && g_AudioAssets[i]->placeholder == 0) out[n++] = static_cast<int32_t>(i);
    int32_t base = 100000;
    for (const auto* t : {&g_AudioBufferSounds, &g_AudioQueues, &mStreamSounds}) {
        for (size_t i = 0; i < t->size(); ++i)
            if ((*t)[i] != nullptr) out[n++] = base + static_cast<int32_t>(i);
        // Advances for an empty table too, so each table keeps its range. Index 3 gives 100003 for
        // a buffer sound, 200003 for a queue and 300003 for a stream.
        base += 100000;
    }
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetIdFromName(const char* name, int32_t* out) {
    if (name == nullptr || out == nullptr) return Null();
    auto it = g_AudioAssetIndexByName.find(name);
    if (it == g_AudioAssetIndexByName.end())
        return zzal::error::Set(ZZAL_OUT_OF_RANGE, "Name did not map to an existing audio asset\n");
    *out = it->second;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetGroupId(int32_t id, int32_t* out) {
    if (out == nullptr) return Null();
    const cAudio_Sound* a = nullptr;
    const zzal_result_t found = SoundOf(id, &a);
    if (found != ZZAL_OK) return found;
    *out = a->group;
    return ZZAL_OK;
}

namespace {

// A property read from an asset (for an asset id) or from a live voice.
template <typename T, typename FromAsset, typename FromVoice>
zzal_result_t ReadAssetOrVoice(int32_t id, T* out, FromAsset fromAsset, FromVoice fromVoice) {
    if (out == nullptr) return Null();
    if (IsAssetLike(id)) {
        const cAudio_Sound* a = Audio_GetSound(id);
        if (a == nullptr) return NoAsset();
        *out = fromAsset(*a);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    *out = fromVoice(*v);
    return ZZAL_OK;
}

}  // namespace

// ---- gain, pitch, duration, position, loops ----

zzal_result_t ZZAL_AudioGetGain(int32_t id, float* out) {
    return ReadAssetOrVoice(
        id, out, [](const cAudio_Sound& a) { return a.gain.Get(); },
        [](CNoise& v) { return v.gain.Get(); });
}

// Sends the full product to the source rather than the plain value, which is just one of its
// factors. A voice that is not live only stores the gain.
void setGainForNoiseImmediate(CNoise* v, float gain) {
    v->gain.Set(gain, 0);
    if (v->Live()) {
        zzalSourcef(v->Source(), 0x100A, AudioPropsCalc::CalcGain(v));
        __CheckAL("Setting source gain", "Audio_Noise", "setGainForNoiseImmediate", __LINE__);
    }
}

void setGainForSoundImmediate(int32_t id, float gain) {
    cAudio_Sound* a = Audio_GetSound(id);
    if (a == nullptr) return;
    a->gain.Set(gain, 0);
    for (CNoise* v : playingsounds)
        if (v->asset == id && v->Live()) {
            zzalSourcef(v->Source(), 0x100A, AudioPropsCalc::CalcGain(v));
            __CheckAL("Setting source gain", "Audio_Noise", "setGainForSoundImmediate", __LINE__);
        }
}

zzal_result_t ZZAL_AudioSetGain(int32_t id, double gain, int32_t milliseconds) {
    // Negative values and NaN both fail the comparison and become 0; there is no upper limit.
    const float g = gain >= 0.0 ? static_cast<float>(gain) : 0.0f;
    if (IsAssetLike(id)) {
        cAudio_Sound* a = Audio_GetSound(id);
        if (a == nullptr) return NoAsset();
        // A time of 0 reaches the sources right here. Any other time is only stored with the gain
        // object, and no source is updated in this call.
        if (milliseconds == 0) setGainForSoundImmediate(id, g);
        else a->gain.Set(g, milliseconds);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    if (milliseconds == 0) setGainForNoiseImmediate(v, g);
    else v->gain.Set(g, milliseconds);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetPitch(int32_t id, float* out) {
    return ReadAssetOrVoice(
        id, out, [](const cAudio_Sound& a) { return a.pitch; },
        [](CNoise& v) { return v.pitch; });
}

zzal_result_t ZZAL_AudioSetPitch(int32_t id, double pitch) {
    // This is the smallest positive normal float, so zero, negative and NaN pitches are stored as
    // a tiny positive number, and CalcPitch then raises the result to at least 1/256.
    const double smallest = std::numeric_limits<float>::min();
    const float p = static_cast<float>(pitch >= smallest ? pitch : smallest);
    auto apply = [](CNoise* v) {
        zzalSourcef(v->Source(), 0x1003, AudioPropsCalc::CalcPitch(v));
        __CheckAL("Setting source pitch", "Audio_Noise", "ZZAL_AudioSetPitch", __LINE__);
    };
    if (IsAssetLike(id)) {
        cAudio_Sound* a = Audio_GetSound(id);
        if (a == nullptr) return NoAsset();
        a->pitch = p;
        for (CNoise* v : playingsounds)
            if (v->asset == id && v->Live()) apply(v);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    v->pitch = p;
    apply(v);
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetDuration(int32_t id, float* out) {
    if (out == nullptr) return Null();
    const cAudio_Sound* a = nullptr;
    const zzal_result_t found = SoundOf(id, &a);
    if (found != ZZAL_OK) return found;
    *out = static_cast<float>(AssetDuration(a));
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioSetPlaybackPosition(int32_t id, double seconds) {
    const double p = seconds >= 0.0 ? seconds : 0.0;
    // For an asset this sets where later plays begin and leaves current voices alone. The position
    // must lie below the duration: with 10 seconds, 9.9 is accepted and 10 is refused.
    if (IsAssetLike(id)) {
        if (IsQueueId(id)) return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Audio queues do not support seek operations\n");
        cAudio_Sound* a = Audio_GetSound(id);
        if (a == nullptr) return NoAsset();
        float d = 0.0f;
        ZZAL_AudioGetDuration(id, &d);
        if (!(p < d))
            return zzal::error::Set(ZZAL_OUT_OF_RANGE, "Audio playback position cannot be greater than its duration\n");
        a->startOffset = static_cast<float>(p);
        return ZZAL_OK;
    }
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    cAudio_Sound* a = Audio_GetSound(v->asset);
    if (a == nullptr) return NoVoiceAsset();
    v->offset = static_cast<float>(p);
    if (v->decoded != 0) {
        // Audio already decoded for the old position is dropped before the seek is sent, so that
        // it is not heard after the jump.
        zzalSourceInvalidateBuffers(v->Source());
        __CheckAL("Invalidating source buffers", "Audio_Noise", "ZZAL_AudioSetPlaybackPosition", __LINE__);
        Engine::PushDecodingTaskMessage(v->handle, {DecodingTask::Message::Seek, p});
    } else {
        zzalSourcef(v->Source(), 0x1024, static_cast<float>(p));
        __CheckAL("Setting source offset", "Audio_Noise", "ZZAL_AudioSetPlaybackPosition", __LINE__);
    }
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetPlaybackPosition(int32_t id, float* out) {
    if (out == nullptr) return Null();
    CNoise* v = nullptr;
    // An asset answers with its start offset. Queues are excluded because their position comes
    // from the voice that carries them.
    if (IsAssetLike(id) && !IsQueueId(id)) {
        if (id < 0) return NoVoice();
        const cAudio_Sound* a = Audio_GetSound(id);
        if (a == nullptr) return NoAsset();
        *out = a->startOffset;
        return ZZAL_OK;
    }
    if (IsQueueId(id)) {
        for (CNoise* c : playingsounds)
            if (c->asset == id && c->stopping == 0) {
                v = c;
                break;
            }
        if (v == nullptr) return NoVoice();
        if (Audio_GetSound(id) == nullptr) return NoVoiceAsset();
    } else {
        v = Audio_FindLiveVoice(id);
        if (v == nullptr) return NoVoice();
        if (Audio_GetSound(v->asset) == nullptr) return NoVoiceAsset();
    }
    const int32_t state = SourceState(v, "ZZAL_AudioGetPlaybackPosition");
    // A waiting source has not begun to play, so the answer is the offset it will start from: the
    // voice's own, or the asset's if none was given.
    if (state == AL_WAITING) {
        const cAudio_Sound* a = Audio_GetSound(v->asset);
        *out = v->offset != -1.0f ? v->offset : (a != nullptr ? a->startOffset : 0.0f);
        return ZZAL_OK;
    }
    zzalGetSourcef(v->Source(), 0x1024, out);
    __CheckAL("Getting source offset", "Audio_Noise", "ZZAL_AudioGetPlaybackPosition", __LINE__);
    return ZZAL_OK;
}

namespace {

// The checks that the loop setters share for a voice handle; the live voice or null with the result.
CNoise* LoopVoice(int32_t id, zzal_result_t* result) {
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) {
        *result = NoVoice();
        return nullptr;
    }
    const cAudio_Sound* a = Audio_GetSound(v->asset);
    if (a == nullptr) {
        *result = NoVoiceAsset();
        return nullptr;
    }
    if (a->isQueue != 0 || IsQueueId(v->asset)) {
        *result = zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Audio queues do not support looping operations\n");
        return nullptr;
    }
    *result = ZZAL_OK;
    return v;
}

// The checks of the asset loop setters; the asset and its duration, or null with the result.
cAudio_Sound* LoopAsset(int32_t id, double* duration, zzal_result_t* result) {
    cAudio_Sound* a = Audio_GetSound(id);
    if (a == nullptr) {
        *result = NoAsset();
        return nullptr;
    }
    if (a->isQueue != 0 || IsQueueId(id)) {
        *result = zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Audio queues do not support looping operations\n");
        return nullptr;
    }
    *duration = AssetDuration(a);
    // Also catches NaN. Without a duration there is no upper bound to clip loop points against.
    if (!(*duration > 0.0)) {
        *result = zzal::error::Set(ZZAL_FAILED, "Audio asset did not have a valid duration\n");
        return nullptr;
    }
    *result = ZZAL_OK;
    return a;
}

}  // namespace

zzal_result_t ZZAL_LoopGetState(int32_t id, bool* out) {
    if (out == nullptr) return Null();
    // Only voices have a loop state here; an asset has loop points but no flag to read.
    if (IsAssetLike(id)) return NoVoice();
    CNoise* v = Audio_FindLiveVoice(id);
    if (v == nullptr) return NoVoice();
    *out = v->GetLoopState();
    return ZZAL_OK;
}

zzal_result_t ZZAL_LoopSetState(int32_t id, bool flag) {
    if (IsAssetLike(id)) return NoVoice();
    zzal_result_t r;
    if (CNoise* v = LoopVoice(id, &r)) v->SetLoopState(flag);
    return r;
}

zzal_result_t ZZAL_LoopGetStart(int32_t id, double* out) {
    return ReadAssetOrVoice(
        id, out, [](const cAudio_Sound& a) { return a.loopStart; },
        [](CNoise& v) { return v.GetLoopStart(); });
}

zzal_result_t ZZAL_LoopGetEnd(int32_t id, double* out) {
    return ReadAssetOrVoice(
        id, out, [](const cAudio_Sound& a) { return a.loopEnd; },
        [](CNoise& v) { return v.GetLoopEnd(); });
}

zzal_result_t ZZAL_LoopSetStart(int32_t id, double x) {
    zzal_result_t r;
    if (!IsAssetLike(id)) {
        if (CNoise* v = LoopVoice(id, &r)) v->SetLoopStart(x);
        return r;
    }
    double d = 0.0;
    cAudio_Sound* a = LoopAsset(id, &d, &r);
    if (a == nullptr) return r;
    double c;
    // Follows the clipping rules of CNoise::SetLoopStart, with the asset's own loop end and
    // duration.
    if (!(x >= 0.0)) {
        c = 0.0;
        zzal::log::_prelog(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    } else {
        const double e = a->loopEnd > 0.0 ? a->loopEnd : d;
        c = std::min(x, e);
        if (c != x)
            zzal::log::_prelog(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
                               x, c, e);
    }
    a->loopStart = c;
    // Each voice clips the value again against its own loop end, which may differ from the
    // asset's. Voices that are not live ignore the call.
    for (CNoise* v : playingsounds)
        if (v->asset == id) v->SetLoopStart(c);
    return ZZAL_OK;
}

zzal_result_t ZZAL_LoopSetEnd(int32_t id, double x) {
    zzal_result_t r;
    if (!IsAssetLike(id)) {
        if (CNoise* v = LoopVoice(id, &r)) v->SetLoopEnd(x);
        return r;
    }
    double d = 0.0;
    cAudio_Sound* a = LoopAsset(id, &d, &r);
    if (a == nullptr) return r;
    // As for a voice, 0 is accepted as an end even when the loop start is later, and the result is
    // then passed on to the voices of this asset.
    const double s = x > 0.0 ? a->loopStart : 0.0;
    double c;
    if (s > x) {
        c = s;
        zzal::log::_prelog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x,
                           c, s);
    } else {
        c = std::min(x, std::max(d, 0.0));
        if (c != x)
            zzal::log::_prelog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, c);
    }
    a->loopEnd = c;
    for (CNoise* v : playingsounds)
        if (v->asset == id) v->SetLoopEnd(c);
    return ZZAL_OK;
}

// Hands out one event per call, oldest first; call it until it returns ZZAL_NOTHING, in which case
// *out is left untouched.
zzal_result_t ZZAL_PopEndOfPlaybackEvent(ZZAL_EndOfPlaybackEvent* out) {
    if (out == nullptr) return Null();
    auto& events = g_EndOfPlaybackManager.GetEventQueue();
    if (events.empty()) return ZZAL_NOTHING;
    // Copied before pop_front, which would end the life of a referenced element.
    const EndOfPlaybackData d = events.front();
    events.pop_front();
    out->voiceHandle = d.voiceHandle;
    out->assetIndex = d.assetIndex;
    out->wasStopped = d.wasStopped;
    return ZZAL_OK;
}
