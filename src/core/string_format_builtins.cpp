#include "core/string_format_builtins.h"

#include "core/arguments.h"
#include "core/method_builtins.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/utf8.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "core/error.h"
#include "vm/method_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using uchar = unsigned char;

// The longest text a string can hold: its length is a signed 32-bit count.
constexpr size_t kMaxStringBytes = static_cast<size_t>(INT32_MAX);

// Placeholder texts: entry i is "{i}". Made once, extended on demand, kept for
// the life of the process.
std::vector<std::string>& PlaceholderCache() {
    static std::vector<std::string>* cache = new std::vector<std::string>();
    return *cache;
}

void ExtendPlaceholderCache(size_t count) {
    std::vector<std::string>& cache = PlaceholderCache();
    while (cache.size() < count) {
        // Wide enough for every int, so each entry keeps its closing brace.
        char text[16];
        snprintf(text, sizeof text, "{%d}", static_cast<int>(cache.size()));
        cache.emplace_back(text);
    }
}

// Start of the character after the one at p (not the terminator); a form cut
// short by the terminator ends at it.
const char* NextChar(const char* p) {
    const int width = utf8_char_width(static_cast<uchar>(*p));
    ++p;
    for (int i = 1; i < width && *p != '\0'; ++i) ++p;
    return p;
}

// The result becomes a new string of the text; a text too long for a string
// raises "<name> :: result string is too long" and leaves the result alone.
void SetResultText(RValue& result, const std::string& text, const char* name) {
    if (text.size() > kMaxStringBytes) {
        ZZError("%s :: result string is too long", name);
        return;
    }
    ZZCreateString(&result, text.c_str());
}

// A new string value of the bytes, released when it leaves scope.
struct TempString {
    RValue v{};
    TempString(const char* bytes, size_t len) {
        v.kind = VALUE_UNDEFINED;
        ZZCreateString(&v, std::string(bytes, len).c_str());
    }
    ~TempString() { FREE_RValue(&v); }
    TempString(const TempString&) = delete;
    TempString& operator=(const TempString&) = delete;
};

// The result becomes a new empty array owned by the current array owner.
RefDynamicArrayOfRValue* NewResultArray(RValue& result) {
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return arr;
}

// Writes the segments into the result array as new strings, from the last to
// the first so that the storage is sized once.
void StoreSegments(RValue& result, const std::vector<std::string>& segments) {
    for (size_t i = segments.size(); i-- > 0;) {
        TempString s(segments[i].data(), segments[i].size());
        SET_RValue_Array(&result, &s.v, nullptr, static_cast<int>(i));
    }
}

// The array of an array value, or null for any other value.
RefDynamicArrayOfRValue* ArrayOf(const RValue& v) { return KindOf(v) == VALUE_ARRAY ? v.pRefArray : nullptr; }

// A resolved part of an array: `count` elements from `start`, stepping by `step`.
struct ArrayRange {
    int64_t start = 0;
    int64_t count = 0;
    int step = 1;
};

// Resolves an offset and a signed length against an array of `length`
// elements. An offset outside the array (other than 0 and NaN) writes the
// warning to the debug console and gives false.
bool ResolveRange(double offset, double count, int32_t length, const char* warning, ArrayRange& range) {
    const double L = length;
    if (offset != 0.0 && !std::isnan(offset) && !(-L <= offset && offset < L)) {
        dbg_csol->Output("%s", warning);
        return false;
    }
    range = ArrayRange{};
    if (length <= 0) return true;
    double p = 0.0;
    if (!std::isnan(offset)) p = offset >= 0.0 ? std::min(offset, L - 1.0) : std::max(offset + L, 0.0);
    range.start = static_cast<int64_t>(p);
    double n = 0.0;
    if (count >= 0.0) {
        n = std::min(count, L - static_cast<double>(range.start));
        range.step = 1;
    } else if (count < 0.0) {
        n = std::min(-count, static_cast<double>(range.start) + 1.0);
        range.step = -1;
    }
    range.count = static_cast<int64_t>(n);
    return true;
}

// Appends the text of each element of the range, each followed by the
// delimiter when one is given; the last delimiter is taken off again.
void AppendRange(std::string& out, RefDynamicArrayOfRValue* arr, const ArrayRange& range, const char* delimiter) {
    for (int64_t k = 0; k < range.count; ++k) {
        // The storage is read afresh each time: a text form may run script code.
        const int64_t index = range.start + k * range.step;
        if (arr->m_Array == nullptr || index < 0 || index >= arr->m_length) break;
        out += ZZGetString(arr->m_Array, static_cast<int>(index));
        if (delimiter != nullptr) out += delimiter;
    }
    if (delimiter != nullptr && range.count > 0) out.resize(out.size() - std::min(out.size(), strlen(delimiter)));
}

