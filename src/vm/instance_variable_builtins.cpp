// The built-in variables every instance has (x, y, sprite_index, alarm, ...).
// They register first of all, so they take the lowest ids. Most setters call the
// instance's own setter, which keeps dependent state in step (the velocity
// forms, the bounding box, the collision structures).
#include "vm/builtin_variables.h"

#include "core/arguments.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "graphics/graphics_services.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "room/room.h"
#include "core/timing_source.h"
#include "room/run_room.h"
#include "sprite/sprites.h"
#include "core/frame_loop_state.h"
#include "vm/error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// ---- results ----

bool Real(RValue* result, double d) {
    // Each result helper writes payload, flags and kind together, because the slot may still hold
    // an earlier value of another kind. The constant true lets a getter end in a single return
    // statement.
    result->val = d;
    result->flags = 0;
    result->kind = VALUE_REAL;
    return true;
}
// The comparison turns the masked bit into 0 or 1. Without it a flag stored as 0x10 would reach
// the script as 16.
bool Flag(RValue* result, const CInstance* self, uint32_t bit) { return Real(result, (self->m_Instflags & bit) != 0); }
// Packs the reference type and the index into the 64-bit payload, so the value carries what sort
// of asset or instance it names. Getters pass index -1 when there is nothing to name.
bool Ref(RValue* result, uint32_t type, int32_t index) {
    result->v64 = MakeRef(type, index);
    result->flags = 0;
    result->kind = VALUE_REF;
    return true;
}
// The payload is zeroed as well as the kind, so no bits of an earlier value stay behind in the
// slot.
bool Undefined(RValue* result) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNDEFINED;
    return true;
}

// ---- setter conversions ----

double AsReal(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v); }
// Instance fields are floats, so a written double loses precision here: 0.1 reads back as about
// 0.100000001, and 16777217 becomes 16777216. Code that compares a new value with a stored field
// has to narrow it first.
float AsFloat(const RValue* v) { return static_cast<float>(AsReal(v)); }
// Rounded: to nearest with halves to the even neighbour.
double RoundEven(double d) { return std::nearbyint(d); }
// Nonzero flag: narrowed to float, rounded, set when not 0 (so -1 sets it).
bool NonzeroFlag(const RValue* v) { return std::nearbyint(AsFloat(v)) != 0.0f; }
// Positive flag: rounded as a double, set when above 0.
bool PositiveFlag(const RValue* v) { return RoundEven(AsReal(v)) > 0.0; }
// Changes one flag and leaves the other bits of m_Instflags alone. Setters differ in how they
// obtain the bool: NonzeroFlag turns 0.5 into 0 and clears the bit, and -1 sets it, while
// PositiveFlag clears the bit for both.
void SetBit(CInstance* self, uint32_t bit, bool on) {
    if (on)
        self->m_Instflags |= bit;
    else
        self->m_Instflags &= ~bit;
}

// ---- position and motion ----

bool GV_x(CInstance* self, int, RValue* r) { return Real(r, self->i_x); }
// SetPosition takes both coordinates, so the current y is passed back unchanged. Assigning i_x
// directly would skip whatever the instance's setter does on a move.
bool SV_x(CInstance* self, int, RValue* v) {
    self->SetPosition(AsFloat(v), self->i_y);
    return true;
}
bool GV_y(CInstance* self, int, RValue* r) { return Real(r, self->i_y); }
// Mirror of SV_x. A script that assigns x and then y therefore makes two SetPosition calls, the
// first with the new x and the old y.
bool SV_y(CInstance* self, int, RValue* v) {
    self->SetPosition(self->i_x, AsFloat(v));
    return true;
}

// A float field read and written as it is.
#define VQ_FLOAT_FIELD(name, field)                                                 \
    bool GV_##name(CInstance* self, int, RValue* r) { return Real(r, self->field); } \
    bool SV_##name(CInstance* self, int, RValue* v) {                               \
        self->field = AsFloat(v);                                                   \
        return true;                                                                \
    }
// These setters store the value and do nothing else: writing xstart does not move the instance,
// and writing gravity leaves the current speed as it is. A field that gains dependent state
// belongs with the setter-based macro below instead.
VQ_FLOAT_FIELD(xprevious, i_xprevious)
VQ_FLOAT_FIELD(yprevious, i_yprevious)
VQ_FLOAT_FIELD(xstart, i_xstart)
VQ_FLOAT_FIELD(ystart, i_ystart)
VQ_FLOAT_FIELD(friction, i_friction)
VQ_FLOAT_FIELD(gravity, i_gravity)
VQ_FLOAT_FIELD(gravity_direction, i_gravitydir)
VQ_FLOAT_FIELD(image_speed, i_imagespeed)
#undef VQ_FLOAT_FIELD

// A float field written through the instance's setter.
#define VQ_SETTER_FIELD(name, field, setter)                                        \
    bool GV_##name(CInstance* self, int, RValue* r) { return Real(r, self->field); } \
    bool SV_##name(CInstance* self, int, RValue* v) {                               \
        self->setter(AsFloat(v));                                                   \
        return true;                                                                \
    }
