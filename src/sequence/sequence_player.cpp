/*
 * Moves sequence elements on by a step and walks their track trees. An evaluation advances the
 * instance's head, fits it to the sequence's length and gives each entered track a node, whose
 * values and matrix are combined with its parent's before the track's kind acts on them. A nested
 * sequence re-enters the same walk with the head converted to its own time. g_SeqStack holds the
 * path of the walk; it stops cycles and is the lookup key for instances and sounds, so pushes must
 * match those of the set-up walks. Queued events are processed after the room's elements.
 */
#include "sequence/sequence_player.h"

#include "core/frame_loop_state.h"
#include "core/gc.h"
#include "core/timing_source.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/sequence_element_hooks.h"
#include "room/sprite_element_hooks.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_tracks.h"
#include "sprite/sprites.h"
#include "sprite/text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Parameter bits of the evaluation masks that a child inherits from its parent.
constexpr int kBitGain = 5, kBitPitch = 6, kBitFalloff = 7, kBitColourAdd = 9, kBitColourMultiply = 10;
constexpr int kBitImageSpeed = 17, kBitImageIndex = 18;
constexpr int kBitTextThickness = 24, kBitCoreColour = 25, kBitGlowStart = 26, kBitGlowEnd = 27;
constexpr int kBitOutlineDist = 29, kBitShadowSoftness = 31, kBitShadowOffset = 32;
// Override flags of a node: the origin axes set by a script.
constexpr uint8_t kOverrideOriginX = 1, kOverrideOriginY = 2, kImageSpeedEvaluated = 4, kImageIndexEvaluated = 8;

// The one must be 64 bits wide, as masks use bits past 31, such as kBitShadowOffset at 32.
bool Bit(uint64_t mask, int b) { return (mask & (uint64_t{1} << b)) != 0; }

// The track walk passes over these kinds, so they get no evaluation node, no matrix and no place
// on the stack.
bool IsParameterTrack(int32_t type) {
    return type == eSTT_Real || type == eSTT_Colour || type == eSTT_Bool || type == eSTT_String ||
           type == eSTT_AudioEffect;
}

// The keyframe's span end: its length, the next key for a stretched key, without
// end for a stretched last key.
float KeyEnd(const CKeyFrameStore* store, int32_t i) {
    // A plain key at 10 with length 5 ends at 15; a stretched one at 10 whose next key is at 30
    // ends at 30. The caller must bound the FLT_MAX of a stretched last key by the sequence's
    // length.
    const Keyframe* k = store->m_keys[i];
    if (!k->m_stretch) return k->m_time + k->m_length;
    if (i + 1 < store->m_count) return store->m_keys[i + 1]->m_time;
    return FLT_MAX;
}

// Each axis is guarded on its own: an origin x set by a script stays put while y still takes the
// added offset.
void AddOrigin(TrackEval& e, float x, float y) {
    if ((e.overrideFlags & kOverrideOriginX) == 0) e.originX += x;
    if ((e.overrideFlags & kOverrideOriginY) == 0) e.originY += y;
}

// Puts a local head into a nested sequence's length by its playback mode; for
// ping-pong the direction of the reflection is written to dir.
float PutIntoLength(const CSequence* s, float p, float* dir) {
    // For a length of 60 and a position of 70, mode 0 holds at 60, mode 1 wraps to 10 and mode 2
    // reflects to 50 with dir -1. At 130 two lengths have passed, an even number, so mode 2 gives
    // 10 with dir 1. A position already inside the length returns early without writing dir, so
    // the caller has to preset it.
    const float L = s->m_length;
    switch (s->m_playbackMode) {
    case 0: return p <= 0 ? 0.0f : std::min(p, L);
    case 1: return (p >= 0 && p < L) ? p : fwrap(p, L);
    case 2: {
        if (p >= 0 && p < L) return p;
        const float a = std::fabs(p);
        // The test on L keeps an empty sequence from dividing by zero; it counts as zero
        // reflections.
        const int64_t n = L > 0 ? static_cast<int64_t>(a / L) : 0;
        const float w = fwrap(a, L);
        if (n % 2 == 0) {
            if (dir != nullptr) *dir = 1;
            return w;
        }
        if (dir != nullptr) *dir = -1;
        return L - w;
    }
    default: return p;
    }
}

