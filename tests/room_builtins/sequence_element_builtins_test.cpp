// Sequence and instance elements: creation and its errors, the transform
// setters and getters with their change flags, existence and destruction, the
// room's list of playing sequences, the instance behind an instance element, and
// the playback built-ins reporting that sequence instances are not available.
#include "element_builtins_fixture.h"

#include "sequence/sequence_pending.h"

namespace {

class SequenceElementTest : public ElementBuiltinsTest {
protected:
    // The hook is a global that the creation test sets. That same test starts by expecting it to
    // be null, so it has to be cleared for the tests to pass in any order or when repeated.
    void TearDown() override {
        g_pfnSequenceFromValue = nullptr;
        ElementBuiltinsTest::TearDown();
    }
    // A sequence element as the room data gives it; its id.
    double Sequence(CLayer* l, int32_t sequence, CRoom* where = nullptr) {
        // The element is built by hand because layer_sequence_create fails while the loader hook
        // is null. When no room is given it goes into the fixture's running room.
        auto* s = CLayerManager::GetNewSequenceElement();
        s->m_sequenceIndex = sequence;
        return Put(l, s, nullptr, where != nullptr ? where : room);
    }
    // The cast does not check the kind, so pass only ids of sequence elements. An unknown id gives
    // nullptr, which the destruction test relies on. An element put into another room is found
    // only when that room is passed here as well.
    CLayerSequenceElement* Element(double id, CRoom* where = nullptr) {
        return static_cast<CLayerSequenceElement*>(
            CLayerManager::GetElementFromID(where != nullptr ? where : room, static_cast<int32_t>(id)));
    }
};

// Two sequences, 0 and 1, named by their index.
int32_t TwoSequences(RValue* args, int index) {
    // This has the shape of the loader hook: it takes the arguments and a position, and returns a
    // sequence index or -1 when there is none. Argument 1 gives 1, and argument 5 gives -1.
    const int32_t i = ZZGetInt32(args, index);
    return i >= 0 && i < 2 ? i : -1;
}

TEST_F(SequenceElementTest, TransformSettersSetTheirChangeFlags) {
    CLayer* l = AddLayer("seq", 0);
    const double id = Sequence(l, 0);
    struct Case {
        const char* set;
        double value;
        const char* get;
        uint64_t flag;
    };
    // Both position setters share one flag and both scale setters share another, while the angle
    // has its own. All the values are exact in a float, so they can be compared without a
    // tolerance.
    const Case cases[] = {
        {"layer_sequence_x", 12, "layer_sequence_get_x", 0x4000},
        {"layer_sequence_y", -7, "layer_sequence_get_y", 0x4000},
        {"layer_sequence_angle", 30, "layer_sequence_get_angle", 0x100},
        {"layer_sequence_xscale", 2, "layer_sequence_get_xscale", 0x8000},
        {"layer_sequence_yscale", 0.5, "layer_sequence_get_yscale", 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // Clearing the flags on each round makes the last check exact: the setter raised this flag
        // and no other, and the getter called in between added none.
        Element(id)->m_dirtyFlags = 0;
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1);
        EXPECT_EQ(Call(c.get, {Num(id)}), c.value);
        EXPECT_EQ(Element(id)->m_dirtyFlags, c.flag);
    }
}

TEST_F(SequenceElementTest, TransformOfAMissingOrPendingElementWarns) {
    CLayer* l = AddLayer("seq", 0);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement());
    const double id = Sequence(l, 0);
    // The capture has to exist before the first call, as the warnings go to the console. The
    // return value cannot tell failure from success, because a working setter returns -1 as well.
    ConsoleCapture console;
    EXPECT_EQ(Call("layer_sequence_x", {Num(sprite), Num(1)}), -1);
    EXPECT_NE(console.Text().find("layer_sequence_x() - invalid sequence element specified"), std::string::npos);
    // In the running room this only marks the element. It is still in the layer's list when the
    // next setter refuses it.
    Call("layer_sequence_destroy", {Num(id)});
    Call("layer_sequence_yscale", {Num(id), Num(1)});
    // The console text has been collecting since the start of the test. A different setter is used
    // here so that the first warning cannot satisfy this search.
    EXPECT_NE(console.Text().find("layer_sequence_yscale() - invalid sequence element specified"), std::string::npos);
    EXPECT_EQ(Call("layer_sequence_get_x", {Num(id)}), -1);
}

