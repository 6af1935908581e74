// Sprites made while the game runs: loading strips from PNG files and "data:"
// texts through the file areas, slots given back, copies, merges, alpha from
// another sprite, replacing and deleting.
#include "sprite/sprite_fixture.h"
#include "support/console_capture.h"
#include "support/loopback_http.h"

#include "core/base64.h"
#include "core/arguments.h"
#include "core/job_manager.h"
#include "core/locks.h"
#include "io/load_save.h"
#include "texture/texture_load.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/file_dirs.h"
#include "sprite/sprite_runtime.h"
#include "sprite/skeleton_sprite.h"
#include "skeleton_writer.h"
#include "texture/png_writer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>

namespace {

// Runs the run-time sprite calls against a save area and a bundle in a temporary directory made
// for each test. Sprite_Add on a file or a data text is finished when it returns; on a web address
// it returns a slot at once, and the sprite is filled when the test pumps the download.
// Sprite_Add_Async leaves the work to a texture load manager, which the test drives until no
// request is left. Both late forms report through events on one shared list, so tests that count
// events start with that list emptied.
class SpriteRuntimeTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        for (const char* var : {"VELQOR_BUNDLE", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(var);
            // A text holding just the character 1 marks a variable that was not set, so TearDown
            // can tell it from one set to an empty text and unset it again.
            m_saved.emplace_back(var, v != nullptr ? std::string(v) : std::string("\x01"));
        }
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/vq_sprite_rt_XXXXXX";
        m_root = mkdtemp(templ);
        mkdir((m_root + "/bundle").c_str(), 0755);
        mkdir((m_root + "/data").c_str(), 0755);
        setenv("VELQOR_BUNDLE", (m_root + "/bundle").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        // Comes after both variables have their new values, so that no directory remembered from
        // an earlier test is used in this one.
        File_ForgetCacheDir();
    }
    void TearDown() override {
        for (const auto& [var, value] : m_saved) {
            if (value == "\x01")
                unsetenv(var.c_str());
            else
                setenv(var.c_str(), value.c_str(), 1);
        }
        // Runs once the old values are back and before the directory is removed, so later code
        // does not go on using a path that is gone.
        File_ForgetCacheDir();
        std::filesystem::remove_all(m_root);
        SpriteRecordingTest::TearDown();
    }

    // A w x h PNG in the save area; each pixel 0xAABBGGRR from the function.
    template <typename F>
    static void SavePNG(const char* name, int32_t w, int32_t h, F pixel) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = pixel(x, y);
        // A failing ASSERT leaves just this function: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(WritePNG32(name, pixels.data(), w, h));
    }
    // Searches the whole temporary directory by file name, so a test need not know where the save
    // area lies in it. If a name occurs twice, the one visited last wins. If it is missing, the
    // open fails and the result is empty, which callers can check for.
    std::string SavedBytes(const char* name) const {
        std::string found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_root))
            if (e.path().filename() == name) found = e.path().string();
        std::ifstream in(found, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A strip whose pixel at column x is red x, green 255 - x, opaque.
    static uint32_t Column(int x, int) { return 0xFF000000u | (static_cast<uint32_t>(255 - x) << 8) | static_cast<uint32_t>(x); }

    // Reads the sprite's own bitmaps, so it suits sprites that keep them. Sprites set up by the
    // load manager are checked through their page entries instead. Neither the frame nor the
    // position is checked here.
    static uint32_t Pixel(const CSprite* s, int frame, int x, int y) {
        const CBitmap32* b = s->m_ppBitmaps[frame];
        return b->GetData()[static_cast<size_t>(y) * b->GetWidth() + x];
    }

    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

}  // namespace

TEST_F(SpriteRuntimeTest, StripsAreCutIntoFrames) {
    SavePNG("strip.png", 64, 16, Column);
    struct Case {
        int32_t frames, expectFrames, expectWidth;
    };
    // The frame width is the strip's 64 divided by the count and rounded down: 64 / 3 gives 21, so
    // three frames cover columns 0..62 and the last column is left over. Counts of 0 and -2 are
    // taken as one frame.
    for (const Case c : {Case{4, 4, 16}, Case{3, 3, 21}, Case{0, 1, 64}, Case{-2, 1, 64}}) {
        const int32_t slot = Sprite_Add("strip.png", c.frames, false, false, false, false, 2, 3, false);
        ASSERT_GE(slot, 0) << c.frames;
        const CSprite* s = Sprite_Data(slot);
        EXPECT_EQ(s->m_numb, c.expectFrames) << c.frames;
        EXPECT_EQ(s->m_width, c.expectWidth) << c.frames;
        EXPECT_EQ(s->m_height, 16);
        EXPECT_EQ(s->m_xOrigin, 2);
        EXPECT_EQ(s->m_yOrigin, 3);
        EXPECT_EQ(s->m_collisionKind, eCollision_Rectangle);
        EXPECT_EQ(std::string(Sprite_Name(slot)), "__newsprite" + std::to_string(slot));
        EXPECT_EQ(Sprite_Find(Sprite_Name(slot)), slot);
        // The last frame starts at its own column of the strip.
        const int last = c.expectFrames - 1;
        // With 3 frames the last one begins at column 2 * 21 = 42. Column keeps the source column
        // in the red byte, so a cut in the wrong place shows as a wrong colour.
        EXPECT_EQ(Pixel(s, last, 0, 5), Column(last * c.expectWidth, 0)) << c.frames;
        // Each frame has a texture and an entry of its own.
        EXPECT_EQ(s->m_numTextures, c.expectFrames);
        EXPECT_GE(s->m_pTextures[last], 0);
    }
}

