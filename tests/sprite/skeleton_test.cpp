// Skeletons: reading the skeleton and atlas texts, posing at given times, skins,
// mixing, the frame-to-time mapping of skeleton instances, slot colours,
// attachments, events, bounds and collisions, and drawing through the recorder.
#include "sprite_fixture.h"
#include "skeleton_writer.h"

#include "core/memory_manager.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/skeleton_sprite.h"

#include "io/file_dirs.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>

namespace {

constexpr float kEps = 1e-4f;

class SkeletonTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        spBone_setYDown(0);
        m_texture = WhiteTexture(64, 32);
        m_entry = ZZTPageEntry{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, static_cast<int16_t>(m_texture)};
        m_owner.m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*), true));
        m_owner.m_ppTPE[0] = &m_entry;
        m_owner.m_numTPE = 1;
        m_owner.SetFrameCount(1);
        m_owner.SetKind(eSpriteKind_Skeleton);
        m_owner.m_playbackSpeed = 30;
        m_body = vqgame::SkeletonRecordBody(vqgame::TestSkeletonJson(), vqgame::TestSkeletonAtlas(), {{64, 32, 0}});
        m_sprite = std::make_unique<CSkeletonSprite>(
            m_body.data(), static_cast<int32_t>(vqgame::TestSkeletonJson().size()),
            static_cast<int32_t>(vqgame::TestSkeletonAtlas().size()), 1, &m_owner);
        ASSERT_TRUE(m_sprite->HasData()) << m_sprite->m_json->error;
    }
    void TearDown() override {
        m_sprite.reset();
        spBone_setYDown(0);
        CSkeletonSprite::ms_drawInstance = nullptr;
        SpriteRecordingTest::TearDown();
    }

    static void SetNormalBlend() {
        g_States.SetRenderState(eRS_SrcBlend, 5);
        g_States.SetRenderState(eRS_DestBlend, 6);
        g_States.SetRenderState(eRS_SrcBlendAlpha, 5);
        g_States.SetRenderState(eRS_DestBlendAlpha, 6);
    }
    spBone* Bone(CSkeletonInstance& si, const char* name) { return spSkeleton_findBone(si.m_skeleton, name); }
    // Applies the animation of track 0 at time t (seconds) and updates the world.
    void PoseAt(CSkeletonInstance& si, float t) {
        spTrackEntry* e = spAnimationState_getCurrent(si.m_state, 0);
        e->trackTime = t;
        spAnimationState_apply(si.m_state, si.m_skeleton);
        spSkeleton_updateWorldTransform(si.m_skeleton);
    }

    int32_t m_texture = -1;
    ZZTPageEntry m_entry{};
    CSprite m_owner;
    std::vector<uint8_t> m_body;
    std::unique_ptr<CSkeletonSprite> m_sprite;
};

}  // namespace

TEST_F(SkeletonTest, DataListsAtlasPagesAndTheirTextures) {
    const spSkeletonData* d = m_sprite->m_data;
    ASSERT_EQ(d->bones.size(), 2u);
    EXPECT_EQ(d->bones[1]->parent, d->bones[0]);
    ASSERT_EQ(d->slots.size(), 3u);
    EXPECT_EQ(d->skins.size(), 2u);
    ASSERT_NE(d->defaultSkin, nullptr);
    EXPECT_EQ(d->animations.size(), 4u);
    EXPECT_FLOAT_EQ(spSkeletonData_findAnimation(d, "long")->duration, 10);
    EXPECT_EQ(m_sprite->GetNumAtlasTextures(), 1);
    // Any index past the pages reads page 0; the page's texture is its entry's.
    EXPECT_EQ(m_sprite->GetAtlasTextureID(7), m_texture);
    EXPECT_EQ(m_sprite->GetAtlasTextureID(-2), m_texture);
    const spAtlasRegion* hand = spAtlas_findRegion(m_sprite->m_atlas, "hand");
    ASSERT_NE(hand, nullptr);
    EXPECT_FLOAT_EQ(hand->u, 0.5f);
    EXPECT_FLOAT_EQ(hand->u2, 36.0f / 64);
    EXPECT_FLOAT_EQ(hand->v2, 4.0f / 32);
    const std::vector<std::string> hands = m_sprite->GetAttachmentsForSlot("hand");
    EXPECT_EQ(hands, std::vector<std::string>{"hand"});
    EXPECT_TRUE(m_sprite->GetAttachmentsForSlot("nothing").empty());
}

TEST_F(SkeletonTest, ThreePagesFromTwoTextureRecordsReuseTheLast) {
    const std::string atlas = "\na.png\nsize: 8,8\nr1\n  xy: 0, 0\n  size: 8, 8\n\nb.png\nsize: 8,8\n\nc.png\nsize: 8,8\n";
    ZZTPageEntry second = m_entry;
    second.texture = static_cast<int16_t>(WhiteTexture(8, 8));
    CSprite owner;
    owner.m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * 2, true));
    owner.m_ppTPE[0] = &m_entry;
    owner.m_ppTPE[1] = &second;
    owner.m_numTPE = 2;
    const std::string json = R"({"bones": [{"name": "root"}]})";
    std::vector<uint8_t> body = vqgame::SkeletonRecordBody(json, atlas, {{8, 8, 0}, {8, 8, 0}});
    CSkeletonSprite s(body.data(), static_cast<int32_t>(json.size()), static_cast<int32_t>(atlas.size()), 2, &owner);
    ASSERT_TRUE(s.HasData());
    EXPECT_EQ(s.GetNumAtlasTextures(), 3);
    EXPECT_EQ(s.GetAtlasTextureID(0), m_texture);
    EXPECT_EQ(s.GetAtlasTextureID(1), second.texture);
    EXPECT_EQ(s.GetAtlasTextureID(2), second.texture);
}

