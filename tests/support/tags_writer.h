// The asset tags chunk ("TAGS") of the test-data builder: the tag names, then
// each tagged asset's key (asset type << 24 | index) with its tags, all as
// offsets of pooled texts.
//
//   vqgame::AddTags(w, {"enemy", "boss"}, {{vqgame::TagKey(0, 2), {"enemy"}}});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vqgame {

inline uint32_t TagKey(int type, int index) {
    return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

struct TaggedAssetSpec {
    uint32_t key = 0;
    std::vector<std::string> tags;
};

// Labels: "tags:chunk" the payload, "tags:aN" the record of asset N.
void WriteTags(Blob& out, const std::function<void(const std::string&)>& intern, const std::vector<std::string>& tags,
               const std::vector<TaggedAssetSpec>& assets, uint32_t version = 1);
void AddTags(GameWriter& writer, const std::vector<std::string>& tags, const std::vector<TaggedAssetSpec>& assets,
             uint32_t version = 1);

}  // namespace vqgame