TEST_F(SequenceElementTest, ExistsLooksOnTheLayerAndTakesUndefinedAsNo) {
    CLayer* l = AddLayer("seq", 0);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement());
    const double id = Sequence(l, 1);
    // The layer is named "seq", so this also shows that layer names are matched without regard to
    // case.
    EXPECT_EQ(Call("layer_sequence_exists", {Str("SEQ"), Num(id)}), 1);
    EXPECT_EQ(Call("layer_sequence_exists", {Str("seq"), Num(sprite)}), 0);
    EXPECT_EQ(Call("layer_sequence_exists", {Str("seq"), Undefined()}), 0);
    // An undefined id must be answered with 0 quietly, and this check would catch an argument
    // error raised on the way.
    EXPECT_EQ(LastErrorReport(), "");
    EXPECT_EQ(Call("layer_sequence_exists", {Str("none"), Num(id)}), 0);
}

TEST_F(SequenceElementTest, DestroyInTheRunningRoomTakesOnlySequences) {
    CLayer* l = AddLayer("seq", 0);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement());
    const double id = Sequence(l, 1);
    // The result is -1 whether or not something was destroyed, so the sprite's type is read
    // afterwards. A pending element would carry the delete mark in it.
    EXPECT_EQ(Call("layer_sequence_destroy", {Num(sprite)}), -1);
    EXPECT_EQ(CLayerManager::GetElementFromID(room, static_cast<int32_t>(sprite))->m_type,
              eLayerElementType_Sprite);  // left alone
    Call("layer_sequence_destroy", {Num(id)});
    // The mark is combined with the kind inside m_type. A plain comparison with the sequence kind
    // therefore fails from this moment, although the element can still be found by id.
    EXPECT_EQ(Element(id)->m_type, eLayerElementType_Sequence | kLayerElementDeleteMark);
    ListUpdate();
    EXPECT_EQ(Element(id), nullptr);
    // Only the sprite is left.
    EXPECT_EQ(l->m_elements.m_Count, 1);
}

TEST_F(SequenceElementTest, DestroyInAnotherRoomRemovesAnyKindAtOnce) {
    // From here on the layer built-ins act on this room and not on the running one, so the layer
    // and the element must be put into it explicitly.
    CRoom* def = TargetDefinition();
    CLayer* l = AddLayer("seq", 0, 1, def);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement(), nullptr, def);
    Call("layer_sequence_destroy", {Num(sprite)});
    // No ListUpdate is needed here, and the sprite is not spared. Both differ from what the same
    // call does in the running room.
    EXPECT_EQ(l->m_elements.m_Count, 0);
}

TEST_F(SequenceElementTest, SequenceInstanceExistsWalksTheRoomsSequenceList) {
    CLayer* l = AddLayer("seq", 0);
    const double id = Sequence(l, 1);
    // The argument is a sequence index, not an element id: the element was made with sequence 1.
    // Being on a layer is not enough, as the search starts from the room's own list.
    EXPECT_EQ(Call("sequence_instance_exists", {Num(1)}), 0);  // not in the room's list
    // The list holds element ids, so matching a sequence means looking up each element and
    // comparing its m_sequenceIndex.
    room->AddSeqInstance(static_cast<int32_t>(id));
    room->AddSeqInstance(9999);  // an id that names no element is skipped
    EXPECT_EQ(Call("sequence_instance_exists", {Num(1)}), 1);
    EXPECT_EQ(Call("sequence_instance_exists", {Num(0)}), 0);
    // Destroyed: still listed until the step's list update.
    Call("layer_sequence_destroy", {Num(id)});
    EXPECT_EQ(Call("sequence_instance_exists", {Num(1)}), 1);
}

