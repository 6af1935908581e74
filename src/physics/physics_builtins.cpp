// The physics built-ins: thin readers of their arguments over the room's
// physics world, fixtures, bodies, joints and particles.
#include "physics/physics_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/timing_source.h"
#include "core/value.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/buffer_table.h"
#include "io/ds_list.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joint.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprites.h"
#include "vm/function_registry.h"
#include "vm/struct_constructor.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Texts used from several places. The comments below call kNoWorld error W and kNoBody error B;
// some built-ins use their own wording, so a message also tells which family raised it.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoJoint = "A joint does not exist";

// Writes the fields without freeing an earlier value, so r must not hold an array, string or other
// owned value at that moment.
void SetReal(RValue& r, double d) {
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = d;
}

// The kind test that has to come before a cast to CInstance or a read of its fields; null counts
// as no instance.
bool IsInstance(const ZZObjectBase* o) { return o != nullptr && o->m_kind == OBJECT_KIND_INSTANCE; }

// Null both without a room and for a room without a world; RoomWorldOrErrors tells the two apart.
// Raises no error itself.
CPhysicsWorld* World() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

// The world, or null after error W.
CPhysicsWorld* WorldOrError() {
    CPhysicsWorld* w = World();
    if (w == nullptr) ZZErrorC(kNoWorld);
    return w;
}

// The calling instance's physics object, or null after error B.
CPhysicsObject* BodyOrError(CInstance* self) {
    // The kind is tested before the physics object is read, as only an instance has that field.
    CPhysicsObject* o = IsInstance(self) ? self->m_pPhysicsObject : nullptr;
    // A physics object whose body is missing is treated like no physics object, so callers may use
    // m_pBody without a further test.
    if (o == nullptr || o->m_pBody == nullptr) {
        ZZErrorC(kNoBody);
        return nullptr;
    }
    return o;
}

// Reads argument i as a fixture id and looks it up. After a null result the error has been raised
// already, and the caller just returns.
CPhysicsFixture* FixtureOrError(RValue* a, int i) {
    CPhysicsFixture* f = CPhysicsFixtureFactory::FindFixture(static_cast<uint32_t>(ZZGetInt32(a, i)));
    if (f == nullptr) ZZErrorC(kNoFixture);
    return f;
}

// Turns a target argument into the number the selection code understands. A reference gives its
// index, an instance gives its id, and anything else is read as a number, which lets the keywords
// -1 and -2 through unchanged.
int32_t TargetArg(RValue* args, int index) {
    if (KindOf(args[index]) == VALUE_REF) return RefIndexOf(args[index].v64);
    if (KindOf(args[index]) == VALUE_OBJECT && IsInstance(args[index].pObj))
        return static_cast<CInstance*>(args[index].pObj)->m_ID;
    return ZZGetInt32(args, index);
}

// Instances a target selects that take part: not marked, deactivated or provisionally dead.
std::vector<CInstance*> Selected(int32_t target, CInstance* self, CInstance* other) {
    // The matches are gathered before the caller acts on them, so creating bodies or removing
    // fixtures does not happen while the iterator is still walking.
    std::vector<CInstance*> out;
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        ZZObjectBase* o = *it;
        if (!IsInstance(o)) continue;
        auto* inst = static_cast<CInstance*>(o);
        // One of the three flags is enough to leave an instance out.
        if ((inst->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD)) != 0)
            continue;
        out.push_back(inst);
    }
    return out;
}

// ---- world settings ----

void F_PhysicsWorldCreate(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    if (Run_Room == nullptr) {
        ZZErrorC("No room is available to create a physics world for");
        return;
    }
    const float scale = ZZGetFloat(f.get(), 0);
    // The fraction is cut off: a rate of 59.94 gives an update speed of 59.
    const int speed = static_cast<int>(g_GameTimer.GetFPS());
    // A room has at most one world. A second call keeps that world with its contents and replaces
    // just its scale and update speed.
    if (Run_Room->m_pPhysicsWorld == nullptr) {
        Run_Room->m_pPhysicsWorld = new CPhysicsWorld(scale, speed);
    } else {
        Run_Room->m_pPhysicsWorld->m_scale = scale;
        Run_Room->m_pPhysicsWorld->m_updateSpeed = speed;
    }
}

// Used by the setters of gravity, speed and iterations. It checks the room first, since
// WorldOrError would report a missing room as a missing world.
CPhysicsWorld* RoomWorldOrErrors() {
    if (Run_Room == nullptr) {
        ZZErrorC("No room is available to create a physics world for");
        return nullptr;
    }
    return WorldOrError();
}

void F_PhysicsWorldGravity(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    // Gravity is handed over as given, without the world's scale.
    if (CPhysicsWorld* w = RoomWorldOrErrors()) w->SetGravity(ZZGetFloat(f.get(), 0), ZZGetFloat(f.get(), 1));
}

void F_PhysicsWorldUpdateSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // Overwrites the speed that F_PhysicsWorldCreate took from the game's frame rate; calling that
    // built-in again sets it back to the frame rate.
    if (CPhysicsWorld* w = RoomWorldOrErrors()) w->m_updateSpeed = ZZGetInt32(f.get(), 0);
}

void F_PhysicsWorldUpdateIterations(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    if (CPhysicsWorld* w = RoomWorldOrErrors()) w->m_iterations = ZZGetInt32(f.get(), 0);
}

void F_PhysicsPauseEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // Uses World and not WorldOrError, because this built-in puts its own name into the message.
    CPhysicsWorld* w = World();
    if (w == nullptr) {
        ZZErrorC("physics_pause_enable() The current room does not have a physics world representation");
        return;
    }
    w->m_paused = ZZGetBool(f.get(), 0) ? 1 : 0;
}

