/*
 * Reads blocks of framebuffer pixels through GL and turns single pixels into script values.
 * ReadPixelsInFormat fetches RGBA, as bytes or floats, and narrows it to the wanted layout in a
 * block the caller owns. ConvertSurfColToRValue decodes one pixel of the same layouts, to a number
 * for the byte and packed formats and to an array of four for the float formats. GR_D3D_GetPixel
 * joins a one-pixel grab with that decoding, so packing and decoding must change together.
 */
#include "graphics/pixel_read.h"

#include "core/array.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "io/buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Larger reads are refused: a read-back block stays well below 2 GB.
constexpr int64_t kMaxReadPixels = int64_t{8192} * 8192;

void SetNumber(RValue& v, double n) {
    v.val = n;
    v.flags = 0;
    v.kind = VALUE_REAL;
}

}  // namespace

uint8_t* ReadPixelsInFormat(int32_t x, int32_t glY, int32_t w, int32_t h, int32_t format) {
    if (!g_GraphicsInitialised || g_GL.ReadPixels == nullptr || w <= 0 || h <= 0) return nullptr;
    // Widening w first keeps the product exact: 65536 x 65536 is 4294967296, which does not fit in
    // 32 bits and could slip past the limit below.
    const int64_t count = static_cast<int64_t>(w) * h;
    if (count > kMaxReadPixels) return nullptr;
    const int64_t bpp = TextureFormatBytesPerPixel(format);
    auto* out = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(count * bpp), true));
    switch (format) {
        case eTextureFormat_A8R8G8B8:
            // RGBA bytes make each row a multiple of four long, so GL's default pack alignment of
            // 4 adds no padding. The narrowing loops below need such tight rows, since they find a
            // pixel by i alone.
            g_GL.ReadPixels(x, glY, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
            return out;
        case eTextureFormat_A4R4G4B4:
        case eTextureFormat_R8:
        case eTextureFormat_R8G8: {
            auto* rgba = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(count * 4), true));
            g_GL.ReadPixels(x, glY, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            for (int64_t i = 0; i < count; ++i) {
                const uint8_t* p = rgba + i * 4;
                if (format == eTextureFormat_R8) {
                    out[i] = p[0];
                } else if (format == eTextureFormat_R8G8) {
                    out[i * 2] = p[0];
                    out[i * 2 + 1] = p[1];
                } else {
                    // Alpha in the top nibble, then red, green and blue.
                    const uint16_t v = static_cast<uint16_t>(((p[3] >> 4) << 12) | ((p[0] >> 4) << 8) |
                                                             ((p[1] >> 4) << 4) | (p[2] >> 4));
                    // RGBA bytes 12 34 56 78 (hex) become 0x7135. The word is stored in native
                    // byte order, which is how ConvertSurfColToRValue loads it again.
                    std::memcpy(out + i * 2, &v, 2);
                }
            }
            VQ_FREE(rgba);
            return out;
        }
        case eTextureFormat_R16F:
        case eTextureFormat_R32F:
        case eTextureFormat_R16G16B16A16F:
        case eTextureFormat_R32G32B32A32F: {
            auto* rgba = static_cast<float*>(VQ_ALLOC(static_cast<size_t>(count * 16), true));
            g_GL.ReadPixels(x, glY, w, h, GL_RGBA, GL_FLOAT, rgba);
            const int32_t channels =
                format == eTextureFormat_R16F || format == eTextureFormat_R32F ? 1 : 4;
            const bool half = format == eTextureFormat_R16F || format == eTextureFormat_R16G16B16A16F;
            for (int64_t i = 0; i < count; ++i)
                for (int32_t c = 0; c < channels; ++c) {
                    const float f = rgba[i * 4 + c];
                    if (half) {
                        const uint16_t hv = float_to_half(f);
                        // The offset counts stored channels, not the four that were read: channel
                        // 1 of pixel 2 lands at (2 * 4 + 1) * 2 = 18 for four halves, while pixel
                        // 2 of a one-channel half format lands at 4.
                        std::memcpy(out + (i * channels + c) * 2, &hv, 2);
                    } else {
                        std::memcpy(out + (i * channels + c) * 4, &f, 4);
                    }
                }
            VQ_FREE(rgba);
            return out;
        }
        default:
            g_GL.ReadPixels(x, glY, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            VQ_FREE(out);
            return nullptr;
    }
}