TEST_F(SpriteRuntimeTest, FailedAdditionsGiveTheSlotBack) {
    SavePNG("ok.png", 8, 8, Column);
    std::ofstream(m_root + "/bundle/notes.txt") << "not an image at all";
    // A failed add must give back the slot it took. This count is also the index of the next new
    // sprite, which is why the good add at the end has to return exactly this number.
    const int32_t before = g_NumberOfSprites;
    // Four ways to fail: no such file, a file that is no image, a data text that stops before its
    // data, and a path that climbs out of its directory.
    for (const char* name : {"missing.png", "notes.txt", "data:image/png;base64", "../../outside.png"}) {
        EXPECT_EQ(Sprite_Add(name, 1, false, false, false, false, 0, 0, false), -1) << name;
        EXPECT_EQ(g_NumberOfSprites, before) << name;
    }
    EXPECT_EQ(Sprite_Add("ok.png", 1, false, false, false, false, 0, 0, false), before);
}

TEST_F(SpriteRuntimeTest, DataTextsAndBundleFilesLoad) {
    SavePNG("pic.png", 4, 2, Column);
    const std::string png = SavedBytes("pic.png");
    ASSERT_FALSE(png.empty());
    // Base64 takes 4 characters for 3 bytes, so twice the size plus 8 is more than enough. The
    // unused rest stays zero, and c_str() below cuts the text there.
    std::string text(png.size() * 2 + 8, '\0');
    base64_encode(png.data(), static_cast<uint32_t>(png.size()), text.data(), static_cast<int>(text.size()));
    const std::string url = "data:image/png;base64," + std::string(text.c_str());
    const int32_t slot = Sprite_Add(url.c_str(), 2, true, false, false, false, 0, 0, false);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Sprite_Data(slot)->m_width, 2);
    EXPECT_EQ(Sprite_Data(slot)->m_collisionKind, eCollision_Precise);
    // The 4 pixel wide strip gives two frames of 2; frame 1 starts at column 2, so its column 1 is
    // column 3 of the strip.
    EXPECT_EQ(Pixel(Sprite_Data(slot), 1, 1, 1), Column(3, 0));

    // Written straight into the bundle directory under a name the save area does not have, so the
    // add below has to find it in the bundle.
    std::ofstream(m_root + "/bundle/b.png", std::ios::binary) << png;
    EXPECT_GE(Sprite_Add("b.png", 1, false, false, false, false, 0, 0, false), 0);
}

TEST_F(SpriteRuntimeTest, RemovingTheBackgroundClearsTheBottomLeftColour) {
    // A red square on blue.
    SavePNG("bg.png", 8, 8, [](int x, int y) { return x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFF0000FFu : 0xFFFF0000u; });
    // The fourth argument asks for the background to be removed. The bottom-left pixel is blue, so
    // the blue around the square becomes transparent while the red keeps its alpha.
    const int32_t slot = Sprite_Add("bg.png", 1, false, true, false, false, 0, 0, false);
    ASSERT_GE(slot, 0);
    const CSprite* s = Sprite_Data(slot);
    EXPECT_EQ(Pixel(s, 0, 0, 0) >> 24, 0u);
    EXPECT_EQ(Pixel(s, 0, 3, 3) >> 24, 0xFFu);
    EXPECT_TRUE(s->m_transparent);
    // The automatic box is the opaque part.
    EXPECT_EQ(s->m_bbox.left, 2);
    // The square covers columns and rows 2..5, and box edges are inclusive, so the box ends at 5
    // and not at 6.
    EXPECT_EQ(s->m_bbox.bottom, 5);
}

TEST_F(SpriteRuntimeTest, DuplicateDeleteAndReplace) {
    SavePNG("a.png", 8, 4, Column);
    SavePNG("b.png", 6, 6, Column);
    const int32_t a = Sprite_Add("a.png", 2, false, false, false, false, 0, 0, false);
    ASSERT_GE(a, 0);
    const int32_t copy = Sprite_Duplicate(a);
    ASSERT_GE(copy, 0);
    // The copy has bitmaps of its own; otherwise replacing or deleting it further down would reach
    // into the original.
    EXPECT_NE(Sprite_Data(copy)->m_ppBitmaps[0], Sprite_Data(a)->m_ppBitmaps[0]);
    EXPECT_EQ(Pixel(Sprite_Data(copy), 1, 0, 0), Column(4, 0));
    EXPECT_EQ(Sprite_Data(copy)->m_index, copy);

    EXPECT_TRUE(Sprite_Replace(copy, "b.png", 1, false, false, false, false, 0, 0));
    EXPECT_EQ(Sprite_Data(copy)->m_width, 6);
    // Replacing changes the picture but not the identity: the name still leads to the same slot.
    EXPECT_EQ(Sprite_Find(Sprite_Name(copy)), copy);
    // A replacement that cannot be loaded leaves the old sprite untouched, so the width is still
    // that of b.png.
    EXPECT_FALSE(Sprite_Replace(copy, "missing.png", 1, false, false, false, false, 0, 0));
    EXPECT_EQ(Sprite_Data(copy)->m_width, 6);

    // Copied into a string before the delete, because the lookup afterwards needs the name when
    // the sprite itself is gone.
    const std::string name = Sprite_Name(copy);
    EXPECT_TRUE(Sprite_Delete(copy));
    EXPECT_EQ(Sprite_Data(copy), nullptr);
    EXPECT_EQ(Sprite_Find(name.c_str()), -1);
    // The slot is empty by now, so a second delete reports false and a duplicate gives -1 instead
    // of a new sprite.
    EXPECT_FALSE(Sprite_Delete(copy));
    EXPECT_EQ(Sprite_Duplicate(copy), -1);
}

