#include "io/value_serialise.h"

#include "core/array.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/buffer.h"

#include <cstring>

namespace {

void MakeUndefined(RValue* v) {
    v->v64 = 0;
    v->kind = VALUE_UNDEFINED;
}

// ---- writing ----

// Writes the scratch value as the type; the scratch holds no reference.
bool WriteScratch(IBuffer* b, int type, int64_t bits, uint32_t kind) {
    b->m_Value.v64 = bits;
    b->m_Value.flags = 0;
    b->m_Value.kind = kind;
    const int result = b->Write(type, &b->m_Value);
    MakeUndefined(&b->m_Value);
    return result == 0;
}

bool WriteNumber(IBuffer* b, int type, double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return WriteScratch(b, type, bits, VALUE_REAL);
}

// The arrays being written, innermost last: an array met again inside itself is
// a cycle.
struct WritePath {
    const RefDynamicArrayOfRValue* arrays[VALUE_SERIALISE_MAX_DEPTH];
    int32_t depth = 0;

    bool Contains(const RefDynamicArrayOfRValue* a) const {
        for (int32_t i = 0; i < depth; ++i)
            if (arrays[i] == a) return true;
        return false;
    }
};

bool SerialiseValue(const RValue* v, IBuffer* b, WritePath& path) {
    const uint32_t kind = KindOf(*v);
    if (kind == VALUE_ARRAY &&
        (path.depth >= VALUE_SERIALISE_MAX_DEPTH || (v->pRefArray != nullptr && path.Contains(v->pRefArray))))
        return WriteNumber(b, eBuffer_U32, VALUE_UNDEFINED);

    bool ok = WriteNumber(b, eBuffer_U32, static_cast<double>(v->kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        ok = ok && WriteNumber(b, eBuffer_F64, v->val);
        break;
    case VALUE_STRING:
        ok = ok && b->Write(v->pRefString != nullptr ? v->pRefString->m_thing : nullptr) == 0;
        break;
    case VALUE_ARRAY: {
        // An array without a record is written with a count of 0: the reader
        // always takes a count after the array kind.
        RefDynamicArrayOfRValue* arr = v->pRefArray;
        const int32_t length = arr != nullptr && arr->m_Array != nullptr ? arr->m_length : 0;
        ok = ok && WriteNumber(b, eBuffer_S32, length);
        if (length == 0) break;
        path.arrays[path.depth++] = arr;
        for (int32_t i = 0; ok && i < length; ++i) ok = SerialiseValue(&arr->m_Array[i], b, path);
        --path.depth;
        break;
    }
    case VALUE_PTR:
        // An address means nothing outside this run; its bits are not written.
        ok = ok && WriteScratch(b, eBuffer_U64, 0, VALUE_INT64);
        break;
    case VALUE_INT64:
    case VALUE_REF:
        ok = ok && WriteScratch(b, eBuffer_U64, v->v64, VALUE_INT64);
        break;
    case VALUE_INT32:
        ok = ok && WriteNumber(b, eBuffer_S32, v->v32);
        break;
    default:
        break;
    }
    return ok;
}

// ---- reading ----

bool IsKnownKind(uint32_t kind) { return kind <= VALUE_REF || kind == VALUE_UNSET; }

// Reads one item of the type into the scratch value; false past the end (the
// scratch is then left undefined).
bool ReadScratch(IBuffer* b, int type) {
    if (b->Read(type, &b->m_Value) == 0) return true;
    FREE_RValue(&b->m_Value);
    return false;
}

int64_t Remaining(const IBuffer* b) { return static_cast<int64_t>(b->m_Size) - b->m_Position; }

bool DeSerialiseValue(RValue* v, IBuffer* b, int32_t depth);

// Reads count elements into a new array record held by v. Storage grows with
// what is actually read, so a count that the data does not back up costs no
// more than the data itself.
bool DeSerialiseArray(RValue* v, IBuffer* b, int32_t depth) {
    if (depth >= VALUE_SERIALISE_MAX_DEPTH) return false;
    if (!ReadScratch(b, eBuffer_S32)) return false;
    const int32_t count = b->m_Value.v32;
    MakeUndefined(&b->m_Value);
    // Every element takes at least its 4-byte kind word.
    if (count < 0 || count > Remaining(b) / 4) return false;

    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    v->pRefArray = arr;
    for (int32_t i = 0; i < count; ++i) {
        if (i >= arr->m_capacity) {
            int32_t capacity = arr->m_capacity < 8 ? 8 : arr->m_capacity * 2;
            if (capacity > count) capacity = count;
            void* storage = arr->m_Array;
            MemoryManager::SetLength(&storage, sizeof(RValue) * static_cast<size_t>(capacity), __FILE__, __LINE__);
            if (storage == nullptr) return false;
            arr->m_Array = static_cast<RValue*>(storage);
            arr->m_capacity = capacity;
        }
        RValue* cell = &arr->m_Array[i];
        cell->flags = 0;
        if (!DeSerialiseValue(cell, b, depth + 1)) return false;
        arr->m_length = i + 1;
    }
    return true;
}

bool DeSerialiseValue(RValue* v, IBuffer* b, int32_t depth) {
    v->v64 = 0;
    if (!ReadScratch(b, eBuffer_S32)) {
        MakeUndefined(v);
        return false;
    }
    const uint32_t kindWord = static_cast<uint32_t>(b->m_Value.v32);
    MakeUndefined(&b->m_Value);
    const uint32_t kind = kindWord & KIND_MASK;
    if (!IsKnownKind(kind)) {
        MakeUndefined(v);
        return false;
    }
    v->kind = kindWord;

    bool ok = true;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        ok = ReadScratch(b, eBuffer_F64);
        if (ok) v->val = b->m_Value.val;
        MakeUndefined(&b->m_Value);
        break;
    case VALUE_STRING: {
        ok = ReadScratch(b, eBuffer_String) && KindOf(b->m_Value) == VALUE_STRING;
        // A text that runs into the end of the memory without its NUL is cut off.
        ok = ok && b->m_Position <= b->m_Size;
        if (ok) {
            v->pRefString = nullptr;
            ZZCreateString(v, RValue_StringText(b->m_Value));
        }
        FREE_RValue(&b->m_Value);
        break;
    }
    case VALUE_ARRAY:
        ok = DeSerialiseArray(v, b, depth);
        break;
    case VALUE_PTR:
        // Pointers never come back from outside data.
        ok = ReadScratch(b, eBuffer_U64);
        MakeUndefined(&b->m_Value);
        MakeUndefined(v);
        break;
    case VALUE_INT64:
    case VALUE_REF:
        ok = ReadScratch(b, eBuffer_U64);
        if (ok) v->v64 = b->m_Value.v64;
        MakeUndefined(&b->m_Value);
        break;
    case VALUE_INT32:
        ok = ReadScratch(b, eBuffer_S32);
        if (ok) v->v32 = b->m_Value.v32;
        MakeUndefined(&b->m_Value);
        break;
    default:
        // Objects come back as an object kind without an object; the other
        // kinds carry no payload.
        break;
    }
    if (!ok) {
        FREE_RValue(v);
        MakeUndefined(v);
    }
    return ok;
}

}  // namespace

bool RValue::Serialise(IBuffer* buffer) const {
    WritePath path;
    return SerialiseValue(this, buffer, path);
}

bool RValue::DeSerialise(IBuffer* buffer) { return DeSerialiseValue(this, buffer, 0); }
