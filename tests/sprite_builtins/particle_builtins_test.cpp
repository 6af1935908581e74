// The particle built-ins: the registration table, the three ways references are
// read, the argument checks, and the struct of particle_add.
#include "sprite/particle_fixture.h"

#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "sprite/particle_builtins.h"
#include "vm/function_registry.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue RefOf(uint32_t type, int32_t index) {
    RValue v{};
    v.v64 = MakeRef(type, index);
    v.kind = VALUE_REF;
    return v;
}
RValue System(int32_t id) { return RefOf(REFID_PARTICLE_SYSTEM_INSTANCE, id); }
RValue Type(int32_t id) { return RefOf(REFID_PARTICLE_TYPE, id); }
RValue Emitter(int32_t id) { return RefOf(REFID_PARTICLE_EMITTER, id); }

PFUNC_BUILTIN Handler(const char* name) {
    for (int32_t i = 0; i < kParticleFunctionCount; ++i)
        if (std::strcmp(kParticleFunctions[i].name, name) == 0) return kParticleFunctions[i].handler;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

class ParticleBuiltinsTest : public ParticleTest {
protected:
    RValue Call(const char* name, std::vector<RValue> args) { return CallBuiltin(Handler(name), std::move(args), name); }
    double Real(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        return KindOf(r) == VALUE_REAL ? r.val : -999;
    }
    std::string Error() const { return ParticleErrors().empty() ? std::string() : ParticleErrors().front(); }
};

}  // namespace

// The 80 names in the order the family tables give them.
TEST_F(ParticleBuiltinsTest, RegistrationTableMatchesTheFamilies) {
    const std::vector<std::pair<const char*, int>> expected = {
        {"part_type_create", 0}, {"part_type_destroy", 1}, {"part_type_exists", 1}, {"part_type_clear", 1},
        {"part_type_shape", 2}, {"part_type_sprite", 5}, {"part_type_subimage", 2}, {"part_type_size", 5},
        {"part_type_size_x", 5}, {"part_type_size_y", 5}, {"part_type_scale", 3}, {"part_type_life", 3},
        {"part_type_step", 3}, {"part_type_death", 3}, {"part_type_speed", 5}, {"part_type_direction", 5},
        {"part_type_orientation", 6}, {"part_type_gravity", 3}, {"part_type_color_mix", 3},
        {"part_type_color_rgb", 7}, {"part_type_color_hsv", 7}, {"part_type_color1", 2}, {"part_type_color2", 3},
        {"part_type_color3", 4}, {"part_type_colour_mix", 3}, {"part_type_colour_rgb", 7},
        {"part_type_colour_hsv", 7}, {"part_type_colour1", 2}, {"part_type_colour2", 3}, {"part_type_colour3", 4},
        {"part_type_alpha1", 2}, {"part_type_alpha2", 3}, {"part_type_alpha3", 4}, {"part_type_blend", 2},
        {"particle_add", 1}, {"particle_delete", 1}, {"particle_exists", 1}, {"particle_get_info", 1},
        {"part_system_create", -1}, {"part_system_create_layer", -1}, {"part_system_get_info", 1},
        {"part_system_destroy", 1}, {"part_system_exists", 1}, {"part_system_clear", 1},
        {"part_system_draw_order", 2}, {"part_system_depth", 2}, {"part_system_color", 3},
        {"part_system_colour", 3}, {"part_system_position", 3}, {"part_system_angle", 2},
        {"part_system_automatic_update", 2}, {"part_system_automatic_draw", 2}, {"part_system_update", 1},
        {"part_system_drawit", 1}, {"part_system_get_layer", 1}, {"part_system_layer", 2},
        {"part_system_global_space", 2}, {"part_particles_create", 5}, {"part_particles_create_color", 6},
        {"part_particles_create_colour", 6}, {"part_particles_burst", 4}, {"part_particles_clear", 1},
        {"part_particles_count", 1}, {"part_emitter_create", 1}, {"part_emitter_destroy", 2},
        {"part_emitter_destroy_all", 1}, {"part_emitter_enable", 3}, {"part_emitter_exists", 2},
        {"part_emitter_clear", 2}, {"part_emitter_region", 8}, {"part_emitter_burst", 4},
        {"part_emitter_stream", 4}, {"part_emitter_delay", 5}, {"part_emitter_interval", 5},
        {"part_emitter_relative", 3}, {"effect_create_below", 5}, {"effect_create_above", 5},
        {"effect_create_layer", 6}, {"effect_create_depth", 6}, {"effect_clear", 0}};
    ASSERT_EQ(kParticleFunctionCount, 80);
    ASSERT_EQ(expected.size(), 80u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(kParticleFunctions[i].name, expected[i].first) << "row " << i;
        EXPECT_EQ(kParticleFunctions[i].argc, expected[i].second) << expected[i].first;
    }
    // The two spellings share one handler.
    EXPECT_EQ(Handler("part_type_colour_rgb"), Handler("part_type_color_rgb"));
    EXPECT_EQ(Handler("part_system_colour"), Handler("part_system_color"));
}

