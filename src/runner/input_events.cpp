/*
 * Turns the input state of a step into instance events for keys, mouse buttons, pointer enter and
 * leave, the wheel and gestures. Most events go through EligiblePass, which walks the objects that
 * have a given event and visits their instances, leaving out excluded ones and those made during
 * the pass. HandleMouse first stores the pointer's window and room position, and the hit tests of
 * the mouse events then work from these shared values. Gestures arrive the other way round: the
 * gesture code calls back through hooks installed here.
 */
#include "runner/input_events.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "instance/collision_tests.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "platform/game_view.h"
#include "platform/gestures.h"
#include "platform/input_state.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/window_views.h"
#include "vm/event_state.h"
#include "vm/debug_hooks.h"

#include <vector>

namespace {

// Device 0's room position through the views and its window position, taken at
// the start of the mouse pass.
int32_t s_roomX = 0, s_roomY = 0;
int32_t s_windowX = 0, s_windowY = 0;

// One pass: the counter is read (and moved on) first, so instances made by the
// pass's own events are not visited by it.
template <class PerInstance>
void EligiblePass(int32_t type, int32_t subtype, PerInstance perInstance) {
    // Taken before the range check, so the counter moves on even when the event type or subtype is
    // out of range and nothing is visited.
    const uint64_t taken = CInstance::TakeCreateCounter();
    if (type < 0 || type >= OBJECT_EVENT_TYPES || subtype < 0 || subtype >= OBJECT_EVENT_SUBTYPES) return;
    std::vector<CInstance*> instances;
    // The count and the list are read afresh on each turn, because an event raised in the pass may
    // change them.
    for (int32_t n = 0; n < obj_numb_event[type][subtype]; ++n) {
        const CObjectEventList& list = obj_has_event[type][subtype];
        if (list.list == nullptr || n >= list.capacity) break;
        CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
        if (object == nullptr) continue;
        // Walks a copy, so a handler that adds or removes instances of this object does not upset
        // the loop.
        instances = object->m_Instances;
        for (CInstance* instance : instances) {
            if ((instance->m_Instflags & kInputExcludeMask) != 0 || instance->CreatedAfter(taken)) continue;
            perInstance(instance, taken);
        }
    }
}

// Raises the event without any position test, which suits keys, global mouse events and the wheel.
void RaiseOnAll(int32_t type, int32_t subtype) {
    EligiblePass(type, subtype, [type, subtype](CInstance* i, uint64_t) { Perform_Event(i, i, type, subtype); });
}

// The point an instance is tested at, from a room point and a window point.
void PointFor(const CInstance* instance, float roomX, float roomY, float windowX, float windowY, float* x, float* y) {
    // The GUI flag is tested first and wins over the view-relative one. Only this case uses the
    // window point; the others start from the room point.
    if ((instance->m_Instflags & kInputGuiSpaceFlag) != 0) {
        *x = mouse_x_to_gui(windowX, windowY);
        *y = mouse_y_to_gui(windowX, windowY);
        return;
    }
    *x = roomX;
    *y = roomY;
    if ((instance->m_Instflags & kInputViewRelativeFlag) != 0) GetViewDimensions(*x, *y);
}

// Uses the position saved by HandleMouse, so it is only meaningful after that has converted the
// pointer for this step.
bool UnderPointer(CInstance* instance) {
    float x, y;
    PointFor(instance, static_cast<float>(s_roomX), static_cast<float>(s_roomY), static_cast<float>(s_windowX),
             static_cast<float>(s_windowY), &x, &y);
    return Collision_Point(instance, x, y, true);
}

// ---- gesture hooks ----

int32_t GestureHandlerCount(int32_t subtype) {
    return subtype >= 0 && subtype < OBJECT_EVENT_SUBTYPES ? obj_numb_event[EVENT_GESTURE][subtype] : 0;
}

void GestureCollect(int32_t subtype, float x, float y, int** ids, int* count, bool append) {
    GetInstanceListWithEventType(EVENT_GESTURE, subtype, x, y, ids, count, append);
}

// View -1 converts through whichever view applies to the point; another number converts through
// that view alone.
void GestureToRoom(int32_t view, int32_t x, int32_t y, int32_t* outX, int32_t* outY) {
    if (view == -1) {
        GR_Window_Views_Convert(x, y, outX, outY, true);
    } else {
        GR_Window_View_Convert(view, x, y, outX, outY, true);
    }
}

int32_t GestureViewAt(int32_t x, int32_t y) { return GR_Window_Views_Get_ID(x, y); }

// One emitted gesture event: the instance event on the instances the gesture
// collected, then the global form on every eligible instance, both under one
// creation-counter reading.
void GestureRaise(int32_t subtype, int32_t map, const int* ids, int count) {
    // A subtype of 13 or more becomes -1 and raises nothing, though the creation counter still
    // moves on.
    const int32_t s = subtype < 13 ? subtype : -1;
    const uint64_t taken = CInstance::TakeCreateCounter();
    auto eligible = [taken](const CInstance* i) {
        return (i->m_Instflags & kInputExcludeMask) == 0 && !i->CreatedAfter(taken);
    };
    // Handlers find the gesture's data through this global. It holds the map only while the events
    // run and is put back to -1 at the end.
    g_Generic_EventData = map;
    for (int k = 0; k < count && s >= 0; ++k) {
        if (ids[k] < 0) continue;
        // Ids are looked up one by one as their turn comes, so an instance that an earlier handler
        // removed from the table is skipped.
        CInstance* i = CInstance::ms_ID2Instance.Find(ids[k]);
        if (i == nullptr || !eligible(i) || i->m_pObject == nullptr) continue;
        if (!i->m_pObject->HasEventRecursive(EVENT_GESTURE, s)) continue;
        Perform_Event(i, i, EVENT_GESTURE, s);
    }
    // The global form of a gesture sits at a fixed distance from the instance form, and it goes to
    // eligible instances wherever the gesture took place.
    const int32_t global = s + kGestureGlobalOffset;
    if (s >= 0) {
        for (int32_t n = 0; n < obj_numb_event[EVENT_GESTURE][global]; ++n) {
            const CObjectEventList& list = obj_has_event[EVENT_GESTURE][global];
            if (list.list == nullptr || n >= list.capacity) break;
            CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
            if (object == nullptr) continue;
            const std::vector<CInstance*> instances = object->m_Instances;
            for (CInstance* i : instances)
                if (eligible(i)) Perform_Event(i, i, EVENT_GESTURE, global);
        }
    }
    g_Generic_EventData = -1;
}

// Exists for its side effect: the initialiser fills in the hook table during static
// initialisation, so no explicit setup call is needed.
const bool kGestureHooksInstalled = [] {
    g_GestureHooks.countHandlers = GestureHandlerCount;
    g_GestureHooks.collect = GestureCollect;
    g_GestureHooks.toRoom = GestureToRoom;
    g_GestureHooks.viewAt = GestureViewAt;
    g_GestureHooks.raise = GestureRaise;
    return true;
}();

}  // namespace

