// Locals objects of script frames, kept for reuse.
//
// A call that needs a locals object takes one here and gives it back when its
// frame ends, so calls and returns do not allocate. An object is always in one
// of two states:
//  - in use: registered (a slot in the object table; the generation of new
//    objects, or the one a reused object has reached), held by exactly one
//    frame or native call and reachable from it the way a freshly made object is;
//  - parked: no values and no links. The first 32 parked keep their slot and
//    are collector roots, so the usual calls neither register nor unregister
//    anything; the rest have no slot and are invisible to the collector. An
//    object given back by a frame of known code keeps that frame's variables,
//    each unset, with their cells: the next frame of the same code to take it
//    writes its locals into them without making them. Any other keeps only the
//    variable map's storage, empty. An unset variable reads as a missing one.
// Parked objects are plain structs of the struct kind; anything else given back
// is freed the ordinary way. A frame takes its object at its first write to a
// local (VMLocalsForWrite), so a frame that writes none takes nothing.
#pragma once

#include <cstdint>

class CCode;
class ZZObjectBase;
struct RValue;

// The cells of a frame's locals as the release loop numbers them (bit i of mask:
// cells[i] is the cell of the code's local number i), kept with a parked object
// for the next frame of the same code that takes it, so that frame finds its
// locals without looking them up. `form` names the decoded code the numbers
// belong to.
struct VMLocalCells {
    static constexpr uint32_t kCells = 16;
    // Only the cells that mask names are ever read: made without clearing them.
    VMLocalCells() {}
    uint32_t mask = 0;
    const void* form = nullptr;
    RValue* cells[kCells];
};

// Where the caller of a take or a give keeps a frame's cells, numbered as above
// (the release loop's own numbers, `cells` its array of them). The caller sets
// every field.
struct VMLocalCellsAt {
    uint32_t mask;
    const void* form;
    RValue** cells;
};

// A locals object for n variables (n >= 1): class "Locals", no outer scope, no
// value set. For code's frame (owner) one that a frame of the same code gave
// back is preferred, its variables there, unset.
ZZObjectBase* VMLocalsTake(int n, const CCode* owner = nullptr);
// The same, writing the cells that the frame giving it back handed over for the
// same decoded form (cells->form, as the caller sets it) into cells->cells: of
// the numbers that cells->mask names, those written are left in it (0: none).
ZZObjectBase* VMLocalsTake(int n, const CCode* owner, VMLocalCellsAt* cells);

// Ends the use of a locals object that its frame owned: its values are
// released and it is parked (or freed when the pool is full); the variables of
// the owner's frame stay in it, unset. Null is ignored.
void VMLocalsGive(ZZObjectBase* locals, const CCode* owner = nullptr);
// The same, with the cells of every variable the object holds (mask) when the
// caller knows them: they are kept with it for the next take, and the values
// are released through them.
void VMLocalsGive(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells);

// The locals object of a script called back from native code (a built-in that
// calls a script for each element, a comparator). Such calls come one after the
// other, so the object of the last one is kept in use, still registered and held
// as a collector root, and handed to the next one as it is: nothing is registered
// or released per call. Only an object that nothing else has touched (no root
// entry, no weak references) is kept, its values released and the variables of
// the code it ran left in it, unset, as a parked one keeps them; anything else
// is given back as above. n >= 1.
ZZObjectBase* VMLocalsTakeForCallback(int n, const CCode* owner = nullptr);
void VMLocalsGiveFromCallback(ZZObjectBase* locals, const CCode* owner = nullptr);

// Frees every parked object, and gives back the one kept for callbacks first
// (shutdown, or after the collector freed everything).
void VMLocalsPoolDrain();

// The object kept for callbacks, or null (for tests).
const ZZObjectBase* VMLocalsKeptForCallback();

// Parked objects now (for tests).
int32_t VMLocalsPoolParked();
