// Motion built-ins: thin readers of their arguments over the motion commands,
// the CInstance motion operations, the motion grids and the planners.
#include "instance/motion_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/random.h"
#include "core/ref_names.h"
#include "instance/collision_builtins.h"
#include "instance/collision_queries.h"
#include "instance/instance.h"
#include "instance/motion.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "io/ds_builtins.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprites.h"
#include "vm/ops_compare.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kNoone = -4;

bool IsInstance(const ZZObjectBase* o) { return o != nullptr && o->m_kind == OBJECT_KIND_INSTANCE; }

void SetReal(RValue& r, double d) {
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = d;
}

// An object, instance or keyword argument as the int32 target of the commands.
int32_t TargetArg(RValue* args, int index) {
    // A reference is reduced to its index, so its type is dropped. An object that is not an
    // instance falls through to the plain number conversion below.
    if (KindOf(args[index]) == VALUE_REF) return RefIndexOf(args[index].v64);
    if (KindOf(args[index]) == VALUE_OBJECT && IsInstance(args[index].pObj))
        return static_cast<CInstance*>(args[index].pObj)->m_ID;
    return ZZGetInt32(args, index);
}

// A path argument of the planners: a path reference or an index; null, after
// the script error, when no such path exists.
CPath* PlannerPath(RValue* args, int index) {
    const int32_t p = KindOf(args[index]) == VALUE_REF ? RefIndexOf(args[index].v64) : ZZGetInt32(args, index);
    CPath* path = Path_Data(p);
    if (path == nullptr) ZZError("Trying to assign to a non-existing path.");
    return path;
}

// The pointer is typed as an instance but may be another kind of object, so the kind decides. No
// error is raised here: callers that need an instance report it in their own words.
CInstance* Self(CInstance* self) { return IsInstance(self) ? self : nullptr; }

// A move along the (direction, maximum distance) arguments, against solid
// instances only or against all.
void MoveAlong(void (*move)(ZZObjectBase*, float, float, bool), CInstance* self, int argc, RValue* args, bool all) {
    FixedArgs<2> fixed(args, argc);
    move(self, ZZGetFloat(fixed.get(), 0), ZZGetFloat(fixed.get(), 1), all);
}

}  // namespace

// ---- moving ----

void F_MoveRandom(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    const int32_t hsnap = ZZGetInt32(a, 0), vsnap = ZZGetInt32(a, 1);
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("current self is not an instance");
        return;
    }
    if (Run_Room == nullptr) return;
    const float W = static_cast<float>(Run_Room->m_width), H = static_cast<float>(Run_Room->m_height);
    float x1 = 0, y1 = 0, x2 = W, y2 = H;
    // Narrows the range so that the whole box stays inside the room. In a room 640 wide, an
    // instance at x = 100 with its box from 84 to 116 gets positions from 16 to 624. With neither
    // sprite nor mask, the range is the room itself.
    if (Sprite_Exists(inst->i_spriteindex) || Sprite_Exists(inst->i_maskindex)) {
        inst->Maybe_Compute_BoundingBox(true);
        const CBBox& b = inst->i_bbox;
        x1 = std::nearbyint(inst->i_x - b.left);
        x2 = std::nearbyint(inst->i_x + W - b.right);
        y1 = std::nearbyint(inst->i_y - b.top);
        y2 = std::nearbyint(inst->i_y + H - b.bottom);
    }
    // A range without width (the box as wide as the room or wider) keeps its
    // lower end: there is no other place on that axis.
    auto pick = [](float lo, float hi, int32_t snap) {
        const int32_t span = static_cast<int32_t>(hi - lo);
        float v = lo + (span > 0 ? static_cast<float>(ZZRandom(span)) : 0.0f);
        // Snapping comes after the draw and rounds down: 100 with a snap of 32 gives 96. A snap
        // below 1 is ignored.
        if (snap >= 1) v = static_cast<float>(snap) * std::floor(v / static_cast<float>(snap));
        return v;
    };
    // Gives up after 100 occupied places and leaves the instance where it was, without an error.
    for (int i = 0; i < 100; ++i) {
        const float rx = pick(x1, x2, hsnap);
        const float ry = pick(y1, y2, vsnap);
        if (Command_IsFree(inst, rx, ry)) {
            inst->SetPosition(rx, ry);
            return;
        }
    }
}

