// The globals section of a saved game read into a running game's global object.
#include "fuzz_target.h"
#include "harness.h"

#include "io/buffer.h"
#include "vm/exception.h"
#include "vm/global_store.h"

#include <vector>

VQ_FUZZ_TARGET(saved_globals) {
    fuzz::EnsureRuntime();
    std::vector<uint8_t> bytes(data, data + size);
    IBuffer buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
    const bool restoreObjects = size > 0 && (data[0] & 1) != 0;
    try {
        Variable_Global_DeSerialise(&buffer, restoreObjects);
    } catch (const ZZVQLException&) {
    }
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