// The position pair inside a sprite's own frame sequence for a graphic key, from
// which its broadcast messages are queued.
void HandleSpriteSequenceMessageEvents(TrackEvalNode* node, CSequenceInstance* instance, CSprite* sprite,
                                       const Keyframe* key, float keyEnd, float fps, float direction,
                                       float previousHead, float head) {
    // A sprite with fewer than two images or no frame sequence has nothing to play, so it queues
    // no messages.
    CSequence* frames = sprite->m_pSequence;
    if (frames == nullptr || sprite->m_numb < 2) return;
    const TrackEval& e = node->m_eval;
    // An evaluated image index picks the image directly, so no frames are passed on the way.
    if ((e.overrideFlags & kImageIndexEvaluated) != 0) return;
    float distance = std::clamp(head, key->m_time, keyEnd) - key->m_time;
    // With an evaluated image speed, the distance gathered by the evaluation replaces the plain
    // time since the key began; a negative one means there is none to use.
    if ((e.overrideFlags & kImageSpeedEvaluated) != 0 && e.animDistance >= 0) distance = e.animDistance;
    const float scale = frames->m_playbackSpeedType == 1 ? fps : 1.0f;
    const float position = PutIntoLength(frames, distance * scale, nullptr);
    // Clamping to the key's span keeps time before the key out of the sweep. For a key at 10, a
    // previous head of 8 and a head of 11, the sprite goes from 0 to 1, not from -2.
    const float previous = PutIntoLength(frames, (std::clamp(previousHead, key->m_time, keyEnd) - key->m_time) * scale,
                                         nullptr);
    HandleSpriteMessageEvents(frames, instance->m_instanceIndex, fps, frames->m_playbackSpeed, direction, previous,
                              position);
}

void HandleSpriteTrackUpdate(TrackEvalNode* node, CSequenceInstance* instance, CSequenceBaseTrack* track, float fps,
                             float direction, float previousHead, float head, float length) {
    TrackEval& e = node->m_eval;
    // Cleared first, so that a step without an active graphic key does not keep showing the sprite
    // of an earlier step.
    e.kindValue[0] = -1;
    CKeyFrameStore* store = nullptr;
    const int32_t active = Sequence_ActiveKey(track, head, length, &store);
    if (active < 0) return;
    const auto* key = static_cast<const CGraphicTrackKey*>(Sequence_ChannelObject(store->m_keys[active]));
    // The cast above checks nothing; the stored key type decides whether the graphic fields may be
    // read.
    if (key == nullptr || key->m_keyType != eSeqKey_Graphic) return;
    CSprite* sprite = Sprite_Data(key->m_spriteIndex);
    if (sprite == nullptr) return;
    e.kindValue[0] = key->m_spriteIndex;
    AddOrigin(e, static_cast<float>(sprite->m_xOrigin), static_cast<float>(sprite->m_yOrigin));
    // A stretched last key ends at FLT_MAX, so the sequence's length caps the span here.
    HandleSpriteSequenceMessageEvents(node, instance, sprite, store->m_keys[active], std::min(KeyEnd(store, active), length),
                                      fps, direction, previousHead, head);
}

