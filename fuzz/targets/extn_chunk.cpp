// A native extension chunk (body at byte 8 of the image, offsets from the image
// start): the package table is read, bound and searched. Nothing may read outside
// the image.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "extension/extension.h"
#include "extension/extension_call.h"
#include "extension/extension_package.h"

#include <vector>

VQ_FUZZ_TARGET(extn_chunk) {
    if (size < 8) return 0;
    fuzz::Setup();
    std::vector<uint8_t> image(data, data + size);
    if (Extension_Load(image.data() + 8, static_cast<uint32_t>(size - 8), image.data(), image.size()) == 0) {
        Extension_PrePrepare();
        Extension_FindName("pkg");
        Extension_Function_GetId("fn");
        Extension_Function_GetName(0);
    }
    Extension_FreeCalls();
    Extension_FreeTable();
    return 0;
}
