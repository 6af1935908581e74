// Tilemaps in the collision and place queries: which cells a point, rectangle,
// ellipse, line or instance reaches, the tile image and its area in the tile
// mask (mirrored, flipped and rotated tiles reorder the area's corners), and
// whether the per-pixel mask is read.
#include "room/tilemap_collision.h"

#include "core/error.h"
#include "core/ref_names.h"
#include "instance/collision_queries.h"
#include "instance/collision_tests.h"
#include "instance/instance.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/tilesets.h"
#include "sprite/sprites.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;
constexpr uint32_t kTileBit31 = 1u << 31;

// What one query needs to know of a tilemap, filled in once by Prepare. ox and oy are the top left
// of cell (0, 0) with the layer offset added in, tw and th the tile size. The pointers are
// borrowed and nothing here frees them.
struct TileMap {
    CLayerTilemapElement* element = nullptr;
    CTileset* tileset = nullptr;
    CSprite* maskSprite = nullptr;
    const uint8_t* mask = nullptr;
    bool preciseMask = false;
    float ox = 0, oy = 0;
    float tw = 0, th = 0;
    int64_t ref = 0;

    // The tile image of a cell; 0 for an empty one. Tiles past the tileset's
    // tiles are empty, and so is a cell whose top bit survives the masks.
    uint32_t Image(int32_t col, int32_t row, uint32_t* cellOut) const {
        // The caller keeps col and row inside the map, as nothing is checked here. Both masks are
        // applied before the tests below, so a bit they remove has no effect on the query.
        const uint32_t cell = element->m_pTiles[static_cast<int64_t>(row) * element->m_mapWidth + col] &
                              CLayerManager::m_TiledataMask & element->m_tiledataMask;
        if (cellOut != nullptr) *cellOut = cell;
        if ((cell & kTileBit31) != 0) return 0;
        const int32_t tile = static_cast<int32_t>(cell & kTileIndexMask);
        if (tile == 0) return 0;
        return tileset->FrameTile(tile, static_cast<int32_t>(element->m_animationFrame));
    }
    // Corners run top left, top right, bottom right, bottom left, so pos[0], pos[1] is the low
    // corner and pos[4], pos[5] the high one; other code here relies on that. Cell (2, 1) of 16 x
    // 16 tiles on a map at (10, 20) runs from (42, 36) to (58, 52).
    void CellQuad(int32_t col, int32_t row, float pos[8]) const {
        const float l = ox + static_cast<float>(col) * tw, t = oy + static_cast<float>(row) * th;
        const float r = l + tw, b = t + th;
        const float q[8] = {l, t, r, t, r, b, l, b};
        std::copy(q, q + 8, pos);
    }
    // Columns (or rows) first..last of the cells under [lo, hi] of one axis.
    void Range(float lo, float hi, float origin, float size, int32_t cells, int32_t& first, float& last) const {
        // For an origin of 0, size 16 and 10 cells, 20 to 40 gives first 1 and last 2.5, which the
        // loops take as cells 1 and 2. Nothing is visited for a range before the map, where last
        // is negative, or past it, where first equals cells.
        const float inv = 1.0f / size;
        const float f = (lo - origin) * inv;
        // Far-off or undefined coordinates are clipped before they become cell numbers.
        first = f > 0 ? (f < static_cast<float>(cells) ? static_cast<int32_t>(f) : cells) : 0;
        last = std::min(static_cast<float>(cells - 1), (hi - origin) * inv);
    }
};

// Finds the element, its layer, tileset and tile mask sprite; false (with the
// error for a missing tileset) when the tilemap cannot be tested.
bool Prepare(int64_t ref, const char* routine, TileMap& m) {
    CLayer* layer = nullptr;
    CLayerElementBase* base = CLayerManager::GetElementFromID(CLayerManager::GetTargetRoomObj(), RefIndexOf(ref), &layer);
    if (base == nullptr || base->Kind() != eLayerElementType_Tilemap || layer == nullptr) return false;
    auto* element = static_cast<CLayerTilemapElement*>(base);
    if (element->m_pTiles == nullptr || element->m_mapWidth <= 0 || element->m_mapHeight <= 0) return false;
    CTileset* tileset = Tileset_Data(element->m_backgroundIndex);
    if (tileset == nullptr) {
        ZZError("%s() - could not find tileset for this map", routine);
        return false;
    }
    // A mask sprite of the element's own goes before the tileset's; a negative index means it has
    // none.
    const int32_t spriteIndex = element->m_collisionMaskSprite >= 0 ? element->m_collisionMaskSprite : tileset->collisionMask;
    CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite == nullptr || sprite->m_numb <= 0) return false;
    // The queries divide by the tile size, so 0 must not get through.
    if (tileset->tileWidth <= 0 || tileset->tileHeight <= 0) return false;
    m.element = element;
    m.tileset = tileset;
    m.maskSprite = sprite;
    m.mask = sprite->GetMaskData(0);
    m.preciseMask = sprite->m_collisionKind == eCollision_Precise;
    m.ox = element->m_x + layer->m_xoffset;
    m.oy = element->m_y + layer->m_yoffset;
    m.tw = static_cast<float>(tileset->tileWidth);
    m.th = static_cast<float>(tileset->tileHeight);
    m.ref = ref;
    return true;
}

