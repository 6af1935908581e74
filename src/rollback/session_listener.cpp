/*
 * Serves the rollback session's callbacks from the game's state functions and keeps
 * multiplayerVars in step with the events the session reports. States leave here as malloc blocks
 * that the receiver returns through free_buffer. on_event changes the shared flags, player tables
 * and input setup first, then raises the event to the game with a parameter object, except for the
 * running and time sync events. The player table it fills is the one is_ready_to_start walks to
 * decide whether play may begin.
 */
#include "rollback/session_listener.h"

#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/random.h"
#include "core/support.h"
#include "core/timing_source.h"
#include "instance/collision.h"
#include "instance/instance.h"
#include "instance/instance_destroy.h"
#include "instance/objects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/player_instances.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_runner_link.h"
#include "rollback/rollback_step.h"
#include "rollback/state_buffer.h"
#include "rollback/state_diff.h"
#include "sprite/sprites.h"
#include "vm/managed_objects.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Rollback {

namespace {

// Gives the receiver its own malloc block, to be released through free_buffer, so the allocator
// here and there must stay the same. An empty vector still asks for one byte, which keeps a null
// result for a failed allocation.
uint8_t* NewBlock(const std::vector<uint8_t>& bytes) {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (block != nullptr && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Sets flags and tears nothing down, so on_event can still raise the event that caused the leave.
void Leave() {
    multiplayerVars.leaveRequested = true;
    multiplayerVars.gameRunning = false;
}

// The text of an event field, cut at its end even without a zero byte.
std::string FieldText(const char* text, size_t max) { return std::string(text, strnlen(text, max)); }

VQSessionListener g_listener;

}  // namespace

SessionListener* multiplayerGetSessionListener() { return &g_listener; }

// Both buffers are built in local vectors, and the four outputs are written once SaveGameState has
// succeeded, so a result of 0 leaves them as they were. On success the caller owns two separate
// blocks and must free both.
int32_t VQSessionListener::save_game_state(uint8_t** state, int32_t* stateSize, uint8_t** extra, int32_t* extraSize) {
    std::vector<uint8_t> s, ids;
    if (multiplayerVars.reservedFlag) multiplayerVars.reservedFlag = false;
    if (!SaveGameState(s, ids)) return 0;
    *state = NewBlock(s);
    *stateSize = static_cast<int32_t>(s.size());
    *extra = NewBlock(ids);
    *extraSize = static_cast<int32_t>(ids.size());
    return 1;
}

bool VQSessionListener::compress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) {
    std::vector<uint8_t> bytes;
    if (!CompressState(in, inSize, bytes)) return false;
    *out = NewBlock(bytes);
    *outSize = static_cast<int32_t>(bytes.size());
    return true;
}

int32_t VQSessionListener::load_game_state(const uint8_t* state, int32_t stateSize, const uint8_t* extra,
                                           int32_t extraSize) {
    return LoadGameState(state, stateSize, extra, extraSize);
}

// The compressed block carries no expanded size that the caller must know: DecompressState grows
// its area while inflating, and the real size comes back in outSize. A cut or damaged stream gives
// false and no block.
bool VQSessionListener::decompress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) {
    std::vector<uint8_t> bytes;
    if (!DecompressState(in, inSize, bytes)) return false;
    *out = NewBlock(bytes);
    *outSize = static_cast<int32_t>(bytes.size());
    return true;
}

