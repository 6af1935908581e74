// The remote debugger over a loopback connection: a small client in the test
// speaks the packet framing to a game built by the test-data builder, while the
// main thread serves the debugger as the frame loop would.
#include "runtime_fixture.h"

#include "assembler.h"
#include "core/array.h"
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "debug/dbg_values.h"
#include "debug/dbg_wire.h"
#include "debug/debug_commands.h"
#include "debug/debug_pending.h"
#include "debug/debug_server.h"
#include "instance/instance.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_stack_queue.h"
#include "io/ds_tables.h"
#include "object_writer.h"
#include "runner/frame_loop.h"
#include "room_writer.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/script.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian building and reading of packet bodies.
struct Body {
    Bytes b;
    Body& U32(uint32_t v) { return Put(&v, 4); }
    Body& S32(int32_t v) { return Put(&v, 4); }
    Body& U64(uint64_t v) { return Put(&v, 8); }
    Body& F64(double v) { return Put(&v, 8); }
    Body& Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size() + 1));
        Put(s.c_str(), s.size() + 1);
        return *this;
    }
    Body& Put(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

struct Cursor {
    const Bytes& b;
    size_t at = 0;
    template <typename T>
    T Get() {
        T v{};
        if (at + sizeof v > b.size()) throw std::runtime_error("reply too short");
        std::memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    std::string Text() {
        const uint32_t n = U32();
        if (n == 0 || at + n > b.size()) throw std::runtime_error("bad text");
        std::string s(reinterpret_cast<const char*>(b.data() + at), n - 1);
        at += n;
        return s;
    }
};

// The client side of the connection: connect, handshake, requests and replies.
class DebugClient {
public:
    ~DebugClient() { Close(); }
    bool Connect(int port, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            m_fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                timeval tv{10, 0};
                setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                Bytes greeting = ReadExactly(18);
                if (greeting.size() != 18) return false;
                Body answer;
                answer.U32(0x56514331u).U32(0x7A7A436Cu).U32(16).U32(0);
                SendAll(answer.b);
                return ReadExactly(12).size() == 12;
            }
            close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    void Send(uint32_t command, const Bytes& body) {
        Body p;
        p.U32(kDbgMagic).U32(44).U32(static_cast<uint32_t>(16 + body.size())).U32(command);
        p.Put(body.data(), body.size());
        SendAll(p.b);
    }
    // One reply: magic, length, then the rest; empty on a timeout.
    Bytes Receive() {
        Bytes head = ReadExactly(8);
        if (head.size() != 8) return {};
        uint32_t length;
        std::memcpy(&length, head.data() + 4, 4);
        if (length < 8) return head;
        Bytes rest = ReadExactly(length - 8);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }
    Bytes Request(uint32_t command, const Bytes& body) {
        Send(command, body);
        return Receive();
    }
    // True when no byte arrives within the time.
    bool Silent(int milliseconds) {
        timeval tv{0, milliseconds * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t byte;
        const ssize_t got = recv(m_fd, &byte, 1, 0);
        timeval back{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
        return got <= 0;
    }

private:
    void SendAll(const Bytes& b) {
        size_t sent = 0;
        while (sent < b.size()) {
            const ssize_t n = send(m_fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    Bytes ReadExactly(size_t n) {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(m_fd, out.data() + got, n - got, 0);
            if (r <= 0) return {};
            got += static_cast<size_t>(r);
        }
        return out;
    }
    int m_fd = -1;
};

// Assembles code whose variable and function names count as 0 (the debugger
// patches them, and the game's code loader resolves them).
vqasm::Program AssembleNamed(const std::string& text) {
    vqasm::SymbolTable symbols;
    for (int tries = 0; tries < 50; ++tries) {
        try {
            return vqasm::Assemble(text, symbols);
        } catch (const vqasm::AssemblyError& e) {
            const std::string what = e.what();
            const std::string marker = "known name: ";
            const size_t at = what.find(marker);
            if (at == std::string::npos) throw;
            symbols[what.substr(at + marker.size())] = 0;
        }
    }
    throw std::runtime_error("too many names");
}

Bytes Code(const std::string& text) {
    const vqasm::Program p = AssembleNamed(text);
    Bytes out(p.words.size() * 4);
    std::memcpy(out.data(), p.words.data(), out.size());
    return out;
}

// Steps over a debug value / an object reference in a reply.
void SkipValue(Cursor& c) {
    const uint32_t kind = c.U32();
    switch (kind & 0x0FFFFFFFu) {
    case 0: case 13: c.F64(); break;
    case 1: c.Text(); break;
    case 2: case 3: case 10: case 15: c.U64(); break;
    case 6: c.U64(); c.S32(); break;
    case 7: c.S32(); break;
    default: break;
    }
}

// The game's debugger port for this test binary: the first port from a place
// of this process's own, below the range the system hands out to outgoing
// connections, that nothing was bound to when the binary first asked, so that
// binaries running at once do not share one (the client of one would talk to
// the other's game).
int TestPort() {
    static const int port = [] {
        const int first = 20000 + static_cast<int>(getpid() % 2400) * 5;
        for (int p = first; p < first + 200; ++p) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (free) return p;
        }
        return first;
    }();
    return port;
}

Bytes Words(std::initializer_list<uint32_t> words) {
    Body b;
    for (uint32_t w : words) b.U32(w);
    return b.b;
}

class DebuggerTest : public RuntimeTest {
protected:
    void TearDown() override {
        m_client.Close();
        // The server notices the closed connection.
        for (int i = 0; i < 20 && g_pServer != nullptr && g_bDebuggerConnected; ++i) {
            TickDebugger();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        RuntimeTest::TearDown();
    }

    // Starts the game with the debugger on; the client connects and sends its
    // breakpoints (which the start waits for), then `during` runs on the client
    // while the start goes on.
    bool StartDebugged(vqgame::GameWriter& w, const std::function<void(DebugClient&)>& during = {},
                       const std::function<Bytes()>& breakpoints = {}, const std::string& extra = "") {
        w.Header().debugByte = 0;
        w.Header().debuggerPort = static_cast<uint32_t>(TestPort());
        std::atomic<bool> connected{false};
        std::thread client([&] {
            if (!m_client.Connect(TestPort(), 20)) {
                // Lets the start go on without a debugger, so that the test fails.
                bDebug_GotBreakpoints = true;
                g_bWaitForDebuggerConnect = false;
                return;
            }
            connected = true;
            m_client.Send(eNC_Breakpoints, breakpoints ? breakpoints() : Words({0}));
            if (during) during(m_client);
        });
        const bool started = StartGame(w, extra);
        client.join();
        return started && connected;
    }

    // One request while the main thread serves the debugger.
    Bytes Exchange(uint32_t command, const Bytes& body) {
        auto reply = std::async(std::launch::async, [&] { return m_client.Request(command, body); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until)
            TickDebugger();
        return reply.get();
    }

    static vqgame::GameWriter SmallGame() {
        vqgame::GameWriter w;
        w.AddScript("noop", w.AddCode("vql_Script_noop", "exit"));
        return w;
    }

    DebugClient m_client;
};

// ---- value encoding ----

TEST(DebuggerValues, EncodingsOfScriptValues) {
    struct Case {
        const char* what;
        std::function<void(RValue&)> make;
        Bytes expected;
    };
    auto f64 = [](uint32_t kind, double d) {
        Body b;
        b.U32(kind).F64(d);
        return b.b;
    };
    std::vector<Case> cases = {
        {"real", [](RValue& v) { v.val = 2.5; v.kind = VALUE_REAL; }, f64(0, 2.5)},
        {"bool", [](RValue& v) { v.val = 1.0; v.kind = VALUE_BOOL; }, f64(13, 1.0)},
        {"int32", [](RValue& v) { v.v32 = -3; v.kind = VALUE_INT32; }, Words({7, 0xFFFFFFFDu})},
        {"undefined", [](RValue& v) { v.kind = VALUE_UNDEFINED; }, Words({5})},
        {"unset", [](RValue& v) { v.kind = VALUE_UNSET; }, Words({0xFFFFFF})},
        {"string", [](RValue& v) { ZZCreateString(&v, "abc"); }, Body().U32(1).Text("abc").b},
        {"null object", [](RValue& v) { v.pObj = nullptr; v.kind = VALUE_OBJECT; }, Body().U32(6).U64(0).S32(0).b},
        {"int64", [](RValue& v) { v.v64 = -2; v.kind = VALUE_INT64; }, Body().U32(10).U64(~1ull).b},
    };
    for (Case& c : cases) {
        RValue v{};
        c.make(v);
        DbgWriter out;
        VM::WriteRValueToBuffer(&v, out);
        EXPECT_EQ(out.m_bytes, c.expected) << c.what;
        FREE_RValue(&v);
    }
    DbgWriter text;
    WriteString(text, nullptr);
    EXPECT_EQ(text.m_bytes, Body().Text("<null>").b);
}

// A frame's locals view lists the locals that hold a value: a locals object
// keeps the variables of an earlier frame of the same code, unset, and those
// are not the paused frame's.
TEST(DebuggerValues, TheLocalsViewListsOnlyLocalsThatHoldAValue) {
    ZZObjectBase* locals = ZZObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue* set = locals->InternalGetZZVar(100001);
    set->val = 4.0;
    set->kind = VALUE_REAL;
    locals->InternalGetZZVar(100002)->kind = VALUE_UNSET;
    RValue* undefined = locals->InternalGetZZVar(100003);
    undefined->kind = VALUE_UNDEFINED;
    DbgWriter out;
    VM::GetLocalVariables(out, locals, true, 0);
    Body b;
    b.U32(2);
    for (const auto& e : *locals->m_yyvarsMap) {
        if (e.m_key == 100002) continue;
        Body one;
        one.S32(e.m_key);
        if (e.m_key == 100001)
            one.U32(0).F64(4.0);
        else
            one.U32(5);
        b.Put(one.b.data(), one.b.size());
    }
    EXPECT_EQ(out.m_bytes, b.b);
    ZZObjectBase::Free(locals, false);
}

TEST(DebuggerValues, TextsAndReadsAreBoundedByThePacket) {
    // A text that claims more bytes than remain is refused; so are reads past the end.
    const Bytes claim = Body().U32(100).Put("ab", 3).b;
    DbgReader in(claim.data(), claim.size());
    std::string s;
    EXPECT_FALSE(ReadString(in, s));
    EXPECT_TRUE(in.Short());
    EXPECT_EQ(in.U32(), 0u);

    // A text without its terminator still ends at the count.
    const Bytes open = Body().U32(2).Put("ok", 2).U32(9).b;
    DbgReader in2(open.data(), open.size());
    ASSERT_TRUE(ReadString(in2, s));
    EXPECT_EQ(s, "ok");
    EXPECT_EQ(in2.U32(), 9u);
    EXPECT_FALSE(in2.Short());
}

TEST(DebuggerValues, StaleAndForeignHandlesResolveToNothing) {
    EXPECT_EQ(Debug_ObjectForHandle(0), nullptr);
    EXPECT_EQ(Debug_ObjectForHandle(0xDEADBEEFull), nullptr);
    EXPECT_EQ(Debug_ArrayForHandle(12345), nullptr);
    CCode* code = nullptr;
    int32_t offset = 0;
    EXPECT_FALSE(Debug_ResolveCodeAddress(0x7FFFFFFF00000000ull, &code, &offset));
    EXPECT_FALSE(Debug_ResolveCodeAddress(16, &code, &offset));
}

// ---- connection and dispatch ----

TEST_F(DebuggerTest, FramingBatchesAndUnknownCommands) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    ASSERT_TRUE(g_bDebuggerConnected);
    EXPECT_TRUE(ConsoleCapture::Has("Debugger connected"));

    EXPECT_EQ(Exchange(15, {}), Words({kDbgMagic, 16, 15, 0xFFFFFFFFu}));
    EXPECT_EQ(Exchange(19, Words({0})), Words({kDbgMagic, 16, 19, 0}));
    // Sub-commands follow one another in the same request and reply; an unknown
    // one adds its number alone.
    EXPECT_EQ(Exchange(19, Words({3, 15, 99, 15})),
              Words({kDbgMagic, 36, 19, 3, 15, 0xFFFFFFFFu, 99, 15, 0xFFFFFFFFu}));
    EXPECT_TRUE(ConsoleCapture::Has("Debug_ReadCommand: unknown command 99"));

    // Command 22 alone is not a command; a request shorter than its arguments
    // gets no reply; the connection stays usable.
    m_client.Send(22, Words({0}));
    m_client.Send(eNC_Instances, Words({5, 100001}));
    for (int i = 0; i < 2000 && !ConsoleCapture::Has("too short for command 7"); ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(m_client.Silent(50));
    EXPECT_TRUE(ConsoleCapture::Has("ProcessDebugPacket called with unknown command 22"));
    EXPECT_EQ(Exchange(15, {}).size(), 16u);
}

TEST_F(DebuggerTest, QuitTakesEffectOnlyAfterTheDebuggerLeaves) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    m_client.Send(eNC_Quit, {});
    for (int i = 0; i < 2000 && !g_bKillDebugServer; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ConsoleCapture::Has("Got Debugger quit command"));
    EXPECT_NE(g_pServer, nullptr);
    m_client.Close();
    for (int i = 0; i < 200 && g_pServer != nullptr; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g_pServer, nullptr);
    EXPECT_TRUE(ConsoleCapture::Has("Killing debug server"));
}

// ---- status and update replies ----

TEST_F(DebuggerTest, StatusRepliesDrainSamplesNoticesAndOutput) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    (void)Exchange(eNC_Ping, Words({76, 3}));  // drains what the start raised
    for (int i = 0; i < 200; ++i) TickDebugger();
    for (int i = 0; i < 4097; ++i) Debug_AddTag(2, "Room switch from a to b");
    Bytes first = Exchange(eNC_Ping, Words({77, 3}));
    Cursor c{first};
    c.at = 12;
    EXPECT_EQ(c.U32(), 0u);   // running
    EXPECT_EQ(c.U32(), 77u);  // token
    EXPECT_EQ(c.U32(), 128u); // samples beyond 128 are dropped
    c.at += 128 * 4 + 4 + 4 + 8;
    EXPECT_EQ(c.Get<uint16_t>(), 4096);
    EXPECT_EQ(c.Get<uint16_t>(), 2);
    EXPECT_EQ(c.Text(), "Room switch from a to b");
    EXPECT_FALSE(g_bRoomSpeedSync);  // flags bit 1

    Bytes second = Exchange(eNC_Ping, Words({78, 0}));
    Cursor d{second};
    d.at = 12;
    EXPECT_EQ(d.U32(), 0u);
    EXPECT_EQ(d.U32(), 78u);
    // Samples of the exchange's own ticks may have arrived; no notices, no output.
    const uint32_t samples = d.U32();
    d.at += samples * 4 + 4 + 4 + 8;
    EXPECT_EQ(d.Get<uint16_t>(), 0);
    EXPECT_EQ(d.U32(), 1u);
    EXPECT_EQ(d.Get<uint8_t>(), 0);
    EXPECT_EQ(d.S32(), 0);  // no profile frame
    EXPECT_EQ(d.at, second.size());
    EXPECT_TRUE(g_bRoomSpeedSync);
}

TEST_F(DebuggerTest, UpdateRepliesWhileRunningAndWhilePaused) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    // Running: paused 0, no globals asked for, six slot counts, no instance ids.
    Bytes running = Exchange(eNC_Update, Words({0}));
    ASSERT_EQ(running.size(), 48u);
    EXPECT_EQ(Bytes(running.begin() + 12, running.begin() + 20), Words({0, 0}));
    EXPECT_EQ(Bytes(running.end() - 4, running.end()), Words({0}));

    m_client.Send(eNC_Pause, {});
    for (int i = 0; i < 2000 && !Run_Paused; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Run_Paused);
    g_pszDebuggerErrorMsg = "boom";
    Bytes paused = Exchange(eNC_Update, Words({2}));
    Cursor c{paused};
    c.at = 12;
    EXPECT_EQ(c.U32(), 1u);
    c.U32();
    c.U64();
    EXPECT_EQ(c.U64(), ~0ull);       // no script running
    EXPECT_EQ(c.U32(), 0u);          // globals not asked for
    c.Text();                        // console output
    for (int i = 0; i < 6; ++i) c.U32();
    EXPECT_EQ(c.U32(), 0u);          // instance ids
    EXPECT_EQ(c.U32(), 40u);         // render state: 37 states, colour, alpha
    c.at += 39 * 4;
    EXPECT_EQ(c.U32(), 0u);          // and the closing word
    EXPECT_EQ(c.U32(), 0u);          // texture and surface ids not asked for
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.Text(), "boom");
    EXPECT_EQ(c.at, paused.size());
    // The error text travels once.
    Bytes again = Exchange(eNC_Update, Words({0}));
    EXPECT_EQ((Cursor{again, again.size() - 5}.Text()), "");

    m_client.Send(eNC_Run, {});
    for (int i = 0; i < 2000 && Run_Paused; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(Run_Paused);
}

// ---- breakpoints and watches ----

TEST_F(DebuggerTest, BreakpointCommandsTakeOnlyInstructionsOfLoadedCode) {
    vqgame::GameWriter w = SmallGame();
    const std::string text = "push.d 1\nconv.d.v\nbp:\npush.d 2\nconv.d.v\nret.v\n";
    w.AddScript("vql_Script_target", w.AddCode("vql_Script_target", text));
    const uint64_t offset = AssembleNamed(text).labels.at("bp");
    ASSERT_TRUE(StartDebugged(w));
    uint64_t identity = 0;
    for (int i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Data(i);
        if (script != nullptr && script->m_pName != nullptr && std::strcmp(script->m_pName, "vql_Script_target") == 0)
            identity = Debug_CodeIdentity(script->GetCode()->m_pVM);
    }
    ASSERT_NE(identity, 0u);
    auto used = [] {
        int n = 0;
        for (const VMBreakpoint& slot : VM::m_breakpoints) n += slot.address != nullptr ? 1 : 0;
        return n;
    };
    auto send = [&](const Bytes& body) {
        const int before = used();
        m_client.Send(eNC_Breakpoints, body);
        for (int i = 0; i < 300 && used() == before; ++i) {
            TickDebugger();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // A good address, the same again, one inside an instruction and one past
    // every block: only the first takes a slot.
    send(Body().U32(4).U64(identity + offset).U32(1).U32(0)
             .U64(identity + offset).U32(1).U32(0)
             .U64(identity + offset + 4).U32(1).U32(0)
             .U64(0x7FFF000000000000ull).U32(1).U32(0).b);
    EXPECT_EQ(used(), 1);
    EXPECT_TRUE(ConsoleCapture::Has("no code at breakpoint address 7fff000000000000"));
    send(Body().U32(1).U64(identity + offset).U32(0).U32(0).b);
    EXPECT_EQ(used(), 0);
}

TEST_F(DebuggerTest, WatchesEvaluateAndReportWhatCannotBeEvaluated) {
    vqgame::GameWriter w = SmallGame();
    w.AddGlobalScript(w.AddCode("vql_init", "push.d 41\nconv.d.v\npop.v.v global.g_seen\nexit"));
    ASSERT_TRUE(StartDebugged(w));
    m_client.Send(eNC_Pause, {});
    for (int i = 0; i < 2000 && !Run_Paused; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Run_Paused);
    // The global the game set, a name the game lacks, a string constant from
    // the script's own table, and a script that leaves a bare string record
    // instead of a value (nothing would release it).
    Body wb;
    wb.U32(4);
    const Bytes readGlobal = Code("push.v global.g_seen\nret.v");
    wb.U32(1).Text("g_seen");
    wb.U32(static_cast<uint32_t>(readGlobal.size())).Put(readGlobal.data(), readGlobal.size());
    wb.U32(1).Text("g_seen").U32(1).U32(2).U32(0).U32(0).U32(0).U32(0);
    wb.U32(2).Text("nothing");
    wb.U32(static_cast<uint32_t>(readGlobal.size())).Put(readGlobal.data(), readGlobal.size());
    wb.U32(1).Text("no_such_variable_here").U32(1).U32(2).U32(0).U32(0).U32(0).U32(0);
    const Bytes pushText = Code("push.s 0\nconv.s.v\nret.v");
    wb.U32(3).Text("\"hi\"");
    wb.U32(static_cast<uint32_t>(pushText.size())).Put(pushText.data(), pushText.size());
    wb.U32(0).U32(0).U32(1).Text("hello").U32(1).U32(4);
    const Bytes bareText = Code("push.s 0");
    wb.U32(4).Text("bare");
    wb.U32(static_cast<uint32_t>(bareText.size())).Put(bareText.data(), bareText.size());
    wb.U32(0).U32(0).U32(1).Text("left").U32(1).U32(4);
    const Bytes watches = Exchange(eNC_Watches, wb.b);

    Cursor wc{watches};
    wc.at = 12;
    ASSERT_EQ(wc.U32(), 4u);
    EXPECT_EQ(wc.U32(), 1u);
    const uint32_t kind = wc.U32();
    EXPECT_TRUE(kind == VALUE_REAL || kind == VALUE_INT32) << kind;
    if (kind == VALUE_REAL) {
        EXPECT_EQ(wc.F64(), 41.0);
    } else {
        EXPECT_EQ(wc.S32(), 41);
    }
    EXPECT_EQ(wc.U32(), 2u);
    EXPECT_EQ(wc.U32(), 1u);
    EXPECT_EQ(wc.Text(), "Unable to evaluate");
    EXPECT_EQ(wc.U32(), 3u);
    EXPECT_EQ(wc.U32(), 1u);
    EXPECT_EQ(wc.Text(), "hello");
    EXPECT_EQ(wc.U32(), 4u);
    EXPECT_EQ(wc.U32(), 1u);
    EXPECT_EQ(wc.Text(), "Unable to evaluate");
    EXPECT_EQ(wc.at, watches.size());
}

// Only the debugger stops the game: a watch that holds a stop word of its own is
// not run. The first carries an operand that reads as a push with an operand
// of its own, past the end of the script. Nor is one that jumps back, which
// could keep the game waiting for ever. The last watch still runs.
TEST_F(DebuggerTest, WatchesHoldingAStopWordOrALoopAreNotRun) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    const Bytes scripts[] = {
        Code("push.d 1\nconv.d.v\nbreak.i #0 1073872896"),
        Code("break.h #0\npush.d 1\nconv.d.v\nret.v"),
        Code("push.d 1\nconv.d.v\nagain:\nb again"),
        Code("push.d 7\nconv.d.v\nret.v"),
    };
    constexpr uint32_t kRefused = 3;
    Body wb;
    wb.U32(kRefused + 1);
    uint32_t id = 0;
    for (const Bytes& code : scripts) {
        wb.U32(++id).Text("w");
        wb.U32(static_cast<uint32_t>(code.size())).Put(code.data(), code.size());
        wb.U32(0).U32(0).U32(0).U32(0);
    }
    const Bytes watches = Exchange(eNC_Watches, wb.b);
    EXPECT_FALSE(Run_Paused);

    Cursor wc{watches};
    wc.at = 12;
    ASSERT_EQ(wc.U32(), kRefused + 1);
    for (uint32_t i = 1; i <= kRefused; ++i) {
        EXPECT_EQ(wc.U32(), i);
        EXPECT_EQ(wc.U32(), 1u);
        EXPECT_EQ(wc.Text(), "Unable to evaluate");
    }
    EXPECT_EQ(wc.U32(), kRefused + 1);
    const uint32_t kind = wc.U32();
    ASSERT_EQ(kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(wc.F64(), 7.0);
    EXPECT_EQ(wc.at, watches.size());
}

// ---- instances, structures and buffers ----

TEST_F(DebuggerTest, InstanceRecordsAndAbsentIds) {
    vqgame::GameWriter w = SmallGame();
    vqgame::AddObjects(w, {vqgame::Named("obj_thing")});
    vqgame::RoomSpec room;
    room.instances.push_back({.x = 32, .y = 48, .objectIndex = 0, .id = 100001});
    vqgame::AddRoomChunk(w, {room});
    w.Header().rooms = {0};
    ASSERT_TRUE(StartDebugged(w));
    Bytes reply = Exchange(eNC_Instances, Words({2, 100001, 100077}));
    Cursor c{reply};
    c.at = 12;
    ASSERT_EQ(c.U32(), 2u);
    EXPECT_EQ(c.U32(), 100001u);
    ASSERT_EQ(c.U32(), 1u);
    EXPECT_EQ(c.U32(), 100001u);
    EXPECT_EQ(c.U32(), 0u);    // object index
    EXPECT_EQ(c.F32(), 32.0f);
    EXPECT_EQ(c.F32(), 48.0f);
    c.at += 4 * 9;             // direction .. yprevious
    EXPECT_EQ(c.U32(), 0xFFFFFFFFu);  // no sprite
    c.at += 4 * 8 + 4 * 12;    // image fields, alarms
    EXPECT_EQ(c.U32(), 0xFFFFFFFFu);  // no path
    c.at += 4 * 3;
    EXPECT_EQ(c.F32(), 1.0f);  // path scale without a path
    c.at += 4 * 2 + 4 * 11;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.F32(), 0.0f);  // no sprite
    c.at += 4 * 18;
    EXPECT_EQ(c.U32(), 0xFFFFFFFFu);  // no timeline
    c.U32();
    EXPECT_EQ(c.F32(), -1.0f);
    EXPECT_EQ(c.F32(), -1.0f);
    c.U32();
    SkipValue(c);        // layer
    SkipValue(c);        // sequence instance
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.U32(), 0u);  // collision space
    EXPECT_EQ(c.U32(), 0u);  // no own variables
    EXPECT_EQ(c.U32(), 100077u);
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.at, reply.size());
}

TEST_F(DebuggerTest, DataStructurePagesAndEdits) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    auto* list = new CDS_List();
    for (int i = 0; i < 120; ++i) {
        RValue v{};
        v.val = i;
        v.kind = VALUE_REAL;
        list->Add(&v);
    }
    const int32_t listId = DsList_Publish(list);
    using namespace Function_Data_Structures;
    auto* stack = new CDS_Stack();
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v{};
        v.val = d;
        stack->Push(&v);
    }
    const int32_t stackId = DS_IssueSlot(thestacks, stacknumb);
    thestacks.m_pSlots[stackId] = stack;
    const int32_t small = DS_IssueSlot(thegrids, gridnumb);
    thegrids.m_pSlots[small] = new CDS_Grid(10, 10);
    const int32_t big = DS_IssueSlot(thegrids, gridnumb);
    thegrids.m_pSlots[big] = new CDS_Grid(30, 30);

    Bytes reply = Exchange(eNC_DataStructures,
                           Words({5, 0, static_cast<uint32_t>(listId), 100, 0, static_cast<uint32_t>(listId),
                                  0xFFFFFFFFu, 2, static_cast<uint32_t>(stackId), 0, 5,
                                  static_cast<uint32_t>(small), 0xFFFFFFFFu, 5, static_cast<uint32_t>(big),
                                  0xFFFFFFFFu}));
    Cursor c{reply};
    c.at = 12;
    ASSERT_EQ(c.U32(), 5u);
    c.at += 12;
    EXPECT_EQ(c.U32(), 120u);
    ASSERT_EQ(c.U32(), 20u);
    for (int i = 100; i < 120; ++i) {
        EXPECT_EQ(c.U32(), 0u);
        EXPECT_EQ(c.F64(), i);
    }
    c.at += 8;
    EXPECT_EQ(c.U32(), 0u);  // start -1 travels as 0
    EXPECT_EQ(c.U32(), 120u);
    EXPECT_EQ(c.U32(), 0u);  // too big for the whole
    c.at += 12;
    EXPECT_EQ(c.U32(), 3u);
    ASSERT_EQ(c.U32(), 3u);
    for (double d : {3.0, 2.0, 1.0}) {
        c.U32();
        EXPECT_EQ(c.F64(), d);  // from the top
    }
    c.at += 12;
    EXPECT_EQ(c.U32(), 10u);
    EXPECT_EQ(c.U32(), 10u);
    ASSERT_EQ(c.U32(), 10u);
    c.at += 100 * 12;
    c.at += 12;
    EXPECT_EQ(c.U32(), 30u);
    EXPECT_EQ(c.U32(), 30u);
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.at, reply.size());

    Bytes poke = Exchange(eNC_PokeDataStructure,
                          Body().U32(0).U32(static_cast<uint32_t>(listId)).U32(7).U32(0).U32(1).Text("ok").b);
    EXPECT_EQ(poke, Words({kDbgMagic, 16, 17, 1}));
    EXPECT_STREQ(RValue_StringText(*list->GetValue(7)), "ok");
    // Outside the container, and no such container.
    EXPECT_EQ(Exchange(eNC_PokeDataStructure,
                       Body().U32(2).U32(static_cast<uint32_t>(stackId)).U32(3).U32(0).U32(0).F64(1).b),
              Words({kDbgMagic, 16, 17, 0}));
    EXPECT_EQ(Exchange(eNC_DataStructures, Words({1, 3, 999, 0})),
              Words({kDbgMagic, 32, 13, 1, 3, 999, 0, 0xFFFFFFFFu}));
}

