// The release loop's own paths for arguments of the running frame and for
// members of self or of a holder on the stack: each program gives in the release
// loop what the handlers alone give in the debug loop, for the cases those paths
// serve (struct members, object members, object locals) and the ones they leave
// to the handlers (inherited and unset members, missing arguments, strings), and
// while handlers in between add variables to the struct whose cells the release
// loop has looked up.
#include "variable_fixture.h"

#include "vm/ops_fast.h"
#include "vm/vm_buffer.h"

#include <limits>
#include <set>

namespace {

using varfix::Loop;
using varfix::Num;
using varfix::Undef;

struct Case {
    const char* name;
    std::string program;
    bool selfIsStruct;  // else self is an instance
    double expected;    // NaN: no number checked
    bool error;
};

class FastMembers : public varfix::VariableTest {
protected:
    // s = {x: 3, y: 4, member: {x: 9}} whose prototype holds hp = 7.
    ZZObjectBase* MakeStruct() {
        ZZObjectBase* s = NewPlainStruct();
        ZZObjectBase* inner = NewPlainStruct();
        ZZObjectBase* proto = NewPlainStruct();
        SetVar(s, "x", Num(3));
        SetVar(s, "y", Num(4));
        SetVar(inner, "x", Num(9));
        SetVar(proto, "hp", Num(7));
        RValue o{};
        o.kind = VALUE_OBJECT;
        o.pObj = inner;
        SetVar(s, "member", o);
        s->m_prototype = proto;
        return s;
    }

    Outcome RunCase(const Case& c, Loop loop) {
        ZZObjectBase* s = MakeStruct();
        ZZObjectBase* locals = NewLocals(4);
        RValue holder{};
        holder.kind = VALUE_OBJECT;
        holder.pObj = s;
        // A global kept from the last run starts with the flags a new one takes.
        if (RValue* score = g_pGlobal->InternalReadZZVar(Slot("score"))) score->flags = VARFLAG_DEFAULT;
        auto code = Code(c.program);
        Outcome out = Run(code.get(), loop, c.selfIsStruct ? s : static_cast<ZZObjectBase*>(a), b, {holder}, locals);
        m_lastX = GetVar(s, "x");
        m_lastScore = GetVar(g_pGlobal, "score");
        return out;
    }

