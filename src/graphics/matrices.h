// The five current matrices (view, projection, world and the two products), the
// 4 x 4 matrix type with its builders, the default 2D view of a room area, the
// current 2D draw depth, the view frustum and the view extents.
//
// Matrices are row-major for row vectors: a point is the row (x, y, z, 1) times
// the matrix, the translation is in elements 12 to 14, and A x B applies A first.
#pragma once

#include "graphics/graphics_state.h"

#include <cstdint>

struct zzVector3 {
    float x, y, z;
};

struct zzMatrix {
    float m[16];

    static zzMatrix Identity();
    static zzMatrix Multiply(const zzMatrix* a, const zzMatrix* b);
    static void Multiply(zzMatrix* out, const zzMatrix* a, const zzMatrix* b);
    static void LookAtLH(zzMatrix* out, const zzVector3* eye, const zzVector3* at, const zzVector3* up);
    static void SetZRotation(zzMatrix* out, float degrees);
    static void PerspectiveFovLH(zzMatrix* out, float fovY, float aspect, float zn, float zf);
    static void PerspectiveLH(zzMatrix* out, float w, float h, float zn, float zf);
    static void OrthoLH(zzMatrix* out, float w, float h, float zn, float zf);
    // The inverse; false (and out untouched) for a singular matrix.
    static bool Inverse(zzMatrix* out, const zzMatrix* in);
};

enum eMatrix : int32_t {
    eMatrix_View = 0,
    eMatrix_Projection = 1,
    eMatrix_World = 2,
    eMatrix_WorldView = 3,
    eMatrix_WorldViewProjection = 4,
    eMatrix_MAX = 5
};

struct zzPlane {
    float a, b, c, d;
};
struct zzFrustum {
    zzPlane planes[6];
};

extern float m_CurrentMatrix[eMatrix_MAX][16];
extern int32_t g_MatrixSetID;
// Changes with every change of the current matrices, device restarts included
// (unlike g_MatrixSetID it never starts again), so a value derived from the
// matrices or the view frustum can be kept while it stays the same.
extern uint64_t g_MatrixSerial;
extern bool g_ProjIsOrtho;
extern float g_ProjNear, g_ProjFar;
extern float g_ViewAreaX, g_ViewAreaY, g_ViewAreaW, g_ViewAreaH, g_ViewAreaA;
extern float g_roomExtents[4];
extern float GR_Depth;

// The size of the current room for views of a perspective camera; installed by
// the room code, 1 x 1 without it.
extern void (*g_pRoomSizeQuery)(int32_t* width, int32_t* height);
// Set by the orthographic projection so sprite drawing draws without culling;
// the sprite code reads it.
extern bool g_IgnoreSpriteCull;
inline void GR_Set_IgnoreSpriteCull(bool ignore) {
    if (ignore == g_IgnoreSpriteCull) return;
    g_IgnoreSpriteCull = ignore;
    g_QuickDrawStale = true;
}

namespace Graphics {
extern bool m_ViewFrustumDirty;
extern zzFrustum m_ViewFrustum;
void GetMatrix(int32_t which, float* out);
float* GetMatrixPtr(int32_t which);
void SetMatrix(int32_t which, const float* m);
void SetMatrices(const float* world, const float* view, const float* proj);
const zzFrustum& GetViewFrustum();
}  // namespace Graphics

void GR_D3D_Set_View_Area(float x, float y, float w, float h, float angle);
void GR_3D_Projection_Ortho(float x, float y, float w, float h, float angle);
const float* SetViewExtents(float x, float y, float w, float h, float angle);
void UpdateViewExtents(const zzMatrix& view, const zzMatrix& proj, const zzMatrix* invView,
                       const zzMatrix* invViewProj);
float ClampDepth(float z);
void GR_3D_Set_Depth(float z);
// Resets the matrices, frustum and view globals to their start values.
void Matrices_Reset();
