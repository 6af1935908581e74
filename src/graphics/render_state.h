// Render and sampler state: every piece of fixed-function GPU state in one
// record. Setters only note a pending value; the vertex batch's flush applies
// exactly the states whose pending value differs from the value last sent to
// the device. Numbering and values follow the Direct3D 9 conventions and are
// translated to GL ES 2 (or to globals the built-in programs read) when applied.
#pragma once

#include <cstdint>

enum eRenderState : uint32_t {
    eRS_None = 0,
    eRS_ZEnable = 1,
    eRS_FillMode = 2,
    eRS_ShadeMode = 3,
    eRS_ZWriteEnable = 4,
    eRS_AlphaTestEnable = 5,
    eRS_SrcBlend = 6,
    eRS_DestBlend = 7,
    eRS_CullMode = 8,
    eRS_ZFunc = 9,
    eRS_AlphaRef = 10,
    eRS_AlphaFunc = 11,
    eRS_AlphaBlendEnable = 12,
    eRS_FogEnable = 13,
    eRS_SpecularEnable = 14,
    eRS_FogColor = 15,
    eRS_FogTableMode = 16,
    eRS_FogStart = 17,
    eRS_FogEnd = 18,
    eRS_FogDensity = 19,
    eRS_RangeFogEnable = 20,
    eRS_Lighting = 21,
    eRS_Ambient = 22,
    eRS_FogVertexMode = 23,
    eRS_ColorWriteEnable = 24,
    eRS_StencilEnable = 25,
    eRS_StencilFail = 26,
    eRS_StencilZFail = 27,
    eRS_StencilPass = 28,
    eRS_StencilFunc = 29,
    eRS_StencilRef = 30,
    eRS_StencilMask = 31,
    eRS_StencilWriteMask = 32,
    eRS_SeparateAlphaBlendEnable = 33,
    eRS_SrcBlendAlpha = 34,
    eRS_DestBlendAlpha = 35,
    eRS_BlendOp = 36,
    eRS_BlendOpAlpha = 37,
    eRS_MAX = 38
};

enum eSamplerState : uint32_t {
    eSS_MagFilter = 0,
    eSS_MinFilter = 1,
    eSS_AddressU = 2,
    eSS_AddressV = 3,
    eSS_MipFilter = 4,
    eSS_MinMip = 5,
    eSS_MaxMip = 6,
    eSS_MipBias = 7,
    eSS_MaxAniso = 8,
    eSS_MipEnable = 9,
    eSS_MAX = 10
};

constexpr int32_t kTextureStages = 8;
constexpr int32_t kSamplerBits = kTextureStages * eSS_MAX;
constexpr int32_t kStateStackSize = 32;

// The default of each render state (ids 0, 36 and 37 are not reset) and of each
// sampler state of every stage.
uint32_t RenderStateDefault(uint32_t id);
uint32_t SamplerStateDefault(uint32_t id);
// The bits of a float-valued state.
uint32_t FloatStateBits(float value);
float StateBitsFloat(uint32_t bits);

class RenderStateManager {
public:
    void Reset();
    void SetRenderState(uint32_t id, uint32_t value);
    uint32_t GetRenderState(uint32_t id) const;
    void SetSamplerState(int32_t stage, uint32_t id, uint32_t value);
    uint32_t GetSamplerState(int32_t stage, uint32_t id) const;
    uint32_t GetCurrentSamplerState(int32_t stage, uint32_t id) const;
    void SetTexture(int32_t stage, void* texture);
    void* GetTexture(int32_t stage) const { return stage >= 0 && stage < kTextureStages ? m_textures[stage] : nullptr; }
    void ClearTexture(void* texture);
    void SaveStates();
    void RestoreStates(bool applyNow);
    uint32_t PeekPrevState(uint32_t id) const;
    void Flush();
    void Force();
    // Writes the pending render states 1 to 37 as little-endian 32-bit words
    // into out (room for 37) and returns 37.
    int32_t WriteStatesToBuffer(uint8_t* out) const;

    // Any state pending; the vertex batch ends when it is non-zero.
    uint64_t AnyDirty() const { return m_anyDirty; }
    int32_t StackDepth() const { return m_stackDepth; }
    uint32_t AppliedRenderState(uint32_t id) const { return id < eRS_MAX ? m_appliedRender[id] : 0; }

private:
    struct SavedState {
        uint32_t render[eRS_MAX];
        uint32_t sampler[kTextureStages][eSS_MAX];
        void* textures[kTextureStages];
    };
    void UpdateAnyDirty() {
        m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) != 0 ? 1u : 0u);
    }

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {0, 0};
    uint32_t m_appliedRender[eRS_MAX] = {};
    uint32_t m_appliedSampler[kTextureStages][eSS_MAX] = {};
    void* m_textures[kTextureStages] = {};
    uint32_t m_pendingRender[eRS_MAX] = {};
    uint32_t m_pendingSampler[kTextureStages][eSS_MAX] = {};
    uint64_t m_anyDirty = 0;
    SavedState m_stack[kStateStackSize] = {};
    int32_t m_stackDepth = 0;
};

extern RenderStateManager g_States;

// ---- device side: the values the states last set ----
extern bool g_ZEnable;
extern bool g_AlphaTestEnable;
extern uint32_t g_AlphaRef;
extern bool g_FogState;
extern float g_FogCol[4];
extern float g_FogStart;
extern float g_FogEnd;
extern bool g_LightingEnable;
extern uint32_t g_CullMode;
extern uint32_t g_ColourWriteEnable;
extern uint32_t g_SrcBlend, g_DestBlend, g_SrcBlendAlpha, g_DestBlendAlpha;
extern int32_t g_SrcFIX, g_DestFIX;
extern uint32_t g_BlendEquation, g_BlendEquationAlpha;
extern uint32_t g_StencilFail, g_StencilZFail, g_StencilPass, g_StencilFunc, g_StencilRef, g_StencilMask;
// Per-stage sampler values, as the texture code reads them.
extern uint32_t g_TextureFilterMag[kTextureStages];
extern uint32_t g_TextureFilterMin[kTextureStages];
extern uint32_t g_TextureWrapModeU[kTextureStages];
extern uint32_t g_TextureWrapModeV[kTextureStages];
extern uint32_t g_TextureFilterMip[kTextureStages];
extern float g_TextureMinMip[kTextureStages];
extern float g_TextureMaxMip[kTextureStages];
extern float g_TextureMipBias[kTextureStages];
extern uint32_t g_TextureMaxAniso[kTextureStages];
extern int32_t g_TexParamUpdateID;

// GL translations of the state values.
uint32_t ConvertBlend(uint32_t value);
uint32_t ConvertBlendAlpha(uint32_t value, int32_t* fixedFactor);
uint32_t ConvertCompare(uint32_t value);
uint32_t ConvertStencilOp(uint32_t value);

namespace Graphics {
void SetRenderState(uint32_t id, uint32_t value);
void SetSamplerState(int32_t stage, uint32_t id, uint32_t value);
void ResetBlends();
}  // namespace Graphics
