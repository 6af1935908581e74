/*
 * Turns the elements of a room layer into draw calls. DrawLayerElement picks the drawer by the
 * element's kind, while ApplyElementClip keeps the scissor in step with the element's clip
 * rectangle. Tilemaps and single tiles share one path: CalcLayerTilemapParams works out the
 * texture layout, then a cell goes into a vertex batch through TileCornerUV and WriteQuad, or
 * through DrawCellGeneral when the image was trimmed. The other kinds hand over to sprite, text,
 * instance, particle or sequence code. Matrices, sprite origins and render states are shared, so a
 * drawer that changes them puts them back before it returns.
 */
#include "room/layer_draw.h"
#include "sprite/skeleton_sprite.h"

#include "core/console.h"
#include "core/error.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_draw.h"
#include "instance/objects.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_particles.h"
#include "room/run_room.h"
#include "room/sequence_element_hooks.h"
#include "room/text_item.h"
#include "room/tilesets.h"
#include "room/views.h"
#include "sprite/sprites.h"
#include "sprite/text.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Written straight into the memory from AllocVerts, with its size passed as the vertex size, so
// the field order and packing are part of the vertex format.
struct TileVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};


}  // namespace

// Mirror and flip swap the edges first; rotation then hands the corners out in another order. With
// both ranges 0 to 1 and only rotate set, the top-left corner gets (0,1), the top-right (0,0), the
// bottom-left (1,1) and the bottom-right (1,0): the image turned a quarter clockwise.
TileUV TileCornerUV(float uA, float vA, float uB, float vB, uint32_t cell) {
    if ((cell & kTileMirror) != 0) std::swap(uA, uB);
    if ((cell & kTileFlip) != 0) std::swap(vA, vB);
    TileUV t;
    if ((cell & kTileRotate) == 0) {
        t = TileUV{{uA, uB, uA, uB}, {vA, vA, vB, vB}};
    } else {
        t = TileUV{{uA, uA, uB, uB}, {vB, vA, vB, vA}};
    }
    return t;
}

// The result is reset first, so a missing tileset or texture leaves texture null, which the
// callers take as nothing to draw.
void CalcLayerTilemapParams(const CTileset* ts, TilemapParams* out) {
    if (out == nullptr) return;
    *out = TilemapParams{};
    if (ts == nullptr) return;
    // A tileset with a texture of its own and no page entry: coordinates are plain fractions of
    // the image size.
    if (ts->pageEntry == nullptr && ts->textureId >= 0) {
        if (!GR_Texture_Exists(ts->textureId, false, false, false, true)) return;
        RTexture* t = GR_Texture_Get(ts->textureId, false, false, false, true);
        if (t == nullptr) return;
        out->texture = t->texture;
        const float W = static_cast<float>(ts->width), H = static_cast<float>(ts->height);
        out->tileU = ts->tileWidth / W, out->tileV = ts->tileHeight / H;
        out->startU = ts->borderX / W, out->startV = ts->borderY / H;
        // Tiles have a border on both sides, so the step to the next tile is the tile plus two
        // borders. Tiles of 16 with a border of 2 in a 256 wide image give tileU 0.0625, startU
        // 0.0078125 and strideU 0.078125, which is 20 pixels.
        out->strideU = out->tileU + 2 * out->startU, out->strideV = out->tileV + 2 * out->startV;
        out->simple = true;
        return;
    }
    const ZZTPageEntry* e = ts->pageEntry;
    if (e == nullptr) return;
    RTexture* page = GR_Texture_Get(e->texture, false, false, false, true);
    if (page == nullptr) return;
    out->texture = page->texture;
    // Plain arithmetic finds each tile only when the page holds the whole image; with trimmed
    // edges, part of a tile may not be on the page.
    const bool untrimmed =
        e->xOffset == 0 && e->yOffset == 0 && e->cropWidth == e->originalWidth && e->cropHeight == e->originalHeight;
    if (untrimmed && e->cropWidth > 0 && e->cropHeight > 0) {
        // The image may be stored on the page at another size: 512 pixels stored as 256 give a
        // scale of 0.5.
        out->scaleX = static_cast<float>(e->w) / e->cropWidth;
        out->scaleY = static_cast<float>(e->h) / e->cropHeight;
        const float tu = page->texelWidth, tv = page->texelHeight;
        out->tileU = tu * ts->tileWidth * out->scaleX;
        out->tileV = tv * ts->tileHeight * out->scaleY;
        // The border is in image pixels and needs the scale; e->x is already a place on the page
        // and does not.
        out->startU = tu * ts->borderX * out->scaleX + tu * e->x;
        out->startV = tv * ts->borderY * out->scaleY + tv * e->y;
        // Built from the border and not from startU as above, because startU here also holds the
        // entry's place on the page.
        out->strideU = out->tileU + 2 * (tu * ts->borderX * out->scaleX);
        out->strideV = out->tileV + 2 * (tv * ts->borderY * out->scaleY);
        out->simple = true;
    } else if (e->originalWidth > 0 && e->originalHeight > 0) {
        // Only the scales are needed here: simple stays false, which sends the callers to
        // DrawCellGeneral, and that works in pixels, not texture coordinates.
        out->scaleX = static_cast<float>(e->w) / e->originalWidth;
        out->scaleY = static_cast<float>(e->h) / e->originalHeight;
        out->simple = false;
    }
}

