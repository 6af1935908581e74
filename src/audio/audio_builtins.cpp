/*
 * Turns script calls into audio facade calls: a typical handler converts its arguments with the
 * ZZGet functions, calls the facade and writes any answer into result through the Set helpers. The
 * play handlers instead fill a ZZAL_PlaybackProperties that starts from the facade's defaults,
 * then start the sound from it; they differ in argument order and in how they place the sound.
 * Handlers with nothing to answer leave result as it was handed in. Scripts reach the handlers by
 * name through one static table, which InitSoundFunctions must walk before a name can be used. The
 * warning hook is set earlier, during static initialisation.
 */
#include "audio/audio_builtins.h"

#include "audio/audio.h"
#include "audio/audio_bus_builtins.h"
#include "audio/audio_facade.h"

#include "core/arguments.h"
#include "platform/device.h"
#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/object_model.h"

#include <cfloat>
#include <cmath>



namespace {

// Releases what the slot holds before overwriting it, because the value handed in may still own
// something. The other Set helpers keep the same order, and a new one must too.
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
}
// The whole 64-bit payload is cleared before the 32-bit write, so no stale upper half is left for
// code that reads v64.
void SetInt(RValue& r, int32_t i) {
    FREE_RValue(&r);
    r.v64 = 0;
    r.v32 = i;
    r.flags = 0;
    r.kind = VALUE_INT32;
}
// A boolean is kept as the double 1.0 or 0.0 in val; only the kind tells it from a real.
void SetBool(RValue& r, bool b) {
    FREE_RValue(&r);
    r.v64 = 0;
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}
// A reference packs its type and index into the 64-bit payload, so the same index under two types
// gives two different values.
void SetRef(RValue& r, uint32_t type, int32_t index) {
    FREE_RValue(&r);
    r.v64 = MakeRef(type, index);
    r.flags = 0;
    r.kind = VALUE_REF;
}

// Resolves argument i as a sound reference and returns its index. No validity callback is passed;
// the typed null pointer picks the matching ZZGetRef overload.
int32_t Sound(RValue* args, int i) { return ZZGetRef(args, i, REFID_SOUND, static_cast<bool (*)(int32_t)>(nullptr), true, false); }
// Same lookup as Sound except for the last flag, which is set here. F_AudioExists uses it, since
// asking about a sound that is not there is a normal question.
int32_t SoundQuiet(RValue* args, int i) {
    return ZZGetRef(args, i, REFID_SOUND, static_cast<bool (*)(int32_t)>(nullptr), true, true);
}
// The bounds test comes first, so a short call never reads past args. An argument passed as
// undefined counts as left out, which lets a script skip one option and still give a later one.
bool Defined(RValue* args, int argc, int i) { return i < argc && KindOf(args[i]) != VALUE_UNDEFINED; }

// The smallest positive normal double. It is the floor for pitch, so zero, a negative number or
// NaN ends up as a tiny positive pitch and not as zero.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// The optional gain, offset, pitch and listener mask at first..first+3, read
// last first, only when the call has between first+1 and first+4 arguments.
void ReadOptional(ZZAL_PlaybackProperties& p, RValue* args, int argc, int first) {
    // With first = 3, calls of 4 to 7 arguments pass. Five arguments supply gain and offset, while
    // pitch and mask keep their defaults; an eighth argument makes the whole optional part be
    // ignored.
    if (argc < first + 1 || argc > first + 4) return;
    if (Defined(args, argc, first + 3)) p.listenerMask = ZZGetUint32(args, first + 3);
    if (Defined(args, argc, first + 2)) {
        const double v = ZZGetReal(args, first + 2);
        // NaN needs its own test because each comparison with it is false, so v < kSmallestNormal
        // alone would let it through.
        p.pitch = (std::isnan(v) || v < kSmallestNormal) ? kSmallestNormal : v;
    }
    if (Defined(args, argc, first + 1)) {
        const double v = ZZGetReal(args, first + 1);
        // Exactly -1.0 is kept as a special value; other negatives and NaN become 0. So -1 stays
        // -1, -0.5 gives 0 and 2.5 stays 2.5.
        p.offset = v == -1.0 ? -1.0 : ((std::isnan(v) || v < 0) ? 0.0 : v);
    }
    if (Defined(args, argc, first)) {
        const double v = ZZGetReal(args, first);
        // A negative or NaN gain becomes silence; there is no upper limit here, so a gain above 1
        // is passed on.
        p.gain = (std::isnan(v) || v < 0) ? 0.0 : v;
    }
}

