/*
 * Checks the integer-to-text conversion and where formatted console text ends up: the device log,
 * the pending debugger text and a capture callback. The fixture swaps its own callbacks into the
 * process-wide hook and globals, and they append to static vectors that the tests inspect after
 * calling Output. Because that state outlives a single test, SetUp empties it and saves the old
 * settings, and TearDown puts those back. The later tests cover the length cut, concurrent writers
 * and the limit of the debugger buffer.
 */
#include "core/console.h"
#include "debug/debug_output.h"
#include "core/device_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Itoa, WritesAnyBaseFromTwoToThirtySix) {
    // Bases outside 2 to 36 (here 1, 37 and -10) must give an empty string. INT_MIN is included
    // because its magnitude does not fit in a positive int32_t.
    const struct {
        int32_t value;
        int base;
        const char* expected;
    } cases[] = {
        {255, 16, "ff"},
        {-255, 16, "-ff"},
        {0, 10, "0"},
        {10, 1, ""},
        {10, 37, ""},
        {10, -10, ""},
        {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 10, "2147483647"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {INT_MAX, 36, "zik0zj"},
        {-1, 2, "-1"},
        {35, 36, "z"},
        {-36, 36, "-10"},
        {1234, 10, "1234"},
        {8, 8, "10"},
    };
    for (const auto& c : cases) {
        // The longest result, INT_MIN in base 2, needs 34 bytes: a sign, 32 digits and the
        // terminator.
        char buffer[40];
        // The filler has no zero byte, so the comparison only passes if the function writes the
        // terminator itself, even for an empty result.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(_itoa(c.value, buffer, c.base), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " base " << c.base;
    }
}

// Captures the three targets of the shared console.
class ConsoleRouting : public ::testing::Test {
protected:
    // Guards both vectors, since the callbacks can run on several threads at once. The tests read
    // the vectors without it, so writer threads must be joined first.
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& DeviceLines() {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<std::string>& Captured() {
        static std::vector<std::string> v;
        return v;
    }
    static void DeviceHook(const char* line) {
        std::lock_guard<std::mutex> hold(Lock());
        DeviceLines().push_back(line);
    }
    static void CaptureFunc(const char* text) {
        std::lock_guard<std::mutex> hold(Lock());
        Captured().push_back(text);
    }
    // Copies the pending text by its reported length. Reading does not drain it, so successive
    // calls in one test see the text accumulate.
    static std::string DebuggerText() {
        int length = 0;
        const char* text = Debug_PendingOutput(&length);
        return std::string(text, static_cast<size_t>(length));
    }

    void SetUp() override {
        DeviceLines().clear();
        Captured().clear();
        // Installing a hook returns the one it replaces, which TearDown needs.
        previousHook_ = SetDeviceLogHook(&DeviceHook);
        previousSend_ = g_bSendDebuggerOutput;
        previousFunc_ = g_pOutputFunc;
        g_bSendDebuggerOutput = true;
        g_pOutputFunc = &CaptureFunc;
        Debug_ClearOutput();
    }
    void TearDown() override {
        SetDeviceLogHook(previousHook_);
        g_bSendDebuggerOutput = previousSend_;
        g_pOutputFunc = previousFunc_;
        Debug_ClearOutput();
    }

    DeviceLogHook previousHook_ = nullptr;
    bool previousSend_ = false;
    void (*previousFunc_)(const char*) = nullptr;
};

TEST_F(ConsoleRouting, LineFeedGoesToDebuggerAndCaptureButNotTheDeviceLog) {
    EXPECT_EQ(dbg_csol, rel_csol);  // one console for both
    EXPECT_TRUE(dbg_csol->Create(L"console", true));

    dbg_csol->Output("abc%d\n", 7);
    ASSERT_EQ(DeviceLines().size(), 1u);
    EXPECT_EQ(DeviceLines()[0], "abc7");
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Captured()[0], "abc7\n");
    EXPECT_EQ(DebuggerText(), "abc7\n");

