/*
 * Turns encoded PNG, JPEG, GIF and QOI-style bytes into RGBA8 blocks from the engine allocator,
 * and splits DDS data into header values and a still compressed payload. The pixel decoders test
 * the claimed size with ImageSizeAllowed before they allocate the image, and a failure comes back
 * as null or false. PNG and JPEG leave their libraries by longjmp, so their working state sits in
 * a struct that the caller cleans up on every path. The asynchronous readers queue a job that runs
 * the same decoders and hands the block to a callback. ReadPNGFile alone keeps its result in a
 * global, which its next call frees.
 */
#include "texture/image_decoders.h"

#include "core/console.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "texture/gl_texture.h"

#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// Longest side accepted, in pixels. It is also given to libpng as its own width and height limit.
int32_t g_MaxDecodedImageDimension = 16384;
// Pixel budget of one image: 1 << 26 is 67108864, so 8192 x 8192 or 16384 x 4096 just fits, while
// 16384 x 16384 is refused although both sides are allowed. At four bytes a pixel the largest
// block is 256 MiB.
int64_t g_MaxDecodedImagePixels = int64_t{1} << 26;
// Divisor for images read with scaling on; 1 keeps the full size. Just the PNG path uses it.
int32_t g_TextureScale = 1;

// The sides are compared first, so the 64-bit product is formed only from two bounded values and
// cannot overflow. Zero and negative sizes are refused.
bool ImageSizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= g_MaxDecodedImageDimension && height <= g_MaxDecodedImageDimension &&
           width * height <= g_MaxDecodedImagePixels;
}

namespace {

// Callers pass sizes that ImageSizeAllowed has accepted, which keeps the product in range.
// ReadGIFFile writes just the pixels its image covers, so the rest keeps what the allocator put
// there.
uint8_t* AllocPixels(int64_t width, int64_t height) {
    return static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(width * height * 4), true));
}

// Marks the size as unknown. Null pointers are accepted here, but the decoders write through both
// pointers without a test when they succeed.
void Fail(int32_t* width, int32_t* height) {
    if (width != nullptr) *width = -1;
    if (height != nullptr) *height = -1;
}

// Little-endian and read byte by byte, so p needs no alignment. The top byte is widened to
// unsigned before the shift because a value of 128 or more would otherwise reach the sign bit of
// an int. The bytes 66 69 6F 71 (hex) give 0x716F6966.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Halves the image for every factor of two of the texture scale.
void ScaleDown(uint8_t* pixels, int32_t* width, int32_t* height) {
    // A scale of 4 halves twice (4, 2), and 5 also halves twice (5, 2), so a scale that is no
    // power of two rounds down. Halving also stops once a side is below 2, which keeps both sides
    // at least 1.
    int32_t s = g_TextureScale;
    while (s >= 2 && *width >= 2 && *height >= 2) {
        auto* p = reinterpret_cast<uint32_t*>(pixels);
        // Source and destination are the same block. The smaller image ends up packed at its start
        // and the allocation keeps its original size.
        HalfTextureRGBA(*width / 2, *height / 2, p, *width, *height, p);
        *width /= 2;
        *height /= 2;
        const bool last = s <= 3;
        s /= 2;
        if (last) break;
    }
}

// ---- PNG ----

struct PngCursor {
    const uint8_t* data;
    size_t length;
    size_t pos;
};

