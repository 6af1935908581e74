// What the readers of the frames (the call stack built-ins, the error report's
// trace, the debugger's call stack, exceptions unwinding, the release of a
// stopped stack) see of calls made by the release loop: each caller's code,
// place, self and arguments, and the caller's state a return brings back.
#include "calls_fixture.h"
#include "profile_spans.h"

#include "core/game_globals.h"
#include "debug/dbg_values.h"
#include "debug/dbg_wire.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "vm/call_stack_text.h"
#include "vm/error.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace callfix;

// The code names that a reader lists, innermost first, as "name" or
// "name(arguments)" where it shows the arguments.
using Listing = std::vector<std::string>;

Listing g_seen;
std::function<Listing()> g_reader;
inline void F_Look(RValue&, CInstance*, CInstance*, int, RValue*) { g_seen = g_reader(); }

// The call stack the built-ins report.
Listing CallStackNames() {
    Listing out;
    for (const VMCallStackEntry& e : VM_CallStackEntries()) out.push_back(e.name != nullptr ? e.name : "?");
    return out;
}

// The stack an error report describes.
Listing ReportNames() {
    ErrorReportContext context;
    g_pfnDescribeExec(g_pCurrentExec, context);
    Listing out;
    for (const ErrorStackEntry& e : context.stack) out.push_back(e.name != nullptr ? e.name : "?");
    return out;
}

// The debugger's call stack of the paused game: each frame's code by its
// identity, and its arguments (reals, self and other instances, no locals).
class DebuggerView {
public:
    explicit DebuggerView(std::vector<std::pair<const VMBuffer*, std::string>> codes) : m_codes(std::move(codes)) {}

    Listing operator()() const {
        DbgWriter request;
        request.S32(64);  // the call stack alone
        DbgWriter reply;
        const bool paused = Run_Paused;
        Run_Paused = true;
        DbgReader in(request.m_bytes.data(), request.m_bytes.size());
        Debug_GetUpdate(in, reply);
        Run_Paused = paused;
        m_at = reply.m_bytes.data();
        // Paused, memory figures, the running code, its place, self, other, no
        // locals and no instance variables.
        Skip(4 + 4 + 8);
        const uint64_t running = U64();
        Skip(4 + 4 + 4);
        EXPECT_EQ(U32(), 0u);
        EXPECT_EQ(U32(), 0u);
        Listing out{NameOf(running) + Arguments()};
        const uint32_t frames = U32();
        for (uint32_t i = 0; i < frames; ++i) {
            const uint64_t code = U64();
            Skip(4 + 4 + 4);  // place, self, other
            out.push_back(NameOf(code) + Arguments());
            EXPECT_EQ(U32(), 0u);  // the callers have no locals
        }
        return out;
    }

private:
    uint32_t U32() const {
        uint32_t v;
        std::memcpy(&v, m_at, 4);
        m_at += 4;
        return v;
    }
    uint64_t U64() const {
        uint64_t v;
        std::memcpy(&v, m_at, 8);
        m_at += 8;
        return v;
    }
    void Skip(size_t n) const { m_at += n; }
    std::string Arguments() const {
        const uint32_t count = U32();
        std::string text = "(";
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(U32(), static_cast<uint32_t>(VALUE_REAL));
            double d;
            std::memcpy(&d, m_at, 8);
            m_at += 8;
            text += (i == 0 ? "" : ",") + std::to_string(static_cast<int>(d));
        }
        return text + ")";
    }
    std::string NameOf(uint64_t identity) const {
        for (const auto& [buffer, name] : m_codes)
            if (Debug_CodeIdentity(buffer) == identity) return name;
        return "?";
    }

    std::vector<std::pair<const VMBuffer*, std::string>> m_codes;
    mutable const uint8_t* m_at = nullptr;
};

