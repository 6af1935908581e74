#include "core/number_parse.h"

#include "core/console.h"
#include "core/error.h"
#include "core/unicode_categories.h"
#include "core/utf8.h"
#include "core/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <strings.h>

bool g_strictStringNumberConversion = true;

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of a digit in any base up to 36 (either letter case), 99 for anything else.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// A digit that may open a group after an underscore: hexadecimal groups must
// start with 0-9 or an upper-case A-F.
bool IsGroupStart(char c, int base) {
    if (base == 16) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    return DigitValue(c) < base;
}

// Digits of the base from p; the magnitude wraps, overflow is reported.
const char* ReadDigits(const char* p, int base, uint64_t* magnitude, bool* overflow) {
    uint64_t v = 0;
    bool over = false;
    for (;; ++p) {
        int d = DigitValue(*p);
        if (d >= base) break;
        uint64_t next = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) over = true;
        v = next;
    }
    *magnitude = v;
    *overflow = over;
    return p;
}

// One integer text read with the usual rules: leading white space, an optional
// sign, in base 16 an optional 0x or 0X, then digits. Returns the end of what was
// read, or the start when no number was there.
struct IntegerText {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
};

const char* ReadIntegerText(const char* start, int base, IntegerText* r) {
    const char* p = start;
    while (IsSpace(*p)) ++p;
    if (*p == '+' || *p == '-') {
        r->negative = *p == '-';
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
    const char* digits = p;
    p = ReadDigits(p, base, &r->magnitude, &r->overflow);
    return p == digits ? start : p;
}

// The first group as a signed 64-bit integer, saturating.
uint64_t SaturateSigned(const IntegerText& t) {
    constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
    if (t.negative) {
        if (t.overflow || t.magnitude > kMaxPos + 1) return static_cast<uint64_t>(INT64_MIN);
        return 0 - t.magnitude;
    }
    if (t.overflow || t.magnitude > kMaxPos) return kMaxPos;
    return t.magnitude;
}

// The first group as an unsigned 64-bit integer: a minus sign negates modulo
// 2^64; a value too large saturates at 2^64 - 1.
uint64_t SaturateUnsigned(const IntegerText& t) {
    if (t.overflow) return UINT64_MAX;
    return t.negative ? 0 - t.magnitude : t.magnitude;
}

// Reads an integer text with its base prefix and underscore groups. The value is
// 64 bits (wrapping once groups are combined). Returns whether a number was read;
// *atEnd tells whether the reading ended at the end of the text.
bool ReadInteger(const char* text, bool asUnsigned, uint64_t* value, bool* atEnd) {
    int base = 10;
    const char* p = text;
    if (p[0] == '0' && p[1] == 'x') {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && p[1] == 'b') {
        base = 2;
        p += 2;
    }

    IntegerText first;
    const char* end = ReadIntegerText(p, base, &first);
    if (end == p) {
        *value = 0;
        *atEnd = false;
        return false;
    }
    uint64_t v = asUnsigned ? SaturateUnsigned(first) : SaturateSigned(first);
    p = end;

    while (*p == '_') {
        const char* q = p;
        while (*q == '_') ++q;
        if (!IsGroupStart(*q, base)) {
            p = q;
            break;
        }
        uint64_t group = 0;
        bool over = false;
        const char* groupEnd = ReadDigits(q, base, &group, &over);
        if (over || group > static_cast<uint64_t>(INT64_MAX)) group = static_cast<uint64_t>(INT64_MAX);
        uint64_t scale = 1;
        for (const char* c = q; c < groupEnd; ++c) scale *= static_cast<uint64_t>(base);
        // A negative number's later digits make it more negative: -1_500 is -1500.
        v = first.negative ? v * scale - group : v * scale + group;
        p = groupEnd;
    }

    *value = v;
    *atEnd = *p == '\0';
    return true;
}

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// A decimal real (or the words for infinity and not-a-number) after optional
// white space and sign. Returns the end of what was read, or the start.
const char* ReadDecimal(const char* start, double* out) {
    const char* p = start;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p == '-' || *p == '+') return start;
    const char* last = p + std::strlen(p);
    double v = 0.0;
    std::from_chars_result r = std::from_chars(p, last, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return start;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the C conversion gives the
        // infinity or the zero it rounds to.
        std::string span(p, r.ptr);
        v = strtod_l(span.c_str(), nullptr, CLocale());
    }
    *out = negative ? -v : v;
    return r.ptr;
}

}  // namespace

bool tryParseInt32(const char* text, int32_t* out) {
    if (text == nullptr) {
        *out = 0;
        return false;
    }
    uint64_t v = 0;
    bool atEnd = false;
    bool read = ReadInteger(text, false, &v, &atEnd);
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return read && atEnd;
}

bool tryParseInt64(const char* text, int64_t* out) {
    if (text == nullptr) {
        *out = 0;
        return false;
    }
    uint64_t v = 0;
    bool atEnd = false;
    bool read = ReadInteger(text, true, &v, &atEnd);
    *out = static_cast<int64_t>(v);
    return read && (atEnd || !g_strictStringNumberConversion);
}

