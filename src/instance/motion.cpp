/*
 * Moves instances, both for the game step and for script commands. Each step, friction and gravity
 * change the speed, and path following turns a position between 0 and 1 along a path into a place
 * in the room. The commands check that self is an instance, then snap it, aim it, push it into or
 * out of contact, or bounce it, using a shared test for a free place. Angles are in degrees and y
 * grows downwards, so sines are negated when a direction becomes an offset.
 */
#include "instance/motion.h"

#include "core/error.h"
#include "instance/collision_queries.h"
#include "instance/instance.h"
#include "instance/instance_pending.h"
#include "instance/paths.h"

#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

CInstance* SelfInstance(ZZObjectBase* self) {
    if (self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE) {
        ZZError("current self is not an instance");
        return nullptr;
    }
    return static_cast<CInstance*>(self);
}

// The place test of the contact, outside and bounce commands.
bool PlaceFree(CInstance* self, float x, float y, bool all) {
    return all ? Command_IsEmpty(self, x, y, kCollisionTargetAll) : Command_IsFree(self, x, y);
}

// Moves the instance unless it is already there; an instance with a skeleton
// animation is always moved (its pose follows the move).
void MoveTo(CInstance* inst, float x, float y) {
    if (inst->m_pSkeletonAnimation == nullptr && x == inst->i_x && y == inst->i_y) return;
    inst->i_x = x;
    inst->i_y = y;
    inst->MarkBoxDirty();
}

}  // namespace

// ---- friction, gravity and paths ----

void CInstance::Adapt_Speed() {
    if (i_friction != 0.0f) {
        const float s = i_speed;
        // Friction works against the sign of the speed: with friction 1, a speed of 3 becomes 2
        // and -3 becomes -2.
        const float s2 = s > 0.0f ? s - i_friction : s + i_friction;
        // Friction may stop an instance but not reverse it: speed 3 with friction 5 would give -2,
        // so everything is set to 0. The fields are written directly, which leaves i_direction as
        // it was.
        if ((s > 0.0f && s2 < 0.0f) || (s < 0.0f && s2 > 0.0f)) {
            i_speed = 0.0f;
            i_hspeed = 0.0f;
            i_vspeed = 0.0f;
            MarkBoxDirty();
        } else if (s != 0.0f && s2 != s) {
            SetSpeed(s2);
        }
    }
    if (i_gravity != 0.0f) AddTo_Speed(i_gravitydir, i_gravity);
}

// Starts a path, or clears it when the index is negative. The path has to be checked here for a
// positive length, because Adapt_Path divides by it.
void CInstance::Assign_Path(int32_t path, float speed, float scale, float orientation, bool relative,
                            int32_t endAction) {
    CPathAndTimeline* rec = PathRecord();
    rec->i_pathindex = path;
    // Only the index is cleared; the other fields keep the values of the last path.
    if (path < 0) return;
    const CPath* p = Path_Data(path);
    if (p == nullptr || !(p->GetPathLength() > 0.0f)) {
        rec->i_pathindex = -1;
        return;
    }
    // A negative speed runs the path backwards, so it starts at the far end.
    const float start = speed >= 0.0f ? 0.0f : 1.0f;
    rec->i_pathposition = start;
    rec->i_pathpositionprevious = start;
    rec->i_pathspeed = speed;
    rec->i_pathscale = scale;
    if (scale < 0.0f) {
        rec->i_pathindex = -1;
        return;
    }
    rec->i_pathorientation = orientation;
    rec->i_pathend = endAction;
    // A relative path is anchored where the instance stands, so the instance is not moved.
    if (relative) {
        rec->i_pathxstart = i_x;
        rec->i_pathystart = i_y;
        return;
    }
    MoveTo(this, p->XPosition(start), p->YPosition(start));
    // The anchor is the path's first point even for a backwards start, because Adapt_Path measures
    // its offsets from there.
    rec->i_pathxstart = p->XPosition(0.0f);
    rec->i_pathystart = p->YPosition(0.0f);
}