// The optional third argument of the gain setters. Missing or undefined gives 0, so a two-argument
// call asks for a fade time of zero.
int32_t FadeTime(RValue* args, int argc) { return Defined(args, argc, 2) ? ZZGetInt32(args, 2) : 0; }

// The pointer is tested as well as the kind, so a caller may dereference pObj as soon as this
// returns true.
bool IsStruct(const RValue& v) { return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr; }

// Reads a struct property when the struct has it as its own; false when absent.
bool Own(ZZObjectBase* obj, const char* key, RValue* out) {
    *out = RValue{};
    // VALUE_UNSET marks the slot as not found before the lookup. If the lookup leaves it so, the
    // property is absent, which is different from a property that is present but undefined.
    out->kind = VALUE_UNSET;
    JS_GetOwnProperty(obj, out, key);
    return KindOf(*out) != VALUE_UNSET;
}

// A null obj is stored as VALUE_OBJECT with a null pObj. IsStruct and BusArg test the pointer for
// that reason and refuse such a value.
void SetObject(RValue& r, ZZObjectBase* obj) {
    FREE_RValue(&r);
    r.v64 = 0;
    r.pObj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// The bus struct an argument holds; other values are refused with an error.
AudioBusStruct* BusArg(RValue* args, int i, const char* name) {
    // The m_kind test is what makes the cast below valid; another kind of struct has a different
    // layout behind the same base.
    if (KindOf(args[i]) == VALUE_OBJECT && args[i].pObj != nullptr && args[i].pObj->m_kind == OBJECT_KIND_AUDIOBUS)
        return static_cast<AudioBusStruct*>(args[i].pObj);
    // Script authors count arguments from one, so i = 1 is reported as argument 2. Callers must
    // handle the null that follows; they skip their work and leave result alone.
    ZZError("%s: argument %d is not an AudioBus", name, i + 1);
    return nullptr;
}

// Gives a handler the full signature the registration table expects, so result, argc and args are
// in scope in the bodies below without being written out.
#define B(name) VQ_AUDIO_BUILTIN(name)

// ---- listener ----
B(F_AudioSetListenerPosition) { Audio_ListenerSetPosition(0, ZZGetReal(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2)); }
B(F_AudioSetListenerVelocity) { Audio_ListenerSetVelocity(0, ZZGetReal(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2)); }
// The six components go to the facade as given; nothing here normalises or checks them.
B(F_AudioSetListenerOrientation) {
    Audio_ListenerSetOrientation(0, ZZGetReal(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3),
                                 ZZGetReal(args, 4), ZZGetReal(args, 5));
}
// The handlers ending in N take the listener index from args[0], which moves the numbers one place
// along. The ones without N always address listener 0.
B(F_AudioSetListenerPositionN) {
    Audio_ListenerSetPosition(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3));
}
B(F_AudioSetListenerVelocityN) {
    Audio_ListenerSetVelocity(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3));
}
B(F_AudioSetListenerOrientationN) {
    Audio_ListenerSetOrientation(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3),
                                 ZZGetReal(args, 4), ZZGetReal(args, 5), ZZGetReal(args, 6));
}
B(F_AudioGetListenerData) { SetInt(result, Audio_ListenerGetData(ZZGetInt32(args, 0))); }
// The gain is narrowed to float on the way in, so 0.1 reaches the facade as about 0.100000001.
B(F_AudioSetMasterGain) { Audio_ListenerSetGain(0, static_cast<float>(ZZGetReal(args, 0))); }
B(F_AudioSetMasterGainN) { Audio_ListenerSetGain(ZZGetInt32(args, 0), static_cast<float>(ZZGetReal(args, 1))); }
B(F_AudioGetMasterGainN) { SetReal(result, Audio_ListenerGetGain(ZZGetInt32(args, 0))); }
// The mask is 32 unsigned bits but is answered as a signed integer: with the top bit set it reads
// as a negative number. The bits are unchanged.
B(F_AudioGetListenerMask) { SetInt(result, static_cast<int32_t>(Audio_ListenerGetGlobalMask())); }
B(F_AudioSetListenerMask) { Audio_ListenerSetGlobalMask(ZZGetUint32(args, 0)); }
B(F_AudioGetListenerInfo) { SetReal(result, Audio_ListenerGetInfo(ZZGetInt32(args, 0))); }
B(F_AudioGetListenerCount) { SetReal(result, Audio_ListenerGetCount()); }

