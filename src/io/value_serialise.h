// Values in byte buffers: a tagged stream of the kind word, then a payload whose
// form depends on the kind (RValue::Serialise and RValue::DeSerialise).
//
// Buffers are outside input: reading never trusts them. A pointer comes back as
// undefined, unknown kinds and negative or impossible counts fail the read, and
// arrays nest at most VALUE_SERIALISE_MAX_DEPTH deep. Writing keeps to the same
// limit: an array nested deeper, or one that contains itself, is written as
// undefined, so whatever is written can be read back.
#pragma once

#include "core/value.h"

#include <cstdint>

constexpr int32_t VALUE_SERIALISE_MAX_DEPTH = 64;
