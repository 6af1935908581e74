// Sound assets and audio groups from the game data: every storage kind played
// to the expected samples, placeholders, group files loaded on their own thread
// and unloaded after their voices, the in-memory WAV reader, and chunks whose
// offsets and lengths lie outside the file.
#include "sound_fixture.h"

#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace audio_test {
namespace {

// The left channel is the sound times one panning gain (a plain voice sits at the listener).
void ExpectScaled(const std::vector<float>& heard, const std::vector<int16_t>& sound, size_t frames, const char* what) {
    // Guards the loops below, which index heard up to frames without another check.
    ASSERT_GE(heard.size(), frames) << what;
    double k = 0;
    // The gain is taken from the first sample louder than 1000, where rounding matters little. A
    // tone begins at 0, so frame 0 never serves: at amplitude 12000 frame 1 is about 1504 and is
    // used, at 5000 frame 1 is about 627 and frame 2, about 1243, is used instead.
    for (size_t i = 0; i < frames && k == 0; ++i)
        if (std::abs(sound[i]) > 1000) k = heard[i] / (sound[i] / 32768.0);
    // The gain stays 0 when no sample was loud enough or the output was silent, and both cases end
    // here instead of passing as zero equals zero.
    ASSERT_GT(k, 0.5) << what;
    for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(heard[i], k * sound[i] / 32768.0, 1e-5) << what << " frame " << i;
}

class SoundAssets : public SoundFixture {};

TEST_F(SoundAssets, GameSoundsOfEveryKindLoadAndPlay) {
    // Three different lengths and amplitudes, so playing the wrong data for an asset shows up in
    // the comparison.
    const std::vector<int16_t> wav = Tone(1, 4800), ogg = Tone(1, 9600, 9000.0), streamed = Tone(1, 6000, 5000.0);
    WavSpec ws;
    ws.rate = 48000;
    ws.data = Bytes16(wav);
    const std::vector<uint8_t> oggImage = EncodeOgg(1, 48000, ogg);
    WavSpec ss = ws;
    ss.data = Bytes16(streamed);
    const std::string streamPath = WriteFile("stream.wav", MakeWav(ss));

    vqgame::GameWriter w;
    // The last three values are the group, the entry in that group's audio data and the length in
    // seconds, such as 4800 / 48000 = 0.1. The streamed sound has no entry, hence -1. The empty
    // second place becomes a placeholder, and the final sound repeats a name in group 1 to test
    // lookup.
    vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_wav", 101, "", 1.0f, 0, 0, 0.1f}, std::nullopt,
                          vqgame::SoundSpec{"snd_ogg_mem", 102, "", 1.0f, 0, 1, 0.2f},
                          vqgame::SoundSpec{"snd_ogg_whole", 103, "", 1.0f, 0, 2, 0.2f},
                          vqgame::SoundSpec{"snd_stream", 100, "stream.wav", 1.0f, 0, -1, 0.125f},
                          vqgame::SoundSpec{"snd_wav", 101, "", 0.5f, 1, 0, 0.1f}});
    vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""},
                               vqgame::GroupSpec{"audiogroup_music", "music.dat"}, std::nullopt});
    vqgame::AddAudioData(w, {MakeWav(ws), oggImage, oggImage});
    LoadChunks(w.Build());
    ASSERT_FALSE(GameFile_Failed()) << GameFile_FailureMessage();

    // Placeholders keep their index; names map to the first asset of a name.
    ASSERT_EQ(g_AudioAssets.size(), 6u);
    EXPECT_EQ(g_AudioAssets[1]->name, "unused");
    EXPECT_EQ(g_AudioAssets[1]->placeholder, 1);
    int32_t n = 0, id = -1;
    ZZAL_AudioGetCount(&n);
    // Six places but five sounds: the count leaves the placeholder out, so it must not be used as
    // the upper bound of valid indices.
    EXPECT_EQ(n, 5);
    ZZAL_AudioGetIdFromName("snd_wav", &id);
    EXPECT_EQ(id, 0);
    const char* text = nullptr;
    ZZAL_GroupGetName(2, &text);
    EXPECT_STREQ(text, "unused");
    ZZAL_GroupGetPath(2, &text);
    EXPECT_STREQ(text, "unused.dat");
    // Group 7 does not exist. The call still gives a printable text, different from the \"unused\"
    // of a group placeholder.
    ZZAL_GroupGetName(7, &text);
    EXPECT_STREQ(text, "<undefined>");
    uint32_t type = 9;
    ZZAL_AudioGetType(4, &type);
    EXPECT_EQ(type, 1u);
    ZZAL_AudioGetType(BASE_SOUND_INDEX + 4, &type);  // a voice handle is looked up by its remainder
    EXPECT_EQ(type, 1u);
    // The streamed file lives in the bundle; this test's file is in its own folder.
    g_AudioAssets[4]->filePath = streamPath;

    StartSounds();
    // Vorbis is lossy, so the source tone cannot be the expected result. The same image is decoded
    // in one go, and both Ogg assets are compared with that.
    std::unique_ptr<DecodingBuffer> whole(VorbisMemoryStream::DecodeStream(oggImage.data(), static_cast<uint32_t>(oggImage.size())));
    ASSERT_NE(whole, nullptr);
    // GetUsedSize counts bytes, so it is halved to get 16-bit samples. The copy has to be made
    // before the decoded data is freed below.
    std::vector<int16_t> decoded(reinterpret_cast<const int16_t*>(whole->GetData()),
                                 reinterpret_cast<const int16_t*>(whole->GetData()) + whole->GetUsedSize() / 2);
    zzal::free(whole->data);

    struct Case {
        int32_t sound;
        const std::vector<int16_t>* expected;
        size_t frames;
    };
    const Case cases[] = {{0, &wav, 4799}, {2, &decoded, 9599}, {3, &decoded, 9599}, {4, &streamed, 5999}};
    for (const Case& c : cases) {
        const int32_t h = Play(c.sound);
        ASSERT_GT(h, BASE_SOUND_INDEX) << c.sound;
        std::vector<float> heard;
        // Twenty blocks of 768 give up to 15360 frames. The longest case, 9599, is reached after
        // 13 blocks (9984), and the limit keeps a broken sound from looping without end.
        for (int i = 0; i < 20 && heard.size() < c.frames; ++i) {
            const std::vector<float> part = Left(768);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        ExpectScaled(heard, *c.expected, c.frames, g_AudioAssets[c.sound]->name.c_str());
        // Further mixing and ticks let the voice run past its end and be retired before it is
        // asked whether it still plays.
        for (int i = 0; i < 8; ++i) Left(768), SoundEngine_Tick();
        bool playing = true;
        ZZAL_AudioIsPlaying(h, &playing);
        EXPECT_FALSE(playing) << c.sound;
    }
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    // These sounds ended by themselves, so wasStopped must be 0. The events come in playing order,
    // which makes the fourth one the streamed asset 4.
    for (const auto& e : events) EXPECT_EQ(e.wasStopped, 0);
    EXPECT_EQ(events[3].assetIndex, 4);
}

