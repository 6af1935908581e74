// Conversions to numbers, primitives and strings, value identity, the instance
// test, "@@typeof@@", "@@instanceof@@" and the default text of a struct.
#include "vm/js_conversions.h"

#include "core/arguments.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/utf8.h"
#include "core/number_parse.h"
#include "core/value_convert.h"
#include "vm/instance_model.h"
#include "vm/error.h"
#include "vm/method_calls.h"
#include "vm/native_errors.h"
#include "vm/object_model.h"
#include "vm/struct_construction.h"
#include "core/unicode_categories.h"
#include "core/variable_names.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Number, string, undefined, int32, int64, null, bool and ref.
constexpr uint32_t kPrimitiveKinds = 0xB4A3;

// The bound on k comes first because shifting a 32-bit value by 32 or more is undefined, and a
// kind may lie above 31. Kind 13 gives 0xB4A3 >> 13 = 5, whose low bit is set, so it is primitive;
// kind 6 gives 722, which is even, so it is not.
inline bool IsPrimitive(const RValue& v) {
    const uint32_t k = KindOf(v);
    return k < 32 && ((kPrimitiveKinds >> k) & 1u) != 0;
}

// Writes over the slot without releasing what it held, as SetUnset and SetUndefined do too. A slot
// that may hold a counted value has to go through FREE_RValue first.
void SetNumber(RValue* out, double d) {
    out->val = d;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

void SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

// All payload bits but the sign set.
double NotANumber() {
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A value that releases what it holds when the scope ends.
struct OwnedValue {
    RValue v;
    // Starting as undefined lets a function return early, before anything was stored, and still
    // run the destructor on a valid value.
    OwnedValue() { SetUndefined(&v); }
    ~OwnedValue() { FREE_RValue(&v); }
    // A copy would hold the same payload and release it a second time.
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
};

// ---- number to text ----

void AppendExponent(std::string& s, int e) {
    // The sign is split off so that the padding applies to the digits alone: -7 becomes -07 and 5
    // becomes 05. A positive exponent gets no plus sign.
    if (e < 0) {
        s += '-';
        e = -e;
    }
    // At least two digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", e);
    s += digits;
}

// The value of a number-like kind as a double.
double NumberOf(const RValue& v) {
    // Integers sit in the integer members of the value and must be converted; the default reads
    // the double directly, so it suits real and bool but not strings or objects.
    switch (KindOf(v)) {
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(v.v32);
    case VALUE_INT64:
        return static_cast<double>(v.v64);
    default:
        return v.val;
    }
}

// The text of a primitive (a value of one of the primitive kinds).
void PrimitiveToString(RValue* out, const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_STRING:
        COPY_RValue(out, &v);
        return;
    case VALUE_UNDEFINED:
        ZZCreateString(out, "undefined");
        return;
    case VALUE_NULL:
        ZZCreateString(out, "null");
        return;
    case VALUE_BOOL:
        ZZCreateString(out, v.val == 0.0 ? "false" : "true");
        return;
    default: {
        // The longest text JS_NumberToText makes has about 24 characters (sign, 17 digits, point,
        // exponent), so nothing is cut off here.
        char text[256];
        JS_NumberToText(NumberOf(v), text, sizeof text);
        ZZCreateString(out, text);
        return;
    }
    }
}

// Reads a member through the chain and calls it when it is callable, with self
// = its bound self or the object and other = the object. Gives the status of the
// call; *called tells whether a call happened.
int CallMember(ZZObjectBase* obj, const char* name, RValue* result, bool* called) {
    *called = false;
    // Holds the function until the call below has returned, since fn points into this value.
    OwnedValue member;
    F_JS_Object_Get(obj, &member.v, name);
    // A missing or uncallable member is not an error: the status is OK and *called stays false,
    // which lets the caller try another member.
    if (!JS_IsCallable(&member.v)) return JS_CONVERT_OK;
    auto* fn = static_cast<CScriptRef*>(member.v.pObj);
    ZZObjectBase* self = obj;
    if (KindOf(fn->m_boundThis) == VALUE_OBJECT && fn->m_boundThis.pObj != nullptr) self = fn->m_boundThis.pObj;
    *called = true;
    return Call_ScriptRef_Direct(self, obj, result, fn, 0, nullptr);
}

bool NameIsInternal(const char* name) { return name != nullptr && name[0] == '@' && name[1] == '@'; }

// Appends the text of a cell's value (read with accessors resolved); strings in
// quotes when quoted is set.
void AppendMemberText(std::string& text, ZZObjectBase* owner, RValue* cell, bool quoted) {
    OwnedValue read;
    CTextBuilder piece;
    // The counter is global and the text code reads it while appending, so every increment needs
    // its decrement. Lower does that on scope exit, including when the read below throws.
    if (quoted) ++g_incQuotesSTRING_RValue;
    struct Lower {
        bool on;
        ~Lower() {
            if (on) --g_incQuotesSTRING_RValue;
        }
    } lower{quoted};
    // The read may run an accessor for owner, so the value arrives in a holder of its own and the
    // cell is left alone.
    GET_RValue(&read.v, cell, owner, ARRAY_INDEX_NO_INDEX, false, false);
    StringBuffer_AppendRValue(&piece, &read.v);
    if (piece.m_pText != nullptr) text.append(piece.m_pText, static_cast<size_t>(piece.m_length));
}

constexpr char kRecursiveStruct[] = "\"Warning: recursive struct found\"";

bool IsVisitedStruct(const RValue& v) {
    // Guards against endless recursion: a struct that the string code reports as visited gets a
    // fixed text instead of being expanded again.
    return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr && STRING_HasBeenVisited(v.pObj);
}

}  // namespace

