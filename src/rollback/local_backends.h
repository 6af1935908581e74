// The two back ends that run without a network: one player's input passed
// straight through, and the determinism test that runs every frame twice and
// compares the checksums of the two resulting states.
#pragma once

#include "rollback/session.h"

#include <vector>

namespace Rollback {

// Holds one player's input for the current frame. Input is accepted once the running event has
// been raised, and IncrementFrame clears it.
class SinglePlayerBackend : public SessionBackend {
public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePlayerPrefs);

    int32_t DoPoll() override;
    int32_t AddPlayer(const Player& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* bytes, int32_t size, int32_t* flags) override;
    int32_t IncrementFrame() override;
    int32_t StartGame() override;
    int32_t SendChatMsg(const char* text, int32_t recipient) override;
    int32_t SetPlayerPrefs(const uint8_t* data, int32_t size) override;
    using SessionBackend::SetPlayerPrefs;
    int32_t GetLastConfirmedFrame() override { return m_frame; }

    // Not owned; it has to outlive the back end, which calls it without a null check.
    SessionListener* m_listener;
    bool m_running = false;
    // -1 until the first IncrementFrame makes it 0; it is also the last confirmed frame.
    int32_t m_frame = -1;
    GameInput m_input;
    bool m_manualStart;
    bool m_usePlayerPrefs;
    bool m_prefsSet = false;
    bool m_startRequested = false;
};

// Goes back to m_lastVerified after a frame and runs it again with the same inputs; a differing
// checksum is reported through the listener's logs and DebugBreak. IncrementFrame does this work,
// so the listener's advance_frame has to lead back to SyncInput and IncrementFrame.
class SyncTestBackend : public SessionBackend {
public:
    SyncTestBackend(SessionListener* listener, const char* gameName, int32_t playerCount, int32_t inputSize,
                    bool manualStart, bool usePlayerPrefs);
    ~SyncTestBackend() override;

    int32_t DoPoll() override;
    int32_t AddPlayer(const Player& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* bytes, int32_t size, int32_t* flags) override;
    int32_t IncrementFrame() override;
    int32_t UseRandomInput(bool flag) override;
    int32_t SyncOnFrame(bool flag) override;
    int32_t StartGame() override;
    int32_t SendChatMsg(const char* text, int32_t recipient) override;
    int32_t SetPlayerPrefs(const uint8_t* data, int32_t size) override;
    int32_t SetPlayerPrefs(const uint8_t* data, int32_t size, int32_t player) override;
    int32_t GetLastConfirmedFrame() override;

    // The first run's result, kept for the comparison while the frame runs again; its inputs feed
    // that second run.
    struct Check {
        int32_t frame = 0;
        uint32_t checksum = 0;
        std::vector<uint8_t> state;
        std::vector<GameInput> inputs;
    };

    SessionListener* m_listener;
    Sync m_sync;
    int32_t m_playerCount;
    int32_t m_inputSize;
    // The frame that the next re-run is loaded from.
    int32_t m_lastVerified = 0;
    int32_t m_syncFrame = -1;
    bool m_rollingBack = false;
    bool m_running = false;
    // On until UseRandomInput turns it off; it has no effect with a single player.
    bool m_randomInput = true;
    bool m_manualStart;
    bool m_usePlayerPrefs;
    bool m_startRequested = false;
    bool m_prefsSet = false;
    std::vector<GameInput> m_current;
    // The inputs SyncInput handed out last, for all players.
    std::vector<GameInput> m_last;
    Check m_check;

private:
    int32_t RaisePrefs(const uint8_t* data, int32_t size, int32_t player);
};

}  // namespace Rollback
