// The GL side of every texture: a Texture record owns one GL texture object
// (plus the framebuffer of a render target) and the data it can be made again
// from, either the encoded image bytes or a CPU pixel block. GL objects are made
// on first bind or prefetch; a flush drops them and keeps the data.
#pragma once

#include "graphics/device.h"

#include <cstdint>

enum eTextureFlags : int32_t {
    eTextureFlag_RenderTarget = 0x2,
    eTextureFlag_Depth = 0x4,
    eTextureFlag_ASTCData = 0x80,
};

// Record flags.
constexpr int32_t kTexFlag_RenderTarget = 0x1;
constexpr int32_t kTexFlag_NoScale = 0x2;
constexpr int32_t kTexFlag_NonPow2 = 0x4;
constexpr int32_t kTexFlag_WantsMips = 0x10;
constexpr int32_t kTexFlag_HasMips = 0x20;
constexpr int32_t kTexFlag_Decoded = 0x40;
constexpr int32_t kTexFlag_Ready = 0x80;
constexpr int32_t kTexFlag_DepthBuffer = 0x200;
constexpr int32_t kTexFlag_OwnMips = 0x400;

// eTextureFormat values beyond the read-back ones.
constexpr int32_t eTextureFormat_BC7 = 16;
constexpr int32_t eTextureFormat_ASTC = 17;

// The sampler value of "mipenable".
enum eMipEnable : int32_t { eMip_Internal = -1, eMip_Off = 0, eMip_On = 1, eMip_IfWanted = 2 };

constexpr uint32_t kNoGLName = 0xFFFFFFFFu;

struct Texture {
    int32_t format = eTextureFormat_A8R8G8B8;
    int32_t width = 0, height = 0;
    int32_t mipCount = 0;
    int32_t id = -1;
    int32_t flags = 0;
    uint32_t glName = kNoGLName;
    uint32_t framebuffer = kNoGLName;
    uint32_t depthBuffer = kNoGLName;
    void* cpuBlock = nullptr;
    uint8_t* cpuPixels = nullptr;
    uint8_t* encoded = nullptr;
    int32_t encodedLength = 0;
    Texture* next = nullptr;
    uint32_t stencilBuffer = kNoGLName;
    int32_t cachedMag = -1, cachedMin = -1, cachedMip = -1, cachedWrapU = -1, cachedWrapV = -1;
    float cachedMinLOD = -1.0f, cachedMaxLOD = -1.0f, cachedLODBias = -1.0f;
    int32_t cachedAniso = -1;
    bool forceParams = true;
    int32_t paramSerial = -1;
    // The encoded data could not be decoded: reported once, never retried; binds
    // show the blank texture instead.
    bool decodeFailed = false;
    // The encoded data is the texture's to free (it does not lie in the game data).
    bool ownsEncoded = false;

    bool HasGLObject() const { return glName != kNoGLName; }

    static Texture* ms_pFirst;
};

// The fields the texture table needs of a created texture.
struct ImageInfo {
    int32_t width = 0, height = 0, bitsPerPixel = 0, zero = 0, format = 0, minusOne = -1, format2 = 0;
};

extern Texture* _pLastTexture[8];
extern int32_t g_CurrActiveTexture;
extern Texture* g_pBlankTexture;
extern bool g_ForceTextureSet;
extern int32_t g_numTextureSwaps;

// Bytes and bits per pixel of a texture format.
int32_t TextureFormatBits(int32_t format);
// The GL triple of a format; false when the device cannot hold it (the outputs
// keep the rgba8 triple).
bool ConvertTexFormat(int32_t format, GLint* internalFormat, GLenum* glFormat, GLenum* type);

namespace Graphics {
Texture* CreateTexture(int32_t width, int32_t height, int32_t mipCount, int32_t flags, int32_t format,
                       unsigned char* data);
// The texture takes the encoded data over (frees it unless it lies in the game data).
Texture* CreateTextureFromFile(unsigned char* data, uint32_t length, ImageInfo* info, int32_t format, bool scale);
Texture* CreateTextureFromData(unsigned char* pixels, uint32_t length, int32_t width, int32_t height,
                               ImageInfo* info, int32_t format, int32_t flags);
void FreeTexture(void* texture);
void FlushTexture(void* texture);
void PrefetchTexture(void* texture);
void PrefetchTextureWithData(void* texture, const char* pixels, int32_t width, int32_t height);
bool CopySurface(void* texture, int32_t, int32_t width, int32_t height, const void* source, int32_t length,
                 int32_t format);
int32_t UpdateRegion(void* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Drops the GL object of every texture (the data stays for a later upload).
void TextureFlush(bool all);
void SetTextureBlending(bool);
void PreLoadTexture(void*);
void SetTexturePriority(void*, int32_t);
}  // namespace Graphics

// Installs the binding and resource hooks into the renderer (done at start-up;
// again by whoever reset them).
void InstallTextureHooks();
// The binding behind Graphics::SetTexture (which records the texture in the
// render state and calls this through the renderer's hook): uploads when
// needed, binds, applies the sampler values; null binds the blank texture.
void BindTextureOnStage(int32_t stage, Texture* texture);
void InitTextureResources();
void FreeTextureResources();
void UpdateCurrentTextureSettings(int32_t stage);
void _InvalidateTextureState();
void SetLastTextureDirty();
int32_t GetSize(int32_t size);
// Puts the blank texture on the active stage (uploading it when needed).
void BindBlankTexture();
// Applies the active stage's sampler values to the texture bound there.
void _ApplyTextureParams(Texture* texture);