void F_MoveSnap(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    // Self is passed on unchecked, as the commands of motion.cpp raise the error themselves.
    Command_Snap(self, ZZGetFloat(fixed.get(), 0), ZZGetFloat(fixed.get(), 1));
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    Command_MoveTowards(self, ZZGetFloat(a, 0), ZZGetFloat(a, 1), ZZGetFloat(a, 2));
}

void F_MoveContactSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    MoveAlong(Command_MoveContact, self, argc, args, false);
}
void F_MoveContactAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    MoveAlong(Command_MoveContact, self, argc, args, true);
}
void F_MoveOutsideSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    MoveAlong(Command_MoveOutside, self, argc, args, false);
}
void F_MoveOutsideAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    MoveAlong(Command_MoveOutside, self, argc, args, true);
}
void F_MoveBounceSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    Command_Bounce(self, ZZGetBool(fixed.get(), 0), false);
}
void F_MoveBounceAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    Command_Bounce(self, ZZGetBool(fixed.get(), 0), true);
}

// Moves the instance by (dx, dy) in equal steps, sliding around what it hits, and returns an array
// of the distinct hits in the order met. The instance is placed only at positions that tested
// clear, so it does not end inside the target.
void F_MoveAndCollide(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("Error:: move_and_collide::current self is not an instance");
        return;
    }
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    const float dx = ZZGetFloat(a, 0), dy = ZZGetFloat(a, 1);
    // A copy, so that rewriting keywords below does not change the caller's argument.
    RValue obj = a[2];
    // The optional arguments are read from args itself, so argc has to be checked before each
    // access; an undefined one keeps its default.
    auto given = [&](int i) { return argc > i && KindOf(args[i]) != VALUE_UNDEFINED; };
    int32_t iterations = 4;
    // A negative limit means none, while a limit of 0 pins that axis to its starting value.
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 4 && given(3)) iterations = ZZGetInt32(args, 3);
    if (argc >= 6) {
        if (given(4)) xoff = ZZGetFloat(args, 4);
        if (given(5)) yoff = ZZGetFloat(args, 5);
    }
    if (argc >= 8) {
        if (given(6)) maxX = ZZGetFloat(args, 6);
        if (given(7)) maxY = ZZGetFloat(args, 7);
    }

    // Made before the early returns below, so the script gets an empty array when there is no
    // target or no movement.
    result.kind = VALUE_ARRAY;
    result.flags = 0;
    result.pRefArray = ARRAY_RefAlloc();
    std::vector<int64_t> met;
    // Adds each hit once. The size of the list after the push gives the next array index, so met
    // and the array must grow together.
    auto record = [&](int64_t hit) {
        if (std::find(met.begin(), met.end(), hit) != met.end()) return;
        met.push_back(hit);
        RValue v{};
        v.kind = VALUE_REF;
        v.v64 = hit;
        SET_RValue_Array(&result, &v, nullptr, static_cast<int>(met.size()) - 1);
    };

    const uint32_t kind = KindOf(obj);
    // Numbers may be keywords: -1 becomes the caller's own id and -2 that of the other instance,
    // while noone ends the call. Other kinds, such as references, go to the collision test as they
    // are.
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t t = ZZGetInt32(&obj, 0);
        if (t == kNoone) return;
        int32_t replaced = t;
        if (t == -1) replaced = inst->m_ID;
        if (t == -2 && IsInstance(other)) replaced = other->m_ID;
        obj = RValue{};
        obj.kind = VALUE_REAL;
        obj.val = replaced;
    }

    const float x0 = inst->i_x, y0 = inst->i_y;
    // An instance that already touches the target is not moved at all, and that contact is not
    // recorded.
    if (PerformColTest(inst, x0, y0, &obj) != -1) return;
    // Also keeps the division by the length below away from zero.
    if (std::fabs(dx) < g_VQLMathEpsilon && std::fabs(dy) < g_VQLMathEpsilon) return;
    float ox = 0, oy = 0;
    const bool withOffset = xoff != 0.0f || yoff != 0.0f;
    // Only the direction of the offset counts: (3, 4) becomes (0.6, 0.8). The test for a non-zero
    // offset protects this division.
    if (withOffset) {
        const float l = std::sqrt(xoff * xoff + yoff * yoff);
        ox = xoff / l;
        oy = yoff / l;
    }
    if (iterations < 1) return;
    // For a move of (3, 4) in 4 iterations, the length is 5, the unit vector (0.6, 0.8) and each
    // step 1.25.
    const float len = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / len, uy = dy / len;
    const float step = len / static_cast<float>(iterations);
    float remaining = len;
    // Clamped around the starting point, so the limit holds for the whole call and not for a
    // single step.
    auto clampX = [&](float x) { return maxX >= 0.0f ? std::clamp(x, x0 - maxX, x0 + maxX) : x; };
    auto clampY = [&](float y) { return maxY >= 0.0f ? std::clamp(y, y0 - maxY, y0 + maxY) : y; };
    // The hit at a candidate, -1 for none.
    auto test = [&](float x, float y) { return PerformColTest(inst, x, y, &obj); };
    constexpr float kHalfRoot2 = 0.70710677f;
    for (int32_t i = 0; i < iterations; ++i) {
        float u = step;
        // A slide can use up more than one step's worth of distance. What is left may then be
        // shorter than a step, which is walked as it is, or nothing, which ends the call.
        if (remaining < step) {
            if (remaining <= 0.0f) return;
            u = remaining;
        }
        const float x = inst->i_x, y = inst->i_y;
        const float cx = clampX(x + ux * u), cy = clampY(y + uy * u);
        const int64_t hit = test(cx, cy);
        if (hit == -1) {
            inst->SetPosition(cx, cy);
            remaining -= u;
            continue;
        }
        record(hit);
        bool slid = false;
        // Each failed try raises k and turns the slide further from the direction of travel. There
        // are as many tries as iterations left, so later steps search less widely.
        for (int32_t k = 1; k <= iterations - i && !slid; ++k) {
            const float fk = static_cast<float>(k);
            float sx, sy;
            if (!withOffset) {
                // (uy, -ux) is at right angles to the movement, and the factor makes the k = 1
                // slide exactly u long, turned by 45 degrees. Moving right with u = 1 tries (0.71,
                // -0.71) here and (0.71, 0.71) on the other side; k = 2 starts with (0.71, -1.41).
                sx = clampX(x + kHalfRoot2 * u * (ux + fk * uy));
                sy = clampY(y + kHalfRoot2 * u * (uy - fk * ux));
                const int64_t h1 = test(sx, sy);
                if (h1 != -1) {
                    record(h1);
                    sx = clampX(x + kHalfRoot2 * u * (ux - fk * uy));
                    sy = clampY(y + kHalfRoot2 * u * (uy + fk * ux));
                    const int64_t h2 = test(sx, sy);
                    if (h2 != -1) {
                        record(h2);
                        continue;
                    }
                }
            } else {
                // A given offset replaces the sideways direction, so there is one candidate for
                // each k and no mirrored one.
                sx = clampX(x + kHalfRoot2 * u * (ux + fk * ox));
                sy = clampY(y + kHalfRoot2 * u * (uy + fk * oy));
                const int64_t h = test(sx, sy);
                if (h != -1) {
                    record(h);
                    continue;
                }
            }
            inst->SetPosition(sx, sy);
            // A wider slide costs more: with 5 left and u = 1.25, a slide at k = 2 leaves 2.5.
            remaining -= u * fk;
            slid = true;
        }
        // Every slide was blocked, so the same tests from the same place would fail again.
        if (!slid) return;
    }
}

