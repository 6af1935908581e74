// The media player under video playback: frames for a play time from a real
// encoded clip, the play clock, refused and broken files, the pixel copy and
// the places a video name is looked for.
#include "platform/video_playback.h"
#include "platform/video_player.h"
#include "save_area.h"
#include "test_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double s_now = 100.0;
double FakeClock() { return s_now; }

class VideoPlayerTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        m_savedClock = g_pfnVideoClock;
        g_pfnVideoClock = &FakeClock;
        s_now = 100.0;
    }
    void TearDown() override {
        g_pfnVideoClock = m_savedClock;
        SaveAreaTest::TearDown();
    }
    // A 5 x 3 clip of five frames at 10 frames a second (0.5 s).
    std::string Clip() {
        const std::string path = Root() + "/clip.mkv";
        EXPECT_TRUE(test_video::Write(path, 5, 3, 5, 10, test_video::Pattern));
        return path;
    }
    static int32_t Opened(VideoPlayer& p) {
        p.WaitForOpen();
        int32_t status = -1;
        EXPECT_TRUE(p.TakeStatusChange(&status));
        int32_t again = -1;
        EXPECT_FALSE(p.TakeStatusChange(&again));  // the change comes once
        return status;
    }
    // The frame number whose pattern the buffer shows exactly, or -1.
    static int FrameShown(const VideoPixelBuffer& b) {
        std::vector<uint8_t> rgba(static_cast<size_t>(b.width) * b.height * 4);
        Video_CopyArgbToRgba(b.bytes, b.bytesPerRow, b.width, b.height, rgba.data());
        for (int frame = 0; frame < 5; ++frame) {
            bool all = true;
            for (int y = 0; y < b.height && all; ++y)
                for (int x = 0; x < b.width && all; ++x) {
                    const test_video::Rgba c = test_video::Pattern(frame, x, y);
                    const uint8_t* p = &rgba[(static_cast<size_t>(y) * b.width + x) * 4];
                    all = p[0] == c.r && p[1] == c.g && p[2] == c.b && p[3] == c.a;
                }
            if (all) return frame;
        }
        return -1;
    }

    double (*m_savedClock)() = nullptr;
};

