#include "core/utf8.h"

#include <cstring>

namespace {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code point of the character that starts at p. Lead bytes pick the form in this
// order: below 0x80 one byte, 11110xxx four bytes, bit 5 set three bytes, else two.
// Continuation bytes are not checked, but a NUL where one is expected ends the
// form there, so nothing past the terminator is read.
uint32_t DecodeAt(const unsigned char* p) {
    unsigned char lead = p[0];
    if (lead < 0x80) return lead;
    int extra;
    uint32_t cp;
    if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else if ((lead & 0x20) != 0) {
        extra = 2;
        cp = lead & 0x0F;
    } else {
        extra = 1;
        cp = lead & 0x1F;
    }
    for (int i = 1; i <= extra; ++i) {
        unsigned char c = p[i];
        if (c == 0) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

}  // namespace

const char* utf8_strrchr(const char* text, int32_t a, int32_t b) {
    if (text == nullptr) return nullptr;
    size_t len = strlen(text);
    if (len > static_cast<size_t>(INT32_MAX)) return nullptr;

    const auto* start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = start + len;  // the terminator is examined first
    for (;;) {
        int32_t cp = static_cast<int32_t>(DecodeAt(p));
        if (cp == a || cp == b) return reinterpret_cast<const char*>(p);
        if (p == start) return nullptr;
        // Back to the start of the previous character.
        --p;
        while (p > start && IsContinuation(*p)) --p;
    }
}
