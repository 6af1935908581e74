/*
 * Computes flexbox layout for a tree of nodes and holds the functions that build the tree, set and
 * read styles, and read the results. YGNodeCalculateLayout turns the root's style and owner size
 * into a size constraint per axis and hands them to LayoutNode, which calls itself for children.
 * LayoutNode runs in two modes: a measuring pass that just returns a size, and a performing pass
 * that also writes the layout fields. A parent measures its children first, settles their sizes
 * and positions, then performs them with exact sizes. NaN stands for an undefined length
 * throughout. The layout getters return what the last performing pass stored, so styles have to be
 * set and the layout calculated before they are read.
 */
#include "sequence/flex_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks a length as undefined. Comparisons with NaN are false, even against itself, so code must
// test for it with Undef and not with ==.
constexpr float kNaN = __builtin_nanf("");
// Tolerance in points for comparing float sums. Without it, rounding could wrap an item that fits
// exactly or report an overflow that is not there.
constexpr float kEpsilon = 0.0001f;

bool Undef(float v) { return std::isnan(v); }

// Turns a style value into points, or NaN when there is no definite length: for auto, for
// undefined, and for a percentage of an undefined owner size. For example, 25 percent of an owner
// of 200 gives 50.
float Resolve(const YGValue& v, float owner) {
    if (v.unit == YGUnitPoint) return v.value;
    if (v.unit == YGUnitPercent) return Undef(owner) ? kNaN : v.value * owner / 100.0f;
    return kNaN;
}

bool IsRow(YGFlexDirection d) { return d == YGFlexDirectionRow || d == YGFlexDirectionRowReverse; }
bool IsReverse(YGFlexDirection d) { return d == YGFlexDirectionRowReverse || d == YGFlexDirectionColumnReverse; }

// The edge value that applies to one physical edge (0 left, 1 top, 2 right, 3
// bottom): the edge itself, then start or end, then horizontal or vertical, then all.
template <typename T, typename IsSet>
const T& EdgeOf(const T* edges, int phys, YGDirection dir, IsSet isSet) {
    if (isSet(edges[phys])) return edges[phys];
    if (phys == YGEdgeLeft || phys == YGEdgeRight) {
        // Start is left and end is right unless the direction is RTL, where they swap. For the
        // right edge in RTL both comparisons are false, hence equal, so the right edge reads the
        // start value.
        const bool startSide = (phys == YGEdgeLeft) == (dir != YGDirectionRTL);
        const T& se = edges[startSide ? YGEdgeStart : YGEdgeEnd];
        if (isSet(se)) return se;
        if (isSet(edges[YGEdgeHorizontal])) return edges[YGEdgeHorizontal];
    } else if (isSet(edges[YGEdgeVertical])) {
        return edges[YGEdgeVertical];
    }
    // Returned without a test, so the result may itself be unset. The callers have to cope with
    // that.
    return edges[YGEdgeAll];
}

// Auto counts as set here, so a left margin of auto wins over an all-edges margin of 10.
const YGValue& EdgeValue(const YGValue* edges, int phys, YGDirection dir) {
    return EdgeOf(edges, phys, dir, [](const YGValue& v) { return v.unit != YGUnitUndefined; });
}
// Borders are plain floats with no unit, so NaN is what marks them as unset; an edge with no value
// at any level becomes 0.
float EdgeFloat(const float* edges, int phys, YGDirection dir) {
    const float v = EdgeOf(edges, phys, dir, [](float f) { return !Undef(f); });
    return Undef(v) ? 0.0f : v;
}

// The resolved margins, paddings and borders of a node in points, by physical edge.
struct Box {
    // Margin in points. An auto margin is stored as 0 here and flagged in mAuto, so sums over m
    // leave it out until free space is shared.
    float m[4];
    bool mAuto[4];
    float p[4];
    float b[4];
    // Padding plus border of one edge, the distance from the border box to the content box on that
    // side.
    float pb(int e) const { return p[e] + b[e]; }
};

// Percentages on all four edges, top and bottom included, are taken from ownerW. Margins may stay
// negative, while padding and border are raised to at least 0, so the content box never grows past
// the border box.
Box ResolveBox(const YGNode* n, float ownerW, YGDirection dir) {
    Box box{};
    for (int e = 0; e < 4; ++e) {
        const YGValue& m = EdgeValue(n->style.margin, e, dir);
        box.mAuto[e] = m.unit == YGUnitAuto;
        const float mv = Resolve(m, ownerW);
        box.m[e] = Undef(mv) ? 0.0f : mv;
        const float pv = Resolve(EdgeValue(n->style.padding, e, dir), ownerW);
        box.p[e] = Undef(pv) || pv < 0 ? 0.0f : pv;
        const float bv = EdgeFloat(n->style.border, e, dir);
        box.b[e] = bv < 0 ? 0.0f : bv;
    }
    return box;
}

// The maximum is applied before the minimum, so the minimum wins a conflict: 40 with a minimum of
// 50 and a maximum of 30 becomes 30, then 50. The floor comes last and is the node's padding plus
// border, which a box cannot be smaller than. Undefined limits are skipped.
float Clamp(float v, float mn, float mx, float floor) {
    if (!Undef(mx) && v > mx) v = mx;
    if (!Undef(mn) && v < mn) v = mn;
    return std::max(v, floor);
}

// An explicit flexGrow wins, even when it is 0; otherwise a positive flex serves as the grow
// factor.
float GrowOf(const YGNode* n) {
    if (!Undef(n->style.flexGrow)) return n->style.flexGrow;
    return !Undef(n->style.flex) && n->style.flex > 0 ? n->style.flex : 0.0f;
}
// The mirror of GrowOf: without an explicit flexShrink, a negative flex gives the shrink factor,
// so a flex of -2 shrinks with factor 2. A positive flex gives no shrink at all.
float ShrinkOf(const YGNode* n) {
    if (!Undef(n->style.flexShrink)) return n->style.flexShrink;
    return !Undef(n->style.flex) && n->style.flex < 0 ? -n->style.flex : 0.0f;
}

// The gap between columns separates items in a row and lines in a column container. It falls back
// to the all-gutters value, then to 0.
float ColumnGap(const YGNode* n) {
    float g = n->style.gap[YGGutterColumn];
    if (Undef(g)) g = n->style.gap[YGGutterAll];
    return Undef(g) ? 0.0f : g;
}
float RowGap(const YGNode* n) {
    float g = n->style.gap[YGGutterRow];
    if (Undef(g)) g = n->style.gap[YGGutterAll];
    return Undef(g) ? 0.0f : g;
}

// Auto on the child means that the parent's alignItems decides.
YGAlign AlignOf(const YGNode* parent, const YGNode* child) {
    return child->style.alignSelf == YGAlignAuto ? parent->style.alignItems : child->style.alignSelf;
}

// Clears the results of a whole hidden subtree, so that positions and sizes from an earlier layout
// are not read back once a node is set to display none.
void ZeroLayout(YGNode* n) {
    n->layout = YGLayout{};
    n->layout.width = n->layout.height = 0.0f;
    for (YGNode* c : n->children) ZeroLayout(c);
}

YGSize LayoutNode(YGNode* n, float availW, YGMeasureMode wm, float availH, YGMeasureMode hm, float ownerW,
                  float ownerH, YGDirection parentDir, bool perform);

