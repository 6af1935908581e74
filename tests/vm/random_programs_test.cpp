// Seeded random programs over the instruction set, each run in the release loop
// and in the checked (debug) loop: the result, whether an error stopped the code,
// the error report and every local must agree bit for bit. The generator keeps a
// model of the typed stack so that every program passes the stack check, and
// mixes plain typed entries (int32, real, int64, bool) with variables holding
// reals, int64s, bools, NaN and infinities, unset locals (errors), zero divisors
// (errors), forward branches and counted loops of several statements, and reads,
// writes and updates (`s.x += v`) of the members of a struct that is self, is
// held in a local and is the argument (a member it lacks: an error), and the
// numbers given as the other arguments (one past them: not given).
#include "core/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/ops_fast.h"
#include "vm/vm_buffer.h"

#include "loop_fixture.h"
#include "program_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kLocals = 6;          // local.100000 .. local.100005 hold values
constexpr int kCounterBase = 100006;  // loop counters, one per nesting level
constexpr int kMaxNesting = 2;
constexpr int kAllLocals = 8;
constexpr int kHolder = 100008;    // the local holding the struct
constexpr int kMembers = 4;        // its members 100000 .. 100003; 100004 it lacks
constexpr uint32_t kPrograms = 1200;
constexpr int kArguments = 4;      // the struct, then numbers (RunIn)

class Generator : progtext::ProgramText {
public:
    explicit Generator(uint32_t seed) : ProgramText(seed) {}

    std::string Program() {
        m_text.clear();
        m_stack.clear();
        m_label = 0;
        Block(Chance(15) ? kMaxNesting : 1, 8 + Pick(20));
        // Leave exactly one variable: the result.
        while (!m_stack.empty()) Discard();
        PushAny();
        ToVariable();
        Emit("ret.v");
        return m_text;
    }

private:
    static std::string Local(int k) { return "local." + std::to_string(100000 + k); }
    static std::string Argument(int k) { return "push.v arg." + std::to_string(g_nStartGlobalVariables + 2 + k); }
    // A member of the struct, through self, the local holding it or the argument.
    std::string MemberRead(int k) { return MemberAccess(k, "push.v self.", "push.v stackobj."); }
    std::string MemberWrite(int k) { return MemberAccess(k, "pop.v.v self.", "pop.v.v stackobj."); }
    std::string MemberAccess(int k, const char* ofSelf, const char* ofHolder) {
        const std::string m = std::to_string(100000 + k);
        switch (Pick(3)) {
        case 0: return ofSelf + m;
        case 1: return "pushloc.v local." + std::to_string(kHolder) + "\n" + ofHolder + m;
        default: return Argument(0) + "\n" + ofHolder + m;
        }
    }

    void PushAny() {
        static const char* const kReals[] = {"0", "-0", "1", "-1", "2.5", "0.5", "3", "-7.25", "1e-11", "1e300",
                                             "nan", "inf", "-inf", "4503599627370496", "100000.5"};
        static const char* const kInts[] = {"0", "1", "-1", "2", "3", "7", "-7", "2147483647", "-2147483648", "100"};
        // Bools are drawn rarely: arithmetic on them is an error.
        int what = Pick(6);
        if (what == 4) what = 5;
        if (Pick(40) == 0) what = 4;
        switch (what) {
        case 0: Emit(std::string("push.d ") + kReals[Pick(15)]); m_stack.push_back('d'); break;
        case 1: Emit(std::string("push.i ") + kInts[Pick(10)]); m_stack.push_back('i'); break;
        case 2: Emit("pushim.h #" + std::to_string(Pick(9) - 3)); m_stack.push_back('i'); break;
        case 3: Emit(std::string("push.l ") + kInts[Pick(10)]); m_stack.push_back('l'); break;
        case 4: Emit(std::string("push.b ") + (Chance(50) ? "1" : "0")); m_stack.push_back('b'); break;
        default:
            if (Pick(6) == 0) {
                Emit(MemberRead(Pick(200) == 0 ? kMembers : Pick(kMembers)));
                m_stack.push_back('v');
                break;
            }
            // Now and then a number given as an argument, or rarely one not given.
            if (Pick(5) == 0) {
                Emit(Argument(Pick(200) != 0 ? 1 + Pick(kArguments - 1) : kArguments));
                m_stack.push_back('v');
                break;
            }
            // Mostly set locals; now and then one that may be unset (an error).
            Emit("pushloc.v " + Local(Pick(1000) < 996 ? Pick(kLocals) : kLocals + 1));
            m_stack.push_back('v');
            break;
        }
    }

