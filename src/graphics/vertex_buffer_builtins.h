// The vertex_* built-ins of script vertex buffers: creating, writing, drawing,
// freezing and copying from byte buffers and other vertex buffers. The writers,
// the submits and the freeze come in a checked ("_debug") and a direct
// ("_release") form; Setup_VertexBufferFunctions switches between them.
#pragma once

#include "core/value.h"

#include <cstdint>

class CInstance;

#define VQ_VERTEX_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

VQ_VERTEX_BUILTIN(F_Vertex_Create_Buffer_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Create_Buffer_Ext_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Delete_Buffer_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Begin_debug);
VQ_VERTEX_BUILTIN(F_Vertex_End_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Position_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Position_3d_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Colour_debug);
VQ_VERTEX_BUILTIN(F_Vertex_ARGB_debug);
VQ_VERTEX_BUILTIN(F_Vertex_TexCoord_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Normal_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Float1_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Float2_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Float3_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Float4_debug);
VQ_VERTEX_BUILTIN(F_Vertex_ubyte4_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Position_release);
VQ_VERTEX_BUILTIN(F_Vertex_Position_3d_release);
VQ_VERTEX_BUILTIN(F_Vertex_Colour_release);
VQ_VERTEX_BUILTIN(F_Vertex_ARGB_release);
VQ_VERTEX_BUILTIN(F_Vertex_TexCoord_release);
VQ_VERTEX_BUILTIN(F_Vertex_Normal_release);
VQ_VERTEX_BUILTIN(F_Vertex_Float1_release);
VQ_VERTEX_BUILTIN(F_Vertex_Float2_release);
VQ_VERTEX_BUILTIN(F_Vertex_Float3_release);
VQ_VERTEX_BUILTIN(F_Vertex_Float4_release);
VQ_VERTEX_BUILTIN(F_Vertex_ubyte4_release);
VQ_VERTEX_BUILTIN(F_Vertex_Get_Buffer_Size);
VQ_VERTEX_BUILTIN(F_Vertex_Buffer_Exists);

// Drawing, freezing and copying (vertex_submit_builtins.cpp).
VQ_VERTEX_BUILTIN(F_Vertex_Submit_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Submit_Ext_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Submit_release);
VQ_VERTEX_BUILTIN(F_Vertex_Submit_Ext_release);
VQ_VERTEX_BUILTIN(F_Vertex_Freeze_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Freeze_release);
VQ_VERTEX_BUILTIN(F_Vertex_Get_Number_debug);
VQ_VERTEX_BUILTIN(F_Vertex_Create_Buffer_From_Buffer);
VQ_VERTEX_BUILTIN(F_Vertex_Create_Buffer_From_Buffer_Ext);
VQ_VERTEX_BUILTIN(F_Vertex_Update_Buffer_From_Buffer);
VQ_VERTEX_BUILTIN(F_Vertex_Update_Buffer_From_Vertex);

#undef VQ_VERTEX_BUILTIN

// Draws vertices first.. of a buffer (count negative: to the last one) with the
// primitive kind and the texture value: -1, a texture id or a page entry.
void ZZVQL_Vertex_Submit(int32_t index, int32_t prim, RValue* texture, int32_t first, int32_t count);
