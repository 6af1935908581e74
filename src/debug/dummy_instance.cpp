#include "debug/dummy_instance.h"

#include "core/gc.h"
#include "room/run_room.h"

ZZObjectBase* m_pDummyInstance = nullptr;

namespace {
// While a room runs, the debugger's instance is a root of the collector.
void DummyInstanceRoot(void (*add)(ZZObjectBase* root)) {
    if (Run_Room != nullptr) add(m_pDummyInstance);
}
const bool kRootAdded = (GC_AddRootSource(&DummyInstanceRoot), true);
}  // namespace
