// The stack check of code buffers: what each instruction takes from the value
// stack and leaves on it, followed along every path through the code.
#include "vm/code_verifier.h"

#include "vm/error.h"
#include "vm/vm_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

namespace {

// Bits of a variable reference word (the operand of a variable access).
constexpr uint32_t kRefNoIndex = 0x80000000u;
constexpr uint32_t kRefInstanceId = 0x40000000u;
constexpr uint32_t kRefCodeInWord = 0x20000000u;
constexpr uint32_t kRefPrepare = 0x10000000u;
constexpr uint32_t kRefNone = kRefNoIndex | 0x07FFFFFFu;  // what a word without an operand names
constexpr int32_t kHolderOnStack = -9;
constexpr int32_t kContainerOnStack = -10;
constexpr uint32_t kStructWith = 0x00800000u;
constexpr uint32_t kLeaveWithEarly = 0xF0u;
// Paths that keep pushing in a loop stop being counted past this.
constexpr int64_t kUnbounded = int64_t{1} << 40;

// Bytes that the value instructions step over for an operand of each type.
constexpr int32_t kValueBytes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

uint32_t WordAt(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

enum class Flow { Next, Jump, CondJump, End, EnterWith, LeaveWith, WithLoop };

// What one instruction does to the stack: it needs `need` bytes (more when it is
// `dynamic`: an instance code or with target taken from the stack decides) and
// changes the depth by between dLo and dHi bytes.
struct Effect {
    int64_t need = 0;
    int64_t dLo = 0;
    int64_t dHi = 0;
    bool dynamic = false;
    int64_t dynamicExtra = 0;  // the most a dynamic form takes beyond need
    // False where too little on the stack is not always a fault: a return at the
    // outermost frame leaves a result only when there is one.
    bool refusable = true;
    Flow flow = Flow::Next;
};

Effect Change(int64_t need, int64_t delta) {
    Effect e;
    e.need = need;
    e.dLo = e.dHi = delta;
    return e;
}

Effect Ends() {
    Effect e;
    e.flow = Flow::End;
    return e;
}

// Bytes of a value of type t as a pop into a variable takes it (-1: not a type
// a pop takes; the record stops).
int64_t PoppedValueBytes(uint32_t t, bool onTop) {
    switch (t) {
    case VMT_REAL:
    case VMT_INT64:
    case VMT_STRING: return 8;
    case VMT_INT32:
    case VMT_BOOL: return 4;
    case VMT_VARIABLE: return 16;
    case 8:  // delete
    case 9:  // no value
        return onTop ? -1 : 0;
    default: return -1;
    }
}

// The reference part of a variable access: index and instance code, and the
// holder (-9) or container and key (-10) when the code in the word names them.
struct Reference {
    int64_t bytes = 0;     // taken from the stack for index, code and holder
    int64_t extraMax = 0;  // more that a code taken from the stack may take
    bool dynamic = false;
};

Reference DecodeReference(uint32_t word, const uint8_t* operand, bool isPush) {
    const uint32_t ref = VMHasOperand(word) ? WordAt(operand) : kRefNone;
    Reference r;
    const bool index = isPush ? ((ref & kRefNoIndex) == 0 || (ref & (kRefNoIndex | kRefPrepare)) == (kRefNoIndex | kRefPrepare))
                              : (ref & kRefNoIndex) == 0;
    if (index) r.bytes += 4;
    if ((ref & kRefCodeInWord) == 0) {
        r.bytes += 4;
        r.dynamic = true;
        r.extraMax = 32;
        return r;
    }
    int32_t code = VMImmediate(word);
    if ((ref & kRefInstanceId) != 0) code += 100000;
    if (code == kHolderOnStack) r.bytes += 16;
    if (code == kContainerOnStack) r.bytes += 32;
    return r;
}

int32_t BreakNeed(int32_t sub, int64_t* delta, bool* ends) {
    *delta = 0;
    *ends = false;
    switch (sub) {
    case 0: return 0;                       // breakpoint
    case -1: return 4;                      // check index (stays)
    case -2: *delta = -4; return 20;        // element read
    case -3: *delta = -36; return 36;       // element write
    case -4: *delta = -4; return 20;        // element cell
    case -5: *delta = -4; return 4;         // set owner
    case -6: *delta = 4; return 0;          // statics ready
    case -7: case -8: case -9: return 0;
    case -10: *delta = 4; return 16;        // null test
    case -11: *delta = 16; return 0;        // push reference
    default: *ends = true; return 0;        // unhandled: an error stops the record
    }
}

// The handlers whose stack use is described below; any other (a table entry
// replaced by an embedder or a test) is taken as unknown.
bool Described(PFUNC_VMInstruction h) {
    static const PFUNC_VMInstruction kKnown[] = {
        DoPush,   DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,          DoDup,
        DoConv,   DoMul,       DoDiv,        DoRem,         DoMod,           DoAdd,          DoSub,
        DoAnd,    DoOr,        DoXor,        DoNeg,         DoNot,           DoShl,          DoShr,
        DoSet,    DoBranch,    DoBranchTrue, DoBranchFalse, DoCall,          DoPushEnv,      DoPopEnv,
        DoRet,    DoExit,      DoPopNull,    DoPopLocalVariable, DoConvIntToVariable, DoCallLibrary, DoCallVQL,
        DoPushVariable,
    };
    for (PFUNC_VMInstruction k : kKnown)
        if (h == k) return true;
    return false;
}

Effect DescribeKnown(uint32_t word, const uint8_t* operand, PFUNC_VMInstruction handler) {
    if (handler == DoMalformed) return Ends();
    const uint32_t op = VMOpcode(word);
    const uint32_t t1 = VMType1(word);
    const uint32_t t2 = VMType2(word);
    const uint32_t typeByte = (word >> 16) & 0xFF;
    const int32_t imm = VMImmediate(word);

    if ((word >> 24) == 0xFFu) {
        int64_t delta;
        bool ends;
        const int32_t need = BreakNeed(imm, &delta, &ends);
        return ends ? Ends() : Change(need, delta);
    }
    if (handler == DoPopLocalVariable) {
        const uint32_t ref = WordAt(operand);
        const int64_t need = ((ref & kRefNoIndex) == 0 ? 4 : 0) + ((ref & kRefCodeInWord) == 0 ? 4 : 0) + 16;
        return Change(need, -need);
    }
    if (handler == DoConvIntToVariable) return Change(4, 12);

    switch (op) {
    case 0:  // push
        switch (t1) {
        case VMT_REAL: case VMT_INT64: case VMT_STRING: case VMT_DEBUGSTRING: return Change(0, 8);
        case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: case VMT_SHORT: return Change(0, 4);
        case VMT_VARIABLE: {
            const Reference r = DecodeReference(word, operand, true);
            // A holder or container gives its slot to the result.
            Effect e = Change(r.bytes, 16 - r.bytes);
            e.dLo -= r.extraMax;
            e.dynamic = r.dynamic;
            e.dynamicExtra = r.extraMax;
            return e;
        }
        default: return Ends();
        }
    case 1: case 2: case 3: return Change(0, 16);
    case 4: return Change(0, 4);
    case 5: {  // pop
        if (t1 == VMT_SHORT) {
            const int64_t s = g_stackEntrySize[t2];
            const int64_t d = static_cast<int8_t>(imm & 0xFF) * 4;
            const int64_t a = static_cast<int8_t>((imm >> 8) & 0xFF) * 4;
            return Change(std::max<int64_t>({s, d + s, a, 0}), -a);
        }
        if (t1 != VMT_INT32 && t1 != VMT_VARIABLE) return Ends();
        const int64_t value = PoppedValueBytes(t2, t1 == VMT_INT32);
        if (value < 0) return Ends();
        const Reference r = DecodeReference(word, operand, false);
        Effect e = Change(value + r.bytes, -(value + r.bytes));
        e.dLo -= r.extraMax;
        e.dynamic = r.dynamic;
        e.dynamicExtra = r.extraMax;
        if (t1 == VMT_VARIABLE && t2 == 8) e.dHi += 16;  // a delete may push its answer
        return e;
    }
    case 6: {  // dup
        if (imm >= 0) {
            const int64_t n = (imm & 0x7FFF) + 1;
            const int64_t bytes = typeByte <= VMT_STRING ? n * VMStackSize(typeByte) : 0;
            return Change(bytes, bytes);
        }
        const int64_t moved = imm & 0x7FF;
        const int64_t under = (imm >> 11) & 0xF;
        if (typeByte == VMT_INT32) return Change((moved + under) * 4, 0);
        if (typeByte == VMT_VARIABLE) return Change((moved + under) * 16, 0);
        return Change(0, 0);
    }
    case 7:  // conversion
        return Change(kValueBytes[t1], kValueBytes[t2] - kValueBytes[t1]);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
        const int64_t operands = kValueBytes[t1] + kValueBytes[t2];
        Effect e = Change(operands, 16 - operands);
        // Without a variable the result is an int32 or bool (4 bytes) or a
        // real, int64 or string (8), as the operands decide: two int32s always
        // leave an int32 and two reals a real (or int64), failures included.
        if (t1 != VMT_VARIABLE && t2 != VMT_VARIABLE) {
            e.dLo = 4 - operands;
            e.dHi = 8 - operands;
            if (t1 == VMT_INT32 && t2 == VMT_INT32) e.dHi = e.dLo;
            if (t1 == VMT_REAL && t2 == VMT_REAL) e.dLo = e.dHi;
        }
        return e;
    }
    case 17: case 18:  // negate, not: in place, except that a plain string becomes a real variable
        if (t1 == VMT_STRING) return Change(8, 8);
        return Change(kValueBytes[t1], 0);
    case 21:  // compare
        return Change(kValueBytes[t1] + kValueBytes[t2], 4 - kValueBytes[t1] - kValueBytes[t2]);
    case 22: {
        Effect e;
        e.flow = Flow::Jump;
        return e;
    }
    case 23: case 24: {
        Effect e = Change(4, -4);
        e.flow = Flow::CondJump;
        return e;
    }
    case 25: {  // call: the result takes the last argument's slot
        const int64_t argc = static_cast<int64_t>(static_cast<uint32_t>(word) & 0xFFFFu);
        if (t1 == VMT_INT32) return Change(argc * 16, 16 - argc * 16);
        if (t1 == VMT_VARIABLE) return Change(32 + argc * 16, -16 - argc * 16);
        return Ends();
    }
    case 26: {  // with-block start
        Effect e;
        e.flow = Flow::EnterWith;
        // The target (or struct) leaves the stack it was on.
        if ((word & kStructWith) != 0) {
            e.need = 16;
            e.dLo = e.dHi = -16;
        } else {
            e.need = 4;
            e.dynamic = true;  // -9 takes the value below as its target
            e.dynamicExtra = 16;
            e.dLo = -20;
            e.dHi = -4;
        }
        return e;
    }
    case 27: {
        Effect e;
        e.flow = typeByte == kLeaveWithEarly ? Flow::LeaveWith : Flow::WithLoop;
        return e;
    }
    case 28: {  // return
        Effect e = Ends();
        e.refusable = false;
        switch (typeByte) {
        case 0x00: case 0x03: case 0x06: e.need = 8; break;
        case 0x01: case 0x02: case 0x04: e.need = 4; break;
        case 0x05: e.need = 16; break;
        default: break;
        }
        return e;
    }
    case 29: return Ends();
    default:  // 30, 31: discard the top entry
        switch (t1) {
        case VMT_REAL: case VMT_INT64: case VMT_STRING: return Change(8, -8);
        case VMT_VARIABLE: return Change(16, -16);
        case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: return Change(4, -4);
        default: return Change(0, 0);
        }
    }
}

Effect Describe(uint32_t word, const uint8_t* operand, PFUNC_VMInstruction handler) {
    Effect e = DescribeKnown(word, operand, handler);
    if (handler != DoMalformed && !Described(handler)) {
        // An unknown handler may take or leave anything (its opcode still says
        // where control goes), so whatever follows is checked as it runs.
        e.need = 0;
        e.dynamicExtra = 0;
        e.dLo = -kUnbounded;
        e.dHi = kUnbounded;
        e.refusable = false;
    }
    return e;
}

// What one 4-byte cell of the stack holds, as far as the paths tell: part of a
// number, one of the two halves of a string record's pointer, one of the four
// quarters of a whole value, or anything (the paths disagree or cannot say).
enum Cell : uint8_t { kAny, kNum, kStr0, kStr1, kVar0, kVar1, kVar2, kVar3 };

// Bytes on the stack at one with-block level: at least lo, at most hi. `cells`
// tells the kinds of the topmost cells (the last one at the stack pointer);
// what lies below them is not known.
// The topmost cells of a level, the last at the stack pointer: a fixed number at
// most (cells pushed past it forget the lowest), so that states copy cheaply.
struct CellStack {
    static constexpr size_t kMax = 48;
    uint8_t n = 0;
    uint8_t c[kMax] = {};
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    uint8_t back() const { return c[n - 1]; }
    void pop_back() { --n; }
    void clear() { n = 0; }
    void push_back(uint8_t v) {
        if (n == kMax) {
            std::memmove(c, c + 1, kMax - 1);
            --n;
        }
        c[n++] = v;
    }
    // Keeps the top `keep` cells.
    void KeepTop(size_t keep) {
        if (keep >= n) return;
        std::memmove(c, c + (n - keep), keep);
        n = static_cast<uint8_t>(keep);
    }
    bool operator==(const CellStack& o) const { return n == o.n && std::memcmp(c, o.c, n) == 0; }
};

struct Depth {
    int64_t lo = 0;
    int64_t hi = 0;
    CellStack cells;
    bool operator==(const Depth&) const = default;
};

// The cells of an entry of a type, from its highest address down to the stack
// pointer; empty for a type with no entry.
struct EntryCells {
    uint8_t n;
    uint8_t c[4];
};
EntryCells CellsOf(uint32_t type) {
    switch (type) {
    case VMT_REAL: case VMT_INT64: return {2, {kNum, kNum}};
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: case VMT_SHORT: return {1, {kNum}};
    case VMT_VARIABLE: return {4, {kVar3, kVar2, kVar1, kVar0}};
    case VMT_STRING: case VMT_DEBUGSTRING: return {2, {kStr1, kStr0}};
    default: return {0, {}};
    }
}

// The kinds of the entries an instruction takes and leaves, followed along the
// paths so that a value is never taken as another kind: a string record or a
// whole value released where a number (or part of another value) lies would
// free memory that was never allocated.
class Kinds {
public:
    explicit Kinds(CellStack& cells) : m_cells(cells) {}

