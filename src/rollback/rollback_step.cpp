/*
 * Drives one game step under two random generator states, the runner's main one and the game's
 * own. Multiplayer_Step installs the game state around everything but drawing, polls the session,
 * and calls Multiplayer_Step_Update, which sends local input and then lets
 * Multiplayer_Step_Advance simulate one frame. A frame is counted only when input was synchronized
 * and no leave, user sync or failed room sync cut it short. The step parts come from
 * g_RollbackRunner, and parts run through Run may be null.
 */
#include "rollback/rollback_step.h"

#include "core/console.h"
#include "core/game_globals.h"
#include "core/object.h"
#include "core/random.h"
#include "core/support.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/player_instances.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_runner_link.h"
#include "vm/managed_objects.h"

// The stashed main random state while the game's state is installed; none otherwise.
RndState* g_main_rnd_state = nullptr;

namespace Rollback {

namespace {

// The stash of the main random state while the game's state is installed.
RndState g_stash{};

// Must be paired with UninstallGameRandom: a second install in a row would overwrite the stash
// with the game's state and lose the main one.
void InstallGameRandom() {
    GetRndState(g_stash);
    SetRndState(multiplayerVars.gameRandomState);
    g_randomSeedGuard = true;
    g_main_rnd_state = &g_stash;
}

void UninstallGameRandom() {
    g_randomSeedGuard = false;
    // The advanced game state has to be read back before the stash replaces it, or the numbers
    // drawn in this step would be drawn again.
    GetRndState(multiplayerVars.gameRandomState);
    SetRndState(g_stash);
    g_main_rnd_state = nullptr;
}

// Runs a step part with managed objects guarded.
struct ManagedGuard {
    // The guard is a counter, so guards can nest, but the message is just the latest one set and
    // stays after the guard ends.
    explicit ManagedGuard(const char* message) {
        ++g_nManagedObjectGuard;
        g_managedObjectGuardError = message;
    }
    ~ManagedGuard() { --g_nManagedObjectGuard; }
};

void Run(void (*part)()) {
    if (part != nullptr) part();
}

}  // namespace

// firstStart is true on the start raised by Multiplayer_Step_Update and false on the one that
// follows a room change.
void RaiseStartEvent(bool firstStart, bool lateJoin) {
    ZZObjectBase* param = AllocateGenericObject();
    param->Add("num_players", multiplayerVars.playerCount, VARFLAG_DEFAULT);
    param->Add("player_id", multiplayerVars.localPlayerId, VARFLAG_DEFAULT);
    param->Add("first_start", firstStart, VARFLAG_DEFAULT);
    param->Add("late_join", lateJoin, VARFLAG_DEFAULT);
    RaiseRollbackEvent(77, 0, param);
}

void Multiplayer_Step() {
    const RollbackRunnerHooks& h = g_RollbackRunner;
    // A leave asked for during a step is carried out here, at the top of the next one, before any
    // random state is swapped.
    if (multiplayerVars.leaveRequested) {
        reset_game_state();
        ResetInputBuffers();
        return;
    }
    if (multiplayer == nullptr) return;
    InstallGameRandom();
    Run(h.begin);
    multiplayer->idle();
    bool skip = false;
    // Zero means no wait. Until the time is reached, input, simulation and drawing are skipped,
    // while begin, idle and end still run so the session keeps being polled.
    if (timesync_sleep_until >= 1) {
        if (Timing_Time() < timesync_sleep_until)
            skip = true;
        else
            timesync_sleep_until = 0;
    }
    if (!skip) {
        Multiplayer_Step_Update();
        // Drawing uses the main random state, so random numbers taken there don't move the game's
        // sequence.
        UninstallGameRandom();
        {
            ManagedGuard guard("Managed object can't be changed during the draw event");
            Run(h.draw);
        }
        InstallGameRandom();
    }
    Run(h.end);
    UninstallGameRandom();
}

void Multiplayer_Step_Update() {
    MultiplayerVars& m = multiplayerVars;
    Run(g_RollbackRunner.handleIO);
    if (!m.gameRunning) {
        ManagedGuard guard("Managed object can't be changed before the game has started");
        Run(g_RollbackRunner.update);
        return;
    }
    if (!m.startEventRaised) {
        // Set before the event is raised, so the early return below can't cause a second start
        // event.
        m.startEventRaised = true;
        RaiseStartEvent(true, m.lateJoined);
        if (New_Room != -1) return;
    }
    if (m.stateResetPending) {
        m.stateResetPending = false;
        Check_Dead_Refs();
        // A late joiner skips player creation here.
        if (!m.lateJoined) Create_Players();
    }
    if (m.localPlayerId != -1 && multiplayer != nullptr) {
        InputBuffer& local = PollInput();
        // A nonzero result, such as kNoBackend, means no frame is simulated in this step.
        if (multiplayer->add_local_input(m.localPlayerId, local.GetBuffer(), local.GetSize()) != 0) return;
    }
    Multiplayer_Step_Advance();
}

bool Multiplayer_Step_Advance() {
    MultiplayerVars& m = multiplayerVars;
    const RollbackRunnerHooks& h = g_RollbackRunner;
    if (multiplayer == nullptr) return false;
    InputBuffer& input = GetInputBuffer();
    int32_t disconnectFlags = 0;
    // The session writes into the buffer, so the commit must follow it and precede the update that
    // uses the input.
    if (multiplayer->synchronize_input(input.GetBuffer(), input.GetSize(), &disconnectFlags) != 0) return false;
    CommitInputBuffer();
    Run(h.update);
    if (m.leaveRequested) return false;
    if (m.userSyncRequest) {
        dbg_csol->Output("sync_on_frame called from user, so rerun frame: %d.\n", static_cast<int32_t>(m.currentFrame));
        // Returning before the count moves leaves currentFrame as it was, and any room change
        // asked for in the same update is dropped.
        m.userSyncRequest = false;
        New_Room = -1;
        return false;
    }
    if (New_Room != -1) {
        if (multiplayer->sync_on_frame(true) != 0) {
            dbg_csol->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                             static_cast<long>(m.currentFrame), static_cast<int32_t>(New_Room));
            New_Room = -1;
            return false;
        }
        dbg_csol->Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(m.currentFrame),
                         static_cast<int32_t>(New_Room));
    }
    // Counted before the room change, so the new room's start event already sees the new number:
    // after frame 41 it reads 42.
    ++m.currentFrame;
    if (h.setCurrentRollbackFrame != nullptr) h.setCurrentRollbackFrame(m.currentFrame);
    if (h.setConfirmedRollbackFrame != nullptr)
        h.setConfirmedRollbackFrame(static_cast<int64_t>(multiplayer->get_last_confirmed_frame()));
    if (New_Room != -1) {
        // True means the runner must stop, so no players are made and the back end isn't advanced.
        if (h.checkRoomChange != nullptr && h.checkRoomChange()) return false;
        Check_Dead_Refs();
        Create_Players();
        RaiseStartEvent(false, false);
    }
    // Last, so the back end moves on only after the new room has its players and its start event.
    multiplayer->advance_frame();
    return true;
}

}  // namespace Rollback