namespace {

// One cell through the tileset's general part drawer (trimmed images).
void DrawCellGeneral(const CTileset* ts, const TilemapParams& p, uint32_t cell, uint32_t imageTile, float x, float y,
                     uint32_t colour, float alpha) {
    if (ts->columns <= 0) return;
    const int32_t col = static_cast<int32_t>(imageTile % static_cast<uint32_t>(ts->columns));
    const int32_t row = static_cast<int32_t>(imageTile / static_cast<uint32_t>(ts->columns));
    const float sbx = p.scaleX * ts->borderX, sby = p.scaleY * ts->borderY;
    const float stw = p.scaleX * ts->tileWidth, sth = p.scaleY * ts->tileHeight;
    // Same layout as in the batched path, but in stored pixels. With a border of 2, tiles of 16,
    // scale 1 and column 3, left is 2 + 20 * 3 = 62.
    const float left = sbx + (stw + 2 * sbx) * col, top = sby + (sth + 2 * sby) * row;
    const float w = static_cast<float>(ts->tileWidth), h = static_cast<float>(ts->tileHeight);
    const bool mirror = (cell & kTileMirror) != 0, flip = (cell & kTileFlip) != 0, rotate = (cell & kTileRotate) != 0;
    float ox, oy;
    if (!rotate) {
        // A negative scale draws backwards from the start point, so mirror and flip start at the
        // far edge to keep the picture inside the cell.
        ox = mirror ? w : 0.0f, oy = flip ? h : 0.0f;
    } else {
        // After the quarter turn the tile's height runs leftwards from the start point and its
        // width downwards, so a plain tile starts h to the right. Flip reverses the height and
        // mirror the width, which is why they act on the other axes here.
        ox = flip ? 0.0f : h, oy = mirror ? w : 0.0f;
    }
    // Undoes the page scale so the tile keeps its full size in the room: a 16 pixel tile stored at
    // 0.5 is an 8 pixel part drawn at scale 2.
    const float xs = (1.0f / p.scaleX) * (mirror ? -1.0f : 1.0f), ys = (1.0f / p.scaleY) * (flip ? -1.0f : 1.0f);
    GR_Texture_Draw_Part_Color(ts->pageEntry, left, top, stw, sth, x + ox, y + oy, xs, ys, rotate ? -90.0f : 0.0f,
                               colour, colour, colour, colour, alpha);
}

void WriteQuad(TileVertex* v, float x0, float y0, float x1, float y1, float z, const uint32_t* c, const TileUV& t) {
    // top-left, top-right, bottom-left, bottom-left, top-right, bottom-right
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    const int corner[6] = {0, 1, 2, 2, 1, 3};
    // Colours run clockwise from the top-left, unlike the corners, so bottom-left (corner 2) takes
    // colour 3 and bottom-right (corner 3) takes colour 2.
    const int colourIndex[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; ++i) {
        const int k = corner[i];
        v[i] = TileVertex{xs[k], ys[k], z, c[colourIndex[i]], t.u[k], t.v[k]};
    }
}

}  // namespace

