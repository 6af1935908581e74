/*
 * Turns script calls that draw sprites into calls on CSprite. A handler lays out its arguments
 * with FixedArgs, converts them, resolves the sprite and frame through ReadTarget, refuses sprite
 * kinds its draw cannot handle, and passes the rest to the matching draw method. Plain and
 * extended forms of the stretched, part and tiled draws share one body, which fills in white, unit
 * scale and the current draw alpha where the plain form has no argument. The plain sprite draw
 * first tries a route without argument conversion and falls back to the general one. The table at
 * the end ties script names to handlers and must be registered before scripts can call them.
 */
#include "sprite/sprite_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "graphics/graphics_state.h"
#include "instance/instance.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprite_draw_inline.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"
#include "vm/function_registry.h"

namespace {

// Tells a real instance from a null self and from other objects that share the pointer type;
// members such as the image index are read only after this test.
bool IsInstance(const CInstance* self) { return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE; }

// The shared start: the frame (the instance's image for a negative frame of an
// instance), then the sprite reference. Null when the reference was refused.
struct Target {
    // Null after a failed lookup; callers must test it before drawing.
    CSprite* sprite = nullptr;
    // Kept beside the pointer so that the error message can name the number that did not resolve.
    int32_t index = -1;
    float frame = 0;
};

[[gnu::always_inline]] inline Target ReadTarget(CInstance* self, RValue* args) {
    Target t;
    t.frame = ZZGetFloat(args, 1);
    // Frame -1 in an instance whose image index is 2.5 becomes 2.5. Without an instance the
    // negative frame stays as it is and the draw method decides what to do with it.
    if (IsInstance(self) && t.frame < 0) t.frame = self->GetImageIndex();
    t.index = ZZGetRef(args, 0, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false);
    t.sprite = Sprite_Data(t.index);
    return t;
}

// The two kinds without a bitmap page to cut from; the position, part and general draws refuse
// them by this test.
bool IsVectorKind(const CSprite* s) { return s->m_kind == eSpriteKind_SWF || s->m_kind == eSpriteKind_Vector; }

}  // namespace

// Draws the calling instance with its own position, scale, angle, blend and alpha. It does
// nothing, and reports nothing, when self is no instance or its sprite index resolves to no
// sprite.
void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (!IsInstance(self)) return;
    CSprite* sprite = Sprite_Data(self->i_spriteindex);
    if (sprite == nullptr) return;
    // The pending amount is added once and then cleared, so a second draw_self straight after this
    // one uses the bare image index. With image index 0.5 and 4 pending, this draw gets 4.5 and
    // the next gets 0.5.
    const float frame = self->GetImageIndex() + self->i_imageindexPending;
    self->i_imageindexPending = 0;
    // Makes the instance available to skeleton drawing for the length of this one draw. The former
    // value is put back rather than null, so that a draw nested inside another hands the outer one
    // its instance again.
    CInstance* saved = CSkeletonSprite::ms_drawInstance;
    CSkeletonSprite::ms_drawInstance = self;
    sprite->Draw(frame, self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley, self->i_imageangle,
                 self->i_imageblend, self->i_imagealpha);
    CSkeletonSprite::ms_drawInstance = saved;
}

namespace {

// draw_sprite's common call: a sprite reference and three reals, drawn by the
// quick simple draw. False, with nothing done, for anything else.
[[gnu::always_inline]] inline bool DrawSpriteQuick(int argc, const RValue* args) {
    // Reals are kind 0: a reference and three reals leave no kind bit once the
    // reference's kind is taken out, tested at once.
    static_assert(VALUE_REAL == 0 && (VALUE_REF & ~KIND_MASK) == 0);
    // The exclusive-or clears the kind bits of the first argument only when it is a reference, so
    // the combined bits are 0 just for one reference followed by three reals. The argc test must
    // come first, because a shorter call has no args[3] to read.
    if (argc < 4 || (((args[0].kind ^ VALUE_REF) | args[1].kind | args[2].kind | args[3].kind) & KIND_MASK) != 0)
        return false;
    // The reference's type and its index bound in one comparison: taking the
    // sprite type's first reference away leaves a reference of any other type
    // at 2^32 or more, past every count. The table is allocated whenever it
    // counts a sprite.
    const uint64_t index = static_cast<uint64_t>(args[0].v64) - static_cast<uint64_t>(MakeRef(REFID_SPRITE, 0));
    // The subtraction is unsigned, so a value below the first sprite reference wraps round to a
    // huge number and fails this same test.
    if (index >= static_cast<uint32_t>(g_NumberOfSprites)) return false;
    // A slot within the count may still be empty, hence the null test before the draw is tried.
    const CSprite* s = g_SpriteItems[index];
    return s != nullptr && Sprite_TryDrawSimple(s, static_cast<float>(args[1].val), static_cast<float>(args[2].val),
                                                static_cast<float>(args[3].val));
}

// Takes the built-in's own arguments, so that the quick draw hands over to it
// with a jump and sets up nothing for it (noipa where the compiler has it: no
// copy of it with fewer arguments is made).
#if defined(__has_attribute) && __has_attribute(noipa)
#define VQ_DRAW_SPRITE_GENERAL_ATTR gnu::noipa
#else
#define VQ_DRAW_SPRITE_GENERAL_ATTR gnu::noinline
#endif
// Handles what the quick draw turned down: short calls, arguments of other kinds, bad references,
// and frames that are not ready. Nothing has been drawn when control gets here, so it starts again
// from the raw arguments.
[[VQ_DRAW_SPRITE_GENERAL_ATTR]] void DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<4> a(argv, argc);
    RValue* args = a.get();
    // The position is converted even when the sprite turns out to be missing; the missing sprite
    // is reported after that.
    const Target t = ReadTarget(self, args);
    const float x = ZZGetFloat(args, 2), y = ZZGetFloat(args, 3);
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    // The first refusal may only have meant stale shared state or an unresolved frame. The retry
    // renews both and draws quickly if it can; otherwise the ordinary simple draw does the work.
    if (Sprite_RetryDrawSimple(t.sprite, t.frame, x, y)) return;
    Sprite_DrawSimple(t.sprite, t.frame, x, y);
}

}  // namespace

