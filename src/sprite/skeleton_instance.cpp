// CSkeletonInstance: the live skeleton of one instance (or of one draw call):
// tracks and the mapping from image indices to animation time, skins, custom
// attachments, slot colours, bones and animation events; and CSkeletonSkin.
#include "sprite/skeleton_sprite.h"

#include "core/console.h"
#include "core/error.h"
#include "core/gc_containers.h"
#include "core/ref_string.h"
#include "core/timing_source.h"
#include "core/value.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "sprite/sprites.h"
#include "vm/ops_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kOtherAnimationUpdate = 58;
constexpr int32_t kOtherAnimationEvent = 59;
constexpr double kPi = 3.1415927f;

// Passes state events on to the instance stored in rendererObject by SetupSkeletonData. An event
// without a track entry counts as track 0.
void AnimationCallback(spAnimationState* state, spEventType type, spTrackEntry* entry, const spEvent* event) {
    auto* si = static_cast<CSkeletonInstance*>(state->rendererObject);
    if (si != nullptr) si->EventCallback(entry != nullptr ? entry->trackIndex : 0, type, event);
}

// Set while a pose repeats a frame whose events were raised.
bool g_eventsRaised = false;

// The caller owns the returned string value and must release it with FREE_RValue.
RValue Key(const char* text) {
    RValue k{};
    ZZCreateString(&k, text);
    return k;
}

// Reads a numeric entry into out. If the key is missing or holds something other than a number,
// out keeps its value, so callers can preload it with the current one and accept partly filled
// maps.
bool MapNumber(CDS_Map* map, const char* key, float* out) {
    RValue k = Key(key);
    CDS_MapEntry* e = map->Find(&k);
    FREE_RValue(&k);
    if (e == nullptr) return false;
    const uint32_t kind = KindOf(e->m_value);
    if (kind == VALUE_REAL) {
        *out = static_cast<float>(e->m_value.val);
        return true;
    }
    if (kind == VALUE_INT32) {
        *out = static_cast<float>(e->m_value.v32);
        return true;
    }
    if (kind == VALUE_INT64) {
        *out = static_cast<float>(e->m_value.v64);
        return true;
    }
    // A bool is read from the same field as a real, not from the integer fields.
    if (kind == VALUE_BOOL) {
        *out = static_cast<float>(e->m_value.val);
        return true;
    }
    return false;
}

// Stores the text if one is given, and the number otherwise. The temporary key and value are
// released here after the Set call.
void MapSet(CDS_Map* map, const char* key, double number, const char* text = nullptr) {
    RValue k = Key(key);
    RValue v{};
    if (text != nullptr)
        ZZCreateString(&v, text);
    else
        RValue_SetReal(v, number);
    map->Set(&k, &v, nullptr);
    FREE_RValue(&k);
    FREE_RValue(&v);
}

}  // namespace

// Falls back to 30 when the timer reports no positive rate, so the result can be divided by.
float Skeleton_GameFPS() {
    const double fps = g_GameTimer.GetFPS();
    return fps > 0 ? static_cast<float>(fps) : 30.0f;
}

// ---------------------------------------------------------------- skins

CSkeletonSkin::CSkeletonSkin(spSkin* skin, bool owns) : ZZObjectBase(0, VALUE_UNSET), m_skin(skin), m_ownsSkin(owns) {
    RegisterNew(this);
    m_kind = OBJECT_KIND_SKELETONSKIN;
}
// PreFree clears m_skin, so it does no harm when it has already run before the destructor.
CSkeletonSkin::~CSkeletonSkin() { PreFree(); }
void CSkeletonSkin::PreFree() {
    // A skin that is not owned is only forgotten, because it belongs to whoever created it.
    if (m_ownsSkin && m_skin != nullptr) {
        m_skin->ownsAttachments = false;  // a combined skin shares its sources' attachments
        spSkin_dispose(m_skin);
    }
    m_skin = nullptr;
}
void CSkeletonSkin::Free(bool flag) {
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}
void CSkeletonSkin::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

// ---------------------------------------------------------------- life

CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite) : m_sprite(sprite) {
    // Without skeleton data the instance stays empty, with m_skeleton null. The drawing code and
    // most operations test for that and do nothing.
    if (sprite != nullptr && sprite->m_data != nullptr) SetupSkeletonData(sprite->m_data);
}

// Builds the skeleton, the mix table and the animation state on top of data that is shared and not
// copied. The first animation starts looping on track 0, so a new instance has a pose before
// anything is selected.
void CSkeletonInstance::SetupSkeletonData(spSkeletonData* data) {
    m_data = data;
    m_skeleton = spSkeleton_create(data);
    m_stateData = spAnimationStateData_create(data);
    m_state = spAnimationState_create(m_stateData);
    // The listener finds its instance through this pointer, so it is set before an animation is
    // started.
    m_state->rendererObject = this;
    m_state->listener = AnimationCallback;
    if (!data->animations.empty()) {
        m_animation = data->animations[0];
        spAnimationState_setAnimation(m_state, 0, m_animation, 1);
    }
    // A null name means the default skin. If the data has none, the skeleton keeps no skin, and
    // SetAttachment refuses to work until one is chosen.
    if (data->defaultSkin != nullptr) SelectSkin(static_cast<const char*>(nullptr));
    m_bounds = spSkeletonBounds_create();
    m_rotatedBounds = spSkeletonBounds_create();
}

