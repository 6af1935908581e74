// The Ogg Vorbis and WAV readers: formats refused and accepted, exact samples,
// loop sections with their waypoints, seeking, and data that lies about its length.
#include "audio/stream_readers.h"

#include "audio_fixture.h"
#include "sound_data.h"

#include <gtest/gtest.h>

#include <memory>

namespace audio_test {
namespace {

// Checks the readers that turn WAV and Ogg Vorbis data, from a file or from memory, into blocks of
// 16-bit samples. A test opens a stream, reads it block by block until it leaves the open state,
// and compares the samples with the source tone or with a decode made in one go. Positions are set
// in seconds but kept in frames, and waypoints tie frames of a block to frames of the stream
// wherever a loop jumps. Failures show as a state with an error text or, for the static calls, as
// a log line or null.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallDefaultHooks();
        // The log is shared by the tests, so it is emptied under its lock; otherwise a message
        // from an earlier test could satisfy a later check.
        std::lock_guard<std::mutex> guard(g_logLock);
        g_log.clear();
    }
};

// Reads the whole stream through blocks of the given size; the waypoints of every block.
struct Drained {
    std::vector<int16_t> samples;
    // Each pair is a frame within the block and the stream frame that plays there, and the inner
    // list belongs to one block.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> waypoints;
};
Drained Drain(CompressedAudioStream& s, int64_t blockBytes, int maxBlocks = 1000) {
    Drained d;
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    // A looping stream stays open without end, so the block count is capped. A stream that failed
    // to open is not read at all.
    for (int i = 0; i < maxBlocks && s.GetState() == StreamState::Open; ++i) {
        DecodingBuffer b(block.data(), blockBytes, 1);
        s.Read(&b);
        const auto* p = reinterpret_cast<const int16_t*>(block.data());
        // The same memory is filled again on the next pass, so the samples are copied out first.
        // The used size is in bytes, two for each sample.
        d.samples.insert(d.samples.end(), p, p + b.GetUsedSize() / 2);
        d.waypoints.push_back(b.GetWaypoints());
    }
    return d;
}

std::unique_ptr<WavFileStream> OpenWav(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto s = std::make_unique<WavFileStream>(WriteFile(name, bytes).c_str());
    // The stream is returned even when opening failed, so that callers can inspect its error and
    // state.
    s->Open();
    return s;
}

TEST_F(ReaderTest, WavFileHeaderRules) {
    const std::vector<uint8_t> pcm = Bytes16(Tone(1, 100));
    struct Case {
        const char* name;
        WavSpec spec;
        const char* error;
    };
    // Starts from a valid file and changes one thing, so each error text can be traced to a single
    // broken field.
    auto spec = [&pcm](auto change) {
        WavSpec s;
        s.data = pcm;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"plain", spec([](WavSpec&) {}), ""},
        {"fmt18", spec([](WavSpec& s) { s.fmtSize = 18; }), ""},
        {"list_before", spec([](WavSpec& s) { s.before = {{"LIST", {1, 2, 3}}}; }), ""},
        {"float", spec([](WavSpec& s) { s.format = 3; }), "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n"},
        {"three", spec([](WavSpec& s) { s.channels = 3; }), "Invalid 'fmt' subchunk: Number of channels is not supported\n"},
        {"rate96k", spec([](WavSpec& s) { s.rate = 96000; }), "Invalid 'fmt' subchunk: Sample rate is not supported\n"},
        {"bits24", spec([](WavSpec& s) { s.bits = 24; }), "Invalid 'fmt' subchunk: Bit depth is not supported\n"},
        {"byterate", spec([](WavSpec& s) { s.byteRate = 1; }), "Invalid 'fmt' subchunk: Byte rate is invalid\n"},
        {"blockalign", spec([](WavSpec& s) { s.blockAlign = 4; }), "Invalid 'fmt' subchunk: Block align is invalid\n"},
        {"short_fmt", spec([](WavSpec& s) { s.fmtSize = 12; }), "Failed to read 'fmt' subchunk\n"},
        {"data_first", spec([](WavSpec& s) { s.dataFirst = true; }), "Failed to find 'fmt' subchunk\n"},
        {"data_lies", spec([](WavSpec& s) { s.dataSizeWord = 100000; }),
         "Invalid 'data' subchunk: Size runs past the end of the file\n"},
    };
    for (const Case& c : cases) {
        auto s = OpenWav(std::string(c.name) + ".wav", MakeWav(c.spec));
        EXPECT_EQ(s->GetError(), c.error) << c.name;
        // An empty expected text stands for a file that must open.
        EXPECT_EQ(s->GetState(), *c.error ? StreamState::Failed : StreamState::Open) << c.name;
    }
    // Not a RIFF file, not a WAVE file, a file cut inside the header, and no file.
    std::vector<uint8_t> notRiff = MakeWav(spec([](WavSpec&) {}));
    // Byte 0 begins the RIFF tag and byte 8 the WAVE tag, so each change spoils one of the two
    // checks.
    notRiff[0] = 'X';
    EXPECT_EQ(OpenWav("notriff.wav", notRiff)->GetError(), "File is not of RIFF format\n");
    std::vector<uint8_t> notWave = MakeWav(spec([](WavSpec&) {}));
    notWave[8] = 'X';
    EXPECT_EQ(OpenWav("notwave.wav", notWave)->GetError(), "File is not of WAV format\n");
    EXPECT_EQ(OpenWav("cut.wav", {'R', 'I', 'F', 'F'})->GetError(), "Failed to read RIFF header\n");
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte fmt chunk, so the file ends
    // just where the data chunk would begin. The spoiled WAVE tag is then repaired, or the earlier
    // check would fail first.
    std::vector<uint8_t> noData(notWave.begin(), notWave.begin() + 36);
    noData[8] = 'W';
    EXPECT_EQ(OpenWav("nodata.wav", noData)->GetError(), "Failed to find 'data' subchunk\n");
    WavFileStream missing((TestDir() + "/absent.wav").c_str());
    missing.Open();
    EXPECT_EQ(missing.GetError(), "Failed to open file stream\n");
}

