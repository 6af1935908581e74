// Pushes and pops of variables of every instance code, with and without array
// indices, and the errors of each misuse, run as assembled programs in both
// interpreter loops.
#include "variable_fixture.h"

#include "core/gc.h"
#include "vm/global_store.h"
#include "vm/object_model.h"
#include "vm/variable_access.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <tuple>

namespace {

using varfix::Loop;
using varfix::Num;
using varfix::Undef;
using varfix::VariableTest;

// Compared with ==, which is exact because the constant itself is copied into the rows. No row may
// expect this number as a real result.
constexpr double kUndefined = -12345.5;  // "the result is undefined"
// Only fills the field: a row with an error message never has its number compared.
constexpr double kNoNumber = -67890.5;   // a row that expects an error

// The arguments a row runs with.
enum class Args {
    Numbers,       // 1, 2, 3
    StringFirst,   // "abc", 2, 3
    // Programs reach the struct as argument0 and the key as argument1.
    StructMember,  // a struct whose member is 5, "member"
    ArrayIndex,    // [4, 5, 6] (owned by self), 1
};

// One program with its outcome. A null error means that the run must succeed and expected decides;
// otherwise only the message is compared.
struct Case {
    const char* name;
    const char* program;
    Args args;
    double expected;     // kUndefined, kNoNumber or the number returned
    // Slot numbers depend on which names were added before, so messages carry placeholders that
    // Expand fills in just before the comparison.
    const char* error;   // the error message; $x, $y, $member and $arr stand for slots
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // ---- reads ----
    {"read_self", "push.v self.x\nret.v", Args::Numbers, 10, nullptr},
    {"read_other", "push.v other.x\nret.v", Args::Numbers, 20, nullptr},
    {"read_all_takes_the_first_of_the_room", "push.v all.x\nret.v", Args::Numbers, 10, nullptr},
    {"read_noone", "push.v noone.x\nret.v", Args::Numbers, kNoNumber,
     "Variable <unknown_object>.x(-4, $x) not set before reading it."},
    {"read_instance_builtin_through_builtin_code", "push.v builtin.test_read_only\nret.v", Args::Numbers, 100001,
     nullptr},
    {"read_global_builtin_through_builtin_code", "push.v builtin.argument_count\nret.v", Args::Numbers, 3, nullptr},
    {"read_argumentN_through_builtin_code", "push.v builtin.argument1\nret.v", Args::Numbers, 2, nullptr},
    {"read_builtin_past_the_table", "push.v builtin.9000\nret.v", Args::Numbers, kNoNumber,
     "DoPush :: built-in variable index is out of range 9000 max is 118"},
    {"read_local", "push.v local.hp\nret.v", Args::Numbers, 7, nullptr},
    {"read_instance_or_local_finds_the_local", "push.v instlocal.hp\nret.v", Args::Numbers, 7, nullptr},
    {"read_instance_or_local_falls_back_to_self", "push.v instlocal.x\nret.v", Args::Numbers, 10, nullptr},
    {"read_holder_instance_id", "push.i 100002\nconv.i.v\npush.v stackobj.x\nret.v", Args::Numbers, 20, nullptr},
    {"read_holder_object_index_takes_first", "push.i 1\nconv.i.v\npush.v stackobj.x\nret.v", Args::Numbers, 20,
     nullptr},
    {"read_holder_without_instance", "push.i 2\nconv.i.v\npush.v stackobj.x\nret.v", Args::Numbers, kNoNumber,
     "Unable to find instance for object index 2"},
    {"read_holder_string", "push.v arg.argument0\npush.v stackobj.x\nret.v", Args::StringFirst, kNoNumber,
     "Unable to use string \"abc\" as struct"},
    {"read_holder_undefined", "push.v arg.argument5\npush.v stackobj.x\nret.v", Args::Numbers, kNoNumber,
     "Variable <unknown_object>.x(-9, $x) cannot be resolved."},
    {"read_holder_struct", "push.v arg.argument0\npush.v stackobj.member\nret.v", Args::StructMember, 5, nullptr},
    {"read_container_struct_and_key",
     "push.v arg.argument1\npush.v arg.argument0\npush.v stackkey.member\nret.v", Args::StructMember, 5, nullptr},
    {"read_container_array_and_key", "push.v arg.argument1\npush.v arg.argument0\npush.v stackkey.member\nret.v",
     Args::ArrayIndex, 5, nullptr},
    {"read_container_undefined", "push.v arg.argument1\npush.v arg.argument5\npush.v stackkey.member\nret.v",
     Args::Numbers, kNoNumber, "Variable <unknown_object>.member(-10, $member) cannot be resolved."},
    {"read_enclosing_argument", "push.v outerarg.1\nret.v", Args::Numbers, 2, nullptr},
    {"read_enclosing_argument_past_the_count", "push.v outerarg.6\nret.v", Args::Numbers, kNoNumber,
     "Variable <unknown_object>.argument2(-13, 6) not set before reading it."},
    {"read_never", "push.v never.x\nret.v", Args::Numbers, kNoNumber,
     "Variable <unknown_object>.x(-14, $x) not set before reading it."},
    {"read_argument", "push.v arg.argument1\nret.v", Args::Numbers, 2, nullptr},
    {"read_argument_past_the_count_is_undefined", "push.v arg.argument5\nret.v", Args::Numbers, kUndefined, nullptr},
    {"read_argument_by_index", "push.i 2\npush.v arg.argument[]\nret.v", Args::Numbers, 3, nullptr},
    {"read_object_index_skips_deactivated", "push.v 1.x\nret.v", Args::Numbers, 20, nullptr},
    {"read_parent_object_index", "push.v 0.x\nret.v", Args::Numbers, 10, nullptr},
    {"read_object_without_instances", "push.v 2.x\nret.v", Args::Numbers, kNoNumber,
     "Unable to find any instance for object index '2' name 'obj_empty'"},
    {"read_deactivated_instance_by_id", "push.v id:100003.x\nret.v", Args::Numbers, 30, nullptr},
    {"read_missing_instance_id", "push.v id:100099.x\nret.v", Args::Numbers, kNoNumber,
     "Unable to find any instance for object index '100099' name '<undefined>'"},
    {"read_element", "push.i 1\npush.v self.arr[]\nret.v", Args::Numbers, 5, nullptr},
    {"read_element_out_of_range", "push.i 5\npush.v self.arr[]\nret.v", Args::Numbers, kNoNumber,
     "Push :: Execution Error - Variable Index [5] out of range [3] - -1.arr($arr,5)"},
    {"read_unset_self_variable", "push.v self.y\nret.v", Args::Numbers, kNoNumber,
     "Variable obj_parent.y(-1, $y) not set before reading it."},
    {"read_unset_local", "pushloc.v local.y\nret.v", Args::Numbers, kNoNumber,
     "local variable y($y) not set before reading it."},
    {"read_unset_global", "pushglb.v global.y\nret.v", Args::Numbers, kNoNumber,
     "global variable name 'y' index ($y) not set before reading it."},
    {"read_short_local", "pushloc.v local.hp\nret.v", Args::Numbers, 7, nullptr},
    {"read_short_builtin", "pushbltn.v builtin.argument_count\nret.v", Args::Numbers, 3, nullptr},
    {"read_short_builtin_past_the_table", "pushbltn.v builtin.118\nret.v", Args::Numbers, kNoNumber,
     "DoPushBuiltin :: variable index is out of range 118 max is 118"},