TEST_F(DebuggerTest, BufferChunks) {
    vqgame::GameWriter w = SmallGame();
    ASSERT_TRUE(StartDebugged(w));
    const int id = CreateBuffer(3000, eBuffer_Format_Grow, 1);
    const int empty = CreateBuffer(0, eBuffer_Format_Fixed, 1);
    IBuffer* b = GetIBuffer(id);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 3000; ++i) b->m_pData[i] = static_cast<uint8_t>(i);
    struct Case {
        int32_t id;
        uint32_t chunk;
        uint32_t offset, length;
    };
    for (const Case& k : {Case{id, 0, 0, 1024}, Case{id, 2, 2048, 952}, Case{id, 9, 2048, 952}}) {
        Bytes reply = Exchange(eNC_Buffers, Words({1, static_cast<uint32_t>(k.id), k.chunk}));
        Cursor c{reply};
        c.at = 16;
        EXPECT_EQ(c.U32(), static_cast<uint32_t>(id));
        EXPECT_EQ(c.U32(), 3000u);
        c.at += 12;
        EXPECT_EQ(c.U32(), k.offset) << k.chunk;
        ASSERT_EQ(c.U32(), k.length) << k.chunk;
        EXPECT_EQ(reply[c.at], static_cast<uint8_t>(k.offset));
        EXPECT_EQ(c.at + k.length, reply.size());
    }
    Bytes none = Exchange(eNC_Buffers, Words({2, 9999, 0, static_cast<uint32_t>(empty), 0}));
    Cursor c{none};
    c.at = 16;
    EXPECT_EQ(c.U32(), 9999u);
    EXPECT_EQ(c.U32(), 0xFFFFFFFFu);
    c.U32();
    c.at += 16;
    EXPECT_EQ(c.U32(), 0u);  // empty: offset 0, length 0
    EXPECT_EQ(c.U32(), 0u);
    // Without graphics, textures are not available.
    EXPECT_EQ(Exchange(eNC_Textures, Words({1, 0, 1})), Words({kDbgMagic, 20, 18, 1, 0xFFFFFFFFu}));
}