TEST_F(ReaderTest, WavFilePlaysExactlyItsDataWithLoopsAndSeeks) {
    const std::vector<int16_t> tone = Tone(2, 3000);
    WavSpec spec;
    spec.channels = 2;
    spec.rate = 11025;
    spec.data = Bytes16(tone);
    // A chunk after the data shows whether the reader stops at the data size or runs on to the end
    // of the file.
    spec.after = {{"LIST", std::vector<uint8_t>(501, 0x7F)}};
    auto s = OpenWav("stereo.wav", MakeWav(spec));
    ASSERT_EQ(s->GetState(), StreamState::Open);
    // Length counts frames, not samples: the 6000 samples are 3000 stereo frames.
    EXPECT_EQ(s->GetLength(), 3000);
    EXPECT_DOUBLE_EQ(s->GetMetadata().duration, 3000.0 / 11025.0);
    // The LIST bytes after the data are never played.
    Drained all = Drain(*s, 4096);
    EXPECT_EQ(all.samples, tone);
    EXPECT_EQ(s->GetState(), StreamState::Ended);

    // A seek back makes the ended stream decode again from there.
    s->TimeSeek(2000.0 / 11025.0 + 1e-9);
    EXPECT_EQ(s->GetState(), StreamState::Open);
    // Frame 2000 starts at sample 4000, as each frame holds two samples.
    EXPECT_EQ(Drain(*s, 4096).samples, std::vector<int16_t>(tone.begin() + 4000, tone.end()));
    // A seek past the end reads nothing and ends.
    s->TimeSeek(10.0);
    EXPECT_TRUE(Drain(*s, 4096).samples.empty());
    EXPECT_EQ(s->GetState(), StreamState::Ended);

    // Looping inside one block: frames up to the loop end, then from the loop start.
    s->TimeSeek(0.0);
    s->SetLoopState(true);
    s->SetLoopStart(100.0 / 11025.0 + 1e-9);
    s->SetLoopEnd(300.0 / 11025.0 + 1e-9);
    EXPECT_EQ(s->GetLoopStart(), 100);
    EXPECT_EQ(s->GetLoopEnd(), 300);
    // Room for 2000 frames of four bytes, enough for the 200-frame loop to repeat several times
    // within one read.
    std::vector<uint8_t> block(2000 * 4);
    DecodingBuffer b(block.data(), static_cast<int64_t>(block.size()), 1);
    s->Read(&b);
    // A looping stream fills the whole block, since it has no end to stop at.
    ASSERT_EQ(b.GetUsedSize(), 8000);
    const auto& w = b.GetWaypoints();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], std::make_pair(int64_t{0}, int64_t{0}));
    // Frames 0 to 299 play first, then the stream jumps to 100. Another 200 frames later, at block
    // frame 500, it jumps again.
    EXPECT_EQ(w[1], std::make_pair(int64_t{300}, int64_t{100}));
    EXPECT_EQ(w[2], std::make_pair(int64_t{500}, int64_t{100}));
    const auto* out = reinterpret_cast<const int16_t*>(block.data());
    // Samples 600 to 999 are block frames 300 to 499, the first pass after the jump, and must
    // equal stream frames 100 to 299.
    EXPECT_EQ(std::vector<int16_t>(out + 600, out + 1000), std::vector<int16_t>(tone.begin() + 200, tone.begin() + 600));
}

