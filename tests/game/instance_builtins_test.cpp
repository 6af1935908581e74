// The instance built-ins and the instance commands behind them, called on a
// running room: lookups, creation with and without a struct of variables,
// copies, object changes, destruction with and without events (and under a
// rollback game), activation by object and region, and point tests.
#include "game_trace.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "core/arguments.h"
#include "core/game_options.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/variable_names.h"
#include "instance/activation_lists.h"
#include "instance/collision.h"
#include "instance/instance_builtins.h"
#include "instance/instance_destroy.h"
#include "instance/object_builtins.h"
#include "room/room_commands.h"
#include "runner/game_step.h"
#include "vm/exception.h"
#include "vm/variable_access.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using gametrace::GameTraceTest;
using gametrace::Trace;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

// Object indices are positions in the list that Start hands to Play, so the two orders have to
// stay the same.
enum : int32_t { kObjA = 0, kObjB = 1, kObjC = 2, kCtrl = 3, kManaged = 4 };
// Ids run on from 100001, so kB1 is 100003 and kM1 is 100006; the expected traces spell these
// numbers out. Play numbers new instances from a higher base, which is why tests can check that a
// created id is greater than kM1.
enum : int32_t { kA1 = 100001, kA2, kB1, kC1, kCtrlId, kM1 };

RValue Num(double d) {
    RValue v{};
    v.kind = VALUE_REAL;
    v.val = d;
    return v;
}
RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}
// Strings made by a test, released when it ends.
std::vector<RValue>& Owned() {
    // The list outlives a single test because it is static, so the fixture's TearDown has to free
    // and clear it.
    static std::vector<RValue> owned;
    return owned;
}
// Leaves the release to TearDown, so a test can pass the string straight into an argument list,
// even one whose call raises an error.
RValue Text(const char* s) {
    RValue v{};
    ZZCreateString(&v, s);
    Owned().push_back(v);
    return v;
}
// For strings that a built-in returned, such as object names: registers the value for release and
// hands it back, so it can be used within an expression.
RValue Own(RValue v) {
    Owned().push_back(v);
    return v;
}

using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// Looks in the global id map, where a destroyed instance can still be found while it is merely
// marked. The tests rely on this to call built-ins with a dead self and to read its flags.
CInstance* Find(int32_t id) { return CInstance::ms_ID2Instance.Find(id); }

// Fixture that starts a small room and then calls the built-in handlers directly, without
// bytecode. Tests compare return values, instance flags and the events traced since the last look.
class InstanceBuiltins : public GameTraceTest {
protected:
    void SetUp() override {
        GameTraceTest::SetUp();
        // ObjectChanges switches this global off and on, so the value is kept here and put back in
        // TearDown.
        m_savedAllowChange = g_Allow_Instance_Change;
    }
    void TearDown() override {
        // Rollback mode goes off first, so a test that stopped early on a failed assertion does
        // not take the room down in that mode. The strings are freed next, while the runtime is
        // still up.
        SetInRollbackMultiplayer(false);
        for (RValue& v : Owned()) FREE_RValue(&v);
        Owned().clear();
        g_Allow_Instance_Change = m_savedAllowChange;
        GameTraceTest::TearDown();
    }

