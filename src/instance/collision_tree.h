// The collision tree: an R-tree of instance bounding boxes (at most 6 entries a
// node, at least 2 after a split, quadratic split), one per collision domain.
// Nodes come from a pool of 1,024-node blocks and are recycled through a free
// list; blocks go only with the tree.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// An ordered rectangle: min <= max on both axes.
struct CTreeRect {
    float minx = 0, miny = 0, maxx = 0, maxy = 0;
};

// Inclusive edges: touching rectangles overlap.
inline bool TreeRectsOverlap(const CTreeRect& a, const CTreeRect& b) {
    return !(a.minx > b.maxx || b.minx > a.maxx || a.miny > b.maxy || b.miny > a.maxy);
}

struct CTreeNode;

struct CTreeEntry {
    CTreeRect rect;
    CTreeNode* child = nullptr;      // inner nodes
    CInstance* instance = nullptr;   // leaves
};

struct CTreeNode {
    static constexpr int kMaxEntries = 6;
    static constexpr int kMinEntries = 2;
    int32_t count = 0;
    int32_t level = -1;  // 0 for a leaf; -1 while freshly taken from the pool
    CTreeEntry entries[kMaxEntries];
};

class CCollisionTree {
public:
    static constexpr int kBlockNodes = 1024;

    CCollisionTree();
    virtual ~CCollisionTree();
    CCollisionTree(const CCollisionTree&) = delete;
    CCollisionTree& operator=(const CCollisionTree&) = delete;

    // Adds a leaf entry (level 0), or an entry for a subtree at its level.
    void Insert(const CTreeRect& rect, CInstance* instance, int level = 0);
    // Takes the leaf entry of the instance out, looking only under rect; true
    // when it was NOT found (nothing changed then).
    bool Remove(const CTreeRect& rect, CInstance* instance);
    // Remove, retried under the root's cover when the rectangle missed it; false
    // when the instance is not in the tree at all.
    bool RemoveAnywhere(const CTreeRect& rect, CInstance* instance);

    CTreeNode* Root() const { return m_root; }
    int RootLevel() const { return m_root->level; }
    // The cover of the root's entries (everything in the tree).
    CTreeRect RootCover() const;
    // Every leaf instance, in tree order (tests and tree rebuilding).
    void CollectAll(std::vector<CInstance*>& out) const;
    // Nodes in use and blocks allocated (tests).
    int NodesInUse() const { return m_nodesInUse; }
    int Blocks() const { return static_cast<int>(m_blocks.size()); }

    bool m_locked = false;

private:
    CTreeNode* AllocNode();
    void FreeNode(CTreeNode* node);
    bool InsertRec(const CTreeEntry& entry, CTreeNode* node, CTreeNode** newNode, int level);
    bool AddBranch(const CTreeEntry& entry, CTreeNode* node, CTreeNode** newNode);
    void SplitNode(CTreeNode* node, const CTreeEntry& entry, CTreeNode** newNode);
    bool RemoveRec(const CTreeRect& rect, CInstance* instance, CTreeNode* node, std::vector<CTreeNode*>& reinsert);

    std::vector<CTreeNode*> m_blocks;
    int m_usedInNewest = kBlockNodes;
    CTreeNode* m_freeList = nullptr;
    int m_nodesInUse = 0;
    CTreeNode* m_root = nullptr;
};

// The cover of a node's entries.
CTreeRect TreeNodeCover(const CTreeNode* node);

// Called for each leaf instance found; returning false stops the search.
using CollisionTreeCallback = bool (*)(CInstance* instance, void* context);

// Every leaf entry overlapping rect: counts it (when count is given) and calls
// the callback (when given). False when the callback stopped the search.
bool CollisionTreeSearch(CCollisionTree* tree, CTreeNode* node, const CTreeRect& rect, int* count,
                         CollisionTreeCallback callback, void* context);
// The same for a segment from (x1, y1) by (dx, dy), dx >= 0.
bool CollisionTreeSearchLine(CCollisionTree* tree, CTreeNode* node, float x1, float y1, float dx, float dy,
                             int* count, CollisionTreeCallback callback, void* context);
// Whether the segment test of the line search accepts an entry's rectangle.
bool TreeLineMeetsRect(float x1, float y1, float x2, float y2, const CTreeRect& r);
