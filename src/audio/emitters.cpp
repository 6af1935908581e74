/*
 * Manages sound emitters and the single listener, and passes their settings on to the sources of
 * playing voices. An emitter's id is its index in g_AudioEmitters; a freed emitter stays there,
 * marked unused, until it is taken again. Gain, pitch, falloff and mask changes go to live voices
 * at once, while positions and velocities are only stored and then sent by Emitters_UpdateSources.
 * Bus changes go through the mixer when there is one, and the mixer reaches emitters through two
 * installed hooks.
 */
#include "audio/emitters.h"

#include "audio/al_core.h"
#include "audio/audio_mixer.h"
#include "audio/engine_links.h"
#include "audio/voices.h"

#include <algorithm>
#include <cmath>

// Copied into an emitter when it is constructed or reset, so a later change does not alter the
// mask of existing emitters.
uint32_t g_GlobalListenerMask = 1;
int32_t g_falloffmodel = 0;
// Owns the emitters. Entries are not erased one by one, because that would shift the ids of those
// behind them.
std::vector<CEmitter*> g_AudioEmitters;
// Owned here and deleted by Emitters_Clear. While it is null, calls that go through ListenerCheck
// return ZZAL_NOT_INITIALISED.
CListener* g_pAudioListener = nullptr;

namespace {

zzal_result_t Null() { return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n"); }
zzal_result_t NoEmitter() {
    return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio emitter\n");
}
zzal_result_t NoMixer() { return zzal::error::Set(ZZAL_NOT_INITIALISED, "Audio mixer has not been initialised\n"); }
zzal_result_t NoBus() { return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Handle did not map to an existing audio bus\n"); }
zzal_result_t NoListener() { return zzal::error::Set(ZZAL_NOT_INITIALISED, "Audio listener has not been initialised\n"); }
zzal_result_t BadListener() {
    return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio listener\n");
}

void Check(const char* step, const char* function) { __CheckAL(step, "Audio_Main", function, __LINE__); }

// Skips the empty slots that RemoveNoiseFromEmitter leaves behind. The callback must not add
// voices to this emitter, since growing the list would invalidate the loop.
template <typename F>
void ForLiveVoices(CEmitter* e, F f) {
    for (CNoise* v : e->voices)
        if (v != nullptr && v->Live()) f(v);
}

// Routing through the mixer keeps each bus's list of linked emitters.
void Route(CEmitter* e, AudioBus* bus) {
    // Without a mixer or a bus there is no list to maintain, so the pointer is set directly. This
    // covers emitters made before the mixer exists, whose bus is then null.
    AudioMixer* m = g_pAudioMixer.load();
    if (m != nullptr && bus != nullptr) m->LinkEmitterToBus(e, bus);
    else e->SetBus(bus);
}

AudioBus* MainBus() {
    AudioMixer* m = g_pAudioMixer.load();
    return m != nullptr ? m->GetMainBus() : nullptr;
}

AudioBus* HookGetBus(CEmitter* e) { return e->GetBus(); }
void HookSetBus(CEmitter* e, AudioBus* bus) { e->SetBus(bus); }

}  // namespace

void Emitters_InstallBusHooks() {
    g_EmitterBusHooks.GetBus = HookGetBus;
    g_EmitterBusHooks.SetBus = HookSetBus;
}

namespace {
// The mixer routes emitters through these.
const bool kHooksInstalled = [] {
    // Runs during static initialisation. ZZAL_EmitterCreate does it again, which only assigns the
    // same two pointers.
    Emitters_InstallBusHooks();
    return true;
}();
}  // namespace

CEmitter::CEmitter() : listenerMask(g_GlobalListenerMask) { Route(this, MainBus()); }

CEmitter::~CEmitter() {
    // Voices can outlive their emitter, so their back pointers are cleared, but only where they
    // still name this one. A voice now tied to another emitter is left alone.
    for (CNoise* v : voices)
        if (v != nullptr && v->emitter == this) v->emitter = nullptr;
    if (AudioMixer* m = g_pAudioMixer.load()) {
        // The bus's list of linked emitters is changed under the mixer lock. Without this removal
        // the bus would keep a pointer to a deleted emitter.
        zzal::lock_guard guard(m->Lock());
        if (bus != nullptr) {
            auto& list = bus->GetLinkedEmitters();
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
    }
}

// Puts a used emitter back to its defaults so that ZZAL_EmitterCreate can hand it out again. It
// also clears inUse, which the caller has to set afterwards.
void CEmitter::Reset() {
    std::fill(position, position + 3, 0.0f);
    std::fill(velocity, velocity + 3, 0.0f);
    inUse = false;
    falloffReference = 100.0f;
    falloffMaximum = 100000.0f;
    falloffFactor = 1.0f;
    gain.Set(1.0f, 0);
    pitch = 1.0f;
    listenerMask = g_GlobalListenerMask;
    // Drops the pointers without deleting the voices. It comes before Route so that SetBus finds
    // no old voices to redirect.
    voices.clear();
    Route(this, MainBus());
}

// Refills the first empty or inactive slot and grows the list only if there is none. With the
// slots A, empty, B, a new voice goes into the middle.
void CEmitter::AddNoiseToEmitter(CNoise* voice) {
    for (CNoise*& v : voices)
        if (v == nullptr || v->active == 0) {
            v = voice;
            return;
        }
    voices.push_back(voice);
}

void CEmitter::RemoveNoiseFromEmitter(CNoise* voice) {
    for (CNoise*& v : voices)
        if (v == voice) {
            // The slot is emptied, not erased, so a loop that is walking the list stays valid. A
            // voice that is not in the list keeps its back pointer.
            v = nullptr;
            voice->emitter = nullptr;
            return;
        }
}

// Changes the pointer and redirects the voices that hold a source slot. It leaves the buses' lists
// of linked emitters alone, so callers in this file go through Route or the mixer.
void CEmitter::SetBus(AudioBus* newBus) {
    bus = newBus;
    for (CNoise* v : voices)
        if (v != nullptr && v->HasSlot()) zzalSourcePtr(v->Source(), 0x102A, bus);
}

// Returns null for a negative id, one past the end or a freed emitter. An id whose slot has been
// taken again resolves to the new emitter.
CEmitter* GetEmitter(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= g_AudioEmitters.size()) return nullptr;
    CEmitter* e = g_AudioEmitters[static_cast<size_t>(id)];
    return e != nullptr && e->inUse ? e : nullptr;
}

int32_t Audio_GetFallOffModel() {
    static const int32_t kCodes[] = {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008};
    // Guards the table lookup; an unknown model is logged and gives -1.
    if (g_falloffmodel < 0 || g_falloffmodel >= 9) {
        zzal::log::_prelog(2, "Audio falloff is an unknown model\n");
        return -1;
    }
    return kCodes[g_falloffmodel];
}

// Sends the stored positions and velocities, so several moves between two calls cost only one
// update per source. The listener follows after the emitters.
void Emitters_UpdateSources() {
    for (CEmitter* e : g_AudioEmitters) {
        if (e == nullptr || !e->inUse) continue;
        for (CNoise* v : e->voices) {
            if (v == nullptr || !v->HasSlot()) continue;
            zzalSource3f(v->Source(), 0x1004, e->position[0], e->position[1], e->position[2]);
            __CheckAL("Setting source position", "Audio_Main", "ZZAL_Tick", __LINE__);
            zzalSource3f(v->Source(), 0x1006, e->velocity[0], e->velocity[1], e->velocity[2]);
            __CheckAL("Setting source velocity", "Audio_Main", "ZZAL_Tick", __LINE__);
        }
    }
    if (g_pAudioListener != nullptr) g_pAudioListener->Update();
}

void Emitters_Clear() {
    // Each destructor detaches its voices and takes the mixer lock to leave its bus, so a mixer
    // that is still set must be usable at this point.
    for (CEmitter* e : g_AudioEmitters) delete e;
    g_AudioEmitters.clear();
    delete g_pAudioListener;
    g_pAudioListener = nullptr;
    g_GlobalListenerMask = 1;
    g_falloffmodel = 0;
}

// ---- emitters ----

zzal_result_t ZZAL_EmitterCreate(int32_t* outId) {
    if (outId == nullptr) return Null();
    Emitters_InstallBusHooks();
    int32_t id = -1;
    // Takes the lowest unused index before growing the list: with slots 0 and 2 in use, the new
    // emitter gets id 1.
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i)
        if (!g_AudioEmitters[i]->inUse) {
            g_AudioEmitters[i]->Reset();
            id = static_cast<int32_t>(i);
            break;
        }
    if (id < 0) {
        g_AudioEmitters.push_back(new CEmitter());
        id = static_cast<int32_t>(g_AudioEmitters.size() - 1);
    }
    // Set last because both Reset and a new emitter leave it unset.
    g_AudioEmitters[static_cast<size_t>(id)]->inUse = true;
    *outId = id;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterFree(int32_t id) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    // The live voices are collected first, since stopping one may change the emitter's own list
    // while it is being walked.
    std::vector<CNoise*> live;
    ForLiveVoices(e, [&live](CNoise* v) { live.push_back(v); });
    for (CNoise* v : live) Audio_StopSoundNoise(v, false);
    // Returns the kept object to the main bus, so its former bus no longer has an unused emitter
    // linked to it.
    Route(e, MainBus());
    e->inUse = false;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterExists(int32_t id, bool* out) {
    if (out == nullptr) return Null();
    *out = GetEmitter(id) != nullptr;
    return ZZAL_OK;
}

// Only stores the position; the voices' sources receive it at the next Emitters_UpdateSources.
zzal_result_t ZZAL_EmitterSetPosition(int32_t id, double x, double y, double z) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    e->position[0] = static_cast<float>(x), e->position[1] = static_cast<float>(y), e->position[2] = static_cast<float>(z);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetVelocity(int32_t id, double x, double y, double z) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    e->velocity[0] = static_cast<float>(x), e->velocity[1] = static_cast<float>(y), e->velocity[2] = static_cast<float>(z);
    return ZZAL_OK;
}

// Writes three floats. The id is checked before the pointer, so a bad id is reported even when out
// is null.
zzal_result_t ZZAL_EmitterGetPosition(int32_t id, float* out) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    if (out == nullptr) return Null();
    std::copy(e->position, e->position + 3, out);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterGetVelocity(int32_t id, float* out) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    if (out == nullptr) return Null();
    std::copy(e->velocity, e->velocity + 3, out);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    e->falloffReference = static_cast<float>(reference);
    e->falloffMaximum = static_cast<float>(maximum);
    e->falloffFactor = static_cast<float>(factor);
    // Live sources are updated at once. Each call is followed by its own check, so an error is
    // reported under the step that caused it.
    ForLiveVoices(e, [e](CNoise* v) {
        zzalSourcef(v->Source(), 0x1020, e->falloffReference), Check("Setting source reference distance", "ZZAL_EmitterSetFalloff");
        zzalSourcef(v->Source(), 0x1023, e->falloffMaximum), Check("Setting source max distance", "ZZAL_EmitterSetFalloff");
        zzalSourcef(v->Source(), 0x1021, e->falloffFactor), Check("Setting source rolloff factor", "ZZAL_EmitterSetFalloff");
    });
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetGain(int32_t id, double gain, int32_t milliseconds) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    // Written as a negated comparison so that NaN becomes 0 as well as negative values.
    if (!(gain >= 0.0)) gain = 0.0;
    e->gain.Set(static_cast<float>(gain), std::max(milliseconds, 0));
    // Each source gets the gain CalcGain works out for its voice, not the raw emitter gain.
    ForLiveVoices(e, [](CNoise* v) {
        zzalSourcef(v->Source(), 0x100A, AudioPropsCalc::CalcGain(v)), Check("Setting source gain", "ZZAL_EmitterSetGain");
    });
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterGetGain(int32_t id, float* out) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    if (out == nullptr) return Null();
    *out = e->gain.Get();
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetPitch(int32_t id, double pitch) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    // NaN also fails this comparison and takes the replacement value.
    if (!(pitch >= 2.2250738585072014e-308)) pitch = 2.2250738585072014e-308;
    e->pitch = static_cast<float>(pitch);
    ForLiveVoices(e, [](CNoise* v) {
        zzalSourcef(v->Source(), 0x1003, AudioPropsCalc::CalcPitch(v)), Check("Setting source pitch", "ZZAL_EmitterSetPitch");
    });
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterGetPitch(int32_t id, float* out) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    if (out == nullptr) return Null();
    *out = e->pitch;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetListenerMask(int32_t id, uint32_t mask) {
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    e->listenerMask = mask;
    ForLiveVoices(e, [mask](CNoise* v) {
        // Overwrites the voice's own mask too, including one set earlier with
        // ZZAL_AudioSetListenerMask.
        v->listenerMask = mask;
        zzalSourceSetListenerMask(v->Source(), AudioPropsCalc::CalcListenerMask(v));
        Check("Setting source listener mask", "ZZAL_EmitterSetListenerMask");
    });
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterGetListenerMask(int32_t id, uint32_t* out) {
    if (out == nullptr) return Null();
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    *out = e->listenerMask;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterSetBus(int32_t id, int32_t busHandle) {
    AudioMixer* m = g_pAudioMixer.load();
    if (m == nullptr) return NoMixer();
    AudioBus* bus = m->GetBusWithHandle(busHandle);
    if (bus == nullptr) return NoBus();
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    // Linking through the mixer, not with SetBus, keeps the buses' lists of emitters in step.
    m->LinkEmitterToBus(e, bus);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EmitterGetBus(int32_t id, int32_t* outHandle) {
    if (outHandle == nullptr) return Null();
    CEmitter* e = GetEmitter(id);
    if (e == nullptr) return NoEmitter();
    if (e->GetBus() == nullptr) return NoBus();
    *outHandle = e->GetBus()->GetHandle();
    return ZZAL_OK;
}

namespace {
// Shared lookup for the bus calls. It returns ZZAL_OK only with a bus in *out, so callers can use
// the pointer without another check.
zzal_result_t BusOf(int32_t handle, AudioBus** out) {
    AudioMixer* m = g_pAudioMixer.load();
    if (m == nullptr) return NoMixer();
    *out = m->GetBusWithHandle(handle);
    return *out == nullptr ? NoBus() : ZZAL_OK;
}
}  // namespace

zzal_result_t ZZAL_BusGetNumEmitters(int32_t busHandle, int32_t* out) {
    if (out == nullptr) return Null();
    AudioBus* bus = nullptr;
    if (zzal_result_t r = BusOf(busHandle, &bus); r != ZZAL_OK) return r;
    int32_t n = 0;
    // Counts emitters in use instead of the bus's linked list, because freed emitters stay linked
    // to the main bus.
    for (CEmitter* e : g_AudioEmitters) n += e->inUse && e->GetBus() == bus ? 1 : 0;
    *out = n;
    return ZZAL_OK;
}

// Applies the same test as ZZAL_BusGetNumEmitters, so the caller needs room for that many ids.
// They are written in ascending order.
zzal_result_t ZZAL_BusGetEmitterIds(int32_t busHandle, int32_t* out) {
    if (out == nullptr) return Null();
    AudioBus* bus = nullptr;
    if (zzal_result_t r = BusOf(busHandle, &bus); r != ZZAL_OK) return r;
    int32_t n = 0;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i)
        if (g_AudioEmitters[i]->inUse && g_AudioEmitters[i]->GetBus() == bus) out[n++] = static_cast<int32_t>(i);
    return ZZAL_OK;
}

zzal_result_t ZZAL_BusClearEmitters(int32_t busHandle) {
    AudioBus* bus = nullptr;
    if (zzal_result_t r = BusOf(busHandle, &bus); r != ZZAL_OK) return r;
    AudioMixer* m = g_pAudioMixer.load();
    // Cleared emitters move to the main bus, so clearing the main bus itself would have no effect
    // and is refused.
    if (bus == m->GetMainBus())
        return zzal::error::Set(ZZAL_NOT_ALLOWED, "Cannot clear emitters on the main audio bus\n");
    for (CEmitter* e : g_AudioEmitters)
        if (e->GetBus() == bus) m->LinkEmitterToMainBus(e);
    return ZZAL_OK;
}

// Reports the highest occupied index, the number of slots and the number in use. After creating
// three emitters and freeing the middle one these are 2, 3 and 2; with none created they are -1, 0
// and 0.
zzal_result_t ZZAL_EngineGetNumEmitters(int32_t* outHighest, int32_t* outSlots, int32_t* outInUse) {
    if (outHighest == nullptr || outSlots == nullptr || outInUse == nullptr) return Null();
    int32_t highest = -1, inUse = 0;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        if (g_AudioEmitters[i] != nullptr) highest = static_cast<int32_t>(i);
        inUse += g_AudioEmitters[i] != nullptr && g_AudioEmitters[i]->inUse ? 1 : 0;
    }
    *outHighest = highest;
    *outSlots = static_cast<int32_t>(g_AudioEmitters.size());
    *outInUse = inUse;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineSetFalloffModel(int32_t model) {
    if (model < 0 || model > 8) return zzal::error::Set(ZZAL_OUT_OF_RANGE, "Value does not map to an audio falloff model\n");
    const int32_t saved = g_falloffmodel;
    g_falloffmodel = model;
    // The public model number is translated to the library's code, so 1 is sent as 0xD001. The
    // range check above keeps the lookup inside its table.
    zzalDistanceModel(Audio_GetFallOffModel());
    __CheckAL("Setting distance model", "Audio_Main", "ZZAL_EngineSetFalloffModel", __LINE__);
    (void)saved;
    return ZZAL_OK;
}

// ---- the listener ----

void CListener::SetPosition(float x, float y, float z) { position[0] = x, position[1] = y, position[2] = z; }
void CListener::SetVelocity(float x, float y, float z) { velocity[0] = x, velocity[1] = y, velocity[2] = z; }
void CListener::SetOrientation(float ax, float ay, float az, float ux, float uy, float uz) {
    lookAt[0] = ax, lookAt[1] = ay, lookAt[2] = az;
    up[0] = ux, up[1] = uy, up[2] = uz;
}

// Sent at once, unlike position, velocity and orientation, which wait for Update.
void CListener::SetGain(float value) {
    gain = value;
    zzalListenerf(0x100A, value);
    __CheckAL("Setting listener gain", "Audio_Listener", "SetGain", __LINE__);
}

void CListener::Update() {
    // Without a current context there is nothing to receive the values. They stay stored and go
    // out with a later call.
    if (zzalcGetCurrentContext() == nullptr) return;
    zzalListener3f(0x1004, position[0], position[1], position[2]);
    __CheckAL("Setting listener position", "Audio_Listener", "Update", __LINE__);
    zzalListener3f(0x1006, velocity[0], velocity[1], velocity[2]);
    __CheckAL("Setting listener velocity", "Audio_Listener", "Update", __LINE__);
    // Both vectors travel in one array, the look-at direction first and the up vector after it.
    const float orientation[6] = {lookAt[0], lookAt[1], lookAt[2], up[0], up[1], up[2]};
    zzalListenerfv(0x100F, orientation);
    __CheckAL("Setting listener orientation", "Audio_Listener", "Update", __LINE__);
}

namespace {
// There is one listener, so index 0 is the only valid one. A missing listener is reported before a
// bad index.
zzal_result_t ListenerCheck(int32_t index) {
    if (g_pAudioListener == nullptr) return NoListener();
    if (index != 0) return BadListener();
    return ZZAL_OK;
}
}  // namespace

zzal_result_t ZZAL_ListenerSetPosition(int32_t index, double x, double y, double z) {
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    g_pAudioListener->SetPosition(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerSetVelocity(int32_t index, double x, double y, double z) {
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    g_pAudioListener->SetVelocity(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz) {
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    g_pAudioListener->SetOrientation(static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(az),
                                     static_cast<float>(ux), static_cast<float>(uy), static_cast<float>(uz));
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerSetGain(int32_t index, float gain) {
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    // Negative values and NaN become 0.
    g_pAudioListener->SetGain(gain >= 0.0f ? gain : 0.0f);
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerGetGain(int32_t index, float* out) {
    if (out == nullptr) return Null();
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    *out = g_pAudioListener->GetGain();
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerGetData(int32_t index, ZZAL_ListenerData* out) {
    if (out == nullptr) return Null();
    if (zzal_result_t r = ListenerCheck(index); r != ZZAL_OK) return r;
    const CListener& l = *g_pAudioListener;
    std::copy(l.position, l.position + 3, out->position);
    std::copy(l.velocity, l.velocity + 3, out->velocity);
    std::copy(l.lookAt, l.lookAt + 3, out->lookAt);
    std::copy(l.up, l.up + 3, out->up);
    return ZZAL_OK;
}

// Returns fixed data, so it also works before a listener exists.
zzal_result_t ZZAL_ListenerGetInfo(int32_t index, ZZAL_ListenerInfo* out) {
    if (index != 0) return BadListener();
    if (out == nullptr) return Null();
    *out = {"default", 1, 0};
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerGetCount(int32_t* out) {
    if (out == nullptr) return Null();
    *out = 1;
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerGetGlobalMask(uint32_t* out) {
    if (out == nullptr) return Null();
    *out = g_GlobalListenerMask;
    return ZZAL_OK;
}

zzal_result_t ZZAL_ListenerSetGlobalMask(uint32_t mask) {
    g_GlobalListenerMask = mask;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioGetListenerMask(int32_t handle, uint32_t* out) {
    if (out == nullptr) return Null();
    // Such a handle gives ZZAL_OK and leaves *out as it was, so a caller should set it beforehand.
    if (handle < BASE_SOUND_INDEX) return ZZAL_OK;
    CNoise* v = Audio_FindLiveVoice(handle);
    if (v == nullptr) return zzal::error::Set(ZZAL_NO_SUCH_VOICE, "Index did not map to an existing sound instance\n");
    *out = v->listenerMask;
    return ZZAL_OK;
}

zzal_result_t ZZAL_AudioSetListenerMask(int32_t handle, uint32_t mask) {
    CNoise* v = handle < BASE_SOUND_INDEX ? nullptr : Audio_FindLiveVoice(handle);
    if (v == nullptr) return zzal::error::Set(ZZAL_NO_SUCH_VOICE, "Index did not map to an existing sound instance\n");
    // Affects this voice only. The emitter keeps its own mask, and a later
    // ZZAL_EmitterSetListenerMask replaces this one.
    v->listenerMask = mask;
    zzalSourceSetListenerMask(v->Source(), AudioPropsCalc::CalcListenerMask(v));
    __CheckAL("Setting source listener mask", "Audio_Main", "ZZAL_AudioSetListenerMask", __LINE__);
    return ZZAL_OK;
}
