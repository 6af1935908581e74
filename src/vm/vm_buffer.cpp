// Code buffers and their conversion into handler arrays.
#include "vm/vm_buffer.h"

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "runner/game_data.h"

#include <cstring>

const int32_t g_paramSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t g_stackEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int ParamSize(int type) {
    static const int kSizes[7] = {8, 4, 4, 8, 4, 4, 4};
    return type >= 0 && type < 7 ? kSizes[type] : 0;
}

namespace {

// Code-words pointers hash as the pointer plus one, top bit cleared.
struct CodeWordsHash {
    static uint32_t Hash(const uint8_t* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) + 1u) & 0x7FFFFFFFu;
    }
    static bool Equal(const uint8_t* a, const uint8_t* b) { return a == b; }
};
using ConvertedMap = CHashMap<const uint8_t*, VMBuffer*, CodeWordsHash>;

// Process-wide: code words to the buffer that converted them first.
ConvertedMap& Converted() {
    static ConvertedMap* map = new ConvertedMap(8);
    return *map;
}

constexpr int32_t kCallScriptFromStack = 499999;
constexpr int32_t kFirstScriptId = 100000;
constexpr int32_t kLastScriptId = 500000;

uint32_t WordAt(const uint8_t* code, int64_t offset) {
    uint32_t w;
    std::memcpy(&w, code + offset, 4);
    return w;
}

// Operand bytes that the word's handler reads whether or not the operand flag is set.
int32_t OperandBytesRead(uint32_t word) {
    if ((word >> 24) == 0xFFu) return (word & 0xFFFFu) == 0xFFF5u ? 4 : 0;  // push reference
    const uint32_t type = VMType1(word);
    switch (VMOpcode(word)) {
    case 0:  // push of a constant
        if (type == VMT_REAL || type == VMT_INT64) return 8;
        if (type == VMT_FLOAT || type == VMT_INT32 || type == VMT_BOOL || type == VMT_STRING ||
            type == VMT_DEBUGSTRING)
            return 4;
        return 0;
    case 1:
    case 2:
    case 3:  // pushes of locals, globals and built-ins name their slot in the operand
        return 4;
    case 25:  // call by id
        return type == VMT_INT32 ? 4 : 0;
    default:
        return 0;
    }
}

bool IsJump(uint32_t word) {
    if ((word >> 24) == 0xFFu) return false;
    switch (VMOpcode(word)) {
    case 22:
    case 23:
    case 24:
    case 26:
        return true;
    case 27:  // leaving a with-block early does not jump
        return ((word >> 16) & 0xFFu) != 0xF0u;
    default:
        return false;
    }
}

PFUNC_VMInstruction ChooseHandler(uint32_t word, const uint8_t* operand) {
    const uint32_t op = VMOpcode(word);
    if (op == 5 && (word & 0x40FFFFFFu) == 0x4055FFF9u) return DoPopLocalVariable;
    if (op == 7 && (word & 0x00FF0F00u) == 0x00520000u) return DoConvIntToVariable;
    if (op == 25 && VMType1(word) == VMT_INT32) {
        int32_t id;
        std::memcpy(&id, operand, 4);
        if (id == kCallScriptFromStack || id < kFirstScriptId || id > kLastScriptId)
            return id < kFirstScriptId ? DoCallLibrary : DoCall;
        return DoCallVQL;
    }
    return g_instructions[op];
}

}  // namespace

VMBuffer* VMBuffer_FindConverted(const uint8_t* words) {
    VMBuffer** found = Converted().Find(words);
    return found != nullptr ? *found : nullptr;
}

VMBuffer::~VMBuffer() {
    freeBuffer();
    if (m_pBuffer != nullptr && !MemoryInWad(m_pBuffer)) MemoryManager::Free(m_pBuffer);
    m_pBuffer = nullptr;
}

