/*
 * Turns comma-separated text into rows of strings and, on request, into a ds_grid of string cells.
 * ParseCSV cuts the text into line views with SplitLines, fixes the width from the first line with
 * CountFields, then has SplitFields copy each line into owned strings. LoadCSV supplies the bytes
 * from a file and LoadCSVGrid moves the finished table into a new grid. The three scanners each
 * follow the quotes on their own, so a change to the quoting rule has to be made in all of them.
 */
#include "io/csv_reader.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/ds_grid.h"
#include "io/load_save.h"

#include <cstring>
#include <string_view>

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// Cuts the text into lines: breaks outside quotes end a line, a run of breaks
// separates two lines once, and a quote opens a quoted part wherever it stands.
std::vector<std::string_view> SplitLines(const char* t, size_t n) {
    // The views point into t and copy nothing, so the text must outlive them. Blank lines vanish:
    // "a\n\n\nb" yields two lines, "a" and "b".
    std::vector<std::string_view> lines;
    bool lineStart = true;
    bool afterCR = false;
    bool inQuotes = false;
    size_t begin = 0;
    bool open = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (inQuotes) {
            if (c == '"') {
                // A doubled quote is stepped over as a pair, so the quoted part goes on and a
                // later break still belongs to the field.
                if (i + 1 < n && t[i + 1] == '"')
                    ++i;
                else
                    inQuotes = false;
            }
            continue;
        }
        if (IsBreak(c)) {
            // Only an open line is stored. The second character of "\r\n" finds no open line and
            // adds nothing.
            if (open) {
                lines.emplace_back(t + begin, i - begin);
                open = false;
            }
            afterCR = c == '\r';
            lineStart = c == '\n';
            continue;
        }
        if (lineStart || afterCR || !open) {
            if (!open) {
                begin = i;
                open = true;
            }
            lineStart = afterCR = false;
        }
        if (c == '"') inQuotes = true;
    }
    // The last line needs no break after it. A quote left open also ends here, with the rest of
    // the text in one line.
    if (open) lines.emplace_back(t + begin, n - begin);
    return lines;
}

// Splits a line into fields (quotes removed, doubled quotes kept once).
std::vector<std::string> SplitFields(std::string_view line, size_t limit) {
    // Quotes toggle a mode and are dropped, wherever in the field they stand: x"y,z"w becomes the
    // single field xy,zw.
    std::vector<std::string> fields;
    fields.reserve(limit);
    std::string field;
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            // Fields beyond the limit are parsed but dropped, so a row is never wider than the
            // first line. With limit 3, "1,2,3,4,5" keeps 1, 2 and 3.
            if (fields.size() < limit) fields.push_back(field);
            field.clear();
        } else {
            // A run of plain characters is copied at once.
            size_t j = i + 1;
            while (j < line.size() && line[j] != ',' && line[j] != '"') ++j;
            field.append(line.data() + i, j - i);
            // The loop's own ++i then lands on the comma or quote that ended the run.
            i = j - 1;
        }
    }
    // The last field has no comma after it. A line ending in a comma therefore gets an empty last
    // field.
    if (fields.size() < limit) fields.push_back(field);
    return fields;
}

// 1 + the separators outside quotes.
int CountFields(std::string_view line) {
    // For a,"b,c",d only the commas outside the quotes count, which gives 3. The result must agree
    // with the number of fields SplitFields finds, as it becomes that function's limit.
    int count = 1;
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == '"')
                ++i;
            else
                inQuotes = !inQuotes;
        } else if (line[i] == ',' && !inQuotes) {
            ++count;
        }
    }
    return count;
}

}  // namespace

bool ParseCSV(const char* data, size_t size, CsvTable* out) {
    *out = CsvTable{};
    if (data == nullptr) return false;
    size_t n = strnlen(data, size);
    const char* t = data;
    if (size >= 3 && static_cast<uint8_t>(t[0]) == 0xEF && static_cast<uint8_t>(t[1]) == 0xBB &&
        static_cast<uint8_t>(t[2]) == 0xBF) {
        // The length is measured again from behind the mark, with the three bytes taken off the
        // bound so that the scan stays inside the buffer.
        t += 3;
        n = strnlen(t, size - 3);
    }
    if (n == 0) return false;
    const std::vector<std::string_view> lines = SplitLines(t, n);
    if (lines.empty()) return false;
    // The first line alone sets the width. Longer lines are cut to it, and shorter ones keep fewer
    // strings than width, so readers of rows must check each row's own size.
    out->width = CountFields(lines[0]);
    out->height = static_cast<int>(lines.size());
    out->rows.reserve(lines.size());
    for (std::string_view line : lines) out->rows.push_back(SplitFields(line, static_cast<size_t>(out->width)));
    return true;
}

bool LoadCSV(const char* name, CsvTable* out) {
    *out = CsvTable{};
    size_t length = 0;
    uint8_t* data = nullptr;
    // A file in the save area hides the bundled one of the same name. If it exists but cannot be
    // read, the bundle is not tried.
    if (LoadSave::SaveFileExists(name))
        data = LoadSave::ReadSaveFile(name, &length);
    else if (LoadSave::BundleFileExists(name))
        data = LoadSave::ReadBundleFile(name, &length);
    if (data == nullptr) return false;
    const bool ok = ParseCSV(reinterpret_cast<const char*>(data), length, out);
    // The bytes can go now, because the table holds strings of its own and the line views ended
    // with ParseCSV.
    MemoryManager::Free(data);
    return ok;
}

int32_t LoadCSVGrid(const char* name) {
    CsvTable table;
    if (!LoadCSV(name, &table)) return -1;
    const int32_t grid = DsGrid_Create(table.width, table.height);
    if (grid < 0) return -1;
    RValue cell{};
    // Both the table's dimensions and the real row sizes bound the loops. Cells that a short row
    // doesn't reach are not written and keep the grid's initial 0.
    for (int32_t y = 0; y < table.height && y < static_cast<int32_t>(table.rows.size()); ++y) {
        const std::vector<std::string>& row = table.rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < table.width && x < static_cast<int32_t>(row.size()); ++x) {
            ZZCreateString(&cell, row[static_cast<size_t>(x)].c_str());
            DsGrid_SetCell(grid, x, y, &cell);
            // The same RValue serves every cell, so its string is released before the next one is
            // made.
            FREE_RValue(&cell);
        }
    }
    return grid;
}
