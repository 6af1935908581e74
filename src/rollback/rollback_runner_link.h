// What rollback multiplayer needs of the runner, which lies above it: the step
// parts, the installed step function, the runner's rollback frame values and an
// immediate room switch. The runner installs these at start-up
// (runner/rollback_link.cpp); until then none is set and rollback cannot run a game.
#pragma once

#include <cstdint>

struct RollbackRunnerHooks {
    // Installs the rollback step in place of the game step's own sequence; null puts it back.
    void (*setStepFunction)(void (*step)()) = nullptr;
    void (*begin)() = nullptr;
    void (*handleIO)() = nullptr;
    void (*update)() = nullptr;
    void (*draw)() = nullptr;
    void (*end)() = nullptr;
    // True when the runner must stop.
    bool (*checkRoomChange)() = nullptr;
    void (*setCurrentRollbackFrame)(int64_t frame) = nullptr;
    void (*setConfirmedRollbackFrame)(int64_t frame) = nullptr;
    void (*setInRollbackMultiplayer)(bool on) = nullptr;
    // Changes to the room at once.
    void (*switchRoom)(int32_t room) = nullptr;
};
extern RollbackRunnerHooks g_RollbackRunner;