// Moves an instance that has left the room by more than the margin to the opposite side. It shifts
// by the room's size plus both margins, once per side test, so one far outside may need several
// calls.
void F_MoveWrap(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    const bool hor = ZZGetBool(a, 0), vert = ZZGetBool(a, 1);
    const float margin = ZZGetFloat(a, 2);
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("current self is not an instance");
        return;
    }
    if (Run_Room == nullptr) return;
    const float W = static_cast<float>(Run_Room->m_width), H = static_cast<float>(Run_Room->m_height);
    if (hor) {
        float x = inst->i_x;
        if (x < -margin) {
            // In a room 640 wide with a margin of 10, x = -12 becomes 648, which is still within
            // the right-hand limit of 650, so the test below does not send it back.
            x += W + 2.0f * margin;
            inst->SetPosition(x, inst->i_y);
        }
        if (x > W + margin) inst->SetPosition(x - (W + 2.0f * margin), inst->i_y);
    }
    if (vert) {
        float y = inst->i_y;
        if (y < -margin) {
            y += H + 2.0f * margin;
            // i_x is read again here, so a horizontal wrap made just above is kept.
            inst->SetPosition(inst->i_x, y);
        }
        if (y > H + margin) inst->SetPosition(inst->i_x, y - (H + 2.0f * margin));
    }
}

