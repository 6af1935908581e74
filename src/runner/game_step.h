// The game step: one step of the running room inside the frame. Every instance
// goes through the fixed sequence of event phases (begin step, alarms, step,
// movement, other events, end step ...), images animate, then the room is drawn.
// A room change requested in any phase ends the step after that phase.
//
// The step is split into parts (DefaultSteps) so that rollback multiplayer can
// install its own step function and call the parts itself.
#pragma once

#include <cstdint>

class CInstance;

// The replaceable parts of one step.
class DefaultSteps {
public:
    // The collector marker and the render-state refresh.
    void Begin();
    // The input step.
    void HandleIO();
    // DoAStep_Update.
    void Update();
    // DoAStep_Draw.
    void Draw();
    // The incremental collection, only when no room change is pending.
    void End();
    // DoAStep_CheckRoomChange; true when the runner must stop.
    bool CheckRoomChange();
};
extern DefaultSteps defaultSteps;
DefaultSteps& GetDefaultSteps();

// A step function replaces DoAStep's own sequence; null puts it back.
using StepFunction = void (*)(DefaultSteps& steps);
void SetStepFunction(StepFunction function);

// Values kept for rollback multiplayer and the instance code; no logic here.
void SetCurrentRollbackFrame(int64_t frame);
int64_t GetCurrentRollbackFrame();
void SetConfirmedRollbackFrame(int64_t frame);
int64_t GetConfirmedRollbackFrame();
void SetInRollbackMultiplayer(bool on);
bool GetInRollbackMultiplayer();
extern int64_t g_CurrentRollbackFrame;
extern int64_t g_ConfirmedRollbackFrame;
extern bool g_InRollbackMultiplayer;

// One game step (also declared in frame_loop.h, which calls it).
void DoAStep();
// The update phases and the draw phase of a step.
void DoAStep_Update();
void DoAStep_Draw();

// Applies the changes queued during a phase: activation, object changes, depth
// changes, particle-system depth changes, deleted layer elements.
void UpdateActiveLists();

// Particle systems whose depth changed during this phase (ids).
extern int32_t* g_ParticleDepthChange;
extern int32_t g_ParticleDepthChangeCount;
void QueueParticleDepthChange(int32_t particleSystem);

// ---- the phases ----
// Alarms 0 to 11: counters count down; one that reaches exactly 0 raises its event.
void HandleAlarm();
// Step events: kind 0 step, 1 begin step, 2 end step.
void HandleStep(int32_t kind);
void HandleJoystick();
// Timelines of instances whose timeline runs.
void HandleTimeLine();
// Ticks the time sources.
void HandleTimeSources();
// Friction, gravity, paths and the move by (hspeed, vspeed); true when a physics
// world ran in place of the built-in motion.
bool HandleInstanceMovement(bool anyPaths);
// Advances the instance's image by its image speed, wrapping with Animation End.
void Instance_Animate(CInstance* instance);
void SetNewSequencePosition(CInstance* instance, float position, bool fromImageIndexChange);
float ConvertImageIndexToSequencePos(CInstance* instance, float imageIndex);

// The step counter of the mouse cursor's image.
// (Cursor_Subimage lives in runner/game_state.h.)

// The module's initialise hook empties the pending lists (also declared in
// frame_loop.h).
void INITIALIZE_Main();
