/*
 * Creates the GL object behind a Texture record from one of three sources: the CPU pixels when
 * there is no encoded block, pixels the caller has already decoded, or the encoded block itself,
 * whose leading bytes select a loader. The loaders check sizes first and generate a GL name only
 * afterwards, and _CreateTexture turns their answer into the ready or failed state. Size lookup
 * and CPU read-back use the same form test, so all three agree on what the data is. They share the
 * record's flags, size and glName, plus the global cache of bound textures, which has to be told
 * about each new binding.
 */
#include "texture/texture_upload.h"
#include "texture/texture_load.h"


#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/render_targets.h"

#include <algorithm>
#include <cstring>

namespace {

// The 2D ASTC formats have consecutive GL values from this one on, which lets ASTCFormat add a
// table index to it.
constexpr GLenum kGL_ASTC_4x4 = 0x93B0;
constexpr GLenum kGL_PVRTC_4BPP = 0x8C02;

// Assembles the bytes little-endian on any host and without an aligned load, so p may point
// anywhere in a file. The top byte is widened first because shifting a value of 0x80 or more by 24
// would overflow a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t U24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// A power of two has a single bit set, so clearing the lowest set bit leaves zero: 64 & 63 is 0,
// but 96 & 95 is 64. Zero and negative sizes answer false.
bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The form of the encoded data, by its magic word.
enum class DataForm { RAW, GIF, PNG, QOI, JPEG, DDS, ASTC, PVR, Unknown };

// magic receives the first word even when the form is unknown, so the caller can log it; it stays
// 0 when there are fewer than four bytes.
DataForm FormOf(const Texture* t, uint32_t* magic) {
    *magic = 0;
    if (t->encoded == nullptr || t->encodedLength < 4) return DataForm::Unknown;
    const uint32_t m = U32(t->encoded);
    *magic = m;
    if (m == kMagicRAW) return DataForm::RAW;
    if (m == kMagicGIF) return DataForm::GIF;
    if (m == kMagicPNG) return DataForm::PNG;
    if (m == kMagicQOI || m == kMagicQOIZ) return DataForm::QOI;
    // The fourth byte of a JPEG varies, so it is masked off: FF D8 FF E0 reads as 0xE0FFD8FF and
    // leaves 0xFFD8FF.
    if ((m & 0xFFFFFF) == 0xFFD8FF) return DataForm::JPEG;
    if (m == kMagicDDS) return DataForm::DDS;
    if (m == kMagicASTC) return DataForm::ASTC;
    // The mark sits at byte 44, so 48 bytes must exist before it is read. This test comes last, so
    // a form recognised by its first word wins over a chance match here.
    if (t->encodedLength >= 48 && U32(t->encoded + 44) == kMagicPVR) return DataForm::PVR;
    return DataForm::Unknown;
}

// A missing entry point and a null answer both count as unsupported, which makes the callers
// refuse the data instead of uploading it.
bool HasExtension(const char* name) {
    if (g_GL.GetString == nullptr) return false;
    const auto* ext = reinterpret_cast<const char*>(g_GL.GetString(GL_EXTENSIONS));
    return ext != nullptr && std::strstr(ext, name) != nullptr;
}

// Overwrites glName, so an earlier object of the record has to be deleted before this is called.
void GenAndBind(Texture* t) {
    g_GL.GenTextures(1, &t->glName);
    g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
    // The bind above bypasses the per-unit cache. Without clearing the slot, a later bind of the
    // texture remembered there could be skipped while this one is really bound.
    if (g_CurrActiveTexture >= 0 && g_CurrActiveTexture < 8) _pLastTexture[g_CurrActiveTexture] = nullptr;
    SetLastTextureDirty();
}

// eMip_On builds levels unless consultOwnMips is set and the record says its data brings its own.
// eMip_IfWanted builds them only for textures flagged as wanting them and does not look at the
// own-mips flag. Any other mode leaves level 0 alone.
bool MipRule(const Texture* t, int32_t mode, bool consultOwnMips) {
    if (mode == eMip_On) return !consultOwnMips || (t->flags & kTexFlag_OwnMips) == 0;
    return mode == eMip_IfWanted && (t->flags & kTexFlag_WantsMips) != 0;
}

// Level 0 of decoded RGBA8 pixels, and mip levels by the rule.
void UploadRGBA(Texture* t, int32_t mode, const uint8_t* pixels, int32_t w, int32_t h, bool consultOwnMips) {
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->flags |= kTexFlag_Decoded;
    // GenerateMips reads level 0 from pixels and uploads to the bound texture, so the block must
    // still be alive and t still bound here.
    if (MipRule(t, mode, consultOwnMips)) GenerateMips(t, w, h, 4, reinterpret_cast<const char*>(pixels));
}

// The rows follow the order of the GL values, so the row index is the offset: 6x6 is row 4 and
// gives 0x93B0 + 4 = 0x93B4. Reordering rows would upload data under the wrong block size. An
// unlisted size is logged and takes the last row's format.
GLenum ASTCFormat(int32_t bw, int32_t bh) {
    static const int32_t kSizes[14][2] = {{4, 4}, {5, 4}, {5, 5},  {6, 5},  {6, 6},   {8, 5},   {8, 6},
                                          {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    for (int32_t i = 0; i < 14; ++i)
        if (kSizes[i][0] == bw && kSizes[i][1] == bh) return kGL_ASTC_4x4 + static_cast<GLenum>(i);
    dbg_csol->Output("Unknown astc format found\n");
    return kGL_ASTC_4x4 + 13;
}

// Rounds up for a non-negative a and a positive b: 10 pixels in blocks of 4 give (10 + 3) / 4 = 3
// blocks.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

bool RefuseCompressed(const char* what) {
    dbg_csol->Output("Texture upload: %s data cannot be shown on this device\n", what);
    return false;
}

// ---- per-form loaders: true when the GL object holds the image ----

using Decoder = unsigned char* (*)(const void*, int32_t, int32_t*, int32_t*, bool);

// Adapts ReadGIFFile, which takes a sixth argument, to the Decoder signature.
unsigned char* DecodeGIFFilled(const void* d, int32_t l, int32_t* w, int32_t* h, bool s) {
    return ReadGIFFile(d, l, w, h, s, true);
}

// Shared path of GIF, PNG, QOI and JPEG. The size the decoder reports replaces the recorded one,
// and a failed decode returns before the record or GL is touched.
bool LoadDecoded(Texture* t, int32_t mode, Decoder decode, void (*release)(unsigned char*), const char* failure) {
    int32_t w = -1, h = -1;
    // The last argument follows kTexFlag_NoScale here, while _GetCPUSideTextureData passes false
    // for every form.
    unsigned char* pixels = decode(t->encoded, t->encodedLength, &w, &h, (t->flags & kTexFlag_NoScale) == 0);
    if (pixels == nullptr) {
        dbg_csol->Output("%s\n", failure);
        return false;
    }
    // Has to come before GenAndBind; run later, it would replace the new texture as the bound one
    // and the upload would miss its target.
    if (g_UsingGL2) BindBlankTexture();
    t->width = w;
    t->height = h;
    GenAndBind(t);
    UploadRGBA(t, mode, pixels, w, h, false);
    // Given back only after the upload, because the mip levels are computed from these pixels on
    // the CPU.
    release(pixels);
    t->format = eTextureFormat_A8R8G8B8;
    return true;
}

// FreePNGFile takes no pointer, so this drops the argument to fit LoadDecoded's release parameter.
void ReleasePNG(unsigned char*) { FreePNGFile(); }

// The layout is four words (magic, width, height, kind) and then pixels from byte 16. Kind 1 means
// two bytes a pixel; any other value is read as four. The pixels are uploaded straight from the
// encoded block, so there is nothing to release.
bool LoadRAW(Texture* t, int32_t mode) {
    if (t->encodedLength < 16) return false;
    const int64_t w = U32(t->encoded + 4), h = U32(t->encoded + 8);
    const bool kind4444 = U32(t->encoded + 12) == 1;
    const int64_t bpp = kind4444 ? 2 : 4;
    // The size limit is tested first, so the product is only formed for accepted sizes. A 64x64
    // image of kind 1 needs 16 + 64 * 64 * 2 = 8208 bytes; longer data is accepted.
    if (!ImageSizeAllowed(w, h) || 16 + w * h * bpp > t->encodedLength) {
        dbg_csol->Output("Texture upload: RAW image of %lldx%lld does not fit in its %d bytes\n",
                         static_cast<long long>(w), static_cast<long long>(h), t->encodedLength);
        return false;
    }
    t->width = static_cast<int32_t>(w);
    t->height = static_cast<int32_t>(h);
    GenAndBind(t);
    // These pixels skip UploadRGBA because it and GenerateMips work on four bytes a pixel, so this
    // kind gets level 0 only.
    if (kind4444) {
        t->format = eTextureFormat_A4R4G4B4;
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4,
                        t->encoded + 16);
    } else {
        t->format = eTextureFormat_A8R8G8B8;
        UploadRGBA(t, mode, t->encoded + 16, t->width, t->height, true);
    }
    return true;
}

// The size of an ASTC file's blocks, or -1 when its header is unusable.
int64_t ASTCBytes(const uint8_t* p, int32_t length, int32_t* w, int32_t* h, int32_t* bw, int32_t* bh) {
    // The header is 16 bytes: the magic word, three one-byte block dimensions and three 24-bit
    // image dimensions.
    if (length < 16) return -1;
    *bw = p[4];
    *bh = p[5];
    const int32_t bd = p[6];
    *w = static_cast<int32_t>(U24(p + 7));
    *h = static_cast<int32_t>(U24(p + 10));
    const int64_t d = U24(p + 13);
    // A zero block dimension would divide by zero in the sum below.
    if (*bw == 0 || *bh == 0 || bd == 0 || !ImageSizeAllowed(*w, *h) || d == 0) return -1;
    // A block takes 16 bytes whatever its footprint: 100x50 in 8x8 blocks with depth 1 is 13 * 7 *
    // 1 * 16 = 1456 bytes.
    const int64_t bytes = CeilDiv(*w, *bw) * CeilDiv(*h, *bh) * CeilDiv(d, bd) * 16;
    return 16 + bytes <= length ? bytes : -1;
}

// Works on the data passed in, not on t->encoded, so LoadASTCInto can upload a block the record
// does not hold. The header is checked before the extension, so damaged data is reported as such
// on any device.
bool LoadASTC(Texture* t, const uint8_t* data, int32_t length) {
    int32_t w, h, bw, bh;
    const int64_t bytes = ASTCBytes(data, length, &w, &h, &bw, &bh);
    if (bytes < 0) {
        dbg_csol->Output("Texture upload: ASTC data is shorter than its header says\n");
        return false;
    }
    if (!HasExtension("GL_KHR_texture_compression_astc_ldr")) return RefuseCompressed("ASTC");
    GenAndBind(t);
    // GL requires the exact byte count for the size and format, so the computed figure is passed
    // and trailing bytes of the file are left out.
    g_GL.CompressedTexImage2D(GL_TEXTURE_2D, 0, ASTCFormat(bw, bh), w, h, 0, static_cast<GLsizei>(bytes), data + 16);
    t->width = w;
    t->height = h;
    t->format = eTextureFormat_A8R8G8B8;
    return true;
}

bool LoadPVR(Texture* t) {
    if (t->encodedLength < 52) return false;
    // Height is stored before width. At four bits a pixel the image takes w * h / 2 bytes after
    // the 52-byte header: 32768 for 256x256.
    const int64_t h = U32(t->encoded + 4), w = U32(t->encoded + 8);
    if (!ImageSizeAllowed(w, h) || 52 + w * h / 2 > t->encodedLength) {
        dbg_csol->Output("Texture upload: PVR data is shorter than its header says\n");
        return false;
    }
    if (!HasExtension("GL_IMG_texture_compression_pvrtc")) return RefuseCompressed("PVRTC");
    t->width = static_cast<int32_t>(w);
    t->height = static_cast<int32_t>(h);
    t->format = eTextureFormat_A8R8G8B8;
    GenAndBind(t);
    g_GL.CompressedTexImage2D(GL_TEXTURE_2D, 0, kGL_PVRTC_4BPP, t->width, t->height, 0,
                              static_cast<GLsizei>(w * h / 2), t->encoded + 52);
    return true;
}

bool LoadDDS(Texture* t) {
    int32_t w = 0, h = 0, levels = 0, format = eTextureFormat_A8R8G8B8, bw = 0, bh = 0, size = 0;
    // The payload belongs to this function until FreeDDSFile, so the branches below set ok and
    // fall through instead of returning.
    unsigned char* payload = ReadDDSFile(t->encoded, t->encodedLength, &size, nullptr, false);
    if (payload == nullptr) {
        dbg_csol->Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
        return false;
    }
    ReadDDSFileHeader(t->encoded, t->encodedLength, &w, &h, &levels, &format, false, &bw, &bh);
    bool ok = false;
    // Only ASTC payloads are uploaded; other formats are refused with a log line.
    if (format != eTextureFormat_ASTC) {
        ok = RefuseCompressed(format == eTextureFormat_BC7 ? "BC7" : "DXT5");
    } else if (bw <= 0 || bh <= 0 || !ImageSizeAllowed(w, h) || levels < 0 || levels > 32) {
        dbg_csol->Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
    } else if (!HasExtension("GL_KHR_texture_compression_astc_ldr")) {
        ok = RefuseCompressed("ASTC");
    } else {
        // Every level must lie inside the payload.
        int64_t total = 0;
        int64_t lw = w, lh = h;
        // A level count of 0 is treated as one level. For 64x32 in 8x8 blocks with two levels the
        // sum is 8 * 4 * 16 + 4 * 2 * 16 = 640 bytes. CeilDiv keeps a side of 1 at 1.
        for (int32_t i = 0; i < std::max(levels, 1); ++i) {
            total += CeilDiv(lw, bw) * CeilDiv(lh, bh) * 16;
            lw = CeilDiv(lw, 2);
            lh = CeilDiv(lh, 2);
        }
        if (total > size) {
            dbg_csol->Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
        } else {
            GenAndBind(t);
            const GLenum glFormat = ASTCFormat(bw, bh);
            int64_t pos = 0;
            lw = w;
            lh = h;
            // Repeats the walk that produced total; the two must stay in step, or pos could run
            // past the payload.
            for (int32_t i = 0; i < std::max(levels, 1); ++i) {
                const int64_t bytes = CeilDiv(lw, bw) * CeilDiv(lh, bh) * 16;
                g_GL.CompressedTexImage2D(GL_TEXTURE_2D, i, glFormat, static_cast<GLsizei>(lw),
                                          static_cast<GLsizei>(lh), 0, static_cast<GLsizei>(bytes), payload + pos);
                pos += bytes;
                lw = CeilDiv(lw, 2);
                lh = CeilDiv(lh, 2);
            }
            t->width = w;
            t->height = h;
            ok = true;
        }
    }
    FreeDDSFile(payload);
    return ok;
}

}  // namespace

// Both images are tightly packed RGBA8, and dst must hold the new size times four bytes. An odd
// side drops its last row or column: a width of 5 gives 2, made from columns 0 to 3. At least one
// side must be greater than 1, since the pair branch reads two pixels for each one it writes.
void MakeMipLevel(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int32_t* newW, int32_t* newH) {
    const int32_t nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    if (w > 1 && h > 1) {
        for (int32_t y = 0; y < nh; ++y) {
            const uint8_t* r0 = src + static_cast<size_t>(2 * y) * w * 4;
            const uint8_t* r1 = r0 + static_cast<size_t>(w) * 4;
            uint8_t* out = dst + static_cast<size_t>(y) * nw * 4;
            // The average rounds down: 10, 20, 30 and 41 sum to 101, and 101 >> 2 is 25.
            for (int32_t x = 0; x < nw; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    out[x * 4 + c] = static_cast<uint8_t>(
                        (r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c]) >> 2);
        }
    } else {
        // One side is 1: pairs along the other.
        const int32_t n = nw * nh;
        // With one side at 1 the pixels of a pair are adjacent in memory in either direction, so a
        // row and a column share this loop. A 1x8 column gives n = 4.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t c = 0; c < 4; ++c)
                dst[i * 4 + c] = static_cast<uint8_t>((src[8 * i + c] + src[8 * i + 4 + c]) >> 1);
    }
    *newW = nw;
    *newH = nh;
}

// Uploads to whatever is bound to GL_TEXTURE_2D, which must be t. Two scratch blocks swap roles,
// each level being the source of the next, so the caller's pixels are only read. The unnamed
// argument is not consulted: four bytes a pixel are assumed.
void GenerateMips(Texture* t, int32_t width, int32_t height, int32_t, const char* pixels) {
    if (width > 1 || height > 1) {
        // Sized for level 1, the largest level either block has to hold.
        const size_t bytes = static_cast<size_t>(std::max(width / 2, 1)) * std::max(height / 2, 1) * 4;
        auto* a = static_cast<uint8_t*>(VQ_ALLOC(bytes, false));
        auto* b = static_cast<uint8_t*>(VQ_ALLOC(bytes, false));
        const auto* src = reinterpret_cast<const uint8_t*>(pixels);
        uint8_t* dst = a;
        int32_t w = width, h = height, level = 0;
        // Runs down to 1x1, so the chain is complete: 8x2 gives 4x1, 2x1 and 1x1 as levels 1 to 3.
        while (w > 1 || h > 1) {
            int32_t nw, nh;
            MakeMipLevel(src, w, h, dst, &nw, &nh);
            g_GL.TexImage2D(GL_TEXTURE_2D, ++level, GL_RGBA, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
            src = dst;
            dst = dst == a ? b : a;
            w = nw;
            h = nh;
        }
        VQ_FREE(a);
        VQ_FREE(b);
    }
    // Also set for a 1x1 image, whose level 0 is already the whole chain.
    t->flags |= kTexFlag_HasMips;
}

// The first word is not compared, so the caller decides that the data is ASTC. Failure is reported
// through decodeFailed alone.
void LoadASTCInto(Texture* t, const unsigned char* data, int32_t length) {
    if (data == nullptr || length <= 0 || !g_GraphicsInitialised) {
        t->decodeFailed = true;
        return;
    }
    if (!LoadASTC(t, data, length)) {
        t->decodeFailed = true;
        return;
    }
    if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= kTexFlag_NonPow2;
}

void _CreateTexture(Texture* t, bool bindBlank, int32_t mode, const char* pixels, int32_t width, int32_t height) {
    // Returning here marks the record neither ready nor failed, so it can still be created once
    // the device is up.
    if (t == nullptr || !g_GraphicsInitialised || g_GL.GenTextures == nullptr) return;
    // The blank texture is excluded so that it is not bound as a stand-by while it is itself being
    // created.
    if (bindBlank && g_UsingGL2 && t != g_pBlankTexture) BindBlankTexture();
    // Rows are tightly packed. Under GL's default alignment of 4, a row of three 2-byte pixels
    // would be read as 8 bytes instead of 6.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint internal;
    GLenum format, type;
    ConvertTexFormat(t->format, &internal, &format, &type);
    bool ok = true;
    if (t->encoded == nullptr) {
        GenAndBind(t);
        if (t->cpuPixels != nullptr) {
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, format, type, t->cpuPixels);
            // Mip averaging needs four bytes a pixel, so other formats get level 0 only.
            if (t->format == eTextureFormat_A8R8G8B8) {
                t->flags |= kTexFlag_Decoded;
                if (MipRule(t, mode, true)) GenerateMips(t, t->width, t->height, 4, reinterpret_cast<char*>(t->cpuPixels));
            }
        } else {
            // A null pointer reserves storage without filling it; the render target's framebuffer
            // is set up only once that storage exists.
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, format, type, nullptr);
            if ((t->flags & kTexFlag_RenderTarget) != 0) _SetupRenderTargetFBO(t, t->width, t->height);
        }
    } else if (pixels != nullptr) {
        // The caller's size replaces the recorded one, since the upload has to match the pixels
        // actually supplied.
        t->width = width;
        t->height = height;
        t->format = eTextureFormat_A8R8G8B8;
        GenAndBind(t);
        UploadRGBA(t, mode, reinterpret_cast<const uint8_t*>(pixels), width, height, true);
    } else {
        uint32_t magic = 0;
        switch (FormOf(t, &magic)) {
            case DataForm::RAW: ok = LoadRAW(t, mode); break;
            case DataForm::GIF:
                ok = LoadDecoded(t, mode, &DecodeGIFFilled, &FreeGIFFile, "LoadTextureFromGIF :: a GIF error occured");
                break;
            case DataForm::PNG:
                ok = LoadDecoded(t, mode, &ReadPNGFile, &ReleasePNG, "LoadTextureFromPNG :: a PNG error occured");
                break;
            case DataForm::QOI:
                ok = LoadDecoded(t, mode, &ReadQOIFFile, &FreeQOIFFile, "LoadTextureFromQOIF :: a QOIF error occured");
                break;
            case DataForm::JPEG:
                ok = LoadDecoded(t, mode, &ReadJPEGFile, &FreeJPEGFile, "LoadTextureFromJPEG :: a JPEG error occured");
                break;
            case DataForm::DDS: ok = LoadDDS(t); break;
            case DataForm::ASTC: ok = LoadASTC(t, t->encoded, t->encodedLength); break;
            case DataForm::PVR: ok = LoadPVR(t); break;
            case DataForm::Unknown:
                dbg_csol->Output("FAILED: Unknown texture format. %08x\n", magic);
                ok = false;
                break;
        }
    }
    if (ok) {
        // The flag keeps the debug message and the recount from being repeated when a texture that
        // is already ready is created again.
        if ((t->flags & kTexFlag_Ready) == 0) {
            t->flags |= kTexFlag_Ready;
            if (g_TextureDebugMessages != 0) TextureDebugReady(t);
            GR_Refresh_Texture_Status(t->id);
        }
    } else {
        // Reported once above; the texture stays without a GL object and is not
        // tried again.
        if (t->glName != kNoGLName) {
            g_GL.DeleteTextures(1, &t->glName);
            t->glName = kNoGLName;
        }
        t->decodeFailed = true;
    }
    if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= kTexFlag_NonPow2;
    // GL keeps sampling parameters per object and a new object starts with defaults, so what was
    // sent for an earlier one no longer counts.
    t->forceParams = true;
    t->paramSerial = -1;
}

