// The release loop's decoding, second step: the short local pushes and pops, and
// the neighbouring pairs that run as one (vm/ops_fast.h).
#include "vm/interpreter.h"
#include "vm/ops_fast.h"

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kRefSlotMask = 0x7FFFFFF;
constexpr uint32_t kRefPrepare = 1u << 28;
constexpr uint32_t kRefCodeInWord = 1u << 29;
constexpr uint32_t kRefInstanceId = 1u << 30;
constexpr uint32_t kRefNoIndex = 1u << 31;
// Instance codes of the member and argument paths.
constexpr int32_t kCodeSelf = -1;
constexpr int32_t kCodeStackHolder = -9;
constexpr int32_t kCodeArgument = -15;

struct Tables {
    std::unordered_map<const void*, VMFastKind> kindOf;  // code address to kind
    // The pair kind of a single kind followed by a kind (single or a pair), VMF_Handler for none.
    std::array<std::array<VMFastKind, VMF_COUNT>, VMF_SINGLE_COUNT> pair{};
};

const Tables& TheTables() {
    static const Tables tables = [] {
        Tables t;
        const void* const* where = VMFastOpCode();
        for (int k = 0; k < VMF_SINGLE_COUNT; ++k) t.kindOf.emplace(where[k], static_cast<VMFastKind>(k));
        for (auto& row : t.pair) row.fill(VMF_Handler);
#define VM_PAIR_ROW(first, second) t.pair[VMF_##first][VMF_##second] = VMF_##first##__##second;
        VM_FUSED_OPS(VM_PAIR_ROW)
#undef VM_PAIR_ROW
        return t;
    }();
    return tables;
}

// The single kind a chain starts with.
VMFastKind SingleOf(VMFastKind kind) {
    static const std::array<VMFastKind, VMF_COUNT> first = [] {
        std::array<VMFastKind, VMF_COUNT> f{};
        for (int k = 0; k < VMF_SINGLE_COUNT; ++k) f[k] = static_cast<VMFastKind>(k);
#define VM_FIRST_ROW(a, b) f[VMF_##a##__##b] = VMF_##a;
        VM_FUSED_OPS(VM_FIRST_ROW)
#undef VM_FIRST_ROW
        return f;
    }();
    return first[kind];
}

uint32_t WordAt(const uint8_t* code, int32_t offset) {
    uint32_t w;
    std::memcpy(&w, code + offset, 4);
    return w;
}

// A local, argument or member push or pop that has a path of its own: its kind,
// with the slot (and for a local pop the instance code's bytes) in f;
// VMF_Handler otherwise.
VMFastKind LocalKind(VMFastOp& f, uint32_t word, const uint8_t* operand, PFUNC_VMInstruction handler) {
    if (handler == DoPushLocal) {
        // Only the variable form with its slot: the handler reads both.
        if (!VMHasOperand(word) || VMType1(word) != VMT_VARIABLE) return VMF_Handler;
        f.local.slot = static_cast<int32_t>(VMRead<uint32_t>(operand) & kRefSlotMask);
        f.local.skip = 0;
        return VMF_PushLocV;
    }
    if (handler == DoPopLocalVariable) {
        const uint32_t ref = VMRead<uint32_t>(operand);
        if ((ref & kRefNoIndex) == 0) return VMF_Handler;  // an element: the full write
        f.local.slot = static_cast<int32_t>(ref & kRefSlotMask);
        f.local.skip = (ref & kRefCodeInWord) != 0 ? 0 : 4;
        return VMF_PopLocV;
    }
    // The push of a variable is DoPush's variable form (or its own handler).
    const bool push = handler == DoPushVariable || (handler == DoPush && VMType1(word) == VMT_VARIABLE);
    if (!push && handler != DoPop) return VMF_Handler;
    // Pushes and pops of a variable value with the instance code in the word, no
    // index and no preparation as an array: arguments of the running frame, and
    // members of self or of a holder on the stack.
    if (!VMHasOperand(word) || VMType1(word) != VMT_VARIABLE) return VMF_Handler;
    const uint32_t ref = VMRead<uint32_t>(operand);
    if ((ref & (kRefPrepare | kRefCodeInWord | kRefInstanceId | kRefNoIndex)) != (kRefCodeInWord | kRefNoIndex))
        return VMF_Handler;
    f.local.slot = static_cast<int32_t>(ref & kRefSlotMask);
    f.local.skip = 0;
    const int32_t code = VMImmediate(word);
    if (push) {
        if (code == kCodeArgument) return VMF_PushArgV;
        if (code == kCodeStackHolder) return VMF_PushObjV;
        if (code == kCodeSelf) return VMF_PushSelfV;
        return VMF_Handler;
    }
    // The pop whose value (a variable) lies below the reference.
    if (VMType2(word) != VMT_VARIABLE) return VMF_Handler;
    if (code == kCodeStackHolder) return VMF_PopObjV;
    if (code == kCodeSelf) return VMF_PopSelfV;
    return VMF_Handler;
}

