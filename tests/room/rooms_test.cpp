// Rooms: the ROOM chunk read into definitions, live rooms assigned from them,
// run-time instance records, the id arrays and damaged room records.
#include "core/gc.h"
#include "instance/instance.h"
#include "room/room.h"
#include "room/room_links.h"
#include "room/room_table.h"
#include "room_fixture.h"
#include "room_writer.h"
#include "core/game_data.h"
#include "runner/room_transitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// rm_first (slot 0) with views, instances and a creation order; slot 1 empty;
// rm_empty (slot 2) without instances. The play order starts at rm_first.
vqgame::GameWriter ThreeRoomGame() {
    vqgame::GameWriter w;
    // Slot 1 stays out of the play order because it holds no room; entries here are slot numbers,
    // so the order skips from 0 to 2.
    w.Header().rooms = {0, 2};
    w.Header().maxInstanceId = 100003;  // the highest id the records use
    vqgame::RoomSpec first;
    first.name = "rm_first";
    first.caption = "First";
    first.width = 1024;
    first.height = 768;
    first.speed = 60;
    // The flags, gravity and views of this room differ from what a plain room gets, so a loader
    // that left defaults in place would be noticed. rm_empty, for instance, keeps
    // clearDisplayBuffer true.
    first.enableViews = true;
    first.clearDisplayBuffer = false;
    first.physics = true;
    // Both values carry a fraction, and one is negative, to tell truncation from rounding and from
    // flooring: -2.7 must become -2, not -3, and 9.8 must become 9, not 10.
    first.gravityX = -2.7f;
    first.gravityY = 9.8f;
    // One filled view and one default view are written. With the slots that get no record, this
    // covers the three cases the load test looks at: index 0, index 1 and index 2.
    first.views = {{.visible = true, .xview = 10, .yview = 20, .wview = 320, .hview = 240, .xport = 1, .yport = 2,
                    .wport = 640, .hport = 480, .hborder = 5, .vborder = 6, .hspeed = 7, .vspeed = 8, .object = 3},
                   {}};
    // Three records for three cases: 100001 leaves its image settings alone, 100002 has a negative
    // object index, and 100003 changes scale, speed, frame, colour and angle. Many expected counts
    // and ids below depend on this set.
    first.instances = {{.x = 32, .y = 48, .objectIndex = 0, .id = 100001},
                       {.x = 1, .y = 2, .objectIndex = -1, .id = 100002},  // creates nothing
                       {.x = 64, .y = 80, .objectIndex = 0, .id = 100003, .xscale = 2.0f, .imageSpeed = 0.5f,
                        .imageIndex = 3, .colour = 0x800000FFu, .angle = 45.0f}};
    // The reverse of the record order, and without 100002, so a test can tell whether a room took
    // this list or the order in which its instances were made.
    first.creationOrder = {100003, 100001};
    vqgame::RoomSpec empty;
    empty.name = "rm_empty";
    // The nullopt makes a slot without a room. Slot numbers keep their place, so rm_empty is found
    // at 2 rather than 1.
    vqgame::AddRoomChunk(w, {first, std::nullopt, empty});
    return w;
}

// The collector is off from the start: starting the game enters the first room,
// whose instances go when the game ends.
using RoomTest = DamagedImageTest<CollectorOffTest>;

}  // namespace