// string and @@string@@: one routine, told apart by the collapse flag.
void StringWithPlaceholders(RValue& result, int argc, RValue* args, bool collapse) {
    if (argc < 1) {
        // Nothing to convert: the empty text.
        ZZCreateString(&result, "");
        return;
    }
    if (KindOf(args[0]) != VALUE_STRING) {
        char* start = nullptr;
        int capacity = 0;
        char* cursor = nullptr;
        struct Holder {
            char** p;
            ~Holder() {
                if (*p != nullptr) MemoryManager::Free(*p);
            }
        } holder{&start};
        STRING_RValue(&cursor, &start, &capacity, &args[0]);
        ZZCreateString(&result, start != nullptr ? start : "");
        return;
    }
    if (argc == 1) {
        COPY_RValue(&result, &args[0]);
        return;
    }
    std::vector<const char*> texts;
    texts.reserve(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) texts.push_back(ZZGetString(args, i));
    const char* format = RValue_StringText(args[0]);
    SetResultText(result, StringExpandPlaceholders(format != nullptr ? format : "", texts, collapse),
                  collapse ? "string" : "@@string@@");
}

// The split scan for one delimiter: segments go to the list; a dropped empty
// segment still counts as a split.
void SplitByOne(const char* str, size_t len, const char* delim, size_t dlen, bool removeEmpty, double max,
                std::vector<std::string>& segments) {
    const char* end = str + len;
    const char* seg = str;
    const char* p = str;
    double splits = 0;
    if (len >= dlen) {
        const char* last = end - dlen;
        for (;;) {
            if (std::memcmp(p, delim, dlen) == 0) {
                if (!(p == seg && removeEmpty)) segments.emplace_back(seg, static_cast<size_t>(p - seg));
                splits += 1;
                p += dlen;
                seg = p;
                if (splits >= max || p > last) break;
            } else {
                p = NextChar(p);
                if (splits >= max || p > last) break;
            }
        }
    }
    if (!(seg == end && removeEmpty)) segments.emplace_back(seg, static_cast<size_t>(end - seg));
}

}  // namespace

std::string StringExpandPlaceholders(const char* format, const std::vector<const char*>& args, bool collapse) {
    std::string out;
    if (format == nullptr) return out;
    if (args.empty()) return format;
    ExtendPlaceholderCache(args.size());
    const std::vector<std::string>& cache = PlaceholderCache();
    out.reserve(128);
    if (*format == '\0') return out;

    const char* p = format;
    const char* seg = format;
    for (;;) {
        bool replaced = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& ph = cache[i];
            if (std::strncmp(p, ph.c_str(), ph.size()) == 0) {
                out.append(seg, static_cast<size_t>(p - seg));
                out += args[i] != nullptr ? args[i] : "";
                p += ph.size();
                seg = p;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            if (collapse && (p[0] == '{' || p[0] == '}') && p[1] == p[0]) {
                out.append(seg, static_cast<size_t>(p - seg));
                out += p[0];
                p += 2;
                seg = p;
            } else if (*p != '\0') {
                p = NextChar(p);
            }
        }
        while (*p != '\0' && *p != '{' && *p != '}') p = NextChar(p);
        if (*p == '\0') {
            out.append(seg, static_cast<size_t>(p - seg));
            return out;
        }
    }
}

void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    StringWithPlaceholders(result, argc, args, true);
}

void F_StringInternal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    StringWithPlaceholders(result, argc, args, false);
}

void F_StringExt(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    if (KindOf(args[0]) != VALUE_STRING) {
        ZZError("string_ext :: argument 0 is not a string");
        return;
    }
    RefDynamicArrayOfRValue* arr = ArrayOf(args[1]);
    if (arr == nullptr) {
        ZZError("string_ext :: argument 1 is not an array");
        return;
    }
    std::vector<const char*> texts;
    for (int i = 0; arr->m_Array != nullptr && i < arr->m_length; ++i) texts.push_back(ZZGetString(arr->m_Array, i));
    const char* format = RValue_StringText(args[0]);
    SetResultText(result, StringExpandPlaceholders(format != nullptr ? format : "", texts, true), "string_ext");
}

// The widest text string_format makes: total plus decimals (plus the point).
constexpr int64_t kMaxFormatWidth = 1 << 20;

