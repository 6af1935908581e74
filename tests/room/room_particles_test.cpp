// Particle systems on room layers in running games: a particle-system asset
// placed on a room layer makes its system when the room starts, updates each
// step and is drawn by its layer with the built-in shape images (compared with
// a golden frame); persistent systems follow their layer's name into the next
// room while the others are destroyed.
#include "golden.h"
#include "particle_writer.h"
#include "room_fixture.h"
#include "room_writer.h"

#include "core/game_globals.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/frame_loop.h"
#include "runner/game_step.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kSystemId = 0x800010;

class RoomParticlesTest : public CollectorOffTest {
protected:
    void SetUp() override {
        CollectorOffTest::SetUp();
        g_HeadlessGraphics = true;
    }

    // One burst emitter per shape, each at its own place around the element.
    static vqgame::ParticleEmitterSpec Burst(int32_t shape, float x, float y, uint32_t colour) {
        vqgame::ParticleEmitterSpec e;
        e.mode = 1;
        e.number = 1;
        e.cx = x, e.cy = y;
        e.shape = shape;
        e.sizeXMin = e.sizeXMax = e.sizeYMin = e.sizeYMax = 0.4f;
        e.startColour = e.midColour = e.endColour = colour;
        return e;
    }

    bool StartRooms() {
        vqgame::GameWriter& w = m_writer;
        w.Header().width = w.Header().height = 64;
        vqgame::AddParticleEmitters(w, {Burst(ePartShape_Disk, -16, -16, 0xFF0000FFu),
                                        Burst(ePartShape_Star, 16, -16, 0xFF00FFFFu),
                                        Burst(ePartShape_Ring, -16, 16, 0xFFFF8000u),
                                        Burst(ePartShape_Snow, 16, 16, 0xFFFFFFFFu)});
        vqgame::ParticleSystemSpec ps;
        ps.name = "ps_shapes";
        ps.emitters = {0, 1, 2, 3};
        vqgame::AddParticleSystems(w, {ps});

        vqgame::RoomSpec first;
        first.name = "rm_first";
        first.width = first.height = 64;
        vqgame::LayerSpec effects;
        effects.name = "Effects", effects.id = 1, effects.type = 3, effects.depth = 100;
        vqgame::LayerParticleSpec element;
        element.instanceIndex = kSystemId, element.asset = 0, element.x = 32, element.y = 32;
        effects.particles = {element};
        first.layerList = {effects};
        vqgame::RoomSpec second;
        second.name = "rm_second";
        second.width = second.height = 64;
        vqgame::LayerSpec other;
        other.name = "Other", other.id = 7, other.type = 3, other.depth = 300;
        second.layerList = {other};
        vqgame::AddRoomChunk(w, {first, second});
        w.Header().rooms = {0, 1};
        return StartGame(w);
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) iPad_Process();
    }

    vqgame::GameWriter m_writer;
};

}  // namespace

TEST_F(RoomParticlesTest, AssetOnALayerRunsAndDrawsItsShapes) {
    ASSERT_TRUE(StartRooms()) << ConsoleCapture::All();
    const RParticleSystem* s = ParticleSystem_Get(kSystemId);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->asset, 0);
    EXPECT_TRUE(s->destroyAtRoomEnd);
    EXPECT_EQ(ParticleSystem_Particles_Count(kSystemId), 4);
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Effects");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(ParticleSystem_GetLayer(kSystemId), layer->m_id);
    Frames(1);
    EXPECT_EQ(s->emitters[0]->parts.particles[0]->age, 1);
    // The element's position moves the system: its transform carries (32, 32).
    EXPECT_EQ(s->matrix.m[12], 32.0f);
    EXPECT_EQ(s->matrix.m[13], 32.0f);
    EXPECT_TRUE(golden::Matches("particles", golden::ReadFrame(64, 64), 64, 64));
}

TEST_F(RoomParticlesTest, PersistentSystemsFollowTheirLayerNameIntoTheNextRoom) {
    ASSERT_TRUE(StartRooms()) << ConsoleCapture::All();
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Effects");
    ASSERT_NE(layer, nullptr);
    const int32_t kept = ParticleSystem_Create(layer->m_id, true, -1);
    const int32_t dropped = ParticleSystem_Create(layer->m_id, false, -1);
    const int32_t floating = ParticleSystem_Create(-1, true, -1);
    ParticleSystem_Depth(floating, -40);
    ParticleSystem_Depth(floating, -40);
    EXPECT_EQ(g_ParticleDepthChangeCount, 1);  // listed once
    Frames(1);
    ASSERT_GE(kept, 0);
    ASSERT_GE(dropped, 0);
    EXPECT_EQ(ParticleSystem_Get(kept)->depth, 100.0f);
    New_Room = 1;
    Frames(2);
    ASSERT_EQ(Current_Room, 1);
    EXPECT_FALSE(ParticleSystem_Exists(dropped));
    EXPECT_FALSE(ParticleSystem_Exists(kSystemId));  // the room's own system is gone with its room
    ASSERT_TRUE(ParticleSystem_Exists(kept));
    // The next room has no "Effects" layer: one is made at the system's depth.
    CLayer* again = CLayerManager::GetLayerFromName(Run_Room, "Effects");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_depth, 100);
    EXPECT_EQ(ParticleSystem_GetLayer(kept), again->m_id);
    ASSERT_TRUE(ParticleSystem_Exists(floating));
    CLayer* at = nullptr;
    CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(floating)->elementId, &at);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->m_depth, -40);
}

TEST_F(RoomParticlesTest, ClearWithMoveEndsOnALayerAtDepthZero) {
    ASSERT_TRUE(StartRooms()) << ConsoleCapture::All();
    CLayer* effects = CLayerManager::GetLayerFromName(Run_Room, "Effects");
    ASSERT_NE(effects, nullptr);
    const int32_t onLayer = ParticleSystem_Create(effects->m_id, true, -1);
    const int32_t atZero = ParticleSystem_Create(-1, true, -1);
    const int32_t element = ParticleSystem_Get(atZero)->elementId;
    ParticleSystem_Clear(atZero, true);
    EXPECT_EQ(ParticleSystem_Get(atZero)->elementId, element);  // already at depth 0: kept
    ParticleSystem_Clear(onLayer, true);
    CLayer* now = nullptr;
    ASSERT_NE(CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(onLayer)->elementId, &now), nullptr);
    EXPECT_EQ(now->m_depth, 0);
    // A layer id of no layer makes no system.
    EXPECT_EQ(ParticleSystem_Create(999, true, -1), -1);
    ParticleSystem_Layer(atZero, effects->m_id);
    EXPECT_EQ(ParticleSystem_GetLayer(atZero), effects->m_id);
    EXPECT_EQ(ParticleSystem_Get(atZero)->depth, 100.0f);
}