void F_PhysicsDebug(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // The debug mode belongs to the class and not to one world, so this works without a room or
    // world.
    CPhysicsWorld::SetDebugMode(ZZGetBool(f.get(), 0));
}

void F_PhysicsWorldDrawDebug(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    if (CPhysicsWorld* w = WorldOrError()) w->DebugRender(ZZGetUint32(f.get(), 0));
}

void F_PhysicsDrawDebug(RValue&, CInstance* self, CInstance*, int, RValue*) {
    CPhysicsWorld* w = WorldOrError();
    // A missing world is an error, but a caller that is no instance or has no physics object
    // simply draws nothing.
    if (w == nullptr || !IsInstance(self) || self->m_pPhysicsObject == nullptr) return;
    // The scale turns room units into world units, so its inverse turns them back for drawing: a
    // scale of 0.1 gives a factor of 10.
    self->m_pPhysicsObject->DebugRender(1.0f / w->m_scale);
}

// ---- fixtures ----

void F_PhysicsFixtureCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // Scripts hold the fixture by this id, and later calls find it again through FixtureOrError.
    SetReal(r, CPhysicsFixtureFactory::CreateFixture()->m_id);
}

void F_PhysicsFixtureSetKinematic(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // This built-in can only switch the setting on; it has no argument to clear it.
    if (CPhysicsFixture* fx = FixtureOrError(f.get(), 0)) fx->m_kinematic = true;
}

// Builds a setter with a fixture id in argument 0 and the value in argument 1. The body sees the
// arguments as a and the fixture as fx, and runs only if the fixture exists. A comma in the body
// must stand inside parentheses, because braces do not stop the preprocessor from splitting there.
#define VQ_FIXTURE_SETTER(name, body)                                            \
    void name(RValue&, CInstance*, CInstance*, int argc, RValue* args) {         \
        FixedArgs<2> f(args, argc);                                               \
        RValue* a = f.get();                                                      \
        CPhysicsFixture* fx = FixtureOrError(a, 0);                               \
        if (fx == nullptr) return;                                                \
        body;                                                                     \
    }
