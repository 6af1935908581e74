/*
 * Gives scripts their functions for reading and changing GPU state: blending, depth and alpha
 * tests, stencil, fog, sampler states, scissor, and whole-state save and restore. Render and
 * sampler states go through g_States as 32-bit values addressed by number, while depth, sprite
 * culling and the scissor rectangle have their own calls and globals. The plain one-value
 * functions are stamped out by macros from constexpr descriptors, which template handlers read.
 * Handlers that answer with a value write a default result first, so an early return after a bad
 * argument still leaves a defined answer. The two key tables tie state numbers to the map keys
 * used by gpu_get_state and gpu_set_state.
 */
#include "graphics/gpu_state_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "graphics/colour.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "graphics/pixel_read.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "io/ds_map.h"
#include "vm/function_registry.h"
#include "vm/struct_constructor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each row is a map key, the render-state number and whether the 32-bit value holds the bits of a
// float. gpu_get_state and gpu_set_state both walk this table, so a state without a row is not
// carried between them, and changing a key breaks maps that scripts have already stored.
const GPUStateKey g_SaveRenderStates[26] = {
    {"blendenable", 12, false},    {"ztestenable", 1, false},       {"zfunc", 9, false},
    {"zwriteenable", 4, false},    {"fogenable", 13, false},        {"fogcolor", 15, false},
    {"fogstart", 17, true},        {"fogend", 18, true},            {"cullmode", 8, false},
    {"srcblend", 6, false},        {"destblend", 7, false},         {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false}, {"sepalphaenable", 33, false},   {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false}, {"alphatestref", 10, false},     {"alphatestfunc", 11, false},
    {"stencilenable", 25, false},  {"stencilfunc", 29, false},      {"stencilref", 30, false},
    {"stencilreadmask", 31, false}, {"stencilwritemask", 32, false}, {"stencilfail", 26, false},
    {"stencilzfail", 27, false},   {"stencilpass", 28, false},
};
// Here the key is a prefix: the stage number is appended, so state 0 on stage 3 is saved as
// magfilter3. No key may be the beginning of another, because gpu_set_state matches by prefix and
// takes the first row that fits.
const GPUStateKey g_SaveSamplerStates[10] = {
    {"magfilter", 0, false}, {"minfilter", 1, false}, {"mipfilter", 4, false}, {"addressu", 2, false},
    {"addressv", 3, false},  {"mipmip", 5, true},     {"maxmip", 6, true},     {"mipbias", 7, true},
    {"maxaniso", 8, false},  {"mipenable", 9, false},
};

namespace {

using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);


// Float states share the 32-bit integer storage of the others, so the bits are copied unchanged
// instead of the number being converted: 1.0 is stored as 0x3F800000, not as 1. memcpy does this
// without breaking the aliasing rules, as a pointer cast would.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// Inverse of FloatBits. It must be used on exactly the states that were written through FloatBits,
// since an integer state read this way would give an unrelated number.
float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void SetRS(uint32_t id, uint32_t v) { g_States.SetRenderState(id, v); }
uint32_t RS(uint32_t id) { return g_States.GetRenderState(id); }

// Blend equations: script values 1-5 against the internal numbers 0-4.
uint32_t EquationIn(int32_t script) {
    // Script value 1 and unknown values both fall to internal 0. The order is not a plain offset:
    // 3 goes to 1 while 2 goes to 4, so the mapping has to be spelled out.
    switch (script) {
        case 2: return 4;
        case 3: return 1;
        case 4: return 3;
        case 5: return 2;
        default: return 0;
    }
}
// Must stay the exact inverse of EquationIn for script values 1 to 5, so that a getter returns
// what the setter was given: script 5 is stored as 2 and comes back as 5.
int32_t EquationOut(uint32_t internal) {
    switch (internal) {
        case 4: return 2;
        case 1: return 3;
        case 3: return 4;
        case 2: return 5;
        default: return 1;
    }
}

// ---- the plain render-state setters and getters ----

enum class Read { Int, Bool, Cmp, StencilOp };

// Describes one setter. It is passed to the template by reference, which requires an object with
// static storage, hence the namespace-scope constants that the macro creates.
struct RSSetter {
    uint32_t state;
    // Decides how the argument is converted and whether its range is checked before it is stored.
    Read read;
    const char* countMessage;
};
// Describes one getter, in the same way as RSSetter does for setters.
struct RSGetter {
    uint32_t state;
    // When true, a non-zero state is reported as 1, whatever number was stored.
    bool enable;
    const char* name;
};

