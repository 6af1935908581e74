// The instance built-in variables: every name registered once, first of all
// built-ins, in order, with the right ones writable; and reading and writing
// them from assembled code, with the conversions and side effects of their
// setters.
#include "assembler.h"
#include "code_fixture.h"
#include "error_capture.h"
#include "test_sprites.h"

#include "core/gc.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "instance/instance.h"
#include "instance/collision.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/game_data.h"
#include "runner/options.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/global_store.h"
#include "vm/interpreter.h"
#include "core/variable_names.h"
#include "vm/vm_flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A row's position in kRows is the id the variable must get, so a new built-in has to be put at
// its place in registration order, not just appended.
struct Row {
    const char* name;
    bool writable;
};

// The instance built-ins in registration order.
const Row kRows[] = {
    {"x", true},
    {"y", true},
    {"xprevious", true},
    {"yprevious", true},
    {"xstart", true},
    {"ystart", true},
    {"hspeed", true},
    {"vspeed", true},
    {"direction", true},
    {"speed", true},
    {"friction", true},
    {"gravity", true},
    {"gravity_direction", true},
    {"in_collision_tree", false},
    {"object_index", false},
    {"id", false},
    {"alarm", true},
    {"solid", true},
    {"visible", true},
    {"managed", false},
    {"collision_space", false},
    {"persistent", true},
    {"depth", true},
    {"bbox_left", false},
    {"bbox_right", false},
    {"bbox_top", false},
    {"bbox_bottom", false},
    {"sprite_index", true},
    {"image_index", true},
    {"image_single", true},
    {"image_number", false},
    {"sprite_width", false},
    {"sprite_height", false},
    {"sprite_xoffset", false},
    {"sprite_yoffset", false},
    {"image_xscale", true},
    {"image_yscale", true},
    {"image_angle", true},
    {"image_alpha", true},
    {"image_blend", true},
    {"image_speed", true},
    {"mask_index", true},
    {"path_index", false},
    {"path_position", true},
    {"path_positionprevious", true},
    {"path_speed", true},
    {"path_scale", true},
    {"path_orientation", true},
    {"path_endaction", true},
    {"timeline_index", true},
    {"timeline_position", true},
    {"timeline_speed", true},
    {"timeline_running", true},
    {"timeline_loop", true},
    {"async_load", false},
    {"event_data", false},
    {"phy_rotation", true},
    {"phy_position_x", true},
    {"phy_position_y", true},
    {"phy_angular_velocity", true},
    {"phy_linear_velocity_x", true},
    {"phy_linear_velocity_y", true},
    {"phy_speed_x", true},
    {"phy_speed_y", true},
    {"phy_angular_damping", true},
    {"phy_linear_damping", true},
    {"phy_bullet", true},
    {"phy_fixed_rotation", true},
    {"phy_active", true},
    {"phy_mass", false},
    {"phy_inertia", false},
    {"phy_com_x", false},
    {"phy_com_y", false},
    {"phy_speed", false},
    {"phy_dynamic", false},
    {"phy_kinematic", false},
    {"phy_sleeping", false},
    {"phy_position_xprevious", false},
    {"phy_position_yprevious", false},
    {"phy_collision_points", false},
    {"phy_collision_x", false},
    {"phy_collision_y", false},
    {"phy_col_normal_x", false},
    {"phy_col_normal_y", false},
    {"display_aa", false},
    {"delta_time", false},
    {"webgl_enabled", false},
    {"layer", true},
    {"on_ui_layer", false},
    {"in_sequence", false},
    {"sequence_instance", false},
    {"drawn_by_sequence", true},
};

