// Drawing a sequence element from its evaluated track tree: the tracks and the
// evaluation nodes are walked side by side, each node's matrix is put in front of
// the world transform, and each drawing track draws what its key at the head
// names (a sprite frame, a nested sequence, a clip mask, the sequence's
// instances, its particle systems, a text).
#include "sequence/sequence_draw.h"
#include "sprite/skeleton_sprite.h"

#include "core/timing_source.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_draw.h"
#include "instance/objects.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/sequence_element_hooks.h"
#include "room/text_item.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_player.h"
#include "sprite/particle_systems.h"
#include "sprite/sprites.h"

#include <algorithm>
#include <iterator>
#include <cfloat>
#include <cmath>

// Depth of the mask passes now being drawn. HandleSequenceClipMask raises it around a mask's
// tracks and puts it back afterwards; 0 means that no mask pass is open, and a clip mask met then
// owns the full state save.
int32_t g_SeqClippingMaskDepth = 0;

namespace {

constexpr int32_t kWorld = 2;  // the world matrix

// Holds the world matrix for a scope and puts it back in the destructor, so early returns and
// nested scopes restore it in the right order.
struct WorldSave {
    WorldSave() { Graphics::GetMatrix(kWorld, saved.m); }
    ~WorldSave() { Graphics::SetMatrix(kWorld, saved.m); }
    zzMatrix saved{};
};

// world' = front x world
void PutInFront(const zzMatrix& front) {
    zzMatrix world;
    Graphics::GetMatrix(kWorld, world.m);
    // The front matrix acts on a point first and the old world second. With a front that moves by
    // -10 and a world that doubles, x = 15 becomes 5 and then 10. The change stays in place, so
    // callers save the world beforehand.
    const zzMatrix out = zzMatrix::Multiply(&front, &world);
    Graphics::SetMatrix(kWorld, out.m);
}

// The context that stays the same through the whole recursion for one element: its blend, alpha
// and instance index are read from here. The layer may be null.
struct DrawArgs {
    const float* rect;
    CLayer* layer;
    CLayerSequenceElement* element;
};

// Declared ahead of its definition because nested sequences and clip masks recurse into it.
void DrawTrackList(const DrawArgs& a, TrackEvalNode* node, float head, float previousHead, float direction,
                   CSequenceBaseTrack* track, CSequence* sequence);

// The keyframe covering the head: the halving search with the end-of-sequence rule.
int32_t KeyAt(CSequenceBaseTrack* track, float head, float length, CKeyFrameStore** store) {
    // A negative result means that no key covers the head; callers test for it before they touch
    // the store. The length must be that of the sequence owning the track, which is why a nested
    // walk passes its own sequence along.
    return Sequence_ActiveKey(track, head, length, store);
}

// The key colour: (multiply + add) x the element's blend, alpha capped at 1.
void KeyColour(const TrackEval& e, const CLayerSequenceElement* el, bool raiseAlpha, uint32_t* colour, float* alpha) {
    const uint32_t blend = el->m_imageBlend;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const float b = static_cast<float>((blend >> (8 * c)) & 0xFF);
        // The clamp comes before the cast, because a value above 255 would spill into the next
        // colour byte and a negative one cannot be converted. With multiply 0.5, add 0.25 and a
        // blend byte of 200, the result is 150.
        const float v = std::clamp((e.colourMultiply[c] + e.colourAdd[c]) * b, 0.0f, 255.0f);
        out |= static_cast<uint32_t>(v) << (8 * c);
    }
    // Only the upper end is capped for everyone; a negative alpha is raised to 0 when the caller
    // asks for it, as the graphic handler does. Text and particles pass a negative alpha on.
    float al = std::min((e.colourMultiply[3] + e.colourAdd[3]) * el->m_imageAlpha, 1.0f);
    if (raiseAlpha && al < 0) al = 0;
    *colour = out;
    *alpha = al;
}

