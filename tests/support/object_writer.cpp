/*
 * Lays out object slots as a table of offsets followed by one record per filled slot, with each
 * record's events reached through further offsets. Abs refers to a label and Label places it, so a
 * table can name records that are written later; both sides must build the same string. The labels
 * inside a record start with that slot's own label, which keeps objects apart. AddObjects wraps
 * this layout in a callback for the writer.
 */
#include "object_writer.h"

#include "record_lists.h"

#include <algorithm>
#include <map>

namespace vqgame {

void WriteObjects(Blob& out, const std::function<void(const std::string&)>& intern,
                  const std::vector<std::optional<ObjectSpec>>& slots, int version) {
    const std::string base = "objt:";
    out.Label("objt:chunk");
    WriteSlotTable(out, base, slots);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const ObjectSpec& o = *slots[i];
        const std::string id = base + std::to_string(i);
        out.Label(id);
        InternedText(out, o.name, intern);
        out.U32(static_cast<uint32_t>(o.sprite));
        out.U32(o.visible ? 1 : 0);
        out.U32(o.managed ? 1 : 0);
        out.U32(o.solid ? 1 : 0);
        out.U32(static_cast<uint32_t>(o.depth));
        out.U32(o.persistent ? 1 : 0);
        out.U32(static_cast<uint32_t>(o.parent));
        out.U32(static_cast<uint32_t>(o.mask));
        // Below version 6 the block is left out entirely, and the event part follows the mask
        // directly.
        if (version >= 6) {
            out.U32(o.physics ? 1 : 0);
            out.U32(o.sensor ? 1 : 0);
            out.U32(static_cast<uint32_t>(o.shape));
            out.F32(o.density);
            out.F32(o.restitution);
            out.U32(static_cast<uint32_t>(o.group));
            out.F32(o.linearDamping);
            out.F32(o.angularDamping);
            out.U32(static_cast<uint32_t>(o.vertices.size()));
            // These three fields sit between the vertex count and the vertices, so the count
            // cannot be moved down next to its loop.
            if (version >= 9) {
                out.F32(o.friction);
                out.U32(o.awake ? 1 : 0);
                out.U32(o.kinematic ? 1 : 0);
            }
            for (const auto& [x, y] : o.vertices) {
                out.F32(x);
                out.F32(y);
            }
        }
        // Event part: one list per type up to the highest type used.
        std::map<int, std::vector<size_t>> byType;
        // Groups event indices by type, keeping input order within a type. Types 3, 0, 3 give {0:
        // [1], 3: [0, 2]} and, from the highest key, 4 lists.
        for (size_t e = 0; e < o.events.size(); ++e) byType[o.events[e].type].push_back(e);
        const int types = byType.empty() ? 0 : byType.rbegin()->first + 1;
        out.U32(static_cast<uint32_t>(types));
        for (int t = 0; t < types; ++t) out.Abs(id + ":t" + std::to_string(t));
        for (int t = 0; t < types; ++t) {
            out.Label(id + ":t" + std::to_string(t));
            const auto found = byType.find(t);
            // A type without events still gets a list with count 0, because a list's position is
            // its type number.
            const std::vector<size_t> events = found != byType.end() ? found->second : std::vector<size_t>{};
            out.U32(static_cast<uint32_t>(events.size()));
            // The number counts through the whole object, not within the type, so event labels
            // stay unique.
            for (size_t e : events) out.Abs(id + ":e" + std::to_string(e));
        }
        for (size_t e = 0; e < o.events.size(); ++e) {
            const ObjectEventSpec& ev = o.events[e];
            out.Label(id + ":e" + std::to_string(e));
            out.U32(static_cast<uint32_t>(ev.subtype));
            out.U32(ev.noAction ? 0 : 1);  // action count
            // The entry keeps its three fields, with count and offset both 0, and no action record
            // follows.
            if (ev.noAction) {
                out.U32(0);
                continue;
            }
            out.Abs(id + ":a" + std::to_string(e));
            // Action record: only the code index at byte 32 is read.
            out.Label(id + ":a" + std::to_string(e));
            // Eight words of 4 bytes put the code index at byte 32.
            for (int k = 0; k < 8; ++k) out.U32(0);
            out.U32(static_cast<uint32_t>(ev.code));
        }
    }
}

void AddObjects(GameWriter& writer, const std::vector<std::optional<ObjectSpec>>& slots) {
    const int version = writer.Version();
    // The callback captures its own copy of the slots and the version read above, so it does not
    // depend on the caller's vector.
    writer.AddChunk("OBJT", [slots, version](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteObjects(out, intern, slots, version);
    });
}

}  // namespace vqgame
