/*
 * Raises events that depend on where an instance's box lies: first those for the room, then, if
 * views are enabled, outside view for all views and boundary for all views. Pass selects the
 * instances and BoxOf supplies the box to test. The view shapes are worked out after the room
 * events and before the first view event, so a room event can still affect them, while all view
 * events are tested against the same shapes.
 */
#include "runner/other_events.h"

#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprites.h"
#include "vm/debug_hooks.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Vec {
    float x, y;
};

// The corners c are in room coordinates, and e[k] runs from corner k to the next, with the last
// leading back to the first. The integers are the upright bounds around them.
struct ViewGeometry {
    bool active = false;  // views enabled and the view visible
    bool camera = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    Vec c[4]{}, e[4]{};
};

constexpr uint32_t kSkipOutside = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
// The room boundary pass uses this mask too, so outside room is the one event here that reaches
// instances on a UI layer.
constexpr uint32_t kSkipViews = kSkipOutside | INSTANCE_FLAG_UI_LAYER;

// Walks the instances of the objects that have the other event of the subtype.
template <class F>
void Pass(int32_t subtype, uint32_t skip, F perInstance) {
    // Taken before the first event, so that instances created by events of this pass are left out
    // of it.
    const uint64_t taken = CInstance::TakeCreateCounter();
    const CObjectEventList& list = obj_has_event[EVENT_OTHER][subtype];
    for (int32_t n = 0; n < obj_numb_event[EVENT_OTHER][subtype] && n < list.capacity; ++n) {
        CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
        if (object == nullptr) continue;
        // The loop walks a copy because an event may create or destroy instances and so change the
        // object's own list.
        const std::vector<CInstance*> instances = object->m_Instances;
        for (CInstance* inst : instances) {
            // The flags are read right before each call, so an instance deactivated by an earlier
            // event in the pass is skipped.
            if ((inst->m_Instflags & skip) != 0 || inst->CreatedAfter(taken)) continue;
            perInstance(inst);
        }
    }
}

struct Box {
    float left, top, right, bottom;
    bool hasShape;
};

