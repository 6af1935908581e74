/*
 * Runs script try, catch and finally on the interpreter's frames. The try hook links a record to
 * the current frame, and a throw stores its value in g_exceptionVar and starts
 * UnwindExceptionStack. That search goes from the innermost exec outward, returns from frames
 * without a record, and redirects the exec it settles on to the catch or finally block, leaving
 * the resume position in the g_caught variables. The unhook removes the record, the end of a catch
 * clears the pending flag, and the end of a finally continues the search if the flag is still set.
 */
#include "vm/exceptions.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "vm/method_values.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/instance_targets.h"
#include "vm/interpreter.h"
#include "vm/js_conversions.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/vm_buffer.h"
#include "vm/vm_exec.h"

#include <cstdlib>
#include <cstring>

bool g_fThrownExceptionUnwinding = false;
RValue g_unhandledException = {{0}, 0, VALUE_UNDEFINED};
int32_t g_ReturnCode = 0;
uint8_t* g_pBuiltinArgsOnStack = nullptr;

namespace {

RValue UndefinedValue() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Aborts instead of throwing, because a throw would search the same damaged frames.
[[noreturn]] void FrameTrap(const uint8_t* at) {
    rel_csol->Output("FATAL: the value stack is corrupt: no frame marker at %p\n", static_cast<const void*>(at));
    std::abort();
}

VMFrame CheckedFrame(const uint8_t* at) {
    VMFrame f = VMLoadFrame(at);
    if (!VMIsFrameMarker(f.marker)) FrameTrap(at);
    return f;
}

// A native exception that nothing in the machine catches becomes a script throw
// when a try record waits for it.
void ThrowCaught(const ZZVQLException& e) { ZZThrow(e.GetExceptionObject()); }

struct InstallHook {
    // Runs during static initialisation, so no start-up call is needed to install the hook.
    InstallHook() { g_pfnThrowCaughtException = ThrowCaught; }
} installHook;

// Whether the code offset is an instruction of the record's current code.
bool ValidTarget(const VMExec* ex, int32_t target) {
    // The range test must precede the map lookup. Offsets are multiples of 4 and the map has one
    // entry per 4 bytes: 12 reads entry 3, while 14 is refused because 14 & 3 is 2.
    return target >= 0 && target < ex->codeSize && (target & 3) == 0 && ex->pInstructionMap != nullptr &&
           ex->pInstructionMap[target >> 2] >= 0;
}

// The record with no handler anywhere: report the value.
void NoHandler() {
    // No code will resume at a handler, so the unwind request is withdrawn before the value is
    // reported.
    g_fDoExceptionUnwind = false;
    const RValue& ex = g_exceptionVar;
    if (KindOf(ex) == VALUE_OBJECT && ex.pObj != nullptr && ex.pObj->m_class != nullptr &&
        std::strcmp(ex.pObj->m_class, "ZZVQLException") == 0)
        throw ZZVQLException(ex);

    RValue text = UndefinedValue();
    RValue value = UndefinedValue();
    COPY_RValue(&value, &g_exceptionVar);
    F_JS_ToString(&text, &value);
    FREE_RValue(&value);
    const char* s = KindOf(text) == VALUE_STRING ? RValue_StringText(text) : nullptr;
    // A value without text, such as a thrown empty string, ends here with no report.
    if (s == nullptr || *s == '\0') {
        FREE_RValue(&text);
        return;
    }
    // The text moves into a std::string and the RValue is released first, since ZZError may leave
    // by an exception and skip any later release.
    std::string message(s);
    FREE_RValue(&text);
    RValue* callstack = nullptr;
    if (KindOf(g_exceptionVar) == VALUE_OBJECT && g_exceptionVar.pObj != nullptr)
        callstack = g_exceptionVar.pObj->FindValue("callstack");
    if (callstack != nullptr) {
        RValue stackText = UndefinedValue();
        F_JS_ToString(&stackText, callstack);
        const char* c = KindOf(stackText) == VALUE_STRING ? RValue_StringText(stackText) : "";
        std::string callstackText(c != nullptr ? c : "");
        FREE_RValue(&stackText);
        ZZError("Unable to find a handler for exception %s\n%s\n", message.c_str(), callstackText.c_str());
    } else {
        ZZError("Unable to find a handler for exception %s\n", message.c_str());
    }
}

}  // namespace