    // A push of the same type as the top entry (a variable: a local).
    void PushLike() {
        static const char* const kReals[] = {"0", "-1", "2.5", "0.5", "3", "nan", "inf", "1e300"};
        const char t = m_stack.back();
        switch (t) {
        case 'd': Emit(std::string("push.d ") + kReals[Pick(8)]); break;
        case 'i': Emit("push.i " + std::to_string(Pick(11) - 5)); break;
        case 'l': Emit("push.l " + std::to_string(Pick(11) - 5)); break;
        case 'b': Emit(std::string("push.b ") + (Chance(50) ? "1" : "0")); break;
        default: Emit(Pick(5) == 0 ? Argument(1 + Pick(kArguments - 1)) : "pushloc.v " + Local(Pick(kLocals))); break;
        }
        m_stack.push_back(t);
    }

    void ToVariable() {
        const char t = m_stack.back();
        if (t == 'v') return;
        Emit(std::string("conv.") + t + ".v");
        m_stack.back() = 'v';
    }

    void Discard() {
        Emit(std::string("popz.") + m_stack.back());
        m_stack.pop_back();
    }

    void Convert() {
        static const char kTypes[] = {'d', 'i', 'l', 'v', 'b'};
        const char from = m_stack.back();
        const char to = kTypes[Pick(20) == 0 ? 4 : Pick(4)];
        if (to == from) return;
        Emit(std::string("conv.") + from + "." + to);
        m_stack.back() = to;
    }

