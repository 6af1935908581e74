// Structs held only by a list, stack, queue, priority or grid survive
// collections, and go once the container is destroyed.
#include "core/gc_fixture.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks that a struct whose last holder is a container is kept by the collector for as long as
// that container exists. The fixture makes sure a GCObjectContainer is installed and reachable
// from the global root before anything is stored. The test then runs the same store, collect,
// destroy and collect sequence over five kinds of container.
class DsContainersGCTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        // An existing container is left in place. m_container stays null then, which tells
        // TearDown that there is nothing of its own to undo.
        if (g_pGCObjectContainer == nullptr) {
            m_container = new GCObjectContainer();
            g_pGCObjectContainer = m_container;
            // Without this link from the root, the collector could take the container itself and
            // everything reached through it.
            Link(m_global, kSlotB, m_container);
        }
    }
    void TearDown() override {
        if (m_container != nullptr) {
            // The link and the global pointer go before the base class tears down, so neither
            // outlives the object they refer to.
            Unlink(m_global, kSlotB);
            g_pGCObjectContainer = nullptr;
        }
        GCFixture::TearDown();
    }
    GCObjectContainer* m_container = nullptr;
};

TEST_F(DsContainersGCTest, HeldStructsStayAliveUntilTheContainerGoes) {
    // Each row stores the value in a fresh container and gives back its deleter.
    const struct {
        const char* kind;
        // The returned deleter captures the typed pointer, which lets one loop handle unrelated
        // container classes.
        std::function<std::function<void()>(RValue*)> store;
    } rows[] = {
        {"list", [](RValue* v) { auto* c = new CDS_List(); c->Add(v); return std::function<void()>([c] { delete c; }); }},
        {"stack", [](RValue* v) { auto* c = new CDS_Stack(); c->Push(v); return std::function<void()>([c] { delete c; }); }},
        {"queue", [](RValue* v) { auto* c = new CDS_Queue(); c->Enqueue(v); return std::function<void()>([c] { delete c; }); }},
        {"priority",
         [](RValue* v) {
             auto* c = new CDS_Priority();
             RValue one{};
             one.kind = VALUE_REAL;
             // The struct goes in as the priority and the number as the value, so this row covers
             // the priority side.
             c->Add(&one, v);
             return std::function<void()>([c] { delete c; });
         }},
        {"grid", [](RValue* v) { auto* c = new CDS_Grid(2, 2); c->SetCell(1, 1, v); return std::function<void()>([c] { delete c; }); }},
    };
    int freed = 0;
    for (const auto& row : rows) {
        RValue v{};
        v.pObj = Make();
        v.kind = VALUE_OBJECT;
        std::function<void()> destroy = row.store(&v);
        for (int gen : {0, 4, 0, 4}) DoGenerationalGC(gen);
        EXPECT_EQ(m_log.count, freed) << row.kind;
        destroy();
        // Destroying the container only drops its hold; the struct is counted as freed after the
        // next collection.
        DoGenerationalGC(4);
        // The count runs on over the rows, so the stack row starts from the 1 that the list row
        // left.
        EXPECT_EQ(m_log.count, ++freed) << row.kind;
    }
}

}  // namespace
