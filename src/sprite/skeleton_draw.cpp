// Drawing posed skeletons as textured triangles of the vertex batch, with the
// per-slot and premultiplied blending switches, and the outlines of their
// bounding-box polygons.
#include "sprite/skeleton_sprite.h"

#include "graphics/glsl_programs.h"
#include "graphics/graphics_state.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/sprites.h"
#include "texture/primitives.h"
#include "texture/shader.h"
#include "texture/texture_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// When true, DrawSkeleton sets the blend factors for each slot from the slot's own blend mode, and
// the premultiplied override below stays out of play.
bool g_SpinePerSlotBlendmodes = false;
// Counts only while per-slot blending is off and the current blend state is exactly 5, 6, 5, 6.
// Any other state set by the caller is left as it is.
bool g_SpineOverrideDefaultBlendmode = true;

namespace {

// Scratch buffer for world vertices, shared by all the drawing here and replaced by Scratch() when
// it is too small.
float* g_spineTransVerts = nullptr;
// Capacity of the scratch buffer in floats, not bytes.
int32_t g_numSpineTransVerts = 0;
// The shader that g_SpineTintBlackUniform was looked up for. The lookup is repeated only when the
// active user shader differs from this one.
Shader* g_SpineCurrUserShader = nullptr;
int32_t g_SpineTintBlackUniform = -1;
// The tint last sent to the shader. DrawSkeleton compares against it so that slots with equal
// tints need no flush between them.
float g_SpineTintBlackCol[4] = {0, 0, 0, 0};

// Vertex written straight into batch memory, so field order and size must match the 24-byte stride
// passed to AllocVerts.
struct SkeletonVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(SkeletonVertex) == 24, "the standard textured layout");

// Returns room for at least the given number of floats. Growth throws the old contents away, so a
// pointer from an earlier call must not be used after asking again.
float* Scratch(int32_t floats) {
    if (floats <= g_numSpineTransVerts) return g_spineTransVerts;
    // Capacity grows to the next power of two, so slightly larger meshes do not reallocate each
    // time: 20 floats give n = 32.
    int32_t n = 1;
    while (n < floats) n <<= 1;
    std::free(g_spineTransVerts);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 8 floats
    // are 32 bytes and become 128, while 64 floats are 256 bytes and stay so.
    g_spineTransVerts = static_cast<float*>(std::aligned_alloc(128, ((static_cast<size_t>(n) * sizeof(float) + 127) / 128) * 128));
    g_numSpineTransVerts = n;
    return g_spineTransVerts;
}

// Colour and alpha get the same factors, which is why DrawSkeleton has four states to save and
// restore.
void SetBlend(uint32_t src, uint32_t dst) {
    g_States.SetRenderState(eRS_SrcBlend, src);
    g_States.SetRenderState(eRS_DestBlend, dst);
    g_States.SetRenderState(eRS_SrcBlendAlpha, src);
    g_States.SetRenderState(eRS_DestBlendAlpha, dst);
}

// Turns a 0..1 colour channel into a byte, truncating: 0.5 gives 127.
uint32_t Byte(float f) {
    const float v = f * 255.0f;
    // Written as a negated test so that NaN also ends up as 0, since converting NaN to an integer
    // is undefined.
    if (!(v > 0)) return 0;
    return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
}

// The texture behind an attachment's page, or null.
void* PageTexture(const spAtlasRegion* region) {
    if (region == nullptr || region->page == nullptr) return nullptr;
    const auto* rec = static_cast<const SkeletonPageTexture*>(region->page->rendererObject);
    if (rec == nullptr) return nullptr;
    // A texture page entry takes precedence over the plain texture id. A negative id means there
    // is no texture, and the slot is then skipped.
    const int32_t id = rec->entry != nullptr ? rec->entry->texture : rec->textureId;
    if (id < 0) return nullptr;
    RTexture* t = GR_Texture_Get(id, false, false, false, true);
    return t != nullptr ? t->texture : nullptr;
}

