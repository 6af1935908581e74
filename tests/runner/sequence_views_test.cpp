// The struct view of sequence objects as the object model reads and writes it:
// sequences, tracks, keyframes, channel keys and animation curves.
#include "error_capture.h"
#include "runtime_fixture.h"
#include "sequence_writer.h"

#include "core/array.h"
#include "core/ref_string.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "vm/function_registry.h"
#include "sequence/track_eval.h"
#include "core/ref_names.h"
#include "vm/exception.h"
#include "core/builtin_variables.h"
#include "core/variable_names.h"
#include "vm/variable_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads and writes the script-visible properties of sequence objects and compares the results with
// the native fields behind them. SetUp starts a game with one sequence of four tracks, so the
// tests begin from the same state. Get and Put turn a property name into a slot and go through the
// variable access functions; Put hands back the error text, so a test can compare it with an empty
// string. Num, Obj and Array build values to write, while Objects and Numbers unpack arrays that
// were read. Values collected in m_held stay alive until TearDown releases them.
class SequenceViewsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        vqgame::GameWriter w;
        vqgame::SeqSequenceSpec s;
        s.name = "seq";
        s.length = 60;
        // The order matters: lists read newest first, so these come back as t3, t2, t1.
        for (const char* n : {"t1", "t2", "t3"}) {
            vqgame::SeqTrackSpec t;
            t.kind = "GraphicTrack";
            t.name = n;
            t.keyframes = {{0, 1, false, false, {vqgame::SeqIntKey(0, 1)}}};
            s.tracks.push_back(t);
        }
        vqgame::SeqTrackSpec linked;
        linked.kind = "GraphicTrack";
        // Links this track to the first one, t1. It gets no name and no keyframes of its own, so
        // keyframes read from it must come from t1.
        linked.modifiers = {{0, 0}};
        s.tracks.push_back(linked);
        vqgame::AddSequences(w, {s});
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        m_seq = g_SequenceManager.GetSequenceFromID(0);
    }
    void TearDown() override {
        // Released before the base class takes the runtime down; the list is then emptied so that
        // it holds no freed values.
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        RuntimeTest::TearDown();
    }

    // A built-in variable's number wins. A negative lookup result means the name is not built in,
    // and a slot is then found or allocated for it by name.
    static int Slot(ZZObjectBase* o, const char* name) {
        const int builtin = Variable_BuiltIn_Find(name);
        return builtin >= 0 ? builtin : Code_Variable_FindAlloc_Slot_From_Name(o, name);
    }
    // A read as a script's struct access makes it, through the property's getter.
    RValue Get(ZZObjectBase* o, const char* name) {
        RValue out{};
        out.kind = VALUE_UNSET;
        Variable_GetValue_Direct(o, Slot(o, name), ARRAY_INDEX_NO_INDEX, &out, false, false);
        // Held so that a returned array or string stays usable for the rest of the test; callers
        // do not free it.
        m_held.push_back(out);
        return out;
    }
    // A write through the property's setter; the error it raised, empty when none.
    std::string Put(ZZObjectBase* o, const char* name, RValue value) {
        // Both are reset first, or an error left by an earlier write would be taken for one from
        // this write. The setter can fail in two ways, by throwing or by setting the flag, and
        // both end up as the returned text.
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Variable_SetValue_Direct(o, Slot(o, name), ARRAY_INDEX_NO_INDEX, &value);
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorMessage() : std::string();
    }
    RValue Num(double d) {
        RValue v{};
        RValue_SetReal(v, d);
        return v;
    }
    // Unlike Array, this does not add the value to m_held, so TearDown does not release the object
    // through it.
    RValue Obj(ZZObjectBase* o) {
        RValue v{};
        v.pObj = o;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // Puts item i at index i and holds the finished array for TearDown.
    RValue Array(const std::vector<RValue>& items) {
        RValue a{};
        a.pRefArray = ARRAY_RefAlloc();
        a.kind = VALUE_ARRAY;
        for (size_t i = 0; i < items.size(); ++i) {
            // SET_RValue_Array is given a pointer to a modifiable value, and items is const, so
            // each entry goes through a local copy.
            RValue copy = items[i];
            SET_RValue_Array(&a, &copy, nullptr, static_cast<int>(i));
        }
        m_held.push_back(a);
        return a;
    }
    // Takes pObj from each entry without looking at its kind. The argument must be an array of
    // objects: a property that answers -1 in place of a list, as keyframes does on a group track,
    // cannot be passed here.
    static std::vector<ZZObjectBase*> Objects(const RValue& array) {
        std::vector<ZZObjectBase*> out;
        for (int i = 0; i < Array_GetLength(array.pRefArray); ++i) out.push_back(Array_GetEntry(array.pRefArray, i)->pObj);
        return out;
    }
    // Like Objects, but reads val, so the entries must be plain numbers.
    static std::vector<double> Numbers(const RValue& array) {
        std::vector<double> out;
        for (int i = 0; i < Array_GetLength(array.pRefArray); ++i) out.push_back(Array_GetEntry(array.pRefArray, i)->val);
        return out;
    }

    // Found by ID 0 in SetUp; the fixture does not free it.
    CSequence* m_seq = nullptr;
    std::vector<RValue> m_held;
};