void HandleTextTrackUpdate(TrackEval& e, CSequenceBaseTrack* track, float head, float length) {
    CKeyFrameStore* store = nullptr;
    const int32_t active = Sequence_ActiveKey(track, head, length, &store);
    if (active < 0) return;
    const auto* key = static_cast<const CTextTrackKey*>(Sequence_ChannelObject(store->m_keys[active]));
    if (key == nullptr || key->m_keyType != eSeqKey_Text) return;
    const int32_t a = key->m_alignment;
    // Alignment counts row by row in threes: 5 is row 1, column 2, which moves the origin by the
    // full width and half the height. 0 is the top left and needs no offset. Wrapped text aligns
    // within its box from text[0] and text[1], other text within its measured size.
    if (a > 0 && a <= 8) {
        float w = e.text[0], h = e.text[1];
        if (!key->m_wrap)
            GR_Text_Measure_IDEStyle(key->m_text != nullptr ? key->m_text : "", key->m_fontIndex, e.text[2], e.text[3],
                                     e.text[4], &w, &h);
        const int32_t row = a / 3, column = a - 3 * row;
        AddOrigin(e, w * static_cast<float>(column) * 0.5f, h * static_cast<float>(row) * 0.5f);
    }
    FontEffectParams& fx = *e.textEffects;
    // Switched off first and only raised below, so an early return leaves the effects off whatever
    // the glow, outline and shadow flags still hold from an earlier step.
    fx.enabled = false;
    const uint64_t set = e.setMask;
    // Bits 28, 30 and 33 alone get past the early return but enable nothing; the flags below are
    // then worked out anew and come out false.
    const bool any = Bit(set, kBitTextThickness) || Bit(set, kBitCoreColour) || Bit(set, kBitGlowStart) ||
                     Bit(set, kBitGlowEnd) || Bit(set, kBitOutlineDist) || Bit(set, kBitShadowSoftness) ||
                     Bit(set, kBitShadowOffset) || Bit(set, 28) || Bit(set, 30) || Bit(set, 33);
    if (!any) return;
    if (Bit(set, kBitTextThickness) && fx.thickness != 0) fx.enabled = true;
    // A white core colour at full alpha changes nothing, so it does not switch the effects on. The
    // low 24 bits are compared, leaving the top byte out.
    if (Bit(set, kBitCoreColour) && ((fx.coreColour & 0xFFFFFFu) != 0xFFFFFFu || fx.coreAlpha != 1))
        fx.enabled = true;
    fx.glowEnabled = (Bit(set, kBitGlowStart) && fx.glowStart != 0) || (Bit(set, kBitGlowEnd) && fx.glowEnd != 0);
    fx.outlineEnabled = Bit(set, kBitOutlineDist) && fx.outlineDistance != 0;
    fx.dropShadowEnabled =
            (Bit(set, kBitShadowSoftness) && fx.dropShadowSoftness != 0) ||
            (Bit(set, kBitShadowOffset) && (fx.dropShadowOffsetX != 0 || fx.dropShadowOffsetY != 0));
    if (fx.glowEnabled || fx.outlineEnabled || fx.dropShadowEnabled) fx.enabled = true;
}

