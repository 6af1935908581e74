/*
 * Each built-in follows the same path: check the argument count, copy script arrays into local
 * zzMatrix values, compute, and pass the numbers to Answer, which fills a caller's array or makes
 * a new one. Because inputs are copied first, an output array may be the same array as an input.
 * Errors are raised through ZZError followed by a return, so the code after a failed check does
 * not run. Only the get and set built-ins touch Graphics. The stack built-ins work on g_matstack
 * and g_matstacktop alone, and a script has to hand their result to the renderer itself.
 */
#include "graphics/matrix_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/error.h"
#include "core/value_convert.h"
#include "graphics/device.h"
#include "graphics/pixel_read.h"
#include "vm/function_registry.h"

#include <cmath>

// Slots 0 to g_matstacktop are in use. Slots above hold leftovers from earlier pushes and are
// overwritten before they become the top again.
zzMatrix g_matstack[kMatrixStackSize];
// Index of the current top, not a count of entries: 0 means only the base slot is in use.
int32_t g_matstacktop = 0;

class CInstance;

namespace {

using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// Releases whatever the value held before overwriting its kind, since the kind tells how the
// payload has to be released.
void SetUndefined(RValue& r) {
    FREE_RValue(&r);
    r.kind = VALUE_UNDEFINED;
    r.flags = 0;
    r.v64 = 0;
}

// The kind is tested first because pRefArray has a meaning only for arrays. The length must match
// exactly, so a longer array is refused too.
bool IsArrayOf(const RValue& v, int length) {
    return KindOf(v) == VALUE_ARRAY && v.pRefArray != nullptr && Array_GetLength(v.pRefArray) == length;
}

// Reads a script matrix: an array of exactly 16 numbers. False when it is not one.
bool ReadMatrix(const RValue& v, zzMatrix* out) {
    // A failed check leaves out untouched; after it, all 16 floats are written.
    if (!IsArrayOf(v, 16)) return false;
    for (int i = 0; i < 16; ++i) {
        const RValue* e = Array_GetEntry(v.pRefArray, i);
        // Reals are read directly and other kinds go through the general conversion. The script's
        // doubles are narrowed to float here.
        out->m[i] = static_cast<float>(KindOf(*e) == VALUE_REAL ? e->val : REAL_RValue_Ex(e));
    }
    return true;
}

// Returns the values: into the output array when one was given (its elements
// overwritten in place, the result left as it was), else as a new array.
void Answer(RValue& result, RValue* out, const float* values, int count, const char* badOut) {
    // Without an output array the floats are widened to doubles for CreateArray. The buffer limits
    // count to 16, which is the largest that callers pass.
    if (out == nullptr) {
        double d[16];
        for (int i = 0; i < count; ++i) d[i] = values[i];
        CreateArray(result, count, d);
        return;
    }
    // A wrong output argument is an error, not a reason to make a new array, and nothing has been
    // written at this point.
    if (!IsArrayOf(*out, count)) {
        ZZError("%s", badOut);
        return;
    }
    RefDynamicArrayOfRValue* arr = out->pRefArray;
    for (int i = 0; i < count; ++i) {
        RValue* cell = Array_GetEntry(arr, i);
        // The old element may own a string or an array, so it is released before its payload and
        // kind are replaced.
        FREE_RValue(cell);
        cell->val = values[i];
        cell->flags = 0;
        cell->kind = VALUE_REAL;
    }
}

// Accepts exactly a or b arguments; in the callers b is the form with a trailing output array. The
// message must hold one %d, which receives argc.
bool CountIn(int argc, int a, int b, const char* message) {
    if (argc == a || argc == b) return true;
    ZZError(message, argc);
    return false;
}

// Gives a pointer into args, or null when the argument was not passed; Answer takes null as the
// request for a new array.
RValue* Optional(int argc, RValue* args, int index) { return argc > index ? &args[index] : nullptr; }

}  // namespace

