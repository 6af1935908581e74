// Small encoded images for the decoder tests, made with the image libraries'
// own encoders in memory.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Builds PNG, JPEG and GIF files as byte vectors from raw pixel arrays, and can alter the size a
// finished PNG declares. For PNG and GIF, the library is handed a pointer to the output vector and
// gives it back to PngWrite or GifWrite, which append the encoded bytes as they come. For JPEG,
// libjpeg fills a buffer of its own that is copied into a vector at the end. Pixel rows are
// tightly packed, top row first, and must cover the given width and height.
inline void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void PngFlush(png_structp) {}

// A PNG of the given colour type and depth from packed rows; palette and tRNS optional.
inline Bytes EncodePNG(int width, int height, int type, int depth, const Bytes& rows,
                       const std::vector<png_color>& palette = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    // Writes the chunks that come ahead of the image data, so the palette and tRNS have to be set
    // before it.
    png_write_info(png, info);
    // The row length is taken from the data, so depths below 8 need no special case: 2 rows of 8
    // pixels at depth 1 are 2 bytes, 1 a row. height must not be 0.
    const size_t rowBytes = rows.size() / height;
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(rows.data() + y * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes EncodeRGBAPNG(int width, int height, const Bytes& rgba) {
    return EncodePNG(width, height, PNG_COLOR_TYPE_RGBA, 8, rgba);
}

// Rewrites a PNG's IHDR size (and its CRC).
inline void PatchPNGSize(Bytes& png, uint32_t width, uint32_t height) {
    // PNG integers are big-endian, so the highest byte goes first.
    auto put = [&](size_t at, uint32_t v) {
        png[at] = static_cast<uint8_t>(v >> 24);
        png[at + 1] = static_cast<uint8_t>(v >> 16);
        png[at + 2] = static_cast<uint8_t>(v >> 8);
        png[at + 3] = static_cast<uint8_t>(v);
    };
    put(16, width);
    put(20, height);
    // The CRC covers the 4-byte chunk type at 12 and the 13 data bytes after it, 17 in all, so it
    // is computed once both sizes are in place.
    put(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
}

// A JPEG of 1, 3 or 4 components at the best quality.
inline Bytes EncodeJPEG(int width, int height, int components, const Bytes& samples) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults depend on in_color_space and also set a quality, so this call stands between
    // the two.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(samples.data() + c.next_scanline * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The buffer belongs to the caller once compression has finished, so it is copied and then
    // freed here.
    Bytes out(mem, mem + size);
    free(mem);
    return out;
}

inline int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    // giflib takes a count other than n as a failed write.
    return n;
}

struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<GifColorType> localMap;  // empty: none
    Bytes indices;
    int transparent = -1;
};

// A GIF of the screen size, an optional global map, and its images.
inline Bytes EncodeGIF(int width, int height, const std::vector<GifColorType>& globalMap,
                       const std::vector<GifImage>& images) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    // Selects GIF89a, which control extensions belong to; the header goes out with the screen
    // descriptor, so this comes first.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global =
        globalMap.empty() ? nullptr : GifMakeMapObject(static_cast<int>(globalMap.size()), globalMap.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, global);
    for (const GifImage& image : images) {
        if (image.transparent >= 0) {
            // A graphic control extension: the transparency flag, a delay of 0 in two bytes, and
            // the transparent index. It applies to the image that follows it.
            GifByteType ext[4] = {1, 0, 0, static_cast<GifByteType>(image.transparent)};
            EGifPutExtension(gif, 0xF9, 4, ext);
        }
        ColorMapObject* local = image.localMap.empty()
                                    ? nullptr
                                    : GifMakeMapObject(static_cast<int>(image.localMap.size()), image.localMap.data());
        EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false, local);
        for (int y = 0; y < image.height; ++y)
            EGifPutLine(gif, const_cast<GifByteType*>(image.indices.data() + y * image.width), image.width);
        if (local != nullptr) GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &error);
    if (global != nullptr) GifFreeMapObject(global);
    return out;
}

}  // namespace fixtures
