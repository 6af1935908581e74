// The collision and place built-ins and the place and position forms of the
// instance queries: arguments read, targets resolved (numbers, instance and
// object refs, tilemap refs, arrays of these), the commands called, results
// written as instance or tilemap refs or gathered into a ds_list.
#include "instance/collision_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "instance/collision.h"
#include "instance/collision_queries.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/ds_list.h"

#include <algorithm>
#include <cmath>

namespace {

// Wrapped in an instance ref, this is the answer of a query that hits nothing, so the result kind
// is the same either way.
constexpr int32_t kNoone = -4;

// Checked before reading instance fields, as the self or other of a built-in may be null or
// another kind of object.
bool IsInstance(const CInstance* i) { return i != nullptr && i->m_kind == OBJECT_KIND_INSTANCE; }

void SetNumber(RValue& r, double d) { RValue_SetReal(r, d); }
void SetBool(RValue& r, bool b) {
    r.kind = VALUE_BOOL;
    r.flags = 0;
    r.val = b ? 1.0 : 0.0;
}
void SetRefValue(RValue& r, int64_t ref) {
    r.kind = VALUE_REF;
    r.flags = 0;
    r.v64 = ref;
}
int64_t InstanceRef(const CInstance* i) { return MakeRef(REFID_INSTANCE, i != nullptr ? i->m_ID : kNoone); }

// One hit of a list query: an instance, or a tilemap ref.
struct Hit {
    // When the instance is set it decides what the hit is; the tilemap ref is read only when the
    // instance is null.
    CInstance* instance = nullptr;
    int64_t tilemap = 0;
};

// One resolved target: a tilemap ref, or an int32 target for the commands.
struct Target {
    // Tells which of the next two fields is in use.
    bool tilemap = false;
    int64_t ref = 0;
    int32_t value = 0;
};

// Calls f for each target of an obj argument until it returns true.
template <typename F>
bool ForEachTarget(RValue* v, const char* message, F f) {
    // Elements are taken in array order. Those that are not tilemap refs are read as int32, so the
    // handle type message applies only to a ref passed on its own.
    if (KindOf(*v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* array = v->pRefArray;
        if (array == nullptr) return false;
        for (int32_t i = 0; i < array->m_length; ++i) {
            RValue* e = &array->m_Array[i];
            Target t;
            if (KindOf(*e) == VALUE_REF && RefTypeOf(e->v64) == REFID_TILEMAP) {
                t.tilemap = true;
                t.ref = e->v64;
            } else {
                t.value = ZZGetInt32(e, 0);
            }
            // A true result ends the walk, so a single query reports the first target in the array
            // that hits, even if a later one is nearer.
            if (f(t)) return true;
        }
        return false;
    }
    Target t;
    if (KindOf(*v) == VALUE_REF) {
        const uint32_t type = RefTypeOf(v->v64);
        if (type == REFID_TILEMAP) {
            t.tilemap = true;
            t.ref = v->v64;
            return f(t);
        }
        if (type != REFID_INSTANCE && type != REFID_OBJECT) ZZError(message, static_cast<int>(type));
        // The ref's type is dropped here, and the commands get instances and objects alike as a
        // plain index.
        t.value = RefIndexOf(v->v64);
        return f(t);
    }
    t.value = ZZGetInt32(v, 0);
    return f(t);
}

// The script's ds_list of a list built-in; null (the built-in returns without
// a result) when there is none.
CDS_List* ListArgument(RValue* a, int index) { return F_DsListGetCDS(ZZGetInt32(a, index)); }

// Moves the hits into the script's list, by ascending squared distance from
// (rx, ry) when ordered.
void AppendCollisionResults(const std::vector<Hit>& found, CDS_List* list, float rx, float ry, bool ordered) {
    struct Entry {
        int64_t ref;
        float distance;
    };
    std::vector<Entry> entries;
    entries.reserve(found.size());
    for (const Hit& h : found) {
        // The distance starts at 0, so a tilemap whose position cannot be found sorts ahead of the
        // hits that are further away.
        Entry e{h.instance != nullptr ? InstanceRef(h.instance) : h.tilemap, 0};
        if (ordered) {
            float x = 0, y = 0;
            bool known = false;
            if (h.instance != nullptr) {
                x = h.instance->i_x;
                y = h.instance->i_y;
                known = true;
            } else if (g_TilemapCollision.elementPosition != nullptr) {
                known = g_TilemapCollision.elementPosition(h.tilemap, &x, &y);
            }
            // The squared value gives the same order without a root: an instance at (103, 104)
            // seen from (100, 100) gets 9 + 16 = 25.
            if (known) e.distance = (x - rx) * (x - rx) + (y - ry) * (y - ry);
        }
        entries.push_back(e);
    }
    // Equal distances may come out in either order, as this sort is not stable. Without ordering,
    // hits keep the order in which the targets and commands gave them.
    if (ordered)
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    for (const Entry& e : entries) {
        RValue v{};
        SetRefValue(v, e.ref);
        list->Add(&v);
    }
}

void AddInstances(std::vector<Hit>& hits, const std::vector<CInstance*>& found) {
    for (CInstance* i : found) hits.push_back(Hit{i, 0});
}
void AddTilemaps(std::vector<Hit>& hits, const std::vector<int64_t>& found) {
    for (int64_t r : found) hits.push_back(Hit{nullptr, r});
}

// The shape of a collision query and the command and tilemap test behind it.
enum class Shape { kPoint, kRect, kEllipse, kLine };

// What the coordinates mean depends on the shape: a point uses only the first pair, an ellipse
// takes them as its enclosing rectangle, and a line as its two ends.
struct ShapeQuery {
    Shape shape;
    float x1, y1, x2, y2;
    bool precise, notme;
    CInstance* self;

    // A null list asks for one instance as the return value; with a list the hits are collected
    // there. Only the rectangle and line commands are handed the domain, the other two get self
    // alone.
    CInstance* Command(int32_t target, std::vector<CInstance*>* list) const {
        const int32_t domain = GetCollisionDomainForContext(self);
        switch (shape) {
        case Shape::kPoint: return Command_CollisionPoint(self, x1, y1, target, precise, notme, list);
        case Shape::kRect:
            return Command_CollisionRectangle(self, x1, y1, x2, y2, domain, target, precise, notme, list);
        case Shape::kEllipse: return Command_CollisionEllipse(self, x1, y1, x2, y2, target, precise, notme, list);
        case Shape::kLine: return Command_CollisionLine(self, x1, y1, x2, y2, domain, target, precise, notme, list);
        }
        return nullptr;
    }
    // A hook that is not installed counts as no hit, so tilemap targets are then passed over
    // quietly. The point hook has no precise argument.
    bool Tilemap(int64_t ref, std::vector<int64_t>* list) const {
        const TilemapCollisionHooks& h = g_TilemapCollision;
        switch (shape) {
        case Shape::kPoint: return h.point != nullptr && h.point(x1, y1, ref, list);
        case Shape::kRect: return h.rect != nullptr && h.rect(x1, y1, x2, y2, ref, list, precise);
        case Shape::kEllipse: return h.ellipse != nullptr && h.ellipse(x1, y1, x2, y2, ref, list, precise);
        case Shape::kLine: return h.line != nullptr && h.line(x1, y1, x2, y2, ref, list, precise);
        }
        return false;
    }
};

void SingleQuery(RValue& result, const ShapeQuery& q, RValue* obj, const char* message) {
    // Written first, so that the result is already right when no target hits.
    SetRefValue(result, MakeRef(REFID_INSTANCE, kNoone));
    ForEachTarget(obj, message, [&](const Target& t) {
        if (t.tilemap) {
            if (!q.Tilemap(t.ref, nullptr)) return false;
            SetRefValue(result, t.ref);
            return true;
        }
        CInstance* hit = q.Command(t.value, nullptr);
        if (hit == nullptr) return false;
        SetRefValue(result, InstanceRef(hit));
        return true;
    });
}

void ListQuery(RValue& result, const ShapeQuery& q, RValue* obj, CDS_List* list, bool ordered, float rx, float ry,
               const char* message) {
    // Hits of all targets are gathered without looking for repeats, so an instance found through
    // two array elements is counted and listed twice.
    std::vector<Hit> hits;
    ForEachTarget(obj, message, [&](const Target& t) {
        if (t.tilemap) {
            std::vector<int64_t> found;
            q.Tilemap(t.ref, &found);
            AddTilemaps(hits, found);
        } else {
            std::vector<CInstance*> found;
            q.Command(t.value, &found);
            AddInstances(hits, found);
        }
        // Returning false keeps ForEachTarget going through the whole array, where a single query
        // would stop at its first hit.
        return false;
    });
    // Counts the hits of this call, not the length of the script's list, which may have held
    // entries before.
    SetNumber(result, static_cast<double>(hits.size()));
    AppendCollisionResults(hits, list, rx, ry, ordered);
}

constexpr const char* kCollisionTestMessage =
    "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// collision_point, collision_rectangle, collision_ellipse, collision_circle, collision_line.
template <Shape S, bool Circle, int Coords>
void CollisionSingle(RValue& result, CInstance* self, CInstance*, int argc, RValue* args, const char* message) {
    // The coordinates are followed by the target, precise and notme. With four coordinates these
    // are arguments 4, 5 and 6, seven in all; a circle has three coordinates and so six arguments.
    FixedArgs<Coords + 3> fixed(args, argc);
    RValue* a = fixed.get();
    ShapeQuery q{S, 0, 0, 0, 0, false, false, self};
    // A circle is passed on as an ellipse in its enclosing square: centre (100, 50) with radius 10
    // becomes 90, 40, 110, 60.
    if (Circle) {
        const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1), r = ZZGetFloat(a, 2);
        q.x1 = x - r, q.y1 = y - r, q.x2 = x + r, q.y2 = y + r;
    } else {
        q.x1 = ZZGetFloat(a, 0), q.y1 = ZZGetFloat(a, 1);
        // For a point the second pair stays 0 and is not read, because arguments 2 and 3 hold the
        // target and the precise flag there.
        if (Coords == 4) q.x2 = ZZGetFloat(a, 2), q.y2 = ZZGetFloat(a, 3);
    }
    q.precise = ZZGetBool(a, Coords + 1);
    q.notme = ZZGetBool(a, Coords + 2);
    SingleQuery(result, q, &a[Coords], message);
}

// Where the distances of an ordered list are measured from: the first coordinate pair, or the
// middle of the two pairs.
enum class RefPoint { kFirst, kCentre };

template <Shape S, bool Circle, int Coords, RefPoint P>
void CollisionList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args, const char* message) {
    // Two more arguments than the single form: the list comes after notme, and the ordered flag
    // after the list. For a circle that makes the list argument 6 and the flag argument 7.
    FixedArgs<Coords + 5> fixed(args, argc);
    RValue* a = fixed.get();
    CDS_List* list = ListArgument(a, Coords + 3);
    if (list == nullptr) return;
    ShapeQuery q{S, 0, 0, 0, 0, false, false, self};
    float rx, ry;
    if (Circle) {
        const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1), r = ZZGetFloat(a, 2);
        q.x1 = x - r, q.y1 = y - r, q.x2 = x + r, q.y2 = y + r;
        // A circle is always measured from its own centre, whatever reference point the template
        // was given.
        rx = x, ry = y;
    } else {
        q.x1 = ZZGetFloat(a, 0), q.y1 = ZZGetFloat(a, 1);
        if (Coords == 4) q.x2 = ZZGetFloat(a, 2), q.y2 = ZZGetFloat(a, 3);
        // A rectangle from (0, 0) to (100, 40) is measured from (50, 20).
        rx = P == RefPoint::kCentre ? (q.x1 + q.x2) / 2 : q.x1;
        ry = P == RefPoint::kCentre ? (q.y1 + q.y2) / 2 : q.y1;
    }
    q.precise = ZZGetBool(a, Coords + 1);
    q.notme = ZZGetBool(a, Coords + 2);
    ListQuery(result, q, &a[Coords], list, ZZGetBool(a, Coords + 4), rx, ry, message);
}

}  // namespace