void UnwindExceptionStack() {
    // Nothing is popped unless a handler will be found.
    if (!HasVQLExceptionHandler()) {
        NoHandler();
        return;
    }
    for (VMExec* ex = g_pCurrentExec; ex != nullptr; ex = ex->pOuter) {
        // An exec without a frame has no try record to offer. It is marked for unwinding with a
        // null stack position, and the search goes on to the exec outside it.
        if (ex->pFrame == nullptr) {
            g_pExceptionSP = nullptr;
            g_fDoExceptionUnwind = true;
            continue;
        }
        // The frames are popped with this record's arguments current.
        Argument = ex->pArgs;
        g_ArgumentCount = ex->argCount;
        VMFrame f = CheckedFrame(ex->pFrame);
        // Returns from one frame at a time until a frame has a try record, the call depth is used
        // up or no frame is left. PerformReturn changes ex->pFrame, so the frame is loaded and
        // checked again after each return.
        while (VMFrameTryRecords(f) == nullptr && ex->callDepth >= 1 && ex->pFrame != nullptr) {
            PerformReturn(ex->pFrame, ex);
            if (ex->pFrame == nullptr) break;
            f = CheckedFrame(ex->pFrame);
        }
        if (ex->pFrame == nullptr || VMFrameTryRecords(f) == nullptr) continue;
        g_pExceptionSP = ex->pFrame;
        g_fDoExceptionUnwind = true;
        const VMTryRecord* rec = VMFrameTryRecords(f);
        // The catch block wins when there is one: catch 40 and finally 80 go to 40, while catch -1
        // and finally 80 go to 80.
        const int32_t target = rec->catchOffset != -1 ? rec->catchOffset : rec->finallyOffset;
        if (target == -1 || !ValidTarget(ex, target)) continue;

        // Turns the record's distances from the stack top back into pointers, undoing the
        // subtraction in F_JSTryHook. This holds even if the stack has grown since the hook ran.
        uint8_t* top = VMStackTop(ex);
        VMJumpTo(ex, target);
        g_caughtExec = ex;
        g_pExceptionSP = top - rec->stackOffset;
        g_caughtArgCount = rec->argCount;
        g_caughtArg = reinterpret_cast<RValue*>(top - rec->argOffset);
        g_caughtContextStackTop = rec->contextDepth;
        return;
    }
    // Reached when the walk ends without a usable target, although the first test expected a
    // handler.
    NoHandler();
}

void ZZThrow(const RValue& value) {
    RValue copy = UndefinedValue();
    COPY_RValue(&copy, &value);  // the value may be g_exceptionVar itself
    FREE_RValue(&g_exceptionVar);
    // A plain assignment hands the copy's reference to the global, so copy must not be freed
    // afterwards.
    g_exceptionVar = copy;
    g_fThrownExceptionUnwinding = true;
    g_fIndexOutOfRange = false;
    g_fInstanceNotFound = false;
    UnwindExceptionStack();
}

void F_JSThrow(RValue& /*result*/, CInstance*, CInstance*, int argc, RValue* args) {
    RValue copy = UndefinedValue();
    // A throw without an argument throws undefined.
    if (argc >= 1) COPY_RValue(&copy, &args[0]);
    FREE_RValue(&g_exceptionVar);
    g_exceptionVar = copy;
    g_fThrownExceptionUnwinding = true;
    UnwindExceptionStack();
}

// The arguments are the code offsets of the catch and finally blocks, with -1 for a block that is
// absent. Without a current frame or stack, no record is made.
void F_JSTryHook(RValue& /*result*/, CInstance* self, CInstance* other, int argc, RValue* args) {
    VMExec* ex = g_pCurrentExec;
    if (ex == nullptr || ex->pFrame == nullptr || ex->pStackBase == nullptr) return;
    VMFrame f = CheckedFrame(ex->pFrame);
    auto* rec = static_cast<VMTryRecord*>(MemoryManager::Alloc(sizeof(VMTryRecord), __FILE__, __LINE__, true));
    if (rec == nullptr) return;
    // The stack position the handler resumes at: just past the hook's own two
    // arguments. Positions are kept from the top of the stack block, which stays
    // put when the stack grows.
    uint8_t* top = VMStackTop(ex);
    // The 32 bytes are the hook's two arguments, which must lie wholly inside the stack block.
    auto onStack = [&](const uint8_t* p) { return p != nullptr && p >= ex->pStackBase && p + 32 <= top; };
    // The position noted by the interpreter is preferred, and args is the fallback. If neither is
    // on the stack, no distance can be measured and the record is dropped.
    uint8_t* hookArgs = onStack(g_pBuiltinArgsOnStack) ? g_pBuiltinArgsOnStack : reinterpret_cast<uint8_t*>(args);
    if (!onStack(hookArgs)) {
        MemoryManager::Free(rec);
        return;
    }
    // The new record goes in front of the older ones, so nested tries in one frame are found
    // innermost first.
    rec->pPrevious = VMFrameTryRecords(f);
    rec->pSelf = reinterpret_cast<ZZObjectBase*>(self);
    rec->pOther = reinterpret_cast<ZZObjectBase*>(other);
    // With the top at 4096 and the arguments at 3968, this stores 4096 - 4000 = 96, and the search
    // later gets 4000 back from 4096 - 96.
    rec->stackOffset = static_cast<int32_t>(top - (hookArgs + 32));
    rec->catchOffset = argc >= 1 ? ZZGetInt32(args, 0) : -1;
    rec->finallyOffset = argc >= 2 ? ZZGetInt32(args, 1) : -1;
    rec->argCount = ex->argCount;
    rec->argOffset = static_cast<int32_t>(top - reinterpret_cast<uint8_t*>(ex->pArgs));
    rec->contextDepth = g_builtinContextHeight;  // the height before this hook's call
    f.pTryRecords = rec;
    f.marker |= VM_FRAME_MARKER_TRIES;
    // f is a local copy, so the new record takes effect only once the frame is written back.
    VMStoreFrame(ex->pFrame, f);
}