// The single body behind the functions made by VQ_RS. The state is written in the last step, so a
// wrong argument count or a rejected value leaves it as it was.
template <const RSSetter& S>
void SetRenderStateBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("%s", S.countMessage);
        return;
    }
    uint32_t value;
    if (S.read == Read::Bool) {
        value = ZZGetBool(args, 0) ? 1u : 0u;
    } else {
        const int32_t v = ZZGetInt32(args, 0);
        // Comparison constants run from 1 to 8 inclusive. 0 and 9 are both refused here, before
        // they can reach the state.
        if (S.read == Read::Cmp && (v < 1 || v > 8)) {
            ZZError("Invalid argument cmp_func - should be one of the cmpfunc_* constants");
            return;
        }
        if (S.read == Read::StencilOp && (v < 1 || v > 8)) {
            ZZError("Invalid argument stencil_op - should be one of the stencilop_* constants");
            return;
        }
        // The cast keeps the bit pattern, so a stencil mask given as -1 is stored with all 32 bits
        // set.
        value = static_cast<uint32_t>(v);
    }
    SetRS(S.state, value);
}

// The single body behind the functions made by VQ_RG. A call with arguments raises the error and
// answers 0.
template <const RSGetter& G>
void GetRenderStateBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    RValue_SetReal(result, 0.0);
    if (argc != 0) {
        ZZError("%s() - shouldn't take any arguments", G.name);
        return;
    }
    const uint32_t v = RS(G.state);
    // Setters with Read::Int store the number as given, so blendenable may hold 5. With enable set
    // the script still sees 1, whereas a getter such as gpu_get_zfunc returns the stored number
    // itself.
    RValue_SetReal(result, G.enable ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(v));
}

