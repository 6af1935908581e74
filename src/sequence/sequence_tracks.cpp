/*
 * Makes and drives what a sequence brings into the room: instances, sounds on emitters and
 * particle systems. The set-up walks go through the whole track tree, nested sequences included,
 * and store an entry for each instance or audio key under a snapshot of g_SeqStack. The handlers,
 * called by the track walk with the track's final matrix, push the same objects to find that entry
 * again, then switch it on or off by the active key and copy the evaluated values to it. Particle
 * systems have no set-up; they are made when their key first becomes active.
 */
#include "sequence/sequence_tracks.h"

#include "audio/audio_facade.h"
#include "audio/effect_bus_hooks.h"
#include "audio/voices.h"
#include "core/gc.h"
#include "core/timing_source.h"
#include "instance/instance.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/room_commands.h"
#include "sequence/audio_effect_tracks.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_player.h"
#include "sprite/particle_systems.h"
#include "sprite/sprites.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Change-mask bits the element's transform setters set.
constexpr uint64_t kElementRotationSet = 0x100;
constexpr uint64_t kElementPositionSet = 0x4000;
// 0x100, 0x4000 and 0x8000 are bits 8, 14 and 15, the same places as kBitRotation, kBitPosition
// and kBitScale in the evaluation masks.
constexpr uint64_t kElementScaleSet = 0x8000;
// Parameter bits of the evaluation masks.
constexpr int kBitRotation = 8, kBitColourMultiply = 10, kBitPosition = 14, kBitScale = 15;
constexpr int kBitImageSpeed = 17, kBitImageIndex = 18;

bool Bit(uint64_t mask, int b) { return (mask & (uint64_t{1} << b)) != 0; }

// The snapshot is the map key of an entry. A lookup succeeds only with the same objects pushed in
// the same order as when the entry was stored, so a key reached through two nested copies has two
// entries.
CSeqStackSnapshot Snapshot() { return CSeqStackSnapshot(g_SeqStack); }

// Puts a position into a sequence's length by its playback mode (no direction).
float IntoLength(const CSequence* s, float p) {
    // For a length of 8 and a position of 10, mode 0 gives 8, mode 1 gives 2 and mode 2 reflects
    // to 6.
    const float L = s->m_length;
    switch (s->m_playbackMode) {
    case 0: return p <= 0 ? 0.0f : std::min(p, L);
    case 1: return (p >= 0 && p < L) ? p : fwrap(p, L);
    case 2: {
        if (p >= 0 && p < L) return p;
        const float a = std::fabs(p);
        const int64_t n = L > 0 ? static_cast<int64_t>(a / L) : 0;
        const float w = fwrap(a, L);
        return n % 2 == 0 ? w : L - w;
    }
    default: return p;
    }
}

// On failure the entry stays as it was, so the caller can tell from a negative instanceID.
// createdBySequence allows a later replacement to destroy the instance. A layerID of -1 creates at
// depth 0 instead of on a layer.
void CreateForEntry(CSequenceInstance* self, SeqInstanceEntry& entry, int32_t object, int32_t layerID) {
    CInstance* created = layerID == -1 ? Command_Create_Depth(object, 0, 0, 0, self, nullptr)
                                       : Command_Create_Layer(object, 0, 0, layerID, self, nullptr);
    if (created == nullptr) return;
    entry.instanceID = created->m_ID;
    entry.createdBySequence = true;
    DeterminePotentialRoot(self, created);
}

}  // namespace

// ---- set-up walks ----