// Works in two steps: it first turns the head into a frame of the sprite, then draws that frame
// under the world matrix that DrawTrackList has set up. No covering key, a key of another type or
// a missing sprite draws nothing.
void HandleSequenceGraphic(const DrawArgs& a, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                           float previousHead, CSequence* sequence) {
    CKeyFrameStore* store = nullptr;
    const int32_t k = KeyAt(track, head, sequence->m_length, &store);
    if (k < 0) return;
    const Keyframe* key = store->m_keys[k];
    const auto* channel = static_cast<const CGraphicTrackKey*>(Sequence_ChannelObject(key));
    if (channel == nullptr || channel->m_keyType != eSeqKey_Graphic) return;
    CSprite* sprite = Sprite_Data(channel->m_spriteIndex);
    if (sprite == nullptr) return;
    const TrackEval& e = node->m_eval;
    float frame = 0;
    // A sprite with a single frame skips all the timing and stays at frame 0.
    if (sprite->m_numb >= 2) {
        float end = key->m_time + key->m_length;
        // A stretched key lasts until one unit before the next key, or before the end of the
        // sequence if it is the last. A key at 10 followed by one at 30 ends at 10 + (30 - 10 - 1)
        // = 29.
        if (key->m_stretch)
            end = key->m_time + ((k + 1 < store->m_count ? store->m_keys[k + 1]->m_time : sequence->m_length) -
                                 key->m_time - 1);
        // Keeps the head within the key, so the animation holds its last position instead of
        // running on past the key's end.
        const float t = std::min(std::max(head, key->m_time), end);
        CSequence* frames = sprite->m_pSequence;
        // Frames advanced per unit of head time. A sprite without a frames sequence, with speed 15
        // and speed type 0, inside a sequence of speed 60 gets 0.25. If the outer speed is 0 the
        // division is skipped: the plain sprite keeps its own speed, and one with a frames
        // sequence keeps rate 0.
        float rate = 0;
        if (frames == nullptr) {
            rate = sprite->m_playbackSpeed;
            if (sprite->m_playbackSpeedType == 0 && sequence->m_playbackSpeed != 0) rate /= sequence->m_playbackSpeed;
        } else if (sequence->m_playbackSpeed != 0) {
            rate = frames->m_playbackSpeed;
            if (sequence->m_playbackSpeedType == 0)
                rate /= sequence->m_playbackSpeed;
            else
                rate *= static_cast<float>(g_GameTimer.GetFPS()) / sequence->m_playbackSpeed;
        }
        float p = rate * (t - key->m_time);
        // Override bit 4 replaces the time since the key's start with a given distance, still
        // scaled by the rate; a negative distance is ignored.
        if ((e.overrideFlags & 4) != 0 && e.animDistance >= 0) p = rate * e.animDistance;
        const int32_t count = sprite->m_numb;
        // Override bit 8 wins over all timing. The index is clamped, not wrapped: with 4 frames, 9
        // gives 3 and -2 gives 0.
        if ((e.overrideFlags & 8) != 0) {
            frame = static_cast<float>(std::clamp(static_cast<int32_t>(e.imageIndex), 0, count - 1));
        } else if (frames == nullptr) {
            int32_t f = static_cast<int32_t>(p) % count;
            // The % operator keeps the sign of its left side, so a negative speed could give a
            // negative frame. With 4 frames, -1 becomes 3.
            if (f < 0) f += count;
            frame = static_cast<float>(f);
        } else {
            // The direction comes from how the outer head moved; a head that stands still counts
            // as forward.
            float dir = previousHead <= head ? 1.0f : -1.0f;
            bool finished = false, wrapped = false;
            HandleSequenceWrapping(frames, p, dir, finished, wrapped);
            frame = 0;
            CSequenceBaseTrack* first = frames->m_newestTrack;
            // The frame is read from the newest track of the frames sequence, provided it is a
            // sprite frames track with a store; otherwise frame 0 remains.
            if (first != nullptr && first->m_type == eSTT_SpriteFrames && first->getKeyframeStore() != nullptr) {
                CKeyFrameStore* fs = nullptr;
                const int32_t fk = KeyAt(first, p, frames->m_length, &fs);
                const auto* f = fk >= 0 ? static_cast<const CSpriteFramesTrackKey*>(Sequence_ChannelObject(fs->m_keys[fk]))
                                        : nullptr;
                // A gap between keys, or a key of another type, gives -1, which is distinct from
                // the 0 used when the track itself does not fit.
                frame = f != nullptr && f->m_keyType == eSeqKey_SpriteFrames ? static_cast<float>(f->m_imageIndex)
                                                                             : -1.0f;
            }
        }
    }
    uint32_t colour;
    float alpha;
    KeyColour(e, a.element, true, &colour, &alpha);
    const float lx = a.layer != nullptr ? a.layer->m_xoffset : 0.0f;
    const float ly = a.layer != nullptr ? a.layer->m_yoffset : 0.0f;
    zzMatrix world;
    Graphics::GetMatrix(kWorld, world.m);
    // The lengths of the first two matrix rows give the scale on each axis whatever the rotation:
    // a quarter turn at scale 2 has a row (0, 2), whose length is still 2.
    const float sx = std::sqrt(world.m[0] * world.m[0] + world.m[1] * world.m[1]);
    const float sy = std::sqrt(world.m[4] * world.m[4] + world.m[5] * world.m[5]);
    const bool scaled = sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f;
    // For a nine-slice sprite the scale is taken out of the matrix and handed to Draw, so the
    // sprite can lay out its slices at the final size instead of being stretched whole. The tests
    // against 0 protect the divisions below; scales within 0.001 of 1 take the plain path.
    if (sprite->NineSliceEnabled() && scaled && sx != 0 && sy != 0) {
        WorldSave save;
        zzMatrix n = world;
        n.m[0] /= sx;
        n.m[1] /= sx;
        n.m[4] /= sy;
        n.m[5] /= sy;
        Graphics::SetMatrix(kWorld, n.m);
        // The matrix no longer scales the origin, so it is multiplied here: an origin of 16 at
        // scale 2 is placed at 32.
        sprite->Draw(frame, sx * static_cast<float>(sprite->m_xOrigin) + lx,
                     sy * static_cast<float>(sprite->m_yOrigin) + ly, sx, sy, 0, colour, alpha);
        return;
    }
    sprite->Draw(frame, static_cast<float>(sprite->m_xOrigin) + lx, static_cast<float>(sprite->m_yOrigin) + ly, 1, 1,
                 0, colour, alpha);
}

