// Rollback states and values as they come back from a session or a peer. The
// first byte picks the reader: 0 a state loaded without an instance-id record,
// 1 a state with a record (the next byte gives its id count, the ids follow),
// 2 a single encoded value (player preferences), 3 a compressed state, 4 the
// state summary and difference report of the two halves.
#include "fuzz_target.h"
#include "harness.h"

#include "core/value.h"
#include "instance/instance.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/session_listener.h"
#include "rollback/state_buffer.h"
#include "rollback/state_diff.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/room_transitions.h"
#include "sequence/curve_objects.h"
#include "vm/event_state.h"
#include "vm/exception.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// The kept runtime runs no frames between inputs, so what a running game clears
// every step stays: instances a load destroyed stay on the room's list marked,
// instances it made of objects that the game does not manage outlive every later
// load, and curves it made keep their slots. Left alone, the room and the curve
// table grow from input to input until one input takes longer than the fuzzer
// waits. Each input therefore ends with the room it started in, without the
// instances it added, and with the curve table it found.
class RoomKeeper {
public:
    RoomKeeper() : m_room(Current_Room), m_curves(g_AnimCurveManager.m_slots) {
        if (Run_Room == nullptr) return;
        for (CInstanceList* list : {&Run_Room->m_Active, &Run_Room->m_Deactive})
            for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) m_instances.insert(i);
    }
    // Game code that a room change runs may raise a script error: the caller catches it.
    void Restore() {
        const bool switched = Current_Room != m_room;
        if (Run_Room != nullptr) {
            for (CInstanceList* list : {&Run_Room->m_Active, &Run_Room->m_Deactive})
                for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
                    if ((i->m_Instflags & INSTANCE_FLAG_MARKED) != 0 || (!switched && m_instances.count(i) != 0))
                        continue;
                    i->m_Instflags |= INSTANCE_FLAG_MARKED;
                    ++CInstance::ms_markedCount;
                }
            Run_Room->RemoveMarked(false);
        }
        if (switched) SwitchRoom(m_room);
        for (CAnimCurve* c : std::vector<CAnimCurve*>(g_AnimCurveManager.m_slots))
            if (c != nullptr && std::find(m_curves.begin(), m_curves.end(), c) == m_curves.end())
                g_AnimCurveManager.FreeCurve(c);
    }

private:
    int32_t m_room;
    std::vector<CAnimCurve*> m_curves;
    std::unordered_set<CInstance*> m_instances;
};

void LoadWithRecord(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const size_t ids = data[0] % 5;
    const size_t recordBytes = 4 * (ids + 1);
    if (size < 1 + ids * 4) return;
    std::vector<uint8_t> record(recordBytes);
    const int32_t n = static_cast<int32_t>(ids);
    std::memcpy(record.data(), &n, 4);
    if (ids > 0) std::memcpy(record.data() + 4, data + 1, ids * 4);
    const uint8_t* state = data + 1 + ids * 4;
    const size_t stateSize = size - 1 - ids * 4;
    Rollback::LoadGameState(state, static_cast<int32_t>(stateSize), record.data(), static_cast<int32_t>(recordBytes));
}

}  // namespace

VQ_FUZZ_TARGET(rollback_state) {
    if (size < 1) return 0;
    fuzz::EnsureRuntime();
    const uint8_t mode = data[0] % 5;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    RoomKeeper keeper;
    try {
        switch (mode) {
            case 0:
                Rollback::LoadGameState(body, static_cast<int32_t>(n), nullptr, 0);
                break;
            case 1:
                LoadWithRecord(body, n);
                break;
            case 2: {
                RValue v{};
                if (Rollback::DecodeValue(body, n, v)) FREE_RValue(&v);
                break;
            }
            case 3: {
                std::vector<uint8_t> out;
                Rollback::DecompressState(body, static_cast<int32_t>(n), out);
                break;
            }
            default: {
                const size_t half = n / 2;
                Rollback::log_game_state_summary(body, static_cast<int32_t>(half));
                Rollback::DumpDiff diff;
                diff.Show(body, static_cast<int32_t>(half), body + half, static_cast<int32_t>(n - half));
                break;
            }
        }
    } catch (const ZZVQLException&) {
    }
    try {
        keeper.Restore();
    } catch (const ZZVQLException&) {
    }
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
