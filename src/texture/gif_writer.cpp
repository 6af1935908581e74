/*
 * Collects frames in giflib records held in a slot table and encodes them into byte buffers.
 * Opening creates a growing buffer and a record whose user data is that buffer's index; adding a
 * surface appends a frame to the record's SavedImages. No image data is encoded until Gif_Finish,
 * where CloseGif runs EGifSpew and giflib hands its output to WriteGif. A null slot is free for
 * reuse, and the buffer index has to be read from a record before CloseGif releases it.
 */
#include "texture/gif_writer.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "io/buffer_table.h"
#include "texture/gif_quantiser.h"
#include "texture/gl_texture.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

std::vector<GifFileType*> g_GifFiles;
// The size of the table, free slots included, not the number of open GIFs.
int32_t g_GifCount = 0;
int giferror = 0;

namespace {

constexpr int kBufferStart = 16384;

// While set, encoded bytes are dropped (closing GIFs at restart).
bool s_discardWrites = false;

// giflib's writer: appends the bytes to the buffer named by the user data. No
// script error may cross back into giflib, so a missing buffer is a short write.
int WriteGif(GifFileType* gif, const GifByteType* bytes, int count) {
    if (s_discardWrites) return count;
    // The user data is the index itself cast to a pointer, and must not be dereferenced.
    const int handle = static_cast<int>(reinterpret_cast<intptr_t>(gif->UserData));
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr || count < 0) return 0;
    return b->WriteArray(1, bytes, count) == 0 ? count : 0;
}

GifFileType* Slot(int32_t handle) {
    if (handle < 0 || handle >= g_GifCount) return nullptr;
    return g_GifFiles[static_cast<size_t>(handle)];
}

int32_t BufferOf(const GifFileType* gif) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData)); }

std::vector<GifColorType> FixedPalette() {
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i) {
        uint8_t rgb[3];
        Gif_FixedPaletteColour(i, rgb);
        colours[static_cast<size_t>(i)] = GifColorType{rgb[0], rgb[1], rgb[2]};
    }
    return colours;
}

// The parts of a frame that GifMakeSavedImage copies into the GIF.
struct FrameParts {
    ColorMapObject* map = nullptr;
    // False while the map is the GIF's own palette, which later frames and the encoder still need.
    bool ownsMap = false;
    std::vector<GifByteType> raster;
    ~FrameParts() {
        if (ownsMap) GifFreeMapObject(map);
    }
};

// Closing a GIF (after writing it, or not) frees the record but not its frames:
// they are freed here, once the record is gone.
void CloseGif(GifFileType* gif, bool write) {
    // A local record that carries just the frame array and its count, so that GifFreeSavedImages
    // can work after the real record is gone.
    GifFileType frames{};
    frames.SavedImages = gif->SavedImages;
    frames.ImageCount = gif->ImageCount;
    gif->SavedImages = nullptr;
    bool closed = false;
    if (write) {
        // Frames are read by the encoder: hand them back for the write. Writing the
        // screen descriptor replaces the record's palette by a copy (which the
        // close frees), so the palette given at open is freed here.
        ColorMapObject* palette = gif->SColorMap;
        gif->SavedImages = frames.SavedImages;
        // A successful EGifSpew also closes and frees the record, so gif must not be touched after
        // it.
        closed = EGifSpew(gif) == GIF_OK;
        if (closed) {
            GifFreeMapObject(palette);
        } else {
            // The frames are detached again so that the close below cannot reach them. If the
            // palette was not yet replaced, that close frees it; otherwise it is freed here.
            gif->SavedImages = nullptr;
            if (gif->SColorMap != palette) GifFreeMapObject(palette);
        }
    }
    if (!closed) {
        // A failed write leaves the record open: close it, writing nothing more.
        s_discardWrites = true;
        gif->ImageCount = 0;
        EGifCloseFile(gif, nullptr);
        s_discardWrites = false;
    }
    GifFreeSavedImages(&frames);
}