// Makes a constant named k plus the function name, and a real function that forwards to the
// template instantiated on it. The read argument is pasted after Read::, so it must be one of that
// enum's members.
#define VQ_RS(name, state, read, message)                                     \
    constexpr RSSetter k##name{state, Read::read, message};                  \
    void name(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {     \
        SetRenderStateBuiltin<k##name>(r, s, o, c, a);                        \
    }
// Getter counterpart of VQ_RS. The script argument is the bare function name, because
// GetRenderStateBuiltin adds the parentheses and the rest of the message itself.
#define VQ_RG(name, state, enable, script)                                    \
    constexpr RSGetter k##name{state, enable, script};                        \
    void name(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {     \
        GetRenderStateBuiltin<k##name>(r, s, o, c, a);                        \
    }

}  // namespace

// The numbers in these lists are the same ones that g_SaveRenderStates uses. A setter, its getter
// and the table row must agree on the number, or saving and restoring would touch a different
// state from the one the script set.
VQ_RS(F_GPUSetBlendEnable, 12, Int, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)")
VQ_RS(F_GPUSetZTestEnable, 1, Int, "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)")
VQ_RS(F_GPUSetZWriteEnable, 4, Bool, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)")
VQ_RS(F_GPUSetZFunc, 9, Int, "gpu_set_zfunc() - should be passed a single parameter")
VQ_RS(F_GPUSetCullmode, 8, Int, "gpu_set_cullmode() - should be passed a single parameter")
VQ_RS(F_GPUSetAlphaTestEnable, 5, Bool, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)")
VQ_RS(F_GPUSetAlphaTestRef, 10, Int, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)")
VQ_RS(F_GPUSetStencilTestEnable, 25, Bool, "gpu_set_stencil_enable() - should be passed a single parameter")
VQ_RS(F_GPUSetStencilFunc, 29, Cmp, "gpu_set_stencil_func() - should be given a single parameter")
VQ_RS(F_GPUSetStencilRef, 30, Int, "gpu_set_stencil_ref() - should be given a single parameter")
VQ_RS(F_GPUSetStencilReadMask, 31, Int, "gpu_set_stencil_read_mask() - should be given a single parameter")
VQ_RS(F_GPUSetStencilWriteMask, 32, Int, "gpu_set_stencil_write_mask() - should be given a single parameter")
VQ_RS(F_GPUSetStencilFail, 26, StencilOp, "gpu_set_stencil_fail() - should be passed a single parameter")
VQ_RS(F_GPUSetStencilDepthFail, 27, StencilOp, "gpu_set_stencil_depth_fail() - should be passed a single parameter")
VQ_RS(F_GPUSetStencilPass, 28, StencilOp, "gpu_set_stencil_pass() - should be passed a single parameter")

VQ_RG(F_GPUGetBlendEnable, 12, true, "gpu_get_blendenable")
VQ_RG(F_GPUGetZTestEnable, 1, true, "gpu_get_ztestenable")
VQ_RG(F_GPUGetZWriteEnable, 4, true, "gpu_get_zwriteenable")
VQ_RG(F_GPUGetZFunc, 9, false, "gpu_get_zfunc")
VQ_RG(F_GPUGetCullmode, 8, false, "gpu_get_cullmode")
VQ_RG(F_GPUGetAlphaTestEnable, 5, true, "gpu_get_alphatestenable")
VQ_RG(F_GPUGetAlphaTestRef, 10, false, "gpu_get_alphatestref")
VQ_RG(F_GPUGetStencilTestEnable, 25, true, "gpu_get_stencil_enable")
VQ_RG(F_GPUGetStencilFunc, 29, false, "gpu_get_stencil_func")
VQ_RG(F_GPUGetStencilRef, 30, false, "gpu_get_stencil_ref")
VQ_RG(F_GPUGetStencilReadMask, 31, false, "gpu_get_stencil_read_mask")
VQ_RG(F_GPUGetStencilWriteMask, 32, false, "gpu_get_stencil_write_mask")
VQ_RG(F_GPUGetStencilFail, 26, false, "gpu_get_stencil_fail")
VQ_RG(F_GPUGetStencilDepthFail, 27, false, "gpu_get_stencil_depth_fail")
VQ_RG(F_GPUGetStencilPass, 28, false, "gpu_get_stencil_pass")
VQ_RG(F_GPUGetBlendModeSrc, 6, false, "gpu_get_blendmode_src")
VQ_RG(F_GPUGetBlendModeDest, 7, false, "gpu_get_blendmode_dest")
VQ_RG(F_GPUGetBlendModeSrcAlpha, 34, false, "gpu_get_blendmode_srcalpha")
VQ_RG(F_GPUGetBlendModeDestAlpha, 35, false, "gpu_get_blendmode_destalpha")

// ---- blending ----

namespace {
// One preset of gpu_set_blendmode: the two factors for states 6 and 7, and the equation in its
// internal numbering, not the script's.
struct ClassicMode {
    uint32_t src, dest, equation;
};
// Indexed by the script's mode number. Rows 1 and 5 have the same factors and differ in the
// equation alone, so a lookup from state back to mode has to compare all three fields.
constexpr ClassicMode kModes[6] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};

// Sets the result to preset even when it returns false, so callers can simply return. The preset
// also serves as the answer when a getter later finds nothing to report.
bool NoArguments(RValue& result, int argc, double preset, const char* name) {
    RValue_SetReal(result, preset);
    if (argc == 0) return true;
    ZZError("%s() - shouldn't take any arguments", name);
    return false;
}

// Reads n integers from n arguments, or from one array of at least (exactly,
// when exact) n elements. False after the matching message.
bool ReadInts(int argc, RValue* args, int n, bool exact, int32_t* out, const char* arrayMessage,
              const char* countMessage) {
    // A lone array is taken as the whole argument list. A lone value of another kind falls through
    // to the count check, which refuses it because callers ask for 2 or 4 values.
    if (argc == 1 && KindOf(args[0]) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* arr = args[0].pRefArray;
        // A null array counts as length 0 and so fails either length test. With n = 2, an array of
        // three passes when exact is false, and its third element is ignored.
        const int length = arr != nullptr ? Array_GetLength(arr) : 0;
        if (exact ? length != n : length < n) {
            ZZError("%s", arrayMessage);
            return false;
        }
        for (int i = 0; i < n; ++i) out[i] = ZZGetInt32(Array_GetEntry(arr, i), 0);
        return true;
    }
    if (argc != n) {
        ZZError("%s", countMessage);
        return false;
    }
    for (int i = 0; i < n; ++i) out[i] = ZZGetInt32(args, i);
    return true;
}
}  // namespace

// Writes colour and alpha alike and turns separate alpha off. F_GPUGetBlendMode recognises a mode
// only when both halves agree, so leaving out one of these writes could make it answer -1.
void F_GPUSetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    const int32_t mode = ZZGetInt32(args, 0);
    // A mode outside 0 to 5 falls back to row 0. Mode 3, for example, gives source 1, destination
    // 4 and equation 0.
    const ClassicMode& m = kModes[mode >= 0 && mode <= 5 ? mode : 0];
    SetRS(6, m.src);
    SetRS(7, m.dest);
    SetRS(36, m.equation);
    SetRS(34, m.src);
    SetRS(35, m.dest);
    SetRS(37, m.equation);
    SetRS(33, 0);
}