// The x, y and depth arguments count only when layer is null. With a layer, the position is the
// element's plus the layer offset and the depth is GR_Depth.
void DrawLayerTilemapElement(const float rect[4], CLayer* layer, CLayerTilemapElement* el, float x, float y,
                             float depth) {
    if (el == nullptr || !Tileset_Exists(el->m_backgroundIndex)) return;
    CTileset* ts = Tileset_Data(el->m_backgroundIndex);
    TilemapParams p;
    CalcLayerTilemapParams(ts, &p);
    if (p.texture == nullptr || el->m_pTiles == nullptr) return;
    float X = x, Y = y;
    if (layer != nullptr) {
        X = el->m_x + layer->m_xoffset, Y = el->m_y + layer->m_yoffset;
        depth = GR_Depth;
    }
    // A bit must pass both the global and the element's mask, or it affects neither the tile index
    // nor mirror, flip and rotate.
    const uint32_t mask = CLayerManager::m_TiledataMask & el->m_tiledataMask;
    const float w = static_cast<float>(ts->tileWidth), h = static_cast<float>(ts->tileHeight);
    const int32_t frame = static_cast<int32_t>(el->m_animationFrame);
    const int32_t mapW = el->m_mapWidth, mapH = el->m_mapHeight;
    if (mapW <= 0 || mapH <= 0 || w <= 0 || h <= 0 || ts->columns <= 0) return;
    if (!p.simple) {
        for (int32_t row = 0; row < mapH; ++row)
            for (int32_t col = 0; col < mapW; ++col) {
                const uint32_t cell = el->m_pTiles[static_cast<int64_t>(row) * mapW + col] & mask;
                const uint32_t tile = ts->FrameTile(static_cast<int32_t>(cell & kTileIndexMask), frame);
                // Index 0 is an empty cell, and FrameTile can also yield tile 0 for this frame;
                // neither draws anything.
                if ((cell & kTileIndexMask) == 0 || tile == 0) continue;
                DrawCellGeneral(ts, p, cell, tile, X + w * col, Y + h * row, 0xFFFFFFFF, 1.0f);
            }
        return;
    }
    const uint32_t* colours = Graphics::GetColourArray(0xFFFFFFFF, 1.0f);
    uint32_t c[4] = {colours[0], colours[1], colours[2], colours[3]};
    // Six vertices make one tile, so this is the largest number of tiles in one allocation.
    const int32_t batchLimit = Graphics::GetMaxDynamicVertexCount() / 6;
    int32_t c0 = 0, r0 = 0, c1 = mapW, r1 = mapH;
    if (!CSprite::ms_ignoreCull) {
        const float xi = std::trunc(X), yi = std::trunc(Y);
        // Limits the loop to cells that meet rect; the end is widened by one cell so that a partly
        // visible last one stays. With X 0, cells 16 wide and rect from 20 to 100, c0 is 1 and c1
        // is 116 / 16 = 7, so columns 1 to 6 are visited.
        c0 = std::max(0, static_cast<int32_t>((rect[0] - xi) / w));
        r0 = std::max(0, static_cast<int32_t>((rect[1] - yi) / h));
        c1 = std::min(mapW, static_cast<int32_t>((rect[2] - xi + w) / w));
        r1 = std::min(mapH, static_cast<int32_t>((rect[3] - yi + h) / h));
    }
    if (c0 >= c1 || r0 >= r1) return;
    // Cells not yet visited, the current one included: an upper bound on the tiles still to draw.
    int64_t toVisit = static_cast<int64_t>(c1 - c0) * (r1 - r0);
    TileVertex* v = nullptr;
    int32_t room = 0;
    for (int32_t row = r0; row < r1; ++row) {
        for (int32_t col = c0; col < c1; ++col, --toVisit) {
            const uint32_t cell = el->m_pTiles[static_cast<int64_t>(row) * mapW + col] & mask;
            const uint32_t index = cell & kTileIndexMask;
            if (index == 0) continue;
            const uint32_t tile = ts->FrameTile(static_cast<int32_t>(index), frame);
            if (tile == 0) continue;
            // room is the number of tiles that still fit the open batch. A batch is opened only
            // when a tile needs it: with 1000 cells, none empty, and a limit of 400, the batches
            // hold 400, 400 and 200 tiles.
            if (room == 0) {
                room = static_cast<int32_t>(std::min<int64_t>(toVisit, batchLimit));
                v = static_cast<TileVertex*>(
                    Graphics::AllocVerts(ePrimType_TriangleList, p.texture, sizeof(TileVertex), room * 6));
                if (v == nullptr) return;
            }
            const float uA = p.startU + p.strideU * static_cast<float>(tile % ts->columns);
            const float vA = p.startV + p.strideV * static_cast<float>(tile / ts->columns);
            // The right edge uses the same expression as the next column's left edge, so rounding
            // cannot open a gap between neighbours.
            WriteQuad(v, X + w * col, Y + h * row, X + w * (col + 1), Y + h * (row + 1), depth, c,
                      TileCornerUV(uA, vA, uA + p.tileU, vA + p.tileV, cell));
            v += 6;
            --room;
        }
    }
    // Empty cells leave the tail of the last batch unwritten; it is handed back so that it is not
    // drawn.
    if (room > 0) Graphics::FreeVerts(room * 6);
}