TEST_F(SpriteRuntimeTest, MergeAppendsFramesAndRefusesGameDataDestinations) {
    SavePNG("a.png", 4, 4, Column);
    SavePNG("big.png", 8, 8, Column);
    const int32_t a = Sprite_Add("a.png", 1, false, false, false, false, 0, 0, false);
    const int32_t big = Sprite_Add("big.png", 1, false, false, false, false, 0, 0, false);
    Sprite_Data(a)->AddFromSprite(Sprite_Data(big));
    EXPECT_EQ(Sprite_Data(a)->m_numb, 2);
    EXPECT_EQ(Sprite_Data(a)->m_ppBitmaps[1]->GetWidth(), 4);  // stretched to the destination

    // Set by hand to make an ordinary sprite pass for one from the game data. The fixture's error
    // reporter returns to its caller, so the unchanged frame count shows that the merge stops by
    // itself after raising the error.
    Sprite_Data(big)->m_fromGameData = true;
    Sprite_Data(big)->AddFromSprite(Sprite_Data(a));
    EXPECT_NE(LastSpriteError().find("sprite_merge() requires the destination sprite"), std::string::npos);
    EXPECT_EQ(Sprite_Data(big)->m_numb, 1);
}

TEST_F(SpriteRuntimeTest, AlphaFromAnotherSpritesBrightness) {
    // Starts from alpha 0xC0 and not 0xFF to show that brightness scales the alpha and does not
    // replace it: white (255) leaves 0xC0 as it is, and black (0) brings it down to 0.
    SavePNG("a.png", 4, 4, [](int, int) { return 0xC0123456u; });
    SavePNG("white.png", 4, 4, [](int, int) { return 0xFFFFFFFFu; });
    SavePNG("black.png", 4, 4, [](int, int) { return 0xFF000000u; });
    const int32_t a = Sprite_Add("a.png", 1, false, false, false, false, 0, 0, false);
    const int32_t white = Sprite_Add("white.png", 1, false, false, false, false, 0, 0, false);
    const int32_t black = Sprite_Add("black.png", 1, false, false, false, false, 0, 0, false);
    Sprite_Data(a)->SetAlphaFromSprite(Sprite_Data(white));
    EXPECT_EQ(Pixel(Sprite_Data(a), 0, 1, 1) >> 24, 0xC0u);
    Sprite_Data(a)->SetAlphaFromSprite(Sprite_Data(black));
    EXPECT_EQ(Pixel(Sprite_Data(a), 0, 1, 1) >> 24, 0u);
}

TEST_F(SpriteRuntimeTest, AssignCopiesNineSliceSettingsIntoAnObjectOfItsOwn) {
    SavePNG("a.png", 4, 4, Column);
    const int32_t a = Sprite_Add("a.png", 1, false, false, false, false, 0, 0, false);
    auto* n = new CNineSliceData();
    n->m_left = 3;
    n->m_tileMode[4] = 2;
    Sprite_Data(a)->Set_NineSliceData(n);
    const int32_t b = Sprite_AddEmpty(nullptr);
    ASSERT_TRUE(Sprite_Assign(b, a));
    const CNineSliceData* copy = Sprite_Data(b)->m_pNineSlice;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, n);
    EXPECT_EQ(copy->m_left, 3);
    EXPECT_EQ(copy->m_tileMode[4], 2);
    // Assigning copies the contents but not the name: b keeps the one made from its own slot
    // number.
    EXPECT_EQ(std::string(Sprite_Name(b)), "__newsprite" + std::to_string(b));
}

TEST_F(SpriteRuntimeTest, AsynchronousAddOfAMissingFileRaisesTheRefusedEvent) {
    // Remembers the head, so that an event left over from earlier cannot be taken for the new one
    // when the list held one entry.
    HTTP_REQ_CONTEXT* const before = g_pHttpHead;
    const int32_t count = g_NumberOfSprites;
    EXPECT_EQ(Sprite_Add_Async("missing.png", 1, 0, 0, false), -1);
    EXPECT_TRUE(LastSpriteError().empty());
    EXPECT_EQ(g_NumberOfSprites, count);
    // The event is appended at the tail: find it and read its map.
    HTTP_REQ_CONTEXT* last = g_pHttpHead;
    while (last != nullptr && last->m_pNext != nullptr) last = last->m_pNext;
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last, before);
    const auto* event = static_cast<const SDSMapEvent*>(last->m_pUserData);
    EXPECT_EQ(event->type, 60);
    CDS_Map* map = GetDsMap(event->map);
    ASSERT_NE(map, nullptr);
    auto number = [map](const char* key) {
        RValue k{};
        ZZCreateString(&k, key);
        const CDS_MapEntry* e = map->Find(&k);
        FREE_RValue(&k);
        // 12345 stands for a missing key. None of the checks expects it, so an absent key cannot
        // pass for a 0.
        return e != nullptr ? e->m_value.val : 12345.0;
    };
    EXPECT_EQ(number("status"), -3);
    EXPECT_EQ(number("id"), -1);
    EXPECT_EQ(number("http_status"), 0);
    // Read while the event still exists: the map is destroyed last, after the clean-up and the
    // delete have run on the entry that led to it.
    const int32_t mapHandle = event->map;
    {
        Mutex& lock = HttpMutex();
        lock.Lock();
        HTTP_REQ_CONTEXT* prev = nullptr;
        // The links run one way, so the entry before the last has to be searched for. It stays
        // null when the event is the head, which is also how TakeImageEvents unlinks a head. The
        // search and the unlinking happen under one lock, so the list cannot change in between.
        for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r != last; r = r->m_pNext) prev = r;
        AsyncList_Unlink(prev, last);
        lock.Unlock();
    }
    // Unlinking releases nothing: what the entry carries, the entry itself and the map are three
    // separate steps.
    if (last->m_pCleanup != nullptr) last->m_pCleanup(last);
    delete last;
    DestroyDsMap(mapHandle, true);
}