// Rebuilds the state of src on a new skeleton over the same data. Tracks come first, then the
// skin, the custom attachments, the slot contents and finally the pose. Each step relies on the
// ones before it.
CSkeletonInstance::CSkeletonInstance(const CSkeletonInstance* src) : m_sprite(src->m_sprite) {
    if (src->m_data == nullptr) return;
    SetupSkeletonData(src->m_data);
    for (size_t t = 0; t < src->m_state->tracks.size(); ++t) {
        // Tracks that are unused or hold the empty animation are left out. Those copied are
        // started as looping.
        const spTrackEntry* e = src->m_state->tracks[t];
        if (e != nullptr && e->animation != spAnimation_empty())
            SelectAnimationExt(e->animation->name.c_str(), static_cast<int32_t>(t), true, nullptr);
    }
    // A combined skin is shared through its use count, while an ordinary skin is looked up by name
    // in the common data.
    if (src->m_skin != nullptr)
        SelectSkin(src->m_skin);
    else if (src->m_skeleton->skin != nullptr)
        SelectSkin(src->m_skeleton->skin->name.c_str());
    for (const spRegionAttachment* a : src->m_customAttachments) {
        const spAtlasRegion* r = a->region;
        // The copy gets its own atlas, page and attachment but refers to the same texture id or
        // page entry as the source.
        const auto* rec = static_cast<const SkeletonPageTexture*>(r->page->rendererObject);
        CreateAttachment(a->name.c_str(), r->page->name.c_str(), rec != nullptr ? rec->textureId : -1,
                         rec != nullptr ? rec->entry : nullptr, r->width, r->height, r->u, r->v, r->u2, r->v2, a->x,
                         a->y, a->scaleX, a->scaleY, a->rotation, a->color, false);
    }
    // Changing the skin reset the slots, so their attachments are set again here. The custom ones
    // must exist by now, because SetAttachment looks them up by name.
    for (size_t i = 0; i < src->m_skeleton->slots.size() && i < m_skeleton->slots.size(); ++i) {
        const spAttachment* a = src->m_skeleton->slots[i]->attachment;
        if (a != nullptr) SetAttachment(m_skeleton->slots[i]->data->name.c_str(), a->name.c_str(), false);
    }
    // Copied after the tracks were started, so the mixes of the source have no part in those
    // selections.
    m_stateData->mixes = src->m_stateData->mixes;
    m_stateData->defaultMix = src->m_stateData->defaultMix;
    m_drawCollision = src->m_drawCollision;
    const spBone* root = src->m_skeleton->bones.empty() ? nullptr : src->m_skeleton->bones[0];
    SetAnimationTransform(src->m_lastFrame, root != nullptr ? root->scaleX * src->m_skeleton->scaleX : 1,
                          root != nullptr ? root->scaleY * src->m_skeleton->scaleY : 1, src->m_lastAngle, nullptr,
                          nullptr);
    // The pose above was a jump from frame 0, so its direction must not count as playback
    // direction for the next wrap. The pose is current, hence not dirty.
    m_lastDirection = 0;
    m_dirty = false;
}

// Users go before what they use: slots point at custom attachments, and those point at atlas
// regions, so the skeleton is disposed first, then the attachments, then the atlases. ReleaseSkin
// needs the skeleton and therefore runs at the start.
CSkeletonInstance::~CSkeletonInstance() {
    ReleaseSkin();
    spAnimationState_dispose(m_state);
    spAnimationStateData_dispose(m_stateData);
    spSkeletonBounds_dispose(m_bounds);
    spSkeletonBounds_dispose(m_rotatedBounds);
    spSkeleton_dispose(m_skeleton);
    for (spRegionAttachment* a : m_customAttachments) delete a;
    g_bFreeingSpineSprite = true;
    for (spAtlas* a : m_customAtlases) spAtlas_dispose(a);
    g_bFreeingSpineSprite = false;
}

// Frames per second used to turn image indices into seconds. The sprite's own speed applies unless
// its playback type is 1. In that case, or without a sprite, the game rate is used.
float CSkeletonInstance::Fps(CSprite* sprite) const {
    if (sprite != nullptr && sprite->m_playbackSpeedType != 1) return sprite->m_playbackSpeed;
    return Skeleton_GameFPS();
}

// ---------------------------------------------------------------- animations

bool CSkeletonInstance::SelectAnimation(const char* name, bool loop, CInstance* inst) {
    return SelectAnimationExt(name, 0, loop, inst);
}

// Starts an animation on a track. The result does not tell success: it is true only when track 0
// changes through a mix, and false for a hard switch, for other tracks and for failure.
bool CSkeletonInstance::SelectAnimationExt(const char* name, int32_t track, bool loop, CInstance* inst) {
    if (m_data == nullptr || track < 0) return false;
    spAnimation* anim = nullptr;
    // A null name on track 0 picks the first animation of the data.
    if (name == nullptr && track == 0) {
        if (m_data->animations.empty()) return false;
        anim = m_data->animations[0];
    } else {
        anim = spSkeletonData_findAnimation(m_data, name);
    }
    if (anim == nullptr) return false;
    // With no mix time between the two animations, the old one is first replaced by the empty
    // animation, so the new entry does not blend out of it.
    if (spTrackEntry* cur = spAnimationState_getCurrent(m_state, track);
        cur != nullptr && spAnimationStateData_getMix(m_stateData, cur->animation, anim) == 0) {
        spAnimationState_setEmptyAnimation(m_state, track, 0);
        if (inst != nullptr && g_SkeletonInstanceHooks.placement != nullptr) {
            // speed is preset to 1, so a placement hook that leaves it alone does not trigger the
            // small update below.
            float x, y, xs, ys, a, speed = 1;
            g_SkeletonInstanceHooks.placement(inst, &x, &y, &xs, &ys, &a, &speed);
            if (speed == 0) spAnimationState_update(m_state, 0.001f);
        }
    }
    spTrackEntry* e = spAnimationState_setAnimation(m_state, track, anim, loop ? 1 : 0);
    // m_lastFrame, m_dirty and m_animation describe track 0 only, so other tracks leave them
    // alone.
    if (track != 0) return false;
    // While mixing, m_lastFrame is kept, so the next pose advances by the usual frame step and
    // does not start over from 0.
    if (e != nullptr && e->mixDuration != 0) {
        m_animation = anim;
        return true;
    }
    // After a hard switch the frame count starts at 0 along with the new entry, and the dirty flag
    // forces a pose even if the requested frame is 0 as well.
    m_lastFrame = 0;
    m_dirty = true;
    m_animation = anim;
    return false;
}

