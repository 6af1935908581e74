// The world's particle operations: pixels and degrees in, the particle system's
// metres and radians inside.
#include "core/memory_manager.h"
#include "core/value.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/vertex_batch.h"
#include "io/buffer.h"
#include "physics/physics_world.h"
#include "texture/page_quads.h"

#include <cmath>
#include <cstdlib>

namespace {

// Red comes from the lowest byte of colour, then green, then blue; the top byte is ignored. Alpha
// is expected in 0 to 1, as nothing clamps it, and the conversion truncates: 0.5 gives 127.5,
// stored as 127.
ParticleColor PackColour(uint32_t colour, float alpha) {
    ParticleColor c;
    c.r = static_cast<uint8_t>(colour & 0xFF);
    c.g = static_cast<uint8_t>((colour >> 8) & 0xFF);
    c.b = static_cast<uint8_t>((colour >> 16) & 0xFF);
    c.a = static_cast<uint8_t>(static_cast<int32_t>(alpha * 255.0f));
    return c;
}

// Every value travels as a real, whatever the buffer type. A double holds each 32-bit integer
// exactly, so flags and packed colours lose nothing on the way to the Write call.
void WriteNumber(IBuffer* buffer, int type, double value) {
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = value;
    buffer->Write(type, &v);
}

}  // namespace

// Position and velocity are both multiplied by m_scale, so a velocity is in pixels per second on
// the caller's side. With a scale of 0.1, x = 50 becomes 5 metres. The result is whatever index
// the particle system hands back.
int CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                                  int category) {
    ParticleDef def;
    def.flags = flags;
    def.position.Set(x * m_scale, y * m_scale);
    def.velocity.Set(vx * m_scale, vy * m_scale);
    def.color = PackColour(colour, alpha);
    def.category = category;
    return m_particles.CreateParticle(def);
}

void CPhysicsWorld::DeleteParticle(int index) { m_particles.DestroyParticle(index); }

// The circle has no centre of its own; the transform carries it to the scaled point. The radius
// must be scaled as well, or the region would be measured in pixels against particles placed in
// metres.
void CPhysicsWorld::DeleteParticleCircleRegion(float x, float y, float radius) {
    ParticleShape shape;
    shape.kind = ParticleShape::kCircle;
    shape.radius = radius * m_scale;
    m_particles.DestroyParticlesInShape(shape, b2Transform(b2Vec2(x * m_scale, y * m_scale), b2Rot(0)));
}

// The sizes are half extents and the corners are laid out around the origin, so (x, y) is the
// centre of the box. With a scale of 0.1, halfWidth = 20 gives corners at -2 and 2 metres, a box 4
// metres wide.
void CPhysicsWorld::DeleteParticleBoxRegion(float x, float y, float halfWidth, float halfHeight) {
    ParticleShape shape;
    shape.kind = ParticleShape::kPolygon;
    const float hw = halfWidth * m_scale, hh = halfHeight * m_scale;
    shape.vertices = {b2Vec2(-hw, -hh), b2Vec2(hw, -hh), b2Vec2(hw, hh), b2Vec2(-hw, hh)};
    shape.MakeHull();
    m_particles.DestroyParticlesInShape(shape, b2Transform(b2Vec2(x * m_scale, y * m_scale), b2Rot(0)));
}

