// The render-state manager: defaults, the dirty rules, what each state sends to
// GL when applied, and the state stack.
#include "graphics_fixture.h"

#include "core/console.h"

namespace {

// A fresh manager applied to the recorder, so the GL calls of one change show.
class RenderStateTest : public RecordingTest {
protected:
    // The base class goes first because it opens the device. Flushing after the reset makes the
    // defaults the applied values that later changes are compared with, and clearing the recorder
    // last drops the calls this flush made.
    void SetUp() override {
        RecordingTest::SetUp();
        g_States.Reset();
        g_States.Flush();
        g_GLRecorder.Clear();
    }
};

TEST_F(RenderStateTest, ResetSetsTheDefaultsOfEveryStateAndStage) {
    // Values are kept as raw 32-bit words, so a float state is listed by its bits: 0x3F800000 is
    // 1.0f.
    const std::pair<uint32_t, uint32_t> render[] = {
        {eRS_ZEnable, 0},          {eRS_FillMode, 3},      {eRS_ShadeMode, 2},       {eRS_ZWriteEnable, 1},
        {eRS_SrcBlend, 5},         {eRS_DestBlend, 6},     {eRS_ZFunc, 4},           {eRS_AlphaFunc, 5},
        {eRS_AlphaBlendEnable, 1}, {eRS_FogTableMode, 1},  {eRS_FogEnd, 0x3F800000u}, {eRS_FogVertexMode, 3},
        {eRS_ColorWriteEnable, 15}, {eRS_StencilFail, 1},  {eRS_StencilFunc, 8},     {eRS_StencilMask, 0xFFFFFFFFu},
        {eRS_StencilWriteMask, 0xFFFFFFFFu}, {eRS_SrcBlendAlpha, 5}, {eRS_DestBlendAlpha, 6}};
    for (const auto& [id, value] : render) EXPECT_EQ(g_States.GetRenderState(id), value) << "state " << id;
    for (int32_t stage = 0; stage < kTextureStages; ++stage) {
        EXPECT_EQ(g_States.GetSamplerState(stage, eSS_AddressU), 1u);  // 1 is clamp
        EXPECT_EQ(StateBitsFloat(g_States.GetSamplerState(stage, eSS_MaxMip)), 16.0f);
        EXPECT_EQ(g_States.GetSamplerState(stage, eSS_MaxAniso), 16u);
        EXPECT_EQ(g_States.GetSamplerState(stage, eSS_MipEnable), 2u);
    }
    // Reading past the last state or the last stage gives 0.
    EXPECT_EQ(g_States.GetRenderState(38), 0u);
    EXPECT_EQ(g_States.GetSamplerState(8, 0), 0u);
}

TEST_F(RenderStateTest, OnlyRealChangesAreSentAndEachOnlyOnce) {
    g_States.SetRenderState(eRS_ZFunc, 4);  // the applied value: nothing
    EXPECT_EQ(g_States.AnyDirty(), 0u);
    g_States.SetRenderState(eRS_ZFunc, 7);
    EXPECT_NE(g_States.AnyDirty(), 0u);
    g_States.Flush();
    // The second flush finds nothing left to send, which is why the count below stays at 1.
    g_States.Flush();
    ASSERT_EQ(g_GLRecorder.Count("DepthFunc"), 1);
    EXPECT_EQ(g_GLRecorder.Calls("DepthFunc")[0]->args[0], GL_GEQUAL);
    EXPECT_EQ(g_States.AnyDirty(), 0u);
}

// Bits 40 and 31 fall on either side of a 32-bit boundary. Setting one sampler state back must
// clear its own dirty bit and leave the other stage's change pending; the second half checks the
// same with the stages swapped.
TEST_F(RenderStateTest, SamplerBitsOfDifferentStagesStayApart) {
    g_States.SetSamplerState(4, eSS_MagFilter, 0);  // bit 40
    g_States.SetSamplerState(3, eSS_MinFilter, 0);  // bit 31
    g_States.SetSamplerState(3, eSS_MinFilter, 1);  // back to the applied value
    EXPECT_NE(g_States.AnyDirty(), 0u);
    g_States.Flush();
    EXPECT_EQ(g_TextureFilterMag[4], 0u);
    EXPECT_EQ(g_TextureFilterMin[3], 1u);
    EXPECT_EQ(g_States.GetCurrentSamplerState(4, eSS_MagFilter), 0u);

    g_States.SetSamplerState(3, eSS_MinFilter, 0);
    g_States.SetSamplerState(4, eSS_MagFilter, 1);
    // Stage 4 already has 0 applied, so this cancels the line before it, while the change to stage
    // 3 must still reach the flush.
    g_States.SetSamplerState(4, eSS_MagFilter, 0);
    g_States.Flush();
    EXPECT_EQ(g_TextureFilterMin[3], 0u);
    // Out of range: ignored.
    g_States.SetSamplerState(8, eSS_MagFilter, 5);
    // The first call above names a stage past the last one, this one a state past the last one
    // within a valid stage.
    g_States.SetSamplerState(0, 10, 5);
    EXPECT_EQ(g_States.AnyDirty(), 0u);
}

// One state change and the GL call it must cause. The arguments are doubles, which hold a full
// 32-bit mask such as 4294967295 exactly.
struct Translation {
    uint32_t state;
    uint32_t value;
    const char* call;
    std::vector<double> args;
};

// The rows build on each other, since nothing is reset between them: the blend row for destination
// 9 still expects the GL_ONE that the source row before it set. Adding, removing or moving a row
// can therefore change what later rows must expect. Unknown values have fallbacks: destination
// blend 99 gives GL_ZERO and depth function 42 gives GL_ALWAYS. Colour write 5 is binary 0101, so
// red and blue are written and green and alpha are not.
TEST_F(RenderStateTest, EachStateSendsItsGLCall) {
    const Translation table[] = {
        {eRS_ZEnable, 1, "Enable", {GL_DEPTH_TEST}},
        {eRS_ZWriteEnable, 0, "DepthMask", {GL_FALSE}},
        {eRS_SrcBlend, 2, "BlendFuncSeparate", {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
        {eRS_DestBlend, 9, "BlendFuncSeparate", {GL_ONE, GL_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
        {eRS_SrcBlendAlpha, 3, "BlendFuncSeparate", {GL_ONE, GL_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
        {eRS_DestBlendAlpha, 10, "BlendFuncSeparate", {GL_ONE, GL_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA}},
        {eRS_DestBlend, 99, "BlendFuncSeparate", {GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA}},
        {eRS_CullMode, 1, "FrontFace", {GL_CCW}},
        {eRS_CullMode, 2, "FrontFace", {GL_CW}},
        {eRS_CullMode, 3, "Disable", {GL_CULL_FACE}},
        {eRS_ZFunc, 42, "DepthFunc", {GL_ALWAYS}},
        {eRS_AlphaBlendEnable, 0, "Disable", {GL_BLEND}},
        {eRS_ColorWriteEnable, 5, "ColorMask", {1, 0, 1, 0}},
        {eRS_StencilEnable, 1, "Enable", {GL_STENCIL_TEST}},
        {eRS_StencilFail, 7, "StencilOp", {GL_INCR, GL_KEEP, GL_KEEP}},
        {eRS_StencilZFail, 8, "StencilOp", {GL_INCR, GL_DECR, GL_KEEP}},
        {eRS_StencilPass, 6, "StencilOp", {GL_INCR, GL_DECR, GL_INVERT}},
        {eRS_StencilFunc, 3, "StencilFunc", {GL_EQUAL, 0, 4294967295.0}},
        {eRS_StencilRef, 9, "StencilFunc", {GL_EQUAL, 9, 4294967295.0}},
        {eRS_StencilMask, 15, "StencilFunc", {GL_EQUAL, 9, 15}},
        {eRS_StencilWriteMask, 3, "StencilMask", {3}},
        {eRS_BlendOp, 1, "BlendEquationSeparate", {GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD}},
        {eRS_BlendOpAlpha, 2, "BlendEquationSeparate", {GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_SUBTRACT}},
    };
    for (const Translation& t : table) {
        g_GLRecorder.Clear();
        g_States.SetRenderState(t.state, t.value);
        g_States.Flush();
        // The recorder was cleared for this row, so an empty list means the change sent no such
        // call. Only the last one is compared, as it is the one that stays in force.
        const auto calls = g_GLRecorder.Calls(t.call);
        ASSERT_FALSE(calls.empty()) << "state " << t.state << " value " << t.value;
        EXPECT_EQ(calls.back()->args, t.args) << "state " << t.state << " value " << t.value;
    }
}

TEST_F(RenderStateTest, StatesWithoutADeviceEffectSendNothing) {
    for (uint32_t id : {eRS_AlphaFunc, eRS_SeparateAlphaBlendEnable, eRS_FillMode, eRS_SpecularEnable}) {
        // 77 differs from the defaults of 5 and 3 that the alpha function and fill mode start
        // with, so the flush has a real change to handle and still makes no GL call.
        g_States.SetRenderState(id, 77);
        g_States.Flush();
    }
    EXPECT_TRUE(g_GLRecorder.calls.empty());
}

TEST_F(RenderStateTest, ShaderStatesLandInTheGlobalsTheProgramsRead) {
    g_States.SetRenderState(eRS_FogEnable, 1);
    // The lowest byte is red: 0x00 gives 0, 0x80 gives 128 / 255 in green and 0xFF gives 1 in
    // blue. The top byte is 0 here, yet the fourth component comes out as 1, so alpha is not taken
    // from the state.
    g_States.SetRenderState(eRS_FogColor, 0x00FF8000u);
    // Float states travel as their bits; passing 10 as an integer would store a different number.
    g_States.SetRenderState(eRS_FogStart, FloatStateBits(10.0f));
    g_States.SetRenderState(eRS_FogEnd, FloatStateBits(20.0f));
    g_States.SetRenderState(eRS_AlphaTestEnable, 1);
    g_States.SetRenderState(eRS_AlphaRef, 128);
    g_States.SetRenderState(eRS_Lighting, 1);
    g_States.Flush();
    EXPECT_TRUE(g_FogState);
    EXPECT_FLOAT_EQ(g_FogCol[0], 0.0f);
    EXPECT_FLOAT_EQ(g_FogCol[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g_FogCol[2], 1.0f);
    EXPECT_FLOAT_EQ(g_FogCol[3], 1.0f);
    EXPECT_EQ(g_FogStart, 10.0f);
    EXPECT_EQ(g_FogEnd, 20.0f);
    EXPECT_TRUE(g_AlphaTestEnable);
    EXPECT_EQ(g_AlphaRef, 128u);
    EXPECT_TRUE(g_LightingEnable);
}

TEST_F(RenderStateTest, MinAndMaxBlendingFallBackToAddWithoutTheExtension) {
    const bool saved = g_SupportMinMaxBlending;
    g_SupportMinMaxBlending = false;
    g_States.SetRenderState(eRS_BlendOp, 3);
    g_States.Flush();
    // The flag is a global shared with other tests, so it is put back as soon as the flush has
    // used it.
    g_SupportMinMaxBlending = saved;
    EXPECT_EQ(g_GLRecorder.Calls("BlendEquationSeparate").back()->args[0], GL_FUNC_ADD);

    g_SupportMinMaxBlending = true;
    // With the flag on, blend operation 4 must pass through instead of falling back to add.
    g_States.SetRenderState(eRS_BlendOp, 4);
    g_States.Flush();
    g_SupportMinMaxBlending = saved;
    EXPECT_EQ(g_GLRecorder.Calls("BlendEquationSeparate").back()->args[0], 0x8008);
}

// Each level stores its own number, so a restored value tells which entry it came from: entry 0
// holds 1 and entry 30 holds 31.
TEST_F(RenderStateTest, TheStackHoldsThirtyOneLevelsAndRefusesTheThirtySecond) {
    for (uint32_t level = 1; level <= 31; ++level) {
        g_States.SetRenderState(eRS_AlphaRef, level);
        g_States.SaveStates();
    }
    EXPECT_EQ(g_States.StackDepth(), 31);
    g_States.SetRenderState(eRS_AlphaRef, 32);
    g_States.SaveStates();  // lost
    EXPECT_EQ(g_States.StackDepth(), 31);
    g_States.SetRenderState(eRS_AlphaRef, 99);
    // The lost save left no entry with 32, so this returns to 31, and the entry now on top holds
    // 30.
    g_States.RestoreStates(false);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 31u);
    EXPECT_EQ(g_States.PeekPrevState(eRS_AlphaRef), 30u);
    for (int i = 0; i < 30; ++i) g_States.RestoreStates(false);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 1u);
    EXPECT_EQ(g_States.StackDepth(), 0);
    // With nothing on the stack, peeking gives 0 and not what entry 0 still holds.
    EXPECT_EQ(g_States.PeekPrevState(eRS_AlphaRef), 0u);
    // An empty stack reads entry 0 again without going below it.
    g_States.SetRenderState(eRS_AlphaRef, 50);
    g_States.RestoreStates(false);
    EXPECT_EQ(g_States.StackDepth(), 0);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 1u);
}

TEST_F(RenderStateTest, RestoringMakesOnlyRealChangesDirty) {
    g_States.SaveStates();
    g_States.RestoreStates(false);
    EXPECT_EQ(g_States.AnyDirty(), 0u);
    g_States.SetRenderState(eRS_CullMode, 1);
    g_States.SaveStates();
    g_States.Flush();
    g_States.SetRenderState(eRS_CullMode, 2);
    // Cull mode 1 was applied by the flush and 2 never was, so going back to 1 leaves nothing to
    // send. Dirtiness is measured against the applied value, not the last one set.
    g_States.RestoreStates(false);
    EXPECT_EQ(g_States.AnyDirty(), 0u);  // back to the applied value
}

// The hook is called without any context argument, so the bindings are collected in a file-level
// list that a test must clear before using it.
std::vector<std::pair<int32_t, void*>> s_bound;
void RecordBinding(int32_t stage, void* texture, bool) { s_bound.emplace_back(stage, texture); }

// The textures are plain ints because only their addresses matter. ClearTexture runs after the
// save, so it has to remove the pointer from the saved entry as well as from the current stage;
// otherwise the restore would bring it back.
TEST_F(RenderStateTest, AFreedTextureIsNeverBoundAgainByARestore) {
    int texture = 0, other = 0;
    Graphics::SetTexture(1, &texture);
    Graphics::SetTexture(2, &other);
    g_States.SaveStates();
    g_States.ClearTexture(&texture);
    EXPECT_EQ(g_States.GetTexture(1), nullptr);
    s_bound.clear();
    // Installed only now, so the list holds just what the restore binds. Closing the device puts
    // the former hook back.
    g_TextureHooks.setTexture = RecordBinding;
    g_States.RestoreStates(true);
    // The restore binds all eight stages in order, empty ones included, so the index in the list
    // is the stage number.
    ASSERT_EQ(s_bound.size(), 8u);
    EXPECT_EQ(s_bound[1].second, nullptr);
    EXPECT_EQ(s_bound[2].second, &other);
}

TEST_F(RenderStateTest, ForceSendsEveryStateAndTheStatesAreWrittenForTheDebugger) {
    // Nothing is dirty after SetUp, so these calls show that Force sends states regardless of
    // whether they changed.
    g_States.Force();
    EXPECT_EQ(g_GLRecorder.Count("DepthMask"), 1);
    EXPECT_EQ(g_GLRecorder.Count("ColorMask"), 1);
    // 37 states of four bytes each. State ids start at 1, so a state's word begins at (id - 1) *
    // 4, lowest byte first.
    uint8_t words[37 * 4];
    EXPECT_EQ(g_States.WriteStatesToBuffer(words), 37);
    EXPECT_EQ(words[(eRS_SrcBlend - 1) * 4], 5);
    EXPECT_EQ(words[(eRS_StencilMask - 1) * 4 + 3], 0xFF);
}

}  // namespace
