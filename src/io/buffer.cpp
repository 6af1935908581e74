/*
 * Stores typed values and raw bytes in a block of memory and reads them back. Typed access turns
 * values into bytes and back through Encode and Decode; the sequential calls of the base class
 * align the position first, while Peek, Poke and the raw calls do not. At the end of the memory
 * the format decides: grow buffers enlarge through Resize, wrap buffers continue at the start, the
 * others refuse or cut short. Resize can fail without a report, so callers compare m_Size
 * afterwards, and it replaces m_pData, so pointers into the data do not outlive it.
 */
#include "io/buffer.h"

#include "core/arguments.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value_convert.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// The requested alignment taken modulo 512 and rounded up to a power of two.
int32_t RoundAlignment(int alignment) {
    // 24 gives 32, 300 gives 512, and 0 or 512 gives 1. The result must be a power of two because
    // the callers round with the mask ~(a - 1).
    int32_t a = alignment & 511;
    int32_t p = 1;
    while (p < a) p <<= 1;
    return p;
}

// Writes the fields without releasing an old value, as the constructors need for a fresh m_Value.
// The setters below release first, so a string held by the result is not leaked.
void SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

void SetNumber(RValue* v, double d) {
    FREE_RValue(v);
    v->val = d;
    v->kind = VALUE_REAL;
}

void SetInt32(RValue* v, int32_t i) {
    FREE_RValue(v);
    v->v32 = i;
    v->kind = VALUE_INT32;
}

void SetInt64(RValue* v, int64_t i) {
    FREE_RValue(v);
    v->v64 = i;
    v->kind = VALUE_INT64;
}

// Encodes the value as the type into bytes (little-endian host order). Texts
// point at their own characters instead. Returns the byte count, or -1 for an
// unknown type.
int Encode(int type, RValue* value, uint8_t* bytes, const char** text) {
    *text = nullptr;
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8: {
        // Integers are cut to their low bits rather than clamped: 300 is stored as 44 and -1 as
        // 255.
        uint8_t b = static_cast<uint8_t>(ZZGetInt32(value, 0));
        std::memcpy(bytes, &b, 1);
        return 1;
    }
    case eBuffer_U16: {
        uint16_t h = static_cast<uint16_t>(ZZGetUint32(value, 0));
        std::memcpy(bytes, &h, 2);
        return 2;
    }
    case eBuffer_S16: {
        uint16_t h = static_cast<uint16_t>(ZZGetInt32(value, 0));
        std::memcpy(bytes, &h, 2);
        return 2;
    }
    case eBuffer_U32: {
        uint32_t u = ZZGetUint32(value, 0);
        std::memcpy(bytes, &u, 4);
        return 4;
    }
    case eBuffer_S32: {
        int32_t i = ZZGetInt32(value, 0);
        std::memcpy(bytes, &i, 4);
        return 4;
    }
    case eBuffer_F16: {
        uint16_t h = float_to_half(static_cast<float>(ZZGetReal(value, 0)));
        std::memcpy(bytes, &h, 2);
        return 2;
    }
    case eBuffer_F32: {
        float f = ZZGetFloat(value, 0);
        std::memcpy(bytes, &f, 4);
        return 4;
    }
    case eBuffer_F64: {
        double d = ZZGetReal(value, 0);
        std::memcpy(bytes, &d, 8);
        return 8;
    }
    case eBuffer_Bool:
        bytes[0] = ZZGetBool(value, 0) ? 1 : 0;
        return 1;
    case eBuffer_String:
    case eBuffer_Text:
        *text = ZZGetString(value, 0);
        // A string counts its terminating NUL and a text does not: "abc" gives 4 bytes as a string
        // and 3 as a text. An empty text gives 0, which is a valid count and not a failure.
        return static_cast<int>(std::strlen(*text)) + (type == eBuffer_String ? 1 : 0);
    case eBuffer_U64: {
        int64_t i = INT64_RValue(value);
        std::memcpy(bytes, &i, 8);
        return 8;
    }
    default:
        return -1;
    }
}