    // Takes an entry of the type from the top; false when a known cell says it
    // holds something else. Cells below those known are not checked.
    bool Take(uint32_t type) {
        const EntryCells want = CellsOf(type);
        if (want.n == 0) {
            Forget();
            return true;
        }
        bool ok = true;
        for (size_t k = 0; k < want.n; ++k) {
            if (m_cells.empty()) break;
            const uint8_t have = m_cells.back();
            if (have != kAny && have != want.c[want.n - 1 - k]) ok = false;
            m_cells.pop_back();
        }
        return ok;
    }
    void Push(uint32_t type) {
        const EntryCells cells = CellsOf(type);
        for (size_t k = 0; k < cells.n; ++k) m_cells.push_back(cells.c[k]);
    }
    // Drops bytes from the top whatever they hold.
    void Drop(int64_t bytes) {
        const size_t n = static_cast<size_t>((bytes + 3) / 4);
        if (n >= m_cells.size()) m_cells.clear();
        else m_cells.n = static_cast<uint8_t>(m_cells.n - n);
    }
    void PushAny(int64_t bytes) {
        // More unknown cells than the stack keeps leave it all unknown: the
        // count is capped so that a huge push costs no more than a full one.
        const int64_t cells = std::min<int64_t>((bytes + 3) / 4, static_cast<int64_t>(CellStack::kMax));
        for (int64_t k = 0; k < cells; ++k) m_cells.push_back(kAny);
    }
    // Copies the top bytes (a duplicate of entries).
    void CopyTop(int64_t bytes) {
        const size_t n = static_cast<size_t>(bytes / 4);
        if (n > m_cells.size()) {
            m_cells.clear();
            return;
        }
        const CellStack top = m_cells;
        for (size_t k = top.n - n; k < top.n; ++k) m_cells.push_back(top.c[k]);
    }
    void Forget() { m_cells.clear(); }

private:
    CellStack& m_cells;
};

// Merges what another path tells of the top cells: the common top, cells that
// differ known as anything. True when `into` changed.
bool MergeCells(CellStack& into, const CellStack& from) {
    bool changed = false;
    if (from.size() < into.size()) {
        into.KeepTop(from.size());
        changed = true;
    }
    const size_t offset = from.size() - into.size();
    for (size_t k = 0; k < into.size(); ++k) {
        if (into.c[k] != kAny && into.c[k] != from.c[k + offset]) {
            into.c[k] = kAny;
            changed = true;
        }
    }
    return changed;
}
// Level 0 is the frame's own stack; each open with-block adds one above its frame.
using State = std::vector<Depth>;

class Checker {
public:
    Checker(const uint8_t* code, int32_t size, int32_t count, const int32_t* offsets, const int32_t* map,
            const PFUNC_VMInstruction* handlers, std::vector<VMStackCheck>& checks)
        : m_code(code), m_size(size), m_count(count), m_offsets(offsets), m_map(map), m_handlers(handlers),
          m_checks(checks), m_in(static_cast<size_t>(count)), m_visits(static_cast<size_t>(count), 0),
          m_known(static_cast<size_t>(count), false), m_kindFault(static_cast<size_t>(count), false) {}

