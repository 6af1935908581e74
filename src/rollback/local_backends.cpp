/*
 * Runs a rollback session inside one process and reports to the game through the SessionListener.
 * Both back ends share one cycle: DoPoll raises the running event, AddLocalInput collects input
 * bits for the frame, SyncInput hands them out, and IncrementFrame closes the frame and clears
 * them. The single-player one stops there. The sync test also keeps the inputs and saved state of
 * the finished frame, loads the last verified one, has the listener advance again and compares
 * checksums.
 */
#include "rollback/local_backends.h"

#include "rollback/rollback_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Rollback {

namespace {

void RaiseRunning(SessionListener* listener) {
    Event e;
    e.code = kEventRunning;
    listener->on_event(e);
}

void RaiseChat(SessionListener* listener, const char* text, int32_t recipient) {
    Event e;
    e.code = kEventChat;
    e.u.chat.sender = 0;
    e.u.chat.recipient = recipient;
    // The record holds up to kMaxChatBytes bytes of text, zero-filled after a
    // shorter one (a text of the full size has no terminator of its own).
    if (text != nullptr) {
        const size_t n = strnlen(text, kMaxChatBytes);
        std::memcpy(e.u.chat.text, text, n);
        std::memset(e.u.chat.text + n, 0, kMaxChatBytes - n);
    }
    listener->on_event(e);
}

// ORs the bytes into the record; never more than the record holds.
void OrInto(GameInput& input, const uint8_t* bytes, int32_t size) {
    if (bytes == nullptr || size <= 0) return;
    if (size > static_cast<int32_t>(sizeof input.bits)) size = static_cast<int32_t>(sizeof input.bits);
    // Bits are ORed, so several calls in one frame add up: 0x01 and then 0x04 leave 0x05.
    for (int32_t i = 0; i < size; ++i) input.bits[i] |= bytes[i];
}

}  // namespace

// ---- single player ----

SinglePlayerBackend::SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePlayerPrefs)
    : m_listener(listener), m_manualStart(manualStart), m_usePlayerPrefs(usePlayerPrefs) {}

int32_t SinglePlayerBackend::DoPoll() {
    // The session starts by itself only when neither a manual start nor player preferences were
    // asked for; otherwise it waits for StartGame, which with preferences in use is refused until
    // SetPlayerPrefs has succeeded.
    if (!m_running && ((!m_manualStart && !m_usePlayerPrefs) || m_startRequested)) {
        RaiseRunning(m_listener);
        // Set after the event, so AddLocalInput still answers kNotRunning while the listener
        // handles it.
        m_running = true;
    }
    return kOK;
}

int32_t SinglePlayerBackend::AddPlayer(const Player& player, int32_t* handle) {
    if (player.number != 1) return kPlayerOutOfRange;
    if (handle != nullptr) *handle = 0;
    return kOK;
}

int32_t SinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size) {
    if (!m_running) return kNotRunning;
    OrInto(m_input, bytes, size);
    return kOK;
}

int32_t SinglePlayerBackend::SyncInput(uint8_t* bytes, int32_t size, int32_t* flags) {
    if (size > static_cast<int32_t>(sizeof m_input.bits)) size = static_cast<int32_t>(sizeof m_input.bits);
    if (bytes != nullptr && size > 0) std::memcpy(bytes, m_input.bits, static_cast<size_t>(size));
    if (flags != nullptr) *flags = 0;
    return kOK;
}

int32_t SinglePlayerBackend::IncrementFrame() {
    ++m_frame;
    // Input lasts one frame: without this clear, the ORed bits of a released key would stay set.
    std::memset(m_input.bits, 0, sizeof m_input.bits);
    return kOK;
}

int32_t SinglePlayerBackend::StartGame() {
    if (!m_usePlayerPrefs || m_prefsSet) {
        m_startRequested = true;
        return kOK;
    }
    return kInvalidRequest;
}

int32_t SinglePlayerBackend::SendChatMsg(const char* text, int32_t recipient) {
    RaiseChat(m_listener, text, recipient);
    return kOK;
}