    // Only one trailing line feed is removed; a text without one is passed as is.
    rel_csol->Output("two\n\n");
    rel_csol->Output("none");
    // The earlier line is still counted: "abc7", "two\n" and "none".
    ASSERT_EQ(DeviceLines().size(), 3u);
    EXPECT_EQ(DeviceLines()[1], "two\n");
    EXPECT_EQ(DeviceLines()[2], "none");
    EXPECT_EQ(Captured()[2], "none");
    EXPECT_EQ(DebuggerText(), "abc7\ntwo\n\nnone");
}

TEST_F(ConsoleRouting, DebuggerAndCaptureOnlyWhenSwitchedOn) {
    g_bSendDebuggerOutput = false;
    g_pOutputFunc = nullptr;
    dbg_csol->Output("quiet\n");
    EXPECT_EQ(DebuggerText(), "");
    EXPECT_TRUE(Captured().empty());
    // The device log has no part in either switch, so the line still arrives.
    ASSERT_EQ(DeviceLines().size(), 1u);
    EXPECT_EQ(DeviceLines()[0], "quiet");
}

TEST_F(ConsoleRouting, LongMessagesAreCutAt1023Characters) {
    std::string longText(2000, 'q');
    longText += "\n";
    dbg_csol->Output("%s", longText.c_str());
    // The input is 2001 characters with its line feed last, so the cut removes the line feed too
    // and all three targets get the same text.
    const std::string cut(1023, 'q');
    ASSERT_EQ(DeviceLines().size(), 1u);
    EXPECT_EQ(DeviceLines()[0], cut);
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Captured()[0], cut);
    EXPECT_EQ(DebuggerText(), cut);
}

TEST_F(ConsoleRouting, InitialisationConsoleDiscardsEverything) {
    EXPECT_NE(init_csol, dbg_csol);
    EXPECT_TRUE(init_csol->Create(L"init", false));
    init_csol->Output("hidden %s\n", "text");
    EXPECT_TRUE(DeviceLines().empty());
    EXPECT_TRUE(Captured().empty());
    EXPECT_EQ(DebuggerText(), "");
}

TEST_F(ConsoleRouting, ManyThreadsWriteWithoutLosingDebuggerText) {
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The thread index is captured by value because the loop changes it while threads
            // start.
            for (int n = 0; n < kMessages; ++n) dbg_csol->Output("%c\n", 'a' + t);
        });
    }
    for (auto& th : threads) th.join();
    std::string text = DebuggerText();
    // 8 threads x 200 messages x 2 bytes is 3200, well below the buffer limit, so a shortfall
    // means lost text.
    ASSERT_EQ(text.size(), static_cast<size_t>(kThreads * kMessages * 2));
    for (int t = 0; t < kThreads; ++t) {
        size_t count = 0;
        for (char c : text) count += (c == 'a' + t);
        EXPECT_EQ(count, static_cast<size_t>(kMessages)) << t;
    }
    EXPECT_EQ(DeviceLines().size(), static_cast<size_t>(kThreads * kMessages));
}

TEST_F(ConsoleRouting, DebuggerBufferDropsWhatDoesNotFit) {
    g_pOutputFunc = nullptr;
    std::string chunk(1000, 'd');
    for (int n = 0; n < 32; ++n) dbg_csol->Output("%s", chunk.c_str());  // 32,000 bytes
    EXPECT_EQ(DebuggerText().size(), 32000u);
    // 32,000 + 767 is one byte more than the buffer accepts.
    std::string big(767, 'e');
    dbg_csol->Output("%s", big.c_str());  // 32,767: over the limit, dropped whole
    EXPECT_EQ(DebuggerText().size(), 32000u);
    big.pop_back();
    dbg_csol->Output("%s", big.c_str());  // 32,766: fits
    EXPECT_EQ(DebuggerText().size(), 32766u);
}

}  // namespace
