#include "room/room_table.h"

int32_t Current_Room = 0;

// No rooms are loaded in this build of the runtime, so every index names nothing.
const char* Room_Name(int /*index*/) { return "<undefined>"; }

#include "core/memory_manager.h"

#include <cstring>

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

// Rooms are built with the room loader; until then the table is empty and only
// the play order is kept.
void Room_Init() { FreeRoomOrder(); }
bool Room_Prepare() { return true; }
void FINALIZE_Room_Main() { FreeRoomOrder(); }
