// The collision R-tree against brute force: random boxes inserted, moved and
// removed, then point, rectangle and line queries compared over many seeded
// rounds, with the node invariants checked along the way.
#include "instance/collision_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Opaque instance handles: the tree never looks behind them.
CInstance* Handle(int i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

// Returning true tells the search to carry on, so a walk with this callback gathers each hit. The
// context must point to a vector of handles.
bool CollectCallback(CInstance* instance, void* context) {
    static_cast<std::vector<CInstance*>*>(context)->push_back(instance);
    return true;
}

// A full search must return true, and its count must equal the number of callback calls.
// Duplicates are checked on the vector's size, because the returned set would hide them. A set
// also makes the result independent of the order of the walk.
std::set<CInstance*> Search(CCollisionTree& tree, const CTreeRect& r) {
    std::vector<CInstance*> found;
    int count = 0;
    EXPECT_TRUE(CollisionTreeSearch(&tree, tree.Root(), r, &count, CollectCallback, &found));
    EXPECT_EQ(count, static_cast<int>(found.size()));
    std::set<CInstance*> unique(found.begin(), found.end());
    EXPECT_EQ(unique.size(), found.size()) << "an entry was reported twice";
    return unique;
}

std::set<CInstance*> SearchLine(CCollisionTree& tree, float x1, float y1, float x2, float y2) {
    // The search takes a start point and extents, with the left end first. A line from (10,0) to
    // (4,6) becomes start (4,6) with extents 6 and -6, so the y extent can still be negative.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    std::vector<CInstance*> found;
    CollisionTreeSearchLine(&tree, tree.Root(), x1, y1, x2 - x1, y2 - y1, nullptr, CollectCallback, &found);
    return {found.begin(), found.end()};
}

// Walks the tree: levels fall by one, fill stays within 2..6 below the root,
// every entry lies inside its parent's rectangle. Returns the leaf count.
int CheckNode(const CTreeNode* node, int level, bool root, const CTreeRect* parent) {
    EXPECT_EQ(node->level, level);
    EXPECT_LE(node->count, CTreeNode::kMaxEntries);
    // The root is exempt from the minimum because a small tree can hold one entry or none.
    if (!root) {
        EXPECT_GE(node->count, CTreeNode::kMinEntries);
    }
    int leaves = 0;
    for (int i = 0; i < node->count; ++i) {
        const CTreeRect& r = node->entries[i].rect;
        if (parent != nullptr) {
            EXPECT_LE(parent->minx, r.minx);
            EXPECT_LE(parent->miny, r.miny);
            EXPECT_GE(parent->maxx, r.maxx);
            EXPECT_GE(parent->maxy, r.maxy);
        }
        // A child is checked against the rectangle stored in its parent's entry, not one
        // recomputed from its contents, so a cover left too small after an edit shows up here. At
        // level 0 each entry counts as one leaf.
        leaves += level > 0 ? CheckNode(node->entries[i].child, level - 1, false, &r) : 1;
    }
    return leaves;
}

CTreeRect RandomBox(std::mt19937& rng) {
    std::uniform_real_distribution<float> pos(-200.0f, 1000.0f), size(0.0f, 80.0f);
    // Whole-number coordinates make shared edges likely, and a size below 1 floors to 0, which
    // gives boxes with no width or height.
    const float x = std::floor(pos(rng)), y = std::floor(pos(rng));
    return CTreeRect{x, y, x + std::floor(size(rng)), y + std::floor(size(rng))};
}

}  // namespace

