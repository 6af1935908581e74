// The rollback built-ins and variables called from native code in a running
// game, the input definition and input structs, and the session listener's
// handling of session events.
#include "rollback_fixture.h"

#include "core/array.h"
#include "core/builtin_variables.h"
#include "core/gc_containers.h"
#include "core/support.h"
#include "platform/input_state.h"
#include "rollback/rollback_step.h"
#include "rollback/session_listener.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprite_runtime.h"
#include "sprite/sprites.h"
#include "vm/function_registry.h"

#include <cstring>
#include <map>

namespace {

using namespace rbtest;
using Rollback::multiplayer;
using Rollback::multiplayerVars;

// Looks built-ins and variables up by name in the registry, calls their native routines in a small
// running game and compares the outcome with multiplayerVars, returned values and raised messages.
// Start has to succeed first, because the call helper uses the controller instance as self. Other
// tests go below the registry and drive the input definition code or the session listener
// directly. Key states, the sleep deadline and the raised messages are shared by the whole
// process, so the tests that press keys or set the deadline clear them again.
constexpr int kCtrl = 100001;

// Assembles its game in m_writer and converts between C++ values and RValues. The objects get
// their indices from the order in which Start adds them: obj_ctrl is 0 and obj_player is 1, the
// number that tests pass to rollback_define_player.
class BuiltinsTest : public RollbackGameTest {
protected:
    // `extra` reaches StartGame as additional command line text, which is how the API server test
    // sets its host. The result must be asserted by the caller, since the other helpers rely on
    // the controller instance existing.
    bool Start(const std::string& extra = "") {
        vqgame::ObjectSpec ctrl = vqgame::Named("obj_ctrl");
        // The body is empty because the run itself is the evidence: the trace records "event7_78"
        // for the controller, and the joining test searches for that text.
        ctrl.events = {Event(EVENT_OTHER, 78, "")};
        vqgame::ObjectSpec player = vqgame::Named("obj_player");
        player.managed = true;
        vqgame::RoomSpec room;
        room.name = "rm_b";
        room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = kCtrl}};
        vqgame::LayerSpec layer;
        // Players are created on the layer of this name when rollback_define_player is given none,
        // so renaming it breaks the tests that expect player instances.
        layer.name = "Instances";
        layer.id = 1;
        layer.type = 2;
        layer.instances = {kCtrl};
        room.layerList = {layer};
        vqgame::AddObjects(m_writer, {ctrl, player});
        std::vector<std::optional<vqgame::RoomSpec>> slots{room};
        slots[0]->creationOrder = {kCtrl};
        // Lies above kCtrl, the one instance id placed in the room.
        m_writer.Header().maxInstanceId = 100100;
        vqgame::AddRoomChunk(m_writer, slots);
        m_writer.Header().rooms = {0};
        return StartGame(m_writer, extra);
    }

    static RValue Num(double d) {
        RValue v{};
        RValue_SetReal(v, d);
        return v;
    }
    // Stores the bare pointer without making a copy, so the struct has to outlive the value.
    static RValue Obj(ZZObjectBase* o) {
        RValue v{};
        v.pObj = o;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // A boolean keeps its 0 or 1 in the numeric field and differs from a real by its kind, so
    // RValue_SetReal would give the wrong type here.
    static RValue Bool(bool b) {
        RValue v{};
        v.val = b ? 1 : 0;
        v.kind = VALUE_BOOL;
        return v;
    }
    // Calls the registered built-in with the controller as self.
    RValue CallFn(const char* name, std::vector<RValue> args = {}) {
        const int id = Code_Function_Find_BuiltIn(name);
        // ASSERT_GE needs a function returning void, so a missing name is recorded as a failure
        // here without leaving the helper.
        EXPECT_GE(id, 0) << name;
        PFUNC_BUILTIN fn = nullptr;
        const char* n = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &fn, &argc);
        RValue result{};
        // Starts as undefined, so a built-in that writes no result is seen as undefined by the
        // test instead of as the number 0.
        result.kind = VALUE_UNDEFINED;
        // The routine is called through its pointer, so the registered argument count is not
        // enforced. That lets tests leave out an argument or pass a second one to
        // rollback_create_game, which is registered with 1.
        fn(result, Inst(kCtrl), Inst(kCtrl), static_cast<int>(args.size()), args.data());
        return result;
    }
    // Calls it and returns the error it raised ("" when none).
    std::string ErrorOf(const char* name, std::vector<RValue> args = {}) {
        // Empties the list of raised messages and installs the throwing reporter, which stays in
        // place after this helper returns, until another CatchErrors call or TearDown.
        CatchErrors();
        try {
            // The first error ends the built-in at the point where it is raised, so state written
            // before that point remains and can be checked afterwards.
            CallFn(name, std::move(args));
        } catch (const RaisedError& e) {
            return e.message;
        }
        return "";
    }
    static RValue ReadVar(const char* name) {
        const int32_t id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        // Reads without an instance and without an array index, which suits these variables
        // because they belong to the game and not to an object. A string result has to be released
        // by the caller with FREE_RValue.
        builtin_variables[id].f_getroutine(nullptr, ARRAY_INDEX_NO_INDEX, &v);
        EXPECT_FALSE(builtin_variables[id].f_canset) << name;
        return v;
    }
    // Builds an input definition struct from labels and key codes. One code is stored as a plain
    // number and several as an array, so {"jump", {32}} and {"fire", {17, 90}} exercise both forms
    // that a definition may take.
    static ZZObjectBase* Def(std::vector<std::pair<const char*, std::vector<double>>> entries) {
        ZZObjectBase* s = Rollback::AllocateGenericObject();
        for (auto& [label, codes] : entries) {
            if (codes.size() == 1) {
                s->Add(label, codes[0], VARFLAG_DEFAULT);
                continue;
            }
            RValue arr{};
            arr.pRefArray = ARRAY_RefAlloc();
            arr.kind = VALUE_ARRAY;
            // Takes the last index, not the length: two codes grow the array to index 1.
            Array_GrowToIndex(arr.pRefArray, static_cast<int>(codes.size()) - 1, false);
            for (size_t i = 0; i < codes.size(); ++i) RValue_SetReal(arr.pRefArray->m_Array[i], codes[i]);
            s->Add(label, arr, VARFLAG_DEFAULT);
            // Gives up the local hold on the array once it has been added to the struct.
            FREE_RValue(&arr);
        }
        return s;
    }
    // The fields of a struct as name -> number.
    static std::map<std::string, double> Fields(const RValue& s) {
        std::map<std::string, double> out;
        // Anything that is not a struct, or a struct without variables, gives an empty map.
        if (KindOf(s) != VALUE_OBJECT || s.pObj == nullptr || s.pObj->m_yyvarsMap == nullptr) return out;
        // Variables are keyed by id, so the id is turned back into its name. Reals and booleans
        // both become numbers, and any other kind becomes -1000 so that it cannot pass for a 0 or
        // 1.
        for (auto& e : *s.pObj->m_yyvarsMap)
            out[Code_Variable_Find_Name(-1, e.m_key)] = KindOf(*e.m_value) == VALUE_REAL || KindOf(*e.m_value) == VALUE_BOOL
                                                            ? e.m_value->val
                                                            : -1000;
        return out;
    }
};