TEST_F(SkeletonTest, DamagedTextsGiveNoDataWithAnError) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"{\"bones\": [{\"name\": \"a\", \"parent\": \"b\"}]}", "Parent bone not found: b"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"zz\"}]}", "Slot bone not found: zz"},
        {"{\"bones\": [", "Unexpected end of JSON"},
        {"[1, 2]", "Skeleton text is not an object"},
        {"{\"bones\": [1 2]}", "Expected ',' or ']'"},
        {"{\"bones\": [] \"slots\": []}", "Expected ',' or '}'"},
        {"{bones: []}", "Expected a key"},
        {"{\"bones\" []}", "Expected ':'"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}], \"skins\": "
         "[{\"name\": \"default\", \"attachments\": {\"s\": {\"x\": {\"width\": 1}}}}]}",
         "Region not found: x"},
        {"{\"bones\": [{\"name\": \"a\"}], \"animations\": {\"n\": {\"bones\": {\"a\": {\"rotate\": "
         "[{\"time\": 1}, {\"time\": 0}]}}}}}",
         "Timeline keys out of order"},
    };
    for (const Case& c : cases) {
        spSkeletonJson* json = spSkeletonJson_create(m_sprite->m_atlas);
        spSkeletonData* d = spSkeletonJson_readSkeletonData(json, c.json, std::strlen(c.json));
        EXPECT_EQ(d, nullptr) << c.json;
        EXPECT_EQ(json->error, c.error) << c.json;
        spSkeletonData_dispose(d);
        spSkeletonJson_dispose(json);
    }
}

TEST_F(SkeletonTest, PosesGiveExactBoneTransformsAtKeyTimes) {
    CSkeletonInstance si(m_sprite.get());
    ASSERT_TRUE(si.SelectAnimation("swing", true, nullptr) == false);
    struct Case {
        float t;
        float rootX, armRotation;
    };
    // Translate: linear to 10 at 0.5, then stepped (holds 10) until 1.
    const Case cases[] = {{0, 0, 0}, {0.25f, 5, 22.5f}, {0.5f, 10, 45}, {0.75f, 10, 67.5f}};
    for (const Case& c : cases) {
        PoseAt(si, c.t);
        const spBone* root = Bone(si, "root");
        const spBone* arm = Bone(si, "arm");
        EXPECT_NEAR(root->x, c.rootX, kEps) << c.t;
        EXPECT_NEAR(arm->rotation, c.armRotation, kEps) << c.t;
        // The arm sits 10 along the root; its world matrix is its rotation.
        EXPECT_NEAR(arm->worldX, c.rootX + 10, kEps) << c.t;
        EXPECT_NEAR(arm->worldY, 0, kEps) << c.t;
        const float r = c.armRotation * 3.14159265f / 180;
        EXPECT_NEAR(arm->a, std::cos(r), kEps) << c.t;
        EXPECT_NEAR(arm->c, std::sin(r), kEps) << c.t;
        EXPECT_NEAR(spBone_getWorldRotationX(arm), c.armRotation, 1e-3) << c.t;
    }
    // With y down the world flips on y: the arm turns the other way on screen.
    spBone_setYDown(1);
    PoseAt(si, 0.5f);
    EXPECT_NEAR(Bone(si, "arm")->c, -std::sin(45 * 3.14159265f / 180), kEps);
}

TEST_F(SkeletonTest, BezierKeysEaseAndSteppedKeysHold) {
    spCurve bezier{SP_CURVE_BEZIER, 0.25f, 0, 0.75f, 1};
    EXPECT_NEAR(spCurve_percent(bezier, 0.5f), 0.5f, 1e-4);
    EXPECT_LT(spCurve_percent(bezier, 0.2f), 0.2f);
    EXPECT_GT(spCurve_percent(bezier, 0.8f), 0.8f);
    EXPECT_EQ(spCurve_percent(spCurve{SP_CURVE_STEPPED}, 0.9f), 0);
    CSkeletonInstance si(m_sprite.get());
    si.SelectAnimation("ease", true, nullptr);
    PoseAt(si, 0.2f);
    EXPECT_NEAR(Bone(si, "arm")->rotation, 100 * spCurve_percent(bezier, 0.2f), 1e-3);
}

TEST_F(SkeletonTest, MixingBlendsTheOutgoingAnimationIntoTheNewOne) {
    CSkeletonInstance si(m_sprite.get());
    si.SetAnimationMix("idle", "swing", 1.0f);
    si.SelectAnimation("idle", true, nullptr);
    EXPECT_TRUE(si.SelectAnimation("swing", true, nullptr));  // mixes in
    spAnimationState_update(si.m_state, 0.5f);
    spAnimationState_apply(si.m_state, si.m_skeleton);
    // idle holds the arm at 0, swing has it at 45 after 0.5 s; half-way mixed.
    EXPECT_NEAR(Bone(si, "arm")->rotation, 22.5f, 1e-3);
    spAnimationState_update(si.m_state, 0.6f);
    spAnimationState_apply(si.m_state, si.m_skeleton);
    EXPECT_EQ(spAnimationState_getCurrent(si.m_state, 0)->mixingFrom, nullptr);
    EXPECT_NEAR(Bone(si, "arm")->rotation, 9, 1e-3);  // swing alone at 1.1 s, looped: 0.1 s
    // A mix of unknown names changes nothing.
    si.SetAnimationMix("idle", "nothing", 3.0f);
    EXPECT_EQ(si.m_stateData->mixes.size(), 1u);
}

TEST_F(SkeletonTest, SkinsSwitchAttachmentsAndFallBackToTheDefaultSkin) {
    CSkeletonInstance si(m_sprite.get());
    spSlot* hand = spSkeleton_findSlot(si.m_skeleton, "hand");
    ASSERT_NE(hand->attachment, nullptr);
    EXPECT_FLOAT_EQ(static_cast<spRegionAttachment*>(hand->attachment)->width, 4);
    si.SelectSkin("alt");
    EXPECT_EQ(si.GetSkin(), "alt");
    EXPECT_FLOAT_EQ(static_cast<spRegionAttachment*>(hand->attachment)->width, 8);
    // The body is not in "alt": the default skin's stands in.
    ASSERT_NE(spSkeleton_findSlot(si.m_skeleton, "body")->attachment, nullptr);
    si.SelectSkin(static_cast<const char*>(nullptr));
    EXPECT_EQ(si.GetSkin(), "default");
    EXPECT_FLOAT_EQ(static_cast<spRegionAttachment*>(hand->attachment)->width, 4);
    // A combined skin is held in the global container while shown.
    const char* names[] = {"default", "alt", "missing"};
    CSkeletonSkin* combined = si.CreateSkinFromSkins("mix", names, 3);
    si.SelectSkin(combined);
    EXPECT_EQ(combined->m_useCount, 1);
    EXPECT_FLOAT_EQ(static_cast<spRegionAttachment*>(hand->attachment)->width, 8);
    si.SelectSkin("default");
    EXPECT_EQ(combined->m_useCount, 0);
    delete combined;
}

