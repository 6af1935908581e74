// The layer list of a room record for the test-data builder.
//
//   vqgame::LayerSpec bg;
//   bg.type = 1; bg.name = "Background"; bg.id = 5; bg.depth = 100;
//   room.layerList = {bg};  // the room writer calls WriteRoomLayers for it
#pragma once

#include "blob.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

using LayerIntern = std::function<void(const std::string&)>;

struct LayerEffectEntry {
    int32_t kind = 0;  // 0 number, 1 colour, 2 texture
    std::string name;
    std::optional<std::string> value;  // none: offset 0
};

struct LayerBackgroundSpec {
    bool visible = true, flag2 = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false, stretch = false;
    uint32_t colour = 0xFFFFFFFFu;
    float imageIndex = 0.0f, imageSpeed = 1.0f;
    int32_t speedType = 0;
};

struct LayerTileSpec {
    int32_t x = 0, y = 0, index = 0, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
};

struct LayerSpriteSpec {
    std::optional<std::string> name;
    int32_t sprite = 0, x = 0, y = 0;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float frame = 0.0f, angle = 0.0f;
};

struct LayerSequenceSpec {
    std::optional<std::string> name;
    int32_t sequence = 0, x = 0, y = 0;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float speed = 1.0f;
    int32_t speedType = 0;
    float head = 0.0f, angle = 0.0f;
};

struct LayerParticleSpec {
    std::optional<std::string> name;
    int32_t instanceIndex = 0, asset = -1, x = 0, y = 0;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
};

struct LayerTextSpec {
    std::optional<std::string> name;
    int32_t x = 0, y = 0, font = -1;
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float xorigin = 0.0f, yorigin = 0.0f;
    std::optional<std::string> text;
    uint32_t alignment = 0;
    float charSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f, frameW = -1.0f, frameH = -1.0f;
    bool wrap = false;
    int32_t wrapMode = 0, origin = 0;
};

struct LayerSpec {
    std::optional<std::string> name;
    int32_t id = 0;
    int32_t type = 1;  // 1 background, 2 instances, 3 assets, 4 tilemap, 6 effect
    int32_t depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true, effectEnabled = true;
    std::optional<std::string> effectType;
    std::vector<LayerEffectEntry> effects;
    LayerBackgroundSpec background;              // type 1
    std::vector<int32_t> instances;              // type 2
    std::vector<LayerTileSpec> tiles;            // type 3
    std::vector<LayerSpriteSpec> sprites;
    std::vector<LayerSequenceSpec> sequences;
    std::vector<LayerParticleSpec> particles;
    std::vector<LayerTextSpec> texts;
    int32_t tileset = -1, width = 0, height = 0;  // type 4
    std::vector<uint8_t> cellStream;              // the run-length cell data as written
};

// Run-length form of tilemap cells: runs of 2 or more equal cells as repeats,
// the rest as literal groups.
std::vector<uint8_t> EncodeTilemapCells(const std::vector<uint32_t>& cells);

// Writes the layer list (count, record offsets, records) at the blob's end.
void WriteRoomLayers(Blob& out, const std::vector<LayerSpec>& layers, const LayerIntern& intern);

}  // namespace vqgame