// ---- emitters ----
B(F_AudioCreateEmitter) { SetInt(result, Audio_EmitterCreate()); }
B(F_AudioReleaseEmitter) { Audio_EmitterFree(ZZGetInt32(args, 0)); }
B(F_AudioEmitterExists) { SetBool(result, Audio_EmitterExists(ZZGetInt32(args, 0))); }
// The facade hands out the three components together, so a single-axis getter fetches all of them
// and returns one. axis must be 0, 1 or 2, as it indexes v directly.
float EmitterAxis(RValue* args, bool velocity, int axis) {
    float v[3];
    if (velocity)
        Audio_EmitterGetVelocity(ZZGetInt32(args, 0), &v[0], &v[1], &v[2]);
    else
        Audio_EmitterGetPosition(ZZGetInt32(args, 0), &v[0], &v[1], &v[2]);
    return v[axis];
}
B(F_AudioGetEmitterPositionX) { SetReal(result, EmitterAxis(args, false, 0)); }
B(F_AudioGetEmitterPositionY) { SetReal(result, EmitterAxis(args, false, 1)); }
B(F_AudioGetEmitterPositionZ) { SetReal(result, EmitterAxis(args, false, 2)); }
B(F_AudioGetEmitterVelocityX) { SetReal(result, EmitterAxis(args, true, 0)); }
B(F_AudioGetEmitterVelocityY) { SetReal(result, EmitterAxis(args, true, 1)); }
B(F_AudioGetEmitterVelocityZ) { SetReal(result, EmitterAxis(args, true, 2)); }
B(F_AudioSetEmitterPosition) {
    Audio_EmitterSetPosition(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3));
}
B(F_AudioSetEmitterVelocity) {
    Audio_EmitterSetVelocity(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3));
}
B(F_AudioSetEmitterFalloff) {
    Audio_EmitterSetFalloff(ZZGetInt32(args, 0), ZZGetReal(args, 1), ZZGetReal(args, 2), ZZGetReal(args, 3));
}
B(F_AudioGetEmitterGain) { SetReal(result, Audio_EmitterGetGain(ZZGetInt32(args, 0))); }
B(F_AudioSetEmitterGain) {
    // C++ leaves the evaluation order of call arguments open. Reading the fade time and the id
    // into locals first settles it: time, id, then gain. The other two gain setters with a fade do
    // the same.
    const int32_t ms = FadeTime(args, argc);
    const int32_t id = ZZGetInt32(args, 0);
    Audio_EmitterSetGain(id, ZZGetReal(args, 1), ms);
}
B(F_AudioGetEmitterPitch) { SetReal(result, Audio_EmitterGetPitch(ZZGetInt32(args, 0))); }
B(F_AudioSetEmitterPitch) { Audio_EmitterSetPitch(ZZGetInt32(args, 0), ZZGetReal(args, 1)); }
B(F_AudioEmitterGetListenerMask) { SetInt(result, static_cast<int32_t>(Audio_EmitterGetListenerMask(ZZGetInt32(args, 0)))); }
B(F_AudioEmitterSetListenerMask) { Audio_EmitterSetListenerMask(ZZGetInt32(args, 0), ZZGetUint32(args, 1)); }
// Relies on the bus table to turn the emitter's engine handle back into the struct a script
// already knows, so no new struct is made by asking.
B(F_AudioEmitterGetBus) { SetObject(result, Audio_EmitterGetBus(ZZGetInt32(args, 0))); }
B(F_AudioEmitterBus) {
    // The id is converted before the bus is examined, and a refused bus leaves the emitter's
    // current routing untouched.
    const int32_t emitter = ZZGetInt32(args, 0);
    if (AudioBusStruct* bus = BusArg(args, 1, "audio_emitter_bus")) Audio_EmitterSetBus(emitter, bus);
}

