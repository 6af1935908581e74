// Saving and loading the rollback state in a running game: the byte layout,
// round trips of every kind of value, sharing and cycles, instance references,
// instances made and lost between save and load, and malformed states.
#include "rollback_fixture.h"

#include "core/array.h"
#include "core/gc_containers.h"
#include "core/random.h"
#include "core/ref_names.h"
#include "instance/instance_destroy.h"
#include "instance/instance_hooks.h"
#include "room/room.h"
#include "room/run_room.h"
#include "rollback/player_instances.h"
#include "rollback/state_buffer.h"
#include "rollback/state_diff.h"
#include "sequence/curve_objects.h"
#include "vm/event_state.h"
#include "vm/function_registry.h"

#include <cstring>
#include <functional>

namespace {

using namespace rbtest;

using Rollback::LoadGameState;
using Rollback::SaveGameState;

// Checks that a running game's state can be written to bytes and put back. Each test plays a
// one-room game, alters live instances around a Save and a Load, and then inspects the instances,
// the bytes or the console. Save yields two buffers that belong together: the state itself and a
// list of instance ids, which lets Load match records to live instances. Saving again after a load
// and comparing bytes is the broadest check, since it covers values no single expectation looks
// at. StartGame has to succeed before instances are looked up, and Finish closes each test.
constexpr int kThingA = 100001;
constexpr int kThingB = 100002;
constexpr int kCtrl = 100003;

class StateTest : public RollbackGameTest {
protected:
    // obj_ctrl (0, unmanaged), obj_thing (1, managed); two things and a controller.
    bool StartGame(int things = 2, std::vector<vqgame::ObjectEventSpec> thingEvents = {}) {
        vqgame::ObjectSpec ctrl = vqgame::Named("obj_ctrl");
        vqgame::ObjectSpec thing = vqgame::Named("obj_thing");
        // Managed instances are the ones written to the state. The controller stays unmanaged, so
        // it is in the room but has no record.
        thing.managed = true;
        thing.events = std::move(thingEvents);
        vqgame::RoomSpec room;
        room.name = "rm_state";
        // The ids are fixed here so that tests can look the instances up and predict the bytes of
        // the id list.
        if (things >= 1) room.instances.push_back({.x = 10, .y = 20, .objectIndex = 1, .id = kThingA});
        if (things >= 2) room.instances.push_back({.x = 30, .y = 40, .objectIndex = 1, .id = kThingB});
        room.instances.push_back({.x = 0, .y = 0, .objectIndex = 0, .id = kCtrl});
        return Play({ctrl, thing}, {room});
    }

    // `ids` holds a 32-bit count followed by one 32-bit id for each record, so a state without
    // instances has four zero bytes there.
    struct Saved {
        std::vector<uint8_t> state, ids;
    };
    Saved Save() {
        Saved s;
        EXPECT_TRUE(SaveGameState(s.state, s.ids));
        return s;
    }
    // Gives 1 on success and 0 when the state is refused, though some refusals raise an error
    // instead. Without ids a null pointer and size 0 are passed, and the load then enters the room
    // named in the state.
    int32_t Load(const Saved& s, bool withIds = true) {
        return LoadGameState(s.state.data(), static_cast<int32_t>(s.state.size()), withIds ? s.ids.data() : nullptr,
                             withIds ? static_cast<int32_t>(s.ids.size()) : 0);
    }
};

TEST_F(StateTest, LayoutOfRoomsAndInstances) {
    ASSERT_TRUE(StartGame(0));
    // Needs more than 32 bits, so a frame number cut to four bytes would show.
    Rollback::multiplayerVars.currentFrame = 0x1122334455LL;
    Saved empty = Save();
    // Header (frame, room, count 0), no input bytes, then the random state.
    ASSERT_EQ(empty.state.size(), 16u + Rollback::kRndStateBytes);
    // Copied out with memcpy because the fields lie in a plain byte buffer: frame at 0, room at 8,
    // count at 12.
    uint64_t frame = 0;
    int32_t room = -1, count = -1;
    std::memcpy(&frame, empty.state.data(), 8);
    std::memcpy(&room, empty.state.data() + 8, 4);
    std::memcpy(&count, empty.state.data() + 12, 4);
    EXPECT_EQ(frame, 0x1122334455ULL);
    EXPECT_EQ(room, Current_Room);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(empty.ids, std::vector<uint8_t>(4, 0));
    RndState rnd{};
    GetRndState(rnd);
    // The random state starts at 16, straight after the header, as there are no instance records
    // in between.
    EXPECT_EQ(std::memcmp(empty.state.data() + 16, &rnd, 72), 0);
    Finish();
}

TEST_F(StateTest, AnInstanceRecordIs194BytesOr246WithAPath) {
    ASSERT_TRUE(StartGame(1));
    CInstance* a = Inst(kThingA);
    ASSERT_NE(a, nullptr);
    // The sizes below hold only for an instance without variables, since these would lengthen the
    // record.
    ASSERT_EQ(a->m_yyvarsMap == nullptr ? 0 : a->m_yyvarsMap->Count(), 0);
    Saved plain = Save();
    // Header 16, one record 194 and random state 72 make 282 bytes.
    EXPECT_EQ(plain.state.size(), 16u + 194u + 72u);
    int32_t ids[2] = {};
    ASSERT_EQ(plain.ids.size(), 8u);
    std::memcpy(ids, plain.ids.data(), 8);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], kThingA);
    // The flag word leaves out the layer and collision-tree bits.
    uint32_t flags = 0;
    std::memcpy(&flags, plain.state.data() + 16, 4);
    EXPECT_EQ(flags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE), 0u);
    EXPECT_NE(flags & INSTANCE_FLAG_MANAGED, 0u);
    // Gives the instance a path record, which adds 246 - 194 = 52 bytes to its part of the state.
    a->PathRecord();
    EXPECT_EQ(Save().state.size(), 16u + 246u + 72u);
    Finish();
}