// Called twice for a track. The first pass runs before the node's matrix is rebuilt and only adds
// the nested sequence's origin; the second runs with the finished matrix in m and walks the nested
// tracks. Both search the keys the same way, so they settle on the same ones.
void HandleSequenceTrackUpdate(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                               TrackEvalNode* node, zzMatrix& m, CSequenceBaseTrack* track, float head,
                               float previousHead, float direction, bool secondPass, bool evaluated) {
    TrackEval& e = node->m_eval;
    // Both passes clear the results, so a node whose head has left its key no longer names a
    // nested sequence.
    e.kindValue[1] = -1;
    e.nestedSequence = nullptr;
    node->m_sequence = nullptr;
    CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr || sequence == nullptr) return;
    float speed = sequence->m_playbackSpeed;
    float d = direction;
    // A negative playback speed is turned into a positive one with the direction reversed, so the
    // search gets the sign in one place: speed -30 with direction 1 becomes 30 with -1.
    if (speed < 0) {
        speed = -speed;
        d = -d;
    }
    int32_t starts[2], ends[2];
    store->FindKeyframesInRange(sequence->m_playbackMode, starts, ends, speed, sequence->m_length, previousHead, head,
                                d, false, false);
    for (int span = 0; span < 2; ++span) {
        if (starts[span] < 0) continue;
        // The ends are inclusive and may run either way: a span from 4 to 2 visits 4, 3 and 2. The
        // loop stops after handling the end index, which is why it has no condition in its head.
        const int32_t stepBy = starts[span] <= ends[span] ? 1 : -1;
        for (int32_t i = starts[span];; i += stepBy) {
            Keyframe* key = store->m_keys[i];
            auto* channel = static_cast<CSequenceTrackKey*>(Sequence_ChannelObject(key));
            CSequence* nested = channel != nullptr && channel->m_keyType == eSeqKey_Sequence
                                        ? g_SequenceManager.GetSequenceFromID(channel->m_sequenceIndex)
                                        : nullptr;
            // A sequence already on the walk is not entered again, so a cycle of
            // sequences that contain each other ends.
            for (ZZObjectBase* o : g_SeqStack.items)
                if (o == nested) nested = nullptr;
            if (nested != nullptr) {
                // Key, channel, nested sequence is also the push order of the set-up walk. Another
                // order would give different snapshots, and the nested instances and sounds would
                // not be found.
                g_SeqStack.Push(key);
                g_SeqStack.Push(channel);
                g_SeqStack.Push(nested);
                float length = key->m_length;
                if (key->m_stretch)
                    length = (i + 1 < store->m_count ? store->m_keys[i + 1]->m_time : sequence->m_length) - key->m_time;
                // The head is compared in whole frames, so a key at 10.5 is not entered at 10.7
                // but at 11.
                const float t = std::trunc(head);
                if (key->m_time <= t && t < key->m_time + length) {
                    if (!secondPass) {
                        AddOrigin(e, nested->m_xorigin, nested->m_yorigin);
                    } else {
                        e.kindValue[1] = nested->m_index;
                        e.nestedSequence = nested;
                        node->m_sequence = nested;
                        DeterminePotentialRoot(node, nested);
                        const float lo = key->m_time, hi = key->m_time + length;
                        const float h = std::clamp(head, lo, hi);
                        const float ph = std::clamp(previousHead, lo, hi);
                        float scale = 1.0f;
                        // Converts parent frames to nested frames. A nested speed of 30 inside a
                        // sequence of 60 gives 0.5, so 20 frames into the key is nested frame 10.
                        // A parent speed of 0 keeps the scale at 1 and avoids the division.
                        if (sequence->m_playbackSpeed != 0)
                            scale = sequence->m_playbackSpeedType == 0
                                            ? nested->m_playbackSpeed / sequence->m_playbackSpeed
                                            : nested->m_playbackSpeed;
                        float nestedDir = ph > h ? -1.0f : 1.0f;
                        // Preset to the current direction because PutIntoLength leaves it
                        // untouched while the position is inside the nested length. It is used
                        // only for ping-pong, where it replaces the direction taken from the two
                        // heads.
                        float pingDir = d;
                        const float nestedHead = PutIntoLength(nested, (h - lo) * scale, &pingDir);
                        if (nested->m_playbackMode == 2) nestedDir = pingDir;
                        const float nestedPrev = (ph - lo) * scale;
                        // The nested walk hangs its nodes under this node and is forced whenever
                        // this track was evaluated, since the values it inherits may have changed
                        // even if the nested head has not.
                        Sequence_HandleUpdateTracks(element, nested, instance, &node->m_firstChild, node, m, track,
                                                    nested->m_newestTrack, nestedHead, nestedPrev, nestedDir,
                                                    evaluated);
                    }
                }
                g_SeqStack.Pop();
                g_SeqStack.Pop();
                g_SeqStack.Pop();
            }
            if (i == ends[span]) break;
        }
    }
}

// Copies or combines one inherited parameter.
void Inherit(uint64_t parentMask, uint64_t ownMask, int bit, float& mine, float parent, bool multiply) {
    // With a parent gain of 0.5, a child with its own gain of 0.8 ends at 0.4, and a child without
    // one takes 0.5. A parameter the parent has not set leaves the child's value as it is.
    if (!Bit(parentMask, bit)) return;
    if (!Bit(ownMask, bit))
        mine = parent;
    else
        mine = multiply ? mine * parent : mine + parent;
}

}  // namespace

// Null comes back both for a null key and for one whose channels are all empty, so callers test
// the result before reading its key type.
CTrackKeyBase* Sequence_ChannelObject(const Keyframe* key) {
    if (key == nullptr) return nullptr;
    for (const auto& [channel, object] : key->m_channels)
        if (object != nullptr) return object;
    return nullptr;
}