// The Image Loaded events posted so far, taken off the event list in order.
struct ImageEvent {
    double status, id, httpStatus;
    std::string filename;
};
// Empties the whole list and returns the image events among what it held. Entries of other types
// are cleaned up and dropped, so a bare call also serves as a reset before a test starts to count.
std::vector<ImageEvent> TakeImageEvents() {
    std::vector<ImageEvent> out;
    for (;;) {
        Mutex& lock = HttpMutex();
        // The lock covers just the unlinking of the head. After that the entry is off the list,
        // and its map can be read without holding up others.
        lock.Lock();
        HTTP_REQ_CONTEXT* r = g_pHttpHead;
        if (r != nullptr) AsyncList_Unlink(nullptr, r);
        lock.Unlock();
        if (r == nullptr) return out;
        const auto* event = static_cast<const SDSMapEvent*>(r->m_pUserData);
        if (event != nullptr && event->type == 60) {
            CDS_Map* map = GetDsMap(event->map);
            // Returns a pointer into the map, or null for a missing key. It is good until the map
            // is destroyed below, so the numbers and the file name are copied into the result
            // first.
            auto value = [map](const char* key) -> const RValue* {
                RValue k{};
                ZZCreateString(&k, key);
                const CDS_MapEntry* e = map != nullptr ? map->Find(&k) : nullptr;
                FREE_RValue(&k);
                return e != nullptr ? &e->m_value : nullptr;
            };
            auto number = [&](const char* key) { return value(key) != nullptr ? value(key)->val : 12345.0; };
            const RValue* name = value("filename");
            out.push_back({number("status"), number("id"), number("http_status"),
                           name != nullptr ? std::string(ZZGetString(const_cast<RValue*>(name), 0)) : ""});
            const int32_t handle = event->map;
            if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
            DestroyDsMap(handle, true);
        } else if (r->m_pCleanup != nullptr) {
            r->m_pCleanup(r);
        }
        delete r;
    }
}

TEST_F(SpriteRuntimeTest, AsynchronousAddGoesThroughTheLoadManagerToOneEvent) {
    JobManager* savedJobs = g_pJobMan;
    TextureLoadManager* savedManager = g_pTexLoadMan;
    // Both managers are locals that the globals point at during this test, so the saved pointers
    // are put back at the end before the locals go. The texture manager is declared second and is
    // therefore destroyed first.
    JobManager jobs;
    jobs.Init(2);
    g_pJobMan = &jobs;
    TextureLoadManager manager;
    manager.Init();
    g_pTexLoadMan = &manager;
    // Drops events left from before, which would otherwise be counted below.
    TakeImageEvents();
    // A request needs several rounds: jobs do their work, the manager picks up the results, and
    // the thread sleeps for a millisecond. The limit of 1000 rounds turns a request that does not
    // end into a failed count of events and not a hanging test.
    auto settle = [&] {
        for (int i = 0; i < 1000 && manager.m_spriteRequests.count > 0; ++i) {
            jobs.Process(1000);
            manager.ProcessSpriteLoadRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return TakeImageEvents();
    };

    // Four 16 x 8 frames; frame 2 is opaque only in its columns 3..5.
    SavePNG("strip.png", 64, 8, [](int x, int) {
        const int f = x / 16, c = x % 16;
        return f != 2 || (c >= 3 && c <= 5) ? 0xFF0000FFu : 0u;
    });
    const int32_t slot = Sprite_Add_Async("strip.png", 4, 2, 3, false);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::string(Sprite_Name(slot)), "__newsprite" + std::to_string(slot));
    EXPECT_EQ(Sprite_Data(slot)->m_numb, 0);  // empty until the manager sets it up
    std::vector<ImageEvent> events = settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0);
    EXPECT_EQ(events[0].id, slot);
    // A file from disk reports 200 as well, although no web request took place.
    EXPECT_EQ(events[0].httpStatus, 200);
    EXPECT_EQ(events[0].filename, "strip.png");
    const CSprite* s = Sprite_Data(slot);
    EXPECT_EQ(s->m_numb, 4);
    EXPECT_EQ(s->m_width, 16);
    EXPECT_EQ(s->m_height, 8);
    EXPECT_EQ(s->m_xOrigin, 2);
    EXPECT_EQ(s->m_yOrigin, 3);
    // The four frames share one texture, where Sprite_Add makes one for each frame. Frame 2's
    // entry is trimmed to its opaque columns 3..5, which gives width 3 and offset 3.
    EXPECT_EQ(s->m_numTextures, 1);
    ASSERT_EQ(s->m_numTPE, 4);
    EXPECT_EQ(s->m_ppTPE[2]->w, 3);
    EXPECT_EQ(s->m_ppTPE[2]->xOffset, 3);
    EXPECT_EQ(s->m_ppTPE[3]->texture, s->m_pTextures[0]);

    // Failures reach the same event: an empty file, a file that is no image,
    // and a sprite deleted before its set-up (cancelled).
    ASSERT_TRUE(LoadSave::WriteFile("empty.png", "", 0));
    ASSERT_TRUE(LoadSave::WriteFile("text.png", "plain words", 11));
    struct Case {
        const char* file;
        bool deleteFirst;
        double status;
    };
    // The status tells the failures apart: -4 when there are no bytes, -5 when the bytes are no
    // image, and -2 when the sprite is gone. The event carries the slot's number even after the
    // delete.
    for (const Case& c : {Case{"empty.png", false, -4}, Case{"text.png", false, -5}, Case{"strip.png", true, -2}}) {
        SCOPED_TRACE(c.file);
        const int32_t id = Sprite_Add_Async(c.file, 1, 0, 0, true);
        ASSERT_GE(id, 0);
        if (c.deleteFirst) {
            ASSERT_TRUE(Sprite_Delete(id));
        }
        events = settle();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].id, id);
        // A failed load leaves its sprite in the slot without frames, but a deleted one has no
        // data left to look at.
        if (!c.deleteFirst) {
            EXPECT_EQ(Sprite_Data(id)->m_numb, 0);
        }
    }
    EXPECT_EQ(manager.m_spriteRequests.count, 0);
    g_pTexLoadMan = savedManager;
    g_pJobMan = savedJobs;
}

