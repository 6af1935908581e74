// The flex layout engine on a table of small layouts with exact expected boxes.
#include "sequence/flex_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Left and top are measured from the root's outer edge, so a child's numbers already include the
// root's border and padding and the child's own margin; the root itself is expected at 0, 0.
struct Boxes {
    float x, y, w, h;
};

// A root with children; each set-up function styles the root and the children.
struct Case {
    // Goes into the failure trace, so it should tell one layout from another.
    const char* name;
    // The space offered to the root, which has no size of its own in this table and fills it; NAN
    // leaves that axis undefined, so the root shrinks to its content.
    float ownerW, ownerH;
    // This many nodes exist before `style` runs, so `style` may index only below it, and
    // `expected` needs one entry more, for the root.
    int children;
    std::function<void(YGNodeRef root, std::vector<YGNodeRef>& kids)> style;
    std::vector<Boxes> expected;  // root first, then each child
};

// Builds the tree, lets the case style it, lays it out left to right and compares each box with
// the expected one. Styling has to come before the calculation, as the getters read the results of
// the last layout.
void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    YGNodeRef root = YGNodeNew();
    std::vector<YGNodeRef> kids;
    for (int i = 0; i < c.children; ++i) {
        kids.push_back(YGNodeNew());
        YGNodeInsertChild(root, kids.back(), static_cast<uint32_t>(i));
    }
    c.style(root, kids);
    YGNodeCalculateLayout(root, c.ownerW, c.ownerH, YGDirectionLTR);
    // Guards the indexing below: with a wrong count in the table, `kids[i - 1]` could run past the
    // end. The fatal failure returns from this function only, so the table goes on with the next
    // case.
    ASSERT_EQ(c.expected.size(), kids.size() + 1);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        // Entry 0 is the root, so entry i belongs to child i - 1.
        YGNodeRef n = i == 0 ? root : kids[i - 1];
        SCOPED_TRACE(i == 0 ? std::string("root") : "child " + std::to_string(i - 1));
        EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(n), c.expected[i].x);
        EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(n), c.expected[i].y);
        EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(n), c.expected[i].w);
        EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(n), c.expected[i].h);
    }
    // Each node came from its own YGNodeNew and is freed singly, the children before the root.
    for (YGNodeRef k : kids) YGNodeFree(k);
    YGNodeFree(root);
}

// Fixes both axes, so the default stretch on the cross axis leaves the node's size alone.
void Size(YGNodeRef n, float w, float h) {
    YGNodeStyleSetWidth(n, w);
    YGNodeStyleSetHeight(n, h);
}

