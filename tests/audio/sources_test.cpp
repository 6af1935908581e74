// Buffers, sources and their state machine, properties, distance models, cones
// and panning, groups and streamed sources.
#include "audio_fixture.h"

#include <cmath>
#include <deque>

using namespace audio_test;

namespace {

// Checks the offline engine's buffers and sources through the zzal calls and through the objects
// behind them. A test fills a buffer, ties a source to it, and then calls Render, which is what
// advances a source: play leaves it waiting, and the next rendered block starts it. Gain and pitch
// tests skip rendering and ask calcSourceParams directly on a source built on the stack. Grouped
// sources wait for one another, and a streamed source draws its blocks from a decoder queue that
// the test fills itself.
class Sources : public EngineFixture {};

// Each sample equals its own index, so a rendered value tells directly which frame was read.
std::vector<float> Ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i);
    return v;
}

TEST_F(Sources, BufferDataChecksSizeAndFormatAndSetsTheWholeLoop) {
    const int16_t pcm[8] = {};
    const uint32_t id = Buffer(0x1103, pcm, 8);  // two stereo 16-bit frames
    ALbuffer* b = Buf(id);
    EXPECT_EQ(b->length, 2u);
    EXPECT_EQ(b->loopStart, 0u);
    EXPECT_EQ(b->loopEnd, 2u);
    // Six bytes are one and a half frames of four bytes. The refusal must leave the earlier
    // contents alone, which the unchanged size of 8 shows.
    zzalBufferData(id, 0x1103, pcm, 6, 48000);  // not whole frames
    EXPECT_EQ(zzalGetError(), 0xA003);
    EXPECT_EQ(b->size, 8u);
    zzalBufferData(id, 0x1206, pcm, 16, 48000);  // an output-only format
    EXPECT_EQ(zzalGetError(), 0xA002);
    // An empty upload is refused with the same code as a partial frame, and so is a buffer id that
    // does not exist.
    zzalBufferData(id, 0x1101, pcm, 0, 48000);
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalBufferData(999, 0x1101, pcm, 2, 48000);
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalBufferData(id, 0x10013, pcm, 16, 48000);  // 64-bit float is accepted
    EXPECT_EQ(zzalGetError(), 0);
    // Sixteen bytes give one frame here, so a frame is two 64-bit samples. The buffer object is
    // reused, and b stays valid across the new upload.
    EXPECT_EQ(b->length, 1u);
    EXPECT_EQ(zzalIsBuffer(id), 1);
    EXPECT_EQ(zzalIsBuffer(0), 0);
    zzalDeleteBuffers(1, &id);
    EXPECT_EQ(zzalIsBuffer(id), 0);
}

// The setters take seconds and store frames. They keep loopStart below loopEnd by moving the value
// being set and leaving the other one alone, so the order of the calls below decides each result.
TEST_F(Sources, LoopSectionSettersKeepTheSectionInsideTheBuffer) {
    std::vector<uint8_t> pcm(100, 128);
    ALbuffer* b = Buf(Buffer(0x1100, pcm.data(), 100, 10));  // 100 frames at 10 Hz
    b->SetLoopStart(2.0);
    EXPECT_EQ(b->loopStart, 20u);
    b->SetLoopEnd(5.0);
    EXPECT_EQ(b->loopEnd, 50u);
    // 8.0 s is frame 80, beyond the loop end at 50, so the start becomes 49.
    b->SetLoopStart(8.0);  // past the end: one frame before it
    EXPECT_EQ(b->loopStart, 49u);
    b->SetLoopEnd(0.0);  // back to the end of the buffer
    EXPECT_EQ(b->loopEnd, 100u);
    // 1.0 s is frame 10, before the start at 49, so the end becomes 50 and the section keeps one
    // frame.
    b->SetLoopEnd(1.0);  // before the start: one frame after it
    EXPECT_EQ(b->loopEnd, 50u);
    b->SetLoopStart(-3.0);
    EXPECT_EQ(b->loopStart, 0u);
    EXPECT_EQ(b->LoopSectionLength(), 50u);
}