// Checks everything before the first Graphics call, so a bad kind or matrix leaves the renderer as
// it was. View and projection changes also recompute the view extents, which depend on both
// matrices; a world change does not.
void ZZVQL_SetMatrix(int32_t kind, RValue* value) {
    if (kind < 0 || kind > 2) {
        ZZError("Illegal matrix type");
        return;
    }
    if (KindOf(*value) != VALUE_ARRAY || value->pRefArray == nullptr) {
        ZZError("Illegal argument type, expecting matrix");
        return;
    }
    zzMatrix m;
    if (!ReadMatrix(*value, &m)) {
        ZZError("Illegal matrix");
        return;
    }
    if (kind == eMatrix_World) {
        Graphics::SetMatrix(eMatrix_World, m.m);
        return;
    }
    if (kind == eMatrix_Projection) {
        // The extents need a view and projection pair, so the current view is fetched to go with
        // the new projection.
        zzMatrix view;
        Graphics::GetMatrix(eMatrix_View, view.m);
        Graphics::SetMatrix(eMatrix_Projection, m.m);
        UpdateViewExtents(view, m, nullptr, nullptr);
        return;
    }
    zzMatrix proj;
    Graphics::GetMatrix(eMatrix_Projection, proj.m);
    // With a render target active, the fetched projection gets its y axis mirrored before the
    // extents are computed. Only the local copy changes; the renderer's projection stays as it is.
    if (g_RenderTargetActive != -1) {
        zzMatrix flip = zzMatrix::Identity();
        flip.m[5] = -1.0f;
        // Copied so that Multiply does not write its output over one of its own inputs.
        const zzMatrix p = proj;
        zzMatrix::Multiply(&proj, &p, &flip);
    }
    Graphics::SetMatrix(eMatrix_View, m.m);
    UpdateViewExtents(m, proj, nullptr, nullptr);
}

// Reads a matrix back by the same kind numbers that ZZVQL_SetMatrix takes. The kind is checked
// before Graphics is asked, and an output array is checked only afterwards, in Answer.
void F_D3DGetMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 1, 2, "matrix_get::Illegal argument count expected 1 or 2 got %d")) return;
    const int32_t kind = ZZGetInt32(args, 0);
    if (kind < 0 || kind > 2) {
        ZZError("Illegal matrix type");
        return;
    }
    zzMatrix m;
    Graphics::GetMatrix(kind, m.m);
    Answer(result, Optional(argc, args, 1), m.m, 16, "matrix_get::Illegal result matrix, expecting an array with 16 elements");
}

// Only the argument count is checked here; ZZVQL_SetMatrix checks the kind and the matrix.
// Arguments after the second are ignored.
void F_D3DSetMatrix(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZError("matrix_set() - expects a matrix type and a matrix");
        return;
    }
    ZZVQL_SetMatrix(ZZGetInt32(args, 0), &args[1]);
}

// Takes no output array, so Answer gets null and its error text can never be shown.
void F_D3DBuildMatrixIdentity(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const zzMatrix m = zzMatrix::Identity();
    Answer(result, nullptr, m.m, 16, "");
}

// Arguments are position, rotation in degrees and scale, three numbers each. With the row-vector
// rule of F_D3DMatrixTransformVertex, a point is turned about y, then x, then z, then scaled along
// the fixed axes, then moved.
void F_D3DBuildMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 9, 10, "matrix_build::Illegal argument count expected 9 or 10 got %d")) return;
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = ZZGetFloat(args, i);
    // Degrees to radians with the sign reversed, so positive script angles turn the opposite way
    // from the plain formulas.
    const float k = -0.017453292f;
    const float a = v[3] * k, b = v[4] * k, c = v[5] * k;
    const float sx = std::sin(a), cx = std::cos(a), sy = std::sin(b), cy = std::cos(b), sz = std::sin(c), cz = std::cos(c);
    const float xs = v[6], ys = v[7], zs = v[8];
    // Each scale multiplies a column, so it acts after the rotation. For position (10, 20, 0), z
    // rotation 90 and scale (2, 3, 1), sz is -1 and cz is 0, so m[1] is -3 and the point (1, 0, 0)
    // lands on (10, 17, 0): the y scale applies, not the x scale.
    const float m[16] = {xs * (cz * cy - sx * sy * sz), ys * (sz * cy + sx * sy * cz), -zs * sy * cx, 0.0f,
                         -xs * sz * cx,                 ys * cx * cz,                  zs * sx,       0.0f,
                         xs * (cz * sy + sx * sz * cy), ys * (sz * sy - sx * cz * cy), zs * cx * cy,  0.0f,
                         v[0],                          v[1],                          v[2],          1.0f};
    Answer(result, Optional(argc, args, 9), m, 16, "matrix_build::Illegal result matrix, expecting an array with 16 elements");
}