    // ---- writes, read back ----
    {"write_self", "push.d 5\nconv.d.v\npop.v.v self.y\npush.v self.y\nret.v", Args::Numbers, 5, nullptr},
    {"write_other", "push.d 5\nconv.d.v\npop.v.v other.y\npush.v other.y\nret.v", Args::Numbers, 5, nullptr},
    {"write_all", "push.d 5\nconv.d.v\npop.v.v all.y\nret.v", Args::Numbers, kNoNumber,
     "Pop :: Execution Error - Variable references invalid object (-3).y"},
    {"write_noone", "push.d 5\nconv.d.v\npop.v.v noone.y\nret.v", Args::Numbers, kNoNumber,
     "Pop :: Execution Error - Variable references invalid object (-4).y"},
    {"write_never", "push.d 5\nconv.d.v\npop.v.v never.y\nret.v", Args::Numbers, kNoNumber,
     "Pop :: Execution Error - Variable references invalid object (-14).y"},
    {"write_global", "push.d 4\nconv.d.v\npop.v.v global.hp\npushglb.v global.hp\nret.v", Args::Numbers, 4,
     nullptr},
    {"write_read_only_instance_builtin", "push.d 5\nconv.d.v\npop.v.v builtin.test_read_only\nret.v", Args::Numbers,
     kNoNumber, "unable to set built in variable test_read_only\n"},
    {"write_instance_builtin", "push.d 5\nconv.d.v\npop.v.v builtin.test_writable\npush.v self.test_writable\nret.v",
     Args::Numbers, 5, nullptr},
    {"write_read_only_global_builtin", "push.d 5\nconv.d.v\npop.v.v builtin.argument_count\nret.v", Args::Numbers,
     kNoNumber, "unable to set built in variable argument_count\n"},
    {"write_argumentN_through_builtin_code",
     "push.d 5\nconv.d.v\npop.v.v builtin.argument1\npush.v arg.argument1\nret.v", Args::Numbers, 5, nullptr},
    {"write_builtin_past_the_table", "push.d 5\nconv.d.v\npop.v.v builtin.9000\nret.v", Args::Numbers, kNoNumber,
     "DoPop :: built-in variable index is out of range 9000 max is 118"},
    {"write_local", "push.d 5\nconv.d.v\npop.v.v local.y\npushloc.v local.y\nret.v", Args::Numbers, 5, nullptr},
    {"write_local_element", "push.d 5\nconv.d.v\npush.i 2\npop.v.v local.y[]\npush.i 2\npush.v local.y[]\nret.v",
     Args::Numbers, 5, nullptr},
    {"write_object_index", "push.d 5\nconv.d.v\npop.v.v 1.y\npush.v id:100002.y\nret.v", Args::Numbers, 5, nullptr},
    {"write_object_without_instances", "push.d 5\nconv.d.v\npop.v.v 2.y\nret.v", Args::Numbers, kNoNumber,
     "Unable to find any instance for object index '2' name 'obj_empty'"},
    {"write_missing_instance_id", "push.d 5\nconv.d.v\npop.v.v id:100099.y\nret.v", Args::Numbers, kNoNumber,
     "Unable to find any instance for object index '100099'"},
    {"write_holder", "push.d 5\nconv.d.v\npush.i 100002\nconv.i.v\npop.v.v stackobj.y\npush.v id:100002.y\nret.v",
     Args::Numbers, 5, nullptr},
    {"write_holder_undefined", "push.d 5\nconv.d.v\npush.v arg.argument5\npop.v.v stackobj.y\nret.v", Args::Numbers,
     kNoNumber, "Variable <unknown_object>.y(-9, $y) cannot be resolved."},
    {"write_container_struct",
     "push.d 8\nconv.d.v\npush.v arg.argument1\npush.v arg.argument0\npop.v.v stackkey.member\n"
     "push.v arg.argument1\npush.v arg.argument0\npush.v stackkey.member\nret.v",
     Args::StructMember, 8, nullptr},
    {"write_container_array",
     "push.d 9\nconv.d.v\npush.v arg.argument1\npush.v arg.argument0\npop.v.v stackkey.member\n"
     "push.v arg.argument1\npush.v arg.argument0\npush.v stackkey.member\nret.v",
     Args::ArrayIndex, 9, nullptr},
    {"write_container_undefined", "push.d 9\nconv.d.v\npush.v arg.argument1\npush.v arg.argument5\npop.v.v stackkey.member\nret.v",
     Args::Numbers, kNoNumber, "Variable <unknown_object>[2](-10, $member) cannot be resolved."},
    {"write_enclosing_argument", "push.d 5\nconv.d.v\npop.v.v outerarg.1\npush.v outerarg.1\nret.v", Args::Numbers, 5,
     nullptr},
    {"write_enclosing_argument_past_the_count", "push.d 5\nconv.d.v\npop.v.v outerarg.6\nret.v", Args::Numbers,
     kNoNumber, "Unable to find any instance for argument scope '0 / 6'"},
    {"write_argument", "push.d 5\nconv.d.v\npop.v.v arg.argument1\npush.v arg.argument1\nret.v", Args::Numbers, 5,
     nullptr},
    {"write_argument_past_the_count_is_dropped", "push.d 5\nconv.d.v\npop.v.v arg.argument5\npush.v arg.argument5\nret.v",
     Args::Numbers, kUndefined, nullptr},
    {"write_static", "push.d 9\nconv.d.v\npop.v.v static.score\npush.v static.score\nret.v", Args::Numbers, 9, nullptr},
    {"write_element_of_self", "push.d 7\nconv.d.v\npush.i 4\npop.v.v self.arr[]\npush.i 4\npush.v self.arr[]\nret.v",
     Args::Numbers, 7, nullptr},
};

// Runs each row in both interpreter loops and owns the strings and arrays that were made as
// arguments.
class Variables : public VariableTest, public ::testing::WithParamInterface<std::tuple<Case, Loop>> {
protected:
    // Builds the arguments of a row. Strings and arrays are also put in m_owned, because the test
    // body frees only the result of the run.
    std::vector<RValue> ArgsFor(Args kind) {
        switch (kind) {
        case Args::Numbers:
            return {Num(1), Num(2), Num(3)};
        case Args::StringFirst: {
            RValue s{};
            s.kind = VALUE_UNDEFINED;
            ZZCreateString(&s, "abc");
            m_owned.push_back(s);
            return {s, Num(2), Num(3)};
        }
        case Args::StructMember: {
            // Only the key goes to m_owned; the struct is not freed through it.
            ZZObjectBase* obj = NewPlainStruct();
            SetVar(obj, "member", Num(5));
            RValue o{};
            o.kind = VALUE_OBJECT;
            o.pObj = obj;
            RValue key{};
            key.kind = VALUE_UNDEFINED;
            ZZCreateString(&key, "member");
            m_owned.push_back(key);
            return {o, key};
        }
        case Args::ArrayIndex: {
            RValue arr = Array({4, 5, 6});
            // Makes self, the instance the program runs as, the owner of the array.
            // write_container_array stores 9 through argument0 and reads it back through
            // argument0, so the write has to be visible in the array that was passed in.
            arr.pRefArray->m_Owner = static_cast<int64_t>(reinterpret_cast<intptr_t>(a));
            m_owned.push_back(arr);
            return {arr, Num(1)};
        }
        }
        // Reached only with a value that is none of the enumerators, since each case returns.
        return {};
    }