// Deletes the temporary instance on each way out of a draw call, early returns included. A null
// pointer is allowed and does nothing.
struct TempInstance {
    explicit TempInstance(CSkeletonInstance* p) : si(p) {}
    ~TempInstance() { delete si; }
    CSkeletonInstance* si;
};

}  // namespace

// Walks the slots in draw order. Each slot goes through colour, blending, shader tint, world
// vertices and clipping, and is then written to the batch as separate triangles. The skeleton must
// already be posed with its position at zero and its scale set, because only the rotation by angle
// and the move to x, y happen here.
void CSkeletonSprite::DrawSkeleton(spSkeleton* skeleton, float x, float y, uint32_t colour, float alpha, float angle) {
    if (skeleton == nullptr) return;
    // Saved before a slot can change them, and put back after the loop.
    uint32_t saved[4] = {g_States.GetRenderState(eRS_SrcBlend), g_States.GetRenderState(eRS_DestBlend),
                         g_States.GetRenderState(eRS_SrcBlendAlpha), g_States.GetRenderState(eRS_DestBlendAlpha)};
    const bool normalBlend = saved[0] == 5 && saved[1] == 6 && saved[2] == 5 && saved[3] == 6;
    const bool overrideActs = !g_SpinePerSlotBlendmodes && g_SpineOverrideDefaultBlendmode && normalBlend;
    bool overrideChanged = false;
    // Starts as false because the 5, 6 state that overrideActs requires is the one used for pages
    // that are not premultiplied.
    bool lastPremultiplied = false;

    const spColor defaultDark{0, 0, 0, 0};
    // Uniform handles belong to one shader, so a change of shader needs a new lookup. Without a
    // user shader the handle is -1 and the tint step is skipped.
    if (g_ActiveUserShader != g_SpineCurrUserShader) {
        g_SpineCurrUserShader = g_ActiveUserShader;
        g_SpineTintBlackUniform = g_ActiveUserShader != nullptr
                                      ? Shader_Get_Uniform_Handle(g_ActiveUserShader, "vq_SpineTintBlackColour")
                                      : -1;
        // The value is sent again for the new shader.
        g_SpineTintBlackCol[0] = g_SpineTintBlackCol[1] = g_SpineTintBlackCol[2] = g_SpineTintBlackCol[3] = -1;
    }
    // The angle is in degrees and negated. At angle 90, s is -1 and c is 0, so the point (10, 0)
    // lands on (0, -10), which is upwards when y grows downwards.
    const double s = std::sin(-angle * 3.14159265358979323846 / 180.0);
    const double c = std::cos(-angle * 3.14159265358979323846 / 180.0);
    // Red is in the low byte of the colour, then green, then blue. The top byte is ignored, since
    // alpha is a parameter of its own.
    const float cr = (colour & 0xFF) / 255.0f, cg = ((colour >> 8) & 0xFF) / 255.0f,
                cb = ((colour >> 16) & 0xFF) / 255.0f;
    const float z = GR_Depth;

    for (spSlot* slot : skeleton->drawOrder) {
        spAttachment* att = slot->attachment;
        if (att == nullptr) {
            // A clip may be set to end at this slot, so the clipper has to be told even when the
            // slot shows nothing. Otherwise the clip would run on over later slots.
            if (m_clipper != nullptr) spSkeletonClipping_clipEnd(m_clipper, slot);
            continue;
        }
        spColor ac;
        const spAtlasRegion* region = nullptr;
        if (att->type == SP_ATTACHMENT_REGION) {
            ac = static_cast<spRegionAttachment*>(att)->color;
            region = static_cast<spRegionAttachment*>(att)->region;
        } else if (att->type == SP_ATTACHMENT_MESH) {
            ac = static_cast<spMeshAttachment*>(att)->color;
            region = static_cast<spMeshAttachment*>(att)->region;
        }
        // The final colour is the product of the draw colour, attachment, skeleton and slot, so a
        // zero in one of them blanks the channel.
        float r = cr * ac.r * skeleton->color.r * slot->color.r;
        float g = cg * ac.g * skeleton->color.g * slot->color.g;
        float b = cb * ac.b * skeleton->color.b * slot->color.b;
        const float a = ac.a * skeleton->color.a * slot->color.a * alpha;
        const bool pma = region != nullptr && region->page != nullptr && region->page->pma;
        if (g_SpinePerSlotBlendmodes) {
            // Also the result for a blend mode that the switch does not list.
            uint32_t src = 5, dst = 6;
            switch (slot->data->blendMode) {
                case SP_BLEND_NORMAL: src = pma ? 2 : 5, dst = 6; break;
                case SP_BLEND_ADDITIVE: src = pma ? 2 : 5, dst = 2; break;
                case SP_BLEND_MULTIPLY: src = 9, dst = 6; break;
                case SP_BLEND_SCREEN: src = 2, dst = 4; break;
                default: break;
            }
            SetBlend(src, dst);
        } else if (overrideActs) {
            // For a premultiplied page the vertex colour must carry alpha in its colour channels
            // too: red 1 at alpha 0.5 is sent as 0.5.
            if (pma) {
                r *= a;
                g *= a;
                b *= a;
            }
            // Factors are switched only where premultiplied and ordinary pages meet, so a skeleton
            // with one kind of ordinary page never touches the state.
            if (pma != lastPremultiplied) {
                SetBlend(pma ? 2 : 5, 6);
                overrideChanged = true;
                lastPremultiplied = pma;
            }
        }
        if (g_ActiveUserShader != nullptr && g_SpineTintBlackUniform != -1) {
            // A slot without a dark colour uses black, which also clears a tint left by the slot
            // before it.
            const spColor& dark = slot->hasDarkColor ? slot->darkColor : defaultDark;
            const float tint[4] = {r * dark.r, g * dark.g, b * dark.b, a};
            if (std::memcmp(tint, g_SpineTintBlackCol, sizeof tint) != 0) {
                // Vertices already batched belong to earlier slots and must be drawn with the old
                // tint, so the flush has to come before the uniform changes.
                Graphics::Flush();
                std::memcpy(g_SpineTintBlackCol, tint, sizeof tint);
                Shader_Set_Uniform_F(g_SpineTintBlackUniform, 4, tint[0], tint[1], tint[2], tint[3]);
            }
        }
        if (att->type == SP_ATTACHMENT_CLIPPING) {
            // The clipper is created on first need and kept by the sprite for later draws. Until
            // then the null tests skip all clipping work.
            if (m_clipper == nullptr) m_clipper = spSkeletonClipping_create();
            // A clipping attachment draws nothing itself. It confines the slots that follow, until
            // its end slot is reached or the loop is over.
            spSkeletonClipping_clipStart(m_clipper, slot, static_cast<spClippingAttachment*>(att));
            continue;
        }
        const float* verts = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t vertFloats = 0, indexCount = 0;
        // Two triangles sharing the 0-2 diagonal, built from the four corners of a region.
        static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
        if (att->type == SP_ATTACHMENT_REGION) {
            auto* ra = static_cast<spRegionAttachment*>(att);
            // Four corners with x and y each, written with a stride of 2.
            float* w = Scratch(8);
            spRegionAttachment_computeWorldVertices(ra, slot->bone, w, 0, 2);
            verts = w;
            vertFloats = 8;
            uvs = ra->uvs;
            indices = kQuad;
            indexCount = 6;
        } else if (att->type == SP_ATTACHMENT_MESH) {
            auto* m = static_cast<spMeshAttachment*>(att);
            float* w = Scratch(m->worldVerticesLength);
            spVertexAttachment_computeWorldVertices(m, slot, 0, m->worldVerticesLength, w, 0, 2);
            verts = w;
            vertFloats = m->worldVerticesLength;
            uvs = m->uvs.data();
            indices = m->triangles.data();
            indexCount = static_cast<int32_t>(m->triangles.size());
            // Each vertex needs a u and a v at the same index as its x and y. With fewer texture
            // coordinates than positions the mesh is skipped, so the vertex loop does not read
            // past the end.
            if (static_cast<int32_t>(m->uvs.size()) < vertFloats) indexCount = 0;
        } else {
            // Other attachment types, such as bounding boxes, are not drawn, but a clip can still
            // end on their slot.
            if (m_clipper != nullptr) spSkeletonClipping_clipEnd(m_clipper, slot);
            continue;
        }
        if (m_clipper != nullptr && spSkeletonClipping_isClipping(m_clipper)) {
            spSkeletonClipping_clipTriangles(m_clipper, verts, vertFloats, indices, indexCount, uvs, 2);
            // From here on the slot uses the clipper's own arrays. They are only good until the
            // next clipTriangles call, which is enough because the vertices are copied out below.
            verts = m_clipper->clippedVertices.data();
            vertFloats = static_cast<int32_t>(m_clipper->clippedVertices.size());
            uvs = m_clipper->clippedUVs.data();
            indices = m_clipper->clippedTriangles.data();
            // Zero when the clip removed the whole attachment, and then nothing is allocated.
            indexCount = static_cast<int32_t>(m_clipper->clippedTriangles.size());
        }
        void* texture = PageTexture(region);
        if (texture != nullptr && indexCount > 0 && vertFloats > 0) {
            const uint32_t packed = Byte(a) << 24 | Byte(b) << 16 | Byte(g) << 8 | Byte(r);
            // The batch takes no index list, so each index becomes a full vertex: a quad of 4
            // corners takes 6 vertices, or 144 bytes.
            auto* out = static_cast<SkeletonVertex*>(
                Graphics::AllocVerts(ePrimType_TriangleList, texture, 24, indexCount));
            if (out != nullptr) {
                for (int32_t i = 0; i < indexCount; ++i) {
                    // Positions and texture coordinates are both stored in pairs, so one offset
                    // serves for both.
                    const int32_t k = indices[i] * 2;
                    const double vx = verts[k], vy = verts[k + 1];
                    out[i].x = static_cast<float>(c * vx - s * vy + x);
                    out[i].y = static_cast<float>(s * vx + c * vy + y);
                    out[i].z = z;
                    out[i].colour = packed;
                    out[i].u = uvs[k];
                    out[i].v = uvs[k + 1];
                }
            }
        }
        // Comes after drawing, so the end slot of a clip is itself still clipped.
        if (m_clipper != nullptr) spSkeletonClipping_clipEnd(m_clipper, slot);
    }
    // Closes a clip whose end slot was never reached, so that it cannot carry over into the next
    // skeleton.
    if (m_clipper != nullptr) spSkeletonClipping_clipEnd2(m_clipper);
    // In override mode the states are rewritten only if a slot changed them.
    if (g_SpinePerSlotBlendmodes || overrideChanged) {
        g_States.SetRenderState(eRS_SrcBlend, saved[0]);
        g_States.SetRenderState(eRS_DestBlend, saved[1]);
        g_States.SetRenderState(eRS_SrcBlendAlpha, saved[2]);
        g_States.SetRenderState(eRS_DestBlendAlpha, saved[3]);
    }
}

