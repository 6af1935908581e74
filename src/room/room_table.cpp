#include "room/room_table.h"

#include "core/error.h"

#include "core/game_globals.h"

#include "core/console.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/room_links.h"
#include "core/game_data.h"
#include "room/run_room.h"
#include "room/views.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


namespace {

// The definitions and their names, slot by slot (null for an empty slot).
std::vector<CRoom*> s_rooms;
std::vector<std::string> s_names;
// Definitions replaced by Room_Assign. Live rooms made from them share their
// records and instance-record tables, so they are kept until the tables go.
std::vector<CRoom*> s_replaced;

void DeleteRooms() {
    for (CRoom*& room : s_rooms) {
        delete room;
        room = nullptr;
    }
    for (CRoom* room : s_replaced) delete room;
    s_replaced.clear();
    s_rooms.clear();
    s_names.clear();
    RoomLink_ForgetInstanceCode();
}

}  // namespace

int32_t Room_Number() { return static_cast<int32_t>(s_rooms.size()); }

int32_t CountRooms() {
    int32_t n = 0;
    for (const CRoom* room : s_rooms) n += room != nullptr ? 1 : 0;
    return n;
}

bool Room_Exists(int index) { return index >= 0 && index < Room_Number() && s_rooms[index] != nullptr; }

CRoom* Room_Data(int index) { return Room_Exists(index) ? s_rooms[index] : nullptr; }

const char* Room_Name(int index) { return Room_Exists(index) ? s_names[index].c_str() : "<undefined>"; }

int Room_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < Room_Number(); ++i)
        if (s_rooms[i] != nullptr && s_names[i] == name) return i;
    return -1;
}

int Room_First() { return g_RoomOrderCount > 0 ? g_RoomOrder[0] : -1; }
int Room_Last() { return g_RoomOrderCount > 0 ? g_RoomOrder[g_RoomOrderCount - 1] : -1; }

int Room_Next(int index) {
    if (g_RoomOrderCount < 2) return -1;
    for (int32_t i = g_RoomOrderCount - 2; i >= 0; --i)
        if (g_RoomOrder[i] == index) return g_RoomOrder[i + 1];
    return -1;
}

int Room_Previous(int index) {
    if (g_RoomOrderCount < 2) return -1;
    for (int32_t i = 1; i < g_RoomOrderCount; ++i)
        if (g_RoomOrder[i] == index) return g_RoomOrder[i - 1];
    return -1;
}

void Room_List(std::vector<int>& out) {
    for (int i = 0; i < Room_Number(); ++i)
        if (s_rooms[i] != nullptr) out.push_back(i);
}

// A live room is built from the same record as its definition, so the records
// are compared, not the rooms.
bool isFirstRoom(const CRoom* room) {
    const CRoom* first = Room_Data(Room_First());
    if (room == nullptr || first == nullptr) return false;
    return room == first || (room->m_pRoomRecord != nullptr && room->m_pRoomRecord == first->m_pRoomRecord);
}

int Room_Add() {
    char name[64];
    std::snprintf(name, sizeof name, "__newroom%d", static_cast<int>(s_names.size()));
    auto* room = new CRoom();
    room->CreateWADStorage();
    room->m_pName = ZZStrDup(name);
    s_rooms.push_back(room);
    s_names.emplace_back(name);
    return Room_Number() - 1;
}

int Room_Duplicate(int index) {
    CRoom* source = Room_Data(index);
    if (source == nullptr) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "__newroom%d", static_cast<int>(Room_Number()));
    auto* room = new CRoom();
    room->m_ownsStorage = true;
    room->Assign(source, false, false);
    room->m_pName = ZZStrDup(name);
    s_rooms.push_back(room);
    s_names.emplace_back(name);
    return Room_Number() - 1;
}

bool Room_Assign(int target, int source) {
    if (!Room_Exists(target) || !Room_Exists(source)) return false;
    // A room assigned to itself already holds its own definition.
    if (target == source) return true;
    // A definition holds no live instances: they would enter the id table now
    // and be copied a second time, beside those of the records, at room start.
    auto* room = new CRoom();
    room->Assign(s_rooms[source], false, false);
    room->m_pName = ZZStrDup(s_names[target].c_str());
    s_replaced.push_back(s_rooms[target]);
    s_rooms[target] = room;
    return true;
}

