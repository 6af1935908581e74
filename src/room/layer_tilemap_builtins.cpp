// Built-ins of tilemap elements: finding, creating and destroying them, their
// tileset, position and size, reading and writing cells by cell or by room
// position, the masks, the animation frame, and drawing a tilemap or one tile.
#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "graphics/matrices.h"
#include "instance/instance.h"
#include "room/layer_builtins.h"
#include "room/layer_draw.h"
#include "room/room.h"
#include "room/tilemap_cells.h"
#include "room/tilesets.h"
#include "sprite/sprites.h"
#include "vm/error.h"
#include "vm/native_prototypes.h"

#include <algorithm>
#include <cmath>

using namespace layerfn;

namespace {

// The cast rests on the type handed to FindElement. Asking for another element type here would
// make the cast wrong.
CLayerTilemapElement* TilemapWithId(CRoom* room, int32_t id) {
    return static_cast<CLayerTilemapElement*>(FindElement(room, id, eLayerElementType_Tilemap));
}

// The tilemap argument (a tilemap ref or an element id), null without a room.
CLayerTilemapElement* TilemapArg(CRoom* room, RValue* args, int index) {
    // This test comes before the argument is read, so without a room the argument is not converted
    // at all.
    if (room == nullptr) return nullptr;
    return TilemapWithId(room, ZZGetInt32(args, index));
}

// The tilemap argument of the built-ins that also need it on a layer.
CLayerTilemapElement* TilemapOnLayerArg(CRoom* room, RValue* args, int index) {
    // A tilemap that has no layer counts as not found here. CellAtPixel depends on this, because
    // it reads the layer's offsets without another null test.
    CLayerTilemapElement* t = TilemapArg(room, args, index);
    return t != nullptr && t->m_pLayer != nullptr ? t : nullptr;
}

// The index bits of a tile value after both masks, against the tileset's tile count.
bool IndexOutsideTileset(const CLayerTilemapElement* t, const CTileset* ts, uint32_t data) {
    // A bit has to pass the global mask, the tilemap's own mask and the index mask to count. Only
    // this test sees the masked value: the callers store the data as it was given.
    const uint32_t index = CLayerManager::m_TiledataMask & t->m_tiledataMask & data & kTileIndexMask;
    // Both sides are compared as signed 64-bit values. With a tile count of 16, indices 0 to 15
    // are accepted and 16 is outside.
    return static_cast<int64_t>(index) >= ts->tileCount;
}

// The cell goes out as an unsigned number, so a value with the top bit set stays positive:
// 0x80000000 gives 2147483648. A double holds every 32-bit value exactly.
void SetCellValue(RValue& result, uint32_t cell) { SetReal(result, static_cast<double>(cell)); }

// ---- setters and getters of plain fields ----

template <auto Field, bool kFloat>
void SetTilemapField(RValue& result, int argc, RValue* args, const char* name) {
    // The -1 also stands after a successful store, so a script cannot tell from the result whether
    // the tilemap was found.
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) return;
    // The conversion is chosen at compile time. Integer fields must not go through ZZGetFloat,
    // since a float holds whole numbers exactly only up to 16777216.
    if constexpr (kFloat)
        t->*Field = ZZGetFloat(args, 1);
    else
        t->*Field = ZZGetInt32(args, 1);
}

// The member pointer carries the field's type, so one body serves the integer and the float
// fields. The -1 for a missing tilemap looks the same as a field that holds -1, such as an x
// position of -1.
template <auto Field>
void GetTilemapField(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    if (const CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0)) SetReal(result, t->*Field);
}

// ---- room positions to cells ----

struct PixelNames {
    // This is the bare name: CellAtPixel adds the parentheses in its warning. The other two
    // strings are complete messages and are raised as they stand.
    const char* name;
    const char* corrupted;
    const char* noTileset;
};

