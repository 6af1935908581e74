// The instance record that the debugger's instance and update replies carry.
#pragma once

#include "debug/dbg_wire.h"

#include <cstdint>

class CInstance;
class ZZObjectBase;

namespace VM {
// The built-in variables of the instance in their fixed order, then its own variables.
void WriteInstanceBuiltInVariables(DbgWriter& out, CInstance* instance);
}  // namespace VM

