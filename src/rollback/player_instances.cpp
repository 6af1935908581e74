/*
 * Puts an instance into the current room for each player of a rollback game, and looks for
 * references that a saved state cannot keep. Create_Players finds the layer and calls
 * Create_Player for each id in playerInstances; that call makes the instance, stores its id, adds
 * the player variables and runs its creation events. Check_Dead_Refs walks the variables of
 * persistent instances, through structs and arrays, and prints a warning for a reference whose id
 * it does not find.
 */
#include "rollback/player_instances.h"

#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/variable_names.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/state_buffer.h"
#include "vm/event_state.h"

#include <string>

namespace Rollback {

void Create_Players() {
    MultiplayerVars& m = multiplayerVars;
    dbg_csol->Output("Creating %d player objects in room.\n", static_cast<int32_t>(m.playerInstances.size()));
    const char* layerName = m.playerLayer.empty() ? "Instances" : m.playerLayer.c_str();
    CLayer* layer = Run_Room != nullptr ? CLayerManager::GetLayerFromName(Run_Room, layerName) : nullptr;
    if (layer == nullptr) {
        ZZError("Could not get the layer to create players. You should pass layer name to the "
                "rollback_define_player function or create Instances layer.");
        return;
    }
    // The ids are copied first, in ascending order, because Create_Player writes to
    // playerInstances and runs object events, which could change the map during the loop.
    std::vector<int32_t> players;
    for (const auto& [player, instance] : m.playerInstances) players.push_back(player);
    for (int32_t player : players) Create_Player(layer, player);
}

void Create_Player(CLayer* layer, int32_t playerId) {
    MultiplayerVars& m = multiplayerVars;
    dbg_csol->Output("Creating player object for player %d.\n", playerId);
    // With -1 no player object is set, so none is made here and the game has to create its own.
    if (m.playerObject == -1) {
        dbg_csol->Output(
            "If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return;
    }
    if (!Object_Exists(m.playerObject)) {
        dbg_csol->Output("Could not find the provided player object: %d.\n", m.playerObject);
        return;
    }
    if (Run_Room == nullptr) return;
    CInstance* in = Run_Room->AddInstance(0, 0, layer, m.playerObject);
    if (in == nullptr) return;
    if ((in->m_Instflags & INSTANCE_FLAG_MANAGED) == 0) {
        ZZError("Player objects must be managed when running multiplayer games.");
        return;
    }
    m.playerInstances[playerId] = in->m_ID;
    auto info = m.playerInfo.find(playerId);
    std::string name;
    if (info != m.playerInfo.end()) {
        name = info->second.name;
    } else if (m.playerCount == 1 || m.sessionType == kSessionSyncTest) {
        name = "local player " + std::to_string(playerId);
    } else {
        ZZError("Failed to get user info for player_id %d.", playerId);
        return;
    }
    // Stands in for a missing record in a local game: sprite -1, empty texts and the type "User".
    const PlayerInfo none{};
    const PlayerInfo& pi = info != m.playerInfo.end() ? info->second : none;
    in->Add("player_name", name.c_str(), VARFLAG_DEFAULT);
    in->Add("player_id", playerId, VARFLAG_DEFAULT);
    in->Add("player_local", playerId == m.localPlayerId, VARFLAG_DEFAULT);
    in->Add("player_avatar_url", pi.avatarUrl.c_str(), VARFLAG_DEFAULT);
    in->Add("player_avatar_sprite", pi.avatarSprite, VARFLAG_DEFAULT);
    in->Add("player_type", pi.guest ? "Guest" : "User", VARFLAG_DEFAULT);
    in->Add("player_user_id", pi.userId.c_str(), VARFLAG_DEFAULT);
    RValue prefs{};
    prefs.kind = VALUE_UNDEFINED;
    auto p = m.otherPrefs.find(playerId);
    if (p != m.otherPrefs.end()) DecodePrefs(p->second, prefs);
    in->Add("player_prefs", prefs, VARFLAG_DEFAULT);
    FREE_RValue(&prefs);
    // Run after the player variables are added and the id is stored, so both events can read them;
    // the created flag is set between the two.
    Perform_Event(in, in, EVENT_PRE_CREATE, 0);
    in->m_Instflags |= INSTANCE_FLAG_CREATED;
    Perform_Event(in, in, EVENT_CREATE, 0);
}

DeadRefsCheckContext::DeadRefsCheckContext(const std::vector<CInstance*>& instances) {
    for (CInstance* i : instances) m_ids.insert(i->m_ID);
}

void DeadRefsCheckContext::CheckInstance(CInstance* instance) {
    if (instance->m_yyvarsMap == nullptr) return;
    for (auto& e : *instance->m_yyvarsMap)
        if (e.m_value != nullptr && (e.m_value->kind & KIND_MASK) != VALUE_UNSET)
            CheckRValue(instance, e.m_key, *e.m_value);
}

// Follows a value down to the references inside it. The owner stays the same instance throughout.
// The slot gives the name in the warning: inside a struct it is the member's own, while array
// elements keep the slot of the variable holding the array.
void DeadRefsCheckContext::CheckRValue(ZZObjectBase* owner, int32_t slot, const RValue& v) {
    switch (v.kind & KIND_MASK) {
        case VALUE_REF: {
            // Only the low 32 bits are compared with the instance ids: 0x1000186A1 gives 0x186A1,
            // which is 100001.
            const int32_t low = static_cast<int32_t>(static_cast<uint64_t>(v.v64) & 0xFFFFFFFFu);
            if (m_ids.count(low) == 0) {
                const char* name = Code_Variable_Find_Name(-1, slot);
                // Only a warning; the value itself is left as it is.
                dbg_csol->Output(
                    "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused "
                    "by creating the object in a different room. This reference will be replaced with 'undefined' "
                    "in Rollback state.\n",
                    name != nullptr ? name : "<unknown>");
            }
            break;
        }
        case VALUE_OBJECT: {
            ZZObjectBase* obj = v.pObj;
            // Instances are not entered, and a struct met before is skipped. The visited set lasts
            // as long as the context, so a struct shared by two instances is walked once.
            if (obj == nullptr || obj->m_kind == OBJECT_KIND_INSTANCE || obj == owner || m_visited.count(obj) != 0)
                break;
            // Marked before its members are walked; otherwise a struct that holds itself would
            // recurse without end.
            m_visited.insert(obj);
            if (obj->m_yyvarsMap == nullptr) break;
            for (auto& e : *obj->m_yyvarsMap)
                if (e.m_value != nullptr && (e.m_value->kind & KIND_MASK) != VALUE_UNSET)
                    CheckRValue(owner, e.m_key, *e.m_value);
            break;
        }
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* arr = v.pRefArray;
            if (arr == nullptr || arr->m_pHolder == owner || m_visited.count(arr->m_pHolder) != 0) break;
            m_visited.insert(arr->m_pHolder);
            if (arr->m_Array == nullptr) break;
            for (int32_t i = 0; i < arr->m_length; ++i) CheckRValue(owner, slot, arr->m_Array[i]);
            break;
        }
        default:
            break;
    }
}

void Check_Dead_Refs() {
    // The ids come from all the saved instances, but only the persistent ones are walked, since
    // those can carry a reference over from another room.
    const std::vector<CInstance*> instances = SavedInstances();
    DeadRefsCheckContext context(instances);
    for (CInstance* i : instances)
        if ((i->m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0) context.CheckInstance(i);
}

}  // namespace Rollback