TEST_F(SoundAssets, GroupFileLoadsOnItsOwnThreadAndUnloadsAfterItsVoices) {
    // One second of sound, far more than the 480 frames played before the unload, so the voice is
    // surely still active when the group is asked to go.
    const std::vector<int16_t> tone = Tone(1, 48000);
    WavSpec ws;
    ws.rate = 48000;
    ws.data = Bytes16(tone);
    vqgame::GameWriter w;
    // Both sounds use entry 0, but each within its own group: snd_main reads the game file and
    // snd_music reads the separate group file.
    vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_main", 101, "", 1.0f, 0, 0, 1.0f},
                          vqgame::SoundSpec{"snd_music", 101, "", 1.0f, 1, 0, 1.0f}});
    vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""}, vqgame::GroupSpec{"music", "music.dat"}});
    vqgame::AddAudioData(w, {MakeWav(ws)});
    LoadChunks(w.Build());
    StartSounds();
    int32_t loaded = -1;
    EXPECT_EQ(ZZAL_GroupPopLoadQueue(&loaded), ZZAL_OK);
    // The default group comes with the game data and is announced in the load queue without a
    // request. Asking for it to be loaded is refused further down.
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(ZZAL_GroupPopLoadQueue(&loaded), ZZAL_NOTHING);
    EXPECT_EQ(loaded, 0);

    EXPECT_EQ(Play(1), -1);
    EXPECT_TRUE(Logged(2, "Error: Audio group for snd_music (1) is not loaded\n"));
    EXPECT_EQ(ZZAL_GroupLoad(0, nullptr), ZZAL_NOT_ALLOWED);

    const std::vector<uint8_t> file = vqgame::AudioGroupFile({MakeWav(ws)});
    // The group plays from this block in place, so it is handed over and must stay allocated until
    // the unload queue returns it. MemoryManager is used because the loader itself frees a block
    // it refuses.
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(file.size(), __FILE__, __LINE__, false));
    std::memcpy(data, file.data(), file.size());
    ASSERT_TRUE(Audio_LoadGroupData(1, data, file.size()));
    int32_t state = -1;
    ZZAL_GroupGetLoadState(1, &state);
    // No tick has run since the load began. The test expects the loading state and zero progress
    // here, and ticks in the loop below until the load is complete.
    EXPECT_EQ(state, AGRP_LOADING);
    double progress = -1;
    ZZAL_GroupGetLoadProgress(1, &progress);
    EXPECT_EQ(progress, 0.0);
    EXPECT_EQ(ZZAL_GroupLoad(1, data), ZZAL_NOT_ALLOWED);  // loading already
    // Loading happens on another thread, so the loop waits in steps of 1 ms and gives up after
    // 2000 tries rather than hanging the test run.
    for (int i = 0; i < 2000 && state != AGRP_LOADED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SoundEngine_Tick();
        ZZAL_GroupGetLoadState(1, &state);
    }
    ASSERT_EQ(state, AGRP_LOADED);
    ZZAL_GroupGetLoadProgress(1, &progress);
    EXPECT_EQ(progress, 100.0);
    EXPECT_EQ(ZZAL_GroupPopLoadQueue(&loaded), ZZAL_OK);
    EXPECT_EQ(loaded, 1);

    // The group's sound plays from the file in place; unloading waits for its voice to fade.
    const int32_t h = Play(1);
    ASSERT_GT(h, 0);
    ExpectScaled(Left(480), tone, 480, "group sound");
    ASSERT_EQ(ZZAL_GroupUnload(1), ZZAL_OK);
    // No audio is mixed between the unload and this tick, so the fade cannot have moved on and the
    // group must still be unloading.
    SoundEngine_Tick();
    ZZAL_GroupGetLoadState(1, &state);
    EXPECT_EQ(state, AGRP_UNLOADING);
    uint8_t* back = nullptr;
    // The memory is not offered back yet, because the fading voice still reads from it. Freeing it
    // at this point would pull the samples away from the mixer.
    EXPECT_EQ(ZZAL_GroupPopUnloadQueue(&back), ZZAL_NOTHING);
    for (int i = 0; i < 20 && state != AGRP_UNLOADED; ++i) {
        Left(768);
        SoundEngine_Tick();
        ZZAL_GroupGetLoadState(1, &state);
    }
    EXPECT_EQ(state, AGRP_UNLOADED);
    EXPECT_EQ(ZZAL_GroupPopUnloadQueue(&back), ZZAL_OK);
    // The very block that was passed in comes back, and ownership with it, so the test frees it.
    EXPECT_EQ(back, data);
    MemoryManager::Free(back);
    EXPECT_EQ(g_AudioAssets[1]->zzalBuffer, -1);

    // A file whose first chunk is not its audio data is refused and freed.
    auto* bad = static_cast<uint8_t*>(MemoryManager::Alloc(file.size(), __FILE__, __LINE__, false));
    std::memcpy(bad, file.data(), file.size());
    // The first chunk's tag follows an eight-byte file header, so overwriting bytes 8 to 11 spoils
    // just that tag.
    std::memcpy(bad + 8, "XXXX", 4);
    // The refused block already belongs to the loader, which frees it. The test must not free bad
    // again.
    EXPECT_FALSE(Audio_LoadGroupData(1, bad, file.size()));
    ZZAL_GroupGetLoadState(1, &state);
    EXPECT_EQ(state, AGRP_UNLOADED);
}