// Visits the non-empty cells under a box, columns first; stops at the first hit.
template <typename Test>
bool VisitCells(const TileMap& m, float left, float top, float right, float bottom, Test test) {
    // Since the visit ends at the first true, a test that records its hit does so at most once in
    // a query.
    int32_t c0, r0;
    float c1, r1;
    m.Range(left, right, m.ox, m.tw, m.element->m_mapWidth, c0, c1);
    m.Range(top, bottom, m.oy, m.th, m.element->m_mapHeight, r0, r1);
    for (int32_t c = c0; static_cast<float>(c) <= c1; ++c)
        for (int32_t r = r0; static_cast<float>(r) <= r1; ++r) {
            uint32_t cell;
            const uint32_t image = m.Image(c, r, &cell);
            if (image == 0) continue;
            if (test(c, r, cell, image)) return true;
        }
    return false;
}

// Answers true in each case so that it can end a chain of conditions. What goes in the list is the
// tilemap's reference, not the cell; a null list means that only the answer is wanted.
bool Hit(const TileMap& m, std::vector<int64_t>* list) {
    if (list != nullptr) list->push_back(m.ref);
    return true;
}

// Asked before a box is turned into cells: for NaN edges Range would give the first and the last
// cell, and so the whole map.
bool Finite(float a, float b, float c, float d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

bool Reaches(const float* pos, float minx, float miny, float maxx, float maxy) {
    return maxx >= pos[0] && miny < pos[5] && maxy >= pos[1];
}

}  // namespace