bool CInstance::Adapt_Path() {
    CPathAndTimeline* rec = pPath;
    if (rec == nullptr) return false;
    const CPath* p = Path_Data(rec->i_pathindex);
    if (p == nullptr || !(p->GetPathLength() > 0.0f)) return false;
    const float o = Radians(rec->i_pathorientation);
    const float co = std::cos(o), so = std::sin(o);
    const float scale = rec->i_pathscale;
    float px, py, k;
    p->GetPosition(rec->i_pathposition, &px, &py, &k);
    // k is the speed factor at this point in percent. At position 0.25 with k = 50, scale 1, speed
    // 4 and length 200, the step is 0.5 * 4 / 200 = 0.01, giving 0.26. Dividing by the scale keeps
    // the speed in the room the same on an enlarged path.
    float pos = rec->i_pathposition + (k / (scale * 100.0f)) * rec->i_pathspeed / p->GetPathLength();
    pos = std::fmin(std::fmax(pos, 0.0f), 1.0f);
    bool ended = false;
    const float speed = rec->i_pathspeed;
    if (pos >= 1.0f || pos <= 0.0f) {
        ended = speed != 0.0f;
        // The end action needs a speed that points out of the path, so a position of 0 with a
        // forward speed is neither wrapped nor reversed.
        const bool atStart = pos <= 0.0f && speed < 0.0f;
        const bool atEnd = pos >= 1.0f && speed > 0.0f;
        switch (rec->i_pathend) {
            case 0:
                // The position stays at the end, so the code below still places the instance on
                // the last point.
                if (atStart || atEnd) rec->i_pathindex = -1;
                break;
            case 1:
                if (atStart) pos = 1.0f;
                if (atEnd) pos = 0.0f;
                break;
            case 2: {
                // Carries on from where the path ended by shifting the anchor by the scaled and
                // turned vector between the path's ends. For a path from (0, 0) to (100, 0)
                // anchored at x = 50, the anchor moves to 150 while the position drops from 1 to
                // 0, so the instance stays at 150.
                const float dx = p->XPosition(1.0f) - p->XPosition(0.0f);
                const float dy = p->YPosition(1.0f) - p->YPosition(0.0f);
                const float ex = scale * (dx * co + dy * so);
                const float ey = scale * (dy * co - dx * so);
                if (atStart) {
                    rec->i_pathxstart -= ex;
                    rec->i_pathystart -= ey;
                    pos += 1.0f;
                }
                if (atEnd) {
                    rec->i_pathxstart += ex;
                    rec->i_pathystart += ey;
                    pos -= 1.0f;
                }
                break;
            }
            case 3:
                if (atStart) rec->i_pathspeed = std::fabs(rec->i_pathspeed);
                if (atEnd) rec->i_pathspeed = -rec->i_pathspeed;
                break;
            default:
                // An unknown end action stops the path at its far end, whichever way it was
                // running.
                rec->i_pathindex = -1;
                pos = 1.0f;
                break;
        }
    }
    rec->i_pathposition = pos;
    p->GetPosition(pos, &px, &py, &k);
    const float rx = px - p->XPosition(0.0f);
    const float ry = py - p->YPosition(0.0f);
    const float x2 = rec->i_pathxstart + scale * (rx * co + ry * so);
    const float y2 = rec->i_pathystart + scale * (ry * co - rx * so);
    // Has to come before MoveTo, as the displacement is measured from the old position. Setting
    // the components and then a speed of 0 uses them only to aim the instance; MoveTo does the
    // moving.
    if (x2 - i_x != i_hspeed) SetHspeed(x2 - i_x);
    if (y2 - i_y != i_vspeed) SetVspeed(y2 - i_y);
    if (i_speed != 0.0f) SetSpeed(0.0f);
    MoveTo(this, x2, y2);
    return ended;
}

void Instance_AdaptSpeed(CInstance* instance) {
    if (instance != nullptr) instance->Adapt_Speed();
}

bool Instance_AdaptPath(CInstance* instance) { return instance != nullptr && instance->Adapt_Path(); }

// ---- motion commands ----

void Command_Snap(ZZObjectBase* self, float hsnap, float vsnap) {
    CInstance* inst = SelfInstance(self);
    if (inst == nullptr) return;
    float x = inst->i_x, y = inst->i_y;
    // A snap of 0 or less leaves that axis alone. With 16, x = 25 goes to 32; exact halves go to
    // the even multiple under the default rounding mode, so 24 and 40 both give 32.
    if (hsnap > 0.0f) x = hsnap * std::nearbyint(x / hsnap);
    if (vsnap > 0.0f) y = vsnap * std::nearbyint(y / vsnap);
    inst->SetPosition(x, y);
}

void Command_MoveTowards(ZZObjectBase* self, float x, float y, float speed) {
    CInstance* inst = SelfInstance(self);
    if (inst == nullptr) return;
    // The distances serve only to set the direction; SetSpeed then replaces their length. From (0,
    // 0) towards (3, 4) at speed 10, the components end as (6, 8).
    inst->SetHspeed(x - inst->i_x);
    inst->SetVspeed(y - inst->i_y);
    inst->SetSpeed(speed);
}

