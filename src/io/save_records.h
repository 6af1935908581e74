// Typed writes and bounded reads for the records of a saved game (instances,
// rooms, layers, the game-wide values). Each value goes through a number value
// on its way, as the buffer's typed access wants. A reader stops at the first
// read past the end and remembers it; counts are checked against the bytes that
// remain before anything is made from them.
#pragma once

#include "core/value_convert.h"
#include "io/buffer.h"

#include <cstdint>

struct SaveRecordWriter {
    IBuffer* b;
    void Num(int type, double value) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = value;
        b->Write(type, &v);
    }
    void S32(int32_t value) { Num(eBuffer_S32, value); }
    void U32(uint32_t value) { Num(eBuffer_U32, value); }
    void F32(float value) { Num(eBuffer_F32, value); }
    void F64(double value) { Num(eBuffer_F64, value); }
    void Bool(bool value) { S32(value ? 1 : 0); }
    void Str(const char* text) { b->Write(text); }
};

struct SaveRecordReader {
    IBuffer* b;
    bool ok = true;
    double Num(int type) {
        if (!ok) return 0;
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        if (b->Read(type, &v) != 0) {
            ok = false;
            return 0;
        }
        const double d = REAL_RValue_Ex(&v);
        FREE_RValue(&v);
        return d;
    }
    int32_t S32() { return static_cast<int32_t>(Num(eBuffer_S32)); }
    uint32_t U32() { return static_cast<uint32_t>(static_cast<int64_t>(Num(eBuffer_U32))); }
    float F32() { return static_cast<float>(Num(eBuffer_F32)); }
    double F64() { return Num(eBuffer_F64); }
    bool Bool() { return S32() != 0; }
    // A copy of the text (freed with MemoryManager::Free), or null at the end of the bytes.
    char* Str() {
        if (!ok) return nullptr;
        char* s = b->ReadString();
        if (s == nullptr) ok = false;
        return s;
    }
    int64_t Remaining() const { return static_cast<int64_t>(b->m_Size) - b->m_Position; }
    // A count of records of at least minBytes each: negative reads as 0; one the
    // remaining bytes cannot hold fails the reader.
    int32_t Count(int32_t minBytes) {
        const int32_t n = S32();
        if (!ok || n <= 0) return 0;
        if (static_cast<int64_t>(n) * minBytes > Remaining()) {
            ok = false;
            return 0;
        }
        return n;
    }
};
