/*
 * Serializes sound records, audio groups and audio data, either as chunks registered with a
 * GameWriter or as a complete separate group file. The three Add functions hand over callbacks
 * that hold their own copy of the specs, so the caller's vectors need not outlive the call. Both
 * audio data paths share WriteAudioEntries, but AudioGroupFile resolves the offsets itself.
 */
#include "sound_writer.h"

#include "record_lists.h"

namespace vqgame {

namespace {

// The AUDO body: count, entry offsets (labels "<prefix>N"), then the entries.
void WriteAudioEntries(Blob& out, const std::string& prefix, const std::vector<AudioEntry>& entries) {
    WriteSlotTable(out, prefix, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) continue;
        // Aligning before the label makes the offset point at the length word, not at padding. The
        // length leaves padding out, and a present but empty entry still gets a record of length
        // 0.
        out.Align4();
        out.Label(prefix + std::to_string(i));
        out.U32(static_cast<uint32_t>(entries[i]->size()));
        out.Raw(entries[i]->data(), entries[i]->size());
    }
    out.Align4();
}

}  // namespace

void AddSounds(GameWriter& writer, const std::vector<std::optional<SoundSpec>>& slots) {
    writer.AddChunk("SOND", [slots](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteSlotTable(out, "sond:", slots);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            const SoundSpec& s = *slots[i];
            out.Label("sond:" + std::to_string(i));
            InternedText(out, s.name, intern);
            out.U32(static_cast<uint32_t>(s.kind));
            out.U32(0);
            if (s.kind == 100)
                InternedText(out, s.file, intern);
            else
                out.U32(0);
            // The file field takes its place for either kind, 0 standing in for the text, so that
            // the fields from here on do not shift.
            out.U32(0);
            out.F32(s.gain);
            out.U32(0);
            out.U32(static_cast<uint32_t>(s.group));
            out.U32(static_cast<uint32_t>(s.index));
            out.F32(s.duration);
        }
    });
}

void AddAudioGroups(GameWriter& writer, const std::vector<std::optional<GroupSpec>>& slots) {
    writer.AddChunk("AGRP", [slots](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteSlotTable(out, "agrp:", slots);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            out.Label("agrp:" + std::to_string(i));
            InternedText(out, slots[i]->name, intern);
            InternedText(out, slots[i]->file, intern);
        }
    });
}

void AddAudioData(GameWriter& writer, const std::vector<AudioEntry>& entries) {
    writer.AddChunk("AUDO", [entries](Blob& out, const std::function<void(const std::string&)>&) {
        WriteAudioEntries(out, "audo:", entries);
    });
}

std::vector<uint8_t> AudioGroupFile(const std::vector<AudioEntry>& entries) {
    Blob body;
    WriteAudioEntries(body, "grp:", entries);
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
    // The 8 extra bytes are the "AUDO" tag and its size word; "FORM" and this word itself are not
    // counted.
    PutU32(out, static_cast<uint32_t>(body.Size() + 8));
    out.insert(out.end(), {'A', 'U', 'D', 'O'});
    PutU32(out, static_cast<uint32_t>(body.Size()));
    const size_t start = out.size();
    out.insert(out.end(), body.bytes.begin(), body.bytes.end());
    // Offsets count from the start of the file.
    for (const Fixup& f : body.fixups) {
        // The body begins after 16 header bytes, so a label at body offset 12 is stored as 28.
        // Looking it up with at() throws if an offset names a label that was not placed.
        const uint32_t v = static_cast<uint32_t>(start + body.labels.at(f.label));
        std::memcpy(out.data() + start + f.at, &v, 4);
    }
    return out;
}

}  // namespace vqgame