TEST_F(SpriteRuntimeTest, DecodedStripsAreCutToEachFramesOpaquePart) {
    // Four 16 x 8 frames: frame 0 opaque in columns 4..9, rows 1..6; frame 1
    // empty; frame 2 in columns 3..5, rows 2..4; frame 3 one pixel at (15, 7).
    auto opaque = [](int x, int y) {
        const int f = x / 16, c = x % 16;
        switch (f) {
            case 0: return c >= 4 && c <= 9 && y >= 1 && y <= 6;
            case 2: return c >= 3 && c <= 5 && y >= 2 && y <= 4;
            case 3: return c == 15 && y == 7;
            default: return false;
        }
    };
    std::vector<uint8_t> rgba(64 * 8 * 4, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) rgba[(y * 64 + x) * 4 + 3] = opaque(x, y) ? 255 : 0;
    std::vector<ZZTPageEntry> entries;
    tagZZRECT box{};
    SpriteAsync_FrameEntries(rgba.data(), 64, 8, 4, entries, box);
    ASSERT_EQ(entries.size(), 4u);
    // The texture is left out of the comparison, since the strip has none at this point.
    auto fields = [](const ZZTPageEntry& e) {
        return std::vector<int>{e.x, e.y, e.w, e.h, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight,
                                e.originalWidth, e.originalHeight};
    };
    EXPECT_EQ(fields(entries[0]), (std::vector<int>{4, 1, 6, 6, 4, 1, 6, 6, 16, 8}));
    // An empty frame still gets an entry, one pixel at its top-left corner, so that no entry has a
    // size of 0.
    EXPECT_EQ(fields(entries[1]), (std::vector<int>{16, 0, 1, 1, 0, 0, 1, 1, 16, 8}));
    // x counts along the strip and xOffset within the frame: frame 2 begins at 2 * 16 = 32, so its
    // column 3 lies at 32 + 3 = 35.
    EXPECT_EQ(fields(entries[2]), (std::vector<int>{35, 2, 3, 3, 3, 2, 3, 3, 16, 8}));
    EXPECT_EQ(fields(entries[3]), (std::vector<int>{63, 7, 1, 1, 15, 7, 1, 1, 16, 8}));
    // The box joins the opaque parts in frame coordinates: left 3 comes from frame 2, top 1 from
    // frame 0, right 15 and bottom 7 from frame 3. The empty frame takes no part, or left and top
    // would be 0.
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.right, 15);
    EXPECT_EQ(box.bottom, 7);

    // The set-up: one texture from the file, the entries on it, the box as given.
    SavePNG("strip.png", 64, 8, [&](int x, int y) { return opaque(x, y) ? 0xFFFFFFFFu : 0u; });
    const std::string png = SavedBytes("strip.png");
    const int32_t slot = Sprite_AddEmpty(nullptr);
    CSprite* s = Sprite_Data(slot);
    ASSERT_TRUE(s->SetupFromDecodedStrip(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 64, 8, 4,
                                         entries, box, 0, 0, nullptr));
    EXPECT_EQ(s->m_numb, 4);
    EXPECT_EQ(s->m_width, 16);
    EXPECT_EQ(s->m_numTextures, 1);
    EXPECT_EQ(s->m_ppTPE[2]->texture, s->m_pTextures[0]);
    EXPECT_EQ(s->m_bbox.right, 15);
    EXPECT_EQ(s->m_collisionKind, eCollision_Rectangle);
    s->Draw(2, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The quad is two triangles and covers just the trimmed part: with the origin at 0, 0 it
    // starts at 100 + 3 = 103 and 50 + 2 = 52.
    EXPECT_FLOAT_EQ(v[0].x, 103);
    EXPECT_FLOAT_EQ(v[0].y, 52);
    // A wrong number of entries sets nothing up.
    EXPECT_FALSE(s->SetupFromDecodedStrip(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 64, 8, 3, entries,
                                          box, 0, 0, nullptr));
    // The refused call leaves the first set-up in place, so the sprite still has its four frames.
    EXPECT_EQ(s->m_numb, 4);
}

