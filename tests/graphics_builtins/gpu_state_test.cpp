// The gpu_* built-ins over the render-state manager.
#include "graphics/graphics_fixture.h"

#include "builtin_test_helpers.h"
#include "graphics/gpu_state_builtins.h"
#include "core/value_convert.h"
#include "io/ds_map.h"

#include <cstring>

namespace {

class GPUStateTest : public RecordingTest {
protected:
    void SetUp() override {
        // The base fixture is set up first. The sprite-cull switch is then set on its own, apart
        // from the state manager's reset.
        RecordingTest::SetUp();
        g_States.Reset();
        GR_Set_IgnoreSpriteCull(false);
    }
};

// For getters that answer a number. Those that return an array or struct are called through
// CallBuiltin, so that the result can be examined and freed.
double Get(PFUNC_BUILTIN getter, std::vector<RValue> args = {}) { return CallReal(getter, std::move(args)); }

}  // namespace

TEST_F(GPUStateTest, EverySetterAndGetterPairRoundTrips) {
    struct Case {
        PFUNC_BUILTIN set, get;
        // Kept apart because a setter may convert: read is what the getter should answer after
        // given was set.
        double given, read;
    };
    // A switch turns 5 into 1, a mask of -1 reads back unsigned as 4294967295, and an alpha
    // reference of 300 is not cut to a byte. A depth function of 0 is accepted here, unlike the
    // stencil function, which refuses it in the next test.
    const Case cases[] = {
        {F_GPUSetBlendEnable, F_GPUGetBlendEnable, 5, 1},
        {F_GPUSetBlendEnable, F_GPUGetBlendEnable, 0, 0},
        {F_GPUSetZTestEnable, F_GPUGetZTestEnable, 1, 1},
        {F_GPUSetZWriteEnable, F_GPUGetZWriteEnable, 1, 1},
        {F_GPUSetZFunc, F_GPUGetZFunc, 0, 0},
        {F_GPUSetZFunc, F_GPUGetZFunc, 7, 7},
        {F_GPUSetCullmode, F_GPUGetCullmode, 2, 2},
        {F_GPUSetAlphaTestEnable, F_GPUGetAlphaTestEnable, 1, 1},
        {F_GPUSetAlphaTestRef, F_GPUGetAlphaTestRef, 300, 300},
        {F_GPUSetStencilTestEnable, F_GPUGetStencilTestEnable, 1, 1},
        {F_GPUSetStencilFunc, F_GPUGetStencilFunc, 3, 3},
        {F_GPUSetStencilRef, F_GPUGetStencilRef, 9, 9},
        {F_GPUSetStencilReadMask, F_GPUGetStencilReadMask, 0xF0, 0xF0},
        {F_GPUSetStencilWriteMask, F_GPUGetStencilWriteMask, -1, 4294967295.0},
        {F_GPUSetStencilFail, F_GPUGetStencilFail, 2, 2},
        {F_GPUSetStencilDepthFail, F_GPUGetStencilDepthFail, 4, 4},
        {F_GPUSetStencilPass, F_GPUGetStencilPass, 8, 8},
        {F_GPUSetDepth, F_GPUGetDepth, -250.5, -250.5},
        {F_GPUSetSpriteCull, F_GPUGetSpriteCull, 0, 0},
        {F_GPUSetSpriteCull, F_GPUGetSpriteCull, 1, 1},
        {F_GPUSetTexFilter, F_GPUGetTexFilter, 1, 1},
        {F_GPUSetTexRepeat, F_GPUGetTexRepeat, 1, 1},
        {F_GPUSetTexRepeat, F_GPUGetTexRepeat, 0, 0},
        {F_GPUSetTexMipFilter, F_GPUGetTexMipFilter, 2, 2},
        {F_GPUSetTexMipBias, F_GPUGetTexMipBias, -0.5, -0.5},
        {F_GPUSetTexMinMip, F_GPUGetTexMinMip, 1.5, 1.5},
        {F_GPUSetTexMaxMip, F_GPUGetTexMaxMip, 6, 6},
        {F_GPUSetTexMaxAniso, F_GPUGetTexMaxAniso, 8, 8},
        {F_GPUSetTexMipEnable, F_GPUGetTexMipEnable, 2, 2},
    };
    for (const Case& c : cases) {
        // The setter must also stay silent, so a value that is stored but reported as an error
        // fails here.
        EXPECT_EQ(ErrorOf(c.set, {Num(c.given)}), "");
        EXPECT_EQ(Get(c.get), c.read) << c.given;
    }
    // _ext forms: one stage only; out-of-range stages change nothing and answer the preset.
    const Case ext[] = {
        {F_GPUSetTexFilterExt, F_GPUGetTexFilterExt, 1, 1},
        {F_GPUSetTexRepeatExt, F_GPUGetTexRepeatExt, 0, 0},
        {F_GPUSetTexMipFilterExt, F_GPUGetTexMipFilterExt, 1, 1},
        {F_GPUSetTexMipBiasExt, F_GPUGetTexMipBiasExt, 0.25, 0.25},
        {F_GPUSetTexMinMipExt, F_GPUGetTexMinMipExt, 2, 2},
        {F_GPUSetTexMaxMipExt, F_GPUGetTexMaxMipExt, 3, 3},
        {F_GPUSetTexMaxAnisoExt, F_GPUGetTexMaxAnisoExt, 4, 4},
        {F_GPUSetTexMipEnableExt, F_GPUGetTexMipEnableExt, 1, 1},
    };
    for (const Case& c : ext) {
        // Reset for each pair, so that a value left by an earlier case cannot satisfy the check.
        g_States.Reset();
        EXPECT_EQ(ErrorOf(c.set, {Num(5), Num(c.given)}), "");
        EXPECT_EQ(Get(c.get, {Num(5)}), c.read);
        // Stage 9 is out of range, yet it is ignored without an error being reported.
        EXPECT_EQ(ErrorOf(c.set, {Num(9), Num(c.given)}), "");
    }
    EXPECT_EQ(Get(F_GPUGetTexMipBiasExt, {Num(8)}), -1.0);
    EXPECT_EQ(Get(F_GPUGetTexFilterExt, {Num(8)}), 0.0);
}

