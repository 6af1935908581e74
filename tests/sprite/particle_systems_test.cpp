// Particle systems and emitters: ids of the table, emitter slots, direct
// particles, bursts from assets, and the two chunk readers.
#include "particle_fixture.h"
#include "particle_writer.h"

#include "core/game_data.h"

#include <climits>
#include <functional>

namespace {

// Loads emitter and system chunks from images built in memory, next to plain tests of the tables
// behind systems, emitters and assets. Load installs the image in the globals that describe the
// game file, reads the emitters and then the systems that refer to them by index, and TearDown
// clears those globals again. What a load leaves behind is templates, particle types and assets;
// MakeInstance or a burst turns an asset into live emitters. The table tests use the base fixture
// and need no image.
class ParticleChunkTest : public ParticleTest {
protected:
    void TearDown() override {
        // These globals point into m_image, which is destroyed with the fixture, so they must not
        // outlast the test.
        g_pWADBaseAddress = nullptr;
        g_pWADEndAddress = nullptr;
        g_nWADFileLength = 0;
        GameFile_ResetFailures();
        ParticleTest::TearDown();
    }
    // Reads the two chunks of the image (those it has).
    bool Load(vqgame::Image& image) {
        // A copy in the fixture keeps the bytes in place until the test ends, whatever the caller
        // does with its own image. The base address is taken from the copy, not from the argument.
        m_image = image;
        uint8_t* base = m_image.bytes.data();
        g_pWADBaseAddress = base;
        g_nWADFileLength = m_image.bytes.size();
        g_pWADEndAddress = base + m_image.bytes.size();
        GameFile_ResetFailures();
        bool ok = true;
        if (m_image.labels.count("PSEM"))
            ok = ParticleSystem_Emitters_Load(base + m_image.At("PSEM"), m_image.U32(m_image.At("PSEM@header") + 4), base);
        // Systems come second and are skipped when the emitters failed, since their records name
        // emitters by index. The length passed on is the word 4 bytes into the chunk header.
        if (ok && m_image.labels.count("PSYS"))
            ok = ParticleSystems_Load(base + m_image.At("PSYS"), m_image.U32(m_image.At("PSYS@header") + 4), base);
        return ok;
    }
    vqgame::Image m_image;
};

// A type that lives long and does not move.
int32_t StillType() {
    const int32_t t = ParticleType_Create();
    // A life of 1000 outlasts the few updates of these tests, so a count changes only when a test
    // makes or removes particles.
    ParticleType_Life(t, 1000, 1000);
    return t;
}

}  // namespace

TEST_F(ParticleTest, DirectIdsReuseTheLowestSlot) {
    EXPECT_EQ(System(), 0);
    EXPECT_EQ(System(), 1);
    EXPECT_EQ(System(), 2);
    ParticleSystem_Destroy(1);
    EXPECT_FALSE(ParticleSystem_Exists(1));
    EXPECT_EQ(System(), 1);
    // Counts living systems: three made, one destroyed, one made again in the gap.
    EXPECT_EQ(ParticleSystem_Number(), 3);
}

TEST_F(ParticleTest, SortedIdsAreFoundAndTheCapacityFollowsTheCount) {
    // The ids come from the caller and arrive out of order, so the table has to sort them on
    // insertion.
    for (int32_t id : {0x800005, 0x800001, 0x800003}) EXPECT_EQ(ParticleSystem_Create(-1, false, id), id);
    // Three entries need a capacity of 4, as it grows by doubling.
    EXPECT_EQ(g_particleSystemManager.SortedCapacity(), 4);
    for (int32_t id : {0x800001, 0x800003, 0x800005}) ASSERT_NE(ParticleSystem_Get(id), nullptr) << id;
    // This id lies between two that exist, so a search that stops at the nearest entry would
    // wrongly return a neighbour.
    EXPECT_EQ(ParticleSystem_Get(0x800004), nullptr);
    EXPECT_EQ(ParticleSystem_Get(-1), nullptr);
    ParticleSystem_Destroy(0x800003);
    ParticleSystem_Destroy(0x800005);  // one left of capacity 4: halves
    EXPECT_EQ(g_particleSystemManager.SortedCapacity(), 2);
    EXPECT_NE(ParticleSystem_Get(0x800001), nullptr);
    EXPECT_EQ(ParticleSystem_Get(0x800005), nullptr);
    const std::vector<RParticleSystem*> all = g_particleSystemManager.All();
    ASSERT_EQ(all.size(), 1u);
}

