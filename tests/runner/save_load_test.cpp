// Saved games: the instance and room records as bytes, whole games saved and
// loaded through buffers and files with the frames after a load matching those
// after the save, and loads that fail anywhere leaving the game untouched.
#include "step_fixture.h"

#include "core/frame_loop_state.h"
#include "core/gc.h"
#include "instance/objects.h"
#include "io/buffer_table.h"
#include "io/file_dirs.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room_table.h"
#include "room/views.h"
#include "runner/game_save.h"
#include "runner/game_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Little-endian record bytes.
struct Rec {
    Bytes b;
    Rec& S32(int32_t v) { return Raw(&v, 4); }
    Rec& U32(uint32_t v) { return Raw(&v, 4); }
    Rec& F32(float v) { return Raw(&v, 4); }
    Rec& Str(const char* s) { return Raw(s, std::strlen(s) + 1); }
    Rec& Raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// A grow buffer of alignment 1 holding nothing yet; freed with the scope.
struct ScratchBuffer {
    int index = CreateBuffer(256, eBuffer_Format_Grow, 1);
    ~ScratchBuffer() { FreeIBuffer(index); }
    IBuffer* operator->() const { return GetIBuffer(index); }
    IBuffer* get() const { return GetIBuffer(index); }
    Bytes Written() const {
        IBuffer* b = get();
        return Bytes(b->m_pData, b->m_pData + b->m_Position);
    }
    void Fill(const Bytes& bytes) const {
        IBuffer* b = get();
        b->Seek(eBuffer_Start, 0);
        if (!bytes.empty()) b->WriteArray(eBuffer_U8, bytes.data(), static_cast<int>(bytes.size()));
        b->m_UsedSize = static_cast<int32_t>(bytes.size());
        b->m_Size = static_cast<int32_t>(bytes.size());
        b->Seek(eBuffer_Start, 0);
    }
};

struct RoomPlan {
    bool persistent = false;
    bool views = false;
    std::vector<vqgame::RoomInstanceSpec> instances;
};

vqgame::GameWriter RoomsGame(int objects, const std::vector<RoomPlan>& rooms) {
    vqgame::GameWriter w;
    std::vector<std::optional<vqgame::ObjectSpec>> slots;
    for (int i = 0; i < objects; ++i) slots.push_back(vqgame::Named(std::string(1, static_cast<char>('A' + i))));
    vqgame::AddObjects(w, slots);
    std::vector<std::optional<vqgame::RoomSpec>> specs;
    for (size_t r = 0; r < rooms.size(); ++r) {
        vqgame::RoomSpec spec;
        spec.name = "rm" + std::to_string(r);
        spec.persistent = rooms[r].persistent;
        spec.instances = rooms[r].instances;
        if (rooms[r].views) {
            spec.enableViews = true;
            spec.views.push_back({.visible = true, .xview = 8, .yview = 4, .wview = 320, .hview = 240});
        }
        for (const auto& i : rooms[r].instances) spec.creationOrder.push_back(i.id);
        specs.push_back(spec);
        w.Header().rooms.push_back(static_cast<int32_t>(r));
    }
    vqgame::AddRoomChunk(w, specs);
    return w;
}

std::string Num(float v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", static_cast<double>(v));
    return s;
}

// The trace without its frame numbers.
Lines WithoutFrames(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// A save area of the test's own for its lifetime.
class TempSaveArea {
public:
    TempSaveArea() {
        char templ[] = "/tmp/vq_saves_XXXXXX";
        m_root = mkdtemp(templ);
        const char* old = std::getenv("XDG_DATA_HOME");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        File_ForgetCacheDir();
    }
    ~TempSaveArea() {
        if (m_had)
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        File_ForgetCacheDir();
        std::filesystem::remove_all(m_root);
    }
    const std::string& Root() const { return m_root; }

private:
    std::string m_root, m_old;
    bool m_had = false;
};

class SaveLoadTest : public StepGameTest {
protected:
    void TearDown() override {
        FINALIZE_GameSave();
        StepGameTest::TearDown();
    }

    // The saved game of the running game, as bytes.
    static Bytes Snapshot() {
        ScratchBuffer b;
        EXPECT_TRUE(Command_SaveGame(b.index));
        return b.Written();
    }

    // Frames after the save are traced, then the same number after the load.
    // A: persistent room 0, moves right, alarm 0 sends the game to room 1, alarm 1
    // repeats. B: room 1 (with a view and its camera), moves down, saves the game
    // at its first end step, alarm 0 returns to room 0.
    void BeginTripGame() {
        static int s_saved;
        s_saved = 0;
        SavedAt() = -1;
        Begin(RoomsGame(2, {{.persistent = true, .instances = {{.x = 10, .y = 20, .objectIndex = 0, .id = 100001}}},
                            {.views = true, .instances = {{.x = 50, .y = 60, .objectIndex = 1, .id = 100002}}}}),
              {{0, EVENT_CREATE, 0,
                [](CInstance* self) {
                    self->SetHspeed(2);
                    self->SetTimer(0, 2);
                    self->SetTimer(1, 3);
                }},
               {0, EVENT_ALARM, 0, [](CInstance*) { Command_GotoRoom(1, 0); }},
               {0, EVENT_ALARM, 1, [](CInstance* self) { self->SetTimer(1, 3); }},
               {0, EVENT_STEP, 0,
                [](CInstance* self) {
                    Trace().push_back("f" + std::to_string(Frame()) + " A x=" + Num(self->i_x) +
                                      " layer=" + std::to_string(self->m_nLayerID >= 0));
                }},
               {0, EVENT_OTHER, 4},
               {1, EVENT_CREATE, 0,
                [](CInstance* self) {
                    self->SetVspeed(1.5f);
                    self->SetTimer(0, 4);
                }},
               {1, EVENT_ALARM, 0, [](CInstance*) { Command_GotoRoom(0, 0); }},
               {1, EVENT_STEP, 0,
                [](CInstance* self) {
                    const CCamera* cam = g_CM.GetCamera(Run_Room->m_Views[0]->cameraID);
                    Trace().push_back("f" + std::to_string(Frame()) + " B y=" + Num(self->i_y) +
                                      " cam=" + (cam != nullptr ? Num(cam->m_viewX) : std::string("none")));
                }},
               {1, EVENT_STEP, 2,
                [](CInstance*) {
                    if (s_saved++ == 0) {
                        SaveBuffer() = CreateBuffer(1024, eBuffer_Format_Grow, 1);
                        Command_SaveGame(SaveBuffer());
                        SavedAt() = Frame();
                    }
                }}});
    }
    static int& SaveBuffer() {
        static int index = -1;
        return index;
    }
    static int& SavedAt() {
        static int frame = -1;
        return frame;
    }
    // Runs until the save was taken.
    void RunToSave() {
        for (int i = 0; i < 20 && SavedAt() < 0; ++i) ASSERT_TRUE(Step());
        ASSERT_GE(SavedAt(), 0);
        ASSERT_EQ(Current_Room, 1);
    }
    Lines TraceFrames(int count) {
        Trace().clear();
        for (int i = 0; i < count; ++i) EXPECT_TRUE(Step());
        return WithoutFrames(Trace());
    }
};

}  // namespace

// ---- records ----

TEST_F(SaveLoadTest, InstanceRecordBytesAndReadBack) {
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    auto* inst = new CInstance(3, 4, 100042, 0, false);
    inst->m_Instflags = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_ON_LAYER;
    inst->i_spriteindex = 7;
    inst->i_imageindex = 1.5f;
    inst->i_imageblend = 0xABCDEF;
    inst->i_maskindex = -1;
    inst->i_depth = -20;
    inst->i_hspeed = 2;
    inst->i_bbox = {1, 2, 30, 40};  // left, top, right, bottom
    for (int k = 0; k < 12; ++k) inst->timer[k] = k == 5 ? 9 : -1;
    inst->m_nLayerID = 12;

    ScratchBuffer b;
    inst->Serialise(b.get());
    Rec expect;
    expect.S32(100042).U32(inst->m_Instflags).S32(0).S32(7);
    for (float f : {1.5f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f}) expect.F32(f);
    expect.U32(0xABCDEF).S32(-1);
    for (float f : {-20.0f, 3.0f, 4.0f, 3.0f, 4.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.0f, 270.0f, 0.0f, 2.0f, 0.0f})
        expect.F32(f);
    expect.F32(1).F32(30).F32(2).F32(40);  // left, right, top, bottom
    expect.S32(1).S32(1);                   // persistent, visible
    for (int k = 0; k < 12; ++k) expect.S32(k == 5 ? 9 : -1);
    expect.S32(0).S32(12).S32(0);  // no path record, layer, no variables
    ASSERT_EQ(b.Written().size(), 188u);
    EXPECT_EQ(b.Written(), expect.b);

    // Read back into a blank instance: the bit "on a layer" stays the reader's.
    b->Seek(eBuffer_Start, 0);
    auto* back = new CInstance(0, 0, 0, g_DummyObjectIndex, false);
    ASSERT_TRUE(back->DeSerialise(b.get(), false));
    EXPECT_EQ(back->m_ID, 100042);
    EXPECT_EQ(back->i_objectindex, 0);
    EXPECT_EQ(back->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_NE(back->m_Instflags & INSTANCE_FLAG_PERSISTENT, 0u);
    EXPECT_EQ(back->timer[5], 9);
    EXPECT_EQ(back->i_bbox.right, 30.0f);
    EXPECT_EQ(back->i_lastImageNumber, -1.0f);
    EXPECT_EQ(back->m_nLayerID, 12);
    EXPECT_EQ(back->pPath, nullptr);
    delete back;

    // A path record and a variable follow the fixed part; positions come back clamped.
    inst->PathRecord()->i_pathindex = 2;
    inst->pPath->i_pathposition = 1.75f;
    inst->pPath->i_timelinespeed = 0.5f;
    RValue* var = inst->InternalGetZZVar(4);
    var->kind = VALUE_REAL;
    var->val = 6.25;
    ScratchBuffer b2;
    inst->Serialise(b2.get());
    EXPECT_EQ(b2.Written().size(), 188u + 13 * 4 + 4 + 4 + 8);  // path fields; slot, kind, 8-byte real
    b2->Seek(eBuffer_Start, 0);
    back = new CInstance(0, 0, 0, g_DummyObjectIndex, false);
    ASSERT_TRUE(back->DeSerialise(b2.get(), false));
    ASSERT_NE(back->pPath, nullptr);
    EXPECT_EQ(back->pPath->i_pathindex, 2);
    EXPECT_EQ(back->pPath->i_pathposition, 1.0f);
    EXPECT_EQ(back->pPath->i_timelinespeed, 0.5f);
    EXPECT_EQ(back->InternalGetZZVar(4)->val, 6.25);

    // Cut short anywhere: the reader says so.
    const Bytes whole = b2.Written();
    for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, size_t{187}, whole.size() - 1}) {
        ScratchBuffer c;
        c.Fill(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        auto* partial = new CInstance(0, 0, 0, g_DummyObjectIndex, false);
        EXPECT_FALSE(partial->DeSerialise(c.get(), false)) << cut;
        delete partial;
    }
    delete back;
    delete inst;
}

TEST_F(SaveLoadTest, RoomRecordBytesWithViewsAndLayers) {
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    auto* room = new CRoom();
    room->m_caption = ZZStrDup("cap");
    room->m_width = 100;
    room->m_height = 50;
    room->m_speed = 60;
    room->m_persistent = true;
    room->m_enableViews = true;
    room->m_Views[0]->visible = true;
    room->m_Views[0]->xview = 10.75f;
    room->m_Views[0]->cameraID = 3;
    CLayer* layer = CLayerManager::AddLayer(room, 10, "L1");
    auto* tiles = CLayerManager::GetNewTilemapElement();
    tiles->m_mapWidth = 0;
    tiles->m_mapHeight = 5;
    tiles->m_tiledataMask = 0x1234;
    CLayerManager::AddNewElement(room, layer, tiles, false);
    CLayerManager::AddNewElement(room, layer, CLayerManager::GetNewTextElement(), false);
    auto* sprite = CLayerManager::GetNewSpriteElement();
    sprite->m_spriteIndex = 4;
    sprite->m_imageIndex = 3;  // not part of the record
    sprite->m_x = 5;
    CLayerManager::AddNewElement(room, layer, sprite, false);

    ScratchBuffer b;
    room->Serialise(b.get());
    Rec expect;
    expect.Str("cap").S32(100).S32(50).S32(60).S32(1).Str("\x04").S32(1);
    for (int v = 0; v < 8; ++v) {
        const CRoomView* view = room->m_Views[v];
        expect.S32(view->visible).S32(v == 0 ? 10 : 0).S32(0).S32(640).S32(480);
        expect.S32(0).S32(0).S32(640).S32(480).F32(0).S32(32).S32(32).S32(-1).S32(-1).S32(-1).S32(-1);
        expect.S32(v == 0 ? 3 : -1);
    }
    expect.S32(1);
    expect.S32(layer->m_id).Str("L1").S32(10).F32(0).F32(0).F32(0).F32(0).S32(1).S32(0);
    expect.S32(-1).S32(-1).S32(-1).S32(-1);  // begin, end, effect (unset), shader
    expect.S32(0);                            // backgrounds
    expect.S32(1).S32(-1).Str("\x04").F32(0).F32(0).S32(0).S32(5).F32(0).U32(0x1234);  // no cells, the mask
    expect.S32(1).S32(4).F32(1).S32(0).F32(1).F32(1).F32(0).U32(0xFFFFFFFF).F32(1).F32(5).F32(0);
    expect.S32(0);          // tiles
    expect.S32(0).S32(0);  // active and deactivated instances
    EXPECT_EQ(b.Written(), expect.b);

    // Read back as a room that is not current: the view keeps no fraction.
    b->Seek(eBuffer_Start, 0);
    auto* back = new CRoom();
    ASSERT_TRUE(back->DeSerialise(b.get(), false));
    EXPECT_STREQ(back->m_caption, "cap");
    EXPECT_EQ(back->m_codeText, nullptr);
    EXPECT_EQ(back->m_Views[0]->xview, 10.0f);
    EXPECT_EQ(back->m_Views[0]->cameraID, 3);
    ASSERT_EQ(back->m_Layers.m_Count, 1);
    const CLayer* l = back->m_Layers.m_pFirst;
    EXPECT_STREQ(l->m_pName, "L1");
    EXPECT_EQ(l->m_elements.m_Count, 2);  // the tilemap and the sprite; the text is not saved
    back->m_Views[0]->cameraID = -1;
    room->m_Views[0]->cameraID = -1;
    delete back;
    delete room;
}

TEST_F(SaveLoadTest, APhysicsRoomCannotBeSaved) {
    TempSaveArea area;
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    Run_Room->m_physicsWorld = true;
    ScratchBuffer b;
    EXPECT_FALSE(Command_SaveGame(b.index));
    EXPECT_NE(ConsoleCapture::All().find("ERROR: game_save unavailable for rooms using physics"), std::string::npos);
    // No file is written for a save that could not be completed.
    EXPECT_FALSE(Command_SaveGame("physics.sav"));
    EXPECT_FALSE(std::filesystem::exists(area.Root() + "/Velqor/physics.sav"));
    Run_Room->m_physicsWorld = false;
}

// ---- whole games ----

TEST_F(SaveLoadTest, FramesAfterABufferLoadMatchThoseAfterTheSave) {
    BeginTripGame();
    RunToSave();
    const Lines afterSave = TraceFrames(10);
    // The trip went back to the persistent room and on.
    EXPECT_NE(std::find(afterSave.begin(), afterSave.end(), "r0 100001 room_start"), afterSave.end());
    ASSERT_TRUE(Command_LoadGame(SaveBuffer()));
    EXPECT_EQ(Current_Room, 0);  // nothing happens before the next step
    const Lines afterLoad = TraceFrames(10);
    EXPECT_EQ(afterLoad, afterSave);
    // The script's buffer stays the script's.
    EXPECT_NE(GetIBuffer(SaveBuffer()), nullptr);
    FreeIBuffer(SaveBuffer());
}

TEST_F(SaveLoadTest, FramesAfterAFileLoadMatchAndNamesStayInTheSaveArea) {
    TempSaveArea area;
    const std::string& root = area.Root();

    BeginTripGame();
    RunToSave();
    ASSERT_TRUE(Command_SaveGame("slot1.sav"));
    const Lines afterSave = TraceFrames(10);
    // A name that climbs out of the save area writes nothing.
    EXPECT_FALSE(Command_SaveGame("../../escape.sav"));
    EXPECT_FALSE(std::filesystem::exists(root + "/escape.sav"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "escape.sav"));
    ASSERT_TRUE(Command_LoadGame("slot1.sav"));
    const int temp = GameSave_TemporaryBufferIndex();
    EXPECT_GE(temp, 0);
    const Lines afterLoad = TraceFrames(10);
    EXPECT_EQ(afterLoad, afterSave);
    // The file's buffer is freed once applied.
    EXPECT_EQ(GameSave_TemporaryBufferIndex(), -1);
    EXPECT_EQ(GetIBuffer(temp), nullptr);
    FreeIBuffer(SaveBuffer());

}

// A load that fails at any point leaves the game as it was: the saved game cut
// at every 64th byte, a wrong tag and counts the bytes cannot hold.
TEST_F(SaveLoadTest, AFailedLoadChangesNothing) {
    BeginTripGame();
    RunToSave();
    ASSERT_TRUE(Step());
    ScratchBuffer saved;
    ASSERT_TRUE(Command_SaveGame(saved.index));
    const Bytes whole = saved.Written();
    ASSERT_GT(whole.size(), 256u);

    auto find = [&](const Bytes& pattern) {
        auto it = std::search(whole.begin(), whole.end(), pattern.begin(), pattern.end());
        EXPECT_NE(it, whole.end());
        return static_cast<size_t>(it - whole.begin());
    };
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (size_t cut = 0; cut < whole.size(); cut += 64)
        damaged.emplace_back("cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    Bytes tag = whole;
    tag[0] = 0x55;
    damaged.emplace_back("wrong tag", tag);
    // The room slot count (followed by the highest ids) and the active count
    // before the first saved instance, each made huge.
    const size_t slots = find(Rec().S32(static_cast<int32_t>(Run_Room_List.size())).S32(room_maxid).b);
    Bytes manyRooms = whole;
    std::memcpy(&manyRooms[slots], "\xff\xff\xff\x7f", 4);
    damaged.emplace_back("room slots", manyRooms);
    const size_t active = find(Rec().S32(1).S32(100001).b);
    Bytes manyInstances = whole;
    std::memcpy(&manyInstances[active], "\x00\x00\x00\x10", 4);
    damaged.emplace_back("instances", manyInstances);

    for (const auto& [what, bytes] : damaged) {
        const Bytes before = Snapshot();
        CRoom* room = Run_Room;
        ScratchBuffer b;
        b.Fill(bytes);
        ASSERT_TRUE(Command_LoadGame(b.index));
        Check_LoadGameState();
        EXPECT_EQ(Run_Room, room) << what;
        EXPECT_EQ(Snapshot(), before) << what;
    }
    // And the undamaged save still loads.
    saved->Seek(eBuffer_Start, 0);
    ASSERT_TRUE(Command_LoadGame(saved.index));
    Check_LoadGameState();
    EXPECT_NE(Run_Room, nullptr);
    FreeIBuffer(SaveBuffer());
}

TEST_F(SaveLoadTest, QueueingRules) {
    TempSaveArea area;
    Begin(RoomsGame(1, {{.instances = {{.objectIndex = 0, .id = 100001}}}}), {});

    // Missing everywhere: a warning and nothing queued.
    EXPECT_FALSE(Command_LoadGame("nothing.sav"));
    EXPECT_NE(ConsoleCapture::All().find("WARNING: Game load failed,"), std::string::npos);
    EXPECT_EQ(GameSave_PendingBuffer(), nullptr);

    ASSERT_TRUE(Command_SaveGame("a.sav"));
    ScratchBuffer script;
    ASSERT_TRUE(Command_SaveGame(script.index));
    // A script buffer, then a file: the file replaces it; a second file is ignored.
    ASSERT_TRUE(Command_LoadGame(script.index));
    ASSERT_TRUE(Command_LoadGame("a.sav"));
    const IBuffer* fileBuffer = GameSave_PendingBuffer();
    EXPECT_NE(fileBuffer, script.get());
    ConsoleCapture::Clear();
    EXPECT_FALSE(Command_LoadGame("a.sav"));
    EXPECT_FALSE(Command_LoadGame(script.index));
    EXPECT_EQ(ConsoleCapture::Count("WARNING: Load game being ignored due to load game already queued"), 2);
    EXPECT_EQ(GameSave_PendingBuffer(), fileBuffer);
    Check_LoadGameState();
    EXPECT_EQ(GameSave_PendingBuffer(), nullptr);
    EXPECT_EQ(GameSave_LastFormatTag(), kSaveGameFormat);

    // A missing buffer.
    EXPECT_FALSE(Command_LoadGame(9999));
    EXPECT_NE(ConsoleCapture::All().find("WARNING: No buffer available for 9999"), std::string::npos);
    EXPECT_FALSE(Command_SaveGame(9999));

    // A wrong tag: only the tag is read.
    ScratchBuffer wrong;
    wrong.Fill(Rec().S32(853).S32(1).S32(2).b);
    ASSERT_TRUE(Command_LoadGame(wrong.index));
    Check_LoadGameState();
    EXPECT_EQ(GameSave_LastFormatTag(), 853);
    EXPECT_EQ(wrong->m_Position, 4);

}

TEST_F(SaveLoadTest, ALoadedPendingRoomIsTakenAtTheEndOfTheFrame) {
    Begin(RoomsGame(1, {{.instances = {{.objectIndex = 0, .id = 100001}}}, {.instances = {}}}),
          {{0, EVENT_OTHER, 4}});
    ScratchBuffer b;
    New_Room = 1;  // a save taken after a room_goto in the same step
    ASSERT_TRUE(Command_SaveGame(b.index));
    New_Room = ROOM_NONE;
    ASSERT_TRUE(Command_LoadGame(b.index));
    ASSERT_TRUE(Step());
    EXPECT_EQ(Current_Room, 1);
}

TEST_F(SaveLoadTest, CameraSectionBytes) {
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    CCameraManager manager;
    CCamera* c = manager.CreateCamera();
    ASSERT_NE(c, nullptr);
    zzMatrix* matrices[] = {&c->m_proj, &c->m_view, &c->m_viewProj, &c->m_invProj, &c->m_invView, &c->m_invViewProj};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 16; ++k) matrices[m]->m[k] = static_cast<float>(m * 100 + k);
    c->m_viewX = 1, c->m_viewY = 2, c->m_viewW = 320, c->m_viewH = 240;
    c->m_speedX = -1, c->m_speedY = -1, c->m_borderX = 8, c->m_borderY = 9, c->m_angle = 45;
    c->m_target = 100001;
    c->m_is2D = true;
    c->m_dirty = false;
    ScratchBuffer b;
    manager.Serialize(b.get());
    Rec expect;
    expect.S32(manager.Capacity());
    for (int32_t slot = 0; slot < manager.Capacity(); ++slot) {
        if (slot != c->m_id) {
            expect.S32(0);
            continue;
        }
        expect.S32(1).S32(c->m_id);
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 16; ++k) expect.F32(static_cast<float>(m * 100 + k));
        for (float f : {1.0f, 2.0f, 320.0f, 240.0f, -1.0f, -1.0f, 8.0f, 9.0f, 45.0f}) expect.F32(f);
        expect.S32(100001).S32(-1).S32(-1).S32(-1).S32(1).S32(0);
    }
    EXPECT_EQ(b.Written(), expect.b);
}