// ---- conversions ----

int F_JS_ToNumber(RValue* out, const RValue* value, bool int64Hex) {
    // Stores the result in out without releasing its old content. On a failed or unwinding
    // conversion of an object, out is left untouched.
    switch (KindOf(*value)) {
    case VALUE_REAL:
    // A bool keeps its state as a double in val, so it shares the path of a real.
    case VALUE_BOOL:
        SetNumber(out, value->val);
        return JS_CONVERT_OK;
    case VALUE_INT32:
    case VALUE_REF:
        SetNumber(out, static_cast<double>(value->v32));
        return JS_CONVERT_OK;
    case VALUE_INT64:
        SetNumber(out, static_cast<double>(value->v64));
        return JS_CONVERT_OK;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        SetNumber(out, 0.0);
        return JS_CONVERT_OK;
    case VALUE_OBJECT: {
        if (value->pObj == nullptr) return JS_CONVERT_FAILED;
        // Instances convert to their id directly; their valueOf is not consulted.
        if (value->pObj->m_kind == OBJECT_KIND_INSTANCE) {
            SetNumber(out, static_cast<double>(VMInstanceId(value->pObj)));
            return JS_CONVERT_OK;
        }
        OwnedValue primitive;
        // A successful result is of a primitive kind, so the call below goes one level deep and
        // ends.
        const int status = F_JS_ToPrimitive(&primitive.v, value, JS_HINT_NUMBER);
        if (status != JS_CONVERT_OK) return status;
        return F_JS_ToNumber(out, &primitive.v, int64Hex);
    }
    case VALUE_STRING:
        JS_TextToNumber(out, value->pRefString != nullptr ? value->pRefString->m_thing : nullptr, int64Hex);
        return JS_CONVERT_OK;
    // Remaining kinds, such as unset, leave out as the caller prepared it, so it must already hold
    // a valid value.
    default:
        return JS_CONVERT_OK;
    }
}

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint) {
    if (IsPrimitive(*value)) {
        COPY_RValue(out, value);
        return JS_CONVERT_OK;
    }
    if (KindOf(*value) == VALUE_OBJECT) {
        if (value->pObj == nullptr) return JS_CONVERT_FAILED;
        return F_JS_Object_DefaultValue(value->pObj, out, hint);
    }
    // ZZError may return instead of throwing, hence the failure status after it.
    ZZError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(KindOf(*value)));
    return JS_CONVERT_FAILED;
}