    // obj_a (0) at x = 0 and 40; its child obj_b (1) at 80; obj_c (2), without a
    // sprite, at (200, 200); obj_ctrl (3) at (300, 300); the managed obj_m (4)
    // at (400, 0). Every event of obj_a, obj_b and obj_c is traced.
    bool Start() {
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(m_writer, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        // Inclusive edges: the instances at 0, 40 and 80 span 0 to 15, 40 to 55 and 80 to 95. The
        // point and region tests below count on these limits.
        box.bboxRight = box.bboxBottom = 15;
        box.collisionKind = 0;
        box.frames = {0};
        vqgame::AddSprites(m_writer, {box});
        // Called once for each object, since Event registers a new code entry on every call. The
        // code does nothing but exit; having an event at all is what puts a line in the trace.
        auto events = [this] {
            return std::vector<vqgame::ObjectEventSpec>{Event(EVENT_CREATE, 0, ""), Event(EVENT_DESTROY, 0, ""),
                                                        Event(EVENT_CLEANUP, 0, ""), Event(EVENT_PRE_CREATE, 0, "")};
        };
        ObjectSpec a = Named("obj_a");
        a.sprite = 0;
        a.events = events();
        ObjectSpec b = Named("obj_b");
        b.sprite = 0;
        b.parent = kObjA;
        b.events = events();
        ObjectSpec c = Named("obj_c");
        // With a create event alone, obj_c adds no pre_create, destroy or clean_up lines to the
        // expected traces.
        c.events = {Event(EVENT_CREATE, 0, "")};
        ObjectSpec ctrl = Named("obj_ctrl");
        ObjectSpec managed = Named("obj_m");
        managed.managed = true;
        managed.events = {Event(EVENT_DESTROY, 0, ""), Event(EVENT_CLEANUP, 0, "")};
        RoomSpec room;
        room.name = "rm_i";
        room.instances = {{.x = 0, .y = 0, .objectIndex = kObjA, .id = kA1},
                          {.x = 40, .y = 0, .objectIndex = kObjA, .id = kA2},
                          {.x = 80, .y = 0, .objectIndex = kObjB, .id = kB1},
                          {.x = 200, .y = 200, .objectIndex = kObjC, .id = kC1},
                          {.x = 300, .y = 300, .objectIndex = kCtrl, .id = kCtrlId},
                          {.x = 400, .y = 0, .objectIndex = kManaged, .id = kM1}};
        vqgame::LayerSpec layer;
        // The creation test finds this layer both by id 7 and by the name in lower case, so the
        // capital letter here matters.
        layer.name = "Instances";
        layer.id = 7;
        layer.type = 2;
        layer.instances = {kA1, kA2, kB1, kC1, kCtrlId, kM1};
        room.layerList = {layer};
        if (!Play({a, b, c, ctrl, managed}, {room})) return false;
        // Drops the events of the room start, so a test sees just what its own calls cause. The
        // frame label has to stay one character long because Events cuts the lines by position.
        Trace::Lines().clear();
        Trace::Frame() = "t";
        return true;
    }

    // Calls the handler as game code would, with self and other.
    RValue Call(Handler h, CInstance* self, std::vector<RValue> args, CInstance* other = nullptr) {
        // Starts from undefined, so a handler that sets no result cannot appear to return a number
        // left over from elsewhere.
        RValue result = Undefined();
        // Without an explicit other, self stands in for both. The arguments live in this call's
        // own vector, so the pointer is valid only until the handler returns.
        h(result, self, other != nullptr ? other : self, static_cast<int>(args.size()), args.data());
        return result;
    }
    // The message of the script error the call raises; empty when none.
    std::string ErrorOf(Handler h, CInstance* self, std::vector<RValue> args, RValue* result = nullptr) {
        // Catches script errors alone; any other exception passes through and fails the test.
        RValue r = Undefined();
        std::string message;
        try {
            h(r, self, self, static_cast<int>(args.size()), args.data());
        } catch (const ZZVQLException& e) {
            message = e.Message();
        }
        // Copied out after an error too, since some handlers store a result before they raise; the
        // creation test checks for -1 and -4 this way.
        if (result != nullptr) *result = r;
        return message;
    }
    // Takes the index part of a reference and ignores its type, so a test that cares about the
    // type has to check it separately, as ObjectDefinitions does with RefTypeOf.
    static int32_t Index(const RValue& r) { return RefIndexOf(r.v64); }
    static std::vector<std::string> Events() {
        std::vector<std::string> out;
        // Searching from position 2 skips the one-character frame and its space, so the space
        // found is the one after the room: "t rm_i obj_a:100001 destroy" becomes "obj_a:100001
        // destroy".
        for (const std::string& line : Trace::Lines()) out.push_back(line.substr(line.find(' ', 2) + 1));
        // Reading empties the trace, so each check covers just the events since the previous one.
        Trace::Lines().clear();
        return out;
    }
    // The same name gives the same slot, so a test can write a variable through one path and read
    // it back through another.
    static int32_t Slot(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }

    bool m_savedAllowChange = true;
};

TEST_F(InstanceBuiltins, LookupsSkipWhatIsNotAlive) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    // Three instances count as obj_a: kA1, kA2 and the child's kB1, which has index 2. Index 5 is
    // past the end and gives -4.
    EXPECT_EQ(Index(Call(F_InstanceFind, ctrl, {Num(kObjA), Num(2)})), kB1);  // descendants count
    EXPECT_EQ(Index(Call(F_InstanceFind, ctrl, {Num(kObjA), Num(5)})), -4);
    EXPECT_EQ(Index(Call(F_InstanceNearest, ctrl, {Num(85), Num(0), Num(kObjA)})), kB1);
    // From x = 1 the three instances lie about 1, 39 and 79 away, so the one at 80 is the
    // furthest.
    EXPECT_EQ(Index(Call(F_InstanceFurthest, ctrl, {Num(1), Num(0), Num(kObjA)})), kB1);
    // Index 52 belongs to no object; the lookup answers -4 instead of raising an error.
    EXPECT_EQ(Index(Call(F_InstanceNearest, ctrl, {Num(0), Num(0), Num(kObjC + 50)})), -4);