// Draws one cell at x, y in the current draw colour and alpha, where the tilemap drawer uses white
// at full alpha. No culling is done; rect only has to be non-null.
void DrawTile(const float rect[4], CTileset* ts, uint32_t cell, int32_t frame, float x, float y, float depth) {
    if (rect == nullptr || ts == nullptr) return;
    TilemapParams p;
    CalcLayerTilemapParams(ts, &p);
    if (p.texture == nullptr || ts->columns <= 0) return;
    // Wraps the frame into the animation. The remainder keeps the sign, so with 8 frames -3 stays
    // -3 and the next line makes it 5.
    if (ts->frameCount > 0) frame %= ts->frameCount;
    if (frame < 0) frame += ts->frameCount > 0 ? ts->frameCount : 0;
    cell &= CLayerManager::m_TiledataMask;
    const uint32_t index = cell & kTileIndexMask;
    const uint32_t tile = ts->FrameTile(static_cast<int32_t>(index), frame);
    if (index == 0 || tile == 0) return;
    const float w = static_cast<float>(ts->tileWidth), h = static_cast<float>(ts->tileHeight);
    if (!p.simple) {
        DrawCellGeneral(ts, p, cell, tile, x, y, Draw_Color, Draw_Alpha);
        return;
    }
    const uint32_t* c = Graphics::GetColourArray(Draw_Color, Draw_Alpha);
    uint32_t colours[4] = {c[0], c[1], c[2], c[3]};
    auto* v = static_cast<TileVertex*>(Graphics::AllocVerts(ePrimType_TriangleList, p.texture, sizeof(TileVertex), 6));
    if (v == nullptr) return;
    const float uA = p.startU + p.strideU * static_cast<float>(tile % ts->columns);
    const float vA = p.startV + p.strideV * static_cast<float>(tile / ts->columns);
    WriteQuad(v, x, y, x + w, y + h, depth, colours, TileCornerUV(uA, vA, uA + p.tileU, vA + p.tileV, cell));
}

