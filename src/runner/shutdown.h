// Ending the game and the process.
#pragma once

// Stops the audio system; called when a shown error ends the game.
void Terminate();

// Ends the process with the status. Every exit of the runtime goes through this
// routine so that tests can replace it; the default is std::exit.
extern void (*g_pfnProcessExit)(int status);