// points holds count pairs of x and y, so it must have at least 2 * count floats. Pairs beyond
// kMaxVertices are ignored. The points are already room positions, which is why the transform
// below is the identity.
void CPhysicsWorld::DeleteParticlePolyRegion(const float* points, int count) {
    ParticleShape shape;
    shape.kind = ParticleShape::kPolygon;
    for (int i = 0; i < count && i < ParticleShape::kMaxVertices; ++i)
        shape.vertices.emplace_back(points[2 * i] * m_scale, points[2 * i + 1] * m_scale);
    shape.MakeHull();
    m_particles.DestroyParticlesInShape(shape, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

// An index outside the current particles is ignored, so a stale index past the end cannot write
// beyond the flags array. The new value replaces the old flags; it is not combined with them.
void CPhysicsWorld::SetParticleFlags(int index, uint32_t flags) {
    if (index >= 0 && index < m_particles.GetParticleCount()) m_particles.Flags()[index] = flags;
}

// Category 0 acts as a wildcard and changes every particle, not just those whose own category is
// 0.
void CPhysicsWorld::SetParticleCategoryFlags(int category, uint32_t flags) {
    const int n = m_particles.GetParticleCount();
    for (int i = 0; i < n; ++i)
        if (category == 0 || m_particles.Categories()[i] == category) m_particles.Flags()[i] = flags;
}

// ---- groups ----

void CPhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                                       float vy, float angularVelocity, uint32_t colour, float alpha, float strength,
                                       int category) {
    // These settings wait in m_groupDef until EndParticleGroup creates the group. The expected
    // order is this call, one of the shape calls, points if the shape is a polygon, then
    // EndParticleGroup.
    m_groupDef.flags = flags;
    m_groupDef.groupFlags = groupFlags;
    m_groupDef.position.Set(x * m_scale, y * m_scale);
    m_groupDef.angle = -angle * kPhysicsPi / 180.0f;
    m_groupDef.linearVelocity.Set(vx * m_scale, vy * m_scale);
    m_groupDef.angularVelocity = angularVelocity * kPhysicsPi / 180.0f;
    m_groupDef.color = PackColour(colour, alpha);
    m_groupDef.strength = strength;
    m_groupDef.destroyAutomatically = true;
    m_groupDef.category = category;
}

// Each shape call replaces the pending shape, so the last one before EndParticleGroup wins. The
// absolute value lets a negative radius act like its positive counterpart.
void CPhysicsWorld::ParticleGroupCircle(float radius) {
    m_groupShape = std::make_unique<ParticleShape>();
    m_groupShape->kind = ParticleShape::kCircle;
    m_groupShape->radius = std::fabs(radius * m_scale);
}

void CPhysicsWorld::ParticleGroupBox(float halfWidth, float halfHeight) {
    // A zero half size becomes one pixel before scaling, so the box never collapses to a line for
    // that reason. The absolute values below keep the corners in the same winding order when a
    // size is negative: -5 gives the same box as 5.
    if (halfWidth == 0) halfWidth = 1;
    if (halfHeight == 0) halfHeight = 1;
    const float hw = std::fabs(halfWidth * m_scale), hh = std::fabs(halfHeight * m_scale);
    m_groupShape = std::make_unique<ParticleShape>();
    m_groupShape->kind = ParticleShape::kPolygon;
    m_groupShape->vertices = {b2Vec2(-hw, -hh), b2Vec2(hw, -hh), b2Vec2(hw, hh), b2Vec2(-hw, hh)};
}

// Starts a polygon without vertices; ParticleGroupAddPoint fills it and EndParticleGroup builds
// its hull.
void CPhysicsWorld::ParticleGroupPoly() {
    m_groupShape = std::make_unique<ParticleShape>();
    m_groupShape->kind = ParticleShape::kPolygon;
}

void CPhysicsWorld::ParticleGroupAddPoint(float x, float y) {
    // A point is dropped without a message when no shape is pending, when the shape is a circle,
    // or when the polygon already holds kMaxVertices points.
    if (m_groupShape == nullptr || m_groupShape->kind != ParticleShape::kPolygon) return;
    if (static_cast<int>(m_groupShape->vertices.size()) >= ParticleShape::kMaxVertices) return;
    m_groupShape->vertices.emplace_back(x * m_scale, y * m_scale);
}

// Creates the group from the pending definition and returns the slot that scripts-side callers use
// as its id. The lowest empty slot is taken first, so the number of a group that has gone can
// later name a different one.
int CPhysicsWorld::EndParticleGroup() {
    ParticleShape shape;
    if (m_groupShape != nullptr) {
        // The hull is built on a copy, which leaves the pending points as they were added. The
        // copy lives on the stack, so the pointer in def.shape is valid only until this method
        // returns.
        shape = *m_groupShape;
        if (shape.kind == ParticleShape::kPolygon) shape.MakeHull();
    }
    ParticleGroupDef def = m_groupDef;
    def.shape = m_groupShape != nullptr ? &shape : nullptr;
    ParticleGroup* group = m_particles.CreateParticleGroup(def);
    for (int i = 0; i < m_groupSlotCount; ++i)
        if (m_groupSlots[i] == nullptr) {
            m_groupSlots[i] = group;
            return i;
        }
    const int count = m_groupSlotCount;
    // The array grows by about half, and the added 3 makes it grow even from zero: sizes run 0, 1,
    // 3, 6, 10. The first new slot, at index count, therefore always exists.
    const int grown = (count * 3 + 3) / 2;
    auto* slots = static_cast<ParticleGroup**>(
        MemoryManager::Alloc(sizeof(ParticleGroup*) * static_cast<size_t>(grown), "PhysicsWorld_Class", __LINE__, true));
    // The added slots must be null, because null is what marks a slot as free in the search above.
    for (int i = 0; i < grown; ++i) slots[i] = i < count ? m_groupSlots[i] : nullptr;
    if (m_groupSlots != nullptr) MemoryManager::Free(m_groupSlots);
    m_groupSlots = slots;
    m_groupSlotCount = grown;
    m_groupSlots[count] = group;
    return count;
}

// Null stands for both a slot out of range and one whose group has gone. The group methods below
// go through here, so either case makes a setter do nothing and a getter return 0.
ParticleGroup* CPhysicsWorld::GroupAt(int slot) const {
    if (slot < 0 || slot >= m_groupSlotCount) return nullptr;
    return m_groupSlots[slot];
}

// The particle system reaches this through the callback set in Init. It only compares the pointer
// and never reads the group, and it empties the slot so that no later lookup returns a group that
// is gone.
void CPhysicsWorld::ParticleGroupGone(ParticleGroup* group) {
    for (int i = 0; i < m_groupSlotCount; ++i)
        if (m_groupSlots[i] == group) m_groupSlots[i] = nullptr;
}

void CPhysicsWorld::JoinParticleGroups(int target, int source) {
    ParticleGroup* t = GroupAt(target);
    ParticleGroup* s = GroupAt(source);
    // Joining a group to itself is refused; otherwise the slot cleared below would be the one that
    // still names the surviving group.
    if (t == nullptr || s == nullptr || t == s) return;
    m_particles.JoinParticleGroups(t, s);
    // The merged particles are now reached through the target slot only, and the source slot
    // becomes free for reuse.
    m_groupSlots[source] = nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int slot) {
    ParticleGroup* g = GroupAt(slot);
    if (g == nullptr) return;
    // The slot is emptied before the group is destroyed, so it never holds a pointer to a
    // destroyed group, even while the destroy call is running.
    m_groupSlots[slot] = nullptr;
    m_particles.DestroyParticleGroup(g);
}

void CPhysicsWorld::SetParticleGroupFlags(int slot, uint32_t flags) {
    if (ParticleGroup* g = GroupAt(slot)) g->SetGroupFlags(flags);
}
uint32_t CPhysicsWorld::GetParticleGroupFlags(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->GroupFlags() : 0u;
}
int CPhysicsWorld::GetParticleGroupCount(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Count() : 0;
}
// Mass and inertia are passed on in the particle system's own units; the pixel scale is not
// applied, unlike for the centre, velocity and position getters.
float CPhysicsWorld::GetParticleGroupMass(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Mass() : 0.0f;
}
float CPhysicsWorld::GetParticleGroupInertia(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Inertia() : 0.0f;
}
// Dividing by m_scale undoes the scaling done on input: with a scale of 0.1, a centre at 5 metres
// is reported as 50 pixels.
float CPhysicsWorld::GetParticleGroupCentreX(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Centre().x / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupCentreY(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Centre().y / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupVelocityX(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->LinearVelocity().x / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupVelocityY(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->LinearVelocity().y / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupAngularVelocity(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->AngularVelocity() * 180.0f / kPhysicsPi : 0.0f;
}
float CPhysicsWorld::GetParticleGroupX(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Position().x / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupY(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Position().y / m_scale : 0.0f;
}
float CPhysicsWorld::GetParticleGroupAngle(int slot) const {
    const ParticleGroup* g = GroupAt(slot);
    return g != nullptr ? g->Angle() * 180.0f / kPhysicsPi : 0.0f;
}

// ---- particle data into buffers ----

void CPhysicsWorld::WriteParticles(IBuffer* buffer, uint32_t flags, int first, int end) {
    const int count = m_particles.GetParticleCount();
    // The range is half open, from first up to but not including end. A range that does not fit is
    // refused whole rather than trimmed, so the buffer is then untouched. An empty particle system
    // is refused too, as first can't be below a count of 0.
    if (buffer == nullptr || first < 0 || first > end || first >= count || end > count) return;
    const int saved = buffer->m_Position;
    for (int i = first; i < end; ++i) {
        // The bits select the fields, and the order of these tests is the layout a reader must
        // follow: flags, position, velocity, colour, category. With all five bits (31) a particle
        // takes 4 + 8 + 8 + 4 + 4 = 28 bytes of values.
        if ((flags & 1) != 0) WriteNumber(buffer, eBuffer_U32, m_particles.Flags()[i]);
        if ((flags & 2) != 0) {
            WriteNumber(buffer, eBuffer_F32, m_particles.Positions()[i].x / m_scale);
            WriteNumber(buffer, eBuffer_F32, m_particles.Positions()[i].y / m_scale);
        }
        if ((flags & 4) != 0) {
            WriteNumber(buffer, eBuffer_F32, m_particles.Velocities()[i].x / m_scale);
            WriteNumber(buffer, eBuffer_F32, m_particles.Velocities()[i].y / m_scale);
        }
        if ((flags & 8) != 0) {
            const ParticleColor& c = m_particles.Colors()[i];
            // Here red sits above green and blue is lowest, while the colour passed to
            // CreateParticle has red in its lowest byte.
            const uint32_t argb = (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
                                  (static_cast<uint32_t>(c.g) << 8) | c.b;
            WriteNumber(buffer, eBuffer_U32, argb);
        }
        if ((flags & 16) != 0) WriteNumber(buffer, eBuffer_S32, m_particles.Categories()[i]);
    }
    // Writing starts at the buffer's current position, and that position is put back afterwards,
    // so a caller can read the data at once without seeking.
    buffer->Seek(eBuffer_Start, saved);
}

void CPhysicsWorld::GetParticleData(IBuffer* buffer, uint32_t flags) {
    WriteParticles(buffer, flags, 0, m_particles.GetParticleCount());
}
// The one-particle range goes through the same check, so a negative index or one past the last
// particle writes nothing.
void CPhysicsWorld::GetParticleDataParticle(int index, IBuffer* buffer, uint32_t flags) {
    WriteParticles(buffer, flags, index, index + 1);
}
void CPhysicsWorld::GetParticleDataGroup(int slot, IBuffer* buffer, uint32_t flags) {
    const ParticleGroup* g = GroupAt(slot);
    if (g == nullptr) return;
    // This depends on a group's particles lying side by side in the particle arrays, from
    // BufferIndex for Count entries.
    WriteParticles(buffer, flags, g->BufferIndex(), g->BufferIndex() + g->Count());
}

// ---- drawing with a sprite frame ----

namespace {

// A particle without flags passes whatever typeMask is; one with flags needs at least one bit in
// common with it. Category 0 accepts every category.
bool Drawn(uint32_t particleFlags, int particleCategory, uint32_t typeMask, int category) {
    return (particleFlags == 0 || (particleFlags & typeMask) != 0) && (category == 0 || particleCategory == category);
}

// Writes the quads of the drawn particles in batches of at most the renderer's
// dynamic vertex count (a multiple of six).
template <typename Corners>
void DrawQuads(ParticleSystem& ps, uint32_t typeMask, int category, RTexture* tex, const ZZTPageEntry* e,
               Corners corners) {
    // The particles are counted first because each batch must be allocated with its exact vertex
    // count. Both loops must apply the same test, or the allotted vertices and the written ones
    // would differ.
    const int n = ps.GetParticleCount();
    int drawn = 0;
    for (int i = 0; i < n; ++i)
        if (Drawn(ps.Flags()[i], ps.Categories()[i], typeMask, category)) ++drawn;
    if (drawn == 0) return;
    const float u0 = e->x * tex->texelWidth, u1 = (e->x + e->w) * tex->texelWidth;
    const float v0 = e->y * tex->texelHeight, v1 = (e->y + e->h) * tex->texelHeight;
    // Rounding down to a multiple of six keeps a quad from being split between batches. With a
    // limit of 4000 this is 3996, so 1000 particles (6000 vertices) go out as 3996 and then 2004.
    const int perBatch = (Graphics::GetMaxDynamicVertexCount() / 6) * 6;
    int left = drawn * 6;
    Graphics::QuadVertex24* v = nullptr;
    int room = 0;
    for (int i = 0; i < n; ++i) {
        if (!Drawn(ps.Flags()[i], ps.Categories()[i], typeMask, category)) continue;
        if (room == 0) {
            room = left < perBatch ? left : perBatch;
            v = static_cast<Graphics::QuadVertex24*>(
                Graphics::AllocVerts(ePrimType_TriangleList, tex->texture, 24, room));
            left -= room;
        }
        float xy[8];
        uint32_t c[4];
        corners(i, xy, c);
        // Corners run top-left, top-right, bottom-right, bottom-left, and the corners callback
        // must fill xy and c in that order. kOrder turns them into two triangles that share the
        // top-left to bottom-right diagonal.
        const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
        for (int k = 0; k < 6; ++k) {
            const int corner = kOrder[k];
            v->x = xy[2 * corner];
            v->y = xy[2 * corner + 1];
            v->z = GR_Depth;
            v->colour = c[corner];
            v->u = uv[2 * corner];
            v->v = uv[2 * corner + 1];
            ++v;
        }
        room -= 6;
    }
}

}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int category, const PhysicsParticleSprite& sprite) {
    ZZTPageEntry* e = sprite.entry;
    if (e == nullptr) return;
    RTexture* tex = GR_Texture_Of_Entry(e);
    if (tex == nullptr || tex->texture == nullptr) return;
    // This has to come before DrawQuads and the callback, which read the entry's rectangle and
    // crop sizes.
    GR_Texture_Fix_Crop(e);
    const float scale = m_scale;
    ParticleSystem& ps = m_particles;
    DrawQuads(ps, typeMask, category, tex, e, [&](int i, float* xy, uint32_t* c) {
        // The particle position, back in pixels, is where the sprite's origin lands. The entry's
        // offset then moves the quad to where the stored part of the frame begins.
        const float left = ps.Positions()[i].x / scale + e->xOffset - sprite.xOrigin;
        const float top = ps.Positions()[i].y / scale + e->yOffset - sprite.yOrigin;
        const float right = left + e->cropWidth, bottom = top + e->cropHeight;
        const float q[8] = {left, top, right, top, right, bottom, left, bottom};
        for (int k = 0; k < 8; ++k) xy[k] = q[k];
        const ParticleColor& pc = ps.Colors()[i];
        // Vertex colours have alpha on top, then blue, green and red lowest, so the stored
        // channels are repacked rather than copied as one word.
        const uint32_t base = (static_cast<uint32_t>(pc.a) << 24) | (static_cast<uint32_t>(pc.b) << 16) |
                              (static_cast<uint32_t>(pc.g) << 8) | pc.r;
        for (int k = 0; k < 4; ++k) c[k] = base;
        if (g_MarkVerts) {
            // Corner marks in the lowest bits of red and blue: top-right red,
            // bottom-right blue, bottom-left both.
            c[0] &= ~0x00010001u;
            c[1] = (c[1] & ~0x00010001u) | 0x1u;
            c[2] = (c[2] & ~0x00010001u) | 0x10000u;
            c[3] |= 0x00010001u;
        }
    });
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int category, const PhysicsParticleSprite& sprite,
                                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    ZZTPageEntry* e = sprite.entry;
    if (e == nullptr) return;
    RTexture* tex = GR_Texture_Of_Entry(e);
    if (tex == nullptr || tex->texture == nullptr) return;
    GR_Texture_Fix_Crop(e);
    // One colour set serves all the particles here; their own colours are not read. The four
    // values are copied into a local array that the callback can use throughout the drawing.
    const uint32_t* colours = Graphics::GetColourArray(colour, alpha);
    uint32_t fixed[4] = {colours[0], colours[1], colours[2], colours[3]};
    // The scaled edges are relative to the particle, so they are worked out once for all. With
    // xOrigin 16, xOffset 2, a crop width of 12 and xscale 2, left is -28 and right is -4.
    const float left = -xscale * (sprite.xOrigin - e->xOffset);
    const float right = left + xscale * e->cropWidth;
    const float top = -yscale * (sprite.yOrigin - e->yOffset);
    const float bottom = top + yscale * e->cropHeight;
    // The angle goes straight to cos and sin, so it is in radians. Below 0.001 either way the
    // rotation is skipped.
    const bool turned = std::fabs(angle) >= 0.001f;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float scale = m_scale;
    ParticleSystem& ps = m_particles;
    DrawQuads(ps, typeMask, category, tex, e, [&](int i, float* xy, uint32_t* c) {
        const float px = ps.Positions()[i].x / scale, py = ps.Positions()[i].y / scale;
        const float local[8] = {left, top, right, top, right, bottom, left, bottom};
        for (int k = 0; k < 4; ++k) {
            const float lx = local[2 * k], ly = local[2 * k + 1];
            if (turned) {
                // With y pointing down the screen, a positive angle turns the sprite
                // anticlockwise: at a quarter turn the local point (1, 0) ends up at (0, -1),
                // above the particle.
                xy[2 * k] = px + cs * lx + sn * ly;
                xy[2 * k + 1] = py - sn * lx + cs * ly;
            } else {
                xy[2 * k] = px + lx;
                xy[2 * k + 1] = py + ly;
            }
            c[k] = fixed[k];
        }
    });
}
