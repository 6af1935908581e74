// The room built-ins of the resource family on a builder-made game: the room
// information struct, the setters and getters of room definitions, new and
// copied rooms, and instance records added by script.
#include "step_fixture.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "layer_writer.h"
#include "room/cameras.h"
#include "room/room_asset_builtins.h"
#include "room/room_table.h"
#include "room/views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs the room type and the index into one reference, from which RefIndexOf gets the index back.
RValue RoomRef(int32_t index) {
    RValue v{};
    v.v64 = MakeRef(REFID_ROOM, index);
    v.kind = VALUE_REF;
    return v;
}

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// A holder of a built-in's result, released with the scope.
struct Result {
    RValue v{};
    // Starting as unset lets a test tell a built-in that left its result alone from one that wrote
    // a value.
    Result() { v.kind = VALUE_UNSET; }
    ~Result() { FREE_RValue(&v); }
    // Null both when the result is no struct and when the struct lacks the key, so a test that
    // needs the key checks for null before reading on.
    RValue* Key(const char* name) const {
        return KindOf(v) == VALUE_OBJECT ? v.pObj->FindValue(name) : nullptr;
    }
};

// These readers go straight through the pointers: KeyOf needs a struct, Length and At an array. A
// missing key must be caught before it is passed on.
RValue* KeyOf(const RValue* s, const char* name) { return s->pObj->FindValue(name); }
int Length(const RValue* a) { return Array_GetLength(a->pRefArray); }
RValue* At(const RValue* a, int i) { return Array_GetEntry(a->pRefArray, i); }
double N(const RValue* v) { return REAL_RValue_Ex(v); }

// Calls the built-ins directly through their C++ functions, without looking up names and with no
// self or other instance. Begin gets no handlers, since these tests look at room data and not at
// events.
class RoomAssetBuiltinsTest : public StepGameTest {
protected:
    // Room 0: views on (view 0 at 8, 4), a tilemap layer of 3 x 2 cells and an
    // instance layer holding instance 100001 of object A. Slot 1 is empty; room 2
    // is plain.
    void SetUp() override {
        StepGameTest::SetUp();
        vqgame::GameWriter w;
        vqgame::AddObjects(w, {vqgame::Named("A")});
        vqgame::RoomSpec r0;
        r0.name = "rm_first";
        r0.enableViews = true;
        // Only view 0 is described; the remaining views of the room keep their defaults.
        r0.views.push_back({.visible = true, .xview = 8, .yview = 4, .object = 0});
        r0.instances.push_back({.x = 10, .y = 20, .objectIndex = 0, .id = 100001});
        r0.creationOrder.push_back(100001);
        vqgame::LayerSpec tiles;
        tiles.name = "Tiles";
        tiles.id = 9;
        // Layer types are numbered apart from element types: this tile layer is 4, while the
        // tilemap element in it is reported as type 5.
        tiles.type = 4;
        tiles.depth = 400;
        tiles.tileset = 0;
        tiles.width = 3;
        tiles.height = 2;
        // Six values for 3 x 2 cells, stored encoded. The information test expects the same six
        // back, so the built-in has to decode the stream.
        tiles.cellStream = vqgame::EncodeTilemapCells({1, 1, 1, 2, 3, 0});
        vqgame::LayerSpec inst;
        inst.name = "Instances";
        inst.id = 7;
        inst.type = 2;
        inst.depth = 100;
        inst.instances = {100001};
        // The tests rely on this order: layer 0 is the instance layer and layer 1 the tile layer.
        r0.layerList = {inst, tiles};
        vqgame::RoomSpec r2;
        r2.name = "rm_last";
        vqgame::AddRoomChunk(w, {r0, std::nullopt, r2});
        // The room order names rooms by slot and leaves out the empty slot 1.
        w.Header().rooms = {0, 2};
        Begin(w, {});
    }

