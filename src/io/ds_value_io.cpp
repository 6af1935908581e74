/*
 * Turns values into tagged records in a stream and back, and a whole stream into text. WriteValue
 * writes one layout; ReadValue reads that one and three older ones, chosen by the mode, and is
 * called again through ReadElements and ReadRows for nested arrays. Array counts are checked
 * against the bytes left before elements are read. The first failure sets g_dsReadFailed, after
 * which ReadValue consumes nothing until the caller clears the flag.
 */
#include "io/ds_value_io.h"

#include "core/array.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"

#include <cstdlib>
#include <cstring>

bool g_dsReadFailed = false;

namespace {

// Arrays inside arrays deeper than this are refused when read.
constexpr int kMaxArrayDepth = 200;
// Counts the array records being read at this moment. DepthScope lowers it on every return path;
// the 200th level is read and the 201st refused.
int g_readDepth = 0;

void SetReal(RValue* v, double d) {
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

void ReadText(RValue* value, CStream* stream) {
    char* text = nullptr;
    stream->ReadString(&text);
    ZZCreateString(value, text != nullptr ? text : "");
    if (text != nullptr) VQ_FREE(text);
}

void NewArray(RValue* value) {
    // Overwrites value without releasing it, so value must hold nothing that needs a release;
    // ReadValue frees it beforehand.
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    value->pRefArray = arr;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
}

// Reads count records into the array value from its index at.
void ReadElements(RValue* arrayValue, CStream* stream, int mode, int32_t count) {
    for (int32_t i = 0; i < count && !g_dsReadFailed; ++i) {
        RValue e{};
        e.kind = VALUE_UNDEFINED;
        ReadValue(&e, stream, mode);
        SET_RValue_Array(arrayValue, &e, nullptr, i);
        FREE_RValue(&e);
    }
}

// A count that the remaining bytes can hold, else the read fails.
bool CheckedCount(CStream* stream, int mode, int32_t* out) {
    const int32_t n = stream->ReadInteger();
    // With 20 bytes left and records of at least 4, a count of 5 passes and 6 fails, so a damaged
    // count cannot drive a long loop.
    if (!DS_CountFits(stream, n, DS_MinRecordBytes(mode))) {
        g_dsReadFailed = true;
        return false;
    }
    *out = n;
    return true;
}

// An array as rows: r rows of m records, each row an array in the outer one.
void ReadRows(RValue* value, CStream* stream, int mode, int32_t rows) {
    NewArray(value);
    for (int32_t r = 0; r < rows && !g_dsReadFailed; ++r) {
        int32_t m = 0;
        if (!CheckedCount(stream, mode, &m)) return;
        RValue row{};
        NewArray(&row);
        ReadElements(&row, stream, mode, m);
        SET_RValue_Array(value, &row, nullptr, r);
        FREE_RValue(&row);
    }
}

struct DepthScope {
    DepthScope() { ++g_readDepth; }
    ~DepthScope() { --g_readDepth; }
};

void ReadArray(RValue* value, CStream* stream, int mode) {
    DepthScope depth;
    if (g_readDepth > kMaxArrayDepth) {
        g_dsReadFailed = true;
        return;
    }
    // Each row needs at least its own count.
    int32_t n = 0;
    if (mode == DS_READ_CURRENT) {
        if (!CheckedCount(stream, mode, &n)) return;
        NewArray(value);
        ReadElements(value, stream, mode, n);
        return;
    }
    if (!CheckedCount(stream, mode, &n)) return;
    // One row of 3 becomes a flat array of 3, while two rows of 3 become an array holding two
    // arrays. DS_READ_FIRST does not come through here and keeps even a single row nested.
    if (mode == DS_READ_ROWS && n == 1) {
        int32_t m = 0;
        if (!CheckedCount(stream, mode, &m)) return;
        NewArray(value);
        ReadElements(value, stream, mode, m);
        return;
    }
    ReadRows(value, stream, mode, n);
}

}  // namespace

int DS_ReadModeFor(int32_t header, bool legacy) {
    // The legacy flag wins over the header. Otherwise the last two digits decide: 102 and 202 both
    // give DS_READ_ROWS, 103 and 203 DS_READ_CURRENT.
    if (legacy) return DS_READ_LEGACY;
    switch (header % 100) {
    case 1: return DS_READ_FIRST;
    case 2: return DS_READ_ROWS;
    default: return DS_READ_CURRENT;
    }
}

void WriteValue(CStream* stream, const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    stream->WriteInteger(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        stream->WriteReal(value->val);
        break;
    case VALUE_STRING:
        stream->WriteString(RValue_StringText(*value));
        break;
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* arr = value->pRefArray;
        // An array value without storage is written with count 0, so it reads back as an empty
        // array.
        const int32_t n = arr != nullptr && arr->m_Array != nullptr ? arr->m_length : 0;
        stream->WriteInteger(n);
        for (int32_t i = 0; i < n; ++i) WriteValue(stream, &arr->m_Array[i]);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        stream->WriteInteger64(value->v64);
        break;
    case VALUE_INT32:
        stream->WriteInteger(value->v32);
        break;
    case VALUE_UNDEFINED:
        break;
    default:
        // The tag is already in the stream and no payload follows it. ReadValue's default branch
        // also takes just the tag, so later records still line up.
        dbg_csol->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(value->kind));
        break;
    }
}