void F_StringFormat(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    if (KindOf(args[0]) == VALUE_STRING) {
        const char* text = RValue_StringText(args[0]);
        ZZCreateString(&result, text != nullptr ? text : "");
        return;
    }
    const double x = ZZGetReal(args, 0);
    const int64_t total = ZZGetInt32(args, 1);
    const int64_t decimals = ZZGetInt32(args, 2);
    const int64_t width = std::max<int64_t>(total, 0) + std::max<int64_t>(decimals, 0) + (decimals > 0 ? 1 : 0);
    const int64_t precision = std::max<int64_t>(decimals, 0);
    // Far beyond any text a game shows; the int32 arguments could otherwise ask
    // for gigabytes of padding or zeros.
    if (width > kMaxFormatWidth) {
        ZZError("string_format :: total and decimals give a width beyond %d characters", static_cast<int>(kMaxFormatWidth));
        return;
    }

    // Digits past this many after the point are zeros for every double, so the
    // printf conversion is asked for at most this many and the rest are added
    // here, as is the padding: the text grows to whatever length it needs.
    constexpr int64_t kMaxPrintedDecimals = 1100;
    const int printed = static_cast<int>(std::min(precision, kMaxPrintedDecimals));
    char small[256];
    int n = snprintf(small, sizeof small, "%.*f", printed, x);
    std::string body;
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        body.assign(small, static_cast<size_t>(n));
    } else {
        body.resize(static_cast<size_t>(n) + 1);
        snprintf(body.data(), body.size(), "%.*f", printed, x);
        body.resize(static_cast<size_t>(n));
    }
    const int64_t extraZeros = std::isfinite(x) ? precision - printed : 0;
    const int64_t bodyLength = static_cast<int64_t>(body.size()) + extraZeros;
    const int64_t padding = std::max<int64_t>(width - bodyLength, 0);
    if (static_cast<uint64_t>(bodyLength + padding) > kMaxStringBytes) {
        ZZError("string_format :: result string is too long");
        return;
    }
    std::string text;
    text.reserve(static_cast<size_t>(bodyLength + padding));
    text.append(static_cast<size_t>(padding), ' ');
    text += body;
    text.append(static_cast<size_t>(extraZeros), '0');
    ZZCreateString(&result, text.c_str());
}

void F_StringSplit(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<4> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    NewResultArray(result);
    const std::string str = ZZGetString(args, 0);
    const std::string delim = ZZGetString(args, 1);
    const bool removeEmpty = argc >= 3 ? ZZGetBool(args, 2) : false;
    const double max = argc >= 4 ? ZZGetReal(args, 3) : 2147483647.0;

    if (max <= 0.0 || delim.empty()) {
        SET_RValue_Array(&result, &args[0], nullptr, 0);
        return;
    }
    std::vector<std::string> segments;
    SplitByOne(str.c_str(), str.size(), delim.c_str(), delim.size(), removeEmpty, max, segments);
    StoreSegments(result, segments);
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<4> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    NewResultArray(result);
    RefDynamicArrayOfRValue* delimArray = ArrayOf(args[1]);
    if (delimArray == nullptr) {
        ZZError("string_split_ext :: argument 1 is not an array");
        return;
    }
    const std::string str = ZZGetString(args, 0);
    const bool removeEmpty = argc >= 3 ? ZZGetBool(args, 2) : false;
    const double max = argc >= 4 ? ZZGetReal(args, 3) : 2147483647.0;
    if (!(max > 0.0)) {
        SET_RValue_Array(&result, &args[0], nullptr, 0);
        return;
    }

    std::vector<std::string> delims;
    for (int i = 0; delimArray->m_Array != nullptr && i < delimArray->m_length; ++i)
        delims.emplace_back(ZZGetString(delimArray->m_Array, i));

    std::vector<std::string> segments;
    const char* begin = str.c_str();
    const char* end = begin + str.size();
    const char* seg = begin;
    const char* p = begin;
    double splits = 0;
    for (;;) {
        const size_t left = static_cast<size_t>(end - p);
        bool tried = false;
        const std::string* matched = nullptr;
        for (const std::string& d : delims) {
            if (d.empty() || d.size() > left) continue;
            tried = true;
            if (std::memcmp(p, d.data(), d.size()) == 0) {
                matched = &d;
                break;
            }
        }
        if (matched != nullptr) {
            if (!(p == seg && removeEmpty)) segments.emplace_back(seg, static_cast<size_t>(p - seg));
            splits += 1;
            p += matched->size();
            seg = p;
            if (splits >= max) break;
            continue;
        }
        if (!tried) break;
        p = NextChar(p);
    }
    if (!(seg == end && removeEmpty)) segments.emplace_back(seg, static_cast<size_t>(end - seg));
    StoreSegments(result, segments);
}

