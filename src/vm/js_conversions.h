// Conversions of values to numbers, primitives and strings in the manner of the
// object model, the identity test of values, the instance test of function
// objects, the internal "@@typeof@@" and "@@instanceof@@" built-ins and the
// default text of a struct.
#pragma once

#include "core/value.h"

class ZZObjectBase;
class CInstance;

// Status of the conversions: done, failed (no primitive could be had), or an
// exception is unwinding and the caller must return at once.
enum : int {
    JS_CONVERT_OK = 0,
    JS_CONVERT_FAILED = 1,
    JS_CONVERT_UNWINDING = 2,
};

// Hints of the default-value conversion: 1 string; 0, 7 and 10 number; any other
// value string for an object of class "Date" and number for the rest.
enum : int {
    JS_HINT_NUMBER = 0,
    JS_HINT_STRING = 1,
};

// Out becomes the value read as a number. Hexadecimal texts whose value needs
// more than 32 bits, or any hexadecimal text when int64Hex is set, give an int64.
// Objects other than instances convert through their primitive (hint number).
// Kinds without a number (arrays, pointers, vectors, accessors, iterators,
// unset) leave out unchanged.
int F_JS_ToNumber(RValue* out, const RValue* value, bool int64Hex);
// Out becomes a counted copy of a primitive value (number, string, undefined,
// int32, int64, null, bool, ref) or the default value of an object. Any other
// kind raises "unhandled type for F_JS_ToPrimitive (%d)" and fails.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
// The primitive of an object through its "toString" and "valueOf" members.
int F_JS_Object_DefaultValue(ZZObjectBase* obj, RValue* out, int hint);
// Out (released and made unset first) becomes a string; a failed conversion
// leaves it unset.
int F_JS_ToString(RValue* out, const RValue* value);
// The shortest text that reads back to the same double ("NaN", "Infinity",
// "-Infinity" and "0" for the special values); the buffer holds 256 bytes.
void JS_NumberToText(double d, char* buffer, int size);

// True when every exponent bit of the payload, read as a double, is set.
bool zzisinf(const RValue* value);
// Identity of values: same kind and, by kind, numbers by == (NaN differs from
// itself, 0 equals -0), integers by payload, undefined and null always, objects
// by identity, strings by text; other kinds never.
bool JS_SameValue(const RValue* a, const RValue* b);
// The instance test of native function objects: 1 when the function's prototype
// member (variable slot 0) is on the prototype chain of the value's object
// (starting with its prototype), 0 when not or when the value is no object, 2
// when the prototype member is not an object.
int HasInstance(ZZObjectBase* function, RValue* value);

// The "typeof" name of the argument.
void F_JSTypeof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// args[0] the constructor, args[1] the value tested: a bool.
void F_JSInstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The "toString" of the standard object prototype: the members of self as
// "{ name : value, ... }".
void F_VQL_Object_prototype_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