// SelectAnimationExt consults this table when it switches, so a mix set here affects later
// selections.
void CSkeletonInstance::SetAnimationMix(const char* from, const char* to, float seconds) {
    if (m_stateData == nullptr) return;
    spAnimationStateData_setMixByName(m_stateData, from, to, seconds);
}

// With empty set, the track fades out over mix seconds. Otherwise it is dropped at once. A track
// number out of range is ignored.
void CSkeletonInstance::ClearAnimation(int32_t track, bool empty, float mix) {
    if (m_state == nullptr || track < 0 || track >= static_cast<int32_t>(m_state->tracks.size())) return;
    if (empty) {
        spTrackEntry* e = spAnimationState_setEmptyAnimation(m_state, track, mix);
        // Ends the track once the fade is over, so the empty animation does not occupy it for
        // good.
        if (e != nullptr) e->trackEnd = mix;
    } else {
        spAnimationState_clearTrack(m_state, track);
    }
}

std::string CSkeletonInstance::GetAnimation(int32_t track) const {
    const spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    // The empty animation is a placeholder used for fades and hard switches, so it is reported as
    // no animation.
    if (e == nullptr || e->animation == nullptr || e->animation == spAnimation_empty()) return "";
    return e->animation->name;
}

// Length in frames at the sprite's own rate when one is given, and not rounded to whole frames.
float CSkeletonInstance::FrameCount(CSprite* sprite, int32_t track) const {
    const spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    if (e == nullptr) return 0;
    return e->animation->duration * Fps(sprite);
}

float CSkeletonInstance::ImageIndex(int32_t track) const {
    const spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    // The rate is cut to a whole number, so 59.94 counts as 59. SetImageIndex does the same, which
    // keeps the two in step.
    const int32_t rate = static_cast<int32_t>(Skeleton_GameFPS());
    if (e == nullptr || rate < 1) return 0;
    const float length = e->animation->duration * static_cast<float>(rate);
    float v = e->trackTime * static_cast<float>(rate);
    // Track time keeps growing while an animation loops, so it is wrapped into one pass: at 30 fps
    // a 2 second animation has length 60, and a track time of 2.5 s gives 75, wrapped to 15.
    if (length > 0 && (v < 0 || v >= length)) v = fwrap(v, length);
    return v;
}

// The reverse of ImageIndex: the frame is wrapped into the animation and stored as seconds, so
// frame 45 at 30 fps becomes 1.5 s. An animation of zero length gets time 0.
void CSkeletonInstance::SetImageIndex(int32_t track, float frame) {
    spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    const int32_t rate = static_cast<int32_t>(Skeleton_GameFPS());
    if (e == nullptr || rate < 1) return;
    const float length = e->animation->duration * static_cast<float>(rate);
    e->trackTime = (length > 0 ? fwrap(frame, length) : 0) / static_cast<float>(rate);
    // Forgets how far the entry was applied, so that it is treated as not yet applied at its new
    // time. The dirty flag makes the next pose call pick the change up.
    e->lastApplied = -1;
    m_dirty = true;
}

bool CSkeletonInstance::Looping(int32_t track) const {
    const spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    return e != nullptr && e->loop;
}