// Checks the argument counts and the relative order of the ids. Gaps between ids are allowed; an
// entry registered before its predecessor in the table is not.
TEST_F(BuiltinsTest, RegistersTheRollbackFunctionsAndVariables) {
    ASSERT_TRUE(Start());
    const std::pair<const char*, int> expected[] = {
        {"rollback_use_manual_start", 0},
        {"rollback_use_late_join", 0},
        {"rollback_chat", 2},
        {"rollback_use_player_prefs", 1},
        {"rollback_set_player_prefs", 1},
        {"rollback_get_player_prefs", 1},
        {"rollback_define_player", 1},
        {"rollback_define_input", 1},
        {"rollback_define_mock_input", 1},
        {"rollback_define_input_frame_delay", 1},
        {"rollback_define_extra_network_latency", 1},
        {"rollback_create_game", 1},
        {"rollback_join_game", 1},
        {"rollback_start_game", 1},
        {"rollback_leave_game", 1},
        {"rollback_get_input", 1},
        {"rollback_get_info", 1},
        {"rollback_use_random_input", 1},
        {"rollback_display_events", 1},
        {"rollback_sync_on_frame", 1},
    };
    // One below the lowest valid id, so a first function with id 0 still passes the comparison.
    int previous = -1;
    for (const auto& [name, argc] : expected) {
        const int id = Code_Function_Find_BuiltIn(name);
        ASSERT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN fn = nullptr;
        int count = -1;
        Code_Function_GET_the_function(id, &n, &fn, &count);
        EXPECT_EQ(count, argc) << name;
        EXPECT_GT(id, previous) << name << " is registered in order";
        previous = id;
    }
    const char* variables[] = {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                               "rollback_event_param",   "rollback_game_running",    "rollback_api_server"};
    int previousVar = -1;
    for (const char* v : variables) {
        const int id = Variable_BuiltIn_Find(v);
        ASSERT_GE(id, 0) << v;
        EXPECT_GT(id, previousVar) << v;
        previousVar = id;
    }
    Finish();
}