    bool Run(std::string& problem) {
        m_checks.assign(static_cast<size_t>(m_count), VMStackCheck::Safe);
        if (!Follow(0, State{Depth{}})) return Fail(problem);
        // An exception handler's offset is pushed as a number for the hook that
        // registers it; the handler then starts with the thrown value above the
        // stack the hook found. Numbers that name an instruction are taken as
        // such starts (when their with-blocks agree with the paths there).
        while (!m_handlerStarts.empty()) {
            const auto [i, start] = m_handlerStarts.front();
            m_handlerStarts.pop_front();
            const std::optional<State>& in = m_in[static_cast<size_t>(i)];
            if (in.has_value() && in->size() != start.size()) continue;
            if (!Follow(i, start)) return Fail(problem);
        }
        for (int32_t i = 0; i < m_count; ++i) m_known[static_cast<size_t>(i)] = m_in[static_cast<size_t>(i)].has_value();
        m_rootsUnknown = true;
        // Code entries inside the buffer and exception handlers start where no
        // path leads: nothing is known of their stack but that an exception
        // handler finds the thrown value on it.
        for (int32_t i = 0; i < m_count; ++i) {
            if (m_in[static_cast<size_t>(i)].has_value()) continue;
            if (!Follow(i, State{Depth{0, 16, {}}})) return Fail(problem);
        }
        // Every path is now counted: judge each instruction on what reaches it.
        for (int32_t i = 0; i < m_count; ++i)
            if (!Judge(i)) return Fail(problem);
        return true;
    }