    // Replaces each placeholder by its slot number: if y had slot 100003, "(-1, $y)" would become
    // "(-1, 100003)". The order of the names does not matter now, as none begins with another; a
    // new name such as "xs" would have to come before "x", or its first letter would be replaced
    // alone.
    std::string Expand(std::string text) {
        for (const char* name : {"member", "arr", "x", "y"}) {
            const std::string key = std::string("$") + name;
            // Searching from the start again ends, because the digits put in contain no dollar
            // sign.
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), std::to_string(Slot(name)));
        }
        return text;
    }

    // Overrides the fixture's TearDown, so it has to call that one itself, after freeing the
    // values made here.
    void TearDown() override {
        for (RValue& v : m_owned) FREE_RValue(&v);
        VariableTest::TearDown();
    }

    std::vector<RValue> m_owned;
};

// Gives self an array and the locals only hp, so that instlocal.hp finds 7 while instlocal.x falls
// through to the 10 of self. y is set nowhere beforehand: the rows for unset variables need that,
// and the write rows use it to show that the value read back is the one they wrote.
TEST_P(Variables, PushAndPopEveryInstanceCode) {
    const Case& c = std::get<0>(GetParam());
    // Three elements: the out-of-range row quotes this length, and write_element_of_self writes
    // index 4, past the end, and reads it back.
    SetVar(a, "arr", Array({4, 5, 6}));
    ZZObjectBase* locals = NewLocals(4);
    SetVar(locals, "hp", Num(7));
    auto code = Code(c.program);
    Outcome out = Run(code.get(), std::get<1>(GetParam()), a, b, ArgsFor(c.args), locals);
    if (c.error != nullptr) {
        // The whole text is compared, so a change of wording in the interpreter shows up here.
        EXPECT_EQ(out.error, Expand(c.error));
    } else {
        // Stops here on an unexpected error, as the result then says nothing about the row.
        ASSERT_EQ(out.error, "");
        if (c.expected == kUndefined) {
            EXPECT_EQ(KindOf(out.result), VALUE_UNDEFINED);
        } else {
            // Counts and ids must arrive as reals too: argument_count gives 3.0 and not an int32.
            ASSERT_EQ(KindOf(out.result), VALUE_REAL) << KindOf(out.result);
            EXPECT_EQ(out.result.val, c.expected);
        }
    }
    FREE_RValue(&out.result);
    // Holds after failed runs as well: an error must not leave the current execution record
    // pointing at a run that is over.
    EXPECT_EQ(g_pCurrentExec, nullptr);
    // The test sets no m_pStatic itself, so one found here came with the code or its run, as
    // write_static needs. It is taken out of the global objects before the code goes away.
    if (code->m_pStatic != nullptr) RemoveGlobalObject(code->m_pStatic);
}