    RValue m_lastX{};
    RValue m_lastScore{};  // the global's cell, flags and all
};

const double kAny = std::numeric_limits<double>::quiet_NaN();

const Case kCases[] = {
    {"self_struct_read_write", "push.v self.x\npush.v self.y\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v", true, 7,
     false},
    {"holder_loop",
     "loop:\npush.v arg.argument0\npush.v stackobj.x\npush.v arg.argument0\npush.v stackobj.y\nadd.v.v\n"
     "push.v arg.argument0\npop.v.v stackobj.x\npush.v arg.argument0\npush.v stackobj.x\npush.d 30\ncmp.d.v lt\n"
     "bt loop\npush.v arg.argument0\npush.v stackobj.x\nret.v",
     false, 31, false},
    // The instance code pushed before the holder or value in place of the word's.
    {"holder_code_on_stack",
     "push.v arg.argument0\npush.i -9\npush.v stack.x\npush.v arg.argument0\npush.i -9\npush.v stack.y\nadd.v.v\n"
     "push.v arg.argument0\npush.i -9\npop.v.v stack.x\npush.v arg.argument0\npush.i -9\npush.v stack.x\nret.v",
     false, 7, false},
    {"self_code_on_stack",
     "push.i -1\npush.v stack.x\npush.i -1\npush.v stack.y\nmul.v.v\npush.i -1\npop.v.v stack.x\n"
     "push.i -1\npush.v stack.x\nret.v",
     true, 12, false},
    {"unset_member_code_on_stack", "push.v arg.argument0\npush.i -9\npush.v stack.score\nret.v", false, kAny, true},
    {"inherited_member_code_on_stack", "push.i -1\npush.v stack.hp\nret.v", true, 7, false},
    // A holder code with no holder under it: the stack check's error, nothing read past the frame.
    {"holder_code_without_holder", "push.i -9\npush.v stack.x\nret.v", false, kAny, true},
    {"self_code_pop_without_value", "push.i -1\npop.v.v stack.x\npush.v self.x\nret.v", true, kAny, true},
    {"holder_code_pop_without_value", "push.v arg.argument0\npush.i -9\npop.v.v stack.x\npush.v self.x\nret.v", true,
     kAny, true},
    {"inherited_member", "push.v arg.argument0\npush.v stackobj.hp\nret.v", false, 7, false},
    {"inherited_member_of_self", "push.v self.hp\nret.v", true, 7, false},
    {"unset_member", "push.v arg.argument0\npush.v stackobj.score\nret.v", false, kAny, true},
    {"unset_member_of_self", "push.v self.score\nret.v", true, kAny, true},
    {"object_member", "push.v arg.argument0\npush.v stackobj.member\npush.v stackobj.x\nret.v", false, 9, false},
    {"object_local", "push.v arg.argument0\npop.v.v local.x\npushloc.v local.x\npush.v stackobj.y\nret.v", false, 4,
     false},
    {"missing_argument", "push.v arg.argument1\nret.v", false, kAny, false},
    {"argument_into_member",
     "push.v arg.argument0\npush.v stackobj.y\npush.v arg.argument0\npop.v.v stackobj.x\npush.v self.x\nret.v", true, 4,
     false},
    // Handlers add members (the struct's table grows) between a read that looked
    // the cell up and later reads and writes of the same member.
    {"members_added_between",
     "push.v arg.argument0\npush.v stackobj.x\n"
     "push.d 1\nconv.d.v\npush.v arg.argument0\npop.v.v stackobj.hp\n"
     "push.d 2\nconv.d.v\npush.v arg.argument0\npop.v.v stackobj.score\n"
     "push.d 3\nconv.d.v\npush.v arg.argument0\npop.v.v stackobj.arr\n"
     "push.d 4\nconv.d.v\npop.v.v self.hp\n"
     "push.v arg.argument0\npush.v stackobj.x\nadd.v.v\npush.v arg.argument0\npop.v.v stackobj.x\n"
     "push.v arg.argument0\npush.v stackobj.x\npush.v arg.argument0\npush.v stackobj.score\nadd.v.v\nret.v",
     true, 8, false},
    // One read and one write site meet two holders whose variable tables differ:
    // s.x = 3 on the first pass, s.member.x = 9 on the second.
    {"one_site_two_holders",
     "push.d 0\nconv.d.v\npop.v.v local.score\npush.v arg.argument0\npop.v.v local.hp\n"
     "push.d 0\nconv.d.v\npop.v.v local.arr\n"
     "loop:\npushloc.v local.score\npushloc.v local.hp\npush.v stackobj.x\nadd.v.v\npop.v.v local.score\n"
     "pushloc.v local.score\npushloc.v local.hp\npop.v.v stackobj.x\n"
     "push.v arg.argument0\npush.v stackobj.member\npop.v.v local.hp\n"
     "pushloc.v local.arr\npush.d 1\nadd.d.v\npop.v.v local.arr\n"
     "pushloc.v local.arr\npush.d 2\ncmp.d.v lt\nbt loop\n"
     "push.v arg.argument0\npush.v stackobj.member\npush.v stackobj.x\npushloc.v local.score\nadd.v.v\nret.v",
     false, 24, false},
    // Globals: the first write makes the variable, later reads and writes find it.
    {"global_read_write",
     "push.d 2\nconv.d.v\npop.v.v global.score\npushglb.v global.score\npush.v self.y\nadd.v.v\n"
     "pop.v.v global.score\npush.v global.score\npushglb.v global.score\nmul.v.v\nret.v",
     true, 36, false},
    {"unset_global", "pushglb.v global.arr\nret.v", true, kAny, true},
    // Globals read, met by a local or a constant and written back (one
    // operation): reals, an int32 that stays one, an int64 left to the
    // handlers, and an unset global (an error).
    {"global_updates",
     "push.d 2\nconv.d.v\npop.v.v global.score\npush.d 0.5\nconv.d.v\npop.v.v local.x\n"
     "pushglb.v global.score\npushloc.v local.x\nadd.v.v\npop.v.v global.score\n"
     "push.v global.score\npush.i 3\nadd.i.v\npop.v.v global.score\n"
     "pushglb.v global.score\npush.d 4\nsub.d.v\npop.v.v global.score\n"
     "pushglb.v global.score\nret.v",
     true, 1.5, false},
    // Sums of a real and a NaN, and of two NaNs of other payloads (the quiet
    // one pushed and the processor's own from 0 / 0), in a global and in a
    // member of self: the NaN is the one the handlers choose.
    {"nan_updates",
     "push.d nan\nconv.d.v\npop.v.v global.score\npush.d 0\nconv.d.v\npush.d 0\ndiv.d.v\npop.v.v local.x\n"
     "pushglb.v global.score\npushloc.v local.x\nadd.v.v\npop.v.v global.score\n"
     "push.v self.x\npushloc.v local.x\nadd.v.v\npop.v.v self.x\n"
     "pushloc.v local.x\npop.v.v self.y\npush.d nan\nconv.d.v\npop.v.v local.x\n"
     "push.v self.y\npushloc.v local.x\nadd.v.v\npop.v.v self.y\n"
     "push.v self.y\nret.v",
     true, kAny, false},
    {"global_update_int32",
     "push.i 5\nconv.i.v\npop.v.v global.hp\npushglb.v global.hp\npush.i 2\nsub.i.v\npop.v.v global.hp\n"
     "pushglb.v global.hp\nret.v",
     true, kAny, false},
    {"global_update_int64",
     "push.l 3\nconv.l.v\npop.v.v global.member\npushglb.v global.member\npush.d 1\nadd.d.v\n"
     "pop.v.v global.member\npushglb.v global.member\nret.v",
     true, kAny, false},
    {"global_update_unset", "pushglb.v global.arr\npush.d 1\nadd.d.v\npop.v.v global.arr\npush.d 1\nconv.d.v\nret.v",
     true, kAny, true},
    // Members of holders held in a global and in a member of self, updated in
    // place: s.x = 3 + 0.5 + 1, member.x = 9 - 2 + 1; then an instance id held in
    // the global, which the handlers resolve (its x = 10 + 1, then put back).
    {"held_holder_updates",
     "push.v arg.argument0\npop.v.v global.member\npush.d 0.5\nconv.d.v\npop.v.v local.x\n"
     "pushglb.v global.member\npush.v stackobj.x\npushloc.v local.x\nadd.v.v\n"
     "pushglb.v global.member\npop.v.v stackobj.x\n"
     "pushglb.v global.member\npush.v stackobj.x\npush.d 1\nadd.d.v\npushglb.v global.member\npop.v.v stackobj.x\n"
     "push.v self.member\npush.v stackobj.x\npush.d 2\nsub.d.v\npush.v self.member\npop.v.v stackobj.x\n"
     "push.v self.member\npush.v stackobj.x\npush.i 1\nadd.i.v\npush.v self.member\npop.v.v stackobj.x\n"
     "pushglb.v global.member\npush.v stackobj.x\npush.v self.member\npush.v stackobj.x\nadd.v.v\nret.v",
     true, 12.5, false},
    {"held_instance_id_update",
     "push.i 100001\nconv.i.v\npop.v.v global.member\n"
     "pushglb.v global.member\npush.v stackobj.x\npush.d 1\nadd.d.v\npushglb.v global.member\npop.v.v stackobj.x\n"
     "pushglb.v global.member\npush.v stackobj.x\npop.v.v local.hp\n"
     "push.d 10\nconv.d.v\npushglb.v global.member\npop.v.v stackobj.x\npushloc.v local.hp\nret.v",
     false, 11, false},
    // Members of self updated in place by constants: x = 3 + 2, y = 4 - 1.
    {"self_updates",
     "push.v self.x\npush.d 2\nadd.d.v\npop.v.v self.x\npush.v self.y\npush.i 1\nsub.i.v\npop.v.v self.y\n"
     "push.v self.x\npush.v self.y\nmul.v.v\nret.v",
     true, 15, false},
    // Holders pushed from a local, a global or a member of self and at once read
    // or written through: x = 3 + 0 + 1 + 2 + 3, y = 4 * 2^4.
    {"local_holder_loop",
     "push.v arg.argument0\npop.v.v local.hp\npush.d 0\nconv.d.v\npop.v.v local.score\n"
     "loop:\npushloc.v local.hp\npush.v stackobj.x\npushloc.v local.score\nadd.v.v\n"
     "pushloc.v local.hp\npop.v.v stackobj.x\n"
     "pushloc.v local.hp\npush.v stackobj.y\npush.d 2\nmul.d.v\npushloc.v local.hp\npop.v.v stackobj.y\n"
     "pushloc.v local.score\npush.d 1\nadd.d.v\npop.v.v local.score\n"
     "pushloc.v local.score\npush.d 4\ncmp.d.v lt\nbt loop\n"
     "pushloc.v local.hp\npush.v stackobj.x\npushloc.v local.hp\npush.v stackobj.y\nadd.v.v\nret.v",
     false, 73, false},
    {"local_holder_object_member",
     "push.v arg.argument0\npop.v.v local.hp\npushloc.v local.hp\npush.v stackobj.member\npush.v stackobj.x\nret.v",
     false, 9, false},
    {"local_holder_adds_member",
     "push.v arg.argument0\npop.v.v local.hp\npush.d 6\nconv.d.v\npushloc.v local.hp\npop.v.v stackobj.score\n"
     "pushloc.v local.hp\npush.v stackobj.score\nret.v",
     false, 6, false},
    {"global_holder",
     "push.v arg.argument0\npop.v.v global.member\npushglb.v global.member\npush.v stackobj.y\n"
     "pushglb.v global.member\npush.v stackobj.x\nmul.v.v\npushglb.v global.member\npop.v.v stackobj.x\n"
     "pushglb.v global.member\npush.v stackobj.x\nret.v",
     false, 12, false},
    {"self_member_holder",
     "push.v self.member\npush.v stackobj.x\npush.d 5\nconv.d.v\nadd.v.v\npush.v self.member\npop.v.v stackobj.x\n"
     "push.v self.member\npush.v stackobj.x\nret.v",
     true, 14, false},
    // Holders the paths leave to the handlers: an instance id, an unset local,
    // a member of an instance self that it lacks.
    {"instance_id_holder_in_local",
     "push.i 100001\nconv.i.v\npop.v.v local.hp\npushloc.v local.hp\npush.v stackobj.x\nret.v", false, 10, false},
    {"unset_holder_local", "pushloc.v local.score\npush.v stackobj.x\nret.v", false, kAny, true},
    {"missing_holder_of_instance_self", "push.v self.member\npush.v stackobj.x\nret.v", false, kAny, true},
    // An instance as self: its own variables (x = 10), directly and with the
    // code on the stack, and as the holder of a member of self it lacks.
    {"instance_self_read_write",
     "push.d 10\nconv.d.v\npop.v.v self.x\npush.v self.x\npush.d 1\nadd.d.v\npop.v.v self.x\n"
     "push.v self.x\npush.d 2\nconv.d.v\nmul.v.v\npop.v.v self.x\npush.i -1\npush.v stack.x\npush.d 1\nconv.d.v\n"
     "add.v.v\npush.i -1\npop.v.v stack.x\npush.v self.x\nret.v",
     false, 23, false},
    {"instance_self_builtin", "push.v self.test_read_only\nret.v", false, 100001, false},
    // Built-in variables of an instance self through their getters and setters:
    // a counted loop over a writable one, and a write to a read-only one (its
    // errors).
    {"instance_self_builtin_loop",
     "push.d 1\nconv.d.v\npop.v.v self.test_writable\n"
     "loop:\npush.v self.test_writable\npush.d 2\nmul.d.v\npop.v.v self.test_writable\n"
     "push.v self.test_writable\npush.d 20\ncmp.d.v lt\nbt loop\npush.v self.test_writable\nret.v",
     false, 32, false},
    {"instance_self_builtin_read_only_write",
     "push.d 5\nconv.d.v\npop.v.v self.test_read_only\npush.v self.test_read_only\nret.v", false, kAny, true},
    // A local popped at once into a member of self: a number, into a struct and
    // into an instance's own and built-in variables; an object; an unset local;
    // and a jump onto the pop past the push.
    {"local_into_member_of_struct_self",
     "push.d 5\nconv.d.v\npop.v.v local.hp\npushloc.v local.hp\npop.v.v self.x\npush.v self.x\nret.v", true, 5,
     false},
    {"local_into_member_of_instance_self",
     "push.d 5\nconv.d.v\npop.v.v local.hp\npushloc.v local.hp\npop.v.v self.x\npush.v self.x\nret.v", false, 5,
     false},
    {"local_into_builtin_of_instance_self",
     "push.d 5\nconv.d.v\npop.v.v local.hp\npushloc.v local.hp\npop.v.v self.test_writable\n"
     "push.v self.test_writable\nret.v",
     false, 5, false},
    {"object_local_into_member_of_self",
     "push.v self.member\npop.v.v local.hp\npushloc.v local.hp\npop.v.v self.y\npush.v self.y\npush.v stackobj.x\n"
     "ret.v",
     true, 9, false},
    {"unset_local_into_member_of_self", "pushloc.v local.score\npop.v.v self.x\npush.v self.x\nret.v", true, kAny,
     true},
    {"jump_onto_member_pop",
     "push.d 6\nconv.d.v\npush.b 1\nbt mid\npopz.v\npushloc.v local.hp\nmid:\npop.v.v self.x\npush.v self.x\nret.v",
     true, 6, false},
    // A member of self as the left operand of a sum, product or difference into a
    // local (with a local, a double and an int32: 3 + 0.5, 4 * 2, 3 - 1) or
    // pushed, and of a compare and branch (a loop on self.x < 10, one on
    // self.y >= a local), read where it lives; on an instance its own variable
    // and a built-in one (the
    // handler's); an unset member, one holding a struct, and one read again after
    // the first pass adds members beside it (the table grows); a jump onto the
    // operand's push, past the member read.
    {"self_member_operands",
     "push.d 0.5\nconv.d.v\npop.v.v local.hp\npush.v self.x\npushloc.v local.hp\nadd.v.v\npop.v.v local.score\n"
     "push.v self.y\npush.d 2\nmul.d.v\npop.v.v local.arr\npush.v self.x\npush.i 1\nsub.i.v\npop.v.v local.x\n"
     "pushloc.v local.score\npushloc.v local.arr\nadd.v.v\npushloc.v local.x\nadd.v.v\nret.v",
     true, 13.5, false},
    {"self_member_branches",
     "loop:\npush.v self.x\npush.d 1\nadd.d.v\npop.v.v self.x\npush.v self.x\npush.d 10\ncmp.d.v lt\nbt loop\n"
     "push.d 7\nconv.d.v\npop.v.v local.hp\nback:\npush.v self.y\npushloc.v local.hp\ncmp.v.v ge\nbt done\n"
     "push.v self.y\npush.i 1\nadd.i.v\npop.v.v self.y\nb back\ndone:\npush.v self.x\npush.v self.y\nmul.v.v\nret.v",
     true, 70, false},
    // Pushed: 3 * 2 + 4, and 3 + 1 into another member (y).
    {"self_member_operand_pushed",
     "push.v self.x\npush.d 2\nmul.d.v\npush.v self.y\nadd.v.v\npush.v self.x\npush.i 1\nadd.i.v\npop.v.v self.y\n"
     "push.v self.y\nmul.v.v\nret.v",
     true, 40, false},
    {"instance_self_member_operand",
     "push.d 10\nconv.d.v\npop.v.v self.x\npush.v self.x\npush.d 2\nmul.d.v\npop.v.v local.hp\npushloc.v local.hp\n"
     "ret.v",
     false, 20, false},
    {"instance_self_builtin_operand",
     "push.v self.test_read_only\npush.d 1\nadd.d.v\npop.v.v local.hp\npushloc.v local.hp\nret.v", false, 100002,
     false},
    {"unset_self_member_operand", "push.v self.score\npush.d 1\nadd.d.v\npop.v.v local.hp\npushloc.v local.hp\nret.v",
     true, kAny, true},
    {"struct_self_member_operand",
     "push.v self.member\npush.d 1\nadd.d.v\npop.v.v local.hp\npush.d 1\nconv.d.v\nret.v", true, kAny, true},
    {"self_member_operand_across_new_members",
     "push.d 0\nconv.d.v\npop.v.v local.hp\nloop:\npush.v self.x\npush.d 1\nadd.d.v\npop.v.v local.x\n"
     "pushloc.v local.hp\npush.d 1\ncmp.d.v ge\nbt next\npush.d 5\nconv.d.v\npop.v.v self.score\n"
     "push.d 6\nconv.d.v\npop.v.v self.arr\npush.d 7\nconv.d.v\npop.v.v self.hp\n"
     "next:\npushloc.v local.hp\npush.d 1\nadd.d.v\npop.v.v local.hp\npushloc.v local.hp\npush.d 3\ncmp.d.v lt\n"
     "bt loop\npushloc.v local.x\npush.v self.score\nadd.v.v\nret.v",
     true, 9, false},
    {"jump_onto_self_member_operand",
     "push.v self.x\npush.b 1\nbt mid\npopz.v\npush.v self.y\nmid:\npush.d 2\nmul.d.v\npop.v.v local.hp\n"
     "pushloc.v local.hp\nret.v",
     true, 6, false},
    // A jump onto the member read, past the holder push before it, with another
    // holder on the stack.
    {"jump_onto_member_read",
     "push.v arg.argument0\npop.v.v local.hp\npushloc.v local.hp\npush.v arg.argument0\npush.b 1\nbt mid\n"
     "popz.v\npushloc.v local.hp\nmid:\npush.v stackobj.x\npop.v.v local.score\npopz.v\n"
     "pushloc.v local.score\nret.v",
     false, 3, false},
};

TEST_F(FastMembers, ReleasePathsGiveWhatTheHandlersGive) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome fast = RunCase(c, Loop::Release);
        const RValue fastX = m_lastX;
        const RValue fastScore = m_lastScore;
        ResetShownErrors();
        const Outcome slow = RunCase(c, Loop::Debug);
        ResetShownErrors();
        EXPECT_EQ(fast.error, slow.error);
        EXPECT_EQ(!fast.error.empty(), c.error) << fast.error;
        EXPECT_EQ(KindOf(fast.result), KindOf(slow.result));
        EXPECT_EQ(fast.result.v64, slow.result.v64);
        EXPECT_EQ(KindOf(fastX), KindOf(m_lastX));
        EXPECT_EQ(fastX.v64, m_lastX.v64);
        EXPECT_EQ(fastScore.kind, m_lastScore.kind);
        EXPECT_EQ(fastScore.flags, m_lastScore.flags);
        EXPECT_EQ(fastScore.v64, m_lastScore.v64);
        if (c.expected == c.expected) {
            ASSERT_EQ(KindOf(fast.result), static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(fast.result.val, c.expected);
        }
    }
}

