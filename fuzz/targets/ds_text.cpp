// The data structures' text forms: the first byte picks the container and the
// legacy flag, the rest is the text read into it; what was read is written
// and read back once more.
#include "fuzz_target.h"
#include "harness.h"

#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"
#include "io/ds_value_io.h"
#include "io/io_services.h"
#include "vm/exception.h"

#include <string>

namespace {

template <class C>
void RoundTrip(C& c, const std::string& text, bool legacy) {
    if (!c.ReadFromString(text.c_str(), legacy)) return;
    char* out = nullptr;
    c.WriteToString(&out);
    c.ReadFromString(out, false);
    DS_FreeText(out);
}

}  // namespace

VQ_FUZZ_TARGET(ds_text) {
    fuzz::EnsureRuntime();
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool legacy = (data[0] & 0x80) != 0;
    try {
        switch (data[0] % 6) {
        case 0: { CDS_List c; RoundTrip(c, text, legacy); break; }
        case 1: { CDS_Stack c; RoundTrip(c, text, legacy); break; }
        case 2: { CDS_Queue c; RoundTrip(c, text, legacy); break; }
        case 3: { CDS_Priority c; RoundTrip(c, text, legacy); break; }
        case 4: { CDS_Grid c(0, 0); RoundTrip(c, text, legacy); break; }
        default: { CDS_Map c; RoundTrip(c, text, legacy); break; }
        }
    } catch (const ZZVQLException&) {
    }
    FreeAllDataStructures();
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