    // The destroyed instance stays in the room's list with its flags set, so the lookups that
    // follow have to skip it: index 0 moves on to kA2 and the count drops from 3 to 2.
    DoDestroy(Find(kA1), true, false);
    EXPECT_EQ(Index(Call(F_InstanceFind, ctrl, {Num(kObjA), Num(0)})), kA2);
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 2);
    // Here -1 means the calling instance, which counts as 0 once it is destroyed and as 1 while it
    // lives.
    EXPECT_EQ(Call(F_InstanceNumber, Find(kA1), {Num(-1)}).val, 0);
    EXPECT_EQ(Call(F_InstanceNumber, Find(kA2), {Num(-1)}).val, 1);
    // instance_id_get walks the room's list without looking at the flags.
    EXPECT_EQ(Index(Call(F_InstanceIdGet, ctrl, {Num(0)})), kA1);
    // The room holds six instances, so 5 is the last valid index; 6 and -1 fall outside and give
    // -4.
    EXPECT_EQ(Index(Call(F_InstanceIdGet, ctrl, {Num(5)})), kM1);
    EXPECT_EQ(Index(Call(F_InstanceIdGet, ctrl, {Num(6)})), -4);
    EXPECT_EQ(Index(Call(F_InstanceIdGet, ctrl, {Num(-1)})), -4);

    struct Case {
        const char* what;
        RValue arg;
        CInstance* self;
        double want;
    };
    RValue instanceValue{};
    instanceValue.kind = VALUE_OBJECT;
    instanceValue.pObj = Find(kA2);
    RValue array{};
    // Just the kind is set, with no array behind it: the answer has to come from the kind, before
    // the payload is used.
    array.kind = VALUE_ARRAY;
    RValue spriteRef{};
    spriteRef.kind = VALUE_REF;
    // Carries the number of a living instance under the sprite type, so the expected 0 shows that
    // the type is compared and not the number alone.
    spriteRef.v64 = MakeRef(REFID_SPRITE, kA2);
    RValue instanceRef{};
    instanceRef.kind = VALUE_REF;
    instanceRef.v64 = MakeRef(REFID_INSTANCE, kA2);
    const Case cases[] = {
        {"noone", Num(-4), ctrl, 0},
        {"self", Num(-1), Find(kA2), 1},
        {"destroyed self", Num(-1), Find(kA1), 0},
        {"destroyed id", Num(kA1), ctrl, 0},
        {"instance value", instanceValue, ctrl, 1},
        {"instance ref", instanceRef, ctrl, 1},
        {"sprite ref of a live id", spriteRef, ctrl, 0},
        {"array", array, ctrl, 0},
        {"undefined", Undefined(), ctrl, 0},
        {"object", Num(kObjB), ctrl, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(F_InstanceExists, c.self, {c.arg}).val, c.want) << c.what;
}

TEST_F(InstanceBuiltins, DestroyRunsTheEventsOnceOrOnlyTheCleanUp) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    // Three destructions of one instance through two entry points: the first leaves one destroy
    // and one clean_up line, the other two leave nothing.
    Call(F_InstanceDestroy, Find(kA1), {});
    Call(F_InstanceDestroy, Find(kA1), {});
    Command_Destroy(Find(kA1));
    // The second argument 0 leaves out the destroy event, but clean_up still runs.
    Call(F_InstanceDestroy, Find(kCtrlId), {Num(kObjB), Num(0)});
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_a:100001 destroy", "obj_a:100001 clean_up",
                                                  "obj_b:100003 clean_up"}));
    // The instance is marked yet still in the id map, so Find does not return null here.
    EXPECT_NE(Find(kB1)->m_Instflags & INSTANCE_FLAG_MARKED, 0u);
    // position_destroy reaches the instances whose shape holds the point.
    Call(F_PositionDestroy, Find(kCtrlId), {Num(45), Num(5)});
    // The point (45, 5) lies in kA2's box, 40 to 55; the others are out of reach or already
    // destroyed.
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_a:100002 destroy", "obj_a:100002 clean_up"}));
}

