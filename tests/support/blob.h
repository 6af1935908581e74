// The byte layout of one chunk for the test-data builder: little-endian values,
// named positions, and offsets to names that are resolved once the whole image
// is laid out ("str:<text>" for a pooled text, or any label a chunk sets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

void PutU32(std::vector<uint8_t>& out, uint32_t value);

struct Fixup {
    enum Kind { Absolute, Relative } kind;
    size_t at;
    std::string label;
};

struct Blob {
    std::vector<uint8_t> bytes;
    std::vector<Fixup> fixups;
    std::map<std::string, size_t> labels;  // global names, local positions

    size_t Size() const { return bytes.size(); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) { PutU32(bytes, v); }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Abs(const std::string& label) {
        fixups.push_back({Fixup::Absolute, bytes.size(), label});
        U32(0);
    }
    void Rel(const std::string& label) {
        fixups.push_back({Fixup::Relative, bytes.size(), label});
        U32(0);
    }
    // A text's offset, or 0 for none.
    void Text(const std::optional<std::string>& text) {
        if (text)
            Abs("str:" + *text);
        else
            U32(0);
    }
    void Label(const std::string& name) { labels[name] = bytes.size(); }
    void Align4() {
        while (bytes.size() % 4 != 0) U8(0);
    }
    void Put32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    uint32_t Get32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

}  // namespace vqgame