TEST_F(SequenceElementTest, CreateNeedsTheSequenceLoaderAndChecksLayerAndSequence) {
    CLayer* l = AddLayer("Seq", 0);
    // Without the sequence loader the call says what is missing and makes nothing.
    EXPECT_TRUE(Reports(Error("layer_sequence_create", {Str("seq"), Num(0), Num(0), Num(0)}),
                        "the sequence loader is not built yet"));
    EXPECT_EQ(l->m_elements.m_Count, 0);

    // With the hook in place the arguments themselves are judged. Each of the next two calls has a
    // single fault, first sequence 5 and then the layer "other", so each message can be tied to
    // its cause.
    g_pfnSequenceFromValue = TwoSequences;
    EXPECT_TRUE(Reports(Error("layer_sequence_create", {Str("seq"), Num(0), Num(0), Num(5)}),
                        "layer_sequence_create() - couldn't find specified sequence"));
    EXPECT_EQ(l->m_elements.m_Count, 0);
    EXPECT_TRUE(Reports(Error("layer_sequence_create", {Str("other"), Num(0), Num(0), Num(1)}),
                        "layer_sequence_create() - could not find specified layer in current room"));

    // In a room that is not running the element waits for its room to build it.
    CRoom* def = TargetDefinition();
    // The running room has a layer "Seq" that would match the same name. The m_pLayer check below
    // therefore proves that the target room was searched.
    CLayer* there = AddLayer("seq", 0, 1, def);
    const double id = Call("layer_sequence_create", {Str("SEQ"), Num(3.5), Num(-2), Num(1)});
    // Failure is reported as -1, so any id from 0 up means that an element was made.
    ASSERT_GE(id, 0);
    CLayerSequenceElement* e = Element(id, def);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_pLayer, there);
    EXPECT_EQ(e->m_sequenceIndex, 1);
    EXPECT_EQ(e->m_x, 3.5f);
    EXPECT_EQ(e->m_y, -2.0f);
    // A tile created in the running room has this flag set at once. Here it stays false because
    // the room is not running.
    EXPECT_FALSE(e->m_bRuntimeDataInitialised);
    EXPECT_EQ(e->m_playbackSpeed, 1.0f);
    // No sequence instance until that room is entered: the default, silently.
    ResetShownErrors();
    // The reset just before matters, since the create errors above would otherwise still be in the
    // last report.
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), -1);
    EXPECT_EQ(LastErrorReport(), "");
}

TEST_F(SequenceElementTest, PlaybackSaysTheSequencePlayerIsMissingOnceItFindsTheElement) {
    CLayer* l = AddLayer("seq", 0);
    const double id = Sequence(l, 0);
    // Each of these takes the element id alone, so one loop can call them all. The setters that
    // also need a value are handled further down.
    const char* const playback[] = {
        "layer_sequence_get_headpos", "layer_sequence_get_headdir",  "layer_sequence_get_sequence",
        "layer_sequence_get_instance", "layer_sequence_is_paused",  "layer_sequence_is_finished",
        "layer_sequence_get_speedscale", "layer_sequence_get_length", "layer_sequence_pause",
        "layer_sequence_play",
    };
    for (const char* name : playback) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Reports(Error(name, {Num(id)}), std::string(name) + "() - sequence instances are not available"));
        ResetShownErrors();
        // The element is looked up before the missing player is reported, so an unknown id never
        // gets as far as the error. The reset above keeps the first error out of the check that
        // follows.
        EXPECT_EQ(Call(name, {Num(id + 50)}), -1);  // no element: the default, silently
        EXPECT_EQ(LastErrorReport(), "");
    }
    for (const char* name : {"layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale"}) {
        SCOPED_TRACE(name);
        // Only the common end of the message is compared here, without the function name.
        EXPECT_TRUE(Reports(Error(name, {Num(id), Num(1)}), "sequence instances are not available"));
    }
}

TEST_F(SequenceElementTest, InstanceElementGivesItsInstanceRef) {
    CLayer* l = AddLayer("inst", 0);
    CInstance* inst = OnLayer(l, 100050);
    // The instance id 100050 is not the element id. The room's lookup leads from one to the other,
    // and its result is used without a null check, so the instance must already be registered on
    // the layer.
    const int32_t element = (*room->m_InstanceElementLookup.Find(inst->m_ID))->m_id;
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement());
    RValue r = Value("layer_instance_get_instance", {Num(element)});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_REF);
    EXPECT_EQ(r.v64, MakeRef(REFID_INSTANCE, 100050));
    r = Value("layer_instance_get_instance", {Num(sprite)});
    // An element of another kind still gives an instance reference, with -4 in it and not the -1
    // that the particle getters use.
    EXPECT_EQ(r.v64, MakeRef(REFID_INSTANCE, -4));
    EXPECT_TRUE(Reports(Error("layer_instance_get_instance", {}),
                        "layer_instance_get_instance() - wrong number of arguments"));
}

}  // namespace