// Draws for the instance in ms_drawInstance, using its live skeleton if the hook supplies one.
// Without one, the other overload draws the first animation and default skin on a temporary
// skeleton.
void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                           float alpha, CSprite* sprite) {
    CInstance* inst = ms_drawInstance;
    CSkeletonInstance* si = inst != nullptr && g_SkeletonInstanceHooks.skeletonOf != nullptr
                                ? g_SkeletonInstanceHooks.skeletonOf(inst)
                                : nullptr;
    if (si == nullptr) {
        Draw(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
        return;
    }
    spBone_setYDown(1);
    if (si->m_skeleton == nullptr) return;
    // Passing inst lets the pose step raise the animation update event, so bones moved by its
    // handler are in place before DrawSkeleton runs.
    si->SetAnimationTransform(frame, xscale, yscale, angle, inst, sprite);
    DrawSkeleton(si->m_skeleton, x, y, colour, alpha, angle);
    if (si->m_drawCollision) DrawCollisionBounds(si->m_rotatedBounds, x, y);
}

// If inst has a live skeleton, the animation and skin chosen here stay selected on it after the
// draw. Otherwise a temporary instance is built and deleted again on return.
void CSkeletonSprite::Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                           float yscale, float angle, uint32_t colour, float alpha, CInstance* inst, CSprite* sprite) {
    spBone_setYDown(1);
    CSkeletonInstance* si = inst != nullptr && g_SkeletonInstanceHooks.skeletonOf != nullptr
                                ? g_SkeletonInstanceHooks.skeletonOf(inst)
                                : nullptr;
    TempInstance temp(si == nullptr ? new CSkeletonInstance(this) : nullptr);
    if (si == nullptr) si = temp.si;
    if (si->m_skeleton == nullptr) return;
    const spAnimation* before = si->m_animation;
    if (animation != nullptr) {
        // Selecting again would restart the track and reset m_lastFrame, so an animation already
        // on track 0 keeps running.
        if (si->GetAnimation(0) != animation) si->SelectAnimation(animation, true, nullptr);
    } else {
        si->SelectAnimation(nullptr, true, nullptr);
    }
    if (skin != nullptr) {
        if (si->GetSkin() != skin) si->SelectSkin(skin);
    } else {
        si->SelectSkin(static_cast<const char*>(nullptr));
    }
    // SelectAnimation does not set m_dirty when the switch is mixed, so it is set here to force a
    // new pose.
    if (si->m_animation != before) si->m_dirty = true;
    si->SetAnimationTransform(frame, xscale, yscale, angle, nullptr, sprite);
    DrawSkeleton(si->m_skeleton, x, y, colour, alpha, angle);
}