// One child in flow.
struct Item {
    YGNode* n;
    Box box;
    // basis is the main size before flexing and hyp is that size after the limits. The minimum and
    // maximum fields are NaN when the style sets none. Sizes here are border-box sizes.
    float basis, hyp, minMain, maxMain, pbMain, minCross, maxCross, pbCross;
    // target is the main size that flexing arrives at and cross the size on the other axis.
    // styleCross is NaN when the style gives no definite cross size, which is what allows
    // stretching.
    float target, cross, styleCross;
    float mLead, mTrail, mCrossLead, mCrossTrail;  // in flow order
    bool autoLead, autoTrail, autoCrossLead, autoCrossTrail;
    // Set once target is final for the flexing loop; a frozen item no longer takes part in sharing
    // free space.
    bool frozen;
    float grow, shrink;
    // Offsets from the start of the content box in flow order. They become physical left and top
    // values after the reversal is applied in the last step.
    float mainPos, crossPos;
};

// A half-open range of indexes into the item list, with the outer cross size of the line. Every
// item belongs to exactly one line, in child order.
struct Line {
    size_t begin, end;
    float cross;
};

// Sizes the node's border box for the available space (margins excluded) and,
// with perform, lays its children out.
YGSize LayoutNode(YGNode* n, float availW, YGMeasureMode wm, float availH, YGMeasureMode hm, float ownerW,
                  float ownerH, YGDirection parentDir, bool perform) {
    const YGStyle& st = n->style;
    const YGDirection dir = st.direction == YGDirectionInherit ? parentDir : st.direction;
    const Box box = ResolveBox(n, ownerW, dir);
    const float minW = Resolve(st.minDimensions[0], ownerW), maxW = Resolve(st.maxDimensions[0], ownerW);
    const float minH = Resolve(st.minDimensions[1], ownerH), maxH = Resolve(st.maxDimensions[1], ownerH);
    const float pbW = box.pb(0) + box.pb(2), pbH = box.pb(1) + box.pb(3);
    // Just the performing pass may touch the stored layout. Measuring runs with trial sizes, and
    // writing those would leave wrong values behind.
    if (perform) {
        n->layout.direction = dir;
        for (int e = 0; e < 4; ++e) {
            n->layout.margin[e] = box.m[e];
            n->layout.padding[e] = box.p[e];
            n->layout.border[e] = box.b[e];
        }
        n->layout.hadOverflow = false;
        n->dirty = false;
        n->hasNewLayout = true;
    }
    // A hidden node takes no space. This comes after the block above so that ZeroLayout also wipes
    // the margins, padding and border just stored there.
    if (st.display == YGDisplayNone) {
        if (perform) ZeroLayout(n);
        return {0.0f, 0.0f};
    }
    // The ratio is width over height and applies when exactly one axis is fixed: a width of 200
    // with a ratio of 2 fixes the height at 100. When both axes are exact or neither is, it has no
    // effect.
    if (!Undef(st.aspectRatio) && st.aspectRatio > 0) {
        if (wm == YGMeasureModeExactly && hm != YGMeasureModeExactly) {
            availH = availW / st.aspectRatio;
            hm = YGMeasureModeExactly;
        } else if (hm == YGMeasureModeExactly && wm != YGMeasureModeExactly) {
            availW = availH * st.aspectRatio;
            wm = YGMeasureModeExactly;
        }
    }
    // Picks the final border-box size from the content size and the mode of each axis, then
    // applies the node's own limits. The limits come last, so they can exceed the available space:
    // 140 of content in at most 100 with a minimum of 120 gives 100, then 120.
    auto finish = [&](float contentW, float contentH) {
        float w = wm == YGMeasureModeExactly ? availW : contentW;
        if (wm == YGMeasureModeAtMost) w = std::min(availW, contentW);
        float h = hm == YGMeasureModeExactly ? availH : contentH;
        if (hm == YGMeasureModeAtMost) h = std::min(availH, contentH);
        return YGSize{Clamp(w, minW, maxW, pbW), Clamp(h, minH, maxH, pbH)};
    };
    // Space left for content, or NaN when the axis is unconstrained. It is held at 0 when padding
    // and border alone are larger than the available size.
    const float innerW = wm == YGMeasureModeUndefined ? kNaN : std::max(0.0f, availW - pbW);
    const float innerH = hm == YGMeasureModeUndefined ? kNaN : std::max(0.0f, availH - pbH);

    // A node without children is sized by its measure function if it has one, else by padding and
    // border alone. The function is given content-box space and returns a content-box size, so
    // padding and border are added back. A node with children never has its measure function
    // called.
    if (n->children.empty()) {
        if (n->measure == nullptr) return finish(pbW, pbH);
        const YGSize s = n->measure(n, innerW, wm, innerH, hm);
        return finish(s.width + pbW, s.height + pbH);
    }

    // ---- a flex container ----
    const bool row = IsRow(st.flexDirection);
    // A row runs right to left when exactly one of row-reverse and RTL holds; with both, the two
    // reversals cancel out. A column ignores the text direction.
    const bool flowReverse = row ? IsReverse(st.flexDirection) != (dir == YGDirectionRTL) : IsReverse(st.flexDirection);
    const bool wrapReverse = st.flexWrap == YGWrapWrapReverse;
    // Physical edge indexes of the flow's start and end. With 0 left, 1 top, 2 right and 3 bottom,
    // the opposite edge is two further on modulo 4: from bottom, (3 + 2) % 4 = 1, which is top.
    const int mainStart = row ? (flowReverse ? 2 : 0) : (flowReverse ? 3 : 1);
    const int mainEnd = (mainStart + 2) % 4;
    const int crossStart = row ? (wrapReverse ? 3 : 1) : (wrapReverse ? 2 : 0);
    const int crossEnd = (crossStart + 2) % 4;
    const YGMeasureMode mainMode = row ? wm : hm, crossMode = row ? hm : wm;
    const float innerMain = row ? innerW : innerH, innerCross = row ? innerH : innerW;
    const float pbMain = row ? pbW : pbH, pbCross = row ? pbH : pbW;
    const float gapMain = row ? ColumnGap(n) : RowGap(n), gapCross = row ? RowGap(n) : ColumnGap(n);
    const int mainDim = row ? 0 : 1, crossDim = 1 - mainDim;

    std::vector<Item> items;
    items.reserve(n->children.size());
    for (YGNode* c : n->children) {
        // Hidden children are no items at all, so they add no gap and no margin. Their old results
        // are cleared on the performing pass.
        if (c->style.display == YGDisplayNone) {
            if (perform) ZeroLayout(c);
            continue;
        }
        // Absolute children do not affect the size of the container or the place of their
        // siblings. They are handled at the end, when the final size is known.
        if (c->style.positionType == YGPositionTypeAbsolute) continue;
        Item it{};
        it.n = c;
        const YGDirection cdir = c->style.direction == YGDirectionInherit ? dir : c->style.direction;
        // Two boxes are needed because the start and end edges of the margins follow the
        // container's direction, while those of the padding and border follow the child's own.
        it.box = ResolveBox(c, innerW, dir);
        const Box cb = ResolveBox(c, innerW, cdir);
        it.pbMain = row ? cb.pb(0) + cb.pb(2) : cb.pb(1) + cb.pb(3);
        it.pbCross = row ? cb.pb(1) + cb.pb(3) : cb.pb(0) + cb.pb(2);
        // From here on margins are addressed by lead and trail in flow order, so the sizing and
        // placing code below needs no cases for reversed or RTL flow.
        it.mLead = it.box.m[mainStart], it.mTrail = it.box.m[mainEnd];
        it.autoLead = it.box.mAuto[mainStart], it.autoTrail = it.box.mAuto[mainEnd];
        it.mCrossLead = it.box.m[crossStart], it.mCrossTrail = it.box.m[crossEnd];
        it.autoCrossLead = it.box.mAuto[crossStart], it.autoCrossTrail = it.box.mAuto[crossEnd];
        it.minMain = Resolve(c->style.minDimensions[mainDim], innerMain);
        it.maxMain = Resolve(c->style.maxDimensions[mainDim], innerMain);
        it.minCross = Resolve(c->style.minDimensions[crossDim], innerCross);
        it.maxCross = Resolve(c->style.maxDimensions[crossDim], innerCross);
        it.styleCross = Resolve(c->style.dimensions[crossDim], innerCross);
        it.grow = GrowOf(c), it.shrink = ShrinkOf(c);
        const float styleMain = Resolve(c->style.dimensions[mainDim], innerMain);
        // The basis is the first of these that is definite: flexBasis, 0 for a positive flex, the
        // main size from the style, the measured content size. So a child with flex 1 and a width
        // of 100 in a row starts from 0, not from 100.
        float basis = Resolve(c->style.flexBasis, innerMain);
        // A percent basis is kept out of this case: when the container's main size is undefined it
        // cannot be resolved, and the child then falls back to its style size or content instead
        // of 0.
        if (Undef(basis) && !Undef(c->style.flex) && c->style.flex > 0 && c->style.flexBasis.unit != YGUnitPercent &&
            c->style.flexBasis.unit != YGUnitPoint)
            basis = 0.0f;
        if (Undef(basis)) basis = styleMain;
        if (Undef(basis)) {
            // The content size along the main axis.
            const float crossMargins = it.mCrossLead + it.mCrossTrail;
            float cAvail = kNaN;
            YGMeasureMode cMode = YGMeasureModeUndefined;
            // The cross size constrains the content measurement, since the width of a column child
            // decides how tall its content gets. A definite style size is binding; otherwise the
            // container's inner cross size less the margins is used.
            if (!Undef(it.styleCross)) {
                cAvail = it.styleCross, cMode = YGMeasureModeExactly;
            } else if (!Undef(innerCross)) {
                // The stretched size can be fixed this early just for a single line in a container
                // of exact cross size. With wrapping, the cross size of the line is not known yet,
                // so the child is measured with an upper bound.
                const bool stretch = AlignOf(n, c) == YGAlignStretch && !it.autoCrossLead && !it.autoCrossTrail;
                cAvail = std::max(0.0f, innerCross - crossMargins);
                cMode = stretch && crossMode == YGMeasureModeExactly && st.flexWrap == YGWrapNoWrap
                            ? YGMeasureModeExactly
                            : YGMeasureModeAtMost;
            }
            const YGSize s = row ? LayoutNode(c, kNaN, YGMeasureModeUndefined, cAvail, cMode, innerW, innerH, dir, false)
                                 : LayoutNode(c, cAvail, cMode, kNaN, YGMeasureModeUndefined, innerW, innerH, dir, false);
            basis = row ? s.width : s.height;
        }
        // Padding and border are a lower bound even for a basis of 0. The unclamped basis is kept
        // beside hyp because flexing starts from basis, while line breaking uses hyp.
        it.basis = std::max(basis, it.pbMain);
        it.hyp = Clamp(it.basis, it.minMain, it.maxMain, it.pbMain);
        items.push_back(it);
    }

    // ---- lines ----
    std::vector<Line> lines;
    // Wrapping needs a definite main size to wrap against; without one, the items stay on a single
    // line.
    const bool multiLine = st.flexWrap != YGWrapNoWrap && !Undef(innerMain);
    {
        size_t begin = 0;
        float used = 0.0f;
        for (size_t i = 0; i < items.size(); ++i) {
            const float outer = items[i].hyp + items[i].mLead + items[i].mTrail;
            // The test on begin lets an item wider than the container have a line of its own and
            // avoids empty lines. With 100 available and a gap of 10, items of 50 and 40 fill the
            // first line exactly (50 + 10 + 40), and an item of 30 after them starts the next
            // line.
            if (multiLine && i > begin && used + gapMain + outer > innerMain + kEpsilon) {
                lines.push_back({begin, i, 0.0f});
                begin = i;
                used = 0.0f;
            }
            used += (i > begin ? gapMain : 0.0f) + outer;
        }
        // Closes the last line. It is also pushed when there are no items, so there is at least
        // one line and reading lines[0] below is valid.
        lines.push_back({begin, items.size(), 0.0f});
    }
    // The style limits apply to the border box, so padding and border are taken off to compare
    // them with line lengths. An unset limit stays NaN through the subtraction.
    const float minInnerMain = Resolve(st.minDimensions[mainDim], row ? ownerW : ownerH) - pbMain;
    const float maxInnerMain = Resolve(st.maxDimensions[mainDim], row ? ownerW : ownerH) - pbMain;

    // ---- flexible lengths, line by line ----
    float contentMain = 0.0f;
    for (Line& line : lines) {
        float consumed = 0.0f, totalGrow = 0.0f, margins = 0.0f;
        for (size_t i = line.begin; i < line.end; ++i) {
            consumed += items[i].hyp + items[i].mLead + items[i].mTrail;
            margins += items[i].mLead + items[i].mTrail;
            totalGrow += items[i].grow;
        }
        const size_t count = line.end - line.begin;
        const float gaps = count > 1 ? gapMain * static_cast<float>(count - 1) : 0.0f;
        consumed += gaps;
        float lineAvail;
        // An exact size leaves nothing to decide. Otherwise the line is as long as its content,
        // but under an upper bound it takes the full bound if it overflows or has an item that
        // grows: content of 120 in at most 300 gives 120, and 300 once an item has a grow factor.
        // The container's own limits then correct the result.
        if (mainMode == YGMeasureModeExactly) {
            lineAvail = innerMain;
        } else {
            lineAvail = consumed;
            if (mainMode == YGMeasureModeAtMost && (consumed > innerMain || totalGrow > 0)) lineAvail = innerMain;
            if (!Undef(minInnerMain) && lineAvail < minInnerMain) lineAvail = minInnerMain;
            if (!Undef(maxInnerMain) && lineAvail > maxInnerMain) lineAvail = maxInnerMain;
        }
        // Whether the line grows or shrinks is decided once, from the clamped sizes, and holds for
        // all rounds below.
        const bool growing = lineAvail - consumed > 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            it.target = it.hyp;
            // Frozen from the start are items without a factor for this direction and items whose
            // limit already pushed them the other way. An item with a basis of 100 and a maximum
            // of 60 stays at 60 in a growing line, since growing could not bring it within its
            // limit.
            it.frozen = growing ? (it.grow == 0 || it.basis > it.hyp) : (it.shrink == 0 || it.basis < it.hyp);
        }
        // Shares out the free space in rounds, as a limit on one item changes what is left for the
        // others. With 300 free and three items of basis 0 and grow 1, one limited to 50, the
        // first round gives 100 each and freezes the limited one at 50; the second splits the
        // other 250 into 125 each. A round normally freezes at least one item, so count + 1 rounds
        // are enough.
        for (size_t round = 0; round <= count; ++round) {
            float used = margins + gaps;
            float sumGrow = 0.0f, sumScaled = 0.0f;
            bool open = false;
            for (size_t i = line.begin; i < line.end; ++i) {
                const Item& it = items[i];
                // Open items count with their basis and not with the last round's target, so each
                // round shares the space afresh.
                used += it.frozen ? it.target : it.basis;
                if (!it.frozen) {
                    open = true;
                    sumGrow += it.grow;
                    sumScaled += it.shrink * it.basis;
                }
            }
            if (!open) break;
            const float free = lineAvail - used;
            float violation = 0.0f;
            std::vector<float> viol(count, 0.0f);
            for (size_t i = line.begin; i < line.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float t = it.basis;
                // Growth follows the grow factors alone, but shrinking is weighted by factor times
                // basis, so larger items give up more. Items of 200 and 100 with shrink 1 that are
                // 30 too long lose 20 and 10.
                if (free > 0 && sumGrow > 0)
                    t = it.basis + free * it.grow / sumGrow;
                else if (free < 0 && sumScaled > 0)
                    t = it.basis + free * it.shrink * it.basis / sumScaled;
                // The amount by which the limits changed the size is kept per item and summed. The
                // sign of the sum tells which limits had the larger effect in this round.
                const float c = Clamp(t, it.minMain, it.maxMain, it.pbMain);
                viol[i - line.begin] = c - t;
                violation += c - t;
                it.target = c;
            }
            for (size_t i = line.begin; i < line.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                const float v = viol[i - line.begin];
                // With a sum near 0 the sizes fit and all open items freeze. A positive sum
                // freezes the items raised to a minimum, a negative one those cut to a maximum;
                // the rest get another round with the corrected space.
                if (std::fabs(violation) < kEpsilon || (violation > 0 && v > 0) || (violation < 0 && v < 0))
                    it.frozen = true;
            }
        }
        float lineUsed = gaps;
        for (size_t i = line.begin; i < line.end; ++i) lineUsed += items[i].target + items[i].mLead + items[i].mTrail;
        // The container has to hold its longest line, so the lines are combined with a maximum
        // here, while their cross sizes are added up further down.
        contentMain = std::max(contentMain, lineUsed);

        // Cross sizes before stretching.
        float lineCross = 0.0f;
        for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (!Undef(it.styleCross)) {
                it.cross = Clamp(it.styleCross, it.minCross, it.maxCross, it.pbCross);
            } else {
                // The cross size is measured with the flexed main size as exact, so this must come
                // after the rounds above: wrapped text in a narrower item, for instance, gets
                // taller. The cross axis gets just an upper bound, as stretching is applied later
                // against the line.
                const float cm = it.mCrossLead + it.mCrossTrail;
                const float cAvail = Undef(innerCross) ? kNaN : std::max(0.0f, innerCross - cm);
                const YGMeasureMode cMode = Undef(innerCross) ? YGMeasureModeUndefined : YGMeasureModeAtMost;
                const YGSize s = row ? LayoutNode(it.n, it.target, YGMeasureModeExactly, cAvail, cMode, innerW, innerH,
                                                  dir, false)
                                     : LayoutNode(it.n, cAvail, cMode, it.target, YGMeasureModeExactly, innerW, innerH,
                                                  dir, false);
                it.cross = row ? s.height : s.width;
            }
            lineCross = std::max(lineCross, it.cross + it.mCrossLead + it.mCrossTrail);
        }
        line.cross = lineCross;
    }
    // Lines stack along the cross axis with a gap between neighbours: lines of 40 and 60 with a
    // gap of 10 need 110.
    float contentCross = 0.0f;
    for (const Line& line : lines) contentCross += line.cross;
    if (lines.size() > 1) contentCross += gapCross * static_cast<float>(lines.size() - 1);

    const YGSize size = row ? finish(contentMain + pbMain, contentCross + pbCross)
                            : finish(contentCross + pbCross, contentMain + pbMain);
    // A measuring pass ends here. The code below changes stored layouts and runs on the performing
    // pass alone.
    if (!perform) return size;

    const float mainSize = row ? size.width : size.height, crossSize = row ? size.height : size.width;
    // Taken from the final size, which the container's limits may have moved away from the
    // available space used so far. Placement and the children's percentages in the final pass use
    // these values.
    const float finalInnerMain = std::max(0.0f, mainSize - pbMain);
    const float finalInnerCross = std::max(0.0f, crossSize - pbCross);
    const float childOwnerW = row ? finalInnerMain : finalInnerCross;
    const float childOwnerH = row ? finalInnerCross : finalInnerMain;

    // ---- lines across the cross axis ----
    float crossLead = 0.0f, crossBetween = 0.0f;
    // A single line fills the container's cross size whatever alignContent says, and this is what
    // lets its items stretch or center in the whole container.
    if (!multiLine) {
        lines[0].cross = finalInnerCross;
    } else {
        const float remaining = finalInnerCross - contentCross;
        const float nl = static_cast<float>(lines.size());
        // Negative remaining space, when the lines overflow, shifts them for flex-end and center;
        // the stretching and spacing cases need positive space and otherwise leave the lines at
        // the start. With 60 left and 3 lines, space-around puts 20 between lines and 10 before
        // the first, and space-evenly puts 15 in each place.
        switch (st.alignContent) {
            case YGAlignFlexEnd: crossLead = remaining; break;
            case YGAlignCenter: crossLead = remaining / 2; break;
            case YGAlignStretch:
                if (remaining > 0)
                    for (Line& l : lines) l.cross += remaining / nl;
                break;
            case YGAlignSpaceBetween:
                if (remaining > 0 && lines.size() > 1) crossBetween = remaining / (nl - 1);
                break;
            case YGAlignSpaceAround:
                if (remaining > 0) crossBetween = remaining / nl, crossLead = crossBetween / 2;
                break;
            case YGAlignSpaceEvenly:
                if (remaining > 0) crossBetween = remaining / (nl + 1), crossLead = crossBetween;
                break;
            default: break;
        }
    }
    if (contentMain > finalInnerMain + kEpsilon || (multiLine && contentCross > finalInnerCross + kEpsilon))
        n->layout.hadOverflow = true;

    // Walks the lines from cross start, giving each item its main and cross offset.
    float linePos = crossLead;
    for (Line& line : lines) {
        const size_t count = line.end - line.begin;
        float used = count > 1 ? gapMain * static_cast<float>(count - 1) : 0.0f;
        int autos = 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            const Item& it = items[i];
            used += it.target + it.mLead + it.mTrail;
            autos += (it.autoLead ? 1 : 0) + (it.autoTrail ? 1 : 0);
        }
        // Free space after flexing, measured against the final container size. It is negative when
        // the line overflows.
        const float rem = finalInnerMain - used;
        float lead = 0.0f, between = 0.0f, autoSize = 0.0f;
        const float nc = static_cast<float>(count);
        // Auto margins take the free space first, in equal shares, and justifyContent then has no
        // effect. On an overflowing line they stay 0.
        if (autos > 0) {
            if (rem > 0) autoSize = rem / static_cast<float>(autos);
        } else {
            // The spacing cases divide positive space: 60 left with 3 items gives 30 between
            // neighbours for space-between. On overflow, space-around and space-evenly center the
            // line instead, so 20 too much starts it at -10.
            switch (st.justifyContent) {
                case YGJustifyCenter: lead = rem / 2; break;
                case YGJustifyFlexEnd: lead = rem; break;
                case YGJustifySpaceBetween:
                    if (rem > 0 && count > 1) between = rem / (nc - 1);
                    break;
                case YGJustifySpaceAround:
                    if (rem > 0)
                        between = rem / nc, lead = between / 2;
                    else
                        lead = rem / 2;
                    break;
                case YGJustifySpaceEvenly:
                    if (rem > 0)
                        between = rem / (nc + 1), lead = between;
                    else
                        lead = rem / 2;
                    break;
                default: break;
            }
        }
        float pos = lead;
        for (size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            pos += it.mLead + (it.autoLead ? autoSize : 0.0f);
            it.mainPos = pos;
            // The gap and spacing are also added after the last item, where no item reads the
            // position any more.
            pos += it.target + it.mTrail + (it.autoTrail ? autoSize : 0.0f) + gapMain + between;

            const YGAlign align = AlignOf(n, it.n);
            const float cm = it.mCrossLead + it.mCrossTrail;
            // Stretching fills the line less the margins, still within the item's limits. It has
            // to happen before the free space is computed, as an item held back by its maximum
            // still has space left over.
            if (align == YGAlignStretch && Undef(it.styleCross) && !it.autoCrossLead && !it.autoCrossTrail)
                it.cross = Clamp(line.cross - cm, it.minCross, it.maxCross, it.pbCross);
            const float free = line.cross - it.cross - cm;
            float off = 0.0f;
            // Auto cross margins override the alignment: two share the free space evenly, a
            // leading one takes it whole, and a trailing one leaves the item at the start. They
            // ignore negative space, while center and flex-end let the item stick out.
            if (it.autoCrossLead || it.autoCrossTrail) {
                if (free > 0) off = it.autoCrossLead && it.autoCrossTrail ? free / 2 : (it.autoCrossLead ? free : 0.0f);
            } else if (align == YGAlignCenter) {
                off = free / 2;
            } else if (align == YGAlignFlexEnd) {
                off = free;
            }
            it.crossPos = linePos + it.mCrossLead + off;
        }
        linePos += line.cross + gapCross + crossBetween;
    }

    // ---- final sizes and positions ----
    for (Item& it : items) {
        // The performing pass for each child, with both sizes exact. It follows up to two
        // measuring calls for the same child, and since this repeats at each level, nested
        // containers are visited many times.
        const float w = row ? it.target : it.cross, h = row ? it.cross : it.target;
        const YGSize s = LayoutNode(it.n, w, YGMeasureModeExactly, h, YGMeasureModeExactly, childOwnerW, childOwnerH,
                                    dir, true);
        const float cMain = row ? s.width : s.height, cCross = row ? s.height : s.width;
        // Reversed flow is mirrored here, from the far edge and less the child's size. In a
        // container of 300 without padding, an item of 50 at offset 10 lands at 300 - 10 - 50 =
        // 240.
        const float mainPhys = flowReverse ? mainSize - box.pb(mainStart) - it.mainPos - cMain
                                           : box.pb(mainStart) + it.mainPos;
        const float crossPhys = wrapReverse ? crossSize - box.pb(crossStart) - it.crossPos - cCross
                                            : box.pb(crossStart) + it.crossPos;
        float left = row ? mainPhys : crossPhys, top = row ? crossPhys : mainPhys;
        // The offsets of a relative child move it after its siblings were placed, so they stay
        // where they are. Left wins over right and top over bottom. The child's direction is read
        // from its layout, which the LayoutNode call above has just written.
        if (it.n->style.positionType == YGPositionTypeRelative) {
            const YGDirection cdir = it.n->layout.direction;
            const float l = Resolve(EdgeValue(it.n->style.position, YGEdgeLeft, cdir), childOwnerW);
            const float r = Resolve(EdgeValue(it.n->style.position, YGEdgeRight, cdir), childOwnerW);
            const float t = Resolve(EdgeValue(it.n->style.position, YGEdgeTop, cdir), childOwnerH);
            const float b = Resolve(EdgeValue(it.n->style.position, YGEdgeBottom, cdir), childOwnerH);
            left += !Undef(l) ? l : (!Undef(r) ? -r : 0.0f);
            top += !Undef(t) ? t : (!Undef(b) ? -b : 0.0f);
        }
        it.n->layout.left = left, it.n->layout.top = top;
        it.n->layout.width = s.width, it.n->layout.height = s.height;
        // Right and bottom are distances between the far edges of the child and the container, not
        // coordinates: with a width of 300, left 240 and a child 50 wide, right is 10.
        it.n->layout.right = size.width - left - s.width;
        it.n->layout.bottom = size.height - top - s.height;
    }

    // ---- absolute children, against the padding box ----
    const float boxW = size.width - box.b[0] - box.b[2], boxH = size.height - box.b[1] - box.b[3];
    for (YGNode* c : n->children) {
        if (c->style.display == YGDisplayNone || c->style.positionType != YGPositionTypeAbsolute) continue;
        const YGDirection cdir = c->style.direction == YGDirectionInherit ? dir : c->style.direction;
        const Box cb = ResolveBox(c, boxW, cdir);
        const float l = Resolve(EdgeValue(c->style.position, YGEdgeLeft, cdir), boxW);
        const float r = Resolve(EdgeValue(c->style.position, YGEdgeRight, cdir), boxW);
        const float t = Resolve(EdgeValue(c->style.position, YGEdgeTop, cdir), boxH);
        const float b = Resolve(EdgeValue(c->style.position, YGEdgeBottom, cdir), boxH);
        float w = Resolve(c->style.dimensions[0], boxW), h = Resolve(c->style.dimensions[1], boxH);
        // Opposite offsets define a size the style leaves open: in a box of 200 with left 10,
        // right 30 and no margins, the width is 160. An explicit size wins over this.
        if (Undef(w) && !Undef(l) && !Undef(r)) w = std::max(0.0f, boxW - l - r - cb.m[0] - cb.m[2]);
        if (Undef(h) && !Undef(t) && !Undef(b)) h = std::max(0.0f, boxH - t - b - cb.m[1] - cb.m[3]);
        // An axis still undefined is left unconstrained, so content decides it.
        const YGSize s = LayoutNode(c, w, Undef(w) ? YGMeasureModeUndefined : YGMeasureModeExactly, h,
                                    Undef(h) ? YGMeasureModeUndefined : YGMeasureModeExactly, boxW, boxH, dir, true);
        // Finds the position along one axis. A leading offset wins, then a trailing one; with
        // neither, the container's justifyContent or the child's alignment decides. The result is
        // relative to the container's border box.
        auto place = [&](float lead, float trail, int startEdge, int endEdge, float sizeAlong, float outerSize,
                         bool isMain) {
            if (!Undef(lead)) return box.b[startEdge] + lead + cb.m[startEdge];
            if (!Undef(trail)) return outerSize - box.b[endEdge] - trail - cb.m[endEdge] - sizeAlong;
            // Without offsets the child is aligned in the content box, so padding counts here,
            // although it does not in the two offset cases above.
            const float inner = outerSize - box.pb(startEdge) - box.pb(endEdge);
            const float free = inner - sizeAlong - cb.m[startEdge] - cb.m[endEdge];
            float off = 0.0f;
            if (isMain) {
                if (st.justifyContent == YGJustifyCenter) off = free / 2;
                if (st.justifyContent == YGJustifyFlexEnd) off = free;
            } else {
                const YGAlign a = AlignOf(n, c);
                if (a == YGAlignCenter) off = free / 2;
                if (a == YGAlignFlexEnd) off = free;
            }
            return box.pb(startEdge) + cb.m[startEdge] + off;
        };
        // The horizontal axis is the main axis in a row and the vertical one in a column, which
        // selects between justifyContent and alignment inside place.
        const float left = place(l, r, 0, 2, s.width, size.width, row);
        const float top = place(t, b, 1, 3, s.height, size.height, !row);
        c->layout.left = left, c->layout.top = top;
        c->layout.width = s.width, c->layout.height = s.height;
        c->layout.right = size.width - left - s.width;
        c->layout.bottom = size.height - top - s.height;
    }
    return size;
}

