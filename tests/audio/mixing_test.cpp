// Resampling, loops, the advance, sample-accurate starts, gain ramps, output
// conversion, device layouts and the fall-back to the silent device.
#include "audio_fixture.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace audio_test;

namespace {

// Checks the samples the mixer produces, mostly by exact comparison. A typical case wraps PCM data
// in a buffer and a source, sets its properties by number, plays it and renders blocks by hand,
// then looks at the output, the source state or the read position. Time therefore moves with each
// Render call, except in the silent-device case, which waits for that device to advance by itself.
// The later cases restart the engine with other channel counts or failing output units and check
// layouts, panning rows and log lines.
class Mixing : public EngineFixture {};

// Each sample equals its own frame index, so an output value tells directly which source position
// was read: 1.5 lies half-way between frames 1 and 2.
std::vector<float> Ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i);
    return v;
}

// Channel 0 of a stereo block.
std::vector<float> Left(const std::vector<float>& stereo) {
    std::vector<float> out;
    for (size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

TEST_F(Mixing, ResamplingAtPitchesAndTheirLimits) {
    const std::vector<float> pcm = Ramp(64);
    // Sixteen output frames use at most 32 of the 64 source frames at pitch 2, so the source is
    // still playing. Pitch 0 repeats frame 0 and never ends.
    struct Case {
        float pitch;
        std::vector<float> want;  // the first frames of the block
        int32_t stateAfter;
    } cases[] = {
        {1.0f, {0, 1, 2, 3, 4, 5}, AL_PLAYING},
        {0.5f, {0, 0.5f, 1, 1.5f, 2, 2.5f}, AL_PLAYING},
        {2.0f, {0, 2, 4, 6, 8, 10}, AL_PLAYING},
        {0.0f, {0, 0, 0, 0, 0, 0}, AL_PLAYING},
        {1e6f, {0, 0, 0, 0, 0, 0}, AL_STOPPED},  // past the end on the first step
    };
    for (const Case& c : cases) {
        const uint32_t s = Source(Buffer(0x10010, pcm.data(), 64 * 4));
        zzalSourcef(s, 0x1003, c.pitch);
        zzalSourcePlay(s);
        const std::vector<float> left = Left(Render(16));
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(left[i], c.want[i]) << "pitch " << c.pitch << " frame " << i;
        EXPECT_EQ(State(s), c.stateAfter) << c.pitch;
        // Sources are summed into the block, so one left playing would add to the next case.
        zzalSourceStop(s);
    }
}

TEST_F(Mixing, SampleFormatsScaleToPlusMinusOne) {
    const uint8_t u8[4] = {0, 128, 255, 192};
    const int16_t s16[4] = {-32768, 0, 16384, 32767};
    const uint32_t a = Source(Buffer(0x1100, u8, 4));
    zzalSourcePlay(a);
    // Three of the four frames are rendered, since the frame that reaches the end of a buffer is
    // not heard. Unsigned bytes are centred on 128: (255 - 128) / 128 is 127/128.
    std::vector<float> left = Left(Render(3));
    EXPECT_EQ(left, (std::vector<float>{-1.0f, 0.0f, 127.0f / 128}));
    zzalSourceStop(a);
    const uint32_t b = Source(Buffer(0x1101, s16, 8));
    zzalSourcePlay(b);
    left = Left(Render(3));
    // Divided by 32768, so -32768 is exactly -1 and 16384 is 0.5.
    EXPECT_EQ(left, (std::vector<float>{-1.0f, 0.0f, 0.5f}));
}

TEST_F(Mixing, LoopSectionWrapsWithoutAGapAndInterpolatesIntoTheLoopStart) {
    const std::vector<float> pcm = Ramp(16);
    const uint32_t buf = Buffer(0x10010, pcm.data(), 16 * 4);
    Buf(buf)->loopStart = 4;
    // The loop end is exclusive: frame 11 is the last one heard and frame 4 follows it.
    Buf(buf)->loopEnd = 12;
    const uint32_t s = Source(buf);
    zzalSourcei(s, 0x1007, 1);
    zzalSourcePlay(s);
    std::vector<float> left = Left(Render(40));
    std::vector<float> want;
    for (int i = 0; i < 12; ++i) want.push_back(static_cast<float>(i));
    // Expected output is the lead-in 0 to 11 once, then the section 4 to 11 over and over until 40
    // frames are filled.
    while (want.size() < 40)
        for (int i = 4; i < 12 && want.size() < 40; ++i) want.push_back(static_cast<float>(i));
    EXPECT_EQ(left, want);
    EXPECT_EQ(Src(s)->readPosition, 8u);  // 12 + 3 × 8 + 4 frames in
    // The next block has to carry on from the stored position, with no frame repeated or lost.
    EXPECT_EQ(Left(Render(1))[0], 8.0f);

    zzalSourceStop(s);
    zzalSourcei(s, 0x1009, static_cast<int32_t>(buf));
    zzalSourcef(s, 0x1003, 0.5f);
    // Starts on frame 11 with a step of half a frame. The second sample must blend with the loop
    // start, (11 + 4) / 2 = 7.5; taking the next frame in memory would give 11.5.
    zzalSourcef(s, 0x1025, 11);
    zzalSourcePlay(s);
    left = Left(Render(4));
    // Half-way between the last frame of the loop (11) and the loop start (4).
    EXPECT_EQ(left, (std::vector<float>{11, 7.5f, 4, 4.5f}));
}

TEST_F(Mixing, AdvanceAtPitch256OnAThousandFrameBlockDoesNotWrap) {
    // 1024 frames × a step of 256 × 16384 is 2^32: the position must move by 2^18.
    std::vector<uint8_t> pcm(300000, 128);
    // Longer than the 262144 frames the block consumes, so the source must still be playing
    // afterwards.
    const uint32_t s = Source(Buffer(0x1100, pcm.data(), 300000));
    zzalSourcef(s, 0x1003, 256.0f);
    zzalSourcePlay(s);
    Render(1024);
    EXPECT_EQ(State(s), AL_PLAYING);
    // A 32-bit product would wrap to 0 and leave the source where it began.
    EXPECT_EQ(Src(s)->readPosition, 262144u);
    EXPECT_EQ(Src(s)->readFraction, 0u);
}

TEST_F(Mixing, AStaticSourceEndsAtItsLastFrame) {
    const std::vector<float> pcm(100, 0.5f);
    const uint32_t s = Source(Buffer(0x10010, pcm.data(), 400));
    zzalSourcePlay(s);
    // Uses frames 0 to 63, which leaves 36 for the next block. There, index 34 is frame 98, the
    // last one heard.
    Render(64);
    EXPECT_EQ(State(s), AL_PLAYING);
    const std::vector<float> left = Left(Render(64));
    EXPECT_EQ(left[34], 0.5f);
    EXPECT_EQ(left[35], 0.0f);  // frame 99: the frame that reaches the end is not counted
    EXPECT_EQ(State(s), AL_STOPPED);
    // The source that ran out by itself is also queued here for whoever polls for finished
    // sources.
    EXPECT_EQ(g_EndOfPlaybackManager.TakeFinishedSources(), std::vector<uint32_t>{s});
}

TEST_F(Mixing, APlayRequestBetweenBlocksStartsAtTheMatchingFrame) {
    const std::vector<float> pcm(4800, 1.0f);
    const uint32_t late = Source(Buffer(0x10010, pcm.data(), 4800 * 4));
    const uint32_t early = Source(Buffer(0x10010, pcm.data(), 4800 * 4));
    zzalSourcePlay(early);  // the mixer has no time yet: starts at frame 0
    // One frame is enough to give the mixer a timestamp, which the late start is measured against.
    Render(1);
    const int64_t last = g_mixerTimestamp.load();
    // Half of a 1024-frame block after the end of the last block.
    g_audioTimestamp = static_cast<uint64_t>(last) + 512ull * 1000000000ull / 48000ull + 1;
    // The clock has to be set before this call, which takes its start time from it. 512 frames
    // last 10666666.67 ns; the division drops the fraction, and the extra 1 keeps the start from
    // falling back to frame 511.
    zzalSourcePlay(late);
    const std::vector<float> left = Left(Render(1024));
    EXPECT_EQ(left[511], 1.0f);  // only the early source
    EXPECT_EQ(left[512], 2.0f);
    // The late source used the second half of the block, 512 frames. The early one used the single
    // frame rendered first plus all 1024.
    EXPECT_EQ(Src(late)->readPosition, 512u);
    EXPECT_EQ(Src(early)->readPosition, 1025u);
}

TEST_F(Mixing, GainChangesRampOverTheBlockAndTheFirstBlockDoesNot) {
    const std::vector<float> pcm(4800, 1.0f);
    const uint32_t s = Source(Buffer(0x10010, pcm.data(), 4800 * 4));
    zzalSourcef(s, 0x100A, 0.5f);
    zzalSourcePlay(s);
    // A source that has not sounded yet has no earlier gain to ramp from, so the first block is at
    // 0.5 throughout.
    std::vector<float> left = Left(Render(256));
    for (float v : left) ASSERT_EQ(v, 0.5f);
    zzalSourcef(s, 0x100A, 1.0f);
    left = Left(Render(256));
    EXPECT_EQ(left[0], 0.5f);
    for (size_t i = 1; i < left.size(); ++i) ASSERT_GT(left[i], left[i - 1]) << i;
    // The ramp climbs by 0.5 / 256 per frame and starts at the old gain, so the last frame is one
    // step short of 1.0. The tolerance allows for float rounding.
    EXPECT_NEAR(left[255], 1.0f - 0.5f / 256, 1e-5);
    left = Left(Render(8));
    // Exactly 1.0: the next block starts from the target itself and not from the last ramp value.
    for (float v : left) EXPECT_EQ(v, 1.0f);
    float gain = 0;
    zzalGetSourcef(s, 0x100A, &gain);
    EXPECT_EQ(gain, 1.0f);
}

TEST_F(Mixing, TheOnePassMonoPathMatchesTheResamplerFollowedByMix) {
    std::vector<int16_t> pcm(4000);
    // A fixed formula gives uneven samples between -10000 and 9999 that are the same on every run.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    const uint32_t buf = Buffer(0x1101, pcm.data(), 8000, 44100);
    const uint32_t s = Source(buf, false);
    zzalSource3f(s, 0x1004, 1.0f, 0.0f, -2.0f);
    zzalSourcef(s, 0x1003, 0.93f);
    zzalSourcePlay(s);
    // Gives the source previous gains; without this block the next one would not ramp.
    Render(256);
    zzalSourcef(s, 0x100A, 0.6f);  // the next block ramps
    // The reference is worked out on a copy, before the real block is rendered, so both start from
    // the same position and previous gains and the real source does not move.
    ALsource copy = *Src(s);
    SMixingParams params;
    copy.calcSourceParams(m_context, m_device, copy.targetGain, &params, true);
    // The pitch is passed to the resampler through the source, so the copy needs the freshly
    // calculated factor.
    copy.appliedPitchFactor = params.pitchFactor;
    std::vector<float> tmp(256), want(512, 0.0f);
    const int32_t got = ResampleMono16BitToFloat(tmp.data(), 256, Buf(buf), &copy, m_device);
    ASSERT_EQ(got, 256);
    Mix(m_device, 1, tmp.data(), 2, want.data(), copy.previousParams.gains, params.gains, 256, 0, got);
    // Compared exactly: the short path may not differ from the two-step path even by rounding.
    EXPECT_EQ(Render(256), want);
    // The gains reached become the start of the next ramp.
    for (int j = 0; j < 2; ++j) EXPECT_EQ(Src(s)->previousParams.gains[j], params.gains[j]);
}

TEST_F(Mixing, StereoSourceOnAMonoOutputRampsOnlyItsLeftChannel) {
    ALCdevice_struct mono;
    // The device is never opened; its format is set by hand and the panning data built directly.
    mono.format = 0x10010;
    mono.initPanning();
    const float src[4] = {1, 1, 1, 1};  // two stereo frames
    float dst[2] = {};
    float prev[8] = {1.0f};
    const float next[8] = {0.0f};
    // The previous gains are both read and written. The left gain falls from 1 to 0 over two
    // frames, so it is 1 and then 0.5, each times the downmix factor 0.707. Afterwards the
    // previous gain equals the new one.
    Mix(&mono, 2, src, 1, dst, prev, next, 2, 0, 2);
    // Left: 0.707 then 0.3535; right: the new gain (0) from the start.
    EXPECT_FLOAT_EQ(dst[0], 0.707f);
    EXPECT_FLOAT_EQ(dst[1], 0.3535f);
    EXPECT_EQ(prev[0], 0.0f);
}

TEST_F(Mixing, SixteenBitOutputClampsAndTruncates) {
    ALCdevice_struct device;  // the silent device's 16-bit stereo
    device.initPanning();
    const float pcm[5] = {1.0f, -1.0f, 1.5f, 0.99999f, -0.00002f};
    const uint32_t s = Source(Buffer(0x10010, pcm, sizeof pcm));
    zzalSourcePlay(s);
    int16_t out[10] = {};
    aluMixData(&device, out, 5, true);
    // The scale is 32768, so 1.0 would be one too many and is clamped. 0.99999 gives 32767.67,
    // which is cut to 32767.
    const int16_t want[5] = {32767, -32768, 32767, 32767, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[2 * i], want[i]) << i;
        EXPECT_EQ(out[2 * i + 1], want[i]) << i;
    }
}

TEST_F(Mixing, ABufferWithNoMixingFunctionIsSilentButStillEnds) {
    // Forty frames, of which just the first is non-zero. Three blocks of 16 make 48, enough to run
    // past the end.
    const double pcm[40] = {0.5};
    const uint32_t s = Source(Buffer(0x10012, pcm, sizeof pcm));
    zzalSourcePlay(s);
    const std::vector<float> out = Render(16);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    Render(16);
    Render(16);
    // One line per block: the message repeats for as long as the source plays.
    EXPECT_EQ(CountLogged("no mixing function for 1 source channels 8 source bytes\n"), 3);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(Mixing, OutputChannelCountsPickTheLayoutAndOrder) {
    // Counts of 3 and 5 have no layout of their own and become stereo with a warning. Six channels
    // put the back pair after the LFE; seven and eight put the side pair there.
    struct Case {
        uint32_t hardware;
        int32_t channels;
        std::vector<int32_t> order;
        bool warned;
    } cases[] = {
        {1, 1, {FrontCenter}, false},
        {2, 2, {FrontLeft, FrontRight}, false},
        {3, 2, {FrontLeft, FrontRight}, true},
        {5, 2, {FrontLeft, FrontRight}, true},
        {4, 4, {FrontLeft, FrontRight, BackLeft, BackRight}, false},
        {6, 6, {FrontLeft, FrontRight, FrontCenter, LFE, BackLeft, BackRight}, false},
        {7, 7, {FrontLeft, FrontRight, FrontCenter, LFE, SideLeft, SideRight, BackCenter}, false},
        {8, 8, {FrontLeft, FrontRight, FrontCenter, LFE, SideLeft, SideRight, BackLeft, BackRight}, false},
    };
    for (const Case& c : cases) {
        Restart(c.hardware, 44100);
        // Makes sure the real output opened, as the silent device would make the checks below
        // meaningless.
        ASSERT_NE(dynamic_cast<ALCdevice_coreaudio*>(m_device), nullptr);
        EXPECT_EQ(m_device->numChannels, c.channels) << c.hardware;
        EXPECT_EQ(m_device->frequency, 44100u);
        EXPECT_EQ(std::vector<int32_t>(m_device->channelOrder, m_device->channelOrder + c.channels), c.order)
            << c.hardware;
        // The warning names the hardware count, so a line from another case cannot match.
        const std::string warning = "Warning: Audio output channel count (" + std::to_string(c.hardware) +
                                    ") is unsupported - defaulting to stereo\n";
        EXPECT_EQ(Logged(3, warning), c.warned) << c.hardware;
    }
}

TEST_F(Mixing, PanningTableRows) {
    // Stereo: row 256 is straight behind, between the speakers by the wrap rule.
    const float c = std::cos(3.14159265f / 4);
    EXPECT_NEAR(m_device->panningTable[256][FrontLeft], c, 1e-6);
    EXPECT_NEAR(m_device->panningTable[256][FrontRight], c, 1e-6);
    EXPECT_NEAR(m_device->panningTable[0][FrontLeft], c, 1e-6);
    // The 512 rows cover a full turn, so row 128, a quarter of it, is directly to the right.
    EXPECT_NEAR(m_device->panningTable[128][FrontRight], 1.0f, 1e-6);
    // 6.1: the back half pans onto the side speakers and the back centre, never the LFE.
    Restart(7, 48000);
    // Rows 129 to 383 lie strictly behind the listener; 128 and 384 are the exact sides.
    for (int row = 129; row < 384; ++row) {
        const float* g = m_device->panningTable[row];
        EXPECT_EQ(g[LFE], 0.0f);
        EXPECT_EQ(g[FrontLeft] + g[FrontRight] + g[FrontCenter], 0.0f) << row;
        // Equal-power gains of two neighbouring speakers add up to at least 1, so 0.99 leaves room
        // for rounding.
        EXPECT_GT(g[SideLeft] + g[SideRight] + g[BackCenter], 0.99f) << row;
    }
    // Mono: the centre speaker in every direction.
    Restart(1, 48000);
    for (int row = 0; row < 512; row += 37) EXPECT_EQ(m_device->panningTable[row][FrontCenter], 1.0f);
}

TEST_F(Mixing, AFailingOutputUnitFallsBackToTheSilentDevice) {
    // Failures up to setting the format end in the silent device. A failure to start is logged as
    // an error, but the opened device is kept.
    struct Case {
        int failAt;
        OutputBackend backend;
        std::string error;
        bool silent;
    } cases[] = {
        {0, OutputBackend::None, "Error: Failed to find audio output component\n", true},
        {1, OutputBackend::Offline, "Error: Failed to create audio output unit [-1]\n", true},
        {2, OutputBackend::Offline, "Error: Failed to set callback for audio output unit [-1]\n", true},
        {3, OutputBackend::Offline, "Error: Failed to initialise audio output unit [-1]\n", true},
        {4, OutputBackend::Offline, "Error: Failed to retrieve format from audio output unit [-1]\n", true},
        {5, OutputBackend::Offline, "Error: Failed to set format for audio output unit [-1]\n", true},
        {6, OutputBackend::Offline, "Error: Failed to start audio output unit [-1]\n", false},
    };
    for (const Case& c : cases) {
        // Rebuilt by hand because the failure must be armed between stopping and opening. The log
        // is emptied so that messages of the previous round cannot match.
        Stop();
        InstallDefaultHooks();
        g_log.clear();
        OutputUnit_SelectBackend(c.backend);
        OfflineOutput_FailAt(c.failAt);
        m_device = zzalcOpenDevice();
        // Disarmed at once, so that later openings succeed.
        OfflineOutput_FailAt(0);
        EXPECT_EQ(dynamic_cast<ALCdevice_null*>(m_device) != nullptr, c.silent) << c.failAt;
        EXPECT_TRUE(Logged(2, c.error)) << c.failAt;
        EXPECT_EQ(Logged(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n"),
                  c.silent);
        EXPECT_EQ(Logged(3, "Note: No audio will be heard.\n"), c.silent);
        // Completes the engine again, since the next round begins by stopping it.
        m_context = zzalcCreateContext(m_device);
        zzalcMakeContextCurrent(m_context);
        g_pAudioMixer.store(new AudioMixer());
    }
}

TEST_F(Mixing, TheSilentDeviceKeepsSourcesEndingOnTime) {
    Restart(2, 48000, OutputBackend::None);
    ASSERT_NE(dynamic_cast<ALCdevice_null*>(m_device), nullptr);
    EXPECT_EQ(m_device->format, 0x1103);
    const std::vector<int16_t> pcm(2400, 1000);  // 50 ms
    const uint32_t s = Source(Buffer(0x1101, pcm.data(), 4800));
    zzalSourcePlay(s);
    std::vector<uint32_t> finished;
    // Nothing calls Render here; the silent device has to consume the 2400 frames on its own. The
    // wait is capped at about 400 × 5 ms, or two seconds.
    for (int i = 0; i < 400 && finished.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finished = g_EndOfPlaybackManager.TakeFinishedSources();
    }
    EXPECT_EQ(finished, std::vector<uint32_t>{s});
}

TEST_F(Mixing, DeviceQueries) {
    int32_t value = 42;
    zzalcGetIntegerv(m_device, 0x312, 0, &value);
    // With a size of 0 the output is left alone; with room for one value, 0 is written.
    EXPECT_EQ(value, 42);
    zzalcGetIntegerv(m_device, 0x312, 1, &value);
    EXPECT_EQ(value, 0);
    zzalcGetIntegerv(m_device, 0x313, 1, &value);
    // 787 is 0x313 in decimal.
    EXPECT_TRUE(Logged(1, "ZZOpenAl zzalcGetIntegerv currently does not support parameter 787\n"));
    EXPECT_STREQ(zzalcGetString(m_device, 0x1005), "ZZOpenAL Device");
    EXPECT_EQ(zzalcGetString(nullptr, 0x1005), nullptr);
    EXPECT_EQ(zzalcGetString(m_device, 0x310), nullptr);
    ZZAL_DeviceProps props;
    ZZAL_DeviceGetProps(&props);
    EXPECT_EQ(props.sampleRate, 48000);
    EXPECT_EQ(props.numChannels, 2);
}

}  // namespace
