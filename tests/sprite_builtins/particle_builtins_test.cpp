// The particle built-ins: the registration table, the three ways references are
// read, the argument checks, and the struct of particle_add.
#include "sprite/particle_fixture.h"

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "sprite/particle_builtins.h"
#include "vm/function_registry.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the particle built-ins by name through the registration table, so a lookup and a call
// exercise the same rows that the first test checks. Script errors gather in ParticleErrors until
// a test clears them, and the helpers read the oldest one. ParticleBuiltinsTest covers references
// and argument checks on live systems, types and emitters. ParticleAddTest extends it with
// builders for nested structs, passes them to particle_add and then inspects the resulting system,
// its emitter templates and its types directly.
RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Joins a type tag and an index without asking whether the object exists, so tests can build
// stale, out-of-range and wrongly typed references.
RValue RefOf(uint32_t type, int32_t index) {
    RValue v{};
    v.v64 = MakeRef(type, index);
    v.kind = VALUE_REF;
    return v;
}
RValue SystemRef(int32_t id) { return RefOf(REFID_PARTICLE_SYSTEM_INSTANCE, id); }
RValue Type(int32_t id) { return RefOf(REFID_PARTICLE_TYPE, id); }
RValue Emitter(int32_t id) { return RefOf(REFID_PARTICLE_EMITTER, id); }

// Searches the table from the first row and returns the first exact match. An unknown name is
// recorded as a test failure and gives null; ADD_FAILURE does not end the test by itself.
PFUNC_BUILTIN Handler(const char* name) {
    for (int32_t i = 0; i < kParticleFunctionCount; ++i)
        if (std::strcmp(kParticleFunctions[i].name, name) == 0) return kParticleFunctions[i].handler;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

class ParticleBuiltinsTest : public ParticleTest {
protected:
    RValue Call(const char* name, std::vector<RValue> args) { return CallBuiltin(Handler(name), std::move(args), name); }
    // A result of another kind becomes -999, a number no test here expects, so an undefined or
    // boolean answer fails the comparison instead of having its payload read as a number.
    double Real(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        return KindOf(r) == VALUE_REAL ? r.val : -999;
    }
    // Gives the oldest recorded error, or an empty string if there is none. A message left from an
    // earlier step would hide a newer one, hence the clears between the checks.
    std::string Error() const { return ParticleErrors().empty() ? std::string() : ParticleErrors().front(); }
};

}  // namespace

// The 80 names in the order the family tables give them.
TEST_F(ParticleBuiltinsTest, RegistrationTableMatchesTheFamilies) {
    // A count of -1 stands for a variable number of arguments: part_system_create, for one, is
    // called below both with none and with one. The order matters as well, since rows are compared
    // by position.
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
    // Both sizes must hold before the loop, which indexes the two tables together; a shorter one
    // would be read past its end.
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
    // The string is made by hand and freed at the end of the test, as this fixture keeps no list
    // of values to release.
    ZZCreateString(&text, "part");
    const RValue t = Call("part_type_create", {});
    ASSERT_EQ(KindOf(t), VALUE_REF);
    EXPECT_EQ(RefTypeOf(t.v64), static_cast<uint32_t>(REFID_PARTICLE_TYPE));
    EXPECT_EQ(Real("part_type_exists", {t}), 1);
    // The reference itself is unchanged by the destroy; the same value must now answer 0, and
    // without an error.
    Call("part_type_destroy", {t});
    EXPECT_EQ(Real("part_type_exists", {t}), 0);
    EXPECT_EQ(Real("part_type_exists", {text}), 0);
    EXPECT_EQ(Real("part_system_exists", {text}), 0);
    EXPECT_EQ(Real("part_system_exists", {SystemRef(3)}), 0);
    // Read through Call because the answer is a boolean, which Real would turn into -999.
    const RValue exists = Call("particle_exists", {Num(0)});
    EXPECT_EQ(KindOf(exists), VALUE_BOOL);
    EXPECT_TRUE(ParticleErrors().empty()) << Error();
    FREE_RValue(&text);
}