// Reads headers without creating a GL object. Short RAW, ASTC or PVR data and unknown data leave
// the record unchanged, while an unreadable GIF, JPEG or QOI header keeps the old size but still
// sets the format.
void _SetTextureInfo(Texture* t) {
    uint32_t magic = 0;
    int32_t w = -1, h = -1;
    switch (FormOf(t, &magic)) {
        case DataForm::RAW:
            if (t->encodedLength < 16) return;
            // Clamped because an unsigned size such as 0x80000000 would turn negative in the
            // record; the real size check is made in LoadRAW.
            t->width = static_cast<int32_t>(std::min<uint32_t>(U32(t->encoded + 4), INT32_MAX));
            t->height = static_cast<int32_t>(std::min<uint32_t>(U32(t->encoded + 8), INT32_MAX));
            t->format = U32(t->encoded + 12) == 1 ? eTextureFormat_A4R4G4B4 : eTextureFormat_A8R8G8B8;
            return;
        case DataForm::GIF:
            if (ReadGIFFileHeader(t->encoded, t->encodedLength, &w, &h, false)) t->width = w, t->height = h;
            t->format = eTextureFormat_A8R8G8B8;
            return;
        case DataForm::JPEG:
            if (ReadJPEGFileHeader(t->encoded, t->encodedLength, &w, &h, false)) t->width = w, t->height = h;
            t->format = eTextureFormat_A8R8G8B8;
            return;
        case DataForm::QOI:
            if (ReadQOIFFileHeader(t->encoded, t->encodedLength, &w, &h, false)) t->width = w, t->height = h;
            t->format = eTextureFormat_A8R8G8B8;
            return;
        case DataForm::PNG: getTextureInfo(t); return;
        case DataForm::DDS: {
            int32_t levels = 1, format = eTextureFormat_A8R8G8B8;
            if (ReadDDSFileHeader(t->encoded, t->encodedLength, &w, &h, &levels, &format, false, nullptr, nullptr)) {
                t->width = w;
                t->height = h;
                t->format = format;
                t->mipCount = 1;
                if (levels > 1) {
                    t->mipCount = levels;
                    // MipRule consults this flag when pre-decoded pixels are uploaded for the
                    // record, so eMip_On then builds no levels.
                    t->flags |= kTexFlag_OwnMips;
                }
            }
            return;
        }
        case DataForm::ASTC:
            if (t->encodedLength < 16) return;
            // A 24-bit value is at most 16777215, so no clamp is needed.
            t->width = static_cast<int32_t>(U24(t->encoded + 7));
            t->height = static_cast<int32_t>(U24(t->encoded + 10));
            t->format = eTextureFormat_A8R8G8B8;
            return;
        case DataForm::PVR:
            if (t->encodedLength < 52) return;
            t->height = static_cast<int32_t>(std::min<uint32_t>(U32(t->encoded + 4), INT32_MAX));
            t->width = static_cast<int32_t>(std::min<uint32_t>(U32(t->encoded + 8), INT32_MAX));
            t->format = eTextureFormat_A8R8G8B8;
            return;
        case DataForm::Unknown: return;
    }
}

