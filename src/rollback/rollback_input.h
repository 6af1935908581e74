// Rollback input: the game's input definition (labels bound to engine input
// codes), the per-frame sample of the local devices as a fixed bit string, the
// synchronized strings of every player and the input struct scripts read.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class ZZObjectBase;

namespace Rollback {

// One player's input holds at most this many bytes.
constexpr int32_t kMaxInputBytes = 30;

struct InputEntry {
    std::string label;
    int32_t code = 0;
};

class InputBuffer {
public:
    InputBuffer() = default;
    ~InputBuffer() { delete[] m_data; }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    InputBuffer(InputBuffer&& o) noexcept : m_data(o.m_data), m_size(o.m_size) {
        o.m_data = nullptr;
        o.m_size = 0;
    }
    void SetSize(int32_t n);
    void Release();
    uint8_t* GetBuffer() { return m_data; }
    int32_t GetSize() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
};

// Width in bits of the entry of an input code.
int32_t InputCodeWidth(int32_t code);
bool compareInput(const InputEntry& a, const InputEntry& b);

void SetInputDefinition(ZZObjectBase* definition);
void SetMockInputDefinition(int32_t playerId, ZZObjectBase* definition);
void MakeDefaultInputDefinition();
void InitInputBuffers(int32_t playerCount);
void ResetInputBuffers();
int32_t GetInputSize();
InputBuffer& GetInputBuffer();
InputBuffer& GetInputState();
InputBuffer& PollInput();
void CommitInputBuffer();
// A new struct with the player's input; empty (after the error) for an id out of range.
void CreateInputStruct(RValue& result, int32_t playerId, bool syncTest);

const std::vector<InputEntry>& GetInputDefinition();
int32_t GetInputPlayerCount();
// Everything back to the start of a run (definition included).
void FinaliseInput();

}  // namespace Rollback
