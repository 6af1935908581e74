// The world's debug view through the kit's debug-draw interface, in room pixels.
#include "physics/physics_world.h"
#include "graphics/graphics_state.h"
#include "texture/primitives.h"

namespace {

// Keeps the script's draw colour across one debug drawing call.
class ColourScope {
public:
    // The script's top byte, its alpha, is kept and only the lower 24 bits change, so the colour
    // passed in must have a clear top byte.
    explicit ColourScope(uint32_t colour) : m_saved(Draw_Color) { Draw_Color = (m_saved & 0xFF000000u) | colour; }
    ~ColourScope() { Draw_Color = m_saved; }
    // A copy would restore the saved colour a second time, at the wrong moment.
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

private:
    uint32_t m_saved;
};

}  // namespace

// Scales each channel by 256, cuts off the fraction and packs red lowest. Red 0.5, green 0.25 and
// blue 0.75 give 128, 64 and 192, packed as 0xC04080. The top byte stays clear for ColourScope to
// fill.
uint32_t Physics_KitColour(const b2Color& colour) {
    const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(colour.r * 256.0f)) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(static_cast<int32_t>(colour.g * 256.0f)) & 0xFF;
    const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(colour.b * 256.0f)) & 0xFF;
    return r | (g << 8) | (b << 16);
}

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope scope(Physics_KitColour(colour));
    const float s = m_pWorld->m_scale;
    for (int32 i = 0; i < count; ++i) {
        const b2Vec2& a = v[i];
        // The remainder closes the outline: with four vertices, the last pass joins vertex 3 back
        // to vertex 0.
        const b2Vec2& b = v[(i + 1) % count];
        GR_Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    // Fewer than three vertices enclose no area.
    if (count < 3) return;
    ColourScope scope(Physics_KitColour(colour));
    const float s = m_pWorld->m_scale;
    // Draws a fan of triangles around vertex 0, which covers the shape because the kit's polygons
    // are convex. Five vertices give three triangles.
    for (int32 i = 1; i + 1 < count; ++i)
        GR_Draw_Triangle(v[0].x / s, v[0].y / s, v[i].x / s, v[i].y / s, v[i + 1].x / s, v[i + 1].y / s, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& c, float radius, const b2Color& colour) {
    ColourScope scope(Physics_KitColour(colour));
    const float s = m_pWorld->m_scale;
    // The ellipse is given by its bounding box in pixels. Centre (2, 3) and radius 1 at a scale of
    // 0.1 give corners (10, 20) and (30, 40).
    GR_Draw_Ellipse((c.x - radius) / s, (c.y - radius) / s, (c.x + radius) / s, (c.y + radius) / s, true);
}

// Uses the same box as DrawCircle with a different last argument; the axis the kit supplies is not
// drawn.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& c, float radius, const b2Vec2&, const b2Color& colour) {
    ColourScope scope(Physics_KitColour(colour));
    const float s = m_pWorld->m_scale;
    GR_Draw_Ellipse((c.x - radius) / s, (c.y - radius) / s, (c.x + radius) / s, (c.y + radius) / s, false);
}

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const ParticleColor* colours,
                                        int32_t count) {
    // Saved by hand rather than through ColourScope, since each particle may set a full colour
    // with its own alpha.
    const uint32_t saved = Draw_Color;
    const float s = m_pWorld->m_scale;
    for (int32_t i = 0; i < count; ++i) {
        // Without a colour array, the particles are drawn in the script's current colour.
        if (colours != nullptr) {
            const ParticleColor& pc = colours[i];
            const uint32_t c = static_cast<uint32_t>(pc.r) | (static_cast<uint32_t>(pc.g) << 8) |
                               (static_cast<uint32_t>(pc.b) << 16) | (static_cast<uint32_t>(pc.a) << 24);
            Draw_Color = c;
        }
        const b2Vec2& p = centres[i];
        GR_Draw_Ellipse((p.x - radius) / s, (p.y - radius) / s, (p.x + radius) / s, (p.y + radius) / s, true);
    }
    Draw_Color = saved;
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    ColourScope scope(Physics_KitColour(colour));
    const float s = m_pWorld->m_scale;
    GR_Draw_Line(p1.x / s, p1.y / s, p2.x / s, p2.y / s);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf) {
    const float s = m_pWorld->m_scale;
    const b2Vec2 p = xf.p;
    // The axes are 0.4 metres long, so their length on screen follows the world's scale.
    const b2Vec2 px = p + 0.4f * xf.q.GetXAxis();
    const b2Vec2 py = p + 0.4f * xf.q.GetYAxis();
    {
        // Red sits in the low byte, so 255 is pure red for the x axis; 0xFF0000 below is blue for
        // the y axis.
        ColourScope red(255);
        GR_Draw_Line(p.x / s, p.y / s, px.x / s, px.y / s);
    }
    ColourScope blue(0xFF0000);
    GR_Draw_Line(p.x / s, p.y / s, py.x / s, py.y / s);
}

void CPhysicsWorld::DebugRender(uint32_t flags) {
    // Translates the caller's flag bits to the kit's own; 65, for example, asks for shapes and
    // pairs. Bits without a line here are ignored.
    uint32_t kit = 0;
    if ((flags & 1) != 0) kit |= b2Draw::e_shapeBit;
    if ((flags & 2) != 0) kit |= b2Draw::e_jointBit;
    if ((flags & 4) != 0) kit |= b2Draw::e_centerOfMassBit;
    if ((flags & 8) != 0) kit |= b2Draw::e_aabbBit;
    if ((flags & 64) != 0) kit |= b2Draw::e_pairBit;
    m_pDebugRender->SetFlags(kit);
    struct Reset {
        CPhysicsDebugRender* r;
        // Runs on every way out, an exception included, so the drawing flags are set only during
        // this call.
        ~Reset() { r->SetFlags(0); }
    } reset{m_pDebugRender};
    m_pWorld->DebugDraw();
}