void F_JSTryUnHook(RValue& /*result*/, CInstance*, CInstance*, int, RValue*) {
    VMExec* ex = g_pCurrentExec;
    if (ex == nullptr || ex->pFrame == nullptr) return;
    VMFrame f = CheckedFrame(ex->pFrame);
    VMTryRecord* rec = VMFrameTryRecords(f);
    if (rec == nullptr) return;
    // Puts back the self and other that were current when the try was entered.
    ex->pSelf = rec->pSelf;
    ex->pOther = rec->pOther;
    f.pTryRecords = rec->pPrevious;
    // The frame is stored before the record is freed, so it never points at freed memory.
    VMStoreFrame(ex->pFrame, f);
    MemoryManager::Free(rec);
}

void F_JSFinishCatch(RValue& /*result*/, CInstance*, CInstance*, int, RValue*) {
    // With the flag clear, a following F_JSFinishFinally returns at once and does not resume the
    // throw.
    g_fThrownExceptionUnwinding = false;
    g_caughtExec = nullptr;
}

void F_JSFinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Nothing is pending after a normal finish or a completed catch, so the code simply runs on.
    if (!g_fThrownExceptionUnwinding) return;
    // The try's own record must already be unhooked, because the search starts at the current
    // frame and would find it again.
    UnwindExceptionStack();
    COPY_RValue(&result, &g_exceptionVar);
}

// Installs a new handler and returns the previous one; undefined removes it. Bad arguments return
// before anything is changed, so the old handler stays.
void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    RValue fresh = UndefinedValue();
    const RValue& arg = args[0];
    switch (KindOf(arg)) {
    case VALUE_OBJECT:
        if (arg.pObj == nullptr || !JS_IsCallable_Object(arg.pObj)) {
            ZZError("argument needs to be callable");
            return;
        }
        // Borrows the argument's reference; the global gets its own through COPY_RValue at the
        // end.
        fresh = arg;
        break;
    case VALUE_UNDEFINED:
        break;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        if (!RValue_IsCallable(&arg)) {
            ZZError("attempting to call invalid function with script index %d", INT32_RValue(&arg));
            return;
        }
        // A function given by number or reference is wrapped in a method value bound to undefined,
        // so an installed handler is stored as an object.
        RValue methodArgs[2] = {UndefinedValue(), arg};
        F_Method(fresh, nullptr, nullptr, 2, methodArgs);
        break;
    }
    case VALUE_STRING:
    case VALUE_NULL:
    case VALUE_UNSET:
        ZZError("argument needs to be callable");
        return;
    default:
        JS_IsCallable(&arg);
        ZZError("argument needs to be callable");
        return;
    }

    // The old object is unregistered before the new one is registered, so setting the same handler
    // again still ends with it registered.
    if (KindOf(g_unhandledException) == VALUE_OBJECT && g_unhandledException.pObj != nullptr)
        RemoveGlobalObject(g_unhandledException.pObj);
    if (KindOf(fresh) == VALUE_OBJECT && fresh.pObj != nullptr) AddGlobalObject(fresh.pObj);
    // The old handler must reach the result before the next line overwrites it.
    COPY_RValue(&result, &g_unhandledException);
    COPY_RValue(&g_unhandledException, &fresh);
}

void Exceptions_Reset() {
    // Unregistering needs the object pointer, so it comes before the value is released and set to
    // undefined.
    if (KindOf(g_unhandledException) == VALUE_OBJECT && g_unhandledException.pObj != nullptr)
        RemoveGlobalObject(g_unhandledException.pObj);
    FREE_RValue(&g_unhandledException);
    g_unhandledException = UndefinedValue();
    FREE_RValue(&g_exceptionVar);
    g_exceptionVar = UndefinedValue();
    g_fThrownExceptionUnwinding = false;
    g_fDoExceptionUnwind = false;
    g_caughtExec = nullptr;
    g_ReturnCode = 0;
}