// Everything RunPNG acquires is stored here, in the caller's frame. After a longjmp the locals of
// the function that called setjmp may be indeterminate, while these fields still hold what was
// written, so EndPNG can release them.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    int32_t width = -1, height = -1;
    PngCursor cursor{};
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* c = static_cast<PngCursor*>(png_get_io_ptr(png));
    // pos never exceeds length, so the subtraction cannot wrap. png_error does not return, so the
    // copy below runs only when all n bytes are there.
    if (n > c->length - c->pos) png_error(png, "the data ends inside the image");
    std::memcpy(out, c->data + c->pos, n);
    c->pos += n;
}
// libpng requires an error handler that does not return; this one jumps to the setjmp in RunPNG,
// which then returns false.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Reads the header and, when full, the pixels (RGBA8, engine allocator).
bool RunPNG(PngDecode* d, const void* data, int32_t length, bool full) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        dbg_csol->Output("Not a PNG\n");
        return false;
    }
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngError, &PngWarning);
    if (d->png == nullptr) return false;
    d->info = png_create_info_struct(d->png);
    if (d->info == nullptr) return false;
    // The cursor starts behind the 8 signature bytes tested above; png_set_sig_bytes tells libpng
    // not to expect them again.
    d->cursor = PngCursor{bytes, static_cast<size_t>(length), 8};
    // Errors raised by the libpng calls below land here. Nothing is released at this point: the
    // caller runs EndPNG whatever the result.
    if (setjmp(png_jmpbuf(d->png)) != 0) return false;
    png_set_read_fn(d->png, &d->cursor, &PngRead);
    png_set_user_limits(d->png, static_cast<png_uint_32>(g_MaxDecodedImageDimension),
                        static_cast<png_uint_32>(g_MaxDecodedImageDimension));
    // Caps the memory libpng may allocate for one ancillary chunk at 8 MiB, so a small file cannot
    // ask for a huge one.
    png_set_chunk_malloc_max(d->png, 8u << 20);
    png_set_sig_bytes(d->png, 8);
    png_read_info(d->png, d->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(d->png, d->info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (!ImageSizeAllowed(w, h)) return false;
    d->width = static_cast<int32_t>(w);
    d->height = static_cast<int32_t>(h);
    if (!full) return true;
    // Deflate expands at most about 1032 times: a claimed size the data cannot
    // hold is refused before anything image-sized is allocated.
    const uint64_t raw = (static_cast<uint64_t>(png_get_rowbytes(d->png, d->info)) + 1) * h;
    // The extra byte per row is the PNG filter byte. A 100 x 100 RGBA8 image needs (400 + 1) * 100
    // = 40100 raw bytes; 35 bytes of data allow 35 * 1032 + 4096 = 40216 and pass, 34 allow 39184
    // and are refused.
    if (raw > static_cast<uint64_t>(length) * 1032u + 4096u) return false;
    // The steps from here bring every colour type to four 8-bit channels. Palette expansion also
    // applies a tRNS chunk, so the separate tRNS call skips palettes, and an opaque alpha is added
    // only where neither the colour type nor tRNS supplies one.
    const bool trns = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d->png);
    if ((type == PNG_COLOR_TYPE_GRAY) && depth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
    if (trns && type != PNG_COLOR_TYPE_PALETTE) png_set_tRNS_to_alpha(d->png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d->png);
    if (depth == 16) png_set_strip_16(d->png);
    if (!trns && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE))
        png_set_add_alpha(d->png, 0xFF, PNG_FILLER_AFTER);
    // Has to be set before png_read_update_info, so that png_read_image merges the passes of an
    // interlaced file into the same rows.
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    // The row pointers below assume exactly four bytes a pixel. Any other row size would make
    // libpng write across row or block boundaries, so it ends the decode here.
    if (png_get_rowbytes(d->png, d->info) != static_cast<size_t>(w) * 4) return false;
    d->pixels = AllocPixels(w, h);
    d->rows = static_cast<png_bytep*>(VQ_ALLOC(sizeof(png_bytep) * h, false));
    for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = d->pixels + static_cast<size_t>(y) * w * 4;
    png_read_image(d->png, d->rows);
    return true;
}

// Runs after RunPNG in each case, including after a jump out of it, so every field may still be
// null. The row table is a helper and is always freed; the pixels survive only when keepPixels
// hands them to the caller.
void EndPNG(PngDecode* d, bool keepPixels) {
    if (d->png != nullptr) png_destroy_read_struct(&d->png, d->info != nullptr ? &d->info : nullptr, nullptr);
    if (d->rows != nullptr) VQ_FREE(d->rows);
    d->rows = nullptr;
    if (!keepPixels && d->pixels != nullptr) VQ_FREE(d->pixels);
    if (!keepPixels) d->pixels = nullptr;
}

// Decodes to a block the caller frees.
uint8_t* DecodePNG(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale) {
    PngDecode d;
    // The result doubles as keepPixels: a failed decode frees a half-written block, a good one
    // leaves it for the return below.
    const bool ok = RunPNG(&d, data, length, true);
    EndPNG(&d, ok);
    if (!ok) {
        dbg_csol->Output("ReadPNG :: a PNG error occured\n");
        Fail(width, height);
        return nullptr;
    }
    int32_t w = d.width, h = d.height;
    if (scale) ScaleDown(d.pixels, &w, &h);
    *width = w;
    *height = h;
    return d.pixels;
}

// The block last returned by ReadPNGFile, or null. DecodePNG does not touch it, so asynchronous
// decodes do not disturb it.
uint8_t* g_pPNGPixels = nullptr;

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to pub, and the handlers cast it to
    // JpegError to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg expects error_exit not to return, so control goes back to the setjmp in RunJPEG.
void JpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// A stream that ends early is a failure, not a grey image.
void JpegMessage(j_common_ptr c, int level) {
    // Negative levels are warnings. At the end of the data libjpeg warns and supplies a false end
    // marker, which would leave the missing rows filled in; other warnings are let through and
    // decoding goes on.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
// Replaces the default handler, which prints to stderr.
void JpegOutput(j_common_ptr) {}

struct JpegDecode {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    uint8_t* pixels = nullptr;
    uint8_t* line = nullptr;
    // Set once jpeg_create_decompress has returned, so DecodeJPEG destroys only an object that was
    // really set up.
    bool created = false;
};

bool RunJPEG(JpegDecode* d, const void* data, int32_t length, bool full, int32_t* width, int32_t* height) {
    if (data == nullptr || length <= 0) return false;
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = &JpegErrorExit;
    d->err.pub.emit_message = &JpegMessage;
    d->err.pub.output_message = &JpegOutput;
    // Must come before jpeg_create_decompress, which can itself raise an error through the
    // handlers installed above.
    if (setjmp(d->err.jump) != 0) return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    // Eight bytes per allowed pixel, 512 MiB with the default budget, as libjpeg's working memory
    // limit.
    d->cinfo.mem->max_memory_to_use = static_cast<long>(g_MaxDecodedImagePixels * 8);
    jpeg_mem_src(&d->cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(length));
    int r;
    // A stream may open with tables and no image; the loop then reads on to the next header. If
    // the data ends there, the end-of-data warning jumps out, so the loop cannot spin.
    while ((r = jpeg_read_header(&d->cinfo, FALSE)) == JPEG_HEADER_TABLES_ONLY) {
    }
    if (r != JPEG_HEADER_OK) return false;
    if (!ImageSizeAllowed(d->cinfo.image_width, d->cinfo.image_height)) return false;
    // Works out the output size without starting the decompression, so a header-only call stops
    // before the costly part. The output size is tested separately because it is the one the pixel
    // block is made from.
    jpeg_calc_output_dimensions(&d->cinfo);
    const int32_t w = static_cast<int32_t>(d->cinfo.output_width), h = static_cast<int32_t>(d->cinfo.output_height);
    if (!ImageSizeAllowed(w, h)) return false;
    if (!full) {
        *width = w;
        *height = h;
        return true;
    }
    jpeg_start_decompress(&d->cinfo);
    const int32_t comps = d->cinfo.output_components;
    // libjpeg writes rows of comps bytes a pixel, so each row goes through this buffer and is
    // widened to RGBA below.
    d->line = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(w) * comps, false));
    d->pixels = AllocPixels(w, h);
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const int32_t y = static_cast<int32_t>(d->cinfo.output_scanline);
        JSAMPROW row = d->line;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return false;
        uint8_t* out = d->pixels + static_cast<size_t>(y) * w * 4;
        for (int32_t x = 0; x < w; ++x, out += 4) {
            const uint8_t* in = d->line + static_cast<size_t>(x) * comps;
            if (comps == 1) {
                // Greyscale: the single value is repeated in all three colours, so 90 becomes 90,
                // 90, 90, 255.
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            } else if (comps == 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            } else if (comps == 4) {
                std::memcpy(out, in, 4);
            }
        }
    }
    jpeg_finish_decompress(&d->cinfo);
    *width = w;
    *height = h;
    return true;
}

// With full off, a good header also returns null, so callers have to test *ok and not the pointer.
// The state lives on the heap, which keeps its fields valid across the longjmp in RunJPEG.
uint8_t* DecodeJPEG(const void* data, int32_t length, int32_t* width, int32_t* height, bool full, bool* ok) {
    auto* d = new JpegDecode();
    int32_t w = -1, h = -1;
    *ok = RunJPEG(d, data, length, full, &w, &h);
    // Releases libjpeg's own memory and has to happen before delete d, since cinfo and its error
    // handler lie inside d.
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    if (d->line != nullptr) VQ_FREE(d->line);
    uint8_t* pixels = d->pixels;
    delete d;
    if (!*ok) {
        if (pixels != nullptr) VQ_FREE(pixels);
        Fail(width, height);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

// ---- GIF ----

struct GifCursor {
    const uint8_t* data;
    size_t length;
    size_t pos;
};

int ReadGifData(GifFileType* gif, GifByteType* out, int n) {
    auto* c = static_cast<GifCursor*>(gif->UserData);
    // giflib takes a count other than the requested one as a read error, so a short stream fails
    // at once and is not padded.
    if (n < 0 || static_cast<size_t>(n) > c->length - c->pos) return 0;
    std::memcpy(out, c->data + c->pos, static_cast<size_t>(n));
    c->pos += static_cast<size_t>(n);
    return n;
}

GifFileType* OpenGif(GifCursor* cursor) {
    int error = 0;
    return DGifOpen(cursor, &ReadGifData, &error);
}

// Reads records up to the first image; its indices land in *raster (desc size).
bool ReadFirstGifImage(GifFileType* gif, GifByteType** raster, int32_t* transparent) {
    *transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
            // 0xF9 is the graphic control extension. ext[0] is its length, 4; bit 0 of ext[1] says
            // whether ext[4] names the transparent index. With the bit clear, a value from an
            // earlier extension is kept.
            if (code == 0xF9 && ext != nullptr && ext[0] == 4) *transparent = (ext[1] & 1) != 0 ? ext[4] : *transparent;
            // The remaining sub-blocks must be read to the end, or the next record type would be
            // taken from the middle of the extension.
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
            // The image has its own size, separate from the screen size that ReadGIFFile tests, so
            // it gets its own check before the raster is allocated. If a row then fails, *raster
            // stays set and ReadGIFFile frees it.
            const int32_t w = gif->Image.Width, h = gif->Image.Height;
            if (!ImageSizeAllowed(w, h)) return false;
            *raster = static_cast<GifByteType*>(VQ_ALLOC(static_cast<size_t>(w) * h, true));
            if (gif->Image.Interlace) {
                // Interlaced rows arrive in four passes. With 10 rows they are 0 8, then 4, then 2
                // 6, then 1 3 5 7 9, and each is stored at its final place.
                static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (int32_t y = kStart[pass]; y < h; y += kStep[pass])
                        if (DGifGetLine(gif, *raster + static_cast<size_t>(y) * w, w) == GIF_ERROR) return false;
            } else {
                for (int32_t y = 0; y < h; ++y)
                    if (DGifGetLine(gif, *raster + static_cast<size_t>(y) * w, w) == GIF_ERROR) return false;
            }
            return true;
        } else {
            return false;  // the file ends without an image
        }
    }
}

