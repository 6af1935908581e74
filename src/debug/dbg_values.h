// How script data travels to the remote debugger: debug values, object
// references, the four kinds of variable block, and the handles and code
// identities that stand for runtime objects in replies.
//
// Nothing in a request is ever taken as an address. Objects and arrays are
// answered with handles from a table of handed-out handles, and code blocks with
// identities made of their position in the code list; both are mapped back to
// live runtime records before use, and stale or foreign values map to nothing.
#pragma once

#include "debug/dbg_wire.h"

#include <cstdint>

class CCode;
class VMBuffer;
class ZZObjectBase;
struct RValue;
struct RefDynamicArrayOfRValue;

// 100000 + the number of instance-variable names sent by the last game-structure
// dump; 0 before any dump. Ids below it travel as numbers, later ones with names.
extern int32_t g_DebugVarNamesInst_Max;

// ---- handles ----
uint64_t Debug_HandleForObject(ZZObjectBase* obj);
uint64_t Debug_HandleForArray(RefDynamicArrayOfRValue* array);
// The live object / array of a handle, or null.
ZZObjectBase* Debug_ObjectForHandle(uint64_t handle);
RefDynamicArrayOfRValue* Debug_ArrayForHandle(uint64_t handle);
// Forgets every handle handed out (the debugger disconnected, or shutdown).
void Debug_ResetHandles();

// ---- code identities ----
// A code block's identity: a u64 whose high half is one plus the position of
// the first code entry of that block in the code list; positions in the block
// are the identity plus a byte offset. 0 for a buffer that is not loaded.
uint64_t Debug_CodeIdentity(const VMBuffer* buffer);
// The code entry and offset an address (identity + offset) names; false when it
// names no loaded block.
bool Debug_ResolveCodeAddress(uint64_t address, CCode** code, int32_t* offset);
// The code list's numbering is rebuilt when the list's head or counts change; a
// run's end forgets it, since the next run's list may reuse the same addresses
// and counts while every entry is new.
void Debug_ForgetCodeTable();

namespace VM {
void WriteRValueToBuffer(const RValue* value, DbgWriter& out);
// The self or other of a frame.
void WriteObjectReference(ZZObjectBase* obj, DbgWriter& out);
void GetLocalVariables(DbgWriter& out, ZZObjectBase* locals, bool include, int unused);
void GetInstanceVariables(DbgWriter& out, ZZObjectBase* obj, bool include);
void GetObjectBaseVariables(DbgWriter& out, ZZObjectBase* obj, bool include);
void GetGlobalVariables(DbgWriter& out, bool include);
}  // namespace VM
