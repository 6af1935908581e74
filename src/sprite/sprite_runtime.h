// Sprites made while the game runs: the sprite-table operations that add,
// replace, copy and delete sprites (the loaders behind them are CSprite members,
// sprite_runtime.cpp). Names of files go through the file layer's one resolver:
// the save area first, then the bundle.
#pragma once

#include "texture/bitmaps.h"
#include "texture/texture_table.h"

#include <cstdint>
#include <vector>

// Appends a sprite loaded from a file, a "data:" text or a web address; the
// new slot, or -1 (the slot is given back).
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool flag4,
                   int32_t xorigin, int32_t yorigin, bool placeholderOnFailure);
// The asynchronous form of sprite_add_ext; the slot or -1.
int32_t Sprite_Add_Async(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch);
bool Sprite_Replace(int32_t slot, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                    bool flag4, int32_t xorigin, int32_t yorigin);
int32_t Sprite_Duplicate(int32_t slot);
bool Sprite_Assign(int32_t destination, int32_t source);
// Appends an empty sprite named `name` (or "__newsprite<slot>"); the new slot.
int32_t Sprite_AddEmpty(const char* name);
bool Sprite_Delete(int32_t slot);
// Fills the slot with a 64 x 64 circle in the current drawing colour; the slot,
// or -1 when no surface could be made.
int32_t Sprite_CreatePlaceholder(int32_t slot);

// Marks the current room's instances whose collision sprite is the slot for a
// new bounding box. The instance side installs the hook (none: nothing runs).
void MarkInstancesAsDirty(int32_t slot);
extern void (*g_pfnMarkInstancesAsDirty)(int32_t slot);

// ---- downloads ----
// The HTTP layer's callbacks of sprites loaded from web addresses. sprite_add
// and sprite_replace downloads fill the slot's sprite on completion and raise
// "Image Loaded" (60) with its map ("filename", "id", "http_status",
// "status"); the placeholder form draws a placeholder instead when the answer
// is not 200 and raises 60 without a map. sprite_add_ext downloads hand the
// bytes to their sprite-load request and raise nothing themselves.
class HTTP_REQ_CONTEXT;
int32_t ASYNCFunc_SpriteAdd(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
int32_t ASYNCFunc_SpriteAddOrCreatePlaceholder(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
void ASYNCFunc_SpriteCleanup(HTTP_REQ_CONTEXT* record);
int32_t ASYNCFunc_SpriteAddAsync(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
void ASYNCFunc_SpriteAddAsyncCleanup(HTTP_REQ_CONTEXT* record);

// ---- the decoding side of asynchronous loads ----
// sprite_add_ext queues a sprite-load request with the texture load manager
// (CSprite::LoadFromFileAsync); the file bytes arrive through
// SpriteAddAsyncLoadFunc, are decoded on a job thread and cut into frame
// entries there; the manager then sets the sprite up on the main thread
// (CSprite::SetupFromRequest, installed as its hook) and posts the one
// "Image Loaded" event.
struct SSpriteLoadRequest;
// The file bytes of request `id` (taken over; null or empty: read failed).
void SpriteAddAsyncLoadFunc(uint8_t* bytes, int32_t size, int32_t id);
// Starts the decoder that the file's first bytes name (under the manager's lock).
void SpriteAddAsyncKickOffDecompression(SSpriteLoadRequest* request);
// The decoding job's end: frame entries and box into request `id`.
void SpriteAddAsyncDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t id);

// One entry per frame of a decoded strip (frame width = width / frames), cut to
// the frame's pixels with alpha above 0 (page -1 until the texture is made), and
// the box over all frames. A frame with no such pixel gets a 1 x 1 entry at its
// own top-left with zero offsets and takes no part in the box.
void SpriteAsync_FrameEntries(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                              std::vector<ZZTPageEntry>& entries, tagZZRECT& box);