TEST_F(InstanceBuiltins, ManagedInstancesDieProvisionallyInARollbackGame) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* m = Find(kM1);
    // The managed setting of the object has to reach the instance as a flag, or the rest of the
    // test would exercise an ordinary destruction.
    ASSERT_NE(m->m_Instflags & INSTANCE_FLAG_MANAGED, 0u);
    SetInRollbackMultiplayer(true);
    SetCurrentRollbackFrame(17);
    const int32_t before = CInstance::ms_provisionallyDeadCount;
    Call(F_InstanceDestroy, Find(kCtrlId), {Num(kM1)});
    // The mask includes INSTANCE_FLAG_MARKED, which is absent from the expected value: the
    // instance is provisionally dead and pending, but not yet marked for removal.
    EXPECT_EQ(m->m_Instflags & (INSTANCE_FLAG_PROVISIONALLY_DEAD | INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_MARKED),
              INSTANCE_FLAG_PROVISIONALLY_DEAD | INSTANCE_FLAG_DESTROY_PENDING);
    // The death is stamped with the rollback frame set above, and no event may run while it is
    // still provisional.
    EXPECT_EQ(m->m_provisionalDeathFrame, 17);
    EXPECT_EQ(CInstance::ms_provisionallyDeadCount, before + 1);
    EXPECT_TRUE(Events().empty());
    // The rollback state loader forces the destruction, without events.
    DoInstanceDestroy(nullptr, nullptr, kM1, false, true);
    EXPECT_NE(m->m_Instflags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_m:100006 clean_up"}));
    // TearDown resets the rollback mode but not the frame number, so it is put back here for the
    // tests that follow.
    SetCurrentRollbackFrame(0);
}

TEST_F(InstanceBuiltins, CreationAtADepthAndOnALayer) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    const int32_t made = Index(Call(F_InstanceCreateDepth, ctrl, {Num(10), Num(20), Num(-5), Num(kObjA)}));
    // Fails here if creation returned -1 or -4, before Find is used on the id.
    ASSERT_GT(made, kM1);
    EXPECT_EQ(Find(made)->i_depth, -5);
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_a:" + std::to_string(made) + " pre_create",
                                                  "obj_a:" + std::to_string(made) + " create"}));

    RValue r;
    // The error leaves -1 as the result for a missing object, while the missing layers further
    // down leave -4.
    EXPECT_EQ(ErrorOf(F_InstanceCreateDepth, ctrl, {Num(0), Num(0), Num(0), Num(99)}, &r),
              "Creating instance for non-existing object: 99");
    EXPECT_EQ(Index(r), -1);
    // The fifth argument is optional, but when given it has to be a struct; a plain number raises
    // an error.
    EXPECT_EQ(ErrorOf(F_InstanceCreateDepth, ctrl, {Num(0), Num(0), Num(0), Num(kObjC), Num(3)}),
              "argument 5 needs to be a struct");

    // The layer is called "Instances", so this lower-case name shows that the lookup ignores case.
    // The next creation reaches the same layer by its id.
    const int32_t onLayer = Index(Call(F_InstanceCreateLayer, ctrl, {Num(1), Num(2), Text("instances"), Num(kObjC)}));
    ASSERT_GT(onLayer, made);
    EXPECT_EQ(Find(onLayer)->m_nLayerID, 7);
    EXPECT_GT(Index(Call(F_InstanceCreateLayer, ctrl, {Num(1), Num(2), Num(7), Num(kObjC)})), onLayer);
    // The message quotes a layer given by name and puts one given by id in parentheses, so both
    // forms are checked.
    EXPECT_EQ(ErrorOf(F_InstanceCreateLayer, ctrl, {Num(0), Num(0), Text("nope"), Num(kObjC)}, &r),
              "instance_create_layer :: specified layer \"nope\" does not exist");
    EXPECT_EQ(Index(r), -4);
    EXPECT_EQ(ErrorOf(F_InstanceCreateLayer, ctrl, {Num(0), Num(0), Num(99), Num(kObjC)}, &r),
              "instance_create_layer :: specified layer (99) does not exist");
}

