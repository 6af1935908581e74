// The sequence object model: change indexes, track lists walked newest first,
// modifiers and links, built-in names, and the objects a sequence uses.
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds sequences and tracks by hand and checks the rules other sequence code leans on. Tracks go
// into a sequence with AddTrack and keyframes into a track's m_store, while links between tracks
// and from a key to a nested sequence are plain numbers looked up later. Tests that compare table
// slots with fixed numbers run under a fixture that empties g_SequenceManager, and the instance
// test cleans its own table for the same reason. The later tests feed HandleSequenceWrapping and
// the stack snapshots directly. InstanceTrack gives each object id its own keyframe in channel 0,
// one time unit after the last.
CSequenceBaseTrack* InstanceTrack(const std::vector<int32_t>& objects) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Instance);
    float time = 0;
    for (int32_t o : objects) {
        SeqChannelMap map;
        auto* key = static_cast<CInstanceTrackKey*>(SequenceKey_Create(eSeqKey_Instance));
        key->m_objectIndex = o;
        map[0] = key;
        t->m_store->AddKeyframe(time, 1, false, false, map);
        time += 1;
    }
    return t;
}

// Cleaned on both sides: SlotsAndLookups expects its first sequence in slot 0, and what a test
// creates must not take slots from the next one.
class SequenceTableTest : public ::testing::Test {
protected:
    void SetUp() override { g_SequenceManager.Clean(); }
    void TearDown() override { g_SequenceManager.Clean(); }
};

}  // namespace

TEST(SequenceObjects, ChangeIndexes) {
    auto* a = new CSequence();
    auto* b = new CSequence();
    // Not dirty against its own current index: a reader that stored the index sees no change until
    // SetDirty moves it on.
    EXPECT_FALSE(a->IsDirty(a->m_changeIndex));
    b->SetDirty();
    EXPECT_TRUE(b->IsDirty(a->m_changeIndex));
    // One less than the current index stands for a reader that last looked just before the change.
    EXPECT_TRUE(b->IsDirty(b->m_changeIndex - 1));
    EXPECT_GT(b->m_changeIndex, a->m_changeIndex);
}

TEST(SequenceObjects, TracksAreWalkedNewestFirst) {
    auto* s = new CSequence();
    CSequenceBaseTrack* first = SequenceTrack_Create(eSTT_Graphic);
    CSequenceBaseTrack* second = SequenceTrack_Create(eSTT_Audio);
    CSequenceBaseTrack* added = SequenceTrack_Create(eSTT_Group);
    s->AddTrack(first);
    s->AddTrack(second);
    s->AddTrack(added);
    std::vector<CSequenceBaseTrack*> walk;
    // Siblings link from newer to older, so the walk starts at m_newestTrack and runs against the
    // order of the AddTrack calls.
    for (CSequenceBaseTrack* t = s->m_newestTrack; t != nullptr; t = t->m_olderSibling) walk.push_back(t);
    EXPECT_EQ(walk, (std::vector<CSequenceBaseTrack*>{added, second, first}));
    EXPECT_EQ(s->m_oldestTrack, first);
    // A type the factory does not make gives null, so a caller that takes the type from data has
    // to test the result.
    EXPECT_EQ(SequenceTrack_Create(12), nullptr);
    // A group track has no keyframe store, so code that handles tracks of mixed types must test
    // m_store before using it.
    EXPECT_EQ(added->m_store, nullptr);
    EXPECT_NE(first->m_store, nullptr);
}

