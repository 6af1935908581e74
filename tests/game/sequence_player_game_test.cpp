// Sequence elements playing in a running game: the head moved each step, the
// instances of instance tracks (a nested sequence's too) made once and placed by
// the track, broadcast messages and moments raised once when the head passes
// them, the step method of the sequence, and a one-shot sequence finishing.
#include "game_trace.h"
#include "particle_writer.h"
#include "sequence_writer.h"
#include "sound_writer.h"

#include "audio/audio_facade.h"
#include "audio/output_unit.h"
#include "instance/instance.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sequence/sequence_instance.h"
#include "sequence/track_eval.h"
#include "sprite/particle_systems.h"
#include "vm/event_state.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using gametrace::GameTraceTest;
using vqgame::Named;
using vqgame::SeqWord;

enum : int32_t { kCtrl = 0, kActor = 1, kMomentMark = 2, kStepMark = 3 };
enum : int32_t { kCtrlId = 100001 };
enum : int32_t { kAssetsLayer = 12 };

class SequencePlayerGame : public GameTraceTest {
protected:
    // seq_main (slot 0): play once, length 8, one frame per game frame; an
    // instance track of obj_actor with a position track (30, 40); a sequence
    // track playing seq_child over the whole length; a broadcast message
    // "hello" at 2.5; a moment at 4.5 making an obj_moment; a step method making
    // an obj_stepmark. seq_child (slot 1): looping, length 8, an instance track of
    // obj_actor. The element sits at (100, 50) on the "Assets" layer.
    bool Start(int32_t mode = 0) {
        const int moment = m_writer.AddCode("code_moment", gametrace::Call("instance_create_depth", {0, 0, 0, kMomentMark}) + "exit\n");
        m_writer.AddScript("seq_moment", moment);
        const int step = m_writer.AddCode("code_seq_step", gametrace::Call("instance_create_depth", {0, 0, 0, kStepMark}) + "exit\n");
        m_writer.AddScript("seq_step", step);

        vqgame::SeqTrackSpec position;
        position.kind = "RealTrack";
        position.builtinName = 14;
        position.keyframes = {{0, 8, false, false, {vqgame::SeqRealKey(0, 30), vqgame::SeqRealKey(1, 40)}}};
        vqgame::SeqTrackSpec actor;
        actor.kind = "InstanceTrack";
        actor.subTracks = {position};
        actor.keyframes = {{0, 8, false, false, {vqgame::SeqIntKey(0, kActor)}}};
        vqgame::SeqTrackSpec nested;
        nested.kind = "SequenceTrack";
        nested.keyframes = {{0, 8, false, false, {vqgame::SeqIntKey(0, 1)}}};

        vqgame::SeqSequenceSpec main;
        main.name = "seq_main";
        main.playbackMode = mode;
        main.playbackSpeed = 1;
        main.playbackSpeedType = 1;
        main.length = 8;
        main.tracks = {actor, nested};
        if (m_withAudio) {
            // A looping sound key over [0, 4).
            vqgame::SeqTrackSpec audio;
            audio.kind = "AudioTrack";
            audio.keyframes = {{0, 4, false, false,
                                {{0, {SeqWord::I(0), SeqWord::I(0), SeqWord::I(1)}}}}};
            main.tracks.push_back(audio);
            vqgame::AddSounds(m_writer, {vqgame::SoundSpec{"snd_tone", 101, "", 1.0f, 0, 0, 0.01f}});
            vqgame::AddAudioGroups(m_writer, {vqgame::GroupSpec{"audiogroup_default", ""}});
            std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
            auto put32 = [&wav](uint32_t v) {
                for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
            };
            auto put16 = [&wav](uint16_t v) {
                wav.push_back(static_cast<uint8_t>(v));
                wav.push_back(static_cast<uint8_t>(v >> 8));
            };
            const uint32_t frames = 4800;
            put32(36 + frames * 2);
            wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
            put32(16);
            put16(1);
            put16(1);
            put32(48000);
            put32(96000);
            put16(2);
            put16(16);
            wav.insert(wav.end(), {'d', 'a', 't', 'a'});
            put32(frames * 2);
            for (uint32_t i = 0; i < frames; ++i) put16(4096);
            vqgame::AddAudioData(m_writer, {wav});
        }
        if (m_withParticles) {
            // Two keys naming particle system 0: [0, 4) and [4, 8).
            vqgame::SeqTrackSpec particles;
            particles.kind = "ParticleTrack";
            particles.keyframes = {{0, 4, false, false, {vqgame::SeqIntKey(0, 0)}},
                                   {4, 4, false, false, {vqgame::SeqIntKey(0, 0)}}};
            main.tracks.push_back(particles);
            vqgame::ParticleSystemSpec ps;
            ps.name = "ps_smoke";
            vqgame::AddParticleSystems(m_writer, {ps});
        }
        main.messages = {{2.5f, 1, false, false, {vqgame::SeqMessageKey(0, {"hello"})}}};
        main.moments = {{4.5f, 1, false, false, {vqgame::SeqMomentKey(0, "seq_moment")}}};
        main.eventFunctions = {{3, "seq_step"}};

        vqgame::SeqTrackSpec childActor;
        childActor.kind = "InstanceTrack";
        childActor.keyframes = {{0, 8, false, false, {vqgame::SeqIntKey(0, kActor)}}};
        vqgame::SeqSequenceSpec child;
        child.name = "seq_child";
        child.playbackMode = 1;
        child.playbackSpeed = 1;
        child.playbackSpeedType = 1;
        child.length = 8;
        child.tracks = {childActor};
        vqgame::AddSequences(m_writer, {main, child});

        vqgame::RoomSpec a;
        a.name = "rm_a";
        a.instances = {{.x = 0, .y = 0, .objectIndex = kCtrl, .id = kCtrlId}};
        vqgame::LayerSpec instances;
        instances.name = "Instances";
        instances.id = 11;
        instances.type = 2;
        instances.depth = 50;
        instances.instances = {kCtrlId};
        vqgame::LayerSpec assets;
        assets.name = "Assets";
        assets.id = kAssetsLayer;
        assets.type = 3;
        assets.depth = 100;
        assets.sequences = {vqgame::LayerSequenceSpec{.name = "seq_el", .sequence = 0, .x = 100, .y = 50}};
        a.layerList = {instances, assets};
        // The old-style list: seq_child, then indices that name no sequence.
        a.sequences = m_roomSequences;

        vqgame::ObjectSpec actorObject = Named("obj_actor");
        actorObject.events = {Event(EVENT_OTHER, 76, "")};
        // The markers' create events show in the trace.
        vqgame::ObjectSpec momentMark = Named("obj_moment");
        momentMark.events = {Event(EVENT_CREATE, 0, "")};
        vqgame::ObjectSpec stepMark = Named("obj_stepmark");
        stepMark.events = {Event(EVENT_CREATE, 0, "")};
        return Play({Named("obj_ctrl"), actorObject, momentMark, stepMark}, {a});
    }