TEST_F(SkeletonTest, FramesMapToTimeWithWrapsAndJumps) {
    m_owner.m_playbackSpeed = 10;  // "long" is 10 s: D = 100 frames
    CSkeletonInstance si(m_sprite.get());
    si.SelectAnimation("long", true, nullptr);
    auto time = [&] { return spAnimationState_getCurrent(si.m_state, 0)->trackTime; };
    si.SetAnimationTransform(0, 1, 1, 0, nullptr, &m_owner);
    EXPECT_NEAR(time(), 0, kEps);
    si.SetAnimationTransform(10, 1, 1, 0, nullptr, &m_owner);
    EXPECT_NEAR(time(), 1, kEps);
    EXPECT_EQ(si.m_lastDirection, 1);
    si.SetAnimationTransform(80, 1, 1, 0, nullptr, &m_owner);  // a jump of at least D / 2
    EXPECT_NEAR(time(), 8, kEps);
    EXPECT_EQ(si.m_lastDirection, 0);
    si.SetAnimationTransform(5, 1, 1, 0, nullptr, &m_owner);  // rewinds 75 frames
    EXPECT_NEAR(time(), 0.5f, kEps);
    // The same frame, scales and angle again: nothing is recomputed.
    EXPECT_FALSE(si.SetAnimationTransform(5, 1, 1, 0, nullptr, &m_owner));
    EXPECT_TRUE(si.SetAnimationTransform(5, 2, 1, 0, nullptr, &m_owner));

    // 30 frames at 30 fps: going forward, 29 then 1 advances by 2 frames.
    m_owner.m_playbackSpeed = 30;
    CSkeletonInstance fwd(m_sprite.get());
    fwd.SelectAnimation("swing", true, nullptr);
    for (float f : {0.0f, 10.0f, 20.0f, 29.0f}) fwd.SetAnimationTransform(f, 1, 1, 0, nullptr, &m_owner);
    const float before = spAnimationState_getCurrent(fwd.m_state, 0)->trackTime;
    fwd.SetAnimationTransform(1, 1, 1, 0, nullptr, &m_owner);
    EXPECT_NEAR(spAnimationState_getCurrent(fwd.m_state, 0)->trackTime - before, 2.0f / 30, kEps);
}