    // A two-operand instruction over the top two entries: any pair with a
    // variable, or two int32s / two reals, whose results have a known size.
    void Binary() {
        static const char* const kOps[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor"};
        static const char* const kCmp[] = {"lt", "le", "eq", "ne", "ge", "gt"};
        const char r = m_stack[m_stack.size() - 1];
        const char l = m_stack[m_stack.size() - 2];
        const std::string types = std::string(".") + r + "." + l;
        const bool variable = r == 'v' || l == 'v';
        // Arithmetic on a bool (a comparison's answer) is an error: now and then.
        if ((r == 'b' || l == 'b') && !Chance(5)) return;
        if (Chance(30)) {
            if (!variable && r != l) return;
            Emit(std::string("cmp") + types + " " + kCmp[Pick(6)]);
            m_stack.pop_back();
            m_stack.back() = 'b';
            return;
        }
        // The bitwise operations only now and then on variables (which may hold reals: an error).
        char result;
        int ops = Chance(5) ? 9 : 6;
        if (variable) result = 'v';
        else if (r == 'i' && l == 'i') result = 'i', ops = 9;
        else if (r == 'd' && l == 'd') result = 'd', ops = 6;
        else return;
        int op = Pick(ops);
        // Integer division by a constant zero is an error: rarely.
        if ((op == 3 || op == 4 || op == 5) && Chance(70)) op = Pick(3);
        Emit(std::string(kOps[op]) + types);
        m_stack.pop_back();
        m_stack.back() = result;
    }

    void Store() {
        ToVariable();
        if (Pick(5) == 0)
            Emit(MemberWrite(Pick(kMembers)));
        else
            Emit("pop.v.v " + Local(Pick(kLocals)));
        m_stack.pop_back();
    }

    // A statement: a few pushes and operations, stored into a local.
    void Statement() {
        const size_t depth = m_stack.size();
        PushAny();
        const int steps = 1 + Pick(4);
        for (int s = 0; s < steps; ++s) {
            PushAny();
            if (Chance(20)) Convert();
            Binary();
            while (m_stack.size() > depth + 1) {
                if (Chance(50)) Binary();
                else break;
            }
            while (m_stack.size() > depth + 1) Discard();
            if (Chance(10)) {
                Emit(std::string("neg.") + m_stack.back());
            }
            if (Chance(10) && m_stack.back() != 'v') {
                const char t = m_stack.back();
                Emit(std::string("dup.") + t + " #0");
                m_stack.push_back(t);
                Binary();
                while (m_stack.size() > depth + 1) Discard();
            }
        }
        if (Chance(85)) Store();
        else Discard();
    }

    // `m op= v`: a member read, met by a local or a constant, written back.
    void MemberUpdate() {
        static const char* const kOps[] = {"add", "sub", "mul"};
        static const char* const kReals[] = {"1.5", "-2", "nan", "inf", "0.5"};
        const int k = Pick(kMembers);
        std::string operand;
        std::string type;
        switch (Pick(3)) {
        case 0: operand = "pushloc.v " + Local(Pick(kLocals)); type = "v"; break;
        case 1: operand = std::string("push.d ") + kReals[Pick(5)]; type = "d"; break;
        default: operand = "push.i " + std::to_string(Pick(7) - 3); type = "i"; break;
        }
        Emit(MemberRead(k));
        Emit(operand);
        Emit(std::string(kOps[Pick(3)]) + "." + type + ".v");
        Emit(MemberWrite(k));
    }

    // `if (a cmp b) { ... }`: the block leaves the stack as it found it.
    void If(int nesting) {
        const size_t depth = m_stack.size();
        PushAny();
        // Now and then the left operand is computed: `if (a op b cmp c)`; the
        // operands are often of one type.
        if (Chance(50)) {
            if (Chance(85)) PushLike();
            else PushAny();
            Binary();
            while (m_stack.size() > depth + 1) Discard();
        }
        if (Chance(35)) PushLike();
        else PushAny();
        const char r = m_stack.back();
        const char l = m_stack[m_stack.size() - 2];
        if (r != 'v' && l != 'v' && r != l) ToVariable();
        static const char* const kCmp[] = {"lt", "le", "eq", "ne", "ge", "gt"};
        Emit(std::string("cmp.") + m_stack[m_stack.size() - 1] + "." + m_stack[m_stack.size() - 2] + " " + kCmp[Pick(6)]);
        m_stack.pop_back();
        m_stack.pop_back();
        const std::string skip = Label();
        Emit(std::string(Chance(50) ? "bt " : "bf ") + skip);
        Block(nesting, 1 + Pick(3));
        Emit(skip + ":");
    }

    // A counted loop over a counter local: the body, the step and the test. The
    // counter runs up from 0 to a limit or down from it to 0, tested by any
    // comparison that ends the loop, branching back on a true or a false answer.
    void Loop(int nesting) {
        const std::string counter = "local." + std::to_string(kCounterBase + kMaxNesting - nesting);
        const bool real = Chance(60);
        const bool down = Chance(30);
        const int limit = 1 + Pick(5);
        const std::string d = real ? "d" : "i";
        const std::string start = down ? std::to_string(limit) : "0";
        Emit("push." + d + " " + start);
        Emit("conv." + d + ".v");
        Emit("pop.v.v " + counter);
        const std::string top = Label();
        Emit(top + ":");
        Block(nesting - 1, 1 + Pick(4));
        Emit("pushloc.v " + counter);
        Emit("push." + d + " 1");
        Emit((down ? "sub." : "add.") + d + ".v");
        Emit("pop.v.v " + counter);
        Emit("pushloc.v " + counter);
        Emit("push." + d + " " + (down ? std::string("0") : std::to_string(limit)));
        // Going on while true, or until true.
        static const char* const kWhileUp[] = {"lt", "le", "ne"};
        static const char* const kUntilUp[] = {"ge", "gt", "eq"};
        static const char* const kWhileDown[] = {"gt", "ge", "ne"};
        static const char* const kUntilDown[] = {"le", "lt", "eq"};
        const bool until = Chance(40);
        const char* const* cmp = down ? (until ? kUntilDown : kWhileDown) : (until ? kUntilUp : kWhileUp);
        Emit("cmp." + d + ".v " + cmp[Pick(3)]);
        Emit((until ? "bf " : "bt ") + top);
    }

    void Block(int nesting, int statements) {
        for (int s = 0; s < statements; ++s) {
            const int what = Pick(10);
            if (what == 0 && nesting > 0) Loop(nesting);
            else if (what == 1 && nesting > 0) If(nesting - 1);
            else if (what == 2 && Chance(50)) MemberUpdate();
            else Statement();
        }
    }

    std::vector<char> m_stack;
};

// The locals a program starts with: reals, int64s and NaN; the two locals past
// them stay unset; the last one holds a struct whose members start as the
// first locals do.
ZZObjectBase* StartingLocals(ZZObjectBase*& holder) {
    holder = ZZObjectBase::Alloc(kMembers, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    holder->Add(100000, 3.0, 0);
    holder->Add(100001, -0.5, 0);
    holder->Add(100002, static_cast<long long>(5), 0);
    holder->Add(100003, std::nan(""), 0);
    ZZObjectBase* locals = ZZObjectBase::Alloc(kAllLocals + 1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue held{};
    held.kind = VALUE_OBJECT;
    held.pObj = holder;
    *locals->InternalGetZZVar(kHolder) = held;
    locals->Add(100000, 3.0, 0);
    locals->Add(100001, -0.5, 0);
    locals->Add(100002, static_cast<long long>(5), 0);
    locals->Add(100003, static_cast<long long>(-3), 0);
    locals->Add(100004, std::nan(""), 0);
    locals->Add(100005, 7.0, 0);
    return locals;
}

struct ProgramRun {
    loopfix::Outcome outcome;
    std::vector<std::pair<uint32_t, uint64_t>> locals;  // kind and bits of each local and member, unset as kind only
    size_t exits;  // the exits an error asked for
};

ProgramRun RunIn(const std::string& text, bool release) {
    ResetShownErrors();
    Code_Error_Occured = false;
    loopfix::Exits().clear();
    loopfix::UseReleaseLoop(release);
    auto code = codefix::MakeCode(vqasm::Assemble(text).words, 0, kAllLocals + 1);
    ZZObjectBase* holder = nullptr;
    ZZObjectBase* locals = StartingLocals(holder);
    RValue result = codefix::Unset();
    // The struct, a real, an int64 and NaN.
    RValue arguments[kArguments] = {};
    arguments[0].kind = VALUE_OBJECT;
    arguments[0].pObj = holder;
    arguments[1].kind = VALUE_REAL;
    arguments[1].val = 2.5;
    arguments[2].kind = VALUE_INT64;
    arguments[2].v64 = 9;
    arguments[3].kind = VALUE_REAL;
    arguments[3].val = std::nan("");
    VM::Exec(code.get(), holder, holder, &result, locals, kArguments, arguments, 0);
    g_pServer = nullptr;
    ProgramRun run{{KindOf(result), 0, Code_Error_Occured, LastErrorReport()}, {}, loopfix::Exits().size()};
    std::memcpy(&run.outcome.bits, &result.v64, 8);
    for (int k = 0; k < kAllLocals + kMembers; ++k) {
        const RValue* cell = k < kAllLocals ? locals->InternalReadZZVar(100000 + k)
                                            : holder->InternalReadZZVar(100000 + k - kAllLocals);
        if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) {
            run.locals.emplace_back(VALUE_UNSET, 0);
            continue;
        }
        uint64_t bits;
        std::memcpy(&bits, &cell->v64, 8);
        run.locals.emplace_back(KindOf(*cell), bits);
    }
    FREE_RValue(&result);
    ZZObjectBase::Free(locals, false);
    ZZObjectBase::Free(holder, false);
    return run;
}

// Sums and products of two NaNs of opposite signs, and of a NaN and a number,
// into locals 2..5 and as the result, over locals, constants and stack entries:
// the left operand's NaN is kept wherever the operation runs.
const char* const kNaNPairs =
    "push.d -nan\nconv.d.v\npop.v.v local.100000\n"
    "push.d nan\nconv.d.v\npop.v.v local.100001\n"
    "pushloc.v local.100000\npushloc.v local.100001\nmul.v.v\npop.v.v local.100002\n"
    "pushloc.v local.100001\npushloc.v local.100000\nadd.v.v\npop.v.v local.100003\n"
    "pushloc.v local.100000\npush.d nan\nmul.d.v\npop.v.v local.100004\n"
    "push.d -nan\npush.d 2\nadd.d.d\npush.d nan\nmul.d.d\nconv.d.v\npop.v.v local.100005\n"
    "pushloc.v local.100001\npushloc.v local.100000\nmul.v.v\nret.v\n";

// Programs of the forms the generator reaches only rarely: an int32, a double
// or a variable computed on the stack, compared with a constant or a local, for
// each comparison and both branch senses.
std::vector<std::string> FormPrograms() {
    std::vector<std::string> programs{kNaNPairs};
    // Each arithmetic rule over a local and a local, a double or an int32,
    // written into a local.
    std::string rules;
    for (const char* op : {"add", "sub", "mul", "div", "mod", "rem"})
        for (const char* right : {"pushloc.v local.100005\n%s.v.v", "push.d 2.5\n%s.d.v", "push.i 3\n%s.i.v"}) {
            char line[64];
            std::snprintf(line, sizeof line, right, op);
            rules += std::string("pushloc.v local.100000\n") + line + "\npop.v.v local.100002\n";
        }
    // The same over two operands each computed on the stack.
    for (const char* op : {"add", "sub", "mul", "div", "mod", "rem"})
        rules += std::string("pushloc.v local.100000\npush.d 1.5\nadd.d.v\npushloc.v local.100005\npush.i 2\nmul.i.v\n") +
                 op + ".v.v\npop.v.v local.100002\n";
    programs.push_back(rules + "pushloc.v local.100002\nret.v\n");
    // A counted loop that goes on while its counter equals a bound, by a true
    // and by a false answer (no generated loop goes on while equal).
    for (const char* test : {"push.i 2\ncmp.i.v eq\nbt", "push.d 2\ncmp.d.v ne\nbf"})
        programs.push_back(std::string("push.d 1\nconv.d.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100002\n"
                                       "again:\npushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
                                       "pushloc.v local.100000\npush.d 1\nadd.d.v\npop.v.v local.100000\n"
                                       "pushloc.v local.100000\n") +
                           test + " again\npushloc.v local.100002\nret.v\n");
    // Counted loops tested against a bound held in a local, for each comparison
    // that branches back: up to the bound, down to it, and on while equal to it.
    struct BoundLoop {
        const char* start;
        const char* step;
        const char* bound;
        const char* test;
    };
    const BoundLoop boundLoops[] = {
        {"0", "add", "4.5", "cmp.v.v lt\nbt"}, {"0", "add", "3", "cmp.v.v le\nbt"},
        {"0", "add", "5", "cmp.v.v ne\nbt"},   {"0", "add", "3", "cmp.v.v gt\nbf"},
        {"6", "sub", "2", "cmp.v.v gt\nbt"},   {"6", "sub", "2.5", "cmp.v.v ge\nbt"},
        {"1", "add", "2", "cmp.v.v eq\nbt"},   {"1", "add", "2", "cmp.v.v ne\nbf"},
    };
    for (const BoundLoop& l : boundLoops)
        programs.push_back(std::string("push.d ") + l.start + "\nconv.d.v\npop.v.v local.100000\npush.d " + l.bound +
                           "\nconv.d.v\npop.v.v local.100001\npush.d 0\nconv.d.v\npop.v.v local.100002\n"
                           "again:\npushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
                           "pushloc.v local.100000\npush.d 1\n" + l.step + ".d.v\npop.v.v local.100000\n"
                           "pushloc.v local.100000\npushloc.v local.100001\n" + l.test + " again\n"
                           "pushloc.v local.100002\nret.v\n");
    int label = 0;
    for (const char* cmp : {"lt", "le", "eq", "ne", "ge", "gt"}) {
        std::string text = "push.d 0\nconv.d.v\npop.v.v local.100000\n";
        for (const char* values : {"1.5 2 3.5", "2 1 3", "0.5 0.5 1", "nan 1 1"}) {
            double a, b, c;
            std::sscanf(values, "%lf %lf %lf", &a, &b, &c);
            const auto num = [](double v) { return v != v ? std::string("nan") : std::to_string(v); };
            for (const char* type : {"d", "i"}) {
                const bool real = type[0] == 'd';
                if (!real && a != a) continue;
                const auto lit = [&](double v) { return real ? num(v) : std::to_string(static_cast<int>(v)); };
                const std::string skip = "F" + std::to_string(label++);
                text += std::string("push.") + type + " " + lit(a) + "\npush." + type + " " + lit(b) + "\nadd." + type + "." +
                        type + "\npush." + type + " " + lit(c) + "\ncmp." + type + "." + type + " " + cmp + "\n" +
                        (label % 2 == 0 ? "bt " : "bf ") + skip +
                        "\npushloc.v local.100000\npush.d 1\nadd.d.v\npop.v.v local.100000\n" + skip + ":\n";
            }
        }
        // A variable computed on the stack met by a double, an int32 or a local.
        for (const char* right : {"push.d 2.5\ncmp.d.v ", "push.i 3\ncmp.i.v ", "pushloc.v local.100000\ncmp.v.v "}) {
            const std::string skip = "F" + std::to_string(label++);
            text += std::string("push.d 2\nconv.d.v\npushloc.v local.100000\nadd.v.v\n") + right + cmp + "\n" +
                    (label % 2 == 0 ? "bt " : "bf ") + skip +
                    "\npushloc.v local.100000\npush.d 1\nadd.d.v\npop.v.v local.100000\n" + skip + ":\n";
        }
        programs.push_back(text + "pushloc.v local.100000\nret.v\n");
    }
    return programs;
}

class RandomProgramsTest : public loopfix::LoopTest {
protected:
    RandomProgramsTest() : LoopTest(false) {}
};

TEST_F(RandomProgramsTest, ReleaseAndCheckedLoopsAgreeBitForBit) {
    int errors = 0;
    int failures = 0;
    for (uint32_t seed = 1; seed <= kPrograms && failures < 5; ++seed) {
        const std::string text = Generator(seed).Program();
        const ProgramRun fast = RunIn(text, true);
        const ProgramRun checked = RunIn(text, false);
        const bool same = fast.outcome.kind == checked.outcome.kind && fast.outcome.bits == checked.outcome.bits &&
                          fast.outcome.error == checked.outcome.error &&
                          fast.outcome.report == checked.outcome.report && fast.locals == checked.locals && fast.exits == checked.exits;
        if (!same) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": kinds " << fast.outcome.kind << "/" << checked.outcome.kind
                          << " bits " << fast.outcome.bits << "/" << checked.outcome.bits << " errors "
                          << fast.outcome.error << "/" << checked.outcome.error << "\nreports:\n"
                          << fast.outcome.report << "\n--\n" << checked.outcome.report << "\nprogram:\n" << text;
        }
        if (checked.outcome.error) ++errors;
    }
    for (const std::string& text : FormPrograms()) {
        const ProgramRun fast = RunIn(text, true);
        const ProgramRun checked = RunIn(text, false);
        EXPECT_FALSE(checked.outcome.error) << text;
        EXPECT_TRUE(fast.outcome.kind == checked.outcome.kind && fast.outcome.bits == checked.outcome.bits &&
                    fast.locals == checked.locals)
            << text;
    }
    // The mix must reach errors and also programs that finish.
    EXPECT_GT(errors, 100);
    EXPECT_LT(errors, 1100);
}

TEST_F(RandomProgramsTest, SumsAndProductsKeepTheLeftNaN) {
    constexpr uint64_t kNegNaN = 0xfff8000000000000u;
    constexpr uint64_t kNaN = 0x7ff8000000000000u;
    for (const bool release : {true, false}) {
        const ProgramRun run = RunIn(kNaNPairs, release);
        EXPECT_EQ(run.outcome.bits, kNaN) << release;
        const uint64_t expected[] = {kNegNaN, kNaN, kNegNaN, kNegNaN};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(run.locals[2 + k].first, uint32_t{VALUE_REAL}) << release << " local " << 2 + k;
            EXPECT_EQ(run.locals[2 + k].second, expected[k]) << release << " local " << 2 + k;
        }
    }
}