// A record read into the active list that claims to be deactivated (and marked)
// is on the active list for the room's removal code too.
TEST_F(SaveLoadTest, TheListARecordIsReadIntoDecidesItsListFlags) {
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    auto* room = new CRoom();
    auto* inst = new CInstance(0, 0, 100077, 0, false);
    inst->m_Instflags = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED;
    room->m_Active.Append(inst);
    auto* off = new CInstance(0, 0, 100078, 0, false);
    off->m_Instflags = 0;
    room->m_Deactive.Append(off);
    ScratchBuffer b;
    ASSERT_TRUE(room->Serialise(b.get()));
    b->Seek(eBuffer_Start, 0);
    auto* back = new CRoom();
    ASSERT_TRUE(back->DeSerialise(b.get(), false));
    ASSERT_EQ(back->m_Active.m_Count, 1);
    EXPECT_EQ(back->m_Active.m_pFirst->m_Instflags & (INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVE_LIST), 0u);
    ASSERT_EQ(back->m_Deactive.m_Count, 1);
    EXPECT_NE(back->m_Deactive.m_pFirst->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(back->m_Deactive.m_pFirst->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST, 0u);
    CInstance::ms_markedCount = 1;
    back->RemoveMarked(false);
    EXPECT_EQ(back->m_Active.m_Count, 0);
    EXPECT_EQ(back->m_Deactive.m_Count, 1);
    delete back;
    room->m_Active.Remove(inst);
    room->m_Deactive.Remove(off);
    delete inst;
    delete off;
    delete room;
}

TEST_F(SaveLoadTest, TheCameraScriptInstanceOutlivesACollectionWithNoRoomRunning) {
    // A load can leave no room running for a while; the camera manager still
    // holds its script instance then and uses it again afterwards.
    g_fGarbageCollection = true;
    Begin(RoomsGame(1, {{.instances = {}}}), {});
    auto* held = static_cast<CInstance*>(g_CM.m_pScriptInstance);
    ASSERT_NE(held, nullptr);
    CRoom* running = Run_Room;
    Run_Room = nullptr;
    const bool headless = g_fHeadless;
    g_fHeadless = false;
    DoFullGC();
    DoFullGC();
    g_fHeadless = headless;
    Run_Room = running;
    // Freed, this read is a use after free the address checker stops on.
    EXPECT_EQ(held->m_pOldObject, static_cast<CInstance*>(g_CM.m_pScriptInstance)->m_pOldObject);
}