TEST_F(Sources, StateTransitions) {
    const std::vector<float> pcm(4800, 0.25f);
    const uint32_t buf = Buffer(0x10010, pcm.data(), 4800 * 4);
    const uint32_t s = Source(buf);
    EXPECT_EQ(State(s), AL_INITIAL);
    // Pausing a source that was never played changes nothing.
    zzalSourcePause(s);
    EXPECT_EQ(State(s), AL_INITIAL);
    zzalSourcePlay(s);
    EXPECT_EQ(State(s), AL_WAITING);
    // While a source waits, 0x101C reads back the state it will take once it can start.
    int32_t resume = 0;
    zzalGetSourcei(s, 0x101C, &resume);
    EXPECT_EQ(resume, AL_PLAYING);
    zzalSourcePause(s);  // waiting: only the resume state changes
    EXPECT_EQ(State(s), AL_WAITING);
    // Playing again undoes the pause requested while waiting, so the next block starts the source.
    zzalSourcePlay(s);
    Render(64);
    EXPECT_EQ(State(s), AL_PLAYING);
    int32_t pos = 0;
    zzalGetSourcei(s, 0x1025, &pos);
    EXPECT_EQ(pos, 64);
    // A playing source refuses a new buffer; its current one stays attached and playback goes on.
    zzalSourcei(s, 0x1009, static_cast<int32_t>(buf));  // buffer while playing
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalSourcePause(s);
    EXPECT_EQ(State(s), AL_PAUSED);
    Render(64);
    zzalGetSourcei(s, 0x1025, &pos);
    EXPECT_EQ(pos, 64);  // a paused source does not move
    // Resuming from a pause takes effect at once, without passing through the waiting state again.
    zzalSourcePlay(s);
    EXPECT_EQ(State(s), AL_PLAYING);
    zzalSourceStop(s);
    EXPECT_EQ(State(s), AL_STOPPED);
    // Stopping rewinds to frame 0, whereas pausing kept the position at 64.
    zzalGetSourcei(s, 0x1025, &pos);
    EXPECT_EQ(pos, 0);
    zzalSourceStop(s);  // no second notice
    Render(16);
    // The source was stopped twice but is listed once, so the notice belongs to the change of
    // state and not to the call.
    EXPECT_EQ(g_EndOfPlaybackManager.TakeFinishedSources(), std::vector<uint32_t>{s});
}

TEST_F(Sources, FadeStopsAtOnceOrFadesToSilence) {
    const std::vector<float> pcm(4800, 1.0f);
    const uint32_t buf = Buffer(0x10010, pcm.data(), 4800 * 4);
    const uint32_t paused = Source(buf), playing = Source(buf), stopped = Source(buf);
    zzalSourcePlay(paused);
    zzalSourcePlay(playing);
    Render(32);
    zzalSourcePause(paused);
    // The value 7 is neither of the results written below, so it shows which entries the call left
    // alone.
    uint8_t done[3] = {7, 7, 7};
    const uint32_t ids[3] = {paused, playing, stopped};
    // A paused source makes no sound to ramp down, so it stops at once and reports 1. The playing
    // one reports 0 and goes on until its gain has reached zero.
    zzalSourceFadev(3, ids, done);
    EXPECT_EQ(done[0], 1);
    EXPECT_EQ(done[1], 0);
    EXPECT_EQ(done[2], 7);  // untouched
    EXPECT_EQ(State(paused), AL_STOPPED);
    EXPECT_EQ(State(playing), AL_FADING);
    // Accepting a new gain here would replace the target of zero, and the fade would never end in
    // silence.
    zzalSourcef(playing, 0x100A, 0.5f);  // ignored while fading, no error
    EXPECT_EQ(zzalGetError(), 0);
    EXPECT_EQ(Src(playing)->targetGain, 0.0f);
    // One more block ramps to silence; its advance stops the source.
    const std::vector<float> out = Render(32);
    EXPECT_EQ(out[0], 1.0f);
    // Output is interleaved stereo, so index 62 is the left sample of frame 31, the last of the
    // block.
    EXPECT_GT(out[0], out[62]);
    EXPECT_EQ(State(playing), AL_STOPPED);
}

