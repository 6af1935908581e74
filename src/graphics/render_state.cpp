/*
 * Keeps the render and sampler state of the GPU and sends changes to GL in batches. Setters of the
 * manager write pending values and mark a dirty bit where these differ from the applied ones;
 * Flush passes the marked states to Graphics::SetRenderState and Graphics::SetSamplerState, then
 * records them as applied. Those two translate the values into GL calls or into the globals
 * defined here. Saved copies of the pending state form a fixed stack, and restoring one goes back
 * through the setters, so only real differences reach the device.
 */
#include "graphics/render_state.h"

#include "core/console.h"
#include "graphics/device.h"
#include "graphics/gl_api.h"
#include "graphics/vertex_batch.h"
#include "graphics/texture_hooks.h"

#include <cstring>

RenderStateManager g_States;

bool g_ZEnable = false;
bool g_AlphaTestEnable = false;
uint32_t g_AlphaRef = 0;
bool g_FogState = false;
float g_FogCol[4] = {0.0f, 0.0f, 0.0f, 1.0f};
float g_FogStart = 0.0f;
float g_FogEnd = 1.0f;
bool g_LightingEnable = false;
uint32_t g_CullMode = 0;
uint32_t g_ColourWriteEnable = 15;
// These start as the translations of the default values 5 and 6. BlendFuncSeparate takes all four
// factors at once, so the first change to one of them needs usable values in the other three.
uint32_t g_SrcBlend = GL_SRC_ALPHA, g_DestBlend = GL_ONE_MINUS_SRC_ALPHA;
uint32_t g_SrcBlendAlpha = GL_SRC_ALPHA, g_DestBlendAlpha = GL_ONE_MINUS_SRC_ALPHA;
int32_t g_SrcFIX = -1, g_DestFIX = -1;
uint32_t g_BlendEquation = GL_FUNC_ADD, g_BlendEquationAlpha = GL_FUNC_ADD;
uint32_t g_StencilFail = GL_KEEP, g_StencilZFail = GL_KEEP, g_StencilPass = GL_KEEP;
uint32_t g_StencilFunc = GL_ALWAYS, g_StencilRef = 0, g_StencilMask = 0xFFFFFFFFu;
// The per-stage arrays start at zero rather than at the sampler defaults; they get their values
// when a Flush sends the sampler states.
uint32_t g_TextureFilterMag[kTextureStages];
uint32_t g_TextureFilterMin[kTextureStages];
uint32_t g_TextureWrapModeU[kTextureStages];
uint32_t g_TextureWrapModeV[kTextureStages];
uint32_t g_TextureFilterMip[kTextureStages];
float g_TextureMinMip[kTextureStages];
float g_TextureMaxMip[kTextureStages];
float g_TextureMipBias[kTextureStages];
uint32_t g_TextureMaxAniso[kTextureStages];
int32_t g_TexParamUpdateID = 0;


// Copies the bits instead of converting the number, so that a float fits the 32-bit state tables:
// 1.0 becomes 0x3F800000, the default of eRS_FogEnd. StateBitsFloat is the exact reverse.
uint32_t FloatStateBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float StateBitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t RenderStateDefault(uint32_t id) {
    static const uint32_t kDefaults[eRS_MAX] = {
        0, 0, 3, 2, 1, 0, 5, 6, 0, 4,                     // 0-9
        0, 5, 1, 0, 0, 0, 1, 0x00000000u, 0x3F800000u, 0, // 10-19 (fog start 0.0, fog end 1.0)
        0, 0, 0, 3, 15, 0, 1, 1, 1, 8,                    // 20-29
        0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6, 0, 0};      // 30-37
    return id < eRS_MAX ? kDefaults[id] : 0;
}

uint32_t SamplerStateDefault(uint32_t id) {
    // Filters linear, addressing 1 (clamp), mip filter 1, mip levels 0 .. 16,
    // no bias, anisotropy 16, mipmapping 2.
    static const uint32_t kDefaults[eSS_MAX] = {1, 1, 1, 1, 1, 0x00000000u, 0x41800000u, 0x00000000u, 16, 2};
    return id < eSS_MAX ? kDefaults[id] : 0;
}

// ---- the manager ----