TEST_F(ParticleTest, ClearResetsPropertiesAndFreesEmitters) {
    const int32_t s = System();
    ParticleSystem_Emitter_Create(s);
    ParticleSystem_Position(s, 5, 6);
    // Every property checked further down is first moved off its default; otherwise the clear
    // could do nothing and still pass.
    ParticleSystem_Color(s, 0x123456, 0.5f);
    ParticleSystem_DrawOrder(s, false);
    EXPECT_EQ(activeParticleEmitters, 1);
    ParticleSystem_Clear(s, false);
    const RParticleSystem* r = ParticleSystem_Get(s);
    EXPECT_EQ(r->EmitterCount(), 0);
    // The global count of active emitters has to fall when the clear frees them, not just when
    // they are destroyed one by one.
    EXPECT_EQ(activeParticleEmitters, 0);
    EXPECT_EQ(r->x, 0.0f);
    EXPECT_EQ(r->colour, 0xFFFFFFu);
    EXPECT_EQ(r->alpha, 1.0f);
    EXPECT_TRUE(r->oldtonew);
}

TEST_F(ParticleTest, DyingEmitterKeepsItsSlotUntilItsParticlesAreGone) {
    const int32_t s = System();
    const int32_t t = ParticleType_Create();
    ParticleType_Life(t, 3, 3);
    const int32_t e = ParticleSystem_Emitter_Create(s);
    ParticleSystem_Emitter_Burst(s, e, t, 2);
    // The emitter still holds two living particles, so it is marked as gone for callers while its
    // slot stays taken.
    ParticleSystem_Emitter_Destroy(s, e);
    EXPECT_FALSE(ParticleSystem_Emitter_Exists(s, e));
    // Slot 0 is not free yet, so the new emitter gets 1. Reusing 0 here would mix the dying
    // particles with those of a stranger.
    EXPECT_EQ(ParticleSystem_Emitter_Create(s), 1);
    ParticleSystem_Emitter_Destroy(s, 1);
    EXPECT_EQ(ParticleSystem_Particles_Count(s), 2);
    ParticleSystem_Update(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_Particles_Count(s), 2);  // still alive and updated
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->parts.particles[0]->age, 2);
    // The third update ends the life of 3, which empties the dying emitter and releases its slot
    // for the create below.
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_Particles_Count(s), 0);
    EXPECT_EQ(ParticleSystem_Emitter_Create(s), 0);
}

TEST_F(ParticleTest, DirectParticlesGoToTheFirstEnabledEmitter) {
    const int32_t s = System();
    const int32_t t = StillType();
    const int32_t e = ParticleSystem_Emitter_Create(s);
    // With the sole emitter disabled, the direct particles have nowhere to go and the system has
    // to add a second one.
    ParticleSystem_Emitter_Enable(s, e, false);
    ParticleSystem_Particles_Create(s, 3, 4, t, 5);
    const RParticleSystem* r = ParticleSystem_Get(s);
    ASSERT_EQ(r->EmitterCount(), 2);
    EXPECT_EQ(r->emitters[0]->parts.count, 0);
    EXPECT_EQ(r->emitters[1]->parts.count, 5);
    EXPECT_EQ(r->emitters[1]->parts.particles[4]->x, 3.0f);
    // Room for at least 100 more than the 5 made, so that a run of small direct calls does not
    // grow the array each time.
    EXPECT_GE(r->emitters[1]->parts.capacity, 105);

    ParticleSystem_Particles_Create_Color(s, 0, 0, t, 0x0000FF, 1);
    // Index 5 follows the first five: the second call found the enabled emitter and did not add a
    // third.
    const RParticle* p = r->emitters[1]->parts.particles[5];
    EXPECT_EQ(p->colour, 0x0000FFu);
    // A colour given in the call replaces the type's own colour mode, so the type's colours do not
    // overwrite it later.
    EXPECT_EQ(p->colmode, ePartColour_One);

    ConsoleCaptureScope console;
    ParticleSystem_Particles_Create(s, 0, 0, 99, 1);
    ParticleSystem_Particles_Create(77, 0, 0, t, 1);
    ParticleSystem_Emitter_Stream(77, 0, t, 1);
    ParticleSystem_Emitter_Stream(s, 9, t, 1);
    EXPECT_TRUE(ConsoleCapture::Has("part_particles_create :: particle type does not exist!"));
    EXPECT_TRUE(ConsoleCapture::Has("part_particles_create :: particle system does not exist!"));
    EXPECT_TRUE(ConsoleCapture::Has("part_emitter_stream :: particle system does not exist!"));
    EXPECT_TRUE(ConsoleCapture::Has("part_emitter_stream :: specified emitter does not exist"));
    // Five and one from the valid calls: the failing ones report and add nothing.
    EXPECT_EQ(ParticleSystem_Particles_Count(s), 6);
    ParticleSystem_Particles_Clear(s);
    EXPECT_EQ(ParticleSystem_Particles_Count(s), 0);
}

