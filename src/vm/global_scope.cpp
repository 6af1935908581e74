#include "vm/global_scope.h"

ZZObjectBase* g_pScopeHead = nullptr;
