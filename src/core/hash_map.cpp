/*
 * Hashes a non-null, zero-terminated text by content, not by address.
 */
#include "core/hash_map.h"

#include "core/support.h"

uint32_t CHashMapHashText(const char* text) {
    return murmurhash(text, static_cast<int32_t>(std::strlen(text)), 0);
}
