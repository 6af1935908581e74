/*
 * Encodes 32-bit pixels to a PNG file through libpng, and separately works out the bounds of a
 * turned rectangle. WritePNG32 does the checks, name resolving, directory, file opening and row
 * pointers first, then hands plain pointers to WriteRows, which runs libpng from header to end.
 * Libpng errors jump back inside WriteRows and come out as false, so the file is closed and the
 * row table released by WritePNG32 either way.
 */
#include "texture/png_writer.h"

#include "core/console.h"
#include "io/file_dirs.h"
#include "io/file_paths.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// png_error does not return: it jumps to the setjmp in WriteRows, so a short write ends the whole
// encode.
void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, "short write");
}
void FlushNothing(png_structp) {}

// The libpng part; its errors come back through longjmp, so nothing here owns
// anything with a destructor.
bool WriteRows(FILE* file, png_bytep* rows, int32_t w, int32_t h) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        dbg_csol->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        dbg_csol->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The pointer itself is volatile because it changes between setjmp and longjmp; an ordinary
    // local would have an indeterminate value in the error branch.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png)) != 0) {
        dbg_csol->Output("%s", stage);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, &WriteToFile, &FlushNothing);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes";
    png_write_image(png, rows);
    stage = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePNG32(const char* name, const void* pixels, int32_t w, int32_t h) {
    if (name == nullptr || pixels == nullptr || w <= 0 || h <= 0) return false;
    ResolvedPath resolved;
    std::string error;
    if (!File_ResolveName(name, true, false, &resolved, &error)) {
        dbg_csol->Output("PNG file name refused: %s\n", error.c_str());
        return false;
    }
    EnsureDirectoryIsCreated(resolved.path.c_str());
    FILE* file = std::fopen(resolved.path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    const auto* base = static_cast<const uint8_t*>(pixels);
    // Offsets are computed in size_t so large images do not overflow 32 bits. With w = 3, row 2
    // starts at byte 2 * 3 * 4 = 24.
    for (int32_t r = 0; r < h; ++r)
        rows[static_cast<size_t>(r)] = const_cast<png_bytep>(base + static_cast<size_t>(r) * static_cast<size_t>(w) * 4);
    const bool ok = WriteRows(file, rows.data(), w, h);
    std::fclose(file);
    return ok;
}

// Turns the corners (0, 0), (right, 0), (0, bottom) and (right, bottom) and keeps their extremes.
// With right 4, bottom 2 and 90 degrees about (0, 0), the box is about left -2, top 0, right 0,
// bottom 4.
tagZZRECT RotateRectAroundOrigin(tagZZRECT rect, float ox, float oy, float angle, double epsilon) {
    if (std::fabs(static_cast<double>(angle)) <= epsilon) return rect;
    const double a = angle * M_PI / 180.0;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float xs[4] = {0.0f, rect.right, 0.0f, rect.right}, ys[4] = {0.0f, 0.0f, rect.bottom, rect.bottom};
    tagZZRECT out{};
    for (int i = 0; i < 4; ++i) {
        const float x = c * (xs[i] - ox) - s * (ys[i] - oy) + ox;
        const float y = s * (xs[i] - ox) + c * (ys[i] - oy) + oy;
        // The first corner seeds the extremes; starting from zero would wrongly pull the origin
        // into every box.
        if (i == 0) {
            out.left = out.right = x;
            out.top = out.bottom = y;
        } else {
            out.left = std::min(out.left, x), out.right = std::max(out.right, x);
            out.top = std::min(out.top, y), out.bottom = std::max(out.bottom, y);
        }
    }
    return out;
}