// Stands in for compiled code; the test compares its address to see that the method kept its
// function.
RValue& CompiledMethod(CInstance*, CInstance*, RValue& result, int, RValue**) { return result; }

TEST_F(InstanceBuiltins, ThePreCreateStructsVariablesAndMethodsMoveToTheInstance) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    // A struct with a number and a method bound to the struct itself, so the test can tell whether
    // the binding follows the variables to the new instance.
    RValue vars = Undefined();
    ZZSetInstance(&vars);
    ZZObjectBase* st = vars.pObj;
    st->Add(Slot("hp"), 7.0, 0);
    RValue method = Undefined();
    ZZSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_callCompiled = CompiledMethod;
    ref->m_boundThis.kind = VALUE_OBJECT;
    ref->m_boundThis.pObj = st;
    st->Add(Slot("act"), method, 0);

    const int32_t made = Index(Call(F_InstanceCreateDepth, Find(kCtrlId), {Num(0), Num(0), Num(0), Num(kObjC), vars}));
    CInstance* i = Find(made);
    ASSERT_NE(i, nullptr);
    RValue hp = Undefined();
    // Reads hp by the normal variable path, while the method below is read straight from its slot
    // to reach the object behind it.
    ASSERT_TRUE(Variable_GetValue_Direct(i, Slot("hp"), ARRAY_INDEX_NO_INDEX, &hp, false, false));
    EXPECT_EQ(hp.val, 7.0);
    RValue* act = i->InternalReadZZVar(Slot("act"));
    ASSERT_NE(act, nullptr);
    ASSERT_EQ(KindOf(*act), VALUE_OBJECT);
    auto* bound = static_cast<CScriptRef*>(act->pObj);
    EXPECT_EQ(bound->m_callCompiled, CompiledMethod);
    EXPECT_EQ(bound->m_boundThis.pObj, i);
    // The method reference that came from the struct is bound to the instance as well, not just
    // the one read back from the instance.
    EXPECT_EQ(ref->m_boundThis.pObj, i);
}

TEST_F(InstanceBuiltins, CopiesTakeANewIdAndTheVariables) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* a2 = Find(kA2);
    RValue hp = Num(3);
    // Set on the source alone, so finding 3 on the copy shows that variables are taken over and
    // not only built-in fields.
    Variable_SetValue_Direct(a2, Slot("hp"), ARRAY_INDEX_NO_INDEX, &hp);
    // Argument 0 copies without events; the later copy with 1 runs pre_create and then create on
    // the new instance.
    const int32_t quiet = Index(Call(F_InstanceCopy, a2, {Num(0)}));
    ASSERT_GT(quiet, kM1);
    CInstance* copy = Find(quiet);
    EXPECT_EQ(copy->i_x, 40);
    EXPECT_EQ(copy->i_objectindex, kObjA);
    RValue read = Undefined();
    ASSERT_TRUE(Variable_GetValue_Direct(copy, Slot("hp"), ARRAY_INDEX_NO_INDEX, &read, false, false));
    EXPECT_EQ(read.val, 3);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Call(F_InstanceNumber, a2, {Num(kObjA)}).val, 4);  // obj_a twice, obj_b, the copy
    // The copy is in the collision structures: a point query finds it too.
    EXPECT_EQ(Call(F_PositionMeeting, a2, {Num(41), Num(1), Num(quiet)}).val, 1);

    const int32_t loud = Index(Call(F_InstanceCopy, a2, {Num(1)}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_a:" + std::to_string(loud) + " pre_create",
                                                  "obj_a:" + std::to_string(loud) + " create"}));
    // With no self there is nothing to copy, and the handler has to report that instead of reading
    // through the null pointer.
    EXPECT_EQ(ErrorOf(F_InstanceCopy, nullptr, {Num(0)}), "instance_copy : source is not an instance");
}

