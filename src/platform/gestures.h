// Touch gestures: the fingers on the ten mouse devices (a finger holds button 1
// of its device) become tap, double tap, drag, flick, pinch and rotate events of
// the gesture event type (13). Once per game step, inside the mouse pass,
// HandleGestures tracks the touches, updates the live gestures, raises the
// events they emitted and starts new gestures.
//
// Instances, views and event dispatch live above this library: the runner
// installs g_GestureHooks. Without them no gesture event is ever raised.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kGestureTypes = 26;
// Subtypes 0..12 (instance events) and 64..76 (their global forms).
extern const int32_t g_gesturetypes[kGestureTypes];

enum GestureSubtype : int32_t {
    kGestureTap = 0,
    kGestureDoubleTap = 1,
    kGestureDragStart = 2,
    kGestureDragging = 3,
    kGestureDragEnd = 4,
    kGestureFlick = 5,
    kGesturePinchStart = 6,
    kGesturePinchIn = 7,
    kGesturePinchOut = 8,
    kGesturePinchEnd = 9,
    kGestureRotateStart = 10,
    kGestureRotating = 11,
    kGestureRotateEnd = 12,
    kGestureGlobalOffset = 64,
};

// Settings (distances in inches, times in microseconds, angles in degrees).
extern int64_t g_GestureDragTriggerTime;
extern float g_GestureDragTriggerDistance;
extern float g_GestureFlickTriggerSpeed;
extern int64_t g_GestureDoubleTapTriggerTime;
extern float g_GestureDoubleTapTriggerDistance;
extern float g_GesturePinchTriggerDistance;
extern float g_GesturePinchPointAngleTowardsThreshold;
extern float g_GesturePinchPointAngleAwayThreshold;
extern float g_GesturePinchVelAngleAwayThreshold;
extern int64_t g_GestureRotateTriggerTime;
extern float g_GestureRotateTriggerAngle;
extern bool g_GestureUseTapCount;
// Cached number of gesture handlers over the 26 subtypes; -1 until counted.
extern int32_t g_countUsesGestures;

// What the gesture pass needs from the layers above; each null until installed.
struct GestureHooks {
    // Number of objects with a handler for (13, subtype).
    int32_t (*countHandlers)(int32_t subtype) = nullptr;
    // The ids of the eligible instances under a window point that have the
    // event (13, subtype): with append the ids are added without duplicates,
    // else the array (memory manager) is replaced.
    void (*collect)(int32_t subtype, float x, float y, int** ids, int* count, bool append) = nullptr;
    // A window point in room coordinates through one view, or through the views
    // when the view is -1.
    void (*toRoom)(int32_t view, int32_t x, int32_t y, int32_t* outX, int32_t* outY) = nullptr;
    // The view under a window point.
    int32_t (*viewAt)(int32_t x, int32_t y) = nullptr;
    // Raises one emitted event: the instance event on the listed ids, then the
    // global form on every instance that has it, with the map as event data.
    void (*raise)(int32_t subtype, int32_t map, const int* ids, int count) = nullptr;
};
extern GestureHooks g_GestureHooks;

// One emitted event, as it stands until the next gesture pass.
struct GestureEventRecord {
    int32_t subtype;
    int32_t map;           // ds_map id, -1 for none
    std::vector<int> ids;  // the raising gesture's instances when it was raised
};

// True when any object has any gesture event (counted once per run).
bool UsesGestures();
// The gesture pass (first step of the mouse pass).
void HandleGestures();
// Deletes every gesture and clears the event list (freeing the maps).
void CleanGestures();
// CleanGestures, and forgets the touches and the cached handler count (end of a
// run, tests). The settings go back to their defaults.
void Gestures_Reset();

// The events of the last pass in the order raised (tests and tools).
const std::vector<GestureEventRecord>& Gesture_Events();
// Live gestures and tracked touches (tests).
int Gesture_Count();
int Gesture_TouchActionCount();