void F_MotionSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("current self is not an instance");
        return;
    }
    inst->SetDirection(ZZGetFloat(fixed.get(), 0));
    inst->SetSpeed(ZZGetFloat(fixed.get(), 1));
}

void F_MotionAdd(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("current self is not an instance");
        return;
    }
    inst->AddTo_Speed(ZZGetFloat(fixed.get(), 0), ZZGetFloat(fixed.get(), 1));
}

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    const double x = ZZGetReal(fixed.get(), 0), y = ZZGetReal(fixed.get(), 1);
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("current self is not an instance");
        return;
    }
    // The box may be out of date after a move, so it is refreshed before its edges are read.
    inst->Maybe_Compute_BoundingBox(true);
    const CBBox& b = inst->i_bbox;
    // Zero while the point lies within the box's span on that axis; the sign is lost in the
    // squaring. For a box from 10 to 20 on both axes, the point (23, 6) gives 3 and -4, a distance
    // of 5.
    const double dx = x > b.right ? x - b.right : (x < b.left ? x - b.left : 0.0);
    const double dy = y > b.bottom ? y - b.bottom : (y < b.top ? y - b.top : 0.0);
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const int32_t target = TargetArg(fixed.get(), 0);
    // Both the answer when no instance matches and an upper limit, since only distances up to it
    // replace it.
    double best = 1000000.0;
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        SetReal(result, best);
        ZZError("current self is not an instance");
        return;
    }
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        if (!IsInstance(*it)) continue;
        auto* o = static_cast<CInstance*>(*it);
        // The caller is skipped, as its distance to itself would always win with 0.
        if (o == inst || !o->IsAlive()) continue;
        inst->Maybe_Compute_BoundingBox(true);
        o->Maybe_Compute_BoundingBox(true);
        const CBBox& s = inst->i_bbox;
        const CBBox& b = o->i_bbox;
        // The gap between the facing edges, or 0 when the spans overlap. With the caller's box
        // ending at 10 and the other starting at 14, the gap is 4.
        const double dx = b.left > s.right ? b.left - s.right : (b.right < s.left ? b.right - s.left : 0.0);
        const double dy = b.top > s.bottom ? b.top - s.bottom : (b.bottom < s.top ? b.bottom - s.top : 0.0);
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d <= best) best = d;
    }
    SetReal(result, best);
}

// ---- paths ----