// Fills from the last index down, so the first store already names the highest index. A count of
// zero still leaves result an array, with no element set.
void CreateArray(RValue& result, int32_t count, const double* values) {
    result.pRefArray = ARRAY_RefAlloc();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (int32_t i = count - 1; i >= 0; --i) {
        RValue n{};
        SetNumber(n, values[i]);
        SET_RValue_Array(&result, &n, nullptr, i);
    }
}

bool ConvertSurfColToRValue(RValue& result, const uint8_t* p, int32_t format) {
    // Setting the number 0 first covers both failure returns, the null pixel and the unknown
    // format; the other cases overwrite it.
    SetNumber(result, 0.0);
    if (p == nullptr) return false;
    switch (format) {
        case eTextureFormat_A8R8G8B8: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            SetNumber(result, static_cast<double>(v));
            return true;
        }
        case eTextureFormat_R16F: {
            uint16_t hv;
            std::memcpy(&hv, p, 2);
            // One-channel floats still give four elements, with zeros after the red value, so
            // scripts see the same array length for each float format.
            const double a[4] = {half_to_float(hv), 0, 0, 0};
            CreateArray(result, 4, a);
            return true;
        }
        case eTextureFormat_R32F: {
            float f;
            std::memcpy(&f, p, 4);
            const double a[4] = {f, 0, 0, 0};
            CreateArray(result, 4, a);
            return true;
        }
        case eTextureFormat_A4R4G4B4: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            // Scales a nibble from 0..15 to 0..255 and drops the fraction. The word 0xF00F has
            // alpha and blue 15, red and green 0, and gives 0xFFFF0000: red ends in the low byte
            // and alpha in the top one.
            auto expand = [](uint32_t n) { return std::min<uint32_t>(static_cast<uint32_t>(n / 15.0 * 255.0), 255); };
            const uint32_t r = expand((v >> 8) & 0xF), g = expand((v >> 4) & 0xF), b = expand(v & 0xF);
            const uint32_t a = expand((v >> 12) & 0xF);
            SetNumber(result, static_cast<double>(r | (g << 8) | (b << 16) | (a << 24)));
            return true;
        }
        case eTextureFormat_R8: SetNumber(result, p[0]); return true;
        case eTextureFormat_R8G8: SetNumber(result, p[0] + p[1] * 256.0); return true;
        case eTextureFormat_R16G16B16A16F: {
            double a[4];
            for (int i = 0; i < 4; ++i) {
                uint16_t hv;
                std::memcpy(&hv, p + i * 2, 2);
                a[i] = half_to_float(hv);
            }
            CreateArray(result, 4, a);
            return true;
        }
        case eTextureFormat_R32G32B32A32F: {
            double a[4];
            for (int i = 0; i < 4; ++i) {
                float f;
                std::memcpy(&f, p + i * 4, 4);
                a[i] = f;
            }
            CreateArray(result, 4, a);
            return true;
        }
        default: return false;
    }
}

bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue& out) {
    int32_t w = 1, h = 1, format = eTextureFormat_A8R8G8B8;
    // The format goes in by address and is read again afterwards, so the decoding follows whatever
    // format the call leaves there.
    uint8_t* p = Graphics::GrabScreenRect(0, 0, x, y, &w, &h, &format);
    if (p == nullptr) {
        SetNumber(out, 0.0);
        return false;
    }
    const bool ok = ConvertSurfColToRValue(out, p, format);
    MemoryManager::Free(p);
    return ok;
}