// The translated kinds a program's code holds after conversion (with a member
// of self read as an operation's operand).
std::set<int> TranslatedKinds(const std::string& text) {
    auto code = codefix::MakeCode(vqasm::Assemble(text).words, 0, kAllLocals + 1);
    VMBuffer* buffer = code->m_pVM;
    buffer->convertBuffer();
    const void* const* where = VMFastOpCode();
    std::set<int> kinds;
    for (int32_t i = 0; i < buffer->m_instructionCount; ++i) {
        for (int k = VMF_TAC_BEFORE + 1; k < VMF_COUNT; ++k)
            if (buffer->m_pFastOps[i].code == where[k]) kinds.insert(k);
        if (buffer->m_pFastOps[i].code == where[VMF_SelfOperand]) kinds.insert(VMF_SelfOperand);
    }
    return kinds;
}

TEST_F(RandomProgramsTest, EveryTranslatedKindIsMadeByTheTestPrograms) {
    std::set<int> made;
    for (uint32_t seed = 1; seed <= kPrograms; ++seed)
        for (int k : TranslatedKinds(Generator(seed).Program())) made.insert(k);
    for (const std::string& text : FormPrograms())
        for (int k : TranslatedKinds(text)) made.insert(k);
    // Updates of a global and of members of holders held in a global or in a
    // member of self, whose results the member tests compare (these programs
    // have no globals and no holders in members).
    for (int k : TranslatedKinds("pushglb.v global.100000\npush.d 1\nadd.d.v\npop.v.v global.100000\n"
                                 "pushglb.v global.100000\npush.i 1\nsub.i.v\npop.v.v global.100000\n"
                                 "pushglb.v global.100000\npush.v stackobj.100001\npush.d 1\nadd.d.v\n"
                                 "pushglb.v global.100000\npop.v.v stackobj.100001\n"
                                 "pushglb.v global.100000\npush.v stackobj.100001\npush.d 1\nsub.d.v\n"
                                 "pushglb.v global.100000\npop.v.v stackobj.100001\n"
                                 "push.v self.100000\npush.v stackobj.100001\npush.d 1\nadd.d.v\n"
                                 "push.v self.100000\npop.v.v stackobj.100001\n"
                                 "push.v self.100000\npush.v stackobj.100001\npush.d 1\nsub.d.v\n"
                                 "push.v self.100000\npop.v.v stackobj.100001\nexit\n"))
        made.insert(k);
    for (int k = VMF_TAC_BEFORE + 1; k < VMF_COUNT; ++k) EXPECT_TRUE(made.count(k) != 0) << "kind " << k;
    EXPECT_TRUE(made.count(VMF_SelfOperand) != 0);
}

}  // namespace
