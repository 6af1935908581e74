// Locals objects of script frames, kept for reuse.
//
// A call that needs a locals object takes one here and gives it back when its
// frame ends, so calls and returns do not allocate. An object is always in one
// of two states:
//  - in use: registered like any new object (a slot in the object table, the
//    generation of new objects), held by exactly one frame or native call and
//    reachable from it the way a freshly made object is;
//  - parked: no slot, no root, no variables and no links, invisible to the
//    collector. Only its variable map's storage is kept, empty.
// Parked objects are plain structs of the struct kind; anything else given back
// is freed the ordinary way.
#pragma once

#include <cstdint>

class ZZObjectBase;

// A locals object for n variables (n >= 1): class "Locals", no outer scope.
ZZObjectBase* VMLocalsTake(int n);

// Ends the use of a locals object that its frame owned: its values are
// released, it leaves the collector's tables and is parked (or freed when the
// pool is full). Null is ignored.
void VMLocalsGive(ZZObjectBase* locals);

// Frees every parked object (shutdown, or after the collector freed everything).
void VMLocalsPoolDrain();

// Parked objects now (for tests).
int32_t VMLocalsPoolParked();
