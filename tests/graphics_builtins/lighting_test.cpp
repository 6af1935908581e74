// The light built-ins, the batch flushes and the registration of the 3D family.
#include "texture/surface_fixture.h"

#include "builtin_test_helpers.h"
#include "graphics/builtin_shaders.h"
#include "graphics/graphics_builtins.h"
#include "graphics/lighting_builtins.h"
#include "graphics/matrix_builtins.h"
#include "graphics/script_lights.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Calls the light built-ins as a script would and checks both copies of the state: what a script
// reads back and the globals the renderer uses. Raised gives the text of the error a call
// reported, and LightGet turns one light's array into plain numbers in the order enabled, type,
// three coordinates, range, colour. The light state is global, so TearDown resets it before the
// base fixture goes down, and the next test starts from the defaults. The last two tests cover the
// batch flushes and the order of registration.
class LightingTest : public TextureRecordingTest {
protected:
    void TearDown() override {
        ScriptLights_Reset();
        Lights_Reset();
        TextureRecordingTest::TearDown();
    }
    static std::string Raised(PFUNC_BUILTIN handler, std::vector<RValue> args) {
        CaughtError().clear();
        RValue r = CallBuiltin(handler, std::move(args));
        FREE_RValue(&r);
        return CaughtError();
    }
    static std::vector<double> LightGet(int index) {
        RValue r = CallBuiltin(F_D3DLightGet, {Num(index)});
        std::vector<double> out = Numbers(r);
        FREE_RValue(&r);
        return out;
    }
    ErrorCatcher m_errors;
};

}  // namespace

TEST_F(LightingTest, AmbientAndTheSwitchReadBackAsSet) {
    // The starting ambient colour is 0xFF000000, opaque black. A value that was set comes back as
    // given, so 255 stays 255, whereas a light's own colour reads back with its alpha byte set to
    // FF.
    EXPECT_EQ(CallReal(F_D3DLightGetAmbient, {}), 4278190080.0);
    CallBuiltin(F_D3DLightSetAmbient, {Num(255)});
    EXPECT_EQ(CallReal(F_D3DLightGetAmbient, {}), 255);
    EXPECT_EQ(g_LightAmbient[0], 1.0f);

    EXPECT_EQ(CallReal(F_D3DGetLighting, {}), 0);
    CallBuiltin(F_D3DSetLighting, {Num(1)});
    EXPECT_EQ(CallReal(F_D3DGetLighting, {}), 1);
    EXPECT_EQ(g_States.GetRenderState(eRS_Lighting), 1u);
}

TEST_F(LightingTest, LightsAreKeptAndForwarded) {
    // The direction (0, 0, 2) is scaled to unit length and reads back as (0, 0, 1); the colour
    // 65280, or 0x00FF00, returns as 0xFF00FF00.
    CallBuiltin(F_D3DLightDefineDirection, {Num(0), Num(0), Num(0), Num(2), Num(65280)});
    EXPECT_EQ(LightGet(0), (std::vector<double>{0, 0, 0, 0, 1, 1, 4278255360.0}));
    EXPECT_EQ(g_LightTypes[0], 0);
    EXPECT_EQ(g_LightPos[0][2], 1.0f);  // the renderer gets the unit direction
    CallBuiltin(F_D3DLightEnable, {Num(0), Num(1)});
    EXPECT_EQ(LightGet(0)[0], 1);
    EXPECT_EQ(g_LightFlags & 1u, 1u);

    CallBuiltin(F_D3DLightDefinePoint, {Num(7), Num(10), Num(20), Num(30), Num(100), Num(255)});
    EXPECT_EQ(LightGet(7), (std::vector<double>{0, 1, 10, 20, 30, 100, 4278190335.0}));
    EXPECT_EQ(g_LightRange[7], 100.0f);

    // A point light redefined as directional forgets its place and range.
    CallBuiltin(F_D3DLightDefineDirection, {Num(7), Num(3), Num(0), Num(4), Num(0)});
    const std::vector<double> back = LightGet(7);
    EXPECT_EQ(back[1], 0);
    // (3, 0, 4) has length 5, which gives 3 / 5 = 0.6 and 4 / 5 = 0.8.
    EXPECT_NEAR(back[2], 0.6, 1e-6);
    EXPECT_NEAR(back[4], 0.8, 1e-6);
    EXPECT_EQ(back[5], 1);
    EXPECT_EQ(g_Light_Point[7][3], 0.0f);

    // A zero vector stays zero rather than becoming NaN.
    CallBuiltin(F_D3DLightDefineDirection, {Num(2), Num(0), Num(0), Num(0), Num(0)});
    const std::vector<double> zero = LightGet(2);
    // NaN compares unequal to everything, so this equality also fails if the zero vector was
    // divided by its length.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(zero[static_cast<size_t>(i)], 0.0) << i;
    EXPECT_FALSE(std::isnan(g_LightPos[2][0]));
}