INSTANTIATE_TEST_SUITE_P(Table, Variables,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Loop::Release, Loop::Debug)),
                         [](const auto& info) {
                             // GoogleTest requires unique names made of letters, digits and
                             // underscores, and this applies to the name field of each row. The
                             // row read_self gives read_self_release and read_self_debug.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Loop::Release ? "_release" : "_debug");
                         });

// ---- what the table's writes leave behind ----

TEST_F(VariableTest, WritingThroughAnObjectIndexWritesEveryCountingInstanceOfItAndItsChildren) {
    // Reading 0.x takes a single instance and gives 10, whereas a write through the same index
    // reaches several, so the instances are inspected directly and the program returns nothing.
    Outcome out = Run("push.d 5\nconv.d.v\npop.v.v 0.y\nexit.i", Loop::Release);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(GetVar(a, "y").val, 5);  // obj_parent
    EXPECT_EQ(GetVar(b, "y").val, 5);  // obj_child
    // Only the lookup by object index passes this instance over; by its id it can still be read,
    // as read_deactivated_instance_by_id shows.
    EXPECT_EQ(KindOf(GetVar(c, "y")), VALUE_UNSET);  // deactivated
}

TEST_F(VariableTest, AnInt64BelowTheReferenceStaysAnInt64AndOneOnTopBecomesAReal) {
    // pop.v.l: the value lies below the reference.
    Outcome below = Run("push.l 7\npop.v.l self.y\npush.v self.y\nret.v", Loop::Release);
    ASSERT_EQ(below.error, "");
    EXPECT_EQ(KindOf(below.result), VALUE_INT64);
    // An int64 is kept in v64, while a real is read from val as below.
    EXPECT_EQ(below.result.v64, 7);
    // pop.i.l: the value is on top (type 1 int32); the reference names self.y.
    const uint32_t ref = static_cast<uint32_t>(Slot("y")) | (1u << 29) | (1u << 31);
    // The operand is given as a plain number, the slot of y with bits 29 and 31 set, and #-1 puts
    // the code of self into the instruction.
    Outcome top = Run("push.l 7\npop.i.l " + std::to_string(ref) + " #-1\npush.v self.y\nret.v", Loop::Release);
    ASSERT_EQ(top.error, "");
    EXPECT_EQ(KindOf(top.result), VALUE_REAL);
    EXPECT_EQ(top.result.val, 7);
}