TEST_F(ReaderTest, LoopPointsAreClippedToTheStream) {
    WavSpec spec;
    spec.data = Bytes16(Tone(1, 1000));
    auto s = OpenWav("clip.wav", MakeWav(spec));
    // Must equal the default rate of WavSpec, because the loop points below are worked out in
    // seconds from it.
    const double rate = 22050.0;
    s->SetLoopEnd(0.0);
    EXPECT_EQ(s->GetLoopEnd(), 1000);  // 0: the whole stream
    // 5 s would be frame 110250, far beyond the 1000 frames there are.
    s->SetLoopStart(5.0);
    EXPECT_EQ(s->GetLoopStart(), 999);  // past the length: the last frame
    s->SetLoopStart(-1.0);
    EXPECT_EQ(s->GetLoopStart(), 0);
    s->SetLoopStart(500 / rate + 1e-9);
    s->SetLoopEnd(400 / rate + 1e-9);
    // The end asked for, 400, lies before the start at 500, so it becomes 501 and one frame
    // remains to loop over.
    EXPECT_EQ(s->GetLoopEnd(), 501);  // not before the loop start
}

class VorbisReaderTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        tone = Tone(2, 20000);
        ogg = EncodeOgg(2, 44100, tone);
        // A fatal failure here keeps the test body from running on empty data.
        ASSERT_FALSE(ogg.empty());
    }
    // Decodes the stream in one call as the reference for the block-wise reads. An empty result
    // means the decode failed, which the size checks catch.
    std::vector<int16_t> Whole() {
        std::unique_ptr<DecodingBuffer> d(VorbisMemoryStream::DecodeStream(ogg.data(), static_cast<uint32_t>(ogg.size())));
        if (d == nullptr) return {};
        const auto* p = reinterpret_cast<const int16_t*>(d->GetData());
        std::vector<int16_t> out(p, p + d->GetUsedSize() / 2);
        // The unique_ptr deletes only the buffer object; its samples are released separately,
        // after they have been copied out.
        zzal::free(d->data);
        return out;
    }
    std::vector<int16_t> tone;
    std::vector<uint8_t> ogg;
};

TEST_F(VorbisReaderTest, MemoryStreamMatchesTheWholeDecodeAndPeeksItsFormat) {
    const std::vector<int16_t> whole = Whole();
    ASSERT_EQ(whole.size(), tone.size());
    EXPECT_FALSE(Logged(3, "Warning: Memory stream did not finish where expected\n"));
    // Lossy, but close to what was encoded.
    double err = 0;
    // Takes the largest single difference. Indexing tone with i relies on the sizes having been
    // found equal above.
    for (size_t i = 0; i < whole.size(); ++i) err = std::max(err, std::abs(double(whole[i]) - tone[i]));
    EXPECT_LT(err, 3000.0);

    VorbisMemoryStream s(ogg.data(), static_cast<uint32_t>(ogg.size()));
    s.Open();
    ASSERT_EQ(s.GetState(), StreamState::Open);
    EXPECT_EQ(s.GetLength(), 20000);
    EXPECT_EQ(s.GetMetadata().channels, 2);
    // The 20000 frames take 80000 bytes, so they span several blocks, and the joins must not lose
    // or repeat a sample.
    EXPECT_EQ(Drain(s, 16384).samples, whole);
    EXPECT_EQ(s.GetState(), StreamState::Ended);

    AssetMetadata m;
    // Peeking needs no opened stream object; it fills the metadata straight from the bytes.
    VorbisMemoryStream::PeekMetadata(ogg.data(), static_cast<uint32_t>(ogg.size()), &m);
    EXPECT_EQ(m.sampleRate, 44100);
    EXPECT_DOUBLE_EQ(m.duration, 20000.0 / 44100.0);

    AssetMetadata file;
    VorbisFileStream::PeekMetadata(WriteFile("peek.ogg", ogg).c_str(), &file);
    EXPECT_EQ(file.channels, 2);
    // Peeking at an absent file reports through the log, so that is where the failure is looked
    // for.
    WavFileStream::PeekMetadata((TestDir() + "/absent.wav").c_str(), &file);
    EXPECT_TRUE(Logged(2, "Error: Failed to open file stream\n"));
}

