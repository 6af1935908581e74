// Video playback from a script's side: a real clip opened from the bundle,
// played, drawn through the surface bridge, paused, sought, looped and closed,
// with the start and end events and the failures of missing or unplayable files.
#include "texture/surface_fixture.h"

#include "console_capture.h"
#include "core/array.h"
#include "core/builtin_call.h"
#include "core/device_log.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "platform/video_builtins.h"
#include "platform/video_playback.h"
#include "platform/video_player.h"
#include "test_video.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The video clock in seconds, moved by hand. It is not set back between tests, so they add to it
// and rely on differences alone.
double s_now = 50.0;
double FakeClock() { return s_now; }

RValue Num(double v) {
    RValue r{};
    RValue_SetReal(r, v);
    return r;
}
// The caller owns the string. Inside an argument list for Call, it is released there.
RValue Text(const std::string& t) {
    RValue r{};
    ZZCreateString(&r, t.c_str());
    return r;
}

// What video_draw answered: the status and the two surface ids.
struct Drawn {
    // NAN and -99 are not among the answers the tests expect, so a result of the wrong shape
    // cannot be taken for a real one; -1 could, since it means "no surface".
    double status = NAN;
    int32_t surface = -99, second = -99;
    bool refs = false;  // both surfaces came as surface references
};

// Gives each test its own temporary directory as the bundle, a clock it controls and a captured
// log. The earlier environment, log hook and clock are saved and put back.
class VideoBuiltinsTest : public SurfacePixelTest {
protected:
    void SetUp() override {
        SurfacePixelTest::SetUp();
        // mkdtemp writes the name it picks over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/vq_video_XXXXXX";
        m_root = mkdtemp(templ);
        const char* bundle = std::getenv("VELQOR_BUNDLE");
        // Copied, because the pointer from getenv may not survive the setenv below. The flag next
        // to it keeps an unset variable apart from an empty one.
        m_savedBundle = bundle != nullptr ? bundle : "";
        m_hadBundle = bundle != nullptr;
        setenv("VELQOR_BUNDLE", m_root.c_str(), 1);
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
        m_savedClock = g_pfnVideoClock;
        g_pfnVideoClock = &FakeClock;
        ZZVideo_Reset();
        Events();  // nothing left over
        // 20 frames of 6 x 4 at 10 frames a second: two seconds.
        ASSERT_TRUE(test_video::Write(m_root + "/clip.mkv", 6, 4, 20, 10, test_video::Pattern));
    }
    void TearDown() override {
        // The bridge buffer can outlive its video, until the next draw, so a test that ends
        // without one leaves it to be freed here. -1 means there is none.
        if (VideoPlayer_buffer >= 0) FreeIBuffer(static_cast<int>(VideoPlayer_buffer));
        ZZVideo_Reset();
        // Drains the events still queued, so that they do not turn up in the next test.
        Events();
        g_pfnVideoClock = m_savedClock;
        SetDeviceLogHook(m_savedLog);
        if (m_hadBundle)
            setenv("VELQOR_BUNDLE", m_savedBundle.c_str(), 1);
        else
            unsetenv("VELQOR_BUNDLE");
        std::filesystem::remove_all(m_root);
        SurfacePixelTest::TearDown();
    }

    // The call's number; the arguments are released after it.
    static double Call(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) {
        RValue r = CallBuiltin(handler, args);
        for (RValue& a : args) FREE_RValue(&a);
        // Read before the result is released. A result that is no real becomes NAN and fails any
        // comparison for equality.
        const double v = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : NAN;
        FREE_RValue(&r);
        return v;
    }
    static Drawn Draw() {
        RValue r = CallBuiltin(F_video_draw, {});
        Drawn d;
        // The answer has to be an array of three cells: the status and two surfaces. For anything
        // else the defaults of Drawn stay.
        if ((r.kind & KIND_MASK) == VALUE_ARRAY && r.pRefArray->m_length == 3) {
            RValue* cells = r.pRefArray->m_Array;
            d.status = cells[0].val;
            // Starts true and is narrowed by each cell, so it stays true only if both are surface
            // references.
            d.refs = true;
            int32_t* ids[2] = {&d.surface, &d.second};
            for (int i = 0; i < 2; ++i) {
                d.refs = d.refs && (cells[i + 1].kind & KIND_MASK) == VALUE_REF &&
                         RefTypeOf(cells[i + 1].v64) == REFID_SURFACE;
                *ids[i] = RefIndexOf(cells[i + 1].v64);
            }
        }
        FREE_RValue(&r);
        return d;
    }
    // The tests meet four values: 0 with no video, 1 while opening, 2 playing and 3 paused.
    static int Status() { return static_cast<int>(Call(F_video_get_status)); }