// Finds the tilemap (on a layer) and the cell under the room position read at
// args[at] and args[at + 1]; false when the built-in has nothing more to do (its
// default stands). The cell is kept inside the grid when asked.
bool CellAtPixel(RValue* args, int at, const PixelNames& n, bool clampToGrid, CLayerTilemapElement** out,
                 int32_t* col, int32_t* row) {
    CLayerTilemapElement* t = TilemapOnLayerArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("%s() - couldn't find specified tilemap\n", n.name);
        return false;
    }
    // The unpacking has to come before the null test, so that the test and the later cell access
    // see the array it leaves behind.
    UnpackTilemapCells(t);
    if (t->m_pTiles == nullptr) {
        ZZErrorC(n.corrupted);
        return false;
    }
    const CTileset* ts = Tileset_Data(t->m_backgroundIndex);
    if (ts == nullptr) {
        ZZErrorC(n.noTileset);
        return false;
    }
    // The index differs by caller: the setter has its tile data in args[1] and passes 2, while the
    // getters pass 1.
    const float px = ZZGetFloat(args, at), py = ZZGetFloat(args, at + 1);
    // Sizes that are not positive cover no position (two negative sizes would
    // otherwise make a positive span and a cell outside the grid).
    if (t->m_mapWidth <= 0 || t->m_mapHeight <= 0 || ts->tileWidth <= 0 || ts->tileHeight <= 0) return false;
    // The layer's offset moves the whole tilemap, so it is added to the tilemap's own position.
    // For px 100, m_x 16 and a layer offset of 4, dx is 80.
    const float dx = px - (t->m_x + t->m_pLayer->m_xoffset);
    const float dy = py - (t->m_y + t->m_pLayer->m_yoffset);
    // The product is formed in 64 bits. A map of 100000 cells with tiles 32768 wide spans
    // 3276800000, which does not fit in 32 bits.
    const int64_t spanX = static_cast<int64_t>(t->m_mapWidth) * ts->tileWidth;
    const int64_t spanY = static_cast<int64_t>(t->m_mapHeight) * ts->tileHeight;
    // The range is half open: ten cells of width 16 cover dx from 0 up to but not including 160.
    // Positions outside end the call without a message.
    if (dx < 0.0f || dx >= static_cast<float>(spanX) || dy < 0.0f || dy >= static_cast<float>(spanY)) return false;
    // A tile width of 16 gives a factor of 0.0625, so dx 40 becomes 2.5 and column 2. For sizes
    // that are not powers of two the factor is usually rounded.
    const float rw = 1.0f / static_cast<float>(ts->tileWidth), rh = 1.0f / static_cast<float>(ts->tileHeight);
    int32_t c = static_cast<int32_t>(std::floor(dx * rw));
    int32_t r = static_cast<int32_t>(std::floor(dy * rh));
    // The built-ins that go on to index the cell array ask for this, because rounding near the far
    // edge could give a column equal to the map width. Both sizes are known to be positive here,
    // so the bounds given to std::clamp are in order.
    if (clampToGrid) {
        c = std::clamp(c, 0, t->m_mapWidth - 1);
        r = std::clamp(r, 0, t->m_mapHeight - 1);
    }
    *out = t;
    *col = c;
    *row = r;
    // The outputs are written on this path only. After a false result the caller's own starting
    // values remain.
    return true;
}

// Cells lie row by row: in a map 20 wide, column 3 of row 2 is entry 43. There is no range check,
// so callers must first use InsideGrid or the clamped result of CellAtPixel. The reference serves
// for reading and for writing.
uint32_t& Cell(CLayerTilemapElement* t, int32_t col, int32_t row) {
    return t->m_pTiles[static_cast<int64_t>(row) * t->m_mapWidth + col];
}

// A map with a width or height of zero contains no cell, so this is false for any position in it.
bool InsideGrid(const CLayerTilemapElement* t, int32_t col, int32_t row) {
    return col >= 0 && col < t->m_mapWidth && row >= 0 && row < t->m_mapHeight;
}

// The depth the two draw built-ins draw at when no forced depth is set.
float DrawDepth(float depth) { return CLayerManager::m_ForceDepth ? CLayerManager::m_ForcedDepth : ClampDepth(depth); }

}  // namespace