// layer and rect are used only when there is a sprite; the colour fill needs neither.
void DrawLayerBackgroundElement(const float rect[4], CLayer* layer, CLayerBackgroundElement* el) {
    CBackGM* b = el != nullptr ? el->m_pBackground : nullptr;
    if (b == nullptr || !b->visible) return;
    if (CSprite* s = Sprite_Data(b->index); s != nullptr) {
        float xs = b->xscale, ys = b->yscale;
        // Stretching replaces the scale so that one copy spans the room: a 320 wide sprite in a
        // 1280 wide room gets 4.
        if (b->stretch && Run_Room != nullptr) {
            xs = static_cast<float>(Run_Room->m_width) / static_cast<float>(s->m_width);
            ys = static_cast<float>(Run_Room->m_height) / static_cast<float>(s->m_height);
        }
        // Tested before the origin is changed, so this return leaves the sprite as it was.
        if (s->NineSliceEnabled()) {
            ZZError("Background can't draw sprites that have nine-slice drawing enabled\n");
            return;
        }
        // Zeroing the origin makes the tiling start from the sprite's top-left corner. The sprite
        // is looked up by index and used elsewhere too, so no return may come between this and the
        // restore.
        const int32_t ox = s->m_xOrigin, oy = s->m_yOrigin;
        s->m_xOrigin = s->m_yOrigin = 0;
        s->DrawTiled(static_cast<float>(static_cast<int32_t>(b->imageIndex)), layer->m_xoffset, layer->m_yoffset, xs, ys,
                     b->htiled, b->vtiled, rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1], b->blend, b->alpha);
        s->m_xOrigin = ox, s->m_yOrigin = oy;
        return;
    }
    // No sprite: the colour fills the whole target.
    float world[16], view[16], proj[16];
    // Kept for the restore below. Under identity matrices the quad can be given directly in clip
    // space, where -1 to 1 spans the target.
    Graphics::GetMatrix(eMatrix_World, world);
    Graphics::GetMatrix(eMatrix_View, view);
    Graphics::GetMatrix(eMatrix_Projection, proj);
    const zzMatrix id = zzMatrix::Identity();
    Graphics::SetMatrices(id.m, id.m, id.m);
    g_States.SaveStates();
    g_States.SetRenderState(8, 0);
    g_States.SetRenderState(13, 0);
    // Clamped so that the value fits the top byte above the 24 bit colour: alpha 0.5 gives 127 and
    // alpha 2 gives 255.
    const int32_t a = std::clamp(static_cast<int32_t>(b->alpha * 255.0f), 0, 255);
    const uint32_t colour = (b->blend & 0xFFFFFFu) | (static_cast<uint32_t>(a) << 24);
    const float xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, -1, 1}, us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 0, 1};
    // A user shader gets the quad with texture coordinates and a white texture to sample, which
    // leaves the colour as it is when multiplied.
    if (g_ActiveUserShaderM >= 0 && g_SolidWhiteTexturePtr != nullptr) {
        auto* v = static_cast<TileVertex*>(
            Graphics::AllocVerts(ePrimType_TriangleStrip, g_SolidWhiteTexturePtr, sizeof(TileVertex), 4));
        // A failed allocation ends the loop instead of returning, so the matrices and states are
        // still restored.
        for (int i = 0; v != nullptr && i < 4; ++i) v[i] = TileVertex{xs[i], ys[i], 1.0f, colour, us[i], vs[i]};
    } else {
        struct V16 {
            float x, y, z;
            uint32_t colour;
        };
        auto* v = static_cast<V16*>(Graphics::AllocVerts(ePrimType_TriangleStrip, nullptr, sizeof(V16), 4));
        for (int i = 0; v != nullptr && i < 4; ++i) v[i] = V16{xs[i], ys[i], 1.0f, colour};
    }
    // The quad must be drawn while the identity matrices and changed states are in force;
    // restoring first would place it by the room's matrices.
    Graphics::Flush();
    Graphics::SetMatrices(world, view, proj);
    g_States.RestoreStates(true);
}

// Runs the draw event if HasEventRecursive finds one, else draws the sprite. True means the
// instance was not drawn and is deactivated; a null instance gives false.
bool DrawLayerInstanceElement(const float[4], CLayer*, CLayerInstanceElement* el) {
    CInstance* inst = el != nullptr ? el->m_pInstance : nullptr;
    if (inst == nullptr) return false;
    const uint32_t f = inst->m_Instflags;
    constexpr uint32_t kBySequence = INSTANCE_FLAG_SEQUENCE_CREATED | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
    // Of the bits in 0x100013, the visible flag must be the only one set. An instance is skipped
    // for sequences only when it has both sequence flags, not just one.
    if ((f & 0x100013u) == INSTANCE_FLAG_VISIBLE && (f & kBySequence) != kBySequence) {
        if (inst->m_pObject != nullptr && inst->m_pObject->HasEventRecursive(8, 0)) {
            // A skeleton drawn from the draw event poses this instance.
            CSkeletonSprite::ms_drawInstance = inst;
            Perform_Event(inst, inst, 8, 0);
            // Cleared so that skeletons drawn later, outside this event, do not pose this
            // instance.
            CSkeletonSprite::ms_drawInstance = nullptr;
        } else {
            Instance_DrawSprite(inst);
        }
        return false;
    }
    return (f & INSTANCE_FLAG_DEACTIVATED) != 0;
}

