// The counted-loop kernel: a loop whose body is one statement over locals and
// whose back edge steps and tests a local, run with the values in registers.
#include "vm/interpreter.h"
#include "vm/ops_fast.h"


namespace {

// The entries of a kernel: 0-3 the statement (local push, operand push, the
// arithmetic, the local pop), 4-11 the back edge (local push, step push, step,
// local pop, local push, limit push, comparison, branch).
template <class Rule>
void RunLoop(const VMFastOp* ops, RValue* x, RValue* y, RValue* dest, RValue* counter, double eps) {
    const auto& k = ops[2].kernel;
    const double step = VMFastConstAsDouble(ops[5], (k.flags & KERNEL_STEP_INT) != 0);
    const double limit = VMFastConstAsDouble(ops[9], (k.flags & KERNEL_LIMIT_INT) != 0);
    const bool down = (k.flags & KERNEL_STEP_DOWN) != 0;
    const bool limitReal = (k.flags & KERNEL_LIMIT_INT) == 0;
    const bool onTrue = (k.flags & KERNEL_ON_TRUE) != 0;
    const uint16_t table = ops[10].cmp.table;
    const uint8_t ordered = ops[10].cmp.ordered;
    const vmfast::UnitEps e{eps};
    // The cells may be one another: each value lives once, in the first name it has.
    const bool dx = dest == x, dy = y != nullptr && dest == y, dc = dest == counter;
    const bool cx = counter == x, cy = y != nullptr && counter == y;
    double vx = x->val;
    double vy = y != nullptr ? y->val : VMFastConstAsDouble(ops[1], k.operand == 2);
    double vc = counter->val;
    double vd = dest->val;
    for (;;) {
        const double r = Rule::Real(vx, vy);
        vd = r;
        if (dx) vx = r;
        if (dy) vy = r;
        if (dc) vc = r;
        vc = down ? vmfast::SubRule::Real(vc, step) : vmfast::AddRule::Real(vc, step);
        if (cx) vx = vc;
        if (cy) vy = vc;
        if (dc) vd = vc;
        const double d = vc - limit;
        const bool answer = limitReal && d != d ? vmfast::CompareRealsOrdered(table, ordered, vc, limit, e)
                                                : vmfast::TestDifferenceOrdered(table, ordered, d, e);
        if (answer != onTrue) break;
    }
    dest->val = vd;
    counter->val = vc;
}

}  // namespace

bool VMRunCountedLoopKernel(const VMFastOp* ops, RValue* x, RValue* y, RValue* dest, RValue* counter, double eps) {
    if (!VMBareReal(x) || (y != nullptr && !VMBareReal(y)) || !VMBareReal(dest) || !VMBareReal(counter)) return false;
    switch (ops[2].kernel.rule) {
        case ARITH_ADD: RunLoop<vmfast::AddRule>(ops, x, y, dest, counter, eps); return true;
        case ARITH_SUB: RunLoop<vmfast::SubRule>(ops, x, y, dest, counter, eps); return true;
        case ARITH_MUL: RunLoop<vmfast::MulRule>(ops, x, y, dest, counter, eps); return true;
        default: return false;
    }
}
