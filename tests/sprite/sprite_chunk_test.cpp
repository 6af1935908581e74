// The sprite chunk: plain and extended records, frame tables and masks, the
// sprite table and its name lookup, and damaged records refused.
#include "sprite_fixture.h"

#include "core/support.h"
#include "sprite/skeleton_sprite.h"

#include <climits>
#include <cstring>
#include <unordered_map>

namespace {

// Builds small game images in memory, loads their sprite chunk and checks the global sprite table
// that results. A test describes its slots as specs, Build turns them into bytes, some bytes may
// then be damaged, and LoadSpriteChunk reads them before the table is queried by slot or name.
// Loaded sprites point into the image's bytes, so the image has to stay alive while they are
// inspected. The table outlives a test body, which is why it is forgotten after each one. The last
// test needs no image and checks only frame wrapping and the cull radius.
class SpriteChunkTest : public ::testing::Test {
protected:
    void TearDown() override { ForgetSpriteImage(); }

    // A game image with four page entries and the given sprite slots.
    vqgame::Image Build(const std::vector<std::optional<vqgame::SpriteSpec>>& slots) {
        vqgame::GameWriter w;
        std::vector<vqgame::PageEntrySpec> entries;
        for (int16_t i = 0; i < 4; ++i)
            entries.push_back({.x = static_cast<int16_t>(8 * i), .w = 8, .h = 8, .cropWidth = 8, .cropHeight = 8,
                               .originalWidth = 8, .originalHeight = 8});
        vqgame::AddTexturePages(w, {}, entries);
        vqgame::AddSprites(w, slots);
        return w.Build();
    }
    // Gives the address of entry n inside the image itself, so comparing it with a sprite's frame
    // pointer shows that the loader refers to the image in place instead of copying the entry.
    static const ZZTPageEntry* EntryOf(vqgame::Image& image, int n) {
        return reinterpret_cast<const ZZTPageEntry*>(image.bytes.data() + image.At("tpag:" + std::to_string(n)));
    }
};

// The speed 12.5 and type 1 differ from the 30 and 0 expected of version 0 records, and the four
// box edges all differ, so a field that is skipped or swapped shows up. A frame of -1 stands for
// no page entry.
vqgame::SpriteSpec Sprite(const std::string& name, int version, std::vector<int> frames) {
    vqgame::SpriteSpec s = vqgame::SpriteNamed(name, 10, 10);
    s.version = version;
    s.frames = std::move(frames);
    s.xorigin = 5;
    s.yorigin = 5;
    s.bboxLeft = 1;
    s.bboxTop = 2;
    s.bboxRight = 8;
    s.bboxBottom = 7;
    s.playbackSpeed = 12.5f;
    s.speedType = 1;
    return s;
}

}  // namespace

