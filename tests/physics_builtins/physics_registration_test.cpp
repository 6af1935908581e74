// The physics family registers its hundred names with their argument counts, in
// the order the game expects; the messages of built-ins called without a world.
#include "../graphics_builtins/builtin_test_helpers.h"

#include "physics/physics_builtins.h"
#include "room/run_room.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* name;
    int argc;
};

const Expected kExpected[] = {
    {"physics_world_create", 1},
    {"physics_world_gravity", 2},
    {"physics_world_update_speed", 1},
    {"physics_world_update_iterations", 1},
    {"physics_world_draw_debug", 1},
    {"physics_pause_enable", 1},
    {"physics_fixture_create", 0},
    {"physics_fixture_set_kinematic", 1},
    {"physics_fixture_set_awake", 2},
    {"physics_fixture_set_density", 2},
    {"physics_fixture_set_restitution", 2},
    {"physics_fixture_set_friction", 2},
    {"physics_fixture_set_collision_group", 2},
    {"physics_fixture_set_sensor", 2},
    {"physics_fixture_set_linear_damping", 2},
    {"physics_fixture_set_angular_damping", 2},
    {"physics_fixture_set_circle_shape", 2},
    {"physics_fixture_set_box_shape", 3},
    {"physics_fixture_set_edge_shape", 5},
    {"physics_fixture_set_polygon_shape", 1},
    {"physics_fixture_set_chain_shape", 2},
    {"physics_fixture_add_point", 3},
    {"physics_fixture_bind", 2},
    {"physics_fixture_bind_ext", 4},
    {"physics_fixture_delete", 1},
    {"physics_apply_force", 4},
    {"physics_apply_impulse", 4},
    {"physics_apply_angular_impulse", 1},
    {"physics_apply_local_force", 4},
    {"physics_apply_local_impulse", 4},
    {"physics_apply_torque", 1},
    {"physics_mass_properties", 4},
    {"physics_draw_debug", 0},
    {"physics_test_overlap", 4},
    {"physics_remove_fixture", 2},
    {"physics_get_friction", 1},
    {"physics_get_density", 1},
    {"physics_get_restitution", 1},
    {"physics_set_friction", 2},
    {"physics_set_density", 2},
    {"physics_set_restitution", 2},
    {"physics_joint_distance_create", 7},
    {"physics_joint_rope_create", 8},
    {"physics_joint_revolute_create", 11},
    {"physics_joint_prismatic_create", 13},
    {"physics_joint_pulley_create", 12},
    {"physics_joint_wheel_create", 12},
    {"physics_joint_gear_create", 5},
    {"physics_joint_weld_create", 8},
    {"physics_joint_friction_create", 7},
    {"physics_joint_enable_motor", 2},
    {"physics_joint_get_value", 2},
    {"physics_joint_set_value", 3},
    {"physics_joint_delete", 1},
    {"physics_particle_create", 8},
    {"physics_particle_delete", 1},
    {"physics_particle_delete_region_circle", 3},
    {"physics_particle_delete_region_box", 4},
    {"physics_particle_delete_region_poly", 1},
    {"physics_particle_set_flags", 2},
    {"physics_particle_set_category_flags", 2},
    {"physics_particle_draw", 4},
    {"physics_particle_draw_ext", 9},
    {"physics_particle_count", 0},
    {"physics_particle_get_data", 2},
    {"physics_particle_get_data_particle", 3},
    {"physics_particle_group_begin", 12},
    {"physics_particle_group_circle", 2},
    {"physics_particle_group_box", 3},
    {"physics_particle_group_polygon", 1},
    {"physics_particle_group_add_point", 3},
    {"physics_particle_group_end", 0},
    {"physics_particle_group_join", 2},
    {"physics_particle_group_delete", 1},
    {"physics_particle_group_count", 1},
    {"physics_particle_group_get_data", 3},
    {"physics_particle_group_get_mass", 1},
    {"physics_particle_group_get_inertia", 1},
    {"physics_particle_group_get_centre_x", 1},
    {"physics_particle_group_get_centre_y", 1},
    {"physics_particle_group_get_vel_x", 1},
    {"physics_particle_group_get_vel_y", 1},
    {"physics_particle_group_get_ang_vel", 1},
    {"physics_particle_group_get_x", 1},
    {"physics_particle_group_get_y", 1},
    {"physics_particle_group_get_angle", 1},
    {"physics_particle_set_group_flags", 2},
    {"physics_particle_get_group_flags", 1},
    {"physics_particle_get_max_count", 0},
    {"physics_particle_get_radius", 0},
    {"physics_particle_get_density", 0},
    {"physics_particle_get_damping", 0},
    {"physics_particle_get_gravity_scale", 0},
    {"physics_particle_set_max_count", 1},
    {"physics_particle_set_radius", 1},
    {"physics_particle_set_density", 1},
    {"physics_particle_set_damping", 1},
    {"physics_particle_set_gravity_scale", 1},
    {"physics_raycast", 5},
    {"physics_debug", 1},
};

PFUNC_BUILTIN Find(const char* name) {
    const int id = Code_Function_Find_BuiltIn(name);
    const char* n = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int argc = 0;
    if (id >= 0) Code_Function_GET_the_function(id, &n, &routine, &argc);
    return routine;
}

TEST(PhysicsRegistration, EveryNameWithItsCountInOrder) {
    FINALIZE_Code_Function();
    InitPhysicsFunctions();
    int previous = -1;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const int id = Code_Function_Find_BuiltIn(e.name);
        ASSERT_GE(id, 0);
        EXPECT_GT(id, previous);
        previous = id;
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = -2;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        EXPECT_EQ(argc, e.argc);
        EXPECT_NE(routine, nullptr);
    }
    FINALIZE_Code_Function();
}

TEST(PhysicsRegistration, BuiltInsWithoutARoomReportTheirOwnMessages) {
    FINALIZE_Code_Function();
    InitPhysicsFunctions();
    CRoom* saved = Run_Room;
    Run_Room = nullptr;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {"physics_world_create", {Num(0.1)}, "No room is available to create a physics world for"},
        {"physics_pause_enable", {Num(1)}, "physics_pause_enable() The current room does not have a physics world representation"},
        {"physics_raycast", {Num(0), Num(0), Num(1), Num(1), Num(0)}, "physics_raycast() The current room does not have a physics world representation"},
        {"physics_particle_get_data", {Num(0), Num(0)}, "physics_particle_data() The current room does not have a physics world representation"},
        {"physics_particle_draw", {Num(0), Num(0), Num(0), Num(0)}, "physics_particles_draw() The current room does not have a physics world representation"},
        {"physics_joint_get_value", {Num(12345), Num(0)}, "A joint does not exist"},
        {"physics_fixture_set_density", {Num(98765), Num(1)}, "The physics fixture does not exist"},
        {"physics_get_density", {Num(0)}, "The instance does not have an associated physics representation"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = ErrorOf(Find(c.name), c.args);
        EXPECT_TRUE(Reports(report, c.message)) << report;
    }
    Run_Room = saved;
    FINALIZE_Code_Function();
}

}  // namespace