TEST_F(Sources, ReleasedSourcesComeBackWithTheirIdAndProperties) {
    uint32_t ids[7];
    zzalGenSources(7, ids);
    // Ids from one request are consecutive, which lets the test predict the next unused id further
    // down.
    EXPECT_EQ(ids[6], ids[0] + 6);
    zzalSourcef(ids[6], 0x1003, 1.5f);
    zzalDeleteSources(1, &ids[6]);
    int32_t dummy;
    // A deleted id is reported as an unknown name even though its source is kept for reuse.
    zzalGetSourcei(ids[6], 0x1010, &dummy);
    EXPECT_EQ(zzalGetError(), 0xA001);
    uint32_t again = 0;
    zzalGenSources(1, &again);
    EXPECT_EQ(again, ids[6]);
    float pitch = 0;
    // Deleting does not reset properties, so whoever receives a reused source must set each value
    // it depends on.
    zzalGetSourcef(again, 0x1003, &pitch);
    EXPECT_EQ(pitch, 1.5f);
    // With the released source taken again, the next request has to make a new id.
    uint32_t fresh = 0;
    zzalGenSources(1, &fresh);
    EXPECT_EQ(fresh, ids[6] + 1);
}

TEST_F(Sources, PropertyRangesAndReadBacks) {
    const uint32_t s = Source(0, false);
    struct Case {
        int32_t code;
        float value;
        int32_t error;
    } cases[] = {{0x1001, 361, 0xA003}, {0x1001, 90, 0}, {0x1003, -1, 0xA003}, {0x100D, 1.5f, 0xA003},
                 {0x1022, 0.5f, 0},     {0xC000, 2, 0xA003}, {0x1023, 10, 0},    {0x9999, 1, 0xA002},
                 {0x1024, 1, 0}};
    // The error is read after each call, so a refusal in one row cannot be mistaken for the result
    // of the next.
    for (const Case& c : cases) {
        zzalSourcef(s, c.code, c.value);
        EXPECT_EQ(zzalGetError(), c.error) << std::hex << c.code;
    }
    int32_t i = -1;
    zzalGetSourcei(s, 0x1001, &i);
    EXPECT_EQ(i, 90);
    zzalGetSourcei(s, 0x1009, &i);
    EXPECT_EQ(i, 0);
    zzalGetSourcei(s, 0x1026, &i);
    EXPECT_EQ(i, 0);
    // 0x1003 holds a fraction, so the integer getter refuses the code itself and not a value.
    zzalGetSourcei(s, 0x1003, &i);
    EXPECT_EQ(zzalGetError(), 0xA002);
    zzalGetSourcei(s, 0x1010, nullptr);
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalSourcei(s, 0x1007, 2);
    EXPECT_EQ(zzalGetError(), 0xA003);
    // 0x102C names the source to follow, and 12345 is not an existing one.
    zzalSourcei(s, 0x102C, 12345);
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalSourcef(777, 0x1003, 1);  // setters are silent for a missing id
    EXPECT_EQ(zzalGetError(), 0);
    zzalSourceInvalidateBuffers(777);
    EXPECT_EQ(zzalGetError(), 0xA001);
    zzalDistanceModel(0xD009);
    EXPECT_EQ(zzalGetError(), 0xA003);
    zzalListenerf(0x100A, -1);
    EXPECT_EQ(zzalGetError(), 0xA003);
}

