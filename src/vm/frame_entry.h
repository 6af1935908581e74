// Entering a script frame, the part every call path shares: inline, so the release loop makes no call of its own.
#pragma once

#include "core/object.h"
#include "core/value.h"
#include "vm/calls.h"
#include "vm/code.h"
#include "vm/debug_hooks.h"
#include "vm/interpreter.h"
#include "vm/known_slots.h"
#include "vm/locals_pool.h"
#include "vm/script.h"
#include "vm/vm_buffer.h"
#include "vm/vm_flags.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

// The free bytes below the stack pointer that every handler starts with.
inline constexpr size_t kVMHandlerRoom = 1024;

// Writes the record's fields from its code (null without code) and from its buffer if any (converted if need be);
// `kConverted`: code and buffer known to be there, the buffer converted.
template <bool kConverted = false>
inline void VMWriteCodeFields(VMExec* exec, const CCode* code, VMBuffer* buffer) {
    const bool hasCode = kConverted || code != nullptr;
    exec->pDebugLines = hasCode ? code->m_pVMDebugInfo : nullptr;
    exec->pSource = hasCode ? code->m_pSourceCopy : nullptr;
    exec->pName = hasCode ? code->m_pName : nullptr;
    if (kConverted || buffer != nullptr) {
        exec->pCodeWords = buffer->m_pBuffer;
        exec->codeSize = buffer->m_size;
        if (!kConverted && buffer->m_pConvertedBuffer == nullptr) buffer->convertBuffer();
        exec->pHandlers = buffer->m_pConvertedBuffer;
        exec->pInstructionMap = buffer->m_pJumpBuffer;
    }
}

// Makes `self` the owner that arrays made or written from now on are marked with (the running frame's self).
[[gnu::always_inline]] inline void VMSetArrayOwner(const ZZObjectBase* self) {
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
}

// A call's self and other made the record's, self also the array owner.
[[gnu::always_inline]] inline void VMSetCallSelves(VMExec* exec, ZZObjectBase* self, ZZObjectBase* other) {
    exec->pSelf = self;
    exec->pOther = other;
    VMSetArrayOwner(self);
}

// Writes the caller's state into a frame below the n arguments at args (padded, room checked) and switches the record
// to code (buffer converted; pc its start, next its instruction's number or -1 at the end); returns the frame, the new
// stack pointer. The callee gets `locals` (not freed by the return), else its object at its first write to a local
// (VMLocalsForWrite); the caller then makes the callee's self the array owner (VMSetCallSelves). While profiling, a
// call from outside the loop opens a span the frame's marker names for its end to close. `callerPC` >= 0: the release
// loop's call (the record has a frame, no profiler runs), which places pc and next itself and writes, before anything
// else reads the record, VMWriteCodeFields' fields, pArgs and argCount (the caller's then from Argument and
// g_ArgumentCount).
[[gnu::always_inline]] inline uint8_t* VMEnterFrame(CCode* code, VMBuffer* buffer, int32_t pc, int32_t next, int n,
                                                    uint8_t* args, VMExec* exec, ZZObjectBase* locals,
                                                    int64_t callerPC = -1) {
    uint8_t* const frameAt = args - sizeof(VMFrame);
    const bool fromLoop = callerPC >= 0;
    assert(!fromLoop || exec->pFrame != nullptr);
    const bool spanOpened = !fromLoop && g_bProfile;
    const int32_t callerArgCount = fromLoop ? g_ArgumentCount : exec->argCount;
    const RValue* const callerArgs = fromLoop ? Argument : exec->pArgs;
    // The frame's fields go straight to the stack, one store each: a frame put together in a local and copied
    // whole is read back in wide pieces that each wait for several narrow writes.
#define VM_FRAME_PUT(field, value) \
    VMWrite<decltype(VMFrame::field)>(frameAt + offsetof(VMFrame, field), (value))
    VM_FRAME_PUT(marker, spanOpened ? VM_FRAME_MARKER_SPAN : VM_FRAME_MARKER);
    VM_FRAME_PUT(callerPC, fromLoop ? static_cast<int32_t>(callerPC) : exec->pc);
    VM_FRAME_PUT(callerArgCount, callerArgCount);
    VM_FRAME_PUT(callerFrame,
                 fromLoop || exec->pFrame != nullptr ? VMFrameDistance(frameAt, exec->pFrame) : -1);
    VM_FRAME_PUT(callerLocalsGiven, exec->localsGiven);
    VM_FRAME_PUT(callerArgs, VMFrameDistance(frameAt, callerArgs));
    // Self and other, side by side in both, as one 16-byte move.
    std::memcpy(frameAt + offsetof(VMFrame, callerSelf), &exec->pSelf, 16);
    VM_FRAME_PUT(callerCode, exec->pCode);
    VM_FRAME_PUT(callerBuffer, exec->pBuffer);
    VM_FRAME_PUT(callerLocals, exec->pLocals);
#undef VM_FRAME_PUT
    static_assert(sizeof(VMFrame) == 72 && offsetof(VMFrame, callerLocals) == 64 &&
                      offsetof(VMFrame, callerOther) == 32 && offsetof(VMExec, pOther) == offsetof(VMExec, pSelf) + 8,
                  "every field of the frame but its try records (told by the marker) is written above, self and "
                  "other as one");

    exec->pCode = code;
    exec->pBuffer = buffer;
    if (!fromLoop) {
        VMWriteCodeFields<true>(exec, code, buffer);
        exec->pArgs = reinterpret_cast<RValue*>(args);
        exec->argCount = n;
    }
    exec->pFrame = frameAt;
    Argument = reinterpret_cast<RValue*>(args);
    g_ArgumentCount = n;
    if (!fromLoop) {
        exec->pc = pc;
        exec->nextInstruction = next;
    }

    const bool noLocals = (code->m_flags & CODE_FLAG_NO_LOCALS) != 0;
    exec->pLocals = noLocals ? nullptr : locals;
    // The loop's call enters through the code's quick entry (VMQuickEntry), which tells it from where it lies.
    exec->localsGiven = fromLoop && locals == nullptr ? code->m_quickEntry.noLocals : noLocals || locals != nullptr;

    ++exec->callDepth;
    if (spanOpened) VM_ProfilePush(PROFILE_KIND_CODE, code->m_CodeIndex);
    return frameAt;
}

