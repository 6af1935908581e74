// The cells of tilemap elements: unpacking a room definition's packed cells on
// first use, allocating a new grid and resizing one.
#pragma once

#include <cstdint>

class CLayerTilemapElement;

// Unpacks the cells when they still point into the game data image: the element
// then owns width x height words decoded from the run-length form. A stream that
// yields another number of cells is logged; cells it does not reach stay 0.
void UnpackTilemapCells(CLayerTilemapElement* tilemap);

// `count` cleared cell words; null for a count of 0. A negative count, or one past
// what the memory manager serves, is reported as its allocation failure (a script
// error) and gives null.
uint32_t* AllocTilemapCells(int64_t count);

// Gives the tilemap a new size (each side at least 1): the cells of the old grid
// that the new one covers keep their place, new cells are 0 (empty). The cells
// must be unpacked.
void ResizeTilemap(CLayerTilemapElement* tilemap, int32_t width, int32_t height);
