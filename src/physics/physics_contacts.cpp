// Contacts gathered during the kit's steps and turned into collision events.
#include "core/console.h"
#include "core/memory_manager.h"
#include "physics/physics_host.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"

#include <cstring>

// ---- the listener: the kit calls it inside its step, so nothing may escape ----

void CRunnerContactListener::BeginContact(b2Contact* contact) {
    // Solid pairs wait for PostSolve, which the kit calls once they have been solved. Sensor
    // contacts are never solved, so this is their only chance to be recorded.
    if (!contact->GetFixtureA()->IsSensor() && !contact->GetFixtureB()->IsSensor()) return;
    try {
        m_pWorld->RegisterContactResult(contact);
    } catch (...) {
        // Only the first exception is kept; later ones in the same step are dropped, since they
        // may merely follow from it.
        if (!m_error) m_error = std::current_exception();
    }
}

// Runs for each solve of a solid contact, so one pair can be reported several times before its
// events go out; Push gathers the repeats under one entry.
void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    try {
        m_pWorld->RegisterContactResult(contact);
    } catch (...) {
        if (!m_error) m_error = std::current_exception();
    }
}

// Meant for use after the step has returned, when an exception can pass through the caller without
// crossing the kit. The stored error is cleared before the throw, so it is raised once and the
// listener can record a new one.
void CRunnerContactListener::Rethrow() {
    if (!m_error) return;
    std::exception_ptr e = m_error;
    m_error = nullptr;
    std::rethrow_exception(e);
}

// ---- the stack ----