// ---- keyboard ----

void HandleKey(int32_t key) { RaiseOnAll(EVENT_KEYBOARD, key); }
void HandleKeyPress(int32_t key) { RaiseOnAll(EVENT_KEYPRESS, key); }
void HandleKeyRelease(int32_t key) { RaiseOnAll(EVENT_KEYRELEASE, key); }

// Raises the events of single keys first and the summary events last. If key 65 has just gone down
// and nothing else happens, the order is keyboard 65, key press 65, then keyboard 1, key press 1
// and key release 0.
void HandleKeyboard() {
    if (g_InputOverlayHooks.hasKeyboard != nullptr && g_InputOverlayHooks.hasKeyboard()) return;
    // Special keys count only towards the summary events; these flags raise no event for a single
    // key.
    bool anyDown = _IO_AnySpecialKeysDown != 0 || _IO_AnySpecialKeysPressed != 0;
    bool anyPressed = _IO_AnySpecialKeysPressed != 0;
    bool anyReleased = _IO_AnySpecialKeysReleased != 0;
    // Starts above the codes 0 and 1, which stand for "no key" and "any key" below.
    for (int32_t key = 8; key < kInputKeys; ++key) {
        // A press also counts as held, so a key that went down and up again within one step still
        // gets its keyboard event.
        if (_IO_KeyDown[key] != 0 || _IO_KeyPressed[key] != 0) {
            HandleKey(key);
            if (_IO_KeyPressed[key] != 0) {
                HandleKeyPress(key);
                anyPressed = true;
            }
            anyDown = true;
        }
        if (_IO_KeyReleased[key] != 0) {
            HandleKeyRelease(key);
            anyReleased = true;
        }
    }
    HandleKey(anyDown ? 1 : 0);
    HandleKeyPress(anyPressed ? 1 : 0);
    HandleKeyRelease(anyReleased ? 1 : 0);
}