// Registers the built-ins as start-up does for the length of a test and puts
// the previous registry back afterwards.
class RegistryScope {
public:
    // The live table is copied away byte by byte and cleared, and the lookup pointer is nulled,
    // before registering. That way the new ids start at 0 and the saved hash map is out of reach
    // of the registration.
    RegistryScope() {
        std::memcpy(static_cast<void*>(m_saved), builtin_variables, sizeof m_saved);
        m_savedNumb = builtin_numb;
        m_savedStart = g_nStartGlobalVariables;
        m_savedLookup = g_builtinVarLookup;
        std::memset(static_cast<void*>(builtin_variables), 0, sizeof m_saved);
        builtin_numb = 0;
        g_builtinVarLookup = nullptr;
        INITIALIZE_Variable_BuiltIn();
    }
    ~RegistryScope() {
        // The names and the lookup made by this registration must go before the memcpy: afterwards
        // the table and the pointer belong to the saved registry, and freeing through them would
        // destroy that one. builtin_numb still holds this registration's count here.
        for (int i = 0; i < builtin_numb; ++i) ZZStrFree(builtin_variables[i].f_name);
        delete g_builtinVarLookup;
        std::memcpy(static_cast<void*>(builtin_variables), m_saved, sizeof m_saved);
        builtin_numb = m_savedNumb;
        g_nStartGlobalVariables = m_savedStart;
        g_builtinVarLookup = m_savedLookup;
    }
    // A second copy would free the same names and restore the table twice.
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;

private:
    RVariableRoutine m_saved[MAX_BUILTIN_VARIABLES];
    int32_t m_savedNumb = 0;
    int32_t m_savedStart = 0;
    CHashMap<const char*, int32_t>* m_savedLookup = nullptr;
};

TEST(BuiltinInstanceVarsRegistration, EveryNameOnceInOrderBeforeTheGlobals) {
    RegistryScope registry;
    constexpr int kCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    ASSERT_EQ(g_nStartGlobalVariables, kCount);
    for (int id = 0; id < kCount; ++id) {
        SCOPED_TRACE(kRows[id].name);
        EXPECT_STREQ(builtin_variables[id].f_name, kRows[id].name);
        EXPECT_EQ(Variable_BuiltIn_Find(kRows[id].name), id);
        EXPECT_NE(builtin_variables[id].f_getroutine, nullptr);
        EXPECT_EQ(builtin_variables[id].f_canset, kRows[id].writable);
    }
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), kCount);  // the globals follow
}

// ---- reading and writing from assembled code ----

