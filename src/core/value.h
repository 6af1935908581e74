// The script value: 16 bytes holding a payload, a flags word and a kind word.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class ZZObjectBase;
class CInstance;
class IBuffer;
struct RefDynamicArrayOfRValue;
template <typename T> struct _RefThing;
using RefString = _RefThing<const char*>;

// Value kinds: the low 24 bits of the kind word.
enum : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t KIND_MASK = 0x00FFFFFF;
// Kinds that hold a counted or collected reference: string, array, object.
constexpr uint32_t MASK_KIND_RVALUE = 0x46;
// Flag bit on a pointer value: the value owns the pointed-to object.
constexpr uint32_t RVALUE_FLAG_OWNED_PTR = 0x8;
// The reference stamp of element-cell pointers starts here and moves by this step
// each time a reader validates one. Both keep the low four bits clear, so a stamp
// never carries the owned-pointer flag.
constexpr uint32_t RVALUE_REF_STAMP_INITIAL = 0x5E3A7C10u;
constexpr uint32_t RVALUE_REF_STAMP_STEP = 0x10u;
// The array index that means "the whole value, no element".
constexpr int32_t ARRAY_INDEX_NO_INDEX = INT32_MIN;

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RefString* pRefString;
        RefDynamicArrayOfRValue* pRefArray;
        ZZObjectBase* pObj;
    };
    uint32_t flags;
    uint32_t kind;

    // Writes the value to the buffer at its position / reads one value from it
    // (core/value_serialise.cpp). False when the buffer refused a write or held
    // no well-formed value.
    // Defined with the byte buffers (io).
    bool Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

inline uint32_t KindOf(const RValue& v) { return v.kind & KIND_MASK; }
// Makes v the real number d; whatever v held must already be released. The 16
// bytes go out in one store: a built-in's result is copied whole to the stack
// as it returns, and a read that spans two smaller writes waits for both.
inline void RValue_SetReal(RValue& v, double d) {
    static_assert(VALUE_REAL == 0, "a real value is its payload followed by zeros");
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&v), _mm_castpd_si128(_mm_set_sd(d)));
#else
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
#endif
}
// True when the kind holds a string, array or object reference.
inline bool KindHoldsRef(uint32_t kind) {
    uint32_t k = kind & KIND_MASK;
    return k < 32 && (((1u << k) & MASK_KIND_RVALUE) != 0);
}

// Objects that a pointer value may own (flag RVALUE_FLAG_OWNED_PTR): releasing
// the value destroys the object through its virtual destructor.
class CValueOwnedObject {
public:
    virtual ~CValueOwnedObject() = default;
};

// Getter and setter shape of property objects.
using PFUNC_VQLScript = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);

// ---- globals of the value layer (main-thread state) ----
extern uint8_t g_fCopyOnWriteEnabled;
extern int64_t g_CurrentArrayOwner;
extern ZZObjectBase* g_pGetRValueContainer;
extern ZZObjectBase* g_pArraySetContainer;
extern ZZObjectBase* g_pGlobal;
extern uint32_t g_flagBitPattern;
// Moves the reference stamp on by its step, passing over 0 so that a plain pointer
// value (flags 0) never carries a valid stamp.
inline void RValue_AdvanceRefStamp() {
    g_flagBitPattern += RVALUE_REF_STAMP_STEP;
    if (g_flagBitPattern == 0) g_flagBitPattern = RVALUE_REF_STAMP_STEP;
}
extern bool g_fIndexOutOfRange;
extern int32_t g_nIndexOutOfRange1;
extern int32_t g_nIndexOutOfRange2;
extern int32_t g_nMaxIndexRange1;
extern int32_t g_nMaxIndexRange2;

// ---- value operations ----
void RValue_ReleaseRef(RValue* v);
void RValue_CopyReference(RValue* dest, const RValue* src);
void COPY_RValue(RValue* dest, const RValue* src);
void SET_RValue_Property(RValue* dest, const RValue* src, ZZObjectBase* self, int index);
void GET_RValue_Property(RValue* result, const RValue* src, ZZObjectBase* self, int index);
bool GET_RValue(RValue* result, RValue* value, ZZObjectBase* self, int index, bool prepareForWrite, bool partOfSet);
void SET_RValue(RValue* dest, RValue* src, ZZObjectBase* self, int index);
void RVALUE_GC(RValue* v, uint32_t* markMap, int numSlots);

// Whether releasing a value of the kind and flags has anything to do: it holds a
// reference, or a pointer that owns its object. The kinds that hold nothing
// (numbers, most often) are told apart by one test.
inline bool ValueNeedsRelease(uint32_t kind, uint32_t flags) {
    const uint32_t k = kind & KIND_MASK;
    if (k >= 32 || ((1u << k) & (MASK_KIND_RVALUE | (1u << VALUE_PTR))) == 0) return false;
    return k != VALUE_PTR || (flags & RVALUE_FLAG_OWNED_PTR) != 0;
}

// Release a value of any kind and leave it undefined: the common "free this cell" step.
inline void FREE_RValue(RValue* v) {
    if (ValueNeedsRelease(v->kind, v->flags)) RValue_ReleaseRef(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}