// The index belongs to the store at the end of the link chain, not to the track's own. storeOut is
// written even when no key is active, and may then be null.
int32_t Sequence_ActiveKey(CSequenceBaseTrack* track, float head, float length, CKeyFrameStore** storeOut) {
    CKeyFrameStore* store = track != nullptr ? track->EndOfLinkChain()->getKeyframeStore() : nullptr;
    if (storeOut != nullptr) *storeOut = store;
    if (store == nullptr) return -1;
    return FindActiveKeyframeIndex(store, head, length, true);
}

// Each track is handled in a fixed order: evaluate, let its kind add to the origin, rebuild the
// matrix, combine with the parent, act, then descend. m comes in as the parent's matrix and is
// restored before the next sibling.
void Sequence_HandleUpdateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                 TrackEvalNode** slot, ZZObjectBase* owner, zzMatrix& m,
                                 CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                                 float previousHead, float direction, bool force) {
    if (sequence == nullptr) return;
    const float length = sequence->m_length;
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_olderSibling) {
        // A skipped track takes no slot, so nodes are matched to the entered tracks by position.
        // The same node can serve another track after one is switched off, which is why m_track is
        // set on each visit.
        if (IsParameterTrack(track->m_type) || !track->enabled()) continue;
        g_SeqStack.Push(track);
        TrackEvalNode* node = *slot;
        if (node == nullptr) {
            node = new TrackEvalNode();
            // The instance owns the top list and is not an evaluation node, so top tracks have no
            // parent and inherit nothing.
            if (owner != nullptr && owner->m_kind == OBJECT_KIND_SEQUENCEEVALNODE)
                node->m_parent = static_cast<TrackEvalNode*>(owner);
            *slot = node;
            DeterminePotentialRoot(owner, node);
        }
        node->m_track = track;
        DeterminePotentialRoot(node, track);
        TrackEvalNode* parent = node->m_parent;
        TrackEval& e = node->m_eval;
        bool evaluated = false;
        // With an unchanged head and no force the node keeps its values and matrix from before. m
        // is still multiplied below, so moving the element moves its tracks without evaluating
        // them again.
        if (force || head != e.lastHeadPosition) {
            // Parameters the parent has set but not kept are masked out for its children; a track
            // without a parent has nothing to mask.
            const uint64_t mask = parent == nullptr ? ~uint64_t{0}
                                                    : (parent->m_eval.keptMask | ~parent->m_eval.setMask);
            EvaluateTrack(track, head, length, e, static_cast<uint32_t>(mask));
            e.lastHeadPosition = head;
            evaluated = true;
        }
        // These handlers add to the node's origin, so they come before the matrix is rebuilt.
        switch (track->m_type) {
        case eSTT_Text: HandleTextTrackUpdate(e, track, head, length); break;
        case eSTT_Sequence:
            HandleSequenceTrackUpdate(element, sequence, instance, node, m, track, head, previousHead, direction, false,
                                      evaluated);
            break;
        case eSTT_Graphic:
            HandleSpriteTrackUpdate(node, instance, track, static_cast<float>(Fps), direction, previousHead, head,
                                    length);
            break;
        default: break;
        }
        if (evaluated) {
            node->RebuildMatrix();
            if (parent != nullptr) {
                const TrackEval& p = parent->m_eval;
                // Places the child relative to the parent's origin: a parent origin of (16, 8)
                // shifts it by 16 and 8. A parent track with its lowest trait bit set gets no such
                // shift.
                if ((parentTrack == nullptr || (parentTrack->m_traits & 1) == 0) &&
                    (p.originX != 0 || p.originY != 0)) {
                    zzMatrix t = zzMatrix::Identity();
                    t.m[12] = p.originX;
                    t.m[13] = p.originY;
                    e.matrix = zzMatrix::Multiply(&e.matrix, &t);
                }
                // The child's own mask is kept aside before the two are joined. Testing the joined
                // mask in Inherit would make copied parameters look like the child's own, and they
                // would be combined with stale values. The joined mask is what grandchildren then
                // inherit from.
                const uint64_t own = e.setMask;
                const uint64_t pm = p.setMask;
                e.setMask = own | pm;
                for (int c = 0; c < 4; ++c) {
                    Inherit(pm, own, kBitColourMultiply, e.colourMultiply[c], p.colourMultiply[c], true);
                    Inherit(pm, own, kBitColourAdd, e.colourAdd[c], p.colourAdd[c], false);
                }
                Inherit(pm, own, kBitGain, e.gain, p.gain, true);
                Inherit(pm, own, kBitPitch, e.pitch, p.pitch, true);
                Inherit(pm, own, kBitFalloff, e.falloffRef, p.falloffRef, true);
                Inherit(pm, own, kBitFalloff, e.falloffMax, p.falloffMax, true);
                Inherit(pm, own, kBitFalloff, e.falloffFactor, p.falloffFactor, true);
                Inherit(pm, own, kBitImageSpeed, e.imageSpeed, p.imageSpeed, true);
                // The image index adds where the others multiply: parent 2 and own 3 give 5.
                Inherit(pm, own, kBitImageIndex, e.imageIndex, p.imageIndex, false);
            }
        }
        // Saved so that a sibling starts from the parent's matrix and not from this track's.
        const zzMatrix saved = m;
        m = zzMatrix::Multiply(&e.matrix, &m);
        switch (track->m_type) {
        case eSTT_Audio:
            SequenceTracks_HandleAudio(sequence, instance, e, m, track, head, previousHead, direction);
            break;
        case eSTT_Sequence:
            HandleSequenceTrackUpdate(element, sequence, instance, node, m, track, head, previousHead, direction, true,
                                      evaluated);
            break;
        case eSTT_Instance: SequenceTracks_HandleInstance(element, sequence, instance, e, m, track, head); break;
        case eSTT_Particle: SequenceTracks_HandleParticle(sequence, instance, e, m, track, head); break;
        default: break;
        }
        // Children are forced when this track was evaluated, because they inherit its values and
        // must combine them afresh.
        if (track->m_newestSub != nullptr)
            Sequence_HandleUpdateTracks(element, sequence, instance, &node->m_firstChild, node, m, track,
                                        track->m_newestSub, head, previousHead, direction, evaluated);
        slot = &node->m_next;
        m = saved;
        g_SeqStack.Pop();
    }
}