TEST_F(StateTest, EveryKindOfValueComesBackBitForBit) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    CInstance* b = Inst(kThingB);
    ASSERT_NE(a, nullptr);
    a->Add("r", 2.5, VARFLAG_DEFAULT);
    a->Add("s", "text", VARFLAG_DEFAULT);
    a->Add("i", 7, VARFLAG_DEFAULT);
    // 2 to the power 40 does not fit in 32 bits, so a shortened integer would not survive the
    // comparison.
    a->Add("l", static_cast<long long>(1) << 40, VARFLAG_DEFAULT);
    a->Add("b", true, VARFLAG_DEFAULT);
    RValue undef{};
    undef.kind = VALUE_UNDEFINED;
    a->Add("u", undef, VARFLAG_DEFAULT);
    RValue null{};
    null.kind = VALUE_NULL;
    a->Add("n", null, VARFLAG_DEFAULT);
    ZZObjectBase* inner = NewStruct();
    inner->Add("depth", 2.0, VARFLAG_DEFAULT);
    ZZObjectBase* outer = NewStruct();
    outer->Add("inner", inner, VARFLAG_DEFAULT);
    a->Add("nest", outer, VARFLAG_DEFAULT);
    RValue arr{};
    arr.kind = VALUE_UNDEFINED;
    RefDynamicArrayOfRValue* ra = ARRAY_RefAlloc();
    arr.pRefArray = ra;
    arr.kind = VALUE_ARRAY;
    // Growing to index 2 makes three elements: a number, a string and an instance.
    Array_GrowToIndex(ra, 2, false);
    RValue_SetReal(ra->m_Array[0], 1);
    ZZCreateString(&ra->m_Array[1], "two");
    ra->m_Array[2].pObj = b;
    ra->m_Array[2].kind = VALUE_OBJECT;
    a->Add("arr", arr, VARFLAG_DEFAULT);
    // Drops the local hold on the array; the variable added just before keeps its own.
    FREE_RValue(&arr);
    // The instance holds itself, so writing it must not follow the value round in a circle.
    a->Add("me", a, VARFLAG_DEFAULT);
    a->Add("other", b, VARFLAG_DEFAULT);
    // A reference packs its type into the upper 32 bits and the instance id into the lower 32.
    a->AddRef("ref", (static_cast<int64_t>(REFID_INSTANCE) << 32) | kThingB, VARFLAG_DEFAULT);
    b->Add("x2", 9.0, VARFLAG_DEFAULT);
    InitRandom(1234);
    // One draw moves the generator on from its freshly seeded state, so the saved state is that of
    // a generator in use.
    ZZRandom();
    Rollback::multiplayerVars.currentFrame = 5;
    const Saved before = Save();

    // Change everything the state holds, then go back.
    a->SetPosition(500, 600);
    a->timer[3] = 42;
    a->Add("r", -1.0, VARFLAG_DEFAULT);
    a->Add("s", "changed", VARFLAG_DEFAULT);
    // Changes the struct two levels down through its old pointer, so restoring the outer variable
    // alone would not be enough.
    inner->Add("depth", 99.0, VARFLAG_DEFAULT);
    a->Add("b", false, VARFLAG_DEFAULT);
    b->Add("x2", 0.0, VARFLAG_DEFAULT);
    ZZRandom();
    Rollback::multiplayerVars.currentFrame = 9;
    ASSERT_EQ(Load(before), 1);
    EXPECT_EQ(Rollback::multiplayerVars.currentFrame, 5);
    EXPECT_FLOAT_EQ(a->i_x, 10);
    // -1 is what the timer held when the state was saved.
    EXPECT_EQ(a->timer[3], -1);
    EXPECT_EQ(Text(a, "s"), "text");
    EXPECT_EQ(Real(b, "x2"), 9.0);
    const Saved after = Save();
    // Covers what was not checked one by one, such as the nested structs, the array and the random
    // state.
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.ids, before.ids);
    Finish();
}

