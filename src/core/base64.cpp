/*
 * Converts between raw bytes and base64 text and predicts the decoded size of a text. Both
 * directions work in 24-bit groups, three bytes on one side and four 6-bit characters on the
 * other. The decode table is derived from the encoding alphabet, so the two directions cannot
 * drift apart.
 */
#include "core/base64.h"

#include <cstring>

#include "core/error.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, -1 for everything else.
struct DecodeTable {
    signed char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr DecodeTable kDecode;

// The cast matters where plain char is signed: a byte such as 0xE9 would otherwise index before
// the table.
inline int Value(char c) { return kDecode.v[static_cast<unsigned char>(c)]; }

}  // namespace

void base64_encode(const void* source, uint32_t length, char* out, int capacity) {
    // Widened to 64 bits first, so a length near the 32-bit limit cannot wrap and pass the check.
    // Four bytes give (4 + 2) / 3 * 4 = 8 characters, plus the zero byte.
    const uint64_t textLength = (static_cast<uint64_t>(length) + 2) / 3 * 4;
    if (capacity < 0 || textLength + 1 > static_cast<uint64_t>(capacity)) {
        ZZError("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                static_cast<int>(textLength), capacity);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(source);
    char* o = out;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(n >> 18) & 63];
        *o++ = kAlphabet[(n >> 12) & 63];
        *o++ = kAlphabet[(n >> 6) & 63];
        *o++ = kAlphabet[n & 63];
    }
    const uint32_t rest = length - i;
    if (rest != 0) {
        uint32_t n = uint32_t{in[i]} << 16;
        if (rest == 2) n |= uint32_t{in[i + 1]} << 8;
        *o++ = kAlphabet[(n >> 18) & 63];
        *o++ = kAlphabet[(n >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
}

void base64_decode(const char* text, int capacity, unsigned char* out, bool terminate) {
    if (capacity <= 0) return;
    const int64_t limit = terminate ? capacity - 1 : capacity;
    int64_t written = 0;
    auto put = [&](unsigned char b) {
        if (written < limit) out[written] = b;
        ++written;
    };
    uint32_t acc = 0;
    int have = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int v = Value(*p);
        if (v < 0) break;  // "=" and every character outside the alphabet end the text
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            put(static_cast<unsigned char>(acc >> 16));
            put(static_cast<unsigned char>(acc >> 8));
            put(static_cast<unsigned char>(acc));
            acc = 0;
            have = 0;
        }
    }
    // An unfinished group of 2 or 3 characters holds 12 or 18 bits. Shifting it up to 24 puts its
    // 1 or 2 whole bytes where a full group has them; a single character yields nothing.
    if (have >= 2) {
        acc <<= 6 * (4 - have);
        put(static_cast<unsigned char>(acc >> 16));
        if (have == 3) put(static_cast<unsigned char>(acc >> 8));
    }
    if (terminate) out[written < limit ? written : limit] = '\0';
}

int32_t base64_decoded_length(const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0) return 0;
    const size_t padded = (length + 3) / 4 * 4;
    // For "QUI=" the last group starts at 0; 'U' and 'I' are counted, "=" stops the loop, and the
    // answer is 2.
    const size_t lastGroup = padded - 4;
    int64_t total = static_cast<int64_t>(lastGroup / 4) * 3;
    // Alphabet characters of the last group from its second one on.
    int count = 0;
    for (size_t i = lastGroup + 1; i < lastGroup + 4 && i < length; ++i) {
        if (Value(text[i]) < 0) break;
        ++count;
    }
    if (lastGroup < length && Value(text[lastGroup]) >= 0) total += count;
    return static_cast<int32_t>(total);
}