void Sequence_EvaluateLayerSequenceElement(CLayerSequenceElement* element, bool drawOnly) {
    if (element == nullptr) return;
    CSequenceInstance* instance = SequenceInstance_FromID(element->m_instanceIndex);
    if (instance == nullptr) return;
    // Any change bit lets the evaluation through. Without one, a paused instance still gets the
    // single evaluation that does its set-up.
    if (element->m_dirtyFlags == 0) {
        if (drawOnly) return;
        if (instance->m_paused && instance->m_setUpDone) return;
        if (instance->m_finished) return;
    }
    const double fps = g_GameTimer.GetFPS();
    instance->m_wrappedThisStep = false;
    CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequence);
    if (!instance->m_setUpDone && sequence != nullptr) {
        // The sequence goes on the stack before the set-up, as it does before the walk below;
        // otherwise the stored snapshots would lack it and no lookup would match.
        g_SeqStack.Push(sequence);
        const int32_t layerID = element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
        // A replace value of -1 matches no object, since keys with object -1 are skipped, so this
        // call only creates what is absent.
        instance->SetupInstances(sequence->m_newestTrack, -1, -1, layerID);
        instance->SetupAudioEmitters(sequence->m_newestTrack);
        g_SeqStack.Pop();
    }
    instance->m_setUpDone = true;
    if (sequence == nullptr) return;
    g_SeqStack.Push(sequence);
    // Taken before the head moves, so the two positions span this step. When the head does not
    // move they are equal.
    instance->m_lastHeadPosition = instance->m_headPosition;
    if (!drawOnly && !instance->m_paused && !instance->m_finished) {
        float step = sequence->m_playbackSpeed;
        // Type 0 counts frames per second: speed 30 at 60 steps a second is 0.5 a step, and a
        // speed scale of 2 makes it 1. Other types are already per step.
        if (sequence->m_playbackSpeedType == 0) step = static_cast<float>(static_cast<double>(step) / fps);
        instance->m_headPosition =
                std::fma(instance->m_headDirection * instance->m_speedScale, step, instance->m_headPosition);
    }
    bool finished = false, wrapped = false;
    HandleSequenceWrapping(sequence, instance->m_headPosition, instance->m_headDirection, finished, wrapped);
    instance->m_wrappedThisStep = wrapped;

    zzMatrix m = zzMatrix::Identity();
    const CLayer* layer = element->m_pLayer;
    const float lx = layer != nullptr ? layer->m_xoffset : 0.0f;
    const float ly = layer != nullptr ? layer->m_yoffset : 0.0f;
    // The matrix stays the identity for an element with no offset, rotation, scale or origin,
    // which spares the multiplication.
    if (sequence->m_xorigin != 0 || sequence->m_yorigin != 0 || element->m_x != 0 || element->m_y != 0 ||
        element->m_imageAngle != 0 || element->m_imageScaleX != 1 || element->m_imageScaleY != 1 || lx != 0 ||
        ly != 0)
        MultiplyTrackMatrix(m, element->m_x + lx, element->m_y + ly, element->m_imageScaleX, element->m_imageScaleY,
                            element->m_imageAngle, sequence->m_xorigin, sequence->m_yorigin);

    Sequence_HandleUpdateTracks(element, sequence, instance, &instance->m_activeTracks, instance, m, nullptr,
                                sequence->m_newestTrack, instance->m_headPosition, instance->m_lastHeadPosition,
                                instance->m_headDirection, false);
    // m_finished still holds the state from before this step, so the step that reaches the end
    // queues its events too.
    if (!drawOnly && !instance->m_paused && !instance->m_finished) {
        HandleMessageEvents(instance, sequence, element->m_id, fps);
        HandleMomentEvents(instance, sequence, element->m_id, fps);
    }
    // The emitters are kept because the set-up is not repeated when the instance is played again.
    if (finished) {
        instance->SetInstanceInSequenceStatus(false);
        instance->StopAllSoundsAndKeepEmitters();
    }
    instance->m_finished = finished;
    // Cleared only after the walk, because the instance tracks read these bits to see which
    // transforms to write.
    element->m_dirtyFlags = 0;
    g_SeqStack.Pop();
}

