// The rollback variables read the rollback state of the run.
#include "rollback/rollback_variables.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "rollback/multiplayer_vars.h"
#include "vm/builtin_variables.h"

#include <string>

namespace {

using Rollback::multiplayer;
using Rollback::multiplayerVars;

// Fills all three parts of the result, since the getters below rely on it to replace whatever the
// result held.
bool Int64(RValue* result, int64_t v) {
    result->v64 = v;
    result->flags = 0;
    result->kind = VALUE_INT64;
    return true;
}

bool GV_RollbackCurrentFrame(CInstance*, int, RValue* result) { return Int64(result, multiplayerVars.currentFrame); }
// Without a session the answer is -1, the same value Session gives when it has no back end, so
// scripts see one "nothing confirmed" value.
bool GV_RollbackConfirmedFrame(CInstance*, int, RValue* result) {
    return Int64(result, multiplayer == nullptr ? -1 : static_cast<int64_t>(multiplayer->get_last_confirmed_frame()));
}
bool GV_RollbackEventId(CInstance*, int, RValue* result) { return Int64(result, multiplayerVars.eventId); }
bool GV_RollbackEventParam(CInstance*, int, RValue* result) {
    // Scripts get the event's own object by pointer, not a copy.
    result->pObj = multiplayerVars.eventParam;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    return true;
}
bool GV_RollbackGameRunning(CInstance*, int, RValue* result) {
    // A boolean result carries its value as a real number, 1.0 or 0.0, in val.
    result->val = multiplayerVars.gameRunning ? 1.0 : 0.0;
    result->flags = 0;
    result->kind = VALUE_BOOL;
    return true;
}
bool GV_RollbackApiServer(CInstance*, int, RValue* result) {
    // The "api_env" parameter wins over the current host. The scheme is put in front of either, so
    // the host must come without one.
    std::string host = Rollback::GetParameterByKey("api_env");
    if (host.empty()) host = Rollback::g_currentApiHost;
    const std::string url = "https://" + host;
    // Clears the old kind first, so ZZCreateString isn't handed a stale one.
    result->kind = VALUE_UNDEFINED;
    ZZCreateString(result, url.c_str());
    return true;
}

}  // namespace

// Each name is registered with a read function and a null after it, so these getters are the only
// access supplied here.
void Rollback::InitMultiplayerVariables() {
    Variable_BuiltIn_Add("rollback_current_frame", GV_RollbackCurrentFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_confirmed_frame", GV_RollbackConfirmedFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_id", GV_RollbackEventId, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_param", GV_RollbackEventParam, nullptr, false);
    Variable_BuiltIn_Add("rollback_game_running", GV_RollbackGameRunning, nullptr, false);
    Variable_BuiltIn_Add("rollback_api_server", GV_RollbackApiServer, nullptr, false);
}