// ---- playing ----
B(F_AudioSystem) { SetInt(result, Audio_EngineGetVersion()); }
B(F_Audio_SetFalloff) { Audio_EngineSetFalloffModel(ZZGetInt32(args, 0)); }
B(F_AudioStopSound) { Audio_SoundStop(ZZGetInt32(args, 0)); }
B(F_AudioPauseSound) { Audio_SoundPause(ZZGetInt32(args, 0)); }
B(F_AudioResumeSound) { Audio_SoundResume(ZZGetInt32(args, 0)); }
B(F_AudioPauseAll) { Audio_SoundPauseAll(); }
B(F_AudioResumeAll) { Audio_SoundResumeAll(); }
// Answers with the real 1 or 0 and not with a VALUE_BOOL, unlike F_AudioSystemIsAvailable below.
// Scripts that look at the type of the answer would notice a change.
B(F_AudioIsPlaying) { SetReal(result, Audio_SoundIsPlaying(ZZGetInt32(args, 0)) ? 1 : 0); }
B(F_AudioIsPaused) { SetReal(result, Audio_SoundIsPaused(ZZGetInt32(args, 0)) ? 1 : 0); }
B(F_AudioExists) { SetReal(result, Audio_SoundExists(SoundQuiet(args, 0)) ? 1 : 0); }
B(F_AudioSystemIsAvailable) { SetBool(result, Audio_EngineIsAvailable()); }
// A constant answer that does not consult the engine; F_AudioSystemIsAvailable is the one that
// asks.
B(F_AudioSystemIsInitialised) { SetBool(result, true); }
// Asks the same facade question as F_AudioExists, but reads the argument as a plain integer and
// not as a sound reference.
B(F_AudioSoundIsPlayable) { SetReal(result, Audio_SoundExists(ZZGetInt32(args, 0)) ? 1 : 0); }
B(F_AudioGetType) { SetReal(result, Audio_SoundGetType(ZZGetInt32(args, 0))); }
B(F_AudioSetNumChannels) { Audio_EngineSetNumVoices(ZZGetInt32(args, 0)); }
// The music handlers stay registered so that scripts naming them still find a function. They print
// a console line and touch neither the engine nor their arguments.
B(F_AudioPlayMusic) { dbg_csol->Output("audio_play_music :: deprecated function\n"); }
B(F_AudioStopMusic) { dbg_csol->Output("audio_stop_music :: deprecated function\n"); }
B(F_AudioPauseMusic) { dbg_csol->Output("audio_pause_music :: deprecated function\n"); }
B(F_AudioResumeMusic) { dbg_csol->Output("audio_resume_music :: deprecated function\n"); }
B(F_AudioMusicIsPlaying) {
    dbg_csol->Output("audio_music_is_playing :: deprecated function\n");
    // Still gives a definite answer, so a script that waits for music to end does not wait
    // forever.
    SetBool(result, false);
}
B(F_AudioMusicGain) { dbg_csol->Output("audio_music_gain :: deprecated function\n"); }
B(F_AudioSoundPitch) { Audio_SoundSetPitch(ZZGetInt32(args, 0), ZZGetFloat(args, 1)); }
B(F_AudioStopAll) { Audio_SoundStopAll(false); }
B(F_AudioSoundLength) { SetReal(result, Audio_SoundGetDuration(ZZGetInt32(args, 0))); }
B(F_AudioGetSoundGain) { SetReal(result, Audio_SoundGetGain(ZZGetInt32(args, 0))); }
B(F_AudioGetSoundPitch) { SetReal(result, Audio_SoundGetPitch(ZZGetInt32(args, 0))); }
B(F_AudioGetName) {
    // ZZCreateString fills the slot from scratch, so what it held before is released by hand here.
    FREE_RValue(&result);
    ZZCreateString(&result, Audio_SoundGetName(ZZGetInt32(args, 0)));
}
B(F_Audio_SoundGetAsset) {
    // Maps a playing voice back to the sound it was started from. When the answer is -1, result
    // keeps the value it came in with and no reference is built from -1.
    const int32_t id = Audio_SoundGetIdFromVoice(ZZGetInt32(args, 0));
    if (id != -1) SetRef(result, REFID_SOUND, id);
}
B(F_AudioSetTrackPos) { Audio_SoundSetPlaybackPosition(ZZGetInt32(args, 0), ZZGetFloat(args, 1)); }
B(F_AudioGetTrackPos) { SetReal(result, Audio_SoundGetPlaybackPosition(ZZGetInt32(args, 0))); }
B(F_AudioSoundLoop) { Audio_LoopSetState(ZZGetInt32(args, 0), ZZGetBool(args, 1)); }
B(F_AudioSoundGetLoop) { SetBool(result, Audio_LoopGetState(ZZGetInt32(args, 0))); }
B(F_AudioSoundLoopStart) { Audio_LoopSetStart(ZZGetInt32(args, 0), ZZGetReal(args, 1)); }
B(F_AudioSoundGetLoopStart) { SetReal(result, Audio_LoopGetStart(ZZGetInt32(args, 0))); }
B(F_AudioSoundLoopEnd) { Audio_LoopSetEnd(ZZGetInt32(args, 0), ZZGetReal(args, 1)); }
B(F_AudioSoundGetLoopEnd) { SetReal(result, Audio_LoopGetEnd(ZZGetInt32(args, 0))); }
B(F_AudioSoundGetListenerMask) { SetInt(result, static_cast<int32_t>(Audio_SoundGetListenerMask(ZZGetInt32(args, 0)))); }
B(F_AudioSoundSetListenerMask) { Audio_SoundSetListenerMask(ZZGetInt32(args, 0), ZZGetUint32(args, 1)); }

