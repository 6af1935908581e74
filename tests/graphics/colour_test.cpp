// Colour packing, merging and HSV conversion.
#include "graphics/colour.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks colours packed into integers: alpha bytes, blends, the two channel orders and the trip
// through HSV. GR_Draw_Create_Color puts red in the lowest byte, while Color_RGB puts it in the
// third. The tests are plain calls on fixed inputs and share no state. Alpha is scaled by 255 and
// truncated, so 0.5 gives 127.5 and then 127.
TEST(Colour, AlphaBytesAreClampedAndTruncated) {
    const std::pair<float, uint8_t> cases[] = {{2.0f, 255}, {-1.0f, 0}, {0.5f, 127}, {1.0f, 255}, {0.0f, 0}};
    for (const auto& [alpha, byte] : cases) EXPECT_EQ(ConvertAlpha(alpha), byte) << alpha;
    // Only the low byte of the new alpha is used: 0x1AB becomes 0xAB and replaces 0x11.
    EXPECT_EQ(GR_D3DColor_Change_Alpha(0x11223344u, 0x1AB), 0xAB223344u);
}

TEST(Colour, MergesRoundEachChannelAndDropTheAlpha) {
    struct Case {
        uint32_t a, b;
        float t;
        uint32_t want;
    };
    // Unlike alpha, merges round: halfway from 0 to 255 is 127.5, which becomes 0x80.
    const Case cases[] = {
        {0x0000FF, 0xFF0000, 0.5f, 0x800080},
        {0x000000, 0xFFFFFF, 0.5f, 0x808080},
        {0xFF102030, 0x00102030, 0.25f, 0x102030},
        {0x000000, 0x0000FF, 0.0f, 0x000000},
        {0x000000, 0x0000FF, 1.0f, 0x0000FF},
    };
    for (const Case& c : cases) EXPECT_EQ(GR_Color_Merge(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b;
    // The channels are multiplied and divided by 255, low byte first: 0x80 * 0x80 / 255 is 64.25,
    // kept as 64.
    EXPECT_EQ(Color_Multiply(0x80FF40, 0x8080FF), GR_Draw_Create_Color(0x40 * 0xFF / 255, 0xFF * 0x80 / 255, 0x80 * 0x80 / 255));
}

TEST(Colour, TheTwoPackingsKeepRedAtOppositeEnds) {
    // Channels wider than a byte lose their upper bits, so 0x112 counts as 0x12.
    EXPECT_EQ(GR_Draw_Create_Color(0x112, 0x34, 0x56), 0x563412u);
    EXPECT_EQ(Color_RGB(0x12, 0x134, 0x56), 0x123456u);
    EXPECT_EQ(Color_RGBToColor({0x12, 0x34, 0x56}), 0x123456u);
}

TEST(Colour, RGBToHSVAndBack) {
    struct Case {
        uint32_t colour;
        float h, s, v;
    };
    // Hue covers the colour circle in 255 steps, so green lies at 85 and blue at 170.
    const Case cases[] = {
        {0x0000FF, 0.0f, 255.0f, 255.0f},          // red
        {0xFF0000, 170.0f, 255.0f, 255.0f},        // blue
        {0x00FF00, 85.0f, 255.0f, 255.0f},         // green
        {0x808080, 0.0f, 0.0f, 128.0f},            // grey: no saturation
        {0x000000, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const THSV hsv = Color_ColorToHSV(c.colour);
        EXPECT_NEAR(hsv.h, c.h, 0.01f) << std::hex << c.colour;
        EXPECT_NEAR(hsv.s, c.s, 0.01f) << std::hex << c.colour;
        EXPECT_NEAR(hsv.v, c.v, 0.01f) << std::hex << c.colour;
        // The HSV values may be off by 0.01, but the way back must give the exact colour.
        EXPECT_EQ(Color_HSVToColor(hsv), c.colour) << std::hex << c.colour;
    }
    // No saturation is a grey of the value; hue 255 is hue 0.
    EXPECT_EQ(Color_HSVToColor(Color_HSV(99, 0, 200)), 0xC8C8C8u);
    EXPECT_EQ(Color_HSVToColor(Color_HSV(255, 255, 255)), Color_HSVToColor(Color_HSV(0, 255, 255)));
    // Out-of-range parts are clamped, not wrapped: -5 becomes 0 and 300 becomes 255.
    const THSV clamped = Color_HSV(-5, 300, 128);
    EXPECT_EQ(clamped.h, 0.0f);
    EXPECT_EQ(clamped.s, 255.0f);
}