// The rule of an arithmetic kind whose left operand is a variable, with the right
// operand it takes: 'V' a variable, 'D' a double, 'I' an int32. ARITH_NONE otherwise.
uint8_t RuleOf(VMFastKind kind, char right) {
    struct Row {
        VMFastKind kind;
        char right;
        uint8_t rule;
    };
    static constexpr Row kRows[] = {
        {VMF_AddVV, 'V', ARITH_ADD}, {VMF_SubVV, 'V', ARITH_SUB}, {VMF_MulVV, 'V', ARITH_MUL},
        {VMF_DivVV, 'V', ARITH_DIV}, {VMF_ModVV, 'V', ARITH_MOD}, {VMF_AddVD, 'D', ARITH_ADD},
        {VMF_SubVD, 'D', ARITH_SUB}, {VMF_MulVD, 'D', ARITH_MUL}, {VMF_DivVD, 'D', ARITH_DIV},
        {VMF_ModVD, 'D', ARITH_MOD}, {VMF_AddVI, 'I', ARITH_ADD}, {VMF_SubVI, 'I', ARITH_SUB},
        {VMF_MulVI, 'I', ARITH_MUL}, {VMF_DivVI, 'I', ARITH_DIV}, {VMF_ModVI, 'I', ARITH_MOD},
    };
    for (const Row& row : kRows)
        if (row.kind == kind && row.right == right) return row.rule;
    return ARITH_NONE;
}

// The statement kind (VM_STATEMENT_OPS) that starts at instruction i, with the
// rules written into its arithmetic entries; VMF_Handler for none.
VMFastKind StatementAt(const std::vector<VMFastKind>& k, VMFastOp* out, int32_t i, int32_t count) {
    auto is = [&](int32_t at, VMFastKind kind) { return at < count && k[at] == kind; };
    auto isConst = [&](int32_t at) { return is(at, VMF_Push8) || is(at, VMF_Push4); };
    // A constant's rule: the arithmetic that takes the constant at `at` - 1.
    auto constRule = [&](int32_t at) -> uint8_t {
        const bool isInt = k[at - 1] == VMF_Push4;
        const uint8_t rule = RuleOf(k[at], isInt ? 'I' : 'D');
        return rule == ARITH_NONE ? rule : static_cast<uint8_t>(rule | (isInt ? ARITH_INT_CONST : 0));
    };
    auto pops = [&](int32_t at) { return is(at, VMF_PopLocV) && out[at].local.skip == 0; };
    if (!is(i, VMF_PushLocV)) return VMF_Handler;
    struct Shape {
        VMFastKind kind;
        int32_t length;
        const char* form;  // per instruction: L local, K constant, v rule on variables, k rule on the constant, P pop
    };
    static const Shape kShapes[] = {
        {VMF_StmtLocLocLocConst, 8, "LLLvKkvP"},
        {VMF_StmtLocConstLoc, 6, "LKkLvP"},
        {VMF_StmtLocLocLoc, 6, "LLvLvP"},
        {VMF_StmtLocLocLocInner, 6, "LLLvvP"},
    };
    for (const Shape& shape : kShapes) {
        if (i + shape.length > count) continue;
        uint8_t rules[8] = {};
        bool fits = true;
        for (int32_t n = 0; n < shape.length && fits; ++n) {
            const int32_t at = i + n;
            switch (shape.form[n]) {
                case 'L': fits = is(at, VMF_PushLocV); break;
                case 'K': fits = isConst(at); break;
                case 'v': rules[n] = RuleOf(k[at], 'V'); fits = rules[n] != ARITH_NONE; break;
                case 'k': rules[n] = constRule(at); fits = rules[n] != ARITH_NONE; break;
                case 'P': fits = pops(at); break;
                default: fits = false;
            }
        }
        if (!fits) continue;
        for (int32_t n = 0; n < shape.length; ++n)
            if (rules[n] != ARITH_NONE) out[i + n].arith = rules[n];
        return shape.kind;
    }
    return VMF_Handler;
}

}  // namespace