namespace {

void DrawTilePart(const float rect[4], int32_t image, float x, float y, int32_t left, int32_t top, int32_t w,
                  int32_t h, float xs, float ys, uint32_t blend, float alpha, float offX, float offY) {
    CSprite* s = Sprite_Data(image);
    if (s == nullptr) return;
    const float x2 = x + xs * w, y2 = y + ys * h;
    // A negative scale puts x2 left of x, so the edges are sorted before the test: x 100, width 32
    // and scale -1 cover 68 to 100.
    const float minX = std::min(x, x2), maxX = std::max(x, x2), minY = std::min(y, y2), maxY = std::max(y, y2);
    if (minX > rect[2] || minY > rect[3] || maxX < rect[0] || maxY < rect[1]) return;
    s->DrawPart(0.0f, static_cast<float>(left), static_cast<float>(top), static_cast<float>(w),
                static_cast<float>(h), x + offX, y + offY, xs, ys, blend, alpha);
}

}  // namespace

void DrawLayerOldTilemapElement(const float rect[4], CLayer* layer, CLayerOldTilemapElement* el) {
    if (el == nullptr) return;
    for (CTileBlock* b = el->m_Blocks.m_pFirst; b != nullptr; b = b->m_pNext)
        for (int32_t i = 0; i < b->count && i < CTileBlock::kTiles; ++i) {
            const CRuntimeTile& t = b->tiles[i];
            if (!t.visible) continue;
            DrawTilePart(rect, t.index, t.x, t.y, t.left, t.top, t.width, t.height, t.xscale, t.yscale, t.blend,
                         t.alpha, layer->m_xoffset, layer->m_yoffset);
        }
}

void DrawLayerTileElement(const float rect[4], CLayer* layer, CLayerTileElement* el) {
    if (el == nullptr || !el->m_tileVisible) return;
    // m_xo and m_yo are the left and top of the part inside the sprite image, not an offset in the
    // room.
    DrawTilePart(rect, el->m_index, el->m_x, el->m_y, el->m_xo, el->m_yo, el->m_w, el->m_h, el->m_xscale,
                 el->m_yscale, el->m_blend, el->m_alpha, layer->m_xoffset, layer->m_yoffset);
}

void DrawLayerSpriteElement(const float[4], CLayer* layer, CLayerSpriteElement* el) {
    CSprite* s = el != nullptr ? Sprite_Data(el->m_spriteIndex) : nullptr;
    if (s == nullptr) return;
    const float x = el->m_x + layer->m_xoffset, y = el->m_y + layer->m_yoffset;
    // Either flag is enough for tiling. DrawTiled takes no angle, so m_imageAngle counts only in
    // the plain draw.
    if (el->m_htiled || el->m_vtiled)
        s->DrawTiled(el->m_imageIndex, x, y, el->m_imageScaleX, el->m_imageScaleY, el->m_htiled, el->m_vtiled,
                     el->m_tileArea[0], el->m_tileArea[1], el->m_tileArea[2], el->m_tileArea[3], el->m_imageBlend,
                     el->m_imageAlpha);
    else
        s->Draw(el->m_imageIndex, x, y, el->m_imageScaleX, el->m_imageScaleY, el->m_imageAngle, el->m_imageBlend,
                el->m_imageAlpha);
}

