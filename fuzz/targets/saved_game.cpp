// Saved games read back: the first byte picks what the rest is read as.
//   0: a whole saved game queued and applied as at the start of a step;
//   1: one instance record into a blank instance;
//   2: one room record into a blank room that is not the current one;
//   3: a fresh save of the running game with the rest applied as patches
//      (pairs of a 16-bit offset and a byte), then loaded.
// A load that fails must leave the game as it was; one that succeeds must leave
// a game that saves again.
#include "fuzz_target.h"
#include "harness.h"

#include "core/gc.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "room/room.h"
#include "runner/game_save.h"
#include "vm/exception.h"

#include <vector>

namespace {

void Load(const std::vector<uint8_t>& bytes) {
    const int index = CreateBuffer(static_cast<int>(bytes.size()) + 1, eBuffer_Format_Grow, 1);
    IBuffer* b = GetIBuffer(index);
    if (b == nullptr) return;
    if (!bytes.empty()) b->WriteArray(eBuffer_U8, bytes.data(), static_cast<int>(bytes.size()));
    b->m_Size = static_cast<int32_t>(bytes.size());
    b->Seek(eBuffer_Start, 0);
    if (Command_LoadGame(index)) Check_LoadGameState();
    FreeIBuffer(index);
    const int again = CreateBuffer(1024, eBuffer_Format_Grow, 1);
    Command_SaveGame(again);
    FreeIBuffer(again);
}

void DropRoom(CRoom* room) {
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->m_Instflags |= INSTANCE_FLAG_MARKED;
    for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext)
        i->m_Instflags |= INSTANCE_FLAG_MARKED;
    delete room;
}

}  // namespace

VQ_FUZZ_TARGET(saved_game) {
    fuzz::EnsureRuntime();
    if (size == 0) return 0;
    const uint8_t mode = data[0] & 3;
    std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        if (mode == 0) {
            Load(bytes);
        } else if (mode == 1 || mode == 2) {
            IBuffer buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
            if (mode == 1) {
                auto* instance = new CInstance(0, 0, 0, g_DummyObjectIndex, false);
                instance->DeSerialise(&buffer, false);
                // With the collector on, an instance outside every room is the collector's to free.
                if (g_fGarbageCollection)
                    instance->DisconnectFromLists();
                else
                    delete instance;
            } else {
                auto* room = new CRoom();
                room->DeSerialise(&buffer, false);
                DropRoom(room);
            }
        } else {
            const int index = CreateBuffer(1024, eBuffer_Format_Grow, 1);
            IBuffer* b = GetIBuffer(index);
            Command_SaveGame(index);
            std::vector<uint8_t> save(b->m_pData, b->m_pData + b->m_Position);
            FreeIBuffer(index);
            for (size_t i = 0; i + 2 < bytes.size() && !save.empty(); i += 3) {
                const size_t at = (static_cast<size_t>(bytes[i]) | (static_cast<size_t>(bytes[i + 1]) << 8)) % save.size();
                save[at] = bytes[i + 2];
            }
            Load(save);
        }
    } catch (const ZZVQLException&) {
    }
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
