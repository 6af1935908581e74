// Room layer building helpers: tile cells of tilemaps.
//
// The builders themselves (BuildRoomLayers, DuplicateRoomLayers, the runtime
// data and DeSerializeLayer) are members of CLayerManager in room/layers.h.
#pragma once

#include "room/layers.h"

#include <cstdint>

// Bits of a tile cell.
constexpr uint32_t kTileIndexMask = 0x7FFFF;   // bits 0-18: the tile index, 0 empty
constexpr uint32_t kTileMirrorBit = 1u << 28;
constexpr uint32_t kTileFlipBit = 1u << 29;
constexpr uint32_t kTileRotateBit = 1u << 30;

// The tile index of a cell after the global and the tilemap's own data masks;
// 0 (empty) when the tilemap's tileset does not exist or has fewer tiles.
uint32_t TilemapCellTile(const CLayerTilemapElement* tilemap, uint32_t cell);
