// Virtual keys: touches reported by the game view press the keys under them
// through the input step, shown keys are drawn as rectangles, and the table
// goes through a saved game's block (a bad block leaves it as it was).
#include "io/buffer.h"
#include "io/save_records.h"
#include "platform/game_view.h"
#include "platform/input.h"
#include "platform/input_state.h"
#include "platform/virtual_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class VirtualKeysTest : public testing::Test {
protected:
    void SetUp() override {
        IO_State_Reset();
        std::memset(g_InputEvents, 0, sizeof(g_InputEvents));
        IO_Init();
        IO_Start_Step();
    }
    void TearDown() override {
        VirtualKeys_Quit();
        std::memset(g_InputEvents, 0, sizeof(g_InputEvents));
        IO_State_Reset();
    }
    static int Add(int32_t x, int32_t y, int32_t w, int32_t h, int32_t code, uint16_t flags = kVirtualKeyInUse) {
        VirtualKey* k = AllocateVirtualKey();
        EXPECT_NE(k, nullptr);
        k->x = x, k->y = y, k->width = w, k->height = h, k->right = x + w, k->bottom = y + h;
        k->keyCode = code;
        k->flags = flags;
        return k->index;
    }
    // The game view reports live touches each frame.
    static void Touch(int entry, int32_t x, int32_t y) {
        g_InputEvents[entry].flags = kTouchLive;
        g_InputEvents[entry].x = x;
        g_InputEvents[entry].y = y;
    }
    struct KeyState {
        bool down, pressed, released;
        bool operator==(const KeyState&) const = default;
    };
    static KeyState Key(int k) { return {IO_Key_Down(k), IO_Key_Pressed(k), IO_Key_Released(k)}; }
};

TEST_F(VirtualKeysTest, ARestingFingerPressesHoldsAndReleasesTheKey) {
    Add(10, 10, 40, 40, 65);
    const std::vector<KeyState> expected = {
        {true, true, false}, {true, false, false}, {true, false, false}, {false, false, true}, {false, false, false}};
    std::vector<KeyState> seen;
    for (int step = 0; step < 5; ++step) {
        if (step < 3) Touch(0, 20, 20);
        IO_Start_Step();
        seen.push_back(Key(65));
        // The pass consumed the report.
        EXPECT_EQ(g_InputEvents[0].flags, 0);
    }
    EXPECT_EQ(seen, expected);
    // Keys press the key arrays only: no string, no last key.
    EXPECT_EQ(g_IO_String_Curr, 0);
    EXPECT_EQ(IO_Key_Last_Get(), 0);
}

TEST_F(VirtualKeysTest, EdgesHiddenKeysAndTwoTouchesOnOneKey) {
    Add(10, 10, 40, 40, 65);                    // covers 10..49
    Add(100, 0, 10, 10, 66, kVirtualKeyInUse);  // in use, never shown
    Touch(0, 50, 20);                           // just outside the first
    Touch(1, 105, 5);
    Touch(2, 106, 6);
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Down(65));
    EXPECT_EQ(Key(66), (KeyState{true, true, false}));
    Touch(0, 49, 49);  // the last pixel inside
    Touch(1, 105, 5);
    IO_Start_Step();
    EXPECT_EQ(Key(65), (KeyState{true, true, false}));
    EXPECT_EQ(Key(66), (KeyState{true, false, false}));
    // A freed key no longer reacts.
    IO_Start_Step();
    FreeVirtualKey(0);
    Touch(0, 20, 20);
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Down(65));
    // Entries without the live bit are left alone.
    g_InputEvents[5].flags = kTouchUnreported;
    IO_Start_Step();
    EXPECT_EQ(g_InputEvents[5].flags, kTouchUnreported);
}

TEST_F(VirtualKeysTest, AKeyWithAMouseButtonPressesThatButtonOfDeviceZero) {
    const int slot = Add(0, 0, 10, 10, 0);
    g_pVirtualKeys[slot].mouseButton = 2;
    Touch(0, 5, 5);
    IO_Start_Step();
    EXPECT_TRUE(IO_Button_Pressed(2, 0));
    IO_Start_Step();
    EXPECT_TRUE(IO_Button_Released(2, 0));
    EXPECT_FALSE(IO_Button_Pressed(2, 1));
}