int32_t SinglePlayerBackend::SetPlayerPrefs(const uint8_t* data, int32_t size) {
    if (!m_usePlayerPrefs || m_running) return kInvalidRequest;
    if (size > kMaxPrefsBytes) return kPrefsTooLarge;
    Event e;
    e.code = kEventPrefs;
    e.u.prefs.player = 0;
    // A negative size becomes 0. An empty record still counts as set, so StartGame is then
    // allowed.
    e.u.prefs.size = size < 0 ? 0 : size;
    if (data != nullptr && e.u.prefs.size > 0) std::memcpy(e.u.prefs.data, data, static_cast<size_t>(e.u.prefs.size));
    m_listener->on_event(e);
    m_prefsSet = true;
    return kOK;
}

// ---- sync test ----

SyncTestBackend::SyncTestBackend(SessionListener* listener, const char*, int32_t playerCount, int32_t inputSize,
                                 bool manualStart, bool usePlayerPrefs)
    : m_listener(listener),
      m_sync(nullptr),
      m_playerCount(playerCount < 0 ? 0 : playerCount),
      m_inputSize(inputSize < 0 ? 0 : (inputSize > GAMEINPUT_MAX_BYTES ? GAMEINPUT_MAX_BYTES : inputSize)),
      m_manualStart(manualStart),
      m_usePlayerPrefs(usePlayerPrefs) {
    // Sync serves here for the frame count and the saved states. It gets 0 players and 0 input
    // bytes because the inputs are kept in m_current, m_last and m_check.
    Sync::Config config;
    config.listener = listener;
    config.predictionFrames = 8;
    config.numPlayers = 0;
    config.inputSize = 0;
    m_sync.Init(config);
    m_current.resize(static_cast<size_t>(m_playerCount));
    m_last.resize(static_cast<size_t>(m_playerCount));
    m_check.inputs.resize(static_cast<size_t>(m_playerCount));
}

SyncTestBackend::~SyncTestBackend() = default;

int32_t SyncTestBackend::DoPoll() {
    if (!m_running && ((!m_manualStart && !m_usePlayerPrefs) || m_startRequested)) {
        RaiseRunning(m_listener);
        m_running = true;
    }
    return kOK;
}

int32_t SyncTestBackend::AddPlayer(const Player& player, int32_t* handle) {
    // With 2 players, numbers 1 and 2 are accepted and get handles 0 and 1.
    if (player.number < 1 || player.number > m_playerCount) return kPlayerOutOfRange;
    if (handle != nullptr) *handle = player.number - 1;
    return kOK;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
    if (!m_running) return kNotRunning;
    if (handle < 0 || handle >= m_playerCount) return kPlayerOutOfRange;
    OrInto(m_current[static_cast<size_t>(handle)], bytes, size);
    return kOK;
}

// Writes m_inputSize bytes per player in handle order: with 2 players of 4 bytes, handle 1 starts
// at byte 4 and the buffer must hold 8. During a re-run the inputs come from m_check instead of
// m_current, so both runs of a frame see the same bytes.
int32_t SyncTestBackend::SyncInput(uint8_t* bytes, int32_t, int32_t* flags) {
    const std::vector<GameInput>* source = &m_check.inputs;
    if (!m_rollingBack) {
        // Frame 0 has no IncrementFrame before it, so its starting state is saved here.
        if (m_sync.GetFrameCount() == 0) m_sync.SaveCurrentFrame();
        if (m_randomInput && m_playerCount > 1 && m_inputSize >= 1) {
            for (int32_t p = 1; p < m_playerCount; ++p)
                for (int32_t b = 0; b < m_inputSize; ++b)
                    m_current[static_cast<size_t>(p)].bits[b] = static_cast<uint8_t>(std::rand() & 0xFF);
        }
        source = &m_current;
    }
    // Kept for IncrementFrame, which clears m_current before it stores the inputs for the re-run.
    m_last = *source;
    for (int32_t i = 0; i < m_playerCount; ++i) {
        if (bytes != nullptr)
            std::memcpy(bytes + static_cast<size_t>(i) * static_cast<size_t>(m_inputSize),
                        m_last[static_cast<size_t>(i)].bits, static_cast<size_t>(m_inputSize));
    }
    if (flags != nullptr) *flags = 0;
    return kOK;
}