// ---- mouse ----

void HandleButton(int32_t subtype) {
    // The hit test runs just before each event, so an instance moved by an earlier handler is
    // tested at its new place.
    EligiblePass(EVENT_MOUSE, subtype, [subtype](CInstance* i, uint64_t) {
        if (UnderPointer(i)) Perform_Event(i, i, EVENT_MOUSE, subtype);
    });
}

void HandleMouseGlobal(int32_t subtype) { RaiseOnAll(EVENT_MOUSE, subtype); }

void HandleEnter() {
    constexpr int32_t kEnter = 10, kLeave = 11;
    // One counter value for both lists, so an instance whose object has both
    // events is tested once.
    const uint64_t c = CInstance::TakeCreateCounter();
    for (int32_t subtype : {kEnter, kLeave}) {
        std::vector<CInstance*> instances;
        for (int32_t n = 0; n < obj_numb_event[EVENT_MOUSE][subtype]; ++n) {
            const CObjectEventList& list = obj_has_event[EVENT_MOUSE][subtype];
            if (list.list == nullptr || n >= list.capacity) break;
            CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
            if (object == nullptr) continue;
            instances = object->m_Instances;
            for (CInstance* i : instances) {
                if ((i->m_Instflags & kInputExcludeMask) != 0 || i->m_CreateCounter >= c) continue;
                // Stamping the instance with c makes the check above skip it when the second list
                // reaches it. A second test would compare the new state with itself and lose the
                // change.
                i->SetCreateCounter(c);
                const uint16_t now = UnderPointer(i) ? 1 : 2;
                const uint16_t old = i->m_MouseOverState;
                // Bits 0 and 1 hold the present state (1 over, 2 not over), bits 2 and 3 which of
                // them changed. Going from 2 to 1 gives 1 | (3 << 2) = 13, which passes the enter
                // test (13 & 5 = 5) but not the leave test (13 & 10 = 8). Staying over gives plain
                // 1 and no event.
                i->m_MouseOverState = static_cast<uint16_t>(now | ((now ^ (old & 3)) << 2));
            }
        }
    }
    // Events start only after the states of both lists are settled, so an enter handler that moves
    // instances cannot change who gets a leave event in this step.
    EligiblePass(EVENT_MOUSE, kEnter, [](CInstance* i, uint64_t) {
        if ((i->m_MouseOverState & 5) == 5) Perform_Event(i, i, EVENT_MOUSE, kEnter);
    });
    EligiblePass(EVENT_MOUSE, kLeave, [](CInstance* i, uint64_t) {
        if ((i->m_MouseOverState & 10) == 10) Perform_Event(i, i, EVENT_MOUSE, kLeave);
    });
}