    bool m_withParticles = false;
    bool m_withAudio = false;
    std::vector<int32_t> m_roomSequences;

    // The emitter and sound the audio track's node holds.
    static std::pair<int32_t, int32_t> AudioNode(CSequenceInstance* inst) {
        for (TrackEvalNode* n = inst->m_activeTracks; n != nullptr; n = n->m_next)
            if (n->m_track != nullptr && n->m_track->m_type == eSTT_Audio)
                return {n->m_eval.kindValue[0], n->m_eval.kindValue[1]};
        return {-2, -2};
    }

    // The particle system id the particle track's node holds.
    static int32_t ParticleNodeSystem(CSequenceInstance* inst) {
        for (TrackEvalNode* n = inst->m_activeTracks; n != nullptr; n = n->m_next)
            if (n->m_track != nullptr && n->m_track->m_type == eSTT_Particle) return n->m_eval.kindValue[0];
        return -2;
    }

    static CSequenceInstance* Playing() {
        if (Run_Room == nullptr || Run_Room->m_SeqInstances.m_Count < 1) return nullptr;
        CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, Run_Room->m_SeqInstances.m_pData[0]);
        if (e == nullptr || e->m_type != eLayerElementType_Sequence) return nullptr;
        return SequenceInstance_FromID(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex);
    }
    static std::vector<CInstance*> Of(int32_t object) {
        std::vector<CInstance*> all, out;
        CInstance::ms_ID2Instance.CollectInstances(all);
        for (CInstance* i : all)
            if (i->i_objectindex == object && (i->m_Instflags & INSTANCE_FLAG_MARKED) == 0) out.push_back(i);
        return out;
    }
    // The frames of the trace lines that contain the text.
    static std::vector<std::string> FramesOf(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : gametrace::Trace::Lines())
            if (line.find(text) != std::string::npos) out.push_back(line.substr(0, line.find(' ')));
        return out;
    }
};