// The cast is unchecked, so the object must be a track. An unnamed track has a null name, which a
// std::string cannot be built from, hence the empty string.
std::string Name(ZZObjectBase* track) {
    const char* n = static_cast<CSequenceBaseTrack*>(track)->m_name;
    return n != nullptr ? n : "";
}

}  // namespace

// Out-of-range numbers raise no error but are treated differently: a length of -5 is stored as 0,
// while a loopmode of 3 is refused, leaves the mode at 0 and prints a warning.
TEST_F(SequenceViewsTest, SequenceProperties) {
    EXPECT_EQ(Get(m_seq, "length").val, 60);
    EXPECT_EQ(Put(m_seq, "length", Num(-5)), "");
    EXPECT_EQ(m_seq->m_length, 0);
    Put(m_seq, "volume", Num(-1));
    EXPECT_EQ(m_seq->m_volume, 0);
    // Cleared so that the warning found below must come from this write.
    ConsoleCapture::Clear();
    EXPECT_EQ(Put(m_seq, "loopmode", Num(3)), "");  // a warning only
    EXPECT_EQ(m_seq->m_playbackMode, 0);
    EXPECT_NE(ConsoleCapture::All().find("Trying to set loopmode property of sequence to out-of-bounds value 3"),
              std::string::npos);
    Put(m_seq, "loopmode", Num(2));
    EXPECT_EQ(m_seq->m_playbackMode, 2);
    EXPECT_STREQ(RValue_StringText(Get(m_seq, "name")), "seq");
    EXPECT_EQ(Get(m_seq, "event_create").val, -1);
}