TEST_F(StateTest, SharedAndCyclicValuesComeBackShared) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    CInstance* b = Inst(kThingB);
    ZZObjectBase* shared = NewStruct();
    // A struct that contains itself: the save must write a back reference on the second meeting or
    // it would not end.
    shared->Add("self", shared, VARFLAG_DEFAULT);
    a->Add("s", shared, VARFLAG_DEFAULT);
    b->Add("s", shared, VARFLAG_DEFAULT);
    RValue arr{};
    arr.pRefArray = ARRAY_RefAlloc();
    arr.kind = VALUE_ARRAY;
    Array_GrowToIndex(arr.pRefArray, 0, false);
    RValue_SetReal(arr.pRefArray->m_Array[0], 3);
    a->Add("a1", arr, VARFLAG_DEFAULT);
    // The second variable names the same array and not a copy, which the pointer comparison below
    // relies on.
    a->Add("a2", arr, VARFLAG_DEFAULT);
    FREE_RValue(&arr);
    const Saved saved = Save();
    // Break the sharing, then load.
    a->Add("s", NewStruct(), VARFLAG_DEFAULT);
    b->Add("s", 0.0, VARFLAG_DEFAULT);
    ASSERT_EQ(Load(saved), 1);
    RValue* sa = Var(a, "s");
    RValue* sb = Var(b, "s");
    ASSERT_EQ(KindOf(*sa), VALUE_OBJECT);
    ASSERT_EQ(KindOf(*sb), VALUE_OBJECT);
    // Compares addresses, since two equal copies would be wrong here: a change made through one
    // instance must be seen by the other.
    EXPECT_EQ(sa->pObj, sb->pObj);
    RValue* inner = Var(sa->pObj, "self");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->pObj, sa->pObj);
    RValue* a1 = Var(a, "a1");
    RValue* a2 = Var(a, "a2");
    ASSERT_EQ(KindOf(*a1), VALUE_ARRAY);
    EXPECT_EQ(a1->pRefArray, a2->pRefArray);
    // A value loaded as two copies would be written out twice and make this state differ.
    EXPECT_EQ(Save().state, saved.state);
    Finish();
}

TEST_F(StateTest, ReferencesToInstancesOutsideTheStateBecomeUndefined) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    // The controller is alive in the room but unmanaged. Having no record, it has no position in
    // the state that a reference could be written as.
    a->AddRef("gone", (static_cast<int64_t>(REFID_INSTANCE) << 32) | kCtrl, VARFLAG_DEFAULT);
    a->AddRef("kept", (static_cast<int64_t>(REFID_INSTANCE) << 32) | kThingB, VARFLAG_DEFAULT);
    const Saved saved = Save();
    ASSERT_EQ(Load(saved), 1);
    EXPECT_EQ(KindOf(*Var(a, "gone")), VALUE_UNDEFINED);
    RValue* kept = Var(a, "kept");
    ASSERT_EQ(KindOf(*kept), VALUE_REF);
    EXPECT_EQ(kept->v64 & 0xFFFFFFFF, kThingB);
    // Made unsigned before the shift so that the upper half is filled with zeros and compares as a
    // plain number.
    EXPECT_EQ(static_cast<uint64_t>(kept->v64) >> 32, static_cast<uint64_t>(REFID_INSTANCE));
    Finish();
}