// ---- game structure ----

TEST_F(DebuggerTest, GameStructureDumpAndDebugFile) {
    vqgame::GameWriter w = SmallGame();
    w.AddMissingScript();
    ASSERT_TRUE(StartDebugged(w));
    Bytes dump = Exchange(eNC_GameStructure, {});
    EXPECT_EQ(Exchange(eNC_GameStructure, {}), dump);  // unchanged game, same bytes
    Cursor c{dump};
    EXPECT_EQ(c.U32(), kDbgMagic);
    EXPECT_EQ(c.U32(), dump.size());
    EXPECT_EQ(c.U32(), 2u);
    EXPECT_EQ(c.U32(), 0x5645525Fu);
    EXPECT_EQ(c.U32(), 22u);
    c.U32();
    EXPECT_EQ(c.U32(), 0x434F4445u);
    const uint32_t blocks = c.U32();
    for (uint32_t i = 0; i < blocks; ++i) {
        c.U32();
        c.Text();
    }
    EXPECT_EQ(c.U32(), 0x4F424A5Fu);
    EXPECT_EQ(c.U32(), 0u);  // no objects
    EXPECT_EQ(c.U32(), 0x53435254u);
    ASSERT_EQ(c.U32(), 2u);
    c.U32();
    c.U64();
    c.U64();
    EXPECT_EQ(c.Text(), "noop");
    EXPECT_EQ(c.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(c.Text(), "<unused>");
    EXPECT_EQ(c.U32(), 0x46554E43u);
    // The dump sets the limit below which variable ids travel as numbers.
    EXPECT_GE(g_DebugVarNamesInst_Max, 100000);
    // Ends with the timeline section of a game without timelines.
    EXPECT_EQ((Words({0x544D4C4Eu, 0})), (Bytes(dump.end() - 8, dump.end())));

    EXPECT_EQ(Exchange(eNC_DebugFile, {}), Words({kDbgMagic, 12, 0}));
}

// ---- a breakpoint in a running game ----

// The paused word of a status reply; -1 when there was no reply.
int PausedWord(const Bytes& reply) {
    if (reply.size() < 16) return -1;
    uint32_t word;
    std::memcpy(&word, reply.data() + 12, 4);
    return static_cast<int>(word);
}

// A game whose one room holds an instance of an object with the step code.
vqgame::GameWriter StepperGame(const std::string& stepCode) {
    vqgame::GameWriter w;
    w.AddScript("noop", w.AddCode("vql_Script_noop", "exit"));
    vqgame::ObjectSpec o = vqgame::Named("obj_stepper");
    o.events.push_back({EVENT_STEP, 0, w.AddCode("step_code", stepCode)});
    vqgame::AddObjects(w, {o});
    vqgame::RoomSpec room;
    room.instances.push_back({.x = 0, .y = 0, .objectIndex = 0, .id = 100001});
    room.creationOrder.push_back(100001);
    vqgame::AddRoomChunk(w, {room});
    w.Header().rooms = {0};
    return w;
}

const CCode* CodeNamed(const char* name) {
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_pName != nullptr && std::strcmp(code->m_pName, name) == 0) return code;
    return nullptr;
}

