// The one dynamic vertex batch: every primitive of the frame is written into a
// CPU-side block through Graphics::AllocVerts and drawn with one draw call when
// the primitive kind, texture, vertex layout or a render state changes, when
// room runs out, or when something must see the batch drawn (Graphics::Flush).
#pragma once

#include "graphics/glsl_programs.h"
#include "graphics/render_state.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

enum ePrimType : int32_t {
    ePrimType_PointList = 1,
    ePrimType_LineList = 2,
    ePrimType_LineStrip = 3,
    ePrimType_TriangleList = 4,
    ePrimType_TriangleStrip = 5,
    ePrimType_TriangleFan = 6,
};

// Vertex layout handles carry bit 24; a plain layout is its vertex size.
constexpr int32_t kVertexFormatHandleBit = 0x1000000;

extern int32_t g_LastPrimType;
extern void* g_pLastTexture;
extern int32_t g_LastVertexFormat;
extern int32_t g_LastVertexSize;
extern uint8_t* SrcVerts;
extern int32_t g_sizeSrcVerts;
extern int32_t g_maxSrcVerts;
extern int32_t g_CurrentVertexCount;
extern int32_t g_LastBatchStart;
extern int64_t g_TrianglesDrawn;
extern int32_t g_numVertexBatches;
extern int32_t g_MaxVertCount;
extern int32_t g_DefaultTextureStage;
extern uint32_t g_DefaultArrayBuffer;
extern const int32_t g_UsingGL2;

// The GL mode of a primitive kind.
uint32_t PrimTypeToGLMode(int32_t prim);

namespace Graphics {
// Room for count vertices of the layout in the batch; the caller writes them
// before the next renderer call.
inline void* AllocVerts(int32_t prim, void* texture, int32_t format, int32_t count);
// Room for one quad of 24-byte vertices as a triangle list on the texture when
// the open batch takes it as AllocVerts does inline; null, with nothing
// changed, when it would need the whole reservation.
inline void* TryAllocQuad24(void* texture);
// The texture of the open batch while it takes plain 24-byte triangle-list
// quads with no render state or shader change pending, else a tag that is no
// texture: TryAllocQuad24 then tests one value for all of those. Every writer
// of the batch kind, its texture, the pending render states or the pending
// shader calls RefreshQuadBatch after its change.
extern void* g_QuadBatchTexture;
void RefreshQuadBatch();
// The whole reservation: flushing, strip chaining and growing.
void* AllocVertsSlow(int32_t prim, void* texture, int32_t format, int32_t count);
void FreeVerts(int32_t count);
void Flush();
void ResetVBuffers();
inline constexpr int32_t GetMaxDynamicVertexCount() { return 16384; }
inline constexpr int32_t GetMaxDynamicVertexSpace() { return 0x90000; }
inline constexpr bool IsSupportedNativePrimtype(int32_t) { return true; }
}  // namespace Graphics

void _DrawArray(int32_t prim, int32_t count, int32_t first, const void* vertices, int32_t format);

class VertexBuffer;
namespace Graphics {
void DrawArrayFromVB(int32_t prim, int32_t count, int32_t byteOffset, int32_t format, void* texture, VertexBuffer* vb);
}

// The GL side of a frozen script vertex buffer.
class VertexBuffer {
public:
    VertexBuffer() = default;
    ~VertexBuffer();
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    bool Init(int32_t format, int32_t count, int32_t flags);
    void UpdateFromBuffer(const void* data, int32_t bytes);
    bool IsValid() const;

    int32_t m_flags = 0;
    uint32_t m_glBuffer = 0;   // 0 when there is none
    int32_t m_format = 0;
    int32_t m_vertexSize = 0;
    int32_t m_vertexCount = 0;
};

// No work: the batch block lives until the process ends.
void FreeAllVertexData();

// The common case inline: the open batch takes more of the same and has room
// for it with the spare vertices kept, so nothing is flushed, chained or grown.
inline void* Graphics::AllocVerts(int32_t prim, void* texture, int32_t format, int32_t count) {
    if (prim == g_LastPrimType && texture == g_pLastTexture && format == g_LastVertexFormat &&
        prim != ePrimType_LineStrip && prim != ePrimType_TriangleFan && prim != ePrimType_TriangleStrip &&
        g_CurrentVertexCount + count <= g_maxSrcVerts - 3 && g_States.AnyDirty() == 0 && !g_ShaderDirtyM) {
        uint8_t* result = SrcVerts + static_cast<size_t>(g_CurrentVertexCount) * g_LastVertexSize;
        g_CurrentVertexCount += count;
        return result;
    }
    return AllocVertsSlow(prim, texture, format, count);
}

inline void* Graphics::TryAllocQuad24(void* texture) {
    assert((texture == g_QuadBatchTexture) ==
           (texture == g_pLastTexture && g_LastPrimType == ePrimType_TriangleList && g_LastVertexFormat == 24 &&
            g_States.AnyDirty() == 0 && !g_ShaderDirtyM));
    // A batch of the plain 24-byte layout has 24-byte vertices. The six and the
    // three spare vertices on the count's side: the count is then needed only
    // as it is (it is never negative).
    const int32_t count = g_CurrentVertexCount;
    if (texture == g_QuadBatchTexture && count + 9 <= g_maxSrcVerts) {
        uint8_t* result = SrcVerts + static_cast<size_t>(static_cast<uint32_t>(count)) * 24;
        g_CurrentVertexCount = count + 6;
        // A batch with room has its block (no room is counted before it is
        // allocated), so a caller's test for null is left out here.
        if (result == nullptr) __builtin_unreachable();
        return result;
    }
    return nullptr;
}
