// Animated GIFs recorded from surfaces: a table of open GIFs (a script's handle
// is the slot index), each building its frames in memory on a fixed 3-3-2
// palette or a palette quantised per frame, and encoded whole into a byte
// buffer when saved.
#pragma once

#include <cstdint>

// The fixed palette entry of a colour (red in bits 0-7, green 8-15, blue 16-23).
inline int32_t Gif_FixedPaletteIndex(uint32_t colour) {
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return static_cast<int32_t>(((r >> 5) << 5) + ((g >> 5) << 2) + (b >> 6));
}
// The fixed palette's red, green and blue of an entry.
void Gif_FixedPaletteColour(int32_t entry, uint8_t rgb[3]);

// Opens a GIF of the size, with the background colour's palette entry as its
// background index when one is given; the handle, or -1.
int32_t Gif_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background);
// Appends the surface's current contents, read from (x, y), as a frame shown for
// `delay` hundredths of a second. 0 when the frame was handled (also when the
// read-back gave nothing), -1 for a bad handle, a missing surface or a surface
// that is not rgba8.
int32_t Gif_AddSurface(int32_t handle, int32_t surface, int32_t delay, int32_t x, int32_t y, bool quantise);
// Encodes the whole GIF into its buffer and closes the handle. The buffer's
// index, or -1 for a bad handle.
int32_t Gif_Finish(int32_t handle);
// Whether the handle names an open GIF.
bool Gif_IsOpen(int32_t handle);
// The background palette index of an open GIF (-1 for a bad handle).
int32_t Gif_BackgroundIndex(int32_t handle);
// Closes every open GIF without writing it and deletes its buffer (restart).
void Gif_FreeAll();
