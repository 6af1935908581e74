// The rollback_ built-in functions: switches, player and input definitions, game
// set-up, player input and information, preferences.
#include "rollback/rollback_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/random.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "instance/collision.h"
#include "instance/instance.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_runner_link.h"
#include "rollback/rollback_step.h"
#include "rollback/rollback_variables.h"
#include "vm/builtin_variables.h"
#include "vm/function_registry.h"
#include "vm/instance_targets.h"
#include "vm/managed_objects.h"

#include <string>

namespace Rollback {

namespace {

MultiplayerVars& M() { return multiplayerVars; }

// The truth value goes into val as the number 1.0 or 0.0, and kind alone marks the result as a
// bool.
void SetBoolResult(RValue& result, bool v) {
    result.val = v ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Gives an object result with a null pointer, which is what a script receives when it asks for
// player data too early.
void NullStruct(RValue& result) {
    result = RValue{};
    result.pObj = nullptr;
    result.kind = VALUE_OBJECT;
}

bool IsNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL; }

// A struct or instance from an argument: an object directly; a number, or a
// reference to an instance or object asset, looked up as an instance id or object index.
ZZObjectBase* ResolveDefinition(RValue* arg) {
    // Other kinds, such as strings or undefined, end in nullptr. The define functions then return
    // without touching the definition already set.
    const uint32_t k = KindOf(*arg);
    if (k == VALUE_OBJECT) return arg->pObj;
    if (IsNumberKind(k)) return ZZVQL_FindInstance(INT32_RValue(arg));
    if (k == VALUE_REF) {
        // A reference packs its type into the upper 32 bits and its id into the lower 32. With v64
        // = (REFID_OBJECT << 32) | 7, the type test passes and 7 is looked up. Other reference
        // types fall through to nullptr.
        const uint32_t type = static_cast<uint32_t>(static_cast<uint64_t>(arg->v64) >> 32);
        if (type == REFID_INSTANCE || type == REFID_OBJECT)
            return ZZVQL_FindInstance(static_cast<int32_t>(static_cast<uint64_t>(arg->v64) & 0xFFFFFFFFu));
    }
    return nullptr;
}

// The player id of the calling instance's variable "player_id"; -1 when missing.
bool SelfPlayerId(CInstance* self, int32_t& id) {
    // When the variable is missing or unset, id stays as the caller left it and only the false
    // return tells of it. PlayerArg relies on this and fills in 0 itself.
    RValue* v = self != nullptr ? self->FindValue("player_id") : nullptr;
    if (v == nullptr || KindOf(*v) == VALUE_UNSET) return false;
    id = KindOf(*v) == VALUE_REAL ? static_cast<int32_t>(v->val) : TruncToInt32Saturated(REAL_RValue_Ex(v));
    return true;
}

// Enables managed objects, starts the rollback game in the runner and guards the seed.
void BeginRollbackGame() {
    // Both F_RollbackCreateGame and F_RollbackJoinGame come through here. Once gameCreated is set,
    // the functions that must precede game creation report an error and change nothing, with one
    // exception in F_RollbackDefinePlayer.
    g_enableManagedObjects = true;
    Runner_StartRollbackMultiplayerGame();
    M().gameCreated = true;
    g_randomSeedGuard = true;
}

// The runner hook that shows a start message; this system shows none.
void show_message_in_runner(const char*) {}

void InstallStep() {
    // The runner may leave this hook empty, so it is tested before the call. Multiplayer_Step is
    // installed only after a session has been created and started.
    if (g_RollbackRunner.setStepFunction != nullptr) g_RollbackRunner.setStepFunction(Multiplayer_Step);
}

}  // namespace

void F_RollbackUseManualStart(RValue&, CInstance*, CInstance*, int, RValue*) {
    // The flag is handed to the session when F_RollbackCreateGame starts it, so a change after
    // that point would not reach the running session.
    if (M().gameCreated) {
        ZZError("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    M().manualStart = true;
}

void F_RollbackUseLateJoin(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (M().gameCreated) {
        ZZError("rollback_use_late_join must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    M().lateJoin = true;
}

void F_RollbackChat(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Only a network session has a connecting phase. The local session types pass this test at
    // once.
    if (M().sessionType == kSessionNetwork && !M().connected) {
        ZZError("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                "rollback_game_info event.");
        return;
    }
    FixedArgs<1> a(args, argc);
    (void)ZZGetString(a.get(), 0);
    if (argc > 1) (void)ZZGetInt32(args, 1);
    // The local sessions deliver no chat.
}

void F_RollbackUsePlayerPrefs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (M().gameCreated) {
        ZZError("rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    M().usePlayerPrefs = true;
    // The argument is optional. Without it preferences are merely switched on, and ownPrefs keeps
    // what it held. If encoding fails, they stay switched on and ownPrefs is likewise unchanged.
    if (argc >= 1) {
        PlayerPrefs prefs;
        if (!EncodePrefs(args[0], prefs)) {
            ZZError("rollback_use_player_prefs: the preferences do not fit in %d bytes.", kMaxPrefsBytes);
            return;
        }
        M().ownPrefs = prefs;
    }
}

void F_RollbackSetPlayerPrefs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!M().usePlayerPrefs) ZZError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    // Preferences are fixed once the game runs, so a late call leaves both the session and
    // ownPrefs as they are.
    if (M().gameRunning) {
        ZZError("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    FixedArgs<1> a(args, argc);
    PlayerPrefs prefs;
    if (!EncodePrefs(a.get()[0], prefs)) {
        ZZError("rollback_set_player_prefs: the preferences do not fit in %d bytes.", kMaxPrefsBytes);
        return;
    }
    const bool network = M().sessionType == kSessionNetwork;
    // A session that can take preferences gets them directly, and ownPrefs is then not updated.
    // With no session, or a network session still connecting, they wait in ownPrefs, from which
    // F_RollbackCreateGame passes them to a new local session.
    if (multiplayer != nullptr && (!network || M().connected)) {
        if (multiplayer->set_player_prefs(prefs.data, static_cast<int32_t>(prefs.size)) != 0)
            ZZError("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    M().ownPrefs = prefs;
}

void F_RollbackGetPlayerPrefs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!M().usePlayerPrefs) ZZError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    // Without an argument the query is about the local player.
    const int32_t player = argc >= 1 ? ZZGetInt32(args, 0) : M().localPlayerId;
    result = RValue{};
    result.kind = VALUE_UNDEFINED;
    // Until a network session is connected, the local player's preferences exist only in ownPrefs,
    // so they are answered from there. All other cases go to otherPrefs, which is keyed by player
    // id.
    if (M().sessionType == kSessionNetwork && !M().connected && player == M().localPlayerId && M().ownPrefs.set != 0) {
        DecodePrefs(M().ownPrefs, result);
        return;
    }
    auto it = M().otherPrefs.find(player);
    // A player with no entry, or whose entry is not marked as set, leaves the result undefined and
    // raises no error.
    if (it != M().otherPrefs.end() && it->second.set == 1) DecodePrefs(it->second, result);
}

void F_RollbackDefinePlayer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t object = ZZGetInt32(a.get(), 0);
    // Naming the same object again after creation is allowed, so code that repeats its set-up does
    // not fail. Only a different object is refused.
    if (M().gameCreated && object != M().playerObject) {
        ZZError("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    M().playerObject = object;
    // A second argument that is not a string is ignored, and the layer name set earlier stays in
    // force.
    if (argc >= 2 && KindOf(args[1]) == VALUE_STRING) M().playerLayer = ZZGetString(args, 1);
}

void F_RollbackDefineInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (M().gameCreated) {
        ZZError("rollback_define_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    FixedArgs<1> a(args, argc);
    ZZObjectBase* definition = ResolveDefinition(&a.get()[0]);
    if (definition == nullptr) return;
    // Checking for an empty definition, duplicates and total width is left to SetInputDefinition,
    // which keeps the former definition when it refuses the new one.
    SetInputDefinition(definition);
}

void F_RollbackDefineMockInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (M().gameCreated) {
        ZZError("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    FixedArgs<2> a(args, argc);
    const int32_t player = TruncToInt32Saturated(REAL_RValue_Ex(&a.get()[0]));
    ZZObjectBase* definition = ResolveDefinition(&a.get()[1]);
    if (definition == nullptr) return;
    // Mocks are kept per player and take effect only in a sync test, where CreateInputStruct lays
    // them over the decoded input.
    SetMockInputDefinition(player, definition);
}

void F_RollbackDefineInputFrameDelay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    M().inputFrameDelay = ZZGetInt32(a.get(), 0);
    // There is no gameCreated test here, so the delay can be set before or during a game. The
    // stored value is updated in both cases, and a live session is told at once.
    if (multiplayer != nullptr) multiplayer->set_frame_delay(M().inputFrameDelay);
}

void F_RollbackDefineExtraNetworkLatency(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    M().extraNetworkLatency = ZZGetInt32(a.get(), 0);
    if (multiplayer != nullptr) multiplayer->set_extra_network_latency(M().extraNetworkLatency);
}

void F_RollbackCreateGame(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    MultiplayerVars& m = M();
    BeginRollbackGame();
    // This is only a warning, and set-up goes on. Callers that are not instances, such as plain
    // structs, are not warned about.
    if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && (self->m_Instflags & INSTANCE_FLAG_MANAGED) == 0)
        dbg_csol->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    const std::string host = GetParameterByKey("api_env");
    // A non-empty api_env parameter replaces the current host. An empty one leaves it alone.
    if (!host.empty()) g_currentApiHost = host;
    FixedArgs<1> a(args, argc);
    const int32_t count = ZZGetInt32(a.get(), 0);
    if (count < 1 || count > 4) {
        ZZError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", count);
        // A game of an impossible size is not set up.
        return;
    }
    m.playerCount = count;
    // The second argument chooses the mode. A call with (2) or (2, true) gives a sync test for two
    // players, (1, false) gives single player, and (3, false) gives a network session, which ends
    // in the error below.
    if (argc < 2 || BOOL_RValue(&args[1]))
        m.sessionType = kSessionSyncTest;
    else
        m.sessionType = count == 1 ? kSessionSinglePlayer : kSessionNetwork;
    if (argc >= 3) (void)ZZGetString(args, 2);
    // This must come before GetInputSize is read for the sync test. If the script defined no
    // input, the size would otherwise still be 0. A definition made by the script is kept.
    MakeDefaultInputDefinition();
    switch (m.sessionType) {
        case kSessionSinglePlayer: {
            dbg_csol->Output("Starting in single player mode.\n");
            if (m.displayEvents) show_message_in_runner("Starting in single player mode.");
            // One session exists at a time and the global pointer owns it, so the old one is
            // deleted before it is replaced. Deleting a null pointer is harmless on the first
            // call.
            delete multiplayer;
            multiplayer = new Session();
            multiplayer->start_singleplayer(multiplayerGetSessionListener(), m.manualStart, m.usePlayerPrefs);
            InstallStep();
            m.localPlayerId = 0;
            set_player_info(0, false);
            int32_t handle = 0;
            // The second number of Player counts from 1, while player ids count from 0, so player
            // 0 is registered as 1. The handle is not needed afterwards.
            multiplayer->add_player(Player{0, 1}, &handle);
            // Preferences given before the session existed are delivered now. This has to follow
            // start_singleplayer and add_player, which set up the session and its player.
            if (m.ownPrefs.set != 0 &&
                multiplayer->set_player_prefs(m.ownPrefs.data, static_cast<int32_t>(m.ownPrefs.size)) != 0)
                ZZError("rollback_create_game failed to set the default player preferences.");
            break;
        }
        case kSessionSyncTest: {
            dbg_csol->Output("Starting in local synctest mode, all events will fire twice.\n");
            if (m.displayEvents) show_message_in_runner("Starting in local synctest mode, all events will fire twice.");
            delete multiplayer;
            multiplayer = new Session();
            // GetInputSize is in bytes per player, so the session learns the record size here.
            // Changing the definition after this call would no longer match what the session was
            // given.
            multiplayer->start_synctest(multiplayerGetSessionListener(), "velqor", count, GetInputSize(),
                                        m.manualStart, m.usePlayerPrefs);
            // Passes on a choice made before the session existed. Later calls of
            // rollback_use_random_input reach the session directly.
            multiplayer->use_random_input(m.useRandomInput);
            InstallStep();
            if (g_RollbackRunner.setInRollbackMultiplayer != nullptr) g_RollbackRunner.setInRollbackMultiplayer(true);
            m.localPlayerId = 0;
            // All players of a sync test are on this machine. With count 3 the loop registers {0,
            // 1}, {1, 2} and {1, 3}: only player 0 has a first value of 0. Each of them receives
            // the same ownPrefs under its own index i.
            for (int32_t i = 0; i < count; ++i) {
                set_player_info(i, i > 0);
                int32_t handle = 0;
                multiplayer->add_player(Player{i > 0 ? 1 : 0, i + 1}, &handle);
                if (m.ownPrefs.set != 0 &&
                    multiplayer->set_player_prefs(m.ownPrefs.data, static_cast<int32_t>(m.ownPrefs.size), i) != 0)
                    ZZError("rollback_create_game failed to set the default player preferences.");
            }
            break;
        }
        case kSessionNetwork:
            ZZError("Multiplayer rollback is only supported in the zentrik target.");
            break;
        default:
            ZZError("Failed to create a game (unknown session type).");
            break;
    }
}

void F_RollbackJoinGame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The answer is false in every case, set before the game start-up work so that it holds
    // whatever follows.
    SetBoolResult(result, false);
    BeginRollbackGame();
    dbg_csol->Output("Warning: You can only join multiplayer games in the zentrik target.\n");
}

void F_RollbackStartGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Calling this without a session, or while the game already runs, does nothing. gameRunning is
    // not changed here.
    if (multiplayer != nullptr && !M().gameRunning) multiplayer->start_game();
}

void F_RollbackLeaveGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    // The session object is not deleted here; leaveRequested records the wish. Clearing
    // gameRunning makes PlayerArg refuse further input and info queries at once, while gameCreated
    // stays set.
    g_enableManagedObjects = false;
    Runner_EndRollbackMultiplayerGame();
    M().leaveRequested = true;
    M().gameRunning = false;
}

namespace {

// The player argument of a per-player query, or the calling instance's player
// when there is none; false (after the error, result null) before the game runs.
bool PlayerArg(RValue& result, CInstance* self, int argc, RValue* args, const char* what, const char* caller,
               int32_t* player) {
    // Per-player data is refused until the game runs. The result is set before the error is
    // raised, so it is already defined if ZZError does not return.
    if (!M().gameRunning) {
        NullStruct(result);
        ZZError("Do not read player %s before the game has started. Call to %s().", what, caller);
        return false;
    }
    if (argc >= 1) {
        *player = ZZGetInt32(args, 0);
    } else if (!SelfPlayerId(self, *player)) {
        *player = 0;
        // Should ZZError return, the query still goes ahead, for player 0.
        ZZError("Could not find player_id on this instance, you need to pass it in to %s().", caller);
    }
    return true;
}

}  // namespace

void F_RollbackGetInput(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    int32_t player = 0;
    // The last argument switches on mock input, which applies to sync tests only. Whether the id
    // is in range is checked by CreateInputStruct.
    if (PlayerArg(result, self, argc, args, "input", "rollback_get_input", &player)) CreateInputStruct(result, player, M().sessionType == kSessionSyncTest);
}

void F_RollbackGetInfo(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    int32_t player = 0;
    if (PlayerArg(result, self, argc, args, "info", "rollback_get_info", &player)) CreateInfoStruct(result, player);
}

void F_RollbackUseRandomInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // The choice is remembered as well as forwarded, because a sync test created later reads it
    // from here.
    M().useRandomInput = BOOL_RValue(&a.get()[0]);
    if (multiplayer != nullptr) multiplayer->use_random_input(M().useRandomInput);
}

void F_RollbackDisplayEvents(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    M().displayEvents = argc >= 1 ? BOOL_RValue(&args[0]) : true;
}

void F_RollbackSyncOnFrame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (multiplayer == nullptr) {
        SetBoolResult(result, false);
        return;
    }
    const int32_t r = multiplayer->sync_on_frame(false);
    // The pending request is cleared whether or not the session reports success. Without a session
    // it is left standing, as the function has returned by then.
    M().userSyncRequest = false;
    SetBoolResult(result, r == 0);
}

namespace {

// One script function to register. argc goes to Function_Add unchanged; the handlers do not
// consult it and test the count they are called with.
struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// A handler can be called from scripts only through its row here, since InitMultiplayerFunctions
// registers exactly this table.
const Row kMultiplayerFunctions[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};

}  // namespace

void InitMultiplayerFunctions() {
    for (const Row& row : kMultiplayerFunctions) Function_Add(row.name, row.handler, row.argc, true);
}

}  // namespace Rollback

namespace {
// The rollback variables join the global built-in variables in their place.
const bool kVariablesInstalled = (g_pfnInitMultiplayerVariables = &Rollback::InitMultiplayerVariables, true);
}  // namespace
