/*
 * Plays a list of sounds as one unit: each member gets its own voice, and single vector calls act
 * on all the members' sources together. Play takes the voices, links their sources and starts
 * them; Stop fades them and may leave the group in Stopping until Tick finds no member voice still
 * active. After a successful Play, m_members and m_sources run in the same order. The ZZAL_
 * functions at the end look a group up by id and forward to it, while Play, Pause, Resume and Stop
 * log and ignore a call made in the wrong state.
 */
#include "audio/sync_groups.h"

#include "audio/al_core.h"
#include "audio/decoding.h"
#include "audio/engine_lifecycle.h"
#include "audio/engine_links.h"
#include "audio/sound_assets.h"
#include "audio/voices.h"

#include <cfloat>

namespace {

void Check(const char* step, const char* op) { __CheckAL(step, "SyncGroup", op, __LINE__); }

zzal_result_t Missing() {
    return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio sync group\n");
}

}  // namespace

SyncGroup::SyncGroup(bool loop) : m_loop(loop ? 1 : 0) {}

// A group that is still in use gives its voices back before its member list goes away. The test
// also keeps ForceStop from logging an error for a group that is already stopped.
SyncGroup::~SyncGroup() {
    if (m_state != Stopped) ForceStop();
}

void SyncGroup::Add(int32_t sound) {
    if (m_state != Stopped && m_state != Stopping) {
        zzal::log::_prelog(2, "Error: Cannot add assets to a sync group that isn't stopped\n");
        return;
    }
    m_members.push_back({sound});
    // Grows with m_members, because Stop reads one flag per member by the same index.
    m_stopDone.push_back(0);
}

// Forgets the voices but keeps the sounds, so the same group can be played again. It touches no
// source; callers must have silenced the voices or found them finished.
void SyncGroup::Reset() {
    for (Member& m : m_members) {
        m.voice = nullptr;
        m.handle = -1;
    }
    std::fill(m_stopDone.begin(), m_stopDone.end(), 0);
    m_sources.clear();
    m_state = Stopped;
}

// Members prepared by a play that could not finish give their voices back at
// once, so they do not hold the pool at the highest priority.
void SyncGroup::ReleasePrepared() {
    for (Member& m : m_members) {
        // A voice gets a new handle each time it is loaded, so a handle that differs from the
        // stored one means the voice now plays something else and must be left alone.
        if (m.voice != nullptr && m.voice->handle == m.handle) Audio_StopSoundNoise(m.voice, true);
    }
    // Undoes the link Play made, so a source returned to the pool no longer follows another one.
    for (uint32_t s : m_sources) zzalSourcei(s, 0x102C, 0);
    zzalGetError();
    Reset();
}

void SyncGroup::Play() {
    // A group that is still fading is cut off here, which brings it to Stopped and lets the new
    // play go ahead.
    if (m_state == Stopping) ForceStop();
    if (m_state != Stopped) {
        zzal::log::_prelog(2, "Error: Cannot play a sync group that isn't stopped\n");
        return;
    }
    if (m_members.empty()) {
        zzal::log::_prelog(2, "Error: Cannot play a sync group that contains no tracks\n");
        return;
    }
    m_sources.clear();
    for (Member& m : m_members) {
        // FLT_MAX protects the voice while the group holds it: the pool takes over a voice only if
        // its priority is strictly below that of the request.
        AudioPlaybackProperties r(m.sound, FLT_MAX, m_loop != 0);
        if (AudioPlaybackProperties::Invalid(r)) {
            zzal::log::_prelog(2, "Error: Failed to play sync group - playback configuration was invalid\n");
            ReleasePrepared();
            return;
        }
        CNoise* v = Audio_GetSoundSourceToPlay(m.sound, r.priority);
        if (v == nullptr) {
            zzal::log::_prelog(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
            ReleasePrepared();
            return;
        }
        const uint32_t source = v->Source();
        // The first source gets 0 and the later ones get the id of the first. With sources 5, 6
        // and 7 the values are 0, 5 and 5.
        zzalSourcei(source, 0x102C, m_sources.empty() ? 0 : static_cast<int32_t>(m_sources.front()));
        m_sources.push_back(source);
        v->LoadProps(r);
        v->decoded = r.asset->DecodedWhilePlaying() ? 1 : 0;
        // Must be set before the next member asks for a voice, since the pool hands out inactive
        // voices first and could return this one twice.
        v->active = 1;
        m.voice = v;
        // Read after LoadProps, which is where the voice receives its new handle.
        m.handle = v->handle;
        if (v->decoded != 0)
            Engine::DelegateDecodingTask(DecodingTask(r.asset, v));
        else
            zzalBufferDebugName(static_cast<uint32_t>(r.asset->zzalBuffer), r.asset->name.c_str());
        g_EndOfPlaybackManager.RegisterPlayback(source, v->handle, m.sound);
    }
    // Nothing has sounded until here; the loop only prepares, so a failure at a later member can
    // still be undone by ReleasePrepared.
    zzalSourcePlayv(static_cast<int32_t>(m_sources.size()), m_sources.data());
    Check("Playing sources", "Play");
    m_state = Playing;
}

void SyncGroup::Pause() {
    if (m_state != Playing) {
        zzal::log::_prelog(2, "Error: Cannot pause a sync group that isn't playing\n");
        return;
    }
    zzalSourcePausev(static_cast<int32_t>(m_sources.size()), m_sources.data());
    Check("Pausing sources", "Pause");
    m_state = Paused;
}

void SyncGroup::Resume() {
    if (m_state != Paused) {
        zzal::log::_prelog(2, "Error: Cannot resume a sync group that isn't paused\n");
        return;
    }
    zzalSourcePlayv(static_cast<int32_t>(m_sources.size()), m_sources.data());
    Check("Playing sources", "Resume");
    m_state = Playing;
}

void SyncGroup::Stop() {
    if (m_state != Playing && m_state != Paused) {
        zzal::log::_prelog(2, "Error: Cannot stop a sync group that isn't playing\n");
        return;
    }
    for (Member& m : m_members)
        if (m.voice != nullptr) g_EndOfPlaybackManager.RegisterStoppage(m.voice->Source());
    // One flag per member, cleared first; the fade call sets a flag where the source needs no
    // further fading, and that voice is released below at once.
    m_stopDone.assign(m_members.size(), 0);
    zzalSourceFadev(static_cast<int32_t>(m_sources.size()), m_sources.data(), m_stopDone.data());
    Check("Fading sources", "Stop");
    bool all = true;
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_stopDone[i] != 0) {
            if (m_members[i].voice != nullptr) Audio_SetNoiseInactive(m_members[i].voice);
        } else {
            all = false;
        }
    }
    // If some sources still fade, the group keeps its voices and Tick completes the reset later.
    if (all)
        Reset();
    else
        m_state = Stopping;
}

