// Compression of a rollback state: one zlib stream of the whole state buffer.
#include "rollback/state_buffer.h"

#include <zlib.h>

namespace Rollback {

bool CompressState(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out) {
    if (in == nullptr || inSize <= 0) return false;
    uLongf outLen = static_cast<uLongf>(inSize) + static_cast<uLongf>(inSize) / 100 + 12;
    std::vector<uint8_t> area(outLen);
    if (compress(area.data(), &outLen, in, static_cast<uLong>(inSize)) != Z_OK || outLen == 0) return false;
    area.resize(outLen);
    out = std::move(area);
    return true;
}

bool DecompressState(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out) {
    if (in == nullptr || inSize <= 0) return false;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    size_t cap = static_cast<size_t>(inSize) * 2;
    if (cap < 8192) cap = 8192;
    std::vector<uint8_t> area(cap);
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(inSize);
    int rc = Z_OK;
    while (true) {
        s.next_out = area.data() + s.total_out;
        s.avail_out = static_cast<uInt>(area.size() - s.total_out);
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (s.avail_out != 0) {
            // No progress possible: the stream is cut short.
            rc = Z_DATA_ERROR;
            break;
        }
        // A state never grows past what a session can hold; refuse runaway streams.
        if (area.size() > (static_cast<size_t>(1) << 30)) {
            rc = Z_MEM_ERROR;
            break;
        }
        area.resize(area.size() * 2);
    }
    const size_t produced = s.total_out;
    inflateEnd(&s);
    if (rc != Z_STREAM_END || produced == 0) return false;
    area.resize(produced);
    out = std::move(area);
    return true;
}

}  // namespace Rollback