TEST_F(VariableTest, APrepareFlagTurnsALocalIntoAnArrayBeforeReadingAnElement) {
    ZZObjectBase* locals = NewLocals(2);
    // Starts as a plain number, so that the change into an array is the work of the push.
    SetVar(locals, "y", Num(3));
    // local.y! without [] has bits 31 and 28 set: the push still takes an index.
    Outcome out = Run("push.i 0\npush.v local.y!\npopz.v\nexit.i", Loop::Release, {}, locals);
    ASSERT_EQ(out.error, "");
    const RValue y = GetVar(locals, "y");
    ASSERT_EQ(KindOf(y), VALUE_ARRAY);
    // Index 0 was asked for, so one element is enough. The 3 that y held is not kept in it.
    EXPECT_EQ(y.pRefArray->m_length, 1);
    EXPECT_EQ(KindOf(y.pRefArray->m_Array[0]), VALUE_ARRAY);  // element 0 made ready for a nested write
}

TEST_F(VariableTest, AStructWithoutPrototypeFindsTheStaticsOfTheRunningFunction) {
    // Has no score of its own, so the lookup has to go on to the statics of the code being run.
    ZZObjectBase* plain = NewStruct();
    auto code = Code("push.v self.score\nret.v");
    code->m_pStatic = NewStruct();
    SetVar(code->m_pStatic, "score", Num(42));
    Outcome out = Run(code.get(), Loop::Release, plain, plain);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result.val, 42);
    // Detached so that the code does not go away still pointing at a struct it was only lent.
    code->m_pStatic = nullptr;
}