    // The result is written into the caller's Result, which frees it at the end of its scope. The
    // arguments are a local copy that lives just for the call.
    static void Call(void (*f)(RValue&, CInstance*, CInstance*, int, RValue*), Result& r, std::vector<RValue> args) {
        f(r.v, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    }
};

}  // namespace

TEST_F(RoomAssetBuiltinsTest, InfoWithEverything) {
    Result r;
    Call(F_RoomGetInfo, r, {RoomRef(0)});
    ASSERT_EQ(KindOf(r.v), VALUE_OBJECT);
    // SetUp gives no size, so this is the default of the room builder.
    EXPECT_EQ(N(r.Key("width")), 640);
    EXPECT_EQ(N(r.Key("persistent")), 0);
    EXPECT_EQ(N(r.Key("creationCode")), -1);
    EXPECT_EQ(N(r.Key("enableViews")), 1);

    const RValue* views = r.Key("views");
    ASSERT_NE(views, nullptr);
    // The array covers all eight views of a room although the game describes one.
    ASSERT_EQ(Length(views), 8);
    EXPECT_EQ(N(KeyOf(At(views, 0), "xview")), 8);
    EXPECT_EQ(N(KeyOf(At(views, 0), "visible")), 1);
    const RValue* object = KeyOf(At(views, 0), "object");
    EXPECT_EQ(KindOf(*object), VALUE_INT64);
    // The object is a plain 64-bit integer, not a reference kind: the type is in the upper 32 bits
    // and the index in the lower 32, so -1 shows as FFFFFFFF there.
    EXPECT_EQ(object->v64, static_cast<int64_t>(0x0100000000000000ull));  // object 0: the asset family
    EXPECT_EQ(static_cast<uint64_t>(KeyOf(At(views, 1), "object")->v64), 0x01000000FFFFFFFFull);  // none (-1)

    const RValue* layers = r.Key("layers");
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(Length(layers), 2);
    const RValue* first = At(layers, 0);
    EXPECT_EQ(N(KeyOf(first, "id")), 7);
    EXPECT_EQ(std::string(RValue_StringText(*KeyOf(first, "name"))), "Instances");
    EXPECT_EQ(N(KeyOf(first, "beginScript")), -1);  // a plain number is no script
    EXPECT_EQ(RefTypeOf(KeyOf(first, "shaderID")->v64), static_cast<uint32_t>(REFID_SHADER));
    const RValue* instElems = KeyOf(first, "elements");
    ASSERT_EQ(Length(instElems), 1);
    EXPECT_EQ(N(KeyOf(At(instElems, 0), "type")), 2);
    EXPECT_EQ(RefIndexOf(KeyOf(At(instElems, 0), "inst_id")->v64), 100001);

    const RValue* tilemap = At(KeyOf(At(layers, 1), "elements"), 0);
    EXPECT_EQ(N(KeyOf(tilemap, "type")), 5);
    EXPECT_EQ(N(KeyOf(tilemap, "width")), 3);
    const RValue* cells = KeyOf(tilemap, "tiles");
    ASSERT_NE(cells, nullptr);
    std::vector<int64_t> got;
    for (int i = 0; i < Length(cells); ++i) got.push_back(At(cells, i)->v64);
    EXPECT_EQ(got, (std::vector<int64_t>{1, 1, 1, 2, 3, 0}));  // decoded from the game data

    const RValue* instances = r.Key("instances");
    ASSERT_EQ(Length(instances), 1);
    // Despite its key, object_index holds the object's name and not a number.
    EXPECT_EQ(std::string(RValue_StringText(*KeyOf(At(instances, 0), "object_index"))), "A");
    EXPECT_EQ(N(KeyOf(At(instances, 0), "x")), 10);
    EXPECT_EQ(RefIndexOf(KeyOf(At(instances, 0), "id")->v64), 100001);
}

