/*
 * Lets scripts change and read the thresholds that the gesture recogniser keeps as globals. Two
 * macros turn each numeric setting into a setter and a getter over one variable, the tap-count
 * switch has a handwritten pair, and a table ties every handler to its script name and argument
 * count for the function registry. The recogniser reads these variables as it runs, so a new value
 * also counts for gestures already under way.
 */
#include "platform/gesture_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_results.h"
#include "platform/gestures.h"
#include "vm/function_registry.h"

#include <cmath>

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

using builtin_results::SetReal;

double Arg(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    return ZZGetReal(a.get(), 0);
}
// Seconds to stored microseconds, truncated.
int64_t Micros(double seconds) { return static_cast<int64_t>(std::trunc(seconds * 1000000.0)); }
// Undoes Micros except for the truncation: 0.16 is stored as 160000 and reads back as 0.16, while
// 0.0000015 is stored as 1 and reads back as 0.000001.
double Seconds(int64_t micros) { return static_cast<double>(micros) / 1000000.0; }

// Expands to two whole function definitions, so its uses below take no semicolon. The setter
// leaves result untouched.
#define TIME_SETTING(setter, getter, var)                                       \
    BUILTIN(setter) { (void)result, var = Micros(Arg(args, argc)); }             \
    BUILTIN(getter) { (void)argc, (void)args, SetReal(result, Seconds(var)); }
// The value is narrowed to float, so a 0.1 set by a script reads back as about 0.1000000015.
#define FLOAT_SETTING(setter, getter, var)                                       \
    BUILTIN(setter) { (void)result, var = static_cast<float>(Arg(args, argc)); } \
    BUILTIN(getter) { (void)argc, (void)args, SetReal(result, var); }

TIME_SETTING(F_GestureDragTime, F_GestureGetDragTime, g_GestureDragTriggerTime)
FLOAT_SETTING(F_GestureDragDistance, F_GestureGetDragDistance, g_GestureDragTriggerDistance)
FLOAT_SETTING(F_GestureFlickSpeed, F_GestureGetFlickSpeed, g_GestureFlickTriggerSpeed)
TIME_SETTING(F_GestureDoubleTapTime, F_GestureGetDoubleTapTime, g_GestureDoubleTapTriggerTime)
FLOAT_SETTING(F_GestureDoubleTapDistance, F_GestureGetDoubleTapDistance, g_GestureDoubleTapTriggerDistance)
FLOAT_SETTING(F_GesturePinchDistance, F_GestureGetPinchDistance, g_GesturePinchTriggerDistance)
FLOAT_SETTING(F_GesturePinchAngleTowards, F_GestureGetPinchAngleTowards, g_GesturePinchPointAngleTowardsThreshold)
FLOAT_SETTING(F_GesturePinchAngleAway, F_GestureGetPinchAngleAway, g_GesturePinchPointAngleAwayThreshold)
TIME_SETTING(F_GestureRotateTime, F_GestureGetRotateTime, g_GestureRotateTriggerTime)
FLOAT_SETTING(F_GestureRotateAngle, F_GestureGetRotateAngle, g_GestureRotateTriggerAngle)

BUILTIN(F_GestureTapCount) {
    (void)result;
    FixedArgs<1> a(args, argc);
    // Read as a boolean rather than a real, so this pair cannot come from the macros above.
    g_GestureUseTapCount = ZZGetBool(a.get(), 0);
}
BUILTIN(F_GestureGetTapCount) { (void)argc, (void)args, SetReal(result, g_GestureUseTapCount ? 1 : 0); }

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};
// A handler without a row here is never registered. The last column must be 1 for a setter, which
// reads one argument, and 0 for a getter, which ignores its arguments.
const Row kGestureFunctions[] = {
    {"gesture_drag_time", F_GestureDragTime, 1},
    {"gesture_drag_distance", F_GestureDragDistance, 1},
    {"gesture_flick_speed", F_GestureFlickSpeed, 1},
    {"gesture_double_tap_time", F_GestureDoubleTapTime, 1},
    {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1},
    {"gesture_pinch_distance", F_GesturePinchDistance, 1},
    {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1},
    {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1},
    {"gesture_rotate_time", F_GestureRotateTime, 1},
    {"gesture_rotate_angle", F_GestureRotateAngle, 1},
    {"gesture_tap_count", F_GestureTapCount, 1},
    {"gesture_get_drag_time", F_GestureGetDragTime, 0},
    {"gesture_get_drag_distance", F_GestureGetDragDistance, 0},
    {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0},
    {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0},
    {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0},
    {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0},
    {"gesture_get_rotate_time", F_GestureGetRotateTime, 0},
    {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0},
};

}  // namespace

void AddGestureFunctions() {
    for (const Row& row : kGestureFunctions) Function_Add(row.name, row.handler, row.argc, false);
}
