// Sprites that carry their own frame sequence, in a running game: the sequence
// is read with the sprite, instances and layer sprite elements advance along it
// (the frames track giving the image), and the broadcast messages their heads
// pass reach the listeners as sprite events after the step event.
#include "layer_writer.h"
#include "sequence_writer.h"
#include "sprite_writer.h"
#include "step_fixture.h"

#include "core/ref_string.h"
#include "io/ds_map.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "sequence/sequence_objects.h"
#include "sprite/sprite_asset_builtins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t kListener = 100001;

// A 4-frame sprite whose looping frame sequence (one game frame a key) shows
// frames 3, 2, 1, 0 and carries the message "hit" at position 2; object 0 shows
// it. The room holds one instance of object 0 and, on an asset layer, one
// sprite element of the sprite.
vqgame::GameWriter SpriteSequenceGame(int32_t playbackMode = 1) {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::ObjectSpec listener = vqgame::Named("obj_listener");
    listener.sprite = 0;
    vqgame::AddObjects(w, {listener});

    vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_frames", 8, 8);
    s.version = 2;
    s.frames = {-1, -1, -1, -1};
    s.playbackSpeed = 1;
    s.speedType = 1;
    s.xorigin = 0;
    vqgame::SeqSequenceSpec frames;
    frames.name = "spr_frames";
    frames.playbackMode = playbackMode;
    frames.playbackSpeed = 1;
    frames.playbackSpeedType = 1;
    frames.length = 4;
    frames.xorigin = 3;
    frames.yorigin = 5;
    frames.messages = {{2, 1, false, false, {vqgame::SeqMessageKey(0, {"hit"})}}};
    vqgame::SeqTrackSpec track;
    track.kind = "SpriteFramesTrack";
    for (int i = 0; i < 4; ++i)
        track.keyframes.push_back({static_cast<float>(i), 1, false, false, {vqgame::SeqIntKey(0, 3 - i)}});
    frames.tracks = {track};
    s.sequence = frames;
    vqgame::AddSprites(w, {s});

    vqgame::RoomSpec room;
    room.name = "rm_frames";
    room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = kListener}};
    room.creationOrder = {kListener};
    vqgame::LayerSpec instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.type = 2;
    instances.instances = {kListener};
    vqgame::LayerSpec assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    vqgame::LayerSpriteSpec element;
    element.sprite = 0;
    element.speedType = 1;
    assets.sprites = {element};
    room.layerList = {instances, assets};
    vqgame::AddRoomChunk(w, {room});
    return w;
}

// A listener without a sprite, and a sequence element whose graphic track shows
// the 4-frame sprite (frame sequence in frames per second, the message at 2)
// from 0 to 10 while its head moves one frame a step.
vqgame::GameWriter GraphicTrackGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::AddObjects(w, {vqgame::Named("obj_listener")});

    vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_frames", 8, 8);
    s.version = 2;
    s.frames = {-1, -1, -1, -1};
    vqgame::SeqSequenceSpec frames;
    frames.name = "spr_frames";
    frames.playbackMode = 1;
    frames.playbackSpeed = 1;
    frames.playbackSpeedType = 0;
    frames.length = 4;
    frames.messages = {{2, 1, false, false, {vqgame::SeqMessageKey(0, {"hit"})}}};
    s.sequence = frames;
    vqgame::AddSprites(w, {s});

    vqgame::SeqSequenceSpec show;
    show.name = "seq_show";
    show.playbackMode = 0;
    show.playbackSpeed = 1;
    show.playbackSpeedType = 1;
    show.length = 10;
    vqgame::SeqTrackSpec graphic;
    graphic.kind = "GraphicTrack";
    graphic.keyframes = {{0, 10, false, false, {vqgame::SeqIntKey(0, 0)}}};
    show.tracks = {graphic};
    vqgame::AddSequences(w, {show});

    vqgame::RoomSpec room;
    room.name = "rm_show";
    room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = kListener}};
    room.creationOrder = {kListener};
    vqgame::LayerSpec instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.type = 2;
    instances.instances = {kListener};
    vqgame::LayerSpec assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.sequences = {vqgame::LayerSequenceSpec{.name = "seq_el", .sequence = 0}};
    room.layerList = {instances, assets};
    vqgame::AddRoomChunk(w, {room});
    return w;
}