TEST(CollisionTreeTest, RandomEditsGiveTheBruteForceAnswers) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        CCollisionTree tree;
        std::map<int, CTreeRect> boxes;
        // Ids are not reused within a seed, so a handle left behind by a failed removal cannot be
        // mistaken for a newer box.
        int next = 0;
        for (int round = 0; round < 400; ++round) {
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            // Half the rolls insert, 5 to 7 move a box and 8 or 9 erase one, so the tree tends to
            // grow while still shrinking at times. Below four boxes the round inserts whatever the
            // roll.
            if (op < 5 || boxes.size() < 4) {
                const CTreeRect r = RandomBox(rng);
                boxes[next] = r;
                tree.Insert(r, Handle(next++));
            } else {
                auto it = boxes.begin();
                std::advance(it, std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng));
                // Remove returns false when it finds the entry. It needs the rectangle the box was
                // inserted with, so this runs before a move overwrites it.
                ASSERT_FALSE(tree.Remove(it->second, Handle(it->first)));
                if (op < 8) {  // moved
                    it->second = RandomBox(rng);
                    tree.Insert(it->second, Handle(it->first));
                } else {
                    boxes.erase(it);
                }
            }
            if (round % 10 != 0) continue;
            ASSERT_EQ(CheckNode(tree.Root(), tree.RootLevel(), true, nullptr), static_cast<int>(boxes.size()));
            const CTreeRect q = RandomBox(rng);
            // A point query is a rectangle with no extent.
            const CTreeRect point{q.minx, q.miny, q.minx, q.miny};
            std::uniform_real_distribution<float> pos(-250.0f, 1050.0f);
            const float lx1 = pos(rng), ly1 = pos(rng), lx2 = pos(rng), ly2 = pos(rng);
            std::set<CInstance*> wantRect, wantPoint, wantLine;
            for (const auto& [id, r] : boxes) {
                if (TreeRectsOverlap(r, q)) wantRect.insert(Handle(id));
                if (TreeRectsOverlap(r, point)) wantPoint.insert(Handle(id));
                // The reference test also wants the left end first, and both y values must swap
                // along with their x values.
                const bool ordered = lx1 <= lx2;
                if (TreeLineMeetsRect(ordered ? lx1 : lx2, ordered ? ly1 : ly2, ordered ? lx2 : lx1,
                                      ordered ? ly2 : ly1, r))
                    wantLine.insert(Handle(id));
            }
            ASSERT_EQ(Search(tree, q), wantRect);
            ASSERT_EQ(Search(tree, point), wantPoint);
            ASSERT_EQ(SearchLine(tree, lx1, ly1, lx2, ly2), wantLine);
            // The same line given from its other end must meet the same boxes.
            ASSERT_EQ(SearchLine(tree, lx2, ly2, lx1, ly1), wantLine);
        }
        // Emptying the tree leaves an empty root leaf, with every node recycled.
        for (const auto& [id, r] : boxes) ASSERT_FALSE(tree.Remove(r, Handle(id)));
        EXPECT_EQ(tree.RootLevel(), 0);
        EXPECT_EQ(tree.Root()->count, 0);
        EXPECT_EQ(tree.NodesInUse(), 1);
    }
}

TEST(CollisionTreeTest, SplitsGrowAndRemovalsShrinkTheTree) {
    CCollisionTree tree;
    for (int i = 0; i < 6; ++i) tree.Insert(CTreeRect{i * 10.0f, 0, i * 10.0f + 5, 5}, Handle(i));
    EXPECT_EQ(tree.RootLevel(), 0);
    tree.Insert(CTreeRect{60, 0, 65, 5}, Handle(6));  // the seventh entry splits the root leaf
    ASSERT_EQ(tree.RootLevel(), 1);
    ASSERT_EQ(tree.Root()->count, 2);
    for (int i = 0; i < 2; ++i) {
        // Seven entries are shared out with at least 2 on each side, so the other side gets at
        // most 7 - 2 = 5.
        EXPECT_GE(tree.Root()->entries[i].child->count, 2);
        EXPECT_LE(tree.Root()->entries[i].child->count, 5);
    }
    // Removing until one child is left makes that child the root again.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(tree.Remove(CTreeRect{i * 10.0f, 0, i * 10.0f + 5, 5}, Handle(i)));
    // Entries 5 and 6 remain. Two leaves would need at least 2 entries each, so a single leaf must
    // hold both.
    EXPECT_EQ(tree.RootLevel(), 0);
    EXPECT_EQ(tree.Root()->count, 2);
}