// Most of these store the value as read. Negative friction becomes 0, and the collision group is
// cut to 16 bits, so 40000 would turn into -25536.
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetAwake, fx->m_awake = ZZGetBool(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetDensity, fx->m_def.density = ZZGetFloat(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetRestitution, fx->m_def.restitution = ZZGetFloat(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetFriction, {
    const float v = ZZGetFloat(a, 1);
    fx->m_def.friction = v < 0 ? 0.0f : v;
})
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetCollisionGroup,
                  fx->m_def.filter.groupIndex = static_cast<int16_t>(ZZGetInt32(a, 1)))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetSensor, fx->m_def.isSensor = ZZGetBool(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetLinearDamping, fx->m_linearDamping = ZZGetFloat(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetAngularDamping, fx->m_angularDamping = ZZGetFloat(a, 1))
VQ_FIXTURE_SETTER(F_PhysicsFixtureSetChainShape, fx->SetChainShape(ZZGetBool(a, 1)))
#undef VQ_FIXTURE_SETTER

void F_PhysicsFixtureSetPolygonShape(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // Takes no coordinates: the corners come one at a time through F_PhysicsFixtureAddPoint.
    if (CPhysicsFixture* fx = FixtureOrError(f.get(), 0)) fx->SetPolygonShape();
}

void F_PhysicsFixtureSetCircleShape(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    CPhysicsFixture* fx = FixtureOrError(f.get(), 0);
    if (fx == nullptr) return;
    // The world is needed for its scale alone: a radius of 32 at a scale of 0.1 is stored as 3.2.
    // The scale is applied at this moment, so a later change of it does not reach this shape.
    if (CPhysicsWorld* w = WorldOrError()) fx->SetCircleShape(ZZGetFloat(f.get(), 1) * w->m_scale);
}

void F_PhysicsFixtureSetBoxShape(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> f(args, argc);
    RValue* a = f.get();
    CPhysicsFixture* fx = FixtureOrError(a, 0);
    if (fx == nullptr) return;
    // Both sizes are lengths and take the same scale.
    if (CPhysicsWorld* w = WorldOrError()) fx->SetBoxShape(ZZGetFloat(a, 1) * w->m_scale, ZZGetFloat(a, 2) * w->m_scale);
}

void F_PhysicsFixtureSetEdgeShape(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> f(args, argc);
    RValue* a = f.get();
    CPhysicsFixture* fx = FixtureOrError(a, 0);
    if (fx == nullptr) return;
    // If there is no world the fixture keeps the shape it had, since nothing has been changed up
    // to here.
    if (CPhysicsWorld* w = WorldOrError()) {
        const float s = w->m_scale;
        fx->SetEdgeShape(ZZGetFloat(a, 1) * s, ZZGetFloat(a, 2) * s, ZZGetFloat(a, 3) * s, ZZGetFloat(a, 4) * s);
    }
}

void F_PhysicsFixtureAddPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> f(args, argc);
    RValue* a = f.get();
    CPhysicsFixture* fx = FixtureOrError(a, 0);
    if (fx == nullptr) return;
    CPhysicsWorld* w = WorldOrError();
    if (w == nullptr) return;
    // AddShapePoint gives one yes or no for all its rules, so the message has to list every
    // possible reason.
    if (!fx->AddShapePoint(ZZGetFloat(a, 1) * w->m_scale, ZZGetFloat(a, 2) * w->m_scale))
        ZZErrorC("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// The shared part of both bind built-ins. It checks the fixture first and then the world, and r
// stays -1 when either is missing.
void Bind(RValue& r, CInstance* self, CInstance* other, RValue* a, float ox, float oy) {
    SetReal(r, -1);
    CPhysicsFixture* fx = CPhysicsFixtureFactory::FindFixture(static_cast<uint32_t>(ZZGetInt32(a, 0)));
    if (fx == nullptr) {
        ZZErrorC(kNoFixture);
        return;
    }
    // World is used directly because binding has its own message for a missing world.
    CPhysicsWorld* w = World();
    if (w == nullptr) {
        ZZErrorC(kNoBindWorld);
        return;
    }
    // Stays -1 if the target selects no instance.
    int last = -1;
    // One fixture can serve many instances: each selected one gets a CreateBody call, and the
    // script receives the result of the last call only. With three instances the first two results
    // are lost.
    for (CInstance* inst : Selected(TargetArg(a, 1), self, other)) last = w->CreateBody(fx, inst, ox, oy, false);
    SetReal(r, last);
}

void F_PhysicsFixtureBind(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    Bind(r, self, other, f.get(), 0, 0);
}

void F_PhysicsFixtureBindExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    RValue* a = f.get();
    // The two offsets are passed on unscaled, unlike the lengths in the shape setters.
    Bind(r, self, other, a, ZZGetFloat(a, 2), ZZGetFloat(a, 3));
}

void F_PhysicsFixtureDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // No lookup is made here, so an unknown id raises no error from this function.
    CPhysicsFixtureFactory::DestroyFixture(static_cast<uint32_t>(ZZGetInt32(f.get(), 0)));
}

// ---- bodies ----

// Body check first, then the world; false after either error.
bool BodyAndWorld(CInstance* self, CPhysicsObject*& o, CPhysicsWorld*& w) {
    // The outputs may be used only after a true result: with no body, w is never assigned. Since
    // the body comes first, a caller without one gets error B even in a room without a world.
    o = BodyOrError(self);
    if (o == nullptr) return false;
    w = WorldOrError();
    return w != nullptr;
}

// Builds a built-in that takes a point and a vector. The point in arguments 0 and 1 is a place in
// the room and is scaled; the vector in arguments 2 and 3 is passed on as given. At a scale of
// 0.1, (100, 50, 3, 4) calls the method with (10, 5, 3, 4).
#define VQ_POINT_VECTOR(name, call)                                                        \
    void name(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {              \
        FixedArgs<4> f(args, argc);                                                         \
        RValue* a = f.get();                                                                \
        CPhysicsObject* o;                                                                  \
        CPhysicsWorld* w;                                                                   \
        if (!BodyAndWorld(self, o, w)) return;                                              \
        o->call(ZZGetFloat(a, 0) * w->m_scale, ZZGetFloat(a, 1) * w->m_scale, ZZGetFloat(a, 2), \
                ZZGetFloat(a, 3));                                                          \
    }
// The local variants scale their point in the same way as the others.
VQ_POINT_VECTOR(F_PhysicsApplyForce, ApplyForce)
VQ_POINT_VECTOR(F_PhysicsApplyImpulse, ApplyImpulse)
VQ_POINT_VECTOR(F_PhysicsApplyLocalForce, ApplyLocalForce)
VQ_POINT_VECTOR(F_PhysicsApplyLocalImpulse, ApplyLocalImpulse)
#undef VQ_POINT_VECTOR

void F_PhysicsMassProperties(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    RValue* a = f.get();
    CPhysicsObject* o;
    CPhysicsWorld* w;
    if (!BodyAndWorld(self, o, w)) return;
    // The middle two arguments are a position and take the scale; the first and the last go
    // through unchanged.
    o->SetMass(ZZGetFloat(a, 0), ZZGetFloat(a, 1) * w->m_scale, ZZGetFloat(a, 2) * w->m_scale, ZZGetFloat(a, 3));
}

void F_PhysicsApplyTorque(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // Needs no scale and so asks for the body alone, with no error for a missing world.
    if (CPhysicsObject* o = BodyOrError(self)) o->ApplyTorque(ZZGetFloat(f.get(), 0));
}

void F_PhysicsApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    CPhysicsObject* o;
    CPhysicsWorld* w;
    // The world is only checked for here; its scale does not enter the call.
    if (!BodyAndWorld(self, o, w)) return;
    o->ApplyAngularImpulse(ZZGetFloat(f.get(), 0));
}

// Builds a getter of one material value. The result is -1 until a body is found, so -1 is what a
// script gets after error B. Argument 0 is handed to the method as an integer.
#define VQ_MATERIAL_GET(name, call)                                          \
    void name(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) { \
        FixedArgs<1> f(args, argc);                                           \
        SetReal(r, -1);                                                       \
        CPhysicsObject* o = BodyOrError(self);                                \
        if (o == nullptr) return;                                             \
        SetReal(r, o->call(ZZGetInt32(f.get(), 0)));                          \
    }
// These three differ only in the method they call.
VQ_MATERIAL_GET(F_PhysicsGetFriction, GetFriction)
VQ_MATERIAL_GET(F_PhysicsGetDensity, GetDensity)
VQ_MATERIAL_GET(F_PhysicsGetRestitution, GetRestitution)
#undef VQ_MATERIAL_GET

#define VQ_MATERIAL_SET(name, expr)                                           \
    void name(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) { \
        FixedArgs<2> f(args, argc);                                           \
        RValue* a = f.get();                                                  \
        CPhysicsObject* o = BodyOrError(self);                                \
        if (o == nullptr) return;                                             \
        expr;                                                                 \
        SetReal(r, 0);                                                        \
    }
VQ_MATERIAL_SET(F_PhysicsSetFriction, {
    const float v = ZZGetFloat(a, 1);
    o->SetFriction(ZZGetInt32(a, 0), v < 0 ? 0.0f : v);
})
VQ_MATERIAL_SET(F_PhysicsSetDensity, o->SetDensity(ZZGetInt32(a, 0), ZZGetFloat(a, 1)))
VQ_MATERIAL_SET(F_PhysicsSetRestitution, o->SetRestitution(ZZGetInt32(a, 0), ZZGetFloat(a, 1)))
#undef VQ_MATERIAL_SET

void F_PhysicsRemoveFixture(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    RValue* a = f.get();
    // Stands if the target selects no instance with a body, which tells that case apart from the 0
    // of a removal that found nothing.
    SetReal(r, -1);
    if (World() == nullptr) {
        ZZErrorC(kNoBindWorld);
        return;
    }
    const int index = ZZGetInt32(a, 1);
    for (CInstance* inst : Selected(TargetArg(a, 0), self, other)) {
        // Selected instances without a body are passed over without an error, so a mixed target
        // still works.
        if (inst->m_pPhysicsObject == nullptr || inst->m_pPhysicsObject->m_pBody == nullptr) continue;
        // Each instance overwrites the result, so it speaks for the last one with a body: removed
        // from the first but not from the second gives 0.
        SetReal(r, inst->m_pPhysicsObject->RemoveFixture(index) ? 1 : 0);
    }
}

void F_PhysicsTestOverlap(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    RValue* a = f.get();
    // No overlap is also the answer after an error.
    SetReal(r, 0);
    CPhysicsObject* o;
    CPhysicsWorld* w;
    if (!BodyAndWorld(self, o, w)) return;
    // The position to test at is in room units, as the caller's own place is.
    const float x = ZZGetFloat(a, 0) * w->m_scale, y = ZZGetFloat(a, 1) * w->m_scale;
    // Scripts give degrees and TestOverlap gets radians: 90 becomes about 1.571.
    const float angle = ZZGetFloat(a, 2) * kPhysicsPi / 180.0f;
    // A target of -1 is the keyword self.
    for (CInstance* inst : Selected(TargetArg(a, 3), self, other))
        if (w->TestOverlap(self, inst, x, y, angle)) {
            // One overlap settles the answer, so the remaining instances are not tested.
            SetReal(r, 1);
            return;
        }
}

// ---- joints ----

CInstance* JointInstance(int32_t v, CInstance* self, CInstance* other) {
    // A joint needs exactly one instance at each end, so a target is narrowed to one here. -1 is
    // self and -2 is other; numbers from 100000 up are instance ids, and the rest are object
    // indices, of which the first instance in the object's list is taken.
    CInstance* found = nullptr;
    if (v == -1)
        found = IsInstance(self) ? self : nullptr;
    else if (v == -2)
        found = IsInstance(other) ? other : nullptr;
    else if (v >= 100000)
        found = CInstance::ms_ID2Instance.Find(v);
    else if (const CObjectVQ* obj = g_ObjectHash.Find(v); obj != nullptr && !obj->m_Instances.empty())
        found = obj->m_Instances.front();
    // Reached for an unknown id, an unknown object, an object without instances, and a self or
    // other that is not an instance.
    if (found == nullptr) {
        char text[256];
        std::snprintf(text, sizeof text, "Unable to find instance: %d", v);
        ZZErrorC(text);
    }
    return found;
}

// The two bodies and the world of a joint creator, after its checks; false on any failure.
bool JointBodies(const char* builtin, RValue* a, CInstance* self, CInstance* other, CPhysicsObject*& oa,
                 CPhysicsObject*& ob, CPhysicsWorld*& w) {
    // Each end is resolved and checked before the next, so two bad targets raise one error and not
    // two.
    CInstance* ia = JointInstance(TargetArg(a, 0), self, other);
    if (ia == nullptr) return false;
    CInstance* ib = JointInstance(TargetArg(a, 1), self, other);
    if (ib == nullptr) return false;
    // The three outputs are filled before they are checked, so they may be used only after a true
    // result.
    oa = ia->m_pPhysicsObject;
    ob = ib->m_pPhysicsObject;
    w = World();
    // If a body and the world are both missing, the missing world is reported, as no body could
    // exist without it.
    if (oa == nullptr || ob == nullptr || oa->m_pBody == nullptr || ob->m_pBody == nullptr) {
        if (w != nullptr) {
            std::string text = std::string(builtin) + ": An instance does not have an associated physics representation";
            ZZErrorC(text.c_str());
        } else {
            ZZErrorC(kNoWorld);
        }
        return false;
    }
    // Both bodies are present here and only the world is not.
    if (w == nullptr) {
        ZZErrorC(kNoWorld);
        return false;
    }
    return true;
}

// Opens a joint creator. It declares f, a, oa, ob and w for the code after it and leaves the
// function when the checks fail, so it must stand at the function's top level, once. The result is
// set to -1 first, which is what a script sees after a failure.
#define VQ_JOINT_BEGIN(n, label)                              \
    FixedArgs<n> f(args, argc);                               \
    RValue* a = f.get();                                      \
    SetReal(r, -1);                                           \
    CPhysicsObject *oa, *ob;                                  \
    CPhysicsWorld* w;                                         \
    if (!JointBodies(label, a, self, other, oa, ob, w)) return;
// R and B read from whatever is called a where they stand, so they work only after a macro or line
// that declares it. They stay defined until the end of the ray cast.
#define R(i) ZZGetFloat(a, i)
#define B(i) ZZGetBool(a, i)

void F_PhysicsJointDistanceCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Arguments 0 and 1 of each creator name the two instances and were read by JointBodies, so
    // the joint's own values start at 2. They go to the world unscaled.
    VQ_JOINT_BEGIN(7, "physics_joint_distance_create")
    SetReal(r, w->CreateDistanceJoint(oa, ob, R(2), R(3), R(4), R(5), B(6)));
}
void F_PhysicsJointRopeCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    VQ_JOINT_BEGIN(8, "physics_rope_distance_create")
    SetReal(r, w->CreateRopeJoint(oa, ob, R(2), R(3), R(4), R(5), R(6), B(7)));
}
void F_PhysicsJointRevoluteCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Arguments 4 and 5 are angles in degrees and are turned into radians: 180 becomes about
    // 3.142.
    VQ_JOINT_BEGIN(11, "physics_joint_revolute_create")
    const float d2r = kPhysicsPi / 180.0f;
    // Only the two angles are converted; arguments 7 and 8 are passed on as they come.
    SetReal(r, w->CreateRevoluteJoint(oa, ob, R(2), R(3), R(4) * d2r, R(5) * d2r, B(6), R(7), R(8), B(9), B(10)));
}
void F_PhysicsJointPrismaticCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The longest list of the creators. Nothing in it is converted, unlike the revolute joint's
    // angles.
    VQ_JOINT_BEGIN(13, "physics_joint_prismatic_create")
    SetReal(r, w->CreatePrismaticJoint(oa, ob, R(2), R(3), R(4), R(5), R(6), R(7), B(8), R(9), R(10), B(11), B(12)));
}
void F_PhysicsJointPulleyCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    VQ_JOINT_BEGIN(12, "physics_joint_pulley_create")
    SetReal(r, w->CreatePulleyJoint(oa, ob, R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9), R(10), B(11)));
}
void F_PhysicsJointWheelCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    VQ_JOINT_BEGIN(12, "physics_joint_wheel_create")
    SetReal(r, w->CreateWheelJoint(oa, ob, R(2), R(3), R(4), R(5), B(6), R(7), R(8), R(9), R(10), B(11)));
}
void F_PhysicsJointWeldCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    VQ_JOINT_BEGIN(8, "physics_joint_weld_create")
    SetReal(r, w->CreateWeldJoint(oa, ob, R(2), R(3), R(4), R(5), R(6), B(7)));
}
void F_PhysicsJointFrictionCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    VQ_JOINT_BEGIN(7, "physics_joint_friction_create")
    SetReal(r, w->CreateFrictionJoint(oa, ob, R(2), R(3), R(4), R(5), B(6)));
}
void F_PhysicsJointGearCreate(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    // A gear ties together two joints that exist already, so their ids come in arguments 2 and 3
    // and they must be created before this call.
    VQ_JOINT_BEGIN(5, "physics_joint_gear_create")
    CPhysicsJoint* j1 = CPhysicsJointFactory::FindJoint(static_cast<uint32_t>(ZZGetInt32(a, 2)));
    CPhysicsJoint* j2 = CPhysicsJointFactory::FindJoint(static_cast<uint32_t>(ZZGetInt32(a, 3)));
    // Either joint missing gives one error, and the result keeps the -1 set above.
    if (j1 == nullptr || j2 == nullptr) {
        ZZErrorC(kNoJoint);
        return;
    }
    SetReal(r, w->CreateGearJoint(oa, ob, j1, j2, R(4)));
}
#undef VQ_JOINT_BEGIN

