// The cameras of a saved game read back from a buffer: a table size, then for
// each slot a present flag and a camera record.
#include "fuzz_target.h"
#include "harness.h"

#include "io/buffer.h"
#include "room/cameras.h"

#include <vector>

VQ_FUZZ_TARGET(camera_state) {
    fuzz::EnsureRuntime();
    std::vector<uint8_t> bytes(data, data + size);
    IBuffer buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
    CCameraManager manager;
    manager.DeSerialize(&buffer);
    // Whatever was read must build and apply as any camera does.
    for (int32_t i = 0; i < manager.Capacity(); ++i)
        if (CCamera* c = manager.Slot(i); c != nullptr && c->IsViewDirty()) c->BuildView();
    return 0;
}