void F_PathStart(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    FixedArgs<4> fixed(args, argc);
    RValue* a = fixed.get();
    const int32_t path = ZZGetRef(a, 0, REFID_PATH, Path_Number(), static_cast<void* const*>(nullptr), false, false);
    const float speed = ZZGetFloat(a, 1);
    const int32_t endAction = ZZGetInt32(a, 2);
    const bool absolute = ZZGetBool(a, 3);
    // The script says whether the path is absolute, while Assign_Path asks whether it is relative,
    // hence the negation. Paths start here at scale 1 and orientation 0.
    inst->Assign_Path(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    CInstance* inst = Self(self);
    if (inst == nullptr) {
        ZZError("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    // Assign_Path returns as soon as it sees the negative index, so the remaining arguments have
    // no effect.
    inst->Assign_Path(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---- planners ----

namespace {

// Shared by the plain and the object form, which differ only in target and flag. A self that is
// not an instance reaches the planner as null, without an error from here.
void LinearStep(RValue& result, CInstance* self, RValue* a, int32_t obj, bool checkAll) {
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1), speed = ZZGetFloat(a, 2);
    SetReal(result, Motion_Linear_Step(Self(self), x, y, speed, obj, checkAll) ? 1.0 : 0.0);
}

void PotentialStep(RValue& result, CInstance* self, RValue* a, int32_t obj, bool checkAll) {
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1), speed = ZZGetFloat(a, 2);
    SetReal(result, Motion_Potential_Step(Self(self), x, y, speed, obj, checkAll) ? 1.0 : 0.0);
}

}  // namespace

void F_MpLinearStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    // The plain form tests against everything and lets the script choose the flag.
    LinearStep(result, self, fixed.get(), kCollisionTargetAll, ZZGetBool(fixed.get(), 3));
}
void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    // The fourth argument names the target here, so there is no flag to read and checkAll is fixed
    // at true.
    LinearStep(result, self, fixed.get(), TargetArg(fixed.get(), 3), true);
}
void F_MpPotentialStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    PotentialStep(result, self, fixed.get(), kCollisionTargetAll, ZZGetBool(fixed.get(), 3));
}
void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    PotentialStep(result, self, fixed.get(), TargetArg(fixed.get(), 3), true);
}

void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    RValue* a = fixed.get();
    // No instance or path is passed along, so the settings are not tied to the caller.
    Motion_Potential_Settings(ZZGetFloat(a, 0), ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetBool(a, 3));
}

namespace {

// Plans into the path argument: 1 when the plan reached the goal, 0 when it
// did not or there is no path.
template <typename Plan>
void PlanPath(RValue& result, RValue* a, Plan plan) {
    // Set before the path is looked up, so the script still gets a number after the error for a
    // missing path.
    SetReal(result, 0.0);
    CPath* path = PlannerPath(a, 0);
    if (path == nullptr) return;
    SetReal(result, plan(path) ? 1.0 : 0.0);
}

}  // namespace

void F_MpLinearPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    // The plan runs inside PlanPath, so the remaining arguments are read only once the path is
    // known to exist. The lambda's references stay valid because it is called before this function
    // returns.
    PlanPath(result, a, [&](CPath* path) {
        return Motion_Linear_Path(Self(self), path, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                                  kCollisionTargetAll, ZZGetBool(a, 4));
    });
}

void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    PlanPath(result, a, [&](CPath* path) {
        // The object form passes the target from the last argument and true in place of the
        // script's flag.
        return Motion_Linear_Path(Self(self), path, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                                  TargetArg(a, 4), true);
    });
}

void F_MpPotentialPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<6> fixed(args, argc);
    RValue* a = fixed.get();
    PlanPath(result, a, [&](CPath* path) {
        // Takes one number more than the linear planner, which moves the flag, or the target in
        // the object form, to index 5.
        return Motion_Potential_Path(Self(self), path, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                                     ZZGetFloat(a, 4), kCollisionTargetAll, ZZGetBool(a, 5));
    });
}

void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<6> fixed(args, argc);
    RValue* a = fixed.get();
    PlanPath(result, a, [&](CPath* path) {
        return Motion_Potential_Path(Self(self), path, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                                     ZZGetFloat(a, 4), TargetArg(a, 5), true);
    });
}