// Whether the record's frame has locals but has not needed its object yet.
[[gnu::always_inline]] inline bool VMLocalsPending(const VMExec* exec) {
    const CCode* const code = exec->pCode;
    return exec->pLocals == nullptr && exec->localsGiven == 0 && code != nullptr && code->m_locals >= 1 &&
           (code->m_flags & CODE_FLAG_NO_LOCALS) == 0;
}

// The record's locals object for a write, made (owned by the frame) if pending; null for code without locals.
// `cells` receives the cells handed over with it, as VMLocalsTake writes them (none if it was there already).
inline ZZObjectBase* VMLocalsForWrite(VMExec* exec, VMLocalCellsAt* cells = nullptr) {
    if (VMLocalsPending(exec))
        exec->pLocals = VMLocalsTake(exec->pCode->m_locals, exec->pCode, cells);
    else if (cells != nullptr)
        cells->mask = 0;
    return exec->pLocals;
}

// Works out the code's quick entry for its buffer as it is now.
const CCode::QuickEntry& VMFindQuickEntry(CCode* code);

// The code's quick entry, worked out again once any converted form, code buffer or code start moved (g_vmFormsStamp);
// `next` -1: no converted and decoded buffer, or a start that is no instruction or expects values on the stack.
[[gnu::always_inline]] inline const CCode::QuickEntry& VMQuickEntry(CCode* code) {
    const CCode::QuickEntry& q = code->m_quickEntry;
    if (__builtin_expect(q.stamp != g_vmFormsStamp, 0)) return VMFindQuickEntry(code);
    return q;
}