TEST(CollisionTreeTest, StaleRectanglesFallBackToTheRootCover) {
    CCollisionTree tree;
    for (int i = 0; i < 50; ++i) tree.Insert(CTreeRect{i * 3.0f, i * 2.0f, i * 3.0f + 4, i * 2.0f + 4}, Handle(i));
    // Removing under a box where the entry is not reports it as not found and changes nothing.
    EXPECT_TRUE(tree.Remove(CTreeRect{-100, -100, -90, -90}, Handle(7)));
    EXPECT_EQ(CheckNode(tree.Root(), tree.RootLevel(), true, nullptr), 50);
    // The same stale rectangle that failed above now succeeds, since this call does not depend on
    // it to find the entry.
    tree.RemoveAnywhere(CTreeRect{-100, -100, -90, -90}, Handle(7));
    EXPECT_EQ(CheckNode(tree.Root(), tree.RootLevel(), true, nullptr), 49);
    // Box 7 starts at (21,14), so this point would hit it if it were still stored. Box 6 spans
    // (18,12) to (22,16) and is hit too, so only handle 7 is tested.
    EXPECT_TRUE(Search(tree, CTreeRect{21, 14, 21, 14}).count(Handle(7)) == 0);
    // Unknown instances leave the tree alone.
    tree.RemoveAnywhere(CTreeRect{0, 0, 1, 1}, Handle(999));
    EXPECT_EQ(CheckNode(tree.Root(), tree.RootLevel(), true, nullptr), 49);
}

TEST(CollisionTreeTest, NodesComeFromBlocksOf1024AndAreRecycled) {
    CCollisionTree tree;
    // A grid of 100 columns with gaps of 2 between boxes: i = 250 is column 50, row 2, giving
    // (350,14) to (355,19).
    for (int i = 0; i < 3000; ++i) tree.Insert(CTreeRect{float(i % 100) * 7, float(i / 100) * 7, float(i % 100) * 7 + 5, float(i / 100) * 7 + 5}, Handle(i));
    const int blocks = tree.Blocks();
    EXPECT_GE(blocks, 1);
    // Rounds up to whole blocks: 1024 nodes need one block, 1025 need two.
    EXPECT_EQ((tree.NodesInUse() + CCollisionTree::kBlockNodes - 1) / CCollisionTree::kBlockNodes, blocks);
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3000; ++i) {
            const CTreeRect r{float(i % 100) * 7, float(i / 100) * 7, float(i % 100) * 7 + 5, float(i / 100) * 7 + 5};
            ASSERT_FALSE(tree.Remove(r, Handle(i)));
            tree.Insert(r, Handle(i));
        }
    EXPECT_EQ(tree.Blocks(), blocks);  // released nodes were reused, no block was added
}

TEST(CollisionTreeTest, TouchingBoxesOverlapAndAStoppedSearchSaysSo) {
    CCollisionTree tree;
    tree.Insert(CTreeRect{0, 0, 10, 10}, Handle(1));
    tree.Insert(CTreeRect{20, 0, 30, 10}, Handle(2));
    // The query meets box 1 only at (10,10) and box 2 only at (20,10), so bare corner contact
    // counts as overlap.
    EXPECT_EQ(Search(tree, CTreeRect{10, 10, 20, 20}), (std::set<CInstance*>{Handle(1), Handle(2)}));
    auto stop = [](CInstance*, void*) { return false; };
    int count = 0;
    EXPECT_FALSE(CollisionTreeSearch(&tree, tree.Root(), CTreeRect{0, 0, 30, 10}, &count, stop, nullptr));
    // Both boxes lie in the query, but the first callback ends the search. The entry that stopped
    // it is still counted.
    EXPECT_EQ(count, 1);
}
