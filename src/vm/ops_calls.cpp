// The call instructions: built-ins by id, scripts by id, extension functions and

#include "vm/debug_hooks.h"
// function values on the stack; and script calls made from native code.
#include "vm/calls.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/gc.h"
#include "vm/method_values.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "vm/code.h"
#include "vm/code_verifier.h"
#include "vm/error.h"
#include "vm/exceptions.h"
#include "vm/frame_entry.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/known_slots.h"
#include "vm/locals_pool.h"
#include "vm/method_calls.h"
#include "vm/native_errors.h"
#include "vm/ops_fast.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_construction.h"
#include "vm/vm_buffer.h"
#include "vm/vm_flags.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t kCallScriptFromStack = 499999;

RValue UndefinedValue() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

RValue ObjectValue(ZZObjectBase* obj) {
    RValue v;
    v.pObj = obj;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Hands the handlers an 8-byte aligned argument array: stack entries are only
// 4-byte aligned. A misaligned block is copied out and back around the call (a
// few arguments into the object itself).
class AlignedArgs {
public:
    AlignedArgs(uint8_t* at, int argc) : m_at(at), m_argc(0) {
        if ((reinterpret_cast<uintptr_t>(at) & 7u) == 0 || argc <= 0) [[likely]] {
            m_args = reinterpret_cast<RValue*>(at);
            return;
        }
        CopyOut(argc);
    }
    ~AlignedArgs() {
        if (m_argc != 0) [[unlikely]]
            CopyBack();
    }
    AlignedArgs(const AlignedArgs&) = delete;
    AlignedArgs& operator=(const AlignedArgs&) = delete;
    RValue* Get() const { return m_args; }

private:
    static constexpr int kAtHand = 4;
    [[gnu::noinline]] void CopyOut(int argc) {
        m_args = argc <= kAtHand ? m_near : new RValue[static_cast<size_t>(argc)];
        std::memcpy(static_cast<void*>(m_args), m_at, static_cast<size_t>(argc) * 16);
        m_argc = argc;
    }
    [[gnu::noinline]] void CopyBack() {
        std::memcpy(m_at, static_cast<const void*>(m_args), static_cast<size_t>(m_argc) * 16);
        if (m_args != m_near) delete[] m_args;
    }
    uint8_t* m_at;
    int m_argc;  // the values copied out, 0: none
    RValue* m_args = nullptr;
    RValue m_near[kAtHand];
};

// What a built-in's call sets for the time it runs: the running entry, its
// arguments' place on the stack and, for the pre-decoded path while the collector
// runs, a context entry; the stack's height before it is kept for a try the call
// hooks (g_builtinContextHeight). Leave() puts back what Enter() found, the
// stack's height too, however the handler leaves.
struct BuiltinScope {
    RFunction* saved;
    uint8_t* savedArgs;
    int32_t height;
    bool pushed;

    [[gnu::always_inline]] void Enter(RFunction* entry, bool pushContext, uint8_t* args) {
        saved = g_pFunction;
        savedArgs = g_pBuiltinArgsOnStack;
        height = g_ContextStackTop;
        g_builtinContextHeight = height;
        pushed = pushContext && g_fGarbageCollection;
        g_pFunction = entry;
        g_pBuiltinArgsOnStack = args;
        if (pushed) [[likely]]
            PushContextStack(nullptr);
    }
    [[gnu::always_inline]] void Leave() const {
        if (pushed) [[likely]]
            g_ContextStackTop = height;
        g_pFunction = saved;
        g_pBuiltinArgsOnStack = savedArgs;
    }
};

// The stack after a call that consumed argc arguments at args: the result sits in
// the last argument's slot (or one slot above args when there were none).
uint8_t* PlaceResult(uint8_t* args, int argc, const RValue& result) {
    uint8_t* slot = args + 16 * static_cast<ptrdiff_t>(argc - 1);
    VMStoreValue(slot, result);
    return slot;
}

uint8_t* FinishUndefined(uint8_t* args, int argc) {
    VMReleaseArguments(args, argc);
    return PlaceResult(args, argc, UndefinedValue());
}

// Releases the argc values at args, 8-byte aligned, and makes each but the last
// undefined, then writes the result over the last (or one slot above args when
// there were none) and answers its slot. A real number, the usual argument,
// holds nothing to release.
inline uint8_t* ReleaseAlignedArgumentsAndPlace(uint8_t* args, int argc, const RValue& result) {
    uint8_t* const slot = args + 16 * static_cast<ptrdiff_t>(argc - 1);
    for (uint8_t* at = args; at < slot; at += 16) {
        RValue* const value = reinterpret_cast<RValue*>(at);
        if (KindOf(*value) != VALUE_REAL) [[unlikely]]
            FREE_RValue(value);
        else
            *value = UndefinedValue();
    }
    if (argc > 0 && KindOf(*reinterpret_cast<RValue*>(slot)) != VALUE_REAL) [[unlikely]]
        FREE_RValue(reinterpret_cast<RValue*>(slot));
    VMStoreValue(slot, result);
    return slot;
}

// Runs the registry entry on the argc values at sp and leaves its result in the
// last argument's slot. kUsual: the arguments are 8-byte aligned and profiling
// is off, so that neither the copy for alignment nor the profiler's span is made;
// every other call is the general one's, out of line. The span is closed only
// when it was opened, whatever the built-in switches.
template <bool kUsual>
[[gnu::always_inline]] inline uint8_t* RunBuiltin(uint8_t* sp, int argc, int32_t index, VMExec* exec,
                                               bool pushContext) {
    RFunction* const entry = &the_functions[index];
    [[maybe_unused]] const bool profiled = !kUsual && g_bProfile;
    if constexpr (!kUsual) {
        if (profiled) VM_ProfilePush(PROFILE_KIND_BUILTIN, index);
    }
    RValue result = UndefinedValue();
    BuiltinScope scope;
    scope.Enter(entry, pushContext, sp);
    try {
        if constexpr (kUsual) {
            entry->routine(result, reinterpret_cast<CInstance*>(exec->pSelf),
                           reinterpret_cast<CInstance*>(exec->pOther), argc, reinterpret_cast<RValue*>(sp));
        } else {
            AlignedArgs args(sp, argc);
            entry->routine(result, reinterpret_cast<CInstance*>(exec->pSelf),
                           reinterpret_cast<CInstance*>(exec->pOther), argc, args.Get());
        }
    } catch (...) {
        scope.Leave();
        // An error leaving the built-in: nothing reads these values again.
        FREE_RValue(&result);
        VMReleaseArguments(sp, argc);
        if (profiled) VM_ProfilePop();
        throw;
    }
    scope.Leave();
    g_pCurrentExec = exec;
    if (profiled) VM_ProfilePop();
    if (g_fDoExceptionUnwind) {
        // The loop unwinds from here and discards what is on the stack; the
        // arguments and the result are released now, as nothing reads them again.
        FREE_RValue(&result);
        VMReleaseArguments(sp, argc);
        return sp;
    }
    if constexpr (kUsual) {
        return ReleaseAlignedArgumentsAndPlace(sp, argc, result);
    } else {
        VMReleaseArguments(sp, argc);
        return PlaceResult(sp, argc, result);
    }
}

[[gnu::noinline]] uint8_t* RunBuiltinGeneral(uint8_t* sp, int argc, int32_t index, VMExec* exec, bool pushContext) {
    return RunBuiltin<false>(sp, argc, index, exec, pushContext);
}

// A built-in by registry index. pushContext: the pre-decoded path, which pushes a
// context entry and releases the arguments without clearing them first.
[[gnu::always_inline]] inline uint8_t* CallBuiltin(uint8_t* sp, int argc, int32_t index, VMExec* exec,
                                                bool pushContext) {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(the_numb) || the_functions[index].routine == nullptr) {
        VMError(exec, "call to non-existent function %d", index);
        return FinishUndefined(sp, argc);
    }
    if (g_bProfile || ((reinterpret_cast<uintptr_t>(sp) & 7u) != 0 && argc > 0)) [[unlikely]]
        return RunBuiltinGeneral(sp, argc, index, exec, pushContext);
    return RunBuiltin<true>(sp, argc, index, exec, pushContext);
}