TEST_F(ParticleBuiltinsTest, StrictAndLenientReferences) {
    const int32_t t = ParticleType_Create();
    // Leaves t as a well-formed reference to a type that is gone, the case a strict reader has to
    // refuse.
    ParticleType_Destroy(t);
    Call("part_type_size", {Type(t), Num(1), Num(1), Num(0), Num(0)});
    EXPECT_NE(Error().find("invalid reference to (particle_type)"), std::string::npos) << Error();
    ParticleErrors().clear();
    const RValue s = Call("part_system_create", {});
    Call("part_system_destroy", {s});
    Call("part_system_destroy", {s});  // lenient: nothing happens
    EXPECT_TRUE(ParticleErrors().empty()) << Error();
    // Clearing is strict where destroying is lenient: the same dead reference that was ignored
    // twice over is now an error.
    Call("part_system_clear", {s});
    EXPECT_NE(Error().find("invalid reference to (particle_system_instance)"), std::string::npos) << Error();
    ParticleErrors().clear();
    // The index is not what matters here: a particle type passed where a system is expected gets a
    // message about the type, not about a missing object.
    Call("part_system_clear", {Type(0)});
    EXPECT_NE(Error().find("incorrect type"), std::string::npos) << Error();
    ParticleErrors().clear();
    // The optional argument names a particle system resource, and none has been made in this test,
    // so 5 can't be found.
    Call("part_system_create", {Num(5)});
    EXPECT_NE(Error().find("particle system resource 5 does not exist"), std::string::npos) << Error();
}

TEST_F(ParticleBuiltinsTest, EmitterBurstTruncatesAndTimeUnitsAreChecked) {
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    ASSERT_EQ(RefTypeOf(e.v64), static_cast<uint32_t>(REFID_PARTICLE_EMITTER));
    const int32_t t = ParticleType_Create();
    // The fraction is dropped, not rounded: 2.9 emits 2 particles, where rounding would give 3.
    Call("part_emitter_burst", {s, e, Type(t), Num(2.9)});
    EXPECT_EQ(Real("part_particles_count", {s}), 2);
    // The message counts arguments from one, so argument 5 is the last value, the unit, and 2 is
    // not an accepted one. The delays of 1 and 2 before it are not what is refused.
    Call("part_emitter_delay", {s, e, Num(1), Num(2), Num(2)});
    EXPECT_NE(Error().find("part_emitter_delay invalid argument 5 expecting a time source unit"), std::string::npos)
        << Error();
    ParticleErrors().clear();
    // Enabling reads the emitter strictly and reports index 4, which does not exist in s, while
    // the destroy call further down accepts index 7 in silence.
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
    // With the fraction dropped, -2.9 counts as -2, which emits one particle with a chance of one
    // in two. No update runs between the calls, so the count afterwards is the number of calls
    // that emitted.
    for (int i = 0; i < 1000; ++i) Call("part_emitter_burst", {s, e, t, Num(-2.9)});
    const double n = Real("part_particles_count", {s});
    // About 500 of 1000 calls should emit, with a standard deviation near 16, so the bounds lie
    // some five deviations away and a chance failure is very unlikely. A chance of one in three
    // would give about 333 and fail.
    EXPECT_GT(n, 420);
    EXPECT_LT(n, 580);
}

