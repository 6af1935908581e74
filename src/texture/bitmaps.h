// CPU-side bitmaps between decoded images and the sprite code: the platform
// bitmap (IBitmap / TBitmap, a block of a small header and pixels), the loader
// that hands out copies of one decoded image (IBitmapLoader / BitmapLoader), and
// CBitmap32, the engine's RGBA bitmap with the operations sprite building uses.
#pragma once

#include <cstdint>

// Bits per pixel of a platform bitmap.
enum TPixelFormat : int32_t {
    // These values are identifiers, not bit counts; BitmapStride expects them, while block headers
    // store the real count.
    pf1bit = 1, pf4bit = 2, pf8bit = 3, pf15bit = 4, pf16bit = 5, pf24bit = 6, pf32bit = 7,
};

// Bytes of the header before the pixels of a bitmap block.
constexpr int32_t kBitmapHeaderBytes = 52;

// Pass a TPixelFormat value: a width of 10 gives 30 with pf24bit, but 40 with the plain number 24,
// which falls to the default.
int32_t BitmapStride(int32_t width, int32_t format);

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetPixelFormat() = 0;
    // Pointers handed out refer to the bitmap's own memory, so they must not be used after Clear,
    // FromBitmap or SetBlock replaces it.
    virtual void* LockBits(int32_t row, void** rowPointer, int32_t* stride) = 0;
    virtual void UnlockBits(void*) = 0;
    virtual void FromBitmap(IBitmap* source) = 0;
    virtual void Clear() = 0;
    virtual void* GetHandle() = 0;
    virtual void SetBlock(void* block, int32_t size) = 0;

    static IBitmap* Create();
};

// Header and pixels share one allocation, made by LockBits or FromBitmap or handed over through
// SetBlock.
class TBitmap : public IBitmap {
public:
    ~TBitmap() override;
    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetPixelFormat(int32_t format) override;
    int32_t GetPixelFormat() override { return m_format; }
    void* LockBits(int32_t row, void** rowPointer, int32_t* stride) override;
    // Nothing is copied back, since LockBits exposes the real pixels and writes take effect
    // directly.
    void UnlockBits(void*) override {}
    void FromBitmap(IBitmap* source) override;
    void Clear() override;
    void* GetHandle() override { return m_handle; }
    void SetBlock(void* block, int32_t size) override;

    uint8_t* m_block = nullptr;
    void* m_handle = nullptr;
    // Points into m_block and is never freed by itself.
    uint8_t* m_pixels = nullptr;
    // Counts header and pixels together.
    int32_t m_blockSize = 0;
    int32_t m_format = pf32bit;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // Derived from width and format; code that writes those fields directly must update it as
    // well.
    int32_t m_stride = 0;
    // Raised by the setters, Clear and FromBitmap, but not by SetBlock. The first change brings it
    // to 0.
    int32_t m_changes = -1;
};

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool Animated() = 0;
    virtual int32_t GetFrameCount() = 0;
    virtual IBitmap* Create(int32_t frame) = 0;

    // A loader of one frame holding a copy of width x height 32-bit pixels.
    static IBitmapLoader* Create(const void* pixels, int32_t width, int32_t height);
};

// Keeps its block unchanged while Create hands out copies, so bitmaps may be edited or outlive the
// loader.
class BitmapLoader : public IBitmapLoader {
public:
    ~BitmapLoader() override;
    bool Animated() override { return false; }
    int32_t GetFrameCount() override { return m_frames; }
    IBitmap* Create(int32_t frame) override;

    uint8_t* m_block = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_frames = 1;
};

// Filled by BoundingBox with pixel positions, so a width is right - left + 1.
struct tagZZRECT {
    float left, top, right, bottom;
};

// Holds packed pixels, one uint32_t each, with alpha in the top byte and no gap between rows.
// Constructors report failure only through IsValid, so test it before using the data. The object
// owns its pixels, which is why copying is deleted and duplicates are made through the pointer
// constructor.
class CBitmap32 {
public:
    explicit CBitmap32(const CBitmap32* other);
    CBitmap32(const CBitmap32* other, int32_t x, int32_t y, int32_t w, int32_t h);
    CBitmap32(int32_t w, int32_t h, uint32_t colour);
    CBitmap32(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha);
    CBitmap32(IBitmap* source, bool removeBackground, bool smooth, int32_t frame);
    CBitmap32(IBitmap* source, bool removeBackground, bool smooth);
    CBitmap32(int32_t, IBitmap* source, bool removeBackground, bool smooth);
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    void SmoothEdges();
    void ImproveBoundary();
    void SetAlphaFromBitmap(const CBitmap32* other);
    void Stretch(int32_t w, int32_t h);
    void BoundingBox(tagZZRECT* rect) const;
    IBitmap* CreateBitmap32() const;
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The memory stays owned by the bitmap and is replaced by Stretch.
    uint32_t* GetData() const { return m_pixels; }
    bool IsValid() const { return m_valid; }

    // Set once Allocate has succeeded; the pixel operations do nothing without it.
    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bytes = 0;
    uint32_t* m_pixels = nullptr;

private:
    bool Allocate(int32_t w, int32_t h);
    void FromOpaque(IBitmap* source, bool removeBackground, bool smooth);
    void FromAlpha(IBitmap* source, bool removeBackground, bool smooth);
    void Finish(bool removeBackground, bool smooth);
    void RemoveBackground();
};