// Getters pass values through here, so that callers see NaN for auto and undefined whatever number
// the slot holds.
YGValue StyleValue(YGValue v) {
    if (v.unit == YGUnitUndefined || v.unit == YGUnitAuto) v.value = kNaN;
    return v;
}

// Setting a point or percent length to NaN clears the property to undefined. The other units carry
// no number and store NaN.
void SetValue(YGNode* n, YGValue& slot, float value, YGUnit unit) {
    if (unit == YGUnitPoint || unit == YGUnitPercent) {
        if (Undef(value)) unit = YGUnitUndefined;
    } else {
        value = kNaN;
    }
    slot = YGValue{value, unit};
    n->dirty = true;
}

// Guards the edge arrays against an index out of range. Setters ignore a bad edge and getters
// answer with an undefined value.
bool EdgeOk(YGEdge edge) { return edge >= YGEdgeLeft && edge <= YGEdgeAll; }

}  // namespace

// Marks these entries as unset. A border or gap of 0 would count as a set value and hide the
// fallback to the all-edges or all-gutters entry.
YGStyle::YGStyle() {
    for (YGValue& v : margin) v = {kNaN, YGUnitUndefined};
    for (YGValue& v : position) v = {kNaN, YGUnitUndefined};
    for (YGValue& v : padding) v = {kNaN, YGUnitUndefined};
    for (float& v : border) v = kNaN;
    for (float& v : gap) v = kNaN;
    for (YGValue& v : minDimensions) v = {kNaN, YGUnitUndefined};
    for (YGValue& v : maxDimensions) v = {kNaN, YGUnitUndefined};
}

