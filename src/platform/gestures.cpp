/*
 * Turns the raw positions and held states of the input devices into tap, double-tap, drag, flick,
 * pinch and rotate events. Each pass of HandleGestures drops the previous events, updates the
 * touch histories and the running gestures, raises what they queued, removes the finished ones and
 * only then looks for new ones. A gesture is a small state machine: m_state starts at 0, and -1
 * marks it for removal. Single-finger gestures follow a device index and hand over by spawning a
 * successor, while pinch and rotate follow two touches by uid. The entries of g_GestureHooks are
 * tested for null before use.
 */
#include "platform/gestures.h"

#include "core/memory_manager.h"
#include "core/timing_source.h"
#include "io/ds_map.h"
#include "platform/device_services.h"
#include "platform/input_state.h"

#include <cmath>
#include <list>
#include <memory>

// Two runs of subtypes, the second equal to the first plus 64. UsesGestures adds up the handlers
// of all of them.
const int32_t g_gesturetypes[kGestureTypes] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                               64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76};

// Times are in microseconds of the frame clock: 160000 is 0.16 seconds.
int64_t g_GestureDragTriggerTime = 160000;
// Distances are compared in inches, converted from pixels by the DPI, so a threshold means the
// same finger travel on a coarse screen and on a dense one.
float g_GestureDragTriggerDistance = 0.1f;
// In inches per second, measured over the last held step of a drag.
float g_GestureFlickTriggerSpeed = 2.0f;
int64_t g_GestureDoubleTapTriggerTime = 100000;
float g_GestureDoubleTapTriggerDistance = 0.1f;
float g_GesturePinchTriggerDistance = 0.1f;
// In degrees. The pinch test compares cosines, so it converts these three angles once per pass.
float g_GesturePinchPointAngleTowardsThreshold = 45.0f;
float g_GesturePinchPointAngleAwayThreshold = 45.0f;
float g_GesturePinchVelAngleAwayThreshold = 45.0f;
int64_t g_GestureRotateTriggerTime = 160000;
float g_GestureRotateTriggerAngle = 5.0f;
bool g_GestureUseTapCount = true;
// -1 means not counted yet. UsesGestures fills it in once and keeps the answer, so it has to go
// back to -1 for a change in the handlers to be noticed.
int32_t g_countUsesGestures = -1;

GestureHooks g_GestureHooks;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
// One slot stays unused to tell a full ring from an empty one, so 63 records are kept. At 60
// passes a second that is about one second of history, which limits how far back the rotate test
// can look.
constexpr int kRing = 64;

bool Held(int device) { return IO_Button_Down(1, device); }
float InchX(float px) { return px / GetDPIX(); }
float InchY(float px) { return px / GetDPIY(); }

// ---- touches ----

struct TouchRecord {
    int64_t time = 0;
    int32_t x = 0, y = 0;
    float ix = 0, iy = 0;
};

// Not reset with the rest, so a new touch on a device cannot be mistaken for an earlier one on the
// same device.
int32_t g_TouchUID = 0;

// One finger from press to release. UpdateTouchActions adds a first record as soon as it creates
// an action, and Latest relies on that: it dereferences Back(0) without a test.
struct CTouchAction {
    int32_t device = 0;
    int32_t uid = 0;
    TouchRecord start;
    TouchRecord ring[kRing];
    int32_t write = 0;
    int32_t oldest = 0;
    // Set in the pass that finds the finger up. The action stays listed for that pass, so gestures
    // can still report its last position, and is erased in the next.
    bool finished = false;

    void AddRecord(int64_t t, int32_t x, int32_t y) {
        ring[write] = TouchRecord{t, x, y, InchX(static_cast<float>(x)), InchY(static_cast<float>(y))};
        write = (write + 1) % kRing;
        // When write catches up with oldest the ring is full, and the oldest record is given up.
        if (write == oldest) oldest = (oldest + 1) % kRing;
    }
    int Count() const { return (write - oldest + kRing) % kRing; }
    // Record k back from the latest (0 = latest); null when there is none.
    const TouchRecord* Back(int k) const {
        if (k < 0 || k >= Count()) return nullptr;
        // Adding 2 * kRing keeps the left side of % from going negative: with write 0 and k 0, (0
        // - 1 + 128) % 64 is slot 63.
        return &ring[(write - 1 - k + 2 * kRing) % kRing];
    }
    const TouchRecord& Latest() const { return *Back(0); }
};

std::list<CTouchAction> g_TouchActions;

// Null once the touch has been erased. Gestures keep uids rather than pointers, so they find this
// out instead of reading an erased action.
CTouchAction* FindAction(int32_t uid) {
    for (CTouchAction& a : g_TouchActions)
        if (a.uid == uid) return &a;
    return nullptr;
}

// ---- positions and maps ----

void ToRoom(int32_t view, int32_t x, int32_t y, double* rx, double* ry) {
    // Preset to the raw position, so without a hook the room position equals the raw one.
    int32_t ox = x, oy = y;
    if (g_GestureHooks.toRoom != nullptr) g_GestureHooks.toRoom(view, x, y, &ox, &oy);
    *rx = ox;
    *ry = oy;
}
void ToRoomF(int32_t view, float x, float y, double* rx, double* ry) {
    // The casts cut towards zero: a midpoint of 150.5 is converted as 150.
    ToRoom(view, static_cast<int32_t>(x), static_cast<int32_t>(y), rx, ry);
}
double GuiX(float x, float y) { return mouse_x_to_gui(x, y); }
double GuiY(float x, float y) { return mouse_y_to_gui(x, y); }