// ---- groups ----
B(F_Audio_LoadGroup) { SetBool(result, Audio_GroupLoad(ZZGetInt32(args, 0))); }
B(F_Audio_UnloadGroup) { SetBool(result, Audio_GroupUnload(ZZGetInt32(args, 0))); }
B(F_Audio_GroupIsLoaded) { SetBool(result, Audio_GroupIsLoaded(ZZGetInt32(args, 0))); }
B(F_Audio_GroupLoadProgress) { SetReal(result, Audio_GroupGetLoadProgress(ZZGetInt32(args, 0))); }
B(F_Audio_GroupName) {
    FREE_RValue(&result);
    ZZCreateString(&result, Audio_GroupGetName(ZZGetInt32(args, 0)));
}
B(F_Audio_GroupStopAll) { Audio_GroupStopAll(ZZGetInt32(args, 0)); }
B(F_Audio_GroupSetGain) {
    const int32_t ms = FadeTime(args, argc);
    const int32_t id = ZZGetInt32(args, 0);
    Audio_GroupSetGain(id, ZZGetFloat(args, 1), ms);
}
B(F_Audio_GroupGetGain) { SetReal(result, Audio_GroupGetGain(ZZGetInt32(args, 0))); }
// Builds a new script array from ids. With reals set the elements are doubles, otherwise 32-bit
// integers: group assets use integers, bus emitters use reals. An empty list gives an empty array,
// not undefined.
void SetIdArray(RValue& result, const std::vector<int32_t>& ids, bool reals) {
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    // The owner is recorded before the first element is written, and result must already be an
    // array by then because the elements are stored through it.
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue v{};
        if (reals)
            RValue_SetReal(v, ids[i]);
        else {
            v.v32 = ids[i];
            v.kind = VALUE_INT32;
        }
        SET_RValue_Array(&result, &v, nullptr, static_cast<int>(i));
    }
}
B(F_Audio_GroupGetAssets) { SetIdArray(result, Audio_GroupGetAssetIds(ZZGetInt32(args, 0)), false); }
B(F_Audio_SoundGetAudioGroup) { SetInt(result, Audio_SoundGetGroupId(ZZGetInt32(args, 0))); }

// ---- buffer sounds, queues, streams ----
B(F_Audio_FreeBufferSound) { SetBool(result, Audio_BufferSoundFree(ZZGetInt32(args, 0))); }
B(F_Audio_CreatePlayQueue) {
    SetInt(result, Audio_QueueCreate(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2), true));
}
B(F_Audio_FreePlayQueue) { SetBool(result, Audio_QueueFree(ZZGetInt32(args, 0))); }
B(F_Audio_QueueSound) {
    SetInt(result,
           Audio_QueueBuffer(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2), ZZGetInt32(args, 3)));
}
B(F_AudioDestroyStream) { SetReal(result, Audio_StreamFree(ZZGetInt32(args, 0))); }

// ---- recording ----
B(F_Audio_StartRecording) { SetInt(result, Audio_InputStart(ZZGetInt32(args, 0))); }
B(F_Audio_StopRecording) { SetInt(result, Audio_InputStop(ZZGetInt32(args, 0))); }
// In wallpaper mode the recorder list is reported as empty without asking the input side at all.
B(F_Audio_GetRecorderCount) { SetInt(result, g_fDoWallpaper ? 0 : Audio_InputGetCount()); }
// The answer is a ds_map reference, so scripts read the fields with the map functions.
B(F_Audio_GetRecorderInfo) { SetRef(result, REFID_DS_MAP, Audio_InputGetInfo(ZZGetInt32(args, 0))); }