bool Sequence_BuildElementInstance(CRoom*, CLayer*, CLayerSequenceElement* element) {
    CSequenceInstance* instance = SequenceInstance_GetNew();
    if (instance == nullptr) return false;
    instance->m_sequence = element->m_sequenceIndex;
    instance->m_headPosition = element->m_headPosition;
    instance->m_lastHeadPosition = element->m_headPosition;
    if (g_SequenceManager.GetSequenceFromID(element->m_sequenceIndex) != nullptr)
        instance->m_speedScale = element->m_playbackSpeed;
    instance->m_elementID = element->m_id;
    element->m_instanceIndex = instance->m_instanceIndex;
    element->m_bRuntimeDataInitialised = true;
    // Raised last, when the element and the instance already refer to each other.
    Sequence_HandleInstanceEvent(instance, 0, 0);
    return true;
}

void Sequence_CleanElementInstance(CLayerSequenceElement* element) {
    CSequenceInstance* instance = SequenceInstance_FromID(element->m_instanceIndex);
    // The element lets go of the instance before the event runs; the instance itself is freed only
    // after it.
    element->m_instanceIndex = -1;
    if (instance == nullptr) return;
    Sequence_HandleInstanceEvent(instance, 12, 0);
    SequenceInstance_Free(instance);
}

void Sequence_UpdateInstancesForRoom(CRoom* room) {
    if (room == nullptr) return;
    ResetSequenceEventQueues();
    // The list can change while methods run; it is read by index each time.
    for (int32_t i = 0; i < room->m_SeqInstances.m_Count; ++i) {
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, room->m_SeqInstances.m_pData[i]);
        if (e != nullptr && e->m_type == eLayerElementType_Sequence)
            Sequence_EvaluateLayerSequenceElement(static_cast<CLayerSequenceElement*>(e), false);
    }
    // Handlers run once the listed elements have moved, so they see the others at this step's
    // positions; messages go before moments.
    ProcessMessageEvents();
    ProcessMomentEvents();
}

