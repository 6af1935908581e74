// The release loop's decoding, second step: three-address operations, and neighbours that run as one (vm/ops_fast.h).
#include "vm/ops_fast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace {

// A kind's translated row (a comparison's by its comparison kind; TAC_ROWS: none) and its operands' TAC_STACK_*.
struct Rule {
    TacRow row;
    uint8_t left, right;
};

inline Rule RuleOf(VMFastKind kind, const VMFastOp& entry) {
    // A pair's types from its type byte: 2 an int32, 0 a double, 5 a variable.
    auto stack = [](uint32_t nibble) { return nibble == 2 ? TAC_STACK_I : nibble == 0 ? TAC_STACK_D : TAC_STACK_V; };
    for (const VMPairOp& op : kVMPairOps) {
        const uint32_t p = static_cast<uint32_t>(kind - op.first);
        if (op.row == TAC_ROWS || p >= op.pairs) continue;
        const int cmp = op.row == TAC_ROW_Lt ? static_cast<int>(entry.cmpKind) - vmfast::CMP_LT : 0;
        return {static_cast<TacRow>(op.row + cmp), stack(kVMPairOrder[p] >> 4), stack(kVMPairOrder[p] & 0xF)};
    }
    return {TAC_ROWS, 0, 0};
}

// The kind of each row and operand form, VMF_Handler where the row has no such form.
VMFastKind TacKind(TacRow row, uint8_t shape) {
    static const auto table = [] {
        std::array<std::array<VMFastKind, TAC_SHAPES>, TAC_ROWS> t{};
        for (auto& r : t) r.fill(VMF_Handler);
#define VM_TAC_SHAPE_KIND(shape, name, rule, dest) t[TAC_ROW_##name][TAC_SHAPE_##shape] = VMF_##name##_##shape;
#define VM_TAC_KIND(name, rule, dest, shapes) VM_TAC_SHAPES(shapes, VM_TAC_SHAPE_KIND, name, rule, dest)
        VM_TAC_OPS(VM_TAC_KIND)
#undef VM_TAC_KIND
#undef VM_TAC_SHAPE_KIND
        return t;
    }();
    return table[row][shape];
}

// The source of an operand lying on the stack as `stack` (TAC_STACK_*) when `push` (of kind `kind`) pushes it:
// its local's or kept argument's cell, or its constant, three below `stack`; else `stack` itself.
uint8_t SourceOf(uint8_t stack, VMFastKind kind, const VMFastOp& push) {
    static_assert(TAC_STACK_V - TAC_LOCAL == 3 && TAC_STACK_I - TAC_CONST_I == 3 && TAC_STACK_D - TAC_CONST_D == 3);
    const bool pushed = stack == TAC_STACK_V
                            ? kind == VMF_PushLocV || (kind == VMF_PushArgV && push.local.reg != kFastNoArgReg)
                            : kind == (stack == TAC_STACK_I ? VMF_Push4 : VMF_Push8);
    return static_cast<uint8_t>(pushed ? stack - 3 : stack);
}

// The bytes of stack an operand from each source (TAC_*) takes: none for one pushed by the operation.
constexpr uint8_t kSourceBytes[] = {0, 0, 0, 16, 4, 8};