// The joint id is in argument 0 for each caller. Joints are found through their factory, so these
// built-ins need no check for a world.
CPhysicsJoint* JointOrError(RValue* a) {
    CPhysicsJoint* j = CPhysicsJointFactory::FindJoint(static_cast<uint32_t>(ZZGetInt32(a, 0)));
    if (j == nullptr) ZZErrorC(kNoJoint);
    return j;
}

void F_PhysicsJointEnableMotor(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    RValue* a = f.get();
    // The switch works both ways: false turns the motor off again.
    if (CPhysicsJoint* j = JointOrError(a)) j->EnableMotor(B(1));
}
void F_PhysicsJointGetValue(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    RValue* a = f.get();
    // After an unknown joint the result is left as it came in, without a -1.
    if (CPhysicsJoint* j = JointOrError(a)) SetReal(r, j->GetValue(ZZGetInt32(a, 1)));
}
void F_PhysicsJointSetValue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> f(args, argc);
    RValue* a = f.get();
    // Argument 1 selects which value to change, with the same kind of number that
    // F_PhysicsJointGetValue takes.
    if (CPhysicsJoint* j = JointOrError(a)) j->SetValue(ZZGetInt32(a, 1), R(2));
}
void F_PhysicsJointDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    // Deletion goes through the world and not through JointOrError, so this function needs a world
    // and raises no error of its own for an unknown joint.
    if (CPhysicsWorld* w = WorldOrError()) w->DeleteJoint(ZZGetInt32(f.get(), 0));
}