// ---- nodes and the tree ----

YGNodeRef YGNodeNew() { return new YGNode(); }

// Frees this node alone. Its children lose their parent and stay alive, so the caller must free
// them, and the context pointer is not released either. A null node is ignored.
void YGNodeFree(YGNodeRef node) {
    if (node == nullptr) return;
    if (node->parent != nullptr) YGNodeRemoveChild(node->parent, node);
    for (YGNode* c : node->children) c->parent = nullptr;
    delete node;
}

void YGNodeSetContext(YGNodeRef node, void* context) { node->context = context; }
void* YGNodeGetContext(YGNodeConstRef node) { return node->context; }

// The child leaves its old parent first, even if that is this same node, so the index refers to
// the list without it: moving A to index 2 in A, B, C gives B, C, A. The index is limited after
// the removal because the list may have become shorter; too large an index appends.
void YGNodeInsertChild(YGNodeRef node, YGNodeRef child, uint32_t index) {
    if (child->parent != nullptr) YGNodeRemoveChild(child->parent, child);
    if (index > node->children.size()) index = static_cast<uint32_t>(node->children.size());
    node->children.insert(node->children.begin() + index, child);
    child->parent = node;
    YGNodeMarkDirty(node);
}

// Does nothing if child is not in the list. The child is detached, not freed.
void YGNodeRemoveChild(YGNodeRef node, YGNodeRef child) {
    auto it = std::find(node->children.begin(), node->children.end(), child);
    if (it == node->children.end()) return;
    node->children.erase(it);
    child->parent = nullptr;
    YGNodeMarkDirty(node);
}