TEST_F(ParticleBuiltinsTest, ExistenceTestsAreSilent) {
    RValue text{};
    ZZCreateString(&text, "part");
    const RValue t = Call("part_type_create", {});
    ASSERT_EQ(KindOf(t), VALUE_REF);
    EXPECT_EQ(RefTypeOf(t.v64), static_cast<uint32_t>(REFID_PARTICLE_TYPE));
    EXPECT_EQ(Real("part_type_exists", {t}), 1);
    Call("part_type_destroy", {t});
    EXPECT_EQ(Real("part_type_exists", {t}), 0);
    EXPECT_EQ(Real("part_type_exists", {text}), 0);
    EXPECT_EQ(Real("part_system_exists", {text}), 0);
    EXPECT_EQ(Real("part_system_exists", {System(3)}), 0);
    const RValue exists = Call("particle_exists", {Num(0)});
    EXPECT_EQ(KindOf(exists), VALUE_BOOL);
    EXPECT_TRUE(ParticleErrors().empty()) << Error();
    FREE_RValue(&text);
}

TEST_F(ParticleBuiltinsTest, StrictAndLenientReferences) {
    const int32_t t = ParticleType_Create();
    ParticleType_Destroy(t);
    Call("part_type_size", {Type(t), Num(1), Num(1), Num(0), Num(0)});
    EXPECT_NE(Error().find("invalid reference to (particle_type)"), std::string::npos) << Error();
    ParticleErrors().clear();
    const RValue s = Call("part_system_create", {});
    Call("part_system_destroy", {s});
    Call("part_system_destroy", {s});  // lenient: nothing happens
    EXPECT_TRUE(ParticleErrors().empty()) << Error();
    Call("part_system_clear", {s});
    EXPECT_NE(Error().find("invalid reference to (particle_system_instance)"), std::string::npos) << Error();
    ParticleErrors().clear();
    Call("part_system_clear", {Type(0)});
    EXPECT_NE(Error().find("incorrect type"), std::string::npos) << Error();
    ParticleErrors().clear();
    Call("part_system_create", {Num(5)});
    EXPECT_NE(Error().find("particle system resource 5 does not exist"), std::string::npos) << Error();
}

TEST_F(ParticleBuiltinsTest, EmitterBurstTruncatesAndTimeUnitsAreChecked) {
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    ASSERT_EQ(RefTypeOf(e.v64), static_cast<uint32_t>(REFID_PARTICLE_EMITTER));
    const int32_t t = ParticleType_Create();
    Call("part_emitter_burst", {s, e, Type(t), Num(2.9)});
    EXPECT_EQ(Real("part_particles_count", {s}), 2);
    Call("part_emitter_delay", {s, e, Num(1), Num(2), Num(2)});
    EXPECT_NE(Error().find("part_emitter_delay invalid argument 5 expecting a time source unit"), std::string::npos)
        << Error();
    ParticleErrors().clear();
    Call("part_emitter_enable", {s, Emitter(4), Num(0)});
    EXPECT_NE(Error().find("invalid reference to (particle_emitter)"), std::string::npos) << Error();
    ParticleErrors().clear();
    EXPECT_EQ(Real("part_emitter_exists", {s, e}), 1);
    Call("part_emitter_destroy", {s, Emitter(7)});  // lenient and not bounded
    Call("part_emitter_destroy", {s, e});
    EXPECT_EQ(Real("part_emitter_exists", {s, e}), 0);
    EXPECT_TRUE(ParticleErrors().empty()) << Error();
}

TEST_F(ParticleBuiltinsTest, NegativeBurstEmitsOneAboutHalfTheTime) {
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    const RValue t = Call("part_type_create", {});
    for (int i = 0; i < 1000; ++i) Call("part_emitter_burst", {s, e, t, Num(-2.9)});
    const double n = Real("part_particles_count", {s});
    EXPECT_GT(n, 420);
    EXPECT_LT(n, 580);
}