TEST(SequenceObjects, ModifiersAndLinks) {
    CSequenceBaseTrack* target = SequenceTrack_Create(eSTT_Real);
    CSequenceBaseTrack* linked = SequenceTrack_Create(eSTT_Real);
    EXPECT_TRUE(linked->visible());
    linked->setVisible(false);
    // The second hide must change nothing. If setVisible flipped a bit or kept a count, the track
    // would be visible here, or still hidden after the one show below.
    linked->setVisible(false);
    EXPECT_FALSE(linked->visible());
    EXPECT_TRUE(linked->enabled());
    linked->setVisible(true);
    EXPECT_TRUE(linked->visible());

    // The link is an id, resolved when getLinkedTrack is called.
    linked->SetLinkedTrackId(target->m_id);
    EXPECT_EQ(linked->getLinkedTrack(), target);
    EXPECT_EQ(linked->EndOfLinkChain(), target);
    SeqChannelMap map;
    target->m_store->AddKeyframe(0, 1, false, false, map);
    // The linked track got no keyframes of its own; the 1 comes from the target's store.
    EXPECT_EQ(linked->getKeyframeCount(), 1);

    CSequenceBaseTrack* dangling = SequenceTrack_Create(eSTT_Real);
    // An id that no track here has. The lookup gives null, yet the chain ends at the track itself
    // and not at null.
    dangling->SetLinkedTrackId(1 << 30);
    EXPECT_EQ(dangling->getLinkedTrack(), nullptr);
    EXPECT_EQ(dangling->EndOfLinkChain(), dangling);

    // Two tracks linked to each other: the chain still ends.
    CSequenceBaseTrack* x = SequenceTrack_Create(eSTT_Real);
    CSequenceBaseTrack* y = SequenceTrack_Create(eSTT_Real);
    x->SetLinkedTrackId(y->m_id);
    y->SetLinkedTrackId(x->m_id);
    // Which of the two tracks comes back is left open; the test fixes that the walk stops and
    // returns a track.
    EXPECT_NE(x->EndOfLinkChain(), nullptr);
}

TEST(SequenceObjects, BuiltinNamesIgnoreCase) {
    struct Case {
        const char* name;
        int32_t value;
    };
    // "pos" is the start of "POSITION" and still gives 0, so names match as a whole. A null name
    // gives 0 as well.
    const Case cases[] = {{"POSITION", 14}, {"pos", 0}, {"image_blend", 10}, {"TextEffect_ShadowOffset", 32},
                          {"audioEffect_tremolo", 45}, {nullptr, 0}};
    for (const Case& c : cases) {
        CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Real);
        // 99 is none of the expected values, so a name without a match must really write 0 and not
        // just leave the field alone.
        t->m_builtinName = 99;
        t->SetName(c.name);
        t->AssignBuiltinTrackName();
        EXPECT_EQ(t->m_builtinName, c.value) << (c.name != nullptr ? c.name : "(none)");
    }
}

TEST_F(SequenceTableTest, ObjectIdsAreDistinctAndNestedCyclesEnd) {
    CSequence* outer = g_SequenceManager.GetNewSequence();
    CSequence* inner = g_SequenceManager.GetNewSequence();
    outer->AddTrack(InstanceTrack({4, 2}));
    outer->AddTrack(InstanceTrack({2}));
    inner->AddTrack(InstanceTrack({9}));
    // outer plays inner, and inner plays outer again.
    for (auto [from, to] : {std::pair{outer, inner}, std::pair{inner, outer}}) {
        CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Sequence);
        SeqChannelMap map;
        auto* key = static_cast<CSequenceTrackKey*>(SequenceKey_Create(eSeqKey_Sequence));
        // Keys name a sequence by its table index, so both sequences must be in the table before
        // these tracks are built.
        key->m_sequenceIndex = to->m_index;
        map[0] = key;
        t->m_store->AddKeyframe(0, 1, false, false, map);
        from->AddTrack(t);
    }
    // Newest first: the sequence track (inner: 9), then the track naming 2, then 4 and 2.
    EXPECT_EQ(outer->GetObjectIDs(), (std::vector<int32_t>{9, 2, 4}));
}

TEST_F(SequenceTableTest, SlotsAndLookups) {
    CSequence* a = g_SequenceManager.GetNewSequence();
    CSequence* b = g_SequenceManager.GetNewSequence();
    a->SetName("twice");
    b->SetName("twice");
    // Both sequences match, and the lower slot wins.
    EXPECT_EQ(Sequence_Find("twice"), 0);
    EXPECT_EQ(Sequence_Find("none"), -1);
    // Freeing empties slot 0 without moving b, which is why the list below holds index 1.
    g_SequenceManager.FreeSequence(a);
    EXPECT_FALSE(Sequence_Exists(0));
    EXPECT_FALSE(g_SequenceManager.IsLiveSequence(a));
    std::vector<int32_t> list;
    Sequence_List(list);
    EXPECT_EQ(list, (std::vector<int32_t>{1}));
    // The freed slot is handed out again, so an index kept past a free can later name a different
    // sequence.
    EXPECT_EQ(g_SequenceManager.GetNewSequence()->m_index, 0);
    EXPECT_EQ(Sequence_Name(5), nullptr);
}

