/*
 * Keeps a table of fixture definitions by id and builds the kit shape inside each one. A shape
 * setter chooses the kind of shape; polygons and chains then collect points through AddShapePoint,
 * and Finalise passes those points to the kit shape. Circles, boxes and edges are complete as soon
 * as they are set. Each definition owns both its shape and its point array, and DropShape releases
 * them together.
 */
#include "physics/physics_fixture.h"

#include "core/error.h"
#include "core/memory_manager.h"
#include "physics/physics_host.h"

#include <cstdio>
#include <cstring>

// The last id handed out; it is raised before use, so the first id is 1.
int32_t CPhysicsFixtureFactory::ms_LastFixtureID = 0;

namespace {
// The hard limit for a polygon, which also sizes the local array in Finalise. For a chain it is
// only the starting capacity.
constexpr int32_t kPolygonPoints = 32;
constexpr float kSkinRadius = 0.01f;

PhysicsPoint* AllocPoints(int32_t n) {
    return static_cast<PhysicsPoint*>(
        MemoryManager::Alloc(sizeof(PhysicsPoint) * static_cast<size_t>(n), "PhysicsFixture_Class", __LINE__, true));
}
}  // namespace

CPhysicsFixture::CPhysicsFixture(int32_t id) : m_id(id) {
    m_def.shape = nullptr;
    m_def.friction = 0.2f;
    m_def.restitution = 0;
    m_def.density = 0;
    m_def.isSensor = false;
    // With every bit set on both sides and group 0, the kit's own filter lets any two such
    // fixtures collide.
    m_def.filter.categoryBits = 0xFFFF;
    m_def.filter.maskBits = 0xFFFF;
    m_def.filter.groupIndex = 0;
}

CPhysicsFixture::~CPhysicsFixture() { DropShape(); }

// The definition's shape is a second pointer to the owned one, so both are cleared together. The
// point counts are left alone and mean nothing while m_points is null.
void CPhysicsFixture::DropShape() {
    delete m_shape;
    m_shape = nullptr;
    m_def.shape = nullptr;
    if (m_points != nullptr) MemoryManager::Free(m_points);
    m_points = nullptr;
}

void CPhysicsFixture::SetCircleShape(float radius) {
    DropShape();
    auto* c = new b2CircleShape();
    c->m_radius = radius;
    c->m_p.Set(0, 0);
    m_def.shape = m_shape = c;
}

// Takes half extents: a box 2 metres wide and 1 high is passed as 1 and 0.5. It has no point
// array, so Finalise leaves it alone.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    DropShape();
    auto* p = new b2PolygonShape();
    p->SetAsBox(halfWidth, halfHeight);
    p->m_radius = kSkinRadius;
    m_def.shape = m_shape = p;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    DropShape();
    auto* e = new b2EdgeShape();
    // Two-sided, so bodies collide with the edge from either side.
    e->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    e->m_radius = kSkinRadius;
    m_def.shape = m_shape = e;
    m_points = AllocPoints(2);
    m_points[0] = {x1, y1};
    m_points[1] = {x2, y2};
    m_pointCount = m_pointCapacity = 2;
}

// The kit shape has no vertices yet; they arrive in Finalise, once the points are in.
void CPhysicsFixture::SetPolygonShape() {
    DropShape();
    auto* p = new b2PolygonShape();
    p->m_radius = kSkinRadius;
    m_def.shape = m_shape = p;
    m_points = AllocPoints(kPolygonPoints);
    m_pointCount = 0;
    m_pointCapacity = kPolygonPoints;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    DropShape();
    auto* c = new b2ChainShape();
    c->m_radius = kSkinRadius;
    m_def.shape = m_shape = c;
    m_loop = loop;
    m_points = AllocPoints(kPolygonPoints);
    m_pointCount = 0;
    m_pointCapacity = kPolygonPoints;
}