TEST_F(InstanceBuiltins, ObjectChanges) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* a2 = Find(kA2);
    // With the global off, both commands raise an error before they change anything, which the
    // check of a2's object index confirms.
    g_Allow_Instance_Change = false;
    EXPECT_EQ(ErrorOf(F_InstanceChange, a2, {Num(kObjC), Num(1)}), "Calling instance_change when it is marked as deprecated");
    EXPECT_EQ(ErrorOf(F_PositionChange, a2, {Num(41), Num(1), Num(kObjC), Num(1)}),
              "Calling position_change when it is marked as deprecated");
    EXPECT_EQ(a2->i_objectindex, kObjA);
    g_Allow_Instance_Change = true;
    Call(F_InstanceChange, a2, {Num(kObjC), Num(1)});
    EXPECT_EQ(a2->i_objectindex, kObjC);
    // The old object's destroy and clean_up come before the new object's create.
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_a:100002 destroy", "obj_a:100002 clean_up",
                                                  "obj_c:100002 create"}));
    // Being destroyed: only the new object's events.
    CInstance* a1 = Find(kA1);
    // Set by hand to imitate a change made from inside a destroy event. The old object's events
    // are then left out, so they cannot run a second time.
    a1->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    Call(F_InstanceChange, a1, {Num(kObjB), Num(1)});
    EXPECT_EQ(Events(), (std::vector<std::string>{"obj_b:100001 pre_create", "obj_b:100001 create"}));
    a1->m_Instflags &= ~INSTANCE_FLAG_BEING_DESTROYED;
    EXPECT_EQ(ErrorOf(F_InstanceChange, a1, {Num(77), Num(0)}), "Asking to change into non-existing object: 77");
    // position_change without events changes what lies at the point.
    Call(F_PositionChange, a1, {Num(85), Num(5), Num(kObjA), Num(0)});
    // The point (85, 5) lies in kB1's box, 80 to 95, so kB1 changes although a1 is the caller.
    EXPECT_EQ(Find(kB1)->i_objectindex, kObjA);
    EXPECT_TRUE(Events().empty());
}

TEST_F(InstanceBuiltins, DeactivationIsUndoneInTheSameStep) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    // The argument 1 spares the caller, so ctrl stays alive to make the calls that follow.
    Call(F_InstanceDeactivateAll, ctrl, {Num(1)});
    EXPECT_TRUE(ctrl->IsAlive());
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 0);
    EXPECT_EQ(Call(F_InstanceExists, ctrl, {Num(kC1)}).val, 0);
    Call(F_InstanceActivateAll, ctrl, {});
    // No frame has run since the deactivation, so activation has to find instances that are still
    // waiting to be moved between lists.
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 3);

    // By object, then back by id; the list update moves them between the lists.
    Call(F_InstanceDeactivateObject, ctrl, {Num(kObjA)});
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 0);
    // Running a step here makes the later activations start from the inactive list, unlike the
    // first half of the test.
    Frames(1);
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 0);
    // An id brings back that one instance; the object index below then brings back the remaining
    // two, for 3 in all.
    Call(F_InstanceActivateObject, ctrl, {Num(kB1)});
    EXPECT_TRUE(Find(kB1)->IsAlive());
    EXPECT_FALSE(Find(kA1)->IsAlive());
    Call(F_InstanceActivateObject, ctrl, {Num(kObjA)});
    EXPECT_EQ(Call(F_InstanceNumber, ctrl, {Num(kObjA)}).val, 3);
}

TEST_F(InstanceBuiltins, InstancesCreatedAfterACachedListAreReached) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    // Called for its effect: the active list is cached before the new instance exists. If creation
    // did not bring that list up to date, the deactivation below would miss the instance.
    GetActiveList(GetCollisionDomainForContext(ctrl), nullptr);
    const int32_t made = Index(Call(F_InstanceCreateDepth, ctrl, {Num(0), Num(0), Num(0), Num(kObjC)}));
    Call(F_InstanceDeactivateAll, ctrl, {Num(1)});
    EXPECT_FALSE(Find(made)->IsAlive());
}