VQ_LAYER_BUILTIN(F_LayerTilemapGetId) {
    // The invalid reference is set first, so each early return below hands back a tilemap
    // reference of -1.
    SetRef(result, REFID_TILEMAP, -1);
    if (!CountIs(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    auto* t = static_cast<CLayerTilemapElement*>(LayerElementByLayerName(layer, eLayerElementType_Tilemap));
    if (t == nullptr) return;
    // Asking for the id also unpacks the cells, so this lookup has an effect beyond its result.
    UnpackTilemapCells(t);
    SetRef(result, REFID_TILEMAP, t->m_id);
}

VQ_LAYER_BUILTIN(F_LayerTilemapExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_tilemap_exists")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    // Ids come from one counter shared by the element types, so a matching id alone does not prove
    // a tilemap. The raw m_type is compared, and QueueElementForDeletion adds a mark to it, so a
    // tilemap waiting for deletion is reported as not existing.
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Tilemap);
}

// The two collision-mask built-ins take the tilemap as a 64-bit value and use
// its low 32 bits; an argument they are not given counts as no tilemap.
VQ_LAYER_BUILTIN(F_LayerTilemapGetColmask) {
    SetRef(result, REFID_SPRITE, -1);
    // Only a lower bound is checked and no error is raised: surplus arguments are ignored.
    if (argc < 1) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    const CLayerTilemapElement* t = TilemapWithId(room, static_cast<int32_t>(ZZGetInt64(args, 0)));
    if (t == nullptr || t->m_pLayer == nullptr || t->m_pTiles == nullptr) return;
    // A mask set on the tilemap itself wins. The -1 that Reset stores means there is none, and
    // then the tileset's mask is returned.
    if (t->m_collisionMaskSprite >= 0) {
        SetRef(result, REFID_SPRITE, t->m_collisionMaskSprite);
    } else if (const CTileset* ts = Tileset_Data(t->m_backgroundIndex)) {
        SetRef(result, REFID_SPRITE, ts->collisionMask);
    }
}

VQ_LAYER_BUILTIN(F_LayerTilemapSetColmask) {
    SetReal(result, -1);
    if (argc < 2) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayerTilemapElement* t = TilemapWithId(room, static_cast<int32_t>(ZZGetInt64(args, 0)));
    if (t == nullptr || t->m_pLayer == nullptr || t->m_pTiles == nullptr) return;
    const int32_t sprite = ZZGetRef(args, 1, REFID_SPRITE, g_NumberOfSprites, static_cast<void* const*>(nullptr),
                                    false, false);
    const CSprite* given = Sprite_Data(sprite);
    const CTileset* ts = Tileset_Data(t->m_backgroundIndex);
    const CSprite* own = ts != nullptr ? Sprite_Data(ts->collisionMask) : nullptr;
    // Both sprites are needed for the size comparison. A tilemap whose tileset, or whose tileset's
    // mask sprite, is not found therefore refuses the new mask and the result stays -1.
    if (given == nullptr || own == nullptr) return;
    // Both dimensions must match exactly: for a tileset mask of 128 by 64, a sprite of 128 by 32
    // is a mismatch.
    if (given->m_width != own->m_width || given->m_height != own->m_height) {
        ZZError("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", own->m_width,
                own->m_height, given->m_width, given->m_height);
        if (!g_fSuppressErrors) return;  // the error ends the call unless errors are suppressed
    }
    t->m_collisionMaskSprite = sprite;
    SetReal(result, 0);
}

VQ_LAYER_BUILTIN(F_LayerTilemapCreate) {
    SetRef(result, REFID_TILEMAP, -1);
    if (!CountIs(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const int32_t tileset = ZZGetInt32(args, 3);
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
    const int32_t width = ZZGetInt32(args, 4), height = ZZGetInt32(args, 5);
    // The count is formed in 64 bits, so 70000 by 70000 gives 4900000000 instead of overflowing.
    const int64_t count = static_cast<int64_t>(width) * height;
    // The cells are allocated before an element is taken from the pool, so a failed allocation
    // leaves no element to give back.
    uint32_t* cells = AllocTilemapCells(count);
    // A null array for a count of zero is no failure: the tilemap is then created without cells,
    // the case that tilemap_set reports as 0 by 0.
    if (cells == nullptr && count != 0) return;  // the allocation failure has been reported
    CLayerTilemapElement* t = CLayerManager::GetNewTilemapElement();
    // The tileset index is stored unchecked. The built-ins that need the tileset look it up on
    // each call and deal with a missing one there.
    t->m_backgroundIndex = tileset;
    t->m_x = x;
    t->m_y = y;
    t->m_mapWidth = width;
    t->m_mapHeight = height;
    // The element owns the array from here on: RemoveTilemapElement or the element's Reset
    // releases it.
    t->m_pTiles = cells;
    SetRef(result, REFID_TILEMAP, AddScriptElement(room, layer, t));
}

VQ_LAYER_BUILTIN(F_LayerTilemapDestroy) { DestroyElement(result, argc, args, "layer_tilemap_destroy"); }

// Only the index changes. The cells stay as they are and are not compared with the new tileset's
// tile count.
VQ_LAYER_BUILTIN(F_TilemapTileset) {
    SetTilemapField<&CLayerTilemapElement::m_backgroundIndex, false>(result, argc, args, "tilemap_tileset");
}
VQ_LAYER_BUILTIN(F_TilemapX) { SetTilemapField<&CLayerTilemapElement::m_x, true>(result, argc, args, "tilemap_x"); }
VQ_LAYER_BUILTIN(F_TilemapY) { SetTilemapField<&CLayerTilemapElement::m_y, true>(result, argc, args, "tilemap_y"); }

VQ_LAYER_BUILTIN(F_TilemapSet) {
    SetBool(result, false);
    if (argc != 4) {
        ZZError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    UnpackTilemapCells(t);
    // A missing array is only a warning here, while the other cell built-ins raise an error for
    // it.
    if (t->m_pTiles == nullptr) {
        ZZWarning("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int32_t col = ZZGetInt32(args, 2), row = ZZGetInt32(args, 3);
    // A cell outside the grid ends the call with false and no message.
    if (!InsideGrid(t, col, row)) return;
    const auto data = static_cast<uint32_t>(ZZGetInt32(args, 1));
    const CTileset* ts = Tileset_Data(t->m_backgroundIndex);
    // Without a tileset there is no tile count to test against, so the value is stored unchecked.
    // The version by room position cannot get that far, since it needs the tile size.
    if (ts != nullptr && IndexOutsideTileset(t, ts, data)) {
        ZZWarning("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    Cell(t, col, row) = data;
    SetBool(result, true);
}

VQ_LAYER_BUILTIN(F_TilemapSetAtPixel) {
    SetBool(result, false);
    if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    static const PixelNames kNames = {"tilemap_set_at_pixel", "tilemap_set_at_pixel() - tilemap element corrupted\n",
                                      "tilemap_set_at_pixel() - could not find tileset for this map\n"};
    CLayerTilemapElement* t = nullptr;
    int32_t col = 0, row = 0;
    // Clamping is asked for because the cell is written below.
    if (!CellAtPixel(args, 2, kNames, true, &t, &col, &row)) return;
    const auto data = static_cast<uint32_t>(ZZGetInt32(args, 1));
    // CellAtPixel has already returned false for a missing tileset, which is why this second
    // lookup is not tested for null.
    if (IndexOutsideTileset(t, Tileset_Data(t->m_backgroundIndex), data)) {
        ZZWarning("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    Cell(t, col, row) = data;
    SetBool(result, true);
}

VQ_LAYER_BUILTIN(F_TilemapGetTileset) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_get_tileset")) return;
    // Once the argument count is right, the default changes from the plain number -1 to a tileset
    // reference of -1.
    SetRef(result, REFID_TILESET, -1);
    if (const CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0))
        SetRef(result, REFID_TILESET, t->m_backgroundIndex);
}

namespace {

void GetTileSize(RValue& result, int argc, RValue* args, bool width) {
    const char* name = width ? "tilemap_get_tile_width" : "tilemap_get_tile_height";
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    const CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) return;
    // The tile size belongs to the tileset, not to the tilemap, so a tilemap whose tileset cannot
    // be found raises an error and returns -1.
    const CTileset* ts = Tileset_Data(t->m_backgroundIndex);
    if (ts == nullptr) {
        ZZError("%s() - could not find tileset for this map", name);
        return;
    }
    SetReal(result, width ? ts->tileWidth : ts->tileHeight);
}

void SetSize(RValue& result, int argc, RValue* args, bool width) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, width ? "tilemap_set_width" : "tilemap_set_height")) return;
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) return;
    const int32_t size = ZZGetInt32(args, 1);
    // An unchanged size returns before the cells are unpacked or resized, so the tilemap is left
    // untouched.
    if (size == (width ? t->m_mapWidth : t->m_mapHeight)) return;
    // The cells are unpacked before the resize, as in the other built-ins that work on them. The
    // dimension not being set is passed on with its present value.
    UnpackTilemapCells(t);
    if (width)
        ResizeTilemap(t, size, t->m_mapHeight);
    else
        ResizeTilemap(t, t->m_mapWidth, size);
}

}  // namespace

VQ_LAYER_BUILTIN(F_TilemapGetTileWidth) { GetTileSize(result, argc, args, true); }
VQ_LAYER_BUILTIN(F_TilemapGetTileHeight) { GetTileSize(result, argc, args, false); }
VQ_LAYER_BUILTIN(F_TilemapGetWidth) {
    GetTilemapField<&CLayerTilemapElement::m_mapWidth>(result, argc, args, "tilemap_get_width");
}
VQ_LAYER_BUILTIN(F_TilemapGetHeight) {
    GetTilemapField<&CLayerTilemapElement::m_mapHeight>(result, argc, args, "tilemap_get_height");
}
VQ_LAYER_BUILTIN(F_TilemapSetWidth) { SetSize(result, argc, args, true); }
VQ_LAYER_BUILTIN(F_TilemapSetHeight) { SetSize(result, argc, args, false); }
// This is the tilemap's own position. The layer's offset, which CellAtPixel adds, is not part of
// it.
VQ_LAYER_BUILTIN(F_TilemapGetX) { GetTilemapField<&CLayerTilemapElement::m_x>(result, argc, args, "tilemap_get_x"); }
VQ_LAYER_BUILTIN(F_TilemapGetY) { GetTilemapField<&CLayerTilemapElement::m_y>(result, argc, args, "tilemap_get_y"); }

VQ_LAYER_BUILTIN(F_TilemapGet) {
    SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("tilemap_get() - couldn't find specified tilemap\n");
        return;
    }
    UnpackTilemapCells(t);
    if (t->m_pTiles == nullptr) {
        ZZError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t col = ZZGetInt32(args, 1), row = ZZGetInt32(args, 2);
    // Outside the grid the -1 stays. It cannot be mistaken for a cell, because SetCellValue only
    // gives numbers from zero upward.
    if (InsideGrid(t, col, row)) SetCellValue(result, Cell(t, col, row));
}

VQ_LAYER_BUILTIN(F_TilemapGetAtPixel) {
    SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_at_pixel")) return;
    static const PixelNames kNames = {"tilemap_get_at_pixel", "tilemap_get_at_pixel() - tilemap element corrupted",
                                      "tilemap_get_at_pixel() - could not find tileset for this map"};
    CLayerTilemapElement* t = nullptr;
    int32_t col = 0, row = 0;
    // A position that lies outside the tilemap gives -1, the same result as a missing tilemap.
    if (CellAtPixel(args, 1, kNames, true, &t, &col, &row)) SetCellValue(result, Cell(t, col, row));
}

VQ_LAYER_BUILTIN(F_TilemapGetCellXAtPixel) {
    SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
    static const PixelNames kNames = {"tilemap_get_cell_x_at_pixel",
                                      "tilemap_get_cell_x_at_pixel() - tilemap element corrupted",
                                      "tilemap_get_cell_x_at_pixel() - could not find tileset for this map"};
    CLayerTilemapElement* t = nullptr;
    int32_t col = 0, row = 0;
    // The column is only reported and does not index the array, so no clamping is asked for.
    if (CellAtPixel(args, 1, kNames, false, &t, &col, &row)) SetReal(result, col);
}

VQ_LAYER_BUILTIN(F_TilemapGetCellYAtPixel) {
    SetReal(result, -1);
    if (!CountIs(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
    static const PixelNames kNames = {"tilemap_get_cell_y_at_pixel",
                                      "tilemap_get_cell_y_at_pixel() - tilemap element corrupted",
                                      "tilemap_get_cell_y_at_pixel() - could not find tileset for this map"};
    CLayerTilemapElement* t = nullptr;
    int32_t col = 0, row = 0;
    if (CellAtPixel(args, 1, kNames, false, &t, &col, &row)) SetReal(result, row);
}

VQ_LAYER_BUILTIN(F_TilemapClear) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* t = TilemapOnLayerArg(TargetRoom(), args, 0);
    if (t == nullptr) return;
    UnpackTilemapCells(t);
    if (t->m_pTiles == nullptr) {
        ZZError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const auto data = static_cast<uint32_t>(ZZGetInt32(args, 1));
    const int64_t count = static_cast<int64_t>(t->m_mapWidth) * t->m_mapHeight;
    // The value goes into each cell as given, with neither the masks nor the tile count applied.
    // The result stays -1 after a successful clear too.
    std::fill(t->m_pTiles, t->m_pTiles + count, data);
}

VQ_LAYER_BUILTIN(F_DrawTilemap) {
    SetReal(result, -1);
    if (!CountIs(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    UnpackTilemapCells(t);
    if (t->m_pTiles == nullptr) {
        ZZError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
    // The position comes from the arguments, so the tilemap's own m_x and m_y are not passed. The
    // depth is the forced one if set, else the clamped GR_Depth.
    DrawLayerTilemapElement(g_roomExtents, nullptr, t, x, y, DrawDepth(GR_Depth));
}

VQ_LAYER_BUILTIN(F_DrawTile) {
    SetReal(result, -1);
    if (!CountIs(argc, 5, "draw_tile")) return;
    CTileset* ts = Tileset_Data(ZZGetInt32(args, 0));
    if (ts == nullptr) {
        ZZWarning("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const auto data = static_cast<uint32_t>(ZZGetInt32(args, 1));
    // No tilemap is involved, so only the index bits are cut out: neither the global mask nor any
    // tilemap's mask takes part in this test.
    if (static_cast<int64_t>(data & kTileIndexMask) >= ts->tileCount) {
        ZZWarning("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = ZZGetInt32(args, 2);
    const float x = ZZGetFloat(args, 3), y = ZZGetFloat(args, 4);
    // Without a forced depth the tile is drawn at the calling instance's depth, where draw_tilemap
    // uses GR_Depth.
    const float depth = CLayerManager::m_ForceDepth ? CLayerManager::m_ForcedDepth
                                                    : ClampDepth(GetInstanceDepth(self));
    DrawTile(g_roomExtents, ts, data, frame, x, y, depth);
}

VQ_LAYER_BUILTIN(F_TilemapSetGlobalMask) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_set_global_mask")) return;
    // The mask is shared by the tilemaps of every room and lasts until it is set again or
    // CLayerManager::Init or Finalise puts back 0x7FFFFFFF.
    CLayerManager::m_TiledataMask = ZZGetUint32(args, 0);
}

VQ_LAYER_BUILTIN(F_TilemapGetGlobalMask) { SetCellValue(result, CLayerManager::m_TiledataMask); }

VQ_LAYER_BUILTIN(F_TilemapSetMask) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("tilemap_set_mask() - couldn't find specified tilemap\n");
        return;
    }
    // Setting the mask changes no cell. It is combined with the global mask wherever a value is
    // tested, so a bit cleared in either one is ignored.
    t->m_tiledataMask = ZZGetUint32(args, 1);
}

VQ_LAYER_BUILTIN(F_TilemapGetMask) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_get_mask")) return;
    const CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("tilemap_get_mask() - couldn't find specified tilemap\n");
        return;
    }
    // An untouched tilemap reports 2147483647, the 0x7FFFFFFF that its Reset stores.
    SetCellValue(result, t->m_tiledataMask);
}

VQ_LAYER_BUILTIN(F_TilemapGetFrame) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "tilemap_get_frame")) return;
    const CLayerTilemapElement* t = TilemapArg(TargetRoom(), args, 0);
    if (t == nullptr) {
        ZZWarning("tilemap_get_frame() - couldn't find specified tilemap\n");
        return;
    }
    // The frame is kept as a float and is handed out without rounding.
    SetReal(result, t->m_animationFrame);
}
