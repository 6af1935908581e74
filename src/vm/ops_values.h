// Shared by the value instructions (arithmetic, logic, conversion, comparison):
// operand sizes on the stack, the release of consumed operands and string access.
#pragma once

#include "core/ref_string.h"
#include "core/value.h"
#include "vm/interpreter.h"

#include <cstdint>

namespace vmops {

// Bytes by which the value instructions step over an operand of each type code.
// The codes from 7 up take part in no arithmetic or comparison rule and occupy
// no space for these instructions.
constexpr int32_t kOperandSize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The references that an instruction took off the stack (plain strings and
// variable copies). They are released when the instruction leaves, also when an
// error unwinds through it. A reference that moves into the result is taken back
// with Keep.
class ConsumedOperands {
public:
    ConsumedOperands() = default;
    ~ConsumedOperands() {
        for (int i = 0; i < m_count; ++i) FREE_RValue(&m_values[i]);
    }
    ConsumedOperands(const ConsumedOperands&) = delete;
    ConsumedOperands& operator=(const ConsumedOperands&) = delete;

    void AddValue(const RValue& v) {
        if (ValueNeedsRelease(v.kind, v.flags)) m_values[m_count++] = v;
    }
    void AddString(RefString* s) {
        if (s == nullptr) return;
        RValue v{};
        v.pRefString = s;
        v.kind = VALUE_STRING;
        m_values[m_count++] = v;
    }
    // The string reference is no longer released here: it moved into the result.
    void Keep(const RefString* s) {
        for (int i = 0; i < m_count; ++i) {
            if ((m_values[i].kind & KIND_MASK) == VALUE_STRING && m_values[i].pRefString == s) {
                m_values[i] = m_values[--m_count];
                return;
            }
        }
    }

private:
    RValue m_values[2]{};
    int m_count = 0;
};

// Text of a string operand (null for a missing record or text).
inline const char* StringText(const RefString* s) { return s != nullptr ? s->m_thing : nullptr; }
// Length of a string operand's text, without the ownership bit.
inline uint32_t StringLength(const RefString* s) { return s != nullptr && s->m_thing != nullptr ? s->Length() : 0; }
// The text for messages and byte comparisons: a missing text is the empty text.
inline const char* StringTextOrEmpty(const RefString* s) {
    const char* t = StringText(s);
    return t != nullptr ? t : "";
}

}  // namespace vmops
