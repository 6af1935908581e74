// The interpreter: VM::Exec, the release and debug loops, frame returns and the
// handler search of script exceptions (the stack blocks' pool is stack_pool.cpp).

#include "vm/debug_hooks.h"
#include "vm/interpreter.h"
#include "vm/stopped_stack.h"

#include "core/array.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/variable_names.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/debug_lines.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/frame_entry.h"
#include "vm/ops_compare.h"
#include "vm/ops_extended.h"
#include "vm/ops_fast.h"
#include "vm/code_verifier.h"
#include "vm/vm_buffer.h"
#include "vm/vm_exec.h"
#include "vm/locals_pool.h"
#include "vm/managed_objects.h"
#include "vm/known_slots.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/calls.h"
#include "vm/function_registry.h"
#include "vm/script.h"
#include "vm/variable_access.h"
#include "vm/exceptions.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

PFUNC_VMInstruction g_instructions[32] = {
    DoPush,    DoPushLocal,  DoPushGlobal,  DoPushBuiltin, DoPushImmediate, DoPop,     DoDup,   DoConv,
    DoMul,     DoDiv,        DoRem,         DoMod,         DoAdd,           DoSub,     DoAnd,   DoOr,
    DoXor,     DoNeg,        DoNot,         DoShl,         DoShr,           DoSet,     DoBranch, DoBranchTrue,
    DoBranchFalse, DoCall,   DoPushEnv,     DoPopEnv,      DoRet,           DoExit,    DoPopNull, DoPopNull,
};

RValue* Argument = nullptr;
int32_t g_ArgumentCount = 0;
int32_t g_execCount = 0;
int32_t g_InstructionCount = 0;
int32_t g_retCount = 0;

bool g_fDoExceptionUnwind = false;
RValue g_exceptionVar = {{0}, 0, VALUE_UNDEFINED};
uint8_t* g_pExceptionSP = nullptr;
VMExec* g_caughtExec = nullptr;
RValue* g_caughtArg = nullptr;
int32_t g_caughtArgCount = 0;
int32_t g_caughtContextStackTop = 0;
int32_t g_builtinContextHeight = 0;
void (*g_pfnThrowCaughtException)(const ZZVQLException& e) = nullptr;

bool g_DoSingleStep = false;
const char* g_SingleStepCurrentScript = nullptr;
int32_t g_SingleStepCurrentLine = -1;
ZZObjectBase* g_SingleStepSelf = nullptr;
int32_t g_SingleStepRetCount = 0;

namespace {

constexpr int32_t kStackBytes = 0x4000;
constexpr int32_t kGrowStep = 0x4000;
constexpr int32_t kLowWater = 0x400;
// VM::Exec takes a stack of its own when the argument bytes reach this.
constexpr int64_t kLargeArgumentBytes = 15345;

}  // namespace

// ---------------------------------------------------------------------------
// Frames, growth and returns
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void FrameTrap(const uint8_t* at) {
    rel_csol->Output("FATAL: the value stack is corrupt: no frame marker at %p\n", static_cast<const void*>(at));
    std::abort();
}

VMFrame LoadCheckedFrame(const uint8_t* at) {
    VMFrame f = VMLoadFrame(at);
    if (!VMIsFrameMarker(f.marker)) FrameTrap(at);
    return f;
}

// The frame that owned the locals object has ended: it goes back to the pool.
void FreeLocalsObject(ZZObjectBase* locals, bool /*flag*/) { VMLocalsGive(locals); }

// A record started while a built-in of the running record runs (a callback, a
// script the built-in performs) takes its stack from the free part of that
// record's block, below the built-in's arguments: the running record cannot push
// anything before the built-in returns, and the nested record ends first. Such a
// slice starts at the running record's block start; it is never given back, and
// a slice that must grow moves to a block of its own as any stack does.
constexpr int32_t kLeastBorrowedBytes = 0x2000;
constexpr uintptr_t kBorrowedGap = 64;

// Whether the record's stack is a slice of the record it was started from.
inline bool BorrowedStack(const VMExec& ex) {
    return ex.pOuter != nullptr && ex.pStackBase == ex.pOuter->pStackBase;
}

// The end of its stack block when a record may have its stack there, else null.
uint8_t* BorrowableTop(const VMExec* outer, int64_t argumentBytes) {
    if (outer == nullptr || outer->pStackBase == nullptr || g_pServer != nullptr) return nullptr;
    uint8_t* const args = g_pBuiltinArgsOnStack;
    // Only while one of the running record's built-ins runs are its arguments
    // the lowest entry of that record's stack.
    if (args == nullptr || args < outer->pStackBase || args > VMStackTop(outer)) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(outer->pStackBase);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(args) - kBorrowedGap) & ~uintptr_t{15};
    if (end < base || end - base < static_cast<uintptr_t>(kLeastBorrowedBytes + argumentBytes)) return nullptr;
    return reinterpret_cast<uint8_t*>(end);
}

// The stack block of top-level records (those started while no record runs:
// an event's code run from the game loop, say), kept between them (null: none
// yet). A record that runs on it neither takes nor gives a block; one that grows
// moves off it as any stack does, and the block stays kept. Between records the
// pool counts it as free (g_stackBlocksParked).
uint8_t* g_topBlock = nullptr;
bool g_topBlockBusy = false;

// The top block in use for the life of the scope, whichever way it ends.
struct TopBlockUse {
    TopBlockUse() {
        g_topBlockBusy = true;
        g_stackBlocksParked = 0;
    }
    ~TopBlockUse() {
        g_topBlockBusy = false;
        g_stackBlocksParked = g_topBlock != nullptr ? 1 : 0;
    }
    TopBlockUse(const TopBlockUse&) = delete;
    TopBlockUse& operator=(const TopBlockUse&) = delete;
};

// Gives a record's stack back unless it is a slice of another record's or the
// top block.
void GiveStack(VMExec& ex) {
    if (ex.pStackBase != g_topBlock && !BorrowedStack(ex)) VMStackPoolGive(ex.pStackBase);
    ex.pStackBase = nullptr;
}

// Makes the stack 16 KB larger, keeping its content at the top end.
uint8_t* GrowStack(VMExec& ex, uint8_t* sp) {
    const int32_t size = ex.stackSize + kGrowStep;
    auto* fresh = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(size), __FILE__, __LINE__, false));
    if (fresh == nullptr) {
        VMError(&ex, "Out of memory: the value stack cannot grow past %d bytes", ex.stackSize);
        VMStopExec(&ex);
        return sp;
    }
    uint8_t* old = ex.pStackBase;
    std::memcpy(fresh + kGrowStep, old, static_cast<size_t>(ex.stackSize));
    const ptrdiff_t shift = (fresh + kGrowStep) - old;
    sp += shift;
    if (ex.pFrame != nullptr) ex.pFrame += shift;
    if (Argument != nullptr) Argument = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(Argument) + shift);
    if (ex.pArgs != nullptr) ex.pArgs = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(ex.pArgs) + shift);
    const bool borrowed = BorrowedStack(ex);
    ex.pStackBase = fresh;
    ex.stackSize = size;
    if (!borrowed && old != g_topBlock) VMStackPoolGive(old);
    return sp;
}

// Puts the caught exception on the stack of the record that holds the handler.
uint8_t* ResumeAtHandler(VMExec& ex) {
    uint8_t* sp = g_pExceptionSP - 16;
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNDEFINED;
    COPY_RValue(&value, &g_exceptionVar);  // the stack slot holds its own reference
    VMStoreValue(sp, value);
    g_fDoExceptionUnwind = false;
    g_ArgumentCount = g_caughtArgCount;
    Argument = g_caughtArg;
    ex.argCount = g_caughtArgCount;
    ex.pArgs = g_caughtArg;
    return sp;
}

// Zeroes N bytes (a multiple of 8) with straight-line 16-byte stores (a loop
// would be turned back into the string instruction).
template <size_t N, size_t... I>
inline void ClearWide(uint8_t* p, std::index_sequence<I...>) {
    static_assert(N % 8 == 0, "whole words");
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * I), zero), ...);
#else
    ((std::memset(p + 16 * I, 0, 16)), ...);
#endif
    if constexpr (N % 16 != 0) VMWrite<uint64_t>(p + N - 8, 0);
}
template <size_t N>
inline void ClearBytes(uint8_t* p) {
    ClearWide<N>(p, std::make_index_sequence<N / 16>{});
}

// The words of a record's first frame before its pointers (all null there),
// which follow from the record's argument count and where its arguments lie:
// a kept record keeps them for its copies.
struct FirstFrameHead {
    static constexpr size_t kBytes = offsetof(VMFrame, callerSelf);
    static_assert(kBytes == 24 && offsetof(VMFrame, callerArgs) + sizeof(int32_t) == kBytes);
    alignas(8) uint8_t bytes[kBytes];
};
inline FirstFrameHead FirstFrameHeadFor(int32_t n, int32_t argsFromBase) {
    FirstFrameHead head{};
    VMWrite<uint32_t>(head.bytes + offsetof(VMFrame, marker), VM_FRAME_MARKER);
    VMWrite<int32_t>(head.bytes + offsetof(VMFrame, callerArgCount), n);
    VMWrite<int32_t>(head.bytes + offsetof(VMFrame, callerFrame), -1);
    VMWrite<int32_t>(head.bytes + offsetof(VMFrame, callerArgs), argsFromBase);
    return head;
}

uint8_t* PushRealZero(uint8_t* sp) {
    RValue zero;
    zero.v64 = 0;
    zero.flags = 0;
    zero.kind = VALUE_REAL;
    return VMPushValue(sp, zero);
}

}  // namespace

void VMStopExec(VMExec* exec) {
    if (exec == nullptr) return;
    exec->pc = exec->codeSize;
    exec->callDepth = 0;
    exec->stopped = true;
}

uint8_t* VMReserveStack(VMExec* exec, uint8_t* sp, size_t bytes) {
    if (exec == nullptr || exec->pStackBase == nullptr) return sp;
    if (sp < exec->pStackBase || sp > VMStackTop(exec)) return sp;
    while (static_cast<size_t>(sp - exec->pStackBase) < bytes + kLowWater) {
        sp = GrowStack(*exec, sp);
        if (exec->stopped) break;
    }
    return sp;
}

namespace {

// The record's next instruction for its pc, as a return leaves it.
[[gnu::always_inline]] inline void FindNextInstruction(VMExec& ex) {
    ex.nextInstruction = ex.pc < ex.codeSize ? ex.pInstructionMap[ex.pc >> 2] : -1;
}

// Releases those of the argc arguments at args that hold something to release.
[[gnu::noinline]] void ReleaseArguments(uint8_t* args, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        if (vmfast::PlainKind(VMRead<uint32_t>(args + 16 * i + 12))) continue;
        RValue v = VMLoadValue(args + 16 * i);
        FREE_RValue(&v);
        VMStoreValue(args + 16 * i, v);
    }
}

// Frees the try records of the frame at frameAt, which then has none (a frame
// without any is left as it is).
[[gnu::always_inline]] inline void FreeFrameTryRecords(uint8_t* frameAt) {
    if (VMTryRecord* const records = VMRead<VMTryRecord*>(frameAt + offsetof(VMFrame, pTryRecords));
        records != nullptr) {
        for (VMTryRecord* rec = records; rec != nullptr;) {
            VMTryRecord* previous = rec->pPrevious;
            MemoryManager::Free(rec);
            rec = previous;
        }
        VMWrite<VMTryRecord*>(frameAt + offsetof(VMFrame, pTryRecords), nullptr);
    }
}

// The same, out of the way, for a record's first frame as the record ends.
[[gnu::noinline]] void FreeLeftTryRecords(uint8_t* frameAt) { FreeFrameTryRecords(frameAt); }

// What a return restored that the release loop reads next (the record's locals object and Argument).
struct ReturnedTo {
    ZZObjectBase* locals;
    RValue* args;
};
// PerformReturn's work, inline so that the release loop's returns make no call. `returns`: what the return adds to
// the count of returns (a return instruction counts once more than the frame's end it makes, as its handler counts).
// `kLoop`: the release loop's return, which has found the plain marker (no profiler span, no try records) and given
// back the locals object the frame owns; its record's first frame lies below the caller, so the caller has a frame.
// It goes on at the caller's place itself: the record's pc, next instruction, VMWriteCodeFields' fields and copies
// of Argument and g_ArgumentCount (pArgs, argCount) are left to it, to write from the frame (callerPC) before
// anything reads them; `to` receives what the return restored.
template <bool kLoop = false>
[[gnu::always_inline]] inline uint8_t* ReturnFromFrame(VMExec& ex, int32_t returns = 1, ReturnedTo* to = nullptr) {
    g_retCount += returns;
    uint8_t* frameAt = ex.pFrame;
    // The frame's fields are read where they lie, one load each, as the call
    // wrote them: a copy of the whole frame would wait for all its stores.
#define VM_FRAME_GET(field) VMRead<decltype(VMFrame::field)>(frameAt + offsetof(VMFrame, field))
    // A frame whose call opened a profiler span closes it, and the try records of
    // one that had any put on it go with it (its marker tells both).
    if (!kLoop) {
        if (const uint32_t marker = VM_FRAME_GET(marker); marker != VM_FRAME_MARKER) [[unlikely]] {
            if (!VMIsFrameMarker(marker)) FrameTrap(frameAt);
            if ((marker & 1) == 0) VM_ProfilePop();
            if ((marker & VM_FRAME_MARKER_TRIES) != 0) FreeFrameTryRecords(frameAt);
        }
    }
    --ex.callDepth;
    // The frame's own locals object goes back to the pool for the next frame of
    // its code (releasing its values runs no script code and reads no record).
    if (!kLoop && ex.localsGiven == 0 && ex.pLocals != nullptr) VMLocalsGive(ex.pLocals, ex.pCode);

    std::memcpy(reinterpret_cast<uint8_t*>(&ex) + offsetof(VMExec, pSelf), frameAt + offsetof(VMFrame, callerSelf),
                16);  // self and other, side by side in both
    CCode* const callerCode = VM_FRAME_GET(callerCode);
    ex.pCode = callerCode;
    if (!kLoop) ex.pc = VM_FRAME_GET(callerPC);
    VMBuffer* const buffer = VM_FRAME_GET(callerBuffer);
    ex.pBuffer = buffer;
    // The caller's name, source, line table, words and handlers are those of its
    // code and buffer.
    if (!kLoop) VMWriteCodeFields(&ex, callerCode, buffer);
    const int32_t callerFrame = VM_FRAME_GET(callerFrame);
    assert(!kLoop || callerFrame >= 0);
    ex.pFrame = kLoop || callerFrame >= 0 ? frameAt + callerFrame : nullptr;

    ZZObjectBase* const callerLocals = VM_FRAME_GET(callerLocals);
    ex.pLocals = callerLocals;
    ex.localsGiven = VM_FRAME_GET(callerLocalsGiven);
    if (!kLoop) FindNextInstruction(ex);

    const int32_t callerArgs = VM_FRAME_GET(callerArgs);
    const int32_t callerArgCount = VM_FRAME_GET(callerArgCount);
#undef VM_FRAME_GET

    // Release the callee's arguments. They are left below the stack pointer, so
    // one that holds nothing to release (a number, most often) is not rewritten.
    // Arguments that are all reals are told by their kind bits together (a
    // real's are zero), tested where they lie.
    auto* args = reinterpret_cast<uint8_t*>(Argument);
    const int32_t argc = g_ArgumentCount;
    static_assert(VALUE_REAL == 0, "a real's kind bits are zero");
    uint32_t kinds;
    // The usual few straight from the count, without a loop's set-up and steps,
    // each count's kinds taken whole, told apart by a test each (fewer steps than
    // a jump through a table for these); any other count, the rare case, one by
    // one (a vector loop's set-up costs more than they do).
#define VM_ARG_KIND(i) VMRead<uint32_t>(args + 16 * (i) + offsetof(RValue, kind))
    if (argc == 1) {
        kinds = VM_ARG_KIND(0);
    } else if (argc == 2) {
        kinds = VM_ARG_KIND(0) | VM_ARG_KIND(1);
    } else if (argc == 3) {
        kinds = VM_ARG_KIND(0) | VM_ARG_KIND(1) | VM_ARG_KIND(2);
    } else [[unlikely]] {
        kinds = 0;
        for (int32_t i = 0; i < argc; ++i) {
            kinds |= VM_ARG_KIND(i);
            asm("" : "+r"(kinds));
        }
    }
#undef VM_ARG_KIND
    if ((kinds & KIND_MASK) != 0) [[unlikely]]
        ReleaseArguments(args, argc);
    uint8_t* past = args + 16 * static_cast<ptrdiff_t>(argc);

    RValue* const argsNow = reinterpret_cast<RValue*>(frameAt + callerArgs);
    Argument = argsNow;
    g_ArgumentCount = callerArgCount;
    if (to != nullptr) *to = {callerLocals, argsNow};
    if (!kLoop) {
        ex.pArgs = Argument;
        ex.argCount = callerArgCount;
    }
    VMSetArrayOwner(ex.pSelf);
    return past;
}

}  // namespace

uint8_t* PerformReturn(uint8_t* /*sp*/, VMExec* exec) { return ReturnFromFrame(*exec); }