// The back edge of a counted loop, tried at a comparison (row `row`) of a local with a local or a constant (LL,
// LI, LD) just after `step`, a step of that local by a constant (a sum or difference written back into it), whose
// branch goes back to or before the step. Each is four entries: two pushes, the rule, the pop or the branch.
void MarkBackEdge(VMFastOp* step, TacRow row) {
    const void* const* where = VMFastOpCode();
    const VMFastOp* const compare = step + 4;
    const bool up = step->code == where[VMF_Add_Loc_LI] || step->code == where[VMF_Add_Loc_LD];
    const uint16_t counter = step->local.reg;
    const bool boundLocal = compare->tac.b == TAC_LOCAL;
    const int32_t back = 7 * static_cast<int32_t>(sizeof(VMFastOp)) + compare[3].targetBytes;  // target from the step
    // A bound in a local is read before the step: never the counter itself.
    if ((!up && step->code != where[VMF_Sub_Loc_LI] && step->code != where[VMF_Sub_Loc_LD]) ||
        step[3].local.reg != counter || compare->local.reg != counter || back > 0 ||
        (boundLocal && compare[1].local.reg == counter))
        return;
    // The step and a constant bound as reals, as the rules meet a real counter with them (an int32 constant
    // converts exactly; a difference adds the negated constant).
    auto real = [](uint8_t source, const VMFastOp& push) {
        return source == TAC_CONST_I ? static_cast<double>(push.i) : std::bit_cast<double>(push.l);
    };
    const double by = real(step->tac.b, step[1]);
    step[2].loopStep = up ? by : -by;
    step->tac.flags = up ? 0 : TAC_FLAG_STEP_DOWN;
    if (!boundLocal) step[2].loopBound = real(compare->tac.b, compare[1]);
    step[1].loopBack = back;
    // The row answers whether to branch back: on false, by the opposite comparison (the other answer for any number).
    static constexpr int kOpposite[6] = {4, 5, 3, 2, 0, 1};  // Lt Le Eq Ne Ge Gt
    int cmp = row - TAC_ROW_Lt;
    if ((compare->tac.flags & TAC_FLAG_BRANCH_ON_FALSE) != 0) cmp = kOpposite[cmp];
    step->code = where[TacKind(static_cast<TacRow>((boundLocal ? TAC_ROW_LoopL_Lt : TAC_ROW_Loop_Lt) + cmp),
                               TAC_SHAPE_Step)];
}

}  // namespace