// Turns an object into a primitive by calling its conversion methods. The out value must be
// initialised, since the fallback below releases it. JS_CONVERT_UNWINDING passes straight up so
// that no further script runs while an exception is on its way.
int F_JS_Object_DefaultValue(ZZObjectBase* obj, RValue* out, int hint) {
    // Hints 0, 7 and 10 select the number order. Any other hint apart from the string one does
    // too, unless the object's class is Date, which prefers its text.
    bool stringHint;
    if (hint == JS_HINT_STRING)
        stringHint = true;
    else if (hint == 0 || hint == 7 || hint == 10)
        stringHint = false;
    else
        stringHint = obj->m_class != nullptr && std::strcmp(obj->m_class, "Date") == 0;

    // Calls the member; a primitive result goes to out.
    auto attempt = [&](const char* name, bool* done) -> int {
        *done = false;
        OwnedValue result;
        bool called = false;
        const int status = CallMember(obj, name, &result.v, &called);
        if (status == JS_CONVERT_UNWINDING) return status;
        // The result starts as undefined, which counts as primitive, so a method that returns
        // nothing still ends the search. A method that returns an object does not, and the next
        // one gets its turn.
        if (called && IsPrimitive(result.v)) {
            COPY_RValue(out, &result.v);
            *done = true;
        }
        return JS_CONVERT_OK;
    };

    bool done = false;
    // The string order falls back from toString to valueOf and fails when neither gives a
    // primitive.
    if (stringHint) {
        if (attempt("toString", &done) == JS_CONVERT_UNWINDING) return JS_CONVERT_UNWINDING;
        if (done) return JS_CONVERT_OK;
        if (attempt("valueOf", &done) == JS_CONVERT_UNWINDING) return JS_CONVERT_UNWINDING;
        return done ? JS_CONVERT_OK : JS_CONVERT_FAILED;
    }
    // The number order tries valueOf alone. Without a primitive from it the answer is NaN with an
    // OK status, not a failure.
    if (attempt("valueOf", &done) == JS_CONVERT_UNWINDING) return JS_CONVERT_UNWINDING;
    if (!done) {
        // SetNumber does not release, so the old content has to go first.
        FREE_RValue(out);
        SetNumber(out, NotANumber());
    }
    return JS_CONVERT_OK;
}

int F_JS_ToString(RValue* out, const RValue* value) {
    // Because out is released before value is read, the two must not be the same cell, and out
    // must hold a valid value on entry.
    FREE_RValue(out);
    SetUnset(out);
    if (IsPrimitive(*value)) {
        PrimitiveToString(out, *value);
        return JS_CONVERT_OK;
    }
    if (KindOf(*value) == VALUE_OBJECT) {
        OwnedValue primitive;
        const int status = F_JS_ToPrimitive(&primitive.v, value, JS_HINT_STRING);
        // On this way out, out remains unset.
        if (status != JS_CONVERT_OK) return status;
        PrimitiveToString(out, primitive.v);
        return JS_CONVERT_OK;
    }
    ZZCreateString(out, "[[unknown]]");
    return JS_CONVERT_OK;
}