void RenderStateManager::Reset() {
    // Marking everything dirty makes the next Flush send each state even though pending and
    // applied are made equal below. The device may hold something else, so equality alone proves
    // nothing here.
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    m_anyDirty = ~uint64_t{0};
    Graphics::RefreshQuadBatch();
    // Ids 0, 36 and 37 keep their applied value, and the copy below makes that their pending value
    // too, dropping a change not yet flushed. The saved stack and its depth are left alone.
    for (uint32_t id = 1; id <= 35; ++id) m_appliedRender[id] = RenderStateDefault(id);
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        for (uint32_t id = 0; id < eSS_MAX; ++id) m_appliedSampler[stage][id] = SamplerStateDefault(id);
    std::memcpy(m_pendingRender, m_appliedRender, sizeof m_pendingRender);
    std::memcpy(m_pendingSampler, m_appliedSampler, sizeof m_pendingSampler);
    for (void*& texture : m_textures) texture = nullptr;
}

// Compares with the pending value first, so repeating a value costs nothing. Going back to the
// applied value clears the bit: with cull mode 0 applied, setting 1 marks bit 8 and setting 0
// again unmarks it, and Flush has nothing to send for it.
void RenderStateManager::SetRenderState(uint32_t id, uint32_t value) {
    if (id >= eRS_MAX || m_pendingRender[id] == value) return;
    m_pendingRender[id] = value;
    const uint64_t bit = uint64_t{1} << id;
    if (value == m_appliedRender[id])
        m_renderDirty &= ~bit;
    else
        m_renderDirty |= bit;
    UpdateAnyDirty();
    Graphics::RefreshQuadBatch();
}

uint32_t RenderStateManager::GetRenderState(uint32_t id) const { return id < eRS_MAX ? m_pendingRender[id] : 0; }

void RenderStateManager::SetSamplerState(int32_t stage, uint32_t id, uint32_t value) {
    if (stage < 0 || stage >= kTextureStages || id >= eSS_MAX) return;
    uint32_t& pending = m_pendingSampler[stage][id];
    if (pending == value) return;
    pending = value;
    // Stages and ids share one running number across two 64-bit words: stage 6, id 5 is 6 * 10 + 5
    // = 65, bit 1 of the second word. Flush undoes this with the same division, so both must use
    // eSS_MAX as the stride.
    const int32_t number = stage * eSS_MAX + static_cast<int32_t>(id);
    const uint64_t bit = uint64_t{1} << (number % 64);
    uint64_t& word = m_samplerDirty[number / 64];
    if (value == m_appliedSampler[stage][id])
        word &= ~bit;
    else
        word |= bit;
    UpdateAnyDirty();
    Graphics::RefreshQuadBatch();
}

uint32_t RenderStateManager::GetSamplerState(int32_t stage, uint32_t id) const {
    if (stage < 0 || stage >= kTextureStages || id >= eSS_MAX) return 0;
    return m_pendingSampler[stage][id];
}

// Gives the value last passed on by Flush, where GetSamplerState gives the pending one; the two
// differ while a change waits.
uint32_t RenderStateManager::GetCurrentSamplerState(int32_t stage, uint32_t id) const {
    if (stage < 0 || stage >= kTextureStages || id >= eSS_MAX) return 0;
    return m_appliedSampler[stage][id];
}

// Only records the pointer: no dirty bit is set and nothing is bound here. RestoreStates does its
// binding through Graphics::SetTexture.
void RenderStateManager::SetTexture(int32_t stage, void* texture) {
    if (stage >= 0 && stage < kTextureStages) m_textures[stage] = texture;
}

void RenderStateManager::ClearTexture(void* texture) {
    if (texture == nullptr) return;
    for (void*& t : m_textures)
        if (t == texture) t = nullptr;
    // Every entry, the unoccupied ones too: none may keep a freed texture.
    for (SavedState& entry : m_stack)
        for (void*& t : entry.textures)
            if (t == texture) t = nullptr;
}

// Saves the pending values, not the applied ones, so changes that have not been flushed survive a
// save and restore.
void RenderStateManager::SaveStates() {
    SavedState& entry = m_stack[m_stackDepth];
    std::memcpy(entry.render, m_pendingRender, sizeof entry.render);
    std::memcpy(entry.sampler, m_pendingSampler, sizeof entry.sampler);
    std::memcpy(entry.textures, m_textures, sizeof entry.textures);
    // The depth stops at 31, the last valid index, because the entry at m_stackDepth is written
    // before this test. When the stack is full, the top entry is overwritten and the depth stays
    // put.
    if (m_stackDepth <= kStateStackSize - 2)
        ++m_stackDepth;
    else
        dbg_csol->Output("GPU state stack has run out of space\n");
}

