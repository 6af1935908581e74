/*
 * Implements the session library's core: failed assertions, state checksums, input records, the
 * ring of saved frames and the Session front. Sync asks the listener for the game state at each
 * save, keeps it with its checksum in a ring indexed by frame number, and hands it back on
 * LoadFrame. Buffers in the ring are released through the same listener, which must therefore
 * outlive the Sync. Session owns one back end at a time and forwards calls to it; a start method
 * has to run first, or calls answer kNoBackend.
 */
#include "rollback/session.h"

#include "rollback/local_backends.h"
#include "rollback/rollback_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Rollback {

void (*g_pfnRollbackAssertExit)(int status) = std::exit;

// Text beyond 1023 characters is cut.
void AssertionFailed(const char* expression, const char* file, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line,
                  RollbackPlatform::GetProcessID());
    Log("%s\n\n\n\n", text);
    RollbackPlatform::AssertFailed(text);
    g_pfnRollbackAssertExit(0);
    // Reached only if a replaced exit hook returns; a [[noreturn]] function must not come back to
    // its caller, and callers go on to use what they asserted.
    std::exit(0);
}

// ---- checksum ----

namespace {
// Adds the upper half to the lower: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. The shift keeps the sign,
// so a negative sum folds too: -1 gives 0xFFFF - 1 = 0xFFFE.
int32_t Fold(int32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }
}  // namespace

// Both sums start at 0xFFFF, so empty data gives 0xFFFFFFFF and data may then be null. The bytes
// 01 00 make one word of 1: the sums become 0x10000 and 0x1FFFF, and two folds bring each to 1,
// giving 0x00010001.
uint32_t StateChecksum(const uint8_t* data, int32_t size) {
    int32_t sum1 = 0xFFFF;
    int32_t sum2 = 0xFFFF;
    int32_t words = size / 2;
    const uint8_t* p = data;
    while (words > 0) {
        int32_t block = words > 360 ? 360 : words;
        words -= block;
        do {
            // The low byte comes first whatever the machine's byte order. The word is signed, so
            // FF FF counts as -1; reading it as unsigned would change the checksums of such data.
            const int16_t w = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            p += 2;
            sum1 += w;
            sum2 += sum1;
        } while (--block > 0);
        sum1 = Fold(sum1);
        sum2 = Fold(sum2);
    }
    // An odd last byte is added as a plain value from 0 to 255, and p already points at it.
    if ((size & 1) != 0) {
        sum1 += *p;
        sum2 += sum1;
    }
    sum1 = Fold(sum1);
    sum2 = Fold(sum2);
    // Only sum1 needs the mask, since its upper bits would spill into sum2's half; the shift drops
    // sum2's own.
    return (static_cast<uint32_t>(sum2) << 16) | (static_cast<uint32_t>(sum1) & 0xFFFFu);
}

// ---- input records ----

void GameInput::init(const uint8_t* newBits, int32_t newSize) {
    // The copy below goes into a fixed array of 30 * 1 = 30 bytes, so an empty or larger size ends
    // the process here.
    if (newSize == 0) AssertionFailed("new_size", "game_input.cpp", 15);
    if (newSize > GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS)
        AssertionFailed("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", "game_input.cpp", 16);
    frame = -1;
    second = -1;
    size = newSize;
    // Cleared first, so bytes past newSize are zero and a null newBits gives a blank input.
    std::memset(bits, 0, sizeof bits);
    if (newBits != nullptr) std::memcpy(bits, newBits, static_cast<size_t>(newSize));
}

// The default size only serves array creation; CreateQueues calls Init afterwards with the real id
// and size. m_flag is set here alone, and Init leaves it as it is.
InputQueue::InputQueue(int32_t inputSize) {
    m_flag = false;
    Init(-1, inputSize);
}