int32_t NewMap() { return CreateDsMap(0); }
void Put(int32_t map, const char* key, double value) { AddToDsMap(map, key, value); }

// ---- gestures ----

int32_t g_GestureID = 0;

class CGesture;
// Owns the running gestures. Update may append to it through Spawn while HandleGestures walks it,
// which a list allows because its iterators stay valid; a vector could reallocate under the walk.
std::list<std::unique_ptr<CGesture>> g_Gestures;
// The events of the latest pass. Each record owns its map, which stays alive until ClearEvents
// destroys it.
std::vector<GestureEventRecord> g_Gesture_Events;

class CGesture {
public:
    explicit CGesture(int32_t kind, int64_t t) : m_id(g_GestureID++), m_kind(kind), m_start(t), m_lastUpdate(t) {}
    virtual ~CGesture() {
        if (m_ids != nullptr) MemoryManager::Free(m_ids);
    }
    virtual void Update(int64_t t) = 0;
    // Keeps AddSingleFingerGestures from starting a second gesture on a device that is already
    // followed.
    virtual bool IsUsingTouch(int device) const = 0;
    // Single-finger gestures answer false here, so a drag in progress does not stop a pinch or
    // rotate from starting with the same finger.
    virtual bool IsUsingTouchUID(int uid) const = 0;
    virtual int GetNumTouches() const = 0;

    // Gathers the ids that the following events carry. With append false the list starts afresh;
    // with append true the hook gets the existing array, so a gesture can gather for several
    // subtypes in a row.
    void Collect(int32_t subtype, float x, float y, bool append) {
        if (g_GestureHooks.collect != nullptr) {
            g_GestureHooks.collect(subtype, x, y, &m_ids, &m_count, append);
        } else if (!append) {
            if (m_ids != nullptr) MemoryManager::Free(m_ids);
            // Cleared after the free because the destructor frees m_ids as well.
            m_ids = nullptr;
            m_count = 0;
        }
    }
    // The record takes a copy of the ids: the gesture may replace or grow its
    // array before the events are raised.
    void Emit(int32_t subtype, int32_t map) {
        GestureEventRecord r{subtype, map, {}};
        if (m_ids != nullptr && m_count > 0) r.ids.assign(m_ids, m_ids + m_count);
        g_Gesture_Events.push_back(std::move(r));
    }

    int32_t m_id;
    int32_t m_kind;
    int* m_ids = nullptr;
    int32_t m_count = 0;
    int32_t m_state = 0;
    int64_t m_start;
    // HandleGestures writes this after Update returns, so inside Update it still holds the time of
    // the previous pass. The flick speed depends on that.
    int64_t m_lastUpdate;
};

