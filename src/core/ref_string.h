// Reference-counted strings: the shared text record that string values point to.
#pragma once

#include "core/locks.h"
#include "core/value.h"

#include <cstddef>
#include <cstdint>

// Bit 31 of the length: the record does not own its text and never frees it.
constexpr uint32_t REFSTRING_NOT_OWNED = 0x80000000u;

template <typename T>
struct _RefThing {
    T m_thing;           // the text (NUL-terminated) or null
    int32_t m_refCount;  // values sharing the record
    uint32_t m_size;     // low 31 bits: length in bytes without the NUL; bit 31: not owned

    uint32_t Length() const { return m_size & ~REFSTRING_NOT_OWNED; }
    const char* Get() const { return m_thing; }
    void Inc() { ++m_refCount; }
    // Drops one reference under the value mutex; at zero frees the owned text and
    // deletes the record.
    void Dec();
};

using RefString = _RefThing<const char*>;

// The value mutex "MemoryManagerMutex" (recursive): held while a string's count is
// lowered. Made by CREATE_RVALUE_MUTEX, or by the first lock.
extern Mutex* g_rvalueMutex;

void CREATE_RVALUE_MUTEX();
void LOCK_RVALUE_MUTEX();
void UNLOCK_RVALUE_MUTEX();

// Makes the value a string holding a copy of the text, releasing what it held.
void ZZCreateString(RValue* v, const char* text);
// Makes the value a string with a copy of the given record's fields.
void ZZCreateString(RValue* v, const RefString* record);
// Makes the value a string holding a copy of the text without releasing or touching flags.
void ZZSetString(RValue* v, const char* text);
// Makes the value a string that wraps the text without copying (never freed).
void ZZConstString(RValue* v, const char* text);

char* ZZStrDup(const char* text);
void ZZStrFree(char* text);
size_t ZZstrnlen(const char* text, size_t limit);

// The text of a string value, or null when it is not a string or has no text.
inline const char* RValue_StringText(const RValue& v) {
    if ((v.kind & KIND_MASK) != VALUE_STRING || v.pRefString == nullptr) return nullptr;
    return v.pRefString->m_thing;
}