// Gives the corners of a tile's image in pixels of the mask sprite, in the corner order of
// CellQuad, so that corner i of one belongs to corner i of the other. With 16 x 16 tiles, no
// separation and a sprite 64 wide, image 6 is column 2, row 1, and its area runs from (32, 16) to
// (48, 32).
void GenerateTileMapUVs(float out[8], uint32_t image, uint32_t cell, const CTileset* tileset, const CSprite* maskSprite,
                        int32_t* imageColumn, int32_t* imageRow) {
    const int32_t tw = tileset->tileWidth, th = tileset->tileHeight;
    const int32_t columns = tw > 0 ? maskSprite->m_width / tw : 0;
    const int32_t p = static_cast<int32_t>(image & 0x7FFFFFFF);
    // A sprite narrower than one tile has 0 columns; the test avoids a division by zero and puts
    // the images in one row.
    const int32_t column = columns > 0 ? p % columns : p;
    const int32_t row = columns > 0 ? p / columns : 0;
    const float left = static_cast<float>((tileset->hsep + tw) * column), right = left + static_cast<float>(tw);
    const float top = static_cast<float>((tileset->vsep + th) * row), bottom = top + static_cast<float>(th);
    float c[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    auto swap = [&](int a, int b) {
        std::swap(c[a][0], c[b][0]);
        std::swap(c[a][1], c[b][1]);
    };
    // The order counts: mirror and flip first, rotation last. A mirrored and rotated tile ends
    // with the image's bottom right, top right, top left and bottom left corners; rotating first
    // would give top left, bottom left, bottom right, top right.
    if ((cell & kTileMirror) != 0) {
        swap(0, 1);
        swap(2, 3);
    }
    if ((cell & kTileFlip) != 0) {
        swap(0, 3);
        swap(1, 2);
    }
    // Each corner takes the one before it, a quarter turn clockwise: the image's top left shows at
    // the cell's top right.
    if ((cell & kTileRotate) != 0) {
        const float last[2] = {c[3][0], c[3][1]};
        for (int i = 3; i > 0; --i) c[i][0] = c[i - 1][0], c[i][1] = c[i - 1][1];
        c[0][0] = last[0];
        c[0][1] = last[1];
    }
    for (int i = 0; i < 4; ++i) out[2 * i] = c[i][0], out[2 * i + 1] = c[i][1];
    if (imageColumn != nullptr) *imageColumn = column;
    if (imageRow != nullptr) *imageRow = row;
}

bool Tilemap_PointPlace(float x, float y, int64_t tilemap, std::vector<int64_t>* list, bool) {
    TileMap m;
    if (!Prepare(tilemap, "Tilemap_PointPlace", m)) return false;
    const float fx = (x - m.ox) / m.tw, fy = (y - m.oy) / m.th;
    // Written as a denial of the whole, so that NaN, which fails these comparisons, is turned away
    // before the casts below.
    if (!(fx >= 0 && fy >= 0 && fx < static_cast<float>(m.element->m_mapWidth) &&
          fy < static_cast<float>(m.element->m_mapHeight)))
        return false;
    const auto col = static_cast<int32_t>(fx), row = static_cast<int32_t>(fy);
    uint32_t cell;
    const uint32_t image = m.Image(col, row, &cell);
    if (image == 0) return false;
    if (!m.preciseMask) return Hit(m, list);
    float uv[8];
    int32_t icol, irow;
    GenerateTileMapUVs(uv, image, cell, m.tileset, m.maskSprite, &icol, &irow);
    const float ax = fx - static_cast<float>(col), ay = fy - static_cast<float>(row);
    // Starts at corner 0 and goes ax of the way to corner 1 and ay of the way to corner 3, so
    // mirrored and rotated tiles need no case of their own. For an image from 32 to 48 and ax
    // 0.25, u is 36, and for a mirrored tile 48 - 4 = 44.
    float u = std::nearbyint(uv[0] + ax * (uv[2] - uv[0]) + ay * (uv[6] - uv[0]));
    float v = std::nearbyint(uv[1] + ax * (uv[3] - uv[1]) + ay * (uv[7] - uv[1]));
    // That mirrored tile at ax 0 gives 48, one pixel past the image's last column; the clamp
    // brings it back to 47.
    u = std::clamp(u, static_cast<float>(icol) * m.tw, static_cast<float>(icol + 1) * m.tw - 1);
    v = std::clamp(v, static_cast<float>(irow) * m.th, static_cast<float>(irow + 1) * m.th - 1);
    return m.maskSprite->ColMaskSet(u, v, m.mask, 1, 1, false) && Hit(m, list);
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise) {
    TileMap m;
    if (!Prepare(tilemap, "Tilemap_CollisionRect", m)) return false;
    if (!Finite(x1, y1, x2, y2)) return false;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    return VisitCells(m, minx, miny, maxx, maxy, [&](int32_t c, int32_t r, uint32_t cell, uint32_t image) {
        // The cell lies under the box already, so without per-pixel testing that is enough for a
        // hit.
        if (!precise || !m.preciseMask) return Hit(m, list);
        float pos[8], uv[8];
        m.CellQuad(c, r, pos);
        if (!Reaches(pos, minx, miny, maxx, maxy)) return false;
        GenerateTileMapUVs(uv, image, cell, m.tileset, m.maskSprite, nullptr, nullptr);
        return m.maskSprite->PreciseCollisionTilemapRect(m.mask, pos, uv, minx, miny, maxx, maxy) && Hit(m, list);
    });
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                              bool precise) {
    TileMap m;
    if (!Prepare(tilemap, "Tilemap_CollisionEllipse", m)) return false;
    if (!Finite(x1, y1, x2, y2)) return false;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    return VisitCells(m, minx, miny, maxx, maxy, [&](int32_t c, int32_t r, uint32_t cell, uint32_t image) {
        float pos[8];
        m.CellQuad(c, r, pos);
        // Cells come from the box round the ellipse, so one near a corner can lie outside the
        // ellipse itself; the shape is tested even without precision.
        if (!precise || !m.preciseMask)
            return m.maskSprite->CollisionTilemapEllipse(pos, minx, miny, maxx, maxy) && Hit(m, list);
        if (!Reaches(pos, minx, miny, maxx, maxy)) return false;
        float uv[8];
        GenerateTileMapUVs(uv, image, cell, m.tileset, m.maskSprite, nullptr, nullptr);
        return m.maskSprite->PreciseCollisionTilemapEllipse(m.mask, pos, uv, minx, miny, maxx, maxy) && Hit(m, list);
    });
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise) {
    TileMap m;
    if (!Prepare(tilemap, "Tilemap_CollisionLine", m)) return false;
    if (!Finite(x1, y1, x2, y2)) return false;
    // Both coordinates change places, so the line stays the same and only its direction turns; x1
    // is then the low edge.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    const float minx = x1, maxx = x2, miny = std::min(y1, y2), maxy = std::max(y1, y2);
    return VisitCells(m, minx, miny, maxx, maxy, [&](int32_t c, int32_t r, uint32_t cell, uint32_t image) {
        float pos[8];
        m.CellQuad(c, r, pos);
        if (!precise || !m.preciseMask) return m.maskSprite->CollisionTilemapLine(pos, x1, y1, x2, y2) && Hit(m, list);
        if (!Reaches(pos, minx, miny, maxx, maxy)) return false;
        float uv[8];
        GenerateTileMapUVs(uv, image, cell, m.tileset, m.maskSprite, nullptr, nullptr);
        return m.maskSprite->PreciseCollisionTilemapLine(m.mask, pos, uv, x1, y1, x2, y2) && Hit(m, list);
    });
}

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int64_t tilemap, std::vector<int64_t>* list,
                           bool precise) {
    TileMap m;
    if (!Prepare(tilemap, "Tilemap_InstancePlace", m)) return false;
    if (!Finite(x, y, 0, 0)) return false;
    // The box is computed before it is copied, so that the copy fits the position it is restored
    // with.
    instance->Maybe_Compute_BoundingBox(true);
    const CBBox savedBox = instance->i_bbox;
    const float savedX = instance->i_x, savedY = instance->i_y;
    instance->SetPosition(x, y);
    instance->Maybe_Compute_BoundingBox(false);
    bool hit = false;
    const CSprite* sprite = CollisionSpriteOf(instance);
    if (sprite != nullptr && sprite->m_numb > 0) {
        const CBBox& b = instance->i_bbox;
        const float mapRight = m.ox + m.tw * static_cast<float>(m.element->m_mapWidth);
        const float mapBottom = m.oy + m.th * static_cast<float>(m.element->m_mapHeight);
        // Cut to the map's area. An instance wholly outside leaves an empty range, and no cell is
        // visited.
        const float left = std::max(b.left, m.ox), top = std::max(b.top, m.oy);
        const float right = std::min(b.right, mapRight), bottom = std::min(b.bottom, mapBottom);
        const bool anyPrecise = sprite->m_collisionKind == eCollision_Precise || m.preciseMask;
        const tagZZRECT box{b.left, b.top, b.right, b.bottom};
        hit = VisitCells(m, left, top, right, bottom, [&](int32_t c, int32_t r, uint32_t cell, uint32_t image) {
            float pos[8];
            m.CellQuad(c, r, pos);
            if (precise && anyPrecise) {
                float uv[8];
                GenerateTileMapUVs(uv, image, cell, m.tileset, m.maskSprite, nullptr, nullptr);
                return sprite->PreciseCollisionTilemap(static_cast<int32_t>(instance->i_imageindex), box, instance->i_x,
                                                       instance->i_y, instance->i_imagescalex, instance->i_imagescaley,
                                                       instance->i_imageangle, pos, uv, m.mask, m.maskSprite);
            }
            // The overlap counts when it takes in a pixel centre on both axes: from 10 to 10.3
            // both sides round to 10 and it is no hit, from 10 to 10.5 they give 10 and 11.
            const float L = std::max(pos[0], b.left), R = std::min(b.right, pos[4]);
            const float T = std::max(b.top, pos[1]), B = std::min(b.bottom, pos[5]);
            return std::floor(L + 0.49999f) != std::floor(R + 0.5f) && std::floor(T + 0.49999f) != std::floor(B + 0.5f);
        });
    }
    // No return lies between the move and here, so the instance gets its place back with or
    // without a hit. The reference is listed only after that.
    instance->SetPosition(savedX, savedY);
    instance->i_bbox = savedBox;
    return hit && Hit(m, list);
}