class CSingleFingerGesture : public CGesture {
public:
    CSingleFingerGesture(int32_t kind, int64_t t, int32_t device, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : CGesture(kind, t), m_device(device), m_curX(cx), m_curY(cy), m_startX(sx), m_startY(sy) {}
    bool IsUsingTouch(int device) const override { return device == m_device; }
    bool IsUsingTouchUID(int) const override { return false; }
    int GetNumTouches() const override { return 1; }

    // While the finger is up nothing is changed, so the code that handles a release still sees the
    // last held position, the one before it and the step between them.
    void CommonUpdate(int64_t) {
        if (!Held(m_device)) return;
        m_prevX = m_curX;
        m_prevY = m_curY;
        m_curX = GetRawMouseX(m_device);
        m_curY = GetRawMouseY(m_device);
        m_moveX = m_curX - m_prevX;
        m_moveY = m_curY - m_prevY;
        // Chosen at the first held update and then kept, so a finger that leaves the view is still
        // reported in that view's coordinates. While the hook answers -1, it is asked again at the
        // next held update.
        if (m_view == -1 && g_GestureHooks.viewAt != nullptr) m_view = g_GestureHooks.viewAt(m_curX, m_curY);
    }

    // Builds the data map of a one-finger event at (x, y) with (px, py) as the previous position.
    // The caller must pass the map to Emit, whose record then owns it.
    int32_t GenerateMap(int32_t x, int32_t y, int32_t px, int32_t py, int64_t) {
        const int32_t map = NewMap();
        double rx, ry, rpx, rpy, rsx, rsy;
        ToRoom(m_view, x, y, &rx, &ry);
        ToRoom(m_view, px, py, &rpx, &rpy);
        ToRoom(m_view, m_startX, m_startY, &rsx, &rsy);
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float fpx = static_cast<float>(px), fpy = static_cast<float>(py);
        const float fsx = static_cast<float>(m_startX), fsy = static_cast<float>(m_startY);
        Put(map, "gesture", m_id);
        Put(map, "touch", m_device);
        Put(map, "posX", rx);
        Put(map, "posY", ry);
        Put(map, "rawposX", x);
        Put(map, "rawposY", y);
        Put(map, "guiposX", GuiX(fx, fy));
        Put(map, "guiposY", GuiY(fx, fy));
        // Subtracted after the conversion, so the step is in room units: if the hook doubles
        // positions, raw 100 and 90 give 200 - 180 = 20.
        Put(map, "diffX", rx - rpx);
        Put(map, "diffY", ry - rpy);
        // Widened to double first, so the subtraction cannot overflow an int.
        Put(map, "rawdiffX", static_cast<double>(x) - px);
        Put(map, "rawdiffY", static_cast<double>(y) - py);
        Put(map, "guidiffX", GuiX(fx, fy) - GuiX(fpx, fpy));
        Put(map, "guidiffY", GuiY(fx, fy) - GuiY(fpx, fpy));
        Put(map, "rawstartposX", m_startX);
        Put(map, "rawstartposY", m_startY);
        Put(map, "guistartposX", GuiX(fsx, fsy));
        Put(map, "guistartposY", GuiY(fsx, fsy));
        Put(map, "viewstartposX", rsx);
        Put(map, "viewstartposY", rsy);
        return map;
    }

    // True once the finger has been held longer than the drag time since m_start, or when the
    // latest step alone exceeds the drag distance; earlier steps are not added up. At 200 DPI a
    // step of 30 pixels is 0.15 inch and passes the default of 0.1.
    bool DragTrigger(int64_t t) const {
        if (!Held(m_device)) return false;
        if (t - m_start > g_GestureDragTriggerTime) return true;
        const float mx = InchX(static_cast<float>(m_moveX)), my = InchY(static_cast<float>(m_moveY));
        return std::sqrt(mx * mx + my * my) > g_GestureDragTriggerDistance;
    }
    float InchDistanceFromStart() const {
        const float dx = InchX(static_cast<float>(m_curX - m_startX)), dy = InchY(static_cast<float>(m_curY - m_startY));
        return std::sqrt(dx * dx + dy * dy);
    }

    int32_t m_device;
    int32_t m_view = -1;
    int32_t m_curX, m_curY;
    int32_t m_prevX = 0, m_prevY = 0;
    int32_t m_startX, m_startY;
    int32_t m_moveX = 0, m_moveY = 0;
};

// A gesture made from another: next id, same device, view -1, previous (0, 0).
template <class G>
G* Spawn(int64_t t, int32_t device, int32_t cx, int32_t cy, int32_t sx, int32_t sy) {
    // The list owns the new gesture. Spawned from an Update, it sits behind the current one and
    // gets its first Update in the same pass; spawned by AddSingleFingerGestures, it waits for the
    // next pass.
    auto g = std::make_unique<G>(t, device, cx, cy, sx, sy);
    G* raw = g.get();
    g_Gestures.push_back(std::move(g));
    return raw;
}

class CGestureDrag final : public CSingleFingerGesture {
public:
    CGestureDrag(int64_t t, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : CSingleFingerGesture(3, t, d, cx, cy, sx, sy) {}
    void Update(int64_t t) override {
        CommonUpdate(t);
        // The first update reports the start at the point where the finger came down. Ids for all
        // four drag subtypes are gathered there, so later events carry them however far the finger
        // has moved.
        if (m_state == 0) {
            const float sx = static_cast<float>(m_startX), sy = static_cast<float>(m_startY);
            Collect(kGestureDragStart, sx, sy, false);
            Collect(kGestureDragging, sx, sy, true);
            Collect(kGestureDragEnd, sx, sy, true);
            Collect(kGestureFlick, sx, sy, true);
            Emit(kGestureDragStart, GenerateMap(m_startX, m_startY, m_startX, m_startY, t));
            m_state = 1;
            return;
        }
        if (Held(m_device)) {
            if (m_curX == m_prevX && m_curY == m_prevY) return;
            Emit(kGestureDragging, GenerateMap(m_curX, m_curY, m_prevX, m_prevY, t));
            return;
        }
        // The finger is up, so the last held step is divided by the time since the previous pass.
        // 30 pixels in 20000 microseconds give 30 / 0.02 = 1500 pixels a second; at 300 DPI that
        // is 5 inches a second, above the default of 2, and the drag ends as a flick.
        const double dt = static_cast<double>(t - m_lastUpdate) / 1000000.0;
        double vx = 0, vy = 0;
        // Two passes with the same clock value would divide by zero; the speed then stays 0.
        if (dt != 0) {
            vx = std::trunc((m_curX - m_prevX) / dt);
            vy = std::trunc((m_curY - m_prevY) / dt);
        }
        const float ix = InchX(static_cast<float>(vx)), iy = InchY(static_cast<float>(vy));
        const bool flick = std::sqrt(ix * ix + iy * iy) > g_GestureFlickTriggerSpeed;
        const int32_t map = GenerateMap(m_curX, m_curY, m_prevX, m_prevY, t);
        Put(map, "isflick", flick ? 1 : 0);
        Emit(kGestureDragEnd, map);
        if (flick) {
            // Adds the ids found at the release point to those from the start. The drag-end record
            // already has its own copy and does not change.
            Collect(kGestureFlick, static_cast<float>(m_curX), static_cast<float>(m_curY), true);
            Emit(kGestureFlick, GenerateMap(m_curX, m_curY, m_prevX, m_prevY, t));
        }
        m_state = -1;
    }
};

// Follows the second touch of a possible double tap: a release completes it, while holding or
// moving past the drag limits ends it without one.
class CGestureDoubleTap final : public CSingleFingerGesture {
public:
    CGestureDoubleTap(int64_t t, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : CSingleFingerGesture(2, t, d, cx, cy, sx, sy) {}
    void Update(int64_t t) override {
        CommonUpdate(t);
        if (Held(m_device)) {
            if (!DragTrigger(t)) return;
            // In tap-count mode the CGestureTap that spawned this gesture is still running and
            // starts the drag itself, so nothing may be spawned here. In the other mode the first
            // tap was held back and is reported now; it is queued ahead of the drag start, because
            // the new drag is updated later in the walk.
            if (!g_GestureUseTapCount) {
                Spawn<CGestureDrag>(t, m_device, m_startX, m_startY, m_startX, m_startY);
                Collect(kGestureTap, static_cast<float>(m_startX), static_cast<float>(m_startY), false);
                const int32_t map = GenerateMap(m_startX, m_startY, m_prevX, m_prevY, t);
                Put(map, "tapcount", 1);
                Emit(kGestureTap, map);
            }
            m_state = -1;
            return;
        }
        Collect(kGestureDoubleTap, static_cast<float>(m_curX), static_cast<float>(m_curY), false);
        Emit(kGestureDoubleTap, GenerateMap(m_curX, m_curY, m_prevX, m_prevY, t));
        m_state = -1;
    }
};

// Takes over when a finger lifts before it became a drag. In tap-count mode it reports each tap at
// once and lives on through a run of taps; otherwise it holds the tap back until a double tap is
// ruled out.
class CGestureTap final : public CSingleFingerGesture {
public:
    CGestureTap(int64_t t, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : CSingleFingerGesture(1, t, d, cx, cy, sx, sy) {}

    void EmitTap(int64_t t, int32_t tapCount) {
        Collect(kGestureTap, static_cast<float>(m_curX), static_cast<float>(m_curY), false);
        const int32_t map = GenerateMap(m_curX, m_curY, m_prevX, m_prevY, t);
        Put(map, "tapcount", tapCount);
        Emit(kGestureTap, map);
    }

    void Update(int64_t t) override {
        CommonUpdate(t);
        if (!g_GestureUseTapCount) {
            // Within the double-tap time a raised finger is waited for, and a second touch close
            // enough hands the pending tap to CGestureDoubleTap. Too late or too far away falls
            // through to the single tap.
            if (t - m_start <= g_GestureDoubleTapTriggerTime) {
                if (!Held(m_device)) return;
                if (InchDistanceFromStart() < g_GestureDoubleTapTriggerDistance) {
                    Spawn<CGestureDoubleTap>(t, m_device, m_curX, m_curY, m_curX, m_curY);
                    m_state = -1;
                    return;
                }
            }
            EmitTap(t, 1);
            m_state = -1;
            return;
        }
        const bool held = Held(m_device);
        // State 0 is the first tap just released, 1 waits for another touch, and 2 has that touch
        // down. Passing the end of this chain means that a tap was completed: three quick taps
        // queue events with tapcount 1, 2 and 3.
        if (m_state == 0) {
            m_tapCount = 1;
        } else if (m_state == 1) {
            if (t - m_start > g_GestureDoubleTapTriggerTime) {
                m_state = -1;
                return;
            }
            if (!held) return;
            if (InchDistanceFromStart() < g_GestureDoubleTapTriggerDistance) {
                // Restarted so that DragTrigger times this touch and not the gap before it.
                m_start = t;
                m_state = 2;
                // Only the second tap of a run can make a double tap: at the third touch
                // m_tapCount is already 2.
                if (m_tapCount == 1) Spawn<CGestureDoubleTap>(t, m_device, m_curX, m_curY, m_curX, m_curY);
            } else {
                m_state = -1;
            }
            return;
        } else if (m_state == 2) {
            if (held) {
                if (DragTrigger(t)) {
                    Spawn<CGestureDrag>(t, m_device, m_startX, m_startY, m_startX, m_startY);
                    m_state = -1;
                }
                return;
            }
            ++m_tapCount;
        } else {
            return;
        }
        EmitTap(t, m_tapCount);
        // The wait for the next tap counts from this release.
        m_start = t;
        m_state = 1;
    }

    int32_t m_tapCount = 0;
};

// Every touch that no gesture follows yet starts here, undecided. Reaching a drag limit makes it a
// drag, and a release before that makes it a tap.
class CGestureUnknown final : public CSingleFingerGesture {
public:
    CGestureUnknown(int64_t t, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : CSingleFingerGesture(0, t, d, cx, cy, sx, sy) {}
    void Update(int64_t t) override {
        CommonUpdate(t);
        if (Held(m_device)) {
            if (!DragTrigger(t)) return;
            // The drag begins at the point of contact, so the distance covered while undecided
            // still counts as part of it.
            Spawn<CGestureDrag>(t, m_device, m_startX, m_startY, m_startX, m_startY);
        } else {
            Spawn<CGestureTap>(t, m_device, m_curX, m_curY, m_startX, m_startY);
        }
        m_state = -1;
    }
};

// ---- two-finger gestures ----

class CTwoFingerGesture : public CGesture {
public:
    CTwoFingerGesture(int32_t kind, int64_t t, int32_t uid1, int32_t uid2) : CGesture(kind, t), m_uid1(uid1), m_uid2(uid2) {}
    bool IsUsingTouchUID(int uid) const override { return uid == m_uid1 || uid == m_uid2; }
    bool IsUsingTouch(int device) const override {
        const CTouchAction* a = FindAction(m_uid1);
        const CTouchAction* b = FindAction(m_uid2);
        return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
    }
    int GetNumTouches() const override { return 2; }