namespace {

// Runs onTrack for each track of the list, its sub-tracks and the sequences nested in its keys.
// Unlike the player's walk it ignores the head and the enabled state, so everything is set up
// before it is reached. onTrack runs with the track on top of the stack and must leave the stack
// as it found it.
template <typename KeyFn>
void SetupWalk(CSequenceInstance* self, CSequenceBaseTrack* first, KeyFn onTrack) {
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_olderSibling) {
        g_SeqStack.Push(track);
        onTrack(track);
        CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
        if (track->m_type == eSTT_Sequence && store != nullptr) {
            for (int32_t i = 0; i < store->m_count; ++i) {
                Keyframe* key = store->m_keys[i];
                // Key, channel and nested sequence are pushed in the order the player uses, so
                // that snapshots taken deeper down match at play time.
                g_SeqStack.Push(key);
                for (auto& [c, channel] : key->m_channels) {
                    if (channel == nullptr || channel->m_keyType != eSeqKey_Sequence) continue;
                    const int32_t index = static_cast<CSequenceTrackKey*>(channel)->m_sequenceIndex;
                    if (index == -1) continue;
                    g_SeqStack.Push(channel);
                    CSequence* nested = g_SequenceManager.GetSequenceFromID(index);
                    // A sequence already on the walk is not entered again, so a cycle ends.
                    bool onWalk = false;
                    for (ZZObjectBase* o : g_SeqStack.items) onWalk = onWalk || o == nested;
                    if (nested != nullptr && !onWalk) {
                        g_SeqStack.Push(nested);
                        SetupWalk(self, nested->m_newestTrack, onTrack);
                        g_SeqStack.Pop();
                    }
                    g_SeqStack.Pop();
                }
                g_SeqStack.Pop();
            }
        }
        // The mask and subject are walked here and again with the sub-tracks below, so onTrack can
        // see a track more than once. The callbacks look in their map first, so a second visit
        // makes no second instance or emitter.
        if (track->m_type == eSTT_ClipMask) {
            CSequenceBaseTrack* mask = nullptr;
            CSequenceBaseTrack* subject = nullptr;
            for (CSequenceBaseTrack* s = track->m_newestSub; s != nullptr; s = s->m_olderSibling) {
                if (mask == nullptr && s->m_type == eSTT_ClipMask_Mask) mask = s;
                if (subject == nullptr && s->m_type == eSTT_ClipMask_Subject) subject = s;
            }
            if (mask != nullptr) SetupWalk(self, mask, onTrack);
            if (subject != nullptr) SetupWalk(self, subject, onTrack);
        }
        SetupWalk(self, track->m_newestSub, onTrack);
        g_SeqStack.Pop();
    }
}

}  // namespace

// Each instance key takes one of three ways: its entry is replaced, an entry without an instance
// gets one, or a new entry is made from the key's object.
void CSequenceInstance::SetupInstances(CSequenceBaseTrack* first, int32_t replace, int32_t replacement,
                                       int32_t layerID) {
    SetupWalk(this, first, [&](CSequenceBaseTrack* track) {
        if (track->m_type != eSTT_Instance) return;
        CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
        if (store == nullptr) return;
        for (int32_t i = 0; i < store->m_count; ++i) {
            Keyframe* key = store->m_keys[i];
            for (auto& [c, channel] : key->m_channels) {
                if (channel == nullptr || channel->m_keyType != eSeqKey_Instance) continue;
                const int32_t object = static_cast<CInstanceTrackKey*>(channel)->m_objectIndex;
                if (object == -1) continue;
                g_SeqStack.Push(key);
                g_SeqStack.Push(channel);
                const CSeqStackSnapshot snap = Snapshot();
                auto it = m_instanceMap.find(snap);
                // A replace value of -3 takes every instance key with an object; other values take
                // the keys of that one object.
                if (replace == -3 || object == replace) {
                    // Only instances the sequence made itself are destroyed; one handed in from
                    // outside lives on when its entry is replaced.
                    if (it != m_instanceMap.end() && it->second.createdBySequence) {
                        if (CInstance* inst = CInstance::ms_ID2Instance.Find(it->second.instanceID))
                            Command_Destroy(inst);
                    }
                    if (it != m_instanceMap.end()) m_instanceMap.erase(it);
                    SeqInstanceEntry entry;
                    entry.keyData = channel;
                    // Values from 10000 up are instance ids, lower ones object indices. 100012 is
                    // entered as that instance, while 5 is entered as object 5 with no instance
                    // yet, which a later set-up call creates. -1 leaves both fields at -1, so the
                    // key stays empty.
                    entry.objectIndex = replacement < 10000 ? replacement : -1;
                    entry.instanceID = replacement >= 10000 ? replacement : -1;
                    entry.createdBySequence = replacement < 10000;
                    m_instanceMap[snap] = entry;
                } else if (it != m_instanceMap.end()) {
                    // Fills an entry left by a replacement, on the object it names rather than the
                    // key's own. An entry that has an instance is not touched, so repeated set-up
                    // is harmless to it.
                    if (it->second.objectIndex != -1 && it->second.instanceID < 0)
                        CreateForEntry(this, it->second, it->second.objectIndex, layerID);
                } else {
                    SeqInstanceEntry entry;
                    entry.keyData = channel;
                    CreateForEntry(this, entry, object, layerID);
                    // A failed creation is not stored, so the next set-up call tries again.
                    if (entry.instanceID >= 0) m_instanceMap[snap] = entry;
                }
                g_SeqStack.Pop();
                g_SeqStack.Pop();
            }
        }
    });
}