void YGNodeRemoveAllChildren(YGNodeRef node) {
    // Parent pointers are cleared while the list still names the children; a stale one would make
    // a later YGNodeFree reach into this node.
    for (YGNode* c : node->children) c->parent = nullptr;
    node->children.clear();
    YGNodeMarkDirty(node);
}

uint32_t YGNodeGetChildCount(YGNodeConstRef node) { return static_cast<uint32_t>(node->children.size()); }
// Gives null for an index past the end.
YGNodeRef YGNodeGetChild(YGNodeRef node, uint32_t index) {
    return index < node->children.size() ? node->children[index] : nullptr;
}
YGNodeRef YGNodeGetParent(YGNodeRef node) { return node->parent; }
void YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measure) { node->measure = measure; }
bool YGNodeHasMeasureFunc(YGNodeConstRef node) { return node->measure != nullptr; }
void YGNodeMarkDirty(YGNodeRef node) {
    // Climbs towards the root and stops at the first node that is already dirty, without looking
    // above it. LayoutNode clears the flag when it performs a node but does not consult it, so a
    // layout call recomputes sizes regardless.
    for (YGNode* n = node; n != nullptr && !n->dirty; n = n->parent) n->dirty = true;
}
bool YGNodeIsDirty(YGNodeConstRef node) { return node->dirty; }