void VMRefineFastOps(VMFastOp* out, int32_t count, const std::vector<VMFastKind>& kinds) {
    const void* const* where = VMFastOpCode();
    // Whether the entry at `at` runs `kind` now (false from the end entry on).
    auto is = [&](int32_t at, VMFastKind kind) { return at < count && out[at].code == where[kind]; };
    // The translation, left to right: each arithmetic or comparison takes its operands' pushes just before it
    // (the right one's last; an operand not pushed there is on the stack already) and the local pop or branch
    // just after it. Operations do not overlap; the entries inside one keep their kinds.
    int32_t free = 0;  // the first entry no operation covers yet
    for (int32_t j = 0; j < count; ++j) {
        const Rule rule = RuleOf(kinds[j], out[j]);
        if (rule.row == TAC_ROWS) continue;
        // An operand pushed at `at` (none before `free`), or on the stack, below any operand pushed.
        auto source = [&](uint8_t stack, int32_t at) {
            return at >= free ? SourceOf(stack, kinds[at], out[at]) : stack;
        };
        VMTac t{};
        t.b = source(rule.right, j - 1);
        const bool pushed = kSourceBytes[t.b] == 0;
        t.a = source(rule.left, pushed ? j - 2 : -1);
        t.bAt = kSourceBytes[t.a] == 0;
        t.aOff = kSourceBytes[t.b];
        t.pop = static_cast<uint8_t>(kSourceBytes[t.a] + kSourceBytes[t.b]);
        int32_t start = j - pushed - t.bAt;
        const bool compare = rule.row >= TAC_ROW_Lt;
        TacRow row = rule.row;
        int32_t last = j + 1;  // the pop or branch
        const VMFastKind after = last < count ? kinds[last] : VMF_End;
        if (compare) {
            if (after != VMF_BranchTrue && after != VMF_BranchFalse) continue;
            t.flags = after == VMF_BranchFalse ? TAC_FLAG_BRANCH_ON_FALSE : 0;
        } else if (rule.left != TAC_STACK_V && rule.right != TAC_STACK_V) {
            continue;  // a typed result: the single kinds serve it
        } else if (after != VMF_PopLocV || out[last].local.skip != 0) {
            row = static_cast<TacRow>(row + 1);  // not written into a local: the pushing row follows
            last = j;
            if (start == j) continue;  // nothing to join
        }
        // A member of self pushed just before a local or constant right operand stands for a local (SelfOperand),
        // the rule's entry keeping its cache; a result written back into that member is the member update's (below).
        const bool selfLeft = t.a == TAC_STACK_V && t.b <= TAC_CONST_D && j - 2 >= free &&
                              kinds[j - 2] == VMF_PushSelfV &&
                              !(row != rule.row && j + 1 < count && kinds[j + 1] == VMF_PopSelfV &&
                                out[j + 1].local.slot == out[j - 2].local.slot);
        if (selfLeft) {
            t.a = TAC_LOCAL;
            t.bAt = 1;
            t.pop = 0;
            start = j - 2;
        }
        // The form follows from the sources alone: a first local or stack variable by the right one's source.
        static_assert(TAC_SHAPE_LI == TAC_LOCAL + TAC_CONST_I && TAC_SHAPE_SD == TAC_STACK_V + TAC_CONST_D);
        uint8_t shape = (t.a == TAC_LOCAL || t.a == TAC_STACK_V) && t.b <= TAC_CONST_D ? t.a + t.b
                        : t.a == TAC_STACK_I && t.b == TAC_CONST_I                     ? TAC_SHAPE_TI
                        : t.a == TAC_STACK_V && t.b == TAC_STACK_V                     ? TAC_SHAPE_SS
                                                                                       : TAC_SHAPE_Any;
        if (TacKind(row, shape) == VMF_Handler) shape = TAC_SHAPE_Any;
        t.len = static_cast<uint8_t>(last - start + 1);
        // The member's push runs its handler when the operation does not serve (its cache is the rule's).
        t.first = selfLeft ? VMF_Handler : kinds[start];
        out[start].tac = t;
        out[start].code = where[selfLeft ? VMF_SelfOperand : TacKind(row, shape)];
        if (selfLeft) {
            out[j].callEnd = TacKind(row, shape);
            out[start].local.reg = kFastSelfReg;
        } else if (compare && shape <= TAC_SHAPE_LD && start >= 4) {
            MarkBackEdge(out + start - 4, row);
        }
        free = last + 1;
        j = last;
    }
    // Neighbours run as one kind from the first one's entry, the other keeping its own for a jump to it. A row
    // sees the kinds the rows before it made at its entry.
    struct Join {
        VMFastKind from, via, next, to;  // via: the kind of the entry between the two, or VMF_End for none
    };
#define VM_HELD_JOINS(_, source)                                                \
    {VMF_Push##source##V, VMF_End, VMF_PushObjV, VMF_##source##MemV},            \
        {VMF_Push##source##V, VMF_End, VMF_PopObjV, VMF_##source##MemPop},       \
        {VMF_##source##MemV, VMF_PushObjV, VMF_CallV, VMF_##source##MemCall},
    static constexpr Join kJoins[] = {{VMF_PushLocV, VMF_ConvVI, VMF_PushLocElem, VMF_LocIndexElem},
                                      {VMF_PushLocV, VMF_ConvVI, VMF_PopLocElem, VMF_LocIndexPop},
                                      {VMF_PushLocV, VMF_End, VMF_PopSelfV, VMF_LocSelfPop},
                                      {VMF_Push8, VMF_End, VMF_ConvDV, VMF_PushDV},
                                      {VMF_Push4, VMF_End, VMF_ConvIV, VMF_PushIV},
                                      VM_FAST_HELD(VM_HELD_JOINS, _)};
#undef VM_HELD_JOINS
    for (int32_t k = 0; k < count; ++k)
        for (const Join& j : kJoins)
            if (is(k, j.from) && (j.via == VMF_End ? is(k + 1, j.next) : is(k + 1, j.via) && is(k + 2, j.next)))
                out[k].code = where[j.to];
    // A two-index access of an array pushed from a local (VM_FAST_OPS_ROW): one kind from the array push's entry,
    // its `skip` the entries to the first step; afterIndex: the entry after an index at `at` and its check (0: none).
    auto afterIndex = [&](int32_t at) -> int32_t {
        const int32_t check =
            at + (is(at, VMF_PushLocV) && is(at + 1, VMF_ConvVI) ? 2 : is(at, VMF_Push4) ? 1 : count);
        return is(check, VMF_ChkIndex) ? check + 1 : 0;
    };
    for (int32_t k = 0; k < count; ++k) {
        const int32_t first = is(k, VMF_PushLocV) ? afterIndex(k + 1) : 0;
        const int32_t second = first != 0 ? afterIndex(first + 1) : 0;
        const bool read = is(first, VMF_ElemRead);
        if (second == 0 || (!read && !is(first, VMF_ElemCell)) || !is(second, read ? VMF_ElemRead : VMF_ElemWrite))
            continue;
        out[k].code = where[read ? VMF_LocRowRead : VMF_LocRowWrite];
        out[k].local.skip = static_cast<uint16_t>(first - k);
    }
    // A member (of self, of the globals, or of a holder from a local, an argument, a global or a member of self, pushed
    // before the read and the write) read, summed with or less a local or constant pushed at once, and written back:
    // one operation from the first entry, the others keeping theirs for a jump. A local's or argument's holder push
    // gives its cache to the operation (cells come through later entries'), which runs the push's handler if unserved.
    struct Update {
        VMFastKind read, write;
        uint8_t shape;
    };
    static constexpr Update kUpdates[] = {{VMF_PushSelfV, VMF_PopSelfV, TAC_SHAPE_Self},
                                          {VMF_PushGlbV, VMF_PopGlbV, TAC_SHAPE_Glb},
                                          {VMF_LocMemV, VMF_LocMemPop, TAC_SHAPE_Loc},
                                          {VMF_ArgMemV, VMF_ArgMemPop, TAC_SHAPE_Loc},  // a kept one's cell
                                          {VMF_GlbMemV, VMF_GlbMemPop, TAC_SHAPE_InGlb},
                                          {VMF_SelfMemV, VMF_SelfMemPop, TAC_SHAPE_InSelf}};
    for (int32_t k = 0; k < count; ++k) {
        const auto u = std::ranges::find_if(kUpdates, [&](const Update& c) { return is(k, c.read); });
        if (u == std::end(kUpdates)) continue;
        const bool held = MemUpdateEntries(u->shape) == 6;  // the holder pushed again before the write
        const int32_t read = k + held;
        const int32_t rule = read + 2;  // the next entry holds the write's kind: the write or the holder's push
        const int32_t write = rule + 1 + held;
        if (write >= count || out[write].local.slot != out[read].local.slot || !is(rule + 1, u->write) ||
            (held && out[rule + 1].local.slot != out[k].local.slot) || out[k].local.reg == kFastNoArgReg)
            continue;
        const Rule r = RuleOf(kinds[rule], out[rule]);
        if (r.left != TAC_STACK_V || (r.row != TAC_ROW_Add_Loc && r.row != TAC_ROW_Sub_Loc)) continue;
        VMTac t{};
        t.b = SourceOf(r.right, kinds[rule - 1], out[rule - 1]);
        if (kSourceBytes[t.b] != 0) continue;  // the operand is pushed right before the rule
        t.a = u->shape == TAC_SHAPE_Loc ? TAC_LOCAL : TAC_STACK_V;
        t.bAt = static_cast<uint8_t>(rule - 1 - k);
        t.len = static_cast<uint8_t>(write - k + 1);
        t.first = u->shape == TAC_SHAPE_Loc ? u->read : VMF_Handler;
        out[k].tac = t;
        out[k].code = where[TacKind(r.row == TAC_ROW_Add_Loc ? TAC_ROW_Add_Mem : TAC_ROW_Sub_Mem, u->shape)];
        k = write;
    }
}