// Gives each fully transparent pixel the average colour of its visible neighbours, so that
// filtered sampling along an edge does not blend in an unrelated colour. Alpha stays 0, so a
// filled pixel never serves as a source for a later one and working in place does not affect the
// result.
void FillTransparent(uint8_t* p, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p + (static_cast<size_t>(y) * w + x) * 4;
            if (px[3] != 0) continue;
            int32_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const uint8_t* q = p + (static_cast<size_t>(ny) * w + nx) * 4;
                    if (q[3] == 0) continue;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    ++n;
                }
            // With no visible neighbour the pixel keeps its colour, which also avoids a division
            // by zero. Neighbours with red 200 and 100 would give 150.
            if (n == 0) continue;
            px[0] = static_cast<uint8_t>(r / n);
            px[1] = static_cast<uint8_t>(g / n);
            px[2] = static_cast<uint8_t>(b / n);
        }
}

// ---- QOI-style ----

constexpr uint32_t kQOIPlain = 0x716F6966;   // "fioq"
// Same image format with everything behind the first 12 bytes compressed by bzip2.
constexpr uint32_t kQOIPacked = 0x716F7A32;  // "2zoq"
// The most pixels one byte of operation stream can write (a 2-byte long run).
constexpr int64_t kQOIMaxPixelsPerByte = 8224 / 2;

// A two's-complement field of the given width.
int32_t Signed(int32_t value, int32_t bits) {
    // Flipping the sign bit and subtracting it extends the sign. With 2 bits, half is 2: 1 gives
    // 1, 2 gives -2 and 3 gives -1.
    const int32_t half = 1 << (bits - 1);
    return (value ^ half) - half;
}