// Blanks the whole queue for reuse. inputSize must be from 1 to 30, or GameInput::init ends the
// process.
void InputQueue::Init(int32_t id, int32_t inputSize) {
    m_id = id;
    m_firstFrame = true;
    for (int32_t& m : m_markers) m = -1;
    m_value = 0;
    for (GameInput& g : m_inputs) {
        g = GameInput{};
        g.init(nullptr, inputSize);
    }
    m_prediction.init(nullptr, inputSize);
}

// ---- Sync ----

Sync::Sync(void* connectionStatus) : m_connectionStatus(connectionStatus) {}

Sync::~Sync() {
    for (SavedFrame& f : m_frames) {
        // The listener is null until Init has run.
        if (m_listener != nullptr) {
            if (f.state != nullptr) m_listener->free_buffer(f.state);
            if (f.extra != nullptr) m_listener->free_buffer(f.extra);
        }
        f.state = nullptr;
        f.extra = nullptr;
    }
    delete[] m_queues;
}

// Restarts the count at frame 0 but leaves the saved slots alone; SaveCurrentFrame frees each old
// one when it reuses its slot.
void Sync::Init(const Config& config) {
    m_config = config;
    m_listener = config.listener;
    m_frameCount = 0;
    m_rollingBack = false;
    m_maxPredictionFrames = config.predictionFrames;
    m_counters[0] = m_counters[1] = 0;
    CreateQueues(config);
}

void Sync::CreateQueues(const Config& config) {
    delete[] m_queues;
    // Nulled at once, so the return for no players leaves an empty set and not a dangling pointer.
    m_queues = nullptr;
    m_queueCount = 0;
    if (config.numPlayers <= 0) return;
    m_queues = new InputQueue[static_cast<size_t>(config.numPlayers)];
    m_queueCount = config.numPlayers;
    for (int32_t i = 0; i < m_queueCount; ++i) m_queues[i].Init(i, config.inputSize);
}

void Sync::SaveCurrentFrame() {
    // Frame 25 goes to slot 25 % 22 = 3 and replaces frame 3, so at most the last 22 frames can be
    // loaded.
    SavedFrame& slot = m_frames[m_frameCount % kSavedFrameRing];
    if (slot.state != nullptr) m_listener->free_buffer(slot.state);
    if (slot.extra != nullptr) m_listener->free_buffer(slot.extra);
    // Cleared before the callback, so a listener that stores nothing leaves a null state, which
    // LoadFrame refuses.
    slot.state = nullptr;
    slot.extra = nullptr;
    slot.stateSize = 0;
    slot.extraSize = 0;
    slot.frame = m_frameCount;
    slot.tag = m_tags[1];
    m_listener->save_game_state(&slot.state, &slot.stateSize, &slot.extra, &slot.extraSize);
    // Covers the state alone; a difference in the extra buffer doesn't show in the checksum.
    slot.checksum = slot.state != nullptr ? StateChecksum(slot.state, slot.stateSize) : StateChecksum(nullptr, 0);
    Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize, slot.checksum);
    m_lastSavedFrame = m_frameCount;
}

void Sync::IncrementFrame() {
    // The count moves first, so the state is filed under the frame about to run. Frame 0 therefore
    // needs a direct SaveCurrentFrame.
    ++m_frameCount;
    SaveCurrentFrame();
}

void Sync::LoadFrame(int32_t frame) {
    // A negative frame has no slot; it fails the frame check like any stale slot.
    SavedFrame* slot = frame >= 0 ? &m_frames[frame % kSavedFrameRing] : nullptr;
    // The slot remembers which frame it holds: once frame 25 is saved, asking for frame 3 finds 25
    // and ends the process.
    if (slot == nullptr || slot->frame != frame) AssertionFailed("state->frame == frame", "sync.cpp", 273);
    Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", slot->frame, slot->stateSize, slot->checksum);
    if (slot->state == nullptr || slot->stateSize == 0)
        AssertionFailed("state->state && state->state_size", "sync.cpp", 277);
    m_listener->load_game_state(slot->state, slot->stateSize, slot->extra, slot->extraSize);
    // Counting resumes from the loaded frame, so the next IncrementFrame saves the one after it
    // over the earlier copy.
    m_frameCount = slot->frame;
    m_lastSavedFrame = slot->frame;
}

