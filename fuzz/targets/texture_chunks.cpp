// The texture-page entry and texture chunks read from any bytes: the input is
// the game data image, whose first word (where "FORM" would be) gives the
// offset of the page-entry chunk's payload and whose second word that of the
// texture chunk's (0: none); each payload runs to the end of the input. Every
// texture made is then decoded as the CPU readers decode it, and its pixels are
// read for the size its header gave, so data whose header and image disagree
// trips the address checker.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "runner/game_file.h"
#include "runner/texture_chunks.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_table.h"
#include "texture/texture_upload.h"

#include <cstring>
#include <vector>

namespace {

unsigned ReadDecoded(Texture* t) {
    bool png = false, qoif = false, gif = false, jpeg = false;
    unsigned char* pixels = _GetCPUSideTextureData(t, png, qoif, gif, jpeg);
    unsigned sum = 0;
    if (pixels != nullptr && t->encoded != nullptr && ImageSizeAllowed(t->width, t->height)) {
        const size_t bytes = static_cast<size_t>(t->width) * static_cast<size_t>(t->height) * 4;
        for (size_t i = 0; i < bytes; i += 61) sum += pixels[i];
        sum += pixels[bytes - 1];
    }
    if (png) FreePNGFile();
    if (qoif) FreeQOIFFile(pixels);
    if (gif) FreeGIFFile(pixels);
    if (jpeg) FreeJPEGFile(pixels);
    return sum;
}

}  // namespace

VQ_FUZZ_TARGET(texture_chunks) {
    fuzz::Setup();
    g_MaxDecodedImageDimension = 512;
    g_MaxDecodedImagePixels = int64_t{1} << 16;
    if (size < 16 || size > (1u << 20)) return 0;
    uint32_t pages = 0, textures = 0;
    std::memcpy(&pages, data, 4);
    std::memcpy(&textures, data + 4, 4);
    if (pages < 8 || pages >= size || (textures != 0 && (textures < 8 || textures >= size))) return 0;
    std::vector<uint8_t> image(data, data + size);
    uint8_t* base = image.data();
    g_pWADBaseAddress = base;
    g_nWADFileLength = size;
    g_pWADEndAddress = base + size;
    GameFile_ResetFailures();
    GR_Texture_Init();
    unsigned sum = 0;
    if (KeepTexturePages(base + pages, static_cast<uint32_t>(size - pages), base) && textures != 0 &&
        Texture_Load(base + textures, static_cast<uint32_t>(size - textures), base)) {
        for (int32_t i = 0; i < g_NumZZTextures; ++i) {
            RTexture* e = GR_Texture_Get_NoLoad(g_ZZTextures[i]);
            if (e != nullptr && e->texture != nullptr) sum += ReadDecoded(e->texture);
        }
    }
    (void)sum;
    GR_Texture_End();
    TextureChunks_Reset();
    GR_Texture_Clear_Entries();
    g_pTexturePageChunk = nullptr;
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
