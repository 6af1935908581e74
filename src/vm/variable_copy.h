// Copies of script values and of object variables: deep copies with a depth
// limit, which keep shared and self-referring structure, and the rebinding of
// methods bound to a copied object so that they are bound to its copy.
#pragma once

#include "core/hash_map.h"
#include "core/value.h"

#include <cstdint>

class ZZObjectBase;

using RValueCellAllocator = RValue* (*)();
// Source object (a struct, a callable or an array holder) to its copy.
using CloneObjectMap = CHashMap<ZZObjectBase*, ZZObjectBase*>;
// Objects whose references were already rebound.
using CloneVisitedMap = CHashMap<ZZObjectBase*, bool>;

// The copy of the source value goes into result (which holds nothing). Arrays,
// structs and callables are copied with their members down to `depth` levels;
// below that, and for every other kind, the value is shared (a counted copy).
// A container met twice within one copy is copied once, so shared and cyclic
// structure is kept. Each copied container is recorded in the object map.
// Raises "variable_clone :: argument is unset" for an unset source.
void Variable_Clone(RValue* result, ZZObjectBase* self, ZZObjectBase* other, RValue* source, int depth,
                    CloneObjectMap* objectMap);
// Rebinds the methods found in the value (down to `depth` levels) whose bound
// self is a key of the object map to that key's copy.
void Fixup_Scriptrefs(RValue* value, int depth, CloneObjectMap* objectMap, CloneVisitedMap* visited);

// Starts and ends one copy operation: the record of the containers copied so
// far is emptied at both ends. Copies do not nest.
void Variable_Clone_Begin(int depth);
void Variable_Clone_End();

// Copies every variable of the source into the destination's variable map, in
// the source's map order, each into a fresh cell from the allocator; a variable
// the destination already had is replaced (its old cell released). Values are
// copied with Variable_Clone to the given depth, and methods bound to the source
// end up bound to the destination.
void InstanceCopyAllVariables(ZZObjectBase* destination, ZZObjectBase* source, int depth,
                              RValueCellAllocator allocator);