// An extension function by id (without the 500,000 base): undefined when no
// extension layer is installed or the call finds nothing to run.
uint8_t* CallExtension(uint8_t* sp, int argc, int32_t id, ZZObjectBase* self, ZZObjectBase* other) {
    if (g_pfnExtensionCall == nullptr) return FinishUndefined(sp, argc);
    RValue result = UndefinedValue();
    try {
        AlignedArgs args(sp, argc);
        g_pfnExtensionCall(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), id, argc,
                           args.Get(), &result);
    } catch (...) {
        FREE_RValue(&result);
        VMReleaseArguments(sp, argc);
        throw;
    }
    VMReleaseArguments(sp, argc);
    return PlaceResult(sp, argc, result);
}

bool CallableByNumber(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    case VALUE_REF:
        return RefTypeOf(v.v64) == REFID_SCRIPT;
    default:
        return false;
    }
}

// A new method for a function id, bound to self (or unbound without one).
bool MakeMethodForId(const RValue& id, ZZObjectBase* self, ZZObjectBase* other, RValue* out) {
    if (!RValue_IsCallable(&id)) {
        ZZError("attempting to call invalid function with script index %d", INT32_RValue(&id));
        return false;
    }
    RValue methodArgs[2] = {self != nullptr ? ObjectValue(self) : UndefinedValue(), id};
    *out = UndefinedValue();
    F_Method(*out, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), 2, methodArgs);
    return KindOf(*out) == VALUE_OBJECT && out->pObj != nullptr;
}

