// The game's rooms by index and the room that is running.
#pragma once

#include "vm/event_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Current_Room, the index of the running room, is in vm/event_state.h.

class CRoom;

// The room's name, or "<undefined>" for an index outside the table or an empty slot.
const char* Room_Name(int index);
// Number of room slots, empty ones included.
int32_t Room_Number();
// Number of slots that hold a room.
int32_t CountRooms();
bool Room_Exists(int index);
// The stored room definition of the slot, or null.
CRoom* Room_Data(int index);
// Index of the first room of that name, or -1.
int Room_Find(const char* name);
// The first and last rooms of the play order (-1 when it is empty).
int Room_First();
int Room_Last();
// The room after (before) the given one in the play order; -1 when the order
// holds fewer than two rooms or the room has no successor (predecessor) there.
int Room_Next(int index);
int Room_Previous(int index);
// Appends the index of every existing room, ascending (the list is not cleared).
void Room_List(std::vector<int>& out);
// Whether the room is the definition of the first room of the play order.
bool isFirstRoom(const CRoom* room);
// A new empty room appended to the table; its index.
int Room_Add();
// A new room copied from the room at the index; its index, or -1 when the index
// names no room.
int Room_Duplicate(int index);
// Replaces the definition in the target slot by a new room assigned from the
// source slot's room (its instances created); false when either names no room.
bool Room_Assign(int target, int source);
// Reads the ROOM chunk: u32 count, then count u32 record offsets (0: empty slot).
// False (with the load failure reported) when the list or a record is damaged.
bool Room_Load(uint8_t* payload, uint32_t size, uint8_t* base);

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

// Queues a change to the room. The transition kind is not used: rooms change
// without a transition, and Transition_Kind goes back to 0. While the runner is
// stopping (ROOM_ABORTGAME) the request is ignored; a room that does not exist
// raises "Unexisting room number: <room>" and stops the runner.
void Command_GotoRoom(int room, int transition);