// Converts the bytes of a numeric type into the result.
void Decode(int type, const uint8_t* bytes, RValue* result) {
    // Small integers become 32-bit values and floats become reals. The bytes are copied out with
    // memcpy because the array has no alignment guarantee for the wider types.
    switch (type) {
    case eBuffer_U8:
        SetInt32(result, bytes[0]);
        break;
    case eBuffer_S8:
        // The signed cast extends the sign, so byte 0xFF reads as -1 here and as 255 for the
        // unsigned type.
        SetInt32(result, static_cast<int8_t>(bytes[0]));
        break;
    case eBuffer_U16: {
        uint16_t h;
        std::memcpy(&h, bytes, 2);
        SetInt32(result, h);
        break;
    }
    case eBuffer_S16: {
        int16_t h;
        std::memcpy(&h, bytes, 2);
        SetInt32(result, h);
        break;
    }
    case eBuffer_U32: {
        uint32_t u;
        std::memcpy(&u, bytes, 4);
        // A 32-bit result could not hold values above 2147483647, so the unsigned type widens to
        // 64 bits.
        SetInt64(result, static_cast<int64_t>(u));
        break;
    }
    case eBuffer_S32: {
        int32_t i;
        std::memcpy(&i, bytes, 4);
        SetInt32(result, i);
        break;
    }
    case eBuffer_F16: {
        uint16_t h;
        std::memcpy(&h, bytes, 2);
        SetNumber(result, static_cast<double>(half_to_float(h)));
        break;
    }
    case eBuffer_F32: {
        float f;
        std::memcpy(&f, bytes, 4);
        SetNumber(result, static_cast<double>(f));
        break;
    }
    case eBuffer_F64: {
        double d;
        std::memcpy(&d, bytes, 8);
        SetNumber(result, d);
        break;
    }
    case eBuffer_Bool:
        SetInt32(result, bytes[0]);
        break;
    case eBuffer_U64: {
        int64_t i;
        std::memcpy(&i, bytes, 8);
        // The result kind is signed, so stored values from 2^63 up come out negative with the same
        // bits.
        SetInt64(result, i);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Binary16
// ---------------------------------------------------------------------------

uint16_t float_to_half(float f) {
    // The sign moves from bit 31 to bit 15, and the rest is handled by exponent: infinity and NaN,
    // the normal range, then subnormals. NaN becomes one quiet NaN, so its payload is lost.
    uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    const uint32_t exponent = (x >> 23) & 0xFFu;
    const uint32_t magnitude = x & 0x7FFFFFFFu;
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | ((magnitude & 0x7FFFFFu) != 0 ? 0x7E00u : 0x7C00u));
    // Round to nearest, ties away from zero: add half of the last kept bit.
    constexpr uint32_t kRound = 0x1000u;
    // 113 is the biased exponent of 2^-14, the smallest normal half. Subtracting 112 changes the
    // exponent bias from 127 to 15: 1.0 is 0x3F800000, shifted to 0x1FC00, less 0x1C000, giving
    // 0x3C00. A carry from rounding runs into the exponent, which is the right result: a value
    // just below 2.0 becomes 0x4000.
    if (exponent >= 113) {
        const uint32_t rounded = magnitude + kRound;
        if (rounded >= 0x47800000u) return static_cast<uint16_t>(sign | 0x7C00u);  // 65520 and above
        return static_cast<uint16_t>(sign | (((rounded >> 13) - (112u << 10)) & 0x7FFFu));
    }
    // Below 2^-14: a subnormal half.
    const uint32_t shift = 113 - exponent;
    // Shifting a 32-bit value by 32 or more is undefined in C++, and values this small are zero as
    // a half anyway. Zero itself has exponent 0, so shift is 113 and it leaves here with its sign.
    if (shift >= 32) return sign;
    const uint32_t significand = ((x & 0x7FFFFFu) | 0x800000u) + kRound;
    // Two shifts are used because their sum can pass 31. For 2^-24 the exponent is 103 and shift
    // is 10: 0x801000 becomes 0x2004, then 1, the smallest subnormal.
    return static_cast<uint16_t>(sign | ((significand >> shift) >> 13));
}

float half_to_float(uint16_t h) {
    const uint32_t sign = (static_cast<uint32_t>(h) & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Keeps infinity as infinity, and a NaN keeps its mantissa bits.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The 112 is the difference of the biases, 127 - 15, so 0x3C00 with exponent 15 gets 127
        // and reads as 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise.
        exponent = 113;
        // Shifts until the implicit leading bit appears, lowering the exponent each time. For h =
        // 1 this takes ten steps, so the exponent ends at 103 and the value is 2^-24. The mantissa
        // is not zero here, so the loop ends.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// ---------------------------------------------------------------------------
// IBuffer
// ---------------------------------------------------------------------------

IBuffer::IBuffer() { SetUndefined(&m_Value); }

IBuffer::IBuffer(int size, eBuffer_Format format, int alignment) {
    SetUndefined(&m_Value);
    m_Alignment = RoundAlignment(alignment);
    m_Format = format;
    if (size < 0) size = 0;
    // The extra bytes leave room to move the data up to an aligned address: with alignment 16 and
    // a block that starts 8 past a boundary, the data begins 8 bytes in.
    m_AllocSize = size + m_Alignment;
    m_pMemory = static_cast<uint8_t*>(
        MemoryManager::Alloc(static_cast<size_t>(m_AllocSize), __FILE__, __LINE__, true));
    // After a failed allocation m_Size stays 0 and m_pData null, the state that the access methods
    // test for.
    if (m_pMemory == nullptr) {
        m_AllocSize = 0;
        return;
    }
    const uintptr_t a = static_cast<uintptr_t>(m_Alignment);
    m_pData = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_pMemory) + a - 1) & ~(a - 1));
    m_Size = size;
}

IBuffer::IBuffer(void* memory, int size, eBuffer_Format format, int alignment, bool owns) {
    SetUndefined(&m_Value);
    m_Alignment = RoundAlignment(alignment);
    m_Format = format;
    m_pMemory = static_cast<uint8_t*>(memory);
    // Existing memory is used from its first byte, without moving to an aligned address. Later
    // alignment concerns offsets in the buffer, not addresses.
    m_pData = m_pMemory;
    m_Size = memory != nullptr && size > 0 ? size : 0;
    m_AllocSize = m_Size + m_Alignment;
    m_bOwnsMemory = owns;
}

IBuffer::~IBuffer() {
    // Frees m_pMemory, the address the allocator gave, since m_pData may lie some bytes further
    // in. Memory that is not owned is left to its owner.
    if (m_bOwnsMemory && m_pMemory != nullptr) MemoryManager::Free(m_pMemory);
    FREE_RValue(&m_Value);
    m_pMemory = nullptr;
    m_pData = nullptr;
    m_AllocSize = 0;
    m_Size = 0;
    m_Position = 0;
    m_UsedSize = 0;
}

int IBuffer::SizeOf(int type) {
    // Indexed by type - 1, in the order of eBuffer_Type. The zeros at 11 and 13 are the string and
    // text, whose length depends on their content.
    static const int kSizes[13] = {1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    return type >= 1 && type <= 13 ? kSizes[type - 1] : 0;
}

// Rounds the position up to the alignment. In a wrap buffer alignment counts along the unbroken
// run of bytes, not from the start of the memory, and m_WrapPhase is the part of that run, modulo
// the alignment, lost by going back to the start.
void IBuffer::AlignPosition() {
    const int64_t a = m_Alignment;
    if (a == 1 && m_WrapPhase == 0 && (m_Format != eBuffer_Format_Wrap || m_Position < m_Size)) return;
    // The alignment is a power of two.
    int64_t p = ((static_cast<int64_t>(m_Position) + m_WrapPhase + a - 1) & ~(a - 1)) - m_WrapPhase;
    if (m_Format == eBuffer_Format_Wrap && m_Size > 0 && p >= m_Size) {
        // Each pass over the end moves the phase on by the size.
        const int64_t passes = p / m_Size;
        // With size 10, alignment 4 and position 9, p is 12. One pass is removed, leaving position
        // 2 and phase 2, which still add up to a multiple of 4. Both factors are reduced modulo
        // the alignment first, which keeps the product small.
        m_WrapPhase = static_cast<int32_t>((m_WrapPhase + (passes % a) * (m_Size % a)) % a);
        p -= passes * m_Size;
    }
    m_Position = p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

void IBuffer::RaiseUsedSize(int64_t end) {
    // Raises the mark to end but holds it within m_Size, so callers may pass an end beyond the
    // memory. The 64-bit parameter lets them add offset and length without overflow.
    int64_t used = m_UsedSize > end ? m_UsedSize : end;
    m_UsedSize = static_cast<int32_t>(used < m_Size ? used : m_Size);
}

int IBuffer::Write(int type, RValue* value) {
    AlignPosition();
    // Aligning has already moved the position, and it stays moved when the write is refused. A
    // grow buffer may go on from any position because it can be enlarged below.
    if (m_Position >= m_Size && m_Format != eBuffer_Format_Grow) return -2;
    uint8_t scalar[8];
    const char* text = nullptr;
    const int n = Encode(type, value, scalar, &text);
    if (n < 0) return -1;
    const uint8_t* bytes = text != nullptr ? reinterpret_cast<const uint8_t*>(text) : scalar;

    if (static_cast<int64_t>(m_Position) + n > m_Size) {
        if (m_Format == eBuffer_Format_Wrap) {
            if (m_Size <= 0) return -2;
            const int64_t a = m_Alignment;
            for (int i = 0; i < n; ++i) {
                m_pData[m_Position] = bytes[i];
                if (++m_Position >= m_Size) {
                    // Each return to the start adds the size to the phase, so the next aligned
                    // access continues the same run of bytes.
                    m_WrapPhase = static_cast<int32_t>((m_WrapPhase + m_Size) % a);
                    m_Position = 0;
                }
            }
            RaiseUsedSize(m_Position);
            return 0;
        }
        if (m_Format != eBuffer_Format_Grow) return -2;
        const int64_t needed = static_cast<int64_t>(m_Position) + n;
        // Doubles until the element fits, starting from 4 when empty: size 4 with a 4-byte element
        // at position 3 needs 7 and gets 8. Doubling keeps reallocations rare over many small
        // writes.
        int64_t grown = m_Size > 0 ? static_cast<int64_t>(m_Size) * 2 : 4;
        while (grown < needed) grown *= 2;
        if (grown > INT32_MAX) return -2;
        Resize(static_cast<int>(grown));
        // Resize returns nothing and leaves the buffer as it was on failure, so the size is the
        // only sign that the memory is there.
        if (m_Size < needed) return -2;
    }
    // A string's n bytes include the text's own NUL.
    std::memcpy(m_pData + m_Position, bytes, static_cast<size_t>(n));
    m_Position += n;
    RaiseUsedSize(m_Position);
    return 0;
}

int IBuffer::Read(int type, RValue* result) {
    // Gives the result a defined value before anything can fail: an unknown type returns -1 with
    // 0, while reading past the end returns -1 with -3.
    SetNumber(result, 0.0);
    AlignPosition();
    if (m_Position >= m_Size || m_pData == nullptr) {
        SetNumber(result, -3.0);
        return -1;
    }
    if (type == eBuffer_String || type == eBuffer_Text) {
        // Up to the first NUL or the end of the memory; strings never wrap.
        const size_t room = static_cast<size_t>(m_Size - m_Position);
        const char* start = reinterpret_cast<const char*>(m_pData + m_Position);
        const size_t len = ZZstrnlen(start, room);
        if (len < room) {
            ZZCreateString(result, start);
        } else {
            // No NUL before the end of the memory: copy the characters out first.
            char* copy = static_cast<char*>(MemoryManager::Alloc(len + 1, __FILE__, __LINE__, false));
            if (copy == nullptr) {
                SetNumber(result, -3.0);
                return -1;
            }
            std::memcpy(copy, start, len);
            copy[len] = '\0';
            ZZCreateString(result, copy);
            MemoryManager::Free(copy);
        }
        // Steps over the characters and the NUL. When no NUL was found the position ends one past
        // the size, and the next read from a buffer that does not wrap reports the end.
        const int64_t next = static_cast<int64_t>(m_Position) + static_cast<int64_t>(len) + 1;
        m_Position = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
        return 0;
    }
    const int n = SizeOf(type);
    if (n <= 0) return -1;
    uint8_t bytes[8];
    if (static_cast<int64_t>(m_Position) + n > m_Size) {
        if (m_Format != eBuffer_Format_Wrap) {
            SetNumber(result, -3.0);
            return -1;
        }
        const int64_t a = m_Alignment;
        for (int i = 0; i < n; ++i) {
            bytes[i] = m_pData[m_Position];
            if (++m_Position >= m_Size) {
                m_WrapPhase = static_cast<int32_t>((m_WrapPhase + m_Size) % a);
                m_Position = 0;
            }
        }
    } else {
        std::memcpy(bytes, m_pData + m_Position, static_cast<size_t>(n));
        m_Position += n;
    }
    Decode(type, bytes, result);
    return 0;
}

// Start and End set the phase back to 0, because they begin a new run of bytes; a relative move
// has to carry it along. An unknown base changes nothing and returns the current position.
int IBuffer::Seek(int base, int offset) {
    const int64_t a = m_Alignment;
    switch (base) {
    case eBuffer_Start:
        // Negative offsets become 0, but there is no upper limit here: the read or write that
        // follows deals with a position past the end.
        m_Position = offset > 0 ? offset : 0;
        m_WrapPhase = 0;
        break;
    case eBuffer_Relative: {
        int64_t p = static_cast<int64_t>(m_Position) + offset;
        if (m_Format == eBuffer_Format_Wrap && m_Size > 0) {
            // Taken modulo the size; each size added moves the phase back by the
            // size, each size taken away moves it on.
            if (p < 0) {
                // Rounds up to the number of sizes needed to reach 0 or more. With size 10,
                // alignment 4, position 3 and offset -5, p is -2 and one pass gives 8. The phase
                // becomes 4 - 2 = 2, and 8 + 2 leaves the same remainder modulo 4 as -2.
                const int64_t passes = (-p + m_Size - 1) / m_Size;
                p += passes * m_Size;
                m_WrapPhase = static_cast<int32_t>((m_WrapPhase + (passes % a) * (a - (m_Size % a))) % a);
            }
            if (p >= m_Size) {
                const int64_t passes = p / m_Size;
                p -= passes * m_Size;
                m_WrapPhase = static_cast<int32_t>((m_WrapPhase + (passes % a) * (m_Size % a)) % a);
            }
        } else if (p < 0) {
            p = 0;
        }
        m_Position = p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
        break;
    }
    case eBuffer_End: {
        // The offset counts back from the end, so 4 in a buffer of 10 gives position 6. A negative
        // offset counts as 0, and one larger than the buffer gives position 0.
        int64_t p = static_cast<int64_t>(m_Size) - (offset > 0 ? offset : 0);
        m_Position = p > 0 ? static_cast<int32_t>(p) : 0;
        m_WrapPhase = 0;
        break;
    }
    default:
        break;
    }
    return m_Position;
}

void IBuffer::Resize(int newSize) {
    if (newSize < 0) newSize = 0;
    const int64_t alloc = static_cast<int64_t>(newSize) + m_Alignment;
    // A size that cannot be held, or a failed allocation, returns with the contents, position and
    // size untouched.
    if (alloc > INT32_MAX) return;
    auto* memory =
        static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(alloc), __FILE__, __LINE__, true));
    if (memory == nullptr) return;
    const uintptr_t a = static_cast<uintptr_t>(m_Alignment);
    auto* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory) + a - 1) & ~(a - 1));
    const int32_t keep = m_Size < newSize ? m_Size : newSize;
    if (keep > 0 && m_pData != nullptr) std::memcpy(data, m_pData, static_cast<size_t>(keep));
    // The old block goes only after its bytes are copied. A block that is not owned is left alone,
    // and the buffer owns the new one from here on.
    if (m_bOwnsMemory && m_pMemory != nullptr) MemoryManager::Free(m_pMemory);
    m_pMemory = memory;
    m_pData = data;
    m_bOwnsMemory = true;
    m_AllocSize = static_cast<int32_t>(alloc);
    m_Size = newSize;
    // A position that the smaller size leaves outside goes back to the start, not to the new end.
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_WrapPhase = 0;
    }
    int64_t used = m_UsedSize > m_Position ? m_UsedSize : m_Position;
    // Used bytes that were cut off no longer count: used size 8 in a buffer shrunk to 5 becomes 5.
    m_UsedSize = static_cast<int32_t>(used < m_Size ? used : m_Size);
}