void CSequenceInstance::SetupAudioEmitters(CSequenceBaseTrack* first) {
    SetupWalk(this, first, [&](CSequenceBaseTrack* track) {
        if (track->m_type != eSTT_Audio) return;
        CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
        if (store == nullptr) return;
        for (int32_t i = 0; i < store->m_count; ++i) {
            Keyframe* key = store->m_keys[i];
            for (auto& [c, channel] : key->m_channels) {
                if (channel == nullptr || channel->m_keyType != eSeqKey_Audio) continue;
                if (static_cast<CAudioTrackKey*>(channel)->m_soundIndex == -1) continue;
                g_SeqStack.Push(key);
                g_SeqStack.Push(channel);
                const CSeqStackSnapshot snap = Snapshot();
                // Each audio key gets its own emitter, once per path. If none could be made no
                // entry is stored, and the audio handler then passes over the key.
                if (m_audioMap.find(snap) == m_audioMap.end()) {
                    const int32_t emitter = Audio_EmitterCreate();
                    if (Audio_EmitterExists(emitter)) m_audioMap[snap] = SeqAudioEntry{-1, 1, emitter};
                }
                g_SeqStack.Pop();
                g_SeqStack.Pop();
            }
        }
    });
}

// ---- audio tracks ----

void SequenceTracks_HandleAudio(CSequence* sequence, CSequenceInstance* instance, TrackEval& values,
                                const zzMatrix& m, CSequenceBaseTrack* track, float head, float previousHead,
                                float direction) {
    // Cleared so that scripts reading the track see no emitter or sound unless an active key sets
    // them below.
    values.kindValue[0] = -1;
    values.kindValue[1] = -1;
    CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr) return;
    int32_t active = FindActiveKeyframeIndex(store, head, sequence->m_length, true);
    // No active key means each key takes the stopping branch below, so pausing, finishing and
    // hiding need no code of their own.
    if (instance->m_finished || instance->m_paused || !track->visible()) active = -1;
    // The three volumes multiply: 0.5 on the track and 0.8 on the instance with a sequence volume
    // of 1 give 0.4.
    const float gain = values.gain * instance->m_volume * sequence->m_volume;
    const float x = m.m[12], y = m.m[13];
    for (int32_t i = 0; i < store->m_count; ++i) {
        Keyframe* key = store->m_keys[i];
        for (auto& [c, object] : key->m_channels) {
            if (object == nullptr || object->m_keyType != eSeqKey_Audio) continue;
            auto* channel = static_cast<CAudioTrackKey*>(object);
            g_SeqStack.Push(key);
            g_SeqStack.Push(channel);
            // The player has already pushed the path down to the track; key and channel complete
            // the snapshot the set-up stored.
            auto it = instance->m_audioMap.find(Snapshot());
            g_SeqStack.Pop();
            g_SeqStack.Pop();
            if (it == instance->m_audioMap.end()) continue;
            SeqAudioEntry& entry = it->second;
            if (i != active) {
                // The sound is stopped once and then marked as gone; the emitter stays for the
                // next time the key is active.
                if (entry.soundInstance >= 0) {
                    Audio_SoundStop(entry.soundInstance);
                    entry.soundInstance = -1;
                    if (track->m_bus != nullptr) AudioEffectBus().busClearEmitters(track->m_bus);
                }
                continue;
            }
            // A sound cannot follow a head that turns round or jumps against its direction. For a
            // sound playing forwards, a loop from 59 back to 2 gives -57, so it is stopped here
            // and started again below at the new offset.
            if (entry.soundInstance >= 0 && (static_cast<float>(entry.playDirection) * direction < 0 ||
                                            (head - previousHead) * static_cast<float>(entry.playDirection) < 0)) {
                Audio_SoundStop(entry.soundInstance);
                entry.soundInstance = -1;
                if (track->m_bus != nullptr) AudioEffectBus().busClearEmitters(track->m_bus);
            }
            bool update = true;
            if (entry.soundInstance < 0) {
                entry.playDirection = static_cast<int32_t>(direction);
                if (track->m_bus != nullptr) AudioEffectBus().emitterSetBus(entry.emitter, track->m_bus);
                ZZAL_PlaybackProperties props = Audio_PlaybackPropsCreate();
                props.kind = 2;
                props.sound = channel->m_soundIndex;
                props.priority = 1;
                props.loop = channel->m_playbackMode == 1;
                props.emitter = entry.emitter;
                // Frames into the sound, counted from the end when playing backwards: a key at 10
                // with length 20 and the head at 25 gives 10 + 20 - 1 - 25 = 4. Dividing by the
                // rate turns frames into time, so 30 frames at speed 30 become 1.
                float offset = entry.playDirection >= 1 ? head - key->m_time
                                                        : std::max(0.0f, key->m_time + key->m_length - 1 - head);
                const float rate = sequence->m_playbackSpeed * instance->m_speedScale;
                if (rate > 0) offset /= rate;
                props.offset = offset;
                // The emitter is placed before the sound starts, so its first moment is not heard
                // from the old position.
                if (Audio_EmitterExists(entry.emitter)) Audio_EmitterSetPosition(entry.emitter, x, y, 0);
                entry.soundInstance = Audio_SoundPlay(props);
                // If the sound did not start, the emitter is left alone and the next evaluation
                // tries again, since soundInstance is still negative.
                update = entry.soundInstance != -1;
            }
            if (update && Audio_EmitterExists(entry.emitter)) {
                Audio_EmitterSetGain(entry.emitter, gain, 0);
                Audio_EmitterSetPitch(entry.emitter, values.pitch);
                Audio_EmitterSetFalloff(entry.emitter, values.falloffRef, values.falloffMax, values.falloffFactor);
                Audio_EmitterSetPosition(entry.emitter, x, y, 0);
                AudioTrack_UpdateBusLayout(track);
                // The bus can differ from the one set when the sound started, so a sound already
                // playing is moved over to it.
                if (track->m_bus != nullptr && AudioEffectBus().emitterGetBus(entry.emitter) != track->m_bus)
                    AudioEffectBus().emitterSetBus(entry.emitter, track->m_bus);
            }
            values.kindValue[0] = entry.emitter;
            values.kindValue[1] = entry.soundInstance;
        }
    }
}

