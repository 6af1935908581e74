// Base64 text (standard alphabet, "=" padding, no line breaks) for the buffer
// and map save routines, the script functions and anything else that carries
// bytes as text.
#pragma once

#include <cstdint>

// Writes the encoded text and a zero byte. When they do not fit in `capacity`
// nothing is written and a script error is raised.
void base64_encode(const void* source, uint32_t length, char* out, int capacity);

// Decodes from the start of `text` up to the first "=", the first character
// outside the alphabet, or the end. With `terminate`, at most capacity - 1 bytes
// and a zero byte are written; without, at most capacity bytes. Bytes past the
// limit are dropped.
void base64_decode(const char* text, int capacity, unsigned char* out, bool terminate);

// The number of bytes base64_decode yields for `text`, without a terminator.
int32_t base64_decoded_length(const char* text);