namespace {

// Structs of particle_add, freed with the test.
class ParticleAddTest : public ParticleBuiltinsTest {
protected:
    // Values go first, then the structs from newest to oldest. Asset makes its struct after the
    // emitters it is given, so the outer struct is freed before the ones it refers to. The base
    // teardown comes last.
    void TearDown() override {
        for (RValue& v : m_values) FREE_RValue(&v);
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) ZZObjectBase::Free(*it, false);
        ParticleBuiltinsTest::TearDown();
    }
    // Ownership stays with m_objects. The raw pointer may be nested in other structs or wrapped by
    // Obj, but a test must not free it.
    ZZObjectBase* Struct() {
        ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_objects.push_back(obj);
        return obj;
    }
    // Wraps the pointer without registering it anywhere, so the value is valid as long as the
    // struct is, and it should not go into m_values, which would release it as well.
    static RValue Obj(ZZObjectBase* obj) {
        RValue v{};
        v.pObj = obj;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // The asset struct with these emitter structs.
    RValue Asset(const std::vector<ZZObjectBase*>& emitters) {
        ZZObjectBase* asset = Struct();
        RValue list{};
        list.pRefArray = ARRAY_RefAlloc();
        list.kind = VALUE_ARRAY;
        for (size_t i = 0; i < emitters.size(); ++i) {
            RValue e = Obj(emitters[i]);
            // Positions follow the vector, so the second struct is the one that error texts call
            // emitters[1].
            SET_RValue_Array(&list, &e, nullptr, static_cast<int>(i));
        }
        asset->Add("emitters", list, VARFLAG_DEFAULT);
        // Drops the local hold on the array once the asset has it; from here on the array is
        // reached through the asset.
        FREE_RValue(&list);
        return Obj(asset);
    }
    // Registers a result for release in TearDown, which also covers a test that leaves early
    // through a failed ASSERT.
    RValue Keep(RValue v) {
        m_values.push_back(v);
        return v;
    }
    // The pointer leads into the struct held by v, so it is usable only while that struct lives.
    // Anything other than a struct gives null, which callers check before they read.
    static const RValue* Field(const RValue& v, const char* key) {
        return KindOf(v) == VALUE_OBJECT ? v.pObj->FindValue(key) : nullptr;
    }

    std::vector<ZZObjectBase*> m_objects;
    std::vector<RValue> m_values;
};

}  // namespace

TEST_F(ParticleAddTest, TypeStructMakesAThreeColourTypeOfItsOwn) {
    ZZObjectBase* type = Struct();
    type->Add("life_min", 10.0, VARFLAG_DEFAULT);
    type->Add("life_max", 30.0, VARFLAG_DEFAULT);
    type->Add("additive", true, VARFLAG_DEFAULT);
    ZZObjectBase* emitter = Struct();
    emitter->Add("parttype", type, VARFLAG_DEFAULT);
    emitter->Add("mode", 1.0, VARFLAG_DEFAULT);
    emitter->Add("number", 4.0, VARFLAG_DEFAULT);
    const RValue r = Call("particle_add", {Asset({emitter})});
    ASSERT_EQ(KindOf(r), VALUE_REF) << Error();
    EXPECT_EQ(RefTypeOf(r.v64), static_cast<uint32_t>(REFID_PARTICLE_SYSTEM_RESOURCE));
    const CParticleSystem* a = CParticleSystem::Get(RefIndexOf(r.v64));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->m_emitters.size(), 1u);
    // The system stores indices, not pointers: its one entry selects the template in the global
    // emitter list, and the template in turn names its type by index.
    const SEmitter* tpl = g_PSEmitters[a->m_emitters[0]];
    EXPECT_EQ(tpl->mode, 1);
    EXPECT_EQ(tpl->number, 4.0f);
    // The struct gave no delay unit, so this is the default that particle_add fills in.
    EXPECT_EQ(tpl->delay_unit, 1);
    const RParticleType* t = ParticleType_Get(tpl->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->life_min, 10);
    EXPECT_EQ(t->life_max, 30);
    EXPECT_EQ(t->additive, 1);
    // Three-colour mode is set although the struct names no colours.
    EXPECT_EQ(t->colmode, ePartColour_Three);
    // The type was made from the nested struct, so the system must list it as its own, exactly
    // once and with nothing else.
    EXPECT_EQ(a->m_ownedTypes, std::vector<int32_t>{tpl->parttype});
}