TEST(FlexLayout, TableOfLayouts) {
    const std::vector<Case> cases = {
        {"column stacks and stretches", 100, 200, 2,
         [](YGNodeRef, std::vector<YGNodeRef>& k) {
             // No direction is set, so the children run down a column; without a width they
             // stretch to the root's 100. The second starts at 30, where the first ends.
             YGNodeStyleSetHeight(k[0], 30);
             YGNodeStyleSetHeight(k[1], 20);
         },
         {{0, 0, 100, 200}, {0, 0, 100, 30}, {0, 30, 100, 20}}},
        {"row with grow shares the rest by factor", 300, 50, 3,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             YGNodeStyleSetWidth(k[0], 100);
             // The fixed child leaves 300 - 100 = 200. With factors 1 and 3 one share is 200 / 4 =
             // 50, so the widths are 50 and 150.
             YGNodeStyleSetFlexGrow(k[1], 1);
             YGNodeStyleSetFlexGrow(k[2], 3);
         },
         {{0, 0, 300, 50}, {0, 0, 100, 50}, {100, 0, 50, 50}, {150, 0, 150, 50}}},
        {"shrink by factor times basis", 100, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             YGNodeStyleSetWidth(k[0], 100);
             YGNodeStyleSetWidth(k[1], 50);
             // The widths add up to 150, 50 too many. Factor times basis weighs them 100 to 50, so
             // the first gives up 33.33 and the second 16.67; equal factors alone would take 25
             // from each.
             YGNodeStyleSetFlexShrink(k[0], 1);
             YGNodeStyleSetFlexShrink(k[1], 1);
         },
         {{0, 0, 100, 10}, {0, 0, 66.666664f, 10}, {66.666664f, 0, 33.333332f, 10}}},
        {"max width freezes a grower and the rest goes on", 300, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             YGNodeStyleSetFlexGrow(k[0], 1);
             YGNodeStyleSetFlexGrow(k[1], 1);
             // Equal shares would be 150 each. The first is held at 50 and the 100 it can't take
             // goes to the second, which ends at 250.
             YGNodeStyleSetMaxWidth(k[0], 50);
         },
         {{0, 0, 300, 10}, {0, 0, 50, 10}, {50, 0, 250, 10}}},
        {"justify center and align center", 100, 100, 1,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             // In a column justify works vertically and align horizontally: top is (100 - 30) / 2
             // = 35 and left is (100 - 20) / 2 = 40.
             YGNodeStyleSetJustifyContent(r, YGJustifyCenter);
             YGNodeStyleSetAlignItems(r, YGAlignCenter);
             Size(k[0], 20, 30);
         },
         {{0, 0, 100, 100}, {40, 35, 20, 30}}},
        {"space between and flex end", 100, 40, 3,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             // The free 100 - 30 = 70 is split over two gaps of 35, giving lefts 0, 45 and 90.
             // Flex end puts the tops at 40 - 10 = 30.
             YGNodeStyleSetJustifyContent(r, YGJustifySpaceBetween);
             YGNodeStyleSetAlignItems(r, YGAlignFlexEnd);
             for (YGNodeRef c : k) Size(c, 10, 10);
         },
         {{0, 0, 100, 40}, {0, 30, 10, 10}, {45, 30, 10, 10}, {90, 30, 10, 10}}},
        {"space around and space evenly halves", 100, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             // The free 50 gives each child 25, half on either side: the first starts at 12.5, the
             // second at 12.5 + 25 + 25 = 62.5.
             YGNodeStyleSetJustifyContent(r, YGJustifySpaceAround);
             for (YGNodeRef c : k) Size(c, 25, 10);
         },
         {{0, 0, 100, 10}, {12.5f, 0, 25, 10}, {62.5f, 0, 25, 10}}},
        {"padding, border and margins", 100, 100, 1,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetPadding(r, YGEdgeAll, 10);
             // Border adds to padding. Left is 5 + 10 + 3 = 18, top is 10 + 4 = 14, and the
             // stretched width is 100 - 15 - 10 - 6 = 69.
             YGNodeStyleSetBorder(r, YGEdgeLeft, 5);
             YGNodeStyleSetMargin(k[0], YGEdgeTop, 4);
             YGNodeStyleSetMargin(k[0], YGEdgeHorizontal, 3);
             YGNodeStyleSetHeight(k[0], 20);
         },
         {{0, 0, 100, 100}, {18, 14, 69, 20}}},
        {"percent width, height and padding", 200, 100, 1,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetWidthPercent(k[0], 50);
             YGNodeStyleSetHeightPercent(k[0], 25);
             // The margin is a percentage of the root's width: 10% of 200 is 20. The child's
             // height is 25% of the root's height, 100.
             YGNodeStyleSetMarginPercent(k[0], YGEdgeLeft, 10);
         },
         {{0, 0, 200, 100}, {20, 0, 100, 25}}},
        {"wrap makes lines and column gap separates items", 100, 100, 3,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             YGNodeStyleSetFlexWrap(r, YGWrapWrap);
             // Two children and one gap take 40 + 10 + 40 = 90; a third would need 140, so it
             // wraps. The row gap lies between lines, so the second line starts at 20 + 5 = 25.
             YGNodeStyleSetGap(r, YGGutterColumn, 10);
             YGNodeStyleSetGap(r, YGGutterRow, 5);
             for (YGNodeRef c : k) Size(c, 40, 20);
         },
         {{0, 0, 100, 100}, {0, 0, 40, 20}, {50, 0, 40, 20}, {0, 25, 40, 20}}},
        {"row reverse places from the right", 100, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             // The main axis starts at the right edge, so the first child sits at 100 - 10 = 90
             // and the next to its left at 80.
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRowReverse);
             for (YGNodeRef c : k) Size(c, 10, 10);
         },
         {{0, 0, 100, 10}, {90, 0, 10, 10}, {80, 0, 10, 10}}},
        {"absolute child by insets and by both edges", 100, 100, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetPositionType(k[0], YGPositionTypeAbsolute);
             // Right and bottom insets are turned into a position by the child's size: left 100 -
             // 10 - 30 = 60, top 100 - 20 - 30 = 50.
             YGNodeStyleSetPosition(k[0], YGEdgeRight, 10);
             YGNodeStyleSetPosition(k[0], YGEdgeBottom, 20);
             Size(k[0], 30, 30);
             YGNodeStyleSetPositionType(k[1], YGPositionTypeAbsolute);
             YGNodeStyleSetPosition(k[1], YGEdgeLeft, 5);
             // With no width set, the two insets determine it: 100 - 5 - 15 = 80.
             YGNodeStyleSetPosition(k[1], YGEdgeRight, 15);
             YGNodeStyleSetHeight(k[1], 10);
         },
         {{0, 0, 100, 100}, {60, 50, 30, 30}, {5, 0, 80, 10}}},
        {"auto margin pushes to the end", 100, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             Size(k[0], 10, 10);
             Size(k[1], 10, 10);
             // The auto margin takes all the free space, 100 - 20 = 80, which moves the child from
             // 10 to 90.
             YGNodeStyleSetMarginAuto(k[1], YGEdgeLeft);
         },
         {{0, 0, 100, 10}, {0, 0, 10, 10}, {90, 0, 10, 10}}},
        {"relative offset and min height", 100, 100, 1,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetMinHeight(k[0], 15);
             YGNodeStyleSetPosition(k[0], YGEdgeLeft, 7);
             // A relative inset shifts the box after layout without resizing it; a bottom inset of
             // 3 moves it up, hence top -3.
             YGNodeStyleSetPosition(k[0], YGEdgeBottom, 3);
         },
         {{0, 0, 100, 100}, {7, -3, 100, 15}}},
        {"root without owner size fits its content", NAN, NAN, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             // Width adds along the row, 10 + 15 + 2 = 27; height takes the tallest child, 20 + 2
             // = 22.
             YGNodeStyleSetPadding(r, YGEdgeAll, 1);
             Size(k[0], 10, 20);
             Size(k[1], 15, 5);
         },
         {{0, 0, 27, 22}, {1, 1, 10, 20}, {11, 1, 15, 5}}},
        {"display none takes no space", 100, 100, 2,
         [](YGNodeRef, std::vector<YGNodeRef>& k) {
             // The hidden child reports an empty box in spite of its height of 50, and the next
             // one starts at 0.
             YGNodeStyleSetDisplay(k[0], YGDisplayNone);
             YGNodeStyleSetHeight(k[0], 50);
             YGNodeStyleSetHeight(k[1], 10);
         },
         {{0, 0, 100, 100}, {0, 0, 0, 0}, {0, 0, 100, 10}}},
        {"flex 1 starts from a zero basis", 90, 10, 2,
         [](YGNodeRef r, std::vector<YGNodeRef>& k) {
             YGNodeStyleSetFlexDirection(r, YGFlexDirectionRow);
             // Nothing is reserved for content, so the whole 90 is split 1 to 2: 30 and 60.
             YGNodeStyleSetFlex(k[0], 1);
             YGNodeStyleSetFlex(k[1], 2);
         },
         {{0, 0, 90, 10}, {0, 0, 30, 10}, {30, 0, 60, 10}}},
        {"aspect ratio gives the height from the width", 100, 100, 1,
         [](YGNodeRef, std::vector<YGNodeRef>& k) { YGNodeStyleSetAspectRatio(k[0], 2); },
         {{0, 0, 100, 100}, {0, 0, 100, 50}}},
    };
    for (const Case& c : cases) Check(c);
}