    // Whether a record may start at instruction i with nothing on its stack and
    // no with-block open: what the paths bring there must allow exactly that,
    // since every instruction they reach was judged on it.
    bool EmptyStart(int32_t i) const {
        const std::optional<State>& in = m_in[static_cast<size_t>(i)];
        return in.has_value() && in->size() == 1 && in->front().lo == 0 && in->front().cells.empty();
    }

private:
    bool Fail(std::string& problem) {
        problem = m_problem;
        return false;
    }

    bool Refuse(int32_t i, const char* what) {
        char text[160];
        std::snprintf(text, sizeof text, "%s at code offset %d", what, m_offsets[i]);
        m_problem = text;
        return false;
    }

    // Merges the state into instruction i's and queues it when that changed.
    bool Reach(int32_t i, const State& s) {
        if (i >= m_count) return true;  // the end of the code
        std::optional<State>& in = m_in[static_cast<size_t>(i)];
        if (!in.has_value()) {
            in = s;
            m_queue.push_back(i);
            return true;
        }
        if (in->size() != s.size()) {
            // A start where no path leads that meets known paths in other with-blocks
            // says nothing about them: it is left there.
            if (m_rootsUnknown) return true;
            return Refuse(i, "paths meet inside different with-blocks");
        }
        bool changed = false;
        for (size_t k = 0; k < s.size(); ++k) {
            Depth& d = (*in)[k];
            if (MergeCells(d.cells, s[k].cells)) changed = true;
            if (s[k].lo < d.lo) d.lo = s[k].lo, changed = true;
            if (s[k].hi > d.hi) d.hi = s[k].hi, changed = true;
            // A loop that keeps growing or shrinking the stack is not counted
            // further: its bounds widen to what any depth allows.
            if (changed && ++m_visits[static_cast<size_t>(i)] > 64) d.hi = kUnbounded, d.lo = 0;
        }
        if (changed) m_queue.push_back(i);
        return true;
    }

