// Result codes and the message buffer, the hook tables, the id space, the core
// check and the decibel conversions.
#include "audio_fixture.h"

#include <atomic>
#include <cmath>
#include <cstring>

using namespace audio_test;

namespace {

// Differs from CaptureLog in address alone, which is how the test tells which table is installed.
void OtherLog(int, const char*) {}

// Each table has exactly one null slot. Its setter must answer 3 and leave a message naming the
// kind of hook; for logging, the address check also shows that CaptureLog stayed installed.
TEST(AudioHooks, ATableWithAMissingSlotIsRefusedAndKeepsTheHooksBefore) {
    InstallDefaultHooks();
    const ZZAL_LogFunctions noLog = {nullptr};
    EXPECT_EQ(ZZAL_SetLogFunctions(&noLog), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required logging function was not supplied\n");
    EXPECT_EQ(zzal::log::_log, &CaptureLog);

    const ZZAL_AllocatorFunctions noFree = {zzal::malloc, zzal::aligned_alloc, nullptr};
    EXPECT_EQ(ZZAL_SetAllocatorFunctions(&noFree), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required allocator function was not supplied\n");
    const ZZAL_MutexFunctions noUnlock = {zzal::mutex::_create, zzal::mutex::_destroy, zzal::mutex::_lock, nullptr};
    EXPECT_EQ(ZZAL_SetMutexFunctions(&noUnlock), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required mutex function was not supplied\n");
    const ZZAL_ThreadFunctions noSleep = {zzal::thread::_create, zzal::thread::_join, nullptr,
                                          zzal::thread::_stop_requested};
    EXPECT_EQ(ZZAL_SetThreadFunctions(&noSleep), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required thread function was not supplied\n");
    const ZZAL_FilesystemFunctions noTell = {zzal::fopen, zzal::fclose, zzal::fread, zzal::fseek, nullptr};
    EXPECT_EQ(ZZAL_SetFilesystemFunctions(&noTell), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required filesystem function was not supplied\n");

    // A success leaves the last failure's text in place.
    const ZZAL_LogFunctions other = {OtherLog};
    EXPECT_EQ(ZZAL_SetLogFunctions(&other), 0);
    EXPECT_EQ(zzal::log::_log, &OtherLog);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Required filesystem function was not supplied\n");
    EXPECT_EQ(ZZAL_SetLogFunctions(nullptr), 0);
    EXPECT_NE(zzal::log::_log, &OtherLog);
    // Hooks are global and outlast the test, so the capturing log is put back.
    InstallDefaultHooks();
}

// Feeds 2000 characters through the error message and the log line; both must come out at 1023.
TEST(AudioHooks, MessagesAndLogLinesAreCutTo1023Characters) {
    InstallDefaultHooks();
    const std::string longText(2000, 'x');
    EXPECT_EQ(zzal::error::Set(1, "%s", longText.c_str()), 1);
    EXPECT_EQ(std::strlen(ZZAL_GetErrorMsg()), 1023u);
    // Emptied so that g_log[0] can only be the line logged next.
    g_log.clear();
    zzal::log::_prelog(4, "%s", longText.c_str());
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].level, 4);
    EXPECT_EQ(g_log[0].text.size(), 1023u);
}

// The value in got tells which callback ran: 4 is the item count from reading four one-byte items,
// 999 is written on failure. The callback's result becomes the result of fopen, so success gives a
// non-null pointer.
TEST(AudioHooks, DefaultFileHookOpensThroughTheCallbacks) {
    InstallDefaultHooks();
    auto onSuccess = [](void* file, void* context) -> void* {
        char buf[4] = {};
        *static_cast<size_t*>(context) = zzal::fread(buf, 1, 4, file);
        // The success callback closes the file itself; the pointer it returns is afterwards
        // compared with null and not used as a file.
        zzal::fclose(file);
        return file;
    };
    auto onFailure = [](void* context) -> void* {
        *static_cast<size_t*>(context) = 999;
        return nullptr;
    };
    size_t got = 0;
    // This path exists on Linux, where /proc is mounted.
    EXPECT_NE(zzal::fopen("/proc/self/status", &got, onSuccess, onFailure), nullptr);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(zzal::fopen("/nonexistent/audio/file", &got, onSuccess, onFailure), nullptr);
    EXPECT_EQ(got, 999u);
}

// Atomic because the worker raises it while the test thread reads it.
std::atomic<int> g_runs{0};

// The second lock on the same thread would hang if the mutex were not recursive, and each lock
// needs its own unlock. The moved-to mutex must work like the first.
TEST(AudioHooks, RecursiveMutexAndThreadsThatStopWhenJoined) {
    InstallDefaultHooks();
    zzal::mutex m;
    m.lock();
    m.lock();  // re-entrant
    m.unlock();
    m.unlock();
    zzal::mutex moved(std::move(m));
    moved.lock();
    moved.unlock();

    // Static storage lets the lambda name worker without capturing it.
    static zzal::thread worker;
    g_runs = 0;
    worker.start(
        [](void*) {
            while (!worker.stop_requested()) {
                g_runs.fetch_add(1);
                zzal::thread::sleep(1);
            }
        },
        nullptr);
    while (g_runs.load() == 0) zzal::thread::sleep(1);
    // The worker's loop ends only on a stop request, so join has to make that request as well as
    // wait. Afterwards the request must read as cleared.
    worker.join();
    EXPECT_FALSE(worker.joinable());
    EXPECT_FALSE(worker.stop_requested());
    const int after = g_runs.load();
    // Five times the worker's own pause, enough for a thread still running to raise the count.
    zzal::thread::sleep(5);
    EXPECT_EQ(g_runs.load(), after);
}

TEST(AudioIds, VoiceHandlesStartAboveTheBaseAndAssetIdsPickTheirTable) {
    EXPECT_EQ(BASE_SOUND_INDEX, 400000);
    EXPECT_GE(g_NoiseHandleIndex, BASE_SOUND_INDEX + 1);

    // Made-up addresses that serve as markers: the test compares them and never reads through
    // them.
    auto* a = reinterpret_cast<cAudio_Sound*>(0x10);
    auto* b = reinterpret_cast<cAudio_Sound*>(0x20);
    auto* q = reinterpret_cast<cAudio_Sound*>(0x30);
    auto* s = reinterpret_cast<cAudio_Sound*>(0x40);
    g_AudioAssets.assign(5, nullptr);
    g_AudioAssets[3] = a;
    g_AudioBufferSounds.assign(50001, nullptr);
    g_AudioBufferSounds[50000] = b;
    g_AudioQueues.assign(100000, nullptr);
    g_AudioQueues[99999] = q;
    mStreamSounds.assign(2, nullptr);
    mStreamSounds[1] = s;
    // The expected results show each table's base: 150000 is entry 50000 above 100000, 299999 is
    // entry 99999 above 200000, and 300001 is entry 1 above 300000. Id 400003 finds the same sound
    // as id 3. Ids 4 and 100001 hit empty entries, while 5 and 300002 lie one past the end of
    // their tables.
    struct Case {
        int32_t id;
        cAudio_Sound* want;
    } cases[] = {{3, a},      {4, nullptr},      {150000, b}, {299999, q}, {300001, s}, {-1, nullptr},
                 {5, nullptr}, {400003, a},     {100001, nullptr}, {300002, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(Audio_GetSound(c.id), c.want) << c.id;
    // The tables are globals, so the markers must not stay behind for later tests.
    g_AudioAssets.clear();
    g_AudioBufferSounds.clear();
    g_AudioQueues.clear();
    mStreamSounds.clear();
}

// The scale is 20 * log10(x): 0.5 gives about -6.0206 dB, and -6 dB gives 10^(-0.3), about
// 0.50119. Zero becomes minus infinity and a negative input NaN, while a null result pointer is
// refused with 3.
TEST(AudioConversions, LinearAndDecibels) {
    double v = 0;
    EXPECT_EQ(ZZAL_LinToDb(1.0, &v), 0);
    EXPECT_EQ(v, 0.0);
    ZZAL_LinToDb(0.5, &v);
    EXPECT_NEAR(v, -6.0206, 5e-5);
    ZZAL_DbToLin(-6.0, &v);
    EXPECT_NEAR(v, 0.50119, 5e-6);
    ZZAL_LinToDb(0.0, &v);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    ZZAL_LinToDb(-1.0, &v);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(ZZAL_DbToLin(1.0, nullptr), 3);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "A given parameter was nullptr\n");
}

TEST(AudioCoreCheck, AFailedCoreCallIsLoggedWithItsStepAndCleared) {
    InstallDefaultHooks();
    g_log.clear();
    // Plants the error directly instead of provoking it. The log prints it in decimal, 0xA003
    // being 40963.
    g_ALError = 0xA003;
    EXPECT_EQ(__CheckAL("Buffering data", "Audio_Main", "Play", 12), 0xA003);
    EXPECT_EQ(zzalGetError(), 0);
    EXPECT_TRUE(Logged(2,
                       "OpenAL Error: 40963 (Invalid value)\n    After: Buffering data\n    In file: Audio_Main\n"
                       "    In function: Play\n    On line: 12\n"));
    // With nothing pending the check answers 0, which also confirms that the first call cleared
    // the error.
    EXPECT_EQ(__CheckAL("x", "y", "z", 1), 0);
    EXPECT_STREQ(zzalGetString(0xA005), "Out of memory");
    EXPECT_STREQ(zzalGetString(0xA006), "Unknown error");
}

}  // namespace