// DrawTextItem takes no position, so origin, scale, angle and place all go into the world matrix,
// which is set back afterwards.
void DrawLayerTextElement(const float[4], CLayer*, CLayerTextElement* el) {
    if (el == nullptr || el->m_pText == nullptr) return;
    float ox = el->m_xorigin, oy = el->m_yorigin;
    if (el->m_origin != 0) {
        float bw = el->m_frameW, bh = el->m_frameH;
        // Unwrapped text is not bound to its frame, so its real size is measured; wrapped text
        // keeps the frame size.
        if (!el->m_wrap)
            GR_Text_Measure_IDEStyle(el->m_pText, el->m_fontIndex, el->m_charSpacing, el->m_lineSpacing,
                                     el->m_paragraphSpacing, &bw, &bh);
        // m_origin numbers a 3 by 3 grid of anchors row by row. For 5 and a size of 200 by 60, the
        // column is 2 and the row 1, adding 200 and 30: the middle of the right edge. Anchor 0 is
        // the top-left and needs no size.
        ox += bw * static_cast<float>(el->m_origin % 3) * 0.5f;
        oy += bh * static_cast<float>(el->m_origin / 3) * 0.5f;
    }
    // M = translate(-origin) x scale x rotate x translate(position), put in
    // front of the world matrix; each part only when it does something.
    zzMatrix m = zzMatrix::Identity();
    bool changed = false;
    // Puts a transform behind those already in m; the left factor acts first, so the order of the
    // calls is the order of the effects.
    auto then = [&](const zzMatrix& part) {
        m = zzMatrix::Multiply(&m, &part);
        changed = true;
    };
    // Comes first so that scale and rotation act around the origin point.
    if (ox != 0.0f || oy != 0.0f) {
        zzMatrix t = zzMatrix::Identity();
        t.m[12] = -ox, t.m[13] = -oy;
        then(t);
    }
    if (el->m_xscale != 1.0f || el->m_yscale != 1.0f) {
        zzMatrix sc = zzMatrix::Identity();
        sc.m[0] = el->m_xscale, sc.m[5] = el->m_yscale;
        then(sc);
    }
    if (el->m_angle != 0.0f) {
        zzMatrix r;
        zzMatrix::SetZRotation(&r, el->m_angle);
        then(r);
    }
    // Comes last so that the position itself is neither scaled nor rotated.
    if (el->m_x != 0.0f || el->m_y != 0.0f) {
        zzMatrix t = zzMatrix::Identity();
        t.m[12] = el->m_x, t.m[13] = el->m_y;
        then(t);
    }
    float world[16];
    if (changed) {
        Graphics::GetMatrix(eMatrix_World, world);
        zzMatrix w;
        std::memcpy(w.m, world, sizeof world);
        // The element's own transform is on the left, so the text is placed first and then follows
        // the world transform already in force.
        const zzMatrix placed = zzMatrix::Multiply(&m, &w);
        Graphics::SetMatrix(eMatrix_World, placed.m);
    }
    // Packs four bytes with halign lowest: halign 1 and valign 2 give 0x0201. The unsigned casts
    // keep the shift by 24 from overflowing a signed int.
    const int32_t alignment = static_cast<int32_t>(static_cast<uint32_t>(el->m_halign) |
                                                   (static_cast<uint32_t>(el->m_valign) << 8) |
                                                   (static_cast<uint32_t>(el->m_alignExtra[0]) << 16) |
                                                   (static_cast<uint32_t>(el->m_alignExtra[1]) << 24));
    DrawTextItem(el->m_pText, el->m_fontIndex, el->m_blend, el->m_alpha, std::trunc(el->m_frameW),
                 std::trunc(el->m_frameH), alignment, el->m_wrap, el->m_wrapMode, el->m_charSpacing,
                 el->m_lineSpacing, el->m_paragraphSpacing, nullptr, false);
    if (changed) Graphics::SetMatrix(eMatrix_World, world);
}