// Draws another sequence inside this one by converting both head positions to the nested timeline
// and walking the nested tracks against this node's children.
void HandleSequenceSequence(const DrawArgs& a, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                            float previousHead, float direction, CSequence* sequence) {
    CKeyFrameStore* store = nullptr;
    const int32_t k = KeyAt(track, head, sequence->m_length, &store);
    if (k < 0) return;
    Keyframe* key = store->m_keys[k];
    auto* channel = static_cast<CSequenceTrackKey*>(Sequence_ChannelObject(key));
    CSequence* nested = channel != nullptr && channel->m_keyType == eSeqKey_Sequence
                                ? g_SequenceManager.GetSequenceFromID(channel->m_sequenceIndex)
                                : nullptr;
    if (nested == nullptr) return;
    // A sequence already on the path is not entered again.
    for (ZZObjectBase* o : g_SeqStack.items)
        if (o == nested) return;
    // Key, channel and sequence go on in this order, because instances and particle systems deeper
    // down are found by a snapshot of the stack. The three pops at the end run even when the head
    // lies outside the key.
    g_SeqStack.Push(key);
    g_SeqStack.Push(channel);
    g_SeqStack.Push(nested);
    float extent = key->m_length;
    // This is a length, not an end as in the graphic handler: a stretched key at 10 with the next
    // at 30 gets 20 and covers 10 to 29.
    if (key->m_stretch)
        extent = (k + 1 < store->m_count ? store->m_keys[k + 1]->m_time : sequence->m_length) - key->m_time;
    // Whole units decide whether the key is active, so a head of 29.6 still counts as 29 and is
    // inside. The clamp below then brings it to 29, the last position of the key.
    const float t = std::trunc(head);
    if (t >= key->m_time && t < key->m_time + extent) {
        const float lo = key->m_time, hi = key->m_time + extent - 1;
        const float h = std::max(lo, std::min(head, hi));
        const float ph = std::max(lo, std::min(previousHead, hi));
        float rate = 1;
        // With an outer speed of 0 the rate stays 1 and the image speed override is not applied.
        // At speed type 0, a nested speed of 30 inside 60 gives 0.5, so a head of 20 in a key
        // starting at 10 maps to 5.
        if (sequence->m_playbackSpeed != 0) {
            rate = nested->m_playbackSpeed;
            if (sequence->m_playbackSpeedType == 0) rate /= sequence->m_playbackSpeed;
            if ((node->m_eval.overrideFlags & 4) != 0) rate *= node->m_eval.imageSpeed;
        }
        float local = (h - lo) * rate;
        const float localPrevious = (ph - lo) * rate;
        float dir = direction;
        bool finished = false, wrapped = false;
        HandleSequenceWrapping(nested, local, dir, finished, wrapped);
        // The nested sequence is passed along with its tracks, so that key lookups below use its
        // length and speed instead of the outer ones.
        DrawTrackList(a, node->m_firstChild, local, localPrevious, dir, nested->m_newestTrack, nested);
    }
    g_SeqStack.Pop();
    g_SeqStack.Pop();
    g_SeqStack.Pop();
}

