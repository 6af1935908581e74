/*
 * Keeps the current view, projection and world matrices together with their two products, and
 * derives the view frustum and the visible room area from them. A change goes through SetMatrix or
 * SetMatrices, which flush the vertex batch, store the matrix, rebuild the products, send the set
 * to the user shader and raise the change counters. The frustum is only marked dirty there and is
 * worked out when GetViewFrustum is next called. The 2D view functions build a view and projection
 * from a room rectangle and an angle, and UpdateViewExtents goes the other way, from matrices back
 * to a rectangle.
 */
#include "graphics/matrices.h"

#include "graphics/device.h"
#include "graphics/glsl_programs.h"
#include "graphics/builtin_shaders.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"

#include <cmath>
#include <cstring>

// Starts as zeros, not identities, so the products stay zero until real matrices are set. The five
// lie back to back, which lets UploadToUserShader pass them as one array.
float m_CurrentMatrix[eMatrix_MAX][16] = {};
uint64_t g_MatrixSerial = 0;
int32_t g_MatrixSetID = 0;
bool g_ProjIsOrtho = true;
float g_ProjNear = 1.0f, g_ProjFar = 32000.0f;
// The visible room rectangle before rotation, and its angle in degrees.
float g_ViewAreaX = 0.0f, g_ViewAreaY = 0.0f, g_ViewAreaW = 0.0f, g_ViewAreaH = 0.0f, g_ViewAreaA = 0.0f;
// Left, top, right and bottom of the upright box around the visible area.
float g_roomExtents[4] = {};
void (*g_pRoomSizeQuery)(int32_t* width, int32_t* height) = nullptr;
bool g_IgnoreSpriteCull = false;

namespace Graphics {
bool m_ViewFrustumDirty = false;
zzFrustum m_ViewFrustum = {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}};
}  // namespace Graphics

