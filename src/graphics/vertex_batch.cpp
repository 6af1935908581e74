#include "graphics/vertex_batch.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/builtin_shaders.h"
#include "graphics/device.h"
#include "graphics/gl_api.h"
#include "graphics/glsl_programs.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_format.h"

#include <cstring>

int32_t g_LastPrimType = -1;
void* g_pLastTexture = nullptr;
int32_t g_LastVertexFormat = 0;
int32_t g_LastVertexSize = 0;
uint8_t* SrcVerts = nullptr;
int32_t g_sizeSrcVerts = 0;
int32_t g_maxSrcVerts = 0;
int32_t g_CurrentVertexCount = 0;
int32_t g_LastBatchStart = 0;
int64_t g_TrianglesDrawn = 0;
int32_t g_numVertexBatches = 0;
int32_t g_MaxVertCount = 0;
int32_t g_DefaultTextureStage = 0;
uint32_t g_DefaultArrayBuffer = 0;
const int32_t g_UsingGL2 = 1;

namespace {
// The closed quad batch's tag: its address is no texture's.
char g_QuadBatchClosed;
}  // namespace
void* Graphics::g_QuadBatchTexture = &g_QuadBatchClosed;

void Graphics::RefreshQuadBatch() {
    const bool open = g_LastPrimType == ePrimType_TriangleList && g_LastVertexFormat == 24 &&
                      g_States.AnyDirty() == 0 && !g_ShaderDirtyM;
    g_QuadBatchTexture = open ? g_pLastTexture : &g_QuadBatchClosed;
}

