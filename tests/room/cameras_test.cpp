// Cameras and their manager: slots, growth and reuse, the follow logic, the
// camera cache behind the default camera, and the room cameras' life.
#include "instance/instance.h"
#include "io/buffer.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/views.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Plain creation doubles the table when it is full (1, 2, 4). Adding at an explicit slot grows it
// differently: slot 10 takes the capacity from 4 straight to 26, not to 8 or 16.
TEST(CameraManagerTest, TableGrowsByDoublingAndReusesFreedSlots) {
    CCameraManager m;
    EXPECT_EQ(m.Capacity(), 1);
    EXPECT_EQ(m.CreateCamera()->GetID(), 0);
    EXPECT_EQ(m.CreateCamera()->GetID(), 1);
    EXPECT_EQ(m.Capacity(), 2);
    EXPECT_EQ(m.CreateCamera()->GetID(), 2);
    EXPECT_EQ(m.Capacity(), 4);
    // Slot 1 is made active first, so that destroying it also shows the active camera lookup
    // turning null instead of returning a stale pointer.
    m.SetActiveCamera(1);
    m.DestroyCamera(1);
    EXPECT_EQ(m.GetActiveCamera(), nullptr);
    EXPECT_EQ(m.GetCamera(1), nullptr);
    EXPECT_EQ(m.CreateCamera()->GetID(), 1);  // the freed slot
    // A slot below the first free search slot is never handed out again.
    m.DestroyCamera(0);
    // Slot 0 is empty but now lies below the search start. Slots 1 and 2 are taken, so the next
    // camera gets 3, which still fits the capacity of 4.
    m.SetFirstFreeSlot(1);
    EXPECT_EQ(m.CreateCamera()->GetID(), 3);
    m.AddCameraToList(new CCamera(), 10);
    EXPECT_EQ(m.Capacity(), 26);
    EXPECT_EQ(m.GetCamera(10)->GetID(), 10);
    EXPECT_EQ(m.GetCamera(-1), nullptr);
}

TEST(CameraManagerTest, RoomClonesGoAtRoomEndUnlessKept) {
    CCameraManager m;
    CCamera* source = m.CreateCamera();
    source->m_viewW = 320;
    // The source sits in slot 0, below the first free slot, and outlives EndRoom without its keep
    // flag. The clones land at slot 1 or above, where only the flag saves them.
    m.SetFirstFreeSlot(1);
    CCamera* dropped = m.CloneCamera(source->GetID());
    CCamera* kept = m.CloneCamera(source->GetID());
    ASSERT_NE(dropped, nullptr);
    kept->m_keepAtRoomEnd = true;
    EXPECT_EQ(dropped->m_viewW, 320);
    // The ids are read before EndRoom because the dropped camera is gone afterwards and its
    // pointer must not be used.
    const int32_t droppedId = dropped->GetID(), keptId = kept->GetID();
    m.EndRoom();
    EXPECT_EQ(m.GetCamera(droppedId), nullptr);
    EXPECT_NE(m.GetCamera(keptId), nullptr);
    EXPECT_NE(m.GetCamera(source->GetID()), nullptr);
}

// The follow update against a 100 x 100 view at (vx, 0) over an instance at
// (ix, 50), border bx, horizontal speed sx, in a room (0: no room).
TEST(CameraFollowTest, ViewKeepsTheInstanceInsideItsBorder) {
    struct Case {
        const char* what;
        float vx, ix, bx, sx;
        int32_t roomWidth;
        float want;
    };
    // With a view 100 wide: right border 200 + 10 - 100 = 110, left border 120 - 10 = 110, centred
    // 200 - 50 = 150. Speed -1 means no limit, while 4 caps the move towards 110 at 4. In the last
    // row the right edges line up, 60 - 100 = -40, so the room's limit wins over the clamp at 0.
    const Case cases[] = {
        {"inside: no move", 0, 50, 10, -1, 0, 0},
        {"past the right border", 0, 200, 10, -1, 0, 110},
        {"past the left border", 150, 120, 10, -1, 0, 110},
        {"border at least half the view: centred", 0, 200, 60, -1, 0, 150},
        {"speed limit", 0, 200, 10, 4, 0, 4},
        {"clamped at 0", 50, 5, 10, -1, 0, 0},
        {"clamped to the room", 0, 990, 10, -1, 1000, 900},
        {"view wider than the room", 0, 10, 10, -1, 60, -40},
    };
    CRoom room;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* inst = new CInstance(c.ix, 50.0f, 123456, -1, false);
        // The camera knows its target only by number, so the instance has to be in the id table
        // before CameraUpdate can follow it.
        CInstance::ms_ID2Instance.Insert(inst);
        room.m_width = c.roomWidth;
        room.m_height = 1000;
        Run_Room = c.roomWidth > 0 ? &room : nullptr;
        CCamera cam;
        cam.m_viewX = c.vx, cam.m_viewW = 100, cam.m_viewH = 100;
        cam.m_borderX = c.bx, cam.m_borderY = 10;
        cam.m_speedX = c.sx, cam.m_speedY = -1;
        cam.m_target = 123456;
        cam.CameraUpdate();
        EXPECT_FLOAT_EQ(cam.GetViewX(), c.want);
        EXPECT_FALSE(cam.IsViewDirty());
        // Run_Room and the id table are global. Both are reset before the instance is deleted, so
        // no later case finds a dangling entry or an old room.
        Run_Room = nullptr;
        CInstance::ms_ID2Instance.Remove(123456);
        delete inst;
    }
}