TEST_F(LightingTest, EveryColourByteSurvivesTheRoundTrip) {
    for (uint32_t v = 0; v < 256; ++v) {
        // The middle byte runs against the outer two, so swapped bytes show up: v = 1 gives
        // 0x01FE01, read back as 0xFF01FE01.
        const uint32_t colour = v | ((255 - v) << 8) | (v << 16);
        CallBuiltin(F_D3DLightDefinePoint, {Num(1), Num(0), Num(0), Num(0), Num(1), Num(colour)});
        ASSERT_EQ(LightGet(1)[6], static_cast<double>(0xFF000000u | colour)) << v;
    }
}

TEST_F(LightingTest, BadIndicesAndCountsAreRaisedBeforeAnythingIsStored) {
    const std::string range = "Light index out of range - must be between 0 and 7 (inclusive)";
    EXPECT_EQ(Raised(F_D3DLightDefinePoint, {Num(8), Num(1), Num(2), Num(3), Num(4), Num(5)}), range);
    EXPECT_EQ(Raised(F_D3DLightDefineDirection, {Num(-1), Num(1), Num(0), Num(0), Num(5)}), range);
    EXPECT_EQ(Raised(F_D3DLightEnable, {Num(-1), Num(1)}), range);
    // A refused enable must not have touched a flag bit.
    EXPECT_EQ(g_LightFlags, 0u);
    EXPECT_EQ(Raised(F_D3DLightGet, {}), "draw_light_get() - wrong number of arguments - should take light index");
    EXPECT_EQ(Raised(F_D3DLightGet, {Num(8)}), "draw_light_get() - light index out of range");
}

TEST_F(LightingTest, FlushesDrawThePendingBatchAndAnswerZero) {
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    EXPECT_EQ(CallReal(F_Kivo_DrawFlush, {}), 0);
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    EXPECT_EQ(CallReal(F_Kivo_DrawTextureFlush, {}), 0);
    // The recorder is not cleared between the flushes, so the second draw brings the count to two.
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 2);
}

TEST_F(LightingTest, TheRegistrationTableKeepsItsOrder) {
    const bool fresh = Code_Function_Find_BuiltIn("draw_light_get") < 0;
    const uint32_t savedColour = Draw_Color;
    // Both this and the matrix below are set to values that registration must overwrite, so the
    // checks at the end can tell that it did.
    Draw_Color = 0;
    g_matstack[0].m[0] = 5.0f;
    if (fresh) Init3DFunctions();
    // First, flushes in the middle, lights last, 127 in a row.
    const int first = Code_Function_Find_BuiltIn("matrix_get");
    ASSERT_GE(first, 0);
    const struct {
        const char* name;
        int offset;
        int count;
    } probes[] = {{"draw_texture_flush", 11, 0}, {"draw_flush", 12, 0},           {"matrix_stack_push", 13, 0},
                  {"gpu_set_sprite_cull", 19, 1}, {"gpu_get_sprite_cull", 64, 0}, {"gpu_get_scissor", 118, 0},
                  {"draw_light_define_ambient", 119, 1}, {"draw_get_lighting", 126, 0}};
    for (const auto& p : probes) {
        EXPECT_EQ(Code_Function_Find_BuiltIn(p.name), first + p.offset) << p.name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        // No probe expects 9, so a count that the lookup failed to fill in would be noticed.
        int count = 9;
        Code_Function_GET_the_function(first + p.offset, &n, &routine, &count);
        EXPECT_EQ(count, p.count) << p.name;
    }
    // The resets happen during registration, so they can be checked only if this test performed
    // it.
    if (fresh) {
        EXPECT_EQ(Draw_Color, 0xFFFFFFFFu);
        EXPECT_EQ(g_matstack[0].m[0], 1.0f);
    }
    Draw_Color = savedColour;
}