TEST_F(RoomAssetBuiltinsTest, InfoFlagsAndEmptySlots) {
    Result r;
    // The second argument switches the views off; the parts whose arguments are left out are still
    // included.
    Call(F_RoomGetInfo, r, {RoomRef(0), Real(0)});
    EXPECT_EQ(r.Key("views"), nullptr);
    EXPECT_NE(r.Key("layers"), nullptr);
    EXPECT_NE(r.Key("instances"), nullptr);

    Result noTiles;
    // The sixth argument governs the tile cells alone: the tilemap element is still listed,
    // without its "tiles" key.
    Call(F_RoomGetInfo, noTiles, {RoomRef(0), Real(1), Real(1), Real(1), Real(1), Real(0)});
    const RValue* tilemap = At(KeyOf(At(noTiles.Key("layers"), 1), "elements"), 0);
    EXPECT_EQ(KeyOf(tilemap, "tiles"), nullptr);

    Result noElements;
    // The fifth argument governs the elements: the layers remain, without that key.
    Call(F_RoomGetInfo, noElements, {RoomRef(0), Real(1), Real(1), Real(1), Real(0)});
    EXPECT_EQ(KeyOf(At(noElements.Key("layers"), 0), "elements"), nullptr);

    // An emptied slot: the result is left as it was.
    Result empty;
    Call(F_RoomGetInfo, empty, {RoomRef(1)});
    EXPECT_EQ(KindOf(empty.v), VALUE_UNSET);
}

TEST_F(RoomAssetBuiltinsTest, SettersAndGettersOfTheDefinition) {
    // Room 2 is not the running room, so what the setters change can be read straight from its
    // definition.
    CRoom* def = Room_Data(2);
    Result r;
    Call(F_RoomSetWidth, r, {RoomRef(2), Real(1000)});
    Call(F_RoomSetHeight, r, {RoomRef(2), Real(700)});
    Call(F_RoomSetPersistent, r, {RoomRef(2), Real(1)});
    Call(F_RoomSetViewEnabled, r, {RoomRef(2), Real(1)});
    EXPECT_EQ(def->m_width, 1000);
    EXPECT_EQ(def->m_height, 700);
    EXPECT_TRUE(def->m_persistent);
    EXPECT_TRUE(def->m_enableViews);

    // The colour setters leave the persistence alone.
    Call(F_RoomSetBackgroundColour, r, {RoomRef(2), Real(0), Real(1)});
    EXPECT_TRUE(def->m_persistent);

    // After the view number come visible, x, y, width and height, and the getter returns these
    // five in the same order.
    Call(F_RoomSetViewport, r, {RoomRef(2), Real(3), Real(1), Real(5), Real(6), Real(70), Real(80)});
    Result port;
    Call(F_RoomGetViewport, port, {RoomRef(2), Real(3)});
    std::vector<double> got;
    for (int i = 0; i < Length(&port.v); ++i) got.push_back(N(At(&port.v, i)));
    EXPECT_EQ(got, (std::vector<double>{1, 5, 6, 70, 80}));
    // The views run from 0 to 7, so these are the nearest numbers outside on both sides. The
    // answer is five zeros and no error.
    for (double view : {8.0, -1.0}) {
        Result none;
        Call(F_RoomGetViewport, none, {RoomRef(2), Real(view)});
        got.clear();
        for (int i = 0; i < Length(&none.v); ++i) got.push_back(N(At(&none.v, i)));
        EXPECT_EQ(got, (std::vector<double>{0, 0, 0, 0, 0})) << view;
    }

    Call(F_RoomSetCamera, r, {RoomRef(2), Real(2), Real(5)});
    Result cam;
    Call(F_RoomGetCamera, cam, {RoomRef(2), Real(2)});
    EXPECT_EQ(cam.v.val, 5);
    // A view number out of range reads as camera -1, the same value that stands for no camera.
    Call(F_RoomGetCamera, cam, {RoomRef(2), Real(9)});
    EXPECT_EQ(cam.v.val, -1);
    // Camera 5 was never created here, so the definition goes back to having none before the game
    // is torn down.
    def->m_Views[2]->cameraID = -1;

    // Setters on an emptied slot do nothing; existence takes any value.
    Call(F_RoomSetWidth, r, {RoomRef(1), Real(5)});
    Result exists;
    Call(F_RoomExists, exists, {RoomRef(2)});
    EXPECT_EQ(exists.v.val, 1.0);  // a bool holds 1.0 for true
    Call(F_RoomExists, exists, {RoomRef(1)});
    EXPECT_EQ(exists.v.val, 0.0);
    // A plain number is accepted too, and a negative one simply does not exist.
    Call(F_RoomExists, exists, {Real(-7)});
    EXPECT_EQ(exists.v.val, 0.0);
    Result name;
    Call(F_RoomGetName, name, {RoomRef(2)});
    EXPECT_STREQ(RValue_StringText(name.v), "rm_last");
}