    // The "type" of every video event posted since the last call, in order;
    // other events are dropped.
    static std::vector<std::string> Events() {
        std::vector<std::string> types;
        // The lock is held for the whole drain. This loop takes the place of the game's own event
        // dispatch, so it also has to release what each request carries.
        MutexGuard http(HttpMutex());
        while (g_pHttpHead != nullptr) {
            HTTP_REQ_CONTEXT* r = g_pHttpHead;
            // Unlinked before it is processed, so the loop moves on to a new head each time. A
            // head has no predecessor, hence the null.
            AsyncList_Unlink(nullptr, r);
            int32_t map = -1;
            // The callback makes the event's map and returns its type. Without a callback the map
            // stays -1 and the request is dropped.
            const int32_t type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
            if (CDS_Map* m = GetDsMap(map); m != nullptr && type == kVideoAsyncEvent) {
                RValue key = Text("type");
                if (CDS_MapEntry* e = m->Find(&key)) types.push_back(RValue_StringText(e->m_value));
                FREE_RValue(&key);
            }
            // Maps of other events are destroyed as well, after the type has been copied out as
            // text.
            if (map >= 0) DestroyDsMap(map, false);
            if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
            delete r;
        }
        return types;
    }

    // Runs game steps until the player has settled its opening (bounded).
    static void StepUntilOpened() {
        // The sleep gives the opening real time, as the fake clock stands still. 4000 rounds of at
        // least 1 ms make some four seconds; running out is silent, so callers check the status
        // afterwards.
        for (int i = 0; i < 4000; ++i) {
            ZZVideo_Update();
            // A file that fails stays at status 1, so its log lines have to end the wait. The
            // search covers the whole captured log, so an old line would end it at once; clear the
            // log before opening another file.
            if (Status() != 1 || ConsoleCapture::Has("Observer called with playeritem status") ||
                ConsoleCapture::Has("No video track in the item"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The surface's pixels as RGBA bytes, top row first.
    static std::vector<uint8_t> SurfaceBytes(int32_t surface) {
        const int32_t w = GR_Surface_Get_Width(surface), h = GR_Surface_Get_Height(surface);
        const int b = CreateBuffer(w * h * 4, eBuffer_Format_Fixed, 1);
        IBuffer* buffer = GetIBuffer(b);
        buffer->GetSurface(surface);
        // Copied out before the temporary buffer, and the memory behind m_pData, is freed.
        std::vector<uint8_t> bytes(buffer->m_pData, buffer->m_pData + w * h * 4);
        FreeIBuffer(b);
        return bytes;
    }
    // The expected bytes of one frame, in the layout SurfaceBytes returns: 6 x 4 pixels of 4
    // bytes, 96 in all.
    static std::vector<uint8_t> FrameBytes(int frame) {
        std::vector<uint8_t> bytes;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const test_video::Rgba c = test_video::Pattern(frame, x, y);
                bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
            }
        return bytes;
    }
    // Opens the bundle's clip and steps until it plays.
    void Play() {
        Call(F_video_open, {Text("clip.mkv")});
        StepUntilOpened();
        // A failed ASSERT here leaves Play alone, not the test that called it.
        ASSERT_EQ(Status(), 2) << ConsoleCapture::All();
    }

    std::string m_root, m_savedBundle;
    bool m_hadBundle = false;
    DeviceLogHook m_savedLog = nullptr;
    double (*m_savedClock)() = nullptr;
};

TEST_F(VideoBuiltinsTest, OpenPlayDrawPauseSeekResumeAndCloseAsAScriptSeesThem) {
    // Before any video.
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Call(F_video_get_volume), 1.0);
    EXPECT_EQ(Call(F_video_get_format), 0.0);
    EXPECT_EQ(Call(F_video_get_duration), 0.0);
    EXPECT_EQ(Call(F_video_get_position), 0.0);
    Drawn d = Draw();
    EXPECT_EQ(d.status, -2);
    EXPECT_EQ(d.surface, -1);
    EXPECT_TRUE(d.refs);
    // Set with no video open; the check after the start shows that the new video takes it over.
    Call(F_video_setVolume, {Num(0.25)});
    EXPECT_EQ(Call(F_video_get_volume), 0.25);

    EXPECT_EQ(Call(F_video_open, {Text("clip.mkv")}), 0.0);
    EXPECT_FALSE(ConsoleCapture::Has("Unable to find file in bundle"));
    EXPECT_EQ(Status(), 1);
    // No frame yet: a 1 x 1 bridge surface is made and the answer is -1.
    d = Draw();
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.surface, -1);
    // The bridge exists by now, though the script was answered -1: a surface is handed out only
    // once it holds a frame.
    ASSERT_TRUE(GR_Surface_Exists(static_cast<int32_t>(VideoPlayer_surface)));
    EXPECT_EQ(VideoPlayer_w, 1);
    EXPECT_TRUE(ConsoleCapture::Has("PlayerItem status 0 not allowing us to render"));
    // A second open changes nothing.
    Call(F_video_open, {Text("clip.mkv")});
    EXPECT_TRUE(ConsoleCapture::Has("Please close video player before attempting to play a new one current status 1"));

    StepUntilOpened();
    ASSERT_EQ(Status(), 2) << ConsoleCapture::All();
    // Comparing the whole list also shows that the refused second open posted nothing.
    EXPECT_EQ(Events(), std::vector<std::string>{"video_start"});
    // 20 frames at 10 a second are 2 seconds, given in milliseconds.
    EXPECT_EQ(Call(F_video_get_duration), 2000.0);
    EXPECT_EQ(Call(F_video_get_volume), 0.25);

    d = Draw();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.second, -1);
    ASSERT_TRUE(GR_Surface_Exists(d.surface));
    EXPECT_EQ(GR_Surface_Get_Width(d.surface), 6);
    EXPECT_EQ(GR_Surface_Get_Height(d.surface), 4);
    EXPECT_FALSE(GR_Surface_Has_Depth(d.surface));
    EXPECT_TRUE(g_createsurfacedepthbuffers);  // put back after the creation
    // The clock has not moved since the start, so this is the first frame.
    EXPECT_EQ(SurfaceBytes(d.surface), FrameBytes(0));
    const int32_t surface = d.surface;

