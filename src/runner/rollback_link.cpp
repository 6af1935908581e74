// Gives rollback multiplayer the runner's step parts, step-function slot, rollback
// frame values and room switch.
#include "rollback/rollback_runner_link.h"
#include "runner/game_step.h"
#include "runner/room_transitions.h"
#include "runner/rollback_link.h"

namespace {

void (*s_rollbackStep)() = nullptr;

// Adapts the rollback step, which takes no argument, to the step slot, whose functions receive the
// default steps.
void RunRollbackStep(DefaultSteps&) {
    if (s_rollbackStep != nullptr) s_rollbackStep();
}

// The pointer is stored before the adapter goes into the slot, so the adapter finds its target
// from the first call. A null step puts null into the slot instead of the adapter.
void SetRollbackStep(void (*step)()) {
    s_rollbackStep = step;
    SetStepFunction(step != nullptr ? RunRollbackStep : nullptr);
}

}  // namespace

void InstallRollbackRunnerLink() {
    g_RollbackRunner.setStepFunction = SetRollbackStep;
    // The wrappers fetch the default steps when called, not at installation.
    g_RollbackRunner.begin = [] { GetDefaultSteps().Begin(); };
    g_RollbackRunner.handleIO = [] { GetDefaultSteps().HandleIO(); };
    g_RollbackRunner.update = [] { GetDefaultSteps().Update(); };
    g_RollbackRunner.draw = [] { GetDefaultSteps().Draw(); };
    g_RollbackRunner.end = [] { GetDefaultSteps().End(); };
    g_RollbackRunner.checkRoomChange = [] { return GetDefaultSteps().CheckRoomChange(); };
    g_RollbackRunner.setCurrentRollbackFrame = SetCurrentRollbackFrame;
    g_RollbackRunner.setConfirmedRollbackFrame = SetConfirmedRollbackFrame;
    g_RollbackRunner.setInRollbackMultiplayer = SetInRollbackMultiplayer;
    g_RollbackRunner.switchRoom = SwitchRoom;
}