TEST_F(SequenceViewsTest, TrackListsReadNewestFirstAndWriteBackUnchanged) {
    RValue tracks = Get(m_seq, "tracks");
    ASSERT_EQ(KindOf(tracks), VALUE_ARRAY);
    std::vector<ZZObjectBase*> read = Objects(tracks);
    ASSERT_EQ(read.size(), 4u);
    // Entry 0 is the linked track, added last.
    EXPECT_EQ(Name(read[1]) + Name(read[2]) + Name(read[3]), "t3t2t1");
    EXPECT_EQ(Put(m_seq, "tracks", tracks), "");
    EXPECT_EQ(Objects(Get(m_seq, "tracks")), read);
    // Entry 0 is a valid track and entry 1 is not. The list must stay whole, so the setter may not
    // replace anything before it has looked at every entry.
    EXPECT_EQ(Put(m_seq, "tracks", Array({Obj(read[0]), Num(5)})),
              "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(Objects(Get(m_seq, "tracks")), read);  // unchanged

    // The linked track reads the keyframes of the track it is linked to; a group track has none.
    ZZObjectBase* linked = read[0];
    EXPECT_EQ(Objects(Get(linked, "keyframes")), Objects(Get(read[3], "keyframes")));
    EXPECT_EQ(Get(linked, "linked").val, 1);
    EXPECT_EQ(Get(linked, "linkedTrack").pObj, read[3]);
    CSequenceBaseTrack* group = SequenceTrack_Create(eSTT_Group);
    EXPECT_EQ(Get(group, "keyframes").val, -1);

    // A new name sets the built-in name.
    Put(read[1], "name", Get(m_seq, "name"));
    RValue position{};
    ZZCreateString(&position, "Position");
    m_held.push_back(position);
    Put(read[1], "name", position);
    EXPECT_EQ(Get(read[1], "subType").val, 14);
}

TEST_F(SequenceViewsTest, KeyframeListsAndChannels) {
    CSequenceBaseTrack* track = m_seq->m_oldestTrack;
    // Frames 20 and 10 are passed in descending order on purpose: a setter that sorted by frame
    // would put k10 first.
    RValue k20 = Obj(new Keyframe(eSeqKey_Graphic));
    RValue k10 = Obj(new Keyframe(eSeqKey_Graphic));
    Put(k20.pObj, "frame", Num(20));
    Put(k10.pObj, "frame", Num(10));
    EXPECT_EQ(Put(track, "keyframes", Array({k20, Num(5)})),
              "Invalid value found in keyframe array passed to keyframes property");
    // Still the single key from SetUp, so the refused array added nothing, not even its valid
    // first entry.
    EXPECT_EQ(track->m_store->m_count, 1);
    EXPECT_EQ(Put(track, "keyframes", Array({k20, k10})), "");
    EXPECT_EQ(track->m_store->m_keys[0], k20.pObj);  // no re-sorting

    std::vector<RValue> keys;
    // Four keys for three channels, out of order. The list reads back by channel number, so
    // channel 0 gives keys[3], channel 1 keys[2] and channel 2 keys[0]; keys[1] is gone.
    for (int channel : {2, 0, 1, 0}) {
        CTrackKeyBase* key = SequenceKey_Create(eSeqKey_Graphic);
        key->m_channel = channel;
        keys.push_back(Obj(key));
    }
    EXPECT_EQ(Put(k10.pObj, "channels", Array(keys)), "");
    std::vector<ZZObjectBase*> channels = Objects(Get(k10.pObj, "channels"));
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0], keys[3].pObj);  // the later key of channel 0 replaced the earlier
    EXPECT_EQ(channels[1], keys[2].pObj);
    EXPECT_EQ(channels[2], keys[0].pObj);

    // The store's own "keyframes" member.
    EXPECT_EQ(Objects(Get(track->m_store, "keyframes")), (std::vector<ZZObjectBase*>{k20.pObj, k10.pObj}));
}

TEST_F(SequenceViewsTest, ChannelKeys) {
    auto* colour = static_cast<CColorTrackKey*>(SequenceKey_Create(eSeqKey_Colour));
    // A curve index is preset to show that writing a plain colour drops the curve and sets the
    // index back to -1.
    colour->m_curveIndex = 0;
    EXPECT_EQ(Put(colour, "colour", Array({Num(1), Num(1), Num(0), Num(0)})), "");
    // The two ones land in the highest and lowest bytes and the two zeros between them. The value
    // is then read under the other spelling, which reaches the same property.
    EXPECT_EQ(colour->m_colour, 0xFF0000FFu);
    EXPECT_EQ(colour->m_curveIndex, -1);
    EXPECT_EQ(Numbers(Get(colour, "color")), (std::vector<double>{1, 1, 0, 0}));
    // Four entries are required; three are refused.
    EXPECT_EQ(Put(colour, "colour", Array({Num(1), Num(1), Num(0)})), "Invalid array passed to color property");
    EXPECT_EQ(Get(colour, "curve").val, -1);
    EXPECT_EQ(Put(colour, "curve", Num(77)), "Invalid curve passed to curve property of keyframe channel");
    // The key stores the curve's index, and reading the property gives back the same object.
    CAnimCurve* library = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(Put(colour, "curve", Obj(library)), "");
    EXPECT_EQ(colour->m_curveIndex, library->m_index);
    EXPECT_EQ(Get(colour, "curve").pObj, library);

    auto* text = static_cast<CTextTrackKey*>(SequenceKey_Create(eSeqKey_Text));
    // Two settings share one number: the low byte is the horizontal alignment, here 2, and the
    // next byte the vertical one, here 1. Writing 5 to the vertical one must leave the 2 in place,
    // giving 0x0502.
    text->m_alignment = 0x0102;
    EXPECT_EQ(Get(text, "alignmentH").v32, 2);
    EXPECT_EQ(Get(text, "alignmentV").v32, 1);
    Put(text, "alignmentV", Num(5));
    EXPECT_EQ(text->m_alignment, 0x0502);
    // Just the low byte of the value is kept there: 300 - 256 = 44.
    Put(text, "alignmentH", Num(300));
    EXPECT_EQ(text->m_alignment & 0xFF, 44);
    Put(text, "wrapMode", Num(2));
    // Read back as a yes or no value, so the 2 becomes 1.
    EXPECT_EQ(Get(text, "wrapMode").val, 1);

    auto* message = static_cast<CMessageEventKey*>(SequenceKey_Create(eSeqKey_Message));
    // An existing message shows that the array refused at entry 1 did not replace the list with
    // its valid first entry.
    message->SetMessages({"old"});
    RValue a{};
    ZZCreateString(&a, "a");
    m_held.push_back(a);
    EXPECT_EQ(Put(message, "events", Array({a, Num(2)})), "Entry 1 in array passed to events property is not a string");
    EXPECT_STREQ(message->m_messages[0], "old");

    auto* sequenceKey = static_cast<CSequenceTrackKey*>(SequenceKey_Create(eSeqKey_Sequence));
    EXPECT_EQ(Put(sequenceKey, "sequence", Obj(m_seq)), "");
    EXPECT_EQ(Get(sequenceKey, "sequence").pObj, m_seq);
}