TEST_F(InstanceBuiltins, Regions) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    // obj_a at 40 reaches x = 55: a square up to 40 meets it by a pixel.
    Call(F_InstanceDeactivateRegion, ctrl, {Num(-100), Num(-100), Num(140), Num(100), Num(1), Num(0)});
    // The arguments are left, top, width, height, inside and notme. Left -100 plus width 140 ends
    // at 40, where kA2 begins; a width of 139 ends at 39 and leaves kA2 active.
    EXPECT_FALSE(Find(kA1)->IsAlive());
    EXPECT_FALSE(Find(kA2)->IsAlive());
    EXPECT_TRUE(Find(kB1)->IsAlive());
    Call(F_InstanceActivateAll, ctrl, {});
    Call(F_InstanceDeactivateRegion, ctrl, {Num(-100), Num(-100), Num(139), Num(100), Num(1), Num(0)});
    EXPECT_TRUE(Find(kA2)->IsAlive());
    Call(F_InstanceActivateAll, ctrl, {});
    // Outside: only what lies wholly outside goes; notme keeps the caller.
    Call(F_InstanceDeactivateRegion, ctrl, {Num(0), Num(0), Num(100), Num(100), Num(0), Num(1)});
    // The region spans 0 to 100 both ways, so the boxes at 0 and 80 stay, while kC1 at (200, 200)
    // and kM1 at x = 400 go. The caller at (300, 300) is outside too and stays because of notme.
    EXPECT_TRUE(Find(kA1)->IsAlive());
    EXPECT_TRUE(Find(kB1)->IsAlive());
    EXPECT_FALSE(Find(kC1)->IsAlive());
    EXPECT_FALSE(Find(kM1)->IsAlive());
    EXPECT_TRUE(ctrl->IsAlive());
    // obj_c has no sprite: its position decides, not a box.
    Call(F_InstanceActivateRegion, ctrl, {Num(199), Num(199), Num(2), Num(2), Num(1)});
    // The region from 199 to 201 holds kC1's position, (200, 200).
    EXPECT_TRUE(Find(kC1)->IsAlive());
    Call(F_InstanceActivateRegion, ctrl, {Num(201), Num(201), Num(2), Num(2), Num(1)});
    // kM1 at (400, 0) lies in neither small region, so it stays inactive after both activations.
    EXPECT_FALSE(Find(kM1)->IsAlive());
}

TEST_F(InstanceBuiltins, PointTests) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* a2 = Find(kA2);
    CInstance* ctrl = Find(kCtrlId);
    // The keyword -1 limits the test to the caller: (41, 1) is in its box, while (1, 1) is in
    // kA1's and gives 0.
    EXPECT_EQ(Call(F_PositionMeeting, a2, {Num(41), Num(1), Num(-1)}).val, 1);
    EXPECT_EQ(Call(F_PositionMeeting, a2, {Num(1), Num(1), Num(-1)}).val, 0);
    // The keyword -2 means other, here a2, so kA1 holding the point does not count.
    EXPECT_EQ(Call(F_PositionMeeting, ctrl, {Num(1), Num(1), Num(-2)}, a2).val, 0);
    // x = 81 is in the box of obj_b's instance, which counts for its parent obj_a.
    EXPECT_EQ(Call(F_PositionMeeting, ctrl, {Num(81), Num(1), Num(kObjA)}).val, 1);
    EXPECT_EQ(Call(F_PositionEmpty, ctrl, {Num(81), Num(1)}).val, 0);
    // x = 30 falls in the gap between the boxes ending at 15 and starting at 40.
    EXPECT_EQ(Call(F_PositionEmpty, ctrl, {Num(30), Num(1)}).val, 1);
}

// ---- object definitions ----

