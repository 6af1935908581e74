/*
 * Implements the built-in string functions, which read their arguments, work on raw
 * zero-terminated bytes and write the answer into result. Except in the byte functions, positions
 * count characters from 1 and become byte pointers through SkipChars, while matching compares
 * bytes. A text answer goes out through SetText, which copies, or AdoptText, which takes over a
 * block; both end in ZZCreateString. The replace functions share StringReplace, the trims share
 * TrimBuiltin, and the case and filter functions hand a per-character function to MapCase or
 * Filter. When the memory manager gives no block, result is left as it was.
 */
#include "core/string_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/utf8.h"
#include "core/error.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

using uchar = unsigned char;

// The longest text a string can hold: its length is a signed 32-bit count.
constexpr size_t kMaxStringBytes = static_cast<size_t>(INT32_MAX);

// ---- walking ----

// Start of the character after the one at p, which is not the terminator. A form
// that would reach past the terminator ends at it.
const char* NextChar(const char* p) {
    const int width = utf8_char_width(static_cast<uchar>(*p));
    // The first byte is passed whatever the width says, so each call makes progress and the scan
    // loops end.
    ++p;
    for (int i = 1; i < width && *p != '\0'; ++i) ++p;
    return p;
}

// Moves over up to `count` characters, stopping at the terminator; `skipped`
// receives the number moved over.
const char* SkipChars(const char* p, int64_t count, int64_t* skipped) {
    // In "héllo" a count of 2 moves 3 bytes, as é takes two. A skipped value below count tells the
    // caller that the text was shorter.
    int64_t n = 0;
    while (n < count && *p != '\0') {
        p = NextChar(p);
        ++n;
    }
    if (skipped != nullptr) *skipped = n;
    return p;
}

// Characters that skipping to a position moves over: position - 1, none for 1 or less.
int64_t CharsBefore(int32_t position) { return position > 1 ? static_cast<int64_t>(position) - 1 : 0; }

// Start of the character before p: one byte back and then over continuation
// bytes. Null when p is the text's start.
const char* PrevChar(const char* start, const char* p) {
    if (p == start) return nullptr;
    --p;
    while (p > start && utf8_is_continuation(static_cast<uchar>(*p))) --p;
    return p;
}

// The bytes at p equal the whole search text; a comparison that would reach
// past the end of the text fails.
bool MatchesAt(const char* p, const char* end, const char* find, size_t findLen) {
    // The length test comes first so that memcmp stays inside the text. An empty search text
    // matches at any p up to end.
    return static_cast<size_t>(end - p) >= findLen && std::memcmp(p, find, findLen) == 0;
}

// ---- results ----