TEST_F(SequenceViewsTest, CurveObjects) {
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    auto* channel = new CAnimCurveChannel();
    auto* p1 = new CCurvePoint();
    auto* p0 = new CCurvePoint();
    Put(p1, "posx", Num(1));
    Put(p1, "value", Num(10));
    // p1 lies at 1 and p0 at 0, so this order is descending and would differ if the setter sorted.
    EXPECT_EQ(Put(channel, "points", Array({Obj(p1), Obj(p0)})), "");
    EXPECT_EQ(channel->m_points[0], p1);  // kept in the order written
    EXPECT_EQ(Put(channel, "points", Array({Obj(p0), Num(1)})), "Entry 1 in array passed to points property is not a point");
    // Back in ascending order, as the lookups below need.
    EXPECT_EQ(Put(channel, "points", Array({Obj(p0), Obj(p1)})), "");
    EXPECT_EQ(Put(curve, "channels", Array({Obj(channel)})), "");
    // Halfway between value 0 at 0 and value 10 at 1.
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);
    // A point write reaches the next lookup; a type write empties the samples.
    Put(p1, "value", Num(20));
    // Half of 20. A result of 5 would mean that samples from the first lookup were still in use.
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10);
    Put(channel, "type", Num(2));
    EXPECT_TRUE(channel->m_samples.empty());
    EXPECT_EQ(Objects(Get(curve, "channels")), (std::vector<ZZObjectBase*>{channel}));
}