TEST_F(VirtualKeysTest, SlotsRunOutAndFreeSlotsAreReused) {
    for (int i = 0; i < kVirtualKeySlots; ++i) Add(i, 0, 1, 1, 65);
    EXPECT_EQ(AllocateVirtualKey(), nullptr);
    FreeVirtualKey(7);
    FreeVirtualKey(-1);
    FreeVirtualKey(kVirtualKeySlots);
    ASSERT_NE(AllocateVirtualKey(), nullptr);
    EXPECT_EQ(AllocateVirtualKey()->index, 7);
    DeleteAllVirtualKeys();
    EXPECT_EQ(AllocateVirtualKey()->index, 0);
}

TEST_F(VirtualKeysTest, ShownKeysBecomeTwoTrianglesInSurfacePixels) {
    Add(0, 0, 10, 10, 65);  // not shown: nothing to draw
    EXPECT_TRUE(VirtualKeys_RenderQuads(-1, -1, 200, 100, 0, 0).empty());
    Add(10, 20, 30, 40, 66, kVirtualKeyInUse | kVirtualKeyShown);
    // GUI 100 x 50 on a 220 x 120 surface letter-boxed by 10 on each side.
    const auto v = VirtualKeys_RenderQuads(100, 50, 220, 120, 10, 10);
    ASSERT_EQ(v.size(), 6u);
    const float l = 10.0f / 100 * 200 + 10, r = 40.0f / 100 * 200 + 10;
    const float t = 20.0f / 50 * 100 + 10, b = 60.0f / 50 * 100 + 10;
    const float expected[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
    }
    // GUI size -1 stands for the surface's.
    EXPECT_FLOAT_EQ(VirtualKeys_RenderQuads(-1, -1, 220, 120, 0, 0)[1].x, 40.0f);
}

TEST_F(VirtualKeysTest, TheTableRoundTripsThroughASavedBlock) {
    Add(1, 2, 3, 4, 65, kVirtualKeyInUse | kVirtualKeyShown);
    Add(5, 6, 7, 8, 66);
    IBuffer b;
    VirtualKeys_Serialise(&b);
    EXPECT_EQ(b.m_UsedSize, 8 + kVirtualKeySlots * 44);
    DeleteAllVirtualKeys();
    b.Seek(eBuffer_Start, 0);
    ASSERT_TRUE(VirtualKeys_DeSerialise(&b));
    EXPECT_EQ(g_pVirtualKeys[0].flags, kVirtualKeyInUse | kVirtualKeyShown);
    EXPECT_EQ(g_pVirtualKeys[0].bottom, 6);
    EXPECT_EQ(g_pVirtualKeys[1].keyCode, 66);
    EXPECT_EQ(g_pVirtualKeys[2].flags, 0);
    EXPECT_EQ(g_pVirtualKeys[2].index, 2);
}

// Blocks that would write past the table, name no records sensibly or stop
// short are refused, and the table keeps what it had.
TEST_F(VirtualKeysTest, BadBlocksAreRefusedAndLeaveTheTableAlone) {
    Add(1, 1, 1, 1, 70);
    struct Case {
        const char* what;
        int32_t format;
        int32_t count;
        int records;
    };
    const Case cases[] = {
        {"another format", 853, 1, 1},
        {"more records than slots", kVirtualKeysFormat, 129, 129},
        {"a huge count", kVirtualKeysFormat, 0x7FFFFFFF, 1},
        {"a negative count", kVirtualKeysFormat, -1, 0},
        {"records cut short", kVirtualKeysFormat, 3, 2},
    };
    for (const Case& c : cases) {
        IBuffer b;
        SaveRecordWriter w{&b};
        w.S32(c.format);
        w.S32(c.count);
        for (int i = 0; i < c.records; ++i) {
            w.Num(eBuffer_S16, 3);
            w.Num(eBuffer_S16, i);
            for (int k = 0; k < 10; ++k) w.S32(0);
        }
        b.Seek(eBuffer_Start, 0);
        EXPECT_FALSE(VirtualKeys_DeSerialise(&b)) << c.what;
        EXPECT_EQ(g_NumSoftwareKeys, kVirtualKeySlots) << c.what;
        EXPECT_EQ(g_pVirtualKeys[0].keyCode, 70) << c.what;
        EXPECT_EQ(g_pVirtualKeys[1].flags, 0) << c.what;
    }
}

}  // namespace