void Sequence_BuildRoomSequences(CRoom* room, const int32_t* indices, int32_t count) {
    if (room == nullptr || indices == nullptr || count < 1) return;
    CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequence");
    if (layer == nullptr) return;
    layer->m_dynamic = true;
    if (layer->m_id > CLayerManager::m_LayerIDWatermark) CLayerManager::SetLayerIndexWatermark(layer->m_id);
    const int32_t tableLength = static_cast<int32_t>(g_SequenceManager.m_sequences.size());
    for (int32_t i = 0; i < count; ++i) {
        const int32_t index = indices[i];
        // A bad index drops that entry alone. Both m_count and the table's size are checked, so
        // the lookup never goes past either.
        if (index < 0 || index >= g_SequenceManager.m_count || index >= tableLength ||
            g_SequenceManager.GetSequenceFromID(index) == nullptr)
            continue;
        CLayerSequenceElement* element = CLayerManager::GetNewSequenceElement();
        element->m_sequenceIndex = index;
        element->m_instanceIndex = -1;
        element->m_x = 0;
        element->m_y = 0;
        CLayerManager::AddNewElement(room, layer, element, false);
    }
}

// A sprite element whose sprite plays its own frame sequence: the head moves by
// the sprite's rate times the element's image speed, the playback mode puts it
// back into the sequence, the frames track gives the image, and the messages
// passed on the way are queued under the element's id.
void Sequence_StepSpriteElement(CLayerSpriteElement* element, double fps) {
    CSprite* sprite = Sprite_Data(element->m_spriteIndex);
    CSequence* frames = sprite != nullptr ? sprite->m_pSequence : nullptr;
    if (frames == nullptr) return;
    float speed = 1.0f;
    int32_t type = 1;
    Sprite_PlaybackSpeed(element->m_spriteIndex, &speed, &type);
    // Type 1 is per step, the other per second: speed 15 at 60 steps a second moves 0.25 a step. A
    // rate of 0 would divide by zero, so the element is left alone.
    const double per = type == 1 ? 1.0 : fps;
    if (per == 0.0) return;
    const float previous = element->m_sequencePos;
    float head = previous + element->m_sequenceDir * static_cast<float>(speed / per) * element->m_imageSpeed;
    bool finished = false, wrapped = false;
    HandleSequenceWrapping(frames, head, element->m_sequenceDir, finished, wrapped);
    element->m_sequencePos = head;
    CSequenceBaseTrack* first = frames->m_newestTrack;
    if (first != nullptr && first->m_type == eSTT_SpriteFrames) element->m_imageIndex = SpriteFramesTrack_GetValue(first, head);
    // The direction is the product with the image speed, so a negative image speed counts as
    // playing backwards.
    HandleSpriteMessageEvents(frames, element->m_id, fps, frames->m_playbackSpeed,
                              element->m_sequenceDir * element->m_imageSpeed, previous, head);
}

namespace {
// The constructor of the static object below fills the hooks during start-up, so the room code
// needs no call into this one.
struct InstallElementHooks {
    InstallElementHooks() {
        g_pfnSequenceElementBuild = Sequence_BuildElementInstance;
        g_pfnSequenceElementClean = Sequence_CleanElementInstance;
        g_pfnDrawLayerSequenceElement = DrawLayerSequenceElement;
        g_pfnSequencePlayback = Sequence_Playback;
        g_pfnBuildRoomSequences = Sequence_BuildRoomSequences;
        g_pfnStepSequenceSpriteElement = Sequence_StepSpriteElement;
        g_pfnSequenceElementDestroyEvent = [](CLayerSequenceElement* element) {
            Sequence_HandleInstanceEvent(SequenceInstance_FromID(element->m_instanceIndex), 1, 0);
        };
    }
} g_installElementHooks;
}  // namespace
