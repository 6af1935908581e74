// Tilemaps as targets of the collision and place queries. Each test returns
// true on a hit and then adds the tilemap's ref value to the list when given;
// a tilemap that cannot be tested (no element, layer, cells or mask sprite)
// gives false. The room installs these as the queries' tilemap hooks.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CSprite;
class CTileset;

bool Tilemap_PointPlace(float x, float y, int64_t tilemap, std::vector<int64_t>* list, bool unused);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                              bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise);
// Tiles met by the instance moved to (x, y); its position and box come back after.
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise);
// The corners of tile image `image`'s area in the tile mask, reordered for the
// cell's mirror, flip and rotate bits; the image's column and row in the mask.
void GenerateTileMapUVs(float out[8], uint32_t image, uint32_t cell, const CTileset* tileset, const CSprite* maskSprite,
                        int32_t* imageColumn, int32_t* imageRow);

// Installs the tests above as the tilemap hooks of the collision queries.
void InstallTilemapCollision();
