// The game step of a rollback game: which step parts run, under which random
// generator state and managed-object guard, and when the rollback frame moves on.
#pragma once

namespace Rollback {

// The installed step function.
void Multiplayer_Step();
// Input and start handling of one step.
void Multiplayer_Step_Update();
// Runs one simulated frame; true when it ran and was counted.
bool Multiplayer_Step_Advance();
// Raises the rollback start event (Other 77).
void RaiseStartEvent(bool firstStart, bool lateJoin);

}  // namespace Rollback

struct RndState;
extern RndState* g_main_rnd_state;