namespace {

struct UnitStep {
    int n;
    float ux, uy;
};

// Turns a direction and distance into whole steps of length 1. A distance of 0 or less means 1000
// steps, and one that rounds to 0, such as 0.4, makes the callers return without moving.
UnitStep StepOf(float direction, float maxdist) {
    const float d = Radians(direction);
    // A distance beyond the int range searches as far as the range goes.
    const float n = maxdist > 0.0f ? std::fmin(std::nearbyint(maxdist), 2147483520.0f) : 1000.0f;
    return {static_cast<int>(n), std::cos(d), -std::sin(d)};
}

}  // namespace

void Command_MoveContact(ZZObjectBase* self, float direction, float maxdist, bool all) {
    CInstance* inst = SelfInstance(self);
    if (inst == nullptr) return;
    const UnitStep s = StepOf(direction, maxdist);
    if (s.n < 1 || !PlaceFree(inst, inst->i_x, inst->i_y, all)) return;
    for (int i = 0; i < s.n; ++i) {
        const float x = inst->i_x + s.ux, y = inst->i_y + s.uy;
        // Tested before moving, so the instance stops on the last free place.
        if (!PlaceFree(inst, x, y, all)) return;
        inst->SetPosition(x, y);
    }
}

void Command_MoveOutside(ZZObjectBase* self, float direction, float maxdist, bool all) {
    CInstance* inst = SelfInstance(self);
    if (inst == nullptr) return;
    const UnitStep s = StepOf(direction, maxdist);
    if (s.n < 1 || PlaceFree(inst, inst->i_x, inst->i_y, all)) return;
    for (int i = 0; i < s.n; ++i) {
        // Moves first and tests afterwards, so when no free place turns up the instance stays
        // displaced by the full distance.
        inst->SetPosition(inst->i_x + s.ux, inst->i_y + s.uy);
        if (PlaceFree(inst, inst->i_x, inst->i_y, all)) return;
    }
}

void Command_Bounce(ZZObjectBase* self, bool advanced, bool all) {
    CInstance* inst = SelfInstance(self);
    if (inst == nullptr) return;
    bool movedBack = false;
    if (!PlaceFree(inst, inst->i_x, inst->i_y, all)) {
        inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
        movedBack = true;
    }
    const float x = inst->i_x, y = inst->i_y;
    if (!advanced) {
        const float hs = inst->i_hspeed, vs = inst->i_vspeed;
        const bool a = PlaceFree(inst, x + hs, y, all);
        const bool b = PlaceFree(inst, x, y + vs, all);
        const bool c = PlaceFree(inst, x + hs, y + vs, all);
        bool flipH = false, flipV = false;
        // Both axes also flip on a corner hit, where each axis alone is free but the diagonal is
        // not. When all three places are free, nothing flips.
        if ((!a && !b) || (a && b && !c)) {
            flipH = flipV = true;
        } else if (!a && b) {
            flipH = true;
        } else if (a && !b) {
            flipV = true;
        }
        if (flipH) inst->SetHspeed(-inst->i_hspeed);
        if (flipV) inst->SetVspeed(-inst->i_vspeed);
        return;
    }
    const float m = 10.0f * std::nearbyint(inst->i_direction / 10.0f);
    const float s = inst->i_speed;
    auto freeAt = [&](float deg) {
        const float r = Radians(deg);
        return PlaceFree(inst, x + s * std::cos(r), y - s * std::sin(r), all);
    };
    // Searches downwards from the direction rounded to tens, then upwards below, each in at most
    // 35 probes of 10 degrees, for the free directions on either side of the obstacle.
    float c = m - 10.0f;
    const bool firstC = freeAt(c);
    bool ok = firstC;
    for (int i = 0; i < 34 && !ok; ++i) {
        c -= 10.0f;
        ok = freeAt(c);
    }
    float o = m + 10.0f;
    const bool firstO = freeAt(o);
    ok = firstO;
    for (int i = 0; i < 34 && !ok; ++i) {
        o += 10.0f;
        ok = freeAt(o);
    }
    // Nothing blocks the way near the present direction, so it is kept, unless the instance had to
    // be moved back out of a contact.
    if (firstC && firstO && !movedBack) return;
    // Mirrors the direction about the middle of the blocked arc. Falling at 320 onto a floor with
    // 180 and 360 as the free edges gives 180 + 360 + 180 - 320 = 400, which is 40 degrees.
    inst->SetDirection(c + o + 180.0f - m);
}
