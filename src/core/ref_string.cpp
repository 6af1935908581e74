// Reference-counted strings: the text records that string values share, the value
// mutex that guards the drop of their counts, and the small text helpers.
#include "core/ref_string.h"

#include "core/memory_manager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

Mutex* g_rvalueMutex = nullptr;

namespace {

std::once_flag g_rvalueMutexOnce;

// The mutex object lives in memory from the system allocator, never from the
// memory manager, so that it exists before the manager and outlives it.
void MakeRValueMutex() {
    void* storage = std::malloc(sizeof(Mutex));
    if (storage == nullptr) std::abort();
    g_rvalueMutex = new (storage) Mutex("MemoryManagerMutex");
}

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// A new record holding a copy of the text (null text: length 0, no text).
RefString* NewOwnedRecord(const char* text) {
    RefString* rec = new RefString;
    rec->m_refCount = 1;
    if (text == nullptr) {
        rec->m_thing = nullptr;
        rec->m_size = 0;
        return rec;
    }
    size_t length = std::strlen(text);
    rec->m_thing = CopyText(text, length);
    rec->m_size = rec->m_thing != nullptr ? static_cast<uint32_t>(length) & ~REFSTRING_NOT_OWNED : 0;
    return rec;
}

// Leaves the value undefined after dropping what it held.
void ReleaseToUndefined(RValue* v) {
    if (KindHoldsRef(v->kind)) RValue_ReleaseRef(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

}  // namespace

void CREATE_RVALUE_MUTEX() { std::call_once(g_rvalueMutexOnce, MakeRValueMutex); }

void LOCK_RVALUE_MUTEX() {
    CREATE_RVALUE_MUTEX();
    g_rvalueMutex->Lock();
}

void UNLOCK_RVALUE_MUTEX() {
    if (g_rvalueMutex != nullptr) g_rvalueMutex->Unlock();
}

template <typename T>
void _RefThing<T>::Dec() {
    LOCK_RVALUE_MUTEX();
    if (--m_refCount == 0) {
        if ((m_size & REFSTRING_NOT_OWNED) == 0 && m_thing != nullptr)
            MemoryManager::Free(const_cast<char*>(m_thing));
        m_thing = nullptr;
        m_size = 0;
        delete this;
    }
    UNLOCK_RVALUE_MUTEX();
}

template void _RefThing<const char*>::Dec();

void ZZCreateString(RValue* v, const char* text) {
    // A text that lies inside the string being replaced is copied before that
    // string can be freed.
    RefString* fresh = nullptr;
    if (text != nullptr && KindOf(*v) == VALUE_STRING && v->pRefString != nullptr &&
        v->pRefString->m_thing != nullptr) {
        auto begin = reinterpret_cast<uintptr_t>(v->pRefString->m_thing);
        auto at = reinterpret_cast<uintptr_t>(text);
        if (at >= begin && at <= begin + v->pRefString->Length()) fresh = NewOwnedRecord(text);
    }
    ReleaseToUndefined(v);
    if (fresh == nullptr) fresh = NewOwnedRecord(text);
    v->pRefString = fresh;
    v->kind = VALUE_STRING;
}

void ZZCreateString(RValue* v, const RefString* record) {
    ReleaseToUndefined(v);
    RefString* rec = new RefString;
    rec->m_thing = record != nullptr ? record->m_thing : nullptr;
    rec->m_refCount = record != nullptr ? record->m_refCount : 1;
    rec->m_size = record != nullptr ? record->m_size : 0;
    v->pRefString = rec;
    v->kind = VALUE_STRING;
}

void ZZSetString(RValue* v, const char* text) {
    v->pRefString = NewOwnedRecord(text);
    v->kind = VALUE_STRING;
}

void ZZConstString(RValue* v, const char* text) {
    RefString* rec = new RefString;
    rec->m_thing = text;
    rec->m_refCount = 1;
    rec->m_size = text != nullptr ? (static_cast<uint32_t>(std::strlen(text)) | REFSTRING_NOT_OWNED) : 0;
    v->pRefString = rec;
    v->kind = VALUE_STRING;
}

char* ZZStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    return CopyText(text, std::strlen(text));
}

void ZZStrFree(char* text) {
    if (text != nullptr) MemoryManager::Free(text);
}

size_t ZZstrnlen(const char* text, size_t limit) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}