std::string MapText(int32_t map, const char* key) {
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return "<no map>";
    RValue k{};
    ZZCreateString(&k, key);
    CDS_MapEntry* e = m->Find(&k);
    FREE_RValue(&k);
    if (e == nullptr) return "<absent>";
    if (e->m_value.kind == VALUE_STRING) return RValue_StringText(e->m_value);
    return std::to_string(static_cast<int64_t>(e->m_value.val));
}

CLayerSpriteElement* SpriteElement() {
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Assets");
    if (layer == nullptr) return nullptr;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->Kind() == eLayerElementType_Sprite) return static_cast<CLayerSpriteElement*>(e);
    return nullptr;
}

class SpriteSequenceGameTest : public StepGameTest {
protected:
    // Each broadcast message the listener receives: "<event_type>|<element_id>|<message>".
    static std::vector<std::string>& Seen() {
        static std::vector<std::string> seen;
        return seen;
    }
    void SetUp() override {
        StepGameTest::SetUp();
        Seen().clear();
    }
    void BeginGame(int32_t playbackMode = 1) {
        Begin(SpriteSequenceGame(playbackMode),
              {{0, EVENT_OTHER, 76,
                [](CInstance*) {
                    Seen().push_back(MapText(g_Generic_EventData, "event_type") + "|" +
                                     MapText(g_Generic_EventData, "element_id") + "|" +
                                     MapText(g_Generic_EventData, "message"));
                }},
               {0, EVENT_OTHER, 7}});
    }
};

}  // namespace

TEST_F(SpriteSequenceGameTest, TheSpriteReadsItsSequenceAndTakesItsOrigin) {
    BeginGame();
    const CSprite* sprite = Sprite_Data(0);
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->m_pSequence, nullptr);
    EXPECT_EQ(sprite->m_xOrigin, 3);
    EXPECT_EQ(sprite->m_yOrigin, 5);
    EXPECT_FLOAT_EQ(sprite->m_pSequence->m_length, 4.0f);
    ASSERT_NE(sprite->m_pSequence->m_messageEvents, nullptr);
    EXPECT_EQ(sprite->m_pSequence->m_messageEvents->GetCount(), 1);
}

TEST_F(SpriteSequenceGameTest, InstanceAndElementFollowTheFramesTrackAndRaiseTheirMessages) {
    BeginGame();
    CInstance* listener = CInstance::ms_ID2Instance.Find(kListener);
    CLayerSpriteElement* element = SpriteElement();
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(element, nullptr);
    CLayerInstanceElement** own = Run_Room->m_InstanceElementLookup.Find(kListener);
    ASSERT_NE(own, nullptr);
    const std::string instanceId = std::to_string((*own)->m_id);
    const std::string elementId = std::to_string(element->m_id);

    // Positions 1, 2, 3, then the loop back to 0.
    const float expected[] = {2, 1, 0, 3};
    for (int step = 0; step < 4; ++step) {
        Seen().clear();
        ASSERT_TRUE(Step());
        EXPECT_FLOAT_EQ(listener->i_imageindex, expected[step]) << "step " << step;
        EXPECT_FLOAT_EQ(element->m_imageIndex, expected[step]) << "step " << step;
        if (step == 2) {
            // A key counts from where the head was to just before where it is:
            // the key at 2 is passed by the move from 2 to 3. The instance's
            // message comes first (instance animation runs before the layers).
            EXPECT_EQ(Seen(), (std::vector<std::string>{"sprite event|" + instanceId + "|hit",
                                                        "sprite event|" + elementId + "|hit"}));
        } else {
            EXPECT_TRUE(Seen().empty()) << "step " << step << ": " << (Seen().empty() ? "" : Seen()[0]);
        }
    }
    EXPECT_FLOAT_EQ(listener->i_sequencePos, 0.0f);
    EXPECT_FLOAT_EQ(element->m_sequencePos, 0.0f);
    EXPECT_EQ(g_Generic_EventData, -1);
    // The loop back raised Animation End once.
    int ends = 0;
    for (const std::string& line : Trace())
        if (line.find("animation_end") != std::string::npos) ++ends;
    EXPECT_EQ(ends, 1);
}

