/*
 * Keeps the state of a rollback game in one global record, multiplayerVars, beside the current
 * session. Two resets end it: reset_game_state closes one game and keeps settings for the next,
 * while FinaliseMultiplayerVars restores the defaults. An event's id and parameter are put in the
 * record before the event is raised. The other functions fill player records, turn them and the
 * preferences into script values, and read command-line parameters.
 */
#include "rollback/multiplayer_vars.h"

#include "core/error.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "io/file_slots.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_runner_link.h"
#include "rollback/state_buffer.h"
#include "sprite/sprite_runtime.h"
#include "vm/event_state.h"
#include "vm/struct_constructor.h"

#include <cstring>

RollbackRunnerHooks g_RollbackRunner;

namespace Rollback {

MultiplayerVars multiplayerVars;
Session* multiplayer = nullptr;
int64_t timesync_sleep_until = 0;

namespace {

// The hosts of the multiplayer service: API host and front-end host of the
// production, stage and test services.
struct ServiceHosts {
    const char* api;
    const char* frontEnd;
};
constexpr ServiceHosts kHosts[3] = {
    {"api.multiplayer.velqor.dev", "play.multiplayer.velqor.dev"},
    {"api.stage.multiplayer.velqor.dev", "play.stage.multiplayer.velqor.dev"},
    {"api.test.multiplayer.velqor.dev", "play.test.multiplayer.velqor.dev"},
};

// The event parameter is held by this module: it stays a root of the collector
// while it is the current one.
void SetEventParam(ZZObjectBase* param) {
    if (multiplayerVars.eventParam == param) return;
    // The old object's root has to go before the pointer is overwritten, since nothing else here
    // remembers it.
    if (multiplayerVars.eventParam != nullptr) RemoveGlobalObject(multiplayerVars.eventParam);
    multiplayerVars.eventParam = param;
    if (param != nullptr) AddGlobalObject(param);
}

}  // namespace

std::string g_currentApiHost = kHosts[0].api;
const char* ProductionApiHost() { return kHosts[0].api; }

// Deletes the session and clears what belongs to one game. Settings such as playerObject,
// playerLayer, inputFrameDelay, manualStart and useRandomInput are left alone for a later game,
// but usePlayerPrefs is cleared and has to be set again.
void reset_game_state() {
    MultiplayerVars& m = multiplayerVars;
    delete multiplayer;
    multiplayer = nullptr;
    m.stateResetPending = true;
    m.gameCreated = false;
    m.leaveRequested = false;
    m.connected = false;
    m.gameRunning = false;
    m.lateJoined = false;
    m.playerCount = 0;
    m.playerInstances.clear();
    m.playerInfo.clear();
    m.otherPrefs.clear();
    m.sessionText.clear();
    m.localPlayerId = -1;
    m.randomSeed = 0;
    m.sessionType = kSessionNone;
    m.reservedFlag = false;
    m.usePlayerPrefs = false;
    m.ownPrefs = PlayerPrefs{};
    m.currentFrame = 0;
    m.eventId = 0;
    // Goes through SetEventParam so that the collector's root is dropped too; a plain null would
    // leave the object rooted.
    SetEventParam(nullptr);
    if (g_RollbackRunner.setStepFunction != nullptr) g_RollbackRunner.setStepFunction(nullptr);
    if (g_RollbackRunner.setInRollbackMultiplayer != nullptr) g_RollbackRunner.setInRollbackMultiplayer(false);
}

void FinaliseMultiplayerVars() {
    delete multiplayer;
    multiplayer = nullptr;
    // The parameter's root entry goes with the global object registry.
    multiplayerVars.eventParam = nullptr;
    multiplayerVars = MultiplayerVars{};
    timesync_sleep_until = 0;
    g_currentApiHost = kHosts[0].api;
}

// The id and parameter are stored first because handlers may read them during Perform_Event_All.
// The parameter stays a root until another event or a reset replaces it.
void RaiseRollbackEvent(int32_t subtype, int64_t eventId, ZZObjectBase* param) {
    multiplayerVars.eventId = eventId;
    SetEventParam(param);
    Perform_Event_All(EVENT_OTHER, subtype);
}

void set_player_info(int32_t playerId, bool guest) {
    PlayerInfo& info = multiplayerVars.playerInfo[playerId];
    info.name = "player " + std::to_string(playerId);
    info.avatarUrl.clear();
    info.avatarSprite = Sprite_AddEmpty(nullptr);
    if (info.avatarSprite >= 0) Sprite_CreatePlaceholder(info.avatarSprite);
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
}

// The new struct is not made a root here, so the caller has to store or root it before the
// collector can free it.
ZZObjectBase* AllocateGenericObject() {
    ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue v{};
    v.pObj = s;
    v.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(v, nullptr, nullptr, 0, nullptr);
    return s;
}

void CreateInfoStruct(RValue& result, int32_t playerId) {
    ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Set before the checks, so the result is a struct even after an error, then with none of the
    // fields below.
    result = RValue{};
    result.pObj = s;
    result.kind = VALUE_OBJECT;
    if (playerId < 0 || playerId >= multiplayerVars.playerCount) {
        ZZError("Info player_id %d is out of range.", playerId);
        return;
    }
    auto it = multiplayerVars.playerInfo.find(playerId);
    if (it != multiplayerVars.playerInfo.end()) {
        const PlayerInfo& info = it->second;
        s->Add("player_name", info.name.c_str(), VARFLAG_DEFAULT);
        s->Add("player_avatar_url", info.avatarUrl.c_str(), VARFLAG_DEFAULT);
        s->Add("player_avatar_sprite", info.avatarSprite, VARFLAG_DEFAULT);
        s->Add("player_type", info.guest ? "Guest" : "User", VARFLAG_DEFAULT);
        s->Add("player_user_id", info.userId.c_str(), VARFLAG_DEFAULT);
        return;
    }
    // A local game may have no record, and player 0 then gets just the name "local player 0". In
    // other sessions with several players a missing record is an error.
    if (multiplayerVars.playerCount == 1 || multiplayerVars.sessionType == kSessionSyncTest) {
        const std::string name = "local player " + std::to_string(playerId);
        s->Add("player_name", name.c_str(), VARFLAG_DEFAULT);
        return;
    }
    ZZError("Failed to get user info for player_id %d.", playerId);
}

// The first argument that begins with the key and holds an equals sign wins. The value is all that
// follows the first such sign, so for the key speed the argument speed=a=b gives a=b. No match
// gives an empty string, just as an empty value does.
std::string GetParameterByKey(const char* key) {
    const size_t keyLen = std::strlen(key);
    const int count = ParamCount();
    for (int i = 1; i < count; ++i) {
        const char* p = nullptr;
        ParamStr(p, i);
        if (p == nullptr) continue;
        const std::string text = p;
        ZZStrFree(const_cast<char*>(p));
        if (text.compare(0, keyLen, key) != 0) continue;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        return text.substr(eq + 1);
    }
    return {};
}

bool EncodePrefs(const RValue& value, PlayerPrefs& out) {
    std::vector<uint8_t> bytes;
    if (!EncodeValue(value, bytes)) return false;
    // A record holds at most its data area; a larger value is refused.
    if (bytes.size() > sizeof out.data) return false;
    // Reached only when the value fits, so a failed call leaves out as it was. The fresh record
    // also zeroes the bytes behind the value.
    out = PlayerPrefs{};
    out.size = static_cast<uint32_t>(bytes.size());
    out.set = 1;
    if (!bytes.empty()) std::memcpy(out.data, bytes.data(), bytes.size());
    return true;
}

void DecodePrefs(const PlayerPrefs& prefs, RValue& out) {
    // The stored size is cut to the data area so that a wrong one cannot make decoding read past
    // it.
    const size_t size = prefs.size > sizeof prefs.data ? sizeof prefs.data : prefs.size;
    if (!DecodeValue(prefs.data, size, out)) {
        out = RValue{};
        out.kind = VALUE_UNDEFINED;
    }
}

}  // namespace Rollback