// Copies the colour factors to the alpha states. The equations in states 36 and 37 keep their
// earlier values, including one left by a preset such as mode 4.
void F_GPUSetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    int32_t v[2];
    if (!ReadInts(argc, args, 2, false, v, "gpu_set_blendmode_ext() - invalid array (must be 2 values)",
                  "gpu_set_blendmode_ext() - should be passed two parameters"))
        return;
    SetRS(6, static_cast<uint32_t>(v[0]));
    SetRS(7, static_cast<uint32_t>(v[1]));
    SetRS(34, static_cast<uint32_t>(v[0]));
    SetRS(35, static_cast<uint32_t>(v[1]));
    SetRS(33, 0);
}

// Takes colour source, colour destination, alpha source and alpha destination, in that order.
// Unlike the two-value form, an array must have exactly four elements.
void F_GPUSetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    int32_t v[4];
    if (!ReadInts(argc, args, 4, true, v, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)",
                  "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"))
        return;
    SetRS(6, static_cast<uint32_t>(v[0]));
    SetRS(7, static_cast<uint32_t>(v[1]));
    SetRS(34, static_cast<uint32_t>(v[2]));
    SetRS(35, static_cast<uint32_t>(v[3]));
    // Separate alpha is switched on even when the two pairs are equal.
    SetRS(33, 1);
}

// Sets one equation for colour and alpha and turns separate alpha off. The four blend factors are
// not touched.
void F_GPUSetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("gpu_set_blendequation() - should be passed a single parameter");
        return;
    }
    const uint32_t eq = EquationIn(ZZGetInt32(args, 0));
    SetRS(36, eq);
    SetRS(37, eq);
    SetRS(33, 0);
}

// The first argument is the colour equation and the second the alpha equation, each translated on
// its own: script values 1 and 3 are stored as 0 and 1.
void F_GPUSetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 2) {
        ZZError("gpu_set_blendequation() - should be passed two parameters");
        return;
    }
    SetRS(36, EquationIn(ZZGetInt32(args, 0)));
    SetRS(37, EquationIn(ZZGetInt32(args, 1)));
    SetRS(33, 1);
}

// Works backwards from the current states to a preset number. The answer stays -1 when the states
// match no row of kModes, which can happen after the ext setters.
void F_GPUGetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, -1.0, "gpu_get_blendmode")) return;
    const uint32_t src = RS(6), dest = RS(7), eq = RS(36);
    // A preset always writes the same values to both halves, so a difference in factor or equation
    // rules every mode out before the search.
    if (RS(34) != src || RS(35) != dest || RS(37) != eq) return;
    for (int32_t mode = 0; mode < 6; ++mode)
        if (kModes[mode].src == src && kModes[mode].dest == dest && kModes[mode].equation == eq) {
            // Rows are distinct, so the first match is the only one. Source 5, destination 2 and
            // equation 2 skips row 1, whose equation is 0, and answers 5.
            RValue_SetReal(result, mode);
            return;
        }
}

void F_GPUGetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, -1.0, "gpu_get_blendmode_ext")) return;
    const double v[2] = {static_cast<double>(RS(6)), static_cast<double>(RS(7))};
    CreateArray(result, 2, v);
}

// Element order matches the arguments of F_GPUSetBlendModeExtSepAlpha, so the returned array can
// be passed straight back to it.
void F_GPUGetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, -1.0, "gpu_get_blendmode_ext_sepalpha")) return;
    const double v[4] = {static_cast<double>(RS(6)), static_cast<double>(RS(7)), static_cast<double>(RS(34)),
                         static_cast<double>(RS(35))};
    CreateArray(result, 4, v);
}

// Reports the colour equation alone; the alpha equation is available through the sepalpha getter.
void F_GPUGetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, 0.0, "gpu_get_blendequation")) return;
    RValue_SetReal(result, EquationOut(RS(36)));
}

void F_GPUGetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, -1.0, "gpu_get_blendequation_sepalpha")) return;
    const double v[2] = {static_cast<double>(EquationOut(RS(36))), static_cast<double>(EquationOut(RS(37)))};
    // Both elements are already in script numbering, colour first, as the sepalpha setter expects
    // them.
    CreateArray(result, 2, v);
}