// The object a value designates as self: objects and pointers themselves, a
// number the current self, an instance reference its instance (else the current
// self); anything else none.
ZZObjectBase* SelfFromValue(const RValue& s, VMExec* exec, bool* unresolvedRef) {
    switch (KindOf(s)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        return exec->pSelf;
    case VALUE_OBJECT:
        return s.pObj;
    case VALUE_PTR:
        return static_cast<ZZObjectBase*>(s.ptr);
    case VALUE_REF: {
        ZZObjectBase* found = ZZVQL_GetObject(exec->pSelf, exec->pOther, INT32_RValue(&s));
        if (found == nullptr) {
            if (unresolvedRef != nullptr) *unresolvedRef = true;
            return exec->pSelf;
        }
        return found;
    }
    default:
        return nullptr;
    }
}

// A call of the value on top of the stack: callee, self value, then argc arguments.
// lengthSite: the call site's cache for the callee's "length", or null.
uint8_t* CallValue(uint8_t* sp, int argc, VMExec* exec, uint32_t* lengthSite) {
    RValue callee = VMLoadValue(sp);
    RValue selfValue = VMLoadValue(sp + 16);
    uint8_t* args = sp + 32;
    // The two entries are consumed by the call whatever it does.
    // An object value (the usual callee and self) holds nothing to release.
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            if (KindOf(*a) != VALUE_OBJECT) FREE_RValue(a);
            if (KindOf(*b) != VALUE_OBJECT) FREE_RValue(b);
        }
    } release{&callee, &selfValue};

    bool madeHere = false;
    RValue made = UndefinedValue();
    ZZObjectBase* fnObject = nullptr;
    if (CallableByNumber(callee)) {
        if (!MakeMethodForId(callee, exec->pSelf, exec->pOther, &made)) return FinishUndefined(args, argc);
        fnObject = made.pObj;
        madeHere = true;
    } else if (KindOf(callee) == VALUE_OBJECT && callee.pObj != nullptr && callee.pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
        fnObject = callee.pObj;  // a callable object
    } else {
        if (KindOf(callee) == VALUE_UNSET)
            JSThrowReferenceError("Invalid callv target");
        else if (!g_fJSIgnoreBadRefs)
            JSThrowTypeError("Invalid callv target #2");
        return FinishUndefined(args, argc);
    }
    auto* ref = static_cast<CScriptRef*>(fnObject);

    bool unresolvedRef = false;
    const VMValueCallSelves selves =
        VMSelvesOfValueCall(ref, SelfFromValue(selfValue, exec, &unresolvedRef), madeHere, exec);
    const bool bound = selves.bound;
    ZZObjectBase* const callSelf = selves.self;
    ZZObjectBase* const callOther = selves.other;

    if (ref->m_callScript != nullptr)
        return VMEnterScriptValue(ref, callSelf, callOther, argc, args, exec, lengthSite);

    if (ref->m_callCpp != nullptr || ref->m_extensionFunctionId >= 0) {
        if (!bound && unresolvedRef) {
            ZZError("Unable to get object for index %d\n", INT32_RValue(&selfValue));
            return FinishUndefined(args, argc);
        }
        if (ref->m_callCpp == nullptr)
            return CallExtension(args, argc, ref->m_extensionFunctionId, callSelf, callOther);
        RValue result = UndefinedValue();
        {
            JSContextScope context(callSelf);
            AlignedArgs aligned(args, argc);
            ref->m_callCpp(result, reinterpret_cast<CInstance*>(callSelf), reinterpret_cast<CInstance*>(callOther),
                           argc, aligned.Get());
        }
        g_pCurrentExec = exec;
        if (g_fDoExceptionUnwind) {
            FREE_RValue(&result);
            VMReleaseArguments(args, argc);
            return sp;
        }
        VMReleaseArguments(args, argc);
        return PlaceResult(args, argc, result);
    }
    JSThrowTypeError("Invalid callv target #1");
    return FinishUndefined(args, argc);
}

}  // namespace