// Takes the eye position, the point looked at and the up direction, three numbers each, and builds
// a left-handed view matrix. The result is only returned; F_D3DSetMatrix is what makes it the
// current view.
void F_D3DBuildMatrixLookat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 9, 10, "matrix_build_lookat::Illegal argument count expected 9 or 10 got %d")) return;
    const zzVector3 eye{ZZGetFloat(args, 0), ZZGetFloat(args, 1), ZZGetFloat(args, 2)};
    const zzVector3 at{ZZGetFloat(args, 3), ZZGetFloat(args, 4), ZZGetFloat(args, 5)};
    const zzVector3 up{ZZGetFloat(args, 6), ZZGetFloat(args, 7), ZZGetFloat(args, 8)};
    zzMatrix m;
    zzMatrix::LookAtLH(&m, &eye, &at, &up);
    Answer(result, Optional(argc, args, 9), m.m, 16,
           "matrix_build_lookat::Illegal result matrix, expecting an array with 16 elements");
}

// Takes width, height, near and far, in that order, for a left-handed projection without
// perspective.
void F_D3DBuildMatrixProjOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 4, 5, "matrix_build_projection_ortho::Illegal argument count expected 4 or 5 got %d")) return;
    zzMatrix m;
    zzMatrix::OrthoLH(&m, ZZGetFloat(args, 0), ZZGetFloat(args, 1), ZZGetFloat(args, 2), ZZGetFloat(args, 3));
    Answer(result, Optional(argc, args, 4), m.m, 16,
           "matrix_build_projection_ortho::Illegal result matrix, expecting an array with 16 elements");
}

void F_D3DBuildMatrixProjPersp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 4, 5, "matrix_build_projection_perspective::Illegal argument count expected 4 or 5 got %d"))
        return;
    const float w = ZZGetFloat(args, 0), h = ZZGetFloat(args, 1);
    // A perspective matrix divides by the width and the height, so zero is refused before the
    // matrix is built. Negative values pass.
    if (w == 0.0f || h == 0.0f) {
        ZZError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    zzMatrix m;
    zzMatrix::PerspectiveLH(&m, w, h, ZZGetFloat(args, 2), ZZGetFloat(args, 3));
    Answer(result, Optional(argc, args, 4), m.m, 16,
           "matrix_build_projection_perspective::Illegal result matrix, expecting an array with 16 elements");
}

void F_D3DBuildMatrixProjPerspFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 4, 5, "matrix_build_projection_perspective_fov::Illegal argument count expected 4 or 5 got %d"))
        return;
    const float fov = ZZGetFloat(args, 0), aspect = ZZGetFloat(args, 1);
    // Zero is refused because the matrix divides by the aspect and by the tangent of half the
    // angle.
    if (fov == 0.0f || aspect == 0.0f) {
        ZZError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    zzMatrix m;
    // Scripts give the angle in degrees, so 60 becomes about 1.047 radians. Unlike in
    // F_D3DBuildMatrix the sign is kept.
    zzMatrix::PerspectiveFovLH(&m, fov * 0.017453292f, aspect, ZZGetFloat(args, 2), ZZGetFloat(args, 3));
    Answer(result, Optional(argc, args, 4), m.m, 16,
           "matrix_build_projection_perspective_fov::Illegal result matrix, expecting an array with 16 elements");
}

// The operand order matters: the first argument is the left operand. Kind and length are checked
// separately so that each failure gets its own message.
void F_D3DMatrixMultiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 2, 3, "Illegal argument count expected 2 or 3 got %d")) return;
    if (KindOf(args[0]) != VALUE_ARRAY || KindOf(args[1]) != VALUE_ARRAY) {
        ZZError("Illegal argument type expected array");
        return;
    }
    zzMatrix a, b;
    if (!ReadMatrix(args[0], &a) || !ReadMatrix(args[1], &b)) {
        ZZError("Illegal matrix expected array with 16 elements");
        return;
    }
    zzMatrix m;
    zzMatrix::Multiply(&m, &a, &b);
    Answer(result, Optional(argc, args, 2), m.m, 16,
           "matrix_multiply::Illegal result matrix, expecting an array with 16 elements");
}

