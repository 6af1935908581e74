// Chunk writers of rooms (ROOM) and tilesets (BGND) for the test-data builder.
//
//   vqgame::RoomSpec r;
//   r.name = "rm_start";
//   r.instances.push_back({.x = 32, .y = 48, .objectIndex = 0, .id = 100001});
//   vqgame::AddRoomChunk(writer, {r});
#pragma once

#include "blob.h"
#include "game_writer.h"
#include "layer_writer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

using Intern = std::function<void(const std::string&)>;

struct RoomViewSpec {
    bool visible = false;
    int32_t xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
    int32_t object = -1;
};

struct RoomInstanceSpec {
    int32_t x = 0, y = 0;
    int32_t objectIndex = 0;
    int32_t id = 0;
    int32_t creationCode = -1;
    float xscale = 1.0f, yscale = 1.0f, imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
    int32_t preCreateCode = -1;
};

struct RoomSpec {
    std::string name = "rm_room";
    std::optional<std::string> caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t creationCode = -1;
    bool enableViews = false;
    bool clearViewports = false;
    bool clearDisplayBuffer = true;
    uint32_t version = 4;  // the record version (flags bits 16-31)
    std::vector<RoomViewSpec> views;
    std::vector<RoomInstanceSpec> instances;
    std::vector<int32_t> creationOrder;
    bool physics = false;
    float gravityX = 0.0f, gravityY = 10.0f, pixelsToMeters = 0.1f;
    // Entries in the background and tile lists (a loader refuses any).
    uint32_t backgroundCount = 0, tileCount = 0;
    // The room's layers (record version 2 and later), written by WriteRoomLayers.
    std::vector<LayerSpec> layerList;
    // Writes the layer list at the blob's end in place of layerList (for lists
    // the layer writer does not make); neither: the layers field is 0.
    std::function<void(Blob&, const Intern&)> layers;
    // The sequence list (record version 3 and later): sequence indices; empty:
    // the sequences field is 0.
    std::vector<int32_t> sequences;
};

// The ROOM chunk of the rooms (nullopt: an empty slot). Labels "room:<slot>" name
// each record and "room:<slot>:inst:<n>" each instance record.
void WriteRoomChunk(Blob& out, const std::vector<std::optional<RoomSpec>>& rooms, const Intern& intern);
void AddRoomChunk(GameWriter& writer, const std::vector<std::optional<RoomSpec>>& rooms);

struct TilesetSpec {
    std::string name = "ts_tiles";
    bool transparent = false, smooth = false, preload = false;
    // A page entry of that full size is written beside the record; none: offset 0.
    std::optional<std::pair<int16_t, int16_t>> fullSize = std::make_pair<int16_t, int16_t>(256, 128);
    // A whole page entry written as given in place of the one of fullSize: x, y,
    // w, h, x offset, y offset, crop width and height, full width and height, page.
    std::vector<int16_t> pageEntry;
    uint32_t version = 2;
    int32_t tileWidth = 16, tileHeight = 16, hsep = 0, vsep = 0, borderX = 2, borderY = 2;
    int32_t columns = 4, frameCount = 1, tileCount = 0, collisionMask = -1;
    int64_t frameLength = 100000;
    // tileCount x frameCount image tile numbers (written as given).
    std::vector<uint32_t> frames;
};

// The BGND chunk (nullopt: an empty slot). Labels "bgnd:<slot>" name each record.
void WriteTilesetChunk(Blob& out, const std::vector<std::optional<TilesetSpec>>& tilesets, const Intern& intern);
void AddTilesetChunk(GameWriter& writer, const std::vector<std::optional<TilesetSpec>>& tilesets);

}  // namespace vqgame