int IBuffer::Write(const char* text) {
    static const char kNullText[2] = {4, 0};
    // m_Value serves as scratch space for the typed call and is released afterwards. That call is
    // virtual, so a Buffer_Fast answers -4 here.
    ZZConstString(&m_Value, text != nullptr ? text : kNullText);
    int result = Write(eBuffer_String, &m_Value);
    FREE_RValue(&m_Value);
    return result;
}

char* IBuffer::ReadString() {
    char* copy = nullptr;
    // The kind is checked as well as the return code, so only a real string is copied. The copy is
    // made before m_Value is released, as the text belongs to it.
    if (Read(eBuffer_String, &m_Value) == 0 && KindOf(m_Value) == VALUE_STRING)
        copy = ZZStrDup(RValue_StringText(m_Value) != nullptr ? RValue_StringText(m_Value) : "");
    FREE_RValue(&m_Value);
    return copy;
}

// ---------------------------------------------------------------------------
// Raw and absolute access
// ---------------------------------------------------------------------------

int IBuffer::WriteArray(int type, const uint8_t* bytes, int count) {
    // Starts at the position as it stands, with no alignment. Data that passes the end is refused
    // with -2 even in a wrap buffer; only a grow buffer makes room.
    if (type != eBuffer_U8) return -4;
    if (count < 0 || (bytes == nullptr && count > 0)) return -1;
    const int64_t end = static_cast<int64_t>(m_Position) + count;
    if (end > m_Size) {
        if (m_Format != eBuffer_Format_Grow) return -2;
        const int64_t doubled = static_cast<int64_t>(m_Size) * 2;
        // Takes the larger of double the size and the exact need: size 4, position 3 and 10 bytes
        // give 13, not 8. The check below includes the alignment bytes that Resize adds.
        const int64_t grown = doubled > end ? doubled : end;
        if (grown + m_Alignment > INT32_MAX) return -2;
        Resize(static_cast<int>(grown));
        if (m_Size < end) return -2;
    }
    if (count > 0) std::memcpy(m_pData + m_Position, bytes, static_cast<size_t>(count));
    m_Position = static_cast<int32_t>(end);
    RaiseUsedSize(m_Position);
    return 0;
}