TEST_F(Sources, OffsetsMoveTheReadPositionWithinTheBuffer) {
    const std::vector<float> pcm(1000, 0.0f);
    const uint32_t s = Source(Buffer(0x10010, pcm.data(), 4000, 1000));
    zzalSourcePlay(s);
    // One rendered frame takes the source from waiting to playing, so the offsets below apply to a
    // source in motion.
    Render(1);
    // 0.25 s at 1000 Hz is frame 250.
    zzalSourcef(s, 0x1024, 0.25f);
    EXPECT_EQ(Src(s)->readPosition, 250u);
    // A frame offset past the end is held at the buffer's length, 1000, and raises no wrap to the
    // start.
    zzalSourcef(s, 0x1025, 5000.0f);
    EXPECT_EQ(Src(s)->readPosition, 1000u);
    // The fraction is dropped: 10.7 becomes frame 10, which reads back as 10 / 1000 = 0.01 s.
    zzalSourcef(s, 0x1025, 10.7f);
    float secs = 0;
    zzalGetSourcef(s, 0x1024, &secs);
    EXPECT_FLOAT_EQ(secs, 0.01f);
}

// The gain of a direct source, which is the attenuation times the cone.
float DirectGain(ALCcontext_struct* c, ALCdevice_struct* d, const ALsource& s) {
    SMixingParams p;
    // The base gain passed in is 1, so nothing but distance and cone can change the result.
    s.calcSourceParams(c, d, 1.0f, &p, true);
    return p.gains[0];
}

TEST_F(Sources, DistanceModels) {
    struct Case {
        int32_t model;
        float ref, max, rolloff, distance, want;
    } cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 1, 3.4e38f, 1, 4, 0.25f},
        {AL_INVERSE_DISTANCE_CLAMPED, 1, 3.4e38f, 1, 0.5f, 1.0f},
        {AL_INVERSE_DISTANCE_CLAMPED, 2, 1, 1, 8, 1.0f},  // max below ref
        {AL_INVERSE_DISTANCE, 1, 3.4e38f, 1, 4, 0.25f},
        {AL_INVERSE_DISTANCE, 1, 3.4e38f, 1, 0.5f, 2.0f},
        {AL_LINEAR_DISTANCE, 1, 5, 1, 3, 0.5f},
        {AL_LINEAR_DISTANCE, 1, 5, 2, 5, 0.0f},  // negative, floored at the minimum gain
        {AL_LINEAR_DISTANCE_CLAMPED, 1, 5, 1, 10, 0.0f},
        {AL_EXPONENT_DISTANCE, 1, 3.4e38f, 2, 4, 1.0f / 16},
        {AL_EXPONENT_DISTANCE_CLAMPED, 2, 4, 1, 8, 0.5f},
        {AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 1, 1.0f},
        {AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 10, 0.0f},
        {AL_EXPONENT_DISTANCE_FADE, 1, 10, 1, 10, 0.0f},
        {0, 1, 10, 1, 8, 1.0f},
    };
    // Inverse at distance 4 gives 1 / (1 + 1 * (4 - 1)) = 0.25, and at 0.5 it gives 2, since
    // without clamping a near source gets louder. Linear at 3 gives 1 - (3 - 1) / (5 - 1) = 0.5.
    // Clamped exponent first cuts 8 to the maximum 4, then gives (4 / 2) to the power -1 = 0.5.
    // The fade models reach zero at the maximum distance, where plain inverse would still give
    // 0.1. Model 0 does not attenuate.
    for (const Case& c : cases) {
        ALsource s;
        s.direct = 1;
        s.distanceModel = c.model;
        s.referenceDistance = c.ref;
        s.maxDistance = c.max;
        s.rolloffFactor = c.rolloff;
        s.position[2] = -c.distance;
        EXPECT_NEAR(DirectGain(m_context, m_device, s), c.want, 1e-6) << std::hex << c.model << " d " << c.distance;
    }
}

