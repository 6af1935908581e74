// The interpreter: instruction handlers, the value stack with its frames, the
// execution record of one VM::Exec and the two dispatch loops.
//
// ---- the handler contract ----
// Every instruction runs through one handler of this shape:
//
//     uint8_t* Handler(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
//
//  - word: the instruction word (opcode bits 24-28, type 1 bits 16-19, type 2 bits
//    20-23, operand flag bit 30, the low 16 bits by opcode);
//  - sp: the value stack pointer. The stack grows toward lower addresses; sp is the
//    lowest byte of the top entry. Pushing n bytes is `sp -= n` and a write at sp;
//    popping is `sp += n`;
//  - operand: the address of the word after the instruction word. It may be read
//    only when the word's operand flag (bit 30) is set, for g_paramSize[type 1]
//    bytes; the code buffer's conversion has checked that those bytes exist;
//  - exec: the running execution record;
//  - result: the new stack pointer.
// The loop has already moved exec->pc past the word and its operand before the
// call; exec->prevPC is the byte offset of the word itself. A handler that jumps
// sets exec->pc and exec->nextInstruction (VMJumpTo below).
//
// Stack entries have the sizes of VMStackSize (4, 8 or 16 bytes by type) and so
// are only 4-byte aligned. Read and write them with VMRead / VMWrite (memcpy),
// never through a cast pointer, and copy a 16-byte value into an aligned local
// RValue before handing it to the value routines (VMLoadValue / VMStoreValue).
// The stack always has at least 1024 free bytes below sp when a handler starts.
//
// Errors: a handler raises an interpreter error with VMError(exec, format, ...)
// (vm/error.h) and a plain script error with ZZError. Either may throw a
// ZZVQLException (game code loaded: the loop turns it into a script exception),
// end the process, or return: while errors are suppressed VMError stops the
// record (pc at the end of its code) and returns. After such a return the handler
// still returns a stack pointer with the shape its success would leave (results
// may hold anything that is safe to release, typically undefined or 0); the
// values are never used because the record has stopped.
#pragma once

#include "core/value.h"
#include "vm/call_watch.h"
#include "vm/vm_exec.h"

#include <cstdint>
#include <cstring>

class ZZObjectBase;
class CCode;
class CScriptRef;
class VMBuffer;
struct VMExec;

// ---- handlers ----
using PFUNC_VMInstruction = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// The opcode table: bits 24-28 of a word index it.
extern PFUNC_VMInstruction g_instructions[32];
// Operand bytes that follow a word with the operand flag set, by type 1.
extern const int32_t g_paramSize[16];
// Bytes that one stack entry of a type occupies where whole entries are moved
// (pop swap form): 8, 4, 4, 8, 4, 16, 8 for types 0..6, 0 for the rest.
extern const int32_t g_stackEntrySize[16];

// Type codes of the type nibbles.
enum : uint32_t {
    VMT_REAL = 0,        // double, 8 bytes on the stack
    VMT_FLOAT = 1,       // float, 4 bytes
    VMT_INT32 = 2,       // int32, 4 bytes
    VMT_INT64 = 3,       // int64, 8 bytes
    VMT_BOOL = 4,        // int32 0/1, 4 bytes
    VMT_VARIABLE = 5,    // a whole RValue, 16 bytes
    VMT_STRING = 6,      // RefString* (counted), 8 bytes
    VMT_DEBUGSTRING = 7, // as string on the stack; operand indexes the debugger's patch strings
    VMT_SHORT = 15,      // signed low 16 bits of the word, int32 on the stack
};

// Stack bytes of one entry of each type as the value instructions step over them.
constexpr int32_t VMStackSize(uint32_t type) {
    switch (type) {
    case VMT_REAL: case VMT_INT64: case VMT_STRING: return 8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: case VMT_SHORT: return 4;
    case VMT_VARIABLE: return 16;
    default: return 0;
    }
}

