// Sprites put straight into the sprite table for tests that need a sprite's
// geometry without a game file: frames, size, origin, box and collision kind.
// They play one frame per game frame.
#pragma once

#include "sprite/sprites.h"

#include <cstdint>
#include <string>

struct TestSpriteSpec {
    int32_t frames = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xorigin = 0;
    int32_t yorigin = 0;
    float bboxLeft = 0;
    float bboxTop = 0;
    float bboxRight = 0;
    float bboxBottom = 0;
    int32_t collisionKind = 0;
};

inline void PutTestSprite(int slot, const TestSpriteSpec& spec) {
    auto* s = new CSprite();
    s->SetFrameCount(spec.frames);
    s->m_width = spec.width;
    s->m_height = spec.height;
    s->m_xOrigin = spec.xorigin;
    s->m_yOrigin = spec.yorigin;
    s->m_bbox = {spec.bboxLeft, spec.bboxTop, spec.bboxRight, spec.bboxBottom};
    s->m_collisionKind = spec.collisionKind;
    s->m_playbackSpeed = 1.0f;
    s->m_playbackSpeedType = 1;
    s->ComputeCullRadius();
    Sprite_Put(slot, s, ("spr_test" + std::to_string(slot)).c_str());
}

// Empties the sprite table.
inline void ClearTestSprites() { Sprite_Init(); }
