// Room transitions and the game's start and end: entering and leaving rooms,
// keeping persistent rooms between visits, carrying persistent instances into
// the next room, and applying the pending room value (New_Room) at the end of
// every frame.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CRoom;

// The live room objects by room index: the current room and the persistent rooms
// that were visited; null elsewhere.
extern std::vector<CRoom*> Run_Room_List;

// The preserve list: persistent instances on their way to the next room, the
// names of the layers they were on (null: none or a run-time layer), and the
// number of entries in use. persinst is the list the room code consults while a
// new room is filled (g_RoomCarriedInstances).
extern std::vector<CInstance*>& persinst;
extern std::vector<char*> persinstlayernames;
extern int32_t persnumb;

// Applies the pending room value; true when the runner must stop (-400, or the
// game ended).
bool DoAStep_CheckRoomChange();
// Prepares the game and enters its first room; restart is set when the game
// restarts (-200).
void StartGame(bool restart);
// Enters the room with that index; gameStart on the game's first room.
void StartRoom(int32_t index, bool gameStart);
// Leaves the current room; gameEnding when the game ends.
void EndRoom(bool gameEnding);
// Leaves the current room and enters another at once.
void SwitchRoom(int32_t index);
// The game-wide values at game preparation.
void Game_Prepare();
// Ends the game: Room End and Game End, every room object deleted.
void Run_EndGame();

void GeneratePersistentLists(bool carryPersistent);
void AddInstanceToPreserveList(CInstance* instance);
void RestorePersistentInstances();

// The module's finalise hook (also declared in frame_loop.h).
void FINALIZE_Run_Main();