// Draws the children of a mask or subject track, which DrawTrackList itself skips. The track is
// pushed just as that function would do, so stack snapshots taken below contain it.
void DrawSubTracks(const DrawArgs& a, CSequenceBaseTrack* track, TrackEvalNode* node, float head, float previousHead,
                   float direction, CSequence* sequence) {
    g_SeqStack.Push(track);
    DrawTrackList(a, node->m_firstChild, head, previousHead, direction, track->m_newestSub, sequence);
    g_SeqStack.Pop();
}

// Finds the mask and subject tracks, marks the mask's shape in the stencil, draws the subject
// where the mark is, then draws the mask again to remove the mark.
void HandleSequenceClipMask(const DrawArgs& a, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                            float previousHead, float direction, CSequence* sequence) {
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;
    TrackEvalNode* maskNode = nullptr;
    TrackEvalNode* subjectNode = nullptr;
    TrackEvalNode* n = node->m_firstChild;
    for (CSequenceBaseTrack* t = track->m_newestSub; t != nullptr && n != nullptr && (mask == nullptr || subject == nullptr);
         t = t->m_olderSibling) {
        // Parameter tracks and disabled tracks have no evaluation node, so they are passed over
        // without moving n. For the children Real, Mask, Subject, the mask takes the first node
        // and the subject the second. Advancing n here would pair tracks with the wrong nodes.
        if (t->m_type == eSTT_Real || t->m_type == eSTT_Colour || t->m_type == eSTT_Bool ||
            t->m_type == eSTT_String || t->m_type == eSTT_AudioEffect)
            continue;
        if (!t->enabled()) continue;
        if (t->m_type == eSTT_ClipMask_Mask && mask == nullptr) {
            mask = t;
            maskNode = n;
        } else if (t->m_type == eSTT_ClipMask_Subject && subject == nullptr) {
            subject = t;
            subjectNode = n;
        }
        n = n->m_next;
    }
    // Both parts are required; if one is missing, nothing is drawn and no render state has been
    // touched yet.
    if (mask == nullptr || subject == nullptr) return;
    const int32_t d = g_SeqClippingMaskDepth;
    // A clip mask inside another one's mask is drawn in the middle of that mask's
    // pass: the states it changes are put back afterwards, so the tracks after it
    // still draw under the outer pass. The outermost one saves the whole state.
    static constexpr uint32_t kChanged[] = {eRS_AlphaTestEnable, eRS_AlphaRef,   eRS_AlphaFunc,
                                            eRS_StencilEnable,   eRS_StencilFunc, eRS_StencilRef,
                                            eRS_StencilPass,     eRS_ColorWriteEnable, eRS_ZWriteEnable};
    uint32_t outer[std::size(kChanged)] = {};
    if (d == 0) {
        g_States.SaveStates();
    } else {
        for (size_t i = 0; i < std::size(kChanged); ++i) outer[i] = g_States.GetRenderState(kChanged[i]);
    }
    // The mask counts the stencil up from d where it is drawn; the clean-up
    // pass draws it again where the stencil now holds d + 1 and counts back down.
    auto maskPass = [&](uint32_t ref, uint32_t pass) {
        g_States.SetRenderState(eRS_AlphaTestEnable, 1);
        g_States.SetRenderState(eRS_AlphaRef, 0);
        g_States.SetRenderState(eRS_AlphaFunc, 5);
        g_States.SetRenderState(eRS_StencilEnable, 1);
        g_States.SetRenderState(eRS_StencilFunc, 3);
        g_States.SetRenderState(eRS_StencilRef, ref);
        g_States.SetRenderState(eRS_StencilPass, pass);
        // With colour and depth writes off, the mask leaves its trace in the stencil alone.
        g_States.SetRenderState(eRS_ColorWriteEnable, 0);
        g_States.SetRenderState(eRS_ZWriteEnable, 0);
        // Raised while the mask's tracks are drawn, so a clip mask among them sees a depth above 0
        // and puts back single states instead of the whole set.
        g_SeqClippingMaskDepth = d + 1;
        DrawSubTracks(a, mask, maskNode, head, previousHead, direction, sequence);
        g_SeqClippingMaskDepth = d;
    };
    maskPass(static_cast<uint32_t>(d), 7);
    // The outermost subject needs normal colour, depth and alpha settings again, so they are read
    // from the saved set, which itself stays in place until RestoreStates. An inner clip mask
    // skips this and keeps colour writes off, being part of another mask.
    if (d == 0) {
        for (uint32_t id : {uint32_t{eRS_ColorWriteEnable}, uint32_t{eRS_ZWriteEnable}, uint32_t{eRS_AlphaTestEnable},
                            uint32_t{eRS_AlphaRef}, uint32_t{eRS_AlphaFunc}})
            g_States.SetRenderState(id, g_States.PeekPrevState(id));
    }
    // The subject is tested against the value the mask left. At depth 0 the mask raises 0 to 1,
    // the subject uses reference 1, and the clean-up brings 1 back to 0.
    g_States.SetRenderState(eRS_StencilRef, static_cast<uint32_t>(d + 1));
    g_States.SetRenderState(eRS_StencilPass, 1);
    DrawSubTracks(a, subject, subjectNode, head, previousHead, direction, sequence);
    // The clean-up must come before the states are put back, since it draws with the mask's
    // settings. Without it, the next clip mask at this depth would start from leftover marks.
    maskPass(static_cast<uint32_t>(d + 1), 8);
    if (d == 0) {
        g_States.RestoreStates(true);
    } else {
        for (size_t i = 0; i < std::size(kChanged); ++i) g_States.SetRenderState(kChanged[i], outer[i]);
    }
}

