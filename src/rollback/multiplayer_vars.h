// The process-wide settings record of rollback multiplayer, the current session,
// the per-player information and preference records, and the reset that ends a
// rollback game.
#pragma once

#include "core/random.h"
#include "core/value.h"
#include "rollback/session.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ZZObjectBase;

namespace Rollback {

struct PlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string status;
    bool guest = false;
    std::string userId;
};

struct PlayerPrefs {
    uint32_t size = 0;
    uint8_t set = 0;
    uint8_t data[kMaxPrefsBytes] = {};
};

enum SessionType : int32_t {
    kSessionSinglePlayer = 0,
    kSessionSyncTest = 1,
    kSessionNetwork = 2,
    kSessionNone = 3,
};

struct MultiplayerVars {
    bool stateResetPending = true;
    bool startEventRaised = false;
    bool gameCreated = false;
    bool leaveRequested = false;
    bool connected = false;
    bool gameRunning = false;
    bool lateJoined = false;
    int32_t playerCount = 0;
    std::map<int32_t, int32_t> playerInstances;
    std::string sessionText;
    std::map<int32_t, PlayerInfo> playerInfo;
    int32_t localPlayerId = -1;
    int32_t inputFrameDelay = -1;
    int32_t extraNetworkLatency = 0;
    int32_t randomSeed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    int32_t sessionType = kSessionNone;
    bool reservedFlag = false;
    bool displayEvents = true;
    bool useRandomInput = true;
    bool manualStart = false;
    bool lateJoin = false;
    bool usePlayerPrefs = false;
    PlayerPrefs ownPrefs;
    std::map<int32_t, PlayerPrefs> otherPrefs;
    bool userSyncRequest = false;
    int64_t currentFrame = 0;
    int64_t eventId = 0;
    ZZObjectBase* eventParam = nullptr;
    RndState gameRandomState{};
};

extern MultiplayerVars multiplayerVars;
// The current session: none until rollback_create_game, destroyed by the reset.
extern Session* multiplayer;
// Time in microseconds until which the simulation waits; 0 for none.
extern int64_t timesync_sleep_until;

// The API host the rollback_api_server variable names.
extern std::string g_currentApiHost;
const char* ProductionApiHost();

void reset_game_state();
// Everything back to the start of a run (the kept switches too).
void FinaliseMultiplayerVars();
void set_player_info(int32_t playerId, bool guest);
// A new struct with the player's information.
void CreateInfoStruct(RValue& result, int32_t playerId);
// A new plain struct made through the generic struct constructor.
ZZObjectBase* AllocateGenericObject();
std::string GetParameterByKey(const char* key);
SessionListener* multiplayerGetSessionListener();

// Preference records: a value encoded with the state value encoding, and back.
// False when the value cannot be encoded or does not fit in the record.
bool EncodePrefs(const RValue& value, PlayerPrefs& out);
void DecodePrefs(const PlayerPrefs& prefs, RValue& out);

// Sets the event id and parameter and raises the rollback event (Other, subtype).
void RaiseRollbackEvent(int32_t subtype, int64_t eventId, ZZObjectBase* param);

}  // namespace Rollback