// Poses by time in seconds instead of by frame, on a fresh temporary skeleton.
void CSkeletonSprite::DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                               float yscale, float angle, uint32_t colour, float alpha) {
    spBone_setYDown(1);
    TempInstance temp(new CSkeletonInstance(this));
    CSkeletonInstance* si = temp.si;
    if (si->m_skeleton == nullptr) return;
    si->SelectAnimation(animation, true, nullptr);
    si->SelectSkin(skin);
    const spTrackEntry* t0 = spAnimationState_getCurrent(si->m_state, 0);
    const float D = t0 != nullptr ? t0->animation->duration * Skeleton_GameFPS() : 0;
    const spAnimation* selected = spSkeletonData_findAnimation(m_data, animation);
    const float duration = selected != nullptr ? selected->duration : (t0 != nullptr ? t0->animation->duration : 0);
    // Turns seconds into the nearest whole frame: a 2 second animation at 30 fps has D = 60, so
    // time 0.73 gives 21.9 + 0.5, floored to 22. A zero duration gives frame 0.
    const float frame = duration > 0 ? std::floor(D * time / duration + 0.5f) : 0;
    si->SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(si->m_skeleton, x, y, colour, alpha, angle);
}

// Draws a chosen frame on a copy of the source instance, so the source keeps its own animation,
// skin and time.
void CSkeletonSprite::DrawFrame(CSkeletonInstance* source, const char* animation, const char* skin, float frame,
                                float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                                float alpha) {
    if (source == nullptr) return;
    spBone_setYDown(1);
    TempInstance temp(new CSkeletonInstance(source));
    CSkeletonInstance* si = temp.si;
    if (si->m_skeleton == nullptr) return;
    si->SelectAnimation(animation, true, nullptr);
    si->SelectSkin(skin);
    si->m_dirty = true;
    si->SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    // Runs after the pose, since applying an animation can change slot attachments. Slots that are
    // empty in the source are emptied, and custom attachments are carried over. Attachments from
    // the skins stay as the pose left them.
    for (const spSlot* slot : source->m_skeleton->slots) {
        const char* name = slot->data->name.c_str();
        if (slot->attachment == nullptr) {
            si->SetAttachment(name, nullptr, true);
        } else if (si->FindAttachment(name, slot->attachment->name.c_str(), true) != nullptr) {
            si->SetAttachment(name, slot->attachment->name.c_str(), true);
        }
    }
    DrawSkeleton(si->m_skeleton, x, y, colour, alpha, angle);
}

