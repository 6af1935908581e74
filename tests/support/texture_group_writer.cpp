/*
 * Builds two chunk payloads inside callbacks handed to GameWriter. Each callback captures its
 * input by copy, so it does not depend on the caller's vector still being alive when it runs.
 * Offsets are written as references to label names, which lets a list of offsets come before the
 * records it points to. Strings are interned first and then referenced as "str:" plus their text.
 */
#include "texture_group_writer.h"

namespace vqgame {

void AddTextureGroups(GameWriter& writer, const std::vector<TextureGroupSpec>& groups, int32_t version) {
    writer.AddChunk("TGIN", [groups, version](Blob& b, const std::function<void(const std::string&)>& intern) {
        b.U32(static_cast<uint32_t>(version));
        b.U32(static_cast<uint32_t>(groups.size()));
        for (size_t i = 0; i < groups.size(); ++i) b.Abs("tgin:" + std::to_string(i));
        for (size_t i = 0; i < groups.size(); ++i) {
            const TextureGroupSpec& g = groups[i];
            const std::string id = "tgin:" + std::to_string(i);
            for (const std::string* s : {&g.name, &g.directory, &g.extension}) intern(*s);
            b.Label(id);
            b.Abs("str:" + g.name);
            b.Abs("str:" + g.directory);
            b.Abs("str:" + g.extension);
            b.U32(static_cast<uint32_t>(g.loadType));
            // The suffix order here fixes the order of the four offsets, and names[l] below must
            // stay paired with lists[l].
            for (const char* list : {":t", ":s", ":f", ":b"}) b.Abs(id + list);
            const std::vector<int32_t>* lists[] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
            const char* names[] = {":t", ":s", ":f", ":b"};
            for (int l = 0; l < 4; ++l) {
                b.Label(id + names[l]);
                // An empty list still gets its label and a zero count, so its reference has a
                // target; {0, 1} becomes the words 2, 0, 1.
                b.U32(static_cast<uint32_t>(lists[l]->size()));
                for (int32_t v : *lists[l]) b.U32(static_cast<uint32_t>(v));
            }
        }
    });
}

void AddEmbeddedImages(GameWriter& writer, const std::vector<std::pair<std::string, int>>& images, int32_t version) {
    writer.AddChunk("EMBI", [images, version](Blob& b, const std::function<void(const std::string&)>& intern) {
        b.U32(static_cast<uint32_t>(version));
        b.U32(static_cast<uint32_t>(images.size()));
        for (const auto& [name, entry] : images) {
            intern(name);
            b.Abs("str:" + name);
            b.Abs("tpag:" + std::to_string(entry));
        }
    });
}

}  // namespace vqgame
