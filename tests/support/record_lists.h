// Shapes that several chunk writers of the test-data builder share: tables of
// record offsets and pooled texts.
#pragma once

#include "blob.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

// A text's offset (0 for none); a text given is added to the string pool.
inline void InternedText(Blob& b, const std::optional<std::string>& text,
                         const std::function<void(const std::string&)>& intern) {
    if (text) intern(*text);
    b.Text(text);
}

// A slot table: the count, then per slot the offset of label "<prefix><slot>", or
// 0 for an empty slot. The records are written by the caller.
template <typename T>
void WriteSlotTable(Blob& b, const std::string& prefix, const std::vector<std::optional<T>>& slots) {
    b.U32(static_cast<uint32_t>(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i])
            b.Abs(prefix + std::to_string(i));
        else
            b.U32(0);
    }
}

// A record list: the count, the offset of each record, then the records, each at
// label "<prefix><n>" and written by write(record, label).
template <typename T, typename Write>
void WriteRecordList(Blob& b, const std::string& prefix, const std::vector<T>& records, Write write) {
    b.U32(static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) b.Abs(prefix + std::to_string(i));
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string label = prefix + std::to_string(i);
        b.Label(label);
        write(records[i], label);
    }
}

}  // namespace vqgame