void F_StringJoin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZCreateString(&result, "");
        return;
    }
    const std::string delim = ZZGetString(args, 0);
    std::string out;
    for (int i = 1; i < argc; ++i) {
        out += ZZGetString(args, i);
        out += delim;
    }
    out.resize(out.size() - delim.size());
    SetResultText(result, out, "string_join");
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    if (argc < 2) {
        ZZCreateString(&result, "");
        return;
    }
    FixedArgs<4> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    RefDynamicArrayOfRValue* arr = ArrayOf(args[1]);
    if (arr == nullptr) {
        ZZError("string_join_ext :: argument 1 is not an array");
        return;
    }
    const int32_t length = arr->m_length;
    const double offset = argc >= 3 ? ZZGetReal(args, 2) : 0.0;
    const double count = argc >= 4 ? ZZGetReal(args, 3) : static_cast<double>(length);
    ArrayRange range;
    if (!ResolveRange(offset, count, length, "string_join_ext :: index is not within the array bounds.\n", range))
        return;
    const std::string delim = ZZGetString(args, 0);
    std::string out;
    AppendRange(out, arr, range, delim.c_str());
    SetResultText(result, out, "string_join_ext");
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        ZZError("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    if (argc == 1 && KindOf(args[0]) == VALUE_STRING) {
        COPY_RValue(&result, &args[0]);
        return;
    }
    std::string out;
    for (int i = 0; i < argc; ++i) out += ZZGetString(args, i);
    SetResultText(result, out, "string_concat");
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    RefDynamicArrayOfRValue* arr = ArrayOf(args[0]);
    if (arr == nullptr) {
        ZZError("string_concat_ext :: argument 0 is not an array");
        return;
    }
    const int32_t length = arr->m_length;
    const double offset = argc >= 2 ? ZZGetReal(args, 1) : 0.0;
    const double count = argc >= 3 ? ZZGetReal(args, 2) : static_cast<double>(length);
    ArrayRange range;
    if (!ResolveRange(offset, count, length, "string_concat_ext :: index is not within the array bounds.\n", range))
        return;
    std::string out;
    AppendRange(out, arr, range, nullptr);
    SetResultText(result, out, "string_concat_ext");
}

void F_StringForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    // A copy: the callable may change whatever held the text.
    const std::string str = ZZGetString(args, 0);
    RValue* callable = ZZGetMethod(args, 1, self, other);
    if (callable == nullptr) return;
    // Copied too: the method value may live in the argument list or the nursery.
    struct Held {
        RValue v{};
        ~Held() { FREE_RValue(&v); }
    } method;
    method.v.kind = VALUE_UNDEFINED;
    COPY_RValue(&method.v, callable);

    // Start offsets of the characters.
    std::vector<size_t> starts;
    for (const char* p = str.c_str(); *p != '\0'; p = NextChar(p)) starts.push_back(static_cast<size_t>(p - str.c_str()));
    const int64_t n = static_cast<int64_t>(starts.size());

    const double position = argc >= 3 ? ZZGetReal(rawArgs, 2) : 1.0;
    const double length = argc >= 4 ? ZZGetReal(rawArgs, 3) : static_cast<double>(n);
    const double i = position > 0.0 ? position - 1.0 : position;  // NaN stays NaN
    if (!(-static_cast<double>(n) <= i && i < static_cast<double>(n))) {
        dbg_csol->Output("%s", "string_foreach :: index is not within the string bounds.\n");
        return;
    }
    const double startReal = i < 0.0 ? std::max(i + static_cast<double>(n), 0.0) : std::min(i, static_cast<double>(n - 1));
    const int64_t start = static_cast<int64_t>(startReal);
    double countReal = 0.0;
    const bool forwards = !(length < 0.0);
    if (length >= 0.0)
        countReal = std::min(length, static_cast<double>(n - start));
    else if (length < 0.0)
        countReal = std::min(-length, static_cast<double>(start + 1));
    const int64_t count = static_cast<int64_t>(countReal);

    VMRepeatedCall call(self, other, &method.v);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t index = forwards ? start + k : start - k;
        const size_t from = starts[static_cast<size_t>(index)];
        const size_t to = index + 1 < n ? starts[static_cast<size_t>(index + 1)] : str.size();
        RValue callArgs[2];
        callArgs[0].kind = VALUE_UNDEFINED;
        callArgs[0].flags = 0;
        callArgs[0].v64 = 0;
        ZZCreateString(&callArgs[0], str.substr(from, to - from).c_str());
        callArgs[1].val = static_cast<double>(index + 1);
        callArgs[1].flags = 0;
        callArgs[1].kind = VALUE_REAL;
        struct Release {
            RValue* a;
            RValue* r;
            ~Release() {
                FREE_RValue(a);
                FREE_RValue(r);
            }
        };
        RValue ret{};
        ret.kind = VALUE_UNDEFINED;
        Release release{&callArgs[0], &ret};
        const int status = call.Call(&ret, 2, callArgs);
        if (status == 2) return;
    }
}