// Replays operations on a current pixel until count pixels are written. The top bits of the first
// byte choose the operation: table lookup, short or long run, three sizes of channel difference,
// or replaced channels. Differences wrap at 256, so 0 plus -1 gives 255. Data left over after the
// last pixel is ignored.
bool DecodeQOIStream(const uint8_t* in, size_t length, uint8_t* out, int64_t count) {
    uint8_t table[64][4] = {};
    uint8_t px[4] = {0, 0, 0, 255};
    size_t pos = 0;
    int64_t written = 0;
    auto put = [&](int64_t n) {
        // A run longer than the space left is cut, so out never receives more than count pixels.
        if (n > count - written) n = count - written;
        for (int64_t i = 0; i < n; ++i) std::memcpy(out + (written + i) * 4, px, 4);
        written += n;
    };
    // The slot is the XOR of the four channels, low 6 bits. A new colour replaces whatever shared
    // its slot, and lookups depend on every changed pixel being stored. The starting pixel is not
    // stored itself.
    auto store = [&] { std::memcpy(table[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63], px, 4); };
    while (written < count) {
        if (pos >= length) return false;  // the stream ends before the image does
        const uint8_t b1 = in[pos++];
        if ((b1 & 0xC0) == 0x00) {
            std::memcpy(px, table[b1 & 63], 4);
            put(1);
        } else if ((b1 & 0xE0) == 0x40) {
            // Repeats the current pixel 1 to 32 times.
            put(1 + (b1 & 31));
        } else if ((b1 & 0xE0) == 0x60) {
            if (pos >= length) return false;
            // The long run continues where the short one ends: a 13-bit count plus 33, so 33 to
            // 8224 pixels from two bytes. That maximum is the basis of kQOIMaxPixelsPerByte.
            put(33 + (((b1 & 31) << 8) | in[pos++]));
        } else if ((b1 & 0xC0) == 0x80) {
            px[0] = static_cast<uint8_t>(px[0] + Signed((b1 >> 4) & 3, 2));
            px[1] = static_cast<uint8_t>(px[1] + Signed((b1 >> 2) & 3, 2));
            px[2] = static_cast<uint8_t>(px[2] + Signed(b1 & 3, 2));
            store();
            put(1);
        } else if ((b1 & 0xE0) == 0xC0) {
            if (pos >= length) return false;
            const uint8_t b2 = in[pos++];
            px[0] = static_cast<uint8_t>(px[0] + Signed(b1 & 31, 5));
            px[1] = static_cast<uint8_t>(px[1] + Signed(b2 >> 4, 4));
            px[2] = static_cast<uint8_t>(px[2] + Signed(b2 & 15, 4));
            store();
            put(1);
        } else if ((b1 & 0xF0) == 0xE0) {
            if (length - pos < 2) return false;
            const uint8_t b2 = in[pos++], b3 = in[pos++];
            // Four 5-bit differences are packed across three bytes: the first takes 4 bits of b1
            // and the top bit of b2, the third takes the low 2 bits of b2 and the top 3 of b3.
            px[0] = static_cast<uint8_t>(px[0] + Signed(((b1 & 15) << 1) | (b2 >> 7), 5));
            px[1] = static_cast<uint8_t>(px[1] + Signed((b2 >> 2) & 31, 5));
            px[2] = static_cast<uint8_t>(px[2] + Signed(((b2 & 3) << 3) | (b3 >> 5), 5));
            px[3] = static_cast<uint8_t>(px[3] + Signed(b3 & 31, 5));
            store();
            put(1);
        } else {
            // The low four bits mark the channels that follow as whole bytes, bit 3 for the first
            // channel down to bit 0 for alpha. 0xF9 (1001) replaces the first channel and alpha
            // and takes two more bytes.
            for (int bit = 3; bit >= 0; --bit)
                if ((b1 & (1 << bit)) != 0) {
                    if (pos >= length) return false;
                    px[3 - bit] = in[pos++];
                }
            store();
            put(1);
        }
    }
    return true;
}

// ---- asynchronous decoding ----

enum class AsyncKind { PNG, JPEG, GIF, QOI };

// Holds the arguments until the job runs. The encoded data is referenced and not copied, so it
// must stay alive until the callback has been called.
struct AsyncRequest {
    const void* data;
    int32_t length;
    bool scale;
    ImageDecodedCallback callback;
    long user;
    AsyncKind kind;
};

void AsyncDecodeJob(int64_t argument) {
    auto* r = reinterpret_cast<AsyncRequest*>(argument);
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    switch (r->kind) {
        // Calls DecodePNG and not ReadPNGFile, which would free or replace the block in
        // g_pPNGPixels.
        case AsyncKind::PNG: pixels = DecodePNG(r->data, r->length, &w, &h, r->scale); break;
        case AsyncKind::JPEG: pixels = ReadJPEGFile(r->data, r->length, &w, &h, false); break;
        case AsyncKind::GIF: pixels = ReadGIFFile(r->data, r->length, &w, &h, false, true); break;
        case AsyncKind::QOI: pixels = ReadQOIFFile(r->data, r->length, &w, &h, false); break;
    }
    if (pixels == nullptr) w = h = -1;
    // The callback is called for failures too, with null and a size of -1 x -1. The job does not
    // free the pixels, so a delivered block is the callback's to release.
    r->callback(reinterpret_cast<const char*>(pixels), w, h, r->user);
    delete r;
}

bool QueueDecode(AsyncKind kind, const void* data, int32_t length, ImageDecodedCallback callback, long user,
                 int32_t token, bool scale) {
    // A false result means the callback will not be called. A negative length gets past this test,
    // but the decoders refuse it, so it is reported through the callback.
    if (data == nullptr || length == 0 || callback == nullptr || g_pJobMan == nullptr) return false;
    auto* r = new AsyncRequest{data, length, scale, callback, user, kind};
    const int64_t id = g_pJobMan->AddNewJob(&AsyncDecodeJob, nullptr, reinterpret_cast<int64_t>(r), token, nullptr,
                                            0, false);
    // A negative id means the job was not taken, so the request is still owned here and has to be
    // deleted.
    if (id < 0) {
        delete r;
        return false;
    }
    return true;
}

}  // namespace

// ---- PNG ----