// Getters and setters of an instance's built-in variable that fail, leave the
// result unset, give a string or flag an index out of range, met by the
// release loop's calls of them from self's code: the values and errors are the
// handlers'.
bool GetUnsetFalse(CInstance*, int, RValue* result) {
    result->kind = VALUE_UNSET;
    return false;
}
bool GetFailing(CInstance*, int, RValue* result) {
    result->val = 4;
    result->kind = VALUE_REAL;
    return false;
}
bool GetText(CInstance*, int, RValue* result) {
    ZZCreateString(result, "ab");
    return true;
}
bool SetRefusing(CInstance*, int, RValue*) { return false; }
bool SetOutOfRange(CInstance*, int, RValue*) {
    g_fIndexOutOfRange = true;
    return true;
}

TEST_F(FastMembers, BuiltInAccessorsOfInstanceSelfReportAsTheHandlersDo) {
    const RVariableRoutine saved = builtin_variables[1];  // test_writable
    struct Accessors {
        const char* name;
        PFUNC_VARGET get;
        PFUNC_VARSET set;
    };
    const Accessors accessors[] = {{"unset", varfix::GetUnset, SetRefusing},
                                   {"unset_false", GetUnsetFalse, SetOutOfRange},
                                   {"failing", GetFailing, SetRefusing},
                                   {"text", GetText, SetOutOfRange}};
    const char* const programs[] = {
        "push.v self.test_writable\nret.v",
        "push.d 5\nconv.d.v\npop.v.v self.test_writable\npush.d 1\nret.v",
        "push.v self.test_writable\npop.v.v self.test_writable\npush.v self.test_writable\nret.v",
    };
    for (const Accessors& with : accessors) {
        builtin_variables[1].f_getroutine = with.get;
        builtin_variables[1].f_setroutine = with.set;
        for (const char* program : programs) {
            SCOPED_TRACE(std::string(with.name) + ": " + program);
            auto code = Code(program);
            Outcome out[2];
            for (Loop loop : {Loop::Release, Loop::Debug}) {
                out[loop == Loop::Debug] = Run(code.get(), loop, a, b, {}, NewLocals(4));
                ResetShownErrors();
            }
            EXPECT_EQ(out[0].error, out[1].error);
            EXPECT_EQ(KindOf(out[0].result), KindOf(out[1].result));
            if (KindOf(out[0].result) == VALUE_STRING) {
                EXPECT_STREQ(out[0].result.pRefString->Get(), out[1].result.pRefString->Get());
            } else if (KindOf(out[0].result) != VALUE_UNSET) {
                EXPECT_EQ(out[0].result.v64, out[1].result.v64);
            }
            for (Outcome& o : out) FREE_RValue(&o.result);
        }
    }
    builtin_variables[1] = saved;
}

