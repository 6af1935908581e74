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
// local (VMLocalsForWrite), or as it starts when it is sure to write one, so a
// frame that writes none takes nothing.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <typeinfo>

class CCode;

// The cells of a frame's locals as the release loop numbers them (bit i of mask:
// cells[i] is the cell of the code's local number i), kept with a parked object
// for the next frame of the same code that takes it, so that frame finds its
// locals without looking them up. `form` names the decoded code the numbers
// belong to. Only the cells that mask names are ever read.
struct VMLocalCells {
    static constexpr uint32_t kCells = 16;
    uint32_t mask;
    const void* form;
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
inline ZZObjectBase* VMLocalsTake(int n, const CCode* owner, VMLocalCellsAt* cells);

// Ends the use of a locals object that its frame owned: its values are
// released and it is parked (or freed when the pool is full); the variables of
// the owner's frame stay in it, unset. Null is ignored.
void VMLocalsGive(ZZObjectBase* locals, const CCode* owner = nullptr);
// The same, with the cells of every variable the object holds (mask) when the
// caller knows them: they are kept with it for the next take, and the values
// are released through them.
inline void VMLocalsGive(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells);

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

// The pool itself, and the usual take and give, inline so that a call and its
// return reach them without a call; everything else is out of line.
namespace vm_locals_pool {

// Parked objects beyond this are freed: deep recursion parks at most this many.
constexpr uint32_t kMaxParked = 256;
// The first this many parked objects keep their slot in the object table (and
// are collector roots while parked), so the calls of the usual depths neither
// register nor unregister an object; those parked above them leave the table.
constexpr uint32_t kMaxParkedRegistered = 32;
// A variable map larger than this is not kept for the next user.
constexpr uint32_t kMaxKeptMapCapacity = 64;

// A parked object, and the code whose frame gave it back with its variables
// kept (null: it has none), with the cells of every variable kept when that
// frame handed them over (mask 0: not known).
struct Parked {
    ZZObjectBase* obj;
    const CCode* owner;
    VMLocalCells cells;
};
// The parked objects, the last parked on top (main thread only, as the
// interpreter is).
struct Pool {
    uint32_t count;
    Parked entries[kMaxParked];
};
extern Pool g_pool;

// The takes and gives that the inline paths below leave.
ZZObjectBase* TakeAny(int n, const CCode* owner, VMLocalCellsAt* cells);
void GiveAny(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells);

// Copies the cells that mask names.
inline void CopyCells(RValue** to, RValue* const* from, uint32_t mask) {
    for (uint32_t m = mask; m != 0; m &= m - 1) to[std::countr_zero(m)] = from[std::countr_zero(m)];
}

// The number of cells a mask names: a few bits, counted without a
// population-count instruction.
inline int32_t CountCells(uint32_t mask) {
    int32_t count = 0;
    for (uint32_t m = mask; m != 0; m &= m - 1) ++count;
    return count;
}

// The class of a locals object in use.
inline constexpr const char* kLocalsClass = "Locals";

// Makes a taken object the fresh one of class "Locals" for n variables.
inline void Freshen(ZZObjectBase* obj, int n) {
    const uint32_t count = n > 1 ? static_cast<uint32_t>(n) : 1u;
    if (count > obj->m_capacity) obj->m_capacity = count;
    obj->m_nvars = count;
    obj->m_rvalueInitType = VALUE_UNSET;
    obj->m_class = kLocalsClass;
    obj->m_pPrevObject = nullptr;
}

// Releases a kept variable's value and leaves it unset (of kind `unset`, which
// holds nothing). Only references and owned pointers have anything to release;
// the rest are only overwritten.
[[gnu::always_inline]] inline void UnsetCell(RValue* cell, uint32_t unset = VALUE_UNSET) {
    constexpr uint32_t kReleased = MASK_KIND_RVALUE | 1u << VALUE_PTR;
    const uint32_t k = cell->kind & KIND_MASK;
    // A real, the usual value of a local, is told by one test.
    if (k != VALUE_REAL && k < 32 && ((kReleased >> k) & 1u) != 0) [[unlikely]]
        FREE_RValue(cell);
    // One 16-byte store.
    const uint64_t words[2] = {0, uint64_t{unset} << 32};
    std::memcpy(cell, words, sizeof words);
}

// Releases every value of the object but keeps its variables, each unset,
// through the cells of every variable the object holds, handed over by the
// caller with their number (`given`, the bits of cells.mask): no walk of the
// map. False, with nothing changed, unless they are exactly the object's
// variables in a map worth keeping. The mask names at least one; `dense`: it
// names the first `given` numbers. UnsetEach is the release alone, for a caller
// that knows the object to be as it was when it last checked it.
[[gnu::always_inline]] inline void UnsetEach(const VMLocalCellsAt& cells, int32_t given, uint32_t unset, bool dense) {
    if (dense) {
        for (int32_t i = 0; i < given; ++i) UnsetCell(cells.cells[i], unset);
        return;
    }
    for (uint32_t m = cells.mask; m != 0; m &= m - 1) UnsetCell(cells.cells[std::countr_zero(m)], unset);
}
// The same for cells known to hold nothing to release (plain values, or none):
// each is only overwritten.
// Dense, the first two (the usual ones: a frame has one or two locals) are
// told one by one, before any loop (the mask names at least one).
[[gnu::always_inline]] inline void UnsetEachPlain(const VMLocalCellsAt& cells, int32_t given, uint32_t unset, bool dense) {
    const uint64_t words[2] = {0, uint64_t{unset} << 32};
    if (dense) {
        assert(given >= 1);
        std::memcpy(cells.cells[0], words, sizeof words);
        if (given == 1) return;
        std::memcpy(cells.cells[1], words, sizeof words);
        for (int32_t i = 2; i < given; ++i) std::memcpy(cells.cells[i], words, sizeof words);
        return;
    }
    for (uint32_t m = cells.mask; m != 0; m &= m - 1) std::memcpy(cells.cells[std::countr_zero(m)], words, sizeof words);
}
inline bool UnsetCounted(ZZObjectBase* obj, const VMLocalCellsAt& cells, int32_t given, uint32_t unset = VALUE_UNSET,
                         bool dense = false) {
    const auto* map = obj->m_yyvarsMap;
    if (map == nullptr || map->Capacity() > kMaxKeptMapCapacity || map->Count() != given) return false;
    UnsetEach(cells, given, unset, dense);
    return true;
}

// The same, counting the cells.
inline bool UnsetCells(ZZObjectBase* obj, const VMLocalCellsAt& cells, uint32_t unset = VALUE_UNSET) {
    const int32_t given = CountCells(cells.mask);
    return given != 0 && UnsetCounted(obj, cells, given, unset);
}

// Leaves an object whose values are released with no links and no handlers.
inline void Unlink(ZZObjectBase* locals) {
    locals->m_pNextObject = nullptr;
    locals->m_pPrevObject = nullptr;
    locals->m_getOwnProperty = nullptr;
    locals->m_deleteProperty = nullptr;
    locals->m_defineOwnProperty = nullptr;
}

// Puts an object left parked (values released, unlinked) on top of the pool: the
// variables of owner's frame (null: none) kept with the cells handed over (null:
// not known). The pool has room.
inline void PushParked(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells) {
    Parked& p = g_pool.entries[g_pool.count++];
    p.obj = locals;
    p.owner = owner;
    p.cells.mask = 0;
    if (cells != nullptr) {
        p.cells.form = cells->form;
        p.cells.mask = cells->mask;
        CopyCells(p.cells.cells, cells->cells, cells->mask);
    }
}

// Parks an object whose values are released, as above.
inline void Park(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells) {
    Unlink(locals);
    PushParked(locals, owner, cells);
}

// Makes an object taken out of the pool the fresh one for n variables, in the
// same state as an object that the allocator hands out again (the give cleared
// the links, handlers and flags): registered again if it left the table, else
// in the generation it has reached, starting as an object made now would, for
// what tells objects apart by when they were made.
inline void Unpark(ZZObjectBase* obj, int n) {
    obj->m_reserved0 = 0;
    if (obj->m_slot == -1) {
        obj->m_visitedGC = 0;
        ZZObjectBase::RegisterNew(obj);
    } else {
        obj->m_GCcreationframe = static_cast<int32_t>(ZZObjectBase::ms_currentCounter);
    }
    Freshen(obj, n);
}

}  // namespace vm_locals_pool

// The usual take is of the object on top, given back by a frame of the same
// code and decoded form with its cells, and still registered.
inline ZZObjectBase* VMLocalsTake(int n, const CCode* owner, VMLocalCellsAt* cells) {
    using namespace vm_locals_pool;
    if (g_pool.count != 0 && owner != nullptr && cells != nullptr) [[likely]] {
        Parked& top = g_pool.entries[g_pool.count - 1];
        ZZObjectBase* const obj = top.obj;
        if (top.owner == owner && top.cells.mask != 0 && top.cells.form == cells->form && obj->m_slot != -1)
            [[likely]] {
            const uint32_t mask = top.cells.mask & cells->mask;
            CopyCells(cells->cells, top.cells.cells, mask);
            cells->mask = mask;
            --g_pool.count;
            Unpark(obj, n);
            return obj;
        }
    }
    return TakeAny(n, owner, cells);
}

// The usual give's work short of the pool, for a frame's object of known code
// handed over with the cells of every variable it holds: when the object is a
// plain struct with no root entry and no weak references, still registered, its
// values are released, its variables left unset with their cells, and it is left
// as a parked one is (true). The caller then keeps it at hand or parks it
// (VMLocalsPark). False, with nothing changed, for any other object. A caller
// that keeps it may leave the variables of another kind of no value (`unset`),
// and sets them unset again before anything else reads them.
inline bool VMLocalsRelease(ZZObjectBase* locals, const VMLocalCellsAt& cells, uint32_t unset = VALUE_UNSET);

// The same for an object known to be one that VMLocalsTake handed out (every
// locals object a frame owns is; kept at hand or parked since, it is still a
// plain struct, and registered while a frame uses it), with the number of
// cells handed over (`given`, the bits of cells.mask): only what the frame
// may have changed is checked (`dense`: the mask names the first `given`
// numbers; the mask names at least one). Its class is left as it is, for a
// keeper that hands it to a frame of the same code again (VMLocalsStampKept).
inline bool VMLocalsReleaseTaken(ZZObjectBase* locals, const VMLocalCellsAt& cells, int32_t given,
                                 uint32_t unset = VALUE_UNSET, bool dense = false) {
    using namespace vm_locals_pool;
    if ((locals->m_flags & OBJFLAG_ROOT) == 0 && locals->m_pWeakRefs == nullptr &&
        // Releasing a value cannot reach this object (its frame has ended and
        // nothing else holds it), so the cells stay its own.
        UnsetCounted(locals, cells, given, unset, dense)) [[likely]] {
        locals->m_prototype = nullptr;
        locals->m_flags = OBJFLAG_EXTENSIBLE;
        Unlink(locals);
        return true;
    }
    return false;
}

inline bool VMLocalsRelease(ZZObjectBase* locals, const VMLocalCellsAt& cells, uint32_t unset) {
    using namespace vm_locals_pool;
    if (locals->m_slot == -1 || locals->m_kind != OBJECT_KIND_STRUCT || typeid(*locals) != typeid(ZZObjectBase))
        return false;
    const int32_t given = CountCells(cells.mask);
    if (given == 0 || !VMLocalsReleaseTaken(locals, cells, given, unset)) return false;
    locals->m_class = nullptr;
    return true;
}

// Parks an object that VMLocalsRelease left, with the variables of owner's frame
// and their cells (or frees it when the pool is full).
inline void VMLocalsPark(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt& cells) {
    using namespace vm_locals_pool;
    if (g_pool.count < kMaxParkedRegistered) [[likely]] {
        PushParked(locals, owner, &cells);
        return;
    }
    GiveAny(locals, owner, &cells);
}

// The usual give is of a frame of known code that hands over the cells of every
// variable its object holds, released as above into a pool that has room for it
// to stay registered.
inline void VMLocalsGive(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells) {
    using namespace vm_locals_pool;
    if (locals == nullptr) return;
    if (owner != nullptr && cells != nullptr && g_pool.count < kMaxParkedRegistered &&
        VMLocalsRelease(locals, *cells)) [[likely]] {
        PushParked(locals, owner, cells);
        return;
    }
    GiveAny(locals, owner, cells);
}

// An object that VMLocalsRelease or VMLocalsReleaseTaken left, and its caller
// kept at hand (not parked) for the frames of one code, becomes the fresh locals
// object of the next such frame as it is, as a take from the pool makes one: its
// variables are still there, unset, with the cells the caller kept. It is still
// registered, of class "Locals" (the caller gives the class back after
// VMLocalsRelease), and holds the count of variables and the kind of a new one's
// that the take for that code set (every frame of a code takes its object for the
// code's count of locals). Only its creation frame is not set at the hand-over:
// the collector's walk of what keepers hold sets it (VMLocalsStampKept) at every
// step, so that through a collection an object kept at hand counts as made in it,
// as one taken from the pool then does (Unpark).
inline void VMLocalsStampKept(ZZObjectBase* locals) {
    locals->m_GCcreationframe = static_cast<int32_t>(ZZObjectBase::ms_currentCounter);
}

// Whoever keeps objects that VMLocalsRelease left at hand instead of parking
// them (the release loop keeps one for each window of cells) is listed from its
// first kept object until it ends, so that the collector keeps them (they stay
// registered) and a drain of the pool frees them too. Keepers are listed and
// taken off last-in first-out (a keeper lists itself only while it runs).
class VMLocalsKeeper {
public:
    VMLocalsKeeper(const VMLocalsKeeper&) = delete;
    VMLocalsKeeper& operator=(const VMLocalsKeeper&) = delete;

