#include "rollback/rollback_builtins.h"

#include "rollback/rollback_variables.h"
#include "vm/builtin_variables.h"

namespace Rollback {
// The rollback built-ins arrive with rollback multiplayer; until then the family
// registers none.
void InitMultiplayerFunctions() {}
}  // namespace Rollback

namespace {
// The rollback variables join the global built-in variables in their place.
const bool kVariablesInstalled = (g_pfnInitMultiplayerVariables = &Rollback::InitMultiplayerVariables, true);
}  // namespace
