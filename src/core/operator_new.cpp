// The program-wide allocation and release operators, routed to the memory
// manager: blocks come zero-filled, a request of 0 bytes or one that fails gives
// null (the failure is reported), and nothing is ever thrown.
//
// Built only when VQ_REPLACE_GLOBAL_NEW is defined: sanitizer builds keep the
// system operators so that every block is seen by the sanitizer.
#if defined(VQ_REPLACE_GLOBAL_NEW)

#include "core/memory_manager.h"

#include <cstddef>
#include <new>

namespace {

void* GlobalAlloc(std::size_t size) noexcept {
    if (size == 0) return nullptr;
    void* block = MemoryManager::_Alloc(size, __FILE__, __LINE__, true);
    if (block == nullptr) MemoryManager::ReportAllocFailure(size, false);
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return GlobalAlloc(size); }
void* operator new[](std::size_t size) { return GlobalAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return GlobalAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return GlobalAlloc(size); }

void operator delete(void* block) noexcept { MemoryManager::Free(block, false); }
void operator delete[](void* block) noexcept { MemoryManager::Free(block, false); }
void operator delete(void* block, std::size_t) noexcept { MemoryManager::Free(block, false); }
void operator delete[](void* block, std::size_t) noexcept { MemoryManager::Free(block, false); }
void operator delete(void* block, const std::nothrow_t&) noexcept { MemoryManager::Free(block, false); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { MemoryManager::Free(block, false); }

#endif  // VQ_REPLACE_GLOBAL_NEW