    int32_t Target(int32_t i, uint32_t word) const {
        const int64_t target = m_offsets[i] + static_cast<int64_t>(VMBranchOffset(word)) * 4;
        // Pre-decoding made a word whose target is no instruction DoMalformed.
        return target >= m_size ? m_count : m_map[target / 4];
    }

    bool Follow(int32_t start, const State& s) {
        if (!Reach(start, s)) return false;
        while (!m_queue.empty()) {
            const int32_t i = m_queue.front();
            m_queue.pop_front();
            if (!Step(i)) return false;
        }
        return true;
    }

    // Decides an instruction once the states are final.
    bool Judge(int32_t i) {
        const std::optional<State>& in = m_in[static_cast<size_t>(i)];
        if (!in.has_value()) return true;
        const uint8_t* at = m_code + m_offsets[i];
        const uint32_t word = WordAt(at);
        const Effect e = Describe(word, at + 4, m_handlers[i]);
        const Depth& top = in->back();
        const char* fault = nullptr;
        if (m_kindFault[static_cast<size_t>(i)]) fault = "an instruction takes a value of another kind than the code put there";
        if (e.refusable && e.need > top.hi) fault = "an instruction takes more from the stack than the code put there";
        if (e.flow == Flow::LeaveWith || e.flow == Flow::WithLoop) {
            if (in->size() < 2) fault = "a with-block ends where none is open";
            else if (top.lo > 0) fault = "a with-block ends with values still above its frame";
        }
        VMStackCheck& check = m_checks[static_cast<size_t>(i)];
        if (fault != nullptr) {
            if (m_known[static_cast<size_t>(i)]) return Refuse(i, fault);
            check = VMStackCheck::Stop;
            return true;
        }
        if (e.need + e.dynamicExtra > top.lo) check = VMStackCheck::AtRun;
        return true;
    }