TEST(VideoPixelCopy, ArgbRowsWithPaddingBecomeGaplessRgba) {
    // Two rows of two pixels, each source row padded to 12 bytes.
    const uint8_t source[] = {255, 1, 2, 3,   0, 10, 20, 30,   0xEE, 0xEE, 0xEE, 0xEE,
                              128, 4, 5, 6,   7, 8, 9, 11,     0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t out[17];
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(Video_CopyArgbToRgba(source, 12, 2, 2, out), 1);
    const uint8_t expected[] = {1, 2, 3, 255, 10, 20, 30, 0, 4, 5, 6, 128, 8, 9, 11, 7};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(out[16], 0x55);  // nothing past the frame
    EXPECT_EQ(Video_CopyArgbToRgba(source, 12, 2, 0, out), 0);
}

TEST_F(VideoPlayerTest, EachTimeShowsTheLastFrameStartingByThenForwardsAndBackwards) {
    VideoPlayer p(Clip());
    ASSERT_EQ(Opened(p), kVideoItemReadyToPlay) << p.Error();
    ASSERT_TRUE(p.HasVideoTrack());
    EXPECT_EQ(p.NaturalWidth(), 5);
    EXPECT_EQ(p.NaturalHeight(), 3);
    EXPECT_NEAR(p.Duration(), 0.5, 1e-3);
    const struct {
        double time;
        int frame;
    } cases[] = {{0.0, 0}, {0.05, 0}, {0.1, 1}, {0.35, 3}, {0.49, 4}, {9.0, 4},
                 {0.2, 2}, {0.0, 0},  {0.45, 4}, {0.15, 1}};
    for (const auto& c : cases) {
        VideoPixelBuffer b;
        ASSERT_TRUE(p.CopyPixelBuffer(c.time, &b)) << c.time;
        EXPECT_EQ(b.width, 5);
        EXPECT_EQ(b.height, 3);
        EXPECT_GE(b.bytesPerRow, 5 * 4);
        EXPECT_EQ(FrameShown(b), c.frame) << "at " << c.time;
    }
    // After a lost frame the item is attached again and the next copy still finds its frame.
    p.ReattachItem();
    VideoPixelBuffer b;
    ASSERT_TRUE(p.CopyPixelBuffer(0.3, &b));
    EXPECT_EQ(FrameShown(b), 3);
}

TEST_F(VideoPlayerTest, YuvPicturesOfALossyCodecComeOutAsOpaqueArgb) {
    // Studio-range YUV of pure red and of mid grey.
    const struct {
        test_video::Yuv yuv;
        uint8_t r, g, b;
    } cases[] = {{{81, 90, 240}, 255, 0, 0}, {{126, 128, 128}, 128, 128, 128}};
    for (const auto& c : cases) {
        const std::string path = Root() + "/solid.avi";
        ASSERT_TRUE(test_video::Write(path, 16, 8, 3, 10, nullptr, &c.yuv));
        VideoPlayer p(path);
        ASSERT_EQ(Opened(p), kVideoItemReadyToPlay) << p.Error();
        EXPECT_EQ(p.NaturalWidth(), 16);
        EXPECT_EQ(p.NaturalHeight(), 8);
        VideoPixelBuffer b;
        ASSERT_TRUE(p.CopyPixelBuffer(0.15, &b));
        std::vector<uint8_t> rgba(16 * 8 * 4);
        Video_CopyArgbToRgba(b.bytes, b.bytesPerRow, b.width, b.height, rgba.data());
        for (size_t i = 0; i < rgba.size(); i += 4) {
            EXPECT_NEAR(rgba[i], c.r, 6) << i;
            EXPECT_NEAR(rgba[i + 1], c.g, 6) << i;
            EXPECT_NEAR(rgba[i + 2], c.b, 6) << i;
            ASSERT_EQ(rgba[i + 3], 255) << i;
        }
    }
}

TEST_F(VideoPlayerTest, TheClockRunsWhilePlayingAndReadyStopsAtTheEndAndSeeks) {
    VideoPlayer p(Clip());
    p.Play();  // before the item is ready the clock stays at 0
    s_now += 0.2;
    EXPECT_EQ(p.CurrentTime(), 0.0);
    ASSERT_EQ(Opened(p), kVideoItemReadyToPlay);
    s_now += 0.2;
    EXPECT_NEAR(p.CurrentTime(), 0.2, 1e-9);
    p.Pause();
    s_now += 1.0;
    EXPECT_NEAR(p.CurrentTime(), 0.2, 1e-9);
    EXPECT_FALSE(p.TakeEnd());
    p.Seek(0.3);
    p.Play();
    s_now += 0.1;
    EXPECT_NEAR(p.CurrentTime(), 0.4, 1e-9);
    EXPECT_FALSE(p.TakeEnd());
    s_now += 5.0;
    EXPECT_NEAR(p.CurrentTime(), 0.5, 1e-3);  // held at the end
    EXPECT_TRUE(p.TakeEnd());
    EXPECT_FALSE(p.TakeEnd());  // once
    p.Seek(0);
    EXPECT_FALSE(p.TakeEnd());
    s_now += 0.6;
    EXPECT_TRUE(p.TakeEnd());
    // Seeks are kept inside the clip; a time that is no number changes nothing.
    p.Seek(-3);
    EXPECT_EQ(p.CurrentTime(), 0.0);
    p.Seek(std::nan(""));
    EXPECT_EQ(p.CurrentTime(), 0.0);
    p.Seek(7);
    EXPECT_NEAR(p.CurrentTime(), 0.5, 1e-3);
}

TEST_F(VideoPlayerTest, FilesThatCannotPlayAreReportedAndGiveNoFrame) {
    const std::string clip = Clip();
    Put(Root() + "/noise.mkv", std::string(3000, '\x5a'));
    // A concatenation script naming the clip: such scripts are not played, so a
    // file cannot make the player open other files.
    Put(Root() + "/list.txt", "ffconcat version 1.0\nfile '" + clip + "'\n");
    Put(Root() + "/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip + "\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(test_video::Write(Root() + "/sound.mkv", 0, 0, 0, 0, nullptr));
    // Wider than any surface can be.
    ASSERT_TRUE(test_video::Write(Root() + "/wide.mkv", kVideoMaxDimension + 1, 1, 1, 10, test_video::Pattern));
    const struct {
        std::string path;
        int32_t status;
    } cases[] = {
        {"", kVideoItemFailed},
        {Root() + "/missing.mkv", kVideoItemFailed},
        {Root() + "/noise.mkv", kVideoItemFailed},
        {Root() + "/list.txt", kVideoItemFailed},
        {Root() + "/list.m3u8", kVideoItemFailed},
        {Root() + "/wide.mkv", kVideoItemFailed},
        {Root() + "/sound.mkv", kVideoItemReadyToPlay},  // ready, but without pictures
    };
    for (const auto& c : cases) {
        VideoPlayer p(c.path);
        EXPECT_EQ(Opened(p), c.status) << c.path;
        EXPECT_EQ(p.ItemStatus(), c.status) << c.path;
        EXPECT_FALSE(p.HasVideoTrack()) << c.path;
        EXPECT_EQ(p.Error().empty(), c.status != kVideoItemFailed) << c.path;
        VideoPixelBuffer b;
        EXPECT_FALSE(p.CopyPixelBuffer(0, &b)) << c.path;
    }
    // A player dropped while it opens stops cleanly.
    for (int i = 0; i < 4; ++i) VideoPlayer dropped(clip);
}

TEST_F(VideoPlayerTest, NamesAreLookedForInTheBundleItsGamesFolderTheWorkingDirectoryThenAsGiven) {
    PutBundle("a.mkv", "x");
    PutBundle("games/b.mkv", "x");
    PutSave("c.mkv", "x");
    PutSave("sub/d.mkv", "x");
    const char* (*saved)() = g_pfnVideoWorkingDirectory;
    static std::string wd;
    wd = SaveDir() + "/sub/";
    g_pfnVideoWorkingDirectory = [] { return wd.c_str(); };
    const struct {
        std::string name;
        bool found;
        std::string path;  // the place found, or the last place tried
    } cases[] = {
        {"a.mkv", true, BundleDir() + "/a.mkv"},
        {BundleDir() + "/a.mkv", true, BundleDir() + "/a.mkv"},
        {"b.mkv", true, BundleDir() + "/games/b.mkv"},
        {"d.mkv", true, SaveDir() + "/sub/d.mkv"},
        {"c.mkv", true, SaveDir() + "/c.mkv"},
        {"none.mkv", false, SaveDir() + "/none.mkv"},
        {"/etc/hostname", false, ""},
        {"../../../../etc/hostname", false, ""},
    };
    for (const auto& c : cases) {
        std::string found, error;
        EXPECT_EQ(Video_FindFile(c.name.c_str(), &found, &error), c.found) << c.name;
        EXPECT_EQ(found, c.path) << c.name;
        EXPECT_EQ(error.empty(), c.found) << c.name;
    }
    g_pfnVideoWorkingDirectory = saved;
}

}  // namespace