TEST_F(SkeletonTest, EventsReachTheDrawnInstanceOncePerFrame) {
    static int events = 0;
    static std::string lastName;
    SkeletonInstanceHooks saved = g_SkeletonInstanceHooks;
    g_SkeletonInstanceHooks.otherEvent = [](CInstance*, int32_t e) {
        if (e == 59) ++events;
    };
    events = 0;
    CSkeletonInstance si(m_sprite.get());
    si.SelectAnimation("swing", true, nullptr);
    CSkeletonSprite::ms_drawInstance = reinterpret_cast<CInstance*>(&si);  // only compared, never read
    si.SetAnimationTransform(0, 1, 1, 0, nullptr, &m_owner);
    EXPECT_EQ(events, 0);
    si.SetAnimationTransform(15, 1, 1, 0, nullptr, &m_owner);  // 0.5 s: "hit"
    EXPECT_EQ(events, 1);
    si.SetAnimationTransform(15, 1, 1, 0, nullptr, &m_owner);
    si.SetAnimationTransform(16, 1, 1, 0, nullptr, &m_owner);
    EXPECT_EQ(events, 1);
    // Without a drawn instance no event is raised.
    CSkeletonSprite::ms_drawInstance = nullptr;
    si.SetAnimationTransform(0, 1, 1, 0, nullptr, &m_owner);
    si.SetAnimationTransform(14, 1, 1, 0, nullptr, &m_owner);
    si.SetAnimationTransform(16, 1, 1, 0, nullptr, &m_owner);
    EXPECT_EQ(events, 1);
    g_SkeletonInstanceHooks = saved;

    int32_t count = 0;
    float* frames = si.GetAnimationEventFrames("swing", "hit", &count);
    ASSERT_EQ(count, 1);
    EXPECT_FLOAT_EQ(frames[0], 0.5f * static_cast<int32_t>(Skeleton_GameFPS()));
    delete[] frames;
    EXPECT_EQ(si.GetAnimationEventFrames("swing", "other", &count), nullptr);
    EXPECT_EQ(si.GetAnimationEventFrames("idle", "hit", &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(SkeletonTest, SlotColoursAttachmentsAndCustomAttachments) {
    CSkeletonInstance si(m_sprite.get());
    si.SetSlotColour("body", 0x3366FF);
    si.SetSlotAlpha("body", 0.5f);
    EXPECT_EQ(si.GetSlotColour("body"), 0xFF3366FFu);
    EXPECT_FLOAT_EQ(si.GetSlotAlpha("body"), 0.5f);
    EXPECT_EQ(si.GetSlotColour("nothing"), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(si.GetSlotAlpha("nothing"), 1);

    si.SetAttachment("hand", nullptr, false);
    EXPECT_EQ(si.GetAttachment("hand"), "");
    si.SetAttachment("hand", "hand", false);
    EXPECT_EQ(si.GetAttachment("hand"), "hand");
    si.SetAttachment("hand", "no such", false);  // no match changes nothing
    EXPECT_EQ(si.GetAttachment("hand"), "hand");

    si.CreateAttachment("patch", "page", m_texture, nullptr, 16, 8, 0, 0, 0.25f, 0.25f, 1, 2, 1, 1, 0, spColor{}, false);
    EXPECT_NE(si.FindAttachment(nullptr, "patch", true), nullptr);
    EXPECT_EQ(si.FindAttachment("hand", "hand", true), nullptr);
    EXPECT_NE(si.FindAttachment("hand", "hand", false), nullptr);
    si.SetAttachment("hand", "patch", true);
    EXPECT_EQ(si.GetAttachment("hand"), "patch");
    LastSpriteError().clear();
    si.CreateAttachment("patch", "page", m_texture, nullptr, 16, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, spColor{}, false);
    EXPECT_EQ(LastSpriteError(), "Custom attachment with name 'patch' already exists");
    si.CreateAttachment("patch", "page", m_texture, nullptr, 32, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, spColor{}, true);
    EXPECT_FLOAT_EQ(static_cast<spRegionAttachment*>(spSkeleton_findSlot(si.m_skeleton, "hand")->attachment)->width,
                    32);
    // A copy makes the custom attachment again and shows it in the same slot.
    CSkeletonInstance copy(&si);
    EXPECT_EQ(copy.GetAttachment("hand"), "patch");
    EXPECT_TRUE(si.DestroyAttachment("patch"));
    EXPECT_EQ(si.GetAttachment("hand"), "");
    EXPECT_FALSE(si.DestroyAttachment("patch"));
}

TEST_F(SkeletonTest, BoundsFollowThePoseAndTheAngle) {
    spBone_setYDown(1);
    CSkeletonInstance si(m_sprite.get());
    si.SelectAnimation("idle", true, nullptr);
    tagZZRECT box{};
    ASSERT_TRUE(si.ComputeBoundingBox(&box, 0, 100, 50, 1, 1, 0));
    EXPECT_FLOAT_EQ(box.left, 90);
    EXPECT_FLOAT_EQ(box.top, 45);
    EXPECT_FLOAT_EQ(box.right, 110);
    EXPECT_FLOAT_EQ(box.bottom, 55);
    ASSERT_TRUE(si.ComputeBoundingBox(&box, 0, 100, 50, 1, 1, 90));
    EXPECT_NEAR(box.left, 95, kEps);
    EXPECT_NEAR(box.right, 105, kEps);
    EXPECT_NEAR(box.top, 40, kEps);
    EXPECT_NEAR(box.bottom, 60, kEps);
    EXPECT_EQ(si.GetNumBoundingBoxAttachments(), 1);
    std::string name;
    int32_t count = 0;
    EXPECT_TRUE(si.GetBoundingBoxAttachment(0, &name, &count, nullptr));
    EXPECT_EQ(name, "box");
    EXPECT_EQ(count, 4);
    name.clear();
    EXPECT_FALSE(si.GetBoundingBoxAttachment(1, &name, nullptr, nullptr));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(si.GetBoundingBoxAttachment(-1, nullptr, nullptr, nullptr));

    // Without bounding boxes there is no box and nothing collides.
    si.SetAttachment("hit", nullptr, false);
    si.m_dirty = true;
    EXPECT_FALSE(si.ComputeBoundingBox(&box, 0, 100, 50, 1, 1, 0));
    EXPECT_FALSE(si.PointCollision(0, 100, 50, 1, 1, 0, 100, 50));
}

TEST_F(SkeletonTest, CollisionsAgainstPointsLinesRectanglesEllipsesAndSkeletons) {
    spBone_setYDown(1);
    CSkeletonInstance si(m_sprite.get());
    si.SelectAnimation("idle", true, nullptr);
    // The box is -10..10 x -5..5 about the instance at (100, 100).
    struct PointCase {
        float angle, px, py;
        bool hit;
    };
    const PointCase points[] = {{0, 100, 100, true}, {0, 108, 100, true}, {0, 100, 108, false},
                                {90, 100, 108, true}, {90, 108, 100, false}};
    for (const PointCase& c : points)
        EXPECT_EQ(si.PointCollision(0, 100, 100, 1, 1, c.angle, c.px, c.py), c.hit) << c.angle << " " << c.px;
    EXPECT_TRUE(si.LineCollision(0, 100, 100, 1, 1, 0, 80, 100, 120, 100));
    EXPECT_FALSE(si.LineCollision(0, 100, 100, 1, 1, 0, 80, 120, 120, 120));
    // A rectangle wholly inside crosses no edge: no collision; one across an edge does.
    EXPECT_FALSE(si.RectangleCollision(0, 100, 100, 1, 1, 0, 95, 98, 97, 99));
    EXPECT_TRUE(si.RectangleCollision(0, 100, 100, 1, 1, 0, 105, 98, 115, 99));
    EXPECT_TRUE(si.EllipseCollision(0, 100, 100, 1, 1, 0, tagZZRECT{96, 96, 104, 104}));
    EXPECT_FALSE(si.EllipseCollision(0, 100, 100, 1, 1, 0, tagZZRECT{130, 130, 140, 140}));
    EXPECT_TRUE(si.EllipseCollision(0, 100, 100, 1, 1, 45, tagZZRECT{96, 96, 104, 104}));

    CSkeletonInstance other(m_sprite.get());
    other.SelectAnimation("idle", true, nullptr);
    EXPECT_TRUE(si.SkeletonCollision(0, 100, 100, 1, 1, 0, &other, 0, 115, 100, 1, 1, 0));
    EXPECT_FALSE(si.SkeletonCollision(0, 100, 100, 1, 1, 0, &other, 0, 150, 100, 1, 1, 0));
    // One inside the other, no edges crossing.
    EXPECT_FALSE(si.SkeletonCollision(0, 100, 100, 1, 1, 0, &other, 0, 100, 100, 0.5f, 0.5f, 0));

    // Against a sprite mask: a 4 x 4 solid sprite whose box meets the skeleton's.
    CSprite mask;
    mask.SetFrameCount(1);
    mask.m_width = mask.m_height = 4;
    mask.m_bbox = tagZZRECT{0, 0, 3, 3};
    EXPECT_TRUE(si.SpriteCollision(0, 100, 100, 1, 1, 0, &mask, tagZZRECT{108, 98, 111, 101}, 0, 108, 98, 1, 1, 0));
    EXPECT_FALSE(si.SpriteCollision(0, 100, 100, 1, 1, 0, &mask, tagZZRECT{120, 98, 123, 101}, 0, 120, 98, 1, 1, 0));
}

TEST_F(SkeletonTest, DrawingWritesTheRegionsOfThePoseAsTriangles) {
    g_GLRecorder.Clear();
    m_sprite->Draw("idle", nullptr, 0, 100, 100, 1, 1, 0, 0x0000FF, 0.5f, nullptr, &m_owner);
    const std::vector<Vertex24> v = Drawn();
    // body (20 x 10 about the root) and hand (4 x 4 at x 10); the box draws nothing.
    ASSERT_EQ(v.size(), 12u);
    struct P {
        float x, y;
    };
    const P body[] = {{90, 105}, {90, 95}, {110, 95}, {110, 95}, {110, 105}, {90, 105}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, body[i].x, kEps) << i;
        EXPECT_NEAR(v[i].y, body[i].y, kEps) << i;
    }
    EXPECT_EQ(v[0].colour, (127u << 24) | 0x0000FFu);
    EXPECT_FLOAT_EQ(v[0].u, 0);
    EXPECT_FLOAT_EQ(v[0].v, 10.0f / 32);
    EXPECT_FLOAT_EQ(v[2].u, 20.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 0);
    EXPECT_NEAR(v[6].x, 108, kEps);
    EXPECT_NEAR(v[7].y, 98, kEps);
    EXPECT_EQ(spBone_isYDown(), 1);

    // Rotated by 90 degrees counter-clockwise on screen: x' = x + vy, y' = y - vx.
    g_GLRecorder.Clear();
    m_sprite->Draw("idle", nullptr, 0, 100, 100, 1, 1, 90, 0xFFFFFF, 1, nullptr, &m_owner);
    const std::vector<Vertex24> r = Drawn();
    ASSERT_EQ(r.size(), 12u);
    EXPECT_NEAR(r[0].x, 105, kEps);
    EXPECT_NEAR(r[0].y, 110, kEps);
}

TEST_F(SkeletonTest, PremultipliedPagesSwitchBlendingOnlyUnderNormalBlending) {
    for (spAtlasPage* p = m_sprite->m_atlas->pages; p != nullptr; p = p->next) p->pma = true;
    CSkeletonInstance si(m_sprite.get());
    spSkeleton_updateWorldTransform(si.m_skeleton);
    SetNormalBlend();
    g_GLRecorder.Clear();
    m_sprite->DrawSkeleton(si.m_skeleton, 0, 0, 0xFFFFFF, 0.5f, 0);
    std::vector<Vertex24> v = Drawn();
    ASSERT_FALSE(v.empty());
    // Colours multiplied by alpha, and the states back to normal afterwards.
    EXPECT_EQ(v[0].colour, (127u << 24) | (127u << 16) | (127u << 8) | 127u);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 5u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), 6u);
    // Additive blending set by the game: straight colours.
    g_States.SetRenderState(eRS_DestBlend, 2);
    g_GLRecorder.Clear();
    m_sprite->DrawSkeleton(si.m_skeleton, 0, 0, 0xFFFFFF, 0.5f, 0);
    v = Drawn();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].colour, (127u << 24) | 0xFFFFFFu);
    SetNormalBlend();
}