// Four arguments give a three-number answer with w taken as 1; five or six give four numbers
// including w. Any other count returns without an error and leaves the result as it was.
void F_D3DMatrixTransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 6) return;
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ZZError("Illegal argument type");
        return;
    }
    zzMatrix m;
    // A shorter array is refused: the transform needs all 16 numbers.
    if (!ReadMatrix(args[0], &m)) {
        ZZError("matrix_transform_vertex::Illegal matrix, expecting an array with 16 elements");
        return;
    }
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2), z = ZZGetFloat(args, 3);
    const float* e = m.m;
    if (argc == 4) {
        // The translation in e[12] to e[14] is added whole, and the fourth column is not used, so
        // there is no divide by w.
        const float v[3] = {x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
                            x * e[2] + y * e[6] + z * e[10] + e[14]};
        Answer(result, nullptr, v, 3, "");
        return;
    }
    // An undefined w counts as 1, which lets a script pass an output array without choosing w.
    // With a translation of (10, 0, 0), the point (1, 2, 3) gives (11, 2, 3, 1) for w = 1, but (1,
    // 2, 3, 0) for w = 0, as directions are not moved.
    const float w = KindOf(args[4]) == VALUE_UNDEFINED ? 1.0f : ZZGetFloat(args, 4);
    const float v[4] = {x * e[0] + y * e[4] + z * e[8] + w * e[12], x * e[1] + y * e[5] + z * e[9] + w * e[13],
                        x * e[2] + y * e[6] + z * e[10] + w * e[14], x * e[3] + y * e[7] + z * e[11] + w * e[15]};
    // The last argument is the output only when it is an array; otherwise a new array is made.
    RValue* out = KindOf(args[argc - 1]) == VALUE_ARRAY ? &args[argc - 1] : nullptr;
    Answer(result, out, v, 4, "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
}

void F_D3DMatrixInverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIn(argc, 1, 2, "matrix_inverse: Illegal argument count expected 1 got %d")) return;
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ZZError("matrix_inverse: Illegal argument type expected array");
        return;
    }
    zzMatrix m;
    if (!ReadMatrix(args[0], &m)) {
        ZZError("matrix_inverse: Illegal matrix expected array with 16 elements");
        return;
    }
    zzMatrix inverse;
    // A matrix without an inverse is not an error: the script gets undefined and has to test for
    // it. An output array passed in keeps its old contents.
    if (!zzMatrix::Inverse(&inverse, &m)) {
        SetUndefined(result);
        return;
    }
    Answer(result, Optional(argc, args, 1), inverse.m, 16,
           "matrix_inverse::Illegal result matrix, expecting an array with 16 elements");
}

// Without arguments the top is duplicated; with a matrix, the new top is that matrix times the old
// top, so nested transforms build on their parents. The index moves only after the slot is
// written, so a failed push leaves the stack unchanged.
void F_D3DMatrixStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The top may reach index 50 at most, because a push writes one slot above it. Starting from
    // 0, fifty pushes succeed and the next one is refused.
    if (g_matstacktop >= kMatrixStackSize - 1) {
        ZZError("matrix_stack_push() - stack is full");
        return;
    }
    if (argc == 0) {
        g_matstack[g_matstacktop + 1] = g_matstack[g_matstacktop];
        ++g_matstacktop;
        return;
    }
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ZZError("matrix_stack_push() - argument must be matrix");
        return;
    }
    zzMatrix m;
    if (!ReadMatrix(args[0], &m)) {
        ZZError("matrix_stack_push() - matrix not valid");
        return;
    }
    zzMatrix::Multiply(&g_matstack[g_matstacktop + 1], &m, &g_matstack[g_matstacktop]);
    ++g_matstacktop;
}

void F_D3DMatrixStackPop(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Popping at the bottom resets the base to identity instead of letting the index go below 0.
    if (g_matstacktop == 0) {
        g_matstack[0] = zzMatrix::Identity();
        return;
    }
    --g_matstacktop;
}

// Replaces the top without multiplying by what lies below, and does not change the depth.
void F_D3DMatrixStackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1 || KindOf(args[0]) != VALUE_ARRAY) {
        ZZError("matrix_stack_set() - expects matrix");
        return;
    }
    zzMatrix m;
    if (!ReadMatrix(args[0], &m)) {
        ZZError("matrix_stack_set() - Illegal matrix");
        return;
    }
    g_matstack[g_matstacktop] = m;
}

// Only the base slot needs a reset, since a push writes each higher slot before it is read.
void F_D3DMatrixStackClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_matstacktop = 0;
    g_matstack[0] = zzMatrix::Identity();
}

// The script gets a new array, so changing it does not change the stack.
void F_D3DMatrixStackTop(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Answer(result, nullptr, g_matstack[g_matstacktop].m, 16, "");
}

// Empty means that no push is outstanding. The base slot still holds a matrix then, even one
// placed there by F_D3DMatrixStackSet.
void F_D3DMatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = g_matstacktop == 0 ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