// ---- colour mask, fog, depth, culling ----

void F_GPUSetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    int32_t v[4];
    if (!ReadInts(argc, args, 4, true, v, "gpu_set_colourwriteenable() - invalid array (must be 4 values)",
                  "gpu_set_colourwriteenable() - should be passed four parameters"))
        return;
    // Packs the four switches into one mask, the first argument in bit 0 and the fourth in bit 3.
    // Switches 1, 0, 1, 1 give 1 + 4 + 8 = 13, and F_GPUGetColourWriteEnable unpacks them in the
    // same order.
    SetRS(24, (v[0] != 0 ? 1u : 0u) | (v[1] != 0 ? 2u : 0u) | (v[2] != 0 ? 4u : 0u) | (v[3] != 0 ? 8u : 0u));
}

void F_GPUGetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    RValue_SetReal(result, 0.0);
    if (argc != 0) {
        ZZError("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    const uint32_t m = RS(24);
    const double v[4] = {(m & 1) ? 1.0 : 0.0, (m & 2) ? 1.0 : 0.0, (m & 4) ? 1.0 : 0.0, (m & 8) ? 1.0 : 0.0};
    CreateArray(result, 4, v);
}

// Accepts four arguments or one array of exactly four. All values are read before the first state
// is written.
void F_GPUSetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    RValue* src = args;
    if (argc == 1 && KindOf(args[0]) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* arr = args[0].pRefArray;
        if (arr == nullptr || Array_GetLength(arr) != 4) {
            ZZError("gpu_set_fog() - invalid array (must be 4 values)");
            return;
        }
        // From here both forms are read alike, by index from src. This depends on the array's
        // elements lying next to each other in memory, as the arguments do.
        src = Array_GetEntry(arr, 0);
    } else if (argc != 4) {
        ZZError("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
        return;
    }
    const int32_t enable = ZZGetInt32(src, 0);
    const int32_t colour = ZZGetInt32(src, 1);
    const float start = ZZGetFloat(src, 2), end = ZZGetFloat(src, 3);
    SetRS(13, static_cast<uint32_t>(enable));
    // Switching fog off leaves the stored colour and distances alone, so the other three values in
    // the call are dropped.
    if (enable == 0) return;
    SetRS(15, GR_Color_To_D3DColor(static_cast<uint32_t>(colour), 255));
    // The distances are stored as float bits, matching the float flag of fogstart and fogend in
    // g_SaveRenderStates and the decoding in F_GPUGetFog.
    SetRS(17, FloatBits(start));
    SetRS(18, FloatBits(end));
}

void F_GPUGetFog(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Start and end must be decoded with BitsFloat. A start of 1.0 would otherwise be reported as
    // 1065353216.
    const double v[4] = {RS(13) != 0 ? 1.0 : 0.0, static_cast<double>(RS(15)), BitsFloat(RS(17)), BitsFloat(RS(18))};
    CreateArray(result, 4, v);
}

void F_GPUSetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
        return;
    }
    // The script's double is narrowed to float here, so a value such as 0.1 is passed on as the
    // nearest float.
    GR_Set_Depth(static_cast<float>(ZZGetReal(args, 0)));
}
void F_GPUGetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, 0.0, "gpu_get_depth")) return;
    RValue_SetReal(result, GR_Depth);
}

void F_GPUSetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("gpu_set_sprite_cull() - should be given a single parameter");
        return;
    }
    // The engine flag has the opposite sense to the script's: asking for culling clears the ignore
    // flag. F_GPUGetSpriteCull inverts it again, so the two must change together.
    GR_Set_IgnoreSpriteCull(!ZZGetBool(args, 0));
}
void F_GPUGetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    if (!NoArguments(result, argc, 0.0, "gpu_get_sprite_cull")) return;
    RValue_SetReal(result, g_IgnoreSpriteCull ? 0.0 : 1.0);
}

// ---- sampler states ----