TEST_F(RoomTest, SeveralRoomsLoadIntoTheTable) {
    ASSERT_TRUE(StartGame(ThreeRoomGame())) << GameFile_FailureMessage();
    // Room_Number counts slots, the empty one included, while CountRooms counts the rooms present:
    // 3 against 2. A loop up to Room_Number therefore has to expect null from Room_Data.
    EXPECT_EQ(Room_Number(), 3);
    EXPECT_EQ(CountRooms(), 2);
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    // Index 3 equals the slot count and is the first one past the table; index 1 above is inside
    // the table but empty. Both count as not existing.
    EXPECT_FALSE(Room_Exists(3));
    EXPECT_EQ(Room_Data(1), nullptr);
    EXPECT_STREQ(Room_Name(0), "rm_first");
    EXPECT_STREQ(Room_Name(1), "<undefined>");
    EXPECT_EQ(Room_Find("rm_empty"), 2);
    // The lookup by name is case-sensitive and answers -1 when nothing matches.
    EXPECT_EQ(Room_Find("RM_EMPTY"), -1);
    EXPECT_TRUE(isFirstRoom(Room_Data(0)));
    EXPECT_FALSE(isFirstRoom(Room_Data(2)));

    CRoom* first = Room_Data(0);
    EXPECT_STREQ(first->m_caption, "First");
    EXPECT_EQ(first->m_width, 1024);
    EXPECT_EQ(first->m_height, 768);
    EXPECT_EQ(first->m_speed, 60);
    EXPECT_TRUE(first->m_enableViews);
    EXPECT_FALSE(first->m_clearViewportBackground);
    EXPECT_FALSE(first->m_clearDisplayBuffer);
    EXPECT_TRUE(first->m_physicsWorld);
    EXPECT_EQ(first->m_physicsGravityX, -2);  // truncated toward zero
    EXPECT_EQ(first->m_physicsGravityY, 9);
    const CRoomView& v = *first->m_Views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.xview, 10.0f);
    EXPECT_EQ(v.hview, 240.0f);
    EXPECT_EQ(v.xport, 1);
    EXPECT_EQ(v.hport, 480);
    EXPECT_EQ(v.hborder, 5);
    EXPECT_EQ(v.vspeed, 8);
    EXPECT_EQ(v.object, 3);
    EXPECT_EQ(v.angle, 0.0f);
    EXPECT_FALSE(first->m_Views[1]->visible);
    EXPECT_EQ(first->m_Views[2]->wview, 640.0f);  // no record: defaults
    ASSERT_NE(first->m_pInstanceRecords, nullptr);
    // The definition keeps all three records, also the one whose object index is -1. Records are
    // turned into instances, or passed over, when a live room is assigned.
    EXPECT_EQ(first->m_pInstanceRecords->count, 3);
    ASSERT_EQ(first->m_CreationOrder.m_Count, 2);
    EXPECT_EQ(first->m_CreationOrder.m_pData[0], 100003);

    CRoom* empty = Room_Data(2);
    // A room without instances has a null table, not a table with count 0, so code that walks the
    // records must test the pointer first.
    EXPECT_EQ(empty->m_pInstanceRecords, nullptr);
    EXPECT_EQ(empty->m_pRoomRecord->instances, 0u);  // the record says so too
    EXPECT_TRUE(empty->m_clearDisplayBuffer);
}