// Formats by placing a decimal point among the shortest round-trip digits. For 1234.5 the
// scientific form is 1.2345e+03, so digits is 12345, the exponent 3 and decpt 4, which yields
// 1234.5.
void JS_NumberToText(double d, char* buffer, int size) {
    // With no room even for the terminator the buffer is not touched.
    if (size <= 0) return;
    std::string s;
    if (std::isnan(d)) {
        s = "NaN";
    } else if (std::isinf(d)) {
        s = d > 0 ? "Infinity" : "-Infinity";
    } else if (d == 0.0) {
        // Negative zero compares equal to 0.0 and so loses its sign here.
        s = "0";
    } else {
        // The shortest digits that read back, and the decimal point's position.
        char sci[64];
        // to_chars writes no terminator, so one byte is held back for it.
        const auto res = std::to_chars(sci, sci + sizeof sci - 1, d, std::chars_format::scientific);
        *res.ptr = '\0';
        const char* p = sci;
        if (*p == '-') {
            s += '-';
            ++p;
        }
        std::string digits;
        for (; *p != '\0' && *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
        // decpt counts the digits before the point; zero or less means that many zeros follow the
        // point before the first digit.
        const int decpt = exponent + 1;
        const int ndigits = static_cast<int>(digits.size());
        // Plain notation allows up to three zeros after the point and five trailing zeros. 0.0001
        // has decpt -3 and stays plain, while 0.00001 has -4 and becomes 1e-05. 100000 has one
        // digit and decpt 6 and stays plain; 1000000 has decpt 7 and becomes 1e06.
        if (decpt <= -4 || decpt > ndigits + 5) {
            s += digits[0];
            if (ndigits > 1) {
                s += '.';
                s.append(digits, 1, std::string::npos);
            }
            s += 'e';
            AppendExponent(s, decpt - 1);
        } else if (decpt <= 0) {
            // For 0.05 the digits are 5 and decpt is -1, so one zero goes in between.
            s += "0.";
            s.append(static_cast<size_t>(-decpt), '0');
            s += digits;
        } else if (decpt >= ndigits) {
            // For 1500 the digits are 15 and decpt is 4, so two zeros are added.
            s += digits;
            s.append(static_cast<size_t>(decpt - ndigits), '0');
        } else {
            s.append(digits, 0, static_cast<size_t>(decpt));
            s += '.';
            s.append(digits, static_cast<size_t>(decpt), std::string::npos);
        }
    }
    // Cuts the text to size - 1 characters and terminates it.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", s.c_str());
}

bool zzisinf(const RValue* value) {
    uint64_t bits;
    std::memcpy(&bits, &value->val, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

bool JS_SameValue(const RValue* a, const RValue* b) {
    // There is no conversion between kinds: an int32 1 and a real 1.0 are different values.
    if (KindOf(*a) != KindOf(*b)) return false;
    switch (KindOf(*a)) {
    case VALUE_REAL:
        // An exact comparison without tolerance: NaN differs from itself, and the two zeros are
        // equal.
        return a->val == b->val;
    case VALUE_INT32:
        return a->v32 == b->v32;
    case VALUE_INT64:
    case VALUE_REF:
        return a->v64 == b->v64;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return a->pObj == b->pObj;
    case VALUE_STRING: {
        const char* ta = a->pRefString != nullptr ? a->pRefString->m_thing : nullptr;
        const char* tb = b->pRefString != nullptr ? b->pRefString->m_thing : nullptr;
        // A missing text matches only another missing text; the check also keeps null away from
        // strcmp.
        if (ta == nullptr || tb == nullptr) return ta == tb;
        return std::strcmp(ta, tb) == 0;
    }
    default:
        return false;
    }
}

// Gives 1 for an instance, 0 for none and 2 when the function has no prototype object;
// F_JSInstanceOf reads the codes of its hook the same way.
int HasInstance(ZZObjectBase* function, RValue* value) {
    if (KindOf(*value) != VALUE_OBJECT) return 0;
    // Variable slot 0 of the function is taken as its prototype.
    const RValue* proto = function->InternalReadZZVar(0);
    if (proto == nullptr || KindOf(*proto) != VALUE_OBJECT) return 2;
    if (value->pObj == nullptr) return 0;
    // The walk starts at the value's prototype, not at the value, so the prototype object does not
    // count as an instance of its own function.
    for (ZZObjectBase* p = value->pObj->m_prototype; p != nullptr; p = p->m_prototype)
        if (p == proto->pObj) return 1;
    return 0;
}

// ---- built-ins ----

void F_JSTypeof(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    const char* name = "undefined";
    if (argc >= 1) {
        switch (KindOf(args[0])) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF:
            name = "number";
            break;
        case VALUE_STRING:
            name = "string";
            break;
        case VALUE_UNDEFINED:
        // Unset is accepted here, so asking for the type of a variable that does not exist raises
        // no error, unlike in F_JSInstanceOf.
        case VALUE_UNSET:
            name = "undefined";
            break;
        case VALUE_OBJECT:
            name = JS_IsCallable_Object(args[0].pObj) ? "function" : "object";
            break;
        case VALUE_NULL:
            name = "object";
            break;
        case VALUE_BOOL:
            name = "boolean";
            break;
        default:
            name = "[[unknown]]";
            break;
        }
    }
    ZZCreateString(&result, name);
}

void F_JSInstanceOf(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    // With too few arguments the result keeps what the caller put there.
    if (argc < 2) return;
    // The operands arrive reversed: args[0] is the function on the right, args[1] the value being
    // tested.
    if (KindOf(args[1]) == VALUE_UNSET) {
        JSThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (KindOf(args[0]) == VALUE_UNSET) {
        JSThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    // False is stored before the remaining checks, so each later exit, including one after a
    // ZZError that returns, leaves a valid bool.
    result.val = 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    if (KindOf(args[0]) != VALUE_OBJECT) {
        ZZError("Trying to look for instances of something which isn't an object");
        return;
    }
    ZZObjectBase* fn = args[0].pObj;
    if (fn == nullptr) return;
    // Must precede the cast to CScriptRef below, which is valid for callable objects alone.
    if (!JS_IsCallable_Object(fn)) {
        ZZError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    PFUNC_HASINSTANCE hook = static_cast<CScriptRef*>(fn)->m_hasInstance;
    if (hook == nullptr) {
        ZZError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    switch (hook(fn, &args[1])) {
    case 2:
        ZZError("Left-hand side of instanceof is not an object");
        break;
    case 1:
        result.val = 1.0;
        break;
    default:
        break;
    }
}

void F_VQL_Object_prototype_toString(RValue& result, CInstance* self, CInstance* /*other*/, int /*argc*/,
                                     RValue* /*args*/) {
    auto* obj = reinterpret_cast<ZZObjectBase*>(self);
    std::string text = "{ ";
    bool any = false;
    // Shared by both loops, so a comma also separates the last own member from the first one found
    // on the prototypes. With no members the text is two braces with two spaces between them.
    auto separate = [&]() {
        if (any) text += ", ";
        any = true;
    };

    if (obj != nullptr && obj->m_yyvarsMap != nullptr) {
        for (auto& e : *obj->m_yyvarsMap) {
            RValue* cell = e.m_value;
            if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) continue;
            // A negative index means there is no static slot to leave out.
            if (g_staticSlotIndex >= 0 && e.m_key == g_staticSlotIndex) continue;
            const char* name = Code_Variable_Find_Name(0, e.m_key);
            if (NameIsInternal(name)) continue;
            separate();
            text += name;
            text += " : ";
            // Undefined is written directly, without going through the accessor read.
            if (KindOf(*cell) == VALUE_UNDEFINED)
                text += "undefined";
            else if (IsVisitedStruct(*cell))
                text += kRecursiveStruct;
            else
                AppendMemberText(text, obj, cell, true);
        }
    }
    // After the own members, the prototypes contribute their accessor properties; methods and
    // plain values there are left out.
    for (ZZObjectBase* p = obj != nullptr ? obj->m_prototype : nullptr; p != nullptr; p = p->m_prototype) {
        if (p->m_yyvarsMap == nullptr) continue;
        for (auto& e : *p->m_yyvarsMap) {
            RValue* cell = e.m_value;
            if (cell == nullptr || KindOf(*cell) != VALUE_OBJECT || cell->pObj == nullptr ||
                cell->pObj->m_kind != OBJECT_KIND_PROPERTY)
                continue;
            const char* name = Code_Variable_Find_Name(0, e.m_key);
            if (NameIsInternal(name)) continue;
            separate();
            text += name;
            text += " : ";
            // The accessor below is read with obj as owner, not p, so it works on the struct being
            // printed, and its strings get no added quotes.
            if (IsVisitedStruct(*cell))
                text += kRecursiveStruct;
            else
                AppendMemberText(text, obj, cell, false);
        }
    }
    text += " }";
    ZZCreateString(&result, text.c_str());
}