// -1 for nothing met, else the ref value of the instance or tilemap met.
int64_t PerformColTest(CInstance* self, float x, float y, RValue* obj) {
    // Stays -1 when no target is met. Callers compare with this value, so it must not be replaced
    // by the ref that stands for no instance.
    int64_t met = -1;
    ForEachTarget(obj, kCollisionTestMessage, [&](const Target& t) {
        if (t.tilemap) {
            // The tilemap test places self at (x, y), so without a real instance or an installed
            // hook the target counts as not met and the next one is tried.
            if (!IsInstance(self) || g_TilemapCollision.instancePlace == nullptr ||
                !g_TilemapCollision.instancePlace(self, x, y, t.ref, nullptr, true))
                return false;
            met = t.ref;
            return true;
        }
        CInstance* hit = Command_InstancePlace(self, x, y, t.value, nullptr);
        if (hit == nullptr) return false;
        met = InstanceRef(hit);
        return true;
    });
    return met;
}

void F_CollisionPoint(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionSingle<Shape::kPoint, false, 2>(
        r, s, o, argc, a, "collision_point being called with handle that isn't a tilemap, instance or object %d\n");
}
void F_CollisionPointList(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    // For a point, the reference for ordering is the tested point itself.
    CollisionList<Shape::kPoint, false, 2, RefPoint::kFirst>(
        r, s, o, argc, a, "collision_point_list being called with handle that isn't a tilemap, instance or object %d\n");
}
void F_CollisionRectangle(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionSingle<Shape::kRect, false, 4>(
        r, s, o, argc, a, "collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n");
}
void F_CollisionRectangleList(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    // Ordered results run outward from the middle of the rectangle, not from its first corner.
    CollisionList<Shape::kRect, false, 4, RefPoint::kCentre>(
        r, s, o, argc, a,
        "collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n");
}
void F_CollisionEllipse(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionSingle<Shape::kEllipse, false, 4>(r, s, o, argc, a, kCollisionTestMessage);
}
void F_CollisionEllipseList(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionList<Shape::kEllipse, false, 4, RefPoint::kCentre>(r, s, o, argc, a, kCollisionTestMessage);
}
void F_CollisionCircle(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    // Three coordinates, centre and radius, go through the ellipse test; there is no separate
    // circle shape.
    CollisionSingle<Shape::kEllipse, true, 3>(r, s, o, argc, a, kCollisionTestMessage);
}
void F_CollisionCircleList(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionList<Shape::kEllipse, true, 3, RefPoint::kFirst>(r, s, o, argc, a, kCollisionTestMessage);
}
void F_CollisionLine(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    CollisionSingle<Shape::kLine, false, 4>(
        r, s, o, argc, a, "collision_line being called with handle that isn't a tilemap, instance or object %d\n");
}
void F_CollisionLineList(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    // Ordered results run from the start of the line, so the hit nearest the first end comes
    // first.
    CollisionList<Shape::kLine, false, 4, RefPoint::kFirst>(
        r, s, o, argc, a, "collision_line_list being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_PlaceFree(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    SetBool(r, Command_IsFree(self, ZZGetFloat(a, 0), ZZGetFloat(a, 1)));
}

void F_PlaceEmpty(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1);
    // The third argument is optional, so it is taken from the raw arguments and only when argc
    // says it is there; the fixed set holds just the two coordinates.
    if (argc >= 3) {
        SetBool(r, PerformColTest(self, x, y, &args[2]) == -1);
        return;
    }
    // With no target given, the place has to be free of all instances.
    SetBool(r, Command_IsEmpty(self, x, y, kCollisionTargetAll));
}

