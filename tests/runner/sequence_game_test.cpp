// Sequences and animation curves of a builder-made game: the two chunks read at
// load (slots, header fields, keyframes, tracks, links, embedded curves), the
// binding of event and moment functions, refused malformed chunks, and the
// built-ins of both families.
#include "error_capture.h"
#include "runtime_fixture.h"
#include "sequence_writer.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/game_data.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_manager.h"
#include "vm/exception.h"
#include "vm/function_registry.h"
#include "runner/resources.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Builds games holding sequences and animation curves, loads them and checks the resulting
// objects, then drives the script-facing functions by name. BuildGame describes two sequences and
// two curves with an empty slot between each pair; several tests load it and look at different
// results. Call finds a built-in in the function table and runs it directly, and ErrorOf wraps
// Call to turn a raised error into text. Strings and results made on the way are kept in m_held
// and freed in TearDown, so tests don't free them.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Packs the resource type and the index into one 64-bit payload, the form in which scripts hold a
// reference to an asset.
RValue Ref(uint32_t type, int32_t index) {
    RValue v{};
    v.v64 = MakeRef(type, index);
    v.kind = VALUE_REF;
    return v;
}
// Wraps the object pointer as it is. Only Text and Call add to m_held, so a value made here isn't
// freed by TearDown.
RValue Struct(ZZObjectBase* o) {
    RValue v{};
    v.pObj = o;
    v.kind = VALUE_OBJECT;
    return v;
}

using vqgame::SeqWord;

// Makes a curve with one channel running from the first value at 0 to the second at 1. The range 0
// to 100, for example, evaluates to 25 at 0.25.
vqgame::SeqCurveSpec LineCurve(const std::string& channel, float from, float to) {
    vqgame::SeqCurveSpec c;
    c.channels.push_back({channel, 0, 16, {{0, from}, {1, to}}});
    return c;
}

struct Expected {
    const char* name;
    int count;
};
// Each name is paired with the argument count its registration must carry. A built-in that gains
// or loses a parameter needs its number changed here too.
const Expected kSequenceFunctions[] = {
        {"animcurve_get", 1},           {"animcurve_get_channel", 2},     {"animcurve_get_channel_index", 2},
        {"animcurve_channel_evaluate", 2}, {"sequence_create", 0},        {"sequence_destroy", 1},
        {"sequence_get", 1},            {"sequence_exists", 1},           {"animcurve_create", 0},
        {"animcurve_destroy", 1},       {"animcurve_exists", 1},          {"animcurve_channel_new", 0},
        {"animcurve_point_new", 0},     {"sequence_keyframe_new", 1},     {"sequence_keyframedata_new", 1},
        {"sequence_track_new", 1},      {"sequence_get_objects", 1},      {"sequence_instance_override_object", 3},
};

class SequenceGameTest : public RuntimeTest {
protected:
    // The held values are freed before the base class tears down, while the runtime that made them
    // is still up.
    void TearDown() override {
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        RuntimeTest::TearDown();
    }

    // The string is held until TearDown, so it can be passed inline as an argument without being
    // freed by the caller.
    RValue Text(const char* t) {
        RValue v{};
        ZZCreateString(&v, t);
        m_held.push_back(v);
        return v;
    }