void IBuffer::Peek(int offset, int type, RValue* result) {
    // Returns without touching the result, so the caller keeps what it passed in. An unknown type,
    // in contrast, sets it to 0.
    if (offset < 0 || m_pData == nullptr || m_Size <= 0) return;
    if (type < 1 || type > 13) {
        SetNumber(result, 0.0);
        return;
    }
    const bool wrap = m_Format == eBuffer_Format_Wrap;
    int64_t at = offset;
    if (wrap) at %= m_Size;
    if (type == eBuffer_String || type == eBuffer_Text) {
        if (at > m_Size) return;
        const size_t room = static_cast<size_t>(m_Size - at);
        const char* start = reinterpret_cast<const char*>(m_pData + at);
        const size_t len = ZZstrnlen(start, room);
        // The bounded copy adds a NUL, so text that runs to the end of the memory is still
        // terminated. An offset equal to the size yields an empty string.
        std::string text(start, len);
        FREE_RValue(result);
        ZZCreateString(result, text.c_str());
        return;
    }
    const int n = SizeOf(type);
    uint8_t bytes[8];
    if (at + n > m_Size) {
        if (!wrap) return;
        for (int i = 0; i < n; ++i) bytes[i] = m_pData[(at + i) % m_Size];
    } else {
        std::memcpy(bytes, m_pData + at, static_cast<size_t>(n));
    }
    Decode(type, bytes, result);
}

