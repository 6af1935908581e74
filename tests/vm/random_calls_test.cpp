// Seeded random programs of script calls, each run in the release loop and in
// the checked (debug) loop: the result, whether an error stopped the code and
// the error report must agree bit for bit. Each program is a chain of scripts
// in which a script calls only those after it (so every program ends), deeper
// than the release loop keeps windows of cells for; the calls give more, as
// many or fewer arguments than the callee declares (one not given: an error
// where it is used), from call sites inside counted loops and conditions, with
// their results used or dropped, and the scripts keep locals across their calls
// (one read before it is set: an error), return a value, exit early or run off
// their end.
#include "calls_fixture.h"
#include "core/builtin_variables.h"
#include "debug/debug_server.h"
#include "program_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace callfix;

constexpr int kScripts = 20;
constexpr int kLocals = 3;        // local.100000 .. 100002 take values
constexpr int kCounter = 100003;  // a loop's counter, which nothing else writes
constexpr uint32_t kPrograms = 400;

struct ScriptText {
    std::string text;
    int args;
};

class CallsGenerator : progtext::ProgramText {
public:
    explicit CallsGenerator(uint32_t seed) : ProgramText(seed) {
        for (int& n : m_declared) n = Pick(4);
    }

    // Script i's text; it calls only scripts i + 1 .. kScripts - 1.
    ScriptText Script(int i) {
        m_text.clear();
        m_self = i;
        m_sites = 0;
        // Most locals are set first, from constants and arguments.
        for (int k = 0; k < kLocals; ++k)
            if (Chance(98)) {
                Leaf(false);
                Emit("pop.v.v local." + std::to_string(100000 + k));
            }
        const int statements = 2 + Pick(5);
        for (int s = 0; s < statements; ++s) Statement(false);
        switch (Pick(30)) {
        case 0: Emit("exit.i"); break;
        case 1:
        case 2: break;  // runs off its end
        default:
            Expr(0);
            Emit("ret.v");
        }
        return {m_text, m_declared[i]};
    }

    // The outermost code: a call of the first script with some arguments.
    std::string Main() {
        m_text.clear();
        m_self = -1;
        m_sites = 0;
        const int given = Given(0);
        for (int k = 0; k < given; ++k) Leaf(false);
        Emit("call.i r0 #" + std::to_string(given));
        Emit("ret.v");
        return m_text;
    }

private:
    // How many arguments a call of the script gives: mostly at least those it
    // declares.
    int Given(int callee) { return Chance(96) ? m_declared[callee] + Pick(2) : Pick(4); }

    // Pushes a variable that needs no call (a local only when `locals`).
    void Leaf(bool locals = true) {
        static const char* const kReals[] = {"0", "1", "-1", "2.5", "0.5", "3", "-7.25", "nan", "1e300"};
        const int declared = m_self >= 0 ? m_declared[m_self] : 0;
        if (Chance(20) && (declared > 0 || Chance(3))) {
            // An argument: mostly one the script declares, else one that may not be given.
            const int k = declared > 0 && Chance(98) ? Pick(declared) : Pick(4);
            Emit("push.v arg." + std::to_string(g_nStartGlobalVariables + 2 + k));
        } else if (locals && Chance(45)) {
            // A local, set or not yet.
            Emit("pushloc.v local." + std::to_string(100000 + Pick(kLocals)));
        } else if (Chance(50)) {
            Emit(std::string("push.d ") + kReals[Pick(9)] + "\nconv.d.v");
        } else {
            Emit("push.i " + std::to_string(Pick(9) - 4) + "\nconv.i.v");
        }
    }

    // Pushes a variable: a leaf, a sum, difference or product, or a call.
    void Expr(int depth) {
        if (depth < 3 && m_self >= 0 && m_self + 1 < kScripts && m_sites < 2 && Chance(30)) {
            Call(depth);
            return;
        }
        if (depth < 3 && Chance(35)) {
            Expr(depth + 1);
            Expr(depth + 1);
            static const char* const kOps[] = {"add.v.v", "sub.v.v", "mul.v.v"};
            Emit(kOps[Pick(3)]);
            return;
        }
        Leaf();
    }

    // A call of one of the next few scripts with 0 to 3 arguments.
    void Call(int depth) {
        ++m_sites;
        const int callee = m_self + 1 + Pick(std::min(3, kScripts - 1 - m_self));
        const int given = Given(callee);
        for (int k = 0; k < given; ++k) Expr(depth + 1);
        Emit("call.i r" + std::to_string(callee) + " #" + std::to_string(given));
    }