TEST_F(StateTest, InstancesMadeAfterTheSaveGoAndLostOnesComeBack) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    a->Add("note", "kept", VARFLAG_DEFAULT);
    const Saved saved = Save();
    CInstance* fresh = Run_Room->AddInstance(1, 1, 1);
    ASSERT_NE(fresh, nullptr);
    // Kept as a number because the load may do away with the instance, after which the pointer
    // must not be used.
    const int32_t freshId = fresh->m_ID;
    // The second thing leaves the room for good.
    DoDestroy(Inst(kThingB), false, true);
    // A frame has to pass before the destroyed instance can no longer be found by its id.
    Frames(1);
    ASSERT_EQ(Inst(kThingB), nullptr);
    ASSERT_EQ(Load(saved), 1);
    // Both outcomes count as gone: already removed, or still listed but marked for removal.
    CInstance* f = Inst(freshId);
    EXPECT_TRUE(f == nullptr || (f->m_Instflags & INSTANCE_FLAG_MARKED) != 0);
    // The lost thing is made again: same object and place, a new id.
    int found = 0;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        // Leaving out marked instances and the first thing, what remains of object 1 can only be
        // the one made again.
        if (i->i_objectindex == 1 && (i->m_Instflags & INSTANCE_FLAG_MARKED) == 0 && i->m_ID != kThingA) {
            ++found;
            EXPECT_FLOAT_EQ(i->i_x, 30);
            EXPECT_FLOAT_EQ(i->i_y, 40);
        }
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Text(a, "note"), "kept");
    Finish();
}

TEST_F(StateTest, LoadingKeepsTheLiveInstancesListBookkeeping) {
    ASSERT_TRUE(StartGame(1));
    CInstance* a = Inst(kThingA);
    // A solid instance enters the collision tree (bit 15); the state leaves the bit out.
    a->m_Instflags |= INSTANCE_FLAG_SOLID;
    CollisionUpdate(a, a->i_bbox);
    // A precondition: without the bit set now, the check after the load would prove nothing.
    ASSERT_NE(a->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    const Saved saved = Save();
    a->SetPosition(300, 300);
    ASSERT_EQ(Load(saved), 1);
    // The bit must come from the live instance. Taking the flag word from the state as it stands
    // would clear it while the instance is still in the tree.
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    EXPECT_FLOAT_EQ(a->i_x, 10);
    Finish();
}

// A state saved while a deactivation was asked for gives the live instance the
// request back while it is still on the active list; removing it before the
// lists move must take it from that list.
TEST_F(StateTest, AnInstanceLoadedWithADeactivationAskedForIsRemovedFromItsList) {
    ASSERT_TRUE(StartGame(2));
    CInstance* a = Inst(kThingA);
    // Set directly on the flag word, so the request is recorded but the instance does not change
    // lists.
    a->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    const Saved saved = Save();
    a->m_Instflags &= ~INSTANCE_FLAG_DEACTIVATED;
    ASSERT_EQ(Load(saved), 1);
    ASSERT_NE(a->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // The two flags now disagree: deactivation is requested, yet the instance is not on the
    // deactivated list. This is the situation the removal has to cope with.
    ASSERT_EQ(a->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST, 0u);
    const int32_t deactiveBefore = Run_Room->m_Deactive.m_Count;
    a->m_Instflags |= INSTANCE_FLAG_MARKED;
    // The mark is set by hand, so the shared count of marked instances has to be raised with it.
    ++CInstance::ms_markedCount;
    Run_Room->RemoveMarked(false);
    // Walks the active list from its head to compare the real length and end with the stored
    // m_Count and m_pLast. `a` serves only as an address here, as the instance may be gone.
    int32_t walked = 0;
    CInstance* last = nullptr;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext, ++walked) {
        EXPECT_NE(i, a);
        last = i;
    }
    EXPECT_EQ(walked, Run_Room->m_Active.m_Count);
    EXPECT_EQ(Run_Room->m_Active.m_pLast, last);
    // Taking the instance off the wrong list would have lowered this count.
    EXPECT_EQ(Run_Room->m_Deactive.m_Count, deactiveBefore);
    Frames(1);
    Finish();
}

TEST_F(StateTest, DeadReferencesOfPersistentInstancesAreReported) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    CInstance* b = Inst(kThingB);
    // An id that none of the room's three instances has.
    const int64_t missing = (static_cast<int64_t>(REFID_INSTANCE) << 32) | 123456;
    a->m_Instflags |= INSTANCE_FLAG_PERSISTENT;
    a->AddRef("lost", missing, VARFLAG_DEFAULT);
    a->AddRef("fine", (static_cast<int64_t>(REFID_INSTANCE) << 32) | kThingB, VARFLAG_DEFAULT);
    ZZObjectBase* s = NewStruct();
    // The cycle makes sure the check ends even when a struct leads back to itself.
    s->Add("self", s, VARFLAG_DEFAULT);
    s->AddRef("member", missing, VARFLAG_DEFAULT);
    a->Add("holder", s, VARFLAG_DEFAULT);
    // Not persistent: not checked.
    b->AddRef("ignored", missing, VARFLAG_DEFAULT);
    ConsoleCapture::Clear();
    Rollback::Check_Dead_Refs();
    // One warning for 'lost' and one for 'member' inside the struct. 'fine' names a living
    // instance, and `b` is not persistent.
    EXPECT_EQ(ConsoleCapture::Count("Warning! Object referenced in variable"), 2);
    EXPECT_TRUE(ConsoleCapture::Has("variable 'lost' does not exist in the current room."));
    EXPECT_TRUE(ConsoleCapture::Has("variable 'member' does not exist in the current room."));
    EXPECT_FALSE(ConsoleCapture::Has("'ignored'"));
    Finish();
}