    // A pushed int32 constant that is the offset of an instruction.
    void NoteHandlerStart(uint32_t word, const uint8_t* operand, const State& s) {
        const int32_t target = VMInstructionPushed(word, operand, m_size, m_map);
        if (target < 0) return;
        State start = s;
        start.back() = Depth{0, std::min<int64_t>(s.back().hi + 16, kUnbounded), {}};
        m_handlerStarts.emplace_back(target, std::move(start));
    }

    bool Step(int32_t i) {
        State s = *m_in[static_cast<size_t>(i)];
        const uint8_t* at = m_code + m_offsets[i];
        const uint32_t word = WordAt(at);
        const Effect e = Describe(word, at + 4, m_handlers[i]);
        if (m_handlers[i] != DoMalformed) NoteHandlerStart(word, at + 4, s);
        Depth& top = s.back();
        if (!FollowKinds(word, at + 4, m_handlers[i], e, top.cells)) m_kindFault[static_cast<size_t>(i)] = true;
        top.lo = std::max<int64_t>(top.lo + e.dLo, 0);
        top.hi = std::min<int64_t>(top.hi + e.dHi, kUnbounded);
        if (top.hi < 0) top.hi = 0;

        switch (e.flow) {
        case Flow::End: return true;
        case Flow::Next: return Reach(i + 1, s);
        case Flow::Jump: return Reach(Target(i, word), s);
        case Flow::CondJump: return Reach(Target(i, word), s) && Reach(i + 1, s);
        case Flow::EnterWith: {
            // The target (or struct) is replaced by the with frame; the body and
            // the end that skips it both run above that frame.
            s.push_back(Depth{});
            return Reach(i + 1, s) && Reach(Target(i, word), s);
        }
        case Flow::LeaveWith:
        case Flow::WithLoop: {
            if (s.size() < 2) return true;  // judged below: nothing runs past it
            State out = s;
            out.pop_back();
            if (e.flow == Flow::LeaveWith) return Reach(i + 1, out);
            return Reach(Target(i, word), s) && Reach(i + 1, out);
        }
        }
        return true;
    }