VQ_SETTER_FIELD(hspeed, i_hspeed, SetHspeed)
VQ_SETTER_FIELD(vspeed, i_vspeed, SetVspeed)
VQ_SETTER_FIELD(direction, i_direction, SetDirection)
VQ_SETTER_FIELD(speed, i_speed, SetSpeed)
VQ_SETTER_FIELD(image_xscale, i_imagescalex, SetImageScaleX)
VQ_SETTER_FIELD(image_yscale, i_imagescaley, SetImageScaleY)
VQ_SETTER_FIELD(image_angle, i_imageangle, SetImageAngle)
#undef VQ_SETTER_FIELD

// ---- identity, flags and extent ----

bool GV_in_collision_tree(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_IN_COLLISION_TREE); }
// Returned as a typed object reference, not as a plain number. The table gives it no setter.
bool GV_object_index(CInstance* self, int, RValue* r) { return Ref(r, REFID_OBJECT, self->i_objectindex); }
// An instance whose class string is "Object" has no instance id to offer and yields the plain real
// -1 instead of a reference. The null test must come first, since strcmp may not be given a null
// pointer.
bool GV_id(CInstance* self, int, RValue* r) {
    if (self->m_class != nullptr && std::strcmp(self->m_class, "Object") == 0) return Real(r, -1);
    return Ref(r, REFID_INSTANCE, self->m_ID);
}

// Maps an index outside 0 to kAlarmCount - 1 to alarm 0, so the timer calls below always get a
// valid slot. An access without an index, as in a bare "alarm", lands there too if its marker
// value lies outside the range.
int AlarmIndex(int arrayIndex) { return arrayIndex >= 0 && arrayIndex < CInstance::kAlarmCount ? arrayIndex : 0; }
bool GV_alarm(CInstance* self, int index, RValue* r) { return Real(r, self->GetTimer(AlarmIndex(index))); }
bool SV_alarm(CInstance* self, int index, RValue* v) {
    // A timer takes an int32, so the script value is converted with TruncToInt32Saturated and not
    // with the round-to-even helpers that the flag setters use.
    self->SetTimer(AlarmIndex(index), TruncToInt32Saturated(AsReal(v)));
    return true;
}

bool GV_solid(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_SOLID); }
// Goes through SetSolid with the instance's object instead of flipping the bit with SetBit as
// visible and persistent do. Keep it that way, so that SetSolid sees each change a script makes.
bool SV_solid(CInstance* self, int, RValue* v) {
    self->SetSolid(NonzeroFlag(v), self->m_pObject);
    return true;
}
bool GV_visible(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_VISIBLE); }
// Only the bit changes here; no list or other structure is touched. The value is rounded first, so
// 0.4 hides the instance and 0.6 shows it.
bool SV_visible(CInstance* self, int, RValue* v) {
    SetBit(self, INSTANCE_FLAG_VISIBLE, NonzeroFlag(v));
    return true;
}
bool GV_managed(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_MANAGED); }
// Yields 2, 1 or 0. The KIND4 flag is tested first because it takes precedence: an instance with
// both flags set must report 2, which the reverse order would turn into 1.
bool GV_collision_space(CInstance* self, int, RValue* r) {
    if ((self->m_Instflags & INSTANCE_FLAG_UI_LAYER_KIND4) != 0) return Real(r, 2);
    return Real(r, (self->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0 ? 1 : 0);
}
bool GV_persistent(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_PERSISTENT); }
// Same conversion as for visible: any value that rounds to something other than 0 sets the bit,
// negative ones included.
bool SV_persistent(CInstance* self, int, RValue* v) {
    SetBit(self, INSTANCE_FLAG_PERSISTENT, NonzeroFlag(v));
    return true;
}

