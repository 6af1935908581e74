// The rollback multiplayer family of built-in functions.
#pragma once

namespace Rollback {
void InitMultiplayerFunctions();
}