TEST_F(RoomTest, AssignBuildsALiveRoomFromItsRecord) {
    ASSERT_TRUE(StartGame(ThreeRoomGame())) << GameFile_FailureMessage();
    Run_EndGame();  // the started game's first room holds the same instance ids
    // Starting the game has already been through a first room. Clearing the flag makes the Assign
    // below count as the first creation again, which decides where the creation order comes from;
    // Assign then sets the flag, as checked at the end.
    g_DoneFirstRoomCreation = false;
    auto live = std::make_unique<CRoom>();
    live->Assign(Room_Data(0), true, true);

    EXPECT_EQ(live->m_width, 1024);
    EXPECT_STREQ(live->m_caption, "First");
    EXPECT_NE(live->m_caption, Room_Data(0)->m_caption);  // an own copy
    EXPECT_EQ(live->m_Views[0]->xview, 10.0f);
    // The instance table is the same pointer in both rooms, unlike the caption, so a change to a
    // record through one room shows in the other.
    EXPECT_EQ(live->m_pInstanceRecords, Room_Data(0)->m_pInstanceRecords);  // shared storage
    ASSERT_EQ(live->m_Active.m_Count, 2);  // the record with a negative object creates nothing
    CInstance* a = live->m_Active.m_pFirst;
    CInstance* b = a->m_pNext;
    EXPECT_EQ(a->m_ID, 100001);
    EXPECT_EQ(b->m_ID, 100003);
    // Instances made by Assign are entered in the global id map, and the skipped record leaves no
    // entry there.
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100003), b);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100002), nullptr);
    EXPECT_EQ(a->i_x, 32.0f);
    EXPECT_EQ(a->i_y, 48.0f);
    // The flag marks an instance with default scale, colour and angle. Instance 100003 has scale
    // 2, a tint and a 45 degree turn, so the same flag must be clear on it.
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    EXPECT_EQ(b->i_imagescalex, 2.0f);
    EXPECT_EQ(b->i_imagespeed, 0.5f);
    EXPECT_EQ(b->i_imageindex, 3.0f);
    // The record's colour 0x800000FF is split in two: the low 24 bits give the blend 0x0000FF, and
    // the top byte 0x80, which is 128, gives the alpha 128 / 255, about 0.502.
    EXPECT_EQ(b->i_imageblend, 0x0000FFu);
    EXPECT_NEAR(b->i_imagealpha, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(b->i_imageangle, 45.0f);
    EXPECT_EQ(b->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    // The first room keeps the record's creation order, not the creation order.
    ASSERT_EQ(live->m_CreationOrder.m_Count, 2);
    // 100003 comes first although the instance list above starts with 100001, which shows that the
    // list was copied from the record.
    EXPECT_EQ(live->m_CreationOrder.m_pData[0], 100003);
    EXPECT_EQ(live->m_CreationOrder.m_pData[1], 100001);
    EXPECT_TRUE(g_DoneFirstRoomCreation);
    // Destroying the room deletes its instances, and their ids must leave the map with them; a
    // stale entry would point at freed memory.
    live.reset();
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), nullptr);
}

TEST_F(RoomTest, CarriedPersistentInstanceKeepsItsIdOutOfTheNewRoom) {
    ASSERT_TRUE(StartGame(ThreeRoomGame())) << GameFile_FailureMessage();
    // This instance takes the id of the first record, as a persistent instance does when its own
    // room is entered again.
    auto* carried = new CInstance(100001, 0, false);
    g_RoomCarriedInstances = {carried};
    auto live = std::make_unique<CRoom>();
    live->Assign(Room_Data(0), true, true);
    // The list holds a bare pointer to an instance that the test owns. It is emptied before the
    // delete at the end so that no dangling pointer stays in the global.
    g_RoomCarriedInstances.clear();
    // Of three records, 100001 is already taken by the carried instance and 100002 has no object,
    // which leaves 100003 alone.
    ASSERT_EQ(live->m_Active.m_Count, 1);
    EXPECT_EQ(live->m_Active.m_pFirst->m_ID, 100003);
    live.reset();
    delete carried;
}