// Lays out a root. The direction falls back to the owner's and then to LTR, so LayoutNode never
// starts with an inherited one. An owner size of NaN leaves that axis open.
void YGNodeCalculateLayout(YGNodeRef node, float ownerWidth, float ownerHeight, YGDirection ownerDirection) {
    const YGDirection dir = node->style.direction != YGDirectionInherit
                                ? node->style.direction
                                : (ownerDirection == YGDirectionInherit ? YGDirectionLTR : ownerDirection);
    const Box box = ResolveBox(node, ownerWidth, dir);
    auto axis = [&](int d, float owner, float margins, float* avail, YGMeasureMode* mode) {
        const float styled = Resolve(node->style.dimensions[d], owner);
        const float mx = Resolve(node->style.maxDimensions[d], owner);
        // The first definite choice wins: the style size is exact, a maximum is an upper bound,
        // and an owner size is filled after margins. An owner of 400 with margins of 10 on both
        // sides gives exactly 380.
        if (!Undef(styled)) {
            *avail = styled, *mode = YGMeasureModeExactly;
        } else if (!Undef(mx)) {
            *avail = mx, *mode = YGMeasureModeAtMost;
        } else if (!Undef(owner)) {
            *avail = std::max(0.0f, owner - margins), *mode = YGMeasureModeExactly;
        } else {
            *avail = kNaN, *mode = YGMeasureModeUndefined;
        }
    };
    float w, h;
    YGMeasureMode wm, hm;
    axis(0, ownerWidth, box.m[0] + box.m[2], &w, &wm);
    axis(1, ownerHeight, box.m[1] + box.m[3], &h, &hm);
    const YGSize s = LayoutNode(node, w, wm, h, hm, ownerWidth, ownerHeight, dir, true);
    float left = box.m[0], top = box.m[1];
    // No parent runs for this node, so its margins and relative offsets are applied here, with the
    // same precedence as for children in LayoutNode.
    if (node->style.positionType == YGPositionTypeRelative) {
        const float l = Resolve(EdgeValue(node->style.position, YGEdgeLeft, dir), ownerWidth);
        const float r = Resolve(EdgeValue(node->style.position, YGEdgeRight, dir), ownerWidth);
        const float t = Resolve(EdgeValue(node->style.position, YGEdgeTop, dir), ownerHeight);
        const float b = Resolve(EdgeValue(node->style.position, YGEdgeBottom, dir), ownerHeight);
        left += !Undef(l) ? l : (!Undef(r) ? -r : 0.0f);
        top += !Undef(t) ? t : (!Undef(b) ? -b : 0.0f);
    }
    node->layout.left = left, node->layout.top = top;
    node->layout.width = s.width, node->layout.height = s.height;
    // With an unknown owner size there is no far edge to measure from, so 0 is stored instead of
    // NaN.
    node->layout.right = Undef(ownerWidth) ? 0.0f : ownerWidth - left - s.width;
    node->layout.bottom = Undef(ownerHeight) ? 0.0f : ownerHeight - top - s.height;
}

