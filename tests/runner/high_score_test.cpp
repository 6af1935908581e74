/*
 * Checks the ten-entry high score table in memory, as a byte image and as the file hiscore.dat.
 * Scores go in through HighScore_Add, which keeps them sorted and sets g_HighScore_Changed;
 * FINALIZE_Score writes the file if that flag is set, and HighScore_InitLoad reads it back. The
 * table and the flag are globals, so the fixture sets them up and releases them around each test.
 */
#include "runner/score.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "save_area.h"

namespace {

class HighScoreTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        INITIALIZE_Score();
        g_HighScore_Changed = false;
    }
    void TearDown() override {
        // Cleared before FINALIZE_Score, which would otherwise save the test's scores during the
        // teardown.
        g_HighScore_Changed = false;
        FINALIZE_Score();
        SaveAreaTest::TearDown();
    }
    static std::string Image() {
        uint8_t* data = nullptr;
        size_t length = 0;
        HighScore_WriteImage(&data, &length);
        // Built with the length because the image contains zero bytes; the buffer belongs to the
        // caller and is freed here.
        std::string s(reinterpret_cast<const char*>(data), length);
        std::free(data);
        return s;
    }
    static std::string Name(int i) {
        const char* n = nullptr;
        HighScore_Name(&n, i);
        return n != nullptr ? n : "<null>";
    }
};

// Four bytes, lowest first, whatever the byte order of the machine: 5 gives 05 00 00 00.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

}  // namespace

TEST_F(HighScoreTest, EqualScoresRankBelowAndTheTenthFallsOff) {
    HighScore_Add("first", 10);
    HighScore_Add("second", 10);
    EXPECT_EQ(Name(0), "first");
    EXPECT_EQ(Name(1), "second");
    EXPECT_EQ(Name(2), "<nobody>");
    EXPECT_EQ(HighScore_Value(1), 10);
    EXPECT_TRUE(g_HighScore_Changed);
    // Adds 20 to 27, which fills the table: 27 comes first and the two tens move to places 8 and
    // 9.
    for (int i = 0; i < 8; ++i) HighScore_Add("x", 20 + i);
    EXPECT_EQ(HighScore_Value(0), 27);
    EXPECT_EQ(HighScore_Value(9), 10);
    EXPECT_EQ(Name(8), "first");
    EXPECT_EQ(Name(9), "second");
    // Equal to the lowest entry of a full table: nothing changes.
    g_HighScore_Changed = false;
    HighScore_Add("late", 10);
    EXPECT_EQ(Name(9), "second");
    EXPECT_FALSE(g_HighScore_Changed);
}

TEST_F(HighScoreTest, FileImageGoldenBytes) {
    HighScore_Add("abcde", 7);     // 5 bytes: 3 padding bytes
    HighScore_Add("abcdefgh", 5);  // 8 bytes: none
    // The entry owns its name, so it is freed before the pointer is cleared.
    std::free(g_hiScores[2].name);
    g_hiScores[2].name = nullptr;  // an entry without a name
    g_hiScores[2].score = 99;
    std::string expect = "HISC";
    std::string body = U32(5) + "abcde" + std::string(3, '\xF0') + U32(7);
    body += U32(8) + "abcdefgh" + U32(5);
    // A nameless entry is written as length 0 and score 0; its 99 is not stored.
    body += U32(0) + U32(0);
    for (int i = 3; i < 10; ++i) body += U32(8) + "<nobody>" + U32(0);
    // The stored size includes the 8 bytes of magic and size field.
    expect += U32(static_cast<uint32_t>(8 + body.size())) + body;
    EXPECT_EQ(Image(), expect);
}

TEST_F(HighScoreTest, SavedAtShutdownOnlyWhenChangedAndLoadedBack) {
    HighScore_Clear();
    FINALIZE_Score();
    EXPECT_EQ(GetSave("hiscore.dat"), "<none>");

    INITIALIZE_Score();
    HighScore_Add("ann", 300);
    FINALIZE_Score();
    const std::string file = GetSave("hiscore.dat");
    ASSERT_EQ(file.substr(0, 4), "HISC");

    INITIALIZE_Score();
    HighScore_InitLoad();
    EXPECT_EQ(Name(0), "ann");
    EXPECT_EQ(HighScore_Value(0), 300);
    EXPECT_FALSE(g_HighScore_Changed);
}

TEST_F(HighScoreTest, UnusableOrShortFilesAreBounded) {
    HighScore_Add("keep", 1);
    // A length field beyond the real size, a wrong magic: the table is kept.
    PutSave("hiscore.dat", "HISC" + U32(1000) + U32(0) + U32(0));
    HighScore_InitLoad();
    EXPECT_EQ(Name(0), "keep");
    PutSave("hiscore.dat", "HISX" + U32(8));
    HighScore_InitLoad();
    EXPECT_EQ(Name(0), "keep");

    // Records cut short: reading stops at the end of the bytes.
    std::string cut = U32(2) + "zz" + std::string(2, '\xF0') + U32(42) + U32(200);
    cut = "HISC" + U32(static_cast<uint32_t>(8 + cut.size())) + cut;
    HighScore_InitLoad();
    PutSave("hiscore.dat", cut);
    HighScore_InitLoad();
    EXPECT_EQ(Name(0), "zz");
    EXPECT_EQ(HighScore_Value(0), 42);
    // The second record claims 200 bytes that are not there, so its name is null, and entry 2 is
    // not reached.
    EXPECT_EQ(Name(1), "<null>");
    EXPECT_EQ(Name(2), "<nobody>");
    // A name longer than 256 bytes stops the reading at that entry.
    std::string big = U32(100000) + std::string(64, 'q');
    big = "HISC" + U32(static_cast<uint32_t>(8 + big.size())) + big;
    // The read still reports success, although it stops at the first name.
    EXPECT_TRUE(HighScore_ReadImage(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    EXPECT_EQ(Name(0), "<null>");
}