TEST_F(GPUStateTest, BadCountsAndValuesAreRefusedWithTheirMessages) {
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<double> args;
        const char* message;
    };
    // The rows cover wrong argument counts, constants outside their range and an invalid map
    // index. The numbers are turned into script values in the loop below.
    const Case cases[] = {
        {F_GPUSetBlendEnable, {}, "gpu_set_blendenable() - wrong number of parameters"},
        {F_GPUSetStencilFunc, {0}, "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
        {F_GPUSetStencilPass, {9}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
        {F_GPUGetZFunc, {1}, "gpu_get_zfunc() - shouldn't take any arguments"},
        {F_GPUSetTexFilterExt, {1}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {F_GPUGetTexMaxMipExt, {}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {F_GPUSetBlendMode, {}, "gpu_set_blendmode() - should be passed a single parameter"},
        {F_GPUSetFog, {1, 2}, "gpu_set_fog() - wrong number of parameters"},
        {F_GPUSetState, {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {F_GPUSetState, {-1}, "gpu_set_state() - ds_map index is invalid"},
    };
    for (const Case& c : cases) {
        g_States.Reset();
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Num(v));
        // The message is searched for inside the report, so any text around it does not matter.
        EXPECT_TRUE(Reports(ErrorOf(c.handler, args), c.message)) << c.message;
    }
    g_States.Reset();
    // Read before and after the refused call, so a setter that reported the error but wrote this
    // state anyway would be caught.
    const uint32_t before = g_States.GetRenderState(29);
    ErrorOf(F_GPUSetStencilFunc, {Num(0)});
    EXPECT_EQ(g_States.GetRenderState(29), before);
    // An anisotropy outside 1-16 only writes the console.
    EXPECT_EQ(ErrorOf(F_GPUSetTexMaxAniso, {Num(17)}), "");
    // Only the refused value is ruled out; what the setting holds instead is not pinned down.
    EXPECT_NE(Get(F_GPUGetTexMaxAniso), 17.0);
}

TEST_F(GPUStateTest, BlendModesAndEquationsMapBothWays) {
    struct Case {
        std::vector<double> ext;  // empty: a classic mode in mode
        double mode;
        double want;
    };
    // Mode 7 reads back as 0, while 4, 5 and 1 come back as given. Set as a factor pair, (5, 6) is
    // recognised as mode 0, but (2, 2) matches no classic mode and gives -1.
    const Case cases[] = {{{}, 7, 0}, {{}, 4, 4}, {{}, 5, 5}, {{}, 1, 1}, {{2, 2}, 0, -1}, {{5, 6}, 0, 0}};
    for (const Case& c : cases) {
        if (c.ext.empty()) ErrorOf(F_GPUSetBlendMode, {Num(c.mode)});
        else ErrorOf(F_GPUSetBlendModeExt, {Num(c.ext[0]), Num(c.ext[1])});
        EXPECT_EQ(Get(F_GPUGetBlendMode), c.want) << c.mode;
    }
    // The colour factors alone would read as mode 0, as in the table above; the different alpha
    // pair is what makes the answer -1.
    ErrorOf(F_GPUSetBlendModeExtSepAlpha, {Num(5), Num(6), Num(2), Num(2)});
    EXPECT_EQ(Get(F_GPUGetBlendMode), -1.0);
    RValue sep = CallBuiltin(F_GPUGetBlendModeExtSepAlpha, {});
    // The order is colour source, colour destination, alpha source, alpha destination, the same as
    // in the setter.
    EXPECT_EQ(Numbers(sep), (std::vector<double>{5, 6, 2, 2}));
    FREE_RValue(&sep);

    // One array may stand in for the two arguments. Its first two entries are used, and the extra
    // 7 is ignored without an error.
    RValue three = NumArray({5, 6, 7});
    EXPECT_EQ(ErrorOf(F_GPUSetBlendModeExt, {three}), "");
    EXPECT_EQ(Get(F_GPUGetBlendModeSrc), 5.0);
    EXPECT_EQ(Get(F_GPUGetBlendModeDest), 6.0);
    FREE_RValue(&three);

    // 0 and 9 end up as equation 1, the same as giving 1 itself.
    for (double script : {0.0, 1.0, 9.0}) {
        ErrorOf(F_GPUSetBlendEquation, {Num(script)});
        EXPECT_EQ(Get(F_GPUGetBlendEquation), 1.0);
    }
    // Script value and stored value are paired by index: script 2 is stored as 4, 3 as 1, 4 as 3
    // and 5 as 2. The getter has to map them back, which the second check in the loop covers.
    const double scripts[] = {2, 3, 4, 5};
    const uint32_t internal[] = {4, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        ErrorOf(F_GPUSetBlendEquationSepAlpha, {Num(scripts[i]), Num(1)});
        EXPECT_EQ(g_States.GetRenderState(36), internal[i]);
        EXPECT_EQ(Get(F_GPUGetBlendEquation), scripts[i]);
    }
}

TEST_F(GPUStateTest, ColourMaskAndFog) {
    // The flags become bits from the lowest up: 1 + 4 + 8 = 13. The last flag, 2, counts as set
    // and so reads back as 1.
    ErrorOf(F_GPUSetColourWriteEnable, {Num(1), Num(0), Num(1), Num(2)});
    EXPECT_EQ(g_States.GetRenderState(24), 13u);
    RValue mask = CallBuiltin(F_GPUGetColourWriteEnable, {});
    EXPECT_EQ(Numbers(mask), (std::vector<double>{1, 0, 1, 1}));
    FREE_RValue(&mask);

    // Sets all four values, so that the later calls have something to disturb.
    ErrorOf(F_GPUSetFog, {Num(1), Num(255), Num(0), Num(100)});
    ErrorOf(F_GPUSetFog, {Num(0), Num(0x00FF00), Num(10), Num(20)});  // only the switch changes
    ErrorOf(F_GPUSetFog, {Num(1)});                                      // a count error: nothing
    RValue fog = CallBuiltin(F_GPUGetFog, {});
    // The switch is 0 from the second call, while colour and range are still those of the first.
    // 4278190335 is 0xFF0000FF, the given 255 with an opaque alpha byte.
    EXPECT_EQ(Numbers(fog), (std::vector<double>{0, 4278190335.0, 0, 100}));
    FREE_RValue(&fog);
    // One value too few and one too many: in array form the length must be exactly four.
    for (const std::vector<double>& bad : {std::vector<double>{1, 255, 0}, std::vector<double>{1, 255, 0, 1, 2}}) {
        RValue arr = NumArray(bad);
        EXPECT_TRUE(Reports(ErrorOf(F_GPUSetFog, {arr}), "gpu_set_fog() - invalid array (must be 4 values)"));
        FREE_RValue(&arr);
    }
}

TEST_F(GPUStateTest, PushAndPopRestoreTheStates) {
    ErrorOf(F_GPUSetZFunc, {Num(3)});
    ErrorOf(F_GPUSetTexMipBias, {Num(1.5)});
    // The values to come back are those set before this line; everything set between push and pop
    // has to be undone.
    ErrorOf(F_GPUPushState, {});
    ErrorOf(F_GPUSetZFunc, {Num(6)});
    ErrorOf(F_GPUSetTexMipBias, {Num(-2)});
    ErrorOf(F_GPUSetBlendMode, {Num(1)});
    ErrorOf(F_GPUPopState, {});
    EXPECT_EQ(Get(F_GPUGetZFunc), 3.0);
    EXPECT_EQ(Get(F_GPUGetTexMipBias), 1.5);
    // The blend mode was not set before the push, so it returns to the 0 it had after the
    // fixture's reset.
    EXPECT_EQ(Get(F_GPUGetBlendMode), 0.0);
}

TEST_F(GPUStateTest, AStateMapHoldsEveryStateAndRestoresIt) {
    // These values are set so that the reset further down loses them and only the map can bring
    // them back.
    ErrorOf(F_GPUSetFog, {Num(1), Num(0x123456), Num(2.5), Num(9)});
    ErrorOf(F_GPUSetTexMinMipExt, {Num(7), Num(3.25)});
    ErrorOf(F_GPUSetStencilWriteMask, {Num(0x7F)});
    ErrorOf(F_GPUSetBlendModeExtSepAlpha, {Num(2), Num(3), Num(4), Num(5)});
    const uint32_t render[] = {g_States.GetRenderState(13), g_States.GetRenderState(15), g_States.GetRenderState(17),
                               g_States.GetRenderState(32), g_States.GetRenderState(33), g_States.GetRenderState(35)};
    // The built-in answers a map handle as a number. The map belongs to the test from here on and
    // is destroyed at the end.
    const double handle = CallReal(F_GPUGetState, {});
    CDS_Map* map = GetDsMap(static_cast<int32_t>(handle));
    ASSERT_NE(map, nullptr);
    // The exact count fails when a state is added to the map or dropped from it, so it has to be
    // updated along with the set of states.
    EXPECT_EQ(map->Size(), 106);

    g_States.Reset();
    EXPECT_EQ(ErrorOf(F_GPUSetState, {Num(handle)}), "");
    const uint32_t again[] = {g_States.GetRenderState(13), g_States.GetRenderState(15), g_States.GetRenderState(17),
                              g_States.GetRenderState(32), g_States.GetRenderState(33), g_States.GetRenderState(35)};
    // Copied into vectors because comparing the raw arrays would compare their addresses, not
    // their contents.
    EXPECT_EQ(std::vector<uint32_t>(render, render + 6), std::vector<uint32_t>(again, again + 6));
    // Checked at stage 7 because texture settings are kept per stage, and the map has to carry
    // more than stage 0.
    EXPECT_EQ(Get(F_GPUGetTexMinMipExt, {Num(7)}), 3.25);
    DestroyDsMap(static_cast<int32_t>(handle), true);
}

TEST_F(GPUStateTest, StateMapKeysMatchByNameAndSamplerPrefix) {
    // Three entries, each a key, a number and a string pointer that is null here. The last key is
    // a state's name with one letter too many and must not match it.
    const int32_t handle = CreateDsMap(3, "magfilter12", 1.0, nullptr, "mipbias", 0.75, nullptr, "blendenablex", 0.0,
                                       nullptr);
    const uint32_t blend = g_States.GetRenderState(12);
    EXPECT_EQ(ErrorOf(F_GPUSetState, {Num(handle)}), "");
    EXPECT_EQ(Get(F_GPUGetTexMipBias), 0.75);  // no digits: stage 0
    // Had "blendenablex" been taken for the shorter name, its 0 could have changed this state.
    EXPECT_EQ(g_States.GetRenderState(12), blend);
    DestroyDsMap(handle, true);
}

TEST_F(GPUStateTest, TheScissorTakesFourNumbersOrAWholeStruct) {
    ErrorOf(F_GPUSetScissor, {Num(1), Num(2), Num(30), Num(40)});
    EXPECT_EQ(g_scissorRect[0], 1);
    EXPECT_EQ(g_scissorRect[3], 40);
    // Two or three numbers are refused: nothing is read past the call's arguments.
    for (size_t n : {size_t{2}, size_t{3}}) {
        // Filled with 5 so that a call wrongly accepted would turn the stored 1 into a 5.
        std::vector<RValue> args(n, Num(5));
        EXPECT_TRUE(Reports(ErrorOf(F_GPUSetScissor, args), "gpu_set_scissor()")) << n;
        EXPECT_EQ(g_scissorRect[0], 1);
    }
    RValue rect = CallBuiltin(F_GPUGetScissor, {});
    // Fatal checks, since the lines below go through pObj and the pointers found in it.
    ASSERT_EQ(rect.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_NE(rect.pObj->FindValue("w"), nullptr);
    EXPECT_EQ(INT32_RValue(rect.pObj->FindValue("w")), 30);
    // A struct missing a member changes nothing.
    RValue* h = rect.pObj->FindValue("h");
    h->val = 7;
    h->kind = VALUE_REAL;
    ErrorOf(F_GPUSetScissor, {rect});
    // The struct still has all its members, so it is accepted and the height goes from 40 to 7.
    EXPECT_EQ(g_scissorRect[3], 7);
    FREE_RValue(&rect);
}
