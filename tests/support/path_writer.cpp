/*
 * Lays out path slots as an offset table followed by one record per filled slot, with the points
 * stored inside the record.
 */
#include "path_writer.h"

#include "record_lists.h"

namespace vqgame {

void WritePaths(Blob& out, const std::function<void(const std::string&)>& intern,
                const std::vector<std::optional<PathSpec>>& slots) {
    const std::string base = "path:";
    out.Label("path:chunk");
    WriteSlotTable(out, base, slots);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const PathSpec& p = *slots[i];
        // Must equal the table's prefix plus slot number, or the offset would have no target.
        out.Label(base + std::to_string(i));
        InternedText(out, p.name, intern);
        out.U32(static_cast<uint32_t>(p.kind));
        out.U32(p.closed ? 1u : 0u);
        out.U32(static_cast<uint32_t>(p.precision));
        out.U32(static_cast<uint32_t>(p.points.size()));
        // Points follow their count directly, without offsets, at 12 bytes each.
        for (const PathPointSpec& pt : p.points) {
            out.F32(pt.x);
            out.F32(pt.y);
            out.F32(pt.speed);
        }
    }
}

void AddPaths(GameWriter& writer, const std::vector<std::optional<PathSpec>>& slots) {
    // The callback owns a copy of the slots.
    writer.AddChunk("PATH", [slots](Blob& out, const std::function<void(const std::string&)>& intern) {
        WritePaths(out, intern, slots);
    });
}

}  // namespace vqgame
