// Player instances of a rollback game, and the check for references to
// instances that a saved state cannot hold.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class CInstance;
class CLayer;
class ZZObjectBase;

namespace Rollback {

void Create_Players();
void Create_Player(CLayer* layer, int32_t playerId);
void Check_Dead_Refs();

class DeadRefsCheckContext {
public:
    explicit DeadRefsCheckContext(const std::vector<CInstance*>& instances);
    void CheckInstance(CInstance* instance);
    void CheckRValue(ZZObjectBase* owner, int32_t slot, const RValue& value);

private:
    std::unordered_set<const void*> m_visited;
    std::unordered_set<int32_t> m_ids;
};

}  // namespace Rollback