class BuiltinInstanceVarsTest : public ::testing::Test {
protected:
    // Order matters here: the symbols need the registry, and the object and its sprite are in
    // place before the instance that refers to them is made. The instance then joins m_room by
    // hand, with its created flag set directly.
    void SetUp() override {
        ResetShownErrors();
        m_savedCodeLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = true;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        VM::Init();
        m_registry = std::make_unique<RegistryScope>();
        for (int id = 0; id < builtin_numb; ++id) m_symbols[builtin_variables[id].f_name] = id;
        m_savedGlobal = g_pGlobal;
        g_pGlobal = ZZObjectBase::Alloc(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        Variable_Global_Init();

        auto* object = new CObjectVQ(0);
        object->SetName("obj_thing");
        object->m_SpriteIndex = 0;
        g_ObjectHash.Insert(object);
        ClearTestSprites();
        // As the tests below read it back: 4 frames, 32 by 16 pixels, origin (8, 4), and a box
        // from (0, 0) to (31, 15). The expected edges and sizes are worked out from these numbers.
        PutTestSprite(0, TestSpriteSpec{4, 32, 16, 8, 4, 0, 0, 31, 15, 0});
        Instance_ClearLayers();
        m_savedRoom = Run_Room;
        Run_Room = &m_room;
        self = new CInstance(10, 20, 100001, 0, true);
        self->m_Instflags |= INSTANCE_FLAG_CREATED;
        m_room.AddInstance(self);
    }

    void TearDown() override {
        // The instance is taken off the room's list before it is deleted, and the depth and
        // collision queues are cleared, since they hold plain pointers to it that would otherwise
        // dangle into the next test.
        m_room.m_Active.Remove(self);
        delete self;
        g_InstanceChangeDepth.clear();
        g_CollisionDirtyList.clear();
        g_ObjectHash.Clear();
        ClearTestSprites();
        Instance_ClearLayers();
        Run_Room = m_savedRoom;
        ZZObjectBase::Free(g_pGlobal, false);
        g_pGlobal = m_savedGlobal;
        Variable_Global_Free();
        m_registry.reset();
        g_fGameCodeLoaded = m_savedCodeLoaded;
        g_fNoErrorWindow = m_savedNoWindow;
        ResetShownErrors();
    }

    // Runs the program with the instance as self; the error message of an error
    // that came back, else empty.
    std::string Run(const std::string& text, RValue* result = nullptr) {
        auto code = codefix::MakeCode(vqasm::Assemble(text, m_symbols).words, 0, 0);
        RValue out = codefix::Unset();
        std::string error;
        try {
            // The instance is passed for both instance arguments. An error in the program arrives
            // as an exception, so its message becomes the return value, and an empty string means
            // that the program ran through.
            VM::Exec(code.get(), self, self, &out, nullptr, 0, nullptr, 0);
        } catch (const ZZVQLException& e) {
            error = e.Message();
        }
        // With a result pointer the value, and the duty to free it, goes to the caller; without
        // one it is freed here.
        if (result != nullptr)
            *result = out;
        else
            FREE_RValue(&out);
        return error;
    }

    static std::string Number(double d) {
        char text[64];
        snprintf(text, sizeof text, "%.17g", d);
        return text;
    }
    // name = d (name may carry an index: "alarm" with index >= 0 writes alarm[index]).
    std::string Set(const char* name, double d, int index = -1) {
        // The value is pushed before the index, because the indexed pop takes the index from the
        // top of the stack. Index -1 stands for no index, so a program that needs a real negative
        // index has to be written out, as the physics test does.
        std::string text = "push.d " + Number(d) + "\nconv.d.v\n";
        if (index >= 0) return Run(text + "push.i " + std::to_string(index) + "\npop.v.v self." + name + "[]\n");
        return Run(text + "pop.v.v self." + std::string(name) + "\n");
    }
    RValue Get(const char* name, int index = -1) {
        RValue v = codefix::Unset();
        std::string text = index >= 0 ? "push.i " + std::to_string(index) + "\npush.v self." + name + "[]\nret.v"
                                      : "push.v self." + std::string(name) + "\nret.v";
        const std::string error = Run(text, &v);
        EXPECT_EQ(error, "") << name;
        return v;
    }
    double GetNumber(const char* name, int index = -1) {
        RValue v = Get(name, index);
        EXPECT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_REAL)) << name;
        return v.val;
    }

    CRoom m_room;
    CInstance* self = nullptr;
    vqasm::SymbolTable m_symbols;

private:
    std::unique_ptr<RegistryScope> m_registry;
    bool m_savedCodeLoaded = false;
    bool m_savedNoWindow = false;
    ZZObjectBase* m_savedGlobal = nullptr;
    CRoom* m_savedRoom = nullptr;
};