TEST_F(RoomAssetBuiltinsTest, NewCopiedAndAssignedRoomsAndInstanceRecords) {
    Result added;
    Call(F_RoomAdd, added, {});
    ASSERT_EQ(KindOf(added.v), VALUE_REF);
    const int32_t fresh = RefIndexOf(added.v.v64);
    EXPECT_TRUE(Room_Exists(fresh));

    Result inst;
    Call(F_RoomInstanceAdd, inst, {RoomRef(fresh), Real(12.5), Real(3), Real(0)});
    const int32_t id = RefIndexOf(inst.v.v64);
    // A new instance takes the next id, so after the call room_maxid is the id just handed out.
    EXPECT_EQ(id, room_maxid);
    Result info;
    Call(F_RoomGetInfo, info, {RoomRef(fresh)});
    ASSERT_EQ(Length(info.Key("instances")), 1);
    EXPECT_EQ(RefIndexOf(KeyOf(At(info.Key("instances"), 0), "id")->v64), id);
    Result ignored;
    Call(F_RoomInstanceClear, ignored, {RoomRef(fresh)});
    Result after;
    // The information is built anew on each call; the struct fetched earlier would still list the
    // instance.
    Call(F_RoomGetInfo, after, {RoomRef(fresh)});
    EXPECT_EQ(Length(after.Key("instances")), 0);

    Call(F_RoomInstanceAdd, inst, {RoomRef(1), Real(0), Real(0), Real(0)});
    // Adding to an empty slot still returns a reference, one with index -1.
    EXPECT_EQ(RefIndexOf(inst.v.v64), -1);

    // A copy whose view uses a camera keeps it past the next room end.
    CCamera* camera = g_CM.CreateCamera();
    // Marked on the source camera so that the copy can be told apart: the duplicate's view must
    // have a camera without the mark, which is what keeps it through EndRoom.
    camera->m_roomClone = true;
    Room_Data(2)->m_Views[0]->cameraID = camera->m_id;
    Result copy;
    Call(F_RoomDuplicate, copy, {RoomRef(2)});
    ASSERT_TRUE(Room_Exists(RefIndexOf(copy.v.v64)));
    const int32_t copied = Room_Data(RefIndexOf(copy.v.v64))->m_Views[0]->cameraID;
    ASSERT_NE(g_CM.GetCamera(copied), nullptr);
    EXPECT_FALSE(g_CM.GetCamera(copied)->m_roomClone);
    g_CM.EndRoom();
    EXPECT_NE(g_CM.GetCamera(copied), nullptr);
    // Takes the test's camera out of room 2 again, so that the definition does not refer to it
    // after the room end.
    Room_Data(2)->m_Views[0]->cameraID = -1;
    Call(F_RoomDuplicate, copy, {RoomRef(1)});
    // Copying an empty slot makes no room and gives index -1.
    EXPECT_EQ(RefIndexOf(copy.v.v64), -1);

    // Assigning from an emptied slot fails with the error.
    ResetShownErrors();
    // The error may also be thrown. That is swallowed here because the text is read from the error
    // report in either case.
    try {
        Call(F_RoomAssign, ignored, {RoomRef(2), RoomRef(1)});
    } catch (...) {
    }
    EXPECT_NE(LastErrorReport().find("Error assigning a room."), std::string::npos) << LastErrorReport();
}