// ---- sync groups ----
B(F_AudioCreateSyncGroup) { SetInt(result, Audio_SyncGroupCreate(ZZGetInt32(args, 0) > 0)); }
B(F_AudioDestroySyncGroup) { Audio_SyncGroupFree(ZZGetInt32(args, 0)); }
B(F_AudioPlayInSyncGroup) {
    // Read into a local so that the group is converted before the sound; inside one call the order
    // would be open.
    const int32_t group = ZZGetInt32(args, 0);
    SetInt(result, Audio_SyncGroupAddSound(group, Sound(args, 1)));
}
B(F_AudioStartSyncGroup) { Audio_SyncGroupPlay(ZZGetInt32(args, 0)); }
B(F_AudioPauseSyncGroup) { Audio_SyncGroupPause(ZZGetInt32(args, 0)); }
B(F_AudioResumeSyncGroup) { Audio_SyncGroupResume(ZZGetInt32(args, 0)); }
B(F_AudioStopSyncGroup) { Audio_SyncGroupStop(ZZGetInt32(args, 0)); }
B(F_AudioSyncGroupGetTrackPos) { SetReal(result, Audio_SyncGroupGetPlaybackPosition(ZZGetInt32(args, 0))); }
// Accepts the call and does nothing, so scripts that still contain it keep running.
B(F_AudioSyncGroupDebug) {}
B(F_AudioSyncGroupIsPlaying) { SetBool(result, Audio_SyncGroupIsPlaying(ZZGetInt32(args, 0))); }
B(F_AudioSyncGroupIsPaused) { SetBool(result, Audio_SyncGroupIsPaused(ZZGetInt32(args, 0))); }

// ---- buses and effects ----
B(F_AudioBusCreate) { SetObject(result, Audio_BusCreate()); }
B(F_AudioBusGetEmitters) {
    if (AudioBusStruct* bus = BusArg(args, 0, "audio_bus_get_emitters"))
        SetIdArray(result, Audio_BusGetEmitterIds(bus), true);
}
B(F_AudioBusClearEmitters) {
    if (AudioBusStruct* bus = BusArg(args, 0, "audio_bus_clear_emitters")) Audio_BusClearEmitters(bus);
}
B(F_AudioDebug) { Audio_EngineSetDebugMode(ZZGetBool(args, 0)); }
B(F_AudioThrowOnError) { Audio_ThrowOnError(ZZGetBool(args, 0)); }
B(F_LinToDb) { SetReal(result, Audio_LinToDb(ZZGetReal(args, 0))); }
B(F_DbToLin) { SetReal(result, Audio_DbToLin(ZZGetReal(args, 0))); }

// The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
// sound name is printed and not interpreted.
void AudioWarning(const char* text) { ZZWarning("%s", text); }

}  // namespace

// ---- exported handlers ----

VQ_AUDIO_BUILTIN(F_AudioPlaySound) {
    // The table registers this handler with -1, so it checks the count itself. The test must stay
    // ahead of the reads of args[0] to args[2].
    if (argc < 3) {
        ZZError("audio_play_sound requires at least 3 arguments");
        return;
    }
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    p.kind = 0;
    p.sound = Sound(args, 0);
    p.priority = ZZGetReal(args, 1);
    p.loop = ZZGetBool(args, 2);
    // Options start at index 3, after sound, priority and loop: a call with four arguments adds a
    // gain, and one with seven also sets the mask.
    ReadOptional(p, args, argc, 3);
    SetReal(result, Audio_SoundPlay(p));
}