namespace {

// A loopback server for the download tests: "/strip.png" answers with the
// PNG, "/text" with words that are no image, "/empty" with no body, anything
// else with 404.
class SpriteDownloadTest : public SpriteRuntimeTest {
protected:
    void SetUp() override {
        SpriteRuntimeTest::SetUp();
        // Four 16 x 16 frames; frame 2 is opaque only in its columns 3..5.
        SavePNG("strip.png", 64, 16, [](int x, int) {
            const int f = x / 16, c = x % 16;
            return f != 2 || (c >= 3 && c <= 5) ? 0xFF0000FFu : 0u;
        });
        // Filled before the server starts and not changed afterwards, because the handler sends it
        // whenever the strip is asked for.
        m_png = SavedBytes("strip.png");
        ASSERT_FALSE(m_png.empty());
        m_server = std::make_unique<LoopbackHttp>([this](int fd, const std::string& request, LoopbackHttp&) {
            // The request begins with "GET ", so the path starts at index 4 and runs up to the
            // next space.
            const std::string path = request.substr(4, request.find(' ', 4) - 4);
            if (path == "/strip.png")
                LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", m_png));
            else if (path == "/text")
                LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", "plain words"));
            else if (path == "/empty")
                LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", ""));
            else
                LoopbackHttp::Send(fd, LoopbackHttp::Answer("404 Not Found", "Not Found"));
        });
        TakeImageEvents();
    }
    void TearDown() override {
        // The handler uses this object and its m_png, so the server is stopped before anything it
        // relies on is taken down.
        m_server.reset();
        SpriteRuntimeTest::TearDown();
    }
    std::string Url(const char* path) const { return m_server->Url(path); }

    std::string m_png;
    std::unique_ptr<LoopbackHttp> m_server;
};

}  // namespace

TEST_F(SpriteDownloadTest, AddFromAWebAddressFillsTheSlotWhenTheDownloadEnds) {
    const std::string url = Url("/strip.png");
    const int32_t slot = Sprite_Add(url.c_str(), 4, false, false, false, false, 5, 6, false);
    // A slot number is returned before the download is done, so it says nothing about whether the
    // picture will arrive.
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::string(Sprite_Name(slot)), "__newsprite" + std::to_string(slot));
    EXPECT_EQ(Sprite_Data(slot)->m_numb, 0);  // nothing until the event

    std::vector<HttpEventSeen> events = PumpHttp(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 60);
    EXPECT_EQ(events[0].values["filename"], url);
    EXPECT_EQ(events[0].Num("id"), slot);
    EXPECT_EQ(events[0].Num("http_status"), 200);
    EXPECT_EQ(events[0].Num("status"), 0);
    const CSprite* s = Sprite_Data(slot);
    EXPECT_EQ(s->m_numb, 4);
    EXPECT_EQ(s->m_width, 16);
    EXPECT_EQ(s->m_height, 16);
    EXPECT_EQ(s->m_xOrigin, 5);
    EXPECT_EQ(s->m_yOrigin, 6);
    EXPECT_EQ(s->m_index, slot);
    // Frame 3 is opaque throughout, and frame 2 is clear outside its columns 3..5, so these two
    // pixels show that the frames were cut in the right order.
    EXPECT_EQ(Pixel(s, 3, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(s, 2, 0, 0), 0u);
}

TEST_F(SpriteDownloadTest, FailedDownloadsLeaveTheSpriteEmpty) {
    ConsoleCaptureScope console;
    // A port that nobody listens on: the transfer itself fails.
    int closedPort = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, which lets the system choose a free one. getsockname then
        // tells which it was, and after the close nothing listens on it.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
        close(fd);
    }
    struct Case {
        std::string url;
        double httpStatus, status;
        bool decodeMessage;
    };
    // Status 0 means here that a body arrived, not that a sprite was loaded: the 404 page and the
    // plain words both give it. An empty body gives -1 even with a 200, and so does a transfer
    // that fails, with http_status 0. The console message appears just for bytes under a 200 that
    // cannot be decoded.
    const std::vector<Case> cases = {
            {Url("/missing.png"), 404, 0, false},  // a body came, but not 200: not loaded
            {Url("/text"), 200, 0, true},          // 200 with bytes that are no image
            {Url("/empty"), 200, -1, false},
            {"http://127.0.0.1:" + std::to_string(closedPort) + "/a.png", 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Emptied for each case, so the check at the end sees the output of this download alone.
        ConsoleCapture::Clear();
        const int32_t slot = Sprite_Add(c.url.c_str(), 1, false, false, false, false, 0, 0, false);
        ASSERT_GE(slot, 0);
        std::vector<HttpEventSeen> events = PumpHttp(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 60);
        EXPECT_EQ(events[0].Num("id"), slot);
        EXPECT_EQ(events[0].Num("http_status"), c.httpStatus);
        EXPECT_EQ(events[0].Num("status"), c.status);
        // A failed download does not give the slot back, unlike a failed file: the sprite stays
        // there without frames.
        EXPECT_EQ(Sprite_Data(slot)->m_numb, 0);
        EXPECT_EQ(ConsoleCapture::Has("Failed to decode data in Sprite_Add " + c.url), c.decodeMessage);
    }
}