TEST_F(SequencePlayerGame, HeadMovesAndInstanceTracksDriveInstances) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr) << ConsoleCapture::All();
    Frames(3);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 3.0f);
    EXPECT_FLOAT_EQ(inst->m_lastHeadPosition, 2.0f);

    // One actor for the main sequence's key and one for the nested sequence's.
    const std::vector<CInstance*> actors = Of(kActor);
    ASSERT_EQ(actors.size(), 2u);
    int placed = 0;
    for (CInstance* a : actors) {
        EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_IN_SEQUENCE, 0u);
        EXPECT_EQ(a->m_pSequenceInstance, inst);
        EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_VISIBLE, 0u);
        if (a->i_x == 130.0f && a->i_y == 90.0f) ++placed;
    }
    // The main actor sits at the element's position plus its position track.
    EXPECT_EQ(placed, 1);

    // The sequence track's node names the nested sequence it plays.
    bool nestedSeen = false;
    for (TrackEvalNode* n = inst->m_activeTracks; n != nullptr; n = n->m_next)
        if (n->m_track != nullptr && n->m_track->m_type == eSTT_Sequence) nestedSeen = n->m_eval.kindValue[1] == 1;
    EXPECT_TRUE(nestedSeen);

    // Further steps make no more instances.
    Frames(2);
    EXPECT_EQ(Of(kActor).size(), 2u);
}

TEST_F(SequencePlayerGame, MessagesMomentsAndStepMethodsAreRaisedWhenPassed) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    Frames(7);
    // The message at 2.5 is passed in frame 3 (head 2 to 3); each actor hears it once.
    EXPECT_EQ(FramesOf("event7_76"), (std::vector<std::string>{"3", "3"}));
    // The moment at 4.5 runs once, in frame 5.
    EXPECT_EQ(FramesOf("obj_moment"), (std::vector<std::string>{"5"}));
    // The step method runs every step while the sequence plays.
    EXPECT_EQ(FramesOf("obj_stepmark"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(SequencePlayerGame, OneShotSequenceFinishesAndLetsItsInstancesGo) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    Frames(10);
    EXPECT_TRUE(inst->m_finished);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 8.0f);
    for (CInstance* a : Of(kActor)) {
        EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_IN_SEQUENCE, 0u);
        EXPECT_EQ(a->m_pSequenceInstance, nullptr);
    }
    // A finished sequence gets no step method calls.
    const size_t marks = Of(kStepMark).size();
    Frames(2);
    EXPECT_EQ(Of(kStepMark).size(), marks);
}

TEST_F(SequencePlayerGame, LoopingSequenceWrapsAndNeverFinishes) {
    ASSERT_TRUE(Start(1)) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    Frames(10);
    EXPECT_FALSE(inst->m_finished);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 2.0f);
    // The message at 2.5 is raised again on the second pass, in frame 11.
    Frames(1);
    EXPECT_EQ(FramesOf("event7_76"), (std::vector<std::string>{"3", "3", "11", "11"}));
}

TEST_F(SequencePlayerGame, AnOverrideBeforeTheFirstStepReplacesTheTrackObject) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    const int id = Code_Function_Find_BuiltIn("sequence_instance_override_object");
    ASSERT_GE(id, 0);
    const char* name = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int argc = 0;
    Code_Function_GET_the_function(id, &name, &routine, &argc);
    RValue args[3]{};
    args[0].kind = VALUE_OBJECT;
    args[0].pObj = inst;
    args[1].kind = VALUE_REAL;
    args[1].val = kActor;
    args[2].kind = VALUE_REAL;
    args[2].val = kMomentMark;
    RValue result{};
    routine(result, nullptr, nullptr, 3, args);
    EXPECT_EQ(result.val, -1);
    EXPECT_TRUE(g_SeqStack.items.empty());
    Frames(1);
    // Both keys of obj_actor (the main one and the nested one) now make obj_moment.
    EXPECT_EQ(Of(kActor).size(), 0u);
    EXPECT_EQ(Of(kMomentMark).size(), 2u);
}

