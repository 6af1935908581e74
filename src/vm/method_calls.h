// Calling callable objects from native code, and the callability tests.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <exception>

class ZZObjectBase;

// Runs a callable object for self and other with the arguments. Returns 2 when
// an exception is unwinding after the call, else 0.
int Call_ScriptRef_Direct(ZZObjectBase* self, ZZObjectBase* other, RValue* result, ZZObjectBase* callable, int argc,
                          RValue* args);
// Makes the self and other of a call of the callable object ref for self and
// other those it runs with: a bound self becomes self, and the given self other.
inline void VMApplyBoundSelf(const CScriptRef& ref, ZZObjectBase*& self, ZZObjectBase*& other) {
    if (KindOf(ref.m_boundThis) == VALUE_OBJECT && ref.m_boundThis.pObj != nullptr) {
        other = self;
        self = ref.m_boundThis.pObj;
    }
}
// Calls a callable value, applying its bound self (VMApplyBoundSelf). Returns 1
// when the value is not a callable object.
int CALL_RValue(ZZObjectBase* self, ZZObjectBase* other, RValue* result, RValue* value, int argc, RValue* args);
// As CALL_RValue with other = self.
int Call_RValue(ZZObjectBase* self, RValue* result, RValue* value, int argc, RValue* args);

// What a repeated call saw of the record kept for the next callback when that
// record last fitted one of its calls: the record's stamp (g_vmKeptStamp: a
// record kept again or forgotten, or the trace, the profiler or the debugger
// switched, moves it) and the converted forms' (g_vmFormsStamp). While both
// stand, the record's code fields, as they were compared then, still hold, the
// trace, the profiler and the debugger are still off, and so do its stack and
// the built-in's arguments
// hold for the calls of the same built-in call (a repeated call lives within
// one).
struct VMKeptFit {
    uint64_t kept = 0;
    uint64_t forms = 0;
};

// The calls of one callable value that a built-in makes once per element, each
// with the same self and other: every call is CALL_RValue's,
// but that of a script function goes from here to its code. What the function
// object holds (its bound self, its script and code, its "length") is read on
// every call, as a callback may change it; where it keeps "length" is kept.
// The value itself is the built-in's own (an argument, or a copy it holds) and
// stays as it is for the walk, and an object keeps its kind: a value once seen
// to be a callable object is not tested again.
// One lives for the whole walk (the built-in holds it until the walk ends): what
// is the same for all of its calls is worked out by the first, and its end, by
// an exception as well, leaves nothing of the walk's calls behind.
class VMRepeatedCall {
public:
    VMRepeatedCall(ZZObjectBase* self, ZZObjectBase* other, RValue* callable)
        : m_self(self), m_other(other), m_callable(callable) {}
    ~VMRepeatedCall();
    VMRepeatedCall(const VMRepeatedCall&) = delete;
    VMRepeatedCall& operator=(const VMRepeatedCall&) = delete;
    // CALL_RValue(self, other, result, callable, argc, args). The result's place
    // is never null, nor are the arguments when there are any, and their count
    // is not negative.
    int Call(RValue* result, int argc, RValue* args);

private:
    ZZObjectBase* m_self = nullptr;
    ZZObjectBase* m_other = nullptr;
    RValue* m_callable = nullptr;
    // The callable object of the value, once seen.
    CScriptRef* m_ref = nullptr;
    uint32_t m_lengthSite = 0;
    // The exceptions under way as the walk started: one more as it ends is one
    // leaving it.
    int m_uncaught = std::uncaught_exceptions();
    // A fit seen by a callback that runs in the kept record as the walk's do,
    // and one seen by any other (its locals object made at its start).
    VMKeptFit m_fit;
    VMKeptFit m_asideFit;
};

// Reads an accessor pair's getter into out with self as self and other. An unset
// getter makes out undefined; a value that is not an accessor pair, or a getter
// with nothing to run, leaves out as it was.
void Call_Accessor_Get(ZZObjectBase* self, RValue* out, RValue* accessor);
// Writes the value through an accessor pair's setter (one argument, the result
// discarded). An unset setter turns the accessor value itself undefined and does
// nothing else.
void Call_Accessor_Set(ZZObjectBase* self, RValue* value, RValue* accessor);

// True for a callable object value. Kinds that cannot hold a function raise
// "unhandled type for JS_IsCallable %d" and answer false.
bool JS_IsCallable(const RValue* value);
// True for a callable object, or a number, int32, int64, bool or script
// reference whose integer is a valid function id.
bool RValue_IsCallable(const RValue* value);