namespace {

// How the script's argument becomes the stored 32 bits, and how SamplerAnswer turns them back. Int
// and Aniso are read back the same way and differ in the range check on setting.
enum class SRead { Bool, Int, Float, Aniso };

// Everything that distinguishes one group of four functions: set and get, each for stage 0 or all
// stages and for a given stage.
struct SamplerFamily {
    uint32_t states[2];  // a second state, or the first again
    SRead read;
    bool invert;         // the repeat switch: true stores 0
    // The getters' answer when the argument count is wrong or the stage is out of range.
    double getterPreset;
    const char* setMessage;
    const char* setExtMessage;
    const char* getMessage;
    const char* getExtMessage;
};

// Converts one argument for the family. On failure ok is false while a number is still returned,
// so callers must check ok before storing it.
uint32_t SamplerValue(const SamplerFamily& f, RValue* args, int index, bool* ok) {
    *ok = true;
    switch (f.read) {
        case SRead::Bool: {
            const bool b = ZZGetBool(args, index);
            // Plain switches store 1 for true. With invert the comparison flips: for texrepeat,
            // true differs from true is false, so 0 is stored, and false stores 1.
            return (b != f.invert) ? 1u : 0u;
        }
        case SRead::Float: return FloatBits(ZZGetFloat(args, index));
        case SRead::Aniso: {
            const int32_t n = ZZGetInt32(args, index);
            // The limits are inclusive, so 1 and 16 pass and 17 is refused. The refusal is a line
            // on the console, not a script error, and the script carries on with the old setting.
            if (n < 1 || n > 16) {
                dbg_csol->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
                *ok = false;
            }
            return static_cast<uint32_t>(n);
        }
        default: return static_cast<uint32_t>(ZZGetInt32(args, index));
    }
}

void WriteStage(const SamplerFamily& f, int32_t stage, uint32_t value) {
    // Filter and repeat each drive two states, for instance states 2 and 3 for the two address
    // directions. Writing both together lets the getters look at the first alone.
    g_States.SetSamplerState(stage, f.states[0], value);
    if (f.states[1] != f.states[0]) g_States.SetSamplerState(stage, f.states[1], value);
}

template <const SamplerFamily& f>
void SamplerSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("%s", f.setMessage);
        return;
    }
    bool ok;
    // The value is worked out once, before the loop, so a refused argument changes no stage at
    // all.
    const uint32_t value = SamplerValue(f, args, 0, &ok);
    if (!ok) return;
    for (int32_t stage = 0; stage < kTextureStages; ++stage) WriteStage(f, stage, value);
}

template <const SamplerFamily& f>
void SamplerSetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 2) {
        ZZError("%s", f.setExtMessage);
        return;
    }
    const int32_t stage = ZZGetInt32(args, 0);
    // An out-of-range stage is ignored without a message, and the value argument is not read.
    if (stage < 0 || stage >= kTextureStages) return;
    bool ok;
    const uint32_t value = SamplerValue(f, args, 1, &ok);
    if (ok) WriteStage(f, stage, value);
}

// Shared by both getters. It reads the family's first state on one stage and undoes the encoding
// made by SamplerValue.
void SamplerAnswer(const SamplerFamily& f, RValue& result, int32_t stage) {
    const uint32_t v = g_States.GetSamplerState(stage, f.states[0]);
    switch (f.read) {
        case SRead::Bool: RValue_SetReal(result, (v == 1) != f.invert ? 1.0 : 0.0); break;
        case SRead::Float: RValue_SetReal(result, BitsFloat(v)); break;
        default: RValue_SetReal(result, static_cast<double>(v)); break;
    }
    // For inverted families this replaces the answer set above: only a stored 0 counts as true. A
    // stored 2 therefore reads as false here, although the comparison with 1 would have called it
    // true.
    if (f.invert) RValue_SetReal(result, v == 0 ? 1.0 : 0.0);
}

template <const SamplerFamily& f>
void SamplerGet(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    RValue_SetReal(result, f.getterPreset);
    if (argc != 0) {
        ZZError("%s", f.getMessage);
        return;
    }
    // Answers for stage 0 even if the ext setter has given other stages different values.
    SamplerAnswer(f, result, 0);
}

template <const SamplerFamily& f>
void SamplerGetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, f.getterPreset);
    if (argc != 1) {
        ZZError("%s", f.getExtMessage);
        return;
    }
    const int32_t stage = ZZGetInt32(args, 0);
    if (stage < 0 || stage >= kTextureStages) return;
    SamplerAnswer(f, result, stage);
}