bool GV_depth(CInstance* self, int, RValue* r) { return Real(r, self->i_depth); }
bool SV_depth(CInstance* self, int, RValue* v) {
    if ((self->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0) ZZError("Can't set depth on instance on ui layers");
    const float depth = AsFloat(v);
    // The comparison uses the narrowed value, so writing 0.1 twice counts as unchanged the second
    // time. Leaving early keeps scripts that assign the same depth every step from filling the
    // change list.
    if (depth == self->i_depth) return true;
    self->i_depth = depth;
    // The list holds raw instance pointers, and the search keeps each one in it once, however
    // often the depth changes. Since i_depth is already updated, an entry only says that the
    // instance changed; the latest depth is read from the instance. The search is linear in the
    // length of the list.
    if (std::find(g_InstanceChangeDepth.begin(), g_InstanceChangeDepth.end(), self) == g_InstanceChangeDepth.end())
        g_InstanceChangeDepth.push_back(self);
    return true;
}

// The bounding box is computed lazily: changes mark it dirty, and the first read afterwards brings
// it up to date. Reading i_bbox directly could return the box from before a move. The reference
// points into the instance, so use it before changing the instance again.
const CBBox& CurrentBox(CInstance* self) {
    if ((self->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) self->Compute_BoundingBox(true);
    return self->i_bbox;
}
// The four edges share CurrentBox, so reading them one after another recomputes the box at most
// once, provided that Compute_BoundingBox clears the dirty flag.
bool GV_bbox_left(CInstance* self, int, RValue* r) { return Real(r, CurrentBox(self).left); }
bool GV_bbox_right(CInstance* self, int, RValue* r) { return Real(r, CurrentBox(self).right); }
bool GV_bbox_top(CInstance* self, int, RValue* r) { return Real(r, CurrentBox(self).top); }
bool GV_bbox_bottom(CInstance* self, int, RValue* r) { return Real(r, CurrentBox(self).bottom); }

// ---- sprite and image ----

bool SpriteExists(int32_t index) { return Sprite_Exists(index); }
// Shared by sprite_index and mask_index so that both accept the same values. SpriteExists is the
// check handed to ZZGetRef; the 0 is the argument position, as a setter has a single value.
int32_t SpriteRef(RValue* v) { return ZZGetRef(v, 0, REFID_SPRITE, SpriteExists, false, false); }

bool GV_sprite_index(CInstance* self, int, RValue* r) { return Ref(r, REFID_SPRITE, self->i_spriteindex); }
// The sprite is changed through the instance's setter and not by assigning i_spriteindex, because
// the bounding box and image data depend on which sprite is shown.
bool SV_sprite_index(CInstance* self, int, RValue* v) {
    self->SetSpriteIndex(SpriteRef(v));
    return true;
}
// Reads through GetImageIndex and not from the field, so the result may differ from the raw
// i_imageindex while i_imageindexPending is in use.
bool GV_image_index(CInstance* self, int, RValue* r) { return Real(r, self->GetImageIndex()); }
bool SV_image_index(CInstance* self, int, RValue* v) {
    self->i_imageindex = AsFloat(v);
    // The pending value is reset together with the index, so that nothing left from before this
    // write is applied on top of the new frame. SV_image_single keeps the same pairing.
    self->i_imageindexPending = 0;
    return true;
}
// Folds two fields into one value: -1 while the image animates at any nonzero speed, otherwise the
// frame it stands on. Writing 3 stops at frame 3 and reads back 3; writing -1 starts the animation
// and reads back -1.
bool GV_image_single(CInstance* self, int, RValue* r) {
    return Real(r, self->i_imagespeed != 0.0f ? -1.0 : static_cast<double>(self->i_imageindex));
}
bool SV_image_single(CInstance* self, int, RValue* v) {
    const double d = AsReal(v);
    // Any negative value, -0.5 as well as -1, restarts the animation at speed 1 and keeps the
    // current frame. A speed set earlier, such as 0.25, is not restored.
    if (d < 0) {
        self->i_imagespeed = 1;
    } else {
        self->i_imageindex = static_cast<float>(d);
        self->i_imageindexPending = 0;
        // Speed 0 is what makes the getter report the frame; with any other speed it would answer
        // -1 straight after this write.
        self->i_imagespeed = 0;
    }
    return true;
}
bool GV_image_number(CInstance* self, int, RValue* r) { return Real(r, self->GetImageNumber()); }
// The width follows the horizontal scale with its sign: a 32 pixel wide sprite at scale -2 gives
// -64. Rotation is not considered. An index without sprite data gives 0, so the null test has to
// precede the member access.
bool GV_sprite_width(CInstance* self, int, RValue* r) {
    const CSprite* s = Sprite_Data(self->i_spriteindex);
    return Real(r, s != nullptr ? static_cast<double>(self->i_imagescalex) * s->m_width : 0.0);
}
bool GV_sprite_height(CInstance* self, int, RValue* r) {
    const CSprite* s = Sprite_Data(self->i_spriteindex);
    return Real(r, s != nullptr ? static_cast<double>(self->i_imagescaley) * s->m_height : 0.0);
}
// The origin is scaled like the size, so a mirrored sprite has a negative offset: origin 16 at
// scale -1 gives -16.
bool GV_sprite_xoffset(CInstance* self, int, RValue* r) {
    const CSprite* s = Sprite_Data(self->i_spriteindex);
    return Real(r, s != nullptr ? static_cast<double>(self->i_imagescalex) * s->m_xOrigin : 0.0);
}
bool GV_sprite_yoffset(CInstance* self, int, RValue* r) {
    const CSprite* s = Sprite_Data(self->i_spriteindex);
    return Real(r, s != nullptr ? static_cast<double>(self->i_imagescaley) * s->m_yOrigin : 0.0);
}
bool GV_image_alpha(CInstance* self, int, RValue* r) { return Real(r, self->i_imagealpha); }
// The value is stored without clamping, so 1.5 reads back as 1.5. UpdatePlainImageFlag has to run
// after the assignment, as it would otherwise judge the old alpha.
bool SV_image_alpha(CInstance* self, int, RValue* v) {
    self->i_imagealpha = AsFloat(v);
    self->UpdatePlainImageFlag();
    return true;
}
bool GV_image_blend(CInstance* self, int, RValue* r) { return Real(r, self->i_imageblend); }
bool SV_image_blend(CInstance* self, int, RValue* v) {
    // The colour is converted to an unsigned 32-bit integer directly. Going through AsFloat would
    // lose low bits of values above 16777216. As with alpha, the flag update follows the
    // assignment.
    self->i_imageblend = ZZGetUint32(v, 0);
    self->UpdatePlainImageFlag();
    return true;
}
bool GV_mask_index(CInstance* self, int, RValue* r) { return Ref(r, REFID_SPRITE, self->i_maskindex); }
// Uses the sprite conversion, since a mask is a sprite too, and goes through the setter because
// the collision box depends on the mask.
bool SV_mask_index(CInstance* self, int, RValue* v) {
    self->Set_MaskIndex(SpriteRef(v));
    return true;
}

// ---- path and timeline ----

bool GV_path_index(CInstance* self, int, RValue* r) {
    // An instance without a path-and-timeline record reads as path -1. Reading does not create the
    // record, so instances that use neither paths nor timelines stay without one.
    return Ref(r, REFID_PATH, self->pPath != nullptr ? self->pPath->i_pathindex : -1);
}
bool GV_path_position(CInstance* self, int, RValue* r) {
    return Real(r, self->pPath != nullptr ? self->pPath->i_pathposition : 0.0f);
}
// Position and previous position go through methods of the instance, while the plain record fields
// below are assigned through PathRecord().
bool SV_path_position(CInstance* self, int, RValue* v) {
    self->SetPathPosition(AsFloat(v));
    return true;
}
bool GV_path_positionprevious(CInstance* self, int, RValue* r) {
    return Real(r, self->pPath != nullptr ? self->pPath->i_pathpositionprevious : 0.0f);
}
bool SV_path_positionprevious(CInstance* self, int, RValue* v) {
    self->SetPathPositionPrevious(AsFloat(v));
    return true;
}

// A float field of the path-and-timeline record with its default while there is none.
#define VQ_RECORD_FIELD(name, field, fallback)                                                      \
    bool GV_##name(CInstance* self, int, RValue* r) {                                               \
        return Real(r, self->pPath != nullptr ? static_cast<double>(self->pPath->field) : fallback); \
    }                                                                                               \
    bool SV_##name(CInstance* self, int, RValue* v) {                                               \
        self->PathRecord()->field = AsFloat(v);                                                     \
        return true;                                                                                \
    }