// ---- particles ----

// The world, or null after the particle family's message naming the built-in.
CPhysicsWorld* ParticleWorld(const char* label) {
    CPhysicsWorld* w = World();
    // The name comes from the caller, so the script author sees which particle built-in failed.
    if (w == nullptr) {
        std::string text = std::string(label) + "() The current room does not have a physics world representation";
        ZZErrorC(text.c_str());
    }
    return w;
}

// Opens a particle built-in with n arguments: it declares f, a and w and returns from the function
// if there is no world. The cast to void keeps the built-ins that read no argument free of an
// unused-variable warning.
#define VQ_PWORLD(n, label)        \
    FixedArgs<n> f(args, argc);    \
    RValue* a = f.get();           \
    (void)a;                       \
    CPhysicsWorld* w = ParticleWorld(label); \
    if (w == nullptr) return;
#define U(i) ZZGetUint32(a, i)
#define I(i) ZZGetInt32(a, i)

void F_PhysicsParticleCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Set before the macro, which may return at once; after it, the failing case would have no
    // result.
    SetReal(r, -1);
    VQ_PWORLD(8, "physics_particle_create")
    SetReal(r, w->CreateParticle(U(0), R(1), R(2), R(3), R(4), U(5), R(6), I(7)));
}
void F_PhysicsParticleDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Particles are addressed by index and not by a lasting id. The particle system closes the gap
    // after a removal, so an index kept by a script may mean another particle afterwards.
    VQ_PWORLD(1, "physics_particle_delete")
    w->DeleteParticle(I(0));
}
void F_PhysicsParticleDeleteRegionCircle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(3, "physics_particle_delete_region_circle")
    w->DeleteParticleCircleRegion(R(0), R(1), R(2));
}
void F_PhysicsParticleDeleteRegionBox(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The four numbers reach the world in the order given, without scaling here.
    VQ_PWORLD(4, "physics_particle_delete_region_box")
    w->DeleteParticleBoxRegion(R(0), R(1), R(2), R(3));
}
void F_PhysicsParticleDeleteRegionPoly(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The polygon comes as a list of alternating x and y values.
    VQ_PWORLD(1, "physics_particle_delete_region_poly")
    CDS_List* list = F_DsListGetCDS(I(0));
    // An unknown list ends the call without an error from this function.
    if (list == nullptr) return;
    // A last value without a partner is dropped: 7 entries make 3 points.
    const int n = list->Size() / 2;
    std::vector<float> pts;
    // The limit of 64 values is 32 points, as many as ParticleShape::kMaxVertices allows.
    for (int i = 0; i < 2 * n && i < 64; ++i) {
        RValue* v = list->GetValue(i);
        // An entry that cannot be fetched counts as 0, which keeps x and y in step for the points
        // after it.
        pts.push_back(v != nullptr ? ZZGetFloat(v, 0) : 0.0f);
    }
    // The world expects the number of points, which is half the number of values.
    w->DeleteParticlePolyRegion(pts.data(), static_cast<int>(pts.size() / 2));
}
void F_PhysicsParticleSetFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The flags are read as unsigned, so the top bit survives as a flag and not as a sign.
    VQ_PWORLD(2, "physics_particle_set_flags")
    w->SetParticleFlags(I(0), U(1));
}
void F_PhysicsParticleSetCategoryFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(2, "physics_particle_set_category_flags")
    w->SetParticleCategoryFlags(I(0), U(1));
}
void F_PhysicsParticleSetGroupFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(2, "physics_particle_set_group_flags")
    w->SetParticleGroupFlags(I(0), U(1));
}
void F_PhysicsParticleGetGroupFlags(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Stands if there is no world; otherwise the world's answer replaces it.
    SetReal(r, -1);
    VQ_PWORLD(1, "physics_particle_get_group_flags")
    SetReal(r, w->GetParticleGroupFlags(I(0)));
}
void F_PhysicsParticleGroupBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Begins the description of a group in the world. A circle, box or polygon call follows, with
    // one call per corner for a polygon, and F_PhysicsParticleGroupEnd closes it. The pieces are
    // held by the world between these calls, so their order matters.
    VQ_PWORLD(12, "physics_particle_group_begin")
    w->BeginParticleGroup(U(0), U(1), R(2), R(3), R(4), R(5), R(6), R(7), U(8), R(9), R(10), I(11));
}
void F_PhysicsParticleGroupCircle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(1, "physics_particle_group_circle")
    w->ParticleGroupCircle(R(0));
}
void F_PhysicsParticleGroupBox(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(2, "physics_particle_group_box")
    w->ParticleGroupBox(R(0), R(1));
}
void F_PhysicsParticleGroupPolygon(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(0, "physics_particle_group_polygon")
    w->ParticleGroupPoly();
}
void F_PhysicsParticleGroupAddPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Adds one corner to the group being described, so it belongs between the begin and end calls.
    VQ_PWORLD(2, "physics_particle_group_add_point")
    w->ParticleGroupAddPoint(R(0), R(1));
}
void F_PhysicsParticleGroupEnd(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(r, -1);
    // Closes the description begun with F_PhysicsParticleGroupBegin and gives the script the
    // world's answer, which is how it learns the group's number.
    VQ_PWORLD(0, "physics_particle_group_end")
    SetReal(r, w->EndParticleGroup());
}
void F_PhysicsParticleGroupJoin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(2, "physics_particle_group_join")
    w->JoinParticleGroups(I(0), I(1));
}
void F_PhysicsParticleGroupDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The group is named by number, and no error for an unknown one is raised here.
    VQ_PWORLD(1, "physics_particle_group_delete")
    w->DeleteParticleGroup(I(0));
}