TEST_F(SequenceViewsTest, EvaluationNodes) {
    auto* node = new TrackEvalNode();
    // The track is set before any property, because its kind decides what some setters do:
    // thickness is ignored further down since this is a graphic track.
    node->m_track = SequenceTrack_Create(eSTT_Graphic);
    EXPECT_EQ(Put(node, "posx", Num(50)), "");
    EXPECT_EQ(node->m_eval.matrix.m[12], 50);  // rebuilt: a translation
    EXPECT_EQ(node->m_eval.matrix.m[0], 1);
    // Bit 14 has the same number as the subType that the name Position gives a track.
    EXPECT_EQ(node->m_eval.setMask, 1ull << 14);
    Put(node, "xorigin", Num(3));
    EXPECT_EQ(node->m_eval.overrideFlags & 1, 1);

    EXPECT_EQ(Numbers(Get(node, "colourmultiply")), (std::vector<double>{1, 1, 1, 1}));
    Put(node, "colormultiply", Num(static_cast<double>(0x40FF0000u)));
    // The top byte, 0x40 or 64, goes to entry 3, the next byte, 0xFF, to entry 0 and the one after
    // it, 0, to entry 1.
    EXPECT_FLOAT_EQ(node->m_eval.colourMultiply[3], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(node->m_eval.colourMultiply[0], 1);
    EXPECT_FLOAT_EQ(node->m_eval.colourMultiply[1], 0);
    Put(node, "colormultiply", Num(static_cast<double>(0xFF00FF00u)));  // saturates to 0x7FFFFFFF
    // The top byte of 0x7FFFFFFF is 0x7F, so 127 and not 255.
    EXPECT_FLOAT_EQ(node->m_eval.colourMultiply[3], 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(node->m_eval.colourMultiply[1], 1);

    std::vector<RValue> fifteen(15, Num(0));
    EXPECT_EQ(Put(node, "matrix", Array(fifteen)), "Invalid array passed to matrix property");
    // The position 50 less the xorigin 3. The array of 15, one short of the 16 needed, changed
    // nothing.
    EXPECT_EQ(node->m_eval.matrix.m[12], 47);

    EXPECT_EQ(Get(node, "spriteIndex").val, 0);
    EXPECT_EQ(Get(node, "emitterIndex").val, -1);
    EXPECT_EQ(Get(node, "instanceID").v64, MakeRef(REFID_INSTANCE, -4));
    // Kept to show that an ignored write does not mark the property as set either.
    const uint64_t before = node->m_eval.setMask;
    Put(node, "thickness", Num(4));  // not a text track: nothing
    EXPECT_EQ(node->m_eval.textEffects->thickness, 0);
    EXPECT_EQ(node->m_eval.setMask, before);

    auto* text = new TrackEvalNode();
    text->m_track = SequenceTrack_Create(eSTT_Text);
    EXPECT_EQ(Numbers(Get(text, "coreColour")), (std::vector<double>{1, 1, 1, 1}));
    Put(text, "coreColour", Num(static_cast<double>(0x4000FF00u)));
    EXPECT_FLOAT_EQ(text->m_eval.textEffects->coreAlpha, 64.0f / 255.0f);
    // The colour keeps the lower three bytes; the top byte has gone to coreAlpha as a fraction.
    EXPECT_EQ(text->m_eval.textEffects->coreColour, 0x0000FF00u);
    EXPECT_EQ(text->m_eval.setMask, 1ull << 25);

    auto* parent = new TrackEvalNode();
    // activeTracks starts at the first child and follows m_next. No parent link is set by hand, so
    // parent reads -1 for the child.
    parent->m_firstChild = node;
    node->m_next = text;
    EXPECT_EQ(Objects(Get(parent, "activeTracks")), (std::vector<ZZObjectBase*>{node, text}));
    EXPECT_EQ(Get(node, "parent").val, -1);
}

TEST_F(SequenceViewsTest, SequenceInstances) {
    CSequenceInstance* inst = SequenceInstance_GetNew();
    inst->m_sequence = 0;  // length 60
    Put(inst, "headPosition", Num(1000));
    EXPECT_EQ(inst->m_headPosition, 60);
    // The previous position moves along with the head, to the same clamped value.
    EXPECT_EQ(inst->m_lastHeadPosition, 60);
    Put(inst, "headPosition", Num(-3));
    EXPECT_EQ(inst->m_headPosition, 0);
    // Only the sign counts: 0 becomes 1 and -0.2 becomes -1.
    Put(inst, "headDirection", Num(0));
    EXPECT_EQ(inst->m_headDirection, 1);
    Put(inst, "headDirection", Num(-0.2));
    EXPECT_EQ(inst->m_headDirection, -1);
    ConsoleCapture::Clear();
    EXPECT_EQ(Put(inst, "sequence", Num(12345)), "");
    EXPECT_NE(ConsoleCapture::All().find("sequence property - specified sequence does not exist"), std::string::npos);
    // An unknown sequence prints a message, raises no error and leaves the old one in place.
    EXPECT_EQ(inst->m_sequence, 0);
    EXPECT_EQ(Get(inst, "sequence").pObj, m_seq);
    EXPECT_EQ(Get(inst, "elementID").val, -1);
    EXPECT_EQ(Get(inst, "paused").val, 0);

    // Overriding an instance track's object: a destroyed sequence is no error.
    inst->m_sequence = 40;
    int id = -1;
    // Must stop the test on failure, because id indexes the function table below.
    ASSERT_TRUE(Code_Function_Find("sequence_instance_override_object", &id));
    RValue result{};
    std::vector<RValue> args = {Obj(inst), Num(0), Num(1)};
    // This call does not go through Put, so the error state is reset by hand.
    ResetShownErrors();
    Display_Error_Occurred = false;
    the_functions[id].routine(result, nullptr, nullptr, 3, args.data());
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(result.val, -1);
}
