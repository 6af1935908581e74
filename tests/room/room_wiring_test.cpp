// Rooms with their layers: layers built from the record and copied into live
// rooms, instances placed on them, the layers returned when a room goes; the
// play-order queries, room assignment, the layer step and marked instances.
#include "core/gc.h"
#include "instance/instance.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/tilesets.h"
#include "room_writer.h"
#include "room_fixture.h"
#include "core/timing_source.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// rm_a (slot 0): an instance layer naming 100001, a background layer, record
// version 3 with a sequence list; rm_b (slot 1) plain; rm_c (slot 2) plain. The
// play order is 0, 2, 1, 2.
vqgame::GameWriter LayeredGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0, 2, 1, 2};
    w.Header().maxInstanceId = 100002;  // the highest id the records use
    vqgame::RoomSpec a;
    a.name = "rm_a";
    a.instances = {{.x = 1, .y = 2, .objectIndex = 0, .id = 100001},
                   {.x = 3, .y = 4, .objectIndex = 0, .id = 100002}};
    vqgame::LayerSpec inst;
    inst.name = "Instances";
    inst.id = 11;
    inst.type = 2;
    inst.depth = 50;
    inst.instances = {100001};
    vqgame::LayerSpec bg;
    bg.name = "Background";
    bg.id = 12;
    bg.type = 1;
    bg.depth = 100;
    bg.hspeed = 2.0f;
    a.layerList = {inst, bg};
    a.sequences = {4, 7};
    vqgame::RoomSpec b;
    b.name = "rm_b";
    vqgame::RoomSpec c;
    c.name = "rm_c";
    vqgame::AddRoomChunk(w, {a, b, c});
    return w;
}

// Dropped instances are deleted at once, not left to a collector.
using RoomWiringTest = DamagedImageTest<CollectorOffTest>;

int64_t FreeLayers() {
    int64_t n = 0;
    for (CLayer* l = CLayerManager::m_LayerPool.m_Free.m_pFirst; l != nullptr; l = l->m_pNext) ++n;
    return n;
}

}  // namespace

TEST_F(RoomWiringTest, LiveRoomGetsTheDefinitionsLayersAndGivesThemBack) {
    ASSERT_TRUE(StartGame(LayeredGame())) << GameFile_FailureMessage();
    CRoom* def = Room_Data(0);
    // The two layers of the data and the "Sequence" layer its old-style sequence list makes.
    ASSERT_EQ(def->m_Layers.m_Count, 3);
    EXPECT_NE(CLayerManager::GetLayerFromID(def, 11), nullptr);
    ASSERT_EQ(def->m_RecordSequences.m_Count, 2);
    EXPECT_EQ(def->m_RecordSequences.m_pData[1], 7);

    const int64_t freeBefore = FreeLayers();
    auto live = std::make_unique<CRoom>();
    live->Assign(def, true, true);
    ASSERT_EQ(live->m_Layers.m_Count, 3);
    CLayer* instLayer = CLayerManager::GetLayerFromID(live.get(), 11);
    ASSERT_NE(instLayer, nullptr);
    EXPECT_NE(instLayer, CLayerManager::GetLayerFromID(def, 11));  // a copy
    // The record instance that the layer names is on it; the other one waits
    // for the room start to be placed by depth.
    CInstance* named = live->m_Active.m_pFirst;
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->m_ID, 100001);
    EXPECT_NE(named->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(named->m_nLayerID, 11);
    ASSERT_NE(named->m_pNext, nullptr);
    EXPECT_EQ(named->m_pNext->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(live.get(), 100001), 11);

    // A new instance goes onto a dynamic layer of its depth.
    CInstance* added = live->AddInstance(0, 0, 75, 0);
    ASSERT_NE(added, nullptr);
    CLayer* dynamic = CLayerManager::GetLayerFromID(live.get(), added->m_nLayerID);
    ASSERT_NE(dynamic, nullptr);
    EXPECT_TRUE(dynamic->m_dynamic);
    EXPECT_EQ(dynamic->m_depth, 75);

    live.reset();  // every layer the live room took goes back to the pool
    EXPECT_EQ(FreeLayers(), freeBefore);
    EXPECT_EQ(def->m_Layers.m_Count, 3);  // the definition keeps its own
}

TEST_F(RoomWiringTest, DamagedLayerAndSequenceListsFailTheLoad) {
    const uint32_t outside = 0x7FFFFFF0;
    ExpectEachDamageFailsTheLoad(
        LayeredGame(),
        {{"a layer list outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("room:0") + 0x5C, outside); },
          "ROOM: the layers of room"},
         {"a sequence list outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("room:0") + 0x60, outside); },
          "ROOM: room \"rm_a\" has a list"},
         {"a sequence count larger than the image",
          [](vqgame::Image& im) { im.PutU32(im.At("room:0:seqs"), 0x40000000); }, "ROOM: room \"rm_a\" has a list"}});
}

