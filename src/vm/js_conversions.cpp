#include "vm/js_conversions.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "instance/instance.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void SetNumber(RValue* out, double d) {
    out->val = d;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// All payload bits but the sign set.
double NotANumber() {
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Decodes one UTF-8 character at p; *len receives its byte count (1 for a byte
// that starts no valid sequence).
uint32_t DecodeChar(const unsigned char* p, int* len) {
    const unsigned char c = p[0];
    auto cont = [&](int i) { return (p[i] & 0xC0) == 0x80; };
    if (c < 0x80) {
        *len = 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(1)) {
        *len = 2;
        return ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        *len = 3;
        return ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        *len = 4;
        return ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
    *len = 1;
    return c;
}

// White space around numbers: the ASCII controls 9 to 13, the space, the
// no-break space, the separators, the byte-order mark and private-use code
// points.
bool IsWhiteSpace(uint32_t cp) {
    if ((cp >= 9 && cp <= 13) || cp == 32 || cp == 160) return true;
    if (cp < 161) return false;
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000)
        return true;
    if (cp == 0xFEFF) return true;
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD))
        return true;
    return false;
}

const char* SkipWhiteSpace(const char* p) {
    for (;;) {
        if (*p == '\0') return p;
        int len = 1;
        uint32_t cp = DecodeChar(reinterpret_cast<const unsigned char*>(p), &len);
        if (!IsWhiteSpace(cp)) return p;
        p += len;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void TextToNumber(RValue* out, const char* text, bool int64Hex) {
    if (text == nullptr) {
        SetNumber(out, 0.0);
        return;
    }
    const char* p = SkipWhiteSpace(text);
    if (*p == '\0') {
        SetNumber(out, 0.0);
        return;
    }
    double d = 0.0;
    const char* end = nullptr;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        if (HexDigit(*q) < 0) {
            SetNumber(out, NotANumber());
            return;
        }
        uint64_t acc = 0;
        for (int digit; (digit = HexDigit(*q)) >= 0; ++q) acc = acc * 16 + static_cast<uint64_t>(digit);
        if (*SkipWhiteSpace(q) != '\0') {
            SetNumber(out, NotANumber());
            return;
        }
        if (acc <= 0xFFFFFFFFull && !int64Hex) {
            SetNumber(out, static_cast<double>(acc));
        } else {
            out->v64 = static_cast<int64_t>(acc);
            out->flags = 0;
            out->kind = VALUE_INT64;
        }
        return;
    }
    char* parsedEnd = nullptr;
    if (p[0] == '+' && std::strncmp(p, "+Infinity", 9) == 0) {
        d = INFINITY;
        end = p + 9;
    } else if (p[0] == '-' && std::strncmp(p, "-Infinity", 9) == 0) {
        d = -INFINITY;
        end = p + 9;
    } else if (p[0] == 'I') {
        if (std::strncmp(p, "Infinity", 8) == 0) {
            d = INFINITY;
            end = p + 8;
        }
    } else if (p[0] == '+' || p[0] == '-' || p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) {
        d = std::strtod(p, &parsedEnd);
        if (parsedEnd != p) end = parsedEnd;
    }
    if (end == nullptr || *SkipWhiteSpace(end) != '\0') {
        SetNumber(out, NotANumber());
        return;
    }
    SetNumber(out, d);
}

}  // namespace

int F_JS_ToNumber(RValue* out, const RValue* value, bool int64Hex) {
    switch (KindOf(*value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetNumber(out, value->val);
        return JS_CONVERT_OK;
    case VALUE_INT32:
    case VALUE_REF:
        SetNumber(out, static_cast<double>(value->v32));
        return JS_CONVERT_OK;
    case VALUE_INT64:
        SetNumber(out, static_cast<double>(value->v64));
        return JS_CONVERT_OK;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        SetNumber(out, 0.0);
        return JS_CONVERT_OK;
    case VALUE_OBJECT:
        if (value->pObj == nullptr) return JS_CONVERT_FAILED;
        if (value->pObj->m_kind == OBJECT_KIND_INSTANCE) {
            SetNumber(out, static_cast<double>(static_cast<const CInstance*>(value->pObj)->m_ID));
            return JS_CONVERT_OK;
        }
        // Other objects convert through their valueOf, which needs the object
        // model's default-value conversion.
        return JS_CONVERT_FAILED;
    case VALUE_STRING:
        TextToNumber(out, value->pRefString != nullptr ? value->pRefString->m_thing : nullptr, int64Hex);
        return JS_CONVERT_OK;
    default:
        return JS_CONVERT_OK;
    }
}
