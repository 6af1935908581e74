#include "core/utf8.h"

#include <cstring>

namespace {

// Decodes the form at p and returns the number of bytes it occupies. A NUL where
// a continuation byte is expected ends the form there, so nothing past the
// terminator is read; the bytes that are present are combined as usual.
int DecodeAt(const unsigned char* p, uint32_t* out) {
    unsigned char lead = p[0];
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    const int width = utf8_char_width(lead);
    uint32_t cp;
    if (width == 4)
        cp = lead & 0x07;
    else if (width == 3)
        cp = lead & 0x0F;
    else
        cp = lead & 0x1F;
    int i = 1;
    for (; i < width; ++i) {
        unsigned char c = p[i];
        if (c == 0) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    *out = cp;
    return i;
}

// A machine word that may alias the text it is read from.
using AliasWord = uint64_t __attribute__((may_alias));

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

}  // namespace

uint32_t utf8_extract_char(const char** cursor) {
    uint32_t cp;
    *cursor += DecodeAt(reinterpret_cast<const unsigned char*>(*cursor), &cp);
    return cp;
}

void utf8_add_char(char** cursor, uint32_t cp) {
    auto* out = reinterpret_cast<unsigned char*>(*cursor);
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        *cursor += 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *cursor += 2;
    } else if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *cursor += 3;
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *cursor += 4;
    }
}

// Counts a byte at a time up to an 8-byte boundary, then a word at a time until
// the word that holds the NUL, which is finished byte by byte. An aligned word
// never crosses a page, so reading the whole word that holds the NUL is safe
// even where the text's block ends inside it; the address sanitizer cannot know
// that, hence it is not applied here.
__attribute__((no_sanitize("address"))) int32_t utf8_strlen(const char* text) {
    const auto* start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = start;
    uint64_t continuation = 0;

    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        const unsigned char c = *p;
        if (c == 0) return static_cast<int32_t>(static_cast<uint64_t>(p - start) - continuation);
        continuation += utf8_is_continuation(c) ? 1 : 0;
        ++p;
    }
    for (;;) {
        const uint64_t w = *reinterpret_cast<const AliasWord*>(p);
        if (((w - kOnes) & ~w & kHighs) != 0) break;
        // One bit per byte of the form 10xxxxxx, summed into the top byte.
        const uint64_t marks = (w >> 7) & ~(w >> 6) & kOnes;
        continuation += (marks * kOnes) >> 56;
        p += 8;
    }
    for (unsigned char c; (c = *p) != 0; ++p) continuation += utf8_is_continuation(c) ? 1 : 0;
    return static_cast<int32_t>(static_cast<uint64_t>(p - start) - continuation);
}

const char* utf8_strrchr(const char* text, int32_t a, int32_t b) {
    if (text == nullptr) return nullptr;
    size_t len = strlen(text);
    if (len > static_cast<size_t>(INT32_MAX)) return nullptr;

    const auto* start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = start + len;  // the terminator is examined first
    for (;;) {
        uint32_t decoded;
        DecodeAt(p, &decoded);
        const auto cp = static_cast<int32_t>(decoded);
        if (cp == a || cp == b) return reinterpret_cast<const char*>(p);
        if (p == start) return nullptr;
        // Back to the start of the previous character.
        --p;
        while (p > start && utf8_is_continuation(*p)) --p;
    }
}

bool utf8_is_space(const char* text) {
    uint32_t cp;
    DecodeAt(reinterpret_cast<const unsigned char*>(text), &cp);
    switch (cp) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 32:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200D;
    }
}
