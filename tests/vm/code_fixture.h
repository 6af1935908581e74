// Code buffers and code entries made from assembled words, and running them.
#pragma once

#include "assembler.h"
#include "core/memory_manager.h"
#include "core/value.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace codefix {

// The words copied into memory from the memory manager (the buffer frees it).
inline uint8_t* CopyWords(const std::vector<uint32_t>& words) {
    const size_t bytes = std::max<size_t>(4, words.size() * 4);
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    if (!words.empty()) std::memcpy(copy, words.data(), words.size() * 4);
    return copy;
}

inline VMBuffer* MakeBuffer(const std::vector<uint32_t>& words) {
    auto* buffer = new VMBuffer();
    buffer->m_pBuffer = CopyWords(words);
    buffer->m_size = static_cast<int32_t>(words.size() * 4);
    return buffer;
}

// A code entry that no code record backs, running the words.
inline std::unique_ptr<CCode> MakeCode(const std::vector<uint32_t>& words, int args = 0, int locals = 0) {
    auto code = std::make_unique<CCode>(0x7FFFFFF0, false);
    code->SetBuffer(MakeBuffer(words));
    code->m_args = args;
    code->m_locals = locals;
    code->m_pName = "test_code";
    return code;
}

inline std::unique_ptr<CCode> MakeCode(const std::string& text, int args = 0, int locals = 0) {
    return MakeCode(vqasm::Assemble(text).words, args, locals);
}

inline RValue Unset() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    return v;
}

inline RValue Real(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// Runs the entry with no self or other; the result starts unset.
inline RValue RunCode(CCode* code, int argc = 0, RValue* args = nullptr, ZZObjectBase* locals = nullptr) {
    RValue result = Unset();
    VM::Exec(code, nullptr, nullptr, &result, locals, argc, args, 0);
    return result;
}

}  // namespace codefix