bool DrawLayerElement(const float rect[4], CLayer* layer, CLayerElementBase* e) {
    // Kind drops the deletion mark, so an element queued for deletion is still drawn by its type.
    switch (e->Kind()) {
        case eLayerElementType_Background:
            DrawLayerBackgroundElement(rect, layer, static_cast<CLayerBackgroundElement*>(e));
            break;
        case eLayerElementType_Instance: {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            // Tested here because the result of DrawLayerInstanceElement is ignored below; on
            // other layer types a deactivated instance does not end the walk.
            if (layer->m_type == 1 && ie->m_pInstance != nullptr &&
                (ie->m_pInstance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
                return false;
            DrawLayerInstanceElement(rect, layer, ie);
            break;
        }
        case eLayerElementType_OldTilemap:
            DrawLayerOldTilemapElement(rect, layer, static_cast<CLayerOldTilemapElement*>(e));
            break;
        case eLayerElementType_Sprite: DrawLayerSpriteElement(rect, layer, static_cast<CLayerSpriteElement*>(e)); break;
        case eLayerElementType_Tilemap:
            // The zeros have no effect with a layer given, since position and depth then come from
            // elsewhere.
            DrawLayerTilemapElement(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
            break;
        case eLayerElementType_Tile: DrawLayerTileElement(rect, layer, static_cast<CLayerTileElement*>(e)); break;
        case eLayerElementType_Text: DrawLayerTextElement(rect, layer, static_cast<CLayerTextElement*>(e)); break;
        case eLayerElementType_ParticleSystem:
            DrawLayerParticleElement(static_cast<CLayerParticleElement*>(e));
            break;
        case eLayerElementType_Sequence:
            // Sequences are drawn through a hook; while it is null they draw nothing and the walk
            // goes on.
            if (g_pfnDrawLayerSequenceElement != nullptr)
                g_pfnDrawLayerSequenceElement(rect, layer, static_cast<CLayerSequenceElement*>(e));
            break;
        default: break;
    }
    return true;
}

// Flushes before each scissor change, since vertices batched earlier must be drawn under the old
// one. *inForce points at an element's own clip memory, so that memory must last until a later
// call replaces it.
void ApplyElementClip(const CLayer* layer, const CLayerElementBase* e, const float** inForce, const int32_t saved[4]) {
    const float* clip = e->m_pClipRect;
    if (clip == nullptr) {
        if (*inForce != nullptr) {
            Graphics::Flush();
            Graphics::ScissorRect(saved[0], saved[1], saved[2], saved[3]);
            *inForce = nullptr;
        }
        return;
    }
    // Compared by value, so neighbours with equal rectangles in different memory cost no flush.
    if (*inForce != nullptr && std::memcmp(*inForce, clip, sizeof(float) * 4) == 0) return;
    Graphics::Flush();
    float sx = 1.0f, sy = 1.0f;
    const CCamera* cam = g_CM.GetActiveCamera();
    // For layer type 2 the clip is in camera units and is scaled to the viewport: a view 640 wide
    // in a 1280 wide viewport gives sx 2. The zero tests guard the divisions.
    if (layer->m_type == 2 && cam != nullptr && cam->GetViewWidth() != 0 && cam->GetViewHeight() != 0) {
        sx = static_cast<float>(g_ViewPortW) / cam->GetViewWidth();
        sy = static_cast<float>(g_ViewPortH) / cam->GetViewHeight();
    }
    const bool views = Run_Room != nullptr && Run_Room->m_enableViews;
    const float ox = views ? static_cast<float>(g_ViewPortX) : 0.0f, oy = views ? static_cast<float>(g_ViewPortY) : 0.0f;
    float x = ox + clip[0] * sx, y = oy + clip[1] * sy;
    // Right and bottom are inclusive, hence the + 1: left 10 and right 19 give a width of 10, or
    // 20 at sx 2.
    float w = (clip[2] - clip[0] + 1) * sx, h = (clip[3] - clip[1] + 1) * sy;
    if (layer->m_type == 4) {
        float x1, y1, x2, y2;
        // Both corners are converted, and the size is taken as their difference, so that it
        // follows the same mapping as the position.
        GuiToDevice(x, y, &x1, &y1);
        GuiToDevice(x + w, y + h, &x2, &y2);
        x = x1, y = y1, w = x2 - x1, h = y2 - y1;
    }
    Graphics::ScissorRect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                          static_cast<int32_t>(h));
    *inForce = clip;
}
