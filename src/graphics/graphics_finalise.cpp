/*
 * Shuts the graphics subsystem down in a fixed order, resources and lights first, the device last.
 */
#include "graphics/graphics_finalise.h"

#include "graphics/device.h"
#include "graphics/script_lights.h"
#include "graphics/vertex_buffers.h"
#include "graphics/vertex_format.h"

void FINALIZE_Graphics() {
    FINALIZE_VertexBuffers();
    ScriptLights_Reset();
    FINALIZE_VertexFormats();
    FINALIZE_Graphics_Display();
    GR_D3D_End();
}