void VMBuffer::convertBuffer() {
    if (m_pConvertedBuffer != nullptr) return;
    // Only whole words are code; a negative length is none.
    if (m_size < 0) m_size = 0;
    m_size &= ~3;

    ConvertedMap& map = Converted();
    if (VMBuffer** found = map.Find(m_pBuffer)) {
        VMBuffer* owner = *found;
        if (owner != this && owner->m_pConvertedBuffer != nullptr) {
            m_pConvertedBuffer = owner->m_pConvertedBuffer;
            m_pJumpBuffer = owner->m_pJumpBuffer;
            m_pInstructionOffsets = owner->m_pInstructionOffsets;
            // The shared arrays describe the owner's length of code.
            if (m_size > owner->m_size) m_size = owner->m_size;
            return;
        }
    }
    map.Insert(m_pBuffer, this);

    const int64_t size = m_size;
    const uint8_t* code = m_pBuffer;
    int32_t count = 0;
    for (int64_t o = 0; o < size; o += VMInstructionLength(WordAt(code, o))) ++count;

    const int32_t words = static_cast<int32_t>(size / 4);
    m_pConvertedBuffer = static_cast<PFUNC_VMInstruction*>(
        MemoryManager::Alloc(sizeof(PFUNC_VMInstruction) * (static_cast<size_t>(count) + 1), __FILE__, __LINE__,
                             true));
    m_pJumpBuffer = static_cast<int32_t*>(
        MemoryManager::Alloc(sizeof(int32_t) * (static_cast<size_t>(words) + 1), __FILE__, __LINE__, false));
    for (int32_t i = 0; i <= words; ++i) m_pJumpBuffer[i] = -1;
    m_pInstructionOffsets = static_cast<int32_t*>(
        MemoryManager::Alloc(sizeof(int32_t) * (static_cast<size_t>(count) + 1), __FILE__, __LINE__, false));
    m_pInstructionOffsets[0] = 0;

    int32_t i = 0;
    for (int64_t o = 0; o < size; ++i) {
        const uint32_t word = WordAt(code, o);
        const int32_t length = VMInstructionLength(word);
        m_pJumpBuffer[o / 4] = i;
        m_pInstructionOffsets[i] = static_cast<int32_t>(o);
        const int32_t present = VMHasOperand(word) ? g_paramSize[VMType1(word)] : 0;
        const bool fits = o + length <= size && OperandBytesRead(word) <= present;
        m_pConvertedBuffer[i] = fits ? ChooseHandler(word, code + o + 4) : DoMalformed;
        o += length;
        m_pInstructionOffsets[i + 1] = static_cast<int32_t>(o);
    }
    m_pConvertedBuffer[count] = DoMalformed;

    // Jumps must land on an instruction or on the end of the code.
    i = 0;
    for (int64_t o = 0; o < size; ++i) {
        const uint32_t word = WordAt(code, o);
        if (IsJump(word) && m_pConvertedBuffer[i] != DoMalformed) {
            const int64_t target = o + static_cast<int64_t>(VMBranchOffset(word)) * 4;
            if (target < 0 || target > size || (target < size && m_pJumpBuffer[target / 4] < 0))
                m_pConvertedBuffer[i] = DoMalformed;
        }
        o += VMInstructionLength(word);
    }
}

void VMBuffer::freeBuffer() {
    ConvertedMap& map = Converted();
    const int32_t index = map.FindIndex(m_pBuffer);
    if (index < 0 || map.ElementAt(static_cast<uint32_t>(index)).m_value != this) {
        // Arrays shared from another buffer are that buffer's to free.
        m_pConvertedBuffer = nullptr;
        m_pJumpBuffer = nullptr;
        m_pInstructionOffsets = nullptr;
        return;
    }
    MemoryManager::Free(m_pConvertedBuffer);
    MemoryManager::Free(m_pJumpBuffer);
    MemoryManager::Free(m_pInstructionOffsets);
    m_pConvertedBuffer = nullptr;
    m_pJumpBuffer = nullptr;
    m_pInstructionOffsets = nullptr;
    map.RemoveAt(static_cast<uint32_t>(index));
}