void IBuffer::Poke(int offset, int type, RValue* value) {
    if (offset < 0 || m_pData == nullptr || m_Size <= 0) return;
    uint8_t scalar[8];
    const char* text = nullptr;
    const int n = Encode(type, value, scalar, &text);
    if (n < 0) return;
    const uint8_t* bytes = text != nullptr ? reinterpret_cast<const uint8_t*>(text) : scalar;
    int64_t at = offset;
    if (m_Format == eBuffer_Format_Wrap) {
        at %= m_Size;
        // Wraps byte by byte: with size 10, four bytes at offset 8 land at 8, 9, 0 and 1. The used
        // size then becomes 10, since at + n is 12 and is held to the size.
        for (int i = 0; i < n; ++i) m_pData[(at + i) % m_Size] = bytes[i];
    } else {
        // An element that does not fit is dropped whole, and a grow buffer is not enlarged here.
        if (at + n > m_Size) return;
        std::memcpy(m_pData + at, bytes, static_cast<size_t>(n));
    }
    RaiseUsedSize(at + n);
}

void IBuffer::Fill(int offset, int size, int type, RValue* value, int stride, bool zeroGaps) {
    if (m_Size <= 0 || m_pData == nullptr || type < 1 || type > 13) return;
    uint8_t scalar[8];
    const char* text = nullptr;
    int n;
    if (type <= eBuffer_S32) {
        // Every integer type takes the value as a 32-bit integer.
        const int32_t i = ZZGetInt32(value, 0);
        n = SizeOf(type);
        // Copies the low n bytes, which come first in little-endian order.
        std::memcpy(scalar, &i, static_cast<size_t>(n));
    } else {
        n = Encode(type, value, scalar, &text);
    }
    const uint8_t* bytes = text != nullptr ? reinterpret_cast<const uint8_t*>(text) : scalar;
    const bool wrap = m_Format == eBuffer_Format_Wrap;
    int64_t start = offset;
    // A negative size means the length of the whole buffer. Without wrap the region is then cut at
    // the end of the memory; with wrap it may run past it, and each access is taken modulo the
    // size.
    int64_t length = size < 0 ? m_Size : size;
    if (wrap) {
        start %= m_Size;
        // The remainder of a negative number is negative in C++, so -3 in a buffer of 10 becomes
        // 7.
        if (start < 0) start += m_Size;
    } else {
        if (start < 0 || start >= m_Size) return;
        if (start + length > m_Size) length = m_Size - start;
    }
    const int64_t end = start + length;
    // A positive stride shorter than the element cuts the element to the stride, so neighbours do
    // not overlap. An empty text has no bytes and ends the fill here.
    const int64_t element = stride > 0 ? (n < stride ? n : stride) : n;
    if (element <= 0) return;
    const int64_t a = m_Alignment;
    auto at = [&](int64_t p) -> uint8_t& { return m_pData[wrap ? p % m_Size : p]; };
    auto raise = [&](int64_t e) { RaiseUsedSize(e); };
    // With a positive stride the elements start exactly at the offset. Otherwise they follow the
    // buffer's alignment: offset 1 with alignment 4 starts at 4.
    int64_t p = stride > 0 ? start : ((start + a - 1) / a) * a;
    if (zeroGaps)
        for (int64_t g = start; g < p && g < end; ++g) at(g) = 0;
    while (p + element <= end) {
        for (int64_t i = 0; i < element; ++i) at(p + i) = bytes[i];
        raise(p + element);
        int64_t next = stride > 0 ? p + stride : (((p + element) + a - 1) / a) * a;
        if (next <= p) break;
        // Stops before the gap is cleared, so bytes after the last whole element keep their
        // content. For 2-byte elements, alignment 4 and a region from 1 to 13, elements go to 4
        // and 8; 12 does not fit, and 10 and 11 stay as they were.
        if (next + element > end) break;
        if (zeroGaps) {
            for (int64_t g = p + element; g < next; ++g) at(g) = 0;
            if (next > p + element) raise(next);
        }
        p = next;
    }
}