// The decoder reports a raw length shorter than the bytes; reading stops only at the bytes' end.
TEST_F(VorbisReaderTest, ALongMemoryStreamIsReadToItsEnd) {
    // Ten seconds of sound decode to 1764000 bytes, about 108 full blocks, well below the cap in
    // Drain.
    const std::vector<uint8_t> longOgg = EncodeOgg(2, 44100, Tone(2, 441000));
    VorbisMemoryStream s(longOgg.data(), static_cast<uint32_t>(longOgg.size()));
    s.Open();
    ASSERT_EQ(s.GetState(), StreamState::Open);
    Drain(s, 16384);
    EXPECT_EQ(s.GetState(), StreamState::Ended);
    // The position reaches the full frame count, so the end state did not come early.
    EXPECT_EQ(s.GetPosition(), 441000);
}

TEST_F(VorbisReaderTest, LoopEndInsideABufferJumpsBackWithAWaypoint) {
    const std::vector<int16_t> whole = Whole();
    VorbisFileStream s(WriteFile("loop.ogg", ogg).c_str());
    s.Open();
    ASSERT_EQ(s.GetState(), StreamState::Open);
    s.SetLoopState(true);
    s.SetLoopStart(1000 / 44100.0 + 1e-9);
    s.SetLoopEnd(3000 / 44100.0 + 1e-9);
    // Starting 500 frames before the loop end places the jump inside the first block, which holds
    // 4096 frames.
    s.TimeSeek(2500 / 44100.0 + 1e-9);
    std::vector<uint8_t> block(16384);
    DecodingBuffer b(block.data(), 16384, 1);
    s.Read(&b);
    ASSERT_EQ(b.GetUsedSize(), 16384);
    const auto& w = b.GetWaypoints();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], std::make_pair(int64_t{0}, int64_t{2500}));
    // Frames 2500 to 2999 fill block frames 0 to 499, so the jump to 1000 falls on block frame
    // 500.
    EXPECT_EQ(w[1], std::make_pair(int64_t{500}, int64_t{1000}));
    // The frames before the jump are the stream's frames 2500 to 2999.
    const auto* out = reinterpret_cast<const int16_t*>(block.data());
    int off = 0;
    // A thousand samples are 500 stereo frames, and index 5000 is stream frame 2500. A difference
    // of up to 2 is accepted, so an exact match with the reference is not required here.
    for (int i = 0; i < 1000; ++i) off = std::max(off, std::abs(out[i] - whole[5000 + i]));
    EXPECT_LE(off, 2);
    // Ended at the last frame: looping does not reopen it, a seek back does.
    s.SetLoopState(false);
    s.TimeSeek(19990 / 44100.0 + 1e-9);
    Drain(s, 16384);
    EXPECT_EQ(s.GetState(), StreamState::Ended);
    s.SetLoopState(true);
    EXPECT_EQ(s.GetState(), StreamState::Ended);
    s.TimeSeek(0.0);
    EXPECT_EQ(s.GetState(), StreamState::Open);
}

TEST_F(VorbisReaderTest, BadDataFailsClearly) {
    // Not Vorbis at all.
    std::vector<uint8_t> junk(300, 0x41);
    VorbisMemoryStream a(junk.data(), static_cast<uint32_t>(junk.size()));
    a.Open();
    EXPECT_EQ(a.GetState(), StreamState::Failed);
    // The error text is the translation of the decoder's code, so the test compares with the
    // translator and not with a copied string.
    EXPECT_EQ(a.GetError(), VorbisStream::TranslateCode(-132));
    EXPECT_EQ(VorbisMemoryStream::DecodeStream(junk.data(), static_cast<uint32_t>(junk.size())), nullptr);

    // Cut short: a clear failure or the frames that are there, never more.
    std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() * 2 / 3));
    std::unique_ptr<DecodingBuffer> d(VorbisMemoryStream::DecodeStream(cut.data(), static_cast<uint32_t>(cut.size())));
    // Either outcome is allowed for the shortened data, but a result must hold fewer than the
    // 80000 bytes of the full tone.
    if (d != nullptr) {
        EXPECT_LT(d->GetUsedSize(), static_cast<int64_t>(tone.size() * 2));
        zzal::free(d->data);
    }

    EXPECT_STREQ(VorbisStream::TranslateCode(-138), "Bitstream is not seekable.\n");
    // A code outside the known set gets a general text, so callers always have a string to print.
    EXPECT_STREQ(VorbisStream::TranslateCode(7), "Unknown error code.\n");
}

}  // namespace
}  // namespace audio_test
