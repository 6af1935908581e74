/*
 * Turns a code offset into a source position, and that into the text or number of a source line.
 * DebugInfo picks the pair for a pc; DebugLine then rescans the source for the text, while
 * DebugLineNumber searches a table of line starts that is built once per source. Positions count
 * code points, not bytes, so both walks advance by CodePointBytes. The tables are cached by source
 * address until FreeDebugLineTables drops them.
 */
#include "vm/debug_lines.h"

#include "core/hash_map.h"
#include "core/ref_string.h"
#include "vm/vm_buffer.h"

#include <cstring>
#include <vector>

namespace {

// One line of a source text: the character position where it starts (the
// newline before it, or 0), its number and the file a "#line" directive named.
struct LineEntry {
    int32_t position;
    int32_t line;
    const char* file;
};

struct LineTable {
    std::vector<LineEntry> entries;
    std::vector<char*> files;  // the copied file names, owned
};

struct SourceKeyHash {
    // Sources are told apart by address, not by content. The shift gives addresses within one
    // 256-byte block the same hash, and Equal then separates them.
    static uint32_t Hash(const char* k) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k) >> 8) + 1u; }
    static bool Equal(const char* a, const char* b) { return a == b; }
};

using LineTableMap = CHashMap<const char*, LineTable*, SourceKeyHash>;

// Returns a reference to the pointer itself, so TableFor can create the map and
// FreeDebugLineTables can set it back to null.
LineTableMap*& Tables() {
    static LineTableMap* s_tables = nullptr;
    return s_tables;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits alone decide.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes of the code point that starts at p (1 for a stray continuation byte),
// never past the terminating NUL.
int CodePointBytes(const char* p) {
    // The caller must not pass the terminating NUL: counting starts at 1, so p[1] is read without
    // a look at p[0].
    int n = 1;
    while (p[n] != '\0' && IsContinuation(p[n])) ++n;
    return n;
}

// Whether the line text at p reads "#line <word> <number>"; fills the word's
// extent and the number.
bool ReadDirective(const char* p, const char** word, size_t* wordLength, int32_t* number) {
    if (std::strncmp(p, "#line ", 6) != 0) return false;
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    if (p == start) return false;
    *word = start;
    *wordLength = static_cast<size_t>(p - start);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the digit run
        // is.
        if (value > INT32_MAX) return false;
        ++p;
    }
    *number = static_cast<int32_t>(value);
    return true;
}

LineTable* BuildTable(const char* source) {
    auto* table = new LineTable();
    size_t newlines = 0;
    for (const char* p = source; *p != '\0'; ++p)
        if (*p == '\n') ++newlines;
    // One entry per newline, plus the first line and the closing entry.
    table->entries.reserve(newlines + 2);
    table->entries.push_back({0, 1, nullptr});

    const char* currentFile = nullptr;
    int32_t line = 1;
    int32_t character = 0;
    for (const char* p = source; *p != '\0'; p += CodePointBytes(p), ++character) {
        if (*p != '\n') continue;
        ++line;
        // The directive is recognised from the second character of the next line.
        const char* next = p + 1;
        // An empty next line or the end of the text holds no directive, and CodePointBytes must
        // not start on the NUL.
        if (*next != '\0' && *next != '\n') {
            const char* word = nullptr;
            size_t wordLength = 0;
            int32_t number = 0;
            if (ReadDirective(next + CodePointBytes(next), &word, &wordLength, &number)) {
                char* copy = new char[wordLength + 1];
                std::memcpy(copy, word, wordLength);
                copy[wordLength] = '\0';
                table->files.push_back(copy);
                currentFile = copy;
                // The number applies to the directive's own line: after "#line f 10" that line is
                // 10 and the one below it 11.
                line = number;
            }
        }
        table->entries.push_back({character, line, currentFile});
    }
    // Closes the last line at the character count; a position at or past it finds no line.
    table->entries.push_back({character, line, nullptr});
    return table;
}

LineTable* TableFor(const char* source) {
    LineTableMap*& tables = Tables();
    if (tables == nullptr) tables = new LineTableMap(8);
    if (LineTable** found = tables->Find(source)) return *found;
    LineTable* table = BuildTable(source);
    tables->Insert(source, table);
    return table;
}

}  // namespace

namespace VM {

VMDebugInfo* DebugInfo(VMBuffer* lines, int pc) {
    if (lines == nullptr || lines->m_pBuffer == nullptr || lines->m_size < 8) return nullptr;
    auto* pairs = reinterpret_cast<VMDebugInfo*>(lines->m_pBuffer);
    const int count = lines->m_size / 8;
    if (pc < pairs[0].offset) return nullptr;
    // The scan relies on ascending offsets. With offsets 0, 12 and 20, pc 15 stops at the second
    // pair.
    int i = 0;
    while (i + 1 < count && pairs[i + 1].offset <= pc) ++i;
    return &pairs[i];
}

const char* DebugLine(VMDebugInfo* pair, const char* source) {
    static char s_line[256];
    if (pair == nullptr || source == nullptr) return "<unknown source line>";
    int64_t characters = 0;
    for (const char* p = source; *p != '\0'; p += CodePointBytes(p)) ++characters;
    int64_t limit = pair->position;
    // A position past the end is pulled back to the last character. An empty source gives -1, the
    // loop does not run, and the result is an empty string.
    if (characters < limit) limit = characters - 1;
    const char* lineStart = source;
    const char* p = source;
    for (int64_t k = 0; k < limit && *p != '\0'; ++k) {
        const bool newline = *p == '\n';
        p += CodePointBytes(p);
        if (newline) lineStart = p;
    }
    size_t used = 0;
    for (const char* q = lineStart; *q != '\0' && *q != '\n';) {
        const int n = CodePointBytes(q);
        // With 254 bytes used, a two-byte code point would need 256 and is left out whole.
        if (used + static_cast<size_t>(n) > sizeof s_line - 1) break;  // whole code points only
        std::memcpy(s_line + used, q, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        q += n;
    }
    s_line[used] = '\0';
    return s_line;
}

int DebugLineNumber(VMDebugInfo* pair, const char* source, char** file) {
    if (pair == nullptr || source == nullptr) return -1;
    const std::vector<LineEntry>& entries = TableFor(source)->entries;
    const int32_t position = pair->position;
    // The last entry starts past every character, so it matches nothing.
    size_t low = 0;
    // BuildTable stores at least two entries, so this cannot wrap, and mid + 1 below stays in
    // range.
    size_t high = entries.size() - 1;  // entries [low, high) are candidates
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (entries[mid + 1].position <= position) {
            low = mid + 1;
        } else if (entries[mid].position > position) {
            high = mid;
        } else {
            // Without a directive *file is left untouched, so the caller has to initialise it.
            if (file != nullptr && entries[mid].file != nullptr) *file = ZZStrDup(entries[mid].file);
            return entries[mid].line;
        }
    }
    return -1;
}

void FreeDebugLineTables() {
    LineTableMap*& tables = Tables();
    if (tables == nullptr) return;
    // The map holds plain pointers, so the names and tables are freed here before the map itself.
    for (auto& element : *tables) {
        for (char* name : element.m_value->files) delete[] name;
        delete element.m_value;
    }
    delete tables;
    tables = nullptr;
}

}  // namespace VM