void F_PlaceMeeting(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    // Works on a copy, so that replacing the target below leaves the script's argument as it was.
    RValue target = a[2];
    // Only plain numbers can be the special values; refs and arrays go on unchanged.
    if (KindOf(target) == VALUE_REAL || KindOf(target) == VALUE_INT32 || KindOf(target) == VALUE_INT64) {
        const int32_t t = ZZGetInt32(a, 2);
        int32_t replaced = t;
        // PerformColTest is given self but not other, so -1 and -2 are turned into real instance
        // ids while both are known. If other has id 100005, a target of -2 becomes 100005. When
        // the matching side is not an instance, the number stays as it is.
        if (t == -1 && IsInstance(self)) replaced = self->m_ID;
        if (t == -2 && IsInstance(other)) replaced = other->m_ID;
        SetNumber(target, replaced);
    }
    SetBool(r, PerformColTest(self, ZZGetFloat(a, 0), ZZGetFloat(a, 1), &target) != -1);
}

void F_PlaceSnapped(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    const double hs = ZZGetReal(a, 0), vs = ZZGetReal(a, 1);
    // Remains true when self is not an instance, and for an axis whose snap is zero or negative.
    bool snapped = true;
    if (IsInstance(self)) {
        auto off = [](double v, double snap) {
            // Rounding to the nearest multiple accepts small errors on both sides. With a snap of
            // 16, 31.9995 is 0.0005 away from 32 and passes, while 33 is 1 away and does not.
            const double n = std::nearbyint(v / snap);
            return std::fabs(v - snap * n) >= 0.001;
        };
        // The test for a positive snap also keeps the division above from having a zero divisor.
        if (hs > 0 && off(self->i_x, hs)) snapped = false;
        if (vs > 0 && off(self->i_y, vs)) snapped = false;
    }
    SetBool(r, snapped);
}