TEST_F(ParticleTest, AssetBurstPairsTheLastTemplateWithTheFirstEmitter) {
    const int32_t t0 = StillType(), t1 = StillType(), t2 = StillType();
    CParticleSystem* a = CParticleSystem::Create();
    for (int32_t t : {t0, t1, t2}) {
        auto* tpl = new SEmitter();
        tpl->number = 1;
        tpl->parttype = t;
        // The x position encodes the type, so each particle can be traced back to the template it
        // came from.
        tpl->xmin = tpl->xmax = 10.0f * t;
        // The index is the table size before the push below, so these two lines must keep their
        // order.
        a->m_emitters.push_back(static_cast<int32_t>(g_PSEmitters.size()));
        g_PSEmitters.push_back(tpl);
    }
    const int32_t s = System();
    // One emitter exists before the burst; it is reused for the last template, and two more are
    // added for the others.
    ParticleSystem_Emitter_Create(s);
    ParticleSystem_Particles_Burst(s, 100, 200, a->m_index);
    const RParticleSystem* r = ParticleSystem_Get(s);
    ASSERT_EQ(r->EmitterCount(), 3);
    const int32_t expected[3] = {t2, t1, t0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r->emitters[i]->parts.count, 1) << i;
        EXPECT_EQ(r->emitters[i]->parts.particles[0]->type, expected[i]);
        // The template's region is relative to the burst point: type 2 gives 100 + 20 = 120.
        EXPECT_EQ(r->emitters[i]->parts.particles[0]->x, 100 + 10.0f * expected[i]);
        EXPECT_EQ(r->emitters[i]->parts.particles[0]->y, 200.0f);
    }
}

TEST_F(ParticleChunkTest, EmitterRecordsMakeTypesAndTemplates) {
    vqgame::GameWriter w;
    vqgame::ParticleEmitterSpec e;
    e.name = "burst";
    e.mode = 1;
    e.number = 3;
    // The record holds a centre and a full size, which the loader turns into bounds: 10 - 40 / 2 =
    // -10 to 30 across, and 20 - 10 / 2 = 15 to 25 down.
    e.cx = 10, e.cy = 20, e.w = 40, e.h = 10;
    // The top byte is alpha: 0x80 is 128, so the first alpha key becomes 128 / 255. The colour
    // parameter keeps all four bytes.
    e.startColour = 0x80FF0000u;
    // Lives are whole steps and lose their fraction: 10.9 becomes 10 and 30.2 becomes 30, with no
    // rounding.
    e.lifeMin = 10.9f, e.lifeMax = 30.2f;
    e.shape = ePartShape_Disk;
    e.gravAmount = 0.5f;
    e.deathType = 2, e.deathNumber = 4;
    // The empty second record becomes a null entry, so the table index still equals the record
    // number.
    vqgame::AddParticleEmitters(w, {e, std::nullopt});
    vqgame::ParticleSystemSpec s;
    s.name = "ps_fire";
    s.xorigin = 7, s.yorigin = -3, s.drawOrder = 1, s.globalSpace = true;
    s.emitters = {0};
    // The empty record comes first here, so the asset has to be found at index 1.
    vqgame::AddParticleSystems(w, {std::nullopt, s});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(Load(image)) << GameFile_FailureMessage();

    ASSERT_EQ(g_PSEmitters.size(), 2u);
    EXPECT_EQ(g_PSEmitters[1], nullptr);
    const SEmitter* tpl = g_PSEmitters[0];
    EXPECT_STREQ(tpl->name, "burst");
    EXPECT_EQ(tpl->mode, 1);
    EXPECT_EQ(tpl->number, 3.0f);
    EXPECT_EQ(tpl->xmin, -10.0f);
    EXPECT_EQ(tpl->xmax, 30.0f);
    EXPECT_EQ(tpl->ymin, 15.0f);
    EXPECT_EQ(tpl->ymax, 25.0f);
    const RParticleType* t = ParticleType_Get(tpl->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colmode, ePartColour_Three);
    EXPECT_EQ(t->colpar[0], 0x80FF0000u);
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
    EXPECT_EQ(t->alpha2, 1.0f);
    EXPECT_EQ(t->life_min, 10);
    EXPECT_EQ(t->life_max, 30);
    EXPECT_EQ(t->shape, ePartShape_Disk);
    EXPECT_EQ(t->grav_amount, 0.5f);
    EXPECT_EQ(t->death_type, 2);
    EXPECT_EQ(t->death_number, 4);

    ASSERT_EQ(CParticleSystem::instances.size(), 2u);
    EXPECT_EQ(CParticleSystem::instances[0], nullptr);
    const CParticleSystem* a = CParticleSystem::Get(1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->m_pName, "ps_fire");
    EXPECT_EQ(a->m_xorigin, 7);
    EXPECT_EQ(a->m_yorigin, -3);
    EXPECT_EQ(a->m_drawOrder, 1);
    EXPECT_TRUE(a->m_globalSpace);
    EXPECT_EQ(a->m_emitters, std::vector<int32_t>{0});
}