// Each default is what a script reads before a record exists: a scale of 1 but a timeline position
// of -1. Writes use the result of PathRecord() unchecked, so it must return a record even when
// pPath is null. Reads must keep testing pPath instead, or merely looking at a variable would go
// through PathRecord() as well.
VQ_RECORD_FIELD(path_speed, i_pathspeed, 0.0)
VQ_RECORD_FIELD(path_scale, i_pathscale, 1.0)
VQ_RECORD_FIELD(path_orientation, i_pathorientation, 0.0)
VQ_RECORD_FIELD(timeline_position, i_timelineposition, -1.0)
VQ_RECORD_FIELD(timeline_speed, i_timelinespeed, -1.0)
#undef VQ_RECORD_FIELD

int32_t RoundedFloat(const RValue* v) { return static_cast<int32_t>(std::nearbyint(AsFloat(v))); }
bool GV_path_endaction(CInstance* self, int, RValue* r) {
    return Real(r, self->pPath != nullptr ? self->pPath->i_pathend : 0);
}
bool SV_path_endaction(CInstance* self, int, RValue* v) {
    // Stored as an integer, rounded to nearest with halves to even: 0.5 becomes 0, 1.5 becomes 2
    // and 2.5 becomes 2.
    self->PathRecord()->i_pathend = RoundedFloat(v);
    return true;
}
// The index is kept as a bare integer in the record and gets its timeline type only here, on the
// way out.
bool GV_timeline_index(CInstance* self, int, RValue* r) {
    return Ref(r, REFID_TIMELINE, self->pPath != nullptr ? self->pPath->i_timelineindex : -1);
}
bool SV_timeline_index(CInstance* self, int, RValue* v) {
    // Unlike sprite_index, the number is rounded and stored without a ZZGetRef existence check, so
    // code that uses i_timelineindex has to validate it.
    self->PathRecord()->i_timelineindex = RoundedFloat(v);
    return true;
}
// Running and loop are bits of the instance and not fields of the record, so both can be read and
// written without a record.
bool GV_timeline_running(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_TIMELINE_RUNNING); }
bool SV_timeline_running(CInstance* self, int, RValue* v) {
    // PositiveFlag differs from the NonzeroFlag of solid and visible: writing -1 stops the
    // timeline, whereas visible = -1 shows the instance. Swapping the helpers would change what
    // scripts see for negative values.
    SetBit(self, INSTANCE_FLAG_TIMELINE_RUNNING, PositiveFlag(v));
    return true;
}
bool GV_timeline_loop(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_TIMELINE_LOOP); }
bool SV_timeline_loop(CInstance* self, int, RValue* v) {
    SetBit(self, INSTANCE_FLAG_TIMELINE_LOOP, PositiveFlag(v));
    return true;
}

// ---- asynchronous event data ----