// Must be used inside the unnamed namespace. It defines the descriptor there, closes the namespace
// so that the four functions are visible to other files, then opens it again for the next use. The
// closing brace after the last use depends on that.
#define VQ_SAMPLER(Name, s1, s2, read, invert, preset, m1, m2, m3, m4)                                        \
    constexpr SamplerFamily k##Name{{s1, s2}, SRead::read, invert, preset, m1, m2, m3, m4};                   \
    }                                                                                                         \
    void F_GPUSet##Name(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {                           \
        SamplerSet<k##Name>(r, s, o, c, a);                                                                   \
    }                                                                                                         \
    void F_GPUSet##Name##Ext(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {                      \
        SamplerSetExt<k##Name>(r, s, o, c, a);                                                                \
    }                                                                                                         \
    void F_GPUGet##Name(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {                           \
        SamplerGet<k##Name>(r, s, o, c, a);                                                                   \
    }                                                                                                         \
    void F_GPUGet##Name##Ext(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {                      \
        SamplerGetExt<k##Name>(r, s, o, c, a);                                                                \
    }                                                                                                         \
    namespace {

// State numbers follow g_SaveSamplerStates, so what these functions set is what gpu_get_state
// saves. gpu_set_texminmip, for example, writes state 5, which is saved under mipmip plus the
// stage.
VQ_SAMPLER(TexFilter, 0, 1, Bool, false, 0.0, "gpu_set_texfilter() - should be passed a single parameter",
           "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
           "gpu_get_texfilter() - shouldn't take any arguments",
           "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index")
VQ_SAMPLER(TexRepeat, 2, 3, Bool, true, 0.0, "gpu_set_texrepeat() - should be passed a single parameter",
           "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
           "gpu_get_texrepeat() - shouldn't take any arguments",
           "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index")
VQ_SAMPLER(TexMipFilter, 4, 4, Int, false, -1.0, "gpu_set_texmipfilter() - should be passed a single parameter",
           "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
           "gpu_get_texmipfilter() - shouldn't take any arguments",
           "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index")
VQ_SAMPLER(TexMipBias, 7, 7, Float, false, -1.0, "gpu_set_texmipbias() - should be passed a single parameter",
           "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
           "gpu_get_texmipbias() - shouldn't take any parameters",
           "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index")
VQ_SAMPLER(TexMinMip, 5, 5, Float, false, -1.0, "gpu_set_texminmip() - should be passed a single parameter",
           "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
           "gpu_get_texminmip() - shouldn't take any parameters",
           "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index")
VQ_SAMPLER(TexMaxMip, 6, 6, Float, false, -1.0, "gpu_set_texmaxmip() - should be passed a single parameter",
           "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
           "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index")
VQ_SAMPLER(TexMaxAniso, 8, 8, Aniso, false, -1.0, "gpu_set_texmaxaniso() - should be passed a single parameter",
           "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
           "gpu_get_texmaxaniso() - shouldn't take any parameters",
           "gpu_get_texmaxaniso_ext() - should take stage index")
VQ_SAMPLER(TexMipEnable, 9, 9, Int, false, -1.0, "gpu_set_texmipenable() - should be passed a single parameter",
           "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
           "gpu_get_texmipenable() - shouldn't take any parameters",
           "gpu_get_texmipenable_ext() - should take stage index")
#undef VQ_SAMPLER

}  // namespace

// ---- whole-state operations ----

void F_GPUPushState(RValue&, CInstance*, CInstance*, int, RValue*) { g_States.SaveStates(); }
void F_GPUPopState(RValue&, CInstance*, CInstance*, int, RValue*) { g_States.RestoreStates(false); }

// Copies the listed states into a new ds_map and returns its handle, or -1 if the map can't be
// fetched. Nothing here destroys the map, so that is left to the script.
void F_GPUGetState(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, -1.0);
    // Held until return, covering both the creation and the filling of the map.
    DS_AutoMutex lock;
    const int32_t handle = CreateDsMap(0);
    CDS_Map* map = GetDsMap(handle);
    if (map == nullptr) return;
    auto add = [&](const char* key, uint32_t value, bool isFloat) {
        // Float states are stored in the map as real numbers, not raw bits, so a script can read
        // or edit fogstart directly. gpu_set_state encodes them again.
        map->Add(key, isFloat ? static_cast<double>(BitsFloat(value)) : static_cast<double>(value), nullptr);
    };
    for (const GPUStateKey& row : g_SaveRenderStates) add(row.key, RS(row.state), row.isFloat);
    for (const GPUStateKey& row : g_SaveSamplerStates)
        for (int32_t stage = 0; stage < kTextureStages; ++stage) {
            char key[32];
            // Sampler states get one entry per stage. The longest prefixes have nine characters,
            // so the buffer has ample room for the stage number.
            std::snprintf(key, sizeof key, "%s%d", row.key, stage);
            add(key, g_States.GetSamplerState(stage, row.state), row.isFloat);
        }
    RValue_SetReal(result, handle);
}