TEST_F(ParticleChunkTest, MakeInstanceCopiesTemplatesLastFirstAndBurstsAtOnce) {
    vqgame::GameWriter w;
    vqgame::ParticleEmitterSpec stream, burst, delayed;
    stream.name = "stream";
    stream.mode = 0;
    stream.number = 2;
    burst.mode = 1;
    burst.number = 4;
    delayed.mode = 1;
    delayed.number = 5;
    // A delay of 3 holds this burst back, while the one without a delay goes off as soon as the
    // instance is made.
    delayed.delayMin = delayed.delayMax = 3;
    vqgame::AddParticleEmitters(w, {stream, burst, delayed});
    vqgame::ParticleSystemSpec s;
    s.xorigin = 2;
    s.drawOrder = 1;
    s.emitters = {0, 1, 2};
    vqgame::AddParticleSystems(w, {s});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(Load(image)) << GameFile_FailureMessage();

    // The templates 0, 1, 2 are copied from the end, so the instance holds the delayed burst, the
    // plain burst and the stream, in that order.
    const int32_t id = CParticleSystem::Get(0)->MakeInstance(-1, true, nullptr, -1);
    const RParticleSystem* r = ParticleSystem_Get(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->asset, 0);
    EXPECT_EQ(r->xorigin, 2.0f);
    // Draw order 1 in the asset means newest first, the opposite of the flag on the instance.
    EXPECT_FALSE(r->oldtonew);
    ASSERT_EQ(r->EmitterCount(), 3);
    EXPECT_EQ(r->emitters[0]->delay_left, 3.0);  // the delayed burst waits
    EXPECT_EQ(r->emitters[0]->parts.count, 0);
    // These particles exist before any update has run.
    EXPECT_EQ(r->emitters[1]->parts.count, 4);
    EXPECT_EQ(r->emitters[2]->parts.count, 0);
    EXPECT_STREQ(r->emitters[2]->name, "stream");
    // The pointers differ although the text is equal: the instance owns its copy of the name, so
    // destroying it leaves the template's name intact.
    EXPECT_NE(r->emitters[2]->name, g_PSEmitters[0]->name);
    ParticleSystem_Update(id);  // the stream emits every step
    EXPECT_EQ(r->emitters[2]->parts.count, 2);
    ParticleSystem_Update(id);
    ParticleSystem_Update(id);
    EXPECT_EQ(r->emitters[0]->parts.count, 5);  // the delay ran out on the third step
}