void ReadValue(RValue* value, CStream* stream, int mode) {
    FREE_RValue(value);
    if (g_dsReadFailed) return;
    const int32_t kind = stream->ReadInteger();
    if (mode == DS_READ_LEGACY) {
        // Kind, number and text are always there; the text is the value.
        stream->ReadReal();
        ReadText(value, stream);
        return;
    }
    if (mode == DS_READ_FIRST) {
        // In this layout reals, strings and arrays carry a payload; the other tags stand alone, so
        // nothing more is read for them.
        switch (kind) {
        case VALUE_REAL: SetReal(value, stream->ReadReal()); return;
        case VALUE_STRING: ReadText(value, stream); return;
        case VALUE_ARRAY: {
            DepthScope depth;
            int32_t r = 0;
            if (g_readDepth > kMaxArrayDepth || !CheckedCount(stream, mode, &r)) {
                g_dsReadFailed = true;
                return;
            }
            ReadRows(value, stream, mode, r);
            return;
        }
        // Kinds that hold no reference keep the kind with payload 0; the others
        // would point at nothing, so they read as undefined.
        case VALUE_PTR:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            value->v64 = 0;
            value->flags = 0;
            value->kind = static_cast<uint32_t>(kind);
            return;
        default:
            return;
        }
    }
    switch (kind) {
    case VALUE_REAL:
        SetReal(value, stream->ReadReal());
        break;
    case VALUE_BOOL:
        SetReal(value, stream->ReadReal());
        // A bool is stored as a double, so it is read like a real and then given its own kind.
        value->kind = VALUE_BOOL;
        break;
    case VALUE_STRING:
        ReadText(value, stream);
        break;
    case VALUE_ARRAY:
        ReadArray(value, stream, mode);
        break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        // Eight bytes are consumed for a pointer too, though its value is dropped, so that the
        // next record starts in the right place.
        value->v64 = stream->ReadInteger64();
        // An address never comes back from a text: a pointer reads as null.
        if (kind == VALUE_PTR) value->v64 = 0;
        value->flags = 0;
        value->kind = static_cast<uint32_t>(kind);
        break;
    case VALUE_INT32:
        // Clears all 64 bits first, since the 32-bit store below does not cover the upper half.
        value->v64 = 0;
        value->v32 = stream->ReadInteger();
        value->flags = 0;
        value->kind = VALUE_INT32;
        break;
    case VALUE_UNDEFINED:
        break;
    default:
        dbg_csol->Output("Attempting to ReadValue for unsupported type %d\n", kind);
        break;
    }
}

char* DS_StreamText(const CStream& stream) {
    char* text = nullptr;
    stream.ConvertToString(&text);
    if (text == nullptr) {
        // Allocated with VQ_ALLOC so that DS_FreeText can release this text and a converted one in
        // the same way.
        text = static_cast<char*>(VQ_ALLOC(1, true));
        if (text != nullptr) text[0] = '\0';
    }
    return text;
}

void DS_FreeText(char* text) {
    if (text != nullptr) VQ_FREE(text);
}