// Applies the entries of a map such as gpu_get_state returns. It walks the map, not the tables, so
// a partial map changes just the states it names and unknown keys are passed over.
void F_GPUSetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(ZZGetInt32(args, 0));
    if (map == nullptr) {
        ZZError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Reverses the conversion made when saving: float rows go back to raw bits, the others to
    // integers.
    auto read = [](RValue* value, bool isFloat) {
        return isFloat ? FloatBits(ZZGetFloat(value, 0)) : static_cast<uint32_t>(ZZGetInt32(value, 0));
    };
    for (CDS_MapEntry* e = map->FindFirst(); e != nullptr; e = map->FindNext(&e->m_key)) {
        // Scripts can put other kinds of key in a map, so the kind is checked before the string
        // pointer is used.
        if (KindOf(e->m_key) != VALUE_STRING || e->m_key.pRefString == nullptr) continue;
        const char* key = e->m_key.pRefString->Get();
        if (key == nullptr) continue;
        bool matched = false;
        // The whole key must match here. A prefix test would take srcblendalpha for srcblend and
        // write the wrong state.
        for (const GPUStateKey& row : g_SaveRenderStates)
            if (std::strcmp(key, row.key) == 0) {
                SetRS(row.state, read(&e->m_value, row.isFloat));
                matched = true;
                break;
            }
        if (matched) continue;
        for (const GPUStateKey& row : g_SaveSamplerStates) {
            const size_t n = std::strlen(row.key);
            // Compares the prefix alone, since the rest of the key is the stage number.
            if (std::strncmp(key, row.key, n) != 0) continue;
            // Leading digits only, and never more than fit: a long run of digits
            // is some stage outside 0-7, which is ignored.
            const char* digits = key + n;
            int64_t stage = 0;
            // For addressu12 the stage goes 0, 1, 12. The loop stops once the value reaches 1000,
            // so it never exceeds 9999 and fits the cast below. A key without digits addresses
            // stage 0.
            for (int i = 0; digits[i] >= '0' && digits[i] <= '9' && stage < 1000; ++i) stage = stage * 10 + (digits[i] - '0');
            g_States.SetSamplerState(static_cast<int32_t>(stage), row.state, read(&e->m_value, row.isFloat));
            break;
        }
    }
}

void F_GPUGetScissor(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    // Releases what the result held before its fields are overwritten.
    FREE_RValue(&result);
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    // The result must already hold the object, because the constructor receives it through this
    // value. The fields are added afterwards.
    JS_GenericObjectConstructor(result, self, other, 0, nullptr);
    // The names x, y, w and h are the ones F_GPUSetScissor looks up, so a struct returned here can
    // be passed straight back.
    obj->Add("x", static_cast<int>(g_scissorRect[0]), VARFLAG_DEFAULT);
    obj->Add("y", static_cast<int>(g_scissorRect[1]), VARFLAG_DEFAULT);
    obj->Add("w", static_cast<int>(g_scissorRect[2]), VARFLAG_DEFAULT);
    obj->Add("h", static_cast<int>(g_scissorRect[3]), VARFLAG_DEFAULT);
}

void F_GPUSetScissor(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Draws what is already batched under the old rectangle. If the flush came after the change,
    // earlier drawing would be clipped by the new one.
    Graphics::Flush();
    if (argc == 1 && KindOf(args[0]) == VALUE_OBJECT) {
        ZZObjectBase* obj = ZZGetStruct(args, 0);
        if (obj == nullptr) return;
        RValue* x = obj->FindValue("x");
        RValue* y = obj->FindValue("y");
        RValue* w = obj->FindValue("w");
        RValue* h = obj->FindValue("h");
        // A struct lacking one of the four fields is ignored without an error, and the rectangle
        // stays as it was.
        if (x == nullptr || y == nullptr || w == nullptr || h == nullptr) return;
        Graphics::ScissorRect(ZZGetInt32(x, 0), ZZGetInt32(y, 0), ZZGetInt32(w, 0), ZZGetInt32(h, 0));
        return;
    }
    // Four numbers or a struct; fewer are refused rather than read past the call's arguments.
    if (argc != 4) {
        ZZError("gpu_set_scissor() - should be passed four parameters (x, y, w, h) or a struct");
        return;
    }
    Graphics::ScissorRect(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2), ZZGetInt32(args, 3));
}