bool GV_async_load(CInstance*, int, RValue* r) { return Ref(r, REFID_DS_MAP, g_HTTP_AsyncLoad); }
bool GV_event_data(CInstance*, int, RValue* r) { return Ref(r, REFID_DS_MAP, g_Generic_EventData); }

// ---- physics ----
// Values of the instance's physics body and of the running room's world:
// positions and velocities are converted from metres with the world's scale.

constexpr float kPhyPi = 3.1415927f;

// The common test for "has physics": null both without a physics object and with one that has no
// body. A non-null result therefore also proves that m_pPhysicsObject may be dereferenced, which
// the macros below rely on.
b2Body* PhyBody(CInstance* self) {
    return self->m_pPhysicsObject != nullptr ? self->m_pPhysicsObject->m_pBody : nullptr;
}
// Null when no room is running and also when the running room has no physics world. The
// metre-based setters treat these cases differently: the first is silently accepted, the second
// raises an error.
CPhysicsWorld* PhyWorld() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }
// Links the speed variables, which count room units per step, to the body's velocity per second.
// At scale 0.1 and 60 steps per second, writing phy_speed_x = 1 gives 1 * 0.1 * 60 = 6 metres per
// second, and reading gives 6 / 0.1 / 60 = 1.
float PhyFps() { return static_cast<float>(g_GameTimer.GetFPS()); }

// Getters that need the body only, and those that need the world too.
#define VQ_PHY_GET(name, expr)                                  \
    bool GV_##name(CInstance* self, int, RValue* r) {           \
        b2Body* b = PhyBody(self);                              \
        if (b == nullptr) return Undefined(r);                  \
        return Real(r, (expr));                                 \
    }
// The expression is pasted in where b, w, s and self are in scope. The scale s is metres per room
// unit, so at 0.1 a body at 10 metres reads as 100; the setters multiply by the same scale. The
// cast to void avoids a warning for an expression that does not use s.
#define VQ_PHY_GET_W(name, expr)                                \
    bool GV_##name(CInstance* self, int, RValue* r) {           \
        b2Body* b = PhyBody(self);                              \
        CPhysicsWorld* w = PhyWorld();                          \
        if (b == nullptr || w == nullptr) return Undefined(r);  \
        const float s = w->m_scale;                             \
        (void)s;                                                \
        return Real(r, (expr));                                 \
    }
// Box2D keeps angles in radians, so rotation and angular velocity are converted to degrees:
// 1.5707964 reads as about 90. Damping, mass and inertia are passed on unscaled. phy_speed is the
// length of the per-step velocity, so components 3 and 4 give 5. phy_sleeping inverts IsAwake.
VQ_PHY_GET(phy_rotation, b->GetAngle() * 180.0f / kPhyPi)
VQ_PHY_GET_W(phy_position_x, b->GetPosition().x / s)
VQ_PHY_GET_W(phy_position_y, b->GetPosition().y / s)
VQ_PHY_GET(phy_angular_velocity, b->GetAngularVelocity() * 180.0f / kPhyPi)
VQ_PHY_GET_W(phy_linear_velocity_x, b->GetLinearVelocity().x / s)
VQ_PHY_GET_W(phy_linear_velocity_y, b->GetLinearVelocity().y / s)
VQ_PHY_GET_W(phy_speed_x, b->GetLinearVelocity().x / s / PhyFps())
VQ_PHY_GET_W(phy_speed_y, b->GetLinearVelocity().y / s / PhyFps())
VQ_PHY_GET(phy_angular_damping, b->GetAngularDamping())
VQ_PHY_GET(phy_linear_damping, b->GetLinearDamping())
VQ_PHY_GET(phy_bullet, b->IsBullet() ? 1.0 : 0.0)
VQ_PHY_GET(phy_fixed_rotation, b->IsFixedRotation() ? 1.0 : 0.0)
VQ_PHY_GET(phy_active, b->IsEnabled() ? 1.0 : 0.0)
VQ_PHY_GET(phy_mass, b->GetMass())
VQ_PHY_GET(phy_inertia, b->GetInertia())
VQ_PHY_GET_W(phy_com_x, b->GetWorldCenter().x / s)
VQ_PHY_GET_W(phy_com_y, b->GetWorldCenter().y / s)
VQ_PHY_GET_W(phy_speed, std::sqrt(std::pow(b->GetLinearVelocity().x / s / PhyFps(), 2.0f) +
                                   std::pow(b->GetLinearVelocity().y / s / PhyFps(), 2.0f)))
VQ_PHY_GET(phy_dynamic, b->GetType() == b2_dynamicBody ? 1.0 : 0.0)
VQ_PHY_GET(phy_kinematic, b->GetType() == b2_kinematicBody ? 1.0 : 0.0)
VQ_PHY_GET(phy_sleeping, b->IsAwake() ? 0.0 : 1.0)
VQ_PHY_GET_W(phy_position_xprevious, self->m_pPhysicsObject->m_prevX / s)
VQ_PHY_GET_W(phy_position_yprevious, self->m_pPhysicsObject->m_prevY / s)
#undef VQ_PHY_GET
#undef VQ_PHY_GET_W