TEST_F(SpriteChunkTest, PlainAndExtendedRecordsOfEachVersionLoad) {
    vqgame::SpriteSpec afterMarker = Sprite("spr_after", 0, {2, 1});
    afterMarker.countAfterMarker = true;
    vqgame::SpriteSpec v3 = Sprite("spr_v3", 3, {3});
    // Four edges, then the enabled word (1), then five tile modes.
    v3.nineSlice = std::vector<int32_t>{1, 2, 3, 4, 1, 0, 1, 2, 4, 3};
    // The empty slot 2 still takes a number: six slots are loaded, five hold sprites, and spr_v1
    // stays at 3.
    vqgame::Image image = Build({Sprite("spr_plain", 0, {0, 1, 2}), afterMarker, std::nullopt,
                                 Sprite("spr_v1", 1, {1, -1}), Sprite("spr_v2", 2, {0}), v3});
    ASSERT_TRUE(LoadSpriteChunk(image)) << GameFile_FailureMessage();
    ASSERT_EQ(g_NumberOfSprites, 6);
    struct Case {
        int slot;
        std::vector<int> frames;
        float speed;
        int32_t type;
    };
    const Case cases[] = {
        {0, {0, 1, 2}, 30.0f, 0}, {1, {2, 1}, 30.0f, 0}, {3, {1, -1}, 12.5f, 1},
        {4, {0}, 12.5f, 1},       {5, {3}, 12.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const CSprite* s = Sprite_Data(c.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_numb, static_cast<int32_t>(c.frames.size()));
        EXPECT_EQ(s->m_kind, eSpriteKind_Bitmap);
        EXPECT_TRUE(s->m_fromGameData);
        EXPECT_FLOAT_EQ(s->m_playbackSpeed, c.speed);
        EXPECT_EQ(s->m_playbackSpeedType, c.type);
        EXPECT_EQ(s->m_width, 10);
        EXPECT_EQ(s->m_xOrigin, 5);
        // From the origin (5, 5) the farthest corner is 5 away on both axes: the root of 50 is
        // 7.07, rounded up to 8.
        EXPECT_EQ(s->m_cullRadius, 8);
        EXPECT_FLOAT_EQ(s->m_bbox.left, 1);
        EXPECT_FLOAT_EQ(s->m_bbox.top, 2);
        EXPECT_FLOAT_EQ(s->m_bbox.right, 8);
        EXPECT_FLOAT_EQ(s->m_bbox.bottom, 7);
        for (size_t f = 0; f < c.frames.size(); ++f)
            EXPECT_EQ(s->m_ppTPE[f], c.frames[f] < 0 ? nullptr : EntryOf(image, c.frames[f]));
        EXPECT_EQ(Sprite_Find(Sprite_Name(c.slot)), c.slot);
    }
    // Version 3 carries nine-slice settings; the others none.
    const CNineSliceData* n = Sprite_Data(5)->m_pNineSlice;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ((std::vector<int32_t>{n->m_left, n->m_top, n->m_right, n->m_bottom, n->m_tileMode[0], n->m_tileMode[1],
                                    n->m_tileMode[2], n->m_tileMode[3], n->m_tileMode[4]}),
              (std::vector<int32_t>{1, 2, 3, 4, 0, 1, 2, 4, 3}));
    EXPECT_TRUE(n->m_enabled);
    EXPECT_TRUE(n->m_cache.dirty);
    EXPECT_EQ(Sprite_Data(4)->m_pNineSlice, nullptr);
    EXPECT_STREQ(Sprite_Name(0), "spr_plain");
    EXPECT_EQ(Sprite_Data(2), nullptr);
    EXPECT_STREQ(Sprite_Name(2), "<undefined>");
    EXPECT_STREQ(Sprite_Name(-1), "<undefined>");
    EXPECT_FALSE(Sprite_Exists(6));
    EXPECT_EQ(Sprite_Find("spr_none"), -1);
    EXPECT_EQ(CountSprites(), 5);
    std::vector<int32_t> list;
    Sprite_List(list);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 3, 4, 5}));
    // The frame of a negative index counts back from the last.
    EXPECT_EQ(Sprite_Data(0)->GetTexture(-1), static_cast<int64_t>(reinterpret_cast<uintptr_t>(EntryOf(image, 2))));
}

TEST_F(SpriteChunkTest, OneMaskServesEveryFrameAndOnePerFrameEachItsOwn) {
    vqgame::SpriteSpec shared = Sprite("spr_shared", 1, {0, 1, 2, 3});
    shared.bboxLeft = 0;
    shared.bboxRight = 9;  // 10 wide: two bytes a row
    shared.bboxTop = 0;
    // Box edges are inclusive, so rows 0 to 2 make three rows of two bytes, six bytes a mask.
    shared.bboxBottom = 2;
    // Copied before the shared mask is set, so the per-frame list starts empty and ends with
    // exactly four masks.
    vqgame::SpriteSpec perFrame = shared;
    perFrame.name = "spr_each";
    shared.masks = {vqgame::MaskRows({"#.........", ".........#", "##########"})};
    // Mask f is filled with f + 1, so its first byte tells which mask was returned.
    for (int f = 0; f < 4; ++f) perFrame.masks.push_back(std::vector<uint8_t>(6, static_cast<uint8_t>(f + 1)));
    vqgame::Image image = Build({shared, perFrame});
    ASSERT_TRUE(LoadSpriteChunk(image)) << GameFile_FailureMessage();
    const CSprite* a = Sprite_Data(0);
    EXPECT_FALSE(a->m_sepMasks);
    EXPECT_EQ(a->MaskRowBytes(), 2u);
    const uint8_t* m = a->GetMaskData(3);
    ASSERT_EQ(m, image.bytes.data() + image.At("sprt:0:masks"));
    EXPECT_EQ(m[0], 0x80);
    // Row 1 starts at byte 2, so its second byte is index 3.
    EXPECT_EQ(m[3], 0x40);  // column 9 is bit 6 of the row's second byte
    const CSprite* b = Sprite_Data(1);
    EXPECT_TRUE(b->m_sepMasks);
    for (int f = 0; f < 4; ++f) EXPECT_EQ(b->GetMaskData(f)[0], f + 1);
    // Index 5 wraps over four frames to 1, whose mask is filled with 2.
    EXPECT_EQ(b->GetMaskData(5)[0], 2);
}