// ---- instance tracks ----

void SequenceTracks_HandleInstance(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                   TrackEval& values, const zzMatrix& m, CSequenceBaseTrack* track, float head) {
    // Stays -4, no instance, unless the active key's instance is found below.
    values.kindValue[0] = -4;
    CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr) return;
    const int32_t active = FindActiveKeyframeIndex(store, head, sequence->m_length, true);
    const float m00 = m.m[0], m01 = m.m[1], m10 = m.m[4], m11 = m.m[5];
    // Takes the matrix apart into angle and scales. The minus sign turns the angle to the room's
    // counter-clockwise degrees: m00 = 0 and m01 = -1 give 90. The scales are the lengths of the
    // two rows, so they come out positive.
    float angle = std::atan2(m01, m00) * -57.2957763671875f;
    float sx = std::sqrt(m00 * m00 + m01 * m01);
    float sy = std::sqrt(m10 * m10 + m11 * m11);
    // A negative determinant means one axis is mirrored, and the evaluated rotation decides which.
    // With rotation 0, m00 = -1, m01 = 0 and m11 = 1 the angle comes out as -180, which does not
    // match, so x is flipped and the angle becomes -360, the same as 0. Had it matched, y would be
    // flipped.
    if (m00 * m11 - m01 * m10 < 0) {
        if (std::fabs(angle - values.rotation) <= 0.0001f) {
            sy = -sy;
        } else {
            sx = -sx;
            angle -= 180;
        }
    }
    // This mask already includes the parents' parameters, so a position set on a parent track
    // moves the instance as well.
    const uint64_t set = values.setMask;
    const uint64_t changes = element != nullptr ? element->m_dirtyFlags : 0;
    const CLayer* layer = element != nullptr ? element->m_pLayer : nullptr;
    const bool layerOffset = layer != nullptr && (layer->m_xoffset != 0 || layer->m_yoffset != 0);
    const uint32_t blend = element != nullptr ? element->m_imageBlend : 0xFFFFFFFFu;
    const float alpha = element != nullptr ? element->m_imageAlpha : 1.0f;
    const bool white = (blend & 0xFFFFFFu) == 0xFFFFFFu;
    for (int32_t i = 0; i < store->m_count; ++i) {
        Keyframe* key = store->m_keys[i];
        for (auto& [c, channel] : key->m_channels) {
            if (channel == nullptr || channel->m_keyType != eSeqKey_Instance) continue;
            g_SeqStack.Push(key);
            g_SeqStack.Push(channel);
            auto it = instance->m_instanceMap.find(Snapshot());
            g_SeqStack.Pop();
            g_SeqStack.Pop();
            if (it == instance->m_instanceMap.end() || it->second.instanceID < 0) continue;
            CInstance* inst = CInstance::ms_ID2Instance.Find(it->second.instanceID);
            if (inst == nullptr) continue;
            // Done for the keys that are not active too, so that each instance of the track knows
            // its sequence from the first evaluation on.
            inst->m_Instflags |= INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CREATED;
            inst->m_pSequenceInstance = instance;
            DeterminePotentialRoot(inst, instance);
            // An instance outside its key is hidden, not destroyed, and keeps its other values
            // until the key is active again.
            if (i != active) {
                inst->m_Instflags &= ~INSTANCE_FLAG_VISIBLE;
                continue;
            }
            values.kindValue[0] = inst->m_ID;
            inst->m_Instflags |= INSTANCE_FLAG_VISIBLE;
            // Each transform is written only if the track sets it or the element changed it.
            // Otherwise the instance keeps its own, so its code can still move or turn it.
            if ((inst->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0 || Bit(set, kBitPosition) ||
                (changes & kElementPositionSet) != 0 || layerOffset)
                inst->SetPosition(m.m[12], m.m[13]);
            if (Bit(set, kBitRotation) || (changes & kElementRotationSet) != 0) inst->SetImageAngle(angle);
            if (Bit(set, kBitScale) || (changes & kElementScaleSet) != 0) {
                inst->SetImageScaleX(sx);
                inst->SetImageScaleY(sy);
            }
            if (Bit(set, kBitColourMultiply) || !white || alpha != 1) {
                // Colour is built channel by channel from the low byte up: an element channel of
                // 128 times 0.5 gives 64. The clamp comes before the shift, as a factor above 1
                // would otherwise spill into the next channel.
                uint32_t out = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const float e = static_cast<float>((blend >> (8 * ch)) & 0xFF);
                    const float v = white ? values.colourMultiply[ch] * 255.0f
                                          : (e / 255.0f) * values.colourMultiply[ch] * 255.0f;
                    out |= static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)) << (8 * ch);
                }
                inst->i_imageblend = out;
                inst->i_imagealpha = values.colourMultiply[3] * alpha;
                // Tested after the setters above, so it sees the scale and angle of this step.
                const bool plain = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
                                   out == 0xFFFFFFu && inst->i_imagealpha == 1;
                if (plain)
                    inst->m_Instflags |= INSTANCE_FLAG_PLAIN_IMAGE;
                else
                    inst->m_Instflags &= ~INSTANCE_FLAG_PLAIN_IMAGE;
            }
            if (Bit(set, kBitImageSpeed)) inst->i_imagespeed = values.imageSpeed;
            // An evaluated index wins over a speed. With only a speed, the image is worked out
            // from the distance the evaluation gathered.
            if (Bit(set, kBitImageIndex)) {
                inst->i_imageindex = values.imageIndex;
            } else if (Bit(set, kBitImageSpeed)) {
                const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
                const CSequence* frames = sprite != nullptr ? sprite->m_pSequence : nullptr;
                if (frames != nullptr && values.animDistance >= 0 && sequence->m_playbackSpeed != 0) {
                    // Converts sequence frames to sprite frames. A sprite at 15 a second in a
                    // sequence at 60 gives 0.25, so a distance of 20 is frame position 5. A
                    // per-step sprite speed of 1 at 60 steps a second in a sequence at 30 gives 2.
                    const float ratio =
                            frames->m_playbackSpeedType == 0
                                    ? frames->m_playbackSpeed / sequence->m_playbackSpeed
                                    : static_cast<float>(g_GameTimer.GetFPS()) / sequence->m_playbackSpeed *
                                              frames->m_playbackSpeed;
                    const float p = IntoLength(frames, ratio * values.animDistance);
                    CSequenceBaseTrack* ft = frames->m_newestTrack;
                    CKeyFrameStore* fs = ft != nullptr && ft->m_type == eSTT_SpriteFrames ? ft->getKeyframeStore()
                                                                                           : nullptr;
                    if (fs != nullptr) {
                        const int32_t k = FindActiveKeyframeIndex(fs, p, frames->m_length, true);
                        const auto* fk = k >= 0 ? static_cast<const CSpriteFramesTrackKey*>(
                                                          Sequence_ChannelObject(fs->m_keys[k]))
                                                : nullptr;
                        // The position is looked up in the sprite's frames track, as frames may
                        // have uneven lengths; -1 is used where no frame key covers it.
                        inst->i_imageindex = fk != nullptr && fk->m_keyType == eSeqKey_SpriteFrames
                                                     ? static_cast<float>(fk->m_imageIndex)
                                                     : -1.0f;
                    }
                }
            }
        }
    }
}

