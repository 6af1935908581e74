// Turning a texture record's data into its GL object: recognising the encoded
// data by its first word, decoding or uploading it, CPU mip levels, and reading
// a texture's size from its data's header.
#pragma once

#include <cstdint>

struct Texture;

// Magic words of the encoded data forms.
constexpr uint32_t kMagicRAW = 0x20574152;    // "RAW "
constexpr uint32_t kMagicGIF = 0x38464947;    // "GIF8"
constexpr uint32_t kMagicPNG = 0x474E5089;
constexpr uint32_t kMagicQOI = 0x716F6966;    // "fioq"
constexpr uint32_t kMagicQOIZ = 0x716F7A32;   // "2zoq"
constexpr uint32_t kMagicDDS = 0x20534444;    // "DDS "
constexpr uint32_t kMagicASTC = 0x5CA1AB13;
constexpr uint32_t kMagicPVR = 0x21525650;    // "PVR!" at byte 44

// The upload. pixels (with width and height) are RGBA8 pixels decoded
// beforehand, used instead of the encoded data. A texture whose data cannot be
// decoded or uploaded is marked failed once (decodeFailed): it is not announced
// as ready and is not tried again; binding it shows the blank texture.
void _CreateTexture(Texture* texture, bool bindBlank, int32_t mode, const char* pixels, int32_t width,
                    int32_t height);
// Width, height, format (and mip count of DDS data) from the data's header.
void _SetTextureInfo(Texture* texture);
// RGBA8 pixels of the texture for reading on the CPU, or null; a flag set says
// which decoder's release call frees the block.
unsigned char* _GetCPUSideTextureData(Texture* texture, bool& png, bool& qoif, bool& gif, bool& jpeg);
// Builds and uploads mip levels 1 and up from level 0's pixels.
void GenerateMips(Texture* texture, int32_t width, int32_t height, int32_t bytesPerPixel, const char* pixels);
// One mip level from the previous: 2 x 2 averages, or pairs along a side of 1.
// Answers the new size. Exposed for tests and benchmarks.
void MakeMipLevel(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int32_t* newW, int32_t* newH);
// Uploads an ASTC file of the given length as level 0 (flag 0x80 of texture
// creation); data that does not hold what its header says marks the texture failed.
void LoadASTCInto(Texture* texture, const unsigned char* data, int32_t length);

// The texture table's recount for a texture whose GL object came or went.
void GR_Refresh_Texture_Status(int32_t id);