TEST(CameraFollowTest, UpdateScriptOrAMissingTargetLeavesTheView) {
    CCamera cam;
    cam.m_viewW = cam.m_viewH = 100;
    cam.m_target = 50;  // an object with no instance
    cam.CameraUpdate();
    EXPECT_EQ(cam.GetViewX(), 0);
    // At x = 500 the instance is outside the view, which spans 0 to 100, so the view staying at 0
    // is down to the update script.
    auto* inst = new CInstance(500.0f, 50.0f, 123457, -1, false);
    CInstance::ms_ID2Instance.Insert(inst);
    cam.m_target = 123457;
    RValue script{};
    script.kind = VALUE_REAL;
    script.val = 3;  // runs nothing without a script instance, but counts as run
    ASSERT_TRUE(cam.SetUpdateScript(script));
    cam.CameraUpdate();
    EXPECT_EQ(cam.GetViewX(), 0);
    CInstance::ms_ID2Instance.Remove(123457);
    delete inst;
}

// The cache and its frame counter are global. Clearing on both sides keeps entries from leaking
// into or out of a test.
class CameraCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ClearCameraCache(); }
    void TearDown() override {
        ClearCameraCache();
        g_CameraCacheFrame = 0;
    }
    // The frame is set before caching because it decides the entry's age. The camera is a local
    // that dies on return, so later hits depend on the cache holding its own copy.
    static void Store(float x, int64_t frame) {
        g_CameraCacheFrame = frame;
        CCamera c;
        c.m_viewX = x, c.m_viewW = 64, c.m_viewH = 64;
        c.BuildView();
        CacheCamera(&c);
    }
};

TEST_F(CameraCacheTest, HitsWithinTheEpsilonAndReplacesTheOldestEntry) {
    // Entries x = 0, 10, ... 150 get frames 1 to 16 and fill the cache, so one more store has to
    // replace something.
    for (int i = 0; i < 16; ++i) Store(static_cast<float>(i * 10), i + 1);
    g_CameraCacheFrame = 30;
    CCamera* hit = FindCachedCamera(0.000001f, 0, 64, 64, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetViewX(), 0);
    EXPECT_EQ(FindCachedCamera(0.001f, 0, 64, 64, 0), nullptr);
    EXPECT_EQ(FindCachedCamera(0, 0, 64, 64, 1), nullptr);
    // Entry 0 was refreshed by the hit: the oldest is now the one for x = 10.
    Store(999, 31);
    EXPECT_EQ(FindCachedCamera(10, 0, 64, 64, 0), nullptr);
    EXPECT_NE(FindCachedCamera(0, 0, 64, 64, 0), nullptr);
    EXPECT_NE(FindCachedCamera(999, 0, 64, 64, 0), nullptr);
}

TEST_F(CameraCacheTest, PointingACameraTwiceTakesTheCachedMatrices) {
    CCamera a, b;
    UpdateCamera(10, 20, 300, 200, 0, &a);
    UpdateCamera(10, 20, 300, 200, 0, &b);
    // Exact equality is meant: the second camera takes the stored matrices rather than similar
    // ones.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.GetViewProjMat().m[i], b.GetViewProjMat().m[i]);
    EXPECT_EQ(b.GetViewX(), 10);
    EXPECT_EQ(b.GetViewHeight(), 200);
}

}  // namespace

namespace {

TEST(CameraSaveTest, SavedCamerasComeBackInTheirSlotsWithoutMethodScripts) {
    CCameraManager saved;
    saved.CreateCamera();
    CCamera* c = saved.CreateCamera();
    c->m_viewX = 12, c->m_viewW = 320, c->m_viewH = 240, c->m_angle = 15, c->m_target = 100007;
    c->BuildView();
    RValue script{};
    script.kind = VALUE_REAL;
    script.val = 4;
    ASSERT_TRUE(c->SetBeginScript(script));
    // Emptying slot 0 makes the save start with a gap, so the load must put the other camera back
    // in slot 1 and not pack it into slot 0.
    saved.DestroyCamera(0);
    IBuffer buffer(64, eBuffer_Format_Grow, 1);
    saved.Serialize(&buffer);
    // Writing leaves the position at the end; without the rewind the load would start past the
    // data.
    buffer.Seek(0, 0);

    CCameraManager loaded;
    loaded.CreateCamera();  // replaced by what the save holds
    ASSERT_TRUE(loaded.DeSerialize(&buffer));
    EXPECT_EQ(loaded.GetCamera(0), nullptr);
    CCamera* back = loaded.GetCamera(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetViewX(), 12);
    EXPECT_EQ(back->GetViewAngle(), 15);
    EXPECT_EQ(back->m_target, 100007);
    EXPECT_EQ(back->m_beginScript.val, 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back->GetViewProjMat().m[i], c->GetViewProjMat().m[i]);

    // A record cut short is dropped; a slot number past the saved-table bound is refused.
    IBuffer cut(8, eBuffer_Format_Grow, 1);
    saved.Serialize(&cut);
    CCameraManager partial;
    // Only the first 40 bytes are kept, which ends inside the record of slot 1. The vector is
    // declared before the buffer over it and so outlives that buffer.
    std::vector<uint8_t> bytes(cut.m_pData, cut.m_pData + 40);
    IBuffer shortBuffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
    partial.DeSerialize(&shortBuffer);
    EXPECT_EQ(partial.GetCamera(1), nullptr);
}

}  // namespace