void ContactsStack::Push(b2Contact* contact) {
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    b2WorldManifold wm;
    // World points are worked out now, from the transforms at the time of contact, because the
    // bodies may have moved on before the events run. Manifolds are copied by value for the same
    // reason: the kit's contact may be gone by then.
    wm.Initialize(contact->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                  fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
    for (int32_t i = 0; i < count; ++i) {
        PhysicsContactEntry& e = entries[i];
        // The pair counts as the same in either order, so two fixtures share one entry and raise
        // one pair of events however often they touch.
        if ((e.fixtureA == fa && e.fixtureB == fb) || (e.fixtureA == fb && e.fixtureB == fa)) {
            // An entry holds eight manifolds, indices 0 to 7; a ninth is dropped with a warning
            // and the pair still gets its events.
            if (e.manifoldCount > 7) {
                dbg_csol->Output("WARNING: Too many manifolds in collision\n");
                return;
            }
            e.manifolds[e.manifoldCount] = *contact->GetManifold();
            e.worldManifolds[e.manifoldCount].normal = wm.normal;
            e.worldManifolds[e.manifoldCount].points[0] = wm.points[0];
            e.worldManifolds[e.manifoldCount].points[1] = wm.points[1];
            ++e.manifoldCount;
            return;
        }
    }
    if (count == capacity) {
        // Grows by ten entries at a time, so a full stack of 10 moves to room for 20. Moving frees
        // the old array, and any entry pointer taken from Pop dies with it.
        const int32_t grown = count + 10;
        auto* fresh = static_cast<PhysicsContactEntry*>(
            MemoryManager::Alloc(sizeof(PhysicsContactEntry) * static_cast<size_t>(grown), "PhysicsContactStack",
                                 __LINE__, true));
        if (count > 0) std::memcpy(static_cast<void*>(fresh), entries, sizeof(PhysicsContactEntry) * static_cast<size_t>(count));
        MemoryManager::Free(entries);
        entries = fresh;
        capacity = grown;
    }
    PhysicsContactEntry& e = entries[count];
    // The slot may still hold a popped entry, so the count restarts at 1 and both fixtures are
    // overwritten.
    e.manifoldCount = 1;
    e.fixtureA = fa;
    e.fixtureB = fb;
    e.manifolds[0] = *contact->GetManifold();
    e.worldManifolds[0].normal = wm.normal;
    e.worldManifolds[0].points[0] = wm.points[0];
    e.worldManifolds[0].points[1] = wm.points[1];
    ++count;
}

// Takes the newest entry first. The result points into the array itself and stays readable only
// until the next Push reuses the slot.
PhysicsContactEntry* ContactsStack::Pop() {
    if (count <= 0) return nullptr;
    --count;
    return &entries[count];
}

// ---- dispatch ----

void CPhysicsWorld::DispatchContactEvents() {
    // Drains the stack, raising the collision event for both sides of each pair. Entries are
    // consumed even when no event handler is installed, so they do not pile up.
    const PhysicsHost& h = g_PhysicsHost;
    // Clears the current contact on every way out, an error in an event included.
    struct Current {
        CPhysicsWorld* w;
        ~Current() { w->m_pCurrentContact = nullptr; }
    } current{this};
    while (PhysicsContactEntry* e = m_contacts.Pop()) {
        // InvalidateFixture nulls a side when its fixture goes, for instance during an earlier
        // event in this loop; such an entry has no pair left to report.
        if (e->fixtureA == nullptr || e->fixtureB == nullptr) continue;
        b2Body* ba = e->fixtureA->GetBody();
        b2Body* bb = e->fixtureB->GetBody();
        if (ba == nullptr || bb == nullptr) continue;
        // The body's user data carries its instance as an integer.
        auto* ia = reinterpret_cast<CInstance*>(ba->GetUserData().pointer);
        auto* ib = reinterpret_cast<CInstance*>(bb->GetUserData().pointer);
        // Published before the events so that the contact queries called inside them read this
        // entry.
        m_pCurrentContact = e;
        constexpr uint32_t kGone = kPhysicsInstMarked | kPhysicsInstProvisionallyDead;
        if (ia != nullptr && ib != nullptr && h.collisionEvent != nullptr && (h.flags(ia) & kGone) == 0 &&
            (h.flags(ib) & kGone) == 0) {
            // Each instance gets the event once as self, with the other as its partner.
            h.collisionEvent(ia, ib);
            h.collisionEvent(ib, ia);
        }
        m_pCurrentContact = nullptr;
    }
}

// Compares pointers only and leaves the entry in place with a null side, which dispatch and InPair
// both treat as no contact.
void CPhysicsWorld::InvalidateFixture(const b2Fixture* fixture) {
    for (int32_t i = 0; i < m_contacts.count; ++i) {
        if (m_contacts.entries[i].fixtureA == fixture) m_contacts.entries[i].fixtureA = nullptr;
        if (m_contacts.entries[i].fixtureB == fixture) m_contacts.entries[i].fixtureB = nullptr;
    }
    // The entry being dispatched is past the stack's count: clear it too, so the
    // queries of the running event do not read a destroyed fixture.
    if (m_pCurrentContact != nullptr) {
        if (m_pCurrentContact->fixtureA == fixture) m_pCurrentContact->fixtureA = nullptr;
        if (m_pCurrentContact->fixtureB == fixture) m_pCurrentContact->fixtureB = nullptr;
    }
}

namespace {
// Whether the instance is one of the entry's two; the entry's fixtures are live.
bool InPair(const PhysicsContactEntry* e, CInstance* instance) {
    if (e == nullptr || e->fixtureA == nullptr || e->fixtureB == nullptr) return false;
    return reinterpret_cast<CInstance*>(e->fixtureA->GetBody()->GetUserData().pointer) == instance ||
           reinterpret_cast<CInstance*>(e->fixtureB->GetBody()->GetUserData().pointer) == instance;
}
// The manifold that holds point `index` of the entry, and the point within it.
bool FindPoint(const PhysicsContactEntry* e, int index, int& manifold, int& point) {
    // Points are numbered straight through the manifolds. With point counts 2 and 1, index 2 skips
    // the first manifold and gives manifold 1, point 0, while index 3 is out of range. A negative
    // index must be refused here, as it would pass the first comparison.
    if (index < 0) return false;
    int c = 0;
    for (int m = 0; m < e->manifoldCount; ++m) {
        const int n = e->manifolds[m].pointCount;
        if (index < c + n) {
            manifold = m;
            point = index - c;
            return true;
        }
        c += n;
    }
    return false;
}
}  // namespace

// Sums the same counts that FindPoint walks, so valid indices run from 0 to this result minus one.
int CPhysicsWorld::GetCurrentContactPointCount(CInstance* instance) const {
    const PhysicsContactEntry* e = m_pCurrentContact;
    if (!InPair(e, instance)) return 0;
    int n = 0;
    for (int m = 0; m < e->manifoldCount; ++m) n += e->manifolds[m].pointCount;
    return n;
}

bool CPhysicsWorld::GetCurrentContactPosition(CInstance* instance, int index, float& x, float& y) const {
    const PhysicsContactEntry* e = m_pCurrentContact;
    if (!InPair(e, instance)) return false;
    int m = 0, p = 0;
    if (!FindPoint(e, index, m, p)) return false;
    // Dividing by the scale turns metres into room pixels: 5 metres at a scale of 0.1 is 50. On
    // failure x and y are left untouched.
    x = e->worldManifolds[m].points[p].x / m_scale;
    y = e->worldManifolds[m].points[p].y / m_scale;
    return true;
}

bool CPhysicsWorld::GetCurrentContactNormal(CInstance* instance, int index, float& x, float& y) const {
    const PhysicsContactEntry* e = m_pCurrentContact;
    if (!InPair(e, instance)) return false;
    int m = 0, p = 0;
    if (!FindPoint(e, index, m, p)) return false;
    // A normal is a direction, so it is not scaled.
    x = e->worldManifolds[m].normal.x;
    y = e->worldManifolds[m].normal.y;
    CPhysicsObject* obj = g_PhysicsHost.getObject != nullptr ? g_PhysicsHost.getObject(instance) : nullptr;
    // The kit's normal runs from fixture A to fixture B. When the asking instance owns B it is
    // reversed, (0, 1) becoming (0, -1), so that it leads from that instance towards the other.
    if (obj != nullptr && obj->IsOurFixture(e->fixtureB)) {
        x = -x;
        y = -y;
    }
    return true;
}
