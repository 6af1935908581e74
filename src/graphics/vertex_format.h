// Vertex formats: ordered lists of elements (data type and usage) that describe
// the vertices scripts write, referred to by a handle (bit 24 | serial). The
// batch and buffer draws take a handle as their layout; programs and attributes
// are picked by the usages.
#pragma once

#include <cstdint>

enum zzVertexType : int32_t {
    eVT_Float1 = 1,
    eVT_Float2 = 2,
    eVT_Float3 = 3,
    eVT_Float4 = 4,
    eVT_Colour = 5,
    eVT_UByte4 = 6,
};

enum zzVertexUsage : int32_t {
    eVU_Position = 1,
    eVU_Colour = 2,
    eVU_Normal = 3,
    eVU_TexCoord = 4,
};

struct VertexElement {
    int32_t offset;
    int32_t type;
    int32_t usage;
    uint32_t bit;
};

struct NativeVertexElement {
    uint32_t glType;
    int32_t components;
    uint8_t normalised;
    int32_t usageIndex;
};

class VertexFormat {
public:
    static int32_t GetTypeSize(int32_t type);
    static int32_t GetNumElementsInType(int32_t type);
    static int32_t GetElementSizeInType(int32_t type);

    void Add(int32_t type, int32_t usage, uint32_t bit);
    bool Equals(const VertexFormat* other) const;
    void EndianSwapBuffer(unsigned char* data, int32_t vertexCount, int32_t offset, int32_t bufferSize,
                          bool wrap) const;

    int32_t m_handle = 0;
    int32_t m_numElements = 0;
    VertexElement* m_elements = nullptr;
    NativeVertexElement* m_native = nullptr;
    uint32_t m_elementMask = 0;
    int32_t m_stride = 0;
    uint32_t m_usageMask = 0;
};

// The format being built, the bit of its next element and the next serial.
extern VertexFormat* g_NewFormat;
extern uint32_t g_FormatBit;
extern VertexFormat* g_lastVF;

VertexFormat* GetVertexFormat(int32_t handle);
void CreateNativeVertexFormat(VertexFormat* format);
void FreeVertexFormat(VertexFormat* format);

// The steps of building and deleting formats, for the built-ins. Each answers
// false (and does nothing) when its precondition fails; the built-ins report.
bool VertexFormat_Begin();
// Adds an element to the format in progress; false when there is none or it
// already has 32 elements.
bool VertexFormat_AddElement(int32_t type, int32_t usage);
// Ends the format in progress: its handle, or 0 when none was in progress.
int32_t VertexFormat_End();
void VertexFormat_Delete(int32_t handle);
// Frees every format and the one in progress (shutdown).
void VertexFormats_FreeAll();
// Shutdown: the same.
void FINALIZE_VertexFormats();
