/*
 * Turns a text listing into 32-bit instruction words and turns such words back into text. Assemble
 * works in two passes: the first parses each line into a Parsed record and fixes byte offsets and
 * labels, the second encodes the records, so a branch may name a later label. AppendOperand and
 * EncodeVariable write the words that follow an instruction. Disassemble also scans twice, first
 * for branch targets and then for printing. Both directions read the same tables, so a change to a
 * table changes both. Errors in a listing are thrown as AssemblyError with the line number.
 */
#include "assembler.h"

#include <cctype>
#include <cstring>
#include <sstream>

namespace vqasm {
namespace {

// The position in this table is the opcode, so the order must not change. Code elsewhere also
// tests opcodes by number, such as 5 for pop and 21 for cmp.
const char* const kMnemonics[32] = {
    "push", "pushloc", "pushglb", "pushbltn", "pushim", "pop",  "dup",     "conv",
    "mul",  "div",     "rem",     "mod",      "add",    "sub",  "and",     "or",
    "xor",  "neg",     "not",     "shl",      "shr",    "cmp",  "b",       "bt",
    "bf",   "call",    "pushenv", "popenv",   "ret",    "exit", "popz",    "popz31",
};
// The position is the 4-bit type code. A '?' marks a code without a letter, which can be printed
// but not written.
const char kTypeLetters[16] = {'d', 'f', 'i', 'l', 'b', 'v', 's', 'g', '?', '?', '?', '?', '?', '?', '?', 'h'};
// Operand size in bytes for each type code, where 0 means that the type has no operand.
const int kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// Comparisons are numbered from 1. Loops over this table start there, because comparing a
// std::string with the null entry is undefined.
const char* const kCompareNames[7] = {nullptr, "lt", "le", "eq", "ne", "ge", "gt"};

struct InstanceName {
    const char* name;
    int code;
};
// Names for the special negative instance codes. A code that is not listed, such as -11, is
// written and printed as a plain number.
const InstanceName kInstances[] = {
    {"self", -1},    {"other", -2},  {"all", -3},       {"noone", -4},    {"global", -5}, {"builtin", -6},
    {"local", -7},   {"instlocal", -8}, {"stackobj", -9}, {"stackkey", -10}, {"outerarg", -13},
    {"never", -14},  {"arg", -15},   {"static", -16},
};

// Lies just past the table's opcodes 0 to 31, so it cannot be mistaken for one. In the encoded
// word it becomes a top byte of 0xFF.
constexpr int kOpBreak = 32;  // pseudo-opcode for "break"

// True for b, bt, bf, pushenv and popenv, the instructions whose low 23 bits hold a jump distance
// in place of types and an immediate.
bool IsBranch(int op) { return op == 22 || op == 23 || op == 24 || op == 26 || op == 27; }

int TypeFromLetter(char c, int line) {
    for (int i = 0; i < 16; ++i)
        if (kTypeLetters[i] == c && c != '?') return i;
    throw AssemblyError(line, std::string("unknown type letter '") + c + "'");
}

// Carriage returns count as blanks, so listings with Windows line ends parse the same way.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string tok;
    while (in >> tok) out.push_back(tok);
    return out;
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so 010 is 8. Empty text is
// refused first, since strtoll would stop at its terminator and make it look like a good 0. On
// failure the output is left untouched.
bool ParseInt(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 0);
    if (*end != '\0' || errno != 0) {
        // Accept the full unsigned 64-bit range in hexadecimal.
        errno = 0;
        unsigned long long u = strtoull(s.c_str(), &end, 0);
        if (*end != '\0' || errno != 0) return false;
        // Values above the signed range keep their bit pattern: 0xFFFFFFFFFFFFFFFF becomes -1.
        v = static_cast<long long>(u);
    }
    out = v;
    return true;
}

// A number wins over a symbol, so a symbol whose name reads as a number is never looked up.
int64_t ParseNumberOrSymbol(const std::string& s, const SymbolTable& symbols, int line) {
    int64_t v;
    if (ParseInt(s, v)) return v;
    auto it = symbols.find(s);
    if (it != symbols.end()) return it->second;
    throw AssemblyError(line, "not a number or known name: " + s);
}

// One instruction as carried from the first pass to the second. An op of -1 means not recognised,
// types left out stay 0, which is 'd', and offset is the byte position that branch distances are
// measured from.
struct Parsed {
    int op = -1;
    int t1 = 0, t2 = 0;
    bool hasOperand = false;
    std::string operand;
    bool hasImm = false;
    int64_t imm = 0;
    int compare = 0;
    std::string target;
    int line = 0;
    int offset = 0;
};

// Encodes a variable reference; returns the reference word and sets the
// instruction's low 16 bits when the instance code comes from the word.
uint32_t EncodeVariable(const std::string& text, const SymbolTable& symbols, int line, uint32_t& low16, bool& fromWord) {
    std::string s = text;
    bool prep = false, index = false;
    // Strips the markers from the right until none is left, so "[]" and "!" may come in either
    // order.
    for (;;) {
        if (s.size() >= 1 && s.back() == '!') {
            prep = true;
            s.pop_back();
        } else if (s.size() >= 2 && s.compare(s.size() - 2, 2, "[]") == 0) {
            index = true;
            s.resize(s.size() - 2);
        } else {
            break;
        }
    }
    // Splits at the last dot; what stands before it is the instance and what follows is the slot.
    size_t dot = s.rfind('.');
    if (dot == std::string::npos) throw AssemblyError(line, "variable needs INSTANCE.SLOT: " + text);
    std::string inst = s.substr(0, dot);
    int64_t slot = ParseNumberOrSymbol(s.substr(dot + 1), symbols, line);
    // The slot has the low 27 bits of the reference word, and the flags sit above it.
    if (slot < 0 || slot > 0x7FFFFFF) throw AssemblyError(line, "slot out of range: " + text);

    uint32_t ref = static_cast<uint32_t>(slot);
    if (prep) ref |= 1u << 28;
    // Bit 31 marks a plain variable, so it is set when "[]" is absent. For self.5 the word is 5
    // with bits 31 and 29, which is 0xA0000005, and the instance code -1 goes into the instruction
    // as 0xFFFF.
    if (!index) ref |= 1u << 31;
    fromWord = true;
    // For a stack instance the reference has no instance flag, and the instruction keeps its own
    // low 16 bits.
    if (inst == "stack") {
        fromWord = false;
        return ref;
    }
    ref |= 1u << 29;
    int64_t code = 0;
    bool found = false;
    for (const auto& n : kInstances)
        if (inst == n.name) {
            code = n.code;
            found = true;
        }
    // Instance ids are stored less 100000, with bit 30 as the mark. So id:100001 becomes code 1,
    // and the upper limit keeps the code within a signed 16-bit value.
    if (!found && inst.rfind("id:", 0) == 0) {
        int64_t id = ParseNumberOrSymbol(inst.substr(3), symbols, line);
        if (id < 100000 || id - 100000 > 32767) throw AssemblyError(line, "instance id out of range: " + inst);
        code = id - 100000;
        ref |= 1u << 30;
        found = true;
    }
    if (!found) {
        code = ParseNumberOrSymbol(inst, symbols, line);
        if (code < -32768 || code > 32767) throw AssemblyError(line, "instance code out of range: " + inst);
    }
    low16 = static_cast<uint32_t>(code) & 0xFFFF;
    return ref;
}

// Pushes the instruction word itself and then its operand, so the caller must not push the word as
// well. The word has to be complete by then, apart from the instance code, which is filled in
// here.
void AppendOperand(std::vector<uint32_t>& out, const Parsed& p, const SymbolTable& symbols, uint32_t& word) {
    int size = kOperandSize[p.t1];
    // Only push, pushloc, pushglb, pushbltn and pop with type 'v' take a variable reference. Other
    // instructions with that type take a plain 32-bit value.
    if (p.op != kOpBreak && (p.op <= 3 || p.op == 5) && p.t1 == 5) {
        uint32_t low16 = 0;
        bool fromWord = false;
        uint32_t ref = EncodeVariable(p.operand, symbols, p.line, low16, fromWord);
        if (fromWord) word = (word & 0xFFFF0000u) | low16;
        out.push_back(word);
        out.push_back(ref);
        return;
    }
    out.push_back(word);
    if (size == 0) throw AssemblyError(p.line, "type has no operand: " + p.operand);
    if (p.t1 == 0 || p.t1 == 1) {
        char* end = nullptr;
        double d = strtod(p.operand.c_str(), &end);
        // If strtod does not consume the whole text, it is looked up as a symbol and converted to
        // floating point.
        if (*end != '\0') {
            d = static_cast<double>(ParseNumberOrSymbol(p.operand, symbols, p.line));
        }
        if (p.t1 == 0) {
            uint64_t bits;
            memcpy(&bits, &d, 8);
            // The low half comes first, which is the order Disassemble reads. For 1.0 the words
            // are 0x00000000 and 0x3FF00000.
            out.push_back(static_cast<uint32_t>(bits));
            out.push_back(static_cast<uint32_t>(bits >> 32));
        } else {
            float f = static_cast<float>(d);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            out.push_back(bits);
        }
        return;
    }
    int64_t v = ParseNumberOrSymbol(p.operand, symbols, p.line);
    // Four-byte types keep just the low 32 bits, so larger values are cut without an error.
    out.push_back(static_cast<uint32_t>(v));
    if (size == 8) out.push_back(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

}  // namespace

// Gives 0 for a type code outside 0 to 15, where reading the table directly would go out of
// bounds.
int OperandSize(int type) { return (type >= 0 && type < 16) ? kOperandSize[type] : 0; }

Program Assemble(const std::string& text, const SymbolTable& symbols) {
    std::vector<Parsed> items;
    Program prog;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    int offset = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // Drops everything from ';' on. Without one, find gives npos and substr takes the whole
        // line.
        std::string line = raw.substr(0, raw.find(';'));
        line = Trim(line);
        // A loop, because several labels may stand before one instruction, and a label may also
        // have a line to itself.
        while (!line.empty()) {
            size_t colon = line.find(':');
            size_t space = line.find_first_of(" \t");
            // A colon makes a label only if it comes before the first blank. In "push.v
            // id:100001.3" it belongs to the operand.
            if (colon == std::string::npos || (space != std::string::npos && space < colon)) break;
            std::string label = line.substr(0, colon);
            if (label.empty() || prog.labels.count(label)) throw AssemblyError(lineNo, "bad or repeated label: " + label);
            // A label takes the byte offset of the next instruction, or the total size if none
            // follows.
            prog.labels[label] = static_cast<uint32_t>(offset);
            line = Trim(line.substr(colon + 1));
        }
        if (line.empty()) continue;

        std::vector<std::string> toks = Split(line);
        Parsed p;
        p.line = lineNo;
        p.offset = offset;
        std::string head = toks[0];
        std::string mnemonic = head.substr(0, head.find('.'));
        std::vector<char> types;
        for (size_t pos = head.find('.'); pos != std::string::npos; pos = head.find('.', pos + 1)) {
            // Each type suffix is exactly one letter, so the letter must be followed by the end or
            // by another dot.
            if (pos + 2 != head.size() && head[pos + 2] != '.') throw AssemblyError(lineNo, "bad type suffix: " + head);
            types.push_back(head[pos + 1]);
        }
        if (types.size() > 2) throw AssemblyError(lineNo, "at most two types: " + head);
        if (mnemonic == "break") {
            p.op = kOpBreak;
        } else {
            // Stops before the last table entry, so popz31 can be printed by Disassemble but not
            // assembled.
            for (int i = 0; i < 31; ++i)
                if (mnemonic == kMnemonics[i]) p.op = i;
        }
        if (p.op < 0) throw AssemblyError(lineNo, "unknown mnemonic: " + mnemonic);
        if (types.size() >= 1) p.t1 = TypeFromLetter(types[0], lineNo);
        if (types.size() >= 2) p.t2 = TypeFromLetter(types[1], lineNo);

        for (size_t i = 1; i < toks.size(); ++i) {
            const std::string& t = toks[i];
            // A '#' token sets the low 16 bits and may accompany any instruction's other tokens.
            // It is tested first, so it is not taken for a comparison, a label or an operand.
            if (t[0] == '#') {
                if (!ParseInt(t.substr(1), p.imm)) throw AssemblyError(lineNo, "bad immediate: " + t);
                p.hasImm = true;
                continue;
            }
            if (p.op == 21) {
                for (int k = 1; k <= 6; ++k)
                    if (t == kCompareNames[k]) p.compare = k;
                if (p.compare == 0) throw AssemblyError(lineNo, "unknown comparison: " + t);
                continue;
            }
            if (IsBranch(p.op)) {
                p.target = t;
                continue;
            }
            if (p.hasOperand) throw AssemblyError(lineNo, "more than one operand");
            p.hasOperand = true;
            p.operand = t;
        }
        if (IsBranch(p.op) && p.target.empty()) throw AssemblyError(lineNo, "branch needs a label");
        // Opcodes 0 to 5, call and break are the ones that accept an operand.
        bool takesOperand = p.op <= 5 || p.op == 25 || p.op == kOpBreak;
        if (p.hasOperand && !takesOperand) throw AssemblyError(lineNo, "this instruction takes no operand");
        if (p.op == 4 && !p.hasOperand && !p.hasImm) throw AssemblyError(lineNo, "pushim needs a value");
        // The value moves into the instruction's low 16 bits, and clearing hasOperand keeps the
        // size at one word.
        if (p.op == 4 && p.hasOperand) {  // pushim takes its value as the immediate
            if (!ParseInt(p.operand, p.imm)) p.imm = ParseNumberOrSymbol(p.operand, symbols, lineNo);
            p.hasImm = true;
            p.hasOperand = false;
        }
        // The size must match what the second pass emits, or every later label would be off. For
        // example, push.d takes 4 + 8 = 12 bytes.
        int size = 4;
        if (p.op == kOpBreak) {
            // A break carries no operand flag: its type alone decides whether operand words
            // follow, so the operand may be left out only for a type of size 0.
            size += kOperandSize[p.t1];
            if (kOperandSize[p.t1] > 0 && !p.hasOperand) throw AssemblyError(lineNo, "break of this type needs an operand");
        } else if (p.hasOperand) {
            size += kOperandSize[p.t1];
            if (kOperandSize[p.t1] == 0) throw AssemblyError(lineNo, "type has no operand");
        }
        offset += size;
        items.push_back(p);
    }

    // All labels are known by now, so forward branches can be resolved.
    for (const Parsed& p : items) {
        uint32_t word;
        if (p.op == kOpBreak) {
            word = 0xFF000000u | (static_cast<uint32_t>(p.t1) << 16) | (static_cast<uint32_t>(p.imm) & 0xFFFF);
            if (p.t2 != 0) word |= static_cast<uint32_t>(p.t2) << 20;
            if (kOperandSize[p.t1] > 0) {
                Parsed q = p;
                AppendOperand(prog.words, q, symbols, word);
            } else {
                prog.words.push_back(word);
            }
            continue;
        }
        word = static_cast<uint32_t>(p.op) << 24;
        if (IsBranch(p.op)) {
            auto it = prog.labels.find(p.target);
            if (it == prog.labels.end()) throw AssemblyError(p.line, "unknown label: " + p.target);
            // The distance counts words from the branch itself, not from the instruction after it.
            // A branch at byte 8 to a label at 0 gives -2, stored as 0x7FFFFE.
            int64_t delta = (static_cast<int64_t>(it->second) - p.offset) / 4;
            // The distance must fit a signed 23-bit field, from -4194304 to 4194303.
            if (delta < -(1 << 22) || delta >= (1 << 22)) throw AssemblyError(p.line, "branch too far");
            word |= static_cast<uint32_t>(delta) & 0x7FFFFF;
            prog.words.push_back(word);
            continue;
        }
        word |= static_cast<uint32_t>(p.t1) << 16;
        word |= static_cast<uint32_t>(p.t2) << 20;
        if (p.hasImm) word |= static_cast<uint32_t>(p.imm) & 0xFFFF;
        if (p.op == 21) word |= static_cast<uint32_t>(p.compare) << 8;
        if (p.hasOperand) {
            // Bit 30 tells a reader that operand words follow. So push.v self.5 becomes 0x4005FFFF
            // followed by 0xA0000005.
            word |= 1u << 30;
            AppendOperand(prog.words, p, symbols, word);
        } else {
            prog.words.push_back(word);
        }
    }
    return prog;
}

namespace {

// The reverse of EncodeVariable: the flags of the reference word choose between stack, an id and
// an instance code, and the code is sign-extended from the low half of the instruction.
std::string VariableText(uint32_t word, uint32_t ref) {
    std::string s;
    if (ref & (1u << 29)) {
        int code = static_cast<int16_t>(word & 0xFFFF);
        if (ref & (1u << 30)) {
            s = "id:" + std::to_string(code + 100000);
        } else {
            const char* name = nullptr;
            for (const auto& n : kInstances)
                if (n.code == code) name = n.name;
            s = name ? name : std::to_string(code);
        }
    } else {
        s = "stack";
    }
// g++ 12 reports a false overlap in the inlined copy of "text" + std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    s += "." + std::to_string(ref & 0x7FFFFFF);
#pragma GCC diagnostic pop
    // A clear bit 31 stands for "[]", the inverse of the flag as it is encoded.
    if (!(ref & (1u << 31))) s += "[]";
    if (ref & (1u << 28)) s += "!";
    return s;
}

std::string TypeSuffix(int t1, int t2, bool two) {
    std::string s = ".";
    s += kTypeLetters[t1];
    if (two) {
        s += ".";
        s += kTypeLetters[t2];
    }
    return s;
}

}  // namespace

std::string Disassemble(const uint32_t* words, size_t count) {
    // First pass: branch targets become labels.
    std::map<size_t, std::string> labels;
    for (size_t i = 0; i < count;) {
        uint32_t w = words[i];
        int op = (w >> 24) & 0x1F;
        // Break has to be told apart by its full top byte, because masked to five bits 0xFF gives
        // 31, the opcode of popz31.
        bool isBreak = (w >> 24) == 0xFF;
        if (!isBreak && IsBranch(op)) {
            // Shifting up by 9 and back down extends the sign of the 23-bit distance, so 0x7FFFFE
            // reads as -2.
            int32_t delta = static_cast<int32_t>(w << 9) >> 9;
            int64_t target = static_cast<int64_t>(i) + delta;
            // A target before the first word gets no label and is printed as "?".
            if (target >= 0) labels[static_cast<size_t>(target)] = "";
        }
        size_t len = 1;
        // This step must agree with the printing loop below, or the scan would take operand words
        // for instructions. Branches never have operands, whatever their bit 30 holds.
        if (isBreak || (!IsBranch(op) && (w & (1u << 30)))) len += static_cast<size_t>(kOperandSize[(w >> 16) & 0xF]) / 4;
        i += len;
    }
    // The map is ordered by position, so the labels are numbered L0, L1 and so on from the top of
    // the listing down.
    int n = 0;
// g++ 12 reports a false overlap in the inlined copy of "text" + std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (auto& kv : labels) kv.second = "L" + std::to_string(n++);
#pragma GCC diagnostic pop

    std::ostringstream out;
    for (size_t i = 0; i < count;) {
        auto lab = labels.find(i);
        if (lab != labels.end()) out << lab->second << ":\n";
        uint32_t w = words[i];
        int op = (w >> 24) & 0x1F;
        int t1 = (w >> 16) & 0xF;
        int t2 = (w >> 20) & 0xF;
        bool isBreak = (w >> 24) == 0xFF;
        out << "  ";
        if (isBreak) {
            out << "break" << TypeSuffix(t1, t2, t2 != 0) << " #" << static_cast<int16_t>(w & 0xFFFF);
        } else if (IsBranch(op)) {
            int32_t delta = static_cast<int32_t>(w << 9) >> 9;
            int64_t target = static_cast<int64_t>(i) + delta;
            auto it = labels.find(static_cast<size_t>(target));
            out << kMnemonics[op] << " " << (it != labels.end() ? it->second : "?");
            out << "\n";
            i += 1;
            continue;
        } else {
            // The second type is printed only for pop, conv, the binary operators from mul to xor,
            // the shifts and cmp. The rest show the first type alone.
            bool two = op == 5 || op == 7 || (op >= 8 && op <= 16) || op == 19 || op == 20 || op == 21;
            out << kMnemonics[op] << TypeSuffix(t1, t2, two);
        }
        bool hasOperand = isBreak ? kOperandSize[t1] > 0 : (w & (1u << 30)) != 0;
        size_t len = 1;
        if (hasOperand) {
            int size = kOperandSize[t1];
            len += static_cast<size_t>(size) / 4;
            // An operand cut off by the end of the input ends the listing with a note, before any
            // word past the end is read.
            if (i + len > count) {
                out << " <operand past end>\n";
                break;
            }
            const uint32_t* o = words + i + 1;
            if (!isBreak && (op <= 3 || op == 5) && t1 == 5) {
                out << " " << VariableText(w, o[0]);
            } else if (t1 == 0) {
                uint64_t bits = o[0] | (static_cast<uint64_t>(o[1]) << 32);
                double d;
                memcpy(&d, &bits, 8);
                std::ostringstream num;
                // 17 significant digits let a double be read back exactly; 9 do the same for a
                // float below.
                num.precision(17);
                num << d;
                out << " " << num.str();
            } else if (t1 == 1) {
                float f;
                memcpy(&f, o, 4);
                std::ostringstream num;
                num.precision(9);
                num << f;
                out << " " << num.str();
            } else if (t1 == 3) {
                out << " " << static_cast<int64_t>(o[0] | (static_cast<uint64_t>(o[1]) << 32));
            } else {
                out << " " << static_cast<int32_t>(o[0]);
            }
        }
        if (!isBreak) {
            // With an instance in the reference word, the low 16 bits were already printed as its
            // name or number, so they are not repeated as an immediate.
            bool varFromWord = hasOperand && (op <= 3 || op == 5) && t1 == 5 && ((words[i + 1] >> 29) & 1);
            if (op == 21) {
                int k = (w >> 8) & 0xF;
                out << " " << (k >= 1 && k <= 6 ? kCompareNames[k] : "?");
            } else if (!varFromWord && (w & 0xFFFF) != 0) {
                out << " #" << static_cast<int16_t>(w & 0xFFFF);
            }
        }
        out << "\n";
        i += len;
    }
    return out.str();
}

}  // namespace vqasm