namespace {

// A decoded image is only of use at the size its texture records: the readers
// of these pixels index them by the texture's width and height. One of another
// size (a header that disagrees with the image inside) is given back.
unsigned char* OfRecordedSize(const Texture* t, unsigned char* pixels, int32_t w, int32_t h, bool& png, bool& qoif,
                              bool& gif, bool& jpeg) {
    // Null is tested first, so the size is not looked at after a failed decode.
    if (pixels == nullptr || (w == t->width && h == t->height)) return pixels;
    dbg_csol->Output("Texture image is %dx%d where its texture records %dx%d: not used\n", w, h, t->width, t->height);
    if (png) FreePNGFile();
    if (qoif) FreeQOIFFile(pixels);
    if (gif) FreeGIFFile(pixels);
    if (jpeg) FreeJPEGFile(pixels);
    // The block is already freed, so the flags are cleared to keep the caller from releasing it
    // again.
    png = qoif = gif = jpeg = false;
    return nullptr;
}

}  // namespace

// With all flags false the result points into the record's own memory and must not be freed; a
// decoded image sets exactly one flag.
unsigned char* _GetCPUSideTextureData(Texture* t, bool& png, bool& qoif, bool& gif, bool& jpeg) {
    png = qoif = gif = jpeg = false;
    if (t == nullptr) return nullptr;
    if (t->encoded == nullptr) return t->cpuPixels;
    uint32_t magic = 0;
    int32_t w, h;
    unsigned char* out = nullptr;
    switch (FormOf(t, &magic)) {
        case DataForm::RAW: {
            // Kind 1 holds two bytes a pixel and cannot be handed out as RGBA8, so it answers
            // null.
            if (t->encodedLength < 16 || U32(t->encoded + 12) == 1) return nullptr;
            const int64_t rw = U32(t->encoded + 4), rh = U32(t->encoded + 8);
            if (!ImageSizeAllowed(rw, rh) || 16 + rw * rh * 4 > t->encodedLength) return nullptr;
            return t->encoded + 16;
        }
        case DataForm::GIF:
            out = ReadGIFFile(t->encoded, t->encodedLength, &w, &h, false, true);
            // Set before the size test, because OfRecordedSize picks the release call by these
            // flags.
            gif = out != nullptr;
            return OfRecordedSize(t, out, w, h, png, qoif, gif, jpeg);
        case DataForm::PNG:
            out = ReadPNGFile(t->encoded, t->encodedLength, &w, &h, false);
            png = out != nullptr;
            return OfRecordedSize(t, out, w, h, png, qoif, gif, jpeg);
        case DataForm::QOI:
            out = ReadQOIFFile(t->encoded, t->encodedLength, &w, &h, false);
            qoif = out != nullptr;
            return OfRecordedSize(t, out, w, h, png, qoif, gif, jpeg);
        case DataForm::JPEG:
            out = ReadJPEGFile(t->encoded, t->encodedLength, &w, &h, false);
            jpeg = out != nullptr;
            return OfRecordedSize(t, out, w, h, png, qoif, gif, jpeg);
        case DataForm::PVR: return nullptr;
        default: dbg_csol->Output("FAILED\n"); return nullptr;
    }
}