    // The twelve per-touch keys; a missing touch is device -1 at (0, 0).
    void PutTouches(int32_t map, const CTouchAction* a, const CTouchAction* b) const {
        const CTouchAction* touches[2] = {a, b};
        static const char* const kKeys[2][7] = {
            {"touch1", "posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
            {"touch2", "posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
        for (int i = 0; i < 2; ++i) {
            const CTouchAction* t = touches[i];
            const int32_t x = t != nullptr ? t->Latest().x : 0, y = t != nullptr ? t->Latest().y : 0;
            double rx, ry;
            ToRoom(m_view, x, y, &rx, &ry);
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            Put(map, kKeys[i][0], t != nullptr ? t->device : -1);
            Put(map, kKeys[i][1], rx);
            Put(map, kKeys[i][2], ry);
            Put(map, kKeys[i][3], x);
            Put(map, kKeys[i][4], y);
            Put(map, kKeys[i][5], GuiX(fx, fy));
            Put(map, kKeys[i][6], GuiY(fx, fy));
        }
    }
    // The centre keys ("midpoint" or "pivot") and the two value keys.
    int32_t Map(const char* const centreKeys[6], float cx, float cy, const char* relKey, double rel, const char* absKey,
                double abs) {
        // Null is possible here: if a finger lifts in the pass of the gesture's first update, the
        // end event comes one pass later, when the action has been erased.
        const CTouchAction* a = FindAction(m_uid1);
        const CTouchAction* b = FindAction(m_uid2);
        const int32_t map = NewMap();
        Put(map, "gesture", m_id);
        PutTouches(map, a, b);
        double rx, ry;
        ToRoomF(m_view, cx, cy, &rx, &ry);
        Put(map, centreKeys[0], rx);
        Put(map, centreKeys[1], ry);
        Put(map, centreKeys[2], cx);
        Put(map, centreKeys[3], cy);
        Put(map, centreKeys[4], GuiX(cx, cy));
        Put(map, centreKeys[5], GuiY(cx, cy));
        Put(map, relKey, rel);
        Put(map, absKey, abs);
        return map;
    }
    // Both touches still down.
    bool Live(CTouchAction** a, CTouchAction** b) const {
        *a = FindAction(m_uid1);
        *b = FindAction(m_uid2);
        return *a != nullptr && *b != nullptr && !(*a)->finished && !(*b)->finished;
    }

    int32_t m_uid1, m_uid2;
    int32_t m_view = -1;
};

float InchDistance(const TouchRecord& a, const TouchRecord& b) {
    const float dx = InchX(static_cast<float>(b.x - a.x)), dy = InchY(static_cast<float>(b.y - a.y));
    return std::sqrt(dx * dx + dy * dy);
}

// Compares the newest record with the one before it; a touch with a single record has not moved.
bool Moved(const CTouchAction& a) {
    const TouchRecord* prev = a.Back(1);
    return prev != nullptr && (prev->x != a.Latest().x || prev->y != a.Latest().y);
}

class CGesturePinch final : public CTwoFingerGesture {
public:
    CGesturePinch(int64_t t, int32_t uid1, int32_t uid2) : CTwoFingerGesture(4, t, uid1, uid2) {}
    void Update(int64_t) override {
        static const char* const kCentre[6] = {"midpointX",    "midpointY",    "rawmidpointX",
                                               "rawmidpointY", "guimidpointX", "guimidpointY"};
        CTouchAction *a, *b;
        const bool live = Live(&a, &b);
        // Fixes midpoint, ids and view for the whole gesture, so later events repeat this midpoint
        // even when the fingers drift. The start is reported even if a finger has just lifted, so
        // an end event has a start before it.
        if (m_state == 0) {
            if (a != nullptr && b != nullptr) {
                m_midX = (static_cast<float>(a->Latest().x) + static_cast<float>(b->Latest().x)) / 2.0f;
                m_midY = (static_cast<float>(a->Latest().y) + static_cast<float>(b->Latest().y)) / 2.0f;
                m_startDistance = m_prevDistance = InchDistance(a->Latest(), b->Latest());
            }
            Collect(kGesturePinchIn, m_midX, m_midY, false);
            Collect(kGesturePinchOut, m_midX, m_midY, true);
            Collect(kGesturePinchStart, m_midX, m_midY, true);
            Collect(kGesturePinchEnd, m_midX, m_midY, true);
            if (g_GestureHooks.viewAt != nullptr)
                m_view = g_GestureHooks.viewAt(static_cast<int32_t>(m_midX), static_cast<int32_t>(m_midY));
            Emit(kGesturePinchStart, Map(kCentre, m_midX, m_midY, "relativescale", 1, "absolutescale", 1));
            m_state = 1;
            return;
        }
        if (!live) {
            Emit(kGesturePinchEnd, Map(kCentre, m_midX, m_midY, "relativescale", 1, "absolutescale", 1));
            m_state = -1;
            return;
        }
        if (!Moved(*a) && !Moved(*b)) return;
        const float d = InchDistance(a->Latest(), b->Latest());
        // Both scales are ratios of finger distances. With 2 inches at the start, 2.5 at the
        // previous change and 3 now, relative is 3 / 2.5 = 1.2 and absolute is 3 / 2 = 1.5,
        // reported as a pinch out.
        const float absolute = m_startDistance > 0 ? d / m_startDistance : 1.0f;
        if (!(m_prevDistance > 0)) return;
        const float relative = d / m_prevDistance;
        m_prevDistance = d;
        // Fingers that moved but kept their distance raise nothing.
        if (relative == 1.0f) return;
        Emit(relative > 1.0f ? kGesturePinchOut : kGesturePinchIn,
             Map(kCentre, m_midX, m_midY, "relativescale", relative, "absolutescale", absolute));
    }

    float m_midX = 0, m_midY = 0;
    float m_startDistance = 0, m_prevDistance = 0;
};

// The direction from a to b: arccos of the y share, turned past pi when x < 0.
bool DirectionAngle(float ax, float ay, float bx, float by, float* angle) {
    const float vx = bx - ax, vy = by - ay;
    const float len = std::sqrt(vx * vx + vy * vy);
    // Coinciding points have no direction; *angle is then left as it was, so callers must test the
    // result.
    if (len == 0) return false;
    // The angle is measured from the positive y axis: (0, 1) gives 0, (1, 0) half pi, (0, -1) pi
    // and (-1, 0) one and a half pi. The clamp keeps a quotient rounded just past 1 from turning
    // acos into NaN.
    float r = std::acos(std::fmax(-1.0f, std::fmin(1.0f, vy / len)));
    if (vx < 0) r = 2 * kPi - r;
    *angle = r;
    return true;
}
// Takes the shorter way round for two angles between 0 and 2 pi. From 350 to 10 degrees the plain
// difference of -340 becomes 20.
float AngleChange(float a, float b) {
    float d = b - a;
    if (d > kPi) d -= 2 * kPi;
    if (d < -kPi) d += 2 * kPi;
    return d;
}
// Works on the inch positions, so a screen whose DPI differs between x and y does not distort the
// angle.
bool TouchAngle(const CTouchAction& a, const CTouchAction& b, float* angle) {
    return DirectionAngle(a.Latest().ix, a.Latest().iy, b.Latest().ix, b.Latest().iy, angle);
}

class CGestureRotate final : public CTwoFingerGesture {
public:
    CGestureRotate(int64_t t, int32_t uid1, int32_t uid2) : CTwoFingerGesture(5, t, uid1, uid2) {}
    void Update(int64_t) override {
        static const char* const kCentre[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};
        CTouchAction *a, *b;
        const bool live = Live(&a, &b);
        // As in the pinch, the centre, ids and view are settled once and the start is reported
        // unconditionally.
        if (m_state == 0) {
            if (a != nullptr && b != nullptr) {
                m_pivotX = (static_cast<float>(a->Latest().x) + static_cast<float>(b->Latest().x)) / 2.0f;
                m_pivotY = (static_cast<float>(a->Latest().y) + static_cast<float>(b->Latest().y)) / 2.0f;
                float angle;
                if (TouchAngle(*a, *b, &angle)) m_startAngle = m_lastAngle = angle;
            }
            Collect(kGestureRotating, m_pivotX, m_pivotY, false);
            Collect(kGestureRotateStart, m_pivotX, m_pivotY, true);
            Collect(kGestureRotateEnd, m_pivotX, m_pivotY, true);
            if (g_GestureHooks.viewAt != nullptr)
                m_view = g_GestureHooks.viewAt(static_cast<int32_t>(m_pivotX), static_cast<int32_t>(m_pivotY));
            Emit(kGestureRotateStart, Map(kCentre, m_pivotX, m_pivotY, "relativeangle", 0, "absoluteangle", 0));
            m_state = 1;
            return;
        }
        if (!live) {
            Emit(kGestureRotateEnd,
                 Map(kCentre, m_pivotX, m_pivotY, "relativeangle", 0, "absoluteangle", m_total * kRadToDeg));
            m_state = -1;
            return;
        }
        float angle;
        if (!TouchAngle(*a, *b, &angle) || angle == m_lastAngle) return;
        // Steps are summed instead of comparing with the first angle, so the absolute angle runs
        // on past a full turn: one and a half turns read 540 and not 180.
        const float step = AngleChange(m_lastAngle, angle);
        m_total += step;
        m_lastAngle = angle;
        Emit(kGestureRotating,
             Map(kCentre, m_pivotX, m_pivotY, "relativeangle", step * kRadToDeg, "absoluteangle", m_total * kRadToDeg));
    }

    float m_pivotX = 0, m_pivotY = 0;
    float m_startAngle = 0, m_lastAngle = 0, m_total = 0;
};

// ---- the pass ----

void ClearEvents() {
    DS_AutoMutex lock;
    for (const GestureEventRecord& r : g_Gesture_Events)
        if (r.map != -1) DsMap_DestroyHandle(r.map);
    g_Gesture_Events.clear();
}

void UpdateTouchActions(int64_t t) {
    for (auto it = g_TouchActions.begin(); it != g_TouchActions.end();) {
        if (it->finished) {
            it = g_TouchActions.erase(it);
            continue;
        }
        if (Held(it->device)) {
            it->AddRecord(t, GetRawMouseX(it->device), GetRawMouseY(it->device));
        } else {
            it->finished = true;
        }
        ++it;
    }
    for (int d = 0; d < kInputDevices; ++d) {
        if (!Held(d)) continue;
        bool known = false;
        for (const CTouchAction& a : g_TouchActions) known = known || a.device == d;
        if (known) continue;
        CTouchAction& a = g_TouchActions.emplace_back();
        a.device = d;
        a.uid = g_TouchUID++;
        a.AddRecord(t, GetRawMouseX(d), GetRawMouseY(d));
        // The pinch test measures travel from this copy, because the ring overwrites its first
        // record during a long touch.
        a.start = a.Latest();
    }
}

void AddSingleFingerGestures(int64_t t) {
    for (int d = 0; d < kInputDevices; ++d) {
        if (!Held(d)) continue;
        bool used = false;
        // Finished gestures have been removed by now, so a touch that landed too far from the
        // previous tap gets its own CGestureUnknown in the same pass.
        for (const auto& g : g_Gestures) used = used || g->IsUsingTouch(d);
        if (used) continue;
        const int32_t x = GetRawMouseX(d), y = GetRawMouseY(d);
        Spawn<CGestureUnknown>(t, d, x, y, x, y);
    }
}

// Whether a new two-finger gesture of the kind may start on the pair: none of
// that kind holds both, and no two-finger gesture holds just one of them.
bool PairFree(int32_t kind, int32_t uidA, int32_t uidB) {
    for (const auto& g : g_Gestures) {
        const bool ua = g->IsUsingTouchUID(uidA), ub = g->IsUsingTouchUID(uidB);
        // Only the same kind counts, so a pinch and a rotate can run on one pair together.
        if (g->m_kind == kind && ua && ub) return false;
        // With fingers 1 and 2 in a pinch, the pair 1 and 3 is refused. Gestures added earlier in
        // the same test count too, so three moving fingers cannot start two overlapping pinches.
        if (g->GetNumTouches() >= 2 && ua != ub) return false;
    }
    return true;
}

template <class PerPair>
void ForEachLivePair(PerPair perPair) {
    // The inner walk starts behind the outer one, so a pair comes up once. perPair may add to
    // g_Gestures but must leave g_TouchActions alone.
    for (auto i = g_TouchActions.begin(); i != g_TouchActions.end(); ++i) {
        if (i->finished) continue;
        for (auto j = std::next(i); j != g_TouchActions.end(); ++j) {
            if (!j->finished) perPair(*i, *j);
        }
    }
}

void TestForNewPinches(int64_t t) {
    // With cosines, an angle test becomes a comparison with a dot product: within 45 degrees means
    // above about 0.707.
    const float cT = std::cos(g_GesturePinchPointAngleTowardsThreshold * kDegToRad);
    const float cA = std::cos(g_GesturePinchPointAngleAwayThreshold * kDegToRad);
    const float cV = std::cos(g_GesturePinchVelAngleAwayThreshold * kDegToRad);
    ForEachLivePair([&](const CTouchAction& A, const CTouchAction& B) {
        if (!PairFree(4, A.uid, B.uid)) return;
        const TouchRecord& la = A.Latest();
        const TouchRecord& lb = B.Latest();
        const float dax = la.ix - A.start.ix, day = la.iy - A.start.iy;
        const float dbx = lb.ix - B.start.ix, dby = lb.iy - B.start.iy;
        const float na = std::sqrt(dax * dax + day * day), nb = std::sqrt(dbx * dbx + dby * dby);
        if (!(na > g_GesturePinchTriggerDistance || nb > g_GesturePinchTriggerDistance)) return;
        float ux = lb.ix - la.ix, uy = lb.iy - la.iy;
        const float nu = std::sqrt(ux * ux + uy * uy);
        if (nu > 0) {
            ux /= nu;
            uy /= nu;
        } else {
            ux = uy = 0;
        }
        // The cosine between a finger's travel since its press and the line to the other finger: 1
        // is straight towards it, -1 straight away. For B the line is reversed.
        const float a = na > 0 ? (dax / na) * ux + (day / na) * uy : 0;
        const float b = nb > 0 ? (dbx / nb) * -ux + (dby / nb) * -uy : 0;
        auto motion = [&](float x) { return x > cT || x < -cA; };
        bool pinches;
        // A finger that has hardly moved has no usable direction, so the other one decides alone.
        // This lets a thumb rest while the finger moves.
        if (na < 0.001f || nb < 0.001f) {
            pinches = nb >= 0.001f ? motion(b) : motion(a);
        } else {
            // When both have moved they must travel in roughly opposite directions, and at least
            // one of them along the line between them. Two fingers sweeping side by side give a
            // dot near 1 and no pinch.
            const float dot = (dax / na) * (dbx / nb) + (day / na) * (dby / nb);
            pinches = dot < -cV && (motion(a) || motion(b));
        }
        if (pinches) g_Gestures.push_back(std::make_unique<CGesturePinch>(t, A.uid, B.uid));
    });
}

void TestForNewRotates(int64_t t) {
    // The loop below walks both histories back from now to this time, summing the turn of the line
    // between the fingers. Since it runs backwards, the sum has the opposite sign to the real
    // turn; only its size is used.
    const int64_t from = t - g_GestureRotateTriggerTime;
    const float trigger = g_GestureRotateTriggerAngle * kDegToRad;
    ForEachLivePair([&](const CTouchAction& A, const CTouchAction& B) {
        if (!PairFree(5, A.uid, B.uid)) return;
        int ka = 0, kb = 0;
        float r = 0, prev = 0;
        bool have = false;
        int64_t o = 0;
        for (;;) {
            const TouchRecord* ra = A.Back(ka);
            const TouchRecord* rb = B.Back(kb);
            o = ra->time < rb->time ? ra->time : rb->time;
            if (ra->time < from && rb->time < from) break;
            float angle;
            if (DirectionAngle(ra->ix, ra->iy, rb->ix, rb->iy, &angle)) {
                if (!have) {
                    have = true;
                    r = 0;
                } else {
                    const float next = r + AngleChange(prev, angle);
                    // A sum that crosses zero means the turn changed direction, so older records
                    // no longer belong to it. Unless the walk had already reached the start of the
                    // window, the test on o then refuses the rotate.
                    if ((next < 0 && r > 0) || (next > 0 && r < 0)) break;
                    r = next;
                }
                prev = angle;
            }
            // Steps back in the history whose record is newer, or in both when the times are
            // equal, so that the compared positions stay close in time.
            const bool stepA = ra->time >= rb->time, stepB = rb->time >= ra->time;
            if ((stepA && A.Back(ka + 1) == nullptr) || (stepB && B.Back(kb + 1) == nullptr)) break;
            if (stepA) ++ka;
            if (stepB) ++kb;
        }
        // By default this takes more than 5 degrees, about 0.087 radians, and histories that reach
        // back the full 0.16 seconds. Fingers that came down later than that cannot start a rotate
        // yet, however fast they turn.
        if (std::fabs(r) > trigger && o <= from)
            g_Gestures.push_back(std::make_unique<CGestureRotate>(t, A.uid, B.uid));
    });
}

void ProcessGestureEvents() {
    // The records stay in place either way, so Gesture_Events still shows them until the next
    // clear.
    if (g_GestureHooks.raise == nullptr) return;
    for (const GestureEventRecord& r : g_Gesture_Events)
        g_GestureHooks.raise(r.subtype, r.map, r.ids.data(), static_cast<int>(r.ids.size()));
}

}  // namespace

bool UsesGestures() {
    if (g_countUsesGestures >= 0) return g_countUsesGestures > 0;
    int32_t sum = 0;
    if (g_GestureHooks.countHandlers != nullptr)
        for (int32_t s : g_gesturetypes) sum += g_GestureHooks.countHandlers(s);
    g_countUsesGestures = sum;
    return sum > 0;
}

void HandleGestures() {
    if (!UsesGestures()) return;
    ClearEvents();
    // One time serves the whole pass, so records of different fingers made in it carry equal times
    // and the rotate test can step through them together.
    const int64_t t = Timing_FrameClockNow();
    UpdateTouchActions(t);
    // A gesture appended during the walk is reached by the same walk.
    std::vector<CGesture*> finished;
    for (auto it = g_Gestures.begin(); it != g_Gestures.end(); ++it) {
        CGesture* g = it->get();
        g->Update(t);
        g->m_lastUpdate = t;
        if (g->m_state == -1) finished.push_back(g);
    }
    ProcessGestureEvents();
    // Has to come before the search for new gestures: a finished one would still claim its device
    // or touches and delay the next by a pass.
    for (CGesture* g : finished) g_Gestures.remove_if([g](const std::unique_ptr<CGesture>& p) { return p.get() == g; });
    AddSingleFingerGestures(t);
    TestForNewPinches(t);
    TestForNewRotates(t);
}

// Touch actions are kept, so a finger that is still down is followed by a new gesture in the next
// pass under its old uid.
void CleanGestures() {
    g_Gestures.clear();
    ClearEvents();
}

// Repeats the defaults from the top of the file, so a changed default must be changed in both
// places. The id counters and the installed hooks are left as they are.
void Gestures_Reset() {
    CleanGestures();
    g_TouchActions.clear();
    g_countUsesGestures = -1;
    g_GestureDragTriggerTime = 160000;
    g_GestureDragTriggerDistance = 0.1f;
    g_GestureFlickTriggerSpeed = 2.0f;
    g_GestureDoubleTapTriggerTime = 100000;
    g_GestureDoubleTapTriggerDistance = 0.1f;
    g_GesturePinchTriggerDistance = 0.1f;
    g_GesturePinchPointAngleTowardsThreshold = 45.0f;
    g_GesturePinchPointAngleAwayThreshold = 45.0f;
    g_GesturePinchVelAngleAwayThreshold = 45.0f;
    g_GestureRotateTriggerTime = 160000;
    g_GestureRotateTriggerAngle = 5.0f;
    g_GestureUseTapCount = true;
}

const std::vector<GestureEventRecord>& Gesture_Events() { return g_Gesture_Events; }
int Gesture_Count() { return static_cast<int>(g_Gestures.size()); }
int Gesture_TouchActionCount() { return static_cast<int>(g_TouchActions.size()); }