class FrameWalks : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        Function_Add("look", F_Look, 0, true);
        m_symbols["look"] = the_numb - 1;
        m_self = AddInstance(100001, 0);
        m_other = AddInstance(100002, 0);
    }
    void TearDown() override {
        g_reader = nullptr;
        g_seen.clear();
        CallTest::TearDown();
    }

    const VMBuffer* BufferOf(const char* name) const {
        return Script_Main_items[static_cast<size_t>(m_symbols.at(name) - FUNCTION_ID_SCRIPT_BASE)]->m_code->m_pVM;
    }
    RValue RunHere(const std::string& text) { return Run(text, m_self, m_other); }

    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
};

// Profiling on for a scope (`on`), its spans counted: the frames of calls made
// while it is on carry their spans, and each reader walks them as any other.
class Profiling {
public:
    explicit Profiling(bool on) { g_bProfile = on; }
    ~Profiling() { EXPECT_TRUE(profile_spans::Counted::Balanced()) << "every span opened is closed"; }
    Profiling(const Profiling&) = delete;
    Profiling& operator=(const Profiling&) = delete;

private:
    profile_spans::Counted m_spans;
};
std::string ProfilingTrace(bool on) { return on ? "profiling" : "not profiling"; }

// Pushes argument n of the running frame, as the arg built-in reads it.
std::string OwnArg(int n) { return "push.d " + std::to_string(n) + "\nconv.d.v\ncall.i arg #1\n"; }

// Every reader sees the chain of callers, each with its own arguments where it
// shows them, and the returns give each caller its arguments back (in both
// loops, the checked one entering its calls its own way).
TEST_F(FrameWalks, EachReaderSeesTheCallersOfACallChain) {
    // leaf(c) looks, mid(b) calls leaf(b + 1), top(a, t) calls mid(a + t); each
    // gives back its callee's result plus its own arguments, read after the
    // call returned.
    AddScript("leaf", "call.i look #0\npopz.v\n" + OwnArg(0) + "ret.v", 1);
    AddScript("mid", OwnArg(0) + "push.d 1\nconv.d.v\nadd.v.v\ncall.i leaf #1\n" + OwnArg(0) + "add.v.v\nret.v", 1);
    AddScript("top",
              OwnArg(1) + OwnArg(0) + "add.v.v\ncall.i mid #1\n" + OwnArg(0) + "add.v.v\n" + OwnArg(1) +
                  "add.v.v\nret.v",
              2);
    const char* const outer = "push.d 20\nconv.d.v\npush.d 3\nconv.d.v\ncall.i top #2\nret.v";
    struct Case {
        const char* reader;
        std::function<Listing()> read;
        Listing expected;
    };
    const Listing names{"leaf", "mid", "top", "<code>"};
    const Case cases[] = {
        {"call stack", CallStackNames, names},
        {"error report", ReportNames, names},
        {"debugger",
         DebuggerView({{BufferOf("leaf"), "leaf"}, {BufferOf("mid"), "mid"}, {BufferOf("top"), "top"}}),
         {"leaf(24)", "mid(23)", "top(3,20)", "?()"}},
    };
    for (const bool checked : {false, true}) {
        for (const bool profiling : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.reader) + (checked ? " (checked loop), " : ", ") +
                             ProfilingTrace(profiling));
                // The debugger's presence makes the loop the checked one.
                alignas(DbgServer) static unsigned char server[sizeof(DbgServer)] = {};
                g_pServer = checked ? reinterpret_cast<DbgServer*>(&server) : nullptr;
                g_reader = c.read;
                g_seen.clear();
                const Profiling profiled(profiling);
                RValue r = RunHere(outer);
                g_pServer = nullptr;
                // leaf 24, mid 24 + 23, top 47 + 3 + 20.
                EXPECT_EQ(r.val, 70);
                Listing seen = g_seen;
                // The outermost code is named by the record alone.
                if (!seen.empty() && c.expected.back() == "<code>") seen.back() = "<code>";
                EXPECT_EQ(seen, c.expected);
            }
        }
    }
}