TEST(SkeletonChunkTest, SkeletonRecordsMakeSkeletonSpritesAndDamagedOnesFail) {
    auto build = [](std::vector<uint8_t> block) {
        vqgame::GameWriter w;
        vqgame::AddTexturePages(w, {}, {{.w = 64, .h = 32, .cropWidth = 64, .cropHeight = 32, .originalWidth = 64,
                                         .originalHeight = 32}});
        vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_skel", 20, 10);
        s.version = 2;
        s.kind = eSpriteKind_Skeleton;
        s.collisionKind = eCollision_Skeleton;
        s.frames = {0};
        s.skeletonBlock = std::move(block);
        vqgame::AddSprites(w, {s});
        return w.Build();
    };
    const std::string json = vqgame::TestSkeletonJson(), atlas = vqgame::TestSkeletonAtlas();
    for (uint32_t version : {2u, 3u}) {
        vqgame::Image image = build(vqgame::SkeletonBlock(version, json, atlas, {{64, 32, 0}}));
        ASSERT_TRUE(LoadSpriteChunk(image)) << GameFile_FailureMessage();
        CSprite* s = Sprite_Data(0);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->m_pSkeletonSprite, nullptr);
        EXPECT_TRUE(s->m_pSkeletonSprite->HasData());
        EXPECT_EQ(s->m_pSkeletonSprite->m_data->animations.size(), 4u);
        // The page is the record's frame entry, which the sprite does not own.
        const auto* rec = static_cast<const SkeletonPageTexture*>(s->m_pSkeletonSprite->m_atlas->pages->rendererObject);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->entry, s->m_ppTPE[0]);
        EXPECT_TRUE(rec->notOwned);
        ForgetSpriteImage();
    }
    // Versions above 3 make no skeleton; texts that run past the data fail the load.
    vqgame::Image newer = build(vqgame::SkeletonBlock(4, json, atlas, {{64, 32, 0}}));
    ASSERT_TRUE(LoadSpriteChunk(newer));
    EXPECT_EQ(Sprite_Data(0)->m_pSkeletonSprite, nullptr);
    ForgetSpriteImage();
    std::vector<uint8_t> cut = vqgame::SkeletonBlock(2, json, atlas, {{64, 32, 0}});
    cut[8] = 0xFF;  // the text length now runs past the game data
    cut[9] = 0xFF;
    cut[10] = 0xFF;
    vqgame::Image damaged = build(cut);
    EXPECT_FALSE(LoadSpriteChunk(damaged));
    ForgetSpriteImage();
    // A damaged skeleton text leaves the sprite without data, reported, not fatal.
    vqgame::Image bad = build(vqgame::SkeletonBlock(2, "{\"bones\": [", atlas, {{64, 32, 0}}));
    ASSERT_TRUE(LoadSpriteChunk(bad));
    ASSERT_NE(Sprite_Data(0)->m_pSkeletonSprite, nullptr);
    EXPECT_FALSE(Sprite_Data(0)->m_pSkeletonSprite->HasData());
    ForgetSpriteImage();
}