TEST_F(SpriteSequenceGameTest, AnImageIndexSetByTheScriptMovesTheSequencePosition) {
    BeginGame();
    CInstance* listener = CInstance::ms_ID2Instance.Find(kListener);
    ASSERT_NE(listener, nullptr);
    const std::string instanceId = std::to_string((*Run_Room->m_InstanceElementLookup.Find(kListener))->m_id);
    // Image 2 of 4 is keyframe 2 (position 2); the jump there raises nothing
    // although it lands on the message, the step on from there passes it.
    listener->i_imageindex = 2;
    Seen().clear();
    ASSERT_TRUE(Step());
    EXPECT_FLOAT_EQ(listener->i_sequencePos, 3.0f);
    EXPECT_FLOAT_EQ(listener->i_imageindex, 0.0f);
    EXPECT_EQ(Seen(), std::vector<std::string>{"sprite event|" + instanceId + "|hit"});
}

TEST_F(SpriteSequenceGameTest, APingPongSequenceTurnsAtItsEnd) {
    BeginGame(2);
    CInstance* listener = CInstance::ms_ID2Instance.Find(kListener);
    ASSERT_NE(listener, nullptr);
    // Positions 1, 2, 3, then 4 is the turning point and the head comes back to 3.
    for (int step = 0; step < 5; ++step) ASSERT_TRUE(Step());
    EXPECT_FLOAT_EQ(listener->i_sequenceDir, -1.0f);
    EXPECT_FLOAT_EQ(listener->i_sequencePos, 3.0f);
    EXPECT_FLOAT_EQ(listener->i_imageindex, 0.0f);
}

TEST_F(SpriteSequenceGameTest, AGraphicTrackQueuesItsSpritesMessagesUnderTheSequenceInstance) {
    Begin(GraphicTrackGame(), {{0, EVENT_OTHER, 76, [](CInstance*) {
                                    Seen().push_back(MapText(g_Generic_EventData, "event_type") + "|" +
                                                     MapText(g_Generic_EventData, "element_id") + "|" +
                                                     MapText(g_Generic_EventData, "message"));
                                }}});
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Assets");
    ASSERT_NE(layer, nullptr);
    auto* element = static_cast<CLayerSequenceElement*>(layer->m_elements.m_pFirst);
    ASSERT_NE(element, nullptr);
    ASSERT_GE(element->m_instanceIndex, 0);
    // The head passes the sprite's own message once in its first six frames.
    Seen().clear();
    for (int step = 0; step < 6; ++step) ASSERT_TRUE(Step());
    EXPECT_EQ(Seen(), std::vector<std::string>{"sprite event|" + std::to_string(element->m_instanceIndex) + "|hit"});
}

TEST_F(SpriteSequenceGameTest, TheSpeedBuiltinsReadAndWriteTheFrameSequence) {
    BeginGame();
    CSprite* sprite = Sprite_Data(0);
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->m_pSequence, nullptr);
    // Another path changes only the sequence: the getters report the sequence.
    sprite->m_pSequence->m_playbackSpeed = 3;
    sprite->m_pSequence->m_playbackSpeedType = 0;
    auto real = [](double d) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = d;
        return v;
    };
    RValue args[3] = {real(0), real(12), real(1)};
    RValue result{};
    F_SpriteGetSpeed(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.val, 3.0);
    F_SpriteGetSpeedType(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.val, 0.0);
    F_SpriteSetSpeed(result, nullptr, nullptr, 3, args);
    EXPECT_FLOAT_EQ(sprite->m_pSequence->m_playbackSpeed, 12.0f);
    EXPECT_EQ(sprite->m_pSequence->m_playbackSpeedType, 1);
    EXPECT_FLOAT_EQ(sprite->m_playbackSpeed, 12.0f);
}