void VMReleaseArguments(uint8_t* args, int argc) {
    for (int i = 0; i < argc; ++i) {
        RValue v = VMLoadValue(args + 16 * i);
        FREE_RValue(&v);
        VMStoreValue(args + 16 * i, UndefinedValue());
    }
}

namespace {

// Whether the decoded instructions from `next` on pop a value into a local
// before any of them can go elsewhere than the next one (a branch, a return, the
// end, an instruction its handler runs), within a short look. Calls come back,
// so the look goes on past them; an operation translated from several
// instructions keeps each one's own kind in its entries, and so is looked into.
// The translated operations by what they do with their result: write it into
// a local, or branch on it (compare-and-branch, a loop's back edge); the others
// push it or write a member.
enum TacEffect : uint8_t { kTacOther, kTacWritesLocal, kTacBranches };
constexpr TacEffect kTacEffectLoc = kTacWritesLocal;
constexpr TacEffect kTacEffectPush = kTacOther;
constexpr TacEffect kTacEffectMem = kTacOther;
constexpr TacEffect kTacEffectBr = kTacBranches;
constexpr TacEffect kTacEffectLoop = kTacBranches;
constexpr TacEffect kTacEffectLoopL = kTacBranches;
struct TacKindEffect {
    VMFastKind kind;
    TacEffect effect;
};
constexpr TacKindEffect kTacEffects[] = {
#define VM_TAC_SHAPE_EFFECT(shape, name, rule, dest) {VMF_##name##_##shape, kTacEffect##dest},
#define VM_TAC_EFFECT(name, rule, dest, shapes) VM_TAC_SHAPES(shapes, VM_TAC_SHAPE_EFFECT, name, rule, dest)
    VM_TAC_OPS(VM_TAC_EFFECT)
#undef VM_TAC_EFFECT
#undef VM_TAC_SHAPE_EFFECT
};

bool WritesLocalFirst(const VMBuffer* buffer, int32_t next) {
    constexpr int32_t kLook = 64;
    const void* const* const kinds = VMFastOpCode();
    const VMFastOp* const ops = buffer->m_pFastOps;
    const int32_t last = std::min(buffer->m_instructionCount, next + kLook);
    for (int32_t i = next; i < last; ++i) {
        const void* const kind = ops[i].code;
        if (kind == kinds[VMF_PopLocV]) return true;
        for (const int k : {VMF_Handler, VMF_End, VMF_Branch, VMF_BranchTrue, VMF_BranchFalse, VMF_RetV, VMF_Exit})
            if (kind == kinds[k]) return false;
        for (const TacKindEffect& t : kTacEffects)
            if (kind == kinds[t.kind] && t.effect != kTacOther) return t.effect == kTacWritesLocal;
    }
    return false;
}

// The locals (bit i: the release loop's number i, of the first 32) whose pop a
// frame entered at instruction `next` may run before it has written any local:
// the pops into a local that a path from `next` reaches through no other such
// pop. Paths go from each instruction to the next one and from every jump to
// its target, and also start at every instruction whose offset a path pushes
// as a number (where an exception handler it registers goes on once a throw
// leaves the instruction that raised it). A pop into a local ends a path: once
// it has run, the frame has its locals object, whichever kind runs it. Returns
// and the end end one too. All ones when the paths are too many to follow.
uint32_t FirstWritesFrom(const VMBuffer* buffer, int32_t next) {
    constexpr int32_t kMostSteps = 4096;
    const void* const* const kinds = VMFastOpCode();
    const VMFastOp* const ops = buffer->m_pFastOps;
    const int32_t count = buffer->m_instructionCount;
    const uint8_t* const code = buffer->m_pBuffer;
    const int32_t* const offsets = buffer->m_pInstructionOffsets;
    // A code's paths usually cover a small part of a buffer shared by many.
    std::unordered_set<int32_t> seen;
    std::vector<int32_t> todo;
    auto reach = [&](int32_t i) {
        if (i >= 0 && i < count && seen.insert(i).second) todo.push_back(i);
    };
    reach(next);
    uint32_t first = 0;
    for (int32_t steps = 0; !todo.empty(); ++steps) {
        if (steps == kMostSteps) return ~0u;
        const int32_t i = todo.back();
        todo.pop_back();
        const void* const kind = ops[i].code;
        if (kind == kinds[VMF_PopLocV]) {
            if (ops[i].local.reg < 32) first |= 1u << ops[i].local.reg;
            continue;
        }
        if (kind == kinds[VMF_RetV] || kind == kinds[VMF_Exit] || kind == kinds[VMF_End]) continue;
        uint32_t word;
        std::memcpy(&word, code + offsets[i], 4);
        reach(VMInstructionPushed(word, code + offsets[i] + 4, buffer->m_size, buffer->m_pJumpBuffer));
        if (VMIsJump(word) && buffer->m_pConvertedBuffer[i] != DoMalformed)
            reach(VMJumpTarget(word, offsets[i], buffer->m_size, count, buffer->m_pJumpBuffer));
        reach(i + 1);
    }
    return first;
}

}  // namespace