// Reads with one forward cursor, so the sections must be taken in the order of the layout: frame,
// room, instances, input, random generator. Dropping or moving a read shifts everything after it.
// A short block does not stop the print, because StateReader gives 0 past the end.
void log_game_state_summary(const uint8_t* block, int32_t length) {
    StateReader r(block, length > 0 ? static_cast<size_t>(length) : 0);
    const uint64_t frame = r.U64();
    const int32_t room = r.S32();
    dbg_csol->Output("** state summary **\n");
    dbg_csol->Output("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
    dbg_csol->Output("size: %d bytes\n\n", length);
    std::vector<CInstance*> instances;
    DeserializeInstances(r, instances);
    dbg_csol->Output("number of instances: %d\n", static_cast<int32_t>(instances.size()));
    for (CInstance* i : instances) {
        const char* name = Object_Name(i->i_objectindex);
        dbg_csol->Output("- %s, x: %4f, y: %4f\n", name != nullptr ? name : "<undefined>", i->i_x, i->i_y);
    }
    dbg_csol->Output("\n");
    // The length comes from the live input state, not from the block. It has to equal the length
    // at saving time, or the random words below are read from the wrong offset.
    const int32_t inputSize = GetInputState().GetSize();
    std::vector<uint8_t> input(static_cast<size_t>(inputSize > 0 ? inputSize : 0));
    if (!input.empty()) r.Raw(input.data(), input.size());
    dbg_csol->Output("\ninput data:\n");
    for (uint8_t b : input) dbg_csol->Output("%02x ", b);
    dbg_csol->Output("\n");
    RndState rnd{};
    for (uint32_t& w : rnd.state) w = r.U32();
    rnd.index = r.U32();
    rnd.seed = r.U32();
    dbg_csol->Output("random state:\n");
    dbg_csol->Output("seed: %d\n", static_cast<int32_t>(rnd.seed));
    dbg_csol->Output("index: %d\n", static_cast<int32_t>(rnd.index));
    dbg_csol->Output("state: ");
    for (uint32_t w : rnd.state) dbg_csol->Output("%04x ", w);
    dbg_csol->Output("\n");
    DeleteDetachedInstances(instances);
}

void VQSessionListener::log_game_state(const char*, const uint8_t* buffer, int32_t size) {
    dbg_csol->Output("--------------------------\n");
    log_game_state_summary(buffer, size);
    dbg_csol->Output("\n");
    for (int32_t i = 0; i < size; ++i) {
        dbg_csol->Output("%02x ", buffer[i]);
        // Ends a row after bytes 31, 63 and so on: at i = 31, 32 % 32 is 0. A 40-byte state prints
        // a full row and a row of 8.
        if ((i + 1) % 32 == 0) dbg_csol->Output("\n");
    }
    dbg_csol->Output("\n--------------------------\n");
}

bool VQSessionListener::log_game_state_diff(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
    // A new DumpDiff for each call, because it remembers the addresses of compared values and Show
    // does not clear them. Addresses reused by a later diff would otherwise count as already seen.
    DumpDiff diff;
    diff.Show(a, aSize, b, bSize);
    return true;
}

uint8_t* VQSessionListener::allocate_buffer(int32_t size) {
    return static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
}

void VQSessionListener::free_buffer(uint8_t* buffer) { std::free(buffer); }

bool VQSessionListener::advance_frame() { return Multiplayer_Step_Advance(); }

// Each event gets a fresh parameter object, and the shared call after the switch raises it. A case
// that clears raise keeps the event from the game. A code with no case changes no state but is
// still raised, with an empty object.
bool VQSessionListener::on_event(const Event& e) {
    MultiplayerVars& m = multiplayerVars;
    ZZObjectBase* param = AllocateGenericObject();
    bool raise = true;
    switch (e.code) {
        case kEventConnected:
            dbg_csol->Output("Connected to player %d.\n", e.u.player.player);
            // -1 marks a player who is known but has no instance yet; the disconnect case relies
            // on it to skip the destroy.
            m.playerInstances[e.u.player.player] = -1;
            param->Add("player_id", e.u.player.player, VARFLAG_DEFAULT);
            break;
        case kEventSynchronizing: {
            const auto& s = e.u.synchronizing;
            // The console line appears for the first step alone, while the game gets each one. A
            // total of 5 prints 100 / 5 = 20%, and a total of 0 prints 0 instead of dividing.
            if (s.count == 1)
                dbg_csol->Output("Synchronizing with player %d, progress: %d%%\n", s.player,
                                 s.total != 0 ? 100 / s.total : 0);
            param->Add("player_id", s.player, VARFLAG_DEFAULT);
            param->Add("count", s.count, VARFLAG_DEFAULT);
            param->Add("total", s.total, VARFLAG_DEFAULT);
            break;
        }
        case kEventSynchronized:
            dbg_csol->Output("Synchronized with player %d.\n", e.u.player.player);
            param->Add("player_id", e.u.player.player, VARFLAG_DEFAULT);
            break;
        case kEventRunning: {
            raise = false;
            dbg_csol->Output("Game is running! You are player %u.\n", static_cast<uint32_t>(m.localPlayerId));
            // A late joiner's entry is left alone, since writing -1 would drop an instance id
            // already stored for it.
            if (!m.lateJoined) m.playerInstances[m.localPlayerId] = -1;
            if (m.sessionType == kSessionSyncTest)
                for (int32_t i = 0; i < m.playerCount; ++i) m.playerInstances[i] = -1;
            if (m.sessionType == kSessionSinglePlayer || m.sessionType == kSessionSyncTest)
                InitInputBuffers(m.playerCount);
            m.gameRunning = true;
            if (g_RollbackRunner.setCurrentRollbackFrame != nullptr)
                g_RollbackRunner.setCurrentRollbackFrame(m.currentFrame);
            // A late joiner stops here and keeps its random generator and image indices. A fresh
            // start resets both, so peers with the same randomSeed draw the same numbers and start
            // from equal image indices, which a state diff compares.
            if (m.lateJoined) break;
            InitRandom(static_cast<uint32_t>(m.randomSeed));
            for (CInstance* i : SavedInstances()) i->i_imageindex = 0;
            break;
        }
        case kEventDisconnected: {
            const int32_t player = e.u.player.player;
            dbg_csol->Output("Disconnected from player %u.\n", static_cast<uint32_t>(player));
            auto it = m.playerInstances.find(player);
            if (it != m.playerInstances.end()) {
                if (it->second != -1) {
                    CInstance* inst = CInstance::ms_ID2Instance.Find(it->second);
                    if (inst != nullptr) DoDestroy(inst, true, false);
                }
                // Without this entry is_ready_to_start no longer waits for the player. The
                // playerInfo entry stays and just changes its status.
                m.playerInstances.erase(player);
            }
            auto info = m.playerInfo.find(player);
            if (info != m.playerInfo.end()) info->second.status = "DISCONNECTED";
            param->Add("player_id", player, VARFLAG_DEFAULT);
            break;
        }
        case kEventTimeSync: {
            raise = false;
            const double fps = g_GameTimer.GetFPS();
            // frames / fps is a wait in seconds, and the factor 1000000 makes it microseconds: 2
            // frames at 60 fps give 2000000 / 60, cut to 33333. Multiplying as unsigned avoids
            // signed overflow, which would be undefined.
            const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(e.u.timesync.frames) * 1000000u);
            const double wait = fps != 0 ? static_cast<double>(product) / fps : 0.0;
            // Stores a deadline and does not sleep itself. An fps of 0 gives a wait of 0, so the
            // deadline is the current time.
            timesync_sleep_until = Timing_Time() + static_cast<int64_t>(wait);
            break;
        }
        case kEventInterrupted: {
            const auto& s = e.u.interrupted;
            dbg_csol->Output("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(s.player),
                             s.timeout);
            // Uses find rather than [] so that an unknown player gets no blank entry, which
            // is_ready_to_start would accept as existing info.
            auto info = m.playerInfo.find(s.player);
            if (info != m.playerInfo.end()) info->second.status = "INTERRUPTED";
            param->Add("player_id", s.player, VARFLAG_DEFAULT);
            param->Add("timeout", s.timeout, VARFLAG_DEFAULT);
            break;
        }
        case kEventResumed: {
            dbg_csol->Output("Connection to player %u resumed.\n", static_cast<uint32_t>(e.u.player.player));
            auto info = m.playerInfo.find(e.u.player.player);
            if (info != m.playerInfo.end()) info->second.status = "RESUMED";
            param->Add("player_id", e.u.player.player, VARFLAG_DEFAULT);
            break;
        }
        case kEventGameFull:
            dbg_csol->Output("Game is full!\n");
            Leave();
            break;
        case kEventPlayerAssigned: {
            const auto& a = e.u.assigned;
            dbg_csol->Output("Server says you are player %d of total %d players.\n", a.player, a.count);
            InitRandom(static_cast<uint32_t>(m.randomSeed));
            m.currentFrame = 0;
            // A start frame of 0 or more means a late join: 120 sets currentFrame to 120, while -1
            // leaves it at 0. kEventRunning later branches on lateJoined.
            if (a.startFrame >= 0) {
                m.lateJoined = true;
                m.currentFrame = a.startFrame;
            }
            m.localPlayerId = a.player;
            m.playerCount = a.count;
            m.connected = true;
            if (multiplayer != nullptr) {
                multiplayer->set_frame_delay(m.inputFrameDelay);
                multiplayer->set_extra_network_latency(m.extraNetworkLatency);
                if (m.usePlayerPrefs && m.ownPrefs.set != 0)
                    multiplayer->set_player_prefs(m.ownPrefs.data, static_cast<int32_t>(m.ownPrefs.size));
            }
            InitInputBuffers(m.playerCount);
            param->Add("player_id", a.player, VARFLAG_DEFAULT);
            param->Add("num_players", a.count, VARFLAG_DEFAULT);
            break;
        }
        case kEventClientVersion:
            dbg_csol->Output("Client version unsupported\n");
            Leave();
            break;
        case kEventProtocolVersion:
            dbg_csol->Output("Unsupported protocol version. Error: %s\n",
                             FieldText(e.u.protocol.text, sizeof e.u.protocol.text).c_str());
            Leave();
            break;
        case kEventGameEnded:
            dbg_csol->Output("The game has ended. Error: %s\n",
                             FieldText(e.u.ended.text, sizeof e.u.ended.text).c_str());
            g_enableManagedObjects = false;
            Runner_EndRollbackMultiplayerGame();
            Leave();
            break;
        case kEventChat: {
            const auto& c = e.u.chat;
            const std::string text = FieldText(c.text, sizeof c.text);
            if (c.recipient == -1)
                dbg_csol->Output("Received chat message from player %d to everyone: \"%s\".\n", c.sender, text.c_str());
            else
                dbg_csol->Output("Received chat message from player %d to %d: \"%s\".\n", c.sender, c.recipient,
                                 text.c_str());
            param->Add("message", text.c_str(), VARFLAG_DEFAULT);
            param->Add("from", c.sender, VARFLAG_DEFAULT);
            param->Add("to", c.recipient, VARFLAG_DEFAULT);
            break;
        }
        case kEventPrefs: {
            const auto& p = e.u.prefs;
            dbg_csol->Output("Preferences set for player %d.\n", p.player);
            PlayerPrefs record;
            // The size arrives with the event and drives the memcpy below, so it is held within 0
            // and kMaxPrefsBytes: -3 becomes 0, and a size above the limit becomes the limit.
            const int32_t size = p.size < 0 ? 0 : (p.size > kMaxPrefsBytes ? kMaxPrefsBytes : p.size);
            record.size = static_cast<uint32_t>(size);
            record.set = 1;
            std::memcpy(record.data, p.data, static_cast<size_t>(size));
            RValue value{};
            DecodePrefs(record, value);
            m.otherPrefs[p.player] = record;
            param->Add("preferences", value, VARFLAG_DEFAULT);
            FREE_RValue(&value);
            param->Add("player_id", p.player, VARFLAG_DEFAULT);
            break;
        }
        case kEventLatency:
            dbg_csol->Output("Latency too high, not allowed to join game.\n");
            Leave();
            break;
        case kEventPlayerJoined: {
            const int32_t player = e.u.player.player;
            dbg_csol->Output("Player %d joined the game.\n", player);
            const char* layerName = m.playerLayer.empty() ? "Instances" : m.playerLayer.c_str();
            CLayer* layer = Run_Room != nullptr ? CLayerManager::GetLayerFromName(Run_Room, layerName) : nullptr;
            if (layer != nullptr) {
                Create_Player(layer, player);
            } else {
                // The event still reaches the game after the report.
                RaiseRollbackEvent(78, e.code, param);
                ZZError("Could not get the layer to create players. You should pass layer name to the "
                        "rollback_define_player function or create Instances layer.");
                // Leaves before the shared raise below, because this branch has already raised the
                // event and falling through would raise it twice.
                return true;
            }
            break;
        }
        default:
            break;
    }
    if (raise) RaiseRollbackEvent(78, e.code, param);
    return true;
}

// Each player in playerInstances needs an info entry and a usable avatar sprite, so one missing
// sprite holds back the start for all. Players still at -1 are checked too, since the loop uses
// the key and not the instance id. A running game or an empty player table is ready at once.
bool VQSessionListener::is_ready_to_start() {
    const MultiplayerVars& m = multiplayerVars;
    if (m.gameRunning) return true;
    if (m.playerInstances.empty()) return true;
    if (m.playerInfo.empty()) return false;
    for (const auto& [player, instance] : m.playerInstances) {
        auto it = m.playerInfo.find(player);
        if (it == m.playerInfo.end()) return false;
        const CSprite* sprite = Sprite_Data(it->second.avatarSprite);
        if (sprite == nullptr) return false;
        // A sprite of 1 by 1 counts as not ready even though its data exists.
        if (sprite->m_width == 1 && sprite->m_height == 1) return false;
    }
    return true;
}

}  // namespace Rollback
