// Entry points of the data-structure built-ins for other code.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

// The body of ds_stack_create.
void ZZVQL_ds_stack_create(RValue& result);
// The body of ds_grid_create: a grid handle (index -1 when the size is refused).
void ZZVQL_ds_grid_create(RValue& result, int w, int h);

// The motion-grid conversion of ds_grid_to_mp_grid, installed by the layer that
// owns motion grids: checks both indices and the sizes and fills the motion grid
// (the method, when given, decides each cell). Until it is installed the
// built-in reports that motion grids are missing.
extern bool (*g_pfnMotionGridFromDsGrid)(int32_t motionGrid, int32_t dsGrid, RValue* method);

class IBuffer;
void F_DsMapSecureSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