namespace {

constexpr double kPi = 3.14159265358979323846;

float Dot(const zzVector3& a, const zzVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
zzVector3 Cross(const zzVector3& a, const zzVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
zzVector3 Normalise(const zzVector3& v) {
    const float length = std::sqrt(Dot(v, v));
    // A zero vector is handed back unchanged, which avoids a division by zero.
    if (length == 0.0f) return v;
    return {v.x / length, v.y / length, v.z / length};
}

void SetIdentity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Product(float* out, const float* a, const float* b) {
    // The result is gathered in a local array, so out may be the same array as a or b.
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[row * 4 + k] * b[k * 4 + col];
            r[row * 4 + col] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

// Sends all five matrices to the active user shader at once.
void UploadToUserShader() {
    if (g_ActiveUserShaderM < 0) return;
    GLSLShader* shader = Shader_Get(g_ActiveUserShaderM);
    if (shader == nullptr || !shader->HasProgram()) return;
    // Sends 5 x 16 = 80 floats from the first matrix on, in the order of the eMatrix values.
    Shader_Set_Uniform_Matrix(shader->uniformLocations[eU_Matrices], 4, eMatrix_MAX, &m_CurrentMatrix[0][0]);
}

}  // namespace

// ---- the matrix type ----

zzMatrix zzMatrix::Identity() {
    zzMatrix m;
    SetIdentity(m.m);
    return m;
}

zzMatrix zzMatrix::Multiply(const zzMatrix* a, const zzMatrix* b) {
    zzMatrix out;
    Product(out.m, a->m, b->m);
    return out;
}

void zzMatrix::Multiply(zzMatrix* out, const zzMatrix* a, const zzMatrix* b) { Product(out->m, a->m, b->m); }

// Builds the camera axes from cross products: z runs from eye to target, x is up x z, and y is z x
// x. Up need not be exactly perpendicular to z, but if it is parallel to it, x and y collapse to
// zero and the matrix is singular.
void zzMatrix::LookAtLH(zzMatrix* out, const zzVector3* eye, const zzVector3* at, const zzVector3* up) {
    const zzVector3 z = Normalise({at->x - eye->x, at->y - eye->y, at->z - eye->z});
    const zzVector3 x = Normalise(Cross(Normalise(*up), z));
    const zzVector3 y = Normalise(Cross(z, x));
    float* m = out->m;
    // The axes go into the columns, because a row vector times the matrix then gives its dot
    // product with each axis.
    m[0] = x.x, m[1] = y.x, m[2] = z.x, m[3] = 0.0f;
    m[4] = x.y, m[5] = y.y, m[6] = z.y, m[7] = 0.0f;
    m[8] = x.z, m[9] = y.z, m[10] = z.z, m[11] = 0.0f;
    // The last row moves the eye to the origin of view space.
    m[12] = -Dot(x, *eye), m[13] = -Dot(y, *eye), m[14] = -Dot(z, *eye), m[15] = 1.0f;
}

void zzMatrix::SetZRotation(zzMatrix* out, float degrees) {
    const double radians = degrees * kPi / 180.0;
    const float c = static_cast<float>(std::cos(radians));
    const float s = static_cast<float>(std::sin(radians));
    std::memset(out->m, 0, sizeof out->m);
    // With row vectors, 90 degrees takes (1, 0) to (0, -1), which is anticlockwise where y grows
    // downwards.
    out->m[0] = c, out->m[1] = -s, out->m[4] = s, out->m[5] = c, out->m[10] = 1.0f, out->m[15] = 1.0f;
}

// Takes the vertical angle in radians. Inputs that would divide by zero give the identity instead.
void zzMatrix::PerspectiveFovLH(zzMatrix* out, float fovY, float aspect, float zn, float zf) {
    if (fovY == 0.0f || aspect == 0.0f || zn == zf) {
        SetIdentity(out->m);
        return;
    }
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    std::memset(out->m, 0, sizeof out->m);
    out->m[0] = yScale / aspect;
    out->m[5] = yScale;
    out->m[10] = zf / (zf - zn);
    // Copies view z into w for the perspective divide. UpdateViewExtents recognises a perspective
    // projection by this element being non-zero.
    out->m[11] = 1.0f;
    // Together with element 10 this maps depth zn to 0 and zf to 1 after the divide.
    out->m[14] = -zn * zf / (zf - zn);
}

// Here w and h are the size of the view at the near plane, where PerspectiveFovLH takes an angle
// and an aspect.
void zzMatrix::PerspectiveLH(zzMatrix* out, float w, float h, float zn, float zf) {
    if (w == 0.0f || h == 0.0f || zn == zf) {
        SetIdentity(out->m);
        return;
    }
    std::memset(out->m, 0, sizeof out->m);
    out->m[0] = 2.0f * zn / w;
    out->m[5] = 2.0f * zn / h;
    out->m[10] = zf / (zf - zn);
    out->m[11] = 1.0f;
    out->m[14] = -zn * zf / (zf - zn);
}

void zzMatrix::OrthoLH(zzMatrix* out, float w, float h, float zn, float zf) {
    if (w == 0.0f || h == 0.0f || zn == zf) {
        SetIdentity(out->m);
        return;
    }
    std::memset(out->m, 0, sizeof out->m);
    out->m[0] = 2.0f / w;
    out->m[5] = 2.0f / h;
    out->m[10] = 1.0f / (zf - zn);
    // Depth becomes (z - zn) / (zf - zn). In the 2D view, with planes 1 and 32000 and the eye at
    // -16000, room depth 0 is 16000 away and lands at 15999 / 31999, about 0.5.
    out->m[14] = zn / (zn - zf);
    out->m[15] = 1.0f;
}

// Divides the matrix of cofactors, already transposed, by the determinant. All of it is computed
// into inv before out is written, so out and in may be the same matrix.
bool zzMatrix::Inverse(zzMatrix* out, const zzMatrix* in) {
    const float* m = in->m;
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The determinant is the first row of the input times the first column of the cofactors just
    // built.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only an exact zero counts as singular; a nearly singular matrix still returns true, with
    // very large elements.
    if (det == 0.0) return false;
    for (int i = 0; i < 16; ++i) out->m[i] = static_cast<float>(inv[i] / det);
    return true;
}

// ---- the current matrices ----

namespace Graphics {

void GetMatrix(int32_t which, float* out) {
    // An index out of range leaves out as the caller had it.
    if (which >= 0 && which < eMatrix_MAX) std::memcpy(out, m_CurrentMatrix[which], 16 * sizeof(float));
}

// Returns the live storage. Writing through it skips the flush, the products, the shader upload
// and the change counters that SetMatrix takes care of.
float* GetMatrixPtr(int32_t which) { return which >= 0 && which < eMatrix_MAX ? m_CurrentMatrix[which] : nullptr; }

void SetMatrix(int32_t which, const float* m) {
    // Before the graphics are initialised the call is dropped, and the matrix is not remembered
    // for later.
    if (!g_GraphicsInitialised || which < 0 || which >= eMatrix_MAX) return;
    // Vertices already queued belong to the old matrices and must be drawn before these change.
    Flush();
    std::memcpy(m_CurrentMatrix[which], m, 16 * sizeof(float));
    float* view = m_CurrentMatrix[eMatrix_View];
    float* proj = m_CurrentMatrix[eMatrix_Projection];
    float* world = m_CurrentMatrix[eMatrix_World];
    float* worldView = m_CurrentMatrix[eMatrix_WorldView];
    float* wvp = m_CurrentMatrix[eMatrix_WorldViewProjection];
    if (which == eMatrix_Projection) {
        // A new projection leaves world x view as it was, so only the full product is rebuilt.
        Product(wvp, worldView, proj);
        SetRenderState(eRS_CullMode, g_States.AppliedRenderState(eRS_CullMode));
    } else {
        // The order matters, since the second product uses the first. Both are rebuilt from their
        // factors, so a matrix stored directly in a product slot is replaced here.
        Product(worldView, world, view);
        Product(wvp, worldView, proj);
        // The lights are processed again because the world or view matrix under them has changed.
        if (which == eMatrix_View || which == eMatrix_World) GR_3D_Light_Process();
    }
    UploadToUserShader();
    ++g_MatrixSetID;
    ++g_MatrixSerial;
    g_QuickDrawStale = true;
    if (which == eMatrix_View || which == eMatrix_Projection) m_ViewFrustumDirty = true;
}

// Replaces several matrices with one flush, one upload and one step of the counters; a null
// pointer keeps the current matrix.
void SetMatrices(const float* world, const float* view, const float* proj) {
    if (!g_GraphicsInitialised) return;
    Flush();
    if (world != nullptr) std::memcpy(m_CurrentMatrix[eMatrix_World], world, 16 * sizeof(float));
    if (view != nullptr) std::memcpy(m_CurrentMatrix[eMatrix_View], view, 16 * sizeof(float));
    if (proj != nullptr) std::memcpy(m_CurrentMatrix[eMatrix_Projection], proj, 16 * sizeof(float));
    if (world != nullptr || view != nullptr) {
        Product(m_CurrentMatrix[eMatrix_WorldView], m_CurrentMatrix[eMatrix_World], m_CurrentMatrix[eMatrix_View]);
        GR_3D_Light_Process();
    }
    // Rebuilt whichever matrix was given, as all three are factors of it.
    Product(m_CurrentMatrix[eMatrix_WorldViewProjection], m_CurrentMatrix[eMatrix_WorldView],
            m_CurrentMatrix[eMatrix_Projection]);
    if (proj != nullptr) SetRenderState(eRS_CullMode, g_States.AppliedRenderState(eRS_CullMode));
    UploadToUserShader();
    ++g_MatrixSetID;
    ++g_MatrixSerial;
    g_QuickDrawStale = true;
    // The world matrix plays no part in the frustum, so a new one alone does not mark it dirty.
    if (view != nullptr || proj != nullptr) m_ViewFrustumDirty = true;
}

// Reads the planes off the columns of view x projection. A point is visible when its clip
// coordinates satisfy -w <= x <= w, -w <= y <= w and 0 <= z <= w, and each plane is one of those
// conditions, positive on the inner side.
const zzFrustum& GetViewFrustum() {
    if (!m_ViewFrustumDirty) return m_ViewFrustum;
    float vp[16];
    Product(vp, m_CurrentMatrix[eMatrix_View], m_CurrentMatrix[eMatrix_Projection]);
    auto column = [&](int c, float out[4]) {
        for (int r = 0; r < 4; ++r) out[r] = vp[r * 4 + c];
    };
    float c0[4], c1[4], c2[4], c3[4];
    column(0, c0), column(1, c1), column(2, c2), column(3, c3);
    float planes[6][4];
    for (int i = 0; i < 4; ++i) {
        // The planes come in the order left, right, top, bottom, near, far, as seen in clip space.
        planes[0][i] = c3[i] + c0[i];
        planes[1][i] = c3[i] - c0[i];
        planes[2][i] = c3[i] - c1[i];
        planes[3][i] = c3[i] + c1[i];
        // The near plane is the z column alone because depth starts at 0 here, not at -w.
        planes[4][i] = c2[i];
        planes[5][i] = c3[i] - c2[i];
    }
    // With a normal of length 1, a plane's value at a point is its signed distance in world units.
    for (int p = 0; p < 6; ++p) {
        const float length =
            std::sqrt(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]);
        // A degenerate plane is kept as it is rather than divided by zero.
        const float scale = length > 0.0f ? 1.0f / length : 1.0f;
        m_ViewFrustum.planes[p] = {planes[p][0] * scale, planes[p][1] * scale, planes[p][2] * scale,
                                   planes[p][3] * scale};
    }
    m_ViewFrustumDirty = false;
    return m_ViewFrustum;
}

}  // namespace Graphics

// ---- views ----

namespace {

void ComputeExtents(float x, float y, float w, float h, float angle) {
    // An unrotated view gets a margin of just under one unit per side: x = 0 with w = 640 spans
    // -0.999 to 640.999. The rotated case below adds no margin.
    if (std::fabs(angle) < 0.001f) {
        g_roomExtents[0] = x - 0.999f;
        g_roomExtents[1] = y - 0.999f;
        g_roomExtents[2] = x + w + 0.999f;
        g_roomExtents[3] = y + h + 0.999f;
        return;
    }
    const double radians = angle * kPi / 180.0;
    const float c = static_cast<float>(std::fabs(std::cos(radians)));
    const float s = static_cast<float>(std::fabs(std::sin(radians)));
    // Size of the upright box that encloses the rotated rectangle. For 100 x 50 at the origin
    // turned by 90 degrees it is 50 x 100, centred on (50, 25), so the extents are 25, -25, 75 and
    // 75.
    const float bw = c * w + s * h, bh = s * w + c * h;
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    g_roomExtents[0] = cx - bw / 2.0f;
    g_roomExtents[1] = cy - bh / 2.0f;
    g_roomExtents[2] = cx + bw / 2.0f;
    g_roomExtents[3] = cy + bh / 2.0f;
}

void BuildView2D(float x, float y, float w, float h, float angle, zzMatrix* view, zzMatrix* proj) {
    const double radians = angle * kPi / 180.0;
    // The eye sits 16000 in front of depth 0 at the centre of the area, so clip planes of 1 and
    // 32000 cover room depths from -15999 to 16000.
    const zzVector3 eye = {x + w / 2.0f, y + h / 2.0f, -16000.0f};
    const zzVector3 at = {x + w / 2.0f, y + h / 2.0f, 0.0f};
    // The rotation comes from tilting the up vector; at angle 0 it is (0, 1, 0).
    const zzVector3 up = {static_cast<float>(-std::sin(radians)), static_cast<float>(std::cos(radians)), 0.0f};
    zzMatrix::LookAtLH(view, &eye, &at, &up);
    // The sign of the height sets the vertical direction: with a positive g_RenderTargetActive
    // room y grows down in clip space, with a negative one it grows up.
    zzMatrix::OrthoLH(proj, w, -h * static_cast<float>(g_RenderTargetActive), 1.0f, 32000.0f);
}

}  // namespace

// Recomputes the extents alone, leaving the view area and the matrices as they are. The returned
// pointer is to the shared g_roomExtents, which the next view change overwrites.
const float* SetViewExtents(float x, float y, float w, float h, float angle) {
    ComputeExtents(x, y, w, h, angle);
    return g_roomExtents;
}

void GR_D3D_Set_View_Area(float x, float y, float w, float h, float angle) {
    g_ViewAreaX = x, g_ViewAreaY = y, g_ViewAreaW = w, g_ViewAreaH = h, g_ViewAreaA = angle;
    ComputeExtents(x, y, w, h, angle);
    zzMatrix view, proj;
    BuildView2D(x, y, w, h, angle, &view, &proj);
    g_ProjIsOrtho = true;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    // The null keeps the current world matrix in force.
    Graphics::SetMatrices(nullptr, view.m, proj.m);
}

// Sets the same matrices as GR_D3D_Set_View_Area, but leaves the recorded view area, extents and
// near and far values alone.
void GR_3D_Projection_Ortho(float x, float y, float w, float h, float angle) {
    zzMatrix view, proj;
    BuildView2D(x, y, w, h, angle, &view, &proj);
    Graphics::SetMatrix(eMatrix_View, view.m);
    Graphics::SetMatrix(eMatrix_Projection, proj.m);
    GR_Set_IgnoreSpriteCull(true);
}

// Recovers the view area from arbitrary matrices. Callers that already have the inverses can pass
// them; a null one is computed here, with the identity standing in when the matrix is singular.
void UpdateViewExtents(const zzMatrix& view, const zzMatrix& proj, const zzMatrix* invView,
                       const zzMatrix* invViewProj) {
    // A perspective view has no single rectangle in the room, so the whole room is taken as
    // visible.
    if (proj.m[11] != 0.0f) {
        int32_t w = 1, h = 1;
        if (g_pRoomSizeQuery != nullptr) g_pRoomSizeQuery(&w, &h);
        g_ViewAreaX = 0.0f, g_ViewAreaY = 0.0f;
        g_ViewAreaW = static_cast<float>(w), g_ViewAreaH = static_cast<float>(h), g_ViewAreaA = 0.0f;
        ComputeExtents(0.0f, 0.0f, g_ViewAreaW, g_ViewAreaH, 0.0f);
        return;
    }
    zzMatrix iv, ivp;
    if (invView == nullptr) {
        if (!zzMatrix::Inverse(&iv, &view)) iv = zzMatrix::Identity();
        invView = &iv;
    }
    if (invViewProj == nullptr) {
        const zzMatrix vp = zzMatrix::Multiply(&view, &proj);
        if (!zzMatrix::Inverse(&ivp, &vp)) ivp = zzMatrix::Identity();
        invViewProj = &ivp;
    }
    const float* r0 = &invViewProj->m[0];
    const float* r1 = &invViewProj->m[4];
    // The first two rows of the inverse are the world steps for one unit of clip x and y. Clip
    // space is two units wide, hence the doubling: a step of length 320 means a view 640 wide.
    const float w = 2.0f * std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
    const float h = 2.0f * std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    // The last row of the inverse view is the eye position, which is the centre of the area.
    const float cx = invView->m[12], cy = invView->m[13];
    const float length = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    float ny = length > 0.0f ? r1[1] / length : 1.0f;
    // Rounding can push the ratio just past 1 or -1, where acos would return NaN.
    ny = ny < -1.0f ? -1.0f : ny > 1.0f ? 1.0f : ny;
    double angle = std::acos(ny) * 180.0 / kPi;
    // acos covers only 0 to 180 degrees, so the sign of x picks the other half: 90 with a negative
    // x becomes 270.
    if (r1[0] < 0.0f) angle = 360.0 - angle;
    g_ViewAreaX = cx - w / 2.0f, g_ViewAreaY = cy - h / 2.0f, g_ViewAreaW = w, g_ViewAreaH = h;
    g_ViewAreaA = static_cast<float>(angle);
    ComputeExtents(g_ViewAreaX, g_ViewAreaY, w, h, g_ViewAreaA);
}

// Limits a depth to 16000 either way, so 20000 becomes 16000. A NaN fails both comparisons and
// passes through.
float ClampDepth(float z) { return z < -16000.0f ? -16000.0f : z > 16000.0f ? 16000.0f : z; }

void GR_3D_Set_Depth(float z) { GR_Set_Depth(ClampDepth(z)); }

void Matrices_Reset() {
    std::memset(m_CurrentMatrix, 0, sizeof m_CurrentMatrix);
    g_MatrixSetID = 0;
    // The serial moves on instead of returning to 0, so values cached under an earlier serial are
    // not taken as current.
    ++g_MatrixSerial;
    g_QuickDrawStale = true;
    // Clearing the flag makes GetViewFrustum return the start planes below, not planes worked out
    // from the zeroed matrices.
    Graphics::m_ViewFrustumDirty = false;
    for (zzPlane& p : Graphics::m_ViewFrustum.planes) p = {0.0f, 0.0f, 1.0f, 0.0f};
    g_ViewAreaX = g_ViewAreaY = g_ViewAreaW = g_ViewAreaH = g_ViewAreaA = 0.0f;
    for (float& e : g_roomExtents) e = 0.0f;
    GR_Set_Depth(0.0f);
}
