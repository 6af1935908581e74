#include "runner/game_builtins.h"

#include "instance/collision_builtins.h"
#include "instance/instance_builtins.h"
#include "runner/game_control_builtins.h"
#include "vm/function_registry.h"

namespace {

struct GameFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The game family, one row per name in registration order; names join the table
// as their handlers are built.
constexpr GameFunctionRow kGameFunctions[] = {
    // instances
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_destroy", F_InstanceDestroy, -1},
    // collisions and places
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    // rooms and the game
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    // saved games, game_change, sleep and the scheduler
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
};

}  // namespace

void InitGameFunctions() {
    for (const GameFunctionRow& row : kGameFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
