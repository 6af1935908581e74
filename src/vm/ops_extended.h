// State of the extended operations.
#pragma once

#include <cstdint>

class ZZObjectBase;

// The index check of an element access (operation -1) takes indices below this.
constexpr int32_t kVMMaxArrayIndex = 32000;

// One saved copy of g_pArraySetContainer (operations -8 and -9).
extern ZZObjectBase* g_pSavedArraySetContainer;