TEST_F(RoomWiringTest, PlayOrderQueriesListAndAssign) {
    ASSERT_TRUE(StartGame(LayeredGame())) << GameFile_FailureMessage();
    // Order 0, 2, 1, 2: Next takes the last occurrence with a successor,
    // Previous the first with a predecessor.
    EXPECT_EQ(Room_Next(0), 2);
    EXPECT_EQ(Room_Next(2), 1);
    EXPECT_EQ(Room_Next(1), 2);
    EXPECT_EQ(Room_Previous(2), 0);
    EXPECT_EQ(Room_Previous(1), 2);
    EXPECT_EQ(Room_Next(7), -1);
    std::vector<int> list = {99};
    Room_List(list);
    EXPECT_EQ(list, (std::vector<int>{99, 0, 1, 2}));

    EXPECT_FALSE(Room_Assign(1, 5));
    EXPECT_FALSE(Room_Assign(-1, 0));
    CRoom* old = Room_Data(1);
    ASSERT_TRUE(Room_Assign(1, 0));
    CRoom* now = Room_Data(1);
    EXPECT_NE(now, old);
    EXPECT_STREQ(Room_Name(1), "rm_b");  // the slot keeps its name
    EXPECT_EQ(now->m_Layers.m_Count, 3);
    EXPECT_EQ(now->m_pInstanceRecords, Room_Data(0)->m_pInstanceRecords);
    EXPECT_EQ(now->m_Active.m_Count, 0);  // a definition holds no live instances
    CRoom* self = Room_Data(0);
    EXPECT_TRUE(Room_Assign(0, 0));  // a room assigned from itself stays as it is
    EXPECT_EQ(Room_Data(0), self);
    EXPECT_EQ(Room_Data(0)->m_Layers.m_Count, 3);
}

TEST(RoomLayerStep, ImageIndexWrapsOnce) {
    struct Case {
        float index;
        int frames;
        float expected;
    };
    for (const Case& c : {Case{-0.5f, 4, 3.5f}, Case{4.2f, 4, 0.2f}, Case{2.0f, 4, 2.0f}, Case{9.0f, 4, 5.0f},
                          Case{1.5f, 0, 1.5f}})
        EXPECT_NEAR(WrapImageIndex(c.index, c.frames), c.expected, 1e-5) << c.index << " " << c.frames;
    EXPECT_EQ(_GetSpriteFrames(3), 0);  // no sprite exists
}

TEST(RoomLayerStep, LayersScrollAndElementsAnimate) {
    CLayerManager::Init();
    g_GameTimer.SetFixedRate(true);
    g_GameTimer.SetFrameRate(50.0);
    auto room = std::make_unique<CRoom>();
    CLayer* layer = CLayerManager::AddLayer(room.get(), 10, "scroll");
    layer->m_hspeed = 1.5f;
    layer->m_vspeed = -2.0f;

    auto* perFrame = CLayerManager::GetNewBackgroundElement();
    perFrame->m_pBackground = new CBackGM();
    perFrame->m_pBackground->imageSpeed = 0.25f;
    perFrame->m_pBackground->speedType = 1;
    auto* perSecond = CLayerManager::GetNewBackgroundElement();
    perSecond->m_pBackground = new CBackGM();
    perSecond->m_pBackground->imageSpeed = 10.0f;
    perSecond->m_pBackground->speedType = 0;
    auto* sprite = CLayerManager::GetNewSpriteElement();
    sprite->m_spriteIndex = 0;
    sprite->m_imageSpeed = 2.0f;
    CLayerManager::AddNewElement(room.get(), layer, perFrame, false);
    CLayerManager::AddNewElement(room.get(), layer, perSecond, false);
    CLayerManager::AddNewElement(room.get(), layer, sprite, false);

    room->UpdateLayers();
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(layer->m_xoffset, 3.0f);
    EXPECT_FLOAT_EQ(layer->m_yoffset, -4.0f);
    EXPECT_FLOAT_EQ(perFrame->m_pBackground->imageIndex, 0.5f);
    EXPECT_FLOAT_EQ(perSecond->m_pBackground->imageIndex, 0.4f);  // 10 frames a second at 50 steps a second
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 4.0f);                  // one frame per game frame, element speed 2

    // A deactivated instance on a room layer ends that layer's pass: the
    // elements after it stand still.
    CInstance inst(0.0f, 0.0f, 424242, -1, false);
    inst.m_Instflags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVE_LIST;
    auto* ie = CLayerManager::GetNewInstanceElement();
    ie->m_instanceID = inst.m_ID;
    ie->m_pInstance = &inst;
    CLayerManager::AddNewElement(room.get(), layer, ie, false);  // an instance element goes first
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(layer->m_xoffset, 4.5f);  // the layer itself still scrolls
    EXPECT_FLOAT_EQ(perFrame->m_pBackground->imageIndex, 0.5f);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 4.0f);
    inst.m_Instflags &= ~INSTANCE_FLAG_DEACTIVATED;
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(perFrame->m_pBackground->imageIndex, 0.75f);
    ie->m_pInstance = nullptr;
    room.reset();
    g_GameTimer.SetFrameRate(0.0);
}