TEST_F(InstanceBuiltins, ObjectDefinitions) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    EXPECT_EQ(Index(Call(F_ObjectGetParent, ctrl, {Num(kObjA)})), -1);
    EXPECT_EQ(Index(Call(F_ObjectGetParent, ctrl, {Num(kObjB)})), kObjA);
    EXPECT_EQ(RefTypeOf(Call(F_ObjectGetParent, ctrl, {Num(kObjB)}).v64), static_cast<uint32_t>(REFID_OBJECT));
    EXPECT_EQ(Index(Call(F_ObjectGetSprite, ctrl, {Num(kObjB)})), 0);
    EXPECT_EQ(Index(Call(F_ObjectGetMask, ctrl, {Num(kObjB)})), -1);
    // An index out of range is an ordinary false here, of boolean kind, while object_get_solid
    // raises an error for the same -1.
    const RValue exists = Call(F_ObjectExists, ctrl, {Num(-1)});
    EXPECT_EQ(KindOf(exists), VALUE_BOOL);
    EXPECT_EQ(exists.val, 0);
    EXPECT_EQ(Call(F_ObjectExists, ctrl, {Num(kObjC)}).val, 1);
    // Searches within the message, so text that the error adds around this part does not matter.
    EXPECT_NE(ErrorOf(F_ObjectGetSolid, ctrl, {Num(-1)}).find("argument 1 invalid reference to (object) - requested -1"),
              std::string::npos);
    // An object is not its own ancestor, and the relation runs from child to parent, not back.
    EXPECT_EQ(Call(F_ObjectIsAncestor, ctrl, {Num(kObjB), Num(kObjB)}).val, 0);
    EXPECT_EQ(Call(F_ObjectIsAncestor, ctrl, {Num(kObjB), Num(kObjA)}).val, 1);
    EXPECT_EQ(Call(F_ObjectIsAncestor, ctrl, {Num(kObjA), Num(kObjB)}).val, 0);
    EXPECT_EQ(Call(F_ObjectGetVisible, ctrl, {Num(kObjA)}).val, 1);
    EXPECT_EQ(Call(F_ObjectGetPersistent, ctrl, {Num(kObjA)}).val, 0);

    Call(F_ObjectSetSolid, ctrl, {Num(kObjC), Num(1)});
    EXPECT_EQ(Call(F_ObjectGetSolid, ctrl, {Num(kObjC)}).val, 1);
    // Setting solid on the object leaves kC1, which already exists, as it was; the instance
    // created next takes the new value.
    EXPECT_EQ(Find(kC1)->m_Instflags & INSTANCE_FLAG_SOLID, 0u);
    const int32_t made = Index(Call(F_InstanceCreateDepth, ctrl, {Num(0), Num(0), Num(0), Num(kObjC)}));
    EXPECT_NE(Find(made)->m_Instflags & INSTANCE_FLAG_SOLID, 0u);
    Call(F_ObjectSetMask, ctrl, {Num(kObjC), Num(0)});
    EXPECT_EQ(Index(Call(F_ObjectGetMask, ctrl, {Num(kObjC)})), 0);

    const RValue name = Own(Call(F_ObjectGetName, ctrl, {Num(kObjB)}));
    EXPECT_STREQ(name.pRefString->Get(), "obj_b");
    // The dummy object's name is built from its index, so the expected text is put together at run
    // time.
    const std::string internal = "__ZZInternalObject__" + std::to_string(g_DummyObjectIndex);
    EXPECT_STREQ(Own(Call(F_ObjectGetName, ctrl, {Num(g_DummyObjectIndex)})).pRefString->Get(), internal.c_str());
}

}  // namespace

namespace {

TEST_F(InstanceBuiltins, ActivationByObjectKeepsToTheDomainButByIdDoesNot) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = Find(kCtrlId);
    CInstance* c1 = Find(kC1);
    // The flag alone moves c1 to the other domain, so calls made by ctrl without a domain argument
    // pass it over.
    c1->m_Instflags |= INSTANCE_FLAG_UI_LAYER;  // collision domain 1
    Call(F_InstanceDeactivateObject, ctrl, {Num(kObjC)});
    EXPECT_TRUE(c1->IsAlive());
    // The extra argument names domain 1, and the same call now reaches c1.
    Call(F_InstanceDeactivateObject, ctrl, {Num(kObjC), Num(1)});
    EXPECT_FALSE(c1->IsAlive());
    Call(F_InstanceActivateObject, ctrl, {Num(kObjC)});
    // Activation by object stays in the caller's domain, as does the activation of all below; an
    // id reaches c1 wherever it is.
    EXPECT_FALSE(c1->IsAlive());
    Call(F_InstanceActivateAll, ctrl, {});
    EXPECT_FALSE(c1->IsAlive());
    Call(F_InstanceActivateObject, ctrl, {Num(kC1)});
    EXPECT_TRUE(c1->IsAlive());
    // Every domain at once.
    Call(F_InstanceDeactivateAll, ctrl, {Num(1), Num(3)});
    EXPECT_FALSE(c1->IsAlive());
    EXPECT_FALSE(Find(kA1)->IsAlive());
    Call(F_InstanceActivateAll, ctrl, {Num(1)});
    // Activating with domain 1 brings back c1 and leaves kA1, in the room's own domain, inactive.
    EXPECT_TRUE(c1->IsAlive());
    EXPECT_FALSE(Find(kA1)->IsAlive());
}

}  // namespace
