#include "graphics/graphics_services.h"

// The vertex format and vertex buffer modules raise these as they hand out ids.
int32_t g_currVertexFormatID = 0;
int32_t g_VertexBufferCount = 0;

namespace Graphics {
int32_t m_MultisampleAvail = 0;
}  // namespace Graphics