void HandleMouse() {
    VMProfileSpan span(6, 9);
    if (!GameView_IsVisible()) return;
    if (g_InputOverlayHooks.mouseOver != nullptr && g_InputOverlayHooks.mouseOver()) return;
    // Runs before the pointer is read below, so the gesture events come ahead of the button
    // events.
    HandleGestures();
    s_windowX = g_MousePosX[0];
    s_windowY = g_MousePosY[0];
    GR_Window_Views_Convert(s_windowX, s_windowY, &s_roomX, &s_roomY, true);

    static constexpr int32_t kPressed[3] = {4, 5, 6}, kPressedGlobal[3] = {53, 54, 55};
    static constexpr int32_t kHeld[3] = {0, 1, 2}, kHeldGlobal[3] = {50, 51, 52};
    static constexpr int32_t kReleased[3] = {7, 8, 9}, kReleasedGlobal[3] = {56, 57, 58};
    // Presses come first, then held buttons, then releases, each going to instances under the
    // pointer before the global form. Button 1 pressed and released within one step therefore
    // raises 4, 53, 0, 50, 7 and 56.
    for (int b = 0; b < 3; ++b) {
        if (IO_Button_Pressed(b + 1, 0)) {
            HandleButton(kPressed[b]);
            HandleMouseGlobal(kPressedGlobal[b]);
        }
    }
    bool anyHeld = false;
    for (int b = 0; b < 3; ++b) {
        if (IO_Button_Down(b + 1, 0) || IO_Button_Pressed(b + 1, 0)) {
            anyHeld = true;
            HandleButton(kHeld[b]);
            HandleMouseGlobal(kHeldGlobal[b]);
        }
    }
    // Subtype 3 is the "no button" event; it goes only to instances under the pointer and has no
    // global form here.
    if (!anyHeld) HandleButton(3);
    for (int b = 0; b < 3; ++b) {
        if (IO_Button_Released(b + 1, 0)) {
            HandleButton(kReleased[b]);
            HandleMouseGlobal(kReleasedGlobal[b]);
        }
    }
    HandleEnter();
    if (IO_Wheel_Up(0)) HandleMouseGlobal(60);
    if (IO_Wheel_Down(0)) HandleMouseGlobal(61);
}

// ---- points ----

void GetViewDimensions(float& x, float& y) {
    // With a camera the given point is shifted by the view's position: x 500 with the view at 300
    // becomes 200.
    if (Run_Room != nullptr && Run_Room->m_enableViews) {
        int32_t vx, vy;
        CRoomView* view = GetViewForMouse(g_MousePosX[0], g_MousePosY[0], &vx, &vy, true);
        CCamera* camera = view != nullptr ? g_CM.GetCamera(view->cameraID) : nullptr;
        if (camera != nullptr) {
            x -= camera->GetViewX();
            y -= camera->GetViewY();
            return;
        }
    }
    int32_t rx, ry;
    // Without enabled views or a camera, the values passed in are replaced by the mouse's room
    // position.
    GR_Window_Views_Convert(g_MousePosX[0], g_MousePosY[0], &rx, &ry, true);
    x = static_cast<float>(rx);
    y = static_cast<float>(ry);
}

// Builds a growing array that the caller owns. Without append, the old array is freed first, so
// *ids must be null or come from the memory manager.
void GetInstanceListWithEventType(int type, int subtype, float x, float y, int** ids, int* count, bool append) {
    if (ids == nullptr || count == nullptr) return;
    if (!append) {
        if (*ids != nullptr) MemoryManager::Free(*ids);
        *ids = nullptr;
        *count = 0;
    }
    int32_t rx, ry;
    // The given point is in window coordinates. Its fraction is cut off for the room conversion,
    // while GUI instances are tested with the exact values.
    GR_Window_Views_Convert(static_cast<int32_t>(x), static_cast<int32_t>(y), &rx, &ry, true);
    EligiblePass(type, subtype, [&](CInstance* i, uint64_t) {
        float px, py;
        PointFor(i, static_cast<float>(rx), static_cast<float>(ry), x, y, &px, &py);
        if (!Collision_Point(i, px, py, true)) return;
        // Only an appending call searches for duplicates, since the list may already hold ids from
        // an earlier call.
        if (append) {
            for (int k = 0; k < *count; ++k)
                if ((*ids)[k] == i->m_ID) return;
        }
        *ids = static_cast<int*>(VQ_REALLOC(*ids, sizeof(int) * static_cast<size_t>(*count + 1), false));
        (*ids)[(*count)++] = i->m_ID;
    });
}
