// Values read back from a buffer, one after another until a read fails.
#include "fuzz_target.h"
#include "harness.h"

#include "core/value.h"
#include "io/buffer.h"
#include "vm/exception.h"

#include <vector>

VQ_FUZZ_TARGET(value_deserialise) {
    fuzz::EnsureRuntime();
    std::vector<uint8_t> bytes(data, data + size);
    IBuffer buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
    for (int i = 0; i < 8; ++i) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        bool ok = false;
        try {
            ok = v.DeSerialise(&buffer);
        } catch (const ZZVQLException&) {
        }
        // A read that throws leaves ok false, so the value is freed here whether it is whole, half
        // built or still undefined, and only then may the loop stop. At most eight values are read
        // from one input.
        FREE_RValue(&v);
        if (!ok) break;
    }
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