// An animation curve held by an instance: its channels and points are kept in
// the state, come back as a fresh curve with the same contents, and the
// difference report walks them.
TEST_F(StateTest, AnimationCurvesComeBackAndAreCompared) {
    ASSERT_TRUE(StartGame(1));
    CInstance* a = Inst(kThingA);
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    ASSERT_NE(curve, nullptr);
    curve->m_name = Seq_CopyText("ease");
    auto* channel = new CAnimCurveChannel();
    channel->m_name = Seq_CopyText("x");
    channel->m_type = 1;
    channel->m_iterations = 8;
    // Gives the points (0, 0) and (0.75, 1.5), the second with m_outY -0.75. These fractions are
    // exact in binary, so the loaded values can be compared with ==.
    for (float v : {0.0f, 0.75f}) {
        auto* p = new CCurvePoint();
        p->m_x = v;
        p->m_value = v * 2;
        p->m_outY = -v;
        channel->m_points.push_back(p);
    }
    curve->m_channels.push_back(channel);
    a->Add("curve", curve, VARFLAG_DEFAULT);
    // The same point is held a second time on its own, so one change to it must be reported under
    // both paths.
    a->Add("point", channel->m_points[1], VARFLAG_DEFAULT);
    const Saved before = Save();

    channel->m_points[1]->m_value = 9.0f;
    channel->m_iterations = 4;
    const Saved changed = Save();
    ConsoleCapture::Clear();
    Rollback::DumpDiff diff;
    diff.Show(before.state.data(), static_cast<int32_t>(before.state.size()), changed.state.data(),
              static_cast<int32_t>(changed.state.size()));
    const std::string out = ConsoleCapture::All();
    EXPECT_NE(out.find("diff in varMap.curve.channels[0]: 8 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("diff in varMap.curve.channels[0].points[1]: 1.500000 9.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("diff in varMap.point: 1.500000 9.000000\n"), std::string::npos) << out;
    // The first point was not touched and must not be named.
    EXPECT_EQ(out.find("points[0]"), std::string::npos) << out;

    ASSERT_EQ(Load(before), 1);
    RValue* held = a->FindValue("curve");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->kind & KIND_MASK, VALUE_OBJECT);
    // Has to hold before the cast below, which does no checking of its own.
    ASSERT_EQ(held->pObj->m_kind, OBJECT_KIND_SEQUENCECURVE);
    auto* back = static_cast<CAnimCurve*>(held->pObj);
    EXPECT_NE(back, curve);
    EXPECT_STREQ(back->m_name, "ease");
    ASSERT_EQ(back->m_channels.size(), 1u);
    EXPECT_STREQ(back->m_channels[0]->m_name, "x");
    EXPECT_EQ(back->m_channels[0]->m_iterations, 8);
    ASSERT_EQ(back->m_channels[0]->m_points.size(), 2u);
    EXPECT_EQ(back->m_channels[0]->m_points[1]->m_value, 1.5f);
    EXPECT_EQ(back->m_channels[0]->m_points[1]->m_outY, -0.75f);
    EXPECT_EQ(Save().state, before.state);
    Finish();
}