    // What a keeper does with every object it keeps: hands it to `to` (the
    // collector's roots), or forgets it with its cells and hands it to `to` to
    // be freed (a drain).
    using Each = void (*)(VMLocalsKeeper* keeper, void (*to)(ZZObjectBase* kept));
    // Hands every object kept to add.
    void EachKept(void (*add)(ZZObjectBase* root)) { m_each(this, add); }
    // Forgets every object kept, with its cells: the drain frees them.
    void DropKept(void (*drop)(ZZObjectBase* kept)) { m_drop(this, drop); }

    static VMLocalsKeeper* Top() { return s_top; }
    VMLocalsKeeper* Below() const { return m_below; }

protected:
    VMLocalsKeeper() = default;
    ~VMLocalsKeeper() = default;
    bool Listed() const { return m_listed; }
    // Lists this keeper on top, with its ways of handing over its objects.
    void List(Each each, Each drop) {
        m_each = each;
        m_drop = drop;
        m_below = s_top;
        s_top = this;
        m_listed = true;
    }
    // Takes this keeper off the list: usually the one on top, but a keeper that
    // outlives the passes of its record (a kept callback's windows) may lie below
    // others listed since.
    void Unlist() {
        VMLocalsKeeper** at = &s_top;
        while (*at != this) at = &(*at)->m_below;
        *at = m_below;
        m_listed = false;
    }

private:
    // Set as the keeper lists itself (a keeper that keeps nothing writes none).
    VMLocalsKeeper* m_below;
    Each m_each;
    Each m_drop;
    bool m_listed = false;
    static inline VMLocalsKeeper* s_top = nullptr;
};