// A looping track never counts as finished, and neither does an empty one.
bool CSkeletonInstance::Finished(int32_t track) const {
    const spTrackEntry* e = m_state != nullptr ? spAnimationState_getCurrent(m_state, track) : nullptr;
    return e != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

// Brings the skeleton to the given frame. The difference from m_lastFrame is turned into seconds
// and moves all tracks, so calls are expected to follow playback. Position and rotation are not
// put into the skeleton. Returns whether the pose was recomputed.
bool CSkeletonInstance::SetAnimationTransform(float frame, float xscale, float yscale, float angle, CInstance* inst,
                                              CSprite* sprite) {
    if (m_skeleton == nullptr) return false;
    const float eps = static_cast<float>(g_VQLMathEpsilon);
    // Drawing the same frame again with the same scale and angle skips the animation work. A
    // difference within the math epsilon counts as the same frame.
    const bool recompute = m_dirty || std::fabs(frame - m_lastFrame) > eps || xscale != m_skeleton->scaleX ||
                           yscale != m_skeleton->scaleY || angle != m_lastAngle;
    if (recompute) {
        if (inst != nullptr && sprite == nullptr && g_SkeletonInstanceHooks.spriteIndex != nullptr)
            sprite = Sprite_Data(g_SkeletonInstanceHooks.spriteIndex(inst));
        const float fps = Fps(sprite);
        const spTrackEntry* t0 = spAnimationState_getCurrent(m_state, 0);
        // Length of track 0 in frames. It serves as the wrap length for all steps below, whatever
        // the other tracks play.
        const float D = t0 != nullptr && t0->animation != nullptr ? t0->animation->duration * fps : 0;
        g_eventsRaised = false;
        // Applying the pose may raise events for the drawn instance. A second pose at the same
        // frame, for example after a change of scale alone, must not raise them twice, so the
        // frame is remembered.
        if (CSkeletonSprite::ms_drawInstance != nullptr) {
            if (!m_dirty && m_eventsFrame == frame)
                g_eventsRaised = true;
            else
                m_eventsFrame = frame;
        }
        // An animation without length offers no frame step, so the state is advanced by a full
        // second.
        if (m_dirty && D == 0) {
            spAnimationState_update(m_state, 1.0f);
        } else if (std::fabs(frame - m_lastFrame) <= eps) {
            // The frame has not moved, so the state is updated with zero time.
            if (m_dirty && frame == m_lastFrame) spAnimationState_update(m_state, 0);
        } else {
            int32_t dir;
            // A jump of half the animation or more does not show which way playback runs, so no
            // direction is recorded for it.
            if (std::fabs(frame - m_lastFrame) >= D / 2)
                dir = 0;
            else
                dir = frame > m_lastFrame ? 1 : -1;
            float step;
            // Undoes the wrap of the frame number. With D = 60, going forward from 58 to 1 is a
            // step of 60 + 1 - 58 = 3. Going backwards from 1 to 58 is 58 - 61 = -3. Without a
            // known direction the plain difference is taken.
            if (m_lastDirection == 1 && frame < m_lastFrame)
                step = D + frame - m_lastFrame;
            else if (m_lastDirection == -1 && frame > m_lastFrame)
                step = frame - (m_lastFrame + D);
            else
                step = frame - m_lastFrame;
            // A frame rate of zero leaves time standing still, which also avoids dividing by zero.
            const float seconds = fps != 0 ? step / fps : 0;
            if (step < 0) {
                // The state is only ever updated with zero or positive time, so playing backwards
                // moves the track times by hand.
                for (spTrackEntry* e : m_state->tracks) {
                    if (e == nullptr) continue;
                    e->trackTime += seconds;
                    e->lastApplied = -1;
                    if (e->mixingFrom != nullptr) {
                        // The entry being mixed out runs backwards too, but not below its start.
                        e->mixingFrom->trackTime =
                            std::max(0.0f, e->mixingFrom->trackTime + seconds * e->mixingFrom->timeScale);
                        // A mix goes on towards the new animation even in reverse playback, hence
                        // the absolute value.
                        e->mixTime += std::fabs(seconds);
                    }
                    if (e->trackTime < 0) {
                        const float d = e->animation->duration;
                        // A looping track re-enters from its end: at duration 2, a time of -0.5
                        // becomes 1.5. Other tracks stop at 0.
                        e->trackTime = e->loop && d > 0 ? d - std::fmod(-e->trackTime, d) : 0;
                    }
                }
                spAnimationState_update(m_state, 0);
            } else {
                spAnimationState_update(m_state, seconds);
            }
            // Stored wrapped, so that the next difference is measured within one pass: with D =
            // 60, frame 61 is kept as 1.
            m_lastFrame = D > 0 ? fwrap(frame, D) : frame;
            m_lastDirection = dir;
        }
        if (g_eventsRaised) {
            // Events of a repeated frame are not raised again.
            for (spTrackEntry* e : m_state->tracks)
                if (e != nullptr) e->lastApplied = e->trackTime;
        }
        spAnimationState_apply(m_state, m_skeleton);
        // The skeleton stays at the origin and unrotated. DrawSkeleton and the bone state methods
        // add the place and angle of the instance themselves.
        m_skeleton->x = 0;
        m_skeleton->y = 0;
        m_skeleton->scaleX = xscale;
        m_skeleton->scaleY = yscale;
        // Kept only so that a new angle is noticed as a change.
        m_lastAngle = angle;
        m_dirty = false;
    } else if (inst == nullptr) {
        // Nothing changed and there is no instance to notify, so the existing bounds are left as
        // they are.
        return false;
    }
    // The update event is raised for a game instance even when the pose was not recomputed, so its
    // handler can adjust bones on each draw.
    if (inst != nullptr && g_SkeletonInstanceHooks.isGameInstance != nullptr &&
        g_SkeletonInstanceHooks.isGameInstance(inst) && g_SkeletonInstanceHooks.otherEvent != nullptr)
        g_SkeletonInstanceHooks.otherEvent(inst, kOtherAnimationUpdate);
    // Comes after the event, so bone changes made by the handler are in place first.
    RefreshBounds();
    return recompute;
}

// Poses the skeleton from the current state of the instance without drawing it. Without a pose
// frame hook, frame 0 is used.
void CSkeletonInstance::SetAnimationTransformInstance(CInstance* inst) {
    if (inst == nullptr || g_SkeletonInstanceHooks.placement == nullptr) return;
    const float frame = g_SkeletonInstanceHooks.poseFrame != nullptr ? g_SkeletonInstanceHooks.poseFrame(inst) : 0;
    float x, y, xs, ys, a, speed;
    g_SkeletonInstanceHooks.placement(inst, &x, &y, &xs, &ys, &a, &speed);
    CInstance* saved = CSkeletonSprite::ms_drawInstance;
    // EventCallback sends animation events to this instance. The former value is put back
    // afterwards, so the call may be nested in a draw.
    CSkeletonSprite::ms_drawInstance = inst;
    CSprite* sprite = g_SkeletonInstanceHooks.spriteIndex != nullptr
                          ? Sprite_Data(g_SkeletonInstanceHooks.spriteIndex(inst))
                          : nullptr;
    // inst is passed as null, so no update event is raised. The sprite had to be looked up above
    // for that reason, as the pose code could not find it otherwise.
    SetAnimationTransform(frame, xs, ys, a, nullptr, sprite);
    CSkeletonSprite::ms_drawInstance = saved;
}

// Raises an animation event on the drawn instance. The details travel in a map that lives only for
// the duration of the handler.
void CSkeletonInstance::EventCallback(int32_t track, int32_t kind, const spEvent* event) {
    // Start, end and completion notices also arrive here and are dropped.
    if (kind != SP_ANIMATION_EVENT || event == nullptr || event->data == nullptr) return;
    CInstance* inst = CSkeletonSprite::ms_drawInstance;
    // Without a drawn instance nobody can receive the event. g_eventsRaised marks a frame whose
    // events were already delivered.
    if (inst == nullptr || g_eventsRaised) return;
    auto* map = new CDS_Map();
    map->Add("name", 0, event->data->name.c_str());
    map->Add("track", track, nullptr);
    map->Add("integer", event->intValue, nullptr);
    map->Add("float", event->floatValue, nullptr);
    // A string keyed on the timeline wins over the default in the event's data.
    map->Add("string", 0, event->hasString ? event->stringValue.c_str() : event->data->stringValue.c_str());
    const int32_t id = DsMap_Publish(map);
    // The map id must be in place before the event runs, since the handler reads the details
    // through it.
    if (g_SkeletonInstanceHooks.setEventData != nullptr) g_SkeletonInstanceHooks.setEventData(id);
    if (g_SkeletonInstanceHooks.otherEvent != nullptr) g_SkeletonInstanceHooks.otherEvent(inst, kOtherAnimationEvent);
    {
        // The lock covers only the destruction and is not held while the handler runs.
        DS_AutoMutex lock;
        DestroyDsMap(id, true);
    }
    // The id is dead now, so it is replaced by -1.
    if (g_SkeletonInstanceHooks.setEventData != nullptr) g_SkeletonInstanceHooks.setEventData(-1);
}

// ---------------------------------------------------------------- skins

void CSkeletonInstance::ReleaseSkin() {
    // Only a CSkeletonSkin is held by count. For an ordinary skin m_skin is null, and the skeleton
    // keeps it.
    if (m_skin == nullptr) return;
    // The skeleton lets go of the skin first, because after the count reaches zero the skin object
    // is no longer kept as a global object and may be collected.
    if (m_skeleton != nullptr) m_skeleton->skin = nullptr;
    if (--m_skin->m_useCount == 0) RemoveGlobalObject(m_skin);
    m_skin = nullptr;
}

// Selects a skin of the skeleton data by name, or the default skin for null.
void CSkeletonInstance::SelectSkin(const char* name) {
    if (m_skeleton == nullptr) return;
    ReleaseSkin();
    spSkin* skin = name == nullptr ? m_data->defaultSkin : spSkeletonData_findSkin(m_data, name);
    if (skin == nullptr) return;
    // The same skin again leaves the slots alone, so attachments and colours set by hand survive.
    if (m_skeleton->skin != nullptr && m_skeleton->skin->name == skin->name) return;
    spSkeleton_setSkin(m_skeleton, skin);
    SetOnlySkinSlots(m_skeleton);
}

void CSkeletonInstance::SelectSkin(CSkeletonSkin* skin) {
    if (m_skeleton == nullptr || skin == nullptr || skin->m_skin == nullptr) return;
    // Tested before ReleaseSkin, which could otherwise drop the last use of the very skin that is
    // being selected.
    if (m_skeleton->skin == skin->m_skin) return;
    ReleaseSkin();
    // The first user makes the skin a global object, so it is not collected while a skeleton
    // points at it. ReleaseSkin undoes this when the last user leaves.
    if (skin->m_useCount++ == 0) AddGlobalObject(skin);
    m_skin = skin;
    spSkeleton_setSkin(m_skeleton, skin->m_skin);
    SetOnlySkinSlots(m_skeleton);
}

std::string CSkeletonInstance::GetSkin() const {
    return m_skeleton != nullptr && m_skeleton->skin != nullptr ? m_skeleton->skin->name : "";
}

// Resets every slot, not just those the skin covers, so slot colours and attachments set earlier
// are lost when the skin changes.
void CSkeletonInstance::SetOnlySkinSlots(spSkeleton* skeleton) { spSkeleton_setSlotsToSetupPose(skeleton); }

// Merges several skins of the data into a new one, which is owned by the returned object. Names
// that are not found are logged and skipped, so the result may be empty.
CSkeletonSkin* CSkeletonInstance::CreateSkinFromSkins(const char* name, const char* const* names, int32_t count) {
    spSkin* skin = spSkin_create(name);
    // The attachments still belong to the source skins, so the combined skin must not delete them.
    skin->ownsAttachments = false;
    for (int32_t i = 0; i < count; ++i) {
        const spSkin* s = spSkeletonData_findSkin(m_data, names[i]);
        if (s == nullptr) {
            dbg_csol->Output("Skin %s not found in skeleton\n", names[i]);
            continue;
        }
        spSkin_copySkin(skin, s);
    }
    return new CSkeletonSkin(skin, true);
}

// ---------------------------------------------------------------- attachments

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachment, bool customOnly) {
    if (m_skeleton == nullptr) {
        dbg_csol->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                         attachment != nullptr ? attachment : "", slotName);
        return;
    }
    // Tested before the null case below, so even emptying a slot needs a skin.
    if (m_skeleton->skin == nullptr) {
        dbg_csol->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                         attachment != nullptr ? attachment : "", slotName);
        return;
    }
    spSlot* slot = spSkeleton_findSlot(m_skeleton, slotName);
    if (slot == nullptr) return;
    if (attachment == nullptr) {
        spSlot_setAttachment(slot, nullptr);
        return;
    }
    const int32_t index = slot->data->index;
    spAttachment* found = nullptr;
    if (!customOnly) {
        // The current skin is asked first, then the other skins in data order, and last the custom
        // attachments, so a custom attachment is hidden by a skin attachment of the same name in
        // this slot.
        found = spSkin_getAttachment(m_skeleton->skin, index, attachment);
        for (size_t i = 0; found == nullptr && i < m_data->skins.size(); ++i)
            if (m_data->skins[i] != m_skeleton->skin) found = spSkin_getAttachment(m_data->skins[i], index, attachment);
    }
    for (size_t i = 0; found == nullptr && i < m_customAttachments.size(); ++i)
        if (m_customAttachments[i]->name == attachment) found = m_customAttachments[i];
    // An unknown name leaves the slot with what it had.
    if (found != nullptr) spSlot_setAttachment(slot, found);
}