// The usual script call, without the general path's checks and repairs: the code converted, decoded and starting at
// an instruction (its quick entry), no constructor, no trace or profiler running, at least the arguments the code
// declares and minArgs asks, and room for the frame above the handlers'. VMQuickCallOf gives its quick entry (the
// decoded entry to go on at; `calleeCode` the code), else null (DoCallScript's call); `roomKnown`: args lie in the
// stack block above the frame's and handlers' room. VMEnterScriptQuick enters it or returns null, nothing changed.
[[gnu::always_inline]] inline const CCode::QuickEntry* VMQuickCallOf(CScript* script, int argc, uint8_t* args,
                                                                   VMExec* exec, int minArgs, bool roomKnown,
                                                                   CCode*& calleeCode) {
    if (script == nullptr) [[unlikely]]
        return nullptr;
    CCode* const code = script->m_code;
    calleeCode = code;
    if (code == nullptr) [[unlikely]]
        return nullptr;
    const CCode::QuickEntry& quick = VMQuickEntry(code);
    // quick.args: the declared count, or more than any call gives for a constructor or code with no place to enter.
    if (argc < quick.args || argc < minArgs) [[unlikely]]
        return nullptr;
    if (!roomKnown &&
        (args > VMStackTop(exec) || static_cast<size_t>(args - exec->pStackBase) < sizeof(VMFrame) + kVMHandlerRoom))
        [[unlikely]]
        return nullptr;
    // Trace and profiler in one test: either leaves the call to DoCallScript, so the usual call's frame has no span.
    if (g_vmCallWatch.Any()) [[unlikely]]
        return nullptr;
    return &quick;
}
[[gnu::always_inline]] inline uint8_t* VMEnterScriptQuick(CScript* script, int argc, uint8_t* args, VMExec* exec,
                                                          ZZObjectBase* locals, int minArgs) {
    CCode* code;
    const CCode::QuickEntry* const quick = VMQuickCallOf(script, argc, args, exec, minArgs, false, code);
    if (quick == nullptr) [[unlikely]]
        return nullptr;
    // The entry is fresh for the code's buffer as it is (VMQuickEntry).
    uint8_t* const frame = VMEnterFrame(code, const_cast<VMBuffer*>(quick->buffer), quick->offset, quick->next, argc,
                                        args, exec, locals);
    VMSetArrayOwner(exec->pSelf);
    return frame;
}

// The self and other of a call of the function value `ref` on `fromValue`: a bound function runs on its own self; other
// is the caller's or, strict and not `madeHere` (made for the call), `fromValue` if bound, else the caller's self.
struct VMValueCallSelves {
    bool bound;
    ZZObjectBase* self;
    ZZObjectBase* other;
};
[[gnu::always_inline]] inline VMValueCallSelves VMSelvesOfValueCall(const CScriptRef* ref, ZZObjectBase* fromValue,
                                                                    bool madeHere, const VMExec* exec) {
    const bool bound = KindOf(ref->m_boundThis) == VALUE_OBJECT && ref->m_boundThis.pObj != nullptr;
    ZZObjectBase* other = exec->pOther;
    if (g_strictMethodOther && !madeHere) other = bound ? fromValue : exec->pSelf;
    return {bound, bound ? ref->m_boundThis.pObj : fromValue, other};
}

// The script call of the function value `ref` (script not null) with self `callSelf`, other `callOther`, argc arguments
// at args, asking for at least the function's declared length (`lengthSite`: a call site's cache, or null). A callee
// with locals gets its object at the call if the function has an outer scope (linked to it) or keeps its locals, else
// at its first write to one. `callerPC` >= 0 (the release loop's call, room known): only the usual call, else null with
// nothing changed; otherwise DoCallScript makes any other (the record's call depth tells whether one started).
[[gnu::always_inline]] inline uint8_t* VMEnterScriptValue(CScriptRef* ref, ZZObjectBase* callSelf,
                                                          ZZObjectBase* callOther, int argc, uint8_t* args,
                                                          VMExec* exec, uint32_t* lengthSite, int64_t callerPC = -1) {
    const bool quickOnly = callerPC >= 0;
    CScript* const script = ref->m_callScript;
    CCode* const code = script->m_code;
    // Fewer arguments than declared is never the usual call (argc < length exactly when argc < max(argc, length)).
    const int length = VMDeclaredLength(ref, lengthSite);
    CCode* quickCode;
    const CCode::QuickEntry* const quick = VMQuickCallOf(script, argc, args, exec, length, quickOnly, quickCode);
    if (quick == nullptr && quickOnly) return nullptr;
    ZZObjectBase* locals = nullptr;
    const bool scoped = KindOf(ref->m_scope) == VALUE_OBJECT;
    // The usual call (quick found) has code.
    if ((quick != nullptr || code != nullptr) && (scoped || (code->m_flags & CODE_FLAG_KEEP_LOCALS) != 0) &&
        (code->m_flags & CODE_FLAG_NO_LOCALS) == 0 && code->m_locals >= 1) [[unlikely]] {
        locals = ZZAllocLocalStackNew(code->m_locals, code);
        if (locals != nullptr && scoped) locals->m_pPrevObject = ref->m_scope.pObj;
    }
    uint8_t* newSp;
    if (quick != nullptr) [[likely]] {
        newSp = VMEnterFrame(code, code->m_pVM, quick->offset, quick->next, argc, args, exec, locals, callerPC);
    } else {
        const int32_t depthBefore = exec->callDepth;
        newSp = DoCallScript(script, argc, args, exec, locals, std::max(argc, length));
        if (exec->callDepth == depthBefore) {
            // The call did not start: the locals object is nobody's.
            VMLocalsGive(locals);
            return newSp;
        }
    }
    if (locals != nullptr && (code->m_flags & CODE_FLAG_KEEP_LOCALS) == 0) exec->localsGiven = 0;
    VMSetCallSelves(exec, callSelf, callOther);
    return newSp;
}