    // 0.25 s at 10 frames a second is 2.5 frames, so frame 2 is showing.
    s_now += 0.25;
    d = Draw();
    EXPECT_EQ(d.surface, surface);
    EXPECT_EQ(SurfaceBytes(surface), FrameBytes(2));

    // Paused: the same surface, no new frame, the clock held.
    Call(F_video_pause);
    EXPECT_EQ(Status(), 3);
    // Had the clock kept running, the position would be 750 and the picture frame 7.
    s_now += 0.5;
    d = Draw();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.surface, surface);
    EXPECT_EQ(SurfaceBytes(surface), FrameBytes(2));
    EXPECT_EQ(Call(F_video_get_position), 250.0);

    // Seeks go to the nearest millisecond inside the clip.
    const struct {
        // 1234.6 rounds to 1235 ms, and its expected value is worked out in float to match the
        // player's arithmetic exactly. -20 is held at 0 and 99999 at the clip's 2000.
        double ms;
        double position;
    } seeks[] = {{1500, 1500}, {1234.6, static_cast<float>(1.235) * 1000.0f}, {-20, 0}, {99999, 2000}};
    for (const auto& s : seeks) {
        Call(F_video_seek_to, {Num(s.ms)});
        EXPECT_EQ(Call(F_video_get_position), s.position) << s.ms;
    }
    // Sought while still paused. After the resume, playback goes on from 350 ms, which lies in
    // frame 3.
    Call(F_video_seek_to, {Num(350)});
    Call(F_video_resume);
    EXPECT_EQ(Status(), 2);
    d = Draw();
    EXPECT_EQ(SurfaceBytes(d.surface), FrameBytes(3));

    EXPECT_EQ(Call(F_video_close), 0.0);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
    // The bridge outlives the video until the next draw, which frees it.
    EXPECT_TRUE(GR_Surface_Exists(surface));
    // This draw finds no video, so it frees both halves of the bridge and answers -2.
    d = Draw();
    EXPECT_EQ(d.status, -2);
    EXPECT_EQ(d.surface, -1);
    EXPECT_FALSE(GR_Surface_Exists(surface));
    EXPECT_EQ(VideoPlayer_buffer, -1);

    // Closing again only says so.
    ConsoleCapture::Clear();
    Call(F_video_close);
    EXPECT_TRUE(ConsoleCapture::Has("Video Close called without mVideo being defined, aborting"));
    EXPECT_TRUE(Events().empty());
}

