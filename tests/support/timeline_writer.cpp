/*
 * Writes timeline slots as a slot table followed by one record per filled slot. Each record holds
 * a name reference and a moment list, and the event and action records of its moments come
 * directly after that list. Labels built from the slot and moment numbers join the three levels.
 */
#include "timeline_writer.h"

#include "record_lists.h"

namespace vqgame {

void WriteTimelines(Blob& out, const std::function<void(const std::string&)>& intern,
                    const std::vector<std::optional<TimelineSpec>>& slots) {
    const std::string base = "tmln:";
    out.Label("tmln:chunk");
    WriteSlotTable(out, base, slots);
    for (size_t i = 0; i < slots.size(); ++i) {
        // An empty slot gets no record, but i still advances, so the labels keep the slot numbers.
        if (!slots[i]) continue;
        const TimelineSpec& t = *slots[i];
        const std::string id = base + std::to_string(i);
        out.Label(id);
        InternedText(out, t.name, intern);
        out.U32(static_cast<uint32_t>(t.moments.size()));
        for (size_t m = 0; m < t.moments.size(); ++m) {
            out.U32(static_cast<uint32_t>(t.moments[m].time));
            // Must agree with the skip in the loop below, which places no ":e" label for such a
            // moment.
            if (t.moments[m].noEvent)
                out.U32(0);
            else
                out.Abs(id + ":e" + std::to_string(m));
        }
        // Event record: u32 action count, offset of the action; the action's code
        // index is its word at byte 32.
        for (size_t m = 0; m < t.moments.size(); ++m) {
            if (t.moments[m].noEvent) continue;
            out.Label(id + ":e" + std::to_string(m));
            out.U32(1);
            out.Abs(id + ":a" + std::to_string(m));
            out.Label(id + ":a" + std::to_string(m));
            // Eight zero words fill bytes 0 to 31, which puts the code index at byte 32; a code of
            // -1 is stored as 0xFFFFFFFF.
            for (int k = 0; k < 8; ++k) out.U32(0);
            out.U32(static_cast<uint32_t>(t.moments[m].code));
        }
    }
}

void AddTimelines(GameWriter& writer, const std::vector<std::optional<TimelineSpec>>& slots) {
    writer.AddChunk("TMLN", [slots](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteTimelines(out, intern, slots);
    });
}

}  // namespace vqgame