// Draws the live instances that belong to the current key, each found by its place in the track
// tree and not by an ID stored in the key.
void HandleSequenceInstance(const DrawArgs& a, CSequenceBaseTrack* track, float head, CSequence* sequence) {
    CKeyFrameStore* store = nullptr;
    const int32_t k = KeyAt(track, head, sequence->m_length, &store);
    if (k < 0) return;
    Keyframe* key = store->m_keys[k];
    g_SeqStack.Push(key);
    CSequenceInstance* instance = SequenceInstance_FromID(a.element->m_instanceIndex);
    if (instance != nullptr) {
        WorldSave save;
        // Instances are drawn under an identity world, so the track matrix that DrawTrackList put
        // in front does not affect them. The saved world comes back when the block ends.
        const zzMatrix identity = zzMatrix::Identity();
        Graphics::SetMatrix(kWorld, identity.m);
        for (auto& [c, channel] : key->m_channels) {
            if (channel == nullptr) continue;
            // The channel has to be on the stack while the snapshot is taken, as it is part of the
            // map key. It is popped before the tests, so each continue leaves the stack balanced.
            g_SeqStack.Push(channel);
            auto it = instance->m_instanceMap.find(CSeqStackSnapshot(g_SeqStack));
            g_SeqStack.Pop();
            if (it == instance->m_instanceMap.end() || it->second.instanceID < 0) continue;
            CInstance* inst = CInstance::ms_ID2Instance.Find(it->second.instanceID);
            // Of the five masked flag bits, 0x1000000 and 0x10 must be set while 0x100000, 0x2 and
            // 0x1 must be clear; other bits do not matter.
            if (inst == nullptr || (inst->m_Instflags & 0x1100013u) != 0x1000010u || inst->m_pObject == nullptr)
                continue;
            // An object with its own or an inherited draw event draws itself entirely through that
            // event; the plain sprite is drawn when there is none.
            if (inst->m_pObject->HasEventRecursive(8, 0)) {
                // A skeleton drawn from the draw event poses this instance.
                CSkeletonSprite::ms_drawInstance = inst;
                Perform_Event(inst, inst, 8, 0);
                // Cleared straight after the event, so that skeletons drawn later do not pose this
                // instance.
                CSkeletonSprite::ms_drawInstance = nullptr;
            } else {
                Instance_DrawSprite(inst);
            }
        }
    }
    g_SeqStack.Pop();
}

