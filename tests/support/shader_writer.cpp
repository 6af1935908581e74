/*
 * Serialises shader slots into the SHDR payload: a slot table, then one labelled entry for each
 * filled slot. An entry holds its texts and attribute names and, on request, a table of blobs
 * followed by their bytes.
 */
#include "shader_writer.h"

#include "record_lists.h"

namespace vqgame {

void WriteShaders(Blob& out, const std::function<void(const std::string&)>& intern,
                  const std::vector<std::optional<ShaderSpec>>& slots) {
    const std::string base = "shdr:";
    out.Label("shdr:chunk");
    WriteSlotTable(out, base, slots);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const ShaderSpec& s = *slots[i];
        const std::string id = base + std::to_string(i);
        out.Label(id);
        InternedText(out, s.name, intern);
        // Bit 31 announces the blob list, so type 1 with blobs is 0x80000001.
        out.U32(s.type | (s.blobList ? 0x80000000u : 0u));
        InternedText(out, s.vertex, intern);
        InternedText(out, s.fragment, intern);
        // Six fields are written however many sources are given; missing ones go out as nullopt
        // and extra ones are dropped.
        for (size_t k = 0; k < 6; ++k)
            InternedText(out, k < s.otherSources.size() ? s.otherSources[k] : std::nullopt, intern);
        out.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) InternedText(out, a, intern);
        if (!s.blobList) continue;
        out.U32(static_cast<uint32_t>(s.blobVersion));
        // With a version of 0 or less, the entry ends after the version word.
        if (s.blobVersion <= 0) continue;
        for (size_t k = 0; k < 4; ++k) {
            if (k < s.blobs.size()) {
                out.Abs(id + ":b" + std::to_string(k));
                out.U32(static_cast<uint32_t>(s.blobs[k].size()));
            } else {
                out.U32(0);
                out.U32(0);
            }
        }
        for (size_t k = 0; k < s.blobs.size() && k < 4; ++k) {
            out.Label(id + ":b" + std::to_string(k));
            // The table holds the unpadded size; Align4 pads only the data.
            out.Raw(s.blobs[k].data(), s.blobs[k].size());
            out.Align4();
        }
    }
}

void AddShaders(GameWriter& writer, const std::vector<std::optional<ShaderSpec>>& slots) {
    writer.AddChunk("SHDR", [slots](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteShaders(out, intern, slots);
    });
}

}  // namespace vqgame