// An undefined width mode gives the whole content on one line; otherwise the width is the offer,
// capped at 100. The height offer is ignored. Offered 40, the text needs ceil(2.5) = 3 lines and
// returns 40 x 30.
YGSize MeasureText(YGNodeConstRef, float w, YGMeasureMode wm, float, YGMeasureMode) {
    // 100 units of content that wrap into lines of 10 high.
    const float width = wm == YGMeasureModeUndefined ? 100.0f : std::fmin(w, 100.0f);
    return {width, 10.0f * std::ceil(100.0f / width)};
}

TEST(FlexLayout, MeasuredLeafFollowsTheOfferedWidth) {
    YGNodeRef root = YGNodeNew();
    YGNodeRef leaf = YGNodeNew();
    YGNodeInsertChild(root, leaf, 0);
    // Keeps the leaf from being stretched, so its width comes from the measure function.
    YGNodeStyleSetAlignItems(root, YGAlignFlexStart);
    YGNodeSetMeasureFunc(leaf, MeasureText);
    // The height is left undefined so that the root has to take it from the measured leaf.
    YGNodeCalculateLayout(root, 40, NAN, YGDirectionLTR);
    EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(leaf), 40);
    EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(leaf), 30);
    EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(root), 30);
    YGNodeFree(leaf);
    YGNodeFree(root);
}

TEST(FlexLayout, StylesReadBackWithUnitsAndEdgesResolve) {
    YGNodeRef n = YGNodeNew();
    EXPECT_TRUE(std::isnan(YGNodeLayoutGetWidth(n)));  // not laid out yet
    EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitAuto);
    EXPECT_EQ(YGNodeStyleGetMinWidth(n).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetAlignItems(n), YGAlignStretch);
    EXPECT_EQ(YGNodeStyleGetAlignContent(n), YGAlignFlexStart);
    EXPECT_EQ(YGNodeStyleGetPositionType(n), YGPositionTypeRelative);
    YGNodeStyleSetWidthPercent(n, 50);
    EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitPercent);
    EXPECT_FLOAT_EQ(YGNodeStyleGetWidth(n).value, 50);
    YGNodeStyleSetMarginAuto(n, YGEdgeTop);
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeTop).unit, YGUnitAuto);
    // Auto carries no number, so the value reads as NaN and callers must look at the unit first.
    EXPECT_TRUE(std::isnan(YGNodeStyleGetMargin(n, YGEdgeTop).value));
    YGNodeStyleSetPadding(n, YGEdgeStart, 4);
    // Set after the start edge on purpose: the more specific edge wins whatever the order of the
    // calls.
    YGNodeStyleSetPadding(n, YGEdgeAll, 1);
    YGNodeCalculateLayout(n, 200, 100, YGDirectionRTL);
    EXPECT_FLOAT_EQ(YGNodeLayoutGetPadding(n, YGEdgeRight), 4);  // start is the right under RTL
    EXPECT_FLOAT_EQ(YGNodeLayoutGetPadding(n, YGEdgeLeft), 1);
    EXPECT_EQ(YGNodeLayoutGetDirection(n), YGDirectionRTL);
    YGNodeFree(n);
}

}  // namespace