TEST_F(VariableTest, IgnoringBadReferencesReadsUndefinedAndDropsWrites) {
    g_fJSIgnoreBadRefs = true;
    // With one argument, argument5 is undefined and cannot act as a holder. The same two programs
    // end in "cannot be resolved" in the rows read_holder_undefined and write_holder_undefined.
    Outcome read = Run("push.v arg.argument5\npush.v stackobj.x\nret.v", Loop::Release, {Num(1)});
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(KindOf(read.result), VALUE_UNDEFINED);
    Outcome write = Run("push.d 5\nconv.d.v\npush.v arg.argument5\npop.v.v stackobj.y\nexit.i", Loop::Release, {Num(1)});
    EXPECT_EQ(write.error, "");
}

// The delete form (value type 8) of a keyed write removes the struct member and
// pushes the answer; of a local it answers whether the local is undefined.
TEST_F(VariableTest, DeleteFormsAnswerOnTheStack) {
    // Each half assembles an ordinary pop and then patches its instruction word. No value is
    // pushed for the pop to store, so what ret.v returns can only be the answer that the delete
    // form left on the stack.
    ZZObjectBase* obj = NewPlainStruct();
    SetVar(obj, "member", Num(5));
    RValue o{};
    o.kind = VALUE_OBJECT;
    o.pObj = obj;
    RValue key{};
    key.kind = VALUE_UNDEFINED;
    ZZCreateString(&key, "member");
    // The key is pushed first and the struct on top of it, in the order that the keyed rows of the
    // table use.
    auto code = Code("push.v arg.argument1\npush.v arg.argument0\npop.v.v stackkey.member\nret.v");
    // Turn the pop's value type into the delete form.
    uint32_t* pop = reinterpret_cast<uint32_t*>(code->m_pVM->m_pBuffer) + 4;
    // Each push takes two words, its instruction and its operand, so the pop is word 4. Bits 24 to
    // 28 hold the opcode, 5 for a pop; the check stops the test if the layout has moved, before a
    // wrong word is patched. The patch replaces bits 20 to 23, turning 0x4555 in the upper half
    // into 0x4585.
    ASSERT_EQ((*pop >> 24) & 0x1F, 5u);
    *pop = (*pop & ~0x00F00000u) | (8u << 20);
    Outcome out = Run(code.get(), Loop::Release, a, b, {o, key});
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(KindOf(out.result), VALUE_BOOL);
    EXPECT_EQ(out.result.val, 1.0);
    // An answer of true is not enough: the member itself must be gone.
    EXPECT_EQ(KindOf(GetVar(obj, "member")), VALUE_UNSET);
    // This test uses the plain fixture, which has no m_owned list, so the key is freed by hand.
    FREE_RValue(&key);

    ZZObjectBase* locals = NewLocals(2);
    // Set to undefined, which is not the same as never set; the answer expected for it is true.
    SetVar(locals, "y", Undef());
    auto local = Code("pop.v.v local.y\nret.v");
    // Here the pop is the first instruction, so its word is at the start of the buffer.
    uint32_t* word = reinterpret_cast<uint32_t*>(local->m_pVM->m_pBuffer);
    *word = (*word & ~0x00F00000u) | (8u << 20);
    Outcome answer = Run(local.get(), Loop::Release, a, b, {}, locals);
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(KindOf(answer.result), VALUE_BOOL);
    EXPECT_EQ(answer.result.val, 1.0);
}

// ---- stack forms ----

struct StackCase {
    // Used as part of the test name, so it follows the same rules as the names in the larger
    // table.
    const char* name;
    const char* program;
    double expected;
    // Null when the run must succeed. These messages contain no slot numbers, so they are compared
    // as they stand.
    const char* error;
};
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