    // The kinds an instruction takes and leaves (see Kinds); false when it takes
    // an entry that the paths say holds another kind.
    static bool FollowKinds(uint32_t word, const uint8_t* operand, PFUNC_VMInstruction handler, const Effect& e,
                            CellStack& cells) {
        Kinds k(cells);
        const uint32_t op = VMOpcode(word);
        const uint32_t t1 = VMType1(word);
        const uint32_t t2 = VMType2(word);
        // The value instructions (conversions, arithmetic, negation, comparison)
        // step over an operand of a type with no value bytes: it takes nothing.
        auto takeOperand = [&k](uint32_t t) { return kValueBytes[t] == 0 || k.Take(t); };
        const bool valueOp = (word >> 24) != 0xFFu && op >= 7 && op <= 21;
        if (handler == DoMalformed || !Described(handler) || e.dynamic || e.dLo != e.dHi) {
            // What such an instruction leaves is uncertain, but what it takes is not.
            bool ok = true;
            if (handler != DoMalformed && Described(handler) && !e.dynamic && valueOp)
                ok = op == 7 || op == 17 || op == 18 ? takeOperand(t1) : takeOperand(t1) && takeOperand(t2);
            k.Forget();
            return ok;
        }
        const uint32_t typeByte = (word >> 16) & 0xFF;
        const int32_t imm = VMImmediate(word);
        bool ok = true;
        if ((word >> 24) == 0xFFu) {
            switch (imm) {
            case -1:  // index check: the index stays
                ok = k.Take(VMT_INT32);
                k.Push(VMT_INT32);
                return ok;
            case -2: case -4:  // element read, element cell: array and index become a value
                ok = k.Take(VMT_INT32) && k.Take(VMT_VARIABLE);
                k.Push(VMT_VARIABLE);
                return ok;
            case -3: return k.Take(VMT_INT32) && k.Take(VMT_VARIABLE) && k.Take(VMT_VARIABLE);
            case -5: return k.Take(VMT_INT32);
            default: break;
            }
        } else if (handler == DoPopLocalVariable) {
            if (e.need == 16) return k.Take(VMT_VARIABLE);
        } else if (handler != DoConvIntToVariable) {
            switch (op) {
            case 0: case 4:  // pushes of constants; a variable push is below
                if (op == 4 || t1 != VMT_VARIABLE) {
                    k.Push(op == 4 ? VMT_INT32 : t1);
                    return true;
                }
                k.Drop(e.need);
                k.Push(VMT_VARIABLE);
                return true;
            case 1: case 2: case 3: k.Push(VMT_VARIABLE); return true;
            case 5:  // a pop into a variable: the value is on top when the word says so
                if (t1 == VMT_INT32 && t2 <= VMT_STRING) {
                    ok = k.Take(t2);
                    k.Drop(e.need - VMStackSize(t2));
                    return ok;
                }
                // No index, the instance code in the word and no holder: the value alone.
                if (t1 == VMT_VARIABLE && t2 <= VMT_STRING && DecodeReference(word, operand, false).bytes == 0)
                    return k.Take(t2);
                break;
            case 6:
                if (imm >= 0 && typeByte <= VMT_STRING) {
                    k.CopyTop(e.need);
                    return true;
                }
                break;
            case 7:
                ok = takeOperand(t1);
                if (kValueBytes[t2] != 0) k.Push(t2);
                return ok;
            case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20:
                ok = takeOperand(t1) && takeOperand(t2);
                // A variable result, or the typed one of two int32s or two reals.
                k.Push(t1 == VMT_VARIABLE || t2 == VMT_VARIABLE ? VMT_VARIABLE : t1);
                return ok;
            case 17: case 18:  // a plain string becomes a real variable
                ok = takeOperand(t1);
                if (kValueBytes[t1] != 0) k.Push(t1 == VMT_STRING ? VMT_VARIABLE : t1);
                return ok;
            case 21:
                ok = takeOperand(t1) && takeOperand(t2);
                k.Push(VMT_BOOL);
                return ok;
            case 23: case 24: return k.Take(VMT_INT32);
            case 25:
                if (t1 == VMT_INT32) {
                    for (uint32_t a = 0; a < (word & 0xFFFFu) && ok; ++a) ok = k.Take(VMT_VARIABLE);
                    k.Push(VMT_VARIABLE);
                    return ok;
                }
                break;
            case 28:
                // A return that finds less than its result in the outermost frame
                // takes nothing (and elsewhere is checked as it runs): only
                // cells that this code put there are judged.
                if ((typeByte == VMT_VARIABLE || typeByte == VMT_STRING) && cells.size() >= CellsOf(typeByte).n)
                    return k.Take(typeByte);
                return true;
            case 30: case 31:
                if (t1 <= VMT_STRING) return k.Take(t1);
                break;
            default: break;
            }
        }
        // Anything else: what it takes is dropped unchecked and what it leaves is not known.
        k.Drop(e.need);
        k.PushAny(e.need + e.dHi);
        return true;
    }

    const uint8_t* m_code;
    int32_t m_size;
    int32_t m_count;
    const int32_t* m_offsets;
    const int32_t* m_map;
    const PFUNC_VMInstruction* m_handlers;
    std::vector<VMStackCheck>& m_checks;
    std::vector<std::optional<State>> m_in;
    std::vector<int32_t> m_visits;
    std::vector<bool> m_known;  // reached from the start or an exception handler's
    std::vector<bool> m_kindFault;  // takes an entry of another kind on some path
    bool m_rootsUnknown = false;  // following the starts where no path leads
    std::deque<int32_t> m_queue;
    std::deque<std::pair<int32_t, State>> m_handlerStarts;
    std::string m_problem;
};

}  // namespace

