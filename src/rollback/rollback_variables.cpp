// The variables read the rollback state of the run. There is no rollback
// session in this build yet, so they read the state of a run without one: frame
// and event id 0, no confirmed frame (-1), no event parameter, not running. The
// API server needs the session's host and reads undefined until it arrives.
#include "rollback/rollback_variables.h"

#include "vm/builtin_variables.h"

namespace {

bool Int64(RValue* result, int64_t v) {
    result->v64 = v;
    result->flags = 0;
    result->kind = VALUE_INT64;
    return true;
}

bool Undefined(RValue* result) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNDEFINED;
    return true;
}

bool GV_RollbackCurrentFrame(CInstance*, int, RValue* result) { return Int64(result, 0); }
bool GV_RollbackConfirmedFrame(CInstance*, int, RValue* result) { return Int64(result, -1); }
bool GV_RollbackEventId(CInstance*, int, RValue* result) { return Int64(result, 0); }
bool GV_RollbackEventParam(CInstance*, int, RValue* result) { return Undefined(result); }
bool GV_RollbackGameRunning(CInstance*, int, RValue* result) {
    result->val = 0;
    result->flags = 0;
    result->kind = VALUE_BOOL;
    return true;
}
bool GV_RollbackApiServer(CInstance*, int, RValue* result) { return Undefined(result); }

}  // namespace

void Rollback::InitMultiplayerVariables() {
    Variable_BuiltIn_Add("rollback_current_frame", GV_RollbackCurrentFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_confirmed_frame", GV_RollbackConfirmedFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_id", GV_RollbackEventId, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_param", GV_RollbackEventParam, nullptr, false);
    Variable_BuiltIn_Add("rollback_game_running", GV_RollbackGameRunning, nullptr, false);
    Variable_BuiltIn_Add("rollback_api_server", GV_RollbackApiServer, nullptr, false);
}