TEST_F(RoomTest, RunTimeInstanceRecordsAndOwnedStorage) {
    ASSERT_TRUE(StartGame(ThreeRoomGame())) << GameFile_FailureMessage();
    const int added = Room_Add();
    // The table has three slots before the call, and the generated name ends in that number.
    EXPECT_STREQ(Room_Name(added), "__newroom3");
    CRoom* def = Room_Data(added);
    // Run-time records draw their ids from this global counter: each call below raises it by one
    // and returns the new value, so the two ids follow one another.
    const int32_t before = room_maxid;
    // The fractions are chosen for the check on the live instance further down: 10.7 becoming 10
    // rules out rounding, and -20.2 becoming -20 rules out flooring, which would give -21.
    const int id = def->AddInstanceToStorage(10.7f, -20.2f, 0);
    EXPECT_EQ(id, before + 1);
    EXPECT_EQ(room_maxid, id);
    EXPECT_EQ(def->AddInstanceToStorage(1, 1, 0), id + 1);

    // A duplicate owns deep copies of the records.
    const int dup = Room_Duplicate(added);
    ASSERT_TRUE(Room_Exists(dup));
    EXPECT_TRUE(Room_Data(dup)->m_ownsStorage);
    ASSERT_NE(Room_Data(dup)->m_pInstanceRecords, nullptr);
    EXPECT_EQ(Room_Data(dup)->m_pInstanceRecords->count, 2);
    EXPECT_NE(Room_Data(dup)->m_pInstanceRecords->records[0], def->m_pInstanceRecords->records[0]);
    // Slot 1 is empty, so there is nothing to duplicate and the result is -1.
    EXPECT_EQ(Room_Duplicate(1), -1);

    auto live = std::make_unique<CRoom>();
    live->Assign(def, true, true);
    ASSERT_EQ(live->m_Active.m_Count, 2);
    CInstance* i = live->m_Active.m_pFirst;
    EXPECT_EQ(i->m_ID, id);
    EXPECT_EQ(i->i_x, 10.0f);
    EXPECT_EQ(i->i_y, -20.0f);
    // A record made at run time has no image settings from the data, so it gets neutral ones:
    // scale 1, speed 1, white, opaque, no turn. These are also the values that keep the
    // plain-image flag set.
    EXPECT_EQ(i->i_imagescalex, 1.0f);
    EXPECT_EQ(i->i_imagespeed, 1.0f);
    EXPECT_EQ(i->i_imageblend, 0xFFFFFFu);
    EXPECT_EQ(i->i_imagealpha, 1.0f);
    EXPECT_EQ(i->i_imageangle, 0.0f);
    EXPECT_NE(i->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    // No code from the game data belongs to an id handed out at run time, so both lookups must
    // give null.
    EXPECT_EQ(RoomLink_InstanceCode(id).creation, nullptr);
    EXPECT_EQ(RoomLink_InstanceCode(id).preCreation, nullptr);
}

TEST(RoomIdArrays, SequenceAndEffectLayerIds) {
    CRoom room;
    room.AddSeqInstance(5);
    room.AddSeqInstance(5);  // duplicates allowed
    room.AddSeqInstance(7);
    // Removing an id that is not in the array changes nothing.
    room.RemoveSeqInstance(99);
    EXPECT_EQ(room.m_SeqInstances.m_Count, 3);
    room.RemoveSeqInstance(5);  // the last id moves into its place
    ASSERT_EQ(room.m_SeqInstances.m_Count, 2);
    // One call removes one occurrence: from 5, 5, 7 the first 5 goes and 7 fills index 0, leaving
    // 7, 5. The order of the array is not kept by a removal.
    EXPECT_EQ(room.m_SeqInstances.m_pData[0], 7);
    EXPECT_EQ(room.m_SeqInstances.m_pData[1], 5);

    room.AddEffectLayerID(3);
    // Unlike the sequence ids, an effect layer id is held once, so adding 3, 3, 4 leaves two
    // entries.
    room.AddEffectLayerID(3);
    room.AddEffectLayerID(4);
    EXPECT_EQ(room.m_EffectLayerIDs.m_Count, 2);
    room.RemoveEffectLayerID(8);
    EXPECT_EQ(room.m_EffectLayerIDs.m_Count, 2);
    room.ClearEffectLayerIDs();
    EXPECT_EQ(room.m_EffectLayerIDs.m_Count, 0);
    EXPECT_NE(room.m_EffectLayerIDs.m_pData, nullptr);  // storage kept
}

TEST(RoomMaps, IntegerKeysHashAsTheRoomMapsDo) {
    // (key x 0x1E3779B1 + 1) AND 0x7FFFFFFF for every key the maps take.
    for (int32_t key : {0, 1, -1, 7, 123456, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
        // The product is taken unsigned because it must wrap, and signed overflow is undefined.
        // For key -1 it gives 0xE1C88650 after the addition, masked to 0x61C88650. Key 0x80000000
        // ends at 1, the same hash as key 0, since the mask drops the top bit.
        const uint32_t expected = (static_cast<uint32_t>(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu;
        // A hash of 0 is replaced by 1, so the map never sees 0 as the hash of a key.
        EXPECT_EQ(CRoomIntMapLayer::HashOf(key), expected != 0 ? expected : 1u) << key;
    }
}

// ---- damaged records: each fails the load with a message, never a crash ----

TEST_F(RoomTest, DamagedRoomRecordsFailTheLoad) {
    const uint32_t outside = 0x7FFFFFF0;
    // Each entry holds a label, a change to the built image and the text expected in the failure
    // message. Lists are a count followed by offsets, so writing at the list itself damages the
    // count and writing at +4 damages the first offset. The count 0x40000000 times 4 bytes is
    // 2^32, which wraps to 0 in 32 bits, so a size check must not multiply in that width.
    const std::vector<ImageDamage> table = {
        {"more rooms than the chunk holds", [](vqgame::Image& im) { im.PutU32(im.At("ROOM"), 100000); },
         "ROOM: the list of rooms"},
        {"a room outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("ROOM") + 4, outside); },
         "ROOM: room 0 lies outside"},
        {"a record that runs past the end",
         [](vqgame::Image& im) { im.PutU32(im.At("ROOM") + 4, static_cast<uint32_t>(im.bytes.size() - 8)); },
         "ROOM: a room record"},
        {"a name outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("room:0"), outside); },
         "ROOM: a room's name"},
        {"an instance count larger than the image",
         [](vqgame::Image& im) { im.PutU32(im.At("room:0:insts"), 0x40000000); }, "ROOM: room \"rm_first\" has a list"},
        {"an instance record outside the image",
         [&](vqgame::Image& im) { im.PutU32(im.At("room:0:insts") + 4, outside); }, "ROOM: instance record 0"},
        {"a view record outside the image",
         [&](vqgame::Image& im) { im.PutU32(im.At("room:0:views") + 4, outside); }, "ROOM: view 0"},
        {"a creation order longer than the image",
         [](vqgame::Image& im) { im.PutU32(im.At("room:0:order"), 0xFFFFFFFF); }, "ROOM: room \"rm_first\" has a list"},
        {"a views list outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("room:0") + 0x2C, outside); },
         "ROOM: room \"rm_first\" has a list"},
    };
    ExpectEachDamageFailsTheLoad(ThreeRoomGame(), table);
}

TEST_F(RoomTest, BackgroundsAndTilesInARecordAreReported) {
    for (const bool tiles : {false, true}) {
        vqgame::GameWriter w;
        vqgame::RoomSpec r;
        (tiles ? r.tileCount : r.backgroundCount) = 2;
        vqgame::AddRoomChunk(w, {r});
        // Both passes run in one process. Captured text and the record of shown errors are reset
        // so that the second pass is judged by its own output.
        ConsoleCapture::Clear();
        ResetShownErrors();
        StartGame(w);
        EXPECT_TRUE(ConsoleCapture::Has(tiles ? "Room tiles found" : "Background found")) << ConsoleCapture::All();
        EXPECT_TRUE(Room_Exists(0));  // the load goes on
        Stop();
    }
}

TEST_F(RoomTest, RoomGravityBeyondTheIntegersIsSaturated) {
    // NaN reads as 0; values past the 32-bit range stop at its ends.
    struct Case {
        // x and y are the gravity put into the record, gx and gy the integers expected in the
        // definition. -2147483904 is the nearest float below INT32_MIN, so it tests the edge of
        // the range, where 1e30 is far past it.
        float x, y;
        int32_t gx, gy;
    } cases[] = {
        {std::nanf(""), 1e30f, 0, INT32_MAX},
        {-1e30f, -2147483904.0f, INT32_MIN, INT32_MIN},
        {INFINITY, -INFINITY, INT32_MAX, INT32_MIN},
    };
    for (const Case& c : cases) {
        vqgame::Image image = ThreeRoomGame().Build();
        uint32_t x, y;
        // PutU32 takes an integer, so the float's bit pattern is copied over unchanged; an
        // assignment would convert the value and lose the NaN and the infinities.
        std::memcpy(&x, &c.x, 4);
        std::memcpy(&y, &c.y, 4);
        image.PutU32(image.At("room:0") + offsetof(ZZRoom, gravityX), x);
        image.PutU32(image.At("room:0") + offsetof(ZZRoom, gravityY), y);
        ASSERT_TRUE(Start(WriteGame(image))) << GameFile_FailureMessage();
        EXPECT_EQ(Room_Data(0)->m_physicsGravityX, c.gx);
        EXPECT_EQ(Room_Data(0)->m_physicsGravityY, c.gy);
        Stop();
    }
}

TEST_F(RoomTest, AnInstanceRecordOverlappingItsRoomRecordDoesNotRedirectTheList) {
    // The first instance record starts 16 bytes before the room's instance-list
    // field, so its creation-code patch rewrites that field. The list must be
    // the one that was checked: the second record stays where it was.
    vqgame::Image image = ThreeRoomGame().Build();
    const uint32_t room = image.At("room:0");
    const uint32_t list = image.At("room:0:insts");
    // Entry 1 of the list, after the count and entry 0. It is read before the image is changed and
    // is what the loaded pointer is compared with.
    const uint32_t second = image.U32(list + 8);
    // Places record 0 so that its creationCode field falls exactly on the room's instances field;
    // a write to one is a write to the other.
    image.PutU32(list + 4, room + offsetof(ZZRoom, instances) - offsetof(ZZInstanceRecord, creationCode));
    Start(WriteGame(image));
    ASSERT_TRUE(Room_Exists(0)) << GameFile_FailureMessage();
    const ZZInstanceTable* records = Room_Data(0)->m_pInstanceRecords;
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->count, 3);
    // The loaded table holds real pointers, so the file offset is compared after adding the
    // address at which the image was loaded.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(records->records[1]), g_pWADBaseAddress + second);
    Stop();
}

TEST_F(RoomTest, RoomAndInstanceRecordsAtOddOffsetsLoad) {
    // The format aligns nothing: copies of the room record and of an instance
    // record at odd offsets of a chunk the loader passes over.
    const vqgame::GameWriter w = ThreeRoomGame();
    const vqgame::Image plain = w.Build();
    const uint32_t room = plain.At("room:0");
    const uint32_t list = plain.At("room:0:insts");
    const uint32_t inst = plain.U32(list + 12);  // the third record: scaled, tinted, turned
    // Three filler bytes put the room copy at offset 3 of the chunk, the same 3 that is added to
    // the chunk's base when slot 0 is redirected below.
    std::vector<uint8_t> payload(3, 0);
    payload.insert(payload.end(), plain.bytes.begin() + room, plain.bytes.begin() + room + sizeof(ZZRoom));
    payload.push_back(0);
    const size_t instAt = payload.size();
    payload.insert(payload.end(), plain.bytes.begin() + inst, plain.bytes.begin() + inst + sizeof(ZZInstanceRecord));
    vqgame::GameWriter odd = ThreeRoomGame();
    // The copied room record still holds the file offsets of the plain build, for its name and its
    // lists, and the list offset is reused below too. The added chunk must therefore leave the
    // earlier contents where they were.
    odd.AddRawChunk("DAFL", payload);
    vqgame::Image image = odd.Build();
    const uint32_t base = image.At("DAFL");
    image.PutU32(image.At("ROOM") + 4, base + 3);
    // Offset 12 is the third entry: 4 bytes of count and two entries of 4 bytes come before it.
    image.PutU32(list + 12, base + static_cast<uint32_t>(instAt));
    ASSERT_TRUE(Start(WriteGame(image))) << GameFile_FailureMessage();
    EXPECT_STREQ(Room_Name(0), "rm_first");
    EXPECT_EQ(Room_Data(0)->m_speed, 60);
    EXPECT_EQ(Room_Data(0)->m_physicsGravityY, 9);
    // The first room is running: the odd record's instance was made from it.
    CInstance* turned = CInstance::ms_ID2Instance.Find(100003);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->i_x, 64.0f);
    EXPECT_EQ(turned->i_imagespeed, 0.5f);
    Stop();
}
