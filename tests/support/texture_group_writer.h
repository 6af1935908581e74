// Texture groups (TGIN) and embedded images (EMBI) for the test-data builder.
//
//   vqgame::TextureGroupSpec g;
//   g.name = "level1";
//   g.loadType = 1;
//   g.textures = {0, 1};
//   vqgame::AddTextureGroups(writer, {g});
//   vqgame::AddEmbeddedImages(writer, {{"fallbacktexture", 0}});  // names and page-entry numbers
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vqgame {

struct TextureGroupSpec {
    std::string name;
    std::string directory;
    std::string extension = ".png";
    int32_t loadType = 0;
    std::vector<int32_t> textures, sprites, fonts, tilesets;
};

void AddTextureGroups(GameWriter& writer, const std::vector<TextureGroupSpec>& groups, int32_t version = 1);
// Each image names a page entry written by AddTexturePages ("tpag:<n>").
void AddEmbeddedImages(GameWriter& writer, const std::vector<std::pair<std::string, int>>& images,
                       int32_t version = 1);

}  // namespace vqgame