TEST_F(DebuggerTest, StatusRepliesCarryTheProfileOfTheFramesRun) {
    vqgame::GameWriter w = StepperGame("push.d 1\nconv.d.v\npopz.v\nexit\n");
    ASSERT_TRUE(StartDebugged(w));
    const CCode* step = CodeNamed("step_code");
    ASSERT_NE(step, nullptr);
    (void)Exchange(eNC_Ping, Words({1, 1}));  // profiling on
    for (int i = 0; i < 5; ++i) MainLoop_Process();
    const Bytes reply = Exchange(eNC_Ping, Words({2, 1}));
    Cursor c{reply};
    c.at = 16;
    EXPECT_EQ(c.U32(), 2u);
    const uint32_t samples = c.U32();
    c.at += samples * 4 + 4 + 4 + 8;
    const uint16_t tags = c.Get<uint16_t>();
    for (uint16_t i = 0; i < tags; ++i) {
        c.Get<uint16_t>();
        c.Text();
    }
    c.Text();  // console output
    ASSERT_EQ(c.S32(), 5);  // frames
    EXPECT_GT(c.F32(), 0.0f);  // frame total
    c.F32();
    c.F32();
    const int32_t nodes = c.S32();
    ASSERT_GE(nodes, 3);
    std::map<uint32_t, uint32_t> callsByCode;
    for (int32_t i = 0; i < nodes; ++i) {
        const uint32_t code = c.U32();
        callsByCode[code] += c.U32();
        c.U32();
        c.S32();
        c.S32();
    }
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.at, reply.size());
    EXPECT_EQ(callsByCode[600021], 5u);  // the game step, once a frame
    EXPECT_EQ(callsByCode[100000u + static_cast<uint32_t>(step->m_CodeIndex)], 5u);  // the step event's code
}