// ---- style setters ----

void YGNodeStyleSetDirection(YGNodeRef n, YGDirection v) { n->style.direction = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetFlexDirection(YGNodeRef n, YGFlexDirection v) { n->style.flexDirection = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetJustifyContent(YGNodeRef n, YGJustify v) { n->style.justifyContent = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetAlignContent(YGNodeRef n, YGAlign v) { n->style.alignContent = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetAlignItems(YGNodeRef n, YGAlign v) { n->style.alignItems = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetAlignSelf(YGNodeRef n, YGAlign v) { n->style.alignSelf = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetPositionType(YGNodeRef n, YGPositionType v) { n->style.positionType = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetFlexWrap(YGNodeRef n, YGWrap v) { n->style.flexWrap = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetDisplay(YGNodeRef n, YGDisplay v) { n->style.display = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetFlex(YGNodeRef n, float v) { n->style.flex = v, YGNodeMarkDirty(n); }
// NaN unsets the factor, and GrowOf then falls back to flex; 0 is a real value that blocks this
// fallback.
void YGNodeStyleSetFlexGrow(YGNodeRef n, float v) { n->style.flexGrow = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetFlexShrink(YGNodeRef n, float v) { n->style.flexShrink = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetFlexBasis(YGNodeRef n, float v) { SetValue(n, n->style.flexBasis, v, YGUnitPoint); }
void YGNodeStyleSetFlexBasisPercent(YGNodeRef n, float v) { SetValue(n, n->style.flexBasis, v, YGUnitPercent); }
// An auto basis resolves to NaN, so LayoutNode goes on to flex, then the style size, then the
// content.
void YGNodeStyleSetFlexBasisAuto(YGNodeRef n) { SetValue(n, n->style.flexBasis, kNaN, YGUnitAuto); }
void YGNodeStyleSetPosition(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.position[e], v, YGUnitPoint);
}
void YGNodeStyleSetPositionPercent(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.position[e], v, YGUnitPercent);
}
void YGNodeStyleSetPositionUndefined(YGNodeRef n, YGEdge e) {
    if (EdgeOk(e)) SetValue(n, n->style.position[e], kNaN, YGUnitUndefined);
}
void YGNodeStyleSetMargin(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.margin[e], v, YGUnitPoint);
}
void YGNodeStyleSetMarginPercent(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.margin[e], v, YGUnitPercent);
}
// Auto is possible for margins but not for padding. It makes the margin absorb free space in
// LayoutNode.
void YGNodeStyleSetMarginAuto(YGNodeRef n, YGEdge e) {
    if (EdgeOk(e)) SetValue(n, n->style.margin[e], kNaN, YGUnitAuto);
}
void YGNodeStyleSetPadding(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.padding[e], v, YGUnitPoint);
}
void YGNodeStyleSetPaddingPercent(YGNodeRef n, YGEdge e, float v) {
    if (EdgeOk(e)) SetValue(n, n->style.padding[e], v, YGUnitPercent);
}
// Borders are in points, with no percent form. A negative width is stored as given and read as 0
// by ResolveBox.
void YGNodeStyleSetBorder(YGNodeRef n, YGEdge e, float v) {
    if (!EdgeOk(e)) return;
    n->style.border[e] = v;
    YGNodeMarkDirty(n);
}
void YGNodeStyleSetGap(YGNodeRef n, YGGutter g, float v) {
    // Rejects gutters outside the array.
    if (g < YGGutterColumn || g > YGGutterAll) return;
    n->style.gap[g] = v;
    YGNodeMarkDirty(n);
}
// NaN, 0 or a negative ratio switches the aspect ratio off in LayoutNode.
void YGNodeStyleSetAspectRatio(YGNodeRef n, float v) { n->style.aspectRatio = v, YGNodeMarkDirty(n); }
void YGNodeStyleSetWidth(YGNodeRef n, float v) { SetValue(n, n->style.dimensions[0], v, YGUnitPoint); }
void YGNodeStyleSetWidthPercent(YGNodeRef n, float v) { SetValue(n, n->style.dimensions[0], v, YGUnitPercent); }
void YGNodeStyleSetWidthAuto(YGNodeRef n) { SetValue(n, n->style.dimensions[0], kNaN, YGUnitAuto); }
void YGNodeStyleSetHeight(YGNodeRef n, float v) { SetValue(n, n->style.dimensions[1], v, YGUnitPoint); }
void YGNodeStyleSetHeightPercent(YGNodeRef n, float v) { SetValue(n, n->style.dimensions[1], v, YGUnitPercent); }
void YGNodeStyleSetHeightAuto(YGNodeRef n) { SetValue(n, n->style.dimensions[1], kNaN, YGUnitAuto); }
void YGNodeStyleSetMinWidth(YGNodeRef n, float v) { SetValue(n, n->style.minDimensions[0], v, YGUnitPoint); }
void YGNodeStyleSetMinWidthPercent(YGNodeRef n, float v) { SetValue(n, n->style.minDimensions[0], v, YGUnitPercent); }
// Removes the limit. Clamp skips a limit that resolves to NaN.
void YGNodeStyleSetMinWidthUndefined(YGNodeRef n) { SetValue(n, n->style.minDimensions[0], kNaN, YGUnitUndefined); }
void YGNodeStyleSetMinHeight(YGNodeRef n, float v) { SetValue(n, n->style.minDimensions[1], v, YGUnitPoint); }
void YGNodeStyleSetMinHeightPercent(YGNodeRef n, float v) {
    SetValue(n, n->style.minDimensions[1], v, YGUnitPercent);
}
void YGNodeStyleSetMinHeightUndefined(YGNodeRef n) { SetValue(n, n->style.minDimensions[1], kNaN, YGUnitUndefined); }
void YGNodeStyleSetMaxWidth(YGNodeRef n, float v) { SetValue(n, n->style.maxDimensions[0], v, YGUnitPoint); }
void YGNodeStyleSetMaxWidthPercent(YGNodeRef n, float v) { SetValue(n, n->style.maxDimensions[0], v, YGUnitPercent); }
void YGNodeStyleSetMaxWidthUndefined(YGNodeRef n) { SetValue(n, n->style.maxDimensions[0], kNaN, YGUnitUndefined); }
void YGNodeStyleSetMaxHeight(YGNodeRef n, float v) { SetValue(n, n->style.maxDimensions[1], v, YGUnitPoint); }
void YGNodeStyleSetMaxHeightPercent(YGNodeRef n, float v) {
    SetValue(n, n->style.maxDimensions[1], v, YGUnitPercent);
}
void YGNodeStyleSetMaxHeightUndefined(YGNodeRef n) { SetValue(n, n->style.maxDimensions[1], kNaN, YGUnitUndefined); }

// ---- style getters ----

YGDirection YGNodeStyleGetDirection(YGNodeConstRef n) { return n->style.direction; }
YGFlexDirection YGNodeStyleGetFlexDirection(YGNodeConstRef n) { return n->style.flexDirection; }
YGJustify YGNodeStyleGetJustifyContent(YGNodeConstRef n) { return n->style.justifyContent; }
YGAlign YGNodeStyleGetAlignContent(YGNodeConstRef n) { return n->style.alignContent; }
YGAlign YGNodeStyleGetAlignItems(YGNodeConstRef n) { return n->style.alignItems; }
YGAlign YGNodeStyleGetAlignSelf(YGNodeConstRef n) { return n->style.alignSelf; }
YGPositionType YGNodeStyleGetPositionType(YGNodeConstRef n) { return n->style.positionType; }
YGWrap YGNodeStyleGetFlexWrap(YGNodeConstRef n) { return n->style.flexWrap; }
YGDisplay YGNodeStyleGetDisplay(YGNodeConstRef n) { return n->style.display; }
float YGNodeStyleGetFlex(YGNodeConstRef n) { return n->style.flex; }
// Reports the factor set directly and ignores flex, unlike GrowOf: with just flex 1 set, this
// gives 0 while the layout grows with factor 1.
float YGNodeStyleGetFlexGrow(YGNodeConstRef n) { return Undef(n->style.flexGrow) ? 0.0f : n->style.flexGrow; }
float YGNodeStyleGetFlexShrink(YGNodeConstRef n) { return Undef(n->style.flexShrink) ? 0.0f : n->style.flexShrink; }
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef n) { return StyleValue(n->style.flexBasis); }
// Returns the entry for exactly this edge, without the fallback that EdgeOf applies. After setting
// the all-edges value, the left edge still reads as undefined.
YGValue YGNodeStyleGetPosition(YGNodeConstRef n, YGEdge e) {
    return EdgeOk(e) ? StyleValue(n->style.position[e]) : YGValue{kNaN, YGUnitUndefined};
}
YGValue YGNodeStyleGetMargin(YGNodeConstRef n, YGEdge e) {
    return EdgeOk(e) ? StyleValue(n->style.margin[e]) : YGValue{kNaN, YGUnitUndefined};
}
YGValue YGNodeStyleGetPadding(YGNodeConstRef n, YGEdge e) {
    return EdgeOk(e) ? StyleValue(n->style.padding[e]) : YGValue{kNaN, YGUnitUndefined};
}
float YGNodeStyleGetBorder(YGNodeConstRef n, YGEdge e) { return EdgeOk(e) ? n->style.border[e] : kNaN; }
// An unset gutter gives NaN here, where layout would use the all-gutters value or 0.
float YGNodeStyleGetGap(YGNodeConstRef n, YGGutter g) {
    return g >= YGGutterColumn && g <= YGGutterAll ? n->style.gap[g] : kNaN;
}
float YGNodeStyleGetAspectRatio(YGNodeConstRef n) { return n->style.aspectRatio; }
YGValue YGNodeStyleGetWidth(YGNodeConstRef n) { return StyleValue(n->style.dimensions[0]); }
YGValue YGNodeStyleGetHeight(YGNodeConstRef n) { return StyleValue(n->style.dimensions[1]); }
YGValue YGNodeStyleGetMinWidth(YGNodeConstRef n) { return StyleValue(n->style.minDimensions[0]); }
YGValue YGNodeStyleGetMinHeight(YGNodeConstRef n) { return StyleValue(n->style.minDimensions[1]); }
YGValue YGNodeStyleGetMaxWidth(YGNodeConstRef n) { return StyleValue(n->style.maxDimensions[0]); }
YGValue YGNodeStyleGetMaxHeight(YGNodeConstRef n) { return StyleValue(n->style.maxDimensions[1]); }

// ---- the computed layout ----

float YGNodeLayoutGetLeft(YGNodeConstRef n) { return n->layout.left; }
float YGNodeLayoutGetTop(YGNodeConstRef n) { return n->layout.top; }
float YGNodeLayoutGetRight(YGNodeConstRef n) { return n->layout.right; }
float YGNodeLayoutGetBottom(YGNodeConstRef n) { return n->layout.bottom; }
float YGNodeLayoutGetWidth(YGNodeConstRef n) { return n->layout.width; }
float YGNodeLayoutGetHeight(YGNodeConstRef n) { return n->layout.height; }
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef n) { return n->layout.direction; }
bool YGNodeLayoutGetHadOverflow(YGNodeConstRef n) { return n->layout.hadOverflow; }

namespace {
// Maps an edge to its index in the layout arrays, or -1. Start and end follow the direction stored
// by the last layout, not the current style.
int PhysicalEdge(YGNodeConstRef n, YGEdge e) {
    const bool rtl = n->layout.direction == YGDirectionRTL;
    switch (e) {
        case YGEdgeLeft:
        case YGEdgeTop:
        case YGEdgeRight:
        case YGEdgeBottom: return e;
        case YGEdgeStart: return rtl ? YGEdgeRight : YGEdgeLeft;
        case YGEdgeEnd: return rtl ? YGEdgeLeft : YGEdgeRight;
        // Horizontal, vertical and all cover more than one side, so they have no single computed
        // value, and the getters below return NaN for them.
        default: return -1;
    }
}
}  // namespace

float YGNodeLayoutGetMargin(YGNodeConstRef n, YGEdge e) {
    const int p = PhysicalEdge(n, e);
    return p < 0 ? kNaN : n->layout.margin[p];
}
float YGNodeLayoutGetPadding(YGNodeConstRef n, YGEdge e) {
    const int p = PhysicalEdge(n, e);
    return p < 0 ? kNaN : n->layout.padding[p];
}
float YGNodeLayoutGetBorder(YGNodeConstRef n, YGEdge e) {
    const int p = PhysicalEdge(n, e);
    return p < 0 ? kNaN : n->layout.border[p];
}