TEST_F(VideoBuiltinsTest, TheEndClosesUnlessLoopingWhichStartsAgain) {
    Play();
    EXPECT_EQ(Events(), std::vector<std::string>{"video_start"});
    // 0.7 counts as true and, further down, 0.2 as false.
    Call(F_video_enable_loop, {Num(0.7)});
    EXPECT_EQ(Call(F_video_is_looping), 1.0);
    s_now += 2.5;
    // The end is noticed in the update. 2.5 s is past the 2 s clip, and the loop starts again at 0
    // rather than at the 0.5 s left over.
    ZZVideo_Update();
    EXPECT_EQ(Status(), 2);
    EXPECT_EQ(Call(F_video_get_position), 0.0);
    // Starting again posts neither an end nor a second start.
    EXPECT_TRUE(Events().empty());
    s_now += 0.1;
    EXPECT_EQ(SurfaceBytes(Draw().surface), FrameBytes(1));

    Call(F_video_enable_loop, {Num(0.2)});
    EXPECT_EQ(Call(F_video_is_looping), 0.0);
    // Looping is off now, so passing the end closes the video as video_close would, with its
    // event.
    s_now += 5;
    ZZVideo_Update();
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
    EXPECT_EQ(Draw().status, -2);
}

TEST_F(VideoBuiltinsTest, ABridgeAScriptFreedIsMadeAnewAndNeverOverrun) {
    Play();
    Drawn d = Draw();
    ASSERT_EQ(d.status, 0);
    // The script frees the bridge buffer and takes its slot with a smaller one.
    const int old = static_cast<int>(VideoPlayer_buffer);
    FreeIBuffer(old);
    const int small = CreateBuffer(8, eBuffer_Format_Fixed, 1);
    // The rest of the test depends on the new buffer getting the freed slot, so that the stored id
    // points at a buffer of 8 bytes where a frame needs 96.
    ASSERT_EQ(small, old);
    s_now += 0.1;
    d = Draw();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(SurfaceBytes(d.surface), FrameBytes(1));
    // The bridge moved to a slot of its own instead of writing into the script's buffer.
    EXPECT_NE(static_cast<int>(VideoPlayer_buffer), small);
    // The script's own buffer is left alone.
    ASSERT_NE(GetIBuffer(small), nullptr);
    EXPECT_EQ(GetIBuffer(small)->m_Size, 8);
    FreeIBuffer(small);
    // And when it frees the surface.
    GR_Surface_Free(d.surface, false);
    // Together with the step above this makes 0.2 s, so frame 2 is due.
    s_now += 0.1;
    d = Draw();
    ASSERT_TRUE(GR_Surface_Exists(d.surface));
    EXPECT_EQ(SurfaceBytes(d.surface), FrameBytes(2));
}

TEST_F(VideoBuiltinsTest, FilesThatDoNotPlayLeaveTheVideoOpening) {
    // No size, no frames and no pattern: a file with a sound track alone.
    ASSERT_TRUE(test_video::Write(m_root + "/sound.mkv", 0, 0, 0, 0, nullptr));
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened.
    std::ofstream(m_root + "/noise.mkv") << std::string(2000, 'z');
    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"missing.mkv", "Error reaching video resource"},
        {"/etc/hostname", "Error reaching video resource"},
        {"noise.mkv", "Observer called with playeritem status 2"},
        {"sound.mkv", "No video track in the item"},  // ready, but without pictures
    };
    for (const auto& c : cases) {
        // Needed in each round: both StepUntilOpened and the checks below would otherwise find the
        // lines of the file before.
        ConsoleCapture::Clear();
        Call(F_video_open, {Text(c.name)});
        StepUntilOpened();
        EXPECT_TRUE(ConsoleCapture::Has(c.said)) << c.name;
        EXPECT_EQ(Status(), 1) << c.name;
        const Drawn d = Draw();
        // -1 and not -2, because a video that failed to open still counts as open until it is
        // closed.
        EXPECT_EQ(d.status, -1) << c.name;
        EXPECT_EQ(d.surface, -1) << c.name;
        EXPECT_TRUE(ConsoleCapture::Has("not allowing us to render")) << c.name;
        EXPECT_TRUE(Events().empty()) << c.name;
        // Without the close, the next open would be refused. It posts video_end even though no
        // video_start came before.
        Call(F_video_close);
        EXPECT_EQ(Events(), std::vector<std::string>{"video_end"}) << c.name;
    }
    ConsoleCapture::Clear();
    Call(F_video_open, {Text("missing.mkv")});
    EXPECT_TRUE(ConsoleCapture::Has("Unable to find file in bundle, passing to video open as-is"));
}

}  // namespace