// The looping block, its continuation and the delay, on a frame of the GIF.
bool AddExtensions(SavedImage* frame, int32_t delay) {
    unsigned char loop[] = "NETSCAPE2.0";
    // The first byte is the sub-block's identifier and the next two are the repeat count, low byte
    // first, where 0 means repeat without end.
    unsigned char loopCount[3] = {1, 0, 0};
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    EGifGCBToExtension(&gcb, control);
    int& n = frame->ExtensionBlockCount;
    ExtensionBlock*& blocks = frame->ExtensionBlocks;
    // The continuation belongs to the application block and has to follow it directly. The chain
    // stops at the first failure, leaving the blocks already added on the frame.
    return GifAddExtensionBlock(&n, &blocks, APPLICATION_EXT_FUNC_CODE, 11, loop) == GIF_OK &&
           GifAddExtensionBlock(&n, &blocks, CONTINUE_EXT_FUNC_CODE, 3, loopCount) == GIF_OK &&
           GifAddExtensionBlock(&n, &blocks, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
}

struct PixelsFree {
    void operator()(uint8_t* p) const { MemoryManager::Free(p); }
};

}  // namespace

// Splits the entry into 3 bits of red, 3 of green and 2 of blue and takes the middle of each
// range. Entry 255 gives 239, 239, 223 and entry 0 gives 15, 15, 31, so pure white and black are
// not in the palette. Gif_FixedPaletteIndex maps the results back to the same entry.
void Gif_FixedPaletteColour(int32_t entry, uint8_t rgb[3]) {
    const int32_t r = (entry >> 5) & 7, g = (entry >> 2) & 7, b = entry & 3;
    rgb[0] = static_cast<uint8_t>((r * 2 + 1) * 255 / 16);
    rgb[1] = static_cast<uint8_t>((g * 2 + 1) * 255 / 16);
    rgb[2] = static_cast<uint8_t>((b * 2 + 1) * 255 / 8);
}

// Takes the lowest free slot, or doubles the table: with 4 slots in use, the new GIF gets slot 4
// and the table grows to 8. The slot is filled at the very end, so a failure on the way leaves it
// free.
int32_t Gif_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background) {
    int32_t slot = -1;
    for (int32_t i = 0; i < g_GifCount; ++i)
        if (g_GifFiles[static_cast<size_t>(i)] == nullptr) {
            slot = i;
            break;
        }
    if (slot < 0) {
        slot = g_GifCount;
        g_GifCount = g_GifCount == 0 ? 1 : g_GifCount * 2;
        g_GifFiles.resize(static_cast<size_t>(g_GifCount), nullptr);
    }
    const int buffer = CreateBuffer(kBufferStart, eBuffer_Format_Grow, 1);
    if (GetIBuffer(buffer) == nullptr) return -1;
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), WriteGif, &giferror);
    if (gif == nullptr) {
        FreeIBuffer(buffer);
        return -1;
    }
    const std::vector<GifColorType> palette = FixedPalette();
    gif->SColorMap = GifMakeMapObject(256, palette.data());
    if (gif->SColorMap == nullptr) {
        // Closing can still write through WriteGif, so the buffer is freed after it.
        EGifCloseFile(gif, nullptr);
        FreeIBuffer(buffer);
        return -1;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = hasBackground ? Gif_FixedPaletteIndex(background) : 0;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    g_GifFiles[static_cast<size_t>(slot)] = gif;
    return slot;
}