const CCode::QuickEntry& VMFindQuickEntry(CCode* code) {
    CCode::QuickEntry& q = code->m_quickEntry;
    VMBuffer* const buffer = code->m_pVM;
    q.stamp = g_vmFormsStamp;
    q.buffer = buffer;
    q.ops = nullptr;
    q.offset = code->m_offset;
    q.next = -1;
    q.at = nullptr;
    q.args = INT32_MAX;
    q.noLocals = (code->m_flags & CODE_FLAG_NO_LOCALS) != 0 ? 1 : 0;
    q.writesLocal = false;
    q.firstWrites = ~0u;
    q.used = 0;
    // Converting the buffer moves the stamp, so the entry is worked out again then.
    if (buffer == nullptr || buffer->m_pConvertedBuffer == nullptr || buffer->m_pFastOps == nullptr) return q;
    q.ops = buffer->m_pFastOps;
    // A buffer that shares a longer one's arrays runs through the checked loop.
    if (buffer->m_fastCodeSize != buffer->m_size) return q;
    const int32_t pc = code->m_offset;
    if (static_cast<uint32_t>(pc) >= static_cast<uint32_t>(buffer->m_size) || (pc & 3) != 0) return q;
    const int32_t next = buffer->m_pJumpBuffer[pc >> 2];
    if (next < 0 || (pc != 0 && !buffer->entryMayStart(next))) return q;
    q.next = next;
    q.at = q.ops + next;
    if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) == 0) q.args = code->m_args;
    q.writesLocal = WritesLocalFirst(buffer, next);
    q.firstWrites = FirstWritesFrom(buffer, next);
    q.used = buffer->m_pFastOps[buffer->m_instructionCount].local.reg;
    return q;
}