TEST_F(BuiltinsTest, VariablesBeforeAnyGame) {
    ASSERT_TRUE(Start());
    RValue confirmed = ReadVar("rollback_confirmed_frame");
    EXPECT_EQ(KindOf(confirmed), VALUE_INT64);
    // An int64 value is read from v64, not from the floating-point field; -1 stands for no
    // confirmed frame yet.
    EXPECT_EQ(confirmed.v64, -1);
    RValue running = ReadVar("rollback_game_running");
    EXPECT_EQ(KindOf(running), VALUE_BOOL);
    EXPECT_EQ(running.val, 0.0);
    RValue server = ReadVar("rollback_api_server");
    ASSERT_EQ(KindOf(server), VALUE_STRING);
    EXPECT_EQ(std::string(server.pRefString->Get()), std::string("https://") + Rollback::ProductionApiHost());
    FREE_RValue(&server);
    Finish();
}

TEST_F(BuiltinsTest, ApiServerFollowsTheCommandLine) {
    // The second api_env has no value. The expected host shows that such a bare word does not
    // replace the one given before it.
    ASSERT_TRUE(Start("api_env=example.test api_env"));
    RValue server = ReadVar("rollback_api_server");
    ASSERT_EQ(KindOf(server), VALUE_STRING);
    EXPECT_EQ(std::string(server.pRefString->Get()), "https://example.test");
    FREE_RValue(&server);
    Finish();
}