// Poses a temporary skeleton only to get its bounds. The skeleton itself is not drawn, and the
// colour argument is unused.
void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale,
                                    float angle, uint32_t, CSprite* sprite) {
    spBone_setYDown(1);
    TempInstance temp(new CSkeletonInstance(this));
    CSkeletonInstance* si = temp.si;
    if (si->m_skeleton == nullptr) return;
    si->SelectAnimation(animation, true, nullptr);
    si->SetAnimationTransform(frame, xscale, yscale, angle, nullptr, sprite);
    DrawCollisionBounds(si->m_rotatedBounds, x, y);
}

// Draws the enclosing box and then each polygon outline. The points are only moved by x and y, so
// the bounds passed in must already include the rotation.
void CSkeletonSprite::DrawCollisionBounds(const spSkeletonBounds* bounds, float x, float y) {
    if (bounds == nullptr) return;
    auto line = [](float x1, float y1, float x2, float y2) {
        if (g_ActiveUserShader == nullptr) {
            GR_Draw_Line(x1, y1, x2, y2);
            return;
        }
        // With a user shader active, lines go into the batch as textured vertices, in the same
        // layout as the skeleton triangles, with a white texture.
        RTexture* white = GR_Texture_Get(g_SolidWhiteTexture, false, false, false, true);
        auto* v = static_cast<SkeletonVertex*>(
            Graphics::AllocVerts(ePrimType_LineList, white != nullptr ? white->texture : nullptr, 24, 2));
        if (v == nullptr) return;
        // Alpha comes from the current draw alpha and replaces the top byte of the draw colour.
        const uint32_t col = Byte(Draw_Alpha) << 24 | (Draw_Color & 0xFFFFFFu);
        v[0] = SkeletonVertex{x1, y1, GR_Depth, col, 0, 0};
        v[1] = SkeletonVertex{x2, y2, GR_Depth, col, 0, 0};
    };
    const float l = bounds->minX + x, t = bounds->minY + y, r = bounds->maxX + x, b = bounds->maxY + y;
    line(l, t, l, b);
    line(l, b, r, b);
    line(r, b, r, t);
    line(r, t, l, t);
    for (int i = 0; i < bounds->count; ++i) {
        const spPolygon& p = bounds->polygons[i];
        // The count is in floats, two per point, so an odd one at the end is dropped.
        const int n = p.count & ~1;
        for (int k = 0; k < n; k += 2) {
            // Wraps round to close the outline: with 4 points n is 8, and k = 6 joins back to 0.
            // For n = 0 the loop body never runs, so there is no modulo by zero.
            const int next = (k + 2) % n;
            line(p.vertices[k] + x, p.vertices[k + 1] + y, p.vertices[next] + x, p.vertices[next + 1] + y);
        }
    }
}

// Does nothing for a null sprite, a sprite without a skeleton, or a skeleton whose data is not
// present.
void Skeleton_DrawSprite(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha) {
    CSkeletonSprite* ss = sprite != nullptr ? sprite->m_pSkeletonSprite : nullptr;
    if (ss == nullptr || !ss->HasData()) return;
    ss->Draw(frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
}