// The usual call of a function object whose frame takes its locals object at the call (one with an outer scope, or
// whose code keeps its locals), made as VMCallFunctionQuick's; apart, so that the usual call's registers stay.
uint8_t* VMCallFunctionWithLocals(CScriptRef* ref, ZZObjectBase* fromValue, uint8_t* args, int argc, VMExec* exec,
                                  uint32_t* lengthSite, int64_t callerPC);

// As VMEnterScriptValue for the loop's call, of the script's function object `ref` (script not null) on the self value
// `fromValue` (an object), with the self and other CallValue gives: the usual call, or null with nothing changed.
[[gnu::always_inline]] inline uint8_t* VMCallFunctionQuick(CScriptRef* ref, ZZObjectBase* fromValue, uint8_t* args,
                                                           int argc, VMExec* exec, uint32_t* lengthSite,
                                                           int64_t callerPC) {
    // The caller found the function one a call may enter: its script is not null.
    CScript* const script = ref->m_callScript;
    if (script == nullptr) __builtin_unreachable();
    CCode* code;
    const CCode::QuickEntry* const quick =
        VMQuickCallOf(script, argc, args, exec, VMDeclaredLength(ref, lengthSite), true, code);
    if (quick == nullptr) [[unlikely]]
        return nullptr;
    if ((KindOf(ref->m_scope) == VALUE_OBJECT || (code->m_flags & CODE_FLAG_KEEP_LOCALS) != 0) &&
        quick->noLocals == 0 && code->m_locals >= 1) [[unlikely]]
        return VMCallFunctionWithLocals(ref, fromValue, args, argc, exec, lengthSite, callerPC);
    const VMValueCallSelves selves = VMSelvesOfValueCall(ref, fromValue, false, exec);
    uint8_t* const frame = VMEnterFrame(code, const_cast<VMBuffer*>(quick->buffer), quick->offset, quick->next, argc,
                                        args, exec, nullptr, callerPC);
    VMSetCallSelves(exec, selves.self, selves.other);
    return frame;
}

// `fn` as the function object of a script, which a call may enter straight; null for anything else.
[[gnu::always_inline]] inline CScriptRef* VMScriptFunctionOf(ZZObjectBase* fn) {
    if (fn == nullptr || fn->m_kind != OBJECT_KIND_SCRIPTREF) [[unlikely]]
        return nullptr;
    auto* const ref = static_cast<CScriptRef*>(fn);
    return ref->m_callScript != nullptr ? ref : nullptr;
}

// The callee of `call.v` (on top of the stack at sp, the self value under it) when the call may be the usual one:
// a function object of a script, the self value an object; null otherwise.
[[gnu::always_inline]] inline CScriptRef* VMValueCallee(const uint8_t* sp) {
    // Both entries are objects when neither kind word differs from an object's below its flags: one test for both.
    const uint32_t calleeWord = VMRead<uint32_t>(sp + offsetof(RValue, kind));
    const uint32_t selfWord = VMRead<uint32_t>(sp + 16 + offsetof(RValue, kind));
    if (((calleeWord ^ VALUE_OBJECT) | (selfWord ^ VALUE_OBJECT)) & KIND_MASK) [[unlikely]]
        return nullptr;
    return VMScriptFunctionOf(VMRead<ZZObjectBase*>(sp));
}