void F_InstancePlace(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    const int64_t met = PerformColTest(self, ZZGetFloat(a, 0), ZZGetFloat(a, 1), &a[2]);
    // Turns the -1 of PerformColTest into the instance ref for no hit, so a script gets a ref in
    // both cases.
    SetRefValue(r, met >= 0 ? met : MakeRef(REFID_INSTANCE, kNoone));
}

void F_InstancePlaceList(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    CDS_List* list = ListArgument(a, 3);
    if (list == nullptr) return;
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1);
    std::vector<Hit> hits;
    ForEachTarget(&a[2], "instance_place_list being called with handle that isn't a tilemap, instance or object %d\n",
                  [&](const Target& t) {
                      if (t.tilemap) {
                          std::vector<int64_t> found;
                          // The tilemap test needs an instance to place, so with any other self
                          // the tilemap targets add nothing while the rest are still tried.
                          if (IsInstance(self) && g_TilemapCollision.instancePlace != nullptr)
                              g_TilemapCollision.instancePlace(self, x, y, t.ref, &found, true);
                          AddTilemaps(hits, found);
                      } else {
                          std::vector<CInstance*> found;
                          Command_InstancePlace(self, x, y, t.value, &found);
                          AddInstances(hits, found);
                      }
                      return false;
                  });
    SetNumber(r, static_cast<double>(hits.size()));
    // Distances are measured from the tested place, not from where the instance stands now.
    AppendCollisionResults(hits, list, x, y, ZZGetBool(a, 4));
}

