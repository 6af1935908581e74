// Comma-separated text read into a grid of text cells: one row per line, one
// column per field; double quotes enclose fields that hold commas, line breaks
// or doubled quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CsvTable {
    int width = 0;   // 1 + the field separators of the first line
    int height = 0;  // the lines
    // rows[i] holds the fields of line i, at most width of them; the cells past
    // a short row's end are the number 0 in a grid.
    std::vector<std::vector<std::string>> rows;
};

// Parses the bytes (up to the first NUL or the end; a leading UTF-8 byte-order
// mark skipped). False for a text without any line.
bool ParseCSV(const char* data, size_t size, CsvTable* out);
// Reads the file from the save area, else the bundle, and parses it; false for
// a missing or empty file or one without any line.
bool LoadCSV(const char* name, CsvTable* out);
// Reads the file into a new ds_grid of text cells (the cells past a short row's
// end hold 0) and returns its handle, or -1 for a missing or empty file or one
// without any line.
int32_t LoadCSVGrid(const char* name);