TEST_F(ParticleAddTest, WrongValueLeavesNothingBehind) {
    int32_t last = 0, total = 0;
    // Taken before the call, because other types may already exist; the later check compares
    // against this number and not against zero.
    const int32_t typesBefore = CountParticleTypes(&last, &total);
    ZZObjectBase* good = Struct();
    // The first emitter is valid and asks for a type of its own through an empty struct. The fault
    // sits in the second, so the test shows that an error late in the list leaves nothing of the
    // earlier entries.
    good->Add("parttype", Struct(), VARFLAG_DEFAULT);
    ZZObjectBase* bad = Struct();
    bad->Add("mode", 3.0, VARFLAG_DEFAULT);
    const RValue r = Call("particle_add", {Asset({good, bad})});
    EXPECT_NE(KindOf(r), VALUE_REF);
    EXPECT_NE(Error().find("particle_add emitters[1].mode invalid value (3) needs to be a valid particle emitter "
                           "mode constant"),
              std::string::npos)
        << Error();
    // The lists may keep their slots, but each slot must be empty: no system and no emitter
    // template stays after the refused call.
    for (const CParticleSystem* a : CParticleSystem::instances) EXPECT_EQ(a, nullptr);
    for (const SEmitter* e : g_PSEmitters) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(CountParticleTypes(&last, &total), typesBefore);

    ParticleErrors().clear();
    ZZObjectBase* typed = Struct();
    ZZObjectBase* pt = Struct();
    // A string where a number is needed, two levels down, shows that the message spells out the
    // full path to the field.
    pt->Add("size_xmin", "big", VARFLAG_DEFAULT);
    typed->Add("parttype", pt, VARFLAG_DEFAULT);
    Call("particle_add", {Asset({typed})});
    EXPECT_NE(Error().find("particle_add emitters[0].parttype.size_xmin invalid type (string) needs to be a number"),
              std::string::npos)
        << Error();
    ParticleErrors().clear();
    // A plain number in place of the asset struct is refused at the top, so the message names the
    // argument and no field path.
    Call("particle_add", {Num(1)});
    EXPECT_NE(Error().find("particle_add argument 0 invalid type"), std::string::npos) << Error();
}

TEST_F(ParticleAddTest, InfoListsTheTemplatesLastFirst) {
    ZZObjectBase* first = Struct();
    first->Add("number", 1.0, VARFLAG_DEFAULT);
    ZZObjectBase* second = Struct();
    second->Add("number", 2.0, VARFLAG_DEFAULT);
    const RValue asset = Call("particle_add", {Asset({first, second})});
    ASSERT_EQ(KindOf(asset), VALUE_REF) << Error();
    const RValue exists = Call("particle_exists", {asset});
    EXPECT_EQ(KindOf(exists), VALUE_BOOL);
    EXPECT_EQ(exists.val, 1.0);  // a true that counts as 1 in arithmetic and comparisons
    // Kept until TearDown because name, list and the entries read below point into this struct.
    const RValue info = Keep(Call("particle_get_info", {asset}));
    const RValue* name = Field(info, "name");
    ASSERT_NE(name, nullptr);
    // The asset was built without a name, which is reported as an empty string and not as a
    // missing field.
    EXPECT_STREQ(RValue_StringText(*name), "");
    const RValue* list = Field(info, "emitters");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(KindOf(*list), VALUE_ARRAY);
    // Stops the test on any other length, since the loop reads the raw array without a bounds
    // check.
    ASSERT_EQ(list->pRefArray->m_length, 2);
    for (int i = 0; i < 2; ++i) {
        const RValue& e = list->pRefArray->m_Array[i];
        const RValue* ind = Field(e, "ind");
        ASSERT_NE(ind, nullptr);
        EXPECT_EQ(RefTypeOf(ind->v64), static_cast<uint32_t>(REFID_PARTICLE_EMITTER));
        EXPECT_EQ(RefIndexOf(ind->v64), i);
        // The structs were given as number 1, then number 2. Entry 0 must report 2.0 - 0 = 2 and
        // entry 1 must report 1, while ind still counts 0, 1 along the list.
        EXPECT_EQ(Field(e, "number")->val, 2.0 - i);  // the second template first
    }
}