void VMRefineFastOps(VMFastOp* out, const uint8_t* code, int32_t count, const PFUNC_VMInstruction* handlers,
                     const int32_t* offsets) {
    const Tables& t = TheTables();
    const void* const* where = VMFastOpCode();
    std::vector<VMFastKind> kinds(static_cast<size_t>(count), VMF_Handler);
    // Each local the code names gets its number in order of first use.
    std::unordered_map<int32_t, uint16_t> regOf;
    for (int32_t i = 0; i < count; ++i) {
        auto found = t.kindOf.find(out[i].code);
        kinds[i] = found != t.kindOf.end() ? found->second : VMF_Handler;
        if (kinds[i] != VMF_Handler || handlers[i] == DoMalformed) continue;
        // Conversion chose these handlers only with the operand in the code.
        VMFastOp f{};
        const VMFastKind local =
            LocalKind(f, WordAt(code, offsets[i]), code + offsets[i] + 4, handlers[i]);
        if (local == VMF_Handler) continue;
        if (local == VMF_PushLocV || local == VMF_PopLocV) {
            auto reg = regOf.try_emplace(f.local.slot, static_cast<uint16_t>(regOf.size())).first->second;
            if (reg >= kFastLocalRegs) continue;  // past the cells kept at hand
            f.local.reg = reg;
        }
        f.code = where[local];
        out[i] = f;
        kinds[i] = local;
    }
    const std::vector<VMFastKind> singles = kinds;
    // From the end: each instruction joins what its successor became, else the
    // successor alone. Every entry keeps its own data, and each pair goes on at
    // its successor's entry, so pairs may overlap and chain.
    for (int32_t i = count - 2; i >= 0; --i) {
        if (kinds[i] >= VMF_SINGLE_COUNT) continue;
        VMFastKind pair = t.pair[kinds[i]][kinds[i + 1]];
        if (pair == VMF_Handler) pair = t.pair[kinds[i]][SingleOf(kinds[i + 1])];
        if (pair == VMF_Handler) continue;
        out[i].code = where[pair];
        kinds[i] = pair;
    }
    // The chains that also run as one piece of work (VM_DIRECT_OPS). Their four
    // instructions keep their entries; a local pop with its instance code on the
    // stack stays with the chain.
    std::vector<VMFastKind> directs(static_cast<size_t>(count), VMF_Handler);
    // A local met by a local or a constant, the result pushed; the statements
    // below take precedence where both start at one instruction.
    for (int32_t i = 0; i + 2 < count; ++i) {
        if (singles[i] != VMF_PushLocV) continue;
#define VM_DIRECT_PUSH_CASE(name, rule, second, arith)                               \
    if (directs[i] == VMF_Handler && singles[i + 1] == VMF_##second && singles[i + 2] == VMF_##arith) \
        directs[i] = VMF_##name;
        VM_DIRECT_PUSH_OPS(VM_DIRECT_PUSH_CASE)
#undef VM_DIRECT_PUSH_CASE
        if (directs[i] != VMF_Handler) out[i].code = where[directs[i]];
    }
    for (int32_t i = 0; i + 3 < count; ++i) {
        VMFastKind direct = VMF_Handler;
        bool pops = false;
        switch (kinds[i]) {
#define VM_DIRECT_CASE(name, rule, chain)  \
    case VMF_##chain:                      \
        direct = VMF_##name;               \
        pops = kinds[i + 3] == VMF_PopLocV; \
        break;
            VM_DIRECT_OPS(VM_DIRECT_CASE)
#undef VM_DIRECT_CASE
            default: break;
        }
        if (direct == VMF_Handler || (pops && out[i + 3].local.skip != 0)) continue;
        out[i].code = where[direct];
        directs[i] = direct;
    }
    // Whole statements over locals and constants; they take precedence over the
    // pieces above that start at the same instruction.
    for (int32_t i = 0; i < count; ++i) {
        const VMFastKind statement = StatementAt(singles, out, i, count);
        if (statement == VMF_Handler) continue;
        out[i].code = where[statement];
        directs[i] = statement;
    }
    // A local push just before one of the pushes of a result above.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (singles[i] != VMF_PushLocV || directs[i] != VMF_Handler) continue;
        switch (directs[i + 1]) {
#define VM_INTO_CASE(name)                          \
    case VMF_##name:                                \
        out[i].code = where[VMF_PushLocV__##name];  \
        break;
            VM_PUSH_INTO_DIRECT(VM_INTO_CASE)
#undef VM_INTO_CASE
            default: break;
        }
    }
    std::vector<VMFastKind> loops(static_cast<size_t>(count), VMF_Handler);
    // A step of a local followed by the test of the same local: the loop's back edge.
    for (int32_t i = 0; i + 4 < count; ++i) {
        VMFastKind loop = VMF_Handler;
#define VM_LOOP_CASE(name, step, test) \
    if (directs[i] == VMF_##step && directs[i + 4] == VMF_##test) loop = VMF_##name;
        VM_LOOP_OPS(VM_LOOP_CASE)
#undef VM_LOOP_CASE
        const int32_t slot = out[i].local.slot;
        if (loop == VMF_Handler || out[i + 3].local.slot != slot || out[i + 4].local.slot != slot) continue;
        out[i].code = where[loop];
        loops[i] = loop;
    }
    // A statement followed by a back edge that branches to it: the counted-loop kernel.
    for (int32_t i = 0; i + 12 <= count; ++i) {
        if (loops[i] != VMF_Handler || loops[i + 4] == VMF_Handler) continue;
        if (out[i + 11].targetBytes != static_cast<int32_t>(i * sizeof(VMFastOp))) continue;
        uint8_t rule = ARITH_NONE;
        uint8_t operand = 0;
        switch (directs[i]) {
            case VMF_LocLocAddPop: rule = ARITH_ADD; break;
            case VMF_LocLocSubPop: rule = ARITH_SUB; break;
            case VMF_LocLocMulPop: rule = ARITH_MUL; break;
            case VMF_LocRealAddPop: rule = ARITH_ADD; operand = 1; break;
            case VMF_LocRealSubPop: rule = ARITH_SUB; operand = 1; break;
            case VMF_LocIntAddPop: rule = ARITH_ADD; operand = 2; break;
            case VMF_LocIntSubPop: rule = ARITH_SUB; operand = 2; break;
            default: break;
        }
        if (rule == ARITH_NONE) continue;
        uint8_t flags = 0;
        switch (loops[i + 4]) {
#define VM_KERNEL_FLAGS(name, step, test)                                                          \
    case VMF_##name:                                                                               \
        flags = static_cast<uint8_t>(                                                              \
            (VMF_##step == VMF_LocIntAddPop || VMF_##step == VMF_LocIntSubPop ? KERNEL_STEP_INT : 0) | \
            (VMF_##step == VMF_LocIntSubPop || VMF_##step == VMF_LocRealSubPop ? KERNEL_STEP_DOWN : 0) | \
            (VMF_##test == VMF_LocIntCmpBT || VMF_##test == VMF_LocIntCmpBF ? KERNEL_LIMIT_INT : 0) |  \
            (VMF_##test == VMF_LocIntCmpBT || VMF_##test == VMF_LocRealCmpBT ? KERNEL_ON_TRUE : 0)); \
        break;
            VM_LOOP_OPS(VM_KERNEL_FLAGS)
#undef VM_KERNEL_FLAGS
            default: break;
        }
        auto& k = out[i + 2].kernel;
        k.rule = rule;
        k.operand = operand;
        k.flags = flags;
        k.statement = directs[i];
        out[i].code = where[VMF_CountedLoopKernel];
    }
}