// ---- motion grids ----

void F_MpGridCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> fixed(args, argc);
    RValue* a = fixed.get();
    // The grid functions below take a grid as a plain number in their first argument, so the
    // result is returned as a real.
    SetReal(result, Motion_Grid_Create(ZZGetInt32(a, 0), ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3),
                                       ZZGetInt32(a, 4), ZZGetInt32(a, 5)));
}

void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    Motion_Grid_Destroy(ZZGetInt32(fixed.get(), 0));
}

void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    Motion_Grid_ClearAll(ZZGetInt32(fixed.get(), 0));
}

void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    Motion_Grid_ClearCell(ZZGetInt32(a, 0), ZZGetInt32(a, 1), ZZGetInt32(a, 2));
}

void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    Motion_Grid_AddCell(ZZGetInt32(a, 0), ZZGetInt32(a, 1), ZZGetInt32(a, 2));
}

void F_MpGridGetCell(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    SetReal(result, Motion_Grid_GetCell(ZZGetInt32(a, 0), ZZGetInt32(a, 1), ZZGetInt32(a, 2)));
}

void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    // Rectangle corners are read as floats, whereas the cell functions take whole numbers and
    // would drop a fraction.
    Motion_Grid_ClearRectangle(ZZGetInt32(a, 0), ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                               ZZGetFloat(a, 4));
}

void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    Motion_Grid_AddRectangle(ZZGetInt32(a, 0), ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3),
                             ZZGetFloat(a, 4));
}

void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    // Read once before the loop, so a conversion error is raised a single time and not for each
    // matching instance.
    const int32_t grid = ZZGetInt32(a, 0);
    const int32_t target = TargetArg(a, 1);
    const bool precise = ZZGetBool(a, 2);
    // Self and other are handed to the iterator so that a target can be resolved relative to the
    // caller.
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        if (!IsInstance(*it)) continue;
        auto* inst = static_cast<CInstance*>(*it);
        // Instances that are no longer alive are left out, so they do not block cells.
        if (inst->IsAlive()) Motion_Grid_AddInstance(grid, inst, precise);
    }
}

void F_MpGridPath(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> fixed(args, argc);
    RValue* a = fixed.get();
    SetReal(result, 0.0);
    const int32_t grid = ZZGetInt32(a, 0);
    // The path is the second argument here, after the grid, which is why PlanPath, which reads it
    // from the first, is not used.
    CPath* path = PlannerPath(a, 1);
    if (path == nullptr) return;
    const bool ok = Motion_Grid_Path(grid, path, ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4),
                                     ZZGetInt32(a, 5), ZZGetBool(a, 6));
    SetReal(result, ok ? 1.0 : 0.0);
}

void F_MpGridDraw(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    Motion_Grid_Draw(ZZGetInt32(fixed.get(), 0));
}

void F_MpGridToDsGrid(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    // The motion grid comes first and the ds grid second, the same order in which the hook below
    // receives them for the opposite direction.
    Motion_Grid_to_dsGrid(ZZGetInt32(fixed.get(), 0), ZZGetInt32(fixed.get(), 1));
}

// ds_grid_to_mp_grid reaches the motion grids through the ds built-ins' hook.
namespace {
// Adapts the call to the hook's signature. The conversion's outcome is not passed on: the result
// is true in every case.
bool MotionGridFromDsGrid(int32_t motionGrid, int32_t dsGrid, RValue* method) {
    Motion_Grid_from_dsGrid(motionGrid, dsGrid, method);
    return true;
}
// The hook is installed as a side effect of initialising this constant at startup. Nothing reads
// the constant, hence the attribute; removing it would leave the hook unset.
[[maybe_unused]] const bool g_motionGridHookInstalled = [] {
    g_pfnMotionGridFromDsGrid = MotionGridFromDsGrid;
    return true;
}();
}  // namespace