// The sprite frame for particle drawing, or an empty one.
PhysicsParticleSprite ParticleSprite(RValue* a, int si, int fi) {
    // Each early return hands back this value, and the drawing built-ins take a null entry as
    // nothing to draw.
    PhysicsParticleSprite out;
    // A sprite may come as a reference or as a plain number; both end as an index into the sprite
    // table.
    const int32_t index = KindOf(a[si]) == VALUE_REF ? RefIndexOf(a[si].v64) : ZZGetInt32(a, si);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) {
        ZZErrorC("Trying to draw a non-existing sprite.");
        return out;
    }
    const int32_t frames = s->m_numb;
    // A sprite that exists but has no frames or no texture entries gives the empty result without
    // an error.
    if (frames == 0 || s->m_ppTPE == nullptr) return out;
    int32_t frame = 0;
    if (frames > 0) {
        // The frame wraps in both directions. With 4 frames, 5 gives 1; -1 leaves a remainder of
        // -1 in C++, and adding 4 makes it 3.
        frame = ZZGetInt32(a, fi) % frames;
        if (frame < 0) frame += frames;
    }
    out.entry = s->m_ppTPE[frame];
    out.xOrigin = static_cast<float>(s->m_xOrigin);
    out.yOrigin = static_cast<float>(s->m_yOrigin);
    return out;
}

