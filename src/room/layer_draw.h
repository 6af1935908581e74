// The drawers of layer elements (backgrounds, instances, legacy tiles, sprites,
// tilemaps, tiles, text), the single-tile drawer of the tile built-ins, the
// tilemap texture parameters and the clip rectangles of elements.
#pragma once

#include <cstdint>

class CLayer;
class CLayerElementBase;
class CLayerBackgroundElement;
class CLayerInstanceElement;
class CLayerOldTilemapElement;
class CLayerSpriteElement;
class CLayerTilemapElement;
class CLayerTileElement;
class CLayerTextElement;
class CTileset;
struct Texture;

// Tile cell bits.
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;

// Draws one element by its kind; false when the layer's element loop ends here
// (a deactivated instance on a room layer).
bool DrawLayerElement(const float rect[4], CLayer* layer, CLayerElementBase* element);
// Sets the scissor for the element's clip rectangle; *inForce is the clip in
// force (null: none), `saved` the scissor the layer walk began with.
void ApplyElementClip(const CLayer* layer, const CLayerElementBase* element, const float** inForce,
                      const int32_t saved[4]);

void DrawLayerBackgroundElement(const float rect[4], CLayer* layer, CLayerBackgroundElement* element);
bool DrawLayerInstanceElement(const float rect[4], CLayer* layer, CLayerInstanceElement* element);
void DrawLayerOldTilemapElement(const float rect[4], CLayer* layer, CLayerOldTilemapElement* element);
void DrawLayerSpriteElement(const float rect[4], CLayer* layer, CLayerSpriteElement* element);
void DrawLayerTilemapElement(const float rect[4], CLayer* layer, CLayerTilemapElement* element, float x, float y,
                             float depth);
void DrawLayerTileElement(const float rect[4], CLayer* layer, CLayerTileElement* element);
void DrawLayerTextElement(const float rect[4], CLayer* layer, CLayerTextElement* element);
void DrawTile(const float rect[4], CTileset* tileset, uint32_t cell, int32_t frame, float x, float y, float depth);

struct TilemapParams {
    Texture* texture = nullptr;
    float startU = 0, startV = 0, tileU = 0, tileV = 0, strideU = 0, strideV = 0;
    float scaleX = 1, scaleY = 1;
    bool simple = false;
};
void CalcLayerTilemapParams(const CTileset* tileset, TilemapParams* out);

// The texture coordinates of a cell's four corners (top-left, top-right,
// bottom-left, bottom-right) after mirror, flip and rotate.
struct TileUV {
    float u[4], v[4];
};
TileUV TileCornerUV(float uA, float vA, float uB, float vB, uint32_t cell);
