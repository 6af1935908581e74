// Pieces shared by the script views of sequence objects: the signature of a
// property's getter and setter, the array index each receives, the check of
// scalar properties, and the values they answer. Getters take the index in
// args[0]; setters the value in args[0] and the index in args[1]
// (ARRAY_INDEX_NO_INDEX without one).
#pragma once

#include "core/array.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"

#include <cstdint>

#define VQ_PROP(name) RValue& name(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args)

namespace seqview {

inline constexpr const char* kNotArray = "trying to index a property which is not an array";

inline int32_t GetIndex(int argc, RValue** args) {
    if (argc < 1 || args == nullptr || args[0] == nullptr) return ARRAY_INDEX_NO_INDEX;
    return static_cast<int32_t>(args[0]->v64);
}
inline int32_t SetIndex(RValue** args) {
    if (args == nullptr || args[1] == nullptr) return ARRAY_INDEX_NO_INDEX;
    return static_cast<int32_t>(args[1]->v64);
}

// A scalar property: an index is an error.
inline bool NoIndexGet(int argc, RValue** args) {
    if (GetIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return false;
    }
    return true;
}
inline bool NoIndexSet(RValue** args) {
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return false;
    }
    return true;
}

inline RValue& Real(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
    return r;
}
inline RValue& Object(RValue& r, ZZObjectBase* o) {
    FREE_RValue(&r);
    r.pObj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}
// The object, or -1 when there is none.
inline RValue& ObjectOr(RValue& r, ZZObjectBase* o) { return o != nullptr ? Object(r, o) : Real(r, -1); }
inline double ToReal(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v); }
inline float ToFloat(const RValue* v) { return static_cast<float>(ToReal(v)); }

// Makes the result a new empty array owned by the current array owner.
inline void NewArray(RValue& result) {
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
// The result becomes an array of the numbers (filled from the end, so it grows once).
inline void NewArray(RValue& result, const double* values, int n) {
    NewArray(result);
    for (int i = n - 1; i >= 0; --i) {
        RValue v{};
        RValue_SetReal(v, values[i]);
        SET_RValue_Array(&result, &v, nullptr, i);
    }
}

}  // namespace seqview
