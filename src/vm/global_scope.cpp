#include "vm/global_scope.h"

#include "core/gc.h"

ZZObjectBase* g_pScopeHead = nullptr;

namespace {
// Once the collector has freed every object, nothing of this is left to hold.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { g_pScopeHead = nullptr; }), true);
}  // namespace