// True from the quick draw means that the call is finished, so the general path must not run after
// it, or the sprite could be drawn twice.
void F_DrawSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv) {
    if (DrawSpriteQuick(argc, argv)) [[likely]]
        return;
    DrawSpriteGeneral(result, self, other, argc, argv);
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<9> a(argv, argc);
    RValue* args = a.get();
    const Target t = ReadTarget(self, args);
    const float x = ZZGetFloat(args, 2), y = ZZGetFloat(args, 3);
    const float xs = ZZGetFloat(args, 4), ys = ZZGetFloat(args, 5), rot = ZZGetFloat(args, 6);
    // The colour is read as a signed integer and reinterpreted, which keeps its 32 bits unchanged.
    const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 7));
    const float alpha = ZZGetFloat(args, 8);
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    t.sprite->Draw(t.frame, x, y, xs, ys, rot, colour, alpha);
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<11> a(argv, argc);
    RValue* args = a.get();
    const Target t = ReadTarget(self, args);
    float p[8];
    // Arguments 2 to 9 are four corners as x, y pairs: p[0] and p[1] make the first and p[6] and
    // p[7] the last, which leaves argument 10 for alpha.
    for (int i = 0; i < 8; ++i) p[i] = ZZGetFloat(args, 2 + i);
    const float alpha = ZZGetFloat(args, 10);
    if (t.sprite == nullptr) {
        ZZError("Trying to draw non-existing sprite.");
        return;
    }
    // Refused here with a message because the corner draw works from a texture page entry.
    if (IsVectorKind(t.sprite)) {
        ZZError("draw_sprite_pos: not supported for vector sprites");
        return;
    }
    if (t.sprite->m_kind == eSpriteKind_Skeleton) {
        ZZError("draw_sprite_pos: not supported for skeleton based sprites");
        return;
    }
    t.sprite->DrawPos(t.frame, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 0xFFFFFFFFu, alpha);
}