    // Calls the routine straight from the table, with null instances and no script code around it.
    // The arguments are taken by value because the routine wants a pointer it may write through.
    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        // An unknown name has already failed the expectation. Returning here keeps the id of -1
        // from being used as a table index.
        if (id < 0) return result;
        the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        // Reached only if the routine didn't throw, so a result is held once and callers must not
        // free it.
        m_held.push_back(result);
        return result;
    }
    // Returns the text of a thrown or displayed error, and an empty string if there was none. The
    // out value is filled only when the call returns, so it stays untouched after an exception.
    std::string ErrorOf(const char* name, std::vector<RValue> args, RValue* out = nullptr) {
        // Drops what earlier calls reported, so an old message can't be returned for this one.
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            RValue r = Call(name, std::move(args));
            if (out != nullptr) *out = r;
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }

    // Sequence 0 "seq_a" (length 30) with two broadcast messages near its end, a
    // graphic track, a real track linked to it... see the body; slot 1 empty;
    // sequence 2 "seq_b" plays instances of objects 3 and 3 again.
    void BuildGame(vqgame::GameWriter& w) {
        // Scripts exist under these names because event and moment entries refer to functions by
        // name and are bound to them when the game is prepared.
        const int step = w.AddCode("code_seq_step", "exit");
        w.AddScript("seq_step", step);
        const int moment = w.AddCode("code_seq_moment", "exit");
        w.AddScript("seq_moment", moment);

        vqgame::SeqSequenceSpec a;
        a.name = "seq_a";
        a.playbackMode = 1;
        a.playbackSpeed = 60;
        a.playbackSpeedType = 1;
        a.length = 30;
        a.xorigin = -4;
        a.yorigin = 7;
        a.volume = 0.5f;
        a.width = 64;
        a.height = 32;
        // Listed latest first, and the times differ by less than a thousandth. After loading, the
        // first sits exactly on the end at 30 and comes second in the store. Its missing second
        // message becomes a null entry.
        a.messages = {{29.9999f, 5, false, false, {vqgame::SeqMessageKey(0, {"near_end", std::nullopt})}},
                      {29.999f, 0, false, false, {vqgame::SeqMessageKey(0, {"kept"})}}};

        vqgame::SeqTrackSpec graphic;  // id 0
        graphic.kind = "GraphicTrack";
        graphic.name = "spr";
        // Two keys at times 0 and 10. The second is marked disabled, and the load must still keep
        // it.
        graphic.keyframes = {{0, 10, false, false, {vqgame::SeqIntKey(0, 5)}},
                             {10, 10, false, true, {vqgame::SeqIntKey(0, 6)}}};
        vqgame::SeqTrackSpec position;  // id 1: a sub-track of the graphic track
        position.kind = "RealTrack";
        position.name = "position";
        position.builtinName = 14;
        position.interpolation = 1;
        position.curves = {LineCurve("owned", 0, 1)};
        // One keyframe with two channels that find their curve differently: channel 0 carries its
        // own and gives -1 as the curve index, channel 1 carries none and names curve 0 of the
        // table.
        position.keyframes = {{0, 30, false, false,
                               {vqgame::SeqRealKey(0, 2.5f, -1, LineCurve("x", 0, 100)),
                                vqgame::SeqRealKey(1, 7.0f, 0)}}};
        // The sub-track is copied here, so position must be complete by now; a later change to it
        // wouldn't reach the game.
        graphic.subTracks = {position};
        vqgame::SeqTrackSpec linked;  // id 2: its keyframes go to the graphic track's store
        linked.kind = "GraphicTrack";
        // Once loaded, this track is linked to the graphic track and is not visible, but it still
        // counts as enabled.
        linked.modifiers = {{0, 0}, {1, 0}, {9, 0}};
        linked.keyframes = {{10, 1, false, false, {vqgame::SeqIntKey(0, 99)}},   // refused: 10 is taken
                            {20, 1, false, false, {vqgame::SeqIntKey(0, 7)}}};
        vqgame::SeqTrackSpec group;  // id 3: any two prefix characters
        group.kind = "GroupTrack";
        group.prefix = "zz";
        vqgame::SeqTrackSpec text;  // id 4
        text.kind = "TextTrack";
        // The words after the string load as wrap, alignment, font, wrap mode and origin. Wrap is
        // 2 on purpose: anything but 1 must read as false.
        text.keyframes = {{0, 1, false, false,
                           {{0,
                             {SeqWord::T("hello"), SeqWord::I(2), SeqWord::I(0x0102), SeqWord::I(3), SeqWord::I(1),
                              SeqWord::I(4)}}}}};
        // The order matters: the first track becomes the oldest sibling and the last one the
        // newest, and the link above counts on the graphic track coming first.
        a.tracks = {graphic, linked, group, text};
        // Only the first entry ends up bound to a function. The others try an unknown name, an
        // empty name and a kind of -1, and the count after preparation is 3.
        a.eventFunctions = {{3, "seq_step"}, {4, "no_such_function"}, {5, ""}, {-1, "seq_step"}};
        // One moment names a script that exists and the other a name nothing carries, to cover
        // both outcomes of the binding.
        a.moments = {{3, 0, false, false, {vqgame::SeqMomentKey(0, "seq_moment")}},
                     {4, 0, false, false, {vqgame::SeqMomentKey(0, "missing_moment")}}};

        vqgame::SeqSequenceSpec b;
        b.name = "seq_b";
        vqgame::SeqTrackSpec inst1, inst2;
        inst1.kind = inst2.kind = "InstanceTrack";
        // Both tracks use object 3, so the list of objects must drop the duplicate.
        inst1.keyframes = {{0, 1, false, false, {vqgame::SeqIntKey(0, 3)}}};
        inst2.keyframes = {{0, 1, false, false, {vqgame::SeqIntKey(0, 3)}}};
        b.tracks = {inst1, inst2};

        vqgame::SeqCurveSpec c0 = LineCurve("x", 0, 10);
        c0.name = "curve_a";
        // A second channel with another type and three points, rising from 0 to 1 at the middle
        // and back to 0.
        c0.channels.push_back({"y", 1, 4, {{0, 0}, {0.5f, 1}, {1, 0}}});
        vqgame::SeqCurveSpec c2 = LineCurve("only", 5, 5);
        c2.name = "curve_c";
        // The gap at slot 1 matters: the curve owned by the position track moves into it during
        // the load.
        vqgame::AddAnimCurves(w, {c0, std::nullopt, c2});
        vqgame::AddSequences(w, {a, std::nullopt, b});
    }

    // Values to free at the end of the test, added by Text and Call.
    std::vector<RValue> m_held;
};