TEST_F(SpriteDownloadTest, PlaceholderOnFailureAndSlotsDeletedMeanwhile) {
    // Not 200 with a placeholder asked for: a 64 x 64 circle and an event
    // without a map.
    const int32_t slot = Sprite_Add(Url("/missing.png").c_str(), 1, false, false, false, false, 0, 0, true);
    ASSERT_GE(slot, 0);
    std::vector<HttpEventSeen> events = PumpHttp(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 60);
    EXPECT_TRUE(events[0].values.empty());
    const CSprite* s = Sprite_Data(slot);
    // The last argument changes the outcome of a 404: without it the sprite stays at 0 frames, and
    // with it the circle becomes its single frame.
    EXPECT_EQ(s->m_numb, 1);
    EXPECT_EQ(s->m_width, 64);
    EXPECT_EQ(s->m_height, 64);
    // A 200 answer with the placeholder form loads as usual.
    const int32_t good = Sprite_Add(Url("/strip.png").c_str(), 4, false, false, false, false, 0, 0, true);
    events = PumpHttp(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("status"), 0);
    EXPECT_EQ(Sprite_Data(good)->m_numb, 4);

    // A sprite deleted before its download ends stays deleted.
    const int32_t gone = Sprite_Add(Url("/strip.png").c_str(), 4, false, false, false, false, 0, 0, false);
    ASSERT_TRUE(Sprite_Delete(gone));
    events = PumpHttp(1);
    ASSERT_EQ(events.size(), 1u);
    // Deleting the sprite does not hold back the event, which still names the old slot. What must
    // not happen is that the late data brings the sprite back.
    EXPECT_EQ(events[0].Num("id"), gone);
    EXPECT_FALSE(Sprite_Exists(gone));
}

TEST_F(SpriteDownloadTest, ReplaceFromAWebAddressReturnsFalseAndReplacesLater) {
    SavePNG("small.png", 8, 8, Column);
    const int32_t slot = Sprite_Add("small.png", 1, false, false, false, false, 0, 0, false);
    ASSERT_GE(slot, 0);
    // False means here that nothing has been replaced yet. A file that cannot be loaded gives the
    // same answer, so the return value alone does not tell a pending download from a failure.
    EXPECT_FALSE(Sprite_Replace(slot, Url("/strip.png").c_str(), 2, false, false, false, false, 1, 2));
    // The old sprite stays in use until the download ends.
    EXPECT_EQ(Sprite_Data(slot)->m_width, 8);
    std::vector<HttpEventSeen> events = PumpHttp(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("id"), slot);
    const CSprite* s = Sprite_Data(slot);
    EXPECT_EQ(s->m_numb, 2);
    // The 64 pixel wide strip in two frames gives 64 / 2 = 32.
    EXPECT_EQ(s->m_width, 32);
    EXPECT_EQ(s->m_xOrigin, 1);
    EXPECT_EQ(std::string(Sprite_Name(slot)), "__newsprite" + std::to_string(slot));
}

TEST_F(SpriteDownloadTest, AsynchronousAddOfAWebAddressReportsThroughTheLoadManager) {
    JobManager* savedJobs = g_pJobMan;
    TextureLoadManager* savedManager = g_pTexLoadMan;
    JobManager jobs;
    jobs.Init(2);
    g_pJobMan = &jobs;
    TextureLoadManager manager;
    manager.Init();
    g_pTexLoadMan = &manager;
    auto settle = [&] {
        for (int i = 0; i < 1000 && manager.m_spriteRequests.count > 0; ++i) {
            jobs.Process(1000);
            manager.ProcessSpriteLoadRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return TakeImageEvents();
    };
    // The same answers get other statuses here than through Sprite_Add: a 404 gives -4 and not 0,
    // plain words -5 and not 0, an empty body -4 and not -1.
    struct Case {
        const char* path;
        double httpStatus, status;
        int32_t frames;
    };
    for (const Case& c : {Case{"/strip.png", 200, 0, 4}, Case{"/missing.png", 404, -4, 0}, Case{"/text", 200, -5, 0},
                          Case{"/empty", 200, -4, 0}}) {
        SCOPED_TRACE(c.path);
        const std::string url = Url(c.path);
        const int32_t slot = Sprite_Add_Async(url.c_str(), 4, 0, 0, false);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Sprite_Data(slot)->m_numb, 0);
        // The download itself raises no event: the manager does.
        std::vector<HttpEventSeen> downloads = PumpHttp(1);
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(downloads[0].type, -1);
        // The bytes come in through PumpHttp, so the manager is driven after it and not before.
        std::vector<ImageEvent> events = settle();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].filename, url);
        EXPECT_EQ(events[0].id, slot);
        EXPECT_EQ(events[0].httpStatus, c.httpStatus);
        EXPECT_EQ(events[0].status, c.status);
        const CSprite* s = Sprite_Data(slot);
        EXPECT_EQ(s->m_numb, c.frames);
        // The failed cases have no entries to look at, so the entry array is read just for the
        // strip that loaded.
        if (c.frames == 4) {
            EXPECT_EQ(s->m_numTextures, 1);
            ASSERT_EQ(s->m_numTPE, 4);
            EXPECT_EQ(s->m_ppTPE[2]->w, 3);
            EXPECT_EQ(s->m_ppTPE[2]->xOffset, 3);
        }
    }
    // Deleted while the download runs: the manager reports it cancelled.
    const int32_t slot = Sprite_Add_Async(Url("/strip.png").c_str(), 1, 0, 0, false);
    ASSERT_TRUE(Sprite_Delete(slot));
    // The download is pumped to its end although the sprite is gone, so that the manager can close
    // the request. The events it returns are of no interest here.
    PumpHttp(1);
    std::vector<ImageEvent> events = settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, -2);
    EXPECT_EQ(manager.m_spriteRequests.count, 0);
    g_pTexLoadMan = savedManager;
    g_pJobMan = savedJobs;
}

