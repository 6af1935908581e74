/*
 * Registers a chunk writer that GameWriter::Build runs later, emitting each offset as a fixup to a
 * label that the record loop then sets.
 */
#include "effect_writer.h"

#include "record_lists.h"

namespace vqgame {

void AddEffectDefinitions(GameWriter& writer, const std::vector<EffectDefinitionSpec>& effects) {
    // Captures effects by value because the caller's vector may be gone when Build runs.
    writer.AddChunk("FEDS", [effects](Blob& out, const std::function<void(const std::string&)>& intern) {
        out.Label("feds:chunk");
        out.U32(1);
        out.U32(static_cast<uint32_t>(effects.size()));
        for (size_t i = 0; i < effects.size(); ++i) out.Abs("feds:" + std::to_string(i));
        for (size_t i = 0; i < effects.size(); ++i) {
            out.Label("feds:" + std::to_string(i));
            InternedText(out, effects[i].name, intern);
            InternedText(out, effects[i].json, intern);
        }
    });
}

}  // namespace vqgame
