/*
 * Brings the sound layers up, runs them once per tick and takes them down in a fixed order. Start
 * makes the sources, then a decoding side sized from the same voice count, then the listener, and
 * prepares group 0 at the end. Tick handles ended playback and failed decoding before it updates
 * gains; emitters and groups come last. Stop and Restart both halt the voices, detach the sources
 * and end decoding before they delete voices and sources; Restart then rebuilds for the new count.
 * The g_running flag gates Tick, Stop and Restart.
 */
#include "audio/sound_engine.h"

#include "audio/al_core.h"
#include "audio/decoding.h"
#include "audio/emitters.h"
#include "audio/engine_links.h"
#include "audio/sound_assets.h"
#include "audio/voices.h"

namespace {
bool g_running = false;
}  // namespace

bool SoundEngine_Running() { return g_running; }

void SoundEngine_Start(int32_t voiceCount, int threadMode) {
    // A second start tears the running engine down first, so the source list is not overwritten
    // while it still holds generated sources.
    if (g_running) SoundEngine_Stop();
    Emitters_InstallBusHooks();
    // A negative count becomes 0: with -3 the source list stays empty and no sources are
    // generated.
    g_AudioVoiceCount = voiceCount > 0 ? voiceCount : 0;
    g_pAudioSources.assign(static_cast<size_t>(g_AudioVoiceCount), 0);
    if (!g_pAudioSources.empty()) zzalGenSources(g_AudioVoiceCount, g_pAudioSources.data());
    __CheckAL("Generating sources", "Audio_Main", "SoundEngine_Start", __LINE__);
    Engine::StartDecoding(threadMode, BufferQueuePool::QueueCountForVoices(g_AudioVoiceCount));
    g_pAudioListener = new CListener();
    g_pAudioListener->SetPosition(0, 0, 0);
    g_pAudioListener->SetOrientation(0, 0, 1, 0, 1, 0);
    if (CAudioGroup* g = g_AudioGroups.GetGroup(0)) {
        // The table can hold null slots. The sounds of group 0 are prepared before the group is
        // marked loaded.
        for (cAudio_Sound* s : g_AudioAssets)
            if (s != nullptr && s->group == 0) s->Prepare();
        g->SetLoadState(AGRP_LOADED);
    }
    g_running = true;
}

void SoundEngine_Tick() {
    if (!g_running) return;
    g_EndOfPlaybackManager.ProcessQueue();
    if (DecodingThreadPool* pool = Engine::GetDecodingThreadPool()) {
        for (DecodingTask& t : pool->GetCompletedTasks()) {
            if (t.GetState() != DecodingTask::Failed) continue;
            zzal::log::_prelog(2, "Error: %s", t.GetError().c_str());
            // The lookup may give null, as the voice can have ended before its failed task is seen
            // here.
            if (CNoise* v = Audio_FindLiveVoice(t.GetId())) Audio_StopSoundNoise(v, true);
        }
    }
    RampingParams_UpdateAll();
    for (CNoise* v : playingsounds) {
        if (!v->Live()) continue;
        zzalSourcef(v->Source(), 0x100A, AudioPropsCalc::CalcGain(v));
        __CheckAL("Setting source gain", "Audio_Main", "ZZAL_Tick", __LINE__);
    }
    for (CNoise* v : playingsounds) {
        if (v->active == 0 || !v->HasSlot()) continue;
        int32_t state = 0;
        zzalGetSourcei(v->Source(), 0x1010, &state);
        __CheckAL("Getting source state", "Audio_Main", "ZZAL_Tick", __LINE__);
        if (state == AL_STOPPED || state == AL_INITIAL) Audio_SetNoiseInactive(v);
    }
    Emitters_UpdateSources();
    g_AudioGroups.Update();
}

void SoundEngine_Stop() {
    if (!g_running) return;
    for (CNoise* v : playingsounds) Audio_StopSoundNoise(v, true);
    for (uint32_t source : g_pAudioSources) zzalSourcePtr(source, 0x102B, nullptr);
    // Stopped sources release their queues before the decoding side goes.
    Engine::StopDecoding();
    for (CNoise* v : playingsounds) delete v;
    playingsounds.clear();
    if (!g_pAudioSources.empty()) zzalDeleteSources(static_cast<int32_t>(g_pAudioSources.size()), g_pAudioSources.data());
    zzalGetError();
    g_pAudioSources.clear();
    Emitters_Clear();
    g_EndOfPlaybackManager.Clear();
    rampingParams.clear();
    g_running = false;
}

void SoundEngine_Restart(int32_t voiceCount, int threadMode) {
    if (!g_running) return;
    for (CNoise* v : playingsounds) Audio_StopSoundNoise(v, true);
    for (uint32_t source : g_pAudioSources) zzalSourcePtr(source, 0x102B, nullptr);
    Engine::StopDecoding();
    // Queues point at their voices, so these pointers are cleared before the voices are deleted
    // and would dangle otherwise.
    for (cAudio_Sound* q : g_AudioQueues)
        if (q != nullptr) q->queueVoice = nullptr;
    for (CNoise* v : playingsounds) delete v;
    playingsounds.clear();
    if (!g_pAudioSources.empty()) zzalDeleteSources(static_cast<int32_t>(g_pAudioSources.size()), g_pAudioSources.data());
    __CheckAL("Deleting sources", "Audio_Main", "ZZAL_EngineSetNumVoices", __LINE__);
    g_AudioVoiceCount = voiceCount > 0 ? voiceCount : 0;
    g_pAudioSources.assign(static_cast<size_t>(g_AudioVoiceCount), 0);
    if (!g_pAudioSources.empty()) zzalGenSources(g_AudioVoiceCount, g_pAudioSources.data());
    __CheckAL("Generating sources", "Audio_Main", "Audio_CreateSources", __LINE__);
    Engine::StartDecoding(threadMode, BufferQueuePool::QueueCountForVoices(g_AudioVoiceCount));
}