bool Room_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    uint32_t count = 0;
    if (size >= 4) std::memcpy(&count, payload, 4);
    if (size < 4 || count > (size - 4) / 4) {
        GameFile_Fail("ROOM: the list of rooms does not fit in the chunk");
        return false;
    }
    DeleteRooms();
    s_rooms.assign(count, nullptr);
    s_names.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        std::memcpy(&offset, payload + 4 + 4 * i, 4);
        if (offset == 0) continue;
        if (!WadRangeValid(offset, 4)) {
            GameFile_Fail("ROOM: room %u lies outside the game data", i);
            return false;
        }
        auto* room = new CRoom();
        s_rooms[i] = room;
        if (!room->LoadFromChunk(reinterpret_cast<ZZRoom*>(base + offset), base)) return false;
        s_names[i] = room->m_pName != nullptr ? room->m_pName : "";
    }
    // The cameras of the rooms' views keep their slots: new cameras go above them.
    g_CM.SetFirstFreeSlot(g_CM.CachedSlot());
    return true;
}

int32_t room_maxid = 100000;
int32_t room_maxtileid = 10000000;
int32_t* g_RoomOrder = nullptr;
int32_t g_RoomOrderCount = 0;

void Room_Set_maxid(int32_t id) { room_maxid = id; }
void Room_Set_maxtileid(int32_t id) { room_maxtileid = id; }

uint32_t Room_OrderPosition(int version) {
    if (version < 8) return 0x2C;
    if (version < 10) return 0x64;
    if (version == 10) return 0x68;
    if (version == 11) return 0x70;
    if (version == 12) return 0x78;
    if (version == 13) return 0x7C;
    return 0x80;
}

namespace {

void FreeRoomOrder() {
    if (g_RoomOrder != nullptr) MemoryManager::Free(g_RoomOrder);
    g_RoomOrder = nullptr;
    g_RoomOrderCount = 0;
}

}  // namespace

bool Room_LoadOrder(const uint8_t* header, int version) {
    const uint8_t* list = header + Room_OrderPosition(version);
    uint32_t count;
    std::memcpy(&count, list, 4);
    FreeRoomOrder();
    if (count == 0) return true;
    g_RoomOrder = static_cast<int32_t*>(MemoryManager::Alloc(static_cast<size_t>(count) * 4, __FILE__, __LINE__, false));
    if (g_RoomOrder == nullptr) return false;
    std::memcpy(g_RoomOrder, list + 4, static_cast<size_t>(count) * 4);
    g_RoomOrderCount = static_cast<int32_t>(count);
    return true;
}

void Room_Init() {
    DeleteRooms();
    FreeRoomOrder();
    Views_ResetDisplayState();
    g_DoneFirstRoomCreation = false;
}

bool Room_Prepare() { return true; }

void FINALIZE_Room_Main() {
    DeleteRooms();
    FreeRoomOrder();
    Room_FreeLoadedCreationCode();
    // Nothing may reach the rooms just deleted; the next run starts in none.
    Run_Room = nullptr;
    Current_Room = 0;
    room_maxid = 100000;
    room_maxtileid = 10000000;
    g_DoneFirstRoomCreation = false;
}

void Command_GotoRoom(int room, int /*transition*/) {
    if (New_Room == ROOM_ABORTGAME) {
        dbg_csol->Output("Unable to change room when exiting the game\n");
        return;
    }
    New_Room = room;
    Transition_Kind = 0;
    if (!Room_Exists(room)) {
        // Stop first: the error may travel to game code as an exception, and
        // the request must not stay pending for a room that is not there.
        New_Room = ROOM_ABORTGAME;
        ZZError("Unexisting room number: %d", room);
    }
}

namespace {
// The error report names what runs through this.
const bool kRoomNameInstalled = (g_EventStateNames.roomName = &Room_Name, true);
}  // namespace