SavedFrame& Sync::GetLastSavedFrame() {
    // Before any save this falls back to slot 0, whose frame is still -1. The slot is reused 22
    // frames later, so the reference shouldn't be kept.
    const int32_t f = m_lastSavedFrame < 0 ? 0 : m_lastSavedFrame;
    return m_frames[f % kSavedFrameRing];
}

// ---- Session ----

Session::~Session() { delete m_backend; }

int32_t Session::start_singleplayer(SessionListener* listener, bool manualStart, bool usePlayerPrefs) {
    // The new back end is built before the old one is deleted, so a constructor that throws leaves
    // the current session in place.
    SessionBackend* backend = new SinglePlayerBackend(listener, manualStart, usePlayerPrefs);
    delete m_backend;
    m_backend = backend;
    return kOK;
}

int32_t Session::start_synctest(SessionListener* listener, const char* gameName, int32_t playerCount,
                                int32_t inputSize, bool manualStart, bool usePlayerPrefs) {
    SessionBackend* backend =
        new SyncTestBackend(listener, gameName, playerCount, inputSize, manualStart, usePlayerPrefs);
    delete m_backend;
    m_backend = backend;
    return kOK;
}

int32_t Session::add_player(const Player& player, int32_t* handle) {
    return m_backend != nullptr ? m_backend->AddPlayer(player, handle) : kNoBackend;
}
int32_t Session::set_frame_delay(int32_t frames) {
    return m_backend != nullptr ? m_backend->SetFrameDelay(frames) : kNoBackend;
}
int32_t Session::idle() {
    if (m_backend == nullptr) return kNoBackend;
    const int32_t r = m_backend->DoPoll();
    // Statistics are refreshed whatever the poll answered, and the poll's code is returned. A back
    // end may write at most the 16 entries of m_stats.
    m_backend->Statistics(m_stats);
    return r;
}
int32_t Session::add_local_input(int32_t handle, const uint8_t* bytes, int32_t size) {
    return m_backend != nullptr ? m_backend->AddLocalInput(handle, bytes, size) : kNoBackend;
}
int32_t Session::synchronize_input(uint8_t* bytes, int32_t size, int32_t* disconnectFlags) {
    return m_backend != nullptr ? m_backend->SyncInput(bytes, size, disconnectFlags) : kNoBackend;
}
int32_t Session::advance_frame() { return m_backend != nullptr ? m_backend->IncrementFrame() : kNoBackend; }
int32_t Session::use_random_input(bool flag) {
    return m_backend != nullptr ? m_backend->UseRandomInput(flag) : kNoBackend;
}
// A back end that doesn't override SyncOnFrame answers kOK, which lets a room change go ahead.
int32_t Session::sync_on_frame(bool flag) { return m_backend != nullptr ? m_backend->SyncOnFrame(flag) : kNoBackend; }
int32_t Session::get_last_confirmed_frame() {
    // Answers -1 and not kNoBackend, whose value 1 would read as frame 1.
    return m_backend != nullptr ? m_backend->GetLastConfirmedFrame() : -1;
}
int32_t Session::start_game() { return m_backend != nullptr ? m_backend->StartGame() : kNoBackend; }
int32_t Session::set_player_prefs(const uint8_t* data, int32_t size) {
    return m_backend != nullptr ? m_backend->SetPlayerPrefs(data, size) : kNoBackend;
}
int32_t Session::set_player_prefs(const uint8_t* data, int32_t size, int32_t player) {
    return m_backend != nullptr ? m_backend->SetPlayerPrefs(data, size, player) : kNoBackend;
}
int32_t Session::set_extra_network_latency(int32_t amount) {
    return m_backend != nullptr ? m_backend->SetExtraNetworkLatency(amount) : kNoBackend;
}

}  // namespace Rollback