// A member of every kind of value, read by the paths that copy a cell onto the
// stack (a member of a held struct, of self, a local): each gives
// the value, or the error, that the handlers give.
TEST_F(FastMembers, ReadsOfEveryKindOfValueGiveWhatTheHandlersGive) {
    const auto Kind = [](uint32_t kind, int64_t bits) {
        RValue v{};
        v.kind = kind;
        v.v64 = bits;
        return v;
    };
    RValue text{};
    ZZSetString(&text, "ab");
    RValue object{};
    object.kind = VALUE_OBJECT;
    object.pObj = NewPlainStruct();
    const RValue values[] = {Num(2.5),           Kind(VALUE_INT32, 7),  Kind(VALUE_INT64, int64_t{1} << 40),
                             Kind(VALUE_BOOL, 1), Undef(),               text,
                             Array({1, 2}),       object,                Kind(VALUE_OBJECT, 0),
                             Kind(VALUE_UNSET, 0)};
    const char* const programs[] = {
        "push.v arg.argument0\npush.v stackobj.score\nret.v",
        "push.v self.score\nret.v",
        "push.v arg.argument0\npush.v stackobj.score\npop.v.v local.hp\npushloc.v local.hp\nret.v",
    };
    int index = 0;
    for (const RValue& value : values) {
        ZZObjectBase* const s = NewPlainStruct();
        SetVar(s, "score", value);
        RValue holder{};
        holder.kind = VALUE_OBJECT;
        holder.pObj = s;
        for (const char* program : programs) {
            SCOPED_TRACE(std::to_string(index) + ": " + program);
            auto code = Code(program);
            Outcome out[2];
            for (Loop loop : {Loop::Release, Loop::Debug}) {
                out[loop == Loop::Debug] = Run(code.get(), loop, s, b, {holder}, NewLocals(4));
                ResetShownErrors();
            }
            EXPECT_EQ(out[0].error, out[1].error);
            EXPECT_EQ(KindOf(out[0].result), KindOf(out[1].result));
            if (KindOf(out[0].result) != VALUE_UNSET) {
                EXPECT_EQ(out[0].result.v64, out[1].result.v64);
            }
            for (Outcome& o : out) FREE_RValue(&o.result);
        }
        ++index;
    }
    FREE_RValue(&text);
}

