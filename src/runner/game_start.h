// Starting and ending the game: what start-up and shutdown call of the room
// transitions.
#pragma once

// Prepares the game's global state before its first room.
void Game_Prepare();
// Ends the game: the game-end scripts, the room's end, a complete collection.
void Run_EndGame();