// Returns the key of the first channel, so the keyframe must have at least one. Callers cast it to
// the key type that belongs to the track or event store they took it from.
CTrackKeyBase* FirstKey(const Keyframe* k) { return k->m_channels.begin()->second; }

}  // namespace

TEST_F(SequenceGameTest, EveryBuiltinIsRegisteredOnceWithItsCount) {
    vqgame::GameWriter w;
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    for (const Expected& e : kSequenceFunctions) {
        // The count starts at -2, which no entry of the table expects, so a missing function can't
        // match by chance.
        int registrations = 0, count = -2;
        // Walks the whole table and doesn't stop at the first match, because a lookup by name
        // wouldn't show a second registration.
        for (int id = 0; id < the_numb; ++id)
            if (the_functions[id].name != nullptr && std::string(the_functions[id].name) == e.name) {
                ++registrations;
                count = the_functions[id].argCount;
            }
        EXPECT_EQ(registrations, 1) << e.name;
        EXPECT_EQ(count, e.count) << e.name;
    }
}

TEST_F(SequenceGameTest, ChunksLoadIntoTheTables) {
    vqgame::GameWriter w;
    BuildGame(w);
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();

    std::vector<int32_t> list;
    Sequence_List(list);
    // Empty slots are left out here, unlike in the script list, which includes them.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 2}));
    EXPECT_FALSE(Sequence_Exists(1));
    // The empty slot uses up an id as well, so the next one is 3 although two sequences were
    // loaded.
    EXPECT_EQ(g_CurrSequenceID, 3);
    EXPECT_EQ(Sequence_Find("seq_b"), 2);
    int type = -1;
    // The lookup goes through names of all asset kinds and gives the kind through the second
    // argument, so sequence 2 and curve 2 are told apart by type.
    EXPECT_EQ(ResourceGetTypeIndex("seq_b", &type), 2);
    EXPECT_EQ(type, ASSET_SEQUENCE);
    EXPECT_EQ(ResourceGetTypeIndex("curve_c", &type), 2);
    EXPECT_EQ(type, ASSET_ANIMCURVE);
    EXPECT_STREQ(ResourceGetName(0, ASSET_SEQUENCE), "seq_a");

    CSequence* a = g_SequenceManager.GetSequenceFromID(0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->m_loaded);
    EXPECT_STREQ(a->m_name, "seq_a");
    EXPECT_EQ(a->m_playbackMode, 1);
    EXPECT_EQ(a->m_playbackSpeed, 60);
    EXPECT_EQ(a->m_playbackSpeedType, 1);
    EXPECT_EQ(a->m_xorigin, -4.0f);
    EXPECT_EQ(a->m_yorigin, 7.0f);
    EXPECT_EQ(a->m_volume, 0.5f);
    EXPECT_EQ(a->m_width, 64);
    EXPECT_EQ(a->m_height, 32);

    // Messages: 29.9999 snaps onto the end, 29.999 keeps its time; both lose their length.
    CKeyFrameStore* messages = a->m_messageEvents;
    ASSERT_EQ(messages->m_count, 2);
    // The store is ordered by time, not by the order in the data, so the message at 29.999 comes
    // before the one moved to 30.
    EXPECT_EQ(messages->m_keys[0]->m_time, 29.999f);
    EXPECT_EQ(messages->m_keys[1]->m_time, 30.0f);
    EXPECT_EQ(messages->m_keys[1]->m_length, 0.0f);
    auto* near = static_cast<CMessageEventKey*>(FirstKey(messages->m_keys[1]));
    ASSERT_EQ(near->m_messageCount, 2);
    EXPECT_STREQ(near->m_messages[0], "near_end");
    EXPECT_EQ(near->m_messages[1], nullptr);

    // Tracks, newest (last in the data) first.
    std::vector<int32_t> types;
    // Follows the sibling links from the newest track back to the oldest, hence the types in
    // reverse order of the data.
    for (CSequenceBaseTrack* t = a->m_newestTrack; t != nullptr; t = t->m_olderSibling) types.push_back(t->m_type);
    EXPECT_EQ(types, (std::vector<int32_t>{eSTT_Text, eSTT_Group, eSTT_Graphic, eSTT_Graphic}));
    CSequenceBaseTrack* graphic = a->m_oldestTrack;
    CSequenceBaseTrack* linked = graphic->m_newerSibling;
    EXPECT_STREQ(graphic->m_name, "spr");
    EXPECT_EQ(linked->getLinkedTrack(), graphic);
    EXPECT_FALSE(linked->visible());
    EXPECT_TRUE(linked->enabled());
    // The linked track's keyframes went to the graphic track's store; 10 was refused.
    CKeyFrameStore* store = graphic->m_store;
    // The store holds keys at 0, 10 and 20 with sprites 5, 6 and 7. The linked track's key at 10,
    // with sprite 99, must not replace the one already there.
    ASSERT_EQ(store->m_count, 3);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(FirstKey(store->m_keys[1]))->m_spriteIndex, 6);
    EXPECT_TRUE(store->m_keys[1]->m_disabled);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(FirstKey(store->m_keys[2]))->m_spriteIndex, 7);
    // The linked track has a store of its own, but it stays empty because the keys went to the
    // other track.
    EXPECT_EQ(linked->m_store->m_count, 0);

    // The position sub-track: built-in name, interpolation, owned curve in the table, keys.
    CSequenceBaseTrack* position = graphic->m_newestSub;
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->m_parent, graphic);
    EXPECT_EQ(position->m_builtinName, 14);
    EXPECT_EQ(position->m_interpolation, 1);
    ASSERT_EQ(position->m_ownedResources.size(), 1u);
    CAnimCurve* owned = position->m_ownedResources[0];
    // A curve owned by a track is entered in the manager's table, yet isn't marked as loaded from
    // the curve chunk.
    EXPECT_TRUE(g_AnimCurveManager.IsLiveCurve(owned));
    EXPECT_FALSE(owned->m_loaded);
    Keyframe* pk = position->m_store->m_keys[0];
    auto* x = static_cast<CRealTrackKey*>(pk->m_channels.at(0));
    auto* y = static_cast<CRealTrackKey*>(pk->m_channels.at(1));
    EXPECT_EQ(x->m_value, 2.5f);
    ASSERT_NE(x->m_embeddedCurve, nullptr);
    // A curve embedded in a key isn't in the table; it can be reached only through its key.
    EXPECT_FALSE(g_AnimCurveManager.IsLiveCurve(x->m_embeddedCurve));
    // The line from 0 to 100 gives 25 at a quarter of the way. GetCurve hides the difference
    // between an embedded curve and one from the table.
    EXPECT_FLOAT_EQ(x->GetCurve()->m_channels[0]->Evaluate(0.25f), 25);
    EXPECT_EQ(y->GetCurve(), g_AnimCurveManager.GetCurveFromID(0));

    CSequenceBaseTrack* text = a->m_newestTrack;
    auto* tk = static_cast<CTextTrackKey*>(FirstKey(text->m_store->m_keys[0]));
    EXPECT_STREQ(tk->m_text, "hello");
    EXPECT_FALSE(tk->m_wrap);  // only exactly 1 is true
    EXPECT_EQ(tk->m_alignment, 0x0102);
    EXPECT_EQ(tk->m_fontIndex, 3);
    EXPECT_EQ(tk->m_wrapMode, 1);
    EXPECT_EQ(tk->m_origin, 4);

    // Curves: slots 0 and 2 from the chunk, whose count took the empty slot too, so
    // the table doubled for the owned curve, which then took the empty slot 1.
    EXPECT_TRUE(AnimCurve_Exists(0));
    EXPECT_TRUE(AnimCurve_Exists(2));
    // The chunk's count of 3 already equalled the table size, so adding the owned curve grew it to
    // 6 before the search for a free slot found 1.
    EXPECT_EQ(owned->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.m_slots.size(), 6u);
    EXPECT_EQ(AnimCurve_Find("curve_c"), 2);
    EXPECT_TRUE(g_AnimCurveManager.GetCurveFromID(0)->m_loaded);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(0)->m_channels.size(), 2u);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(0)->m_channels[1]->m_type, 1);
}