// The system is looked up by the path down to the track, with no key involved, so it is drawn
// wherever the head stands.
void HandleSequenceParticle(const DrawArgs& a, TrackEvalNode* node, CSequenceBaseTrack* track) {
    CSequenceInstance* instance = SequenceInstance_FromID(a.element->m_instanceIndex);
    if (instance == nullptr) return;
    g_SeqStack.Push(track);
    auto it = instance->m_particleMap.find(CSeqStackSnapshot(g_SeqStack));
    // A system ID of -1 marks an entry without a particle system.
    if (it != instance->m_particleMap.end() && it->second.systemID != -1) {
        uint32_t colour;
        float alpha;
        KeyColour(node->m_eval, a.element, false, &colour, &alpha);
        ParticleSystem_Draw(it->second.systemID, colour, alpha);
    }
    g_SeqStack.Pop();
}

void HandleSequenceText(const DrawArgs& a, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                        CSequence* sequence) {
    CKeyFrameStore* store = nullptr;
    const int32_t k = KeyAt(track, head, sequence->m_length, &store);
    if (k < 0) return;
    const auto* channel = static_cast<const CTextTrackKey*>(Sequence_ChannelObject(store->m_keys[k]));
    if (channel == nullptr || channel->m_keyType != eSeqKey_Text || channel->m_text == nullptr) return;
    const TrackEval& e = node->m_eval;
    uint32_t colour;
    float alpha;
    KeyColour(e, a.element, false, &colour, &alpha);
    // A parameter counts as present if it was either kept or set. Bit 20 covers width and height
    // together; bits 21 to 23 cover the three spacings.
    const uint64_t set = e.keptMask | e.setMask;
    const bool frameSet = (set & (uint64_t{1} << 20)) != 0;
    // Without a frame size, -1 is passed for both sides; a given size loses its fraction, so 120.7
    // becomes 120. Missing spacings are passed as 0.
    const float fw = frameSet ? std::trunc(e.text[0]) : -1.0f;
    const float fh = frameSet ? std::trunc(e.text[1]) : -1.0f;
    const float cs = (set & (uint64_t{1} << 21)) != 0 ? e.text[2] : 0.0f;
    const float ls = (set & (uint64_t{1} << 22)) != 0 ? e.text[3] : 0.0f;
    const float ps = (set & (uint64_t{1} << 23)) != 0 ? e.text[4] : 0.0f;
    DrawTextItem(channel->m_text, channel->m_fontIndex, colour, alpha, fw, fh, channel->m_alignment, channel->m_wrap,
                 channel->m_wrapMode, cs, ls, ps, e.textEffects, true);
}

// Walks the siblings from the newest to the older ones with the node list in step, and recurses
// into sub-tracks. The node moves on for every enabled track that is not a parameter track,
// whether or not it gets drawn.
void DrawTrackList(const DrawArgs& a, TrackEvalNode* node, float head, float previousHead, float direction,
                   CSequenceBaseTrack* track, CSequence* sequence) {
    if (sequence == nullptr) return;
    for (; track != nullptr; track = track->m_olderSibling) {
        const int32_t type = track->m_type;
        // The range test depends on the value types from eSTT_Real to eSTT_String being
        // consecutive in the enum. These tracks have no node, so the node stays where it is.
        if ((type >= eSTT_Real && type <= eSTT_String) || type == eSTT_AudioEffect) continue;
        if (!track->enabled()) continue;
        // A hidden track still has a node, which must be stepped over or all later siblings would
        // use the wrong one. Its sub-tracks are left out with it.
        if (!track->visible()) {
            if (node != nullptr) node = node->m_next;
            continue;
        }
        g_SeqStack.Push(track);
        // Masks and subjects are drawn by their clip mask's handler; drawing them here would show
        // them unclipped. Without a node a track is skipped, but the walk goes on.
        if (type != eSTT_ClipMask_Mask && type != eSTT_ClipMask_Subject && node != nullptr) {
            // Limited to this block, so each sibling starts again from the parent's world and does
            // not pile its matrix on the previous one.
            WorldSave save;
            PutInFront(node->m_eval.matrix);
            switch (type) {
            case eSTT_Graphic: HandleSequenceGraphic(a, node, track, head, previousHead, sequence); break;
            case eSTT_Sequence: HandleSequenceSequence(a, node, track, head, previousHead, direction, sequence); break;
            case eSTT_ClipMask: HandleSequenceClipMask(a, node, track, head, previousHead, direction, sequence); break;
            case eSTT_Instance: HandleSequenceInstance(a, track, head, sequence); break;
            case eSTT_Text: HandleSequenceText(a, node, track, head, sequence); break;
            case eSTT_Particle: HandleSequenceParticle(a, node, track); break;
            default: break;
            }
            // Still inside the saved scope, so sub-tracks inherit this track's matrix. A clip mask
            // is excluded because its handler has already drawn its children.
            if (track->m_newestSub != nullptr && type != eSTT_ClipMask)
                DrawTrackList(a, node->m_firstChild, head, previousHead, direction, track->m_newestSub, sequence);
        }
        g_SeqStack.Pop();
        if (node != nullptr) node = node->m_next;
    }
}