uint8_t* DoCallScript(CScript* script, int argc, uint8_t* args, VMExec* exec, ZZObjectBase* locals, int minArgs) {
    if (uint8_t* const entered = VMEnterScriptQuick(script, argc, args, exec, locals, minArgs)) [[likely]]
        return entered;
    if (script == nullptr) {
        VMError(exec, "call to non-existent script\n");
        return FinishUndefined(args, argc);
    }
    CCode* code = script->m_code;
    if (code == nullptr || code->m_pVM == nullptr) return FinishUndefined(args, argc);
    if (g_fVMTrace) dbg_csol->Output("script call = %s\n", script->m_pName != nullptr ? script->m_pName : "<unknown>");

    if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 && g_ZZCConstructorCalledFromNew < 1) {
        --g_ZZCConstructorCalledFromNew;
        struct Restore {
            ~Restore() { ++g_ZZCConstructorCalledFromNew; }
        } restore;
        ZZError("calling a constructor directly - constructors should only be called using new");
    }

    const int n = std::max({argc, minArgs, code->m_args});
    const int missing = n - argc;
    // Room for the padding and the frame, with the usual margin below.
    const size_t need = static_cast<size_t>(missing) * 16 + sizeof(VMFrame);
    if (static_cast<size_t>(args - exec->pStackBase) < need + kVMHandlerRoom || args > VMStackTop(exec)) {
        uint8_t* grown = VMReserveStack(exec, args, need);
        if (exec->stopped) return args;
        args = grown;
    }
    if (missing > 0) {
        uint8_t* moved = args - 16 * static_cast<ptrdiff_t>(missing);
        std::memmove(moved, args, static_cast<size_t>(argc) * 16);
        args = moved;
        for (int i = argc; i < n; ++i) VMStoreValue(args + 16 * i, UndefinedValue());
    }

    VMBuffer* buffer = code->m_pVM;
    if (buffer->m_pConvertedBuffer == nullptr) buffer->convertBuffer();
    int32_t pc = code->m_offset;
    if (pc < 0 || pc > buffer->m_size) pc = buffer->m_size;
    if (pc < buffer->m_size && ((pc & 3) != 0 || buffer->m_pJumpBuffer[pc >> 2] < 0)) {
        VMError(exec, "Code %s starts inside an instruction (offset %d)",
                code->m_pName != nullptr ? code->m_pName : "<unknown>", pc);
        return FinishUndefined(args, n);
    }
    if (pc != 0 && pc < buffer->m_size && !buffer->entryMayStart(buffer->m_pJumpBuffer[pc >> 2])) [[unlikely]] {
        VMError(exec, "Code %s starts where its code expects values on the stack (offset %d)",
                code->m_pName != nullptr ? code->m_pName : "<unknown>", pc);
        return FinishUndefined(args, n);
    }

    uint8_t* const frame = VMEnterFrame(code, buffer, pc, pc < buffer->m_size ? buffer->m_pJumpBuffer[pc >> 2] : -1, n,
                                        args, exec, locals);
    VMSetArrayOwner(exec->pSelf);
    return frame;
}

uint8_t* VMCallFunctionWithLocals(CScriptRef* ref, ZZObjectBase* fromValue, uint8_t* args, int argc, VMExec* exec,
                                  uint32_t* lengthSite, int64_t callerPC) {
    if (callerPC < 0) __builtin_unreachable();  // the loop's call
    const VMValueCallSelves selves = VMSelvesOfValueCall(ref, fromValue, false, exec);
    return VMEnterScriptValue(ref, selves.self, selves.other, argc, args, exec, lengthSite, callerPC);
}

uint8_t* VMCallValueAt(uint8_t* sp, int argc, VMExec* exec, uint32_t& lengthSite) {
    return CallValue(sp, argc, exec, &lengthSite);
}

uint8_t* VMCallBuiltinAt(uint8_t* sp, int argc, int32_t index, VMExec* exec) {
    return CallBuiltin(sp, argc, index, exec, true);
}