TEST_F(DebuggerTest, ProfileReportFromTheCommandLineIsWrittenAtGameEnd) {
    vqgame::GameWriter w = StepperGame("push.d 1\nconv.d.v\npopz.v\nexit\n");
    const std::string report = m_dir + "/profile_report.txt";
    m_files.push_back(report);
    ASSERT_TRUE(StartDebugged(w, {}, {}, "-profiledump \"" + report + "\" 0"));
    for (int i = 0; i < 3; ++i) MainLoop_Process();
    EXPECT_FALSE(std::filesystem::exists(report));  // interval 0: only at game end
    // The debugger leaves first, as in every other test, so the port is free again.
    m_client.Close();
    for (int i = 0; i < 200 && g_bDebuggerConnected; ++i) {
        TickDebugger();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Stop();
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char frames[64];
    std::snprintf(frames, sizeof frames, "%-30s %d", "Frame Count:", 3);
    EXPECT_NE(text.find(frames), std::string::npos) << text;
    EXPECT_NE(text.find("[DoAStep]"), std::string::npos) << text;
    EXPECT_NE(text.find("step_code"), std::string::npos) << text;
}

TEST_F(DebuggerTest, ABreakpointStopsTheRunningGameUntilItIsResumed) {
    const std::string text = "push.d 1\nconv.d.v\npopz.v\nbp:\npush.d 2\nconv.d.v\npopz.v\nexit\n";
    vqgame::GameWriter w = StepperGame(text);
    const uint64_t offset = AssembleNamed(text).labels.at("bp");
    ASSERT_TRUE(StartDebugged(w));
    // The object's event runs an entry of its own made from the same code: every
    // entry of that code gets the breakpoint, as a debugger sets it by source line.
    std::vector<uint64_t> identities;
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_pName != nullptr && std::strcmp(code->m_pName, "step_code") == 0)
            identities.push_back(Debug_CodeIdentity(code->m_pVM));
    ASSERT_FALSE(identities.empty());
    auto breakpoints = [&](uint32_t enabled) {
        Body b;
        b.U32(static_cast<uint32_t>(identities.size()));
        for (uint64_t identity : identities) b.U64(identity + offset).U32(enabled).U32(0);
        return b.b;
    };

    // The client sets the breakpoint while the game runs frames, waits for the
    // status to say paused, watches the game stand still, then lets it go on.
    std::atomic<int> framesDone{0};
    std::atomic<bool> finished{false};
    int pausedSeen = 0, framesAtStop = -1, framesAfterWait = -1, pausedAfterWait = -1, framesAfterRun = -1;
    std::thread client([&] {
        m_client.Send(eNC_Breakpoints, breakpoints(1));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (uint32_t token = 1; std::chrono::steady_clock::now() < until; ++token) {
            pausedSeen = PausedWord(m_client.Request(eNC_Ping, Words({token, 0})));
            if (pausedSeen == 1) break;
        }
        if (pausedSeen == 1) {
            framesAtStop = framesDone.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pausedAfterWait = PausedWord(m_client.Request(eNC_Ping, Words({1000, 0})));
            framesAfterWait = framesDone.load();
            // Clear the breakpoint, then resume.
            m_client.Send(eNC_Breakpoints, breakpoints(0));
            m_client.Send(eNC_Run, {});
            const auto resumeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (framesDone.load() < framesAfterWait + 3 && std::chrono::steady_clock::now() < resumeUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            framesAfterRun = framesDone.load();
        }
        finished = true;
    });
    for (int frame = 0; frame < 1200 && !finished.load(); ++frame) {
        MainLoop_Process();
        ++framesDone;
    }
    client.join();

    EXPECT_EQ(pausedSeen, 1) << "the status never said paused";
    EXPECT_EQ(pausedAfterWait, 1);
    EXPECT_EQ(framesAfterWait, framesAtStop) << "frames ran while stopped at the breakpoint";
    EXPECT_GE(framesAfterRun, framesAfterWait + 3) << "the game did not go on after the resume";
    EXPECT_FALSE(Run_Paused);
}

}  // namespace
