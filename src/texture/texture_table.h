// The texture table: small integer texture ids, one RTexture per id, with the
// GL texture record once the data is there; and the drawing of textures and
// texture-page entries as textured quads into the vertex batch.
#pragma once

#include <cstdint>

struct Texture;
class CBitmap32;

// One rectangle on a texture page: a sprite frame, a font's glyph sheet or a
// tileset. Lives in the game data image (or is built at run time).
struct ZZTPageEntry {
    int16_t x, y, w, h;
    int16_t xOffset, yOffset;
    int16_t cropWidth, cropHeight;
    int16_t originalWidth, originalHeight;
    int16_t texture;
};
static_assert(sizeof(ZZTPageEntry) == 22, "page entries are 22 bytes in the game data");

struct RTexture {
    Texture* texture = nullptr;
    int16_t width = 0, height = 0;
    float texelWidth = 0.0f, texelHeight = 0.0f;
    int16_t glWidth = 0, glHeight = 0;
    int32_t mipLevels = 0;
    int32_t dataIndex = -1;
    int32_t groupSlot = 0;
    int32_t group = -1;
    int32_t loadError = 0;
    uint8_t inUse = 0;
    uint8_t substitute = 0;
    uint8_t internalGroup = 0;

    bool Loaded() const { return texture != nullptr && substitute == 0; }
};

// Moved on by every change that can alter what a page entry draws: texture
// records made, loaded, freed or substituted, entries rewritten, and the frame
// tables of sprites replaced. Draw data resolved from entries (a sprite's
// quick frames) is good only while it still carries the value it was made at,
// so a freed texture is never drawn from it. A writer of any of these calls
// GR_Page_Draw_Changed after its change.
extern uint64_t g_PageDrawSerial;
inline void GR_Page_Draw_Changed() { ++g_PageDrawSerial; }

extern RTexture** tex_textures;
extern int32_t tex_textures_count;
extern int32_t tex_numb;
// The embedded image that stands in last for a texture that is not loaded.
extern ZZTPageEntry* g_pFallbackTexture;

// ---- page-entry references ----
// Script values that refer to page entries are their addresses; only addresses
// registered here (entries of the game data, or built at run time) are ever read.
void GR_Texture_Register_Entry(ZZTPageEntry* entry);
void GR_Texture_Unregister_Entry(ZZTPageEntry* entry);
void GR_Texture_Clear_Entries();
// The live entry at this address, or null.
ZZTPageEntry* GR_Texture_Find_Entry(int64_t handle);
// The texture id a handle names: the value itself when it is at most the table
// size, the texture of a registered entry otherwise, else -1.
int32_t GR_Texture_Resolve_Handle(int64_t handle);

// ---- table ----
void GR_Texture_Init();
void GR_Texture_End();
int32_t GR_Texture_Create(unsigned char* data, int32_t size, bool, bool scale);
int32_t GR_Texture_Create_From_File(unsigned char* data, int32_t size);
int32_t GR_Texture_Create_And_Fill(int32_t width, int32_t height, const unsigned char* bytes, int32_t size,
                                   int32_t format, int32_t flags);
int32_t GR_Texture_Create_Empty(int32_t width, int32_t height, bool renderTarget, bool depth, int32_t format);
int32_t GR_Texture_Create_Direct(const CBitmap32* bitmap);
int32_t GR_Texture_Create_Bytes(int32_t width, int32_t height, const unsigned char* bytes);
bool GR_Texture_Is_Format_Supported(int32_t format);
bool GR_Texture_Exists(int32_t id, bool existsOnly, bool forceLoad, bool synchronous, bool byGroup);
RTexture* GR_Texture_Get(int32_t id, bool existsOnly, bool forceLoad, bool synchronous, bool byGroup);
RTexture* GR_Texture_Get_NoLoad(int32_t id);
void GR_Texture_Free(int32_t id);
float GR_Texture_Get_Width(int64_t handle);
float GR_Texture_Get_Height(int64_t handle);
void GR_Texture_Preload(int32_t id);
void GR_Texture_Set_Priority(int32_t id, int32_t priority);
Texture* GR_Texture_Get_Surface(int32_t id);
int32_t TextureFormatBytesForFill(int32_t format);

// ---- drawing ----
bool DrawIt_Color(Texture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  float u0, float v0, float u1, float v1, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4);
bool GR_Texture_Draw_Simple(int32_t id, float x, float y);
bool GR_Texture_Draw_Simple(ZZTPageEntry* entry, float x, float y);
bool GR_Texture_Draw_Pos(ZZTPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, uint32_t colour, float alpha);
bool GR_Texture_Draw(int32_t id, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
bool GR_Texture_Draw(ZZTPageEntry* entry, float xorig, float yorig, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part(int32_t id, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part(ZZTPageEntry* entry, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part_Color(int32_t id, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha);
bool GR_Texture_Draw_Part_Color(ZZTPageEntry* entry, float left, float top, float width, float height, float x,
                                float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha);
bool GR_Texture_Draw_Tiled(int32_t id, float xorig, float yorig, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float viewLeft, float viewTop, float viewWidth, float viewHeight,
                           uint32_t colour, float alpha);
bool GR_Texture_Draw_Tiled(ZZTPageEntry* entry, float xorig, float yorig, float x, float y, float xscale,
                           float yscale, bool htiled, bool vtiled, float viewLeft, float viewTop, float viewWidth,
                           float viewHeight, uint32_t colour, float alpha);

// Most tiles one tiled draw may write; a larger count draws nothing.
constexpr int64_t kMaxTiledDrawTiles = int64_t{1} << 18;

// Whether the active camera is a 3D one (installed by the camera code; without
// it every camera counts as 2D).
extern bool (*g_pActiveCameraIs3D)();