TEST_F(Sources, ConeBetweenInnerAndOuterAngles) {
    struct Case {
        float dx, dz, want;
    } cases[] = {{0, 1, 1.0f}, {1, 0, 0.6f}, {0, -1, 0.2f}, {0, 0, 0.6f}};  // no direction: 90 degrees
    // The angle from the source's axis to the listener is compared with the two cone angles as
    // they stand, not halved. At 90 degrees it lies midway between 60 and 120, so the gain is
    // midway between 1 and 0.2, which is 0.6. Facing away is 180 degrees and gets the outer gain.
    for (const Case& c : cases) {
        ALsource s;
        s.direct = 1;
        s.position[2] = -1;  // in front, inside the reference distance
        s.coneInnerAngle = 60;
        s.coneOuterAngle = 120;
        s.coneOuterGain = 0.2f;
        s.direction[0] = c.dx;
        s.direction[2] = c.dz;
        EXPECT_NEAR(DirectGain(m_context, m_device, s), c.want, 1e-5) << c.dx << "," << c.dz;
    }
}

TEST_F(Sources, PanningSpreadsCloseSourcesAndKeepsTheLowFrequencyChannelFull) {
    ALsource s;
    SMixingParams p;
    s.calcSourceParams(m_context, m_device, 1.0f, &p, true);  // at the listener
    // Equal shares of 1 / sqrt(2) keep the summed power at 1, so a centred source is as loud as
    // one on a single side.
    EXPECT_FLOAT_EQ(p.gains[0], 1.0f / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(p.gains[1], 1.0f / std::sqrt(2.0f));
    s.position[0] = 4;  // far to the right
    s.calcSourceParams(m_context, m_device, 1.0f, &p, true);
    EXPECT_NEAR(p.gains[0], 0.0f, 1e-6);
    // The whole signal goes to the right, and 0.25 is the attenuation at distance 4.
    EXPECT_NEAR(p.gains[1], 0.25f, 1e-6);

    Restart(6, 48000);
    ALsource close;
    close.position[2] = -0.5f;
    close.calcSourceParams(m_context, m_device, 0.8f, &p, true);
    for (int i = 0; i < 6; ++i) {
        // The low frequency channel has no direction, so it takes the base gain of 0.8 unpanned.
        // It is looked up through channelOrder because its index depends on the device layout.
        if (m_device->channelOrder[i] == LFE) {
            EXPECT_FLOAT_EQ(p.gains[i], 0.8f);
        } else {
            EXPECT_GT(p.gains[i], 0.0f) << i;
        }
    }
}

TEST_F(Sources, DopplerPitchFromTheVelocities) {
    ALsource s;
    s.position[2] = -10;
    s.velocity[2] = 34.33f;  // approaching at a tenth of the speed of sound
    SMixingParams p;
    s.calcSourceParams(m_context, m_device, 1.0f, &p, true);
    // The listener is at rest, so the pitch is 343.3 / 308.97, about 1.11. A Doppler factor of 0
    // turns the shift off whatever the velocity.
    EXPECT_NEAR(p.pitchFactor, 343.3f / (343.3f - 34.33f), 1e-5);
    s.dopplerFactor = 0;
    s.calcSourceParams(m_context, m_device, 1.0f, &p, true);
    EXPECT_EQ(p.pitchFactor, 1.0f);
}

TEST_F(Sources, AGroupStartsOnlyWhenEveryMemberHasData) {
    const std::vector<float> pcm(480, 0.5f);
    const uint32_t buf = Buffer(0x10010, pcm.data(), 480 * 4);
    const uint32_t leader = Source(buf);
    const uint32_t follower = Source(0);
    // The follower is tied to the leader before either is played, so both are held to a common
    // start.
    zzalSourcei(follower, 0x102C, static_cast<int32_t>(leader));
    const uint32_t both[2] = {leader, follower};
    zzalSourcePlayv(2, both);
    // The leader has data but must wait as well; starting alone would put the two out of step.
    Render(32);
    EXPECT_EQ(State(leader), AL_WAITING);
    EXPECT_EQ(State(follower), AL_WAITING);
    const uint32_t buf2 = Buffer(0x10010, pcm.data(), 480 * 4);
    zzalSourceQueueBuffers(follower, 1, &buf2);
    Render(32);
    EXPECT_EQ(State(leader), AL_PLAYING);
    EXPECT_EQ(State(follower), AL_PLAYING);
    EXPECT_EQ(Src(leader)->readPosition, Src(follower)->readPosition);
    zzalSourceStop(leader);  // the group is dissolved
    // Both directions of the link are cleared, so neither source keeps a pointer to the other.
    EXPECT_EQ(Src(follower)->observedSource, nullptr);
    EXPECT_TRUE(Src(leader)->observers.empty());
}

// A decoder queue the test fills by hand.
class FakeQueue : public BufferQueue {
public:
    // Hands blocks out in the order they were queued; null means that nothing is ready yet, not
    // that the stream has ended.
    DecodingBuffer* TakeFilledBuffer() override {
        if (filled.empty()) return nullptr;
        DecodingBuffer* d = filled.front();
        filled.pop_front();
        return d;
    }
    void ReturnFreeBuffer(uint32_t id) override { returned.push_back(id); }
    void ReclaimFilledBuffers() override { filled.clear(); }
    uint32_t GetFlags() const override { return flags; }
    void SetReleased() override { flags |= RELEASED; }
    // Holds plain pointers, so the blocks must outlive their use by the source.
    std::deque<DecodingBuffer*> filled;
    std::vector<uint32_t> returned;
    uint32_t flags = 0;
};

TEST_F(Sources, StreamedSourceStarvesWaitsAndEndsWhenTheDecoderFinishes) {
    FakeQueue queue;
    std::vector<float> pcm = Ramp(64);
    uint32_t ids[2];
    zzalGenBuffers(2, ids);
    DecodingBuffer blocks[2];
    for (int i = 0; i < 2; ++i) {
        blocks[i].bufferId = ids[i];
        blocks[i].data = pcm.data() + 32 * i;
        blocks[i].usedSize = 32 * 4;
        blocks[i].sampleRate = 48000;
        blocks[i].format = 0x10010;
        // Frame 0 of each block stands for stream frame 1000 or 1032, so a place in the stream
        // differs from a count of frames played.
        blocks[i].waypoints = {{0, 1000 + 32 * i}};
        queue.filled.push_back(&blocks[i]);
    }
    const uint32_t s = Source(0);
    zzalSourcei(s, 0x1027, AL_STREAMING);
    zzalSourcePtr(s, 0x102B, &queue);
    zzalSourcei(s, 0x102D, 1);
    zzalSourcePlay(s);
    std::vector<float> out = Render(48);
    EXPECT_EQ(State(s), AL_PLAYING);
    // The ramp runs on across the block border at frame 32, so a lost or repeated frame would show
    // at once.
    for (int i = 0; i < 48; ++i) ASSERT_EQ(out[static_cast<size_t>(2 * i)], static_cast<float>(i)) << i;
    float secs = 0;
    zzalGetSourcef(s, 0x1024, &secs);
    EXPECT_FLOAT_EQ(secs, (1032.0f + 16) / 48000);  // the place in the stream
    // Only the first block is used up after 48 frames; the source is still 16 frames into the
    // second.
    EXPECT_EQ(queue.returned, std::vector<uint32_t>{ids[0]});
    EXPECT_EQ(m_context->processedBuffers[s].size(), 1u);
    out = Render(48);  // runs dry: the frame that reaches the end is not counted
    // The second render begins at frame 48, so its frame 14 carries the value 62.
    EXPECT_EQ(out[2 * 14], 62.0f);
    EXPECT_EQ(out[2 * 15], 0.0f);
    EXPECT_EQ(State(s), AL_WAITING);
    // Running dry alone leaves the source waiting for more data. It takes this flag to make the
    // next block stop it, and the source then marks the queue as released.
    queue.flags |= BufferQueue::FINISHED;
    Render(8);
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_NE(queue.flags & BufferQueue::RELEASED, 0u);
    EXPECT_EQ(g_EndOfPlaybackManager.TakeFinishedSources(), std::vector<uint32_t>{s});
}

}  // namespace
