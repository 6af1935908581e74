// A readable text form of bytecode, for tests: one instruction a line, labels for
// branch targets, and the disassembler that turns words back into the same text.
//
//   label:
//   op[.T1[.T2]] [operand] [#imm] [cmp]   ; comment
//
// Type letters: d real, f float, i int32, l int64, b bool, v variable, s string,
// g debugger string, h short (the value is the word's low 16 bits).
// Mnemonics by opcode: push pushloc pushglb pushbltn pushim pop dup conv mul div rem
// mod add sub and or xor neg not shl shr cmp b bt bf call pushenv popenv ret exit
// popz break (opcode 31 with top byte 0xFF).
// Variable operands: INST.SLOT with INST one of self other all noone global builtin
// local instlocal stackobj stackkey outerarg never arg static, a number (object
// index), id:N (an instance id N >= 100000), or stack (the instance code is popped);
// a trailing [] pops an array index, a trailing ! sets the array-preparation flag.
// cmp takes lt le eq ne ge gt; b, bt, bf, pushenv and popenv take a label;
// #N sets the low 16 bits (argument counts, dup counts, break sub-operations).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqasm {

struct AssemblyError : std::runtime_error {
    AssemblyError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line(line) {}
    int line;
};

struct Program {
    std::vector<uint32_t> words;
    std::map<std::string, uint32_t> labels;  // label -> byte offset
};

// Names that a call or push operand may use in place of a number.
using SymbolTable = std::map<std::string, int64_t>;

Program Assemble(const std::string& text, const SymbolTable& symbols = {});
std::string Disassemble(const uint32_t* words, size_t count);
inline std::string Disassemble(const std::vector<uint32_t>& words) { return Disassemble(words.data(), words.size()); }

// Operand bytes that follow a word of the given type when bit 30 is set.
int OperandSize(int type);

}  // namespace vqasm
