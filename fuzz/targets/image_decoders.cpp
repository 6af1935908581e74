// The image decoders from any bytes: the first byte picks the format (PNG,
// JPEG, GIF, the engine's QOI-style images, DDS) and two flags, the rest is
// the encoded image. Each header reader and decoder runs on it, and every
// pixel a decoder answers is read, so a decoder whose image is smaller than the
// size it reports trips the address checker.
#include "fuzz_target.h"
#include "harness.h"

#include "texture/image_decoders.h"

#include <cstdint>

namespace {

unsigned SumPixels(const unsigned char* pixels, int32_t width, int32_t height) {
    unsigned sum = 0;
    if (pixels == nullptr || width <= 0 || height <= 0) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (size_t i = 0; i < bytes; i += 61) sum += pixels[i];
    return sum + pixels[bytes - 1];
}

}  // namespace

VQ_FUZZ_TARGET(image_decoders) {
    fuzz::Setup();
    // Small caps keep every input quick; the decoders' checks are the same.
    g_MaxDecodedImageDimension = 512;
    g_MaxDecodedImagePixels = int64_t{1} << 16;
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t pick = data[0];
    const uint8_t* image = data + 1;
    const auto length = static_cast<int32_t>(size - 1);
    const bool flag = (pick & 0x10) != 0;
    int32_t w = -1, h = -1;
    unsigned sum = 0;
    switch (pick % 5) {
    case 0: {
        ReadPNGFileHeader(image, length, &w, &h, false);
        w = h = -1;
        unsigned char* pixels = ReadPNGFile(image, length, &w, &h, flag);
        sum += SumPixels(pixels, w, h);
        FreePNGFile();
        break;
    }
    case 1: {
        ReadJPEGFileHeader(image, length, &w, &h, false);
        w = h = -1;
        unsigned char* pixels = ReadJPEGFile(image, length, &w, &h, false);
        sum += SumPixels(pixels, w, h);
        FreeJPEGFile(pixels);
        break;
    }
    case 2: {
        ReadGIFFileHeader(image, length, &w, &h, false);
        w = h = -1;
        unsigned char* pixels = ReadGIFFile(image, length, &w, &h, false, flag);
        sum += SumPixels(pixels, w, h);
        FreeGIFFile(pixels);
        break;
    }
    case 3: {
        ReadQOIFFileHeader(image, length, &w, &h, false);
        w = h = -1;
        unsigned char* pixels = ReadQOIFFile(image, length, &w, &h, false);
        sum += SumPixels(pixels, w, h);
        FreeQOIFFile(pixels);
        break;
    }
    default: {
        int32_t mips = 0, format = 0, blockW = 0, blockH = 0;
        ReadDDSFileHeader(image, length, &w, &h, &mips, &format, false, flag ? &blockW : nullptr,
                          flag ? &blockH : nullptr);
        int32_t payload = -1, unused = 0;
        unsigned char* copy = ReadDDSFile(image, length, &payload, &unused, false);
        if (copy != nullptr && payload > 0) sum += copy[0] + copy[payload - 1];
        FreeDDSFile(copy);
        break;
    }
    }
    (void)sum;
    return 0;
}