void SetNumber(RValue& result, double d) {
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetBool(RValue& result, bool b) {
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Raises "<name> :: result string is too long" when len bytes cannot be a string.
bool FitsString(uint64_t len, const char* name) {
    if (len <= kMaxStringBytes) return true;
    ZZError("%s :: result string is too long", name);
    return false;
}

// The result becomes a string that owns the text, a memory-manager block of
// len + 1 bytes ending in a zero byte.
void AdoptText(RValue& result, char* text, size_t len) {
    // The local record only carries the fields; ZZCreateString copies them to a record on the
    // heap. A len up to kMaxStringBytes leaves bit 31 of m_size clear, which marks the text as
    // owned, so the last release frees it through MemoryManager::Free. The caller must not free
    // text afterwards.
    RefString record;
    record.m_thing = text;
    record.m_refCount = 1;
    record.m_size = static_cast<uint32_t>(len);
    ZZCreateString(&result, &record);
}

// The result becomes a new string holding a copy of the bytes; a zero byte among
// them ends the string there.
void SetText(RValue& result, const char* bytes, size_t len, const char* name) {
    // Gives memchr and memcpy a valid pointer even for an empty range.
    if (len == 0) bytes = "";
    // The bytes a, 0, b with len 3 become the string "a" with len 1, so the stored length agrees
    // with strlen.
    if (const void* zero = std::memchr(bytes, 0, len)) len = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    if (!FitsString(len, name)) return;
    // The copy exists before AdoptText releases the old value of result, so bytes may lie inside
    // that old string.
    char* copy = static_cast<char*>(MemoryManager::Alloc(len + 1, __FILE__, __LINE__, false));
    if (copy == nullptr) return;
    std::memcpy(copy, bytes, len);
    copy[len] = '\0';
    AdoptText(result, copy, len);
}

void SetText(RValue& result, const std::string& text, const char* name) {
    SetText(result, text.data(), text.size(), name);
}

// A memory-manager text buffer that frees itself unless handed out.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer() {
        if (m_data != nullptr) MemoryManager::Free(m_data);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Room for `capacity` bytes, zero byte included. False when the manager fails.
    bool Reserve(size_t capacity) {
        void* fresh = MemoryManager::ReAlloc(m_data, capacity, __FILE__, __LINE__, false);
        // m_data changes only on success, so after a failure the destructor still frees the
        // earlier block.
        if (fresh == nullptr) return false;
        m_data = static_cast<char*>(fresh);
        m_capacity = capacity;
        return true;
    }
    // Appends the bytes and keeps the text terminated. When they do not fit, the
    // capacity becomes the larger of twice the capacity and the needed size plus
    // one, never more than the longest string needs.
    bool Append(const char* bytes, size_t n) {
        // With capacity 256, size 200 and n 100, 301 bytes are needed and the capacity doubles to
        // 512.
        const size_t needed = m_size + n;
        if (needed + 1 > m_capacity) {
            size_t capacity = std::max(m_capacity * 2, needed + 1);
            capacity = std::min(capacity, std::max(kMaxStringBytes + 1, needed + 1));
            if (!Reserve(capacity)) return false;
        }
        if (n > 0) std::memcpy(m_data + m_size, bytes, n);
        m_size = needed;
        m_data[m_size] = '\0';
        return true;
    }
    size_t Size() const { return m_size; }
    // Shrinks the block to the text and its zero byte and hands it out.
    char* Release() {
        // The outcome is ignored: if shrinking fails, the larger block is still a valid text to
        // hand out. Clearing m_data afterwards keeps the destructor from freeing it.
        if (m_size + 1 != m_capacity) Reserve(m_size + 1);
        char* out = m_data;
        m_data = nullptr;
        m_capacity = m_size = 0;
        return out;
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// ---- searching ----

// Tries the search text at p first, then at each following character start while
// p lies at or before `last`. The position of the first match, else 0.
int64_t SearchForward(const char* p, int64_t position, const char* last, const char* end, const char* find,
                      size_t findLen) {
    // The match test comes before the bound, so an empty search text gives the starting position
    // at once, even in an empty text.
    do {
        if (MatchesAt(p, end, find, findLen)) return position;
        if (*p == '\0') break;
        p = NextChar(p);
        ++position;
    } while (p <= last);
    return 0;
}

// Tries the search text at p first, then at each earlier character start. The
// position of the first match, else 0.
int64_t SearchBackward(const char* start, const char* p, int64_t position, const char* end, const char* find,
                       size_t findLen) {
    for (;;) {
        // A start near the end needs no special case, because MatchesAt fails until enough bytes
        // lie after p. An empty search text matches at the first try.
        if (MatchesAt(p, end, find, findLen)) return position;
        p = PrevChar(start, p);
        if (p == nullptr) return 0;
        --position;
    }
}

// ---- case mapping and classes ----
// Codes below 128 use the fixed ASCII classes; larger ones the character-type
// locale's wide-character classification and mapping (start-up sets LC_CTYPE).

uint32_t ToLower(uint32_t c) {
    if (c < 128) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    const auto w = static_cast<wint_t>(c);
    // The class test comes first, so a character that is not upper case in the locale keeps its
    // code.
    return iswupper(w) ? static_cast<uint32_t>(towlower(w)) : c;
}

uint32_t ToUpper(uint32_t c) {
    if (c < 128) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    const auto w = static_cast<wint_t>(c);
    return iswlower(w) ? static_cast<uint32_t>(towupper(w)) : c;
}

// The filters look at a character's first byte alone, as a code 0..255.
bool IsAsciiLetter(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigitByte(uchar c) { return c >= '0' && c <= '9'; }
// Taking uchar keeps the argument of isalpha within 0 to 255; a negative plain char would be
// undefined there.
bool IsLetterByte(uchar c) { return c < 128 ? IsAsciiLetter(c) : std::isalpha(c) != 0; }
bool IsLetterOrDigitByte(uchar c) {
    return c < 128 ? (IsAsciiLetter(c) || IsDigitByte(c)) : (std::isalpha(c) != 0 || std::isdigit(c) != 0);
}

// Decodes each character, maps its code and encodes it again. The text is rebuilt rather than
// changed in place because the mapped code may need another number of bytes.
void MapCase(RValue& result, int argc, RValue* args, uint32_t (*map)(uint32_t), const char* name) {
    FixedArgs<1> a(args, argc);
    const char* p = ZZGetString(a.get(), 0);
    std::string out;
    out.reserve(std::strlen(p));
    while (*p != '\0') {
        const uint32_t c = map(utf8_extract_char(&p));
        char bytes[4];
        char* cursor = bytes;
        utf8_add_char(&cursor, c);
        out.append(bytes, static_cast<size_t>(cursor - bytes));
    }
    SetText(result, out, name);
}

void Filter(RValue& result, int argc, RValue* args, bool (*keep)(uchar), const char* name) {
    FixedArgs<1> a(args, argc);
    const char* p = ZZGetString(a.get(), 0);
    std::string out;
    out.reserve(std::strlen(p));
    while (*p != '\0') {
        const char* next = NextChar(p);
        // The first byte decides and the whole character follows: keeping the digits of "a1é2"
        // gives "12", with both bytes of é dropped.
        if (keep(static_cast<uchar>(*p))) out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    SetText(result, out, name);
}

// ---- replacing ----

// The match scan of StringReplace: calls onMatch with the start of each match,
// in order. Matches are tried only at character starts and never overlap.
template <typename OnMatch>
void ScanForReplace(const char* text, size_t textLen, const char* find, size_t findLen, bool all,
                    OnMatch&& onMatch) {
    // An empty find must not get here: find[0] is used to skip ahead, and p += findLen would not
    // advance.
    if (textLen == 0 || textLen < findLen) return;
    const char* end = text + textLen;
    const char* p = text;
    for (;;) {
        if (MatchesAt(p, end, find, findLen)) {
            onMatch(p);
            // Resuming after the match keeps matches apart: "aaa" with "aa" has one match, at the
            // start, since a single byte is left after it.
            p += findLen;
            if (!all) return;
        } else {
            p = NextChar(p);
        }
        while (*p != '\0' && *p != find[0]) p = NextChar(p);
        if (*p == '\0' || static_cast<size_t>(end - p) < findLen) return;
    }
}

void ReplaceBuiltin(RValue& result, int argc, RValue* args, bool all, const char* name) {
    FixedArgs<3> a(args, argc);
    const char* text = ZZGetString(a.get(), 0);
    const char* find = ZZGetString(a.get(), 1);
    const char* repl = ZZGetString(a.get(), 2);
    char* out = nullptr;
    // False means only that the result would be too long. True with out still null means that no
    // memory was given, and result then stays as it was.
    if (!StringReplace(text, out, find, repl, all)) {
        ZZError("%s :: result string is too long", name);
        return;
    }
    if (out != nullptr) AdoptText(result, out, std::strlen(out));
}

// ---- trimming ----

enum TrimSides { kTrimStart = 1, kTrimEnd = 2, kTrimBoth = 3 };

// The strings of the array with their byte lengths; false when an element is
// not a string.
bool TrimList(RefDynamicArrayOfRValue* arr, std::vector<std::pair<const char*, size_t>>& list) {
    // The list keeps pointers into the array's strings, so it is valid only while the array and
    // those strings stay unchanged.
    const int n = Array_GetLength(arr);
    list.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        const RValue& v = *Array_GetEntry(arr, i);
        if (KindOf(v) != VALUE_STRING) return false;
        const char* t = RValue_StringText(v);
        if (t == nullptr) t = "";
        list.emplace_back(t, std::strlen(t));
    }
    return true;
}

void TrimBuiltin(RValue& result, int argc, RValue* args, int sides, const char* name, const char* countMessage) {
    const char* text = argc >= 1 ? ZZGetString(args, 0) : "";
    if (argc < 1 || argc > 2) {
        ZZError("%s", countMessage);
        return;
    }
    size_t from = 0;
    size_t to = std::strlen(text);
    if (argc == 2) {
        RefDynamicArrayOfRValue* arr = ZZGetArray(args, 1, false);
        if (arr == nullptr) return;
        if ((sides & kTrimStart) != 0) {
            int skip = 0;
            String_Trim_Start(text, arr, &skip);
            if (skip < 0) {
                ZZError("%s :: argument1 should be an array of strings", name);
                return;
            }
            from = static_cast<size_t>(skip);
        }
        if ((sides & kTrimEnd) != 0) {
            int keep = 0;
            // Works only on what the start trim left, so the two cannot overlap: "xx" with the
            // entry "x" skips 2 bytes, keeps 0 of the rest and gives an empty string.
            String_Trim_End(text + from, arr, &keep);
            if (keep < 0) {
                ZZError("%s :: argument1 should be an array of strings", name);
                return;
            }
            to = from + static_cast<size_t>(keep);
        }
    } else {
        const char* p = text;
        if ((sides & kTrimStart) != 0)
            while (*p != '\0' && utf8_is_space(p)) p = NextChar(p);
        from = static_cast<size_t>(p - text);
        if ((sides & kTrimEnd) != 0) {
            // Walks forward and remembers the end of the last character that is not a space. When
            // both sides of "  a b  " are trimmed, from is 2 and kept ends at byte 5, giving "a
            // b". If only spaces follow, kept stays at p and the result is empty.
            const char* kept = p;
            while (*p != '\0') {
                const char* next = NextChar(p);
                if (!utf8_is_space(p)) kept = next;
                p = next;
            }
            to = static_cast<size_t>(kept - text);
        }
    }
    SetText(result, text + from, to - from, name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines
// ---------------------------------------------------------------------------

bool StringReplace(const char*& text, char*& out, const char* find, const char* repl, bool all) {
    // Returns false only when the result would be too long. With a null text, or when memory
    // fails, it returns true and out receives no text, so a caller sets out to null first. A block
    // put in out belongs to the caller. find and repl must not be null.
    if (text == nullptr) return true;
    const size_t textLen = std::strlen(text);
    const size_t findLen = std::strlen(find);
    if (findLen == 0) {
        out = static_cast<char*>(MemoryManager::Alloc(textLen + 1, __FILE__, __LINE__, false));
        if (out != nullptr) std::memcpy(out, text, textLen + 1);
        return true;
    }
    const size_t replLen = std::strlen(repl);

    // Each replacement adds replLen - findLen bytes. Only when the most matches
    // there can be would pass the limit are the real matches counted.
    if (replLen > findLen) {
        const uint64_t growth = replLen - findLen;
        // For a text of 10 bytes, a find of 2 and a repl of 5, growth is 3 and most is 5, so the
        // bound is 25 bytes. The sums are 64-bit and cannot wrap at string lengths.
        const uint64_t most = all ? textLen / findLen : 1;
        if (textLen + most * growth > kMaxStringBytes) {
            uint64_t matches = 0;
            ScanForReplace(text, textLen, find, findLen, all, [&](const char*) { ++matches; });
            if (textLen + matches * growth > kMaxStringBytes) return false;
        }
    }

    TextBuffer buffer;
    if (!buffer.Reserve(256)) return true;
    // segment marks the first byte not yet copied. For "a-b-c" with "-" replaced by "+", the
    // buffer gets a, +, b, + during the scan and c after it.
    const char* segment = text;
    bool failed = false;
    ScanForReplace(text, textLen, find, findLen, all, [&](const char* match) {
        if (failed) return;
        failed = !buffer.Append(segment, static_cast<size_t>(match - segment)) || !buffer.Append(repl, replLen);
        segment = match + findLen;
    });
    // Copies the tail, which is the whole text when nothing matched, and writes the terminator
    // that the released block needs.
    if (failed || !buffer.Append(segment, textLen - static_cast<size_t>(segment - text))) return true;
    out = buffer.Release();
    return true;
}

// Gives the number of bytes to skip, or -1 when an element is not a string. After each hit the
// list is tried again from its first entry: "abax" with the entries "ab" and "a" skips 2 bytes,
// then 1, and stops at x.
void String_Trim_Start(const char* text, RefDynamicArrayOfRValue* arr, int* out) {
    *out = 0;
    std::vector<std::pair<const char*, size_t>> list;
    if (!TrimList(arr, list)) {
        *out = -1;
        return;
    }
    const size_t len = std::strlen(text);
    size_t pos = 0;
    for (bool matched = !list.empty(); matched;) {
        matched = false;
        for (const auto& [t, n] : list) {
            // An empty entry would match without moving pos and loop for ever, so n must be above
            // 0. pos never exceeds len, which keeps len - pos from wrapping.
            if (n > 0 && len - pos >= n && std::memcmp(text + pos, t, n) == 0) {
                pos += n;
                matched = true;
                break;
            }
        }
    }
    *out = static_cast<int>(pos);
}

// Gives the number of bytes to keep, or -1 when an element is not a string. "log.txt.txt" with the
// entry ".txt" goes from 11 to 7 to 3 bytes.
void String_Trim_End(const char* text, RefDynamicArrayOfRValue* arr, int* out) {
    std::vector<std::pair<const char*, size_t>> list;
    if (!TrimList(arr, list)) {
        *out = -1;
        return;
    }
    size_t keep = std::strlen(text);
    for (bool matched = !list.empty(); matched;) {
        matched = false;
        for (const auto& [t, n] : list) {
            if (n > 0 && keep >= n && std::memcmp(text + keep - n, t, n) == 0) {
                keep -= n;
                matched = true;
                break;
            }
        }
    }
    *out = static_cast<int>(keep);
}

// ---------------------------------------------------------------------------
// Characters and lengths
// ---------------------------------------------------------------------------

void F_Chr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const auto code = static_cast<uint32_t>(ZZGetInt32(a.get(), 0));
    char bytes[4];
    char* cursor = bytes;
    utf8_add_char(&cursor, code);
    SetText(result, bytes, static_cast<size_t>(cursor - bytes), "chr");
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // Only the low 8 bits count: 321 gives byte 65, "A", and 256 gives a zero byte, which SetText
    // turns into an empty string.
    const char byte = static_cast<char>(ZZGetInt32(a.get(), 0) & 0xFF);
    SetText(result, &byte, 1, "ansi_char");
}

void F_Ord(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const char* p = ZZGetString(a.get(), 0);
    SetNumber(result, utf8_extract_char(&p));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetNumber(result, utf8_strlen(ZZGetString(a.get(), 0)));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // Counts bytes, not characters: "é" gives 2 here and 1 in F_StringLength.
    SetNumber(result, static_cast<double>(std::strlen(ZZGetString(a.get(), 0))));
}

// ---------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------

namespace {

// The (substring, string) arguments of a search, with their byte lengths.
struct SearchArgs {
    // Members are initialised in the order of their declaration, so find and str must stay above
    // the lengths taken from them. LastStart lies inside the text only when strLen >= findLen,
    // which its callers test first.
    explicit SearchArgs(RValue* a)
        : find(ZZGetString(a, 0)), str(ZZGetString(a, 1)), findLen(std::strlen(find)), strLen(std::strlen(str)) {}
    const char* End() const { return str + strLen; }
    // The last place where the substring could start.
    const char* LastStart() const { return str + strLen - findLen; }

    const char* find;
    const char* str;
    size_t findLen;
    size_t strLen;
};

}  // namespace

void F_StringPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const SearchArgs s(a.get());
    int64_t position = 0;
    // "an" in "banana" gives 2; an empty substring gives 1.
    if (s.strLen >= s.findLen) position = SearchForward(s.str, 1, s.LastStart(), s.End(), s.find, s.findLen);
    SetNumber(result, static_cast<double>(position));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const SearchArgs s(a.get());
    const int32_t startPos = ZZGetInt32(a.get(), 2);
    int64_t position = 0;
    // A negative start gives 0, and starts 0 and 1 both mean the first character.
    if (startPos >= 0 && s.strLen >= s.findLen) {
        int64_t skipped = 0;
        const char* p = SkipChars(s.str, CharsBefore(startPos), &skipped);
        // "an" in "banana" from 3 begins with 2 characters skipped and finds position 4. A start
        // past the end tries the terminator alone, where only an empty substring matches.
        position = SearchForward(p, 1 + skipped, s.LastStart(), s.End(), s.find, s.findLen);
    }
    SetNumber(result, static_cast<double>(position));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const SearchArgs s(a.get());
    int64_t position = 0;
    // An empty text has no last character, and PrevChar would return null for it.
    if (s.strLen >= s.findLen && s.strLen > 0)
        position = SearchBackward(s.str, PrevChar(s.str, s.End()), utf8_strlen(s.str), s.End(), s.find, s.findLen);
    SetNumber(result, static_cast<double>(position));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const SearchArgs s(a.get());
    const int32_t startPos = ZZGetInt32(a.get(), 2);
    int64_t position = 0;
    if (startPos >= 0 && s.strLen >= s.findLen) {
        // For start 0 the number stays 0, so the one try at the first character gives 0 whether it
        // matches or not.
        const char* p = s.str;
        int64_t from = startPos;
        if (startPos >= 2) {
            int64_t skipped = 0;
            p = SkipChars(s.str, CharsBefore(startPos), &skipped);
            // skipped is less than asked when the start lies past the end, and from is then the
            // length plus one. "an" in "banana" from 3 walks back one character and gives 2.
            from = 1 + skipped;
        }
        position = SearchBackward(s.str, p, from, s.End(), s.find, s.findLen);
    }
    SetNumber(result, static_cast<double>(position));
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* find = ZZGetString(a.get(), 0);
    const char* str = ZZGetString(a.get(), 1);
    const size_t findLen = std::strlen(find);
    const char* end = str + std::strlen(str);
    int64_t count = 0;
    // Moves one character on after a match too, so overlapping matches count: "aa" in "aaa" gives
    // 2, where replacing finds only 1. An empty substring counts each character.
    for (const char* p = str; *p != '\0'; p = NextChar(p))
        if (MatchesAt(p, end, find, findLen)) ++count;
    SetNumber(result, static_cast<double>(count));
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const char* prefix = ZZGetString(a.get(), 1);
    const size_t strLen = std::strlen(str);
    const size_t n = std::strlen(prefix);
    SetBool(result, strLen >= n && std::memcmp(str, prefix, n) == 0);
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const char* suffix = ZZGetString(a.get(), 1);
    const size_t strLen = std::strlen(str);
    const size_t n = std::strlen(suffix);
    // The length test guards the pointer: without it a suffix longer than the text would start the
    // comparison before str.
    SetBool(result, strLen >= n && std::memcmp(str + strLen - n, suffix, n) == 0);
}

// ---------------------------------------------------------------------------
// Extracting
// ---------------------------------------------------------------------------

void F_StringCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    const int32_t count = ZZGetInt32(a.get(), 2);
    int64_t skipped = 0;
    const char* p = SkipChars(str, CharsBefore(index), &skipped);
    // The start lies beyond the end. An index one past the last character passes this test but
    // then copies nothing.
    if (skipped < CharsBefore(index)) {
        SetText(result, "", 0, "string_copy");
        return;
    }
    // "hello" with index 2 and count 3 gives "ell". A count of 0 or less copies nothing, and one
    // that reaches past the end is cut.
    const char* q = SkipChars(p, count > 0 ? count : 0, nullptr);
    SetText(result, p, static_cast<size_t>(q - p), "string_copy");
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    int64_t skipped = 0;
    const char* p = SkipChars(str, CharsBefore(index), &skipped);
    // For "hello", index 6 skips all 5 characters and stands on the terminator, while index 7
    // skips too few; both give an empty string.
    if (skipped < CharsBefore(index) || *p == '\0') {
        SetText(result, "", 0, "string_char_at");
        return;
    }
    SetText(result, p, static_cast<size_t>(NextChar(p) - p), "string_char_at");
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    int64_t skipped = 0;
    const char* p = SkipChars(str, CharsBefore(index), &skipped);
    // Index 7 of "hello" gives -1, while index 6 reaches the terminator and gives 0.
    if (skipped < CharsBefore(index)) {
        SetNumber(result, -1);
        return;
    }
    SetNumber(result, utf8_extract_char(&p));  // the terminator reads as 0
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    const auto n = static_cast<int64_t>(std::strlen(str));
    // Handled before the clamp, whose upper bound would otherwise be below its lower bound.
    if (n == 0) {
        SetNumber(result, 0);
        return;
    }
    // An index outside the text takes the nearest end: for "abc", 0 reads byte 97 and 9 reads byte
    // 99.
    const int64_t i = std::clamp<int64_t>(index, 1, n);
    SetNumber(result, static_cast<uchar>(str[i - 1]));
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    const int32_t byte = ZZGetInt32(a.get(), 2);
    std::string copy(str);
    if (index < 1 || static_cast<size_t>(index) > copy.size())
        ZZError("string_set_byte_at : index beyond end of string");
    else
        copy[static_cast<size_t>(index) - 1] = static_cast<char>(byte & 0xFF);
    // A byte of 0 set at index 2 of "abc" ends the string there, leaving "a".
    SetText(result, copy, "string_set_byte_at");
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t index = ZZGetInt32(a.get(), 1);
    const int32_t count = ZZGetInt32(a.get(), 2);
    const size_t len = std::strlen(str);

    // Index 0 and 1 both mean the first character; a negative index counts from the end.
    const int64_t i = index > 0 ? static_cast<int64_t>(index) - 1 : index;
    const int64_t t = utf8_strlen(str);
    // With t characters, i may run from -t to t - 1. An empty text has no such index and comes
    // back as it was.
    if (i < -t || i >= t) {
        dbg_csol->Output("string_delete :: index is not within the string bounds.\n");
        SetText(result, str, len, "string_delete");
        return;
    }
    const int64_t start = i < 0 ? std::max<int64_t>(i + t, 0) : std::min<int64_t>(i, t - 1);
    int64_t first;  // 0-based character index of the first character removed
    int64_t n;
    if (count >= 0) {
        // "hello" with index 4 and count 9 has start 3, is cut to the 2 characters left and gives
        // "hel".
        n = std::min<int64_t>(count, t - start);
        first = start;
    } else {
        // A negative count removes backwards and includes the start itself: index 4 and count -2
        // in "hello" give n 2 and first 2, so "heo" remains. The widening lets the lowest 32-bit
        // count be negated.
        n = std::min<int64_t>(-static_cast<int64_t>(count), start + 1);
        first = start - n + 1;
    }
    const char* cut = SkipChars(str, first, nullptr);
    const char* rest = SkipChars(cut, n, nullptr);
    std::string out;
    out.reserve(len);
    out.append(str, static_cast<size_t>(cut - str));
    out.append(rest, static_cast<size_t>(str + len - rest));
    SetText(result, out, "string_delete");
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const char* insert = ZZGetString(a.get(), 0);
    const char* str = ZZGetString(a.get(), 1);
    const int32_t index = ZZGetInt32(a.get(), 2);
    const size_t strLen = std::strlen(str);
    const size_t insertLen = std::strlen(insert);
    if (!FitsString(static_cast<uint64_t>(strLen) + insertLen, "string_insert")) return;
    // An index of 1 or less inserts in front and one past the end appends, because SkipChars stops
    // at the terminator. "XY" into "abc" at 2 gives "aXYbc".
    const char* at = SkipChars(str, CharsBefore(index), nullptr);
    std::string out;
    out.reserve(strLen + insertLen);
    out.append(str, static_cast<size_t>(at - str));
    out.append(insert, insertLen);
    out.append(at, static_cast<size_t>(str + strLen - at));
    SetText(result, out, "string_insert");
}

void F_StringLower(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    MapCase(result, argc, args, &ToLower, "string_lower");
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    MapCase(result, argc, args, &ToUpper, "string_upper");
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const char* str = ZZGetString(a.get(), 0);
    const int32_t count = ZZGetInt32(a.get(), 1);
    const size_t len = std::strlen(str);
    if (count <= 0 || len == 0) {
        SetText(result, "", 0, "string_repeat");
        return;
    }
    const uint64_t total = static_cast<uint64_t>(len) * static_cast<uint64_t>(count);
    if (!FitsString(total, "string_repeat")) return;
    auto* out = static_cast<char*>(MemoryManager::Alloc(total + 1, __FILE__, __LINE__, false));
    if (out == nullptr) return;
    // One copy of the text, then the copied part doubled until the whole is filled.
    std::memcpy(out, str, len);
    uint64_t filled = len;
    // "ab" five times fills 2, 4, 8 and then 10 bytes. A step is never longer than filled, so
    // source and target do not overlap.
    while (filled < total) {
        const uint64_t step = std::min(filled, total - filled);
        std::memcpy(out + filled, out, static_cast<size_t>(step));
        filled += step;
    }
    out[total] = '\0';
    AdoptText(result, out, total);
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Filter(result, argc, args, &IsLetterByte, "string_letters");
}

void F_StringDigits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Filter(result, argc, args, &IsDigitByte, "string_digits");
}

void F_StringLettersDigits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Filter(result, argc, args, &IsLetterOrDigitByte, "string_lettersdigits");
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ReplaceBuiltin(result, argc, args, false, "string_replace");
}

void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ReplaceBuiltin(result, argc, args, true, "string_replace_all");
}

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const char* p = ZZGetString(a.get(), 0);
    std::string out;
    out.reserve(std::strlen(p));
    bool afterBackslash = false;  // the last character copied was a lone backslash
    while (*p != '\0') {
        const char* next = NextChar(p);
        if (*p == '#') {
            // "a#b" becomes a, CR, LF, b, while a # after a backslash overwrites that backslash,
            // already copied, and stays a plain #. Of two backslashes before a #, only the second
            // goes.
            if (afterBackslash)
                out.back() = '#';
            else
                out += "\r\n";
            afterBackslash = false;
        } else {
            out.append(p, static_cast<size_t>(next - p));
            afterBackslash = *p == '\\';
        }
        p = next;
    }
    SetText(result, out, "string_hash_to_newline");
}

// ---------------------------------------------------------------------------
// Trimming
// ---------------------------------------------------------------------------

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimBuiltin(result, argc, args, kTrimStart, "string_trim_start",
                "string_trim_start:: function expects either 1 or 2 arguments");
}

void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimBuiltin(result, argc, args, kTrimEnd, "string_trim_end",
                "string_trim_end :: function expects either 1 or 2 arguments");
}

void F_StringTrim(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimBuiltin(result, argc, args, kTrimBoth, "string_trim",
                "string_trim :: function expects either 1 or 2 arguments");
}
