// Slots of the member names that the call paths read on every call, looked up
// once and kept while the variable-name table keeps its numbering.
#pragma once

#include "core/object.h"

#include <cstdint>

// "length" of a function object from its variable map (not null): its declared
// parameter count, 0 when it is missing or not a number. With `site`, the
// slot's place in the map is kept there and checked on the next use (a call
// site's cache).
int VMDeclaredLengthInVars(ZZObjectBase* fn, uint32_t* site);

// "length" of a function object, as VMDeclaredLengthInVars; an object without
// variables (a function value that code never gave a member) has none, which
// is told here without the lookup.
inline int VMDeclaredLength(ZZObjectBase* fn, uint32_t* site = nullptr) {
    if (fn->m_yyvarsMap == nullptr) [[likely]]
        return 0;
    return VMDeclaredLengthInVars(fn, site);
}