// Builds a frame of the whole canvas in local storage and lets giflib copy it into the record. The
// canvas size, not the surface's, sets the loops, and x and y may be negative.
int32_t Gif_AddSurface(int32_t handle, int32_t surface, int32_t delay, int32_t x, int32_t y, bool quantise) {
    GifFileType* gif = Slot(handle);
    if (gif == nullptr || !GR_Surface_Exists(surface)) return -1;
    Texture* texture = GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface));
    if (texture == nullptr) return -1;
    if (texture->format != eTextureFormat_A8R8G8B8) {
        dbg_csol->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                         GetSurfaceFormatName(texture->format), GetSurfaceFormatName(eTextureFormat_A8R8G8B8));
        return -1;
    }
    const int32_t width = gif->SWidth, height = gif->SHeight;
    const size_t count = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;

    FrameParts f;
    if (quantise) {
        f.map = GifMakeMapObject(256, nullptr);
        f.ownsMap = true;
    } else {
        f.map = gif->SColorMap;
    }
    if (f.map == nullptr) return -1;
    // With the fixed palette, canvas pixels that fall outside the surface keep this background
    // index.
    f.raster.assign(count, static_cast<GifByteType>(gif->SBackGroundColor));

    const int32_t sw = GR_Surface_Get_Width(surface), sh = GR_Surface_Get_Height(surface);
    std::unique_ptr<uint8_t, PixelsFree> pixels(Graphics::Surface_GrabRect(texture, 0, 0, sw, sh));
    if (pixels == nullptr) return 0;
    // Reads the surface pixel under canvas position (i, j). Outside the surface it returns false
    // and leaves the output as it was; the 64-bit sums keep a large x or y from overflowing.
    auto source = [&](int32_t i, int32_t j, uint32_t* out) {
        const int64_t sx = static_cast<int64_t>(x) + i, sy = static_cast<int64_t>(y) + j;
        if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return false;
        std::memcpy(out, pixels.get() + (sy * sw + sx) * 4, 4);
        return true;
    };

    if (!quantise) {
        for (int32_t j = 0; j < height; ++j)
            for (int32_t i = 0; i < width; ++i) {
                uint32_t p;
                if (source(i, j, &p))
                    f.raster[static_cast<size_t>(j) * width + i] = static_cast<GifByteType>(Gif_FixedPaletteIndex(p));
            }
    } else {
        // Positions outside the surface stay 0, so they are quantised as black rather than given
        // the background index.
        std::vector<uint32_t> frame(count, 0);
        for (int32_t j = 0; j < height; ++j)
            for (int32_t i = 0; i < width; ++i) source(i, j, &frame[static_cast<size_t>(j) * width + i]);
        GifQuantiser q(frame.data(), static_cast<int32_t>(count), 30);
        q.Run();
        for (int k = 0; k < 256; ++k) {
            const int32_t* e = q.Entry(k);
            // Entries are stored blue, green, red, while giflib's colour is red, green, blue.
            f.map->Colors[k] = GifColorType{static_cast<GifByteType>(e[2]), static_cast<GifByteType>(e[1]),
                                            static_cast<GifByteType>(e[0])};
        }
        for (size_t k = 0; k < count; ++k) {
            const uint32_t p = frame[k];
            // Search returns the sorted position, which is the same k that filled the colour map
            // above.
            f.raster[k] = static_cast<GifByteType>(q.Search((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
    }
    pixels.reset();

    SavedImage image{};
    image.ImageDesc.Left = 0;
    image.ImageDesc.Top = 0;
    image.ImageDesc.Width = width;
    image.ImageDesc.Height = height;
    image.ImageDesc.Interlace = false;
    image.ImageDesc.ColorMap = f.map;
    image.RasterBits = f.raster.data();
    SavedImage* frame = GifMakeSavedImage(gif, &image);
    if (frame == nullptr) return -1;
    if (!AddExtensions(frame, delay)) {
        // Dropped: the frame's raster is taken away, which the encoder skips.
        std::free(frame->RasterBits);
        frame->RasterBits = nullptr;
        return -1;
    }
    return 0;
}

int32_t Gif_Finish(int32_t handle) {
    GifFileType* gif = Slot(handle);
    if (gif == nullptr) return -1;
    const int32_t buffer = BufferOf(gif);
    g_GifFiles[static_cast<size_t>(handle)] = nullptr;
    CloseGif(gif, true);
    return buffer;
}

bool Gif_IsOpen(int32_t handle) { return Slot(handle) != nullptr; }

int32_t Gif_BackgroundIndex(int32_t handle) {
    const GifFileType* gif = Slot(handle);
    return gif != nullptr ? gif->SBackGroundColor : -1;
}

void Gif_FreeAll() {
    for (GifFileType*& gif : g_GifFiles) {
        if (gif == nullptr) continue;
        const int32_t buffer = BufferOf(gif);
        CloseGif(gif, false);
        FreeIBuffer(buffer);
        gif = nullptr;
    }
    g_GifFiles.clear();
    g_GifCount = 0;
}
