// The game's rooms by index and the room that is running.
#pragma once

#include <cstddef>
#include <cstdint>

// Index of the running room.
extern int32_t Current_Room;

// The room's name, or "<undefined>" for an index outside the table or an empty slot.
const char* Room_Name(int index);

// The highest instance id and tile id handed out so far; new ids continue from them.
extern int32_t room_maxid;
extern int32_t room_maxtileid;
void Room_Set_maxid(int32_t id);
void Room_Set_maxtileid(int32_t id);

// The play order: room indices in the order the game plays them.
extern int32_t* g_RoomOrder;
extern int32_t g_RoomOrderCount;

// The position of the room list in a header record of a format version.
uint32_t Room_OrderPosition(int version);
// Copies the header's room list (u32 count, then count u32 room indices) into the
// play order; a count of 0 frees it. The caller has checked that the list lies
// inside the header.
bool Room_LoadOrder(const uint8_t* header, int version);

// Start of a load: deletes the rooms of the previous run, empties the table, the
// names and the play order.
void Room_Init();
bool Room_Prepare();
// Shutdown: deletes every room, the table, the names and the play order.
void FINALIZE_Room_Main();
