// The map's text forms: the hexadecimal record (header 401 to 403) and the
// older colon-separated form.
#include "core/ref_string.h"
#include "io/ds_map.h"
#include "io/ds_value_io.h"

#include <cstring>
#include <string>

namespace {

// A character that is not a hexadecimal digit counts as 0, so parsing never stops on one.
int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool EndsField(char c) { return c == '\0' || c == ',' || c == ':'; }

// A field's value: a double from up to 16 digits, most significant byte first,
// or a text from digit pairs.
void ParseField(const char* field, size_t length, bool isString, RValue* out) {
    if (isString) {
        // Two digits make one byte, so "4869" becomes "Hi". An odd last digit is dropped, and a 00
        // pair ends the text because the string is made from c_str().
        std::string bytes;
        for (size_t i = 0; i + 1 < length; i += 2)
            bytes.push_back(static_cast<char>((HexNibble(field[i]) << 4) | HexNibble(field[i + 1])));
        ZZCreateString(out, bytes.c_str());
        return;
    }
    // A short field is filled with zeros on the right: "3FF" is read as 3FF0000000000000, which is
    // 1.0. Digits after the sixteenth are ignored.
    uint64_t bits = 0;
    for (size_t i = 0; i < 16; ++i) bits = (bits << 4) | static_cast<uint64_t>(i < length ? HexNibble(field[i]) : 0);
    std::memcpy(&out->val, &bits, sizeof bits);
    out->flags = 0;
    out->kind = VALUE_REAL;
}

}  // namespace

// Keys and values alternate after the header and the count, and ReadFromString reads them back in
// the same order.
void CDS_Map::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(403);
    s.WriteInteger(Size());
    ForEach([&s](CDS_MapEntry* e) {
        WriteValue(&s, &e->m_key);
        WriteValue(&s, &e->m_value);
    });
    *out = DS_StreamText(s);
}

bool CDS_Map::ReadFromString(const char* text, bool /*legacy*/) {
    DS_AutoMutex lock;
    // The map is emptied before the text is checked, so rejected text leaves it empty.
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    // A colon as second character marks the older form, a row of flags:key:value records. In
    // "1:41:3FF" bit 0 of the flags makes the key the text "A", while bit 1 is clear, so the value
    // is the number 1.0.
    if (text[1] == ':') {
        const char* p = text;
        while (p[0] != '\0' && p[1] != '\0') {
            const int flags = p[0] - '0';
            const char* key = p + 2;
            size_t keyLength = 0;
            while (!EndsField(key[keyLength])) ++keyLength;
            if (key[keyLength] == '\0') break;  // no value field follows
            const char* value = key + keyLength + 1;
            size_t valueLength = 0;
            while (!EndsField(value[valueLength])) ++valueLength;
            RValue k{}, v{};
            k.kind = v.kind = VALUE_UNDEFINED;
            ParseField(key, keyLength, (flags & 1) != 0, &k);
            ParseField(value, valueLength, (flags & 2) != 0, &v);
            m_pTable->Append(DS_MapHash(&k), &k, &v);
            FREE_RValue(&k);
            FREE_RValue(&v);
            const char* end = value + valueLength;
            // Stops at the end of the text or at a single trailing separator; otherwise the next
            // record starts one character further on.
            if (end[0] == '\0' || end[1] == '\0') break;
            p = end + 1;
        }
        return true;
    }
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    if (header < 401 || header > 403) return false;
    const int mode = DS_ReadModeFor(header, false);
    const int32_t n = s.ReadInteger();
    // Each entry needs two records. The product is taken in 64 bits so that a huge count can't
    // wrap round and pass the size test.
    if (n < 0 || !DS_CountFits(&s, static_cast<int64_t>(n) * 2, DS_MinRecordBytes(mode))) return false;
    g_dsReadFailed = false;
    for (int32_t i = 0; i < n; ++i) {
        RValue k{}, v{};
        k.kind = v.kind = VALUE_UNDEFINED;
        ReadValue(&k, &s, mode);
        ReadValue(&v, &s, mode);
        // Add leaves an existing key as it was, so the first of two equal keys wins. The
        // temporaries are freed here on each turn.
        Add(&k, &v);
        FREE_RValue(&k);
        FREE_RValue(&v);
    }
    g_dsReadFailed = false;
    return true;
}