bool tryParseDouble(const char* text, double* out) {
    if (text == nullptr) {
        *out = 0.0;
        return false;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'b')) {
        uint64_t v = 0;
        bool atEnd = false;
        bool read = ReadInteger(text, true, &v, &atEnd);
        *out = static_cast<double>(static_cast<int64_t>(v));
        return read && (atEnd || !g_strictStringNumberConversion);
    }
    double v = 0.0;
    const char* end = ReadDecimal(text, &v);
    if (end == text && std::strncmp(text, "ref ", 4) == 0) {
        end = ReadDecimal(text + 4, &v);
        if (end == text + 4) end = text;
    }
    if (end == text) {
        *out = 0.0;
        return false;
    }
    *out = v;
    return !g_strictStringNumberConversion || *end == '\0';
}

namespace {
// "true" or "false" in any letter case; false for any other text.
bool ReadBoolWord(const char* text, bool* out) {
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}
}  // namespace

bool tryParseBool(const char* text, bool* out) {
    if (text == nullptr) return false;
    double d = 0.0;
    if (tryParseDouble(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    return ReadBoolWord(text, out);
}

double ConvertStringToDouble(const char* text, bool raiseError, bool* failed) {
    *failed = false;
    double v = 0.0;
    if (!tryParseDouble(text, &v)) {
        *failed = true;
        if (raiseError) ZZError("unable to convert string \"%s\" to float", text != nullptr ? text : "");
    }
    return v;
}

int64_t ConvertStringToInt64(const char* text, bool raiseError, bool* failed) {
    *failed = false;
    int64_t v = 0;
    if (!tryParseInt64(text, &v)) {
        *failed = true;
        if (raiseError) ZZError("unable to convert string \"%s\" to int64", text != nullptr ? text : "");
    }
    return v;
}

bool ConvertStringToBool(const char* text, bool raiseError, bool* failed) {
    *failed = false;
    double d = 0.0;
    if (tryParseDouble(text, &d)) return d > 0.5;
    bool b = false;
    if (text != nullptr && ReadBoolWord(text, &b)) return b;
    *failed = true;
    if (raiseError) ZZError("unable to convert string \"%s\" to bool", text != nullptr ? text : "");
    return false;
}

char* zzitoa(int32_t value, char* buffer, int radix) { return _itoa(value, buffer, radix); }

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

// ---- text to number ----

// White space around numbers: 9 to 13, the space, the no-break space, the line
// separator, and above 160 the code points of the categories Mc, Zs, Zl, Zp, Cc,
// Cf, Cs and Co.
bool IsNumberSpace(uint32_t cp) {
    if ((cp >= 9 && cp <= 13) || cp == 32 || cp == 160 || cp == 0x2028) return true;
    if (cp < 161) return false;
    switch (Unicode_GetCategory(cp)) {
    case UNICODE_MC:
    case UNICODE_ZS:
    case UNICODE_ZL:
    case UNICODE_ZP:
    case UNICODE_CC:
    case UNICODE_CF:
    case UNICODE_CS:
    case UNICODE_CO:
        return true;
    default:
        return false;
    }
}

const char* SkipSpace(const char* p) {
    while (*p != '\0') {
        const char* next = p;
        if (!IsNumberSpace(utf8_extract_char(&next))) return p;
        p = next;
    }
    return p;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void JS_TextToNumber(RValue* out, const char* text, bool int64Hex) {
    if (text == nullptr) {
        SetNumber(out, 0.0);
        return;
    }
    const char* p = SkipSpace(text);
    if (*p == '\0') {
        SetNumber(out, 0.0);
        return;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        if (HexDigit(*q) < 0) {
            SetNumber(out, NotANumber());
            return;
        }
        uint64_t acc = 0;
        for (int digit; (digit = HexDigit(*q)) >= 0; ++q) acc = acc * 16 + static_cast<uint64_t>(digit);
        if (*SkipSpace(q) != '\0') {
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

    double d = 0.0;
    const char* end = nullptr;  // null: not a number
    auto parse = [&]() {
        char* parsedEnd = nullptr;
        d = std::strtod(p, &parsedEnd);
        if (parsedEnd != p) end = parsedEnd;
    };
    if (p[0] == '+') {
        if (std::strncmp(p, "+Infinity", 9) == 0) {
            d = INFINITY;
            end = p + 9;
        } else {
            parse();
        }
    } else if (p[0] == '-') {
        if (std::strncmp(p, "-Infinity", 9) == 0) {
            d = -INFINITY;
            end = p + 9;
        } else {
            parse();
        }
    } else if (p[0] == 'I') {
        if (std::strncmp(p, "Infinity", 8) == 0) {
            d = INFINITY;
            end = p + 8;
        }
    } else if (p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) {
        parse();
    }
    if (end == nullptr || *SkipSpace(end) != '\0') {
        SetNumber(out, NotANumber());
        return;
    }
    SetNumber(out, d);
}

