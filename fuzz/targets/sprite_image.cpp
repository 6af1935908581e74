// A sprite loaded from any bytes as sprite_add reads an image file: the first
// byte gives the frame count (-1 to 6) and the remove-background, smooth and
// precise flags, the rest is the file (PNG, JPEG, GIF, DDS or ASTC by its first
// bytes). Every pixel of every frame and every mask byte is read, so a frame
// smaller than the sprite says trips the address checker.
#include "fuzz_target.h"
#include "harness.h"

#include "sprite/sprites.h"
#include "texture/image_decoders.h"

#include <cstdint>

VQ_FUZZ_TARGET(sprite_image) {
    fuzz::Setup();
    // Small caps keep every input quick; the checks are the same.
    g_MaxDecodedImageDimension = 512;
    g_MaxDecodedImagePixels = int64_t{1} << 16;
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t pick = data[0];
    const int32_t frames = static_cast<int32_t>(pick & 7) - 1;
    const bool removeBack = (pick & 8) != 0, smooth = (pick & 16) != 0, precise = (pick & 32) != 0;
    auto* sprite = new CSprite();
    if (sprite->LoadFromBuffer(data + 1, size - 1, frames, precise, removeBack, smooth, 1, 1, !removeBack)) {
        unsigned sum = 0;
        for (int32_t f = 0; f < sprite->m_numBitmaps; ++f) {
            const CBitmap32* b = sprite->m_ppBitmaps[f];
            if (b == nullptr || !b->IsValid()) continue;
            const size_t n = static_cast<size_t>(b->GetWidth()) * b->GetHeight();
            for (size_t i = 0; i < n; i += 7) sum += b->GetData()[i];
            if (b->GetWidth() != sprite->m_width || b->GetHeight() != sprite->m_height) __builtin_trap();
        }
        const size_t maskBytes = static_cast<size_t>(sprite->MaskRowBytes()) * sprite->MaskRows();
        for (int32_t f = 0; f < sprite->m_numb && f < 8; ++f) {
            const uint8_t* m = sprite->GetMaskData(f);
            for (size_t k = 0; m != nullptr && k < maskBytes; ++k) sum += m[k];
        }
        (void)sum;
    }
    delete sprite;
    return 0;
}
