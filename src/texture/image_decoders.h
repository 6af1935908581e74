// Image decoders: encoded image bytes in memory to RGBA8 pixels (bytes R, G, B,
// A; rows top to bottom; no padding). PNG, JPEG, GIF, the engine's QOI-style
// images (plain "fioq" or bzip2-packed "2zoq"), and the payload of DDS files.
//
// Every decoder reads untrusted bytes: it never reads past the given length,
// refuses sizes above the caps below before allocating, and answers null (width
// and height -1) for anything it cannot decode. Each Read*File is the one entry
// point of its format.
#pragma once

#include <cstdint>

struct Texture;

// The largest width or height, and the most pixels, a decoded image may have.
// Settable (a fuzzer lowers them).
extern int32_t g_MaxDecodedImageDimension;
extern int64_t g_MaxDecodedImagePixels;
// True when width x height is a size the decoders accept.
bool ImageSizeAllowed(int64_t width, int64_t height);

// Halving of PNG images decoded with scaling (1: none).
extern int32_t g_TextureScale;

// Pixels from the decoders are released with the engine allocator; the Free*
// calls below do exactly that. The PNG decoder holds its one image until
// FreePNGFile (each ReadPNGFile decodes anew, releasing any held image).
unsigned char* ReadPNGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale);
void FreePNGFile();
bool ReadPNGFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
// Sets the texture's size from its PNG header and its format to rgba8.
void getTextureInfo(Texture* texture);

unsigned char* ReadJPEGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
bool ReadJPEGFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
void FreeJPEGFile(unsigned char* pixels);

unsigned char* ReadGIFFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool,
                           bool fillTransparent);
bool ReadGIFFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
void FreeGIFFile(unsigned char* pixels);

unsigned char* ReadQOIFFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
bool ReadQOIFFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, bool);
void FreeQOIFFile(unsigned char* pixels);

// A copy of the DDS payload (after the 128-byte header, or 148 with the extended
// header); null when the header or the length is wrong. *size receives its length.
unsigned char* ReadDDSFile(const void* data, int32_t length, int32_t* size, int32_t*, bool);
bool ReadDDSFileHeader(const void* data, int32_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                       int32_t* format, bool, int32_t* blockWidth, int32_t* blockHeight);
void FreeDDSFile(unsigned char* payload);

// Box halving into a destination of (about) half the size; may work in place.
void HalfTextureRGBA(int32_t dstW, int32_t dstH, uint32_t* dst, int32_t srcW, int32_t srcH, const uint32_t* src);

// Decoding on a job thread. The callback runs there with the pixels (the
// receiver's to free) or null, -1, -1. False without work for null data, zero
// length or no callback, or when the job manager refused the job.
using ImageDecodedCallback = void (*)(const char* pixels, int32_t width, int32_t height, long user);
bool ReadPNGFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                      bool scale);
bool ReadJPEGFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                       bool);
bool ReadGIFFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                      bool);
bool ReadQOIFFileAsync(const void* data, int32_t length, ImageDecodedCallback callback, long user, int32_t token,
                       bool);
