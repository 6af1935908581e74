// UTF-8 routines: encoding, decoding (also of malformed and cut-off forms),
// the word-at-a-time character count, and the white-space class.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Encode(uint32_t cp) {
    char bytes[4];
    char* cursor = bytes;
    utf8_add_char(&cursor, cp);
    return std::string(bytes, static_cast<size_t>(cursor - bytes));
}

// The text in a heap block of exactly its size, so that the sanitizer sees any
// read past the terminator.
struct ExactText {
    explicit ExactText(const std::string& s) : p(static_cast<char*>(malloc(s.size() + 1))) {
        memcpy(p, s.c_str(), s.size() + 1);
    }
    ~ExactText() { free(p); }
    ExactText(const ExactText&) = delete;
    ExactText& operator=(const ExactText&) = delete;
    char* p;
};

TEST(Utf8AddChar, EncodesEachFormAtItsBoundaries) {
    struct Case {
        uint32_t cp;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like any other value
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200041, "\xF0\x80\x81\x81"},  // bits above 21 are lost
        {0xFFFFFFFF, "\xF7\xBF\xBF\xBF"},
    };
    for (const Case& c : cases) EXPECT_EQ(Encode(c.cp), c.bytes) << std::hex << c.cp;
}

TEST(Utf8ExtractChar, DecodesFormsByLeadByteWithoutValidating) {
    struct Case {
        const char* text;
        uint32_t cp;
        int advance;
    };
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3" "a", (0x03u << 6) | 0x21u, 2},  // the second byte is not checked
        {"\x80" "A", 0x01, 2},                  // a stray continuation byte reads as a two-byte form
        {"\xA0\x80\x80", 0x0000, 3},            // ... or, with bit 5 set, a three-byte form
        {"\xF8\x81\x82", 0x8042, 3},            // 0xF8..0xFF are not four-byte leads
        {"", 0, 1},                             // the terminator is a one-byte form
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(utf8_extract_char(&cursor), c.cp) << c.text;
        EXPECT_EQ(cursor - c.text, c.advance) << c.text;
    }
}

TEST(Utf8ExtractChar, FormCutByTheTerminatorStopsAtIt) {
    for (const char* cut : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0"}) {
        ExactText t(cut);
        const char* cursor = t.p;
        utf8_extract_char(&cursor);
        EXPECT_EQ(cursor, t.p + strlen(cut)) << "cut form of length " << strlen(cut);
    }
}

TEST(Utf8ExtractChar, RoundTripsEveryCodePoint) {
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        const std::string bytes = Encode(cp);
        const char* cursor = bytes.c_str();
        const uint32_t back = utf8_extract_char(&cursor);
        if (back != cp || cursor != bytes.c_str() + bytes.size()) {
            ADD_FAILURE() << "code point " << std::hex << cp << " came back as " << back;
            break;
        }
    }
}

// The reference count: bytes that are not continuation bytes.
int32_t SlowCount(const char* s) {
    int32_t n = 0;
    for (; *s != '\0'; ++s) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(Utf8Strlen, CountsCharactersNotBytes) {
    EXPECT_EQ(utf8_strlen(""), 0);
    EXPECT_EQ(utf8_strlen("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(utf8_strlen("\x80\x80\xBF"), 0);  // continuation bytes alone are not characters
    EXPECT_EQ(utf8_strlen("\xFF\xC0"), 2);
}

TEST(Utf8Strlen, AnyAlignmentAndTerminatorPlaceMatchesTheByteCount) {
    // A pattern of every kind of byte, so that each word mixes continuation and
    // other bytes (0x7F/0xC0 sit next to the 10xxxxxx range).
    const unsigned char pattern[] = {'a', 0xC3, 0xA9, 0x80, 0xBF, 0x7F, 0xC0, 0xE2, 0x82, 0xAC,
                                     0xF0, 0x9F, 0x98, 0x80, 0xFF, 0x40, 0x01, 0xFE};
    alignas(8) char buffer[64 + 8];
    for (int offset = 0; offset < 8; ++offset) {
        for (int len = 0; len <= 40; ++len) {
            char* text = buffer + offset;
            for (int i = 0; i < len; ++i) text[i] = static_cast<char>(pattern[(i * 5 + offset) % sizeof pattern]);
            text[len] = '\0';
            // Bytes after the terminator must not count.
            for (int i = len + 1; i < 64; ++i) text[i] = static_cast<char>(0x80);
            EXPECT_EQ(utf8_strlen(text), SlowCount(text)) << "offset " << offset << " length " << len;
        }
    }
}

TEST(Utf8Strlen, LongTextsAndBlocksOfExactSize) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += (i % 3 == 0) ? "\xE2\x82\xAC" : (i % 3 == 1 ? "x" : "\xC3\xA9");
    ExactText t(s);
    EXPECT_EQ(utf8_strlen(t.p), 1000);
    for (size_t cut = 1; cut < 20; ++cut) {
        ExactText part(s.substr(0, cut));
        EXPECT_EQ(utf8_strlen(part.p), SlowCount(part.p)) << cut;
    }
}

TEST(Utf8Strrchr, TheCharacterBeforeAMatchIsSteppedOverWhole) {
    // U+20AC's last byte 0xAC, if taken as a lead byte followed by '.', would read
    // as a two-byte form; the walk back must land on 0xE2 instead.
    const char* t = "a.\xE2\x82\xAC.b";
    EXPECT_EQ(utf8_strrchr(t, '.', '.'), t + 5);
    EXPECT_EQ(utf8_strrchr(t, 0x20AC, 0x20AC), t + 2);
    EXPECT_EQ(utf8_strrchr(t, 'a', '\\'), t);
}

TEST(Utf8IsSpace, ExactlyTheListedCodePoints) {
    const uint32_t spaces[] = {9,      10,     11,     12,     13,     32,     0x85,   0xA0,
                               0x1680, 0x180E, 0x2000, 0x2005, 0x200A, 0x200B, 0x200C, 0x200D,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    for (uint32_t cp : spaces) EXPECT_TRUE(utf8_is_space(Encode(cp).c_str())) << std::hex << cp;

    const uint32_t others[] = {'a',    8,      14,     0x1C,   0x1F,   0x84,   0x86,   0x9F,   0x1FFF,
                               0x200E, 0x2027, 0x202A, 0x2061, 0x180D, 0x180F, 0x2FFF, 0xFEFE, 0x1F600};
    for (uint32_t cp : others) EXPECT_FALSE(utf8_is_space(Encode(cp).c_str())) << std::hex << cp;
    EXPECT_FALSE(utf8_is_space(""));
    // Only the first character is looked at.
    EXPECT_FALSE(utf8_is_space("a "));
    EXPECT_TRUE(utf8_is_space("\xE3\x80\x80x"));
}

}  // namespace
