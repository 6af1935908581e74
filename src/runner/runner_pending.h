// Places where the runner subsystem takes part in the game step and the room
// transitions before that part of it is built. None is left: the saved-game load
// check is in game_save.
#pragma once

#include "runner/game_save.h"