void DrawSequence(const DrawArgs& a, TrackEvalNode* node, float head, float previousHead, float direction,
                  CSequence* sequence, bool skipOrigin) {
    if (sequence == nullptr) return;
    if (skipOrigin || (sequence->m_xorigin == 0 && sequence->m_yorigin == 0)) {
        DrawTrackList(a, node, head, previousHead, direction, sequence->m_newestTrack, sequence);
        return;
    }
    WorldSave save;
    zzMatrix t = zzMatrix::Identity();
    // Shifts the content so that the sequence's origin lands on the element's position: with an
    // origin of (50, 20), the point (50, 20) moves to (0, 0).
    t.m[12] = -sequence->m_xorigin;
    t.m[13] = -sequence->m_yorigin;
    PutInFront(t);
    DrawTrackList(a, node, head, previousHead, direction, sequence->m_newestTrack, sequence);
}

}  // namespace

// Entry point for one layer element: it brings the track evaluation up to date, places the
// element's transform in front of the world and walks the tracks. It returns without drawing when
// the instance, its evaluated tracks or its sequence is missing.
void DrawLayerSequenceElement(const float rect[4], CLayer* layer, CLayerSequenceElement* element) {
    if (element == nullptr) return;
    // Has to come first, as the walk below reads the node tree and head positions held by the
    // instance.
    Sequence_EvaluateLayerSequenceElement(element, true);
    CSequenceInstance* instance = SequenceInstance_FromID(element->m_instanceIndex);
    if (instance == nullptr || instance->m_activeTracks == nullptr) return;
    CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequence);
    if (sequence == nullptr) return;
    // An element at the origin, unscaled and unrotated, skips the matrix work; the saved matrix is
    // then never filled, so the restore below depends on the same flag.
    const bool moved = element->m_x != 0 || element->m_y != 0 || element->m_imageAngle != 0 ||
                       element->m_imageScaleX != 1 || element->m_imageScaleY != 1;
    zzMatrix saved;
    if (moved) {
        Graphics::GetMatrix(kWorld, saved.m);
        zzMatrix s = zzMatrix::Identity();
        s.m[0] = element->m_imageScaleX;
        s.m[5] = element->m_imageScaleY;
        zzMatrix r;
        zzMatrix::SetZRotation(&r, element->m_imageAngle);
        zzMatrix m = zzMatrix::Multiply(&s, &r);
        // The position is written after scale and rotation are combined, so neither affects it. At
        // scale 2 and x = 100 without rotation, a local x of 5 ends at 110.
        m.m[12] = element->m_x;
        m.m[13] = element->m_y;
        PutInFront(m);
    }
    // The sequence is pushed below everything else, so each path used to find instances and
    // particle systems begins with it. The pop at the end matches this push.
    g_SeqStack.Push(sequence);
    const DrawArgs a{rect, layer, element};
    DrawSequence(a, instance->m_activeTracks, instance->m_headPosition, instance->m_lastHeadPosition,
                 instance->m_headDirection, sequence, false);
    if (moved) Graphics::SetMatrix(kWorld, saved.m);
    g_SeqStack.Pop();
}