// ---- particle tracks ----

void SequenceTracks_HandleParticle(CSequence* sequence, CSequenceInstance* instance, TrackEval& values,
                                   const zzMatrix& m, CSequenceBaseTrack* track, float head) {
    values.kindValue[0] = -1;
    CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
    const int32_t active = store != nullptr ? FindActiveKeyframeIndex(store, head, sequence->m_length, true) : -1;
    auto* channel = active >= 0 ? static_cast<CParticleTrackKey*>(Sequence_ChannelObject(store->m_keys[active]))
                                : nullptr;
    // A key of another kind counts as no key, which also ends a system that is still running.
    if (channel != nullptr && channel->m_keyType != eSeqKey_Particle) channel = nullptr;
    g_SeqStack.Push(track);
    // The snapshot ends at the track, not at the key, so a track has one system at a time and the
    // entry's keyData tells which key made it.
    const CSeqStackSnapshot snap = Snapshot();
    auto it = instance->m_particleMap.find(snap);
    // Runs when another key takes over and also when none is active, as channel is then null. The
    // entry itself stays for reuse.
    if (it != instance->m_particleMap.end() && it->second.systemID >= 0 && it->second.keyData != channel) {
        ParticleSystem_Destroy(it->second.systemID);
        it->second.systemID = -1;
    }
    CParticleSystem* asset = channel != nullptr ? CParticleSystem::Get(channel->m_particleSystemIndex) : nullptr;
    if (asset == nullptr) {
        // The track pushed above has to come off on every way out, or all later snapshots would be
        // wrong.
        g_SeqStack.Pop();
        return;
    }
    if (it == instance->m_particleMap.end()) it = instance->m_particleMap.emplace(snap, SeqParticleEntry{}).first;
    SeqParticleEntry& entry = it->second;
    if (entry.systemID < 0) {
        const int32_t system = asset->MakeInstance(-1, true, nullptr, -1);
        if (system < 0) {
            g_SeqStack.Pop();
            return;
        }
        // Automatic drawing and updating are off because the sequence does both; left on, the
        // system would also advance outside the update at the end.
        ParticleSystem_AutomaticDraw(system, false);
        ParticleSystem_AutomaticUpdate(system, false);
        entry.systemID = system;
    }
    entry.keyData = channel;
    values.kindValue[0] = entry.systemID;
    ParticleSystem_SetMatrix(entry.systemID, m.m);
    // When the head wraps, the emitters start over with a new delay. Enabled emitters in mode 1
    // with no delay left burst at once; those with a delay wait for it.
    if (instance->m_wrappedThisStep) {
        if (RParticleSystem* ps = ParticleSystem_Get(entry.systemID)) {
            for (int32_t e = 0; e < ps->EmitterCount(); ++e) {
                SEmitter* em = ps->emitters[static_cast<size_t>(e)];
                if (em == nullptr) continue;
                EmitterRandomizeDelay(em);
                if (em->enabled && em->mode == 1 && em->delay_left <= 0)
                    ParticleSystem_Emitter_Burst(entry.systemID, e, em->parttype, em->number);
            }
        }
    }
    // Comes after the matrix and any burst, so new particles use this step's placement.
    ParticleSystem_Update(entry.systemID);
    g_SeqStack.Pop();
}