    void Assign() {
        Expr(0);
        Emit("pop.v.v local." + std::to_string(100000 + Pick(kLocals)));
    }

    void Statement(bool inLoop) {
        const int what = Pick(10);
        if (what == 0 && !inLoop) {
            // A counted loop of a few statements, three times round.
            const std::string top = Label();
            const std::string counter = "local." + std::to_string(kCounter);
            Emit("push.d 0\nconv.d.v\npop.v.v " + counter);
            Emit(top + ":");
            const int body = 1 + Pick(3);
            for (int s = 0; s < body; ++s) Statement(true);
            Emit("pushloc.v " + counter + "\npush.d 1\nadd.d.v\npop.v.v " + counter);
            Emit("pushloc.v " + counter + "\npush.d 3\ncmp.d.v lt\nbt " + top);
        } else if (what == 1) {
            // A condition on a variable, skipping an assignment or an exit.
            const std::string skip = Label();
            Expr(1);
            Emit("push.d 1\ncmp.d.v lt\nbf " + skip);
            if (Chance(30) && !inLoop)
                Emit("exit.i");
            else
                Assign();
            Emit(skip + ":");
        } else if (what == 2 && m_self >= 0 && m_self + 1 < kScripts && m_sites < 2) {
            // A call whose result is dropped.
            Call(1);
            Emit("popz.v");
        } else {
            Assign();
        }
    }

    int m_declared[kScripts] = {};  // the arguments each script declares
    int m_self = -1;
    int m_sites = 0;  // call sites written in the script so far
};

// Zeroed and of the server's size: a stop reads its (absent) connection.
alignas(DbgServer) unsigned char g_fakeServerStorage[sizeof(DbgServer)] = {};

struct CallsOutcome {
    uint32_t kind;
    uint64_t bits;
    bool error;
    std::string report;
};

class RandomCalls : public CallTest {
protected:
    // Replaces the scripts with those of the seed's program.
    std::string Build(uint32_t seed) {
        for (CScript* s : Script_Main_items) delete s;
        Script_Main_items.clear();
        Script_Main_number = 0;
        CallsGenerator g(seed);
        std::vector<ScriptText> texts(kScripts);
        for (int i = 0; i < kScripts; ++i) texts[static_cast<size_t>(i)] = g.Script(i);
        // Added last first: a script's text names the ids of those it calls.
        // Their ids follow the order they are added in, which the names hide.
        for (int i = kScripts - 1; i >= 0; --i) {
            const std::string name = "r" + std::to_string(i);
            AddScript(name.c_str(), texts[static_cast<size_t>(i)].text, texts[static_cast<size_t>(i)].args, kLocals + 1);
        }
        m_program.clear();
        for (int i = 0; i < kScripts; ++i) m_program += "r" + std::to_string(i) + ":\n" + texts[static_cast<size_t>(i)].text;
        return g.Main();
    }

    CallsOutcome RunIn(const std::string& main, bool release) {
        ResetShownErrors();
        Code_Error_Occured = false;
        g_pServer = release ? nullptr : reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
        RValue result = Undef();
        std::string thrown;
        try {
            result = Run(main);
        } catch (const ZZVQLException& e) {
            // An error that no script catches leaves the code as a script exception.
            thrown = e.Message();
        }
        g_pServer = nullptr;
        CallsOutcome o{KindOf(result), 0, Code_Error_Occured, thrown + LastErrorReport()};
        std::memcpy(&o.bits, &result.v64, 8);
        FREE_RValue(&result);
        return o;
    }

    std::string m_program;
};

TEST_F(RandomCalls, ReleaseAndCheckedLoopsAgreeBitForBit) {
    int errors = 0;
    int failures = 0;
    for (uint32_t seed = 1; seed <= kPrograms && failures < 5; ++seed) {
        const std::string main = Build(seed);
        const CallsOutcome fast = RunIn(main, true);
        const CallsOutcome checked = RunIn(main, false);
        const bool same = fast.kind == checked.kind && fast.bits == checked.bits && fast.error == checked.error &&
                          fast.report == checked.report;
        if (!same) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": kinds " << fast.kind << "/" << checked.kind << " bits "
                          << fast.bits << "/" << checked.bits << " errors " << fast.error << "/" << checked.error
                          << "\nreports:\n"
                          << fast.report << "\n--\n"
                          << checked.report << "\nmain:\n"
                          << main << "scripts:\n"
                          << m_program;
        }
        if (checked.error) ++errors;
    }
    // The mix must reach errors and also programs that finish.
    EXPECT_GT(errors, 40);
    EXPECT_LT(errors, 360);
}

}  // namespace