TEST_F(SoundAssets, InMemoryWavReaderRules) {
    const std::vector<uint8_t> pcm = Bytes16(Tone(1, 64));
    // Builds an image from the default header with one thing changed, so a refusal can be traced
    // to that change.
    auto spec = [&pcm](auto change) {
        WavSpec s;
        s.data = pcm;
        change(s);
        return MakeWav(s);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool ok;
    };
    // The data chunk comes last, so the cut takes its final 10 bytes: the header still promises
    // 128 while 118 remain.
    std::vector<uint8_t> cut = spec([](WavSpec&) {});
    cut.resize(cut.size() - 10);
    // The accepted variants are a longer format chunk, an odd-sized chunk that must be skipped
    // with its padding byte, and an unusual rate. Refused are other sample formats, more than two
    // channels, data ahead of its format, and sizes that reach past the image.
    const Case cases[] = {
        {"plain", spec([](WavSpec&) {}), true},
        {"fmt18", spec([](WavSpec& s) { s.fmtSize = 18; }), true},
        {"odd list", spec([](WavSpec& s) { s.before = {{"LIST", {1, 2, 3}}}; }), true},
        {"any rate", spec([](WavSpec& s) { s.rate = 96000; }), true},
        {"float", spec([](WavSpec& s) { s.format = 3; }), false},
        {"24 bits", spec([](WavSpec& s) { s.bits = 24; }), false},
        {"3 channels", spec([](WavSpec& s) { s.channels = 3; }), false},
        {"data first", spec([](WavSpec& s) { s.dataFirst = true; }), false},
        {"data past the end", cut, false},
        {"data size lies", spec([](WavSpec& s) { s.dataSizeWord = 0x7FFFFFF0; }), false},
    };
    for (const Case& c : cases) {
        // An id of 0 is the reader's sign of refusal, so such cases skip the buffer checks.
        const uint32_t id = alutCreateBufferFromFileImage(c.image.data(), static_cast<uint32_t>(c.image.size()));
        EXPECT_EQ(id != 0, c.ok) << c.name;
        if (id == 0) continue;
        ALbuffer* b = Buf(id);
        ASSERT_NE(b, nullptr);
        // Length is in frames: 128 bytes of 16-bit mono are 64.
        EXPECT_EQ(b->length, 64u) << c.name;
        // The buffer points into the image: nothing is copied.
        EXPECT_GE(static_cast<const uint8_t*>(b->data), c.image.data());
        EXPECT_LT(static_cast<const uint8_t*>(b->data), c.image.data() + c.image.size());
        zzalDeleteBuffers(1, &id);
    }
    // An asset whose image is refused logs the failure and stays without a buffer.
    LoadWavSounds({Tone(1, 10)});
    std::vector<uint8_t> bad = spec([](WavSpec& s) { s.format = 3; });
    // An audio data entry is a four-byte length followed by the WAV image, so the same layout is
    // built by hand here.
    std::vector<uint8_t> entry(4);
    const uint32_t len = static_cast<uint32_t>(bad.size());
    std::memcpy(entry.data(), &len, 4);
    entry.insert(entry.end(), bad.begin(), bad.end());
    ZZAL_WADLoadAssetAudioData(0, 0, entry.data());
    g_AudioAssets[0]->Prepare();
    EXPECT_TRUE(Logged(2, "Error: Failed to create AL buffer from file image\n"));
    EXPECT_EQ(g_AudioAssets[0]->zzalBuffer, -1);
    EXPECT_EQ(ZZAL_WADLoadAssetAudioData(0, 9, entry.data()), ZZAL_NO_SUCH_ASSET);
}