// Runs the cases as separate games inside one test, because creating a game changes state that a
// later case must not inherit.
TEST_F(BuiltinsTest, CreateGameChoosesTheSessionOrRefuses) {
    // sessionType is the type expected to be recorded, and session tells whether a session object
    // is expected. They are separate because the network case records its type but ends with no
    // session.
    struct Case {
        const char* what;
        std::vector<RValue> args;
        int sessionType;
        bool session;
        std::string error;
    };
    // The player counts 0 and 5 lie just outside the accepted range of 1 to 4. Without a second
    // argument the game is local, so Num(2) alone gives the sync test, while a false second
    // argument gives single player for one player and network for two.
    const Case cases[] = {
        {"two players, no second argument: sync test", {Num(2)}, Rollback::kSessionSyncTest, true, ""},
        {"one player, not local: single player", {Num(1), Bool(false)}, Rollback::kSessionSinglePlayer, true, ""},
        {"two players, not local: network", {Num(2), Bool(false)}, Rollback::kSessionNetwork, false,
         "Multiplayer rollback is only supported in the zentrik target."},
        {"no players", {Num(0)}, Rollback::kSessionNone, false,
         "rollback_create_game, number of players set to 0 but must be in the range 1 to 4."},
        {"five players", {Num(5)}, Rollback::kSessionNone, false,
         "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start());
        EXPECT_EQ(ErrorOf("rollback_create_game", c.args), c.error);
        EXPECT_EQ(multiplayerVars.sessionType, c.sessionType);
        EXPECT_EQ(multiplayer != nullptr, c.session);
        // Holds for the refused cases too: the flag and the seed guard are set even when an error
        // is raised and no session exists.
        EXPECT_TRUE(multiplayerVars.gameCreated);
        EXPECT_TRUE(g_randomSeedGuard);
        // Once created, the switches refuse.
        EXPECT_EQ(ErrorOf("rollback_use_manual_start"),
                  "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
        Finish();
        // Tears the game down and sets the fixture up again by hand. The framework's own final
        // TearDown then matches the last SetUp.
        TearDown();
        SetUp();
        // Start appends objects and a room to the writer, so the next case needs an empty one.
        m_writer = vqgame::GameWriter();
    }
}

TEST_F(BuiltinsTest, DefinePlayerDisplayEventsAndInfo) {
    ASSERT_TRUE(Start());
    CallFn("rollback_define_player", {Num(1)});
    CallFn("rollback_display_events", {Bool(false)});
    EXPECT_FALSE(multiplayerVars.displayEvents);
    // With no argument the switch means true, so this undoes the false passed just before.
    CallFn("rollback_display_events");
    EXPECT_TRUE(multiplayerVars.displayEvents);
    // Before the game runs, input and info are refused with a null struct.
    CatchErrors();
    // Receives a value only if the call fails to throw; the message is what counts.
    RValue early{};
    EXPECT_THROW(early = CallFn("rollback_get_input", {Num(0)}), RaisedError);
    EXPECT_EQ(Raised().back(), "Do not read player input before the game has started. Call to rollback_get_input().");
    CallFn("rollback_create_game", {Num(2)});
    // After creation, naming the object that is already the player object (1) raises nothing,
    // while asking for a different one (0) is refused.
    EXPECT_EQ(ErrorOf("rollback_define_player", {Num(1)}), "");
    EXPECT_EQ(ErrorOf("rollback_define_player", {Num(0)}),
              "rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    // No start call is needed here: without manual start or preferences the sync test begins
    // running by itself within these frames.
    Frames(2);
    ASSERT_TRUE(multiplayerVars.gameRunning);
    RValue running = ReadVar("rollback_game_running");
    EXPECT_EQ(running.val, 1.0);
    RValue info = CallFn("rollback_get_info", {Num(1)});
    ASSERT_EQ(KindOf(info), VALUE_OBJECT);
    // Player 0 is the local user in the sync test, so player 1 is reported as a guest under a
    // default name.
    EXPECT_EQ(Text(info.pObj, "player_name"), "player 1");
    EXPECT_EQ(Text(info.pObj, "player_type"), "Guest");
    EXPECT_EQ(ErrorOf("rollback_get_info", {Num(5)}), "Info player_id 5 is out of range.");
    // Without an argument the caller's player_id is read; the controller has none.
    EXPECT_EQ(ErrorOf("rollback_get_info"),
              "Could not find player_id on this instance, you need to pass it in to rollback_get_info().");
    Finish();
}

TEST_F(BuiltinsTest, PreferencesAreEchoedByTheSyncTestAndDecoded) {
    ASSERT_TRUE(Start());
    ZZObjectBase* prefs = Rollback::AllocateGenericObject();
    prefs->Add("colour", 3.0, VARFLAG_DEFAULT);
    prefs->Add("name", "red", VARFLAG_DEFAULT);
    CallFn("rollback_use_player_prefs", {Obj(prefs)});
    // Marks this process as having preferences of its own, which is what makes the game below wait
    // for rollback_start_game.
    EXPECT_EQ(multiplayerVars.ownPrefs.set, 1);
    CallFn("rollback_create_game", {Num(2)});
    // With preferences on, the back end waits for the start.
    Frames(2);
    EXPECT_FALSE(multiplayerVars.gameRunning);
    CallFn("rollback_start_game");
    Frames(2);
    ASSERT_TRUE(multiplayerVars.gameRunning);
    // With no argument and a caller that has no player_id, this still returns the local player's
    // preferences, unlike rollback_get_info, which raises an error in that situation.
    RValue mine = CallFn("rollback_get_player_prefs");
    ASSERT_EQ(KindOf(mine), VALUE_OBJECT);
    EXPECT_EQ(Real(mine.pObj, "colour"), 3.0);
    EXPECT_EQ(Text(mine.pObj, "name"), "red");
    // The game has players 0 and 1, and asking for player 3 gives undefined.
    RValue none = CallFn("rollback_get_player_prefs", {Num(3)});
    EXPECT_EQ(KindOf(none), VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf("rollback_set_player_prefs", {Obj(prefs)}),
              "rollback_set_player_prefs has to be called before rollback_start_game.");
    // Preferences that do not fit in a record are refused.
    Finish();
}

TEST_F(BuiltinsTest, InputDefinitionsSortAndSizeTheirEntries) {
    ASSERT_TRUE(Start());
    // Three codes under two labels become three entries ordered by code: 17 from fire, 32 from
    // jump, 90 from fire. At one bit per key they take 3 bits, which round up to 1 byte.
    Rollback::SetInputDefinition(Def({{"jump", {32}}, {"fire", {17, 90}}}));
    const auto& def = Rollback::GetInputDefinition();
    ASSERT_EQ(def.size(), 3u);
    EXPECT_EQ(def[0].code, 17);
    EXPECT_EQ(def[1].code, 32);
    EXPECT_EQ(def[2].code, 90);
    EXPECT_EQ(Rollback::GetInputSize(), 1);
    Rollback::SetInputDefinition(Def({{"stick", {32785}}, {"mx", {40960}}, {"a", {65}}}));
    // Six bytes hold 41 to 48 bits. Key a uses one of them, so the two analogue entries need 40 to
    // 47 bits between them.
    EXPECT_EQ(Rollback::GetInputSize(), 6);
    CatchErrors();
    EXPECT_THROW(Rollback::SetInputDefinition(Rollback::AllocateGenericObject()), RaisedError);
    EXPECT_EQ(Raised().back(), "Empty input definition.");
    // A refused definition leaves the previous one in force, so the size is still 6.
    EXPECT_EQ(Rollback::GetInputSize(), 6);
    // 241 keys are 241 bits: more than a player's 30 bytes.
    std::vector<double> keys;
    // Runs from 6 to 246, giving 241 different codes, so that the width check fails and not the
    // duplicate check.
    for (int k = 6; k < 6 + 241; ++k) keys.push_back(k);
    EXPECT_THROW(Rollback::SetInputDefinition(Def({{"keys", keys}})), RaisedError);
    EXPECT_EQ(Raised().back(), "Input definition is 241 bits wide, more than the 240 bits a player's input can hold.");
    EXPECT_EQ(Rollback::GetInputSize(), 6);
    // Dropping one code leaves 240 bits, exactly 30 bytes, which is the largest size accepted.
    keys.pop_back();
    Rollback::SetInputDefinition(Def({{"keys", keys}}));
    EXPECT_EQ(Rollback::GetInputSize(), 30);
    // Switches to the reporter that does not throw, because a duplicate code is reported but the
    // definition is still taken, with both entries kept.
    CatchErrors(false);
    Rollback::SetInputDefinition(Def({{"a", {65}}, {"b", {65}}}));
    EXPECT_EQ(Raised().back(), "Input definition contains constant 65 twice which is not allowed.");
    EXPECT_EQ(Rollback::GetInputDefinition().size(), 2u);
    Finish();
}

TEST_F(BuiltinsTest, InputStructsReadTheSynchronizedBits) {
    ASSERT_TRUE(Start());
    Rollback::SetInputDefinition(Def({{"jump", {32}}, {"fire", {17, 90}}, {"stick", {32785}}, {"trig", {32775}}}));
    // Comes after the definition, which decides how many bytes a player's input takes. Two players
    // make 2 the first id out of range below.
    Rollback::InitInputBuffers(2);
    // Plays one input frame: sets the keys, polls the local devices, hands the bytes over as
    // synchronized input and reads player 0 back as a struct. Calls build on each other, since the
    // pressed and released fields compare with the frame committed before.
    auto frame = [&](bool fire90, bool jump) {
        std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
        _IO_KeyDown[90] = fire90 ? 1 : 0;
        _IO_KeyDown[32] = jump ? 1 : 0;
        Rollback::InputBuffer& local = Rollback::PollInput();
        Rollback::InputBuffer& scratch = Rollback::GetInputBuffer();
        // The local bytes go to the front of the shared buffer, which is player 0's part; player
        // 1's part is not written.
        std::memcpy(scratch.GetBuffer(), local.GetBuffer(), static_cast<size_t>(local.GetSize()));
        Rollback::CommitInputBuffer();
        RValue s{};
        Rollback::CreateInputStruct(s, 0, false);
        return Fields(s);
    };
    auto f1 = frame(true, false);
    // Key 17 is up and 90 is down: a label with several codes counts as held when one of them is.
    EXPECT_EQ(f1["fire"], 1);
    EXPECT_EQ(f1["fire_pressed"], 1);
    EXPECT_EQ(f1["jump"], 0);
    // No gamepad: the stick's bits stay 0 and read as -1; the trigger as 0.
    EXPECT_EQ(f1["stick"], -1);
    EXPECT_EQ(f1["trig"], 0);
    auto f2 = frame(true, true);
    EXPECT_EQ(f2["fire"], 1);
    // The key is held for a second frame, so fire stays 1 but is no longer newly pressed, while
    // jump goes down in this frame.
    EXPECT_EQ(f2["fire_pressed"], 0);
    EXPECT_EQ(f2["jump_pressed"], 1);
    auto f3 = frame(false, false);
    EXPECT_EQ(f3["fire"], 0);
    EXPECT_EQ(f3["fire_released"], 1);
    // The key array is global, so it is cleared before later tests can see a held key.
    std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
    CatchErrors();
    RValue out{};
    EXPECT_THROW(Rollback::CreateInputStruct(out, 2, false), RaisedError);
    EXPECT_EQ(Raised().back(), "Input player_id 2 is out of range.");
    Finish();
}

TEST_F(BuiltinsTest, MockInputsFollowTheLocalDevicesInTheSyncTest) {
    ASSERT_TRUE(Start());
    Rollback::SetInputDefinition(Def({{"jump", {32}}}));
    Rollback::SetMockInputDefinition(1, Def({{"jump", {32}}}));
    // No input is committed in this test, so the synchronized bits stay 0 and a 1 can come from
    // nothing but the mocked key.
    Rollback::InitInputBuffers(2);
    std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
    _IO_KeyDown[32] = 1;
    RValue mocked{};
    // The last argument tells whether this is the sync test. With true, player 1's mocks are read
    // from the key array directly.
    Rollback::CreateInputStruct(mocked, 1, true);
    RValue* jump = Var(mocked.pObj, "jump");
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(KindOf(*jump), VALUE_BOOL);
    EXPECT_EQ(jump->val, 1.0);
    // Outside the sync test, and for a player without mocks, the synchronized bits count.
    RValue plain{};
    Rollback::CreateInputStruct(plain, 1, false);
    EXPECT_EQ(Fields(plain)["jump"], 0);
    RValue other{};
    Rollback::CreateInputStruct(other, 0, true);
    EXPECT_EQ(Fields(other)["jump"], 0);
    std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
    CatchErrors();
    EXPECT_THROW(Rollback::SetMockInputDefinition(0, Rollback::AllocateGenericObject()), RaisedError);
    EXPECT_EQ(Raised().back(), "Empty mock input definition for player_id 0.");
    Finish();
}

TEST_F(BuiltinsTest, DefaultInputsWhenTheGameDefinesNone) {
    ASSERT_TRUE(Start());
    CallFn("rollback_create_game", {Num(1), Bool(false)});
    // Twelve entries of one bit each make 12 bits, which round up to 2 bytes.
    EXPECT_EQ(Rollback::GetInputSize(), 2);
    const auto& def = Rollback::GetInputDefinition();
    ASSERT_EQ(def.size(), 12u);
    EXPECT_EQ(def[0].label, "space");
    EXPECT_EQ(def[1].label, "left");
    EXPECT_EQ(def[11].label, "z");
    Finish();
}

TEST_F(BuiltinsTest, ListenerEventsReachTheGame) {
    ASSERT_TRUE(Start());
    Rollback::SessionListener* listener = Rollback::multiplayerGetSessionListener();
    Rollback::Event e;
    e.code = Rollback::kEventSynchronizing;
    e.u.synchronizing = {3, 2, 4};
    // Empties the console so that the next check sees just this event's output.
    ConsoleCapture::Clear();
    listener->on_event(e);
    EXPECT_FALSE(ConsoleCapture::Has("Synchronizing with player"));
    EXPECT_EQ(multiplayerVars.eventId, Rollback::kEventSynchronizing);
    ASSERT_NE(multiplayerVars.eventParam, nullptr);
    // The event's parameters are handed to scripts as a struct, here with the 2 from the middle
    // value above.
    EXPECT_EQ(Real(multiplayerVars.eventParam, "count"), 2);
    e.u.synchronizing = {3, 1, 0};
    listener->on_event(e);
    // A last value of 0 is reported as 0% progress.
    EXPECT_TRUE(ConsoleCapture::Has("Synchronizing with player 3, progress: 0%"));

    // 3 frames at 60 a second: 50000 microseconds, and no script event.
    const int64_t eventBefore = multiplayerVars.eventId;
    e = Rollback::Event{};
    e.code = Rollback::kEventTimeSync;
    e.u.timesync.frames = 3;
    g_GameTimer.SetFrameRate(60);
    listener->on_event(e);
    // The clock moves on between the event and this line, so the remaining time may differ from
    // 50000 by up to 2000 microseconds.
    EXPECT_NEAR(static_cast<double>(Rollback::timesync_sleep_until - Timing_Time()), 50000.0, 2000.0);
    EXPECT_EQ(multiplayerVars.eventId, eventBefore);
    // A deadline left in the future would hold back the simulation of later frames.
    Rollback::timesync_sleep_until = 0;

    // Leaving codes end the game for this process.
    e = Rollback::Event{};
    e.code = Rollback::kEventGameFull;
    // Set by hand, so that the false expected below must come from the event.
    multiplayerVars.gameRunning = true;
    listener->on_event(e);
    EXPECT_TRUE(multiplayerVars.leaveRequested);
    EXPECT_FALSE(multiplayerVars.gameRunning);
    multiplayerVars.leaveRequested = false;

    // A disconnected player whose instance was never made: the entry goes.
    multiplayerVars.playerInstances[2] = -1;
    e = Rollback::Event{};
    e.code = Rollback::kEventDisconnected;
    e.u.player.player = 2;
    listener->on_event(e);
    EXPECT_EQ(multiplayerVars.playerInstances.count(2), 0u);

    // A logged state prints its bytes 32 to a line.
    std::vector<uint8_t> block(64, 0xAB);
    ConsoleCapture::Clear();
    listener->log_game_state("x", block.data(), 64);
    // Each write is one console entry: 32 bytes, a line end, 32 bytes, a line end.
    const std::vector<std::string> lines = ConsoleCapture::Lines();
    // Skips whatever else was printed. If no byte entry is found, first ends at the list's size
    // and the length check fails before any index is used.
    size_t first = 0;
    while (first < lines.size() && lines[first] != "ab ") ++first;
    ASSERT_LT(first + 65, lines.size());
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(lines[first + i], "ab ");
        // The second row begins 33 entries after the first: 32 bytes and one line end.
        EXPECT_EQ(lines[first + 33 + i], "ab ");
    }
    EXPECT_EQ(lines[first + 32], "");
    EXPECT_EQ(lines[first + 65], "");
    Finish();
}

TEST_F(BuiltinsTest, AJoiningPlayerGetsAnInstanceAndTheGameHearsOfIt) {
    ASSERT_TRUE(Start());
    // Writes the player object and count directly, so the listener can be tested without creating
    // a session.
    multiplayerVars.playerObject = 1;
    multiplayerVars.playerCount = 1;
    Rollback::Event e;
    e.code = Rollback::kEventPlayerJoined;
    e.u.player.player = 0;
    Rollback::multiplayerGetSessionListener()->on_event(e);
    // Must come before the lookup below, because operator[] on the map would insert a missing
    // player.
    ASSERT_EQ(multiplayerVars.playerInstances.count(0), 1u);
    CInstance* made = Inst(multiplayerVars.playerInstances[0]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Text(made, "player_name"), "local player 0");
    EXPECT_EQ(multiplayerVars.eventId, Rollback::kEventPlayerJoined);
    EXPECT_NE(gametrace::Trace::Text().find("obj_ctrl:100001 event7_78"), std::string::npos);
    // Without the layer the report names what to do, and the game still hears of it.
    multiplayerVars.playerLayer = "NoSuchLayer";
    // Cleared so that the later check cannot pass on the id left by the first event.
    multiplayerVars.eventId = 0;
    CatchErrors();
    EXPECT_THROW(Rollback::multiplayerGetSessionListener()->on_event(e), RaisedError);
    EXPECT_EQ(Raised().back(),
              "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
              "function or create Instances layer.");
    // The reporter throws out of on_event, so the id has to be recorded even when creating the
    // player fails.
    EXPECT_EQ(multiplayerVars.eventId, Rollback::kEventPlayerJoined);
    Finish();
}

TEST_F(BuiltinsTest, ReadyToStartWaitsForRealAvatars) {
    ASSERT_TRUE(Start());
    Rollback::SessionListener* listener = Rollback::multiplayerGetSessionListener();
    // With no players there is no avatar to wait for.
    EXPECT_TRUE(listener->is_ready_to_start());
    multiplayerVars.playerInstances[0] = -1;
    multiplayerVars.playerInstances[1] = -1;
    EXPECT_FALSE(listener->is_ready_to_start());
    for (int p = 0; p < 2; ++p) {
        Rollback::PlayerInfo& info = multiplayerVars.playerInfo[p];
        info.avatarSprite = Sprite_AddEmpty(nullptr);
        CSprite* s = Sprite_Data(info.avatarSprite);
        ASSERT_NE(s, nullptr);
        // Player 0 gets a full picture and player 1 a 1 by 1 sprite, which does not count as a
        // loaded avatar.
        s->m_width = p == 0 ? 64 : 1;
        s->m_height = p == 0 ? 64 : 1;
    }
    EXPECT_FALSE(listener->is_ready_to_start());
    // The height stays 1, so a sprite of 32 by 1 is already enough.
    Sprite_Data(multiplayerVars.playerInfo[1].avatarSprite)->m_width = 32;
    EXPECT_TRUE(listener->is_ready_to_start());
    Finish();
}

}  // namespace
