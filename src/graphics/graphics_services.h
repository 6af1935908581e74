// Counters of the graphics objects that handles name: vertex formats and vertex
// buffers. Handle checks treat an id below a counter as possibly naming one.
#pragma once

#include <cstdint>

// The id the next vertex format gets; ids below it have been handed out.
extern int32_t g_currVertexFormatID;
// The number of vertex buffer slots in use.
extern int32_t g_VertexBufferCount;

namespace Graphics {
// The multisample levels the device offers.
extern int32_t m_MultisampleAvail;
}  // namespace Graphics