TEST_F(StateTest, ValuesOfKindsWithoutAnEncodingAreRefused) {
    ASSERT_TRUE(StartGame(1));
    CInstance* a = Inst(kThingA);
    // The refused value sits inside a struct, so the error must also come through from a nested
    // level.
    ZZObjectBase* s = NewStruct();
    RValue vec{};
    vec.kind = VALUE_VEC3;
    s->Add("v", vec, VARFLAG_DEFAULT);
    a->Add("holder", s, VARFLAG_DEFAULT);
    // From here on errors raised by the game are recorded for Raised() and thrown as RaisedError.
    CatchErrors();
    std::vector<uint8_t> state, ids;
    EXPECT_THROW(SaveGameState(state, ids), RaisedError);
    ASSERT_FALSE(Raised().empty());
    EXPECT_EQ(Raised().back(), "Can't serialize RValue with kind=4 (vec3).");
    Finish();
}

// Corrupted states: each is refused with an error (or a failed load), never read past its end.
TEST_F(StateTest, MalformedStatesAreRefused) {
    ASSERT_TRUE(StartGame(1));
    CInstance* a = Inst(kThingA);
    ZZObjectBase* s = NewStruct();
    s->Add("v", 1.0, VARFLAG_DEFAULT);
    a->Add("st", s, VARFLAG_DEFAULT);
    a->AddRef("ref", (static_cast<int64_t>(REFID_INSTANCE) << 32) | kThingA, VARFLAG_DEFAULT);
    const Saved good = Save();
    // Offsets inside the one instance's variables: locate the struct's marker.
    const size_t varsAt = 16 + 194;
    // Begins at the variables, so a position found in it has to be added to varsAt to index the
    // state.
    std::string names(good.state.begin() + varsAt, good.state.end());
    // The explicit length keeps the closing zero in the search text; built from the literal alone,
    // the string would stop before it.
    const size_t refAt = names.find(std::string("ref\0", 4));
    const size_t stAt = names.find(std::string("st\0", 3));
    ASSERT_NE(refAt, std::string::npos);
    ASSERT_NE(stAt, std::string::npos);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        std::string message;  // empty: only a failed load is expected
    };
    // Sizes 10 and 100 end inside the 16-byte header and inside the record at 16 to 209. Byte 15
    // is the top byte of the count, so 1 becomes 0x7F000001. Variable offsets step over the name
    // with its zero, then four bytes of kind: "ref" has its kind at +4 and its instance position
    // at +8, while the struct's marker follows eight bytes after its kind.
    const Case cases[] = {
        {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(10); }, ""},
        {"cut inside the instance", [](std::vector<uint8_t>& b) { b.resize(100); }, ""},
        {"cut before the random state", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, ""},
        {"a huge instance count", [](std::vector<uint8_t>& b) { b[15] = 0x7F; }, ""},
        {"a bad reference marker",
         [&](std::vector<uint8_t>& b) { b[varsAt + stAt + 3 + 4 + 8] = 9; },
         "Invalid ReferenceKind 9 (malformed input?)."},
        {"a reference to an unknown id",
         [&](std::vector<uint8_t>& b) {
             // Marker 1 stands for an object met earlier, and the byte behind it begins that
             // object's id. No object in this state has id 77.
             b[varsAt + stAt + 3 + 4 + 8] = 1;
             b[varsAt + stAt + 3 + 4 + 9] = 77;
         },
         "RefID 77 has no object (malformed input?)."},
        {"an instance position out of range",
         [&](std::vector<uint8_t>& b) { b[varsAt + refAt + 4 + 4] = 3; },
         "Instance mapping is enabled but we tried to deserialise an out of range index. 3 is not in [0, 1]."},
        {"an unknown value kind",
         [&](std::vector<uint8_t>& b) { b[varsAt + refAt + 4] = 99; },
         "Invalid RValue in deserialisation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the intact state, so damage does not add up. The id list stays
        // intact throughout.
        Saved bad = good;
        c.corrupt(bad.state);
        CatchErrors();
        // Neither success nor failure, so the check needs a real answer from the load or a caught
        // error.
        int32_t result = -1;
        try {
            result = Load(bad);
        } catch (const RaisedError&) {
            result = 0;
        }
        EXPECT_EQ(result, 0);
        if (!c.message.empty()) {
            ASSERT_FALSE(Raised().empty());
            EXPECT_EQ(Raised().back(), c.message);
        }
    }
    // Without an id record the state's room is entered: only a room the game has.
    Saved elsewhere = good;
    const int32_t noSuchRoom = 999;
    // Offset 8 is the room number in the header.
    std::memcpy(elsewhere.state.data() + 8, &noSuchRoom, 4);
    CatchErrors();
    EXPECT_THROW(Load(elsewhere, false), RaisedError);
    EXPECT_EQ(Raised().back(), "Rollback state names room 999, which the game does not have.");
    // The refusal has to come before the current room is changed.
    EXPECT_EQ(Current_Room, 0);
    Finish();
}