namespace {

// The ext flag must agree with the caller's argument block: true reads arguments 6 and 7, which
// exist only in the block of eight. With false the colour is white and alpha is the current draw
// alpha.
void Stretched(CInstance* self, RValue* args, bool ext) {
    const Target t = ReadTarget(self, args);
    const float x = ZZGetFloat(args, 2), y = ZZGetFloat(args, 3), w = ZZGetFloat(args, 4), h = ZZGetFloat(args, 5);
    const uint32_t colour = ext ? static_cast<uint32_t>(ZZGetInt32(args, 6)) : 0xFFFFFFu;
    const float alpha = ext ? ZZGetFloat(args, 7) : GR_Draw_Get_Alpha();
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    // Only skeletons are refused; SWF and vector sprites have their own branches in DrawStretched.
    if (t.sprite->m_kind == eSpriteKind_Skeleton) {
        ZZError(ext ? "draw_sprite_stretched_ext: not supported for skeleton based sprites"
                    : "draw_sprite_stretched: not supported for skeleton based sprites");
        return;
    }
    t.sprite->DrawStretched(t.frame, x, y, w, h, colour, alpha);
}

// Arguments 2 to 7 are left, top, width, height, x and y. With ext true, 8 to 11 add the two
// scales, colour and alpha, so the block must hold twelve values; the plain form has eight.
void Part(CInstance* self, RValue* args, bool ext) {
    const Target t = ReadTarget(self, args);
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = ZZGetFloat(args, 2 + i);
    const float xs = ext ? ZZGetFloat(args, 8) : 1.0f, ys = ext ? ZZGetFloat(args, 9) : 1.0f;
    const uint32_t colour = ext ? static_cast<uint32_t>(ZZGetInt32(args, 10)) : 0xFFFFFFu;
    const float alpha = ext ? ZZGetFloat(args, 11) : GR_Draw_Get_Alpha();
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    // DrawPart returns silently for a sprite that is not a bitmap, so these two tests are what
    // tells the script why nothing appeared.
    if (IsVectorKind(t.sprite)) {
        ZZError(ext ? "draw_sprite_part_ext: not supported for vector sprites"
                    : "draw_sprite_part: not supported for vector sprites");
        return;
    }
    if (t.sprite->m_kind == eSpriteKind_Skeleton) {
        ZZError(ext ? "draw_sprite_part_ext: not supported for skeleton based sprites"
                    : "draw_sprite_part: not supported for skeleton based sprites");
        return;
    }
    t.sprite->DrawPart(t.frame, v[0], v[1], v[2], v[3], v[4], v[5], xs, ys, colour, alpha);
}

void Tiled(CInstance* self, RValue* args, bool ext) {
    // Before the first room there is nothing to tile over: not even the
    // arguments are read.
    if (Run_Room == nullptr) return;
    const Target t = ReadTarget(self, args);
    const float x = ZZGetFloat(args, 2), y = ZZGetFloat(args, 3);
    const float xs = ext ? ZZGetFloat(args, 4) : 1.0f, ys = ext ? ZZGetFloat(args, 5) : 1.0f;
    const uint32_t colour = ext ? static_cast<uint32_t>(ZZGetInt32(args, 6)) : 0xFFFFFFu;
    const float alpha = ext ? ZZGetFloat(args, 7) : GR_Draw_Get_Alpha();
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    if (t.sprite->m_kind == eSpriteKind_Skeleton) {
        ZZError(ext ? "draw_sprite_tiled_ext: not supported for skeleton based sprites"
                    : "draw_sprite_tiled: not supported for skeleton based sprites");
        return;
    }
    // Tiles in both directions over the whole room, from 0, 0 to its width and height. Run_Room is
    // read here, which is why a null room must have been turned away above.
    t.sprite->DrawTiled(t.frame, x, y, xs, ys, true, true, 0, 0, static_cast<float>(Run_Room->m_width),
                        static_cast<float>(Run_Room->m_height), colour, alpha);
}

}  // namespace

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<6> a(argv, argc);
    Stretched(self, a.get(), false);
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<8> a(argv, argc);
    Stretched(self, a.get(), true);
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<8> a(argv, argc);
    Part(self, a.get(), false);
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<12> a(argv, argc);
    Part(self, a.get(), true);
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    FixedArgs<16> a(argv, argc);
    RValue* args = a.get();
    const Target t = ReadTarget(self, args);
    float v[9];
    // v holds left, top, width, height, x, y, the two scales and the angle, from arguments 2 to
    // 10. The four colours follow at 11 to 14 and alpha at 15, which fills the sixteen values
    // exactly.
    for (int i = 0; i < 9; ++i) v[i] = ZZGetFloat(args, 2 + i);
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint32_t>(ZZGetInt32(args, 11 + i));
    const float alpha = ZZGetFloat(args, 15);
    if (t.sprite == nullptr) {
        ZZError("Unable to render sprite %d\n", t.index);
        return;
    }
    if (IsVectorKind(t.sprite)) {
        ZZError("draw_sprite_general: not supported for vector sprites");
        return;
    }
    if (t.sprite->m_kind == eSpriteKind_Skeleton) {
        ZZError("draw_sprite_general: not supported for skeleton based sprites");
        return;
    }
    t.sprite->DrawGeneral(t.frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], c[0], c[1], c[2], c[3],
                          alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    // Tested before the argument block is built as well as inside Tiled, so a call without a room
    // touches its arguments nowhere.
    if (Run_Room == nullptr) return;
    FixedArgs<4> a(argv, argc);
    Tiled(self, a.get(), false);
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int argc, RValue* argv) {
    if (Run_Room == nullptr) return;
    FixedArgs<8> a(argv, argc);
    Tiled(self, a.get(), true);
}

namespace {

// One registration: the name scripts use, the handler, and the declared number of arguments.
struct DrawFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// Each count equals the FixedArgs size in its handler, and draw_self, with 0, reads none. Change
// the two together, since the handler indexes its block up to that size.
const DrawFunctionRow kSpriteDrawFunctions[] = {
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

}  // namespace

// Handlers become reachable only through this loop, so a new one needs a row in the table as well
// as its definition.
void InitSpriteDrawFunctions() {
    for (const DrawFunctionRow& row : kSpriteDrawFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