// dup.i #2 copies three entries, one more than its operand: 1 2 3 becomes 1 2 3 1 2 3, and five
// additions give 12. In pop_null_of_unset the push of the unset value passes, and the error comes
// from the popz that discards it. The expected number of an error row is not looked at.
const StackCase kStackCases[] = {
    // 1 2 3 pushed (3 on top): the top is written 8 bytes down, the 1 there moves
    // up to where the 2 was, and the stack drops one entry: 1 on top of 3; 3 - 1.
    {"pop_swap_int32", "push.i 1\npush.i 2\npush.i 3\npop.h.i #0x0102\nsub.i.i\nconv.i.v\nret.v", 2, nullptr},
    // Two variables, 4 on top of 1: they change places and the stack keeps its size; 4 - 1.
    {"pop_swap_variables", "push.d 1\nconv.d.v\npush.d 4\nconv.d.v\npop.h.v #0x0004\nsub.v.v\nret.v", 3, nullptr},
    {"dup_three_int32", "push.i 1\npush.i 2\npush.i 3\ndup.i #2\nadd.i.i\nadd.i.i\nadd.i.i\nadd.i.i\nadd.i.i\nconv.i.v\nret.v",
     12, nullptr},
    {"dup_swap_of_reals", "push.d 1\npush.d 2\ndup.d #0x8801\nsub.d.d\nconv.d.v\nret.v", 0,
     "Argument type 0 currently unhandled by DoDup swap mode"},
    {"pop_null_of_unset", "pushbltn.v builtin.test_unset\npopz.v\npush.d 1\nconv.d.v\nret.v", 0,
     "Unable to find a handler for exception ReferenceError: "
     "DoPopNull : Could not find variable\ntest_code:0\n\n"},
};

class StackForms : public VariableTest, public ::testing::WithParamInterface<std::tuple<StackCase, Loop>> {};

TEST_P(StackForms, GiveTheirCounts) {
    const StackCase& c = std::get<0>(GetParam());
    // One argument is passed, but none of the programs reads it.
    Outcome out = Run(c.program, std::get<1>(GetParam()), {Num(1)});
    if (c.error != nullptr) {
        EXPECT_EQ(out.error, c.error);
    } else {
        ASSERT_EQ(out.error, "");
        // Also holds for the int32 programs, because conv.i.v turns their result into a real.
        ASSERT_EQ(KindOf(out.result), VALUE_REAL);
        EXPECT_EQ(out.result.val, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StackForms,
                         ::testing::Combine(::testing::ValuesIn(kStackCases),
                                            ::testing::Values(Loop::Release, Loop::Debug)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Loop::Release ? "_release" : "_debug");
                         });

}  // namespace

// A write of a member or of a global made while the collector is off leaves
// the collector's context stack as it found it: what a scope pushed before is
// still on top.
TEST_F(VariableTest, AWriteWithTheCollectorOffLeavesTheContextStackAsItWas) {
    const bool saved = g_fGarbageCollection;
    // The collector is on while the scope opens, so that there is an entry on the stack to compare
    // with afterwards.
    g_fGarbageCollection = true;
    ZZObjectBase* container = NewPlainStruct();
    ZZObjectBase* target = NewPlainStruct();
    {
        // Its closing brace ends the scope, so the check of the stack top has to stay inside the
        // block.
        JSContextScope scope(container);
        // Off for the two writes alone.
        g_fGarbageCollection = false;
        RValue value = Num(3);
        // Writes a struct member; the next line takes the separate path for globals. Both have to
        // leave the stack alone.
        EXPECT_TRUE(Variable_SetValue_Direct(target, Slot("score"), ARRAY_INDEX_NO_INDEX, &value));
        EXPECT_TRUE(Variable_Global_SetVar(Slot("hp"), ARRAY_INDEX_NO_INDEX, &value));
        // Back on before the block ends, so that the scope opens and closes under the same
        // setting.
        g_fGarbageCollection = true;
        EXPECT_EQ(GetContextStackTop(), container);
    }
    // Shows that both values were really stored, so the stack was not unchanged merely because
    // nothing was written.
    EXPECT_EQ(GetVar(target, "score").val, 3);
    EXPECT_EQ(GetVar(g_pGlobal, "hp").val, 3);
    // The flag belongs to the whole process, and later tests would see the change.
    g_fGarbageCollection = saved;
}
