#include "rollback/rollback_builtins.h"

namespace Rollback {
// The rollback built-ins arrive with rollback multiplayer; until then the family
// registers none.
void InitMultiplayerFunctions() {}
}  // namespace Rollback