TEST(SequenceWrapping, PlaybackModes) {
    struct Case {
        int mode;
        float head, dir;
        float wantHead, wantDir;
        bool finished, wrapped;
    };
    // The length is 10. Looping turns -0.5 into 9.5. Ping-pong mirrors at the ends: 12 becomes 20
    // - 12 = 8 and turns back, -2 becomes 2, and 22 is a full trip of 20 plus 2, so it lands on 2
    // going forwards.
    const Case cases[] = {
            {0, 10, 1, 10, 1, true, true},     // ran off the end forwards
            {0, -0.6f, -1, 0, -1, true, true},  // and backwards
            {0, 12, -1, 10, -1, false, false},  // pushed past the end while moving back: clamped only
            {1, 10, 1, 0, 1, false, true},
            {1, -0.5f, 1, 9.5f, 1, false, true},
            {2, 12, 1, 8, -1, false, true},
            {2, 22, -1, 2, 1, false, true},
            {2, -2, -1, 2, 1, false, true},
            {1, 5, 1, 5, 1, false, false},
    };
    auto* s = new CSequence();
    s->m_length = 10;
    for (const Case& c : cases) {
        s->m_playbackMode = c.mode;
        float head = c.head, dir = c.dir;
        // finished starts as true, so the rows that expect false prove that the function writes it
        // even when nothing ends.
        bool finished = true, wrapped = false;
        HandleSequenceWrapping(s, head, dir, finished, wrapped);
        EXPECT_FLOAT_EQ(head, c.wantHead) << c.mode << " " << c.head;
        EXPECT_EQ(dir, c.wantDir) << c.mode << " " << c.head;
        EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.mode << " " << c.head;
    }
    // A loop of length 0 leaves the head and reports a wrap every time.
    s->m_length = 0;
    s->m_playbackMode = 1;
    float head = 3, dir = 1;
    bool finished = false, wrapped = false;
    HandleSequenceWrapping(s, head, dir, finished, wrapped);
    EXPECT_EQ(head, 3);
    EXPECT_TRUE(wrapped);
}

TEST(SequenceStack, SnapshotKeys) {
    EXPECT_EQ(CHashMapCalculateHash(CSeqStackSnapshot{}), 0u);
    EXPECT_TRUE(CHashMapCompareKeys(CSeqStackSnapshot{}, CSeqStackSnapshot{}));
    auto* a = new CSequence();
    auto* b = new CSequence();
    CSeqStack stack;
    stack.Push(a);
    stack.Push(b);
    // The snapshot must keep its own copy of the entries. If it shared the stack's storage, the
    // pops and pushes below would change ab too, and it would compare equal to ba.
    const CSeqStackSnapshot ab(stack);
    stack.Pop();
    stack.Pop();
    stack.Pop();  // never below empty
    // Same two sequences in the other order, so the comparison has to depend on order and not just
    // on content.
    stack.Push(b);
    stack.Push(a);
    const CSeqStackSnapshot ba(stack);
    EXPECT_FALSE(CHashMapCompareKeys(ab, ba));
    EXPECT_TRUE(CHashMapCompareKeys(ab, CSeqStackSnapshot(ab)));
}

TEST(SequenceInstances, TableSlots) {
    // Tests in the same process may have left instances behind, and the indexes below are literal.
    SequenceInstance_Clean();
    CSequenceInstance* a = SequenceInstance_GetNew();
    CSequenceInstance* b = SequenceInstance_GetNew();
    EXPECT_EQ(a->m_instanceIndex, 0);
    EXPECT_EQ(b->m_instanceIndex, 1);
    SequenceInstance_Free(a);
    EXPECT_EQ(SequenceInstance_FromID(0), nullptr);
    // The new instance takes the freed slot 0, not the next slot 2.
    EXPECT_EQ(SequenceInstance_GetNew()->m_instanceIndex, 0);
    EXPECT_EQ(SequenceInstance_FromID(7), nullptr);
    SequenceInstance_Clean();
}