// Gives an empty string both for an unknown slot and for a slot without an attachment.
std::string CSkeletonInstance::GetAttachment(const char* slotName) const {
    const spSlot* slot = m_skeleton != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    return slot != nullptr && slot->attachment != nullptr ? slot->attachment->name : "";
}

// Looks a name up without changing anything. Unlike SetAttachment, it does not prefer the current
// skin. The returned text belongs to the attachment, so for a custom one it is valid only until
// that is replaced or destroyed.
const char* CSkeletonInstance::FindAttachment(const char* slotName, const char* attachment, bool customOnly) const {
    if (m_data == nullptr || attachment == nullptr) return nullptr;
    if (!customOnly && slotName != nullptr) {
        const int32_t index = spSkeletonData_findSlotIndex(m_data, slotName);
        if (index >= 0)
            for (const spSkin* s : m_data->skins)
                if (spAttachment* a = spSkin_getAttachment(s, index, attachment)) return a->name.c_str();
    }
    // Custom attachments are not tied to a slot, so only the name is compared.
    for (const spRegionAttachment* a : m_customAttachments)
        if (a->name == attachment) return a->name.c_str();
    return nullptr;
}

// Builds a region attachment around an existing texture. Each one gets a private atlas with a
// single page and region, and m_customAttachments and m_customAtlases hold the pair at the same
// index.
void CSkeletonInstance::CreateAttachment(const char* name, const char* pageName, int32_t texture, ZZTPageEntry* entry,
                                         int32_t width, int32_t height, float u, float v, float u2, float v2, float x,
                                         float y, float xscale, float yscale, float rotation, spColor colour,
                                         bool replace) {
    if (m_data == nullptr) return;
    // An index equal to the size means that no attachment has this name yet.
    size_t existing = m_customAttachments.size();
    for (size_t i = 0; i < m_customAttachments.size(); ++i)
        if (m_customAttachments[i]->name == name) existing = i;
    if (existing < m_customAttachments.size() && !replace) {
        ZZError("Custom attachment with name '%s' already exists", name);
        return;
    }
    // The atlas has to outlive the attachment, since the attachment points at its region, and the
    // region leads to the page and texture record used when drawing.
    auto* atlas = new spAtlas;
    spAtlasPage* page = spAtlasPage_create(atlas, pageName);
    page->width = width;
    page->height = height;
    auto* rec = new SkeletonPageTexture;
    rec->entry = entry;
    rec->textureId = texture;
    rec->notOwned = true;
    page->rendererObject = rec;
    atlas->pages = page;
    spAtlasRegion* region = spAtlasRegion_create();
    region->name = name;
    region->page = page;
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    region->u = u;
    region->v = v;
    region->u2 = u2;
    region->v2 = v2;
    atlas->regions = region;
    // The loader finds the region by name, so the region was given the same name as the
    // attachment. The loader is only needed for this one creation.
    spAttachmentLoader* loader = spAtlasAttachmentLoader_create(atlas);
    auto* a = static_cast<spRegionAttachment*>(spAttachmentLoader_createAttachment(
        loader, m_data->skins.empty() ? nullptr : m_data->skins[0], SP_ATTACHMENT_REGION, name, name));
    spAttachmentLoader_dispose(loader);
    a->width = static_cast<float>(width);
    a->height = static_cast<float>(height);
    a->x = x;
    a->y = y;
    a->scaleX = xscale;
    a->scaleY = yscale;
    a->rotation = rotation;
    a->color = colour;
    // Works out the corner offsets from size, position, scale and rotation, so it must run after
    // those are set.
    spRegionAttachment_updateOffset(a);
    if (existing < m_customAttachments.size()) {
        spRegionAttachment* old = m_customAttachments[existing];
        // Slots showing the old attachment are moved to the new one before the old is deleted, so
        // none is left pointing at freed memory.
        for (spSlot* s : m_skeleton->slots)
            if (s->attachment == old) s->attachment = a;
        delete old;
        g_bFreeingSpineSprite = true;
        spAtlas_dispose(m_customAtlases[existing]);
        g_bFreeingSpineSprite = false;
        // The replacement takes the old index in both lists, so that they stay paired.
        m_customAttachments[existing] = a;
        m_customAtlases[existing] = atlas;
    } else {
        m_customAttachments.push_back(a);
        m_customAtlases.push_back(atlas);
    }
}