void RenderStateManager::RestoreStates(bool applyNow) {
    if (m_stackDepth == 0)
        dbg_csol->Output("Attempting to drop below bottom of GPU state stack\n");
    else
        --m_stackDepth;
    const SavedState& entry = m_stack[m_stackDepth];
    // Going through the setters keeps the dirty bits right: a state that already has the saved
    // value is skipped, and one that returns to its applied value is unmarked.
    for (uint32_t id = 0; id < eRS_MAX; ++id) SetRenderState(id, entry.render[id]);
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        for (uint32_t id = 0; id < eSS_MAX; ++id) SetSamplerState(stage, id, entry.sampler[stage][id]);
    // Without applyNow the states merely become pending, and the textures stay as they are now.
    if (!applyNow) return;
    void* textures[kTextureStages];
    // The pointers are copied out first, so the loop below works on fixed values whatever the
    // flush and the texture calls do to the stack.
    std::memcpy(textures, entry.textures, sizeof textures);
    Graphics::Flush();
    for (int32_t stage = 0; stage < kTextureStages; ++stage) Graphics::SetTexture(stage, textures[stage]);
}

// Reads the entry that the next RestoreStates would bring back, without moving the depth. An empty
// stack and an unknown id both give 0, which can also be a real value.
uint32_t RenderStateManager::PeekPrevState(uint32_t id) const {
    if (m_stackDepth == 0) {
        dbg_csol->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (id >= eRS_MAX) return 0;
    return m_stack[m_stackDepth - 1].render[id];
}

void RenderStateManager::Flush() {
    if (m_anyDirty == 0) return;
    for (uint32_t id = 0; id < eRS_MAX; ++id) {
        if ((m_renderDirty & (uint64_t{1} << id)) == 0) continue;
        Graphics::SetRenderState(id, m_pendingRender[id]);
        // Recorded as applied even if Graphics::SetRenderState returned early on a closed device.
        // After opening, the dirty bits therefore cannot tell what is missing, and everything has
        // to be marked again, as Force does.
        m_appliedRender[id] = m_pendingRender[id];
    }
    for (int32_t number = 0; number < kSamplerBits; ++number) {
        if ((m_samplerDirty[number / 64] & (uint64_t{1} << (number % 64))) == 0) continue;
        const int32_t stage = number / eSS_MAX;
        const uint32_t id = static_cast<uint32_t>(number % eSS_MAX);
        Graphics::SetSamplerState(stage, id, m_pendingSampler[stage][id]);
        m_appliedSampler[stage][id] = m_pendingSampler[stage][id];
    }
    // Clearing whole words also removes the bits that Reset and Force set beyond the last state.
    // The loops above never visit those, and left in place they would keep AnyDirty non-zero.
    m_renderDirty = 0;
    m_samplerDirty[0] = m_samplerDirty[1] = 0;
    m_anyDirty = 0;
    Graphics::RefreshQuadBatch();
}

// Resends everything without changing a pending value, unlike Reset, which first returns to the
// defaults. It marks all bits because Flush skips whatever is unmarked.
void RenderStateManager::Force() {
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    m_anyDirty = ~uint64_t{0};
    Graphics::RefreshQuadBatch();
    Flush();
}

int32_t RenderStateManager::WriteStatesToBuffer(uint8_t* out) const {
    for (uint32_t id = 1; id < eRS_MAX; ++id) {
        const uint32_t v = m_pendingRender[id];
        // Id 0 is left out, so id 1 starts at byte 0 and id 37 at byte 144, 148 bytes in all.
        // Shifting out single bytes gives the same order on any host.
        uint8_t* p = out + (id - 1) * 4;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
    return eRS_MAX - 1;
}

// ---- translation to GL ----

uint32_t ConvertBlend(uint32_t value) {
    // Index 0 is only a filler that lets the values 1 to 11 index the table directly.
    static const uint32_t kColour[] = {GL_ZERO,      GL_ZERO,          GL_ONE,
                                       GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                       GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                       GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
    return value >= 1 && value <= 11 ? kColour[value] : GL_ZERO;
}

// Differs from ConvertBlend in that colour factors become their alpha counterparts: 3 gives
// GL_SRC_ALPHA here and GL_SRC_COLOR there. The fixedFactor output is optional and is set to -1
// for every value.
uint32_t ConvertBlendAlpha(uint32_t value, int32_t* fixedFactor) {
    static const uint32_t kAlpha[] = {GL_ZERO,      GL_ZERO,          GL_ONE,
                                      GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                      GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
    if (fixedFactor != nullptr) *fixedFactor = -1;
    return value >= 1 && value <= 11 ? kAlpha[value] : GL_ZERO;
}

// GL numbers its comparisons from 0x200 in the same order, so adding 0x1FF is enough: 1 gives
// 0x200 (GL_NEVER) and 4 gives 0x203 (GL_LEQUAL). Values outside 1 to 8 let everything pass.
uint32_t ConvertCompare(uint32_t value) { return value >= 1 && value <= 8 ? 0x1FF + value : GL_ALWAYS; }

uint32_t ConvertStencilOp(uint32_t value) {
    switch (value) {
        case 1: return GL_KEEP;
        case 2: return GL_ZERO;
        case 3: return GL_REPLACE;
        // The values 4 and 7 share GL_INCR, and 5 and 8 share GL_DECR; both GL operations clamp at
        // the ends of the range.
        case 4: case 7: return GL_INCR;
        case 5: case 8: return GL_DECR;
        case 6: return GL_INVERT;
        default: return GL_KEEP;
    }
}

namespace {

// Zero falls to the default and means add, which is what the zero entries for ids 36 and 37
// select. MIN and MAX also fall back to add, with a console message, when the device lacks them.
uint32_t ConvertEquation(uint32_t value) {
    switch (value) {
        case 1: return GL_FUNC_REVERSE_SUBTRACT;
        case 2: return GL_FUNC_SUBTRACT;
        case 3:
            if (g_SupportMinMaxBlending) return 0x8007;  // GL_MIN
            dbg_csol->Output("Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!\n");
            return GL_FUNC_ADD;
        case 4:
            if (g_SupportMinMaxBlending) return 0x8008;  // GL_MAX
            dbg_csol->Output("Trying to set blend equation MAX but GL_EXT_blend_minmax is not supported!\n");
            return GL_FUNC_ADD;
        default: return GL_FUNC_ADD;
    }
}

// The winding depends on g_RenderTargetActive at the moment of the call: mode 1 takes GL_CCW when
// it is zero or more and GL_CW when it is negative, and mode 2 the reverse. Changing that variable
// later does not update GL; the cull mode has to be applied again.
void ApplyCull(uint32_t mode) {
    const bool screen = g_RenderTargetActive >= 0;
    if (mode == 1) {
        g_GL.Enable(GL_CULL_FACE);
        g_GL.FrontFace(screen ? GL_CCW : GL_CW);
    } else if (mode == 2) {
        g_GL.Enable(GL_CULL_FACE);
        g_GL.FrontFace(screen ? GL_CW : GL_CCW);
    } else {
        g_GL.Disable(GL_CULL_FACE);
    }
}

void Toggle(GLenum cap, bool on) {
    if (on)
        g_GL.Enable(cap);
    else
        g_GL.Disable(cap);
}

}  // namespace

namespace Graphics {

void SetRenderState(uint32_t id, uint32_t value) {
    // A closed device takes nothing; opening it sends every state.
    if (!g_GraphicsInitialised) return;
    switch (id) {
        case eRS_ZEnable:
            g_ZEnable = value != 0;
            Toggle(GL_DEPTH_TEST, g_ZEnable);
            break;
        case eRS_ZWriteEnable: g_GL.DepthMask(value != 0 ? GL_TRUE : GL_FALSE); break;
        case eRS_AlphaTestEnable: g_AlphaTestEnable = value != 0; break;
        case eRS_SrcBlend:
        case eRS_DestBlend:
            if (id == eRS_SrcBlend) {
                g_SrcBlend = ConvertBlend(value);
                g_SrcFIX = -1;
            } else {
                g_DestBlend = ConvertBlend(value);
                g_DestFIX = -1;
            }
            g_GL.BlendFuncSeparate(g_SrcBlend, g_DestBlend, g_SrcBlendAlpha, g_DestBlendAlpha);
            break;
        case eRS_CullMode:
            g_CullMode = value;
            ApplyCull(value);
            break;
        case eRS_ZFunc: g_GL.DepthFunc(ConvertCompare(value)); break;
        case eRS_AlphaRef: g_AlphaRef = value; break;
        case eRS_AlphaBlendEnable: Toggle(GL_BLEND, value != 0); break;
        case eRS_FogEnable: g_FogState = value != 0; break;
        case eRS_FogColor:
            // Red sits in the low byte: 0x00FF8040 gives red 64/255, green 128/255 and blue 1.0.
            // The top byte is ignored and alpha is fixed at 1.
            g_FogCol[0] = static_cast<float>(value & 0xFF) / 255.0f;
            g_FogCol[1] = static_cast<float>((value >> 8) & 0xFF) / 255.0f;
            g_FogCol[2] = static_cast<float>((value >> 16) & 0xFF) / 255.0f;
            g_FogCol[3] = 1.0f;
            break;
        case eRS_FogStart: g_FogStart = StateBitsFloat(value); break;
        case eRS_FogEnd: g_FogEnd = StateBitsFloat(value); break;
        case eRS_Lighting: g_LightingEnable = value != 0; break;
        case eRS_ColorWriteEnable:
            g_ColourWriteEnable = value;
            // Bits 1, 2, 4 and 8 enable red, green, blue and alpha, so 15 writes all four and 7
            // protects the alpha already stored.
            g_GL.ColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
            break;
        case eRS_StencilEnable: Toggle(GL_STENCIL_TEST, value != 0); break;
        case eRS_StencilFail:
        case eRS_StencilZFail:
        case eRS_StencilPass:
            (id == eRS_StencilFail ? g_StencilFail : id == eRS_StencilZFail ? g_StencilZFail : g_StencilPass) =
                ConvertStencilOp(value);
            // GL takes the three operations together, so the globals supply the two that did not
            // change. When Flush sends ids 26 to 28 in turn, the last call carries all the new
            // values.
            g_GL.StencilOp(g_StencilFail, g_StencilZFail, g_StencilPass);
            break;
        case eRS_StencilFunc:
        case eRS_StencilRef:
        case eRS_StencilMask:
            if (id == eRS_StencilFunc)
                g_StencilFunc = ConvertCompare(value);
            else if (id == eRS_StencilRef)
                g_StencilRef = value;
            else
                g_StencilMask = value;
            // Function, reference and mask are likewise one GL call. The write mask is separate
            // and goes out on its own below.
            g_GL.StencilFunc(g_StencilFunc, static_cast<GLint>(g_StencilRef), g_StencilMask);
            break;
        case eRS_StencilWriteMask: g_GL.StencilMask(value); break;
        case eRS_SrcBlendAlpha:
            g_SrcBlendAlpha = ConvertBlendAlpha(value, &g_SrcFIX);
            g_GL.BlendFuncSeparate(g_SrcBlend, g_DestBlend, g_SrcBlendAlpha, g_DestBlendAlpha);
            break;
        case eRS_DestBlendAlpha:
            g_DestBlendAlpha = ConvertBlendAlpha(value, &g_DestFIX);
            g_GL.BlendFuncSeparate(g_SrcBlend, g_DestBlend, g_SrcBlendAlpha, g_DestBlendAlpha);
            break;
        case eRS_BlendOp:
        case eRS_BlendOpAlpha:
            (id == eRS_BlendOp ? g_BlendEquation : g_BlendEquationAlpha) = ConvertEquation(value);
            g_GL.BlendEquationSeparate(g_BlendEquation, g_BlendEquationAlpha);
            break;
        default: break;  // stored and stacked, no device effect
    }
}

// Makes no GL call of its own: values are kept per stage, with the mip levels and bias turned back
// from bits into floats, and the optional hook is told which stage changed.
void SetSamplerState(int32_t stage, uint32_t id, uint32_t value) {
    if (stage < 0 || stage >= kTextureStages || !g_GraphicsInitialised) return;
    switch (id) {
        case eSS_MagFilter: g_TextureFilterMag[stage] = value; break;
        case eSS_MinFilter: g_TextureFilterMin[stage] = value; break;
        case eSS_AddressU: g_TextureWrapModeU[stage] = value; break;
        case eSS_AddressV: g_TextureWrapModeV[stage] = value; break;
        case eSS_MipFilter: g_TextureFilterMip[stage] = value; break;
        case eSS_MinMip: g_TextureMinMip[stage] = StateBitsFloat(value); break;
        case eSS_MaxMip: g_TextureMaxMip[stage] = StateBitsFloat(value); break;
        case eSS_MipBias: g_TextureMipBias[stage] = StateBitsFloat(value); break;
        case eSS_MaxAniso: g_TextureMaxAniso[stage] = value; break;
        default: break;
    }
    // Counts every accepted call, even one whose id has no global here, such as eSS_MipEnable.
    ++g_TexParamUpdateID;
    if (g_TextureHooks.updateTextureSettings != nullptr) g_TextureHooks.updateTextureSettings(stage);
}

void ResetBlends() {}

}  // namespace Graphics