TEST_F(SkeletonTest, FilesLoadAsAPairAndPageNamesStayInsideTheDirectory) {
    // A bundle of our own: skel/hero.json, skel/hero.atlas, skel/ok.raw, and
    // secret.raw beside the skeleton's folder.
    char templ[] = "/tmp/vq_skeleton_XXXXXX";
    const std::string root = mkdtemp(templ);
    const char* savedBundle = std::getenv("VELQOR_BUNDLE");
    const std::string saved = savedBundle != nullptr ? savedBundle : "";
    std::filesystem::create_directories(root + "/skel");
    setenv("VELQOR_BUNDLE", root.c_str(), 1);
    File_ForgetCacheDir();
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    };
    std::string raw("RAW \x02\0\0\0\x02\0\0\0\0\0\0\0", 16);
    raw += std::string(16, '\xFF');
    put("secret.raw", raw);
    put("skel/ok.raw", raw);
    put("skel/hero.json", vqgame::TestSkeletonJson());
    const std::string atlas = vqgame::TestSkeletonAtlas() + "\n../secret.raw\nsize: 2,2\n\nok.raw\nsize: 2,2\n";
    put("skel/hero.atlas", atlas);
    {
        CSkeletonSprite s("skel/hero.json", -1);
        ASSERT_TRUE(s.HasData()) << (s.m_json != nullptr ? s.m_json->error : "");
        ASSERT_EQ(s.GetNumAtlasTextures(), 3);
        // page.png is missing: no texture, the data stands.
        EXPECT_EQ(s.GetAtlasTextureID(0), -1);
        EXPECT_EQ(s.GetAtlasTextureID(1), -1);  // outside the folder: never read
        EXPECT_GE(s.GetAtlasTextureID(2), 0);
    }
    // sprite_add of the pair makes a skeleton sprite; a missing pair makes none.
    {
        CSprite added;
        ASSERT_TRUE(added.LoadFromFile("skel/hero.json", 1, false, false, false, false, 3, 4, true));
        EXPECT_EQ(added.m_kind, eSpriteKind_Skeleton);
        ASSERT_NE(added.m_pSkeletonSprite, nullptr);
        EXPECT_TRUE(added.m_pSkeletonSprite->HasData());
        CSprite missing;
        EXPECT_FALSE(missing.LoadFromFile("skel/nobody.json", 1, false, false, false, false, 0, 0, true));
        EXPECT_EQ(missing.m_pSkeletonSprite, nullptr);
    }
    if (savedBundle != nullptr)
        setenv("VELQOR_BUNDLE", saved.c_str(), 1);
    else
        unsetenv("VELQOR_BUNDLE");
    File_ForgetCacheDir();
    std::filesystem::remove_all(root);
}

TEST_F(SkeletonTest, MeshesWeightsDrawOrderAndClipping) {
    const std::string json = vqgame::TestSkeletonMeshJson();
    spSkeletonJson* reader = spSkeletonJson_create(m_sprite->m_atlas);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), json.size());
    ASSERT_NE(data, nullptr) << reader->error;
    spSkeleton* sk = spSkeleton_create(data);
    spSkeleton_setSkin(sk, data->defaultSkin);
    spSkeleton_setSlotsToSetupPose(sk);
    spSkeleton_updateWorldTransform(sk);
    // Weighted vertices: bone weights summed.
    spSkeletonBounds* bounds = spSkeletonBounds_create();
    spSkeletonBounds_update(bounds, sk, 1);
    ASSERT_EQ(bounds->count, 1);
    const float want[] = {3.5f, 1, 10, 0, 5, 10};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounds->polygons[0].vertices[i], want[i], kEps) << i;
    EXPECT_EQ(spSkeletonBounds_containsPoint(bounds, 6, 3), bounds->boundingBoxes[0]);
    EXPECT_EQ(spSkeletonBounds_containsPoint(bounds, 1, 8), nullptr);
    // The mesh answers points inside its triangles; its UVs map onto its region.
    spSlot* m = spSkeleton_findSlot(sk, "m");
    EXPECT_TRUE(CSkeletonSprite::PointInMesh(m, 2, -2));
    EXPECT_TRUE(CSkeletonSprite::PointInMesh(m, -2, 2));
    EXPECT_FALSE(CSkeletonSprite::PointInMesh(m, 7, 0));
    const auto* mesh = static_cast<const spMeshAttachment*>(m->attachment);
    EXPECT_FLOAT_EQ(mesh->uvs[2], 20.0f / 64);
    // Draw order offsets move m to the end from 0.25 s; colour keys blend.
    spAnimation* a = spSkeletonData_findAnimation(data, "a");
    spAnimation_apply(a, sk, -1, 0.5f, false, nullptr, 1, true);
    EXPECT_EQ(sk->drawOrder.back(), m);
    EXPECT_EQ(spSkeleton_findSlot(sk, "w")->attachment, nullptr);
    EXPECT_GT(m->color.g, 0);
    EXPECT_LT(m->color.r, 1);
    spAnimation_apply(a, sk, -1, 1.6f, false, nullptr, 1, true);
    EXPECT_EQ(sk->drawOrder.front(), m);

    // Clipping: the 10 x 10 mesh inside the triangle keeps the part under it.
    spSkeletonClipping* clipper = spSkeletonClipping_create();
    spSlot* c = spSkeleton_findSlot(sk, "c");
    spSkeletonClipping_clipStart(clipper, c, static_cast<spClippingAttachment*>(c->attachment));
    const float quad[] = {0, 0, 10, 0, 10, 10, 0, 10};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t tris[] = {0, 1, 2, 2, 3, 0};
    spSkeletonClipping_clipTriangles(clipper, quad, 8, tris, 6, uvs, 2);
    float area = 0;
    const auto& v = clipper->clippedVertices;
    const auto& t = clipper->clippedTriangles;
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
        const float* p0 = &v[t[i] * 2];
        const float* p1 = &v[t[i + 1] * 2];
        const float* p2 = &v[t[i + 2] * 2];
        area += std::fabs((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0])) / 2;
    }
    EXPECT_NEAR(area, 50, 1e-3);
    spSkeletonClipping_clipEnd(clipper, spSkeleton_findSlot(sk, "w"));
    EXPECT_FALSE(spSkeletonClipping_isClipping(clipper));
    spSkeletonClipping_dispose(clipper);
    spSkeletonBounds_dispose(bounds);
    spSkeleton_dispose(sk);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
}

