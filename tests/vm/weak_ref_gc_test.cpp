// Weak references (the VM's WeakRef structs) and the collector: a weak
// reference lets go of its target when the target dies.
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/gc_fixture.h"

#include <gtest/gtest.h>

namespace {

using WeakRefGCTest = GCFixture;

TEST_F(WeakRefGCTest, WeakReferenceIsClearedWhenItsTargetDies) {
    auto* weak = new CWeakRef();
    Link(m_global, kSlotA, weak);
    TrackedObject* target = Make();
    TrackedObject* liveTarget = Make();
    Link(m_global, kSlotB, liveTarget);
    auto* weak2 = new CWeakRef();
    Link(m_global, kSlotC, weak2);

    weak->SetReference(target);
    target->AddWeakReference(weak);
    weak2->SetReference(liveTarget);
    liveTarget->AddWeakReference(weak2);

    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 1);
    EXPECT_EQ(weak->m_pWeakRef, nullptr);
    EXPECT_EQ(weak2->m_pWeakRef, liveTarget);
}


}  // namespace