unsigned char* ReadPNGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale) {
    // The block from the previous call is freed first, even if this decode then fails, so a caller
    // may hold only one result at a time. Its owner is g_pPNGPixels: release it with FreePNGFile.
    FreePNGFile();
    g_pPNGPixels = DecodePNG(data, length, width, height, scale && g_TextureScale >= 2);
    return g_pPNGPixels;
}

void FreePNGFile() {
    if (g_pPNGPixels != nullptr) VQ_FREE(g_pPNGPixels);
    g_pPNGPixels = nullptr;
}

// Reports the size stored in the file. ReadPNGFile can return a smaller image when scaling is on,
// so a buffer size should come from that call.
bool ReadPNGFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    PngDecode d;
    const bool ok = RunPNG(&d, data, length, false);
    EndPNG(&d, false);
    if (!ok) {
        Fail(width, height);
        return false;
    }
    *width = d.width;
    *height = d.height;
    return true;
}

// Reads just the header of the texture's encoded bytes, which must be PNG. On failure width,
// height and format keep their earlier values.
void getTextureInfo(Texture* texture) {
    PngDecode d;
    const bool ok = RunPNG(&d, texture->encoded, texture->encodedLength, false);
    EndPNG(&d, false);
    if (!ok) {
        dbg_csol->Output("getTextureInfo :: a PNG error occured\n");
        return;
    }
    texture->width = d.width;
    texture->height = d.height;
    texture->format = eTextureFormat_A8R8G8B8;
}

// Box filter: each output pixel is the per-channel average of a 2 x 2 source block. It may run in
// place when the target is no larger than the source, because the four reads come before the write
// and later reads lie beyond it.
void HalfTextureRGBA(int32_t dstW, int32_t dstH, uint32_t* dst, int32_t srcW, int32_t srcH, const uint32_t* src) {
    if (dstW <= 0 || dstH <= 0) return;
    // Source pixels per target pixel in 16.16 fixed point. Going from 5 to 2 columns gives a step
    // of 2.5, so sampling starts at columns 0 and 2.
    const uint32_t stepX = static_cast<uint32_t>((static_cast<uint64_t>(srcW) << 16) / dstW);
    const uint32_t stepY = static_cast<uint32_t>((static_cast<uint64_t>(srcH) << 16) / dstH);
    uint32_t fy = 0;
    for (int32_t i = 0; i < dstH; ++i, fy += stepY) {
        const int32_t y = static_cast<int32_t>(fy >> 16);
        // On the last row or column the neighbour is the pixel itself, so nothing is read outside
        // the source.
        const int32_t y1 = y + 1 < srcH ? y + 1 : y;
        uint32_t fx = 0;
        for (int32_t j = 0; j < dstW; ++j, fx += stepX) {
            const int32_t x = static_cast<int32_t>(fx >> 16);
            const int32_t x1 = x + 1 < srcW ? x + 1 : x;
            const uint32_t a = src[static_cast<size_t>(y) * srcW + x], b = src[static_cast<size_t>(y) * srcW + x1];
            const uint32_t c = src[static_cast<size_t>(y1) * srcW + x], d = src[static_cast<size_t>(y1) * srcW + x1];
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t sum = ((a >> shift) & 255) + ((b >> shift) & 255) + ((c >> shift) & 255) +
                                     ((d >> shift) & 255);
                out |= (sum >> 2) << shift;
            }
            dst[static_cast<size_t>(i) * dstW + j] = out;
        }
    }
}

// ---- JPEG ----

unsigned char* ReadJPEGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    bool ok = false;
    return DecodeJPEG(data, length, width, height, true, &ok);
}

bool ReadJPEGFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    bool ok = false;
    DecodeJPEG(data, length, width, height, false, &ok);
    return ok;
}

void FreeJPEGFile(unsigned char* pixels) {
    if (pixels != nullptr) VQ_FREE(pixels);
}

// ---- GIF ----