// Word fields.
inline uint32_t VMOpcode(uint32_t word) { return (word >> 24) & 0x1F; }
inline uint32_t VMType1(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t VMType2(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t VMImmediate(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
inline bool VMHasOperand(uint32_t word) { return (word & 0x40000000u) != 0; }
// Signed 23-bit word count of branches and with-blocks.
inline int32_t VMBranchOffset(uint32_t word) { return static_cast<int32_t>(word << 9) >> 9; }
// Byte length of the instruction that starts with this word.
inline int32_t VMInstructionLength(uint32_t word) {
    // Without a branch: the operand size masked by the operand flag.
    return 4 + (g_paramSize[VMType1(word)] & -static_cast<int32_t>((word >> 30) & 1));
}

// ---- unaligned stack access ----
template <typename T>
inline T VMRead(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void VMWrite(uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}
inline RValue VMLoadValue(const uint8_t* p) { return VMRead<RValue>(p); }
inline void VMStoreValue(uint8_t* p, const RValue& v) { VMWrite<RValue>(p, v); }
// Pushes a 16-byte value; the value's reference moves onto the stack.
inline uint8_t* VMPushValue(uint8_t* sp, const RValue& v) {
    sp -= 16;
    VMStoreValue(sp, v);
    return sp;
}

// ---- the handlers of the opcode table and those chosen at conversion ----
uint8_t* DoPush(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// The variable form of DoPush (type 1 variable): reads a variable of any
// instance code and pushes its value.
uint8_t* DoPushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// DoPushVariable and DoPop for a variable of self named in the word without an
// index (a popped value a variable): the release loop's way to self's built-in
// variables without decoding the instruction again. The push leaves the value
// at sp - 16.
uint8_t* DoPushSelfVariable(int32_t slot, uint8_t* sp, VMExec* exec);
uint8_t* DoPopSelfVariable(int32_t slot, uint8_t* sp, VMExec* exec);
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushImmediate(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPopLocalVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoConvIntToVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoCallLibrary(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoCallVQL(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoExit(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// Extended operations: a word whose top byte is 0xFF, reached through DoPopNull.
// secondWord is the operand word when the word carries one of 4 bytes or more, else 0.
uint8_t* DoBreak(uint32_t word, uint32_t secondWord, uint8_t* sp, const uint8_t* operand, VMExec* exec,
                 bool fromPopNull);
// Chosen by conversion for a word that cannot run: its operand would lie past the
// end of the code, or its jump target is not an instruction of the code. Raises
// an interpreter error and stops the record.
uint8_t* DoMalformed(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// ---- the script frame on the value stack ----
constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
// The marker of a frame whose call opened a profiler span: the frame's end closes
// it, whether or not profiling is on by then.
constexpr uint32_t VM_FRAME_MARKER_SPAN = VM_FRAME_MARKER - 1;
// Added to the marker of a frame once a try record has been put on it: only such
// a frame's end looks for records to free, so that a frame whose marker is
// VM_FRAME_MARKER itself has none.
constexpr uint32_t VM_FRAME_MARKER_TRIES = 2;
static_assert((VM_FRAME_MARKER & 3) == 1 && (VM_FRAME_MARKER_SPAN | 1) == VM_FRAME_MARKER,
              "the markers differ in their two lowest bits alone");
// Whether a frame's marker is one of them.
inline bool VMIsFrameMarker(uint32_t marker) { return (marker | 3) == (VM_FRAME_MARKER | VM_FRAME_MARKER_TRIES); }

// One active try statement of a frame (made and consumed by the exception code).
struct VMTryRecord {
    VMTryRecord* pPrevious;
    ZZObjectBase* pSelf;
    ZZObjectBase* pOther;
    int32_t stackOffset;    // from the top of the record's stack block (survives growth)
    int32_t catchOffset;    // code offset, -1 none
    int32_t finallyOffset;  // code offset, -1 none
    int32_t argCount;
    int32_t argOffset;      // from the top of the record's stack block
    int32_t contextDepth;
};

// The frame written directly below a frame's argument block, marker at the lowest
// address. Its caller's frame and arguments are named by their distance above the
// frame, which survives growth (the block moves whole) and is worked out without
// the block's top. It holds what the return restores and what the
// stack walks read (the call stack, error reports, the debugger); the caller's
// name, source and line table are its code's own (callerCode). Frames are only
// 4-byte aligned: use VMLoadFrame / VMStoreFrame.
struct VMFrame {
    uint32_t marker;             // VM_FRAME_MARKER or VM_FRAME_MARKER_SPAN, with VM_FRAME_MARKER_TRIES or not
    int32_t callerPC;            // the instruction after the call
    int32_t callerArgCount;
    int32_t callerFrame;         // distance above this frame; -1: the caller has none
    int32_t callerLocalsGiven;
    int32_t callerArgs;          // distance above this frame
    ZZObjectBase* callerSelf;
    ZZObjectBase* callerOther;
    CCode* callerCode;           // null only in the frame below the outermost code
    VMBuffer* callerBuffer;
    VMTryRecord* pTryRecords;    // head of the frame's try records: read through VMFrameTryRecords
    ZZObjectBase* callerLocals;
};
static_assert(sizeof(VMFrame) == 72, "the frame is 72 bytes");

inline VMFrame VMLoadFrame(const uint8_t* p) { return VMRead<VMFrame>(p); }
// The head of the try records of the frame `f`, null when it has none: a call
// leaves the field as the stack held it, and only a frame whose marker has
// VM_FRAME_MARKER_TRIES (set with its first record) holds one there.
inline VMTryRecord* VMFrameTryRecords(const VMFrame& f) {
    return (f.marker & VM_FRAME_MARKER_TRIES) != 0 ? f.pTryRecords : nullptr;
}
inline void VMStoreFrame(uint8_t* p, const VMFrame& f) { VMWrite<VMFrame>(p, f); }
// The distance a frame at `at` keeps of a place above it (callerFrame, callerArgs).
inline int32_t VMFrameDistance(const uint8_t* at, const void* place) {
    return static_cast<int32_t>(static_cast<const uint8_t*>(place) - at);
}
// The caller's frame of the frame `f` read at `at`: null when it has none.
inline const uint8_t* VMCallerFrame(const uint8_t* at, const VMFrame& f) {
    return f.callerFrame < 0 ? nullptr : at + f.callerFrame;
}
// The caller's first argument of the frame `f` read at `at`.
inline const uint8_t* VMCallerArgs(const uint8_t* at, const VMFrame& f) { return at + f.callerArgs; }

// ---- the execution record of one VM::Exec ----
// Code that switches the record to other code (calls, returns, the exception
// unwinder) converts the new buffer first and sets pc, nextInstruction, pBuffer,
// pCodeWords, pHandlers, pInstructionMap and codeSize together: the release loop
// notices the switch by pc, pBuffer and pCodeWords and then reads the rest,
// including the buffer's instruction offsets and decoded instructions
// (vm/ops_fast.h). Between handler calls the release loop keeps its position in
// registers: pc, prevPC and nextInstruction are those of the running instruction
// while a handler runs, and are not kept up to date otherwise.
struct VMExec {
    VMExec* pNewer;              // the execution started while this one runs
    VMExec* pOuter;              // g_pCurrentExec when this one started
    uint8_t* pStackBase;         // start of the value-stack block
    int32_t localsGiven;         // 1: the frame's locals object is not owned by the frame
    ZZObjectBase* pLocals;
    ZZObjectBase* pSelf;
    ZZObjectBase* pOther;
    CCode* pCode;
    RValue* pArgs;               // first argument of the current frame (mirrors Argument)
    int32_t argCount;            // mirrors g_ArgumentCount
    const uint8_t* pCodeWords;   // the current buffer's instruction words
    uint8_t* pFrame;             // the current frame's marker
    VMBuffer* pBuffer;
    const char* pName;
    VMBuffer* pDebugLines;
    const char* pSource;
    int32_t stackSize;           // bytes in the value-stack block
    int32_t pc;                  // byte offset of the next instruction
    int32_t nextInstruction;     // instruction number of the next handler
    int32_t callDepth;           // script frames above the first
    int32_t codeSize;
    int32_t prevPC;              // byte offset of the instruction being executed
    PFUNC_VMInstruction* pHandlers;
    int32_t* pInstructionMap;
    bool stopped;                // an error stopped the record: it leaves no result
};

// The top of the record's stack block.
inline uint8_t* VMStackTop(const VMExec* exec) { return exec->pStackBase + exec->stackSize; }

// A frame marker that lies inside the record's stack block, or null.
inline const uint8_t* VMFrameInside(const VMExec* ex, const uint8_t* at) {
    if (at == nullptr || ex->pStackBase == nullptr) return nullptr;
    if (at < ex->pStackBase || at + sizeof(VMFrame) > VMStackTop(ex)) return nullptr;
    return at;
}
// Calls visit(frame) for each of the record's call frames, innermost first, up
// to its call depth: the stack walks' frames, each inside the stack block and
// marked as a frame (the walk stops at the first that is not).
template <class Visit>
void VMEachFrame(const VMExec* ex, Visit&& visit) {
    const uint8_t* at = VMFrameInside(ex, ex->pFrame);
    for (int32_t depth = 0; at != nullptr && depth < ex->callDepth; ++depth) {
        const VMFrame f = VMLoadFrame(at);
        if (!VMIsFrameMarker(f.marker)) break;
        visit(f);
        at = VMFrameInside(ex, VMCallerFrame(at, f));
    }
}

// Moves the record to the instruction at a byte offset of its code. Targets are
// checked when the buffer is converted, so the map entry is an instruction.
inline void VMJumpTo(VMExec* exec, int32_t target) {
    exec->pc = target;
    exec->nextInstruction = exec->pInstructionMap[target >> 2];
}

// Ends the record's code at once: the loop leaves after the current handler and
// the record returns no result.
void VMStopExec(VMExec* exec);

// For a handler that pushes more than the room every instruction starts with:
// grows the record's stack until `bytes` fit below sp with that room to spare, and
// returns the moved stack pointer. When the stack cannot grow the record stops
// (after an error) and sp comes back unchanged. A record without a stack of its
// own (null, or sp outside its block) is left alone.
uint8_t* VMReserveStack(VMExec* exec, uint8_t* sp, size_t bytes);

// Returns from the current script frame: restores the caller from the frame,
// releases the callee's arguments, and returns the address just past them.
uint8_t* PerformReturn(uint8_t* sp, VMExec* exec);

// ---- interpreter globals (main thread) ----
// The current frame's first argument and count; every frame switch updates them.
extern RValue* Argument;
extern int32_t g_ArgumentCount;
extern int32_t g_execCount;       // executions started
extern int32_t g_InstructionCount;
extern int32_t g_retCount;        // returns performed

// Exception unwinding state: set by the exception code, read by the loops.
extern bool g_fDoExceptionUnwind;
extern RValue g_exceptionVar;
extern uint8_t* g_pExceptionSP;
extern VMExec* g_caughtExec;
extern RValue* g_caughtArg;
extern int32_t g_caughtArgCount;
extern int32_t g_caughtContextStackTop;
// The collector's context-stack height as the running built-in's call began (before
// any entry the call pushed): where a try hooked by that call puts the stack back.
extern int32_t g_builtinContextHeight;
// Turns a caught engine exception into a script throw when a try record waits for
// it; installed by the exception code. While it is not installed the exception
// travels on to the native catch sites.
class ZZVQLException;
extern void (*g_pfnThrowCaughtException)(const ZZVQLException& e);

// Debugger stepping state (the debugger sets the type and the last position).
extern bool g_DoSingleStep;
extern const char* g_SingleStepCurrentScript;
extern int32_t g_SingleStepCurrentLine;
extern ZZObjectBase* g_SingleStepSelf;
extern int32_t g_SingleStepRetCount;

// Whether a script frame of a running execution has a try record with a catch or
// finally target.
bool HasVQLExceptionHandler();

namespace VM {
// Runs the code for self and other. result may be null; locals non-null makes the
// code use that object as its locals (then not freed); flags is not read.
void Exec(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result, ZZObjectBase* locals, int argc,
          RValue* args, int flags);
// Runs the code (its buffer not null) for self and other with the current
// arguments as Exec does, inside the profiler's span for the code (closed on
// every way out), its result dropped: the way an event's code runs. Only
// bytecode with code words runs (a constant entry's value would be copied into
// the result and dropped with it).
void ExecDropped(CCode* code, ZZObjectBase* self, ZZObjectBase* other);
// Runs the code of the script function fn for self and other as Exec does, with
// a locals object of the call's own: made at the code's first write to a local,
// or at the start for a function with an outer scope (the object is linked to
// it) and for code that has no locals of its own; `freeLocals` false gives it a
// fresh one that outlives the call.
void ExecFunction(CCode* code, ZZObjectBase* self, ZZObjectBase* other, RValue* result, const CScriptRef* fn, int argc,
                  RValue* args, bool freeLocals);
// The debug loop: dispatch by opcode, stepping.
void ExecDebug(VMExec& exec, RValue* result, bool freeLocals);
void Init();
void Quit();
// The code is going: a record kept for its next entry is no longer taken (a
// code made later may stand at the same addresses).
void ForgetKeptRecords(const CCode* code);
// The running record that the record kept for the next callback was made over
// (null: none is kept).
const VMExec* KeptCallbackOuter();
}  // namespace VM

// ---- the stack-block pool ----
// Blocks of 32 KB; VM::Exec uses the first 16 KB of one as its stack.
uint8_t* VMStackPoolTake();
// Gives a block back: to the pool when it is one of its blocks, else to the memory manager.
void VMStackPoolGive(uint8_t* block);
bool VMStackPoolOwns(const uint8_t* block);
// Blocks (0 or 1) that the interpreter keeps between records for its next one:
// the counts below take them as free.
extern int32_t g_stackBlocksParked;
int32_t VMStackPoolFreeCount();
int32_t VMStackPoolUsedCount();