bool CPhysicsFixture::AddShapePoint(float x, float y) {
    if (m_shape == nullptr) {
        ZZError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    const b2Shape::Type type = m_shape->GetType();
    if (type == b2Shape::e_chain) {
        if (m_pointCount == m_pointCapacity) {
            // Grows by half, from 32 to 48 to 72. The count plus one is the fallback for tiny
            // counts, where half rounds down to nothing.
            const int32_t capacity = m_pointCount * 3 / 2;
            PhysicsPoint* grown = AllocPoints(capacity > m_pointCount ? capacity : m_pointCount + 1);
            if (m_pointCount > 0) std::memcpy(grown, m_points, sizeof(PhysicsPoint) * static_cast<size_t>(m_pointCount));
            MemoryManager::Free(m_points);
            m_points = grown;
            m_pointCapacity = capacity > m_pointCount ? capacity : m_pointCount + 1;
        }
        m_points[m_pointCount++] = {x, y};
        return true;
    }
    if (type != b2Shape::e_polygon) return false;
    if (m_points == nullptr || m_pointCount >= kPolygonPoints) return false;
    m_points[m_pointCount++] = {x, y};
    const int32_t n = m_pointCount;
    // One or two points have no winding to test yet.
    if (n < 3) return true;
    // Every other point must lie on the inner side of every edge (clockwise on a
    // y-down screen); collinear points pass.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        const float ex = m_points[j].x - m_points[i].x, ey = m_points[j].y - m_points[i].y;
        for (int32_t k = 0; k < n; ++k) {
            if (k == i || k == j) continue;
            // The cross product of the edge with the line to the other point. For (0,0), (1,0),
            // (1,1) the first edge gives 1 and passes; for (0,0), (1,1), (1,0) it gives -1 and is
            // refused. The small negative tolerance absorbs rounding on collinear points.
            const float c = ex * (m_points[k].y - m_points[i].y) - ey * (m_points[k].x - m_points[i].x);
            if (c <= -0.00001f) {
                ZZError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
                return false;
            }
        }
    }
    return true;
}

// Can run again for each binding, since the points are kept. The instance serves only to name the
// object in the error text.
void CPhysicsFixture::Finalise(CInstance* instance) {
    if (m_points == nullptr || m_shape == nullptr) return;
    const b2Shape::Type type = m_shape->GetType();
    if (type == b2Shape::e_chain) {
        auto* chain = static_cast<b2ChainShape*>(m_shape);
        // The kit expects an empty chain before it creates one, so the vertices of an earlier
        // binding go first.
        chain->Clear();
        auto* v = new b2Vec2[static_cast<size_t>(m_pointCount > 0 ? m_pointCount : 1)];
        for (int32_t i = 0; i < m_pointCount; ++i) v[i].Set(m_points[i].x, m_points[i].y);
        // The kit needs at least three points for a loop and two for a chain.
        if (m_loop && m_pointCount >= 3) {
            chain->CreateLoop(v, m_pointCount);
        } else if (!m_loop && m_pointCount >= 2) {
            // An open chain also needs a neighbour beyond each end; its own end points stand in
            // for them.
            chain->CreateChain(v, m_pointCount, v[0], v[m_pointCount - 1]);
        }
        delete[] v;
        chain->m_radius = kSkinRadius;
    } else if (type == b2Shape::e_polygon) {
        auto* poly = static_cast<b2PolygonShape*>(m_shape);
        // A polygon needs three points; with fewer, the error is raised and the kit shape is not
        // filled in.
        if (m_pointCount > 2) {
            b2Vec2 v[kPolygonPoints];
            for (int32_t i = 0; i < m_pointCount; ++i) v[i].Set(m_points[i].x, m_points[i].y);
            poly->Set(v, m_pointCount);
            poly->m_radius = kSkinRadius;
        } else {
            char text[1024];
            const char* name = instance != nullptr && g_PhysicsHost.objectName != nullptr
                                   ? g_PhysicsHost.objectName(instance)
                                   : "";
            std::snprintf(text, sizeof text, "Too few vertices in polygon shape fixture for %s", name);
            ZZError("%s", text);
        }
    }
}

// ---- the factory ----

std::map<uint32_t, CPhysicsFixture*>& CPhysicsFixtureFactory::Table() {
    // Built on first use, so it does not depend on the order in which static objects start.
    static std::map<uint32_t, CPhysicsFixture*> table;
    return table;
}

CPhysicsFixture* CPhysicsFixtureFactory::CreateFixture() {
    auto* f = new CPhysicsFixture(++ms_LastFixtureID);
    Table()[static_cast<uint32_t>(f->m_id)] = f;
    return f;
}

CPhysicsFixture* CPhysicsFixtureFactory::FindFixture(uint32_t id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

// The kit clones a shape when it makes a fixture from it, so bodies already bound keep theirs.
int CPhysicsFixtureFactory::DestroyFixture(uint32_t id) {
    auto it = Table().find(id);
    if (it == Table().end()) return 0;
    delete it->second;
    Table().erase(it);
    return 1;
}

void CPhysicsFixtureFactory::Reset() {
    for (auto& [id, f] : Table()) delete f;
    Table().clear();
    ms_LastFixtureID = 0;
}