uint8_t* DoCallLibrary(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    return CallBuiltin(sp, static_cast<int>(word & 0xFFFF), VMRead<int32_t>(operand), exec, true);
}

uint8_t* DoCallVQL(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const int32_t id = VMRead<int32_t>(operand);
    return DoCallScript(Script_Data(id - FUNCTION_ID_SCRIPT_BASE), static_cast<int>(word & 0xFFFF), sp, exec, nullptr);
}

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    int argc = static_cast<int>(word & 0xFFFF);
    switch (VMType1(word)) {
    case VMT_INT32: {
        const int32_t id = VMRead<int32_t>(operand);
        if (id < FUNCTION_ID_SCRIPT_BASE) {
            // The opcode-dispatch path: arguments are released and cleared here.
            uint8_t* after = CallBuiltin(sp, argc, id, exec, false);
            return after;
        }
        if (id < FUNCTION_ID_EXTENSION_BASE) {
            int32_t scriptId = id;
            if (id == kCallScriptFromStack) {
                if (argc < 1) {
                    VMError(exec, "call to non-existent script\n");
                    return PlaceResult(sp, 0, UndefinedValue());
                }
                RValue first = VMLoadValue(sp);
                scriptId = ZZGetInt32(&first, 0);
                FREE_RValue(&first);
                sp += 16;
                --argc;
            }
            return DoCallScript(Script_Data(scriptId - FUNCTION_ID_SCRIPT_BASE), argc, sp, exec, nullptr);
        }
        return CallExtension(sp, argc, id - FUNCTION_ID_EXTENSION_BASE, exec->pSelf, exec->pOther);
    }
    case VMT_VARIABLE:
        return CallValue(sp, argc, exec, nullptr);
    default:
        VMError(exec, "DoCall :: Execution Engine type error");
        return sp;
    }
}

RValue& ZZVQL_CallMethod(CInstance* self, CInstance* other, RValue& result, int argc, const RValue& method,
                         RValue** args) {
    auto* selfObj = reinterpret_cast<ZZObjectBase*>(self);
    auto* otherObj = reinterpret_cast<ZZObjectBase*>(other);
    RValue made = UndefinedValue();
    bool madeHere = false;
    ZZObjectBase* fn = nullptr;
    if (CallableByNumber(method)) {
        if (!MakeMethodForId(method, selfObj, otherObj, &made)) return result;
        fn = made.pObj;
        madeHere = true;
    } else if (KindOf(method) == VALUE_OBJECT && method.pObj != nullptr && JS_IsCallable_Object(method.pObj)) {
        fn = method.pObj;
    } else {
        ZZError("argument is not a method, unable to call");
        return result;
    }
    FREE_RValue(&result);
    result = UndefinedValue();

    auto* ref = static_cast<CScriptRef*>(fn);
    ZZObjectBase* callSelf = selfObj;
    ZZObjectBase* callOther = otherObj;
    if (KindOf(ref->m_boundThis) == VALUE_OBJECT && ref->m_boundThis.pObj != nullptr) {
        callSelf = ref->m_boundThis.pObj;
        callOther = g_strictMethodOther && !madeHere ? selfObj : otherObj;
    }
    if (ref->m_callCompiled != nullptr) {
        ref->m_callCompiled(reinterpret_cast<CInstance*>(callSelf), reinterpret_cast<CInstance*>(callOther), result,
                            argc, args);
        return result;
    }
    std::vector<RValue> block(static_cast<size_t>(std::max(argc, 0)), UndefinedValue());
    for (int i = 0; i < argc; ++i)
        if (args != nullptr && args[i] != nullptr) COPY_RValue(&block[static_cast<size_t>(i)], args[i]);
    if (ref->m_extensionFunctionId >= 0 && ref->m_callScript == nullptr && ref->m_callCpp == nullptr) {
        // No extension layer is loaded: the call leaves undefined.
    } else {
        Call_ScriptRef_Direct(callSelf, callOther, &result, ref, argc, block.data());
    }
    for (RValue& v : block) FREE_RValue(&v);
    return result;
}
