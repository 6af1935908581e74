#include "vm/global_store.h"

#include "core/memory_manager.h"
#include "vm/variable_names.h"

CGlobalDeclared globdecl;

namespace {
constexpr int32_t kDeclaredFlags = 10000;
}

void Variable_Global_Init() {
    Variable_Global_Free();
    globdecl.m_pFlags = static_cast<uint8_t*>(MemoryManager::Alloc(kDeclaredFlags, __FILE__, __LINE__, true));
    globdecl.m_length = globdecl.m_pFlags != nullptr ? kDeclaredFlags : 0;
}

bool Variable_Global_Declared(int slot) {
    if (slot < VARIABLE_SLOT_USER_BASE) return false;
    const int32_t n = slot - VARIABLE_SLOT_USER_BASE;
    if (n >= globdecl.m_length) return false;
    return (globdecl.m_pFlags[n] & 1u) != 0;
}

void Variable_Global_Free() {
    if (globdecl.m_pFlags != nullptr) MemoryManager::Free(globdecl.m_pFlags);
    globdecl = CGlobalDeclared{};
}