// A recursion deep enough to move the stack to a larger block: the frames keep
// their links, every reader walks them all, and each return finds its
// caller's arguments where the block now is.
TEST_F(FrameWalks, ReadersFollowFramesThatMovedWithTheStack) {
    constexpr int kDepth = 3000;
    AddScript("deep",
              OwnArg(0) + "push.d 0\nconv.d.v\ncmp.v.v le\nbf more\ncall.i look #0\npopz.v\n" + OwnArg(0) +
                  "ret.v\nmore:\n" + OwnArg(0) + "push.d 1\nconv.d.v\nsub.v.v\ncall.i deep #1\npopz.v\n" +
                  OwnArg(0) + "ret.v",
              1);
    const std::string outer = "push.d " + std::to_string(kDepth) + "\nconv.d.v\ncall.i deep #1\nret.v";
    struct Case {
        const char* reader;
        std::function<Listing()> read;
        size_t entries;   // the count it lists
        std::string nth;  // its entry at kDepth / 2
    };
    const Case cases[] = {
        {"call stack", CallStackNames, kDepth + 2, "deep"},
        {"error report", ReportNames, kDepth + 2, "deep"},
        // The debugger lists at most 100 callers.
        {"debugger", DebuggerView({{BufferOf("deep"), "deep"}}), 101, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        g_reader = c.read;
        g_seen.clear();
        RValue r = RunHere(outer);
        EXPECT_EQ(r.val, kDepth);
        ASSERT_EQ(g_seen.size(), c.entries);
        EXPECT_EQ(g_seen[0], c.nth.empty() ? "deep(0)" : "deep");
        if (c.nth.empty()) {
            EXPECT_EQ(g_seen[1], "deep(1)");
            EXPECT_EQ(g_seen[100], "deep(100)");
        } else {
            EXPECT_EQ(g_seen[kDepth / 2], c.nth);
            EXPECT_EQ(g_seen[kDepth], "deep");
        }
    }
}

// A throw three calls down is caught by the code that called the chain: the
// search finds its handler through the frames, and the unwinding gives each
// caller back its self and arguments.
TEST_F(FrameWalks, AThrowUnwindsToTheCallersHandlerWithItsArguments) {
    AddScript("leaf", "push.d 6\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i", 1);
    AddScript("mid", OwnArg(0) + "call.i leaf #1\nret.v", 1);
    AddScript("top",
              "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n" +
                  OwnArg(1) + "  call.i mid #1\n  ret.v\n"
                              "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n" +
                  OwnArg(1) + "add.v.v\n" + OwnArg(0) + "add.v.v\n  call.i rec #0\n  popz.v\n  ret.v\n",
              2);
    for (const bool profiling : {false, true}) {
        SCOPED_TRACE(ProfilingTrace(profiling));
        ClearRecords();
        const Profiling profiled(profiling);
        RValue r = RunHere("push.d 20\nconv.d.v\npush.d 3\nconv.d.v\ncall.i top #2\nret.v");
        // The thrown 6 (left by the catch's finish) and top's own 20 and 3.
        EXPECT_EQ(r.val, 29);
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0].self, m_self);
        EXPECT_EQ(g_records[0].other, m_other);
        EXPECT_EQ(g_records[0].frameArgCount, 2);
    }
}

// An error three calls down stops the record: the release of its stack walks
// the frames and frees each one's arguments and entries.
TEST_F(FrameWalks, AStoppedChainReleasesTheArgumentsOfEveryFrame) {
    ZZCreateString(&g_held, "held");
    AddScript("leaf", "call.i held #0\ncall.i boom #0\npopz.v\nexit.i", 1);
    AddScript("mid", "call.i held #0\ncall.i held #0\ncall.i leaf #1\nret.v", 1);
    AddScript("top", "call.i held #0\ncall.i mid #1\nret.v", 2);
    for (const bool profiling : {false, true}) {
        SCOPED_TRACE(ProfilingTrace(profiling));
        const Profiling profiled(profiling);
        const std::string message =
            ErrorOf("call.i held #0\ncall.i held #0\ncall.i held #0\ncall.i top #2\nret.v", m_self);
        EXPECT_NE(message.find("boom failed"), std::string::npos) << message;
        EXPECT_EQ(g_held.pRefString->m_refCount, 1);
    }
}

}  // namespace