TEST_F(ParticleChunkTest, OutOfRangeNumbersSaturate) {
    vqgame::GameWriter w;
    vqgame::ParticleEmitterSpec e;
    e.lifeMin = -1e20f;
    e.lifeMax = 1e20f;
    // Not a number has no nearest integer, and the loader turns it into 0.
    e.frame = __builtin_nanf("");
    // 3e10 lies beyond a 32-bit integer, so a careless conversion could wrap the delay to a
    // negative one.
    e.delayMin = 0, e.delayMax = 3e10f;
    vqgame::AddParticleEmitters(w, {e});
    vqgame::ParticleSystemSpec s;
    s.emitters = {0, 5, -1};  // indices past the emitters are skipped
    vqgame::AddParticleSystems(w, {s});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(Load(image)) << GameFile_FailureMessage();
    const RParticleType* t = ParticleType_Get(g_PSEmitters[0]->parttype);
    // Converting a float outside the integer range is undefined in C++, so the loader has to limit
    // the value before the cast.
    EXPECT_EQ(t->life_min, INT32_MIN);
    EXPECT_EQ(t->life_max, INT32_MAX);
    EXPECT_EQ(t->frame, 0);
    const int32_t id = CParticleSystem::Get(0)->MakeInstance(-1, true, nullptr, -1);
    // Of the indices 0, 5 and -1 just the first names a template, and the bad ones leave no empty
    // emitter behind.
    ASSERT_EQ(ParticleSystem_Get(id)->EmitterCount(), 1);
    EXPECT_GE(ParticleSystem_Get(id)->emitters[0]->delay_left, 0.0);
}

TEST_F(ParticleChunkTest, RecordsOutsideTheImageFailTheLoad) {
    struct Case {
        const char* what;
        std::function<void(vqgame::Image&)> damage;
    };
    // Each entry spoils one field of an otherwise good image. The first count times a 4-byte entry
    // is exactly 2^32, which wraps to 0 in 32 bits, so the bounds check has to work in a wider
    // type. The large offsets point past the end of the image.
    const std::vector<Case> cases = {
        {"emitter count", [](vqgame::Image& i) { i.PutU32(i.At("PSEM") + 4, 0x40000000u); }},
        {"emitter offset", [](vqgame::Image& i) { i.PutU32(i.At("PSEM") + 8, 0xFFFFFF00u); }},
        {"emitter name", [](vqgame::Image& i) { i.PutU32(i.At("psem:e0"), 0xFFFFFF00u); }},
        {"system offset", [](vqgame::Image& i) { i.PutU32(i.At("PSYS") + 8, 0xFFFFFF00u); }},
        {"system emitter count", [](vqgame::Image& i) { i.PutU32(i.At("psys:s0") + 20, 0x7FFFFFFFu); }},
    };
    for (const Case& c : cases) {
        ForgetParticles();
        vqgame::GameWriter w;
        vqgame::ParticleEmitterSpec e;
        e.name = "e";
        vqgame::AddParticleEmitters(w, {e});
        vqgame::ParticleSystemSpec s;
        s.emitters = {0};
        vqgame::AddParticleSystems(w, {s});
        vqgame::Image image = w.Build();
        // The damage comes after the build, so the writer's own offsets are correct and the
        // spoiled field is the sole reason to fail.
        c.damage(image);
        EXPECT_FALSE(Load(image)) << c.what;
        // Failure is reported in two ways that must agree: the returned false and the flag that
        // Load resets beforehand.
        EXPECT_TRUE(GameFile_Failed()) << c.what;
    }
}

TEST_F(ParticleTest, AssetDeletionFreesOnlyWhatItOwns) {
    // Not entered in the asset's list of owned types, so it has to survive the deletion.
    const int32_t shared = StillType();
    CParticleSystem* a = CParticleSystem::Create();
    const int32_t own = ParticleType_Create();
    a->m_ownedTypes.push_back(own);
    auto* tpl = new SEmitter();
    tpl->parttype = own;
    g_PSEmitters.push_back(tpl);
    // Using a template and owning it are separate lists: this one makes the asset use template 0,
    // the next line makes it responsible for freeing it.
    a->m_emitters.push_back(0);
    a->m_ownedTemplates.push_back(0);
    // Read before the delete, because the object can't be asked afterwards.
    const int32_t index = a->m_index;
    delete a;
    EXPECT_EQ(CParticleSystem::Get(index), nullptr);
    // The slot is set to null and not removed, so the indices other assets hold into the template
    // table stay valid.
    EXPECT_EQ(g_PSEmitters[0], nullptr);
    EXPECT_FALSE(ParticleType_Exists(own));
    EXPECT_TRUE(ParticleType_Exists(shared));
}