void SyncGroup::ForceStop() {
    if (m_state == Stopped) {
        zzal::log::_prelog(2, "Error: Cannot force stop a sync group that is already stopped\n");
        return;
    }
    // A group in Stopping is left out because Stop has already registered its stoppages.
    if (m_state == Playing || m_state == Paused)
        for (Member& m : m_members)
            if (m.voice != nullptr) g_EndOfPlaybackManager.RegisterStoppage(m.voice->Source());
    zzalSourceStopv(static_cast<int32_t>(m_sources.size()), m_sources.data());
    Check("Stopping sources", "ForceStop");
    for (Member& m : m_members)
        if (m.voice != nullptr && m.voice->handle == m.handle) Audio_SetNoiseInactive(m.voice);
    Reset();
}

float SyncGroup::GetPlaybackPosition() {
    // The first member's offset stands for the whole group. A stopped or fading group reports 0.
    if ((m_state != Playing && m_state != Paused) || m_sources.empty()) return 0.0f;
    float seconds = 0.0f;
    zzalGetSourcef(m_sources.front(), 0x1024, &seconds);
    Check("Getting source offset", "GetPlaybackPosition");
    return seconds;
}

void SyncGroup::Tick() {
    if (m_state == Stopped) return;
    // One voice that is active under its stored handle keeps the group alive, so the group ends
    // with its longest member. A paused voice stays active and counts too.
    for (const Member& m : m_members)
        if (m.voice != nullptr && m.voice->active != 0 && m.voice->handle == m.handle) return;
    Reset();
}

// ---- engine interface ----

zzal_result_t ZZAL_SyncGroupCreate(bool loop, int32_t* outId) {
    if (outId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    *outId = Engine::CreateSyncGroup(loop);
    return ZZAL_OK;
}

zzal_result_t ZZAL_SyncGroupFree(int32_t id) { return Engine::DestroySyncGroup(id) ? ZZAL_OK : Missing(); }

zzal_result_t ZZAL_SyncGroupAddSound(int32_t id, int32_t sound, int32_t* outIndex) {
    if (outIndex == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    SyncGroup* g = Engine::GetSyncGroup(id);
    if (g == nullptr) return Missing();
    cAudio_Sound* s = Audio_GetSound(sound);
    if (s == nullptr) return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio asset\n");
    // Checked when the sound is added, and again by Play for every member, as the group may have
    // been unloaded in between.
    if (!g_AudioGroups.IsGroupLoaded(s->group))
        return zzal::error::Set(ZZAL_NOT_ALLOWED, "Audio group for asset has not been loaded\n");
    g->Add(sound);
    *outIndex = g->GetSize() - 1;
    return ZZAL_OK;
}

// The forwarded methods return nothing, so ZZAL_OK says only that the id was found; a call refused
// because of the group's state shows up in the log alone.
#define VQ_SYNC_OP(name, call)                             \
    zzal_result_t name(int32_t id) {                       \
        SyncGroup* g = Engine::GetSyncGroup(id);           \
        if (g == nullptr) return Missing();                \
        g->call();                                         \
        return ZZAL_OK;                                    \
    }
VQ_SYNC_OP(ZZAL_SyncGroupPlay, Play)
VQ_SYNC_OP(ZZAL_SyncGroupStop, Stop)
VQ_SYNC_OP(ZZAL_SyncGroupPause, Pause)
VQ_SYNC_OP(ZZAL_SyncGroupResume, Resume)
#undef VQ_SYNC_OP

zzal_result_t ZZAL_SyncGroupGetPlaybackPosition(int32_t id, float* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    SyncGroup* g = Engine::GetSyncGroup(id);
    if (g == nullptr) return Missing();
    *out = g->GetPlaybackPosition();
    return ZZAL_OK;
}

// A paused group counts as playing, as a paused voice does in Audio_NoiseIsPlaying; a fading group
// does not.
zzal_result_t ZZAL_SyncGroupIsPlaying(int32_t id, bool* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    SyncGroup* g = Engine::GetSyncGroup(id);
    if (g == nullptr) return Missing();
    *out = g->GetState() == SyncGroup::Playing || g->GetState() == SyncGroup::Paused;
    return ZZAL_OK;
}

zzal_result_t ZZAL_SyncGroupIsPaused(int32_t id, bool* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    SyncGroup* g = Engine::GetSyncGroup(id);
    if (g == nullptr) return Missing();
    *out = g->GetState() == SyncGroup::Paused;
    return ZZAL_OK;
}
