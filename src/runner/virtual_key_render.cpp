/*
 * Draws the virtual keys as one triangle list in device pixels. The order matters: flush what is
 * pending, save the matrices and cull flag, switch to a flat projection, fill the vertices, flush
 * again, then restore.
 */
#include "runner/virtual_key_render.h"

#include "graphics/matrices.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_variables.h"
#include "platform/virtual_keys.h"
#include "room/views.h"
#include "room/window_views.h"

#include <cstring>

namespace {

// Written straight into the batch's memory, so field order and size are fixed.
struct KeyVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(KeyVertex) == 24, "the debug-draw vertex is 24 bytes");

}  // namespace

void IO_Render() {
    int32_t offX = 0, offY = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(&offX, &offY, &right, &bottom);
    const std::vector<VirtualKeyVertex> quads =
        VirtualKeys_RenderQuads(g_GUI_Width, g_GUI_Height, g_DeviceWidth, g_DeviceHeight, offX, offY);
    if (quads.empty()) return;

    // Debug drawing: the keys are placed in drawing-surface pixels, whatever
    // view the step left set.
    Graphics::Flush();
    float saved[3][16];
    for (int m = 0; m < 3; ++m) Graphics::GetMatrix(m, saved[m]);
    const bool ignoreCull = g_IgnoreSpriteCull;
    GR_3D_Projection_Ortho(0.0f, 0.0f, static_cast<float>(g_DeviceWidth), static_cast<float>(g_DeviceHeight), 0.0f);
    const zzMatrix identity = zzMatrix::Identity();
    Graphics::SetMatrix(eMatrix_World, identity.m);

    // quads holds one element per vertex, so its size is the vertex count.
    auto* v = static_cast<KeyVertex*>(Graphics::AllocVerts(ePrimType_TriangleList, nullptr, sizeof(KeyVertex),
                                                           static_cast<int32_t>(quads.size())));
    // Without vertex memory nothing is drawn, but the state below is still restored.
    if (v != nullptr) {
        for (const VirtualKeyVertex& q : quads) *v++ = KeyVertex{q.x, q.y, 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f};
    }
    // The keys must go out before the matrices change back.
    Graphics::Flush();
    Graphics::SetMatrices(saved[eMatrix_World], saved[eMatrix_View], saved[eMatrix_Projection]);
    GR_Set_IgnoreSpriteCull(ignoreCull);
}
