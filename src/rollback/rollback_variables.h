// The rollback multiplayer's global built-in variables.
#pragma once

namespace Rollback {
// rollback_current_frame, rollback_confirmed_frame, rollback_event_id,
// rollback_event_param, rollback_game_running, rollback_api_server.
void InitMultiplayerVariables();
}  // namespace Rollback