uint32_t PrimTypeToGLMode(int32_t prim) {
    switch (prim) {
        case ePrimType_PointList: return GL_POINTS;
        case ePrimType_LineList: return GL_LINES;
        case ePrimType_LineStrip: return GL_LINE_STRIP;
        case ePrimType_TriangleStrip: return GL_TRIANGLE_STRIP;
        case ePrimType_TriangleFan: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

namespace {

// The vertex size of a layout: the plain size, or a format's stride (1, with a
// notice, for a handle that names no format).
int32_t LayoutVertexSize(int32_t format) {
    // A plain size below 1 would leave the batch with no room per vertex (and a
    // division by zero); it counts as 1 like a handle that names nothing.
    if ((format & kVertexFormatHandleBit) == 0) return format >= 1 ? format : 1;
    const VertexFormat* vf = GetVertexFormat(format);
    if (vf != nullptr) return vf->m_stride;
    dbg_csol->Output("Invalid vertex format: 0x%x\n", static_cast<uint32_t>(format));
    return 1;
}

// Completes the bridge of a pending strip join now that the strip behind it is
// written: vertex j repeats the last vertex of the earlier strip, and the
// following one or two repeat the first vertex of the joined strip.
void CompleteStripBridge() {
    const int32_t j = g_LastBatchStart;
    if (j < 1) return;
    const int32_t size = g_LastVertexSize;
    uint8_t* v = SrcVerts;
    std::memcpy(v + j * size, v + (j - 1) * size, static_cast<size_t>(size));
    if ((j & 1) == 0) {
        std::memcpy(v + (j + 1) * size, v + (j + 2) * size, static_cast<size_t>(size));
    } else {
        std::memcpy(v + (j + 1) * size, v + (j + 3) * size, static_cast<size_t>(size));
        std::memcpy(v + (j + 2) * size, v + (j + 3) * size, static_cast<size_t>(size));
    }
    g_LastBatchStart = 0;
}

uint32_t NextPowerOfTwo(uint32_t value) {
    uint32_t p = 1;
    while (p < value) p <<= 1;
    return p;
}

void EmptyBatch() {
    g_LastPrimType = -1;
    g_CurrentVertexCount = 0;
    g_LastBatchStart = 0;
    Graphics::RefreshQuadBatch();
}

}  // namespace

namespace Graphics {

void* AllocVertsSlow(int32_t prim, void* texture, int32_t format, int32_t count) {
    int32_t hint;
    const bool mustFlush = prim != g_LastPrimType || texture != g_pLastTexture || format != g_LastVertexFormat ||
                           prim == ePrimType_LineStrip || prim == ePrimType_TriangleFan ||
                           g_CurrentVertexCount + count > g_maxSrcVerts - 3 || g_States.AnyDirty() != 0 ||
                           g_ShaderDirtyM;
    if (mustFlush) {
        const int32_t old = g_CurrentVertexCount;
        Flush();
        g_LastPrimType = prim;
        g_pLastTexture = texture;
        g_LastVertexFormat = format;
        g_LastVertexSize = LayoutVertexSize(format);
        g_maxSrcVerts = g_sizeSrcVerts / g_LastVertexSize;
        RefreshQuadBatch();
        // A batch that ran out of room is given room for its whole size next
        // time, up to the largest reservation. It ran out when fewer than the
        // three spare vertices were left, so that is the test here too.
        hint = old + count > g_maxSrcVerts - 3 ? old : 0;
        if (hint + count > GetMaxDynamicVertexCount()) hint = 0;
    } else {
        hint = g_CurrentVertexCount;
    }

    if (g_LastPrimType == ePrimType_TriangleStrip) {
        CompleteStripBridge();
        const int32_t c = g_CurrentVertexCount;
        if (c >= 1) {
            g_LastBatchStart = c;
            const int32_t bridge = (c & 1) == 0 ? 2 : 3;
            g_CurrentVertexCount += bridge;
            hint += bridge;
        }
    }

    // Growing for a batch that ran out keeps the three spare vertices too, or a
    // batch that ends just short of them would never grow.
    const int64_t spare = mustFlush && hint > 0 ? 3 : 0;
    const int64_t needed = (static_cast<int64_t>(hint) + count + spare) * g_LastVertexSize;
    if (needed > g_sizeSrcVerts) {
        // Only a batch just flushed grows, so nothing waits in it. A block past
        // 1 GB is never asked for (its size would not fit the block's count),
        // and one that cannot be had keeps the old block: the caller draws
        // nothing.
        if (needed > (int64_t{1} << 30)) return nullptr;
        const uint32_t size = NextPowerOfTwo(static_cast<uint32_t>(needed));
        void* const grown = VQ_REALLOC(SrcVerts, size, false);
        if (grown == nullptr) return nullptr;
        SrcVerts = static_cast<uint8_t*>(grown);
        g_sizeSrcVerts = static_cast<int32_t>(size);
        g_maxSrcVerts = g_sizeSrcVerts / g_LastVertexSize;
    }
    uint8_t* result = SrcVerts + static_cast<size_t>(g_CurrentVertexCount) * g_LastVertexSize;
    g_CurrentVertexCount += count;
    return result;
}

void FreeVerts(int32_t count) { g_CurrentVertexCount -= count; }

void Flush() {
    if (g_LastPrimType >= 0) {
        if (g_CurrentVertexCount > g_MaxVertCount) g_MaxVertCount = g_CurrentVertexCount;
        if (g_LastPrimType == ePrimType_TriangleStrip) CompleteStripBridge();
        SetTexture(g_DefaultTextureStage, g_pLastTexture);
        if (g_CurrentVertexCount > 0 && g_GraphicsInitialised)
            _DrawArray(g_LastPrimType, g_CurrentVertexCount, 0, SrcVerts, g_LastVertexFormat);
        EmptyBatch();
        ++g_numVertexBatches;
    }
    if (!g_GraphicsInitialised) return;
    g_States.Flush();
    Shader_Commit();
}

void ResetVBuffers() {
    EmptyBatch();
    g_TrianglesDrawn = 0;
}

void DrawArrayFromVB(int32_t prim, int32_t count, int32_t byteOffset, int32_t format, void* texture,
                     VertexBuffer* vb) {
    if (count < 1 || vb == nullptr || vb->m_glBuffer == 0 || !g_GraphicsInitialised) return;
    Flush();
    SetTexture(g_DefaultTextureStage, texture);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, vb->m_glBuffer);
    // The byte offset names the first vertex to draw: a range that starts past
    // the buffer's first vertex is drawn from there.
    const int32_t first = byteOffset > 0 && vb->m_vertexSize > 0 ? byteOffset / vb->m_vertexSize : 0;
    _DrawArray(prim, count, first, nullptr, format);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, g_DefaultArrayBuffer);
    ++g_numVertexBatches;
}

}  // namespace Graphics