VQ_AUDIO_BUILTIN(F_AudioPlaySoundOn) {
    if (argc < 4) {
        ZZError("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    // Kind 2 ties the sound to an emitter, kind 1 to a fixed position, and kind 0 plays it without
    // either.
    p.kind = 2;
    p.emitter = ZZGetInt32(args, 0);
    p.sound = Sound(args, 1);
    // Loop comes before priority here, the reverse of F_AudioPlaySound. Copying the reads from one
    // handler to the other would swap the two.
    p.loop = ZZGetBool(args, 2);
    p.priority = ZZGetReal(args, 3);
    // The emitter's mask serves as the default, so it must be set before ReadOptional, where an
    // explicit eighth argument replaces it. An unknown emitter leaves the general default in
    // place.
    if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGetListenerMask(p.emitter);
    ReadOptional(p, args, argc, 4);
    SetReal(result, Audio_SoundPlay(p));
}

VQ_AUDIO_BUILTIN(F_AudioPlaySoundAt) {
    if (argc < 9) {
        ZZError("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    p.kind = 1;
    p.sound = Sound(args, 0);
    // Loop and priority sit behind the position and falloff numbers, at indexes 7 and 8, which is
    // why nine arguments are the minimum and the options begin at index 9.
    p.loop = ZZGetBool(args, 7);
    p.priority = ZZGetReal(args, 8);
    p.x = static_cast<float>(ZZGetReal(args, 1));
    p.y = static_cast<float>(ZZGetReal(args, 2));
    p.z = static_cast<float>(ZZGetReal(args, 3));
    p.falloffReference = static_cast<float>(ZZGetReal(args, 4));
    p.falloffMaximum = static_cast<float>(ZZGetReal(args, 5));
    p.falloffFactor = static_cast<float>(ZZGetReal(args, 6));
    ReadOptional(p, args, argc, 9);
    SetReal(result, Audio_SoundPlay(p));
}

VQ_AUDIO_BUILTIN(F_AudioPlaySoundExt) {
    // The count is tested first so that args[0] is not read on an empty call.
    if (argc < 1 || !IsStruct(args[0])) {
        ZZError("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    ZZObjectBase* obj = args[0].pObj;
    // A property the struct lacks keeps the default set here, so a struct with just a sound is
    // enough. Without an emitter or a position struct the kind keeps its default too.
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    RValue v;
    if (Own(obj, "sound", &v)) p.sound = INT32_RValue(&v);
    if (Own(obj, "priority", &v)) p.priority = REAL_RValue_Ex(&v);
    if (Own(obj, "loop", &v)) p.loop = BOOL_RValue(&v);
    if (Own(obj, "gain", &v)) {
        const double g = REAL_RValue_Ex(&v);
        // The limits match those in ReadOptional, so a sound behaves alike whether its options
        // come as arguments or in a struct. Change both places together.
        p.gain = (std::isnan(g) || g < 0) ? 0.0 : g;
    }
    if (Own(obj, "offset", &v)) {
        const double o = REAL_RValue_Ex(&v);
        p.offset = o == -1.0 ? -1.0 : ((std::isnan(o) || o < 0) ? 0.0 : o);
    }
    if (Own(obj, "pitch", &v)) {
        const double q = REAL_RValue_Ex(&v);
        p.pitch = (std::isnan(q) || q < kSmallestNormal) ? kSmallestNormal : q;
    }
    // An emitter wins over a position: when both are present the position struct is not read. A
    // position that is not a struct is skipped in silence.
    if (Own(obj, "emitter", &v)) {
        p.kind = 2;
        p.emitter = INT32_RValue(&v);
        if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGetListenerMask(p.emitter);
    } else if (Own(obj, "position", &v) && IsStruct(v)) {
        p.kind = 1;
        ZZObjectBase* pos = v.pObj;
        RValue c;
        if (Own(pos, "x", &c)) p.x = static_cast<float>(REAL_RValue_Ex(&c));
        if (Own(pos, "y", &c)) p.y = static_cast<float>(REAL_RValue_Ex(&c));
        if (Own(pos, "z", &c)) p.z = static_cast<float>(REAL_RValue_Ex(&c));
        if (Own(pos, "falloff_ref", &c)) p.falloffReference = static_cast<float>(REAL_RValue_Ex(&c));
        if (Own(pos, "falloff_max", &c)) p.falloffMaximum = static_cast<float>(REAL_RValue_Ex(&c));
        if (Own(pos, "falloff_fac", &c)) p.falloffFactor = static_cast<float>(REAL_RValue_Ex(&c));
    }
    // Read last so that an explicit mask replaces the one taken from the emitter above.
    if (Own(obj, "listener_mask", &v)) p.listenerMask = static_cast<uint32_t>(INT32_RValue(&v));
    SetReal(result, Audio_SoundPlay(p));
}

VQ_AUDIO_BUILTIN(F_AudioSoundGain) {
    const int32_t ms = FadeTime(args, argc);
    const int32_t id = ZZGetInt32(args, 0);
    Audio_SoundSetGain(id, ZZGetFloat(args, 1), ms);
}

VQ_AUDIO_BUILTIN(F_Audio_CreateBufferSound) {
    // The new sound is returned as a REFID_SOUND reference, the type that Sound asks for, so it
    // can be passed to the play handlers like a built-in asset. Streams below work the same way.
    SetRef(result, REFID_SOUND,
           Audio_BufferSoundCreate(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2), ZZGetInt32(args, 3),
                                   ZZGetInt32(args, 4), ZZGetInt32(args, 5)));
}

VQ_AUDIO_BUILTIN(F_AudioCreateStream) { SetRef(result, REFID_SOUND, Audio_StreamCreate(ZZGetString(args, 0))); }

VQ_AUDIO_BUILTIN(F_AudioEffectCreate) {
    if (argc < 1) {
        ZZError("audio_effect_create requires at least 1 argument");
        return;
    }
    const int32_t type = ZZGetInt32(args, 0);
    ZZObjectBase* initialiser = nullptr;
    // A second argument that is not an object is ignored and not refused; the effect then starts
    // from its default settings.
    if (argc >= 2 && KindOf(args[1]) == VALUE_OBJECT) initialiser = args[1].pObj;
    SetObject(result, Audio_EffectStructCreate(type, initialiser));
}

namespace {

// One registration: the script name, the handler, and the argument count handed to Function_Add.
struct Row {
    const char* name;
    void (*handler)(RValue&, CInstance*, CInstance*, int, RValue*);
    int argc;
};

// The count -1 marks the handlers that take a varying number of arguments and test argc
// themselves. A new handler with optional arguments that uses -1 needs such a test before it reads
// args.
const Row kAudioFunctions[] = {
    {"audio_listener_position", F_AudioSetListenerPosition, 3},
    {"audio_listener_velocity", F_AudioSetListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioSetListenerOrientation, 6},
    {"audio_emitter_create", F_AudioCreateEmitter, 0},
    {"audio_emitter_free", F_AudioReleaseEmitter, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_get_x", F_AudioGetEmitterPositionX, 1},
    {"audio_emitter_get_y", F_AudioGetEmitterPositionY, 1},
    {"audio_emitter_get_z", F_AudioGetEmitterPositionZ, 1},
    {"audio_emitter_position", F_AudioSetEmitterPosition, 4},
    {"audio_emitter_get_vx", F_AudioGetEmitterVelocityX, 1},
    {"audio_emitter_get_vy", F_AudioGetEmitterVelocityY, 1},
    {"audio_emitter_get_vz", F_AudioGetEmitterVelocityZ, 1},
    {"audio_emitter_velocity", F_AudioSetEmitterVelocity, 4},
    {"audio_emitter_falloff", F_AudioSetEmitterFalloff, 4},
    {"audio_emitter_get_gain", F_AudioGetEmitterGain, 1},
    {"audio_emitter_gain", F_AudioSetEmitterGain, 2},
    {"audio_emitter_get_pitch", F_AudioGetEmitterPitch, 1},
    {"audio_emitter_pitch", F_AudioSetEmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_system", F_AudioSystem, 0},
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_falloff_set_model", F_Audio_SetFalloff, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_master_gain", F_AudioSetMasterGain, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_channel_num", F_AudioSetNumChannels, 1},
    {"audio_play_music", F_AudioPlayMusic, 2},
    {"audio_stop_music", F_AudioStopMusic, 0},
    {"audio_pause_music", F_AudioPauseMusic, 0},
    {"audio_resume_music", F_AudioResumeMusic, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_AudioMusicGain, 2},
    {"audio_sound_gain", F_AudioSoundGain, 2},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_listener_set_position", F_AudioSetListenerPositionN, 4},
    {"audio_listener_set_velocity", F_AudioSetListenerVelocityN, 4},
    {"audio_listener_set_orientation", F_AudioSetListenerOrientationN, 7},
    {"audio_listener_get_data", F_AudioGetListenerData, 1},
    {"audio_set_master_gain", F_AudioSetMasterGainN, 2},
    {"audio_get_master_gain", F_AudioGetMasterGainN, 1},
    {"audio_sound_get_gain", F_AudioGetSoundGain, 1},
    {"audio_sound_get_pitch", F_AudioGetSoundPitch, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_get_asset", F_Audio_SoundGetAsset, 1},
    {"audio_sound_set_track_position", F_AudioSetTrackPos, 2},
    {"audio_sound_get_track_position", F_AudioGetTrackPos, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
    {"audio_group_load", F_Audio_LoadGroup, 1},
    {"audio_group_unload", F_Audio_UnloadGroup, 1},
    {"audio_group_is_loaded", F_Audio_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_Audio_GroupLoadProgress, 1},
    {"audio_group_name", F_Audio_GroupName, 1},
    {"audio_group_stop_all", F_Audio_GroupStopAll, 1},
    {"audio_group_set_gain", F_Audio_GroupSetGain, 2},
    {"audio_group_get_gain", F_Audio_GroupGetGain, 1},
    {"audio_group_get_assets", F_Audio_GroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_Audio_SoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_Audio_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_Audio_FreeBufferSound, 1},
    {"audio_create_play_queue", F_Audio_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_Audio_FreePlayQueue, 1},
    {"audio_queue_sound", F_Audio_QueueSound, 4},
    {"audio_start_recording", F_Audio_StartRecording, 1},
    {"audio_stop_recording", F_Audio_StopRecording, 1},
    {"audio_get_recorder_count", F_Audio_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_Audio_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 2},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_debug", F_AudioDebug, 1},
    {"audio_throw_on_error", F_AudioThrowOnError, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};

// Console lines of the facade go through the runtime's warning channel.
const bool kWarningHook = (g_pfnAudioWarning = AudioWarning, true);

}  // namespace

// Takes the rows in table order. The table is constant, so adding a built-in means adding a row
// and its handler, with no change here.
void InitSoundFunctions() {
    for (const Row& row : kAudioFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