TEST_F(StateTest, CompressedStatesInflateToTheSameBytes) {
    ASSERT_TRUE(StartGame());
    const Saved saved = Save();
    std::vector<uint8_t> packed, unpacked;
    ASSERT_TRUE(Rollback::CompressState(saved.state.data(), static_cast<int32_t>(saved.state.size()), packed));
    ASSERT_TRUE(Rollback::DecompressState(packed.data(), static_cast<int32_t>(packed.size()), unpacked));
    EXPECT_EQ(unpacked, saved.state);
    // With half of the packed data missing, unpacking must report failure and not hand back a
    // partial state.
    packed.resize(packed.size() / 2);
    EXPECT_FALSE(Rollback::DecompressState(packed.data(), static_cast<int32_t>(packed.size()), unpacked));
    Finish();
}

TEST_F(StateTest, TheDifferenceReportNamesWhatChanged) {
    ASSERT_TRUE(StartGame());
    CInstance* a = Inst(kThingA);
    a->Add("score", 1.0, VARFLAG_DEFAULT);
    a->Add("name", "ann", VARFLAG_DEFAULT);
    const Saved base = Save();
    // x goes from 10 to 11 while y stays at 20, so i_x is the position field to look for.
    a->SetPosition(11, 20);
    a->Add("score", 2.0, VARFLAG_DEFAULT);
    a->Add("name", "bob", VARFLAG_DEFAULT);
    const Saved rolled = Save();
    ConsoleCapture::Clear();
    Rollback::DumpDiff diff;
    diff.Show(base.state.data(), static_cast<int32_t>(base.state.size()), rolled.state.data(),
              static_cast<int32_t>(rolled.state.size()));
    const std::string out = ConsoleCapture::All();
    EXPECT_NE(out.find("============= Diff =============\n"), std::string::npos) << out;
    // The number is the record's place in the state and not the instance id.
    EXPECT_NE(out.find("Instance 0 (obj_thing) diff in i_x: 10.000000 11.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Instance 0 (obj_thing) diff in varMap.score: 1.000000 2.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Instance 0 (obj_thing) diff in varMap.name: ann bob\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Instance 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("varMap.self"), std::string::npos) << out;
    EXPECT_NE(out.find("=========== End Diff ===========\n"), std::string::npos);

    // Identical states: the separators and the position of the end only.
    ConsoleCapture::Clear();
    // Starts over with a new object so that nothing from the first comparison carries into the
    // second.
    diff = Rollback::DumpDiff();
    diff.Show(base.state.data(), static_cast<int32_t>(base.state.size()), base.state.data(),
              static_cast<int32_t>(base.state.size()));
    // With no difference found, the reported position equals the size of the state, which shows
    // that the comparison reached the end.
    EXPECT_EQ(ConsoleCapture::All(), "============= Diff =============\nDiff at byte position " +
                                         std::to_string(base.state.size()) + "\n=========== End Diff ===========\n");
    Finish();
}

}  // namespace