namespace {

// Gives the element's own position without the layer offset that Prepare adds, and needs no
// tileset or mask sprite. x and y are written only on success.
bool ElementPosition(int64_t ref, float* x, float* y) {
    CLayer* layer = nullptr;
    CLayerElementBase* base = CLayerManager::GetElementFromID(CLayerManager::GetTargetRoomObj(), RefIndexOf(ref), &layer);
    if (base == nullptr || base->Kind() != eLayerElementType_Tilemap || layer == nullptr) return false;
    auto* element = static_cast<CLayerTilemapElement*>(base);
    if (element->m_pTiles == nullptr) return false;
    *x = element->m_x;
    *y = element->m_y;
    return true;
}

}  // namespace

void InstallTilemapCollision() {
    // The point entry takes no precision argument, so a lambda supplies one; Tilemap_PointPlace
    // does not read it.
    g_TilemapCollision.point = [](float x, float y, int64_t t, std::vector<int64_t>* l) {
        return Tilemap_PointPlace(x, y, t, l, false);
    };
    g_TilemapCollision.rect = &Tilemap_CollisionRect;
    g_TilemapCollision.ellipse = &Tilemap_CollisionEllipse;
    g_TilemapCollision.line = &Tilemap_CollisionLine;
    g_TilemapCollision.instancePlace = &Tilemap_InstancePlace;
    g_TilemapCollision.elementPosition = &ElementPosition;
}