// The programs above make every kind that runs a member access with the push
// of its holder, and the updates of a global, so the comparison above covers them.
// A global keeps the flags its cell was given through every write the release
// loop makes itself: a pop, an update of a real (the payload alone) and one of
// an int32 (the whole value), each read back by a push.
TEST_F(FastMembers, WritesToAGlobalKeepItsFlags) {
    RValue int32Five{};
    int32Five.v32 = 5;
    int32Five.kind = VALUE_INT32;
    const struct {
        const char* name;
        RValue start;
        std::string program;
    } cases[] = {
        {"pop", Num(2),
         "push.d 7\nconv.d.v\npop.v.v local.x\npushloc.v local.x\npop.v.v global.score\n"
         "pushglb.v global.score\nret.v"},
        {"real_update", Num(2),
         "pushglb.v global.score\npush.d 1\nadd.d.v\npop.v.v global.score\npushglb.v global.score\nret.v"},
        {"int32_update", int32Five,
         "pushglb.v global.score\npush.i 2\nsub.i.v\npop.v.v global.score\npushglb.v global.score\nret.v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RValue cells[2]{};
        Outcome outs[2];
        for (const Loop loop : {Loop::Release, Loop::Debug}) {
            const int i = loop == Loop::Release ? 0 : 1;
            SetVar(g_pGlobal, "score", c.start);
            g_pGlobal->InternalGetZZVar(Slot("score"))->flags = 5;
            auto code = Code(c.program);
            outs[i] = Run(code.get(), loop, a, b, {}, NewLocals(4));
            cells[i] = *g_pGlobal->InternalGetZZVar(Slot("score"));
            ResetShownErrors();
        }
        EXPECT_EQ(outs[0].error, "");
        EXPECT_EQ(cells[0].flags, 5u);
        EXPECT_EQ(cells[1].flags, 5u);
        EXPECT_EQ(KindOf(cells[0]), KindOf(cells[1]));
        EXPECT_EQ(cells[0].v64, cells[1].v64);
        EXPECT_EQ(KindOf(outs[0].result), KindOf(cells[0]));
        EXPECT_EQ(outs[0].result.v64, cells[0].v64);
    }
}

// A member of a struct given as an argument, updated in place: a kept
// argument's update runs as one operation through the argument's cell, one past
// the kept arguments runs its instructions one by one, and a missing argument
// is the handlers' error; each gives what the handlers give.
TEST_F(FastMembers, MemberUpdatesThroughAnArgumentGiveWhatTheHandlersGive) {
    const void* const* where = VMFastOpCode();
    const struct {
        int argument, given;
        bool translated;
    } cases[] = {{0, 1, true}, {2, 3, true}, {5, 6, false}, {1, 1, true}};
    for (const auto& c : cases) {
        const std::string arg = "push.v arg.argument" + std::to_string(c.argument) + "\n";
        SCOPED_TRACE(arg);
        auto code = Code(arg + "push.v stackobj.x\npush.d 2\nadd.d.v\n" + arg + "pop.v.v stackobj.x\n" + arg +
                         "push.v stackobj.x\npush.i 1\nsub.i.v\n" + arg + "pop.v.v stackobj.x\n" + arg +
                         "push.v stackobj.x\nret.v");
        code->m_pVM->convertBuffer();
        EXPECT_EQ(code->m_pVM->m_pFastOps[0].code == where[VMF_Add_Mem_Loc], c.translated);
        Outcome out[2];
        RValue x[2]{};
        for (Loop loop : {Loop::Release, Loop::Debug}) {
            ZZObjectBase* s = MakeStruct();
            RValue holder{};
            holder.kind = VALUE_OBJECT;
            holder.pObj = s;
            std::vector<RValue> args(c.given, Num(1));
            args[c.given - 1] = holder;
            out[loop == Loop::Debug] = Run(code.get(), loop, a, b, args, NewLocals(4));
            x[loop == Loop::Debug] = GetVar(s, "x");
            ResetShownErrors();
        }
        EXPECT_EQ(out[0].error, out[1].error);
        EXPECT_EQ(out[0].error.empty(), c.argument < c.given);
        EXPECT_EQ(KindOf(out[0].result), KindOf(out[1].result));
        EXPECT_EQ(out[0].result.v64, out[1].result.v64);
        EXPECT_EQ(x[0].v64, x[1].v64);
        if (c.argument < c.given) {
            EXPECT_EQ(x[0].val, 4.0);
        }
    }
}

TEST_F(FastMembers, HolderPushesJoinTheirMemberAccess) {
    const void* const* where = VMFastOpCode();
    std::set<const void*> made;
    for (const Case& c : kCases) {
        auto code = Code(c.program);
        code->m_pVM->convertBuffer();
        for (int32_t i = 0; i < code->m_pVM->m_instructionCount; ++i) made.insert(code->m_pVM->m_pFastOps[i].code);
    }
    for (VMFastKind k : {VMF_LocMemV, VMF_LocMemPop, VMF_ArgMemV, VMF_ArgMemPop, VMF_GlbMemV, VMF_GlbMemPop,
                         VMF_SelfMemV, VMF_SelfMemPop, VMF_LocSelfPop, VMF_Add_Mem_Glb, VMF_Sub_Mem_Glb})
        EXPECT_TRUE(made.count(where[k]) != 0) << "kind " << k;
}

// A member read of each holder whose value is called at once (the self value
// pushed before the holder) runs the read and the call from the holder push's
// entry, the entries inside keeping their kinds for a jump to them; a read
// whose value is not the callee of the call after it stays a read.
TEST_F(FastMembers, AHeldMemberCalledAtOnceJoinsItsCall) {
    const void* const* where = VMFastOpCode();
    const struct {
        const char* holder;
        VMFastKind read, call;
    } cases[] = {
        {"pushloc.v local.x", VMF_LocMemV, VMF_LocMemCall},
        {"push.v arg.argument0", VMF_ArgMemV, VMF_ArgMemCall},
        {"pushglb.v global.score", VMF_GlbMemV, VMF_GlbMemCall},
        {"push.v self.member", VMF_SelfMemV, VMF_SelfMemCall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        const std::string read = std::string("pushloc.v local.y\n") + c.holder + "\npush.v stackobj.x\n";
        auto called = Code(read + "call.v #0\nret.v", 1);
        auto kept = Code(read + "pushloc.v local.y\ncall.v #0\nret.v", 1);
        called->m_pVM->convertBuffer();
        kept->m_pVM->convertBuffer();
        const VMFastOp* ops = called->m_pVM->m_pFastOps;
        EXPECT_EQ(ops[1].code, where[c.call]);
        EXPECT_EQ(ops[2].code, where[VMF_PushObjV]);
        EXPECT_EQ(ops[3].code, where[VMF_CallV]);
        EXPECT_EQ(kept->m_pVM->m_pFastOps[1].code, where[c.read]);
    }
}

}  // namespace