TEST_F(SpriteRuntimeTest, AsynchronousSkeletonLoadsReadTheirPagesAndEndInOneEvent) {
    JobManager* savedJobs = g_pJobMan;
    TextureLoadManager* savedManager = g_pTexLoadMan;
    JobManager jobs;
    jobs.Init(2);
    g_pJobMan = &jobs;
    TextureLoadManager manager;
    manager.Init();
    g_pTexLoadMan = &manager;
    TakeImageEvents();
    auto settle = [&] {
        for (int i = 0; i < 1000 && manager.m_spriteRequests.count > 0; ++i) {
            jobs.Process(1000);
            manager.ProcessSpriteLoadRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return TakeImageEvents();
    };
    // The bundle's skel/hero pair with its page image; a json without its atlas;
    // a pair whose json is damaged.
    SavePNG("page.png", 64, 32, Column);
    std::filesystem::create_directories(m_root + "/bundle/skel");
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(m_root + "/bundle/" + name, std::ios::binary) << bytes;
    };
    // SavePNG writes to the save area, so the page is read back and put into the bundle beside the
    // atlas.
    put("skel/page.png", SavedBytes("page.png"));
    put("skel/hero.json", vqgame::TestSkeletonJson());
    put("skel/hero.atlas", vqgame::TestSkeletonAtlas());
    put("skel/lone.json", vqgame::TestSkeletonJson());
    // The text breaks off inside an array, so it cannot be parsed; its atlas is in order, which
    // leaves the json as the one cause of failure.
    put("skel/bad.json", "{\"bones\": [");
    put("skel/bad.atlas", vqgame::TestSkeletonAtlas());

    // Both values of the last argument have to end in the same sprite, so the checks below do not
    // depend on it.
    for (const bool prefetch : {false, true}) {
        SCOPED_TRACE(prefetch ? "decoded" : "kept whole");
        const int32_t slot = Sprite_Add_Async("skel/hero.json", 1, 3, 4, prefetch);
        ASSERT_GE(slot, 0);
        const std::vector<ImageEvent> events = settle();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, 0);
        EXPECT_EQ(events[0].id, slot);
        const CSprite* s = Sprite_Data(slot);
        EXPECT_EQ(s->m_kind, eSpriteKind_Skeleton);
        EXPECT_EQ(s->m_xOrigin, 3);
        EXPECT_EQ(s->m_yOrigin, 4);
        ASSERT_NE(s->m_pSkeletonSprite, nullptr);
        const CSkeletonSprite* sk = s->m_pSkeletonSprite;
        EXPECT_TRUE(sk->HasData());
        // The atlas must not be left holding a user pointer once the load is over.
        EXPECT_EQ(sk->m_atlas->rendererObject, nullptr);
        ASSERT_EQ(sk->GetNumAtlasTextures(), 1);
        const int64_t texture = sk->GetAtlasTextureID(0);
        ASSERT_GE(texture, 0);
        const RTexture* record = GR_Texture_Get_NoLoad(static_cast<int32_t>(texture));
        ASSERT_NE(record, nullptr);
        // 64 is the width of page.png, the image the atlas page was loaded from.
        EXPECT_EQ(record->width, 64);
        // The search gives null for an unknown name, so this shows that the animations were read
        // from the json.
        EXPECT_NE(spSkeletonData_findAnimation(sk->m_data, "swing"), nullptr);
    }

    // A missing atlas and a damaged text fail the load (status -4) instead of
    // leaving the request waiting.
    for (const char* name : {"skel/lone.json", "skel/bad.json"}) {
        SCOPED_TRACE(name);
        const int32_t slot = Sprite_Add_Async(name, 1, 0, 0, false);
        ASSERT_GE(slot, 0);
        const std::vector<ImageEvent> events = settle();
        ASSERT_EQ(events.size(), 1u);
        // Both end in -4, even the json that is present but damaged, whereas an image that cannot
        // be decoded gives -5.
        EXPECT_EQ(events[0].status, -4);
        // The slot outlives the failed load, but no half-read skeleton is left in it.
        EXPECT_EQ(Sprite_Data(slot)->m_pSkeletonSprite, nullptr);
    }
    // A sprite deleted while its skeleton loads is reported as cancelled.
    const int32_t gone = Sprite_Add_Async("skel/hero.json", 1, 0, 0, false);
    ASSERT_GE(gone, 0);
    // The delete comes before the first round of settle, so the manager has not yet set the
    // skeleton up when the sprite goes.
    ASSERT_TRUE(Sprite_Delete(gone));
    const std::vector<ImageEvent> events = settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, -2);
    EXPECT_EQ(manager.m_spriteRequests.count, 0);
    g_pTexLoadMan = savedManager;
    g_pJobMan = savedJobs;
}