bool GV_phy_collision_points(CInstance* self, int, RValue* r) {
    // Only the world is required here, not a body: the instance is handed to the world, which does
    // the counting. The contact readers further down follow the same pattern with an index, where
    // an access without an index means contact 0.
    CPhysicsWorld* w = PhyWorld();
    if (w == nullptr) return Undefined(r);
    return Real(r, w->GetCurrentContactPointCount(self));
}

// Shared failure path of the physics setters; its false result is returned directly as theirs.
// Getters do not come here: without a body they answer undefined and raise nothing.
bool NoPhysicsObject(CInstance* self) {
    // Both the object and its name may be null, and a null pointer must not reach the %s below, so
    // an empty name stands in.
    const char* name = self->m_pObject != nullptr && self->m_pObject->m_pName != nullptr ? self->m_pObject->m_pName : "";
    ZZError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
            name);
    return false;
}

// Setters that need only the physics object.
#define VQ_PHY_SET(name, stmt)                                    \
    bool SV_##name(CInstance* self, int, RValue* v) {             \
        if (PhyBody(self) == nullptr) return NoPhysicsObject(self); \
        CPhysicsObject* o = self->m_pPhysicsObject;               \
        const double value = ZZGetReal(v, 0);                     \
        (void)o;                                                  \
        stmt;                                                     \
        return true;                                              \
    }
// Rotation and angular velocity go through the physics object, with the script's number handed
// over unconverted. Any change of unit is therefore up to those methods and must not be added here
// as well.
VQ_PHY_SET(phy_rotation, o->SetRotation(static_cast<float>(value)))
VQ_PHY_SET(phy_angular_velocity, o->SetAngularVelocity(static_cast<float>(value)))
VQ_PHY_SET(phy_angular_damping, o->m_pBody->SetAngularDamping(static_cast<float>(value)))
VQ_PHY_SET(phy_linear_damping, o->m_pBody->SetLinearDamping(static_cast<float>(value)))
VQ_PHY_SET(phy_bullet, o->m_pBody->SetBullet(value > 0.5))
VQ_PHY_SET(phy_fixed_rotation, o->m_pBody->SetFixedRotation(value > 0.5))
VQ_PHY_SET(phy_active, o->m_pBody->SetEnabled(value > 0.5))
#undef VQ_PHY_SET

// Setters that work in metres in the room's world: nothing to do without a room.
#define VQ_PHY_SET_W(name, stmt)                                             \
    bool SV_##name(CInstance* self, int, RValue* v) {                        \
        if (Run_Room == nullptr) return true;                                \
        if (PhyBody(self) == nullptr) return NoPhysicsObject(self);          \
        CPhysicsWorld* w = PhyWorld();                                       \
        if (w == nullptr) {                                                  \
            ZZError("Can not set any physics properties as physics has not been in this room."); \
            return false;                                                    \
        }                                                                    \
        CPhysicsObject* o = self->m_pPhysicsObject;                          \
        const b2Vec2 p = o->m_pBody->GetPosition();                          \
        const b2Vec2 lv = o->m_pBody->GetLinearVelocity();                   \
        const float value = static_cast<float>(ZZGetReal(v, 0)) * w->m_scale; \
        (void)p;                                                             \
        (void)lv;                                                            \
        stmt;                                                                \
        return true;                                                         \
    }
VQ_PHY_SET_W(phy_position_x, o->SetPosition(value, p.y))
VQ_PHY_SET_W(phy_position_y, o->SetPosition(p.x, value))
VQ_PHY_SET_W(phy_linear_velocity_x, o->SetLinearVelocity(value, lv.y))
VQ_PHY_SET_W(phy_linear_velocity_y, o->SetLinearVelocity(lv.x, value))
VQ_PHY_SET_W(phy_speed_x, o->SetLinearVelocity(value * PhyFps(), lv.y))
VQ_PHY_SET_W(phy_speed_y, o->SetLinearVelocity(lv.x, value * PhyFps()))
#undef VQ_PHY_SET_W

// The contact-point readers: a negative index is an error; without a world undefined.
#define VQ_CONTACT(name, call, second)                                        \
    bool GV_##name(CInstance* self, int index, RValue* r) {                   \
        if (index < 0 && index != ARRAY_INDEX_NO_INDEX) {                     \
            ZZError("Invalid index passed to " #name " %d", index);           \
            return false;                                                     \
        }                                                                     \
        CPhysicsWorld* w = PhyWorld();                                        \
        if (w == nullptr) return Undefined(r);                                \
        float x = 0, y = 0;                                                   \
        if (!w->call(self, index < 0 ? 0 : index, x, y)) return true;         \
        return Real(r, second ? y : x);                                       \
    }
VQ_CONTACT(phy_collision_x, GetCurrentContactPosition, false)
VQ_CONTACT(phy_collision_y, GetCurrentContactPosition, true)
VQ_CONTACT(phy_col_normal_x, GetCurrentContactNormal, false)
VQ_CONTACT(phy_col_normal_y, GetCurrentContactNormal, true)
#undef VQ_CONTACT

// ---- other values ----

