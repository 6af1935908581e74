// Object definitions: the objects chunk, parents, inherited and expanded events,
// the per-event lists and collision pairs, and malformed object data.
#include "object_fixture.h"

#include <gmock/gmock.h>

#include "runner/game_file.h"

#include <cmath>
#include <cstring>

namespace {

using vqgame::ObjectEventSpec;
using vqgame::ObjectSpec;

// Builds small games and checks how their object definitions are loaded and tied together. A test
// describes objects as ObjectSpec values, and the position in the list given to AddObjects becomes
// the object index, so parents and collision events name objects by that position. StartGame loads
// the built game, after which the tests look the objects up in g_ObjectHash. The per-event lists
// and the collision pairs are read after a call to Create_Object_Lists. The last test instead
// damages a built image and expects the start to fail.
class ObjectsTest : public ObjectGameTest {};

TEST_F(ObjectsTest, LoadsSlotsDefaultsParentsAndTheInternalObject) {
    vqgame::GameWriter w;
    ObjectSpec parent;
    parent.name = "obj_parent";
    parent.sprite = 4;
    parent.depth = -10;
    parent.solid = true;
    parent.persistent = true;
    parent.managed = true;
    parent.mask = 2;
    parent.friction = 0.75f;
    parent.vertices = {{1, 2}, {3, 4}};
    ObjectSpec child;
    child.name = "obj_child";
    child.visible = false;
    child.parent = 0;
    vqgame::AddObjects(w, {parent, std::nullopt, child});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();

    // The three slots, the empty one included, plus the internal object, which takes the next
    // index, 3.
    EXPECT_EQ(g_ObjectNumber, 4);
    EXPECT_EQ(g_DummyObjectIndex, 3);
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_STREQ(Object_Name(1), "<undefined>");
    EXPECT_STREQ(Object_Name(3), "__ZZInternalObject__3");
    std::vector<int32_t> list;
    Object_List(list);
    // The listing leaves out the empty slot 1 and the internal object 3, though both count in
    // g_ObjectNumber.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Object_Find("obj_child"), 2);
    EXPECT_EQ(Object_Find("OBJ_CHILD"), -1);

    const CObjectVQ* p = g_ObjectHash.Find(0);
    const CObjectVQ* c = g_ObjectHash.Find(2);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(c, nullptr);
    // Bit 6: collision events expanded.
    EXPECT_EQ(p->m_Flags, 0x50u | OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE | OBJECT_FLAG_PERSISTENT | OBJECT_FLAG_MANAGED);
    // The child was written with visible = false and takes over none of its parent's solid,
    // persistent or managed flags: flags are not inherited the way events are.
    EXPECT_EQ(c->m_Flags, 0x50u);
    EXPECT_EQ(p->m_SpriteIndex, 4);
    EXPECT_EQ(p->m_Depth, -10);
    EXPECT_EQ(p->m_MaskIndex, 2);
    EXPECT_TRUE(g_AnyManagedObject);
    EXPECT_FLOAT_EQ(p->m_physicsFriction, 0.75f);
    ASSERT_EQ(p->m_physicsVertexCount, 2);
    EXPECT_EQ(p->m_physicsVertices[1].x, 3.0f);
    EXPECT_EQ(p->m_physicsVertices[1].y, 4.0f);

    EXPECT_EQ(c->m_pParent, p);
    EXPECT_EQ(p->m_children, (std::vector<CObjectVQ*>{const_cast<CObjectVQ*>(c)}));
    EXPECT_TRUE(c->IsDecendentOf(0));
    EXPECT_FALSE(c->IsDecendentOf(2));  // not its own descendant
    EXPECT_FALSE(p->IsDecendentOf(0));
}

TEST_F(ObjectsTest, VersionEightPhysicsHasDefaultFrictionAndVerticesAfterTheCount) {
    vqgame::GameWriter w(8);
    ObjectSpec o;
    o.name = "obj_body";
    o.physics = true;
    o.friction = 0.9f;  // not written at this version
    o.vertices = {{5, 6}};
    o.events.push_back({EVENT_ALARM, 3, -1});
    vqgame::AddObjects(w, {o});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    const CObjectVQ* b = g_ObjectHash.Find(0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->m_physicsObject);
    // 0.2 is the default filled in by the loader. Since the 0.9 is left out of the file, a loader
    // that read a friction value here would take it from the bytes that follow and then misplace
    // the vertices and events.
    EXPECT_FLOAT_EQ(b->m_physicsFriction, 0.2f);
    EXPECT_TRUE(b->m_physicsAwake);
    EXPECT_FALSE(b->m_physicsKinematic);
    ASSERT_EQ(b->m_physicsVertexCount, 1);
    EXPECT_EQ(b->m_physicsVertices[0].x, 5.0f);
    // The event part was found right after the vertices.
    EXPECT_TRUE(b->HasEventRecursive(EVENT_ALARM, 3));
}

TEST_F(ObjectsTest, BelowVersionSixThereIsNoPhysicsBlock) {
    vqgame::GameWriter w(5);
    ObjectSpec o;
    o.name = "obj_plain";
    o.events.push_back({EVENT_ALARM, 1, -1});
    vqgame::AddObjects(w, {o});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    const CObjectVQ* b = g_ObjectHash.Find(0);
    ASSERT_NE(b, nullptr);
    // With no physics block the vertex pointer stays null, and the event check on the next line
    // shows that the event part is found without skipping over one.
    EXPECT_EQ(b->m_physicsVertices, nullptr);
    EXPECT_TRUE(b->HasEventRecursive(EVENT_ALARM, 1));
}

// P1 <- P2 <- P3 with the middle slot of the chunk left empty in front of them:
// slots 0 P1, 1 empty, 2 P2, 3 P3.
TEST_F(ObjectsTest, InheritedEventsAndTheEventLists) {
    vqgame::GameWriter w;
    AddTraceGlobal(w);
    const int step = w.AddCode("p1_step", TraceCode(1));
    const int create2 = w.AddCode("p2_create", TraceCode(2));
    ObjectSpec p1 = vqgame::Named("p1");
    // An event is given as type, subtype and code index, with -1 for no code. The optional fourth
    // value, used for alarm 5 below, leaves out the action as well.
    p1.events = {{EVENT_STEP, 0, step}, {EVENT_ALARM, 4, -1}, {EVENT_STEP, 2, -1}, {EVENT_OTHER, 10, step}};
    ObjectSpec p2 = vqgame::Named("p2");
    p2.parent = 0;
    p2.events = {{EVENT_CREATE, 0, create2}, {EVENT_ALARM, 5, -1, true}};
    ObjectSpec p3 = vqgame::Named("p3");
    p3.parent = 2;
    p3.events = {{EVENT_OTHER, 10, create2}};
    vqgame::AddObjects(w, {p1, std::nullopt, p2, p3});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    Create_Object_Lists();

    CObjectVQ* o1 = g_ObjectHash.Find(0);
    CObjectVQ* o3 = g_ObjectHash.Find(3);
    ASSERT_NE(o3, nullptr);
    CEvent* rootStep = o1->GetEventRecursive(EVENT_STEP, 0);
    ASSERT_NE(rootStep, nullptr);
    EXPECT_EQ(o3->GetEventRecursive(EVENT_STEP, 0), rootStep);  // shared, not copied
    EXPECT_EQ(rootStep->m_OwnerObjectIndex, 0);
    // The owner is 2, not 1, because the empty slot keeps its index. The object that defines an
    // event stays its owner when p3 inherits it.
    EXPECT_EQ(o3->GetEventRecursive(EVENT_CREATE, 0)->m_OwnerObjectIndex, 2);
    EXPECT_EQ(o3->GetEventRecursive(EVENT_OTHER, 10)->m_OwnerObjectIndex, 3);  // its own wins
    EXPECT_EQ(o1->GetEventRecursive(EVENT_CREATE, 0), nullptr);                 // nothing flows down to up

    struct ListCase {
        int type, subtype;
        std::vector<int32_t> objects;
    };
    const ListCase cases[] = {
        {EVENT_STEP, 0, {0, 2, 3}},   // defined on the root only
        {EVENT_STEP, 2, {}},          // without code: not listed
        {EVENT_ALARM, 4, {0, 2, 3}},  // alarms without code are listed
        {EVENT_ALARM, 5, {2, 3}},     // also with no action at all
        {EVENT_CREATE, 0, {2, 3}},
        {EVENT_OTHER, 10, {0, 2, 3}},
        {EVENT_DESTROY, 0, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.type << "/" << c.subtype);
        // Must hold before the copy below, because the count sets the end of the range read from
        // the list. A count of zero gives an empty range.
        ASSERT_EQ(obj_numb_event[c.type][c.subtype], static_cast<int32_t>(c.objects.size()));
        std::vector<int32_t> got(obj_has_event[c.type][c.subtype].list,
                                 obj_has_event[c.type][c.subtype].list + obj_numb_event[c.type][c.subtype]);
        EXPECT_EQ(got, c.objects);
    }
    // A rebuild starts the counts again.
    Create_Object_Lists();
    // Still 3: counts added on top of the old ones would give 6.
    EXPECT_EQ(obj_numb_event[EVENT_STEP][0], 3);
    FINALIZE_Object_Lists();
    EXPECT_EQ(obj_has_event[EVENT_STEP][0].list, nullptr);
    EXPECT_EQ(obj_numb_event[EVENT_STEP][0], 0);
}

// O collides with X; X <- K <- G; O has its own event for K; OC (child of O)
// inherits O's collision events.
TEST_F(ObjectsTest, CollisionEventsReachTheNamedObjectsDescendants) {
    vqgame::GameWriter w;
    w.Header().classifications = 1ull << 57;  // the game asks for collision pairs
    const int hitX = w.AddCode("hit_x", "exit");
    const int hitK = w.AddCode("hit_k", "exit");
    ObjectSpec o = vqgame::Named("o");
    // The subtype of a collision event is the index of the other object, so 1 is x and 2 is k. The
    // indexes follow the list given to AddObjects: o 0, x 1, k 2, g 3, oc 4, loner 5, and the
    // internal object 6.
    o.events = {{EVENT_COLLISION, 1, hitX}, {EVENT_COLLISION, 2, hitK}};
    ObjectSpec x = vqgame::Named("x");
    ObjectSpec k = vqgame::Named("k");
    k.parent = 1;
    ObjectSpec g = vqgame::Named("g");
    g.parent = 2;
    ObjectSpec oc = vqgame::Named("oc");
    oc.parent = 0;
    ObjectSpec loner = vqgame::Named("loner");
    loner.events = {{EVENT_COLLISION, 77, hitX}};  // names no object
    vqgame::AddObjects(w, {o, x, k, g, oc, loner});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_TRUE(ConsoleCapture::Has("Collision Event time(microsecs)="));

    const CObjectVQ* O = g_ObjectHash.Find(0);
    CEvent* onX = O->GetEventRecursive(EVENT_COLLISION, 1);
    CEvent* onK = O->GetEventRecursive(EVENT_COLLISION, 2);
    ASSERT_NE(onX, nullptr);
    ASSERT_NE(onK, nullptr);
    EXPECT_NE(onX, onK);
    EXPECT_EQ(O->GetEventRecursive(EVENT_COLLISION, 3), onK);  // G: the nearest own event (via K) wins
    const CObjectVQ* OC = g_ObjectHash.Find(4);
    EXPECT_EQ(OC->GetEventRecursive(EVENT_COLLISION, 1), onX);
    EXPECT_EQ(OC->GetEventRecursive(EVENT_COLLISION, 3), onK);
    // The event stays on the side that defines it: X gets no mirrored event for O.
    EXPECT_FALSE(g_ObjectHash.Find(1)->HasEventRecursive(EVENT_COLLISION, 0));

    Create_Object_Lists();
    EXPECT_TRUE(ConsoleCapture::Has("CreateColPairs took"));
    // The key of a pair in g_col_pairs has the higher index in the upper 32 bits and the lower
    // index below it, so the order of the two does not matter. Objects 4 and 1 give (4 << 32) | 1
    // = 17179869185 either way round.
    auto pair = [](uint64_t a, uint64_t b) { return (std::max(a, b) << 32) | std::min(a, b); };
    for (auto [a, b] : {std::pair{0, 1}, {0, 2}, {0, 3}, {4, 1}, {4, 2}, {4, 3}})
        EXPECT_EQ(g_col_pairs.count(pair(a, b)), 1u) << a << "," << b;
    // Two colliding objects, O and OC, times the three targets X, K and G. Loner adds no pair, as
    // there is no object 77.
    EXPECT_EQ(g_col_pairs.size(), 6u);
    // Object 5 is marked too: having a collision event is enough, even though its target does not
    // exist.
    for (int i : {0, 1, 2, 3, 4, 5}) EXPECT_NE(g_ObjectHash.Find(i)->m_Flags & OBJECT_FLAG_COLLISION, 0u) << i;
    EXPECT_EQ(g_ObjectHash.Find(6)->m_Flags & OBJECT_FLAG_COLLISION, 0u);  // the internal object

    // Marking for collisions stops at objects that take part already.
    CObjectVQ* internal = g_ObjectHash.Find(6);
    internal->SetInCollisionRecursive();
    EXPECT_NE(internal->m_Flags & OBJECT_FLAG_IN_COLLISION, 0u);
    // X already carries OBJECT_FLAG_COLLISION, so the walk ends there and its child K, object 2,
    // stays unmarked.
    g_ObjectHash.Find(1)->SetInCollisionRecursive();
    EXPECT_EQ(g_ObjectHash.Find(2)->m_Flags & OBJECT_FLAG_IN_COLLISION, 0u);
}

TEST_F(ObjectsTest, SelfParentsAndParentCyclesAreCut) {
    vqgame::GameWriter w;
    const int code = w.AddCode("ev", "exit");
    ObjectSpec self = vqgame::Named("self");
    self.parent = 0;
    ObjectSpec a = vqgame::Named("a");
    a.parent = 2;
    a.events = {{EVENT_STEP, 0, code}};
    ObjectSpec b = vqgame::Named("b");
    b.parent = 1;
    b.events = {{EVENT_COLLISION, 1, code}};
    ObjectSpec far = vqgame::Named("far");
    far.parent = 123456;  // beyond the object range
    vqgame::AddObjects(w, {self, a, b, far});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    // Building the lists has to take inherited events into account, so a parent cycle left in
    // place could keep a walk up the parents from ending.
    Create_Object_Lists();
    const CObjectVQ* s = g_ObjectHash.Find(0);
    EXPECT_EQ(s->m_pParent, nullptr);
    EXPECT_FALSE(s->IsDecendentOf(0));
    // a <-> b: the lower index loses its link; b keeps a as its parent.
    EXPECT_EQ(g_ObjectHash.Find(1)->m_pParent, nullptr);
    EXPECT_EQ(g_ObjectHash.Find(2)->m_pParent, g_ObjectHash.Find(1));
    EXPECT_FALSE(g_ObjectHash.Find(1)->IsDecendentOf(1));
    // The link that is left still carries inheritance: b gets the step event of a.
    EXPECT_TRUE(g_ObjectHash.Find(2)->HasEventRecursive(EVENT_STEP, 0));
    EXPECT_EQ(g_ObjectHash.Find(3)->m_pParent, nullptr);
    EXPECT_FALSE(g_ObjectHash.Find(3)->IsDecendentOf(0));
    // Nothing asks for collision pairs here: the objects are only marked.
    EXPECT_TRUE(g_col_pairs.empty());
    EXPECT_NE(g_ObjectHash.Find(1)->m_Flags & OBJECT_FLAG_COLLISION, 0u);
    EXPECT_NE(g_ObjectHash.Find(2)->m_Flags & OBJECT_FLAG_COLLISION, 0u);
    EXPECT_EQ(g_ObjectHash.Find(0)->m_Flags & OBJECT_FLAG_COLLISION, 0u);
    // Two separate messages: the first for object 0, which names itself, the second for the cycle
    // of a and b.
    EXPECT_TRUE(ConsoleCapture::Has("is its own parent"));
    EXPECT_TRUE(ConsoleCapture::Has("is its own ancestor"));
}

// Malformed objects chunks fail the load with a clear message, and never read
// outside the image.
TEST_F(ObjectsTest, MalformedObjectDataFailsTheLoad) {
    struct Damage {
        const char* what;
        // Changes the built image; at = the OBJT payload, rec = the first record.
        std::function<void(vqgame::Image&, uint32_t at, uint32_t rec)> apply;
        const char* message;
    };
    // The values are large enough to wrap in 32-bit arithmetic. 0x40000000 slots at four bytes
    // apiece make 2 to the power 32, which wraps to 0 and would pass a size check; 0xFFFFFFF0 plus
    // 16 is 0 as well. Within the record, offset 0 holds the name, 68 the vertex count, 84 the
    // event type count and 88 the first event list.
    const Damage damages[] = {
        {"count beyond the chunk", [](vqgame::Image& im, uint32_t at, uint32_t) { im.PutU32(at, 0x40000000u); },
         "OBJT: 1073741824 object slots do not fit"},
        {"record outside the image", [](vqgame::Image& im, uint32_t at, uint32_t) { im.PutU32(at + 4, 0xFFFFFFF0u); },
         "OBJT: the record of object 0 lies outside"},
        {"name outside the image", [](vqgame::Image& im, uint32_t, uint32_t rec) { im.PutU32(rec, 0xFFFFFF00u); },
         "OBJT: the record of object 0 lies outside"},
        {"vertex count negative", [](vqgame::Image& im, uint32_t, uint32_t rec) { im.PutU32(rec + 68, 0xFFFFFFFFu); },
         "OBJT: the record of object 0 lies outside"},
        {"vertex count huge", [](vqgame::Image& im, uint32_t, uint32_t rec) { im.PutU32(rec + 68, 0x7FFFFFFFu); },
         "OBJT: the record of object 0 lies outside"},
        {"event type count huge", [](vqgame::Image& im, uint32_t, uint32_t rec) { im.PutU32(rec + 84, 0x3FFFFFFFu); },
         "OBJT: the record of object 0 lies outside"},
        {"event list outside", [](vqgame::Image& im, uint32_t, uint32_t rec) { im.PutU32(rec + 88, 0xFFFFFFFCu); },
         "OBJT: the record of object 0 lies outside"},
        {"action outside", [](vqgame::Image& im, uint32_t, uint32_t) { im.PutU32(im.At("objt:0:e0") + 8, 0xFFFFFFF0u); },
         "OBJT: the record of object 0 lies outside"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        vqgame::GameWriter w;
        const int code = w.AddCode("ev", "exit");
        ObjectSpec o = vqgame::Named("victim");
        o.events = {{EVENT_STEP, 0, code}};
        vqgame::AddObjects(w, {o});
        vqgame::Image image = w.Build();
        d.apply(image, image.At("objt:chunk"), image.At("objt:0"));
        EXPECT_FALSE(Start(WriteGame(image)));
        // rfind with position 0 can match at index 0 alone, so this is a prefix test: the message
        // may go on after the expected text but must begin with it.
        EXPECT_EQ(std::string(GameFile_FailureMessage()).rfind(d.message, 0), 0u) << GameFile_FailureMessage();
        // Ends the failed start, so that the next case begins from a stopped runtime.
        Stop();
    }
}

}  // namespace
