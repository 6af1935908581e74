// UTF-8 text routines. Engine text is NUL-terminated UTF-8; these decode without
// validating and never read past the terminator. They allocate nothing and keep
// no state.
//
// Forms, chosen by the lead byte alone and tested in this order: below 0x80 one
// byte; 11110xxx four bytes; bit 5 (0x20) set three bytes; anything else two
// bytes. Continuation bytes are not checked, so a stray continuation byte or a
// byte 0xF8..0xFF in lead position reads as a two- or three-byte form.
#pragma once

#include <cstdint>

// Bytes of the form that starts with this lead byte: 1 to 4.
inline int utf8_char_width(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0x20) != 0) return 3;
    return 2;
}

// True for the bytes 0x80..0xBF.
inline bool utf8_is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at the cursor; the cursor moves over the form (1 to 4 bytes).
// A form cut short by the terminator ends at the terminator: the cursor is left
// on it and the missing bytes add nothing to the code point.
uint32_t utf8_extract_char(const char** cursor);
inline uint32_t utf8_extract_char(char** cursor) {
    return utf8_extract_char(const_cast<const char**>(cursor));
}

// Writes the encoding of the code point at the cursor and moves the cursor over
// it. No terminator is written and no room is checked: the caller provides up to
// 4 bytes. Code points above 0x1FFFFF lose their high bits; surrogates are
// encoded like any other value.
void utf8_add_char(char** cursor, uint32_t cp);

// Characters before the terminator: the bytes that are not continuation bytes.
int32_t utf8_strlen(const char* text);

// The start of the last character whose code point is a or b, or null when there
// is none. The terminator counts as code point 0.
const char* utf8_strrchr(const char* text, int32_t a, int32_t b);

// True when the character at the start of the text is white space: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+180E, U+2000..U+200D, U+2028, U+2029, U+202F, U+205F, U+2060, U+3000, U+FEFF.
bool utf8_is_space(const char* text);
