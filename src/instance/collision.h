// Collision domains, the per-domain collision trees, the two instance lists
// that feed them (boxes to recompute, instances to test for collision events),
// and the collision pass of the game step.
#pragma once

#include "instance/collision_tree.h"

#include <cstdint>
#include <vector>

class CInstance;
class ZZObjectBase;

constexpr int32_t kCollisionDomains = 3;
constexpr int32_t COLLISION_DOMAIN_ANY = 3;  // a filter value only

// An intrusive list of instances through one of their two collision links.
// Adding puts the instance at the front (unlinking it first when it is in).
class CCollisionInstanceList {
public:
    explicit CCollisionInstanceList(int link) : m_link(link) {}
    void AddFront(CInstance* instance);
    void Remove(CInstance* instance);
    bool Contains(const CInstance* instance) const;
    CInstance* First() const { return m_first; }
    CInstance* Next(const CInstance* instance) const;
    void clear();
    // Drops every entry without touching the instances (they are gone).
    void Forget() { m_first = m_last = nullptr; }
    bool empty() const { return m_first == nullptr; }
    // Front to back.
    std::vector<CInstance*> Contents() const;

private:
    CInstance* m_first = nullptr;
    CInstance* m_last = nullptr;
    int m_link;
};

// Instances whose box must be recomputed before the next use of the trees.
extern CCollisionInstanceList g_CollisionDirtyList;
// Instances to test for collision events in the next collision pass.
extern CCollisionInstanceList g_CollisionTestList;

// Instance flags that keep an instance out of tree building and query loops.
extern uint32_t g_CollisionTestFlags;
// Count of collision passes run.
extern uint32_t g_CollisionPassNumber;

// ---- domains ----
int32_t CollisionDomainOf(const CInstance* instance);
int32_t GetCollisionDomainForContext(const ZZObjectBase* context);
bool OnCollisionDomain(const ZZObjectBase* context, int32_t domain);
CCollisionTree* GetCollisionTreeForDomain(int32_t domain);

// The ordered rectangle of an instance's box.
CTreeRect CollisionRectOf(const CInstance* instance);

// ---- keeping the trees current (CollisionMarkDirty, CollisionUpdate and
// CollisionRemove are declared in instance_hooks.h) ----
void CollisionInsert(CInstance* instance);
bool CollisionIsRemoved(CInstance* instance);
void UpdateTree();
void RebuildTree(bool clearQueried);
void CleanCollisions();
void DeleteCollisionTrees();
void Runner_StartRollbackMultiplayerGame();
void Runner_EndRollbackMultiplayerGame();

// Locks a tree for a search; updates that arrive meanwhile wait on the dirty
// list for the next batch update.
struct CollisionTreeLock {
    explicit CollisionTreeLock(CCollisionTree* tree) : m_tree(tree), m_was(tree->m_locked) { tree->m_locked = true; }
    ~CollisionTreeLock() { m_tree->m_locked = m_was; }
    CollisionTreeLock(const CollisionTreeLock&) = delete;
    CollisionTreeLock& operator=(const CollisionTreeLock&) = delete;
    CCollisionTree* m_tree;
    bool m_was;
};

// ---- the collision pass ----
void HandleCollision();

// Shutdown: trees, lists, pass number and flags back to their start.
void Collision_Finalise();