Box BoxOf(CInstance* inst) {
    const bool shape = Sprite_Exists(inst->i_spriteindex) || Sprite_Exists(inst->i_maskindex);
    // Without a sprite or mask the box shrinks to the instance's position.
    if (!shape) return {inst->i_x, inst->i_y, inst->i_x, inst->i_y, false};
    if ((inst->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) inst->Compute_BoundingBox(true);
    return {inst->i_bbox.left, inst->i_bbox.top, inst->i_bbox.right, inst->i_bbox.bottom, true};
}

// The cross product of edge k and the line from its corner to the point; negative is the inner
// side. With corners (0,100), (100,100), (100,0), (0,0), the point (50,40) gives 100 * (40 - 100)
// = -6000 for edge 0.
float Side(const ViewGeometry& g, int k, float px, float py) {
    return g.e[k].x * (py - g.c[k].y) - g.e[k].y * (px - g.c[k].x);
}

// For each edge, whether some corner of the box lies on its inner side; false
// when the box is outside one edge.
bool InsideEveryEdge(const ViewGeometry& g, const Box& b) {
    const Vec corners[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
    for (int k = 0; k < 4; ++k) {
        // Different corners may satisfy different edges, so a box larger than the view still
        // passes.
        bool any = false;
        for (const Vec& p : corners) any = any || Side(g, k, p.x, p.y) < 0.0f;
        if (!any) return false;
    }
    return true;
}

// A corner exactly on an edge gives 0 and counts as inside, so a box that just fills the view is
// wholly inside.
bool WhollyInside(const ViewGeometry& g, const Box& b) {
    const Vec corners[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
    for (int k = 0; k < 4; ++k)
        for (const Vec& p : corners)
            if (Side(g, k, p.x, p.y) > 0.0f) return false;
    return true;
}

bool OutsideBounds(const ViewGeometry& g, const Box& b) {
    return b.right < g.left || b.left > g.right || b.bottom < g.top || b.top > g.bottom;
}

ViewGeometry Geometry(const CRoom* room, int i) {
    ViewGeometry g;
    const CRoomView* v = room->m_Views[i];
    if (!room->m_enableViews || v == nullptr || !v->visible) return g;
    g.active = true;
    CCamera* camera = g_CM.GetCamera(v->cameraID);
    // The view stays active with bounds of 0, and camera = false makes the callers skip the edge
    // tests.
    if (camera == nullptr) return g;
    // A changed camera has to be updated before its matrix is read, or the corners would be those
    // of the old view.
    if (camera->IsViewDirty()) camera->CameraUpdate();
    const float* m = camera->GetInvViewProjMat().m;
    const Vec clip[4] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        // Maps a clip corner into the room at depth 0. With m[0] = 50, m[4] = 0 and m[12] = 50,
        // clip x of -1 and 1 become 0 and 100.
        g.c[k] = {m[0] * clip[k].x + m[4] * clip[k].y + m[12], m[1] * clip[k].x + m[5] * clip[k].y + m[13]};
        // The first corner seeds the limits; otherwise the initial 0 would count as a point of the
        // view.
        minX = k == 0 ? g.c[k].x : std::min(minX, g.c[k].x);
        maxX = k == 0 ? g.c[k].x : std::max(maxX, g.c[k].x);
        minY = k == 0 ? g.c[k].y : std::min(minY, g.c[k].y);
        maxY = k == 0 ? g.c[k].y : std::max(maxY, g.c[k].y);
    }
    // The casts cut toward zero, so 99.7 becomes 99 and -0.5 becomes 0.
    g.left = static_cast<int32_t>(minX), g.right = static_cast<int32_t>(maxX);
    g.top = static_cast<int32_t>(minY), g.bottom = static_cast<int32_t>(maxY);
    for (int k = 0; k < 4; ++k) g.e[k] = {g.c[(k + 1) % 4].x - g.c[k].x, g.c[(k + 1) % 4].y - g.c[k].y};
    g.camera = true;
    return g;
}

}  // namespace

void HandleOther() {
    VMProfileSpan span(6, 10);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const float w = static_cast<float>(room->m_width), h = static_cast<float>(room->m_height);
    Pass(kOtherOutsideRoom, kSkipOutside, [&](CInstance* inst) {
        const Box b = BoxOf(inst);
        // Touching the edge is still inside: in a room 100 wide, a left side of 100 is inside and
        // 101 is not.
        const bool inside = b.right >= 0 && b.left <= w && b.bottom >= 0 && b.top <= h;
        if (inside) {
            inst->m_Instflags &= ~static_cast<uint32_t>(INSTANCE_FLAG_OUTSIDE_ROOM);
            return;
        }
        // The flag limits this to one event per departure; coming back inside clears it and allows
        // the next.
        if ((inst->m_Instflags & INSTANCE_FLAG_OUTSIDE_ROOM) == 0) Perform_Event(inst, inst, EVENT_OTHER, kOtherOutsideRoom);
        inst->m_Instflags |= INSTANCE_FLAG_OUTSIDE_ROOM;
    });
    Pass(kOtherIntersectBoundary, kSkipViews, [&](CInstance* inst) {
        const Box b = BoxOf(inst);
        // No flag is kept here, so the event repeats on each call, also for a box wholly beyond
        // the room.
        if (b.left < 0 || b.right > w || b.top < 0 || b.bottom > h)
            Perform_Event(inst, inst, EVENT_OTHER, kOtherIntersectBoundary);
    });
    if (!room->m_enableViews) return;
    ViewGeometry views[CRoom::kViews];
    for (int i = 0; i < CRoom::kViews; ++i) views[i] = Geometry(room, i);
    for (int i = 0; i < CRoom::kViews; ++i) {
        const ViewGeometry& g = views[i];
        if (!g.active) continue;
        Pass(kOtherOutsideView0 + i, kSkipViews, [&](CInstance* inst) {
            const Box b = BoxOf(inst);
            // The upright bounds of a rotated view cover more than the view itself, so a box
            // within them must also pass the edge tests.
            const bool outside = OutsideBounds(g, b) || (g.camera && !InsideEveryEdge(g, b));
            if (outside) Perform_Event(inst, inst, EVENT_OTHER, kOtherOutsideView0 + i);
        });
    }
    for (int i = 0; i < CRoom::kViews; ++i) {
        const ViewGeometry& g = views[i];
        if (!g.active) continue;
        Pass(kOtherBoundaryView0 + i, kSkipViews, [&](CInstance* inst) {
            const Box b = BoxOf(inst);
            // A box that is only a position cannot cross a boundary, and one outside the bounds
            // belongs to the pass above.
            if (!b.hasShape || OutsideBounds(g, b)) return;
            bool raise;
            if (!g.camera)
                raise = !(b.right < g.right && b.left > g.left && b.bottom < g.bottom && b.top > g.top);
            else
                raise = InsideEveryEdge(g, b) && !WhollyInside(g, b);
            if (raise) Perform_Event(inst, inst, EVENT_OTHER, kOtherBoundaryView0 + i);
        });
    }
}
