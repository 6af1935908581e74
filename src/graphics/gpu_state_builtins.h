// The gpu_* built-ins: render and sampler states, blending, fog, depth,
// culling, scissor, the state stack and state snapshots in a ds_map.
#pragma once

#include "core/value.h"

// Declares the handlers behind the gpu_* script functions and two tables that describe what a
// state snapshot holds. The handlers share one signature, taking their inputs through argc and
// args and having result as the place for an answer, so Init3DFunctions can keep them in one table
// and pass them to Function_Add by name. Most getters have a matching setter; the four that read a
// single blend factor do not. Scripts reach a handler by its registered name, so one handler can
// serve several names. CInstance is used here as a pointer type alone, which is why a forward
// declaration is enough.
class CInstance;

// The gpu_* family is registered by Init3DFunctions (graphics_builtins.cpp).

// The key, state number and float flag of every render state a snapshot holds,
// and of every sampler state (one key per stage, "%s%d").
struct GPUStateKey {
    // The struct holds a bare pointer, so the text must outlive the entry, as a string literal
    // does. For a sampler entry this is the "%s" part of the final key: a key of "abc" at stage 2
    // becomes "abc2".
    const char* key;
    // Both tables use this struct and an entry does not record which one it belongs to, so the
    // number has a meaning only together with its table, render or sampler.
    uint32_t state;
    // Tells a float state from an integer one, which raw bits cannot do: the 32 bits of 1.0f read
    // as an integer give 1065353216.
    bool isFloat;
};
// The bound is part of the declaration, so other source files can loop over the table or take its
// size, and the definition must use the same 26. With fewer initialisers the remaining entries
// would have a null key. The definition also needs this extern declaration in view, since a const
// array at namespace scope otherwise has internal linkage.
extern const GPUStateKey g_SaveRenderStates[26];
// These entries are per stage, so a snapshot has more sampler keys than the table has rows: with 8
// stages, for example, 10 entries make 80 keys.
extern const GPUStateKey g_SaveSamplerStates[10];

// Like the other getters without an Ext suffix, this one is registered with an argument count of
// 0.
void F_GPUGetAlphaTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetAlphaTestRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendEquation(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The getters for the joint and the separate-alpha equation both take no arguments, while their
// setters differ, taking 1 and 2.
void F_GPUGetBlendEquationSepAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendMode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// One of four getters for a single factor (source, destination and the alpha version of both).
// They have no setter of their own; factors are set through the blend mode setters.
void F_GPUGetBlendModeDest(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendModeDestAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendModeExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendModeExtSepAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendModeSrc(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetBlendModeSrcAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered twice, under the "color" and the "colour" spelling, so a change here reaches both
// script names.
void F_GPUGetColourWriteEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetCullmode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetFog(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetScissor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetSpriteCull(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Pairs with F_GPUSetState, which takes one argument. Unlike push and pop, this route puts the
// state in the script's hands instead of on the state stack.
void F_GPUGetState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilDepthFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilFunc(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilPass(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilReadMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The script name is gpu_get_stencil_enable, without the "test" of the C++ name; the setter
// follows the same pattern.
void F_GPUGetStencilTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetStencilWriteMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Serves both gpu_get_texfilter and gpu_get_tex_filter.
void F_GPUGetTexFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The Ext getters of the texture states are registered with 1 argument where the plain forms have
// 0, so the two forms cannot be swapped in the registration table without changing the count too.
void F_GPUGetTexFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMaxAniso(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMaxAnisoExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMaxMip(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMaxMipExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMinMip(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMinMipExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipBias(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipBiasExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipEnableExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexMipFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Has two script names like the filter getter, gpu_get_texrepeat and gpu_get_tex_repeat; the mip
// and anisotropy getters have one.
void F_GPUGetTexRepeat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetTexRepeatExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetZFunc(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetZTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetZWriteEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes no arguments, as does push: the saved state lives on the stack, and a script has nothing
// to pass or keep between the two calls.
void F_GPUPopState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUPushState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetAlphaTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetAlphaTestRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetBlendEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetBlendEquation(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetBlendEquationSepAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetBlendMode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered with a count of -1 instead of a fixed number, as is the separate-alpha form below, so
// the handler has argc to tell how many values came in.
void F_GPUSetBlendModeExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetBlendModeExtSepAlpha(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Shares one handler between the two spellings, as the getter does, and both rows carry the count
// -1.
void F_GPUSetColourWriteEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetCullmode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The count is -1 here but 0 for the getter.
void F_GPUSetFog(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetScissor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetSpriteCull(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The one argument is the snapshot. Its keys are the ones in g_SaveRenderStates and
// g_SaveSamplerStates, so renaming a key there would break the match with maps filled under the
// old name.
void F_GPUSetState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilDepthFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilFunc(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilPass(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilReadMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetStencilWriteMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Ext setters of the texture states take 2 arguments, one more than the plain setters, mirroring
// the 1 against 0 of the getters.
void F_GPUSetTexFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMaxAniso(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMaxAnisoExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMaxMip(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMaxMipExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMinMip(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMinMipExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipBias(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipBiasExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipEnableExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexMipFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Reached through gpu_set_texrepeat and gpu_set_tex_repeat, so both names must keep working with
// the same single argument.
void F_GPUSetTexRepeat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetTexRepeatExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetZFunc(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetZTestEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetZWriteEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