void _DrawArray(int32_t prim, int32_t count, int32_t first, const void* vertices, int32_t format) {
    const uint32_t mode = PrimTypeToGLMode(prim);
    if (prim == 1 || prim == 4 || prim == 5 || prim == 6) g_TrianglesDrawn += count;
    GLSLShader* shader = StartShaderBlock(format);
    if (shader == nullptr) return;

    const uint8_t* base = static_cast<const uint8_t*>(vertices);
    auto point = [&](int32_t location, GLint size, GLenum type, bool norm, int32_t stride, int32_t offset) {
        if (location < 0) return;
        g_GL.VertexAttribPointer(static_cast<GLuint>(location), size, type, norm ? GL_TRUE : GL_FALSE, stride,
                                 base + offset);
    };
    if ((format & kVertexFormatHandleBit) == 0) {
        const int32_t stride = format;
        point(shader->positionAttrib, 3, GL_FLOAT, false, stride, 0);
        if (format == 16) {
            point(shader->colourAttrib, 4, GL_UNSIGNED_BYTE, true, stride, 12);
        } else if (format == 24) {
            point(shader->colourAttrib, 4, GL_UNSIGNED_BYTE, true, stride, 12);
            point(shader->texcoordAttrib, 2, GL_FLOAT, false, stride, 16);
        } else {
            point(shader->normalAttrib, 3, GL_FLOAT, false, stride, 12);
            point(shader->colourAttrib, 4, GL_UNSIGNED_BYTE, true, stride, 24);
            point(shader->texcoordAttrib, 2, GL_FLOAT, false, stride, 28);
        }
    } else if (const VertexFormat* vf = GetVertexFormat(format); vf != nullptr && vf->m_native != nullptr) {
        const int32_t stride = vf->m_stride;
        auto element = [&](int32_t location, int32_t e) {
            const NativeVertexElement& n = vf->m_native[e];
            point(location, n.components, n.glType, n.normalised != 0, stride, vf->m_elements[e].offset);
        };
        if (shader->attribCount > 0 && shader->attribUsages != nullptr) {
            for (int32_t a = 0; a < shader->attribCount; ++a)
                for (int32_t e = 0; e < vf->m_numElements; ++e)
                    if (vf->m_elements[e].usage == shader->attribUsages[a] &&
                        vf->m_native[e].usageIndex == shader->attribUsageIndices[a]) {
                        element(shader->attribLocations[a], e);
                        break;
                    }
        } else if (shader->attribCount > 0) {
            const int32_t n = vf->m_numElements < shader->attribCount ? vf->m_numElements : shader->attribCount;
            for (int32_t a = 0; a < n; ++a) element(shader->attribLocations[a], a);
        } else {
            // The first element of a usage wins: walk from the last to the first.
            for (int32_t e = vf->m_numElements - 1; e >= 0; --e) {
                switch (vf->m_elements[e].usage) {
                    case eVU_Position: element(shader->positionAttrib, e); break;
                    case eVU_Colour: element(shader->colourAttrib, e); break;
                    case eVU_Normal: element(shader->normalAttrib, e); break;
                    case eVU_TexCoord: element(shader->texcoordAttrib, e); break;
                    default: break;
                }
            }
        }
    }

    for (int32_t stage = 0; stage < shader->samplerCount && stage < 8; ++stage) {
        if (!g_TextureStageDisturbed[stage]) continue;
        Graphics::SetTexture(stage, g_States.GetTexture(stage), true);
        g_TextureStageDisturbed[stage] = false;
    }

    g_GL.DrawArrays(mode, first, count);
    for (int32_t i = 0; i < g_EnabledAttribCount; ++i)
        g_GL.DisableVertexAttribArray(static_cast<GLuint>(g_EnabledAttribs[i]));
    g_EnabledAttribCount = 0;
}

// ---- frozen vertex buffers ----

bool VertexBuffer::Init(int32_t format, int32_t count, int32_t flags) {
    m_format = format;
    m_vertexSize = LayoutVertexSize(format);
    m_vertexCount = count;
    m_flags = flags;
    if (!g_SupportVBOs) return false;
    if (m_glBuffer != 0) g_GL.DeleteBuffers(1, &m_glBuffer);
    m_glBuffer = 0;
    g_GL.GenBuffers(1, &m_glBuffer);
    return true;
}

void VertexBuffer::UpdateFromBuffer(const void* data, int32_t bytes) {
    if (!g_SupportVBOs || m_glBuffer == 0) return;
    g_GL.BindBuffer(GL_ARRAY_BUFFER, m_glBuffer);
    g_GL.BufferData(GL_ARRAY_BUFFER, bytes, data, (m_flags & 2) != 0 ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, g_DefaultArrayBuffer);
}

bool VertexBuffer::IsValid() const { return g_SupportVBOs && m_glBuffer != 0; }

VertexBuffer::~VertexBuffer() {
    if (m_glBuffer != 0 && g_GL.DeleteBuffers != nullptr) g_GL.DeleteBuffers(1, &m_glBuffer);
}

void FreeAllVertexData() {}