void F_PhysicsParticleDraw(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(4, "physics_particles_draw")
    const PhysicsParticleSprite sprite = ParticleSprite(a, 2, 3);
    // The first two arguments choose what is drawn and the next two the sprite and frame, which
    // ParticleSprite has already used up.
    if (sprite.entry != nullptr) w->DrawParticles(U(0), I(1), sprite);
}
void F_PhysicsParticleDrawExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(9, "physics_particles_draw")
    const PhysicsParticleSprite sprite = ParticleSprite(a, 2, 3);
    // The extended form adds two numbers, a rotation turned from degrees into radians, a value
    // read as unsigned and one last number, in arguments 4 to 8.
    if (sprite.entry != nullptr)
        w->DrawParticlesExt(U(0), I(1), sprite, R(4), R(5), R(6) * kPhysicsPi / 180.0f, U(7), R(8));
}
void F_PhysicsParticleCount(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(r, -1);
    // Asks the particle system itself, so the count covers loose particles as well as grouped
    // ones.
    VQ_PWORLD(0, "physics_particle_count")
    SetReal(r, w->Particles().GetParticleCount());
}

// Turns a handle into a buffer. As with the other helpers, null means the error has been raised
// and the caller has nothing left to do.
IBuffer* BufferOrError(int32_t handle) {
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) ZZErrorC("Illegal Buffer Index");
    return b;
}
void F_PhysicsParticleGetData(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The buffer is argument 0 here, but argument 1 in the two built-ins that follow, where the
    // particle or group number comes first.
    VQ_PWORLD(2, "physics_particle_data")
    if (IBuffer* b = BufferOrError(I(0))) w->GetParticleData(b, U(1));
}
void F_PhysicsParticleGetDataParticle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The world is checked before the buffer, so with both missing only the world's error appears.
    VQ_PWORLD(3, "physics_particle_get_data_particle")
    if (IBuffer* b = BufferOrError(I(1))) w->GetParticleDataParticle(I(0), b, U(2));
}
void F_PhysicsParticleGroupGetData(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VQ_PWORLD(3, "physics_particle_group_get_data")
    if (IBuffer* b = BufferOrError(I(1))) w->GetParticleDataGroup(I(0), b, U(2));
}