// Offsets and lengths that point outside the file fail clearly and read nothing outside it.
TEST_F(SoundAssets, ChunksThatPointOutsideTheFileFail) {
    struct Case {
        const char* name;
        std::string tag;
        // Receives the whole file and the position of the chunk's body. The body starts with a
        // count, followed by file offsets of the records, so body + 4 is the first offset.
        std::function<void(std::vector<uint8_t>&, uint32_t body)> spoil;
    };
    auto word = [](std::vector<uint8_t>& img, size_t at, uint32_t v) { std::memcpy(&img[at], &v, 4); };
    // The values aim at overflow as well as range. A count of 0x40000000 times 4 bytes wraps to 0
    // in 32 bits, and offsets near 0xFFFFFFFF wrap once a size is added. The offsets 4 or 2 bytes
    // before the end start inside the file but leave no room for the record or its length.
    const Case cases[] = {
        {"sound count", "SOND", [&](std::vector<uint8_t>& i, uint32_t b) { word(i, b, 0x40000000); }},
        {"sound record", "SOND", [&](std::vector<uint8_t>& i, uint32_t b) { word(i, b + 4, 0xFFFFFFF0); }},
        {"sound name", "SOND",
         [&](std::vector<uint8_t>& i, uint32_t b) {
             // A sound record begins with the offset of its name. Pointing it at the file size
             // puts it one past the last byte, the smallest offset that is out of range.
             uint32_t rec;
             std::memcpy(&rec, &i[b + 4], 4);
             word(i, rec, static_cast<uint32_t>(i.size()));
         }},
        {"group record", "AGRP", [&](std::vector<uint8_t>& i, uint32_t b) { word(i, b + 4, static_cast<uint32_t>(i.size() - 4)); }},
        {"data entry", "AUDO", [&](std::vector<uint8_t>& i, uint32_t b) { word(i, b + 4, static_cast<uint32_t>(i.size() - 2)); }},
        {"data length", "AUDO",
         [&](std::vector<uint8_t>& i, uint32_t b) {
             uint32_t entry;
             std::memcpy(&entry, &i[b + 4], 4);
             word(i, entry, 0xFFFFFF00);
         }},
    };
    vqgame::GameWriter w;
    vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_a", 101, "", 1.0f, 0, 0, 0.1f}});
    vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""}});
    vqgame::AddAudioData(w, {MakeWav(WavSpec{})});
    const vqgame::Image image = w.Build();
    for (const Case& c : cases) {
        // Assets, failure flag and log are cleared for each case. Anything left over from the
        // previous one could satisfy the check below and hide a missing failure.
        SoundAssets_Clear();
        GameFile_ResetFailures();
        // Each case spoils its own copy, so the damage does not add up from case to case.
        vqgame::Image spoilt = image;
        c.spoil(spoilt.bytes, spoilt.At(c.tag));
        {
            // The log is shared between threads, so it is cleared under its lock.
            std::lock_guard<std::mutex> guard(g_logLock);
            g_log.clear();
        }
        LoadChunks(spoilt);
        // A bad chunk may be reported in two ways, by the game file's failure flag or by a logged
        // line for the audio data, and either one counts.
        const bool failed = GameFile_Failed() || CountLogged("Error: audio data 0 of group 0 lies outside its file\n") > 0;
        EXPECT_TRUE(failed) << c.name;
        if (c.tag == "AUDO") {
            // Reporting is not enough for audio data: no sound may keep a pointer to an image
            // outside the file, or preparing it later would read there.
            for (cAudio_Sound* s : g_AudioAssets) EXPECT_EQ(s->audioImage, nullptr) << c.name;
        }
    }
}

}  // namespace
}  // namespace audio_test