bool HasVQLExceptionHandler() {
    for (VMExec* ex = g_pCurrentExec; ex != nullptr; ex = ex->pOuter) {
        if (ex->pFrame == nullptr) continue;
        const uint8_t* at = ex->pFrame;
        for (int32_t depth = 0; depth <= ex->callDepth; ++depth) {
            const VMFrame f = LoadCheckedFrame(at);
            if (const VMTryRecord* const records = VMFrameTryRecords(f); records != nullptr) {
                if (records->catchOffset != -1 || records->finallyOffset != -1) return true;
                break;
            }
            if (f.callerFrame < 0) break;
            at = VMCallerFrame(at, f);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Describing a record for error reports
// ---------------------------------------------------------------------------

namespace {

int LineOf(VMBuffer* lines, const char* source, int pc) {
    return VM::DebugLineNumber(VM::DebugInfo(lines, pc), source, nullptr);
}

void DescribeExec(VMExec* exec, ErrorReportContext& out) {
    out = ErrorReportContext{};
    if (exec == nullptr) return;
    out.self = exec->pSelf;
    out.other = exec->pOther;
    out.codeName = exec->pName;
    const int line = LineOf(exec->pDebugLines, exec->pSource, exec->prevPC);
    out.line = line < 0 ? 0 : line;
    for (VMExec* ex = exec; ex != nullptr; ex = ex->pOuter) {
        const int exLine = LineOf(ex->pDebugLines, ex->pSource, ex->prevPC);
        out.stack.push_back({false, false, ex->pName, exLine < 0 ? 0 : exLine, nullptr});
        // The callers of the running code, innermost first.
        const uint8_t* at = ex->pFrame;
        for (int32_t depth = 0; at != nullptr && depth < ex->callDepth; ++depth) {
            const VMFrame f = LoadCheckedFrame(at);
            const CCode* const caller = f.callerCode;
            const int callerLine =
                caller != nullptr ? LineOf(caller->m_pVMDebugInfo, caller->m_pSourceCopy, f.callerPC - 4) : -1;
            out.stack.push_back(
                {true, false, caller != nullptr ? caller->m_pName : nullptr, callerLine < 0 ? 0 : callerLine, nullptr});
            at = VMCallerFrame(at, f);
        }
    }
}

void InstallHooks() {
    g_pfnDescribeExec = DescribeExec;
    g_pfnStopExec = VMStopExec;
    g_pfnStackPoolFreeCount = VMStackPoolFreeCount;
}

// ---------------------------------------------------------------------------
// The loops
// ---------------------------------------------------------------------------

// Result of one pass of a loop's body.
enum class PassEnd {
    CodeEnd,       // pc reached the code size
    OuterCatches,  // an exception is caught further out: leave at once
    Checked,       // the code has no decoded form that fits it: run the checked loop
};

// After a handler: an exception search that finished leaves the record when an
// outer record holds the handler, else resumes this one at its handler. False:
// leave the pass.
inline bool AfterUnwind(VMExec& ex, uint8_t*& sp, PassEnd& end) {
    if (g_pCurrentExec != g_caughtExec) {
        end = PassEnd::OuterCatches;
        return false;
    }
    sp = ResumeAtHandler(ex);
    return true;
}

// An engine exception thrown by a handler, when a try record waits for it: it
// becomes a script throw. False: leave the pass.
bool CaughtException(VMExec& ex, const ZZVQLException& e, uint8_t*& sp, PassEnd& end) {
    g_pfnThrowCaughtException(e);
    if (!g_fDoExceptionUnwind) return true;  // nothing to unwind: go on
    if (!AfterUnwind(ex, sp, end)) return false;
    g_ContextStackTop = g_caughtContextStackTop;  // the height as the try's hook was called
    return true;
}

bool ThrowsOn() { return !HasVQLExceptionHandler() || g_pfnThrowCaughtException == nullptr; }

// Whether the release loop can run the record's current code from its decoded
// instructions: they must describe exactly the code and the handler array the
// record runs. Another buffer over the same words may be shorter than the one
// that converted them; such code runs in the checked loop.
inline bool FastUsable(const VMExec& ex) {
    const VMBuffer* b = ex.pBuffer;
    return b != nullptr && b->m_pFastOps != nullptr && b->m_fastCodeSize == ex.codeSize &&
           b->m_pConvertedBuffer == ex.pHandlers && b->m_pBuffer == ex.pCodeWords;
}

// Whether the comparison tolerance lies in [0, 1), where the release loop's
// comparisons serve it; the checked loop's handlers serve any other.
// Told from its bits, as one integer compare on the usual way: the doubles in
// [+0, 1) are those whose bits lie below 1.0's, and -0 is the sign bit alone.
inline bool UnitTolerance() {
    const uint64_t bits = std::bit_cast<uint64_t>(g_VQLMathEpsilon);
    if (bits < 0x3FF0000000000000u) [[likely]]
        return true;
    return bits == 0x8000000000000000u;
}

// What the release loop's numbers of locals name before their cells are looked
// up (the cells of a locals object that a window keeps are of the same kind).
using vmfast::g_unresolvedLocal;


// For a frame returning in the release loop from window w (the current one) that
// owns its locals object, whose cells there are those handed over in `given`:
// keeps the object in w, released, when it can be kept (true: the return then has
// none to give back). Out of the loop's way: the usual return finds the object
// that w kept already (CellWindows::Rekeep).
[[gnu::noinline]] bool ReleaseIntoWindow(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex,
                                         const VMLocalCellsAt& given) {
    // Code that writes a local first takes the object as its frame enters, so
    // its cells are left unset at once. Otherwise only the cells of the locals
    // whose write may be the next frame's first need to be told apart, as the
    // decoded form of the code's entry names them.
    const CCode::QuickEntry& entry = VMQuickEntry(ex.pCode);
    const uint32_t kind = entry.writesLocal ? uint32_t{VALUE_UNSET} : vmfast::kUnresolvedKind;
    if (!VMLocalsRelease(ex.pLocals, given, VALUE_UNSET)) return false;
    windows.Keep(w, ex.pLocals, ex.pCode, given.form, kind, entry.ops == given.form ? entry.firstWrites : ~0u);
    return true;
}

// For a frame returning in the release loop from window w (the current one)
// with the locals object it owns, of decoded form `form`, when w did not keep
// that object last: it stays in w, released, when its cells are all among the
// numbers kept and it can be kept, and otherwise goes back to the pool with
// them. The return then has none to give back.
[[gnu::noinline]] void GiveBackLocals(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex,
                                      const void* form) {
    const uint64_t resolved = w.resolved;
    const VMLocalCellsAt given{static_cast<uint32_t>(resolved), form, w.regs};
    const bool handed = resolved != 0 && (resolved >> VMLocalCells::kCells) == 0;
    if (!handed || !ReleaseIntoWindow(windows, w, ex, given))
        VMLocalsGive(ex.pLocals, ex.pCode, handed ? &given : nullptr);
}

// For a frame returning in the release loop from window w with a locals object
// that w did not keep as the one that frame took (CellWindows::RekeepTaken): one
// it owns goes back, kept in w when w kept it last, else by GiveBackLocals.
[[gnu::noinline]] void LeaveLocals(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex,
                                   const void* form) {
    if (ex.localsGiven != 0) return;
    if (!vmfast::CellWindows::Rekeep(w, ex.pLocals, ex.pCode, form)) GiveBackLocals(windows, w, ex, form);
}

// KeepOutermostLocals' way for an object that something else may have reached,
// or that w did not keep last.
[[gnu::noinline]] void KeepOutermostReached(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex,
                                            const void* form) {
    if (vmfast::CellWindows::Rekeep(w, ex.pLocals, ex.pCode, form)) {
        ex.pLocals = nullptr;
        return;
    }
    VMLocalCellsAt given;
    given.form = form;
    given.mask = static_cast<uint32_t>(w.resolved);
    given.cells = w.regs;
    if (ReleaseIntoWindow(windows, w, ex, given)) ex.pLocals = nullptr;
}

// For the record's outermost frame returning from window w (the current one),
// of decoded form `form`: in windows that keep such a frame's object (a kept
// callback's), the locals object it owns stays in w, released, for the next run
// of the same code there, as a returning frame's does; the record then has none
// to give back. Anything else is left to the record's end.
[[gnu::noinline]] void KeepOutermostLocals(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex,
                                           const void* form) {
    if (!windows.KeepsOutermost() || ex.pLocals == nullptr || ex.localsGiven != 0 || w.keeps != 0) return;
    // The usual run: the object w kept, reached by nothing else since, comes
    // back with its cells (no more of them than a window keeps, as they are the
    // kept ones); its way needs none of the registers a call keeps.
    if (!w.exposed && vmfast::CellWindows::Rekeep(w, ex.pLocals, ex.pCode, form)) [[likely]] {
        ex.pLocals = nullptr;
        return;
    }
    if ((w.resolved >> VMLocalCells::kCells) != 0) return;
    KeepOutermostReached(windows, w, ex, form);
}

// What a kept callback's window keeps (CellWindow::keeps) while its object
// waits for the next callback: the object of the record's outermost frame, kept
// as Rekeep keeps it (its cells unset and not resolved) by a return that saw
// nothing to tell it from the one it came with. The record's code, form and
// entry are those the object was kept for as long as the record stays kept and
// its entry is known to write a local first (TakeKeptAtEntry), so that entry
// takes it with no test of either.
constexpr uint8_t kHeldForEntry = 2;

// For the record's outermost frame returning from window w, in windows that keep
// such a frame's object: when the frame owns the object w kept for it, took it
// as it entered (its code writes a local first: the cells are kept unset, none
// marked), found no cell beyond those it came with, and nothing but the loop's
// own kinds ran in w since (no other can have reached the object, whose cells
// then hold plain values or none), its cells are unset and it is held for the
// next callback (true; the record has none to give back). False, with nothing
// changed, for anything else.
[[gnu::always_inline]] inline bool HoldOutermostLocals(const vmfast::CellWindows& windows, vmfast::CellWindow& w,
                                                       VMExec& ex) {
    // The loop tested the window's fields it reads here with one compare each
    // with memory. Unexposed, its cells are those it came with.
    if (ex.pLocals == nullptr || w.kept != ex.pLocals || !vmfast::CellWindows::PlainAndHidden(w) ||
        w.keptKind != VALUE_UNSET || ex.localsGiven != 0 || !windows.KeepsOutermost())
        return false;
    assert(w.resolved == w.keptMask);
    const VMLocalCellsAt cells{w.keptMask, nullptr, w.regs};
    vm_locals_pool::UnsetEachPlain(cells, w.keptCount, VALUE_UNSET, true);
    w.keeps = kHeldForEntry;
    w.resolved = 0;
    ex.pLocals = nullptr;
    return true;
}

// Whether the record's frame, of the code and form of the object that w keeps,
// starts at its code's quick entry, which writes a local first; a known entry
// found so is taken for one until a form changes.
[[gnu::noinline]] bool EntryWritesLocal(vmfast::CellWindows& windows, const vmfast::CellWindow& w, const VMExec& ex) {
    const CCode::QuickEntry& entry = VMQuickEntry(ex.pCode);
    if (!entry.writesLocal || entry.ops != w.keptForm || entry.next != ex.nextInstruction) return false;
    if (windows.EntryKnown()) windows.entryWritesLocalAt = g_vmFormsStamp;
    return true;
}

// The window made current as the loop (re)enters the record's frame, when it
// keeps an object: it stays there for that frame when the frame is of the kept
// object's code and form and its own object is yet to be made (its first write
// takes it, as a callee's does); a frame sure to write a local from where it
// starts takes it now (true: the record's locals object and its cells are set).
// Anything else parks it. Inline in the loop's entry, which a kept callback's
// run takes once per callback: the call cost about as much as the tests.
[[gnu::always_inline]] inline bool TakeKeptAtEntry(vmfast::CellWindows& windows, vmfast::CellWindow& w, VMExec& ex) {
    // A held object (kHeldForEntry): the record's entry, known and found to
    // write a local first while no form has changed, is that of the code and
    // form it was kept for; only a record given a locals object of its own
    // (an entry's) leaves it. Anything else sees it as any kept object.
    if (*static_cast<volatile uint8_t*>(&w.keeps) == kHeldForEntry) {
        if (windows.EntryKnown() && windows.entryWritesLocalAt == g_vmFormsStamp && ex.pLocals == nullptr)
            [[likely]] {
            ex.pLocals = windows.AdoptUnset(w);
            return true;
        }
        w.keeps = 1;
    }
    if (w.keptOwner == ex.pCode && ex.pLocals == nullptr && ex.localsGiven == 0 && ex.pBuffer != nullptr &&
        ex.pBuffer->m_pFastOps == w.keptForm) {
        // A known entry (a kept callback's) found before to be its code's quick
        // entry, writing a local first, is so while no form has changed since.
        if (!windows.EntryKnown() || windows.entryWritesLocalAt != g_vmFormsStamp) [[unlikely]] {
            if (!EntryWritesLocal(windows, w, ex)) {
                vmfast::CellWindows::HoldUntilWritten(w);
                return false;
            }
        }
        if (w.resolved != 0) {
            vmfast::CellWindows::HoldUntilWritten(w);
            return false;
        }
        ex.pLocals = windows.Adopt(w);
        return true;
    }
    windows.Park(w);
    return false;
}

// The release loop: decoded instructions (vm/ops_fast.h) run inline when their
// operands are of a common kind, anything else calls its handler. The record is
// written only where something can read it: before handlers (pc, previous pc, next
// instruction) and as the loop leaves. Decoded instructions cannot fail, throw,
// call or switch code, so the stack check (1024 free bytes) runs only before
// handlers and pushes, the unwind flag is tested only after handlers, and branches
// jump straight to their target's entry (the code's end has one of its own).
// Each entry holds its kind's label and ends with its own jump (no tails shared
// between kinds, so the branch predictor tells them apart; fields side by side are
// stored one by one, fewer instructions than a vector pack).
// With `labels` given the function only hands out the labels, for conversion.
[[gnu::optimize("no-crossjumping", "no-tree-slp-vectorize")]] uint8_t* FastRun(VMExec& ex, uint8_t* sp, PassEnd& end,
                                                                                uint8_t** before,
                                                                                vmfast::CellWindows* cellWindows,
                                                                                const void* const** labels = nullptr) {
#define VM_FAST_LABEL(name) &&op_##name,
#define VM_TAC_SHAPE_LABEL(shape, name, rule, dest) &&op_##name##_##shape,
#define VM_TAC_LABEL(name, rule, dest, shapes) VM_TAC_SHAPES(shapes, VM_TAC_SHAPE_LABEL, name, rule, dest)
    static const void* const kLabels[VMF_COUNT] = {VM_FAST_OPS(VM_FAST_LABEL) VM_TAC_OPS(VM_TAC_LABEL)};
#undef VM_TAC_LABEL
#undef VM_TAC_SHAPE_LABEL
#undef VM_FAST_LABEL
    if (labels != nullptr) [[unlikely]] {
        *labels = kLabels;
        return sp;
    }

    const VMFastOp* base;  // the decoded form of the record's buffer (ex.pBuffer)
    const VMFastOp* ip;
    uint8_t* limit;  // below this, the stack must grow before anything more is pushed
    uint8_t* top;
    RValue* cell;
#define offsets (ex.pBuffer->m_pInstructionOffsets)  // each instruction's byte offset, and the end's

    // Cells by local number (local.reg) in the window of the record's call depth (`win`; regs its array): a caller's
    // stay put while its callee runs; a window made current but by a return is forgotten first. A cell holds until a
    // handler changes the locals object or the loop reloads; g_unresolvedLocal (whose kind no path serves) names none,
    // as the last number always and argument n's (kFastLocalRegs + n) unless 8-byte aligned.
    vmfast::CellWindows& windows = *cellWindows;
    RValue** regs = windows.At(ex.callDepth)->regs;
#define win (reinterpret_cast<vmfast::CellWindow*>(regs))  // the current window (its array's register)
    bool localsWritable = false;  // the locals object exists and has variables (else locals are the handlers')
    const double& eps = g_VQLMathEpsilon;  // only a handler changes it; the loop runs while it lies in [0, 1)
    // The cold path's lookup (out of line by the loop's settings): the cell, or null for the handler.
    auto ResolveLocal = [&](const VMFastOp& op) -> RValue* {
        if (!localsWritable || op.local.reg >= kFastLocalRegs) return nullptr;  // an argument is its push's
        RValue* const found = ex.pLocals->InternalReadZZVar(op.local.slot);
        if (found != nullptr) {
            regs[op.local.reg] = found;
            win->resolved |= uint64_t{1} << op.local.reg;
            win->exposed = true;  // a cell beyond those an adopted object came with
        }
        return found;
    };
    // The same for a pop into a local: a missing one is made, as the pop's handler makes it (a new cell is unset).
    auto ResolveLocalForWrite = [&](const VMFastOp& op) -> RValue* {
        if (!localsWritable) {
            // The first write makes the locals object, or takes the one the window keeps for this frame, with cells.
            if (win->keeps != 0) [[likely]] {
                assert(vmfast::CellWindows::KeptFor(*win, ex.pCode, base) && VMLocalsPending(&ex));
                ex.pLocals = windows.Adopt(*win);
            } else {
                if (!VMLocalsPending(&ex)) return nullptr;
                VMLocalCellsAt found{win->ready >= 32 ? ~0u : (1u << win->ready) - 1u, base, regs};
                VMLocalsForWrite(&ex, &found);
                vmfast::CellWindows::ForgetTaken(*win, ex.pLocals);
                win->resolved |= found.mask;
            }
            localsWritable = true;
            if (((win->resolved >> op.local.reg) & 1u) != 0) return regs[op.local.reg];
        }
        RValue* const made = ex.pLocals->InternalGetZZVar(op.local.slot);
        regs[op.local.reg] = made;
        win->resolved |= uint64_t{1} << op.local.reg;
        win->exposed = true;  // as ResolveLocal's
        return made;
    };
    // After a change of the record's locals object or its variables.
#define FORGET_WINDOW_CELLS()                                                               \
    do {                                                                                    \
        if (uint64_t r = win->resolved; r != 0) {                                           \
            for (; r != 0; r &= r - 1) regs[__builtin_ctzll(r)] = &g_unresolvedLocal;        \
            win->resolved = 0;                                                              \
            win->exposed = true; /* an adopted object's cells no longer its own */          \
        }                                                                                   \
    } while (0)
    // Sets the argument cells from Argument and g_ArgumentCount, each with a select (no branch on the count).
#define ARGS_COUNT(given) static_cast<int16_t>(std::min<int32_t>((given), kFastArgRegs))
#define POINT_ARGS() POINT_ARGS_FOR(ARGS_COUNT(g_ArgumentCount))
#define POINT_ARGS_FOR(argsCountNow)                                                        \
    do {                                                                                    \
        const uintptr_t first = reinterpret_cast<uintptr_t>(Argument);                     \
        win->argsAt = Argument;                                                             \
        win->argsCount = (argsCountNow);                                                    \
        const int32_t given = (first & 7) != 0 || first == 0 ? 0 : win->argsCount;         \
        const uintptr_t none = reinterpret_cast<uintptr_t>(&g_unresolvedLocal);            \
        regs[kFastNoArgReg] = reinterpret_cast<RValue*>(none);                              \
        for (uint32_t i = 0; i < kFastArgRegs; ++i)                                         \
            regs[kFastLocalRegs + i] =                                                      \
                reinterpret_cast<RValue*>(static_cast<int32_t>(i) < given ? first + 16 * i : none); \
    } while (0)

    // The window one deeper (1) or shallower (-1) made current; the asm keeps it reached via regs, not its depth.
#define STEP_WINDOW(step)                                                                   \
    do {                                                                                    \
        assert(windows.At(ex.callDepth - (step)) == win);                                   \
        regs = ((step) > 0 ? win->deeper : win->shallower)->regs;                           \
        asm("" : "+r"(regs));                                                               \
    } while (0)
    // After a return (from hLocals to `backLocals`, `argsNow`): the window's cells stand when the call left it and
    // nothing used it since (HoldsLocals for the locals'); then `leftByCall`, the window keeping where to go on.
#define RETURN_TO_WINDOW(leftByCall, backLocals, argsNow)                                   \
    do {                                                                                    \
        STEP_WINDOW(-1); /* the return left the frame of the window's depth */              \
        const ZZObjectBase* const back = (backLocals);                                      \
        localsWritable = back != nullptr && back->m_nvars >= 1;                             \
        if (win->depth == ex.callDepth) [[likely]] {                                        \
            if (!localsWritable || back == hLocals || !vmfast::CellWindows::HoldsLocals(*win, back)) \
                FORGET_WINDOW_CELLS();                                                      \
            if (win->argsAt != (argsNow)) POINT_ARGS();                                     \
            win->depth = -1;                                                                \
            leftByCall;                                                                     \
        } else {                                                                            \
            /* left by a frame run there since (a round deeper, or one nothing reuses) */   \
            if (win->keeps != 0) [[unlikely]]                                               \
                windows.Park(*win);                                                         \
            FORGET_WINDOW_CELLS();                                                          \
            POINT_ARGS();                                                                   \
        }                                                                                   \
        win->depth = -1;                                                                    \
    } while (0)

    // Whether the record's code fields and its copies of Argument and g_ArgumentCount are yet to be written: calls
    // and returns leave them until something else can read the record (a handler, the stack's growth, the end).
    bool codeFieldsDue = false;
#define WRITE_CODE_FIELDS()                                      \
    do {                                                         \
        if (codeFieldsDue) {                                     \
            VMWriteCodeFields(&ex, ex.pCode, ex.pBuffer);        \
            ex.pArgs = Argument;                                 \
            ex.argCount = g_ArgumentCount;                       \
            codeFieldsDue = false;                               \
        }                                                        \
    } while (0)

    ZZObjectBase* holder;  // a member's; its cell is found through the entry's cache, checked on every use
    // The record's locals object and call depth before a handler or call ran.
    ZZObjectBase* hLocals = nullptr;
    int32_t hDepth = 0;
    const uint8_t* leftFrame = nullptr;  // the frame of the last return made here
    ReturnedTo returnedTo;               // what that return restored (ReturnFromFrame's `to`)
    // `holder`'s cell of `slotAt`'s slot through `at`'s cache, else `fail` (also when `bad` holds of it).
#define MEMBER_CELL(slotAt, at, bad, fail)                                       \
    cell = vmfast::SiteCell(holder, (slotAt).local.slot, const_cast<VMFastOp&>(at).site); \
    if (cell == nullptr || (bad)) [[unlikely]]                                   \
        goto fail;
    // `holder`'s member named by `at`: read to `to` (the new sp) when it copies by its bits, written from `value`
    // when both are plain (sp then past it); `extra` runs once the cell serves, else `fail`.
#define MEMBER_READ(at, to, fail, extra)                                         \
    MEMBER_CELL(at, at, !vmfast::CopyableCell(*cell), fail)                      \
    extra vmfast::CopiedCellBarrier(*cell);                                      \
    sp = (to);                                                                   \
    VMStoreValue(sp, *cell);
#define MEMBER_WRITE(at, value, fail, extra)                                     \
    MEMBER_CELL(at, at, !vmfast::PlainKind(cell->kind) || !vmfast::PlainKind(VMRead<uint32_t>((value) + 12)), fail) \
    extra *cell = VMLoadValue(value);                                            \
    sp = (value) + 16;

#define DISPATCH() goto* ip->code
#define NEXT()          \
    do {                \
        ++ip;           \
        DISPATCH();     \
    } while (0)
    // A kind's start: sp taken as it comes, so that nothing worked out from it is readied before every jump.
#define KIND_ENTRY() asm("" : "+r"(sp))
    // The instruction pushes: make room first.
#define NEED_ROOM()                         \
    do {                                    \
        if (sp < limit) [[unlikely]]        \
            goto grow;                      \
    } while (0)
    // A fast path that may hand the instruction to its handler.
#define TRY(expr)                           \
    do {                                    \
        top = (expr);                       \
        if (top == nullptr) [[unlikely]]    \
            goto op_Handler;                \
        sp = top;                           \
        NEXT();                             \
    } while (0)
#define LEAVE_LOOP(how)                     \
    do {                                    \
        end = PassEnd::how;                 \
        return sp;                          \
    } while (0)

reload:
    regs = windows.At(ex.callDepth)->regs;  // the window of the record's depth (the asm as STEP_WINDOW's)
    asm("" : "+r"(regs));
    win->depth = -1;
    if (win->keeps != 0 && TakeKeptAtEntry(windows, *win, ex)) [[unlikely]] {
        localsWritable = true;
        goto reenter;
    }
    FORGET_WINDOW_CELLS();
    localsWritable = ex.pLocals != nullptr && ex.pLocals->m_nvars >= 1;
reenter:
    WRITE_CODE_FIELDS();
    if (windows.TakeKnownEntry()) {
        if (!UnitTolerance()) LEAVE_LOOP(Checked);
        goto enter;
    }
    if (ex.pc >= ex.codeSize) LEAVE_LOOP(CodeEnd);
    if (!FastUsable(ex) || !UnitTolerance()) LEAVE_LOOP(Checked);
    if (ex.nextInstruction < 0 || ex.nextInstruction > ex.pBuffer->m_instructionCount) [[unlikely]] {
        VMError(&ex, "Code %s goes on at offset %d, which is not an instruction",
                ex.pName != nullptr ? ex.pName : "<unknown>", ex.pc);
        VMStopExec(&ex);
        ex.prevPC = -1;  // no instruction to tell the stack's entries by
        LEAVE_LOOP(CodeEnd);
    }
enter:  // the record's code and instruction fit to run from its buffer's decoded form
    base = ex.pBuffer->m_pFastOps;
    ip = base + ex.nextInstruction;
    limit = ex.pStackBase + kLowWater;
    // With `base` and `ip` set: the window's first `used` numbers set, and `argsNow` arguments' cells at `argsWhere`.
#define ENTER_FORM(used, argsNow, argsWhere)                                                 \
    do {                                                                                    \
        /* a window runs the same few forms again and again: seldom any new numbers */      \
        if (const uint32_t usedNow = (used); win->ready < usedNow) [[unlikely]] {           \
            do                                                                              \
                regs[win->ready] = &g_unresolvedLocal;                                      \
            while (++win->ready < usedNow);                                                 \
        }                                                                                   \
        /* as many, 8-byte aligned elsewhere (a recursion): theirs move, the rest name none */ \
        if (const int16_t count = (argsNow); win->argsAt != (argsWhere) || win->argsCount != count) [[unlikely]] { \
            const uintptr_t now = reinterpret_cast<uintptr_t>(argsWhere);                   \
            if (win->argsCount == count && (now & 7) == 0 && now != 0) {                    \
                win->argsAt = reinterpret_cast<const RValue*>(now);                         \
                /* the first apart: most calls give one or more, most often one */           \
                if (count > 0) [[likely]] {                                                 \
                    regs[kFastLocalRegs] = reinterpret_cast<RValue*>(now);                  \
                    for (int32_t i = 1; i < count; ++i)                                     \
                        regs[kFastLocalRegs + i] = reinterpret_cast<RValue*>(now + 16 * i); \
                }                                                                           \
            } else {                                                                        \
                POINT_ARGS_FOR(count);                                                      \
            }                                                                               \
        }                                                                                   \
        DISPATCH();                                                                         \
    } while (0)
    ENTER_FORM(base[ex.pBuffer->m_instructionCount].local.reg, ARGS_COUNT(g_ArgumentCount), Argument);

    // Before a handler (or the stack's growth) for instruction `number` (`from`, `after`: its offsets): the record
    // names it and the stack's top, and what runs may reach the frame's locals object (`exposed`). Leaving the loop
    // needs neither: calls mark their caller's window afresh, and a frame left to the checked loop ends there.
#define HANDLER_PLACE(number) HANDLER_PLACE_TO(number, offsets[index + 1])
#define HANDLER_PLACE_TO(number, end)                                            \
    WRITE_CODE_FIELDS();                                                         \
    win->exposed = true;                                                         \
    ++vmfast::g_outsideRuns;                                                     \
    [[maybe_unused]] const VMBuffer* const buffer = ex.pBuffer;                  \
    const int32_t index = static_cast<int32_t>(number);                          \
    const int32_t from = offsets[index];                                         \
    const int32_t after = (end);                                                 \
    ex.nextInstruction = index + 1;                                              \
    ex.prevPC = from;                                                            \
    ex.pc = after;                                                               \
    *before = sp
op_Handler: {
    NEED_ROOM();
    HANDLER_PLACE(ip - base);
    const uint8_t* const code = buffer->m_pBuffer;
    const uint8_t* at = code + from;
    ZZObjectBase* const locals = ex.pLocals;
    const int32_t depth = ex.callDepth;
    sp = ex.pHandlers[index](VMRead<uint32_t>(at), sp, at + 4, &ex);
    // A cell lives as long as its object holds the variable: the locals' while the record keeps its object.
    if (ex.pLocals != locals) [[unlikely]] {
        hLocals = locals;
        hDepth = depth;
        goto handled;
    }
    localsWritable = locals != nullptr && locals->m_nvars >= 1;
    if (g_fDoExceptionUnwind) [[unlikely]] {
        if (!AfterUnwind(ex, sp, end)) return sp;
        goto reload;
    }
    const uintptr_t moved = static_cast<uintptr_t>(static_cast<uint32_t>(ex.pc ^ after)) |
                            static_cast<uintptr_t>(static_cast<uint32_t>(ex.callDepth ^ depth)) |
                            (reinterpret_cast<uintptr_t>(ex.pBuffer) ^ reinterpret_cast<uintptr_t>(buffer)) |
                            (reinterpret_cast<uintptr_t>(ex.pCodeWords) ^ reinterpret_cast<uintptr_t>(code));
    if (moved != 0 || !UnitTolerance()) [[unlikely]] {
        // A call made as the handler makes it may give its frame the caller's object.
        if (ex.callDepth != depth) vmfast::CellWindows::ForgetTaken(*windows.At(ex.callDepth), ex.pLocals);
        goto reload;
    }
    limit = ex.pStackBase + kLowWater;  // a handler may have grown the stack
    if (Argument != win->argsAt) [[unlikely]]
        POINT_ARGS();
    NEXT();
}
    // A handler's work (`call`) for instruction `number` without its decoding. One that left the record where it
    // was, on the same locals object, may have given it variables, changed the tolerance or moved the arguments.
#define AS_HANDLER(number, call)                                                 \
    {                                                                            \
        HANDLER_PLACE(number);                                                   \
        ZZObjectBase* const locals = ex.pLocals;                                 \
        const int32_t depth = ex.callDepth;                                      \
        sp = (call);                                                             \
        if (ex.pLocals != locals || g_fDoExceptionUnwind || ex.pc != after || ex.callDepth != depth) [[unlikely]] { \
            hLocals = locals;                                                    \
            hDepth = depth;                                                      \
            goto handled;                                                        \
        }                                                                        \
        localsWritable = locals != nullptr && locals->m_nvars >= 1;              \
        if (ex.pBuffer != buffer || !UnitTolerance()) [[unlikely]]               \
            goto reload;                                                         \
        if (Argument != win->argsAt) [[unlikely]]                                \
            POINT_ARGS();                                                        \
        NEXT();                                                                  \
    }
    // A variable of self the member kinds leave (built-in, no self, guarded write); a getter or setter runs no code.
self_read:
    AS_HANDLER(ip - base, DoPushSelfVariable(ip->local.slot, sp, &ex))
self_write:
    AS_HANDLER(ip - base, DoPopSelfVariable(ip->local.slot, sp, &ex))
    // After a handler (or a call or return made as one) that moved the record or changed its locals object
    // (hLocals, at depth hDepth before): a call keeps the caller's cells, a return finds them again.
handled:
    WRITE_CODE_FIELDS();
    if (ex.pLocals != hLocals) {
        assert(windows.At(hDepth) == win);
        if (ex.callDepth == hDepth + 1) {
            vmfast::CellWindows::LeftByCall(*win, hDepth, hLocals);
            win->base = reinterpret_cast<const VMFastOp*>(win);  // no form's: its return goes on from the record
        }
        if (ex.callDepth == hDepth - 1 && !g_fDoExceptionUnwind) {
            RETURN_TO_WINDOW(, ex.pLocals, Argument);
            goto reenter;
        }
    }
    if (g_fDoExceptionUnwind && !AfterUnwind(ex, sp, end)) [[unlikely]]
        return sp;
    // A call may have given its frame the caller's object, a handler the frame of the record's depth its own.
    if (ex.pLocals != hLocals || ex.callDepth != hDepth)
        vmfast::CellWindows::ForgetTaken(*windows.At(ex.callDepth), ex.pLocals);
    goto reload;

    // After a call that entered a frame, no exception under way (code, words and handlers come from one buffer:
    // switch_code checks only its form and the instruction). `calleeLocals`: the record's locals object now;
    // `pending`: whether the callee's is yet to be made; `calleeForm`: its form (null: none); `marked`: the call
    // marked its window as left (CALL_RECORD) and enters a quick entry (else the record's next instruction is).
#define LEAVE_CALLER_WITH(calleeLocals, pending, calleeForm, marked)                          \
    do {                                                                                      \
        if (!(marked)) vmfast::CellWindows::LeftByCall(*win, hDepth, (calleeLocals) != hLocals ? hLocals : nullptr); \
        STEP_WINDOW(1); /* the call entered one frame */                                      \
        win->depth = -1;                                                                      \
        /* what the window keeps stays for a callee of its code and form, to take at its */ \
        /* first write; one sure to write a local takes it now (its cells unset: keptKind) */ \
        bool adopts = false;                                                                  \
        if (win->keeps != 0) [[unlikely]] {                                                   \
            const CCode::QuickEntry& entry = ex.pCode->m_quickEntry;                          \
            if (!vmfast::CellWindows::KeptFor(*win, ex.pCode, (calleeForm)) || !(pending))      \
                windows.Park(*win);                                                           \
            else if (win->keptKind == VALUE_UNSET &&                                          \
                     ((marked) || (entry.ops == win->keptForm && entry.next == ex.nextInstruction))) \
                adopts = true;                                                                \
            else                                                                              \
                vmfast::CellWindows::HoldUntilWritten(*win);                                  \
        }                                                                                     \
        /* a window that keeps an object has found no cells since it kept it */               \
        if (!adopts) FORGET_WINDOW_CELLS();                                                   \
        /* a callee usually enters with its own object yet to be made */                      \
        localsWritable = false;                                                               \
        if ((calleeLocals) != nullptr) [[unlikely]] {                                         \
            localsWritable = (calleeLocals)->m_nvars >= 1;                                    \
            vmfast::CellWindows::ForgetTaken(*win, (calleeLocals));                           \
        }                                                                                     \
        if (adopts) {                                                                         \
            ex.pLocals = windows.AdoptUnset(*win);                                            \
            localsWritable = true;                                                            \
        }                                                                                     \
    } while (0)
switched:
    LEAVE_CALLER_WITH(ex.pLocals, ex.pLocals == nullptr && ex.localsGiven == 0,
                      ex.pBuffer != nullptr ? ex.pBuffer->m_pFastOps : nullptr, false);
switch_code:
    // The record's size is its buffer's (written from it, or yet to be).
    if (const VMBuffer* const buffer = ex.pBuffer; buffer == nullptr || buffer->m_pFastOps == nullptr ||
                                                   buffer->m_fastCodeSize != buffer->m_size || ex.nextInstruction < 0)
        [[unlikely]]
        goto reenter;
    goto enter;

    // After a return made here: the caller goes on at the place its call kept in its window when the record's
    // buffer still has that form (`atCaller` runs first, ip there); else (`elsewhere`) at the frame's callerPC.
#define RETURNED_THEN(atCaller, elsewhere)                                                  \
    RETURN_TO_WINDOW(if (ex.pBuffer->m_pFastOps == win->base) [[likely]] {                  \
        base = win->base;                                                                   \
        ip = win->resume; /* the record's place is written before a handler reads it */    \
        atCaller;                                                                           \
        DISPATCH();                                                                         \
    }, returnedTo.locals, returnedTo.args);                                                 \
    elsewhere;                                                                              \
    goto returned
returned:
    ex.pc = VMRead<int32_t>(leftFrame + offsetof(VMFrame, callerPC));
    WRITE_CODE_FIELDS();
    FindNextInstruction(ex);
    goto switch_code;

    // Calls, returns and exits do their handlers' work here; the usual call writes only what its frame keeps and
    // throws nothing, any other is made with the record written as for a handler (HANDLER_PLACE_TO). The caller's
    // window keeps the entry to go on at, marked first so that little of the caller stays live while the frame is
    // entered; a call that does not start goes through the reload, which forgets it (a handler's call marks again).
#define CALL_RECORD(number)                                            \
    hLocals = ex.pLocals;                                              \
    hDepth = ex.callDepth;                                             \
    win->base = base;                                                  \
    assert(ip == base + (number)); /* a call's entry is its instruction's */ \
    win->resume = ip + 1;                                              \
    vmfast::CellWindows::LeftByCall(*win, hDepth, hLocals)
    // After the usual call entered its frame at `entered` with `argc` arguments: the caller left, on at the callee.
#define CALL_ENTERED(entered, argc, quickEntry, calleeLocals, pending)                      \
    do {                                                                                    \
        sp = (entered);                                                                     \
        codeFieldsDue = true;                                                               \
        LEAVE_CALLER_WITH(calleeLocals, pending, (quickEntry).ops, true);                   \
        const CCode::QuickEntry& quick = (quickEntry);                                      \
        base = quick.ops;                                                                   \
        ip = quick.at;                                                                      \
        ENTER_FORM(quick.used, ARGS_COUNT(argc), reinterpret_cast<RValue*>(sp + sizeof(VMFrame))); \
    } while (0)
op_CallScr:
    // With less room than a frame above the low water, the handler makes the call (growing the stack).
    static_assert(kLowWater >= static_cast<int32_t>(kVMHandlerRoom), "the low water keeps the handlers' room");
    if (reinterpret_cast<uintptr_t>(sp) < reinterpret_cast<uintptr_t>(limit) + sizeof(VMFrame)) [[unlikely]]
        goto op_Handler;
    {
        CALL_RECORD(ip->site);
        CScript* script = Script_Data(ip->local.slot);
        int argc = ip->local.skip;
        // VMEnterScriptQuick's work: the frame is entered without a locals object (a window may keep one).
        CCode* calleeCode;
        if (const CCode::QuickEntry* const calleeQuick = VMQuickCallOf(script, argc, sp, &ex, 0, true, calleeCode))
            [[likely]] {
            uint8_t* const entered = VMEnterFrame(calleeCode, const_cast<VMBuffer*>(calleeQuick->buffer),
                                                  calleeQuick->offset, calleeQuick->next, argc, sp, &ex, nullptr,
                                                  static_cast<uint32_t>(ip->callEnd));
            VMSetArrayOwner(ex.pSelf);
            CALL_ENTERED(entered, argc, *calleeQuick, static_cast<ZZObjectBase*>(nullptr), true);
        }
        HANDLER_PLACE_TO(ip->site, ip->callEnd);
        sp = DoCallScript(Script_Data(ip->local.slot), ip->local.skip, sp, &ex, nullptr);
    }
    goto call_made;
    // A built-in's call (one may change the tolerance; one that runs script code leaves the record as it was).
op_CallB:
    NEED_ROOM();
    AS_HANDLER(ip->site, VMCallBuiltinAt(sp, ip->local.skip, ip->local.slot, &ex))
#undef AS_HANDLER
op_CallV:
    if (reinterpret_cast<uintptr_t>(sp) < reinterpret_cast<uintptr_t>(limit) + sizeof(VMFrame)) [[unlikely]]
        goto op_Handler;
    // The callee the usual call enters (or null) is in `holder`, as a held member's call (VM_HELD_CALL) comes in.
    holder = VMValueCallee(sp);
value_call: {
        CALL_RECORD(ip->local.slot);
        const int argc = ip->local.skip;
        if (holder != nullptr) [[likely]]
            if (uint8_t* const entered = VMCallFunctionQuick(
                    static_cast<CScriptRef*>(holder), VMRead<ZZObjectBase*>(sp + 16), sp + 32, argc, &ex,
                    &const_cast<VMFastOp*>(ip)->site, static_cast<uint32_t>(ip->callEnd))) [[likely]]
                // No locals object: the callee's counts as pending (for code that gets none, no window keeps one).
                CALL_ENTERED(entered, argc, ex.pCode->m_quickEntry, ex.pLocals, ex.pLocals == nullptr);
        HANDLER_PLACE_TO(ip->local.slot, ip->callEnd);
    }
    sp = VMCallValueAt(sp, ip->local.skip, &ex, const_cast<VMFastOp*>(ip)->site);
call_made:  // a call made as its handler makes it
    if (ex.callDepth != hDepth + 1 || g_fDoExceptionUnwind) [[unlikely]]
        goto handled;  // a native function, or the call did not start
    goto switched;
op_RetV:
    if (ex.callDepth == 0) {
        ++g_retCount;
    outermost_leaves:
        // The outermost code returns or exits: a returned value stays on the stack as the record's result. Nothing
        // runs in the record after it (past its code's end), so the instruction that ended it is not written.
        WRITE_CODE_FIELDS();
        if (win->resolved != 0 && !HoldOutermostLocals(windows, *win, ex)) [[unlikely]]
            KeepOutermostLocals(windows, *win, ex, base);
        ex.pc = ex.codeSize;
        LEAVE_LOOP(CodeEnd);
    }
    // The frame ends (`returns`: counted as the handler counts); `returned` reads the caller's pc from the frame
    // left (`leftFrame`, untouched since). A frame without the plain marker (a profiler span, try records) is the
    // handler's. Nothing on the way reads the record's place or throws; a return pushes nothing (the record's first
    // frame lies below every call made in it, so the low water is the caller's to test).
#define LEAVE_FRAME(returns)                                                                        \
    assert(ex.pFrame != nullptr);                                                                   \
    if (VMRead<uint32_t>(ex.pFrame + offsetof(VMFrame, marker)) != VM_FRAME_MARKER) [[unlikely]]    \
        goto op_Handler;                                                                            \
    hLocals = ex.pLocals;                                                                           \
    if (ex.pLocals != nullptr && !vmfast::CellWindows::RekeepTaken(*win, ex.pLocals)) [[unlikely]]  \
        LeaveLocals(windows, *win, ex, base);                                                       \
    leftFrame = ex.pFrame;                                                                          \
    sp = ReturnFromFrame<true>(ex, returns, &returnedTo) - 16;                                      \
    codeFieldsDue = true
    {
        const uint8_t* const value = sp;  // below the frame, where the return writes nothing
        LEAVE_FRAME(2);
        std::memcpy(sp, value, 16);
    }
    RETURNED_THEN((void)0, (void)0);
op_Exit:
    if (ex.callDepth == 0) goto outermost_leaves;
    LEAVE_FRAME(1);  // as a return's (the caller's code fields are left to be written)
    // A caller dropping the result at once (a call as a statement) goes past the drop: undefined needs no release.
    RETURNED_THEN(
        if (ip->code == &&op_PopV) {
            sp += 16;
            NEXT();
        } VMStoreValue(sp, RValue{{0}, 0, VALUE_UNDEFINED}),
        VMStoreValue(sp, RValue{{0}, 0, VALUE_UNDEFINED}));
#undef RETURNED_THEN
#undef LEAVE_FRAME

grow : {  // the stack grown with the record written as for a handler; a stop ends the loop
    HANDLER_PLACE(ip - base);
    sp = GrowStack(ex, sp);
    if (ex.stopped) LEAVE_LOOP(CodeEnd);
    limit = ex.pStackBase + kLowWater;
    if (Argument != win->argsAt) POINT_ARGS();
    DISPATCH();
}

op_End:
    WRITE_CODE_FIELDS();
    if (ex.callDepth == 0 && win->resolved != 0) [[unlikely]] KeepOutermostLocals(windows, *win, ex, base);
    ex.nextInstruction = static_cast<int32_t>(ip - base);
    ex.pc = offsets[ex.nextInstruction];
    LEAVE_LOOP(CodeEnd);

    // ---- the instructions: each body written once as OP_<kind>, ending in its own NEXT() ----
#define OP_PUSH(T, value)             \
    NEED_ROOM();                      \
    sp -= sizeof(T);                  \
    VMWrite<T>(sp, value);            \
    NEXT();
#define OP_Push4 OP_PUSH(int32_t, ip->i)
#define OP_Push8 OP_PUSH(int64_t, ip->l)
#define OP_Pop    \
    sp += ip->l;   \
    NEXT();
#define OP_PopV TRY(vmfast::PopPlainVariable(sp));
    // A constant's push with its conversion to a real variable (whose entry it passes over), with one room check.
#define OP_PUSH_REAL(value)       \
    NEED_ROOM();                  \
    sp -= 16;                     \
    vmfast::StoreReal(sp, value); \
    ip += 2;                      \
    DISPATCH();
#define OP_PushDV OP_PUSH_REAL(std::bit_cast<double>(ip->l))
#define OP_PushIV OP_PUSH_REAL(static_cast<double>(ip->i))

    // ---- arithmetic and comparison ----
#define OP_BINARY(rule, pair) TRY((vmfast::Binary<vmfast::rule, vmfast::pair>(sp)))
#define OP_COMPARE(_, pair) TRY(vmfast::Compare<vmfast::pair>(ip->cmpKind, sp, eps))

    // ---- locals ----
    // A local's push and pop of a value holding no reference, via its cell (an object takes its copy's barrier).
#define OP_PushLocV                                                              \
    NEED_ROOM();                                                                 \
    cell = regs[ip->local.reg];                                                  \
    if (KindOf(*cell) != VALUE_REAL) [[unlikely]] {                              \
        /* an object (a struct held in a local) is told before the table */     \
        if (cell->kind != VALUE_OBJECT && !vmfast::PlainSetKind(cell->kind)) {   \
            if (vmfast::Unresolved(cell) && (cell = ResolveLocal(*ip)) == nullptr) goto op_Handler; \
            if (cell->kind == VALUE_ARRAY) {                                     \
                sp -= 16;                                                        \
                vmfast::StoreCountedArray(sp, *cell);                            \
                NEXT();                                                          \
            }                                                                    \
            if (KindOf(*cell) == VALUE_UNSET || (KindHoldsRef(cell->kind) && cell->kind != VALUE_OBJECT)) \
                goto op_Handler;                                                 \
        }                                                                        \
        if (cell->kind == VALUE_OBJECT && cell->pObj != nullptr) vmfast::ObjectCopyBarrier(cell->pObj); \
    }                                                                            \
    /* two words: a payload just written alone is read back by its own store */ \
    sp -= 16;                                                                    \
    vmfast::CopyWords(sp, cell);                                                 \
    NEXT();
    // The cell of the local the entry names, when `serves` holds (looked up by `resolve` if not yet); else to `fail`.
#define LOCAL_CELL(serves, fail, resolve)                                        \
    cell = regs[(*ip).local.reg];                                                \
    if (!(serves)) [[unlikely]] {                                                \
        if (!vmfast::Unresolved(cell) || (cell = resolve(*ip)) == nullptr || !(serves)) goto fail; \
    }
#define OP_PopLocV                                                               \
    LOCAL_CELL(vmfast::WritableLocalKind(cell->kind) &&                          \
                   vmfast::PlainKind(VMRead<uint32_t>(sp + ip->local.skip + 12)), \
               op_Handler, ResolveLocalForWrite)                                 \
    *cell = VMLoadValue(sp + ip->local.skip);                                    \
    sp += ip->local.skip + 16;                                                   \
    NEXT();

    // ---- arguments and members ----
    // An argument's push and a member's push or pop (of self or of a struct on the stack) whose cell exists and copies
    // by its bits; an instance's built-in variables, and its writes under managed objects, go to self_read/self_write.
#define SELF_READS(slot)                                                         \
    (holder != nullptr && (holder->m_kind != OBJECT_KIND_INSTANCE || (slot) > kLastInstanceBuiltInSlot))
#define SELF_WRITES(slot)                                                        \
    (holder != nullptr && (holder->m_kind != OBJECT_KIND_INSTANCE ||             \
                           ((slot) > kLastInstanceBuiltInSlot && !g_enableManagedObjects)))
    // The argument a push names (`top`), when the frame has it (4-byte aligned only).
#define ARG_AT(fail)                                                             \
    if (static_cast<uint32_t>(ip->local.slot - g_nStartGlobalVariables - 2) >=   \
            static_cast<uint32_t>(g_ArgumentCount) || Argument == nullptr) [[unlikely]] \
        goto fail;                                                               \
    top = reinterpret_cast<uint8_t*>(Argument) + 16 * static_cast<ptrdiff_t>(ip->local.slot - g_nStartGlobalVariables - 2);
#define OP_PushArgV                                                              \
    NEED_ROOM();                                                                 \
    cell = regs[ip->local.reg];                                                  \
    if (vmfast::PlainSetKind(cell->kind)) [[likely]] {                           \
        sp = VMPushValue(sp, *cell);                                             \
        NEXT();                                                                  \
    }                                                                            \
    ARG_AT(op_Handler)                                                           \
    if (!vmfast::CopyableCell(VMLoadValue(top))) [[unlikely]]                    \
        goto op_Handler;                                                         \
    vmfast::CopiedCellBarrier(VMLoadValue(top));                                 \
    sp = VMPushValue(sp, VMLoadValue(top));                                      \
    NEXT();
    // The holder on the stack, or self when it serves the member.
#define STACK_HOLDER()                                                           \
    if ((holder = vmfast::MemberHolder(sp)) == nullptr) [[unlikely]]             \
        goto op_Handler;
#define SELF_HOLDER(SELF_SERVES, slow)                                           \
    holder = ex.pSelf;                                                           \
    if (!SELF_SERVES(ip->local.slot)) [[unlikely]]                               \
        goto slow;
#define OP_HOLDER(find, access, value)                                           \
    find MEMBER_##access(*ip, value, op_Handler, )                               \
    NEXT();
#define OP_PushObjV OP_HOLDER(STACK_HOLDER(), READ, sp)
#define OP_PopObjV OP_HOLDER(STACK_HOLDER(), WRITE, sp + 16)
#define OP_PushSelfV                                                             \
    NEED_ROOM();                                                                 \
    OP_HOLDER(SELF_HOLDER(SELF_READS, self_read), READ, sp - 16)
#define OP_PopSelfV OP_HOLDER(SELF_HOLDER(SELF_WRITES, self_write), WRITE, sp)

    // The same with the instance code on the stack (a holder on it, or self); any other code, or an underflow (the
    // entries taken must lie above the frame), is the handler's.
#define OP_MEMBER_BY_CODE(access, holderBytes, selfBytes, holderTop, selfTop, SELF_SERVES) \
    if ((ex.pFrame != nullptr ? ex.pFrame : VMStackTop(&ex)) - sp <                \
        (VMRead<int32_t>(sp) == vmfast::kCodeSelf ? (selfBytes) : (holderBytes))) [[unlikely]] \
        goto op_Handler;                                                         \
    if (VMRead<int32_t>(sp) == vmfast::kCodeStackHolder) {                       \
        holder = vmfast::MemberHolder(sp + 4);                                   \
        top = sp + (holderTop);                                                  \
    } else if (VMRead<int32_t>(sp) == vmfast::kCodeSelf) {                       \
        holder = ex.pSelf;                                                       \
        if (!SELF_SERVES(ip->local.slot)) holder = nullptr;                      \
        top = sp + (selfTop);                                                    \
    } else {                                                                     \
        goto op_Handler;                                                         \
    }                                                                            \
    if (holder == nullptr) [[unlikely]]                                          \
        goto op_Handler;                                                         \
    MEMBER_##access(*ip, top, op_Handler, )                                      \
    NEXT();
#define OP_PushMemV                                                              \
    NEED_ROOM();                                                                 \
    OP_MEMBER_BY_CODE(READ, 20, 4, 4, -12, SELF_READS)
#define OP_PopMemV OP_MEMBER_BY_CODE(WRITE, 36, 20, 20, 4, SELF_WRITES)

    // ---- array elements ----
    // The index check; a number read from or written into an array local's element (vmfast::NumberElement*).
#define OP_ChkIndex                                                              \
    if (static_cast<uint32_t>(VMRead<int32_t>(sp)) >= static_cast<uint32_t>(kVMMaxArrayIndex)) [[unlikely]] \
        goto op_Handler;                                                         \
    NEXT();
    // Element `index` of `cell`'s array read to `value` or written from it, sp then `after` past it; else `fail`.
#define LOCAL_ELEMENT(Access, index, value, after, fail)                         \
    if (!vmfast::NumberElement##Access(cell->pRefArray, (index), (value))) [[unlikely]] \
        goto fail;                                                               \
    sp = (value) + (after);
#define OP_LOC_ELEMENT(room, Access, value, after)                               \
    room LOCAL_CELL(KindOf(*cell) == VALUE_ARRAY, op_Handler, ResolveLocal)      \
    LOCAL_ELEMENT(Access, VMRead<int32_t>(sp), value, after, op_Handler)         \
    NEXT();
#define OP_PushLocElem OP_LOC_ELEMENT(NEED_ROOM();, Read, sp - 12, 0)
#define OP_PopLocElem OP_LOC_ELEMENT(, Write, sp + 4 + ip->local.skip, 16)
    // The same, index in a local as its push and conversion make it (a popped value in its place); else its push.
#define OP_LOC_INDEX(room, Access, value, after)                                 \
    room {                                                                       \
        int32_t index;                                                           \
        cell = regs[ip[2].local.reg];                                            \
        if (!vmfast::IndexIn(*regs[ip->local.reg], index) || KindOf(*cell) != VALUE_ARRAY) [[unlikely]] \
            goto op_PushLocV;                                                    \
        LOCAL_ELEMENT(Access, index, value, after, op_PushLocV)                  \
    }                                                                            \
    ip += 2;                                                                     \
    NEXT();
#define OP_LocIndexElem OP_LOC_INDEX(NEED_ROOM();, Read, sp - 16, 0)
#define OP_LocIndexPop OP_LOC_INDEX(, Write, sp + ip[2].local.skip, 16)

    // Element reads, element cells and writes through them (vmfast::Element*).
#define OP_ElemRead TRY(vmfast::ElementRead(sp));
#define OP_ElemCell TRY(vmfast::ElementCell(sp));
#define OP_ElemWrite TRY(vmfast::ElementWrite(sp));

    // An index of a two-index access, from its local or constant, checked as ChkIndex does; else the push's kind.
#define ROW_INDEX(entry, fromLocal, into)                                        \
    if (!(fromLocal)) {                                                          \
        into = (entry).i;                                                        \
    } else if (!vmfast::IndexIn(*regs[(entry).local.reg], into)) {               \
        goto op_PushLocV;                                                        \
    }                                                                            \
    if (static_cast<uint32_t>(into) >= static_cast<uint32_t>(kVMMaxArrayIndex)) [[unlikely]] \
        goto op_PushLocV;
    // A two-index access from its array push: the array read in place (with its copy's barrier), the first index in
    // ip[1] (`skip`: 4 or 3 entries to the first step), the second after that step; the element read to, or the value
    // written from, sp + `at`, sp then moving by `moved`; else the push's kind.
#define OP_LOC_ROW(kWrite, at, moved)                                            \
    NEED_ROOM();                                                                 \
    cell = regs[ip->local.reg];                                                  \
    if (KindOf(*cell) != VALUE_ARRAY || cell->pRefArray == nullptr) [[unlikely]] \
        goto op_PushLocV;                                                        \
    {                                                                            \
        const VMFastOp* const first = ip + ip->local.skip;                       \
        const bool secondLocal = first[1].code == kLabels[VMF_PushLocV];         \
        int32_t rowFirst, rowSecond;                                             \
        ROW_INDEX(ip[1], ip->local.skip == 4, rowFirst)                          \
        ROW_INDEX(first[1], secondLocal, rowSecond)                              \
        if (!vmfast::RowCell<kWrite>(cell->pRefArray, rowFirst, rowSecond, sp + (at))) [[unlikely]] \
            goto op_PushLocV;                                                    \
        sp += (moved);                                                           \
        vmfast::ObjectCopyBarrier(static_cast<ZZObjectBase*>(cell->pRefArray->m_pHolder)); \
        ip = first + (secondLocal ? 4 : 3);                                      \
    }                                                                            \
    NEXT();
#define OP_LocRowRead OP_LOC_ROW(false, -16, -16)
#define OP_LocRowWrite OP_LOC_ROW(true, 0, 16)

    // ---- globals ----
    // A global's push and pop of a value without a reference (the cell keeps its flags, as in the handler's write).
#define GLOBALS_HOLDER(fail)                                                     \
    holder = g_pGlobal;                                                          \
    if (holder == nullptr || holder->m_nvars == 0) [[unlikely]]                  \
        goto fail;
    // The global's cell when it holds a set value without a reference, and `also`.
#define GLOBAL_CELL(also)                                                        \
    GLOBALS_HOLDER(op_Handler)                                                   \
    MEMBER_CELL(*ip, *ip, !vmfast::PlainKind(cell->kind) || KindOf(*cell) == VALUE_UNSET || !(also), op_Handler)
#define OP_PushGlbV                                                              \
    NEED_ROOM();                                                                 \
    GLOBAL_CELL(true)                                                            \
    sp -= 16;                                                                    \
    vmfast::CopyWords(sp, cell);                                                 \
    NEXT();
#define OP_PopGlbV                                                               \
    GLOBAL_CELL(vmfast::NumberKind(VMRead<uint32_t>(sp + 12)))                   \
    /* the kind with the kept flags in one word, which a push reads back whole */ \
    cell->v64 = VMRead<int64_t>(sp);                                             \
    VMWrite<uint64_t>(reinterpret_cast<uint8_t*>(cell) + 8,                      \
                      uint64_t{VMRead<uint32_t>(sp + 12)} << 32 | cell->flags);  \
    g_fIndexOutOfRange = false;                                                  \
    sp += 16;                                                                    \
    NEXT();

    // ---- members through a holder pushed just before ----
    // The holder push runs both (VM_FAST_HELD): HELD_<source> reads the holder in place, then the member (ip[1]) is
    // read or written as PushObjV and PopObjV do, with the holder copy's barrier; else the push's kind runs.
#define HELD_Loc LOCAL_CELL((holder = vmfast::HolderIn(*cell)) != nullptr, op_PushLocV, ResolveLocal)
#define ARG_HOLDER(fail)                                                         \
    ARG_AT(fail)                                                                 \
    holder = vmfast::HolderIn(VMLoadValue(top));                                 \
    if (holder == nullptr) [[unlikely]]                                          \
        goto fail;
#define HELD_Arg ARG_HOLDER(op_PushArgV)
// A holder in a member of the globals or of self (its cache that of entry `at`).
#define HELD_IN_MEMBER(at, fail) MEMBER_CELL(*ip, at, (holder = vmfast::HolderIn(*cell)) == nullptr, fail)
#define HELD_Glb GLOBALS_HOLDER(op_PushGlbV) HELD_IN_MEMBER(*ip, op_PushGlbV)
#define HELD_Self SELF_HOLDER(SELF_READS, op_PushSelfV) HELD_IN_MEMBER(*ip, op_PushSelfV)
    // The pop into a member of self (ip[1]) of the local this entry pushes, copied straight from the local's cell.
#define OP_LocSelfPop                                                            \
    holder = ex.pSelf;                                                           \
    top = reinterpret_cast<uint8_t*>(regs[ip->local.reg]);                       \
    if (!vmfast::PlainSetKind(VMRead<uint32_t>(top + 12)) || !SELF_WRITES(ip[1].local.slot)) [[unlikely]] \
        goto op_PushLocV;                                                        \
    MEMBER_CELL(ip[1], ip[1], !vmfast::PlainKind(cell->kind), op_PushLocV)       \
    *cell = VMLoadValue(top);                                                    \
    ++ip;                                                                        \
    NEXT();

    // A member of self as a translated operation's left operand: its cell (through the rule's entry's cache) set as
    // local kFastSelfReg, then the operation the rule's entry names (callEnd) runs; else the push's handler.
#define OP_SelfOperand                                                           \
    SELF_HOLDER(SELF_READS, op_Handler)                                          \
    MEMBER_CELL(*ip, ip[2], false, op_Handler)                                   \
    regs[kFastSelfReg] = cell;                                                   \
    goto* kLabels[ip[2].callEnd];

#define VM_SINGLE(name) \
    op_##name : KIND_ENTRY(); OP_##name
    VM_FAST_OPS_PUSHPOP(VM_SINGLE)
    // Copies, swaps, conversions: growing ones make room first; only a variable's (`mayFail`) may need the handler.
#define VM_STACK_KIND(name, grows, mayFail, expr) \
    op_##name : KIND_ENTRY();                     \
    if constexpr (grows) NEED_ROOM();             \
    if constexpr (mayFail) {                      \
        TRY(expr);                                \
    } else {                                      \
        sp = (expr);                              \
        NEXT();                                   \
    }
#define VM_DUP(_, name, bytes, count) VM_STACK_KIND(name, true, (bytes) == 16, (vmfast::DupEntries<bytes, count>(sp)))
#define VM_SWAP(_, name, bytes, moved, under) \
    VM_STACK_KIND(name, false, false, vmfast::SwapEntries<bytes>(sp, moved, under))
#define VM_CONV(_, name, conv) \
    VM_STACK_KIND(name, vmfast::ConvGrows(conv), vmfast::ConvFromVariable(conv), vmfast::Convert<conv>(sp))
    VM_FAST_DUPS(VM_DUP, _) VM_FAST_SWAPS(VM_SWAP, _) VM_FAST_CONVS(VM_CONV, _)
    // The pairs of VM_FAST_PAIR_OPS, each with its rule.
#define VM_PAIR(pair, op, rule, body) \
    op_##op##pair : KIND_ENTRY(); OP_##body(rule, PAIR_##pair);
#define VM_PAIRS(_, op, rule, body, handler, row, pairs) VM_FAST_PAIRS_##pairs(VM_PAIR, op, rule, body)
    VM_FAST_PAIR_OPS(VM_PAIRS, _)
    VM_FAST_OPS_VARS(VM_SINGLE)
    // The held members (VM_FAST_HELD): a read, then a write, per holder; `then` goes on past the entries taken.
#define VM_HELD_ACCESS(source, kind, room, access, value, then)                           \
    op_##source##kind : KIND_ENTRY();                                                     \
    room HELD_##source                                                                    \
    MEMBER_##access(ip[1], value, op_Push##source##V, vmfast::ObjectCopyBarrier(holder);) \
    then
#define VM_HELD(_, source)                                                   \
    VM_HELD_ACCESS(source, MemV, NEED_ROOM();, READ, sp - 16, ++ip; NEXT();) \
    VM_HELD_ACCESS(source, MemPop, , WRITE, sp, ++ip; NEXT();)
    VM_FAST_HELD(VM_HELD, _)
#undef VM_HELD
    VM_FAST_OPS_ROW(VM_SINGLE)
    // A member holding a script function read and called on the self value below the holder (`ip[2]`): room, callee
    // and self value told first, then the callee pushed (with the read's barriers) and called as its kind calls it.
#define MEMBER_CALL(at, to, fail, extra)                                                                  \
    MEMBER_CELL(at, at,                                                                                   \
                (VMRead<uint32_t>(sp + offsetof(RValue, kind)) & KIND_MASK) != VALUE_OBJECT ||             \
                    cell->kind != VALUE_OBJECT || VMScriptFunctionOf(cell->pObj) == nullptr,              \
                fail)                                                                                     \
    extra holder = cell->pObj;                                                                            \
    vmfast::ObjectCopyBarrier(holder);                                                                    \
    sp = (to);                                                                                            \
    VMStoreValue(sp, *cell);
#define HELD_CALL_ROOM(fail)                                                                              \
    if (reinterpret_cast<uintptr_t>(sp) < reinterpret_cast<uintptr_t>(limit) + sizeof(VMFrame) + 16) [[unlikely]] \
        goto fail;
#define VM_HELD_CALL(_, source) \
    VM_HELD_ACCESS(source, MemCall, HELD_CALL_ROOM(op_Push##source##V), CALL, sp - 16, ip += 2; goto value_call;)
    VM_FAST_HELD(VM_HELD_CALL, _)
#undef VM_HELD_CALL
#undef CALL_ENTERED
#undef CALL_RECORD
#undef LEAVE_CALLER_WITH

    // ---- the translated operations (VM_TAC_OPS) ----
    // Operands are read before the result is written (the local written may be one); the rest goes to tac_cold.
#define IP_PLUS(bytes) reinterpret_cast<const VMFastOp*>(reinterpret_cast<const uint8_t*>(ip) + (bytes))
#define VM_TARGET() IP_PLUS(ip->targetBytes)
    // A shape: sources A and B, B's entry, the stack bytes taken, the operand pushes covered (-1: the entry's own
    // count, for Any) and A's offset from sp.
#define TAC_SHAPE_LL TAC_LOCAL, TAC_LOCAL, 1, 0, 2, 0
#define TAC_SHAPE_LD TAC_LOCAL, TAC_CONST_D, 1, 0, 2, 0
#define TAC_SHAPE_LI TAC_LOCAL, TAC_CONST_I, 1, 0, 2, 0
#define TAC_SHAPE_SL TAC_STACK_V, TAC_LOCAL, 0, 16, 1, 0
#define TAC_SHAPE_SD TAC_STACK_V, TAC_CONST_D, 0, 16, 1, 0
#define TAC_SHAPE_SI TAC_STACK_V, TAC_CONST_I, 0, 16, 1, 0
#define TAC_SHAPE_TI TAC_STACK_I, TAC_CONST_I, 0, 4, 1, 0
#define TAC_SHAPE_SS TAC_STACK_V, TAC_STACK_V, 0, 32, 0, 16
#define TAC_SHAPE_Step
#define TAC_SHAPE_Any t.a, t.b, t.bAt, t.pop, -1, t.aOff
    // `len(tail)`: the entries covered, `tail` of them after the rule's own.
#define TAC_OPERANDS(srcA, srcB, bAt, pop, pushes, aOff)                                          \
    const VMTac t = ip->tac;                                                                       \
    const vmfast::Operand a = vmfast::TacOperand(srcA, ip[0], regs, sp + (aOff));                  \
    const vmfast::Operand b = vmfast::TacOperand(srcB, ip[bAt], regs, sp);                         \
    const uint32_t popped = (pop);                                                                 \
    auto len = [&t](int32_t tail) -> int32_t { return (pushes) >= 0 ? (pushes) + 1 + tail : t.len; }
    // The result goes into a local (a real one without flags takes the payload alone, any other holding a plain value
    // or none the whole variable) or is pushed; a push taking at least the entry it pushes needs no room.
#define TAC_ARITH(kLoc, Rule, ...)                                                                 \
    TAC_OPERANDS(__VA_ARGS__);                                                                     \
    if (!(kLoc) && popped < 16) NEED_ROOM();                                                       \
    top = (kLoc) ? reinterpret_cast<uint8_t*>(regs[ip[len(1) - 1].local.reg]) : sp + popped - 16;  \
    if (!vmfast::NumberPair<vmfast::Rule, kLoc>(top, a, b)) [[unlikely]]                           \
        goto tac_cold;                                                                             \
    sp = (kLoc) ? sp + popped : top;                                                               \
    ip += len(kLoc);                                                                               \
    DISPATCH();
#define TAC_Loc(...) TAC_ARITH(true, __VA_ARGS__)
#define TAC_Push(...) TAC_ARITH(false, __VA_ARGS__)
#define TAC_Br(Rule, ...)                                                                          \
    TAC_OPERANDS(__VA_ARGS__);                                                                     \
    bool answer;                                                                                   \
    if (!vmfast::CompareNumbers(vmfast::CmpRule<vmfast::Rule>{eps}, a, b, answer)) [[unlikely]]    \
        goto tac_cold;                                                                             \
    sp += popped;                                                                                  \
    ip += len(1) - 1;                                                                              \
    ip = answer != ((t.flags & TAC_FLAG_BRANCH_ON_FALSE) != 0) ? VM_TARGET() : ip + 1;             \
    DISPATCH();
    // The step's own operation (which goes on to the comparison's).
#define TAC_STEP_ALONE()                                                                           \
    goto* kLabels[(ip->tac.flags & TAC_FLAG_STEP_DOWN) != 0                                        \
                      ? (ip->tac.b == TAC_CONST_I ? VMF_Sub_Loc_LI : VMF_Sub_Loc_LD)                \
                      : (ip->tac.b == TAC_CONST_I ? VMF_Add_Loc_LI : VMF_Add_Loc_LD)]
    // The back edge: a counter holding a real without flags takes step and test at once (the rule: the comparison
    // branching back); a NaN difference leaves the test to its own operation, any other counter runs the step's.
#define TAC_Loop(Rule, ...)                                                                        \
    using Cmp = vmfast::CmpRule<vmfast::Rule>;                                                     \
    cell = regs[ip->local.reg];                                                                    \
    if (VMRead<uint64_t>(reinterpret_cast<const uint8_t*>(cell) + 8) == 0) [[likely]] {            \
        const double stepped = cell->val + ip[2].loopStep;                                        \
        cell->val = stepped;                                                                       \
        const double bound = ip[2].loopBound;                                                      \
        const double d = Cmp::Apart(stepped, bound);                                               \
        ip = d != d ? ip + 4 : Cmp{eps}.Past(d) ? IP_PLUS(ip[1].loopBack) : ip + 8;               \
        DISPATCH();                                                                                \
    }                                                                                              \
    TAC_STEP_ALONE();
    // A bound in a local: a real one becomes the constant bound and the rule's back edge runs; else the step's own.
#define TAC_LoopL(Loop, ...)                                                                       \
    if (const RValue* const held = regs[ip[5].local.reg]; (held->kind & KIND_MASK) == VALUE_REAL) [[likely]] { \
        const_cast<VMFastOp*>(ip)[2].loopBound = held->val;                                        \
        goto op_##Loop##_Step;                                                                     \
    }                                                                                              \
    TAC_STEP_ALONE();
    // A member update: the holder by its form (one in a member through the second holder push's cache), the cell
    // through the member read's cache (self's and a global's: the write's, the read's entry holding the operation),
    // the rule met as in TAC_Loc, both holder pushes' barriers; else tac_cold.
#define TAC_SHAPE_Self_HOLDER SELF_HOLDER(SELF_WRITES, tac_cold)
#define TAC_SHAPE_Glb_HOLDER GLOBALS_HOLDER(tac_cold)
#define TAC_SHAPE_Loc_HOLDER                                                                       \
    if ((holder = vmfast::HolderIn(*regs[ip->local.reg])) == nullptr) [[unlikely]]                 \
        goto tac_cold;
#define TAC_SHAPE_InSelf_HOLDER SELF_HOLDER(SELF_READS, tac_cold) HELD_IN_MEMBER(ip[4], tac_cold)
#define TAC_SHAPE_InGlb_HOLDER GLOBALS_HOLDER(tac_cold) HELD_IN_MEMBER(ip[4], tac_cold)
#define TAC_Mem(Rule, form)                                                                        \
    const VMTac t = ip->tac;                                                                       \
    form##_HOLDER                                                                                  \
    constexpr int32_t site = (form) == TAC_SHAPE_Self || (form) == TAC_SHAPE_Glb ? 3 : 1;          \
    MEMBER_CELL(ip[site], ip[site], false, tac_cold)                                               \
    const vmfast::Operand b = vmfast::LocalOrConstOperand(t.b, ip[t.bAt], regs);                   \
    /* A real cell takes the payload alone: a global's keeps its flags (as PopGlbV's), any other's has none */ \
    const bool realCell = (form) == TAC_SHAPE_Glb                                                  \
                              ? VMRead<uint32_t>(reinterpret_cast<const uint8_t*>(cell) + 12) == 0 \
                              : VMRead<uint64_t>(reinterpret_cast<const uint8_t*>(cell) + 8) == 0; \
    double right;                                                                                  \
    if (realCell && vmfast::PlainRight(t.b, b, right) && vmfast::Rule::AcceptsReal(right)) [[likely]] { \
        const double result = vmfast::Rule::Plain(cell->val, right);                               \
        if (vmfast::Rule::kPlainNaN && result != result) [[unlikely]]                              \
            goto tac_cold;                                                                         \
        cell->val = result;                                                                        \
    } else {                                                                                       \
        const uint32_t keptFlags = cell->flags;                                                    \
        const vmfast::Operand held{reinterpret_cast<const uint8_t*>(cell), vmfast::kKindInWord};   \
        if (!vmfast::NumberPair<vmfast::Rule, true>(reinterpret_cast<uint8_t*>(cell), held, b)) [[unlikely]] \
            goto tac_cold;                                                                         \
        if constexpr ((form) == TAC_SHAPE_Glb) cell->flags = keptFlags;                            \
    }                                                                                              \
    if constexpr ((form) == TAC_SHAPE_Glb) {                                                       \
        g_fIndexOutOfRange = false;                                                                \
    } else if constexpr (site == 1) {                                                              \
        vmfast::ObjectCopyBarrier(holder);                                                         \
        vmfast::ObjectCopyBarrier(holder);                                                         \
    }                                                                                              \
    ip += MemUpdateEntries(form);                                                                  \
    DISPATCH();
#define TAC_EXPAND(dest, ...) TAC_##dest(__VA_ARGS__)
    // No KIND_ENTRY: most read their operands from cells and entries, and taking sp anew only adds copies of it.
#define VM_TAC_SHAPED(shape, name, rule, dest) \
    op_##name##_##shape : { TAC_EXPAND(dest, rule, TAC_SHAPE_##shape) }
#define VM_TAC(name, rule, dest, shapes) VM_TAC_SHAPES(shapes, VM_TAC_SHAPED, name, rule, dest)
    VM_TAC_OPS(VM_TAC)

    // Unfound locals are looked up and the operation tried again; else its instructions run from the first's kind.
tac_cold: {
    const VMTac t = ip->tac;
    bool found = false;
    auto lookUp = [&](const VMFastOp& entry) {
        if (vmfast::Unresolved(regs[entry.local.reg]) && ResolveLocal(entry) != nullptr) found = true;
    };
    if (t.a == TAC_LOCAL) lookUp(ip[0]);
    if (t.b == TAC_LOCAL) lookUp(ip[t.bAt]);
    // The local written is found or made as its pop would (the frame's first write may take its locals object).
    if (ip[t.len - 1].code == kLabels[VMF_PopLocV] && vmfast::Unresolved(regs[ip[t.len - 1].local.reg]) &&
        ResolveLocalForWrite(ip[t.len - 1]) != nullptr)
        found = true;
    if (found) DISPATCH();
    goto* kLabels[t.first];
}

op_Branch:
    ip = VM_TARGET();
    DISPATCH();
#define VM_COND_BRANCH(name, jumps)          \
    op_##name : {                            \
        const int32_t v = VMRead<int32_t>(sp); \
        sp += 4;                             \
        ip = (jumps) ? VM_TARGET() : ip + 1; \
        DISPATCH();                          \
    }
    VM_COND_BRANCH(BranchTrue, v != 0)
    VM_COND_BRANCH(BranchFalse, v == 0)
    VM_SINGLE(SelfOperand)  // last: anywhere else it would move other kinds' code
#undef VM_COND_BRANCH
#undef VM_TARGET

#undef HANDLER_PLACE
#undef HANDLER_PLACE_TO
#undef LEAVE_LOOP
#undef win
#undef offsets
#undef FORGET_WINDOW_CELLS
#undef RETURN_TO_WINDOW
#undef STEP_WINDOW
#undef POINT_ARGS
#undef ENTER_FORM
#undef POINT_ARGS_FOR
#undef ARGS_COUNT
#undef SELF_WRITES
#undef SELF_READS
#undef MEMBER_CELL
#undef VM_STACK_KIND
#undef TRY
#undef NEED_ROOM
#undef NEXT
#undef DISPATCH
}

}  // namespace

const void* const* VMFastOpCode() {
    static const void* const* const table = [] {
        VMExec none{};
        PassEnd end = PassEnd::CodeEnd;
        uint8_t* before = nullptr;
        const void* const* labels = nullptr;
        FastRun(none, nullptr, end, &before, nullptr, &labels);
        return labels;
    }();
    return table;
}

namespace {

// The release loop over the handler array alone, for code whose decoded form does
// not fit the record (FastUsable). Runs until the end of the code, until an outer
// record must catch an exception or until a handler throws. The position and the
// current code stay in registers, and the next position comes from the buffer's
// instruction offsets,
// so no instruction waits for the length of the one before it. The record is
// written before each handler and read back only when the handler moved
// somewhere else (a jump, a call or return, an exception, a stop). The stack
// pointer before each handler is left in *before for the exception path.
uint8_t* CheckedRun(VMExec& ex, uint8_t* sp, PassEnd& end, uint8_t** before) {
    // Few values live across the handler call, so that they stay in registers;
    // the arrays are read from the record, which no handler writes in passing.
    // Machine-word positions: no sign extension to keep beside them.
    intptr_t pc = ex.pc;
    intptr_t next = ex.nextInstruction;
    const uint8_t* code = ex.pCodeWords;
    while (pc < ex.codeSize) {
        const PFUNC_VMInstruction handler = ex.pHandlers[next];
        const intptr_t after = ex.pBuffer->m_pInstructionOffsets[++next];
        ex.nextInstruction = static_cast<int32_t>(next);
        ex.prevPC = static_cast<int32_t>(pc);
        ex.pc = static_cast<int32_t>(after);
        if (sp - ex.pStackBase < kLowWater) [[unlikely]] {
            sp = GrowStack(ex, sp);
            if (ex.stopped) break;  // no room: the record has stopped
        }
        *before = sp;
        const uint8_t* ip = code + pc;
        sp = handler(VMRead<uint32_t>(ip), sp, ip + 4, &ex);
        if (g_fDoExceptionUnwind) [[unlikely]] {
            if (!AfterUnwind(ex, sp, end)) return sp;
        }
        // Compared without letting the next position come from the record: it
        // must not wait for the store above.
        const uintptr_t moved = static_cast<uintptr_t>(static_cast<uint32_t>(ex.pc ^ static_cast<int32_t>(after))) |
                                (reinterpret_cast<uintptr_t>(ex.pCodeWords) ^ reinterpret_cast<uintptr_t>(code));
        if (moved == 0) [[likely]] {
            pc = after;
            continue;
        }
        pc = ex.pc;
        next = ex.nextInstruction;
        code = ex.pCodeWords;
    }
    end = PassEnd::CodeEnd;
    return sp;
}

// The head of the first frame of a record not run yet.
inline FirstFrameHead FirstFrameHeadOf(const VMExec& ex) {
    return FirstFrameHeadFor(ex.argCount,
                             static_cast<int32_t>(reinterpret_cast<const uint8_t*>(ex.pArgs) - ex.pStackBase));
}

inline void WriteFirstFrame(uint8_t* frameAt, const FirstFrameHead& head);

// The record of the last callback started over a slice of the running record's
// stack, as it was before it ran. A built-in that calls a script per element
// starts each call with the same record: the next one that would be made from
// all the same things (the running record, its stack block and the built-in's
// arguments on it, the code as it is converted now, self, other and the argument
// count) is copied from here instead of being worked out again. The record
// holds most of them; the rest are kept beside it.
struct KeptCallback {
    VMExec record{};  // its pOuter null: none kept
    FirstFrameHead frameHead{};
    const uint8_t* outerBase = nullptr;
    const uint8_t* builtinArgs = nullptr;
    int32_t offset = 0;
    int32_t argc = -1;
    // Kept for two arguments given, and taking two: PlaceArguments' usual case.
    bool twoForTwo = false;
    // The record's cell windows, which outlive its runs: the next callback finds
    // its arguments' cells where the last one's were set.
    vmfast::CellWindows windows;
    bool running = false;      // a callback runs in the record: nothing else may take it
    bool windowsLeft = false;  // the windows are as the last run, ended normally, left them
    // The windows but that of the record's depth still keep what the callbacks
    // of a walk under way left there: its end parks it (VMRepeatedCall).
    bool keepingForWalk = false;
    // The record a walk's callbacks run in: a copy of `record`, with the first
    // frame written below its arguments, that the last one left as it found it
    // but for its place in its code when nothing but the release loop's own
    // kinds ran in it (the count of outside runs stood). liveStamp: the record's
    // stamp (g_vmKeptStamp) as that callback started; 0 while one runs, and once
    // one left it otherwise or anything else ran over the stack below the
    // built-in's arguments: copied and its frame written again.
    VMExec live{};
    uint64_t liveStamp = 0;

    // What may change between the callbacks of one walk: the running record and
    // its stack, the built-in's arguments, the code the value names, self, other,
    // the argument count, a debugger or trace switched on.
    bool FitsCall(const VMExec* current, const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o,
                  int32_t n) const {
        return current == record.pOuter && current != nullptr && current->pStackBase == outerBase &&
               g_pBuiltinArgsOnStack == builtinArgs && FitsFunction(c, s, o, n);
    }
    // Of those, what may change between the calls of one repeated call, all made
    // from one built-in call: its arguments stay where they are, on the stack of
    // a record that does not run until the built-in returns.
    bool FitsFunction(const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o, int32_t n) const {
        return FitsCallee(c, s, o, n) && g_pServer == nullptr && !g_fVMTrace;
    }
    // Of those, what is not a switch: the switches move the stamp (g_vmKeptStamp).
    bool FitsCallee(const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o, int32_t n) const {
        const VMExec& r = record;
        return !running && c == r.pCode && s == r.pSelf && o == r.pOther && n == argc;
    }
    // The same, and the code's buffer and start as the record has them.
    bool Fits(const VMExec* current, const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o, int32_t n) const {
        const VMBuffer* const b = c->m_pVM;
        const VMExec& r = record;
        return FitsCall(current, c, s, o, n) && b == r.pBuffer && b->m_pConvertedBuffer == r.pHandlers &&
               b->m_pBuffer == r.pCodeWords && b->m_pJumpBuffer == r.pInstructionMap && b->m_size == r.codeSize &&
               c->m_offset == offset && std::max(n, c->m_args) == r.argCount;
    }
    // Fits, for a repeated call that saw the record fit (`seen`): the code fields
    // compared then are not compared again while neither the record nor any
    // converted form has changed since (a code's start, argument count and
    // buffer change only as it is made, and it is forgotten as it goes), nor the
    // running record's stack and the built-in's arguments (FitsFunction).
    // Seen only while the record's entry is one the release loop runs from its
    // decoded form, such an entry of the record is known to the loop too; and
    // only with the profiler off, which a fit seen so knows still off.
    bool Fits(const VMExec* current, const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o, int32_t n,
              VMKeptFit& seen) {
        if (seen.kept == g_vmKeptStamp && seen.forms == g_vmFormsStamp) [[likely]]
            return FitsSeen(current, c, s, o, n, seen);
        if (!Fits(current, c, s, o, n)) return false;
        const VMExec& r = record;
        if (!g_bProfile && r.pc < r.codeSize && FastUsable(r) && r.nextInstruction >= 0 &&
            r.nextInstruction <= r.pBuffer->m_instructionCount) {
            seen.kept = g_vmKeptStamp;
            seen.forms = g_vmFormsStamp;
        }
        return true;
    }
    // Fits for a repeated call whose `seen` still stands (the record kept then
    // has an outer record, and its code a buffer, as long as it stays kept, and
    // the trace, the profiler and the debugger are off as they were then): false
    // without a change for any other. An entry that fits is known to the loop.
    // While the stamp stands, the running record is the record's outer one and
    // no callback runs in the record, so neither is compared again: a repeated
    // call is made only by its own built-in, between its callbacks, in the
    // running record that called the built-in (every nested record puts back
    // the running one as it ends), and the fit was seen in that record with no
    // callback running in the record; nothing starts one there while one runs,
    // and one started since by the built-in's own calls has ended.
    bool FitsSeen(const VMExec* current, const CCode* c, const ZZObjectBase* s, const ZZObjectBase* o, int32_t n,
                  const VMKeptFit& seen) {
        const VMExec& r = record;
        if (seen.kept != g_vmKeptStamp || seen.forms != g_vmFormsStamp || c != r.pCode || s != r.pSelf ||
            o != r.pOther || n != argc)
            return false;
        assert(current == r.pOuter && !running);
        (void)current;
        windows.KnowEntry();
        return true;
    }
    // Keeps the record `ex` (over a slice of `outer`'s stack, not run yet), made
    // for argc arguments; its windows start fresh.
    void Keep(const VMExec& ex, const VMExec* outer, int32_t count) {
        ++g_vmKeptStamp;
        std::memcpy(static_cast<void*>(&record), &ex, sizeof ex);
        frameHead = FirstFrameHeadOf(ex);
        record.pNewer = nullptr;
        outerBase = outer->pStackBase;
        builtinArgs = g_pBuiltinArgsOnStack;
        offset = ex.pCode->m_offset;
        argc = count;
        twoForTwo = count == 2 && ex.argCount == 2;
        windowsLeft = false;
        keepingForWalk = false;
        windows.SetKeepsOutermost();
        windows.entryWritesLocalAt = 0;
    }
    void Forget() {
        ++g_vmKeptStamp;
        record.pOuter = nullptr;
        windowsLeft = false;
        keepingForWalk = false;
        windows.Finish();
    }
    // The live record, as `record` is with its first frame written, for a
    // walk's callback to run in, and its windows fresh or as the last callback
    // left them. Marked as standing for the record's stamp now: the callback's
    // end takes the mark back (liveStamp 0) unless it leaves the record as it
    // found it (LeaveLive). Nothing reads the mark while the callback runs: no
    // other callback takes the record then. A record left so was left by a
    // callback that ended normally, which left the windows, and nothing has
    // started a run in the record since (that would have taken the mark or moved
    // the stamp): they need no start.
    VMExec& TakeLive() {
        if (liveStamp != g_vmKeptStamp) [[unlikely]] {
            std::memcpy(static_cast<void*>(&live), &record, sizeof live);
            WriteFirstFrame(record.pFrame, frameHead);
            if (!windowsLeft) windows.Start();
            liveStamp = g_vmKeptStamp;
        } else {
            assert(windowsLeft);
        }
        assert(LiveAsKept() && FrameAsWritten());
        return live;
    }
    // After a walk's callback that ran in the live record and returned, in which
    // nothing but the release loop's own kinds ran (the count of outside runs
    // stood): those kinds change nothing of the record but its place in its code
    // (their calls and returns leave the record at the depth it started as they
    // found it, and its locals object went at the end), which goes back, nor
    // anything of its first frame. A record kept again or forgotten since has
    // moved the stamp.
    void LeaveLive() {
        live.pc = record.pc;
        live.nextInstruction = record.nextInstruction;
        live.prevPC = record.prevPC;
    }

private:
    bool LiveAsKept() const {
        const VMExec& a = live;
        const VMExec& b = record;
        return a.pNewer == b.pNewer && a.pOuter == b.pOuter && a.pStackBase == b.pStackBase &&
               a.localsGiven == b.localsGiven && a.pLocals == b.pLocals && a.pSelf == b.pSelf &&
               a.pOther == b.pOther && a.pCode == b.pCode && a.pArgs == b.pArgs && a.argCount == b.argCount &&
               a.pCodeWords == b.pCodeWords && a.pFrame == b.pFrame && a.pBuffer == b.pBuffer &&
               a.pName == b.pName && a.pDebugLines == b.pDebugLines && a.pSource == b.pSource &&
               a.stackSize == b.stackSize && a.callDepth == b.callDepth && a.codeSize == b.codeSize &&
               a.pHandlers == b.pHandlers && a.pInstructionMap == b.pInstructionMap && a.stopped == b.stopped &&
               a.pc == b.pc && a.nextInstruction == b.nextInstruction && a.prevPC == b.prevPC;
    }
    bool FrameAsWritten() const {
        uint8_t frame[sizeof(VMFrame)] = {};
        std::memcpy(frame, frameHead.bytes, FirstFrameHead::kBytes);
        return std::memcmp(frame, record.pFrame, sizeof frame) == 0;
    }
};
KeptCallback g_keptCallback;

// The record of the last top-level entry, made on the top block, as it was
// before it ran. Events run the same code for one instance after another: the
// next top-level entry of the same code, as converted now, with the same
// argument count starts from a copy of it, self and other its own.
struct KeptTop {
    VMExec record{};  // its pCode null: none kept
    FirstFrameHead frameHead{};
    int32_t offset = 0;
    int32_t argc = -1;
    // The converted forms' stamp (g_vmFormsStamp) when the record's buffer was
    // last seen to be converted as the record has it.
    uint64_t forms = 0;
    // Whether the record starts where the release loop runs it from its code's
    // decoded form (its start within its code, the form describing its code
    // and handlers), as found when `forms` was last set: the loop's entry of a
    // copy then tests only the tolerance.
    bool entryKnown = false;
    // The record's cell windows, started afresh for each run.
    vmfast::CellWindows windows;

    // The code's buffer, start and argument count, and the buffer's words and
    // converted form, are compared only when a form was made or freed since
    // they last were: a code's own fields change only as it is made (one that
    // goes is forgotten), and nothing else changes the buffer's.
    bool Fits(const CCode* c, int32_t n) {
        const VMBuffer* const b = c->m_pVM;
        const VMExec& r = record;
        if (!(c == r.pCode && n == argc && !g_topBlockBusy && g_pServer == nullptr && !g_fVMTrace)) return false;
        if (forms == g_vmFormsStamp) [[likely]]
            return true;
        if (!(b == r.pBuffer && c->m_offset == offset && std::max(n, c->m_args) == r.argCount &&
              b->m_pConvertedBuffer == r.pHandlers && b->m_pBuffer == r.pCodeWords &&
              b->m_pJumpBuffer == r.pInstructionMap && b->m_size == r.codeSize))
            return false;
        SeeForms();
        return true;
    }
    // Keeps `ex` (on the top block, not run yet), made for `count` arguments.
    void Keep(const VMExec& ex, int32_t count) {
        std::memcpy(static_cast<void*>(&record), &ex, sizeof ex);
        frameHead = FirstFrameHeadOf(ex);
        offset = ex.pCode->m_offset;
        argc = count;
        SeeForms();
    }
    void Forget() {
        record.pCode = nullptr;
        argc = -1;
        entryKnown = false;
        windows.Finish();
    }

private:
    void SeeForms() {
        const VMExec& r = record;
        forms = g_vmFormsStamp;
        entryKnown = r.pc < r.codeSize && FastUsable(r) && r.nextInstruction >= 0 &&
                     r.nextInstruction <= r.pBuffer->m_instructionCount;
    }
};
KeptTop g_keptTop;

// The release pass over the given windows, made fresh for each run of the loop
// (`asLeft`: but the first, which runs in them as the last pass left them).
[[gnu::always_inline]] inline uint8_t* PassWith(VMExec& ex, uint8_t* sp, PassEnd& end, vmfast::CellWindows& windows,
                                                bool asLeft = false) {
    end = PassEnd::CodeEnd;
    for (;;) {
        if (!asLeft) windows.Start();
        asLeft = false;
        uint8_t* before = sp;
        try {
            sp = FastRun(ex, sp, end, &before, &windows);
            if (end != PassEnd::Checked) return sp;
            before = sp;
            ++vmfast::g_outsideRuns;  // the rest runs outside the release loop
            return CheckedRun(ex, sp, end, &before);
        } catch (ZZVQLException& e) {
            if (ThrowsOn()) {
                VMReleaseStoppedStack(ex, before);
                throw;
            }
            sp = before;
            if (!CaughtException(ex, e, sp, end)) return sp;
        } catch (...) {
            // Leaving the record (the process ends, say): what its stack holds goes.
            VMReleaseStoppedStack(ex, before);
            throw;
        }
    }
}

// The sets of cell windows of the release passes under way (a built-in that
// calls a script runs a pass inside another's, as deep as the scripts recurse
// through it), and those given back, for the next pass to take again: a pass
// takes one as it starts and gives it back as it ends, whichever way, so that
// no pass's C frame holds its windows. Sets are made as deeper passes need
// them and last as long as the process (main thread only).
struct WindowSet {
    vmfast::CellWindows windows;
    WindowSet* next = nullptr;
};
WindowSet* g_freeWindowSets = nullptr;

class TakenWindows {
public:
    TakenWindows() : m_set(g_freeWindowSets) {
        if (m_set == nullptr) [[unlikely]]
            m_set = new WindowSet;
        g_freeWindowSets = m_set->next;
    }
    TakenWindows(const TakenWindows&) = delete;
    TakenWindows& operator=(const TakenWindows&) = delete;
    ~TakenWindows() {
        m_set->windows.Finish();
        m_set->next = g_freeWindowSets;
        g_freeWindowSets = m_set;
    }
    vmfast::CellWindows& windows() { return m_set->windows; }

private:
    WindowSet* m_set;
};

uint8_t* ReleasePass(VMExec& ex, uint8_t* sp, PassEnd& end) {
    // The loop's windows of cells, and the locals objects they keep, last as long
    // as the pass, whichever way it ends.
    TakenWindows taken;
    return PassWith(ex, sp, end, taken.windows());
}

// The pass of a callback run in the kept record, over the record's windows as
// they are (the callback's run makes them fresh when they must be), which park
// what they keep however the pass ends, but for the locals object of the
// callback's own code after a pass that ended without an exception: that one
// stays in the window of the record's depth for the next callback. A walk's
// callback (`forWalk`) that ends so leaves the other windows' to the walk's end.
// KeptPassEnd ends such a pass as it leaves (`returned`: with no exception).
template <bool forWalk>
struct KeptPassEnd {
    bool returned = false;
    ~KeptPassEnd() {
        KeptCallback& k = g_keptCallback;
        if (forWalk && returned) [[likely]]
            k.keepingForWalk = true;
        else
            k.windows.Finish(returned);
    }
};
template <bool forWalk>
[[gnu::always_inline]] inline uint8_t* KeptCallbackPass(VMExec& ex, uint8_t* sp, PassEnd& end) {
    KeptPassEnd<forWalk> finish;
    sp = PassWith(ex, sp, end, g_keptCallback.windows, true);
    finish.returned = true;
    return sp;
}

// Within the handler of what a run of a walk's callback threw (either loop's):
// PassWith's handling of it. True when the record resumes at its handler (sp:
// where its stack stands, given as the run's last `before`); false to leave the
// pass.
[[gnu::noinline]] bool WalkPassCaught(VMExec& ex, uint8_t*& sp, PassEnd& end) {
    const uint8_t* const before = sp;
    try {
        throw;
    } catch (ZZVQLException& e) {
        if (ThrowsOn()) {
            VMReleaseStoppedStack(ex, const_cast<uint8_t*>(before));
            g_keptCallback.windows.Finish(false);
            throw;
        }
        if (CaughtException(ex, e, sp, end)) return true;
    } catch (...) {
        VMReleaseStoppedStack(ex, const_cast<uint8_t*>(before));
        g_keptCallback.windows.Finish(false);
        throw;
    }
    g_keptCallback.keepingForWalk = true;
    return false;
}

// A walk's callback's pass after its first run of the release loop threw
// (`thrown`: the exception is caught, and the record resumes at its handler) or
// left the rest to the checked loop: PassWith's loop from there, ending as
// KeptCallbackPass<true> does.
[[gnu::noinline]] uint8_t* WalkPassOn(VMExec& ex, uint8_t* sp, PassEnd& end, bool thrown) {
    KeptPassEnd<true> finish;
    vmfast::CellWindows& windows = g_keptCallback.windows;
    bool again = thrown;
    if (!thrown) {
        uint8_t* before = sp;
        try {
            ++vmfast::g_outsideRuns;  // the rest runs outside the release loop
            sp = CheckedRun(ex, sp, end, &before);
        } catch (...) {
            sp = before;
            again = WalkPassCaught(ex, sp, end);
        }
    }
    if (again) sp = PassWith(ex, sp, end, windows);
    finish.returned = true;
    return sp;
}

// KeptCallbackPass<true> for a walk's callback, whose windows are as the last
// one left them: its usual run, one of the release loop to the code's end, is
// worked out here, anything else out of the way.
// The loop tells how it ended whenever it returns, and what it throws leaves
// the pass or goes on through one that sets it again.
[[gnu::always_inline]] inline uint8_t* WalkPass(VMExec& ex, uint8_t* sp, PassEnd& end) {
    KeptCallback& k = g_keptCallback;
    uint8_t* before = sp;
    try {
        sp = FastRun(ex, sp, end, &before, &k.windows);
        if (end != PassEnd::Checked) [[likely]] {
            k.keepingForWalk = true;
            return sp;
        }
    } catch (...) {
        sp = before;
        if (!WalkPassCaught(ex, sp, end)) return sp;
        goto resume;
    }
    return WalkPassOn(ex, sp, end, false);
resume:
    return WalkPassOn(ex, sp, end, true);
}

// The pass of a top-level entry run in a copy of the kept top record, over the
// record's windows as they are; they park what they keep however it ends.
[[gnu::always_inline]] inline uint8_t* KeptTopPass(VMExec& ex, uint8_t* sp, PassEnd& end) {
    struct Finish {
        ~Finish() { g_keptTop.windows.Finish(); }
    } finish;
    return PassWith(ex, sp, end, g_keptTop.windows, true);
}

// The debug loop's stepping test before an instruction.
void StepTest(VMExec& ex) {
    if (ex.pSource == nullptr) return;
    const int line = LineOf(ex.pDebugLines, ex.pSource, ex.pc);
    int32_t depth = 0;
    for (VMExec* e = g_pCurrentExec; e != nullptr; e = e->pOuter) depth += e->callDepth + 1;
    const bool sourceDiffers = ex.pSource != g_SingleStepCurrentScript;
    const bool selfDiffers = ex.pSelf != g_SingleStepSelf;
    if (!sourceDiffers && line == g_SingleStepCurrentLine && !selfDiffers) return;
    bool stop = false;
    switch (g_DebugStepType) {
    case 0:
        stop = true;
        break;
    case 1:
        stop = depth <= g_SingleStepRetCount;
        break;
    case 2:
        stop = depth <= g_SingleStepRetCount && (sourceDiffers || selfDiffers);
        break;
    default:
        break;
    }
    if (stop) g_DoSingleStep = true;
}

uint8_t* DebugPass(VMExec& ex, uint8_t* sp, PassEnd& end) {
    constexpr uint32_t kSingleStepWord = 0xFF0F0000u;
    end = PassEnd::CodeEnd;
    while (ex.pc < ex.codeSize) {
        if (sp - ex.pStackBase < kLowWater) [[unlikely]] sp = GrowStack(ex, sp);
        if (g_pServer != nullptr && g_DebugStepType >= 0) StepTest(ex);
        const int32_t pc = ex.pc;
        const uint8_t* ip = ex.pCodeWords + pc;
        uint32_t word = VMRead<uint32_t>(ip);
        PFUNC_VMInstruction handler;
        if (g_pServer != nullptr && g_DoSingleStep) {
            g_DoSingleStep = false;
            g_DebugStepType = -1;
            word = kSingleStepWord;
            handler = DoPopNull;
        } else {
            handler = g_instructions[VMOpcode(word)];
        }
        // Words that conversion found unable to run stay unable to run here, and
        // those it guards keep their guard.
        const int32_t index = ex.pInstructionMap[pc >> 2];
        if (index < 0)
            handler = DoMalformed;
        else if (VMIsGuardHandler(ex.pHandlers[index]))
            handler = ex.pHandlers[index];
        ex.nextInstruction = index + 1;
        ex.prevPC = pc;
        ex.pc = pc + VMInstructionLength(word);
        try {
            sp = handler(word, sp, ip + 4, &ex);
        } catch (ZZVQLException& e) {
            if (ThrowsOn()) {
                VMReleaseStoppedStack(ex, sp);
                throw;
            }
            if (!CaughtException(ex, e, sp, end)) return sp;
            continue;
        } catch (...) {
            VMReleaseStoppedStack(ex, sp);
            throw;
        }
        if (g_fDoExceptionUnwind) [[unlikely]] {
            if (!AfterUnwind(ex, sp, end)) return sp;
        }
    }
    return sp;
}

// The body shared by both loops: the passes, the end of a script that ran off its
// code, and the result.
// The argument count it leaves as the code left it (the entry's scope restores it),
// and the stack to the entry's scope when it runs over its outer record's
// (`kScopeGivesStack`: a walk's callback, which its start made the current record,
// with a place for its result). RunLoopFrom is its way from sp: each pass, from
// a first one that has run already when `kPassRan` (ending with `end`), the
// record's first frame lying firstFrameFromTop below the top of its stack as it
// started.
template <uint8_t* (*Pass)(VMExec&, uint8_t*, PassEnd&), bool kScopeGivesStack, bool kPassRan>
[[gnu::always_inline]] inline void RunLoopFrom(VMExec& ex, RValue* result, uint8_t* sp, PassEnd end,
                                               ptrdiff_t firstFrameFromTop) {
    bool unwound = false;
    for (bool ran = kPassRan;; ran = false) {
        if (!ran) {
            end = PassEnd::CodeEnd;
            sp = Pass(ex, sp, end);
        }
        if (end == PassEnd::CodeEnd && ex.callDepth >= 1 && !ex.stopped) {
            // A script ran off its end: it returns the real 0.
            sp = PerformReturn(sp, &ex);
            sp = PushRealZero(sp);
            continue;
        }
        // An exception caught further out leaves no result: what lies on the
        // stack is not a value this record returned.
        unwound = end == PassEnd::OuterCatches;
        break;
    }
    // What a record stopped by an error holds on its stack is released here,
    // as far as its code tells the entries' kinds.
    if (ex.stopped && !unwound && !g_fDoExceptionUnwind) VMReleaseStoppedStack(ex, sp);

    uint8_t* firstFrame = VMStackTop(&ex) - firstFrameFromTop;
    if ((kScopeGivesStack || result != nullptr) && !ex.stopped && !unwound && sp <= firstFrame - 16)
        *result = VMLoadValue(sp);
    // Those the outermost frame still has (its code left inside a try) go with
    // the record, as a returning frame's go with it; a walk's callback's with
    // its scope (RunCallback), but for a run of the loop's own kinds alone,
    // which hooks none. The first frame is written cleared, so its field is read
    // without its marker.
    if constexpr (!kScopeGivesStack) {
        if (VMRead<VMTryRecord*>(firstFrame + offsetof(VMFrame, pTryRecords)) != nullptr) [[unlikely]]
            FreeLeftTryRecords(firstFrame);
    }
    if constexpr (!kScopeGivesStack) GiveStack(ex);
}

template <uint8_t* (*Pass)(VMExec&, uint8_t*, PassEnd&), bool kScopeGivesStack = false>
[[gnu::always_inline]] inline void RunLoop(VMExec& ex, RValue* result) {
    ++g_execCount;
    if constexpr (!kScopeGivesStack) g_pCurrentExec = &ex;
    assert(g_pCurrentExec == &ex);
    RunLoopFrom<Pass, kScopeGivesStack, false>(ex, result, ex.pFrame, PassEnd::CodeEnd,
                                              VMStackTop(&ex) - ex.pFrame);
}

// Restores what VM::Exec changed, on the way out whether or not an exception
// leaves it.
class ExecScope {
public:
    ExecScope(VMExec& ex, RValue* savedArgument, int32_t savedArgCount)
        : m_ex(ex), m_savedArgument(savedArgument), m_savedArgCount(savedArgCount) {}
    ExecScope(const ExecScope&) = delete;
    ExecScope& operator=(const ExecScope&) = delete;
    ~ExecScope() {
        // Read once: the record's outer record stays as it started.
        VMExec* const outer = m_ex.pOuter;
        if (m_ex.pStackBase != nullptr) GiveStack(m_ex);
        if (outer != nullptr) outer->pNewer = nullptr;
        g_pCurrentExec = outer;
        g_ArgumentCount = m_savedArgCount;
        Argument = m_savedArgument;
        if (m_ex.localsGiven == 0 && m_ex.pLocals != nullptr) {
            VMLocalsGive(m_ex.pLocals, m_ex.pCode);
            m_ex.pLocals = nullptr;
        }
    }

private:
    VMExec& m_ex;
    RValue* m_savedArgument;
    int32_t m_savedArgCount;
};

// ExecScope for a walk's callback run in the live record (a copy of the kept
// callback record, over its outer record's stack `outer`): it gives back only a
// stack it grew into, however it ends, and takes back the live record's mark
// (KeptCallback::TakeLive). A callback that left the record as it found it
// (LeftAsFound: nothing but the release loop's own kinds ran) grew no stack,
// and the mark stands.
class WalkScope {
public:
    WalkScope(VMExec& ex, VMExec* outer, RValue* savedArgument, int32_t savedArgCount)
        : m_ex(ex), m_outer(outer), m_savedArgument(savedArgument), m_savedArgCount(savedArgCount) {}
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    void LeftAsFound() { m_asFound = true; }
    ~WalkScope() {
        VMExec* const outer = m_outer;
        if (!m_asFound) [[unlikely]] {
            g_keptCallback.liveStamp = 0;
            if (m_ex.pStackBase != outer->pStackBase) GiveStack(m_ex);
        }
        assert(m_ex.pOuter == outer && (!m_asFound || m_ex.pStackBase == outer->pStackBase));
        outer->pNewer = nullptr;
        g_pCurrentExec = outer;
        g_ArgumentCount = m_savedArgCount;
        Argument = m_savedArgument;
        // A callback's record is given no locals object as it starts: one it
        // holds is one its code took, most often none.
        if (m_ex.pLocals != nullptr && m_ex.localsGiven == 0) [[unlikely]] {
            VMLocalsGive(m_ex.pLocals, m_ex.pCode);
            m_ex.pLocals = nullptr;
        }
    }

private:
    VMExec& m_ex;
    VMExec* m_outer;
    RValue* m_savedArgument;
    int32_t m_savedArgCount;
    bool m_asFound = false;
};

// Writes the first frame of a record below its arguments, from its head.
inline void WriteFirstFrame(uint8_t* frameAt, const FirstFrameHead& head) {
    // The frame and the record are cleared with wide stores: both are larger
    // than what the compiler clears without a string instruction, whose start-up
    // alone would cost about as much as entering an empty body.
    std::memcpy(frameAt, head.bytes, FirstFrameHead::kBytes);
    ClearBytes<sizeof(VMFrame) - FirstFrameHead::kBytes>(frameAt + FirstFrameHead::kBytes);
}

// Copies a call's arguments into the record's block and fills it up with
// undefined to n.
inline void PlaceArguments(uint8_t* argBlock, int32_t argc, const RValue* args, int32_t n) {
    // Two given for two, the usual callback's (an element and its index, a
    // comparator's pair, a key and its value): both read, then both written,
    // with no count tested further.
    if (argc == 2 && n == 2) {
        const RValue first = args[0];
        const RValue second = args[1];
        VMStoreValue(argBlock, first);
        VMStoreValue(argBlock + 16, second);
        return;
    }
    // A callback's few arguments are copied inline, without the library call,
    // each read whole before it is written.
    if (argc <= 4) {
        for (int32_t i = 0; i < argc; ++i) VMStoreValue(argBlock + 16 * i, args[i]);
    } else {
        std::memcpy(argBlock, args, static_cast<size_t>(argc) * 16);
    }
    RValue undefinedValue;
    undefinedValue.v64 = 0;
    undefinedValue.flags = 0;
    undefinedValue.kind = VALUE_UNDEFINED;
    for (int32_t i = argc; i < n; ++i) VMStoreValue(argBlock + 16 * i, undefinedValue);
}


}  // namespace

namespace VM {

void Init() {
    ResetBreakpoints();
    g_InstructionCount = 0;
    InstallHooks();
}

void Quit() {
    g_keptCallback.Forget();
    g_keptTop.Forget();
    if (g_topBlock != nullptr && !g_topBlockBusy) {
        VMStackPoolGive(g_topBlock);
        g_topBlock = nullptr;
        g_stackBlocksParked = 0;
    }
    FreeDebugLineTables();
    VMLocalsPoolDrain();
}

void ForgetKeptRecords(const CCode* code) {
    // A record in use keeps its windows until its run ends; it is not taken again.
    if (g_keptCallback.record.pOuter != nullptr && g_keptCallback.record.pCode == code) {
        if (g_keptCallback.running) {
            ++g_vmKeptStamp;
            g_keptCallback.record.pOuter = nullptr;
        }
        else
            g_keptCallback.Forget();
    }
    if (g_keptTop.record.pCode == code) {
        if (g_topBlockBusy) {
            g_keptTop.record.pCode = nullptr;
            g_keptTop.argc = -1;
        } else {
            g_keptTop.Forget();
        }
    }
}

// A callback running in the kept record (no other starts there meanwhile), its
// windows counted as not left as a callback's end leaves them.
struct KeptCallbackRun {
    KeptCallbackRun() {
        g_keptCallback.windowsLeft = false;
        g_keptCallback.running = true;
    }
    ~KeptCallbackRun() { g_keptCallback.running = false; }
    KeptCallbackRun(const KeptCallbackRun&) = delete;
    KeptCallbackRun& operator=(const KeptCallbackRun&) = delete;
};

// A callback run in the kept record: its windows start as the last callback
// left them when it ended normally, else fresh.
[[gnu::always_inline]] inline void RunKeptCallback(VMExec& exec, RValue* result) {
    if (!g_keptCallback.windowsLeft) g_keptCallback.windows.Start();
    {
        const KeptCallbackRun run;
        RunLoop<KeptCallbackPass<false>>(exec, result);
    }
    g_keptCallback.windowsLeft = true;
}

// RunLoop's way for a walk's callback after a first pass that was not the usual
// one (WalkCallback).
[[gnu::noinline]] void FinishWalkCallback(VMExec& exec, RValue* result, uint8_t* sp, PassEnd end) {
    const VMExec& kept = g_keptCallback.record;
    RunLoopFrom<KeptCallbackPass<true>, true, true>(exec, result, sp, end, VMStackTop(&kept) - kept.pFrame);
}

// A walk's callback run in the live record (the current one, a copy of the kept
// record), which leaves its stack to its scope (WalkScope): RunLoop's way,
// with the usual run's end worked out here. The usual run is one of the loop's
// own kinds alone (the count of outside runs stood at `runs`: the stack did not
// grow) to its code's end at the record's depth: its first frame is the kept
// record's. True for it.
// The windows are fresh or as the last callback left them (TakeLive). A run of
// the loop's own kinds alone stops no record: only a handler or the stack's
// growth does, and either is an outside run.
[[gnu::always_inline]] inline bool WalkCallback(VMExec& exec, RValue* result, uint64_t runs) {
    KeptCallback& k = g_keptCallback;
    const VMExec& kept = k.record;
    bool usual;
    {
        const KeptCallbackRun run;
        ++g_execCount;
        assert(g_pCurrentExec == &exec && exec.pFrame == kept.pFrame);
        PassEnd end;
        uint8_t* const sp = WalkPass(exec, exec.pFrame, end);
        usual = end == PassEnd::CodeEnd && exec.callDepth == 0 && vmfast::g_outsideRuns == runs;
        if (usual) [[likely]] {
            assert(!exec.stopped);
            if (sp <= kept.pFrame - 16) [[likely]]
                *result = VMLoadValue(sp);
        } else {
            FinishWalkCallback(exec, result, sp, end);
        }
    }
    k.windowsLeft = true;
    return usual;
}

void ExecDebug(VMExec& exec, RValue* result, bool freeLocals) {
    const int32_t savedArgCount = g_ArgumentCount;
    RunLoop<DebugPass>(exec, result);
    g_ArgumentCount = savedArgCount;
    if (freeLocals && exec.localsGiven > 0 && exec.pLocals != nullptr) {
        FreeLocalsObject(exec.pLocals, true);
        exec.pLocals = nullptr;
    }
}

namespace {

// Gives an entry's record its locals object: `locals` when the caller gives one
// (not freed by the entry), the outer scope's own for code without locals of its
// own; any other entry with locals makes its object at its first write to one
// (VMLocalsForWrite).
inline void GiveEntryLocals(VMExec& ex, CCode* code, ZZObjectBase* locals) {
    if (locals != nullptr) {
        ex.pLocals = locals;
        ex.localsGiven = 1;
    } else if (code->m_locals >= 1 && (code->m_flags & CODE_FLAG_NO_LOCALS) != 0) {
        ex.pLocals = VMLocalsTake(code->m_locals, code);
        ex.localsGiven = 0;
    }
}

// An entry that the kept record does not fit: its record is made here, over a
// slice of the running record's stack when a built-in of that record calls,
// else over a block of its own; one over a slice is kept for the next callback.
[[gnu::noinline]] void ExecMade(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                ZZObjectBase* locals, int argc, RValue* args, VMExec* outer) {
    RValue* const savedArgument = Argument;
    const int32_t savedArgCount = g_ArgumentCount;
    VMExec ex;
    VMBuffer* const buffer = code->m_pVM;
    uint8_t* borrowedEnd = nullptr;
    bool kept = false;
    std::optional<TopBlockUse> topUse;
    if (g_pfnStopExec == nullptr || g_pfnDescribeExec == nullptr) InstallHooks();
    if (g_fVMTrace) dbg_csol->Output("script = %s\n", code->m_pName != nullptr ? code->m_pName : "<unknown>");

    if (buffer->m_pConvertedBuffer == nullptr) buffer->convertBuffer();

    const int32_t n = std::max(argc, code->m_args);
    const int64_t argumentBytes = static_cast<int64_t>(n) * 16;
    uint8_t* block;
    int32_t stackSize = kStackBytes;
    borrowedEnd = BorrowableTop(outer, argumentBytes);
    if (borrowedEnd != nullptr) {
        g_keptCallback.liveStamp = 0;  // its frame may lie where the live record's does
        block = outer->pStackBase;
        stackSize = static_cast<int32_t>(borrowedEnd - block);
    } else if (outer == nullptr && !g_topBlockBusy && argumentBytes < kLargeArgumentBytes) {
        // A top-level record runs on the top block.
        if (g_topBlock == nullptr) g_topBlock = VMStackPoolTake();
        block = g_topBlock;
        topUse.emplace();
    } else {
        block = VMStackPoolTake();
    }
    if (argumentBytes >= kLargeArgumentBytes && borrowedEnd == nullptr) {
        const int64_t size = argumentBytes + 1024;
        auto* large = size < 0x7FFFFFFF ? static_cast<uint8_t*>(MemoryManager::Alloc(
                                              static_cast<size_t>(size), __FILE__, __LINE__, false))
                                        : nullptr;
        if (large == nullptr) {
            VMStackPoolGive(block);
            VMError(nullptr, "Out of memory: no value stack for %d arguments", n);
            return;
        }
        std::memcpy(large + size - kStackBytes, block, kStackBytes);
        VMStackPoolGive(block);
        block = large;
        stackSize = static_cast<int32_t>(size);
    }

    // The arguments end 16 bytes below the top; the caller keeps their ownership.
    uint8_t* top = block + stackSize;
    uint8_t* argBlock = top - 16 - argumentBytes;
    PlaceArguments(argBlock, argc, args, n);

    g_ArgumentCount = n;
    Argument = reinterpret_cast<RValue*>(argBlock);

    uint8_t* frameAt = argBlock - sizeof(VMFrame);
    WriteFirstFrame(frameAt, FirstFrameHeadFor(n, static_cast<int32_t>(argBlock - block)));

    ClearBytes<sizeof(VMExec)>(reinterpret_cast<uint8_t*>(&ex));
    ex.pStackBase = block;
    ex.stackSize = stackSize;
    ex.pSelf = self;
    ex.pOther = other;
    ex.pCode = code;
    ex.pArgs = Argument;
    ex.argCount = n;
    ex.pCodeWords = buffer->m_pBuffer;
    ex.pBuffer = buffer;
    ex.pName = code->m_pName;
    ex.pDebugLines = code->m_pVMDebugInfo;
    ex.pSource = code->m_pSourceCopy;
    ex.pFrame = frameAt;
    ex.pc = code->m_offset;
    ex.callDepth = 0;
    ex.codeSize = buffer->m_size;
    ex.pHandlers = buffer->m_pConvertedBuffer;
    ex.pInstructionMap = buffer->m_pJumpBuffer;
    if (outer != nullptr) outer->pNewer = &ex;
    ex.pOuter = outer;
    g_pCurrentExec = &ex;
    VMSetArrayOwner(self);
    ExecScope scope(ex, savedArgument, savedArgCount);

    if (ex.pc < 0) ex.pc = ex.codeSize;
    if (ex.pc < ex.codeSize) {
        ex.nextInstruction = ex.pInstructionMap[ex.pc >> 2];
        if ((ex.pc & 3) != 0 || ex.nextInstruction < 0) {
            VMError(&ex, "Code %s starts inside an instruction (offset %d)",
                    code->m_pName != nullptr ? code->m_pName : "<unknown>", ex.pc);
            VMStopExec(&ex);
        } else if (!buffer->entryMayStart(ex.nextInstruction)) {
            // A path through the code brings values here, and the stack check
            // counted on them for what follows.
            VMError(&ex, "Code %s starts where its code expects values on the stack (offset %d)",
                    code->m_pName != nullptr ? code->m_pName : "<unknown>", ex.pc);
            VMStopExec(&ex);
        }
    }
    // A record over a slice of the running record's stack, ready to run, is
    // kept for the next callback of the same built-in call.
    if (borrowedEnd != nullptr && !ex.stopped && g_pServer == nullptr && !g_fVMTrace && !g_keptCallback.running) {
        g_keptCallback.Keep(ex, outer, argc);
        kept = true;
    } else if (topUse && !ex.stopped && g_pServer == nullptr && !g_fVMTrace) {
        g_keptTop.Keep(ex, argc);
    }
    GiveEntryLocals(ex, code, locals);

    if (g_pServer != nullptr)
        ExecDebug(ex, result, false);
    else if (kept)
        RunKeptCallback(ex, result);
    else
        RunLoop<ReleasePass>(ex, result);
}

// Starts `ex` as a copy of a kept record, for self and other (written when
// `ownSelf`: a kept callback's record has them already) and the arguments, and
// makes it the running record. The code's name, source and debug lines are the
// record's: a code keeps them as it was made, and one that goes is forgotten.
template <bool ownSelf, bool copied = false>
[[gnu::always_inline]] inline void StartFromKept(VMExec& ex, const VMExec& kept, const FirstFrameHead& head,
                                                 ZZObjectBase* self, ZZObjectBase* other, int argc, RValue* args) {
    if constexpr (!copied) std::memcpy(static_cast<void*>(&ex), &kept, sizeof ex);
    if constexpr (ownSelf) {
        ex.pSelf = self;
        ex.pOther = other;
    }
    // Read from the kept record, not from the copy just stored, and before the
    // arguments are written, which could otherwise be taken to change it.
    RValue* const argsAt = kept.pArgs;
    const int32_t count = kept.argCount;
    if constexpr (copied) {
        // A walk's callback, given as many arguments as the record was kept for.
        assert(argc == g_keptCallback.argc);
        if (g_keptCallback.twoForTwo) [[likely]] {
            const RValue first = args[0];
            const RValue second = args[1];
            VMStoreValue(reinterpret_cast<uint8_t*>(argsAt), first);
            VMStoreValue(reinterpret_cast<uint8_t*>(argsAt) + 16, second);
        } else {
            PlaceArguments(reinterpret_cast<uint8_t*>(argsAt), argc, args, count);
        }
    } else {
        PlaceArguments(reinterpret_cast<uint8_t*>(argsAt), argc, args, count);
    }
    if constexpr (!copied) WriteFirstFrame(kept.pFrame, head);
    g_ArgumentCount = count;
    Argument = argsAt;
    g_pCurrentExec = &ex;
    VMSetArrayOwner(self);
}

// A top-level entry run in a copy of the kept top record.
[[gnu::always_inline]] inline void EnterKeptTop(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                                ZZObjectBase* locals, int argc, RValue* args) {
    RValue* const savedArgument = Argument;
    const int32_t savedArgCount = g_ArgumentCount;
    TopBlockUse use;
    VMExec ex;
    StartFromKept<true>(ex, g_keptTop.record, g_keptTop.frameHead, self, other, argc, args);
    ExecScope scope(ex, savedArgument, savedArgCount);
    GiveEntryLocals(ex, code, locals);
    // The windows start fresh: cells a last entry left in them may name a
    // locals object that went with it. The arguments' cells of the first window
    // name only where the arguments lie, which the next entry finds set.
    g_keptTop.windows.StartKeepingFirstArguments();
    g_keptTop.windows.KnowEntry(g_keptTop.entryKnown);
    RunLoop<KeptTopPass>(ex, result);
}

// An entry: run in a copy of the kept record when it fits (the next callback of
// the same built-in call), else in a record made for it. The code and its
// buffer are tested unless the caller has (`kBufferKnown`).
template <bool kBufferKnown = false>
[[gnu::always_inline]] inline void Enter(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                         ZZObjectBase* locals, int argc, RValue* args, VMKeptFit* seen = nullptr) {
    if (!kBufferKnown && (code == nullptr || code->m_pVM == nullptr)) return;
    if (argc < 0 || args == nullptr) argc = 0;
    VMExec* const outer = g_pCurrentExec;
    if (outer == nullptr) {
        if (g_keptTop.Fits(code, argc)) [[likely]]
            EnterKeptTop(code, self, other, result, locals, argc, args);
        else
            ExecMade(code, self, other, result, locals, argc, args, nullptr);
        return;
    }
    // Known only as the record is seen to fit again now: an entry told before
    // something kept it from the loop is not known any longer.
    g_keptCallback.windows.KnowEntry(false);
    const bool fits = seen != nullptr ? g_keptCallback.Fits(outer, code, self, other, argc, *seen)
                                      : g_keptCallback.Fits(outer, code, self, other, argc);
    if (!fits) [[unlikely]] {
        ExecMade(code, self, other, result, locals, argc, args, outer);
        return;
    }
    VMExec ex;
    // What the record changes is restored from what it is before it starts.
    ExecScope scope(ex, Argument, g_ArgumentCount);
    outer->pNewer = &ex;
    g_keptCallback.liveStamp = 0;  // this run may change the frame below the arguments
    StartFromKept<false>(ex, g_keptCallback.record, g_keptCallback.frameHead, self, other, argc, args);
    GiveEntryLocals(ex, code, locals);
    RunKeptCallback(ex, result);
}

// Frees a function call's locals object when the call leaves, however it leaves.
class FunctionLocals {
public:
    FunctionLocals(ZZObjectBase* locals, bool freeIt, const CCode* owner)
        : m_locals(locals), m_owner(owner), m_free(freeIt) {}
    ~FunctionLocals() {
        if (m_free && m_locals != nullptr) VMLocalsGiveFromCallback(m_locals, m_owner);
    }
    FunctionLocals(const FunctionLocals&) = delete;
    FunctionLocals& operator=(const FunctionLocals&) = delete;

private:
    ZZObjectBase* m_locals;
    const CCode* m_owner;
    bool m_free;
};

}  // namespace

void Exec(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result, ZZObjectBase* locals, int argc,
          RValue* args, int /*flags*/) {
    Enter(code, self, other, result, locals, argc, args);
}

void ExecDropped(CCode* code, ZZObjectBase* self, ZZObjectBase* other) {
    const bool bytecode = code->m_kind == CODE_KIND_BYTECODE || code->m_kind == CODE_KIND_BYTECODE_FLAGGED;
    if (!bytecode || code->m_pVM->m_size < 1) return;
    struct Result {
        RValue value;
        Result() {
            value.v64 = 0;
            value.flags = 0;
            value.kind = VALUE_UNDEFINED;
        }
        // Code that returns nothing leaves the value undefined, which holds
        // nothing to release: tested with one compare.
        ~Result() {
            if (value.kind != VALUE_UNDEFINED) FREE_RValue(&value);
        }
    } result;
    // Closed however the code ends, an exception that leaves it included.
    const VMProfileSpan span(PROFILE_KIND_CODE, code->m_CodeIndex);
    Enter<true>(code, self, other, &result.value, nullptr, g_ArgumentCount, Argument);
}

namespace {

// A script function's call (ExecFunction), made inline where a repeated call
// reaches it too.
[[gnu::always_inline]] inline void RunFunction(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                               const CScriptRef* fn, int argc, RValue* args, bool freeLocals,
                                               VMKeptFit* seen = nullptr) {
    // A locals object that outlives the call is a fresh one. One freed at the end
    // (the usual case) is made at the code's first write to a local, as a frame's
    // is, so a callback that writes none takes none; a function with an outer
    // scope has it from the start, linked to that scope, and it comes from the
    // one kept between callbacks.
    // The count of locals is read only for a call that takes an object now.
    const auto localCount = [code] { return std::max(g_nLocalVariables, code->m_locals); };
    const bool scoped = KindOf(fn->m_scope) == VALUE_OBJECT;
    ZZObjectBase* locals = nullptr;
    if (!freeLocals)
        locals = ZZAllocLocalStackNew(localCount());
    else if ((scoped || (code->m_flags & CODE_FLAG_NO_LOCALS) != 0) && localCount() >= 1)
        locals = VMLocalsTakeForCallback(localCount(), code);
    if (locals != nullptr && scoped) locals->m_pPrevObject = fn->m_scope.pObj;
    FunctionLocals guard(locals, freeLocals, code);
    // Closed as it was opened, however profiling is switched while the code runs.
    const VMProfileSpan span(PROFILE_KIND_CODE, code->m_CodeIndex);
    JSContextScope push(self);
    Enter(code, self, other, result, locals, argc, args, seen);
}

// A repeated call's call of a script function as ExecFunction makes it, out of
// the way of the usual one.
[[gnu::noinline]] void RunFunctionAside(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                        const CScriptRef* fn, int argc, RValue* args, VMKeptFit& seen) {
    RunFunction(code, self, other, result, fn, argc, args, (code->m_flags & 0x3) == 0, &seen);
}

// The context stack's entry for a callback's self, for the callback's life, as
// ContextStackScope keeps it (nothing pushed while the collector is off), but its
// end puts back the height the stack had as it began whether or not it pushed:
// with the collector off as the callback began, its code leaves the height as it
// found it, or above it only what went unpopped when it switched the collector
// on, which goes too.
class CallbackContext {
public:
    explicit CallbackContext(ZZObjectBase* self) : m_height(g_ContextStackTop) { PushContextStack(self); }
    ~CallbackContext() { g_ContextStackTop = m_height; }
    CallbackContext(const CallbackContext&) = delete;
    CallbackContext& operator=(const CallbackContext&) = delete;

private:
    int32_t m_height;
};

// A repeated call's call of a script function given at least the parameters it
// declares. The usual callback (its locals object, if any, made at its first
// write, as a frame's is) of a walk whose last callback ran in the kept record
// that it still fits runs in a copy of that record straight away: nothing is
// worked out again that a walk's callbacks share. Any other goes as ExecFunction,
// and so does every callback while profiling (its span is opened there): a
// record seen to fit knows the profiler off, so the usual one tests nothing of it.
[[gnu::always_inline]] inline void RunCallback(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result,
                                               const CScriptRef* fn, int argc, RValue* args, VMKeptFit& seen,
                                               VMKeptFit& asideSeen) {
    VMExec* const outer = g_pCurrentExec;
    constexpr int32_t kLocalsAtStart = 0x1 | CODE_FLAG_KEEP_LOCALS | CODE_FLAG_NO_LOCALS;
    KeptCallback& k = g_keptCallback;
    assert(result != nullptr && (args != nullptr || argc == 0));
    // `seen` is set only below, for code that makes its locals object at its
    // first write: while it fits, the code is the one seen then, and its flags
    // as they were (a code's are set as it is made).
    bool fits = KindOf(fn->m_scope) != VALUE_OBJECT && k.FitsSeen(outer, code, self, other, argc, seen);
    if (!fits) [[unlikely]] {
        if ((code->m_flags & kLocalsAtStart) == 0 && KindOf(fn->m_scope) != VALUE_OBJECT) {
            // Known only as the record is seen to fit again now.
            k.windows.KnowEntry(false);
            fits = outer != nullptr && code->m_pVM != nullptr && !g_bProfile &&
                   k.Fits(outer, code, self, other, argc, seen);
        }
    }
    assert(!fits || (code->m_flags & kLocalsAtStart) == 0);
    if (fits) [[likely]] {
        assert(!g_bProfile);
        VMExec& ex = k.TakeLive();
        const CallbackContext context(self);
        const uint64_t runs = vmfast::g_outsideRuns;
        WalkScope scope(ex, outer, Argument, g_ArgumentCount);
        outer->pNewer = &ex;
        StartFromKept<false, true>(ex, k.record, k.frameHead, self, other, argc, args);
        // A run of the loop's own kinds alone did not grow the stack (its
        // growth is an outside run), so the scope's end leaves the record
        // as LeaveLive has it. Otherwise the first frame lies as far below
        // the top of the stack as the kept record has it, also after the
        // stack grew.
        if (WalkCallback(ex, result, runs) || vmfast::g_outsideRuns == runs) [[likely]] {
            k.LeaveLive();
            scope.LeftAsFound();
        } else {
            FreeLeftTryRecords(VMStackTop(&ex) - (VMStackTop(&k.record) - k.record.pFrame));
        }
        return;
    }
    RunFunctionAside(code, self, other, result, fn, argc, args, asideSeen);
}

}  // namespace

void ExecFunction(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result, const CScriptRef* fn, int argc,
                  RValue* args, bool freeLocals) {
    RunFunction(code, self, other, result, fn, argc, args, freeLocals);
}

const VMExec* KeptCallbackOuter() { return g_keptCallback.record.pOuter; }

}  // namespace VM

// A script function's call goes from here to its code, as Call_ScriptRef_Direct's
// does when the function is given at least the parameters it declares.
int VMRepeatedCall::Call(RValue* result, int argc, RValue* args) {
    CScriptRef* ref = m_ref;
    if (ref == nullptr) [[unlikely]] {
        const RValue& value = *m_callable;
        if (KindOf(value) != VALUE_OBJECT || !JS_IsCallable_Object(value.pObj))
            return CALL_RValue(m_self, m_other, result, m_callable, argc, args);
        ref = m_ref = static_cast<CScriptRef*>(value.pObj);
    }
    assert(KindOf(*m_callable) == VALUE_OBJECT && m_callable->pObj == ref);
    CCode* const code = ref->m_callScript != nullptr ? ref->m_callScript->m_code : nullptr;
    // A function that declares more parameters than it is given has them
    // filled up on the general path. One without variables declares none.
    assert(argc >= 0);
    if (code != nullptr && (ref->m_yyvarsMap == nullptr || VMDeclaredLengthInVars(ref, &m_lengthSite) <= argc))
        [[likely]] {
        ZZObjectBase* self = m_self;
        ZZObjectBase* other = m_other;
        VMApplyBoundSelf(*ref, self, other);
        VM::RunCallback(code, self, other, result, ref, argc, args, m_fit, m_asideFit);
        return g_fDoExceptionUnwind ? 2 : 0;
    }
    return CALL_RValue(m_self, m_other, result, m_callable, argc, args);
}

// A walk that an exception ends leaves no record kept over its stack: the
// running record it was made over may end with the exception, and its stack
// with it.
VMRepeatedCall::~VMRepeatedCall() {
    KeptCallback& k = g_keptCallback;
    if (k.running) return;  // the record is the running callback's
    if (k.keepingForWalk) {
        k.keepingForWalk = false;
        k.windows.Finish(true);
    }
    if (!g_fDoExceptionUnwind && std::uncaught_exceptions() <= m_uncaught) [[likely]]
        return;
    if (k.record.pOuter != nullptr && k.record.pOuter == g_pCurrentExec) k.Forget();
}