bool GV_display_aa(CInstance*, int, RValue* r) { return Real(r, Graphics::m_MultisampleAvail); }
// A global value that does not depend on the instance. The cast is needed because script numbers
// are doubles.
bool GV_delta_time(CInstance*, int, RValue* r) { return Real(r, static_cast<double>(g_VQL_DeltaTime)); }
// A constant that consults no state, so it reads as 1 for every instance.
bool GV_webgl_enabled(CInstance*, int, RValue* r) { return Real(r, 1); }

// ---- layers and sequences ----

bool GV_layer(CInstance* self, int, RValue* r) {
    // Both conditions are needed, since m_nLayerID can hold an id whose layer does not exist or on
    // which the instance was not placed. In either case the script reads layer -1.
    const bool onLayer = (self->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0 && Instance_LayerKind(self->m_nLayerID) >= 0;
    return Ref(r, REFID_LAYER, onLayer ? self->m_nLayerID : -1);
}
// Accepts -1 besides existing layers, so that a script can write back the -1 it may have read from
// GV_layer.
bool LayerRefValid(int32_t id) { return id == -1 || Instance_LayerKind(id) >= 0; }
bool SV_layer(CInstance* self, int, RValue* v) {
    const int32_t id = ZZGetRef(v, 0, REFID_LAYER, LayerRefValid, false, false);
    // The order matters: the value is converted first, then the instance is removed while
    // m_nLayerID still names the old layer, and only then is the id replaced. Storing the new id
    // earlier would make the removal see the wrong layer.
    Instance_RemoveFromLayer(self);
    self->m_nLayerID = id;
    // Adding happens only for an id that has a layer. Otherwise, as with -1, the instance is left
    // on no layer, and GV_layer answers -1.
    if (Instance_LayerKind(id) >= 0) Instance_AddToLayer(self, id);
    return true;
}
bool GV_on_ui_layer(CInstance* self, int, RValue* r) {
    const int32_t kind = Instance_LayerKind(self->m_nLayerID);
    // The flag is checked along with the kind, because the stored id alone does not prove that the
    // instance is on that layer. The && chain gives 0 or 1.
    return Real(r, (self->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0 && (kind == 2 || kind == 4));
}
bool GV_in_sequence(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_IN_SEQUENCE); }
bool GV_sequence_instance(CInstance* self, int, RValue* r) {
    // Without a sequence the result must be undefined, as an object value holding a null pointer
    // would look like a usable object to its reader.
    if (self->m_pSequenceInstance == nullptr) return Undefined(r);
    // Stores the bare pointer; no reference is counted here, and the sequence instance remains
    // owned elsewhere.
    r->pObj = self->m_pSequenceInstance;
    r->flags = 0;
    r->kind = VALUE_OBJECT;
    return true;
}
bool GV_drawn_by_sequence(CInstance* self, int, RValue* r) { return Flag(r, self, INSTANCE_FLAG_DRAWN_BY_SEQUENCE); }
bool SV_drawn_by_sequence(CInstance* self, int, RValue* v) {
    // Uses ZZGetBool for the conversion and neither of the two rounding helpers, so do not assume
    // that fractions and negative numbers behave as they do for visible or timeline_running.
    SetBit(self, INSTANCE_FLAG_DRAWN_BY_SEQUENCE, ZZGetBool(v, 0));
    return true;
}

// One registration entry. The name is a string literal and so lives as long as the program. Getter
// and setter share a signature with an array index, which most of them ignore and which alarm and
// the contact readers use.
struct Row {
    const char* name;
    PFUNC_VARGET getter;
    // Null for a variable that has no setter, such as id or bbox_left. Code that writes through a
    // row's setter has to test for this.
    PFUNC_VARSET setter;
};

// In registration order: the order fixes the ids.
const Row kRows[] = {
    {"x", GV_x, SV_x},
    {"y", GV_y, SV_y},
    {"xprevious", GV_xprevious, SV_xprevious},
    {"yprevious", GV_yprevious, SV_yprevious},
    {"xstart", GV_xstart, SV_xstart},
    {"ystart", GV_ystart, SV_ystart},
    {"hspeed", GV_hspeed, SV_hspeed},
    {"vspeed", GV_vspeed, SV_vspeed},
    {"direction", GV_direction, SV_direction},
    {"speed", GV_speed, SV_speed},
    {"friction", GV_friction, SV_friction},
    {"gravity", GV_gravity, SV_gravity},
    {"gravity_direction", GV_gravity_direction, SV_gravity_direction},
    {"in_collision_tree", GV_in_collision_tree, nullptr},
    {"object_index", GV_object_index, nullptr},
    {"id", GV_id, nullptr},
    {"alarm", GV_alarm, SV_alarm},
    {"solid", GV_solid, SV_solid},
    {"visible", GV_visible, SV_visible},
    {"managed", GV_managed, nullptr},
    {"collision_space", GV_collision_space, nullptr},
    {"persistent", GV_persistent, SV_persistent},
    {"depth", GV_depth, SV_depth},
    {"bbox_left", GV_bbox_left, nullptr},
    {"bbox_right", GV_bbox_right, nullptr},
    {"bbox_top", GV_bbox_top, nullptr},
    {"bbox_bottom", GV_bbox_bottom, nullptr},
    {"sprite_index", GV_sprite_index, SV_sprite_index},
    {"image_index", GV_image_index, SV_image_index},
    {"image_single", GV_image_single, SV_image_single},
    {"image_number", GV_image_number, nullptr},
    {"sprite_width", GV_sprite_width, nullptr},
    {"sprite_height", GV_sprite_height, nullptr},
    {"sprite_xoffset", GV_sprite_xoffset, nullptr},
    {"sprite_yoffset", GV_sprite_yoffset, nullptr},
    {"image_xscale", GV_image_xscale, SV_image_xscale},
    {"image_yscale", GV_image_yscale, SV_image_yscale},
    {"image_angle", GV_image_angle, SV_image_angle},
    {"image_alpha", GV_image_alpha, SV_image_alpha},
    {"image_blend", GV_image_blend, SV_image_blend},
    {"image_speed", GV_image_speed, SV_image_speed},
    {"mask_index", GV_mask_index, SV_mask_index},
    {"path_index", GV_path_index, nullptr},
    {"path_position", GV_path_position, SV_path_position},
    {"path_positionprevious", GV_path_positionprevious, SV_path_positionprevious},
    {"path_speed", GV_path_speed, SV_path_speed},
    {"path_scale", GV_path_scale, SV_path_scale},
    {"path_orientation", GV_path_orientation, SV_path_orientation},
    {"path_endaction", GV_path_endaction, SV_path_endaction},
    {"timeline_index", GV_timeline_index, SV_timeline_index},
    {"timeline_position", GV_timeline_position, SV_timeline_position},
    {"timeline_speed", GV_timeline_speed, SV_timeline_speed},
    {"timeline_running", GV_timeline_running, SV_timeline_running},
    {"timeline_loop", GV_timeline_loop, SV_timeline_loop},
    {"async_load", GV_async_load, nullptr},
    {"event_data", GV_event_data, nullptr},
    {"phy_rotation", GV_phy_rotation, SV_phy_rotation},
    {"phy_position_x", GV_phy_position_x, SV_phy_position_x},
    {"phy_position_y", GV_phy_position_y, SV_phy_position_y},
    {"phy_angular_velocity", GV_phy_angular_velocity, SV_phy_angular_velocity},
    {"phy_linear_velocity_x", GV_phy_linear_velocity_x, SV_phy_linear_velocity_x},
    {"phy_linear_velocity_y", GV_phy_linear_velocity_y, SV_phy_linear_velocity_y},
    {"phy_speed_x", GV_phy_speed_x, SV_phy_speed_x},
    {"phy_speed_y", GV_phy_speed_y, SV_phy_speed_y},
    {"phy_angular_damping", GV_phy_angular_damping, SV_phy_angular_damping},
    {"phy_linear_damping", GV_phy_linear_damping, SV_phy_linear_damping},
    {"phy_bullet", GV_phy_bullet, SV_phy_bullet},
    {"phy_fixed_rotation", GV_phy_fixed_rotation, SV_phy_fixed_rotation},
    {"phy_active", GV_phy_active, SV_phy_active},
    {"phy_mass", GV_phy_mass, nullptr},
    {"phy_inertia", GV_phy_inertia, nullptr},
    {"phy_com_x", GV_phy_com_x, nullptr},
    {"phy_com_y", GV_phy_com_y, nullptr},
    {"phy_speed", GV_phy_speed, nullptr},
    {"phy_dynamic", GV_phy_dynamic, nullptr},
    {"phy_kinematic", GV_phy_kinematic, nullptr},
    {"phy_sleeping", GV_phy_sleeping, nullptr},
    {"phy_position_xprevious", GV_phy_position_xprevious, nullptr},
    {"phy_position_yprevious", GV_phy_position_yprevious, nullptr},
    {"phy_collision_points", GV_phy_collision_points, nullptr},
    {"phy_collision_x", GV_phy_collision_x, nullptr},
    {"phy_collision_y", GV_phy_collision_y, nullptr},
    {"phy_col_normal_x", GV_phy_col_normal_x, nullptr},
    {"phy_col_normal_y", GV_phy_col_normal_y, nullptr},
    {"display_aa", GV_display_aa, nullptr},
    {"delta_time", GV_delta_time, nullptr},
    {"webgl_enabled", GV_webgl_enabled, nullptr},
    {"layer", GV_layer, SV_layer},
    {"on_ui_layer", GV_on_ui_layer, nullptr},
    {"in_sequence", GV_in_sequence, nullptr},
    {"sequence_instance", GV_sequence_instance, nullptr},
    {"drawn_by_sequence", GV_drawn_by_sequence, SV_drawn_by_sequence},
};

}  // namespace

// Must run before any other built-in variable is registered, or the ids of the instance variables
// would no longer start at the lowest value.
void InitLocalVariables() {
    // Walks the table from top to bottom, so the position of a row decides its id. A row inserted
    // between x and y would shift y and everything after it by one; a new variable at the end of
    // the table leaves the existing rows where they are.
    for (const Row& row : kRows) Variable_BuiltIn_Add(row.name, row.getter, row.setter, true);
}
