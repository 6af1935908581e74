// Sprites for the sprite tests: game images whose sprite chunk is read by the
// loader, run-time sprites made from bitmaps, and the renderer over the
// recorder (or llvmpipe) with the texture library's hooks.
#pragma once

#include "console_capture.h"
#include "sprite_writer.h"
#include "texture/texture_fixture.h"
#include "texture_writer.h"

#include "core/error.h"
#include "core/game_data.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "sprite/sprites.h"
#include "texture/bitmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The first script error raised since it was cleared, kept instead of shown
// (in a game the first error ends the built-in).
inline std::string& LastSpriteError() {
    static std::string message;
    return message;
}
inline void KeepSpriteError(const char* message) {
    if (LastSpriteError().empty()) LastSpriteError() = message != nullptr ? message : "";
}

// Points the game-data globals at a built image and reads its sprite chunk.
inline bool LoadSpriteChunk(vqgame::Image& image) {
    uint8_t* base = image.bytes.data();
    g_pWADBaseAddress = base;
    g_nWADFileLength = image.bytes.size();
    g_pWADEndAddress = base + image.bytes.size();
    GameFile_ResetFailures();
    const uint32_t payload = image.At("SPRT");
    const uint32_t size = image.U32(image.At("SPRT@header") + 4);
    return Sprite_Load(base + payload, size, base);
}

inline void ForgetSpriteImage() {
    Sprite_Init();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
}

// A run-time bitmap of w x h pixels, each given as 0xAABBGGRR by the function.
template <typename F>
CBitmap32* MakeBitmap(int32_t w, int32_t h, F pixel) {
    auto* b = new CBitmap32(w, h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->GetData()[y * w + x] = pixel(x, y);
    return b;
}

// A bitmap sprite made at run time from its bitmaps, with its own textures and entries.
inline CSprite* BitmapSprite(const std::vector<CBitmap32*>& frames, int32_t xorigin = 0, int32_t yorigin = 0) {
    auto* s = new CSprite();
    s->SetFrameCount(static_cast<int32_t>(frames.size()));
    s->m_width = frames.empty() ? 1 : frames[0]->GetWidth();
    s->m_height = frames.empty() ? 1 : frames[0]->GetHeight();
    s->m_xOrigin = xorigin;
    s->m_yOrigin = yorigin;
    s->m_numBitmaps = static_cast<int32_t>(frames.size());
    s->m_ppBitmaps = new CBitmap32*[frames.size()];
    for (size_t i = 0; i < frames.size(); ++i) s->m_ppBitmaps[i] = frames[i];
    s->m_bbox = {0, 0, static_cast<float>(s->m_width - 1), static_cast<float>(s->m_height - 1)};
    s->ComputeCullRadius();
    return s;
}

// The renderer over the recorder, with textures; sprites and errors are
// forgotten afterwards.
class SpriteRecordingTest : public TextureRecordingTest {
protected:
    void SetUp() override {
        TextureRecordingTest::SetUp();
        m_savedReporter = SetErrorReporter(KeepSpriteError);
        LastSpriteError().clear();
        GR_Set_Draw_Alpha(1.0f);
        GR_Set_Depth(0.0f);
        GR_Set_IgnoreSpriteCull(false);
    }
    void TearDown() override {
        ForgetSpriteImage();
        GR_Set_IgnoreSpriteCull(false);
        SetErrorReporter(m_savedReporter);
        TextureRecordingTest::TearDown();
    }

    // A run-time texture of w x h opaque white pixels.
    static int32_t WhiteTexture(int32_t w, int32_t h) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xFF);
        return GR_Texture_Create_And_Fill(w, h, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
    }

    ErrorReporter m_savedReporter = nullptr;
};
