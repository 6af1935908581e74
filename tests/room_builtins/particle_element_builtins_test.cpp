// Particle system elements: placement setters and getters with their defaults,
// the lookup by name, and the live system and asset behind an element.
#include "element_builtins_fixture.h"

#include "sprite/particle_systems.h"

namespace {

class ParticleElementTest : public ElementBuiltinsTest {
protected:
    // The particle system manager is a global, so a system added by a test would outlive it and
    // could be seen by the next one. It is emptied before the base fixture tears down, also when a
    // failed ASSERT has left the test body early.
    void TearDown() override {
        g_particleSystemManager.RemoveAll();
        ElementBuiltinsTest::TearDown();
    }
};

TEST_F(ParticleElementTest, SettersStoreAndGettersReadBack) {
    CLayer* l = AddLayer("fx", 0);
    const double id = Put(l, CLayerManager::GetNewParticleElement());
    struct Case {
        const char* set;
        double value;
        const char* get;
        double expected;
    };
    // Rows run in order on one element, so the second blend row overwrites the first. A blend of
    // -1 is kept as 32 set bits and read back unsigned, which gives 4294967295. EXPECT_EQ compares
    // exactly, so the 0.1 row has to expect the widened float and not the double 0.1.
    const Case cases[] = {
        {"layer_particle_xscale", 2, "layer_particle_get_xscale", 2},
        {"layer_particle_yscale", 0.1, "layer_particle_get_yscale", static_cast<double>(0.1f)},  // stored as a float
        {"layer_particle_angle", 45, "layer_particle_get_angle", 45},
        {"layer_particle_blend", 0xFF0000, "layer_particle_get_blend", 16711680},
        {"layer_particle_blend", -1, "layer_particle_get_blend", 4294967295.0},
        {"layer_particle_alpha", 0.5, "layer_particle_get_alpha", 0.5},
        {"layer_particle_x", 30, "layer_particle_get_x", 30},
        {"layer_particle_y", -4, "layer_particle_get_y", -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // The setter returns -1 on success too, so only the getter below shows that the value
        // arrived.
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1);
        EXPECT_EQ(Call(c.get, {Num(id)}), c.expected);
    }
}

TEST_F(ParticleElementTest, NotFoundGivesFamilyDefaultsAndWrongCountMinusOne) {
    CLayer* l = AddLayer("fx", 0);
    auto* sprite = CLayerManager::GetNewSpriteElement();
    const double spriteId = Put(l, sprite);
    // The id is valid but belongs to a sprite. Since -1 is also the success result, the untouched
    // m_x is what proves that nothing was written.
    EXPECT_EQ(Call("layer_particle_x", {Num(spriteId), Num(9)}), -1);
    EXPECT_EQ(sprite->m_x, 0.0f);
    struct Case {
        const char* get;
        double fallback;
    };
    const Case cases[] = {
        {"layer_particle_get_xscale", 1}, {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 0},
        {"layer_particle_get_blend", 0},  {"layer_particle_get_alpha", 0},  {"layer_particle_get_x", 0},
        {"layer_particle_get_y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.get);
        // An id with no element and an id of the wrong kind give the same fallback, while a wrong
        // count gives -1. For xscale that is 1, 1 and -1.
        EXPECT_EQ(Call(c.get, {Num(spriteId + 30)}), c.fallback);
        EXPECT_EQ(Call(c.get, {Num(spriteId)}), c.fallback);  // another kind
        EXPECT_TRUE(Reports(Error(c.get, {}), std::string(c.get) + "() - wrong number of arguments"));
        ResetShownErrors();
        EXPECT_EQ(Call(c.get, {}), -1);
    }
}

TEST_F(ParticleElementTest, GetIdStopsAtTheFirstElementOfThatName) {
    CLayer* l = AddLayer("fx", 0);
    // A new element goes in front of the ones added before it: the sprite leads.
    const double particle = Put(l, CLayerManager::GetNewParticleElement(), "Fire");
    Put(l, CLayerManager::GetNewSpriteElement(), "fire");
    // The next check means something only if the sprite comes first: the lookup then meets "fire"
    // on the sprite and gives up, instead of going on to the particle element behind it.
    ASSERT_EQ(l->m_elements.m_pFirst->m_type, eLayerElementType_Sprite);
    EXPECT_EQ(Call("layer_particle_get_id", {Str("fx"), Str("fire")}), -1);
    CLayer* only = AddLayer("only", 1);
    const double alone = Put(only, CLayerManager::GetNewParticleElement(), "Fire");
    EXPECT_EQ(Call("layer_particle_get_id", {Str("only"), Str("FIRE")}), alone);
    EXPECT_EQ(Call("layer_particle_get_id", {Str("missing"), Str("fire")}), -1);
    // Ids differ between layers, so the match on "only" cannot be the element on "fx".
    EXPECT_NE(particle, alone);
}

TEST_F(ParticleElementTest, InstanceAndSystemRefs) {
    CLayer* l = AddLayer("fx", 0);
    auto* e = CLayerManager::GetNewParticleElement();
    const double id = Put(l, e);
    RParticleSystem* ps = g_particleSystemManager.Add(-1);
    ps->asset = 3;
    // The element holds just the id of its system. The asset number 3 sits in the system itself,
    // so the second getter depends on the manager still knowing that id.
    e->m_systemID = ps->id;
    auto refOf = [&](const char* name, double arg) {
        RValue r = Value(name, {Num(arg)});
        // The kind is checked inside the lambda, so the cases with nothing to name must also come
        // back as a reference, one holding -1, and not as a plain number.
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_REF);
        return r.v64;
    };
    EXPECT_EQ(refOf("layer_particle_get_instance", id), MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE, ps->id));
    EXPECT_EQ(refOf("layer_particle_get_system", id), MakeRef(REFID_PARTICLE_SYSTEM_RESOURCE, 3));
    // The system goes: the element keeps its old id, and no asset can be named.
    const int32_t old = ps->id;
    // ps is not used after this call, which is why its id was copied first.
    g_particleSystemManager.Remove(old);
    EXPECT_EQ(refOf("layer_particle_get_instance", id), MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE, old));
    EXPECT_EQ(refOf("layer_particle_get_system", id), MakeRef(REFID_PARTICLE_SYSTEM_RESOURCE, -1));
    EXPECT_EQ(refOf("layer_particle_get_instance", id + 9), MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE, -1));
}

}  // namespace