// Moves raw bytes from the current position and returns how many were taken, which may be fewer
// than asked. A count of zero still raises the used size to the position.
int IBuffer::Write(const void* bytes, int elementSize, int count) {
    if (bytes == nullptr) return 0;
    const int64_t n = static_cast<int64_t>(elementSize) * count;
    if (n <= 0) {
        RaiseUsedSize(m_Position);
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_Format == eBuffer_Format_Grow) {
        const int64_t end = static_cast<int64_t>(m_Position) + n;
        if (end + m_Alignment > INT32_MAX) return 0;
        // Grows to exactly the bytes needed, unlike the typed write, which doubles.
        if (end > m_Size) Resize(static_cast<int>(end));
        if (end > m_Size) return 0;
        std::memcpy(m_pData + m_Position, src, static_cast<size_t>(n));
        m_Position = static_cast<int32_t>(end);
        RaiseUsedSize(end);
        return static_cast<int>(n);
    }
    if (m_Size <= 0 || m_pData == nullptr) return 0;
    if (m_Format == eBuffer_Format_Wrap) {
        // A seek may have left the position at or past the end, so it is brought into range first.
        int64_t p = m_Position % m_Size;
        for (int64_t i = 0; i < n; ++i) {
            m_pData[p] = src[i];
            if (++p >= m_Size) {
                // Passing the end means that the memory up to it has been written. The final
                // position alone would give too small a used size.
                RaiseUsedSize(m_Size);
                p = 0;
            }
        }
        m_Position = static_cast<int32_t>(p);
        RaiseUsedSize(p);
        return static_cast<int>(n);
    }
    if (m_Position >= m_Size) return 0;
    // The other formats take what fits: 8 bytes at position 6 of a 10-byte buffer move 4 and
    // return 4.
    const int64_t moved = n < m_Size - m_Position ? n : m_Size - m_Position;
    std::memcpy(m_pData + m_Position, src, static_cast<size_t>(moved));
    m_Position += static_cast<int32_t>(moved);
    RaiseUsedSize(m_Position);
    return static_cast<int>(moved);
}