// Makes an attachment from one frame of a sprite, using the sprite's place on its texture page.
void CSkeletonInstance::CreateAttachment(const char* name, CSprite* sprite, int32_t frame, float xorigin,
                                         float yorigin, float xscale, float yscale, float rotation, uint32_t colour,
                                         float alpha, bool replace) {
    const char* sname = sprite->m_pName != nullptr ? sprite->m_pName : "";
    if (sprite->m_numb <= 0 || sprite->m_ppTPE == nullptr || sprite->m_numTPE <= 0) {
        rel_csol->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", sname);
        return;
    }
    // The frame wraps round at the smaller of the two counts, so the index stays within both:
    // frame 7 of 4 gives frame 3.
    ZZTPageEntry* e = sprite->m_ppTPE[frame % std::min(sprite->m_numb, sprite->m_numTPE)];
    if (e == nullptr) return;
    // Only a warning: the cropped image is still used.
    if (e->cropWidth != e->originalWidth || e->cropHeight != e->originalHeight)
        dbg_csol->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", sname);
    const float tw = GR_Texture_Get_Width(e->texture), th = GR_Texture_Get_Height(e->texture);
    // Page pixels become texture coordinates: an entry at x = 64 with width 32 on a page 256 wide
    // runs from 0.25 to 0.375. A page without size gives 0.
    const float u = tw > 0 ? e->x / tw : 0, v = th > 0 ? e->y / th : 0;
    const float u2 = tw > 0 ? (e->x + e->w) / tw : 0, v2 = th > 0 ? (e->y + e->h) / th : 0;
    const spColor c{(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                     alpha};
    CreateAttachment(name, sname, e->texture, e, e->w, e->h, u, v, u2, v2, xorigin - e->xOffset, yorigin - e->yOffset,
                     xscale, yscale, rotation, c, replace);
}

bool CSkeletonInstance::DestroyAttachment(const char* name) {
    for (size_t i = 0; i < m_customAttachments.size(); ++i) {
        if (m_customAttachments[i]->name != name) continue;
        // Slots are emptied before the deletion, so the skeleton holds no pointer to the freed
        // attachment.
        for (spSlot* s : m_skeleton->slots)
            if (s->attachment == m_customAttachments[i]) s->attachment = nullptr;
        delete m_customAttachments[i];
        g_bFreeingSpineSprite = true;
        spAtlas_dispose(m_customAtlases[i]);
        g_bFreeingSpineSprite = false;
        // Both lists lose the same index, which keeps attachments and atlases paired.
        m_customAttachments.erase(m_customAttachments.begin() + static_cast<std::ptrdiff_t>(i));
        m_customAtlases.erase(m_customAtlases.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- slots

void CSkeletonInstance::SetSlotColour(const char* slotName, uint32_t colour) {
    spSlot* s = m_skeleton != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    if (s == nullptr) return;
    // Red is in the low byte. Slot alpha is not touched, even if the top byte is set, and has its
    // own setter.
    s->color.r = (colour & 0xFF) / 255.0f;
    s->color.g = ((colour >> 8) & 0xFF) / 255.0f;
    s->color.b = ((colour >> 16) & 0xFF) / 255.0f;
}
void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
    spSlot* s = m_skeleton != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    if (s != nullptr) s->color.a = alpha;
}
// Packs the colour with red lowest and the top byte always 255, so the slot's alpha must be read
// with GetSlotAlpha. An unknown slot reads as white.
uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const {
    const spSlot* s = m_skeleton != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    if (s == nullptr) return 0xFFFFFFFFu;
    // Clamped first, because converting a negative or too large float would give a wrong byte. The
    // fraction is cut off: 0.5 gives 127.
    auto byte = [](float f) { return static_cast<uint32_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
    return byte(s->color.r) | byte(s->color.g) << 8 | byte(s->color.b) << 16 | 0xFF000000u;
}
float CSkeletonInstance::GetSlotAlpha(const char* slotName) const {
    const spSlot* s = m_skeleton != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    return s != nullptr ? s->color.a : 1.0f;
}

// Adds one map per slot to the list, in slot order. The list receives the published map ids, and
// the maps are not destroyed here.
void CSkeletonInstance::GetSlotData(CDS_List* list) const {
    if (m_skeleton == nullptr) return;
    for (const spSlot* s : m_skeleton->slots) {
        auto* map = new CDS_Map();
        map->Add("name", 0, s->data->name.c_str());
        map->Add("bone", 0, s->data->boneData->name.c_str());
        // An empty slot is reported with this text, not with an empty string.
        map->Add("attachment", 0, s->attachment != nullptr ? s->attachment->name.c_str() : "(none)");
        RValue v{};
        RValue_SetReal(v, DsMap_Publish(map));
        list->Add(&v);
    }
}

// ---------------------------------------------------------------- bones

bool CSkeletonInstance::GetBoneData(const char* boneName, int32_t mapId) {
    DS_AutoMutex lock;
    // Reads the setup values of the bone from the skeleton data, not the current pose.
    spBoneData* b = spSkeletonData_findBone(m_data, boneName);
    CDS_Map* map = GetDsMap(mapId);
    if (b == nullptr || map == nullptr) return false;
    // Happens only once both the bone and the map are known to exist, so a failed call leaves the
    // map untouched.
    map->Clear();
    MapSet(map, "length", b->length);
    MapSet(map, "x", b->x);
    MapSet(map, "y", b->y);
    MapSet(map, "angle", b->rotation);
    MapSet(map, "xscale", b->scaleX);
    MapSet(map, "yscale", b->scaleY);
    // A root bone gets an empty parent name, so the key is present for each bone.
    MapSet(map, "parent", 0, b->parent != nullptr ? b->parent->name.c_str() : "");
    return true;
}

// Changes the setup values in the skeleton data, which other instances made from the same data
// share. Keys missing from the map leave their value as it is.
bool CSkeletonInstance::SetBoneData(const char* boneName, int32_t mapId) {
    DS_AutoMutex lock;
    spBoneData* b = spSkeletonData_findBone(m_data, boneName);
    CDS_Map* map = GetDsMap(mapId);
    if (b == nullptr || map == nullptr) return false;
    MapNumber(map, "length", &b->length);
    MapNumber(map, "x", &b->x);
    MapNumber(map, "y", &b->y);
    MapNumber(map, "angle", &b->rotation);
    MapNumber(map, "xscale", &b->scaleX);
    MapNumber(map, "yscale", &b->scaleY);
    return true;
}

namespace {

// Place and angle of the instance, or zeros without one, in which case world values are simply
// those of the skeleton.
void InstancePlacement(CInstance* inst, float* x, float* y, float* angle) {
    *x = *y = *angle = 0;
    if (inst == nullptr || g_SkeletonInstanceHooks.placement == nullptr) return;
    float xs, ys, speed;
    g_SkeletonInstanceHooks.placement(inst, x, y, &xs, &ys, angle, &speed);
}

}  // namespace

// Fills the map with the local pose of the bone and its world values, the latter converted to
// where the instance is drawn. World values are those of the last world transform.
bool CSkeletonInstance::GetBoneState(CInstance* inst, const char* boneName, int32_t mapId) {
    DS_AutoMutex lock;
    spBone* b = m_skeleton != nullptr ? spSkeleton_findBone(m_skeleton, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapId);
    if (b == nullptr || map == nullptr) return false;
    float ix, iy, angle;
    InstancePlacement(inst, &ix, &iy, &angle);
    map->Clear();
    MapSet(map, "x", b->x);
    MapSet(map, "y", b->y);
    MapSet(map, "angle", b->rotation);
    MapSet(map, "xscale", b->scaleX);
    MapSet(map, "yscale", b->scaleY);
    // The same turn as in DrawSkeleton, so the reported point matches the picture: at angle 90, a
    // bone at (10, 0) of an instance at (100, 50) is reported at (100, 40).
    const double s = std::sin(-angle * kPi / 180), c = std::cos(-angle * kPi / 180);
    MapSet(map, "worldX", c * b->worldX - s * b->worldY + ix);
    MapSet(map, "worldY", s * b->worldX + c * b->worldY + iy);
    MapSet(map, "worldAngleX", spBone_getWorldRotationX(b) - angle);
    MapSet(map, "worldAngleY", spBone_getWorldRotationY(b) - angle);
    MapSet(map, "worldScaleX", spBone_getWorldScaleX(b));
    MapSet(map, "worldScaleY", spBone_getWorldScaleY(b));
    MapSet(map, "appliedAngle", b->appliedRotation);
    // Unlike in GetBoneData, the key is missing for a root bone.
    if (b->parent != nullptr) MapSet(map, "parent", 0, b->parent->data->name.c_str());
    return true;
}

// Writes the values found in the map to the live bone. A changed world position takes precedence
// over local x and y.
bool CSkeletonInstance::SetBoneState(CInstance* inst, const char* boneName, int32_t mapId) {
    DS_AutoMutex lock;
    spBone* b = m_skeleton != nullptr ? spSkeleton_findBone(m_skeleton, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapId);
    if (b == nullptr || map == nullptr) return false;
    MapNumber(map, "angle", &b->rotation);
    MapNumber(map, "xscale", &b->scaleX);
    MapNumber(map, "yscale", &b->scaleY);
    float ix, iy, angle;
    InstancePlacement(inst, &ix, &iy, &angle);
    const double s = std::sin(-angle * kPi / 180), c = std::cos(-angle * kPi / 180);
    // Preset to the current world position, so leaving out worldX or worldY means that this
    // coordinate does not move.
    float wx = static_cast<float>(c * b->worldX - s * b->worldY + ix);
    float wy = static_cast<float>(s * b->worldX + c * b->worldY + iy);
    MapNumber(map, "worldX", &wx);
    MapNumber(map, "worldY", &wy);
    // Back into skeleton space: unmove, then turn by +angle.
    const double dx = wx - ix, dy = wy - iy;
    const float sx = static_cast<float>(c * dx + s * dy), sy = static_cast<float>(-s * dx + c * dy);
    // Converting there and back loses a little precision, so a difference under 0.01 counts as
    // unmoved. A map read with GetBoneState and written back with only x changed therefore takes
    // the local branch.
    if (std::fabs(sx - b->worldX) >= 0.01f || std::fabs(sy - b->worldY) >= 0.01f) {
        const spBone* parent = b->parent != nullptr ? b->parent : b;
        float lx, ly;
        if (b->parent != nullptr) {
            // The bone stores its position relative to its parent, so the target is converted
            // through the parent's world transform.
            spBone_worldToLocal(parent, sx, sy, &lx, &ly);
        } else {
            // The root: its local position maps through the skeleton's own scale.
            const float kx = m_skeleton->scaleX, ky = spBone_isYDown() ? -m_skeleton->scaleY : m_skeleton->scaleY;
            // A scale of zero cannot be inverted, so the coordinate falls back to 0.
            lx = kx != 0 ? (sx - m_skeleton->x) / kx : 0;
            ly = ky != 0 ? (sy - m_skeleton->y) / ky : 0;
        }
        b->x = lx;
        b->y = ly;
    } else {
        MapNumber(map, "x", &b->x);
        MapNumber(map, "y", &b->y);
    }
    return true;
}

// ---------------------------------------------------------------- animation facts

float CSkeletonInstance::GetDuration(const char* name) const {
    // Works on the data by name, so the animation need not be playing. The duration is in seconds,
    // and an unknown name gives 0 with a warning.
    const spAnimation* a = spSkeletonData_findAnimation(m_data, name);
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", name);
        return 0;
    }
    return a->duration;
}

int32_t CSkeletonInstance::GetFrames(const char* name) const {
    const spAnimation* a = spSkeletonData_findAnimation(m_data, name);
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", name);
        return 0;
    }
    const int32_t rate = static_cast<int32_t>(Skeleton_GameFPS());
    // Rounds to the nearest frame: 1.25 s at 30 fps is 37.5 and gives 38.
    return static_cast<int32_t>(static_cast<float>(rate) * a->duration + 0.5f);
}

// Returns the frames at which the named event occurs, in timeline order. The array is allocated
// with new[] and passes to the caller, who must release it with delete[]. On failure the result is
// null and count is 0.
float* CSkeletonInstance::GetAnimationEventFrames(const char* name, const char* event, int32_t* count) const {
    *count = 0;
    const spAnimation* a = spSkeletonData_findAnimation(m_data, name);
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", name);
        return nullptr;
    }
    if (a->timelines.empty()) {
        dbg_csol->Output("WARNING: Animation \"%s\" has no timelines\n", name);
        return nullptr;
    }
    const spTimeline* events = nullptr;
    // Only the first event timeline is used, even if there are more.
    for (const spTimeline& t : a->timelines)
        if (t.type == SP_TIMELINE_EVENT && events == nullptr) events = &t;
    if (events == nullptr) {
        dbg_csol->Output("WARNING: Could not find any events in animation \"%s\"\n", name);
        return nullptr;
    }
    const float rate = static_cast<float>(static_cast<int32_t>(Skeleton_GameFPS()));
    std::vector<float> frames;
    // Frames are not rounded, so an event at 0.25 s with 30 fps is reported as 7.5.
    for (const spEvent& e : events->events)
        if (e.data != nullptr && e.data->name == event) frames.push_back(e.time * rate);
    // An event that never occurs gives null, not an empty array, so a non-null result holds at
    // least one frame.
    if (frames.empty()) {
        dbg_csol->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event, name);
        return nullptr;
    }
    auto* out = new float[frames.size()];
    std::copy(frames.begin(), frames.end(), out);
    *count = static_cast<int32_t>(frames.size());
    return out;
}