TEST_F(SpriteChunkTest, DamagedRecordsFailTheLoad) {
    struct Case {
        const char* what;
        std::function<void(vqgame::Image&)> damage;
        const char* message;
    };
    // Each case overwrites one 32-bit word. Words 19 and 20 are the frame count and first frame
    // offset of the version 1 record built below; another version may place them elsewhere.
    // Several values also catch 32-bit arithmetic: 0x40000000 offsets of 4 bytes wrap to 0,
    // 0xFFFFFFF0 plus 16 wraps to 0, and an inclusive edge of 0x7FFFFFFF overflows when 1 is
    // added.
    const Case cases[] = {
        {"slot count past the chunk", [](vqgame::Image& i) { i.PutU32(i.At("SPRT"), 1000000); },
         "does not fit in the chunk"},
        {"record outside the image", [](vqgame::Image& i) { i.PutU32(i.At("SPRT") + 4, 0xFFFFFF00u); },
         "lies outside the game data"},
        {"name outside the image", [](vqgame::Image& i) { i.PutU32(i.At("sprt:0"), 0xFFFFFF00u); },
         "name of sprite 0"},
        {"frame count past the chunk", [](vqgame::Image& i) { i.PutU32(i.At("sprt:0") + 4 * 19, 0x40000000u); },
         "run past the game data"},
        {"frame offset outside the image", [](vqgame::Image& i) { i.PutU32(i.At("sprt:0") + 4 * 20, 0xFFFFFFF0u); },
         "frame 0 of spr_bad lies outside"},
        {"mask count larger than the data", [](vqgame::Image& i) { i.PutU32(i.At("sprt:0:masks") - 4, 0x10000000u); },
         "larger than the game data holds"},
        {"mask box larger than the data", [](vqgame::Image& i) { i.PutU32(i.At("sprt:0") + 4 * 4, 0x7FFFFFFFu); },
         "larger than the game data holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vqgame::SpriteSpec bad = Sprite("spr_bad", 1, {0, 1});
        // The box spans columns 1 to 8 and rows 2 to 7: one byte a row, six rows. The undamaged
        // mask therefore fits exactly.
        bad.masks = {std::vector<uint8_t>(6, 0xFF)};
        vqgame::Image image = Build({bad});
        c.damage(image);
        EXPECT_FALSE(LoadSpriteChunk(image));
        // Matching the message proves that the intended check refused the record, not some other
        // one.
        EXPECT_NE(std::string(GameFile_FailureMessage()).find(c.message), std::string::npos)
            << GameFile_FailureMessage();
        // The image dies at the end of this round, while TearDown runs only once after the last,
        // so the table is cleared here.
        ForgetSpriteImage();
    }
}

TEST_F(SpriteChunkTest, NamesWithTheSameHashAreToldApart) {
    // Two names whose 31-bit hashes are equal: the lookup compares the texts too.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // With 2^31 possible hashes, a first pair is expected after some tens of thousands of names.
    for (int i = 0; a.empty(); ++i) {
        const std::string name = "spr_" + std::to_string(i);
        // Seed and mask must agree with the lookup's own hash, or the pair would not collide there
        // and the test would prove nothing.
        const uint32_t h = murmurhash(name.data(), static_cast<int32_t>(name.size()), 0) & 0x7FFFFFFFu;
        // On a duplicate hash emplace keeps the old entry, so it->second is the earlier name.
        auto [it, fresh] = seen.emplace(h, name);
        if (!fresh) {
            a = it->second;
            b = name;
        }
    }
    // Only the first name is loaded; the second reaches the same hash and must still be refused.
    vqgame::Image image = Build({Sprite(a, 1, {0})});
    ASSERT_TRUE(LoadSpriteChunk(image));
    EXPECT_EQ(Sprite_Find(a.c_str()), 0);
    EXPECT_EQ(Sprite_Find(b.c_str()), -1);
}

TEST_F(SpriteChunkTest, SkeletonRecordKeepsItsSlotWithoutSkeletonData) {
    vqgame::GameWriter w;
    vqgame::SpriteSpec s = Sprite("spr_bones", 1, {});
    s.kind = eSpriteKind_Skeleton;
    vqgame::AddSprites(w, {s});
    w.AddChunk("XTRA", [](vqgame::Blob& b, const std::function<void(const std::string&)>&) {
        for (int i = 0; i < 8; ++i) b.U32(0);  // room for the skeleton words
    });
    vqgame::Image image = w.Build();
    // Capture starts before the load because the skeleton error is reported during it.
    ConsoleCaptureScope capture;
    ASSERT_TRUE(LoadSpriteChunk(image)) << GameFile_FailureMessage();
    const CSprite* bones = Sprite_Data(0);
    // This count is no table size: a skeleton's frame table must not be indexed up to it.
    EXPECT_EQ(bones->m_numb, INT_MAX);
    // Empty skeleton texts: the skeleton sprite exists without data, reported.
    ASSERT_NE(bones->m_pSkeletonSprite, nullptr);
    EXPECT_FALSE(bones->m_pSkeletonSprite->HasData());
    EXPECT_TRUE(ConsoleCapture::Has("Spine Error Detected: spr_bones - "));
}

TEST(SpriteFrames, WrapAndCullRadius) {
    EXPECT_FLOAT_EQ(fwrap(-1, 4), 3);
    // A zero range returns the value unchanged, as there is nothing to divide by.
    EXPECT_FLOAT_EQ(fwrap(5, 0), 5);
    EXPECT_FLOAT_EQ(fwrap(2.5f, 4), 2.5f);
    // The index is floored before wrapping: -0.5 becomes -1 and then 2, and 3.7 becomes 3 and then
    // 0. 1e30 does not fit an int32, so it cannot be converted before it is wrapped.
    const std::pair<float, int32_t> frames[] = {{-1, 2}, {3.7f, 0}, {4, 1}, {-0.5f, 2}, {2.9f, 2}, {1e30f, 0}};
    for (auto [f, want] : frames) EXPECT_EQ(WrapFrame(f, 3), want) << f;
    CSprite s;
    s.m_width = s.m_height = 10;
    s.ComputeCullRadius();
    // With the origin at the top-left corner the far corner is 10 away on both axes: the root of
    // 200 is 14.14, rounded up to 15.
    EXPECT_EQ(s.m_cullRadius, 15);
    s.m_xOrigin = s.m_yOrigin = 5;
    s.ComputeCullRadius();
    EXPECT_EQ(s.m_cullRadius, 8);
    // Sizes and origins from a game file can be any int32: the squares wrap as
    // 32-bit unsigned values. (2^32 - 1)^2 wraps to 1, (2^31)^2 to 0.
    s.m_width = INT32_MAX;
    s.m_height = 0;
    s.m_xOrigin = INT32_MIN;
    s.m_yOrigin = 0;
    // Horizontally the larger square is 1 and vertically both are 0, which leaves the root of 1.
    s.ComputeCullRadius();
    EXPECT_EQ(s.m_cullRadius, 1);
}