TEST_F(SequenceGameTest, PreparationBindsEventAndMomentFunctions) {
    vqgame::GameWriter w;
    BuildGame(w);
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    CSequence* a = g_SequenceManager.GetSequenceFromID(0);
    // Three named entries count; the kind -1 one and the unknown function bind nothing.
    EXPECT_EQ(a->m_eventFunctionCount, 3);
    // Event kind 3 is stored as a member called event_step, and binding puts a function object
    // there.
    RValue* step = a->FindValue("event_step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(KindOf(*step), VALUE_OBJECT);
    RValue* unbound = a->FindValue("event_step_begin");  // a name that names no function
    ASSERT_NE(unbound, nullptr);
    // A name that can't be resolved leaves the number -1, so the member exists but holds no
    // function.
    EXPECT_EQ(unbound->val, -1);

    CKeyFrameStore* moments = a->m_momentEvents;
    ASSERT_EQ(moments->m_count, 2);
    auto* found = static_cast<CMomentEventKey*>(FirstKey(moments->m_keys[0]));
    auto* missing = static_cast<CMomentEventKey*>(FirstKey(moments->m_keys[1]));
    EXPECT_EQ(KindOf(*found->FindValue("event")), VALUE_OBJECT);
    // Preparation clears the stored function name whether or not the function was found.
    EXPECT_EQ(found->m_functionName, nullptr);
    RValue* none = missing->FindValue("event");
    EXPECT_EQ(KindOf(*none), VALUE_REAL);
    EXPECT_EQ(none->val, -1);
    EXPECT_EQ(missing->m_functionName, nullptr);
}

TEST_F(SequenceGameTest, MalformedChunksFailTheLoad) {
    struct Case {
        // Printed when a case fails, since the cases share one loop and the line number alone
        // wouldn't tell them apart.
        const char* what;
        std::function<void(vqgame::GameWriter&)> add;
    };
    // Declared outside the table because the first case captures it by reference through
    // withUnknown, and the cases run later, in the loop.
    vqgame::SeqTrackSpec unknown;
    unknown.kind = "NoSuchTrack";
    vqgame::SeqSequenceSpec withUnknown;
    withUnknown.tracks = {unknown};
    const Case cases[] = {
            {"unknown track kind", [&](vqgame::GameWriter& w) { vqgame::AddSequences(w, {withUnknown}); }},
            {"sequence slot outside the image",
             [](vqgame::GameWriter& w) {
                 std::vector<uint8_t> payload;
                 vqgame::PutU32(payload, 1);
                 vqgame::PutU32(payload, 1);
                 // The only slot points far beyond the small file, so the loader must check it
                 // against the image before reading through it.
                 vqgame::PutU32(payload, 0x7FFFFFF0u);
                 w.AddRawChunk("SEQN", payload);
             }},
            {"huge curve slot count",
             [](vqgame::GameWriter& w) {
                 std::vector<uint8_t> payload;
                 vqgame::PutU32(payload, 1);
                 // At four bytes a slot this count needs 4294967296 bytes, which wraps to 0 in
                 // 32-bit arithmetic, and no slots follow it. A size check must hold for such
                 // numbers too.
                 vqgame::PutU32(payload, 0x40000000u);
                 w.AddRawChunk("ACRV", payload);
             }},
    };
    for (const Case& c : cases) {
        vqgame::GameWriter w;
        c.add(w);
        EXPECT_FALSE(StartGame(w)) << c.what;
        // Returning false isn't enough: the console must also name the chunk. Either tag is
        // accepted, as the cases cover both chunks.
        EXPECT_TRUE(ConsoleCapture::All().find("SEQN:") != std::string::npos ||
                    ConsoleCapture::All().find("ACRV:") != std::string::npos)
                << c.what;
        // Stops the game and empties the console, so that the next case can't pass on the message
        // of this one.
        Stop();
        ConsoleCapture::Clear();
    }
}

TEST_F(SequenceGameTest, SequenceBuiltins) {
    vqgame::GameWriter w;
    BuildGame(w);
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    CSequence* a = g_SequenceManager.GetSequenceFromID(0);

    // The value returned is the sequence object of the table itself, whether it is asked for by
    // name, reference or number.
    RValue got = Call("sequence_get", {Text("seq_a")});
    EXPECT_EQ(KindOf(got), VALUE_OBJECT);
    EXPECT_EQ(got.pObj, a);
    EXPECT_EQ(Call("sequence_get", {Ref(REFID_SEQUENCE, 2)}).pObj, g_SequenceManager.GetSequenceFromID(2));
    EXPECT_EQ(ErrorOf("sequence_get", {Text("nothing")}).find("sequence_get() - specified sequence not valid") !=
                      std::string::npos,
              true);
    // Beyond the table: exists says 0 quietly, get raises the reference error.
    EXPECT_EQ(ErrorOf("sequence_exists", {Real(50)}), "");
    EXPECT_EQ(Call("sequence_exists", {Real(50)}).val, 0);
    EXPECT_EQ(Call("sequence_exists", {Real(2)}).val, 1);
    EXPECT_NE(ErrorOf("sequence_get", {Real(50)}).find("invalid reference"), std::string::npos);

    // A sequence that came with the game can't be destroyed by script, and the refusal leaves it
    // in place.
    EXPECT_NE(ErrorOf("sequence_destroy", {Real(0)}).find("can't delete a sequence created in the IDE"),
              std::string::npos);
    EXPECT_TRUE(Sequence_Exists(0));
    RValue made = Call("sequence_create", {});
    ASSERT_EQ(KindOf(made), VALUE_OBJECT);
    auto* s = static_cast<CSequence*>(made.pObj);
    EXPECT_EQ(s->m_index, 1);  // the empty slot of the game data
    // A new sequence starts with a speed of 30, whereas the loaded seq_a carries 60.
    EXPECT_EQ(s->m_playbackSpeed, 30);
    EXPECT_EQ(ErrorOf("sequence_destroy", {Struct(s)}), "");
    // Once destroyed, the sequence no longer exists even when asked about through its old struct
    // value.
    EXPECT_EQ(Call("sequence_exists", {Struct(s)}).val, 0);

    // Objects of instance tracks: object 3 once, as an object reference.
    RValue objects = Call("sequence_get_objects", {Real(2)});
    ASSERT_EQ(KindOf(objects), VALUE_ARRAY);
    // Two instance tracks name object 3, but the array holds it once.
    ASSERT_EQ(Array_GetLength(objects.pRefArray), 1);
    RValue* first = Array_GetEntry(objects.pRefArray, 0);
    EXPECT_EQ(KindOf(*first), VALUE_REF);
    EXPECT_EQ(first->v64, MakeRef(REFID_OBJECT, 3));
    // A sequence without instance tracks gives an empty array, not an error.
    EXPECT_EQ(Array_GetLength(Call("sequence_get_objects", {Real(0)}).pRefArray), 0);

    // The "new" built-ins and their unsupported codes.
    RValue result;
    // Each family accepts its own set of codes: 19 is refused as keyframe data but makes an audio
    // effect track below.
    EXPECT_NE(ErrorOf("sequence_track_new", {Real(12)}, &result).find("Unsupported track type"), std::string::npos);
    EXPECT_NE(ErrorOf("sequence_keyframe_new", {Real(8)}).find("Unsupported keyframe type"), std::string::npos);
    EXPECT_NE(ErrorOf("sequence_keyframedata_new", {Real(19)}).find("Unsupported keyframe type"), std::string::npos);
    RValue effect = Call("sequence_track_new", {Real(19)});
    ASSERT_EQ(KindOf(effect), VALUE_OBJECT);
    EXPECT_EQ(static_cast<CSequenceBaseTrack*>(effect.pObj)->m_type, eSTT_AudioEffect);
    RValue key = Call("sequence_keyframedata_new", {Real(17)});
    ASSERT_EQ(KindOf(key), VALUE_OBJECT);
    // A new text key starts with font -1, which tells an unset font from font 0.
    EXPECT_EQ(static_cast<CTextTrackKey*>(key.pObj)->m_fontIndex, -1);
    RValue frame = Call("sequence_keyframe_new", {Real(16)});
    ASSERT_EQ(KindOf(frame), VALUE_OBJECT);
    EXPECT_EQ(frame.pObj->m_kind, OBJECT_KIND_SEQUENCEKEYFRAME);

    // A sequence isn't a playing instance of one, so passing the sequence object itself is
    // refused.
    EXPECT_NE(ErrorOf("sequence_instance_override_object", {Struct(a), Real(0), Real(1)})
                      .find("specified sequence instance is not valid"),
              std::string::npos);
}

TEST_F(SequenceGameTest, CurveBuiltins) {
    vqgame::GameWriter w;
    BuildGame(w);
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    CAnimCurve* c0 = g_AnimCurveManager.GetCurveFromID(0);

    EXPECT_EQ(Call("animcurve_get", {Ref(REFID_ANIMCURVE, 0)}).pObj, c0);
    // Slot 4 lies within the table, which has 6 slots after this load, but it is empty, so the
    // error concerns the curve and not the range.
    EXPECT_NE(ErrorOf("animcurve_get", {Real(4)}).find("animcurve_get() - specified curve not valid"),
              std::string::npos);
    RValue channel = Call("animcurve_get_channel", {Real(0), Text("y")});
    EXPECT_EQ(channel.pObj, c0->m_channels[1]);
    // An unknown channel name is an ordinary answer: the result is -1 and no error is raised. A
    // channel number outside the curve's two channels does raise one.
    EXPECT_EQ(ErrorOf("animcurve_get_channel", {Real(0), Text("nope")}), "");
    EXPECT_EQ(Call("animcurve_get_channel", {Real(0), Text("nope")}).val, -1);
    EXPECT_NE(ErrorOf("animcurve_get_channel", {Real(0), Real(5)})
                      .find("animcurve_get_channel() - specified channel index out of range"),
              std::string::npos);
    // The curve may be given as a struct as well as by number, and names are turned into
    // positions, so y is 1.
    EXPECT_EQ(Call("animcurve_get_channel_index", {Struct(c0), Text("y")}).val, 1);
    EXPECT_EQ(Call("animcurve_get_channel_index", {Struct(c0), Text("z")}).val, -1);

    RValue x = Call("animcurve_get_channel", {Struct(c0), Real(0)});
    // Channel x runs from 0 to 10, so a quarter of the way gives 2.5.
    EXPECT_DOUBLE_EQ(Call("animcurve_channel_evaluate", {x, Real(0.25)}).val, 2.5);
    RValue result;
    // A curve is an object too, but not a channel, so the type of the struct is checked and not
    // just its being one.
    EXPECT_NE(ErrorOf("animcurve_channel_evaluate", {Struct(c0), Real(0.5)}, &result)
                      .find("first parameter is not valid animation curve channel"),
              std::string::npos);

    // As with sequences, a curve from the game data can't be deleted by script, while the one
    // created below can.
    EXPECT_NE(ErrorOf("animcurve_destroy", {Real(0)}).find("can't delete a curve created in the IDE"),
              std::string::npos);
    RValue made = Call("animcurve_create", {});
    ASSERT_EQ(KindOf(made), VALUE_OBJECT);
    auto* curve = static_cast<CAnimCurve*>(made.pObj);
    EXPECT_EQ(Call("animcurve_exists", {Real(curve->m_index)}).val, 1);
    EXPECT_EQ(ErrorOf("animcurve_destroy", {Struct(curve)}), "");
    EXPECT_EQ(Call("animcurve_exists", {Struct(curve)}).val, 0);
    // An index beyond the table answers 0 without raising an error.
    EXPECT_EQ(Call("animcurve_exists", {Real(1000)}).val, 0);

    RValue newChannel = Call("animcurve_channel_new", {});
    // New channels start with 16 iterations, so a script that never sets them gets this value.
    EXPECT_EQ(static_cast<CAnimCurveChannel*>(newChannel.pObj)->m_iterations, 16);
    RValue point = Call("animcurve_point_new", {});
    EXPECT_EQ(point.pObj->m_kind, OBJECT_KIND_SEQUENCECURVEPOINT);
}

TEST_F(SequenceGameTest, CurveChunkSlotsAndCount) {
    vqgame::GameWriter w;
    // Two curves share a name and have an empty slot between them, which lets one small game show
    // both the name lookup and the way slots are reused.
    vqgame::SeqCurveSpec a = LineCurve("x", 0, 1);
    a.name = "same";
    vqgame::SeqCurveSpec b = LineCurve("x", 1, 0);
    b.name = "same";
    vqgame::AddAnimCurves(w, {a, std::nullopt, b});
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    // The count includes the empty slot, so it equals the size of the table even though only two
    // curves are live.
    EXPECT_EQ(g_AnimCurveManager.m_count, 3);
    EXPECT_EQ(g_AnimCurveManager.m_slots.size(), 3u);
    EXPECT_TRUE(AnimCurve_Exists(0));
    EXPECT_FALSE(AnimCurve_Exists(1));
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(2)->m_index, 2);
    // With equal names the lower slot wins, the opposite of Script_Find_Id, which returns the
    // higher one.
    EXPECT_EQ(AnimCurve_Find("same"), 0);
    // The table is full by its count: a new curve doubles it and takes the empty slot.
    EXPECT_EQ(g_AnimCurveManager.GetNewCurve()->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.m_slots.size(), 6u);
}
