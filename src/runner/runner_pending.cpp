/*
 * Defines Check_LoadGameState with an empty body, so calling it does nothing.
 */
#include "runner/runner_pending.h"

void Check_LoadGameState() {}