TEST_F(BuiltinInstanceVarsTest, PositionWritesMoveTheInstanceAndDirtyTheBox) {
    self->m_Instflags |= INSTANCE_FLAG_SOLID;  // solid instances are queued for the tree
    // The box is brought up to date and the queue emptied first, so that the dirty flag and the
    // queue entry seen below can come from the write to x alone.
    self->Compute_BoundingBox(true);
    g_CollisionDirtyList.clear();
    EXPECT_EQ(Set("x", 40.25), "");
    EXPECT_EQ(GetNumber("x"), 40.25);
    EXPECT_EQ(GetNumber("y"), 20);
    EXPECT_NE(self->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(g_CollisionDirtyList.Contents(), (std::vector<CInstance*>{self}));
    // Reading an edge brings the box up to date first (origin 8, 4).
    EXPECT_EQ(GetNumber("bbox_left"), 32.25);
    EXPECT_EQ(GetNumber("bbox_bottom"), 32);
    EXPECT_EQ(self->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(GetNumber("xstart"), 10);
    // Values of other kinds are converted; fields are 32-bit floats.
    EXPECT_EQ(Run("push.i 7\nconv.i.v\npop.v.v self.friction\n"), "");
    EXPECT_EQ(GetNumber("friction"), 7);
    EXPECT_EQ(Set("gravity", 0.1), "");
    EXPECT_EQ(GetNumber("gravity"), static_cast<double>(0.1f));
}

TEST_F(BuiltinInstanceVarsTest, SpeedDirectionAndComponentsStayCoupled) {
    // Direction 90 with speed 3 gives components (0, -3), as y grows downwards. Setting hspeed to
    // 4 then gives speed sqrt(16 + 9) = 5 and an angle of atan(3/4), about 36.87 degrees.
    Set("direction", 90);
    Set("speed", 3);
    EXPECT_EQ(GetNumber("direction"), 90);  // kept
    EXPECT_EQ(GetNumber("hspeed"), 0);     // snapped from cos 90
    EXPECT_EQ(GetNumber("vspeed"), -3);
    Set("hspeed", 4);
    EXPECT_EQ(GetNumber("speed"), 5);
    EXPECT_NEAR(GetNumber("direction"), 36.8699, 1e-3);
    // -90 is brought into range as 270, and the speed of 5 is kept, so the components are worked
    // out again as (0, 5).
    Set("direction", -90);
    EXPECT_EQ(GetNumber("direction"), 270);
    EXPECT_EQ(GetNumber("vspeed"), 5);
    Set("hspeed", 0);
    Set("vspeed", 0);
    EXPECT_EQ(GetNumber("speed"), 0);
    EXPECT_EQ(GetNumber("direction"), 270);  // unchanged when both are 0
}

TEST_F(BuiltinInstanceVarsTest, AlarmsUseTheArrayIndexAndTruncate) {
    Set("alarm", 7, 12);  // index 12 writes alarm 0
    EXPECT_EQ(GetNumber("alarm", 0), 7);
    EXPECT_EQ(GetNumber("alarm", 12), 7);
    // Alarms cut towards zero instead of rounding: 2.9 becomes 2, and -1.9 becomes -1 where
    // rounding down would give -2. GetTimer is read directly to see the stored integer.
    Set("alarm", 2.9, 0);
    EXPECT_EQ(self->GetTimer(0), 2);
    Set("alarm", -1.9, 5);
    EXPECT_EQ(self->GetTimer(5), -1);
    Set("alarm", 30, 11);
    EXPECT_EQ(GetNumber("alarm", 11), 30);
}

TEST_F(BuiltinInstanceVarsTest, FlagSettersRoundBeforeTesting) {
    struct Case {
        const char* name;
        double value;
        double reads;
    };
    // Two tests follow the rounding. For visible and solid a nonzero result counts, so -1 reads as
    // 1; for timeline_running the result must be above 0, so -1 reads as 0. A visible of 1.5
    // rounds to 2 and still reads as 1, since the getter gives a flag and not the number.
    const Case cases[] = {
        {"visible", -1, 1},         {"visible", 0.4, 0},          {"visible", 0.5, 0},  // 0.5 rounds to even 0
        {"visible", 1.5, 1},        {"persistent", 2, 1},         {"persistent", 0, 0},
        {"timeline_running", 1, 1}, {"timeline_running", -1, 0},  {"timeline_loop", 0.6, 1},
        {"timeline_loop", 0.5, 0},  {"solid", -1, 1},             {"solid", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + Number(c.value));
        EXPECT_EQ(Set(c.name, c.value), "");
        EXPECT_EQ(GetNumber(c.name), c.reads);
    }
}

TEST_F(BuiltinInstanceVarsTest, SolidMarksForTheTreeAndClearingTakesItOut) {
    g_CollisionDirtyList.clear();
    Set("solid", 1);
    EXPECT_EQ(g_CollisionDirtyList.Contents(), (std::vector<CInstance*>{self}));
    // The flag is set by hand, because nothing in this test moves the queued instance into the
    // tree. Clearing solid then has to undo both traces, the flag and the queue entry.
    self->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    EXPECT_EQ(GetNumber("in_collision_tree"), 1);
    Set("solid", 0);
    EXPECT_EQ(GetNumber("in_collision_tree"), 0);
    EXPECT_TRUE(g_CollisionDirtyList.empty());
}

TEST_F(BuiltinInstanceVarsTest, RoundedRecordFieldsRoundHalvesToEven) {
    const std::pair<double, double> cases[] = {{2.5, 2}, {3.5, 4}, {-0.5, 0}, {1.4, 1}};
    for (auto [value, reads] : cases) {
        Set("path_endaction", value);
        EXPECT_EQ(GetNumber("path_endaction"), reads) << value;
    }
    Set("timeline_index", 4.5);
    RValue t = Get("timeline_index");
    EXPECT_EQ(KindOf(t), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(t.v64, MakeRef(REFID_TIMELINE, 4));
}

TEST_F(BuiltinInstanceVarsTest, PathAndTimelineDefaultsUntilTheRecordIsMade) {
    EXPECT_EQ(GetNumber("path_scale"), 1);
    EXPECT_EQ(GetNumber("timeline_speed"), -1);
    EXPECT_EQ(GetNumber("timeline_position"), -1);
    EXPECT_EQ(Get("path_index").v64, MakeRef(REFID_PATH, -1));
    // Reading the defaults must not create the path record; the first write below does. From then
    // on the answers come from the record, so path_scale goes from 1 to 0 and timeline_speed from
    // -1 to 1.
    EXPECT_EQ(self->pPath, nullptr);
    Set("path_speed", 2);
    EXPECT_EQ(GetNumber("path_scale"), 0);
    EXPECT_EQ(GetNumber("timeline_speed"), 1);
    Set("path_position", 1.5);  // clamped
    EXPECT_EQ(GetNumber("path_position"), 1);
    Set("path_positionprevious", -2);
    EXPECT_EQ(GetNumber("path_positionprevious"), 0);
}

TEST_F(BuiltinInstanceVarsTest, DepthChangesQueueOnce) {
    // The field is set directly, without the queue, so that the write of the same 5 has nothing to
    // change. The two real changes after it, to -10 and to 3, must leave one entry, with the last
    // depth winning.
    self->i_depth = 5;
    Set("depth", 5);
    EXPECT_TRUE(g_InstanceChangeDepth.empty());
    Set("depth", -10);
    Set("depth", 3);
    EXPECT_EQ(g_InstanceChangeDepth, (std::vector<CInstance*>{self}));
    EXPECT_EQ(GetNumber("depth"), 3);

    g_InstanceChangeDepth.clear();
    Instance_SetLayer(9, 2);
    self->m_nLayerID = 9;
    self->m_Instflags |= INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER;
    // On a UI layer the setter reports an error and must not queue the instance; the check on the
    // list below covers that.
    EXPECT_EQ(Set("depth", 8), "Can't set depth on instance on ui layers");
    EXPECT_TRUE(g_InstanceChangeDepth.empty());
}

TEST_F(BuiltinInstanceVarsTest, ImageSettersAndTheSimpleDrawingBit) {
    self->m_Instflags &= ~INSTANCE_FLAG_PLAIN_IMAGE;
    Set("image_alpha", 1);
    EXPECT_NE(self->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    Set("image_alpha", 0.5);
    EXPECT_EQ(self->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    // Alpha goes back to 1 first; otherwise the bit would be clear because of the alpha, and the
    // blend write would prove nothing.
    Set("image_alpha", 1);
    Set("image_blend", 255);
    EXPECT_EQ(self->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    EXPECT_EQ(GetNumber("image_blend"), 255);

    Set("image_index", 2.5);
    // A pending index of 3 is planted to see that it is dropped. image_single -1 sets the speed to
    // 1 and keeps index 2.5; image_single 2 fixes the index at 2, sets the speed to 0 and clears
    // the pending value.
    self->i_imageindexPending = 3;
    Set("image_single", -1);
    EXPECT_EQ(GetNumber("image_speed"), 1);
    EXPECT_EQ(GetNumber("image_index"), 2.5);
    EXPECT_EQ(GetNumber("image_single"), -1);
    Set("image_single", 2);
    EXPECT_EQ(GetNumber("image_index"), 2);
    EXPECT_EQ(GetNumber("image_speed"), 0);
    EXPECT_EQ(self->i_imageindexPending, 0);
    EXPECT_EQ(GetNumber("image_single"), 2);

    EXPECT_EQ(GetNumber("image_number"), 4);
    // The scale's sign carries through: 32 * -1 = -32 for the width and 8 * -1 = -8 for the
    // offset. The height does not depend on the x scale and stays 16.
    Set("image_xscale", -1);
    EXPECT_EQ(GetNumber("sprite_width"), -32);
    EXPECT_EQ(GetNumber("sprite_xoffset"), -8);
    EXPECT_EQ(GetNumber("sprite_height"), 16);
}

TEST_F(BuiltinInstanceVarsTest, RefsAndReadOnlyVariables) {
    EXPECT_EQ(Get("id").v64, MakeRef(REFID_INSTANCE, 100001));
    EXPECT_EQ(Get("object_index").v64, MakeRef(REFID_OBJECT, 0));
    EXPECT_EQ(Get("sprite_index").v64, MakeRef(REFID_SPRITE, 0));  // the object's sprite
    PutTestSprite(1, TestSpriteSpec{});
    EXPECT_EQ(Run("push.i 1\nconv.i.v\npop.v.v self.sprite_index\n"), "");
    EXPECT_EQ(Get("sprite_index").v64, MakeRef(REFID_SPRITE, 1));
    EXPECT_NE(Run("push.i 3\nconv.i.v\npop.v.v self.mask_index\n").find("invalid reference to (sprite)"),
              std::string::npos);
    EXPECT_EQ(GetNumber("webgl_enabled"), 1);
    EXPECT_EQ(GetNumber("collision_space"), 0);
    EXPECT_EQ(GetNumber("drawn_by_sequence"), 1);
    Set("drawn_by_sequence", 0);
    EXPECT_EQ(GetNumber("drawn_by_sequence"), 0);
    EXPECT_EQ(KindOf(Get("sequence_instance")), static_cast<uint32_t>(VALUE_UNDEFINED));
    // A read-only name still assembles, as its id is in m_symbols; the refusal comes when the
    // program runs.
    EXPECT_NE(Set("image_number", 3).find("unable to set built in variable image_number"), std::string::npos);
}

TEST_F(BuiltinInstanceVarsTest, LayerMembershipAndCollisionSpace) {
    EXPECT_EQ(Get("layer").v64, MakeRef(REFID_LAYER, -1));
    Instance_SetLayer(5, 4);
    Instance_SetLayer(6, 1);
    Set("layer", 5);
    EXPECT_EQ(Get("layer").v64, MakeRef(REFID_LAYER, 5));
    EXPECT_EQ(GetNumber("on_ui_layer"), 1);
    EXPECT_EQ(GetNumber("collision_space"), 2);
    Set("layer", 6);
    EXPECT_EQ(GetNumber("on_ui_layer"), 0);
    EXPECT_EQ(GetNumber("collision_space"), 0);
    // -1 is accepted and means no layer, while 77, which was not set up, is an invalid reference.
    Set("layer", -1);
    EXPECT_EQ(Get("layer").v64, MakeRef(REFID_LAYER, -1));
    EXPECT_NE(Set("layer", 77).find("invalid reference to (layer)"), std::string::npos);
}

TEST_F(BuiltinInstanceVarsTest, PhysicsWithoutABody) {
    for (const char* name : {"phy_rotation", "phy_speed_x", "phy_mass", "phy_collision_points", "phy_dynamic"})
        EXPECT_EQ(KindOf(Get(name)), static_cast<uint32_t>(VALUE_UNDEFINED)) << name;
    // Without a body the getters answer undefined with no error, but this setter raises one that
    // names the object, here the obj_thing inserted in SetUp.
    EXPECT_EQ(Set("phy_rotation", 1),
              "Can not set the physics property for object \"obj_thing\", as physics have not been enabled for this "
              "object.");
    // The position setters do nothing without a room.
    Run_Room = nullptr;
    EXPECT_EQ(Set("phy_position_x", 1), "");
    Run_Room = &m_room;
    // The program is written out because Get would take index -1 as no index at all.
    RValue v = codefix::Unset();
    EXPECT_EQ(Run("push.i -1\npush.v self.phy_collision_x[]\nret.v", &v),
              "Invalid index passed to phy_collision_x -1");
}

}  // namespace