bool VMVerifyStack(const uint8_t* code, int32_t size, int32_t count, const int32_t* offsets, const int32_t* map,
                   const PFUNC_VMInstruction* handlers, std::vector<VMStackCheck>& checks, std::string& problem,
                   std::vector<bool>* entryStarts) {
    Checker checker(code, size, count, offsets, map, handlers, checks);
    if (!checker.Run(problem)) return false;
    if (entryStarts != nullptr) {
        entryStarts->assign(static_cast<size_t>(count), false);
        for (int32_t i = 0; i < count; ++i) (*entryStarts)[static_cast<size_t>(i)] = checker.EmptyStart(i);
    }
    return true;
}

int64_t VMStackNeedAt(uint32_t word, const uint8_t* operand, const uint8_t* sp, int64_t room) {
    const PFUNC_VMInstruction handler = VMChooseHandler(word, operand);
    const Effect e = Describe(word, operand, handler);
    if (!e.dynamic) return e.need;
    const uint32_t op = VMOpcode(word);
    if (op == 26) {
        // A with target of -9 takes the value below it.
        if (room < 4) return e.need;
        int32_t target;
        std::memcpy(&target, sp, 4);
        return target == kHolderOnStack ? e.need + 16 : e.need;
    }
    // A variable access whose instance code is on the stack, below the index
    // when there is one (and below the value when a pop has it on top).
    const uint32_t ref = VMHasOperand(word) ? WordAt(operand) : kRefNone;
    const bool isPush = op == 0;
    const bool index = isPush ? ((ref & kRefNoIndex) == 0 || (ref & (kRefNoIndex | kRefPrepare)) == (kRefNoIndex | kRefPrepare))
                              : (ref & kRefNoIndex) == 0;
    int64_t codeAt = index ? 4 : 0;
    if (!isPush && VMType1(word) == VMT_INT32) codeAt += PoppedValueBytes(VMType2(word), true);
    if (codeAt + 4 > room) return codeAt + 4;
    int32_t code;
    std::memcpy(&code, sp + codeAt, 4);
    if ((ref & kRefInstanceId) != 0) code += 100000;
    if (code == kHolderOnStack) return e.need + 16;
    if (code == kContainerOnStack) return e.need + 32;
    return e.need;
}

uint8_t* DoCheckedStack(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const uint8_t* floor = exec->pFrame != nullptr ? exec->pFrame : VMStackTop(exec);
    const int64_t room = floor - sp;
    // A return from the outermost frame takes nothing: the loop reads a result
    // only when one lies above the frame.
    const bool outermostReturn = VMOpcode(word) == 28 && exec->callDepth == 0;
    const int64_t need = outermostReturn ? 0 : VMStackNeedAt(word, operand, sp, room);
    if (need > room) {
        VMError(exec, "Stack underflow in %s: the instruction %08x at code offset %d needs %lld bytes and the stack holds %lld",
                exec->pName != nullptr ? exec->pName : "<unknown>", word, exec->prevPC, static_cast<long long>(need),
                static_cast<long long>(room));
        VMStopExec(exec);
        return sp;
    }
    return VMChooseHandler(word, operand)(word, sp, operand, exec);
}

uint8_t* DoStackStop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    VMError(exec, "Stack check in %s: the instruction %08x at code offset %d cannot run where it stands",
            exec->pName != nullptr ? exec->pName : "<unknown>", word, exec->prevPC);
    VMStopExec(exec);
    return sp;
}

uint8_t* DoRefusedCode(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const char* reason = exec->pBuffer != nullptr && exec->pBuffer->m_pRefusal != nullptr ? exec->pBuffer->m_pRefusal : "";
    VMError(exec, "Code %s refused: %s", exec->pName != nullptr ? exec->pName : "<unknown>", reason);
    VMStopExec(exec);
    return sp;
}

int32_t VMInstructionPushed(uint32_t word, const uint8_t* operand, int32_t size, const int32_t* map) {
    int64_t value;
    if (VMOpcode(word) == 0 && VMType1(word) == VMT_INT32 && VMHasOperand(word)) {
        int32_t v;
        std::memcpy(&v, operand, 4);
        value = v;
    } else if (VMOpcode(word) == 4 || (VMOpcode(word) == 0 && VMType1(word) == VMT_SHORT)) {
        value = VMImmediate(word);
    } else {
        return -1;
    }
    if (value <= 0 || value >= size || (value & 3) != 0) return -1;
    return map[value / 4];
}