void F_InstancePosition(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1);
    // The command is given only this domain and not self, so the calling instance is not singled
    // out in the search.
    const int32_t domain = GetCollisionDomainForContext(self);
    // Set before the search, so it stands as the answer when no target is hit.
    SetRefValue(r, MakeRef(REFID_INSTANCE, kNoone));
    ForEachTarget(&a[2], "instance_position being called with handle that isn't a tilemap, instance or object %d\n",
                  [&](const Target& t) {
                      if (t.tilemap) {
                          // A position test needs no shape, so tilemaps go through the point hook
                          // and self does not have to be an instance, unlike in instance_place.
                          if (g_TilemapCollision.point == nullptr || !g_TilemapCollision.point(x, y, t.ref, nullptr))
                              return false;
                          SetRefValue(r, t.ref);
                          return true;
                      }
                      CInstance* hit = Command_InstancePosition(x, y, domain, t.value, nullptr);
                      if (hit == nullptr) return false;
                      SetRefValue(r, InstanceRef(hit));
                      return true;
                  });
}

void F_InstancePositionList(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<5> fixed(args, argc);
    RValue* a = fixed.get();
    CDS_List* list = ListArgument(a, 3);
    if (list == nullptr) return;
    const float x = ZZGetFloat(a, 0), y = ZZGetFloat(a, 1);
    const int32_t domain = GetCollisionDomainForContext(self);
    std::vector<Hit> hits;
    ForEachTarget(&a[2], "instance_position_list being called with handle that isn't a tilemap, instance or object %d\n",
                  [&](const Target& t) {
                      if (t.tilemap) {
                          std::vector<int64_t> found;
                          if (g_TilemapCollision.point != nullptr) g_TilemapCollision.point(x, y, t.ref, &found);
                          AddTilemaps(hits, found);
                      } else {
                          std::vector<CInstance*> found;
                          Command_InstancePosition(x, y, domain, t.value, &found);
                          AddInstances(hits, found);
                      }
                      // Goes on to the next target even after a hit, since the list is to hold the
                      // hits of all of them.
                      return false;
                  });
    SetNumber(r, static_cast<double>(hits.size()));
    // The tested position is also the reference point for ordering, so the instance whose own
    // position is closest to it comes first.
    AppendCollisionResults(hits, list, x, y, ZZGetBool(a, 4));
}
