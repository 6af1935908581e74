// A CSV text cut into rows of cells: no row holds more cells than the width.
#include "fuzz_target.h"

#include "io/csv_reader.h"

#include <cstdlib>

VQ_FUZZ_TARGET(csv_text) {
    CsvTable table;
    if (!ParseCSV(reinterpret_cast<const char*>(data), size, &table)) return 0;
    if (table.height != static_cast<int>(table.rows.size())) std::abort();
    for (const auto& row : table.rows)
        if (row.size() > static_cast<size_t>(table.width)) std::abort();
    return 0;
}