// Builds a getter of one group value with the group's number in argument 0. The result is -1
// beforehand, so a script gets -1 if there is no world.
#define VQ_GROUP_GET(name, label, call)                                       \
    void name(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {    \
        SetReal(r, -1);                                                       \
        VQ_PWORLD(1, label)                                                   \
        SetReal(r, w->call(I(0)));                                            \
    }
// The label has to repeat the script name by hand, because the error text is built from it and the
// macro cannot derive it from the function's name.
VQ_GROUP_GET(F_PhysicsParticleGroupCount, "physics_particle_group_count", GetParticleGroupCount)
VQ_GROUP_GET(F_PhysicsParticleGroupGetMass, "physics_particle_group_get_mass", GetParticleGroupMass)
VQ_GROUP_GET(F_PhysicsParticleGroupGetInertia, "physics_particle_group_get_inertia", GetParticleGroupInertia)
VQ_GROUP_GET(F_PhysicsParticleGroupGetCentreX, "physics_particle_group_get_centre_x", GetParticleGroupCentreX)
VQ_GROUP_GET(F_PhysicsParticleGroupGetCentreY, "physics_particle_group_get_centre_y", GetParticleGroupCentreY)
VQ_GROUP_GET(F_PhysicsParticleGroupGetVelX, "physics_particle_group_get_vel_x", GetParticleGroupVelocityX)
VQ_GROUP_GET(F_PhysicsParticleGroupGetVelY, "physics_particle_group_get_vel_y", GetParticleGroupVelocityY)
VQ_GROUP_GET(F_PhysicsParticleGroupGetAngVel, "physics_particle_group_get_ang_vel", GetParticleGroupAngularVelocity)
VQ_GROUP_GET(F_PhysicsParticleGroupGetX, "physics_particle_group_get_x", GetParticleGroupX)
VQ_GROUP_GET(F_PhysicsParticleGroupGetY, "physics_particle_group_get_y", GetParticleGroupY)
VQ_GROUP_GET(F_PhysicsParticleGroupGetAngle, "physics_particle_group_get_angle", GetParticleGroupAngle)
#undef VQ_GROUP_GET

#define VQ_SYS_GET(name, label, expr)                                         \
    void name(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {    \
        SetReal(r, -1);                                                       \
        VQ_PWORLD(0, label)                                                   \
        SetReal(r, expr);                                                     \
    }
VQ_SYS_GET(F_PhysicsParticleGetMaxCount, "physics_particle_max_count", w->Particles().m_maxCount)
VQ_SYS_GET(F_PhysicsParticleGetRadius, "physics_particle_radius", w->Particles().m_radius / w->m_scale)
VQ_SYS_GET(F_PhysicsParticleGetDensity, "physics_particle_density", w->Particles().m_density)
VQ_SYS_GET(F_PhysicsParticleGetDamping, "physics_particle_damping", w->Particles().m_damping)
VQ_SYS_GET(F_PhysicsParticleGetGravityScale, "physics_particle_gravity_scale", w->Particles().m_gravityScale)
#undef VQ_SYS_GET

#define VQ_SYS_SET(name, label, stmt)                                         \
    void name(RValue&, CInstance*, CInstance*, int argc, RValue* args) {      \
        VQ_PWORLD(1, label)                                                   \
        stmt;                                                                 \
    }
VQ_SYS_SET(F_PhysicsParticleSetMaxCount, "physics_particle_set_max_count", w->Particles().m_maxCount = I(0))
VQ_SYS_SET(F_PhysicsParticleSetRadius, "physics_particle_set_radius", w->Particles().m_radius = R(0) * w->m_scale)
VQ_SYS_SET(F_PhysicsParticleSetDensity, "physics_particle_set_density", w->Particles().m_density = R(0))
VQ_SYS_SET(F_PhysicsParticleSetDamping, "physics_particle_set_damping", w->Particles().m_damping = R(0))
VQ_SYS_SET(F_PhysicsParticleSetGravityScale, "physics_particle_set_gravity_scale",
           w->Particles().m_gravityScale = R(0))
#undef VQ_SYS_SET
#undef VQ_PWORLD

// ---- ray casts ----

void RaycastAddHit(RValue& result, CInstance* self, double x1, double y1, double x2, double y2, double nx,
                   double ny, double fraction, int id) {
    // Builds one struct that describes a hit and appends it to result. It is called once per hit,
    // so the same result value grows from call to call.
    RValue hit{};
    ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The value must already refer to the new object when the constructor runs, as the constructor
    // gets it as its result.
    hit.pObj = s;
    hit.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(hit, nullptr, nullptr, 0, nullptr);
    s->Add("normalX", nx, VARFLAG_DEFAULT);
    s->Add("normalY", ny, VARFLAG_DEFAULT);
    // The hit point is found from the fraction along the segment: from x1 = 10 to x2 = 110, a
    // fraction of 0.25 gives 35. The fraction is thus measured on the whole segment, even if the
    // caller limited the reach.
    s->Add("hitpointX", x1 + fraction * (x2 - x1), VARFLAG_DEFAULT);
    s->Add("hitpointY", y1 + fraction * (y2 - y1), VARFLAG_DEFAULT);
    s->Add("fraction", fraction, VARFLAG_DEFAULT);
    // The instance is stored by its id number.
    s->Add("instance", id, VARFLAG_DEFAULT);
    int n = 0;
    // A result that is an array already has earlier hits in it, and its length is the index for
    // the new one.
    if (KindOf(result) == VALUE_ARRAY) {
        n = Array_GetLength(result.pRefArray);
    } else {
        // The first hit: whatever the result held is released before the new array takes its
        // place, and n stays 0.
        FREE_RValue(&result);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        arr->m_Owner = g_CurrentArrayOwner;
        result.pRefArray = arr;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
    }
    // Writing at an index equal to the length makes the array one longer.
    SET_RValue_Array(&result, &hit, self, n);
    // The local value is given up only after it has been put into the array.
    FREE_RValue(&hit);
}

void F_PhysicsRaycast(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    // On an error, and also if nothing is hit, r is left as it came in, so a script can tell a
    // miss from an array of hits.
    if (World() == nullptr) {
        ZZErrorC("physics_raycast() The current room does not have a physics world representation");
        return;
    }
    // The registered count is 5, and two more arguments are optional. That is why args and argc
    // are used directly here and not through FixedArgs.
    if (argc < 5) {
        ZZErrorC("physics_raycast() :: must have at least 5 parameters");
        return;
    }
    const double x1 = ZZGetReal(args, 0), y1 = ZZGetReal(args, 1), x2 = ZZGetReal(args, 2), y2 = ZZGetReal(args, 3);
    // An argument given as undefined counts as left out, so a script can skip this one and still
    // pass the next.
    const bool all = argc > 5 && KindOf(args[5]) != VALUE_UNDEFINED && ZZGetBool(args, 5);
    // 1 means the full segment from the first point to the second.
    const double maxFraction = argc > 6 && KindOf(args[6]) != VALUE_UNDEFINED ? ZZGetReal(args, 6) : 1.0;
    std::vector<int32_t> targets;
    // The target is one value or an array of them. Each element is resolved by TargetArg, so
    // references, instances and numbers may be mixed.
    if (KindOf(args[4]) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* arr = args[4].pRefArray;
        const int n = Array_GetLength(arr);
        for (int i = 0; i < n; ++i) targets.push_back(TargetArg(arr->m_Array, i));
    } else {
        targets.push_back(TargetArg(args, 4));
    }
    // The nearest hit so far, used when only one is wanted; the other values have a meaning only
    // once best is true.
    bool best = false;
    double bx = 0, by = 0, bf = 0;
    int bid = 0;
    // Targets are walked one after the other, so an instance covered by two of them is tested
    // twice and, if all hits are wanted, listed twice.
    for (int32_t target : targets) {
        for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
            if (!IsInstance(*it)) continue;
            auto* inst = static_cast<CInstance*>(*it);
            // Unlike Selected, this test looks at two flags and leaves the deactivated one out.
            if ((inst->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD)) != 0) continue;
            if (inst->m_pPhysicsObject == nullptr) continue;
            double nx = 0, ny = 0, fraction = 0;
            // The points are passed in room units, and the outputs are filled for a hit.
            if (!inst->m_pPhysicsObject->Raycast(x1, y1, x2, y2, maxFraction, nx, ny, fraction)) continue;
            if (all) {
                // Hits are stored in the order the instances are visited and are not sorted by
                // distance.
                RaycastAddHit(r, self, x1, y1, x2, y2, nx, ny, fraction, inst->m_ID);
            } else if (!best || fraction < bf) {
                best = true;
                bx = nx;
                by = ny;
                // The hit point is not kept, since RaycastAddHit works it out from the fraction.
                bf = fraction;
                bid = inst->m_ID;
            }
        }
    }
    // The single hit is wrapped in an array of one, so a script reads both modes in the same way.
    if (!all && best) RaycastAddHit(r, self, x1, y1, x2, y2, bx, by, bf, bid);
}
#undef R
#undef B
#undef U
#undef I

// One row of the registration table: the script name, the function behind it and the argument
// count passed to Function_Add.
struct Entry {
    const char* name;
    PFUNC_BUILTIN routine;
    int argc;
};

// The functions above are private to this source, so this table is their only way out: a new
// built-in needs a row here before a script can call it.
const Entry kPhysicsFunctions[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_apply_force", F_PhysicsApplyForce, 4},
    {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
    {"physics_raycast", F_PhysicsRaycast, 5},
    {"physics_debug", F_PhysicsDebug, 1},
};

}  // namespace

// Registers each row under its script name. Scripts can reach the physics built-ins only after
// this has run.
void InitPhysicsFunctions() {
    for (const Entry& e : kPhysicsFunctions) Function_Add(e.name, e.routine, e.argc, true);
}