unsigned char* ReadGIFFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool,
                           bool fillTransparent) {
    // The size is set to -1 up front, so each early return already reports failure; the real size
    // is written only at the end.
    Fail(width, height);
    if (data == nullptr || length <= 0) return nullptr;
    GifCursor cursor{static_cast<const uint8_t*>(data), static_cast<size_t>(length), 0};
    GifFileType* gif = OpenGif(&cursor);
    if (gif == nullptr) return nullptr;
    // The result has the size of the GIF's logical screen, which may differ from the size of the
    // image placed on it.
    const int32_t w = gif->SWidth, h = gif->SHeight;
    GifByteType* raster = nullptr;
    int32_t transparent = -1;
    if (!ImageSizeAllowed(w, h) || !ReadFirstGifImage(gif, &raster, &transparent)) {
        dbg_csol->Output("ReadGIF :: a GIF error occured\n");
        if (raster != nullptr) VQ_FREE(raster);
        int error = 0;
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    uint8_t* pixels = AllocPixels(w, h);
    // The image's own colour table wins over the global one. Both belong to gif, so the file may
    // be closed only after the loop below. With neither table no pixel is written.
    const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    const int32_t iw = gif->Image.Width, ih = gif->Image.Height, left = gif->Image.Left, top = gif->Image.Top;
    if (map != nullptr) {
        // The image is placed at its offset on the screen and clipped to it;
        // the rest of the screen stays transparent.
        for (int32_t y = 0; y < ih; ++y) {
            const int32_t sy = top + y;
            if (sy < 0 || sy >= h) continue;
            for (int32_t x = 0; x < iw; ++x) {
                const int32_t sx = left + x;
                if (sx < 0 || sx >= w) continue;
                const int32_t index = raster[static_cast<size_t>(y) * iw + x];
                uint8_t* out = pixels + (static_cast<size_t>(sy) * w + sx) * 4;
                // An index beyond the colour table leaves the pixel as allocated and avoids
                // reading past the table.
                if (index >= map->ColorCount) continue;
                out[0] = map->Colors[index].Red;
                out[1] = map->Colors[index].Green;
                out[2] = map->Colors[index].Blue;
                out[3] = index == transparent ? 0 : 255;
            }
        }
    }
    VQ_FREE(raster);
    int error = 0;
    DGifCloseFile(gif, &error);
    if (fillTransparent) FillTransparent(pixels, w, h);
    *width = w;
    *height = h;
    return pixels;
}

// DGifOpen already reads the screen descriptor, so the size is known without going through any
// record.
bool ReadGIFFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    Fail(width, height);
    if (data == nullptr || length <= 0) return false;
    GifCursor cursor{static_cast<const uint8_t*>(data), static_cast<size_t>(length), 0};
    GifFileType* gif = OpenGif(&cursor);
    if (gif == nullptr) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    int error = 0;
    DGifCloseFile(gif, &error);
    return true;
}

void FreeGIFFile(unsigned char* pixels) {
    if (pixels != nullptr) VQ_FREE(pixels);
}

// ---- QOI-style ----

unsigned char* ReadQOIFFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    Fail(width, height);
    const auto* in = static_cast<const uint8_t*>(data);
    // The header is 12 bytes: magic, 16-bit width and height at 4 and 6, and a 32-bit value at 8
    // that the packed form uses as its unpacked length.
    if (in == nullptr || length < 12) return nullptr;
    const uint32_t magic = U32(in);
    if (magic != kQOIPlain && magic != kQOIPacked) return nullptr;
    uint8_t* unpacked = nullptr;
    size_t size = static_cast<size_t>(length);
    if (magic == kQOIPacked) {
        // A plain image takes at most 5 bytes a pixel after its header: a
        // larger unpacked length is refused.
        const uint64_t claimed = U32(in + 8);
        // For a 64 x 64 image the largest accepted length is 12 + 4096 * 5 = 20492. Five bytes is
        // the longest operation, one byte with four replaced channels.
        const int64_t ow = U16(in + 4), oh = U16(in + 6);
        if (!ImageSizeAllowed(ow, oh) || claimed < 12 || claimed > 12 + static_cast<uint64_t>(ow * oh) * 5)
            return nullptr;
        unpacked = static_cast<uint8_t*>(VQ_ALLOC(claimed, false));
        unsigned int destLength = static_cast<unsigned int>(claimed);
        const int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(unpacked), &destLength,
                                                 const_cast<char*>(reinterpret_cast<const char*>(in + 12)),
                                                 static_cast<unsigned int>(length - 12), 1, 0);
        // bzip2 puts the real length into destLength, and this may be less than claimed. At least
        // 12 bytes are needed because the unpacked data begins with a header of its own.
        if (r != BZ_OK || destLength < 12) {
            VQ_FREE(unpacked);
            return nullptr;
        }
        in = unpacked;
        size = destLength;
    }
    // For a packed image these come from the inner header, which need not agree with the outer
    // one, so the size is tested again.
    const int64_t w = U16(in + 4), h = U16(in + 6);
    uint8_t* pixels = nullptr;
    // Cannot wrap: both the plain and the unpacked length are known to be at least 12 here.
    const size_t stream = size - 12;
    // The last test refuses sizes the stream could not fill even with the longest runs. 1024 x
    // 1024 is 1048576 pixels, at 4112 a byte, so at least 256 bytes are needed.
    const bool ok = U32(in) == kQOIPlain && ImageSizeAllowed(w, h) &&
                    w * h <= static_cast<int64_t>(stream) * kQOIMaxPixelsPerByte;
    if (ok) {
        pixels = AllocPixels(w, h);
        if (!DecodeQOIStream(in + 12, stream, pixels, w * h)) {
            VQ_FREE(pixels);
            pixels = nullptr;
        }
    }
    if (unpacked != nullptr) VQ_FREE(unpacked);
    if (pixels == nullptr) return nullptr;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return pixels;
}

