/*
 * Writes the tag list and the tagged asset records, with WriteTags doing the layout and AddTags
 * registering it as a chunk with copied arguments.
 */
#include "tags_writer.h"

#include "record_lists.h"

namespace vqgame {

void WriteTags(Blob& out, const std::function<void(const std::string&)>& intern, const std::vector<std::string>& tags,
               const std::vector<TaggedAssetSpec>& assets, uint32_t version) {
    out.Label("tags:chunk");
    out.U32(version);
    out.U32(static_cast<uint32_t>(tags.size()));
    for (const std::string& tag : tags) InternedText(out, tag, intern);
    // An asset repeats its tags as texts, not as indices into the list above, and nothing checks
    // that they appear there. The key is stored as given: TagKey(1, 2) is 0x01000002.
    WriteRecordList(out, "tags:a", assets, [&](const TaggedAssetSpec& a, const std::string&) {
        out.U32(a.key);
        out.U32(static_cast<uint32_t>(a.tags.size()));
        for (const std::string& tag : a.tags) InternedText(out, tag, intern);
    });
}

void AddTags(GameWriter& writer, const std::vector<std::string>& tags, const std::vector<TaggedAssetSpec>& assets,
             uint32_t version) {
    writer.AddChunk("TAGS", [tags, assets, version](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteTags(out, intern, tags, assets, version);
    });
}

}  // namespace vqgame