// The limit is the size of the memory, not the used size, so bytes never written can be read too.
// A wrap buffer delivers the full count and repeats its contents when asked for more than its
// size.
int IBuffer::Read(void* bytes, int elementSize, int count) {
    const int64_t n = static_cast<int64_t>(elementSize) * count;
    if (n < 1 || bytes == nullptr || m_Size <= 0 || m_pData == nullptr) return 0;
    auto* dst = static_cast<uint8_t*>(bytes);
    if (m_Format == eBuffer_Format_Wrap) {
        int64_t p = m_Position % m_Size;
        for (int64_t i = 0; i < n; ++i) {
            dst[i] = m_pData[p];
            if (++p >= m_Size) p = 0;
        }
        m_Position = static_cast<int32_t>(p);
        return static_cast<int>(n);
    }
    if (m_Position >= m_Size) return 0;
    const int64_t moved = n < m_Size - m_Position ? n : m_Size - m_Position;
    std::memcpy(dst, m_pData + m_Position, static_cast<size_t>(moved));
    m_Position += static_cast<int32_t>(moved);
    return static_cast<int>(moved);
}

// ---------------------------------------------------------------------------
// Buffer_Fast
// ---------------------------------------------------------------------------

int Buffer_Fast::Write(int type, RValue* value) {
    // Only unsigned bytes pass; other types answer -4 and leave position and memory alone.
    if (type != eBuffer_U8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    if (m_UsedSize < m_Position + 1) m_UsedSize = m_Position + 1;
    m_pData[m_Position++] = static_cast<uint8_t>(ZZGetInt32(value, 0));
    return 0;
}

int Buffer_Fast::Read(int type, RValue* result) {
    SetNumber(result, 0.0);
    if (type != eBuffer_U8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    // The byte is given as a real, where the base class gives a 32-bit integer. At the end the
    // result stays 0 with code -2, not the base class's -3 with code -1.
    SetNumber(result, m_pData[m_Position++]);
    return 0;
}

void Buffer_Fast::Peek(int offset, int type, RValue* result) {
    // Sets 0 first, so a wrong type or an offset out of range reads as 0, whereas the base class
    // leaves the result unchanged for an offset it rejects.
    SetNumber(result, 0.0);
    if (type == eBuffer_U8 && offset >= 0 && offset < m_Size) SetNumber(result, m_pData[offset]);
}

void Buffer_Fast::Poke(int offset, int type, RValue* value) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
    m_pData[offset] = static_cast<uint8_t>(ZZGetInt32(value, 0));
    // Poking beyond the used bytes raises the mark past the gap: offset 7 makes the used size 8,
    // whether or not earlier bytes were written.
    if (m_UsedSize < offset + 1) m_UsedSize = offset + 1;
}