bool ReadQOIFFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool) {
    const auto* in = static_cast<const uint8_t*>(data);
    if (in == nullptr || length < 8) {
        Fail(width, height);
        return false;
    }
    *width = U16(in + 4);
    *height = U16(in + 6);
    return true;
}

void FreeQOIFFile(unsigned char* pixels) {
    if (pixels != nullptr) VQ_FREE(pixels);
}

// ---- DDS ----

bool ReadDDSFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                       int32_t* format, bool, int32_t* blockWidth, int32_t* blockHeight) {
    const auto* in = static_cast<const uint8_t*>(data);
    // 128 bytes are the 4-byte magic plus the 124-byte DDS header, whose first field holds its own
    // size.
    if (in == nullptr || length < 128 || U32(in + 4) != 124) return false;
    // The size and mip count are written before the pixel format is examined, so they can change
    // even when the result is false. Any output pointer may be null.
    if (height != nullptr) *height = static_cast<int32_t>(U32(in + 12));
    if (width != nullptr) *width = static_cast<int32_t>(U32(in + 16));
    if (mipCount != nullptr) *mipCount = static_cast<int32_t>(U32(in + 28));
    // The pixel format block must state its size of 32 and carry just the FourCC flag;
    // uncompressed layouts are refused.
    if (U32(in + 76) != 32 || U32(in + 80) != 4) return false;
    const uint32_t fourcc = U32(in + 84);
    // This value marks ASTC data here, with the block size kept in header fields that DDS
    // reserves.
    if (fourcc == 0xFFFFFFFFu) {
        if (format != nullptr) *format = eTextureFormat_ASTC;
        if (blockWidth != nullptr) *blockWidth = static_cast<int32_t>(U32(in + 32));
        if (blockHeight != nullptr) *blockHeight = static_cast<int32_t>(U32(in + 36));
        return true;
    }
    if (fourcc == 0x30315844u) {  // "DX10"
        if (length < 148) return false;
        // 98 is BC7 in the DXGI numbering. For another value *format is left as the caller set it
        // although the result is true, so set it beforehand.
        if (U32(in + 128) == 98 && format != nullptr) *format = eTextureFormat_BC7;
        return true;
    }
    if (fourcc == 0x35545844u) {  // "DXT5"
        if (format != nullptr) *format = eTextureFormat_DXT5;
        return true;
    }
    return false;
}

unsigned char* ReadDDSFile(const void* data, int32_t length, int32_t* size, int32_t*, bool) {
    int32_t format = 0;
    if (!ReadDDSFileHeader(data, length, nullptr, nullptr, nullptr, &format, false, nullptr, nullptr)) return nullptr;
    const auto* in = static_cast<const uint8_t*>(data);
    // The DX10 form has a further 20-byte header in front of the data, hence 148 and not 128.
    const int32_t start = U32(in + 84) == 0x30315844u ? 148 : 128;
    if (length < start) return nullptr;
    const int32_t bytes = length - start;
    // At least one byte is requested, so a file with an empty payload still asks for a real block
    // and is told apart from the null of a refused header. The payload is everything behind the
    // headers, still compressed.
    auto* payload = static_cast<unsigned char*>(VQ_ALLOC(bytes > 0 ? static_cast<size_t>(bytes) : 1, false));
    if (bytes > 0) std::memcpy(payload, in + start, static_cast<size_t>(bytes));
    if (size != nullptr) *size = bytes;
    return payload;
}

void FreeDDSFile(unsigned char* payload) {
    if (payload != nullptr) VQ_FREE(payload);
}

// ---- asynchronous ----

bool ReadPNGFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                      bool scale) {
    // The scale is tested when the request is queued, but ScaleDown reads g_TextureScale again
    // when the job runs.
    return QueueDecode(AsyncKind::PNG, data, length, callback, user, token, scale && g_TextureScale >= 2);
}
bool ReadJPEGFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                       bool) {
    return QueueDecode(AsyncKind::JPEG, data, length, callback, user, token, false);
}
bool ReadGIFFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                      bool) {
    // The job decodes GIFs with transparent filling on, whereas a direct ReadGIFFile call leaves
    // that to the caller.
    return QueueDecode(AsyncKind::GIF, data, length, callback, user, token, false);
}
bool ReadQOIFFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                       bool) {
    return QueueDecode(AsyncKind::QOI, data, length, callback, user, token, false);
}
