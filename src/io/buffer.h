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
    // -3); -2 no room.
    virtual int Write(int type, RValue* value);
    virtual int Read(int type, RValue* result);
    // Moves the position; returns the new position.
    virtual int Seek(int base, int offset);
    // Reallocates the contents to the new size, zero-filling what is added.
    virtual void Resize(int newSize);

    // Writes a string element; a null text writes the one-character text of code 4.
    int Write(const char* text);
    // Reads a string element into a copy the caller frees (ZZStrFree), or null
    // when no string could be read.
    char* ReadString();

    // Bytes per item of a type; 0 for the texts and unknown types.
    static int SizeOf(int type);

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

private:
    void AlignPosition();
    void RaiseUsedSize(int64_t end);
};

// IEEE 754 binary16 conversions of the 16-bit float element.
uint16_t float_to_half(float f);
float half_to_float(uint16_t h);
