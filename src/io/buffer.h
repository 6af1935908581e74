// The engine's byte buffer: a block of memory with a size, an alignment, a format
// that decides what happens at its end, a read/write position and a used size.
#pragma once

#include "core/value.h"

#include <cstdint>

enum eBuffer_Format : int32_t {
    eBuffer_Format_Fixed = 0,
    eBuffer_Format_Grow = 1,
    eBuffer_Format_Wrap = 2,
    eBuffer_Format_Fast = 3,
    eBuffer_Format_VBuffer = 4,
};

// Element kinds of typed access.
enum eBuffer_Type : int32_t {
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
    eBuffer_Text = 13,
};

enum eBuffer_Seek : int32_t {
    eBuffer_Start = 0,
    eBuffer_Relative = 1,
    eBuffer_End = 2,
};

// The pixel transfers of surfaces, installed by the layer that owns surfaces.
// Each is null until installed.
struct BufferSurfaceHooks {
    // Whether the surface exists.
    bool (*exists)(int surface) = nullptr;
    // Width, height and bytes per pixel of the surface's colour (or depth)
    // texture; false when it has none.
    bool (*describe)(int surface, bool depth, int* width, int* height, int* bytesPerPixel) = nullptr;
    // The pixels, rows one after another, in a new memory-manager block; null on failure.
    uint8_t* (*grab)(int surface, bool depth) = nullptr;
    // Replaces the pixels from width x height x bytes-per-pixel bytes.
    bool (*set)(int surface, bool depth, const uint8_t* pixels) = nullptr;
};
extern BufferSurfaceHooks g_BufferSurfaceHooks;

// The largest output that decompressing one buffer may make (bytes).
extern int64_t g_BufferDecompressLimit;

class IBuffer {
public:
    // An empty grow buffer.
    IBuffer();
    // A zero-filled buffer of its own.
    IBuffer(int size, eBuffer_Format format, int alignment);
    // A buffer over existing memory, owning it (freed with the buffer) or not.
    IBuffer(void* memory, int size, eBuffer_Format format, int alignment, bool owns);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Typed sequential access at the position, aligned to the alignment. Results:
    // 0 done; -1 bad type or a read past the end (the result is then the number
    // -3); -2 no room; -4 type not allowed.
    virtual int Write(int type, RValue* value);
    // Appends raw bytes (type 1 only) without alignment.
    virtual int WriteArray(int type, const uint8_t* bytes, int count);
    virtual int Read(int type, RValue* result);
    // Moves the position; returns the new position.
    virtual int Seek(int base, int offset);
    // Typed access at an absolute offset; position untouched. Out of range does nothing.
    virtual void Peek(int offset, int type, RValue* result);
    virtual void Poke(int offset, int type, RValue* value);
    // Writes the used bytes of the region to a save-area file; true when written.
    virtual bool Save(const char* name, int offset, int size);
    // Copies (part of) a file of the save area, else of the bundle, in at the
    // destination offset; true when the file was read.
    virtual bool Load(const char* name, int srcOffset, int srcSize, int destOffset);
    virtual void Base64encode(RValue* result, int offset, int size);
    virtual bool Base64decode(const char* text, int offset, int size);
    virtual void MD5(RValue* result, int offset, int size);
    virtual void SHA1(RValue* result, int offset, int size);
    virtual void CRC32(RValue* result, int offset, int size);
    // Reallocates the contents to the new size, zero-filling what is added.
    virtual void Resize(int newSize);
    // Copies a region of this buffer into another.
    virtual void Copy(int srcOffset, int size, IBuffer* dest, int destOffset, bool requireUsed);
    // Writes the value repeatedly into a region.
    virtual void Fill(int offset, int size, int type, RValue* value, int stride, bool zeroGaps);
    virtual void GetSurface(int surface);
    virtual bool GetSurfaceDepth(int surface);
    virtual bool SetSurface(int surface, int offset);
    virtual bool SetSurfaceDepth(int surface, int offset);
    // A zlib stream of the region's used bytes, in a new memory-manager block
    // that the caller owns; null when empty or on failure.
    virtual uint8_t* Compress(int offset, int size, int* outSize);
    // The used bytes inflated into a new block the caller owns; null on failure.
    virtual uint8_t* Decompress(int* outSize);

    // Writes a string element; a null text writes the one-character text of code 4.
    int Write(const char* text);
    // Reads a string element into a copy the caller frees (ZZStrFree), or null
    // when no string could be read.
    char* ReadString();
    // Raw bytes at the position, no alignment; the number of bytes moved.
    int Write(const void* bytes, int elementSize, int count);
    int Read(void* bytes, int elementSize, int count);

    // Bytes per item of a type; 0 for the texts and unknown types.
    static int SizeOf(int type);

    // Copies bytes into a buffer; the destination offset after the last byte, or -1.
    static int CopyMemoryToBuffer(IBuffer* dest, const uint8_t* src, int64_t srcSize, int64_t srcOffset,
                                  int64_t count, int64_t destOffset, bool grow, bool wrapDest, bool wrapSrc);
    // The same between two memory blocks, without growth.
    static int CopyMemoryToMemory(uint8_t* dest, int64_t destSize, const uint8_t* src, int64_t srcSize,
                                  int64_t srcOffset, int64_t count, int64_t destOffset, bool wrapDest, bool wrapSrc);

    uint8_t* m_pMemory = nullptr;
    int32_t m_AllocSize = 0;
    uint8_t* m_pData = nullptr;
    int32_t m_Size = 0;
    int32_t m_Alignment = 1;
    eBuffer_Format m_Format = eBuffer_Format_Grow;
    int32_t m_Position = 0;
    int32_t m_UsedSize = 0;
    int32_t m_WrapPhase = 0;
    RValue m_Value;
    bool m_bOwnsMemory = true;
    int32_t m_InUse = 0;

    void RaiseUsedSize(int64_t end);

private:
    void AlignPosition();
    bool SurfaceTransfer(int surface, int offset, bool depth);
};

// Formats 0, 1, 2 and 4.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override = default;
};

// Format 3: single bytes only, no alignment, growth or wrap.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override = default;
    using IBuffer::Read;
    using IBuffer::Write;
    int Write(int type, RValue* value) override;
    int Read(int type, RValue* result) override;
    void Peek(int offset, int type, RValue* result) override;
    void Poke(int offset, int type, RValue* value) override;
};

// IEEE 754 binary16 conversions of the 16-bit float element.
uint16_t float_to_half(float f);
float half_to_float(uint16_t h);
