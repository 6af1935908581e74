// Base64 text decoded (the first byte picks the capacity and whether a
// terminator is written), then the bytes encoded again.
#include "fuzz_target.h"
#include "harness.h"

#include "core/base64.h"

#include <string>
#include <vector>

VQ_FUZZ_TARGET(base64_text) {
    fuzz::Setup();
    if (size == 0) return 0;
    const bool terminate = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int32_t length = base64_decoded_length(text.c_str());
    const int capacity = (data[0] & 0x7F) == 0x7F ? length + 1 : (data[0] & 0x7F);
    std::vector<unsigned char> out(static_cast<size_t>(capacity > 0 ? capacity : 1));
    base64_decode(text.c_str(), capacity, out.data(), terminate);
    std::vector<char> again(out.size() / 3 * 4 + 8);
    base64_encode(out.data(), static_cast<uint32_t>(out.size()), again.data(), static_cast<int>(again.size()));
    return 0;
}