TEST_F(SkeletonTest, PerSlotBlendModesSetTheSlotsFactorsAndRestoreTheStates) {
    CSkeletonInstance si(m_sprite.get());
    spSkeleton_updateWorldTransform(si.m_skeleton);
    spSkeleton_findSlot(si.m_skeleton, "hand")->data->blendMode = SP_BLEND_SCREEN;
    SetNormalBlend();
    g_SpinePerSlotBlendmodes = true;
    g_GLRecorder.Clear();
    m_sprite->DrawSkeleton(si.m_skeleton, 0, 0, 0xFFFFFF, 1, 0);
    Graphics::Flush();
    g_SpinePerSlotBlendmodes = false;
    spSkeleton_findSlot(si.m_skeleton, "hand")->data->blendMode = SP_BLEND_NORMAL;
    // Two batches: the body under source alpha / inverse source alpha, the
    // hand under one / inverse source colour (the colour pair of GL's call).
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays").size(), 2u);
    bool screen = false;
    for (const GLRecordedCall* c : g_GLRecorder.Calls("BlendFuncSeparate"))
        if (c->args.size() == 4 && c->args[0] == 1 && c->args[1] == 0x0301) screen = true;
    EXPECT_TRUE(screen);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 5u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), 6u);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlendAlpha), 5u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlendAlpha), 6u);
}

namespace {

// A skeleton read from text over the fixture's atlas, posed at the setup pose.
struct PosedSkeleton {
    spSkeletonJson* reader = nullptr;
    spSkeletonData* data = nullptr;
    spSkeleton* skeleton = nullptr;
    PosedSkeleton(spAtlas* atlas, const std::string& json) {
        reader = spSkeletonJson_create(atlas);
        data = spSkeletonJson_readSkeletonData(reader, json.data(), json.size());
        if (data == nullptr) return;
        skeleton = spSkeleton_create(data);
        spSkeleton_setSkin(skeleton, data->defaultSkin);
        spSkeleton_setSlotsToSetupPose(skeleton);
        spSkeleton_updateWorldTransform(skeleton);
    }
    ~PosedSkeleton() {
        if (skeleton != nullptr) spSkeleton_dispose(skeleton);
        if (data != nullptr) spSkeletonData_dispose(data);
        spSkeletonJson_dispose(reader);
    }
    spBone* Bone(const char* name) const { return spSkeleton_findBone(skeleton, name); }
    // World vertices of the attachment a slot shows.
    std::vector<float> World(const char* slotName) const {
        spSlot* slot = spSkeleton_findSlot(skeleton, slotName);
        const auto* a = dynamic_cast<const spVertexAttachment*>(slot->attachment);
        std::vector<float> out(static_cast<size_t>(a->worldVerticesLength));
        spVertexAttachment_computeWorldVertices(a, slot, 0, a->worldVerticesLength, out.data(), 0, 2);
        return out;
    }
};

void ExpectVertices(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kEps) << what << " float " << i;
}

}  // namespace

TEST_F(SkeletonTest, DeformKeysMoveMeshVerticesAndLinkedMeshesFollowThem) {
    PosedSkeleton p(m_sprite->m_atlas, vqgame::TestSkeletonDeformJson());
    ASSERT_NE(p.data, nullptr) << p.reader->error;
    spAnimation* bend = spSkeletonData_findAnimation(p.data, "bend");
    ASSERT_NE(bend, nullptr);
    EXPECT_FLOAT_EQ(bend->duration, 1);
    ExpectVertices(p.World("m"), {0, 0, 10, 0, 10, 10, 0, 10}, "setup");

    // Halfway: the third vertex is halfway to (12, 14); the weighted mesh's
    // second vertex sits 2 further along b (b is at (10, 0)).
    spAnimation_apply(bend, p.skeleton, -1, 0.5f, false, nullptr, 1, true);
    spSkeleton_updateWorldTransform(p.skeleton);
    ExpectVertices(p.World("m"), {0, 0, 10, 0, 11, 12, 0, 10}, "m at 0.5");
    ExpectVertices(p.World("w"), {10, 0, 16, 0, 10, 4}, "w");
    // Mixed in at a quarter from the setup pose: a quarter of the key at 1 s.
    spAnimation_apply(bend, p.skeleton, -1, 1, false, nullptr, 0.25f, true);
    ExpectVertices(p.World("m"), {0, 0, 10, 0, 10.5f, 11, 0, 10}, "m mixed");

    // The linked mesh of skin "alt" shares m's geometry and deform keys on its own region.
    spSkeleton_setSkinByName(p.skeleton, "alt");
    spSlot* slot = spSkeleton_findSlot(p.skeleton, "m");
    const auto* linked = static_cast<const spMeshAttachment*>(slot->attachment);
    ASSERT_NE(linked->parentMesh, nullptr);
    EXPECT_EQ(linked->triangles.size(), 6u);
    EXPECT_FLOAT_EQ(linked->uvs[2], 36.0f / 64);  // the hand region's right edge
    spAnimation_apply(bend, p.skeleton, -1, 1, false, nullptr, 1, true);
    ExpectVertices(p.World("m"), {0, 0, 10, 0, 12, 14, 0, 10}, "linked");
    // One that does not inherit the keys keeps its parent's setup vertices.
    ASSERT_EQ(spSkeleton_setAttachment(p.skeleton, "m", "still"), 1);
    spAnimation_apply(bend, p.skeleton, -1, 1, false, nullptr, 1, true);
    ExpectVertices(p.World("m"), {0, 0, 10, 0, 10, 10, 0, 10}, "still");

    // Keys that do not fit the attachment, or name a mesh that is not there, fail the read.
    struct Bad {
        const char* find;
        const char* replace;
    } bad[] = {{"\"offset\": 4, \"vertices\": [2, 4]", "\"offset\": 7, \"vertices\": [2, 4]"},
               {"\"parent\": \"m\", \"deform\"", "\"parent\": \"nope\", \"deform\""},
               {"\"default\": {\"w\": {\"w\"", "\"default\": {\"w\": {\"q\""}};
    for (const Bad& b : bad) {
        std::string json = vqgame::TestSkeletonDeformJson();
        const size_t at = json.find(b.find);
        ASSERT_NE(at, std::string::npos) << b.find;
        json.replace(at, std::strlen(b.find), b.replace);
        PosedSkeleton broken(m_sprite->m_atlas, json);
        EXPECT_EQ(broken.data, nullptr) << b.replace;
        EXPECT_FALSE(broken.reader->error.empty());
    }
}

