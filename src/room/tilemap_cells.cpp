/*
 * Gives tilemap elements cell grids of their own, one 32-bit word a cell, row after row. Packed
 * cells in the game data image are decoded into a new grid, and a resize copies the shared part of
 * the old grid into another. An element may point into the image or at an allocated grid, and only
 * the latter may be freed, so the code asks which it is first.
 */
#include "room/tilemap_cells.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/memory_manager.h"
#include "room/layers.h"

#include <algorithm>
#include <cstring>

void UnpackTilemapCells(CLayerTilemapElement* tilemap) {
    // A second call does nothing, as the grid no longer lies in the image.
    if (tilemap == nullptr || tilemap->m_pTiles == nullptr || !MemoryInWad(tilemap->m_pTiles)) return;
    const auto* packed = reinterpret_cast<const uint8_t*>(tilemap->m_pTiles);
    const int64_t cells = static_cast<int64_t>(tilemap->m_mapWidth) * tilemap->m_mapHeight;
    // The packed form stays in the image; the element owns the decoded grid from now on.
    tilemap->m_pTiles = nullptr;
    if (cells <= 0) return;
    uint32_t* grid = AllocTilemapCells(cells);
    if (grid == nullptr) return;
    // Bytes left to the end of the image, given to the decoder as its bound.
    const uint64_t available = static_cast<uint64_t>(g_pWADEndAddress - packed);
    const int64_t produced = DecodeTilemapCells(packed, available, grid, cells);
    if (produced != cells)
        rel_csol->Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int>(produced),
                         static_cast<int>(cells), static_cast<int>(cells - produced));
    tilemap->m_pTiles = grid;
}

uint32_t* AllocTilemapCells(int64_t count) {
    if (count == 0) return nullptr;
    constexpr int64_t kMostCells = static_cast<int64_t>(MemoryManager::kMaxRequest / sizeof(uint32_t));
    // Sizes the memory manager refuses go to it all the same, so that it reports them.
    const size_t bytes = count < 0 || count >= kMostCells ? MemoryManager::kMaxRequest
                                                          : static_cast<size_t>(count) * sizeof(uint32_t);
    return static_cast<uint32_t*>(MemoryManager::Alloc(bytes, kLayerPoolSource, __LINE__, true));
}

void ResizeTilemap(CLayerTilemapElement* tilemap, int32_t width, int32_t height) {
    if (tilemap == nullptr) return;
    const int32_t newW = std::max(width, 1), newH = std::max(height, 1);
    uint32_t* grid = AllocTilemapCells(static_cast<int64_t>(newW) * newH);
    // On failure the tilemap keeps its old grid and size.
    if (grid == nullptr) return;
    const int32_t oldW = tilemap->m_mapWidth, oldH = tilemap->m_mapHeight;
    const uint32_t* old = tilemap->m_pTiles;
    if (old != nullptr && oldW > 0 && oldH > 0) {
        const int32_t rows = std::min(newH, oldH), cols = std::min(newW, oldW);
        // Row by row, since the widths can differ: cell (2, 1) moves from index 6 of a grid 4 wide
        // to index 8 of one 6 wide.
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(grid + static_cast<int64_t>(r) * newW, old + static_cast<int64_t>(r) * oldW,
                        sizeof(uint32_t) * static_cast<size_t>(cols));
    }
    if (old != nullptr && !MemoryInWad(old)) MemoryManager::Free(const_cast<uint32_t*>(old));
    tilemap->m_pTiles = grid;
    tilemap->m_mapWidth = newW;
    tilemap->m_mapHeight = newH;
}