TEST_F(SequencePlayerGame, PlaybackBuiltinsControlTheElementsInstance) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    const double element = Run_Room->m_SeqInstances.m_pData[0];
    auto call = [&](const char* name, std::vector<double> values) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        std::vector<RValue> args;
        for (double v : values) {
            RValue r{};
            r.kind = VALUE_REAL;
            r.val = v;
            args.push_back(r);
        }
        RValue result{};
        routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    };
    Frames(2);
    EXPECT_EQ(call("layer_sequence_get_headpos", {element}).val, 2);
    EXPECT_EQ(call("layer_sequence_get_length", {element}).val, 8);
    // Paused, the head stays; a head moved while paused takes effect without advancing.
    call("layer_sequence_pause", {element});
    EXPECT_EQ(call("layer_sequence_is_paused", {element}).val, 1);
    Frames(2);
    EXPECT_EQ(inst->m_headPosition, 2);
    call("layer_sequence_headpos", {element, 50});  // clamped to the length
    EXPECT_EQ(inst->m_headPosition, 8);
    call("layer_sequence_headpos", {element, 5});
    Frames(1);
    EXPECT_EQ(inst->m_headPosition, 5);
    // Playing on to the end finishes; play starts a finished instance again.
    call("layer_sequence_play", {element});
    Frames(4);
    EXPECT_EQ(call("layer_sequence_is_finished", {element}).val, 1);
    call("layer_sequence_play", {element});
    EXPECT_EQ(inst->m_headPosition, 0);
    EXPECT_FALSE(inst->m_finished);
    RValue got = call("layer_sequence_get_instance", {element});
    EXPECT_EQ(got.pObj, inst);
}

TEST_F(SequencePlayerGame, ParticleTrackKeepsOneSystemPerKey) {
    m_withParticles = true;
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    Frames(2);
    const int32_t first = ParticleNodeSystem(inst);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(ParticleSystem_Exists(first));
    Frames(1);
    EXPECT_EQ(ParticleNodeSystem(inst), first);  // the same key keeps its system
    Frames(2);                                    // head 5: the second key
    const int32_t second = ParticleNodeSystem(inst);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ParticleSystem_Exists(second));
    EXPECT_FALSE(ParticleSystem_Exists(first) && first != second);
    // One entry for the track, now made for the second key.
    ASSERT_EQ(inst->m_particleMap.size(), 1u);
    CSequenceBaseTrack* track = nullptr;
    for (TrackEvalNode* n = inst->m_activeTracks; n != nullptr; n = n->m_next)
        if (n->m_track != nullptr && n->m_track->m_type == eSTT_Particle) track = n->m_track;
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(inst->m_particleMap.begin()->second.keyData, track->m_store->m_keys[1]->m_channels.begin()->second);
    EXPECT_EQ(inst->m_particleMap.begin()->second.systemID, second);
}

TEST_F(SequencePlayerGame, OldStyleRoomSequencesGetTheirOwnLayer) {
    m_roomSequences = {1, 2, -1};
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CLayer* layer = nullptr;
    for (CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        if (l->m_pName != nullptr && std::string(l->m_pName) == "Sequence") layer = l;
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_depth, 0);
    // The live room's copy is still a layer made at run time.
    EXPECT_TRUE(layer->m_dynamic);
    // Only the index that names a sequence makes an element, and it plays.
    ASSERT_EQ(layer->m_elements.m_Count, 1);
    auto* e = static_cast<CLayerSequenceElement*>(layer->m_elements.m_pFirst);
    EXPECT_EQ(e->m_sequenceIndex, 1);
    CSequenceInstance* inst = SequenceInstance_FromID(e->m_instanceIndex);
    ASSERT_NE(inst, nullptr);
    Frames(2);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 2.0f);
}

class SequenceAudioGame : public SequencePlayerGame {
protected:
    void SetUp() override {
        SequencePlayerGame::SetUp();
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        OfflineOutput_FailAt(0);
    }
    void TearDown() override {
        SequencePlayerGame::TearDown();
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
};

TEST_F(SequenceAudioGame, AudioKeyPlaysOnItsEmitterWhileActive) {
    m_withAudio = true;
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CSequenceInstance* inst = Playing();
    ASSERT_NE(inst, nullptr);
    // One emitter for the key, made before the first evaluation.
    Frames(2);
    ASSERT_EQ(inst->m_audioMap.size(), 1u);
    const auto [emitter, sound] = AudioNode(inst);
    EXPECT_TRUE(Audio_EmitterExists(emitter));
    EXPECT_EQ(inst->m_audioMap.begin()->second.emitter, emitter);
    ASSERT_GE(sound, 0);
    EXPECT_TRUE(Audio_SoundIsPlaying(sound));
    Frames(1);
    EXPECT_EQ(AudioNode(inst).second, sound);  // the same sound goes on
    // Past the key (head 5): the sound stops, the emitter stays.
    Frames(2);
    EXPECT_EQ(AudioNode(inst).second, -1);
    EXPECT_EQ(inst->m_audioMap.begin()->second.soundInstance, -1);
    EXPECT_TRUE(Audio_EmitterExists(emitter));
}

}  // namespace
