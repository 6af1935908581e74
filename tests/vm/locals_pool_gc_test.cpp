// Parked locals objects and the collector: those that keep their slot are roots
// while parked (a collection frees what they held, never them), the rest are out
// of its sight, and the drain takes every one out of the object table.
#include "core/gc.h"
#include "core/gc_fixture.h"
#include "core/object.h"
#include "vm/locals_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The pool starts empty: what earlier tests parked goes before the fixture
// keeps every registered object for the test.
class LocalsPoolGCTest : public GCFixture {
protected:
    void SetUp() override {
        VMLocalsPoolDrain();
        GCFixture::SetUp();
    }
};

bool Registered(const ZZObjectBase* obj) {
    const int32_t slot = obj->m_slot;  // the collector may have moved it to another slot
    return slot >= 0 && slot < g_slotObjects.m_capacity && g_slotObjects.m_pObjects[slot] == obj;
}

TEST_F(LocalsPoolGCTest, ParkedObjectsOutliveCollectionsAndWhatTheyHeldDoesNot) {
    ZZObjectBase* first = VMLocalsTake(2);
    ASSERT_TRUE(Registered(first));
    Link(first, kSlotA, Make());
    VMLocalsGive(first);  // the tracked object is garbage now
    EXPECT_TRUE(Registered(first));

    DoGenerationalGC(0);  // the objects here are all of the youngest generation
    EXPECT_EQ(m_log.count.load(), 1);
    EXPECT_TRUE(Registered(first));
    EXPECT_EQ(VMLocalsPoolParked(), 1);

    // The next frame gets it back as a fresh object.
    ZZObjectBase* again = VMLocalsTake(1);
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again->m_class, "Locals");
    EXPECT_TRUE(again->m_yyvarsMap == nullptr || again->m_yyvarsMap->Count() == 0);
    VMLocalsGive(again);

    // Forty in use at once (a recursion forty deep) and all parked: the first 32
    // parked keep their slot, the rest leave the table; collections free none.
    std::vector<ZZObjectBase*> objects;
    for (int i = 0; i < 40; ++i) objects.push_back(VMLocalsTake(1));
    for (ZZObjectBase* obj : objects) VMLocalsGive(obj);
    int registered = 0;
    for (ZZObjectBase* obj : objects) registered += Registered(obj) ? 1 : 0;
    EXPECT_EQ(registered, 32);
    for (int i = 32; i < 40; ++i) EXPECT_EQ(objects[static_cast<size_t>(i)]->m_slot, -1) << i;
    DoGenerationalGC(0);
    DoGenerationalGC(0);
    registered = 0;
    for (ZZObjectBase* obj : objects) registered += Registered(obj) ? 1 : 0;
    EXPECT_EQ(registered, 32);
    EXPECT_EQ(VMLocalsPoolParked(), 40);

    const int32_t used = g_slotObjects.m_used;
    VMLocalsPoolDrain();
    EXPECT_EQ(VMLocalsPoolParked(), 0);
    EXPECT_EQ(g_slotObjects.m_used, used - 32);
}

TEST_F(LocalsPoolGCTest, AFrameGivingBackALocalsObjectThatIsARootTakesItOutOfTheRootMap) {
    // Any non-null code: the pool only tells codes apart.
    static const int kCode = 0;
    const auto* owner = reinterpret_cast<const CCode*>(&kCode);
    for (bool handsCells : {true, false}) {
        ZZObjectBase* locals = VMLocalsTake(1, owner);
        RValue* held[1] = {locals->InternalGetZZVar(kSlotA)};
        VMLocalCellsAt cells;
        cells.form = &kCode;
        cells.mask = 1;
        cells.cells = held;
        // The write barrier as an older object comes to refer to the young
        // locals object: it makes it a root of its generation. (The reference
        // itself is left out: nothing may refer to the object once the drain
        // below deletes it.)
        TrackedObject* older = Make(1);
        DeterminePotentialRoot(older, locals);
        ASSERT_TRUE(InRootMap(0, locals)) << handsCells;
        VMLocalsGive(locals, owner, handsCells ? &cells : nullptr);
        EXPECT_FALSE(InRootMap(0, locals)) << handsCells;
        EXPECT_EQ(locals->m_flags & OBJFLAG_ROOT, 0u) << handsCells;
        // Parked objects above the registered ones are deleted by the drain: a
        // root map that still named one would be read after it is gone.
        VMLocalsPoolDrain();
    }
}

}  // namespace