TEST_F(SkeletonTest, ConstraintsPoseBonesTowardTheirTargets) {
    PosedSkeleton p(m_sprite->m_atlas, vqgame::TestSkeletonConstraintJson());
    ASSERT_NE(p.data, nullptr) << p.reader->error;
    auto tip = [&](const char* name, float* x, float* y) {
        const spBone* b = p.Bone(name);
        *x = b->worldX + b->a * b->data->length;
        *y = b->worldY + b->c * b->data->length;
    };
    // One-bone IK points a at its target; the pose's own rotation is left alone.
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("a")), 90, 1e-3);
    EXPECT_EQ(p.Bone("a")->rotation, 0);

    // Two-bone IK: the tip reaches the target with the joint on either side.
    float x = 0, y = 0;
    tip("lower", &x, &y);
    EXPECT_NEAR(x, 30, 1e-3);
    EXPECT_NEAR(y, 10, 1e-3);
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("upper")), 0, 1e-3);
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("lower")), 90, 1e-3);
    p.skeleton->ikConstraints[1]->bendDirection = -1;
    spSkeleton_updateWorldTransform(p.skeleton);
    tip("lower", &x, &y);
    EXPECT_NEAR(x, 30, 1e-3);
    EXPECT_NEAR(y, 10, 1e-3);
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("upper")), 90, 1e-3);
    EXPECT_NEAR(p.Bone("lower")->worldY, 10, 1e-3);
    // A target at full reach: reached straight, or with softness 5 eased short of it
    // (15 + 5 (1 - e^-1) along the line).
    p.Bone("tt")->x = 40;
    p.Bone("tt")->y = 0;
    spSkeleton_updateWorldTransform(p.skeleton);
    tip("lower", &x, &y);
    EXPECT_NEAR(x, 40, 1e-2);
    p.skeleton->ikConstraints[1]->softness = 5;
    spSkeleton_updateWorldTransform(p.skeleton);
    tip("lower", &x, &y);
    EXPECT_NEAR(x, 20 + 15 + 5 * (1 - std::exp(-1.0f)), 1e-2);
    EXPECT_NEAR(y, 0, 1e-2);

    // World transform constraint: target's rotation plus the offset, half way there.
    const spBone* f = p.Bone("f");
    EXPECT_NEAR(spBone_getWorldRotationX(f), 40, 1e-3);
    EXPECT_NEAR(f->worldX, 2.5f, 1e-4);
    EXPECT_NEAR(f->worldY, -20, 1e-4);
    EXPECT_NEAR(spBone_getWorldScaleX(f), 1, 1e-4);
    // Local transform constraint: the target's local rotation and half its scale.
    const spBone* g = p.Bone("g");
    EXPECT_NEAR(spBone_getWorldRotationX(g), 60, 1e-3);
    EXPECT_NEAR(spBone_getWorldScaleX(g), 1.5f, 1e-4);

    // Path: the bones lie along the path from 5, a bone's length apart, along its tangent.
    const spBone* p1 = p.Bone("p1");
    const spBone* p2 = p.Bone("p2");
    EXPECT_NEAR(p1->worldX, 0, 1e-3);
    EXPECT_NEAR(p1->worldY, 55, 1e-3);
    EXPECT_NEAR(p2->worldY, 65, 1e-3);
    EXPECT_NEAR(spBone_getWorldRotationX(p1), 90, 1e-3);
    EXPECT_NEAR(spBone_getWorldRotationX(p2), 90, 1e-3);

    // A keyed mix of 0.5 turns a only halfway; the setup pose brings the data's mix back.
    spAnimation_apply(spSkeletonData_findAnimation(p.data, "half"), p.skeleton, -1, 0, false, nullptr, 1, true);
    spSkeleton_updateWorldTransform(p.skeleton);
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("a")), 45, 1e-3);
    spSkeleton_setBonesToSetupPose(p.skeleton);
    spSkeleton_updateWorldTransform(p.skeleton);
    EXPECT_NEAR(spBone_getWorldRotationX(p.Bone("a")), 90, 1e-3);

    // Constraints naming missing bones, or two bones that are not parent and child, fail the read.
    for (const auto& [find, replace] : std::vector<std::pair<std::string, std::string>>{
             {"\"target\": \"ta\"", "\"target\": \"nope\""},
             {"[\"upper\", \"lower\"]", "[\"upper\", \"a\"]"},
             {"\"target\": \"p\"", "\"target\": \"q\""}}) {
        std::string json = vqgame::TestSkeletonConstraintJson();
        json.replace(json.find(find), find.size(), replace);
        PosedSkeleton broken(m_sprite->m_atlas, json);
        EXPECT_EQ(broken.data, nullptr) << replace;
    }
}
