/*
 * Keeps instance rectangles in a balanced tree whose parents hold the cover of each child, so that
 * a search can skip whole branches. Insertion walks down to the wanted level and adds the entry
 * there; a full node splits, and the new sibling travels back up until a parent has room or the
 * root grows a level. Removal takes the leaf entry out, shrinks covers on the way up, and
 * reinserts what is left of nodes that fell below the minimum. The searches are free functions
 * that recurse from a given node and pass leaf instances to a callback.
 */
#include "instance/collision_tree.h"

#include <algorithm>

namespace {

float Area(const CTreeRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

CTreeRect Combine(const CTreeRect& a, const CTreeRect& b) {
    return CTreeRect{std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx),
                     std::max(a.maxy, b.maxy)};
}

// The entry whose rectangle grows least to take rect; then the smaller area;
// then the earlier entry.
int PickBranch(const CTreeRect& rect, const CTreeNode* node) {
    int best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (int i = 0; i < node->count; ++i) {
        const float area = Area(node->entries[i].rect);
        const float increase = Area(Combine(rect, node->entries[i].rect)) - area;
        // The first entry sets the marks to beat. For a rectangle inside both a 10 by 10 and a 4
        // by 4 entry, both increases are 0, so the smaller area, 16 against 100, wins.
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace

CTreeRect TreeNodeCover(const CTreeNode* node) {
    // Starts from the first entry, because a default rectangle would stretch the cover to the
    // origin. An empty node yields the all-zero rectangle.
    CTreeRect cover = node->count > 0 ? node->entries[0].rect : CTreeRect{};
    for (int i = 1; i < node->count; ++i) cover = Combine(cover, node->entries[i].rect);
    return cover;
}

CCollisionTree::CCollisionTree() {
    m_root = AllocNode();
    // A node from the pool has level -1, so the root must be made a leaf before the first
    // insertion.
    m_root->level = 0;
}

CCollisionTree::~CCollisionTree() {
    // Nodes are released by block, whether in the tree or on the free list. The instances are not
    // touched.
    for (CTreeNode* block : m_blocks) delete[] block;
}

CTreeNode* CCollisionTree::AllocNode() {
    CTreeNode* node;
    if (m_freeList != nullptr) {
        node = m_freeList;
        // The link must be read before the reset below clears it.
        m_freeList = node->entries[0].child;
    } else {
        // The counter starts at the block size, so the very first request allocates a block.
        if (m_usedInNewest == kBlockNodes) {
            m_blocks.push_back(new CTreeNode[kBlockNodes]);
            m_usedInNewest = 0;
        }
        node = &m_blocks.back()[m_usedInNewest++];
    }
    *node = CTreeNode{};
    ++m_nodesInUse;
    return node;
}

void CCollisionTree::FreeNode(CTreeNode* node) {
    node->entries[0].child = m_freeList;  // the free list runs through the released nodes
    m_freeList = node;
    --m_nodesInUse;
}

CTreeRect CCollisionTree::RootCover() const { return TreeNodeCover(m_root); }

void CCollisionTree::CollectAll(std::vector<CInstance*>& out) const {
    std::vector<const CTreeNode*> stack{m_root};
    while (!stack.empty()) {
        const CTreeNode* node = stack.back();
        stack.pop_back();
        // Going backwards puts the first child on top of the stack, so subtrees are visited first
        // to last; instances within one leaf come out last to first.
        for (int i = node->count - 1; i >= 0; --i) {
            if (node->level > 0)
                stack.push_back(node->entries[i].child);
            else
                out.push_back(node->entries[i].instance);
        }
    }
}

// ---- insertion ----

void CCollisionTree::Insert(const CTreeRect& rect, CInstance* instance, int level) {
    CTreeEntry entry;
    entry.rect = rect;
    entry.instance = instance;
    InsertRec(entry, m_root, nullptr, level);
}

// Internal form for subtrees: the entry carries its child.
bool CCollisionTree::InsertRec(const CTreeEntry& entry, CTreeNode* node, CTreeNode** newNode, int level) {
    // A null newNode marks the outermost call. The nested call passes a sibling pointer, so it
    // skips this block and does the real work. Below the top, true means that node was split and
    // *newNode holds the other half.
    if (node == m_root && newNode == nullptr) {
        // The top of an insertion: grow a new root when the old one splits.
        CTreeNode* sibling = nullptr;
        if (InsertRec(entry, node, &sibling, level)) {
            CTreeNode* root = AllocNode();
            root->level = m_root->level + 1;
            CTreeEntry a;
            a.rect = TreeNodeCover(m_root);
            a.child = m_root;
            CTreeEntry b;
            b.rect = TreeNodeCover(sibling);
            b.child = sibling;
            // The new root is empty, so neither call can split and the null newNode is not written
            // through.
            AddBranch(a, root, nullptr);
            AddBranch(b, root, nullptr);
            m_root = root;
            return true;
        }
        return false;
    }
    if (node->level > level) {
        const int i = PickBranch(entry.rect, node);
        CTreeNode* split = nullptr;
        if (!InsertRec(entry, node->entries[i].child, &split, level)) {
            // Without a split the child only gained this entry, so widening its rectangle is
            // enough.
            node->entries[i].rect = Combine(entry.rect, node->entries[i].rect);
            return false;
        }
        // The split moved some entries to the sibling, so the old rectangle may be too large and
        // is computed afresh.
        node->entries[i].rect = TreeNodeCover(node->entries[i].child);
        CTreeEntry branch;
        branch.rect = TreeNodeCover(split);
        branch.child = split;
        return AddBranch(branch, node, newNode);
    }
    return AddBranch(entry, node, newNode);
}

bool CCollisionTree::AddBranch(const CTreeEntry& entry, CTreeNode* node, CTreeNode** newNode) {
    if (node->count < CTreeNode::kMaxEntries) {
        node->entries[node->count++] = entry;
        return false;
    }
    SplitNode(node, entry, newNode);
    return true;
}

// Quadratic split of a full node and one more entry into node and *newNode.
void CCollisionTree::SplitNode(CTreeNode* node, const CTreeEntry& entry, CTreeNode** newNode) {
    constexpr int kTotal = CTreeNode::kMaxEntries + 1;
    constexpr int kMin = CTreeNode::kMinEntries;
    // Works on a copy of the seven entries, since node itself is refilled at the end.
    CTreeEntry all[kTotal];
    for (int i = 0; i < CTreeNode::kMaxEntries; ++i) all[i] = node->entries[i];
    all[CTreeNode::kMaxEntries] = entry;
    const int level = node->level;

    float area[kTotal];
    for (int i = 0; i < kTotal; ++i) area[i] = Area(all[i].rect);

    // Seeds: the pair that wastes the most.
    int seed0 = 0, seed1 = 1;
    float worst = 0;
    // Overlapping pairs waste a negative amount: two identical 2 by 2 boxes give 4 - 4 - 4 = -4.
    // The flag lets such a pair become the first candidate.
    bool first = true;
    for (int i = 0; i < kTotal - 1; ++i)
        for (int j = i + 1; j < kTotal; ++j) {
            const float waste = Area(Combine(all[i].rect, all[j].rect)) - area[i] - area[j];
            if (first || waste > worst) {
                worst = waste;
                seed0 = i;
                seed1 = j;
                first = false;
            }
        }

    int group[kTotal];
    std::fill(group, group + kTotal, -1);
    int count[2] = {0, 0};
    CTreeRect cover[2];
    float coverArea[2];
    auto classify = [&](int i, int g) {
        if (count[g] == 0)
            cover[g] = all[i].rect;
        else
            cover[g] = Combine(all[i].rect, cover[g]);
        coverArea[g] = Area(cover[g]);
        group[i] = g;
        ++count[g];
    };
    classify(seed0, 0);
    classify(seed1, 1);

    // Stops once a group holds 5 of the 7 entries, because the other then needs the rest to reach
    // the minimum of 2.
    while (count[0] + count[1] < kTotal && count[0] < kTotal - kMin && count[1] < kTotal - kMin) {
        float biggest = -1;
        int chosen = -1, better = 0;
        for (int i = 0; i < kTotal; ++i) {
            if (group[i] != -1) continue;
            const float growth0 = Area(Combine(all[i].rect, cover[0])) - coverArea[0];
            const float growth1 = Area(Combine(all[i].rect, cover[1])) - coverArea[1];
            // The entry with the strongest preference goes next: growths of 3 and 10 give a
            // difference of 7 in favour of group 0. On equal differences, the entry whose
            // preferred group is smaller wins.
            float diff = growth1 - growth0;
            int g = 0;
            if (diff < 0) {
                diff = -diff;
                g = 1;
            }
            if (diff > biggest) {
                biggest = diff;
                chosen = i;
                better = g;
            } else if (diff == biggest && count[g] < count[better]) {
                chosen = i;
                better = g;
            }
        }
        classify(chosen, better);
    }
    if (count[0] + count[1] < kTotal) {
        const int g = count[0] >= kTotal - kMin ? 1 : 0;
        for (int i = 0; i < kTotal; ++i)
            if (group[i] == -1) classify(i, g);
    }

    CTreeNode* sibling = AllocNode();
    node->count = 0;
    node->level = level;
    sibling->level = level;
    for (int i = 0; i < kTotal; ++i) {
        CTreeNode* target = group[i] == 0 ? node : sibling;
        target->entries[target->count++] = all[i];
    }
    *newNode = sibling;
}

// ---- removal ----

bool CCollisionTree::Remove(const CTreeRect& rect, CInstance* instance) {
    std::vector<CTreeNode*> reinsert;
    if (!RemoveRec(rect, instance, m_root, reinsert)) return true;
    for (CTreeNode* node : reinsert) {
        // Entries go back at the level of their old node, so leaf entries land in leaves and
        // subtrees keep their depth. The node is freed afterwards, as freeing overwrites its first
        // child pointer.
        for (int i = 0; i < node->count; ++i) InsertRec(node->entries[i], m_root, nullptr, node->level);
        FreeNode(node);
    }
    // An inner root with one child adds a level for nothing. This waits until after reinsertion,
    // which needs the old height and may give the root more entries.
    while (m_root->level > 0 && m_root->count == 1) {
        CTreeNode* old = m_root;
        m_root = old->entries[0].child;
        FreeNode(old);
    }
    return false;
}

bool CCollisionTree::RemoveAnywhere(const CTreeRect& rect, CInstance* instance) {
    // Remove returns true on a miss, hence the negations. The second attempt runs only after a
    // miss, which left the tree unchanged.
    return !Remove(rect, instance) || !Remove(RootCover(), instance);
}

// True when found and removed below node.
bool CCollisionTree::RemoveRec(const CTreeRect& rect, CInstance* instance, CTreeNode* node,
                               std::vector<CTreeNode*>& reinsert) {
    if (node->level > 0) {
        for (int i = 0; i < node->count; ++i) {
            CTreeEntry& e = node->entries[i];
            if (!TreeRectsOverlap(rect, e.rect)) continue;
            // Sibling rectangles may overlap, so a miss in one branch moves on to the next.
            if (!RemoveRec(rect, instance, e.child, reinsert)) continue;
            if (e.child->count >= CTreeNode::kMinEntries) {
                e.rect = TreeNodeCover(e.child);
            } else {
                // The child is saved before its entry is overwritten by the last one. With a
                // minimum of 2, such a node has one entry left.
                reinsert.push_back(e.child);
                node->entries[i] = node->entries[--node->count];
            }
            return true;
        }
        return false;
    }
    for (int i = 0; i < node->count; ++i) {
        // Leaves compare the instance alone; the rectangle just steers the descent.
        if (node->entries[i].instance == instance) {
            node->entries[i] = node->entries[--node->count];
            return true;
        }
    }
    return false;
}

// ---- searches ----

bool CollisionTreeSearch(CCollisionTree* tree, CTreeNode* node, const CTreeRect& rect, int* count,
                         CollisionTreeCallback callback, void* context) {
    // Entries are read in place, so the callback must not insert into or remove from the tree. An
    // instance that stops the search has already been counted.
    for (int i = 0; i < node->count; ++i) {
        const CTreeEntry& e = node->entries[i];
        if (!TreeRectsOverlap(rect, e.rect)) continue;
        if (node->level > 0) {
            if (!CollisionTreeSearch(tree, e.child, rect, count, callback, context)) return false;
        } else {
            if (count != nullptr) ++*count;
            if (callback != nullptr && !callback(e.instance, context)) return false;
        }
    }
    return true;
}

bool TreeLineMeetsRect(float x1, float y1, float x2, float y2, const CTreeRect& r) {
    // Needs x1 <= x2. The maximum edges reach one unit further: with maxx 10, a segment starting
    // at 10.5 passes this check and one starting at 11 does not.
    if (x1 >= r.maxx + 1 || x2 < r.minx || std::min(y1, y2) >= r.maxy + 1 || std::max(y1, y2) < r.miny) return false;
    float xa = x1, ya = y1;
    if (x1 < r.minx) {
        // Moves the start to the left edge. The check above ensured x2 >= minx, so x2 - x1 is
        // positive here.
        ya = y1 + (y2 - y1) * (r.minx - x1) / (x2 - x1);
        xa = r.minx;
    }
    float yb = y2;
    if (x2 > r.maxx) yb = y2 + (r.maxx - x2) * (y2 - ya) / (x2 - xa);
    // Rejects when both clipped ends lie on the same side. From (0, 0) to (10, 10) against x 4 to
    // 6, y 0 to 3, the ends become y 4 and 6, both at or past 3 + 1, though the bounding boxes
    // overlap.
    if (ya < r.miny && yb < r.miny) return false;
    if (ya >= r.maxy + 1 && yb >= r.maxy + 1) return false;
    return true;
}

bool CollisionTreeSearchLine(CCollisionTree* tree, CTreeNode* node, float x1, float y1, float dx, float dy,
                             int* count, CollisionTreeCallback callback, void* context) {
    // A negative dx would put the right end first: going from x 10 to 0, a box at 5 to 6 would be
    // rejected because x2 is below its minx.
    const float x2 = x1 + dx, y2 = y1 + dy;
    for (int i = 0; i < node->count; ++i) {
        const CTreeEntry& e = node->entries[i];
        if (!TreeLineMeetsRect(x1, y1, x2, y2, e.rect)) continue;
        if (node->level > 0) {
            if (!CollisionTreeSearchLine(tree, e.child, x1, y1, dx, dy, count, callback, context)) return false;
        } else {
            if (count != nullptr) ++*count;
            if (callback != nullptr && !callback(e.instance, context)) return false;
        }
    }
    return true;
}