int32_t SyncTestBackend::IncrementFrame() {
    const int32_t old = m_sync.GetFrameCount();
    m_sync.IncrementFrame();
    for (GameInput& g : m_current) std::memset(g.bits, 0, sizeof g.bits);
    if (m_rollingBack) return kOK;

    SavedFrame& saved = m_sync.GetLastSavedFrame();
    m_check.frame = m_sync.GetFrameCount();
    m_check.inputs = m_last;
    // Copied out because the re-run may save over the record; a null state gives an empty copy.
    m_check.state.assign(saved.state, saved.state + (saved.state != nullptr ? saved.stateSize : 0));
    m_check.checksum = saved.checksum;

    // The frame marked by SyncOnFrame and the one after it are accepted without a re-run. The
    // initial m_syncFrame of -1 covers old frame 0 in this way; a mark at frame 10 covers 10 and
    // 11, and checking resumes with 12.
    if (old == m_syncFrame || old == m_syncFrame + 1) {
        m_lastVerified = m_check.frame;
        return kOK;
    }
    if (m_check.frame <= m_lastVerified) return kOK;

    m_sync.LoadFrame(m_lastVerified);
    // Must be set before advance_frame: it makes SyncInput replay the stored inputs and keeps the
    // nested IncrementFrame from starting another re-run.
    m_rollingBack = true;
    m_listener->advance_frame();

    // The re-run has to end on the frame the first run reached: if 5 was verified and the count
    // became 6, one advance from 5 must give 6 again.
    if (m_check.frame != m_sync.GetFrameCount()) {
        std::fprintf(stderr, "Frame number %d does not match saved frame number %d\n", m_sync.GetFrameCount(),
                     m_check.frame);
        RollbackPlatform::DebugBreak();
    }
    SavedFrame& again = m_sync.GetLastSavedFrame();
    if (m_check.checksum != again.checksum) {
        const int32_t checkSize = static_cast<int32_t>(m_check.state.size());
        m_listener->log_game_state("state-original.log", m_check.state.data(), checkSize);
        m_listener->log_game_state("state-rollback.log", again.state, again.stateSize);
        m_listener->log_game_state_diff(m_check.state.data(), checkSize, again.state, again.stateSize);
        std::fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", m_check.frame,
                     static_cast<int32_t>(again.checksum), static_cast<int32_t>(m_check.checksum));
        RollbackPlatform::DebugBreak();
    }
    // Moves on after a mismatch too, so the next test starts from this frame, with the re-run's
    // state.
    m_lastVerified = m_check.frame;
    m_rollingBack = false;
    return kOK;
}

// During a re-run this is the count itself, otherwise the frame before it: 6 gives 5, and 0 stays
// 0 instead of becoming -1.
int32_t SyncTestBackend::GetLastConfirmedFrame() {
    int32_t f = m_sync.GetFrameCount();
    if (!m_rollingBack) f -= 1;
    return f < 0 ? 0 : f;
}

int32_t SyncTestBackend::UseRandomInput(bool flag) {
    m_randomInput = flag;
    return kOK;
}

int32_t SyncTestBackend::SyncOnFrame(bool) {
    m_syncFrame = m_sync.GetFrameCount();
    return kOK;
}

int32_t SyncTestBackend::StartGame() {
    if (!m_usePlayerPrefs || m_prefsSet) {
        m_startRequested = true;
        return kOK;
    }
    return kInvalidRequest;
}

int32_t SyncTestBackend::SendChatMsg(const char* text, int32_t recipient) {
    RaiseChat(m_listener, text, recipient);
    return kOK;
}

// Serves both SetPlayerPrefs forms; the one without a player number means player 0. One accepted
// call satisfies StartGame, whichever player it names.
int32_t SyncTestBackend::RaisePrefs(const uint8_t* data, int32_t size, int32_t player) {
    if (!m_usePlayerPrefs || m_running) return kInvalidRequest;
    if (size > kMaxPrefsBytes) return kPrefsTooLarge;
    Event e;
    e.code = kEventPrefs;
    e.u.prefs.player = player;
    e.u.prefs.size = size < 0 ? 0 : size;
    if (data != nullptr && e.u.prefs.size > 0) std::memcpy(e.u.prefs.data, data, static_cast<size_t>(e.u.prefs.size));
    m_listener->on_event(e);
    m_prefsSet = true;
    return kOK;
}

int32_t SyncTestBackend::SetPlayerPrefs(const uint8_t* data, int32_t size) { return RaisePrefs(data, size, 0); }
int32_t SyncTestBackend::SetPlayerPrefs(const uint8_t* data, int32_t size, int32_t player) {
    return RaisePrefs(data, size, player);
}

}  // namespace Rollback
