// The game family of built-in functions (geometry, instances, motion).
#pragma once

// Registers the game built-ins through Function_Add.
void InitGameFunctions();