TEST_F(RoomWiringTest, TilemapsAnimateByTheirTilesetsFrameLength) {
    vqgame::GameWriter w;
    vqgame::TilesetSpec animated;
    animated.frameCount = 4;
    animated.tileCount = 1;
    animated.frames = {1, 2, 3, 4};
    animated.frameLength = 100000;  // ten frames a second
    vqgame::TilesetSpec still = animated;
    still.frameLength = 0;  // would divide by zero
    vqgame::AddTilesetChunk(w, {animated, still});
    ASSERT_TRUE(StartGame(w)) << GameFile_FailureMessage();
    g_GameTimer.SetFixedRate(true);
    g_GameTimer.SetFrameRate(20.0);
    CLayerManager::Init();
    auto room = std::make_unique<CRoom>();
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "tiles");
    auto* moving = CLayerManager::GetNewTilemapElement();
    moving->m_backgroundIndex = 0;
    moving->m_animationFrame = 3.0f;
    auto* standing = CLayerManager::GetNewTilemapElement();
    standing->m_backgroundIndex = 1;
    auto* missing = CLayerManager::GetNewTilemapElement();
    missing->m_backgroundIndex = 9;
    for (CLayerElementBase* e : {static_cast<CLayerElementBase*>(moving), static_cast<CLayerElementBase*>(standing),
                                 static_cast<CLayerElementBase*>(missing)})
        CLayerManager::AddNewElement(room.get(), layer, e, false);
    room->UpdateLayers();
    room->UpdateLayers();
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(moving->m_animationFrame, 0.5f);  // 3 + 3 x 0.5, wrapped at 4 frames
    EXPECT_EQ(standing->m_animationFrame, 0.0f);
    EXPECT_EQ(missing->m_animationFrame, 0.0f);
    room.reset();
    g_GameTimer.SetFrameRate(0.0);
}

TEST_F(RoomWiringTest, RemoveMarkedTakesMarkedInstancesFromBothLists) {
    CLayerManager::Init();
    auto room = std::make_unique<CRoom>();
    CInstance* keep = room->AddInstance(0, 0, 0);
    CInstance* gone = room->AddInstance(0, 0, 0);
    CInstance* goneAsleep = room->AddInstance(0, 0, 0);
    goneAsleep->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    room->UpdateActive();
    ASSERT_EQ(room->m_Deactive.m_Count, 1);
    const int32_t goneId = gone->m_ID;
    for (CInstance* i : {gone, goneAsleep}) {
        i->m_Instflags |= INSTANCE_FLAG_MARKED;
        ++CInstance::ms_markedCount;
    }
    g_InstanceChangeDepth.push_back(gone);
    room->RemoveMarked(false);
    EXPECT_EQ(room->m_Active.m_Count, 1);
    EXPECT_EQ(room->m_Active.m_pFirst, keep);
    EXPECT_EQ(room->m_Deactive.m_Count, 0);
    EXPECT_EQ(CInstance::ms_markedCount, 0);
    EXPECT_TRUE(g_InstanceChangeDepth.empty());
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(goneId), nullptr);
}

// An instance destroyed in the step that asked for its deactivation (or its
// activation) is still on its old list: the removal must take it from there.
TEST_F(RoomWiringTest, RemoveMarkedTakesAnInstanceFromItsListWhileAMoveIsPending) {
    struct Case {
        bool asleep;  // on the deactivated list, activation asked for
        int index;    // first or last of its list
    };
    for (const Case c : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 1}}) {
        SCOPED_TRACE(testing::Message() << "asleep " << c.asleep << ", index " << c.index);
        CLayerManager::Init();
        auto room = std::make_unique<CRoom>();
        CInstance* awake[2] = {room->AddInstance(0, 0, 0), room->AddInstance(0, 0, 0)};
        CInstance* asleep[2] = {room->AddInstance(0, 0, 0), room->AddInstance(0, 0, 0)};
        for (CInstance* i : asleep) i->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
        room->UpdateActive();
        ASSERT_EQ(room->m_Deactive.m_Count, 2);
        CInstance** home = c.asleep ? asleep : awake;
        CInstance* gone = home[c.index];
        CInstance* stays = home[1 - c.index];
        gone->m_Instflags ^= INSTANCE_FLAG_DEACTIVATED;  // the move is asked for, not made
        gone->m_Instflags |= INSTANCE_FLAG_MARKED;
        ++CInstance::ms_markedCount;
        room->RemoveMarked(false);
        CInstanceList& own = c.asleep ? room->m_Deactive : room->m_Active;
        CInstanceList& other = c.asleep ? room->m_Active : room->m_Deactive;
        CInstance** otherPair = c.asleep ? awake : asleep;
        EXPECT_EQ(own.m_Count, 1);
        EXPECT_EQ(own.m_pFirst, stays);
        EXPECT_EQ(own.m_pLast, stays);
        EXPECT_EQ(stays->m_pNext, nullptr);
        EXPECT_EQ(stays->m_pPrev, nullptr);
        EXPECT_EQ(other.m_Count, 2);
        EXPECT_EQ(other.m_pFirst, otherPair[0]);
        EXPECT_EQ(other.m_pLast, otherPair[1]);
        EXPECT_EQ(otherPair[0]->m_pNext, otherPair[1]);
    }
}
