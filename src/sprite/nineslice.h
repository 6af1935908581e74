// Nine-slice settings of a bitmap sprite: four slice sizes that cut each frame
// into a 3 x 3 grid, an enabled flag and the tile modes of the five cells that
// change size. A script object (struct "NineSlice") shared by the sprite and the
// scripts that hold it; drawn straight (all cells stretched, 54 vertices a draw)
// or through a mesh cached per draw size, frame and sprite.
#pragma once

#include "core/object.h"
#include "core/value.h"
#include "texture/texture_table.h"

#include <cstdint>

class CSprite;

// Tile modes of the five resizable cells.
enum eNineSliceTileMode : int32_t {
    eNineSlice_Stretch = 0,
    eNineSlice_Repeat = 1,
    eNineSlice_Mirror = 2,
    eNineSlice_BlankRepeat = 3,
    eNineSlice_Hide = 4,
};

// The cached mesh: positions in layout space (signs applied) and texture
// coordinates, 6 vertices a quad.
struct CNineSliceCacheData {
    CNineSliceCacheData() = default;
    ~CNineSliceCacheData();
    CNineSliceCacheData(const CNineSliceCacheData&) = delete;
    CNineSliceCacheData& operator=(const CNineSliceCacheData&) = delete;

    // Appends one vertex, growing both arrays by doubling.
    void Add(float x, float y, float u, float v);

    bool dirty = true;
    float width = 0, height = 0;
    int32_t sprite = 0;
    int32_t frame = 0;
    float scaledOrigin[2] = {0, 0};
    int32_t capacity = 0;
    int32_t count = 0;
    float* positions = nullptr;
    float* uvs = nullptr;
};

class CNineSliceData : public ZZObjectBase {
public:
    CNineSliceData();
    ~CNineSliceData() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    // Draws one frame of the sprite into a width x height rectangle at (x, y); a
    // negative size mirrors along that axis. Stretched: the sprite's origin is
    // ignored and the rectangle's corner lands on (x, y). The enabled flag is the
    // caller's to test.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int32_t frame,
              CSprite* sprite, bool stretched);
    void GenerateCacheData(float width, float height, int32_t frame, CSprite* sprite);
    void DrawFromCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite, bool stretched);

    // The settings of another object (slices, enabled, modes); the cache goes dirty.
    void CopySettings(const CNineSliceData* other);
    // Turns the settings on or off. The quick sprite draws hold only for
    // sprites drawn whole, so a change moves the page-draw serial on.
    void SetEnabled(bool on) {
        m_enabled = on;
        GR_Page_Draw_Changed();
    }

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileMode[5] = {0, 0, 0, 0, 0};
    CNineSliceCacheData m_cache;
};

// The six properties of the script view, each a getter and a setter: getters
// take the array index in args[0], setters the value in args[0] and the index
// in args[1] (ARRAY_INDEX_NO_INDEX without one).
#define VQ_NINESLICE_PROP(name) RValue& name(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args)
VQ_NINESLICE_PROP(NineSlice_prop_GetLeft);
VQ_NINESLICE_PROP(NineSlice_prop_SetLeft);
VQ_NINESLICE_PROP(NineSlice_prop_GetTop);
VQ_NINESLICE_PROP(NineSlice_prop_SetTop);
VQ_NINESLICE_PROP(NineSlice_prop_GetRight);
VQ_NINESLICE_PROP(NineSlice_prop_SetRight);
VQ_NINESLICE_PROP(NineSlice_prop_GetBottom);
VQ_NINESLICE_PROP(NineSlice_prop_SetBottom);
VQ_NINESLICE_PROP(NineSlice_prop_GetEnabled);
VQ_NINESLICE_PROP(NineSlice_prop_SetEnabled);
VQ_NINESLICE_PROP(NineSlice_prop_GetTilemode);
VQ_NINESLICE_PROP(NineSlice_prop_SetTilemode);
#undef VQ_NINESLICE_PROP

// The nine-slice object a script value holds, or null.
CNineSliceData* NineSlice_FromValue(const RValue& value);

// Forgets the shared prototype (the collector freed every object at shutdown).
void NineSlice_ResetPrototype();
