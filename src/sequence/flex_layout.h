// Our own flexbox layout engine: layout nodes with their styles, a tree of
// children, measure callbacks and the computed layout. The calls keep the shape
// that the UI layers and the flex panel built-ins use (YGNode..., the style
// setters and getters of every flexbox property, the layout calculation and the
// computed-layout readers).
//
// Sizes are border-box (width and height include padding and border). Values
// that are not set read as NaN with the unit undefined; auto reads as NaN with
// the unit auto. The computed layout is not rounded to pixels.
#pragma once

#include <cstdint>
#include <vector>

// The unit says how to read YGValue::value. Panel descriptions depend on the split:
// FLEXPANEL_YGValue_ToStruct writes points as a plain number, percent as text with a percent sign,
// auto as the word, and writes no key for undefined.
enum YGUnit : int32_t { YGUnitUndefined = 0, YGUnitPoint = 1, YGUnitPercent = 2, YGUnitAuto = 3 };
// Values 0 to 3 are physical sides, start and end depend on the layout direction, and 6 to 8 stand
// for several sides at once. The nine values match the nine entries of the edge arrays in YGStyle,
// while YGLayout keeps just the four physical sides. A new or moved value needs matching changes
// in those arrays and in the edge tables of flex_struct.cpp.
enum YGEdge : int32_t {
    YGEdgeLeft = 0,
    YGEdgeTop = 1,
    YGEdgeRight = 2,
    YGEdgeBottom = 3,
    YGEdgeStart = 4,
    YGEdgeEnd = 5,
    YGEdgeHorizontal = 6,
    YGEdgeVertical = 7,
    YGEdgeAll = 8,
};
// Three values to match the three entries of YGStyle::gap, so a gap set for both gutters can be
// read back apart from the column and row gaps.
enum YGGutter : int32_t { YGGutterColumn = 0, YGGutterRow = 1, YGGutterAll = 2 };
// g_alignType in flex_struct.cpp stores these as bare numbers and casts them back, for example
// "flex-end" as 3. Renumbering a member here without that table would silently change what a
// description means.
enum YGAlign : int32_t {
    YGAlignAuto = 0,
    YGAlignFlexStart = 1,
    YGAlignCenter = 2,
    YGAlignFlexEnd = 3,
    YGAlignStretch = 4,
    YGAlignBaseline = 5,
    YGAlignSpaceBetween = 6,
    YGAlignSpaceAround = 7,
    YGAlignSpaceEvenly = 8,
};
// Column is 0 and therefore the default of a new node. g_flexDirectionType repeats the numbers,
// with "row" as 2.
enum YGFlexDirection : int32_t {
    YGFlexDirectionColumn = 0,
    YGFlexDirectionColumnReverse = 1,
    YGFlexDirectionRow = 2,
    YGFlexDirectionRowReverse = 3,
};
// The numbering differs from YGAlign although the names look alike: flex end is 2 here and 3
// there, so a value must not be cast from one enum to the other.
enum YGJustify : int32_t {
    YGJustifyFlexStart = 0,
    YGJustifyCenter = 1,
    YGJustifyFlexEnd = 2,
    YGJustifySpaceBetween = 3,
    YGJustifySpaceAround = 4,
    YGJustifySpaceEvenly = 5,
};
enum YGWrap : int32_t { YGWrapNoWrap = 0, YGWrapWrap = 1, YGWrapWrapReverse = 2 };
enum YGDisplay : int32_t { YGDisplayFlex = 0, YGDisplayNone = 1 };
enum YGPositionType : int32_t { YGPositionTypeStatic = 0, YGPositionTypeRelative = 1, YGPositionTypeAbsolute = 2 };
// Inherit is the starting value of both the style and the computed layout. Descriptions leave it
// out and write just "ltr" or "rtl".
enum YGDirection : int32_t { YGDirectionInherit = 0, YGDirectionLTR = 1, YGDirectionRTL = 2 };
// These numbers reach scripts: FLEXPANEL_NodeMeasureFunc passes the width and height modes as the
// reals 0, 1 or 2, so changing them would break script measure functions.
enum YGMeasureMode : int32_t { YGMeasureModeUndefined = 0, YGMeasureModeExactly = 1, YGMeasureModeAtMost = 2 };

// A percentage is kept as the number before the sign: the text "50%" is stored as 50, not 0.5.
// Test the unit as well as the value, because undefined and auto both carry NaN.
struct YGValue {
    float value;
    YGUnit unit;
};
struct YGSize {
    float width;
    float height;
};

// Declared ahead because the measure callback takes a node reference and the node in turn holds
// such a callback.
struct YGNode;
using YGNodeRef = YGNode*;
using YGNodeConstRef = const YGNode*;
using YGMeasureFunc = YGSize (*)(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                 YGMeasureMode heightMode);

// The defaults here are repeated as literal numbers in FLEXPANEL_GetStruct, which leaves out an
// enumerated style equal to its default. Changing one here without the other makes written
// descriptions drop a value that matters or carry one that doesn't.
struct YGStyle {
    YGDirection direction = YGDirectionInherit;
    YGFlexDirection flexDirection = YGFlexDirectionColumn;
    YGJustify justifyContent = YGJustifyFlexStart;
    YGAlign alignContent = YGAlignFlexStart;
    // Stretch is 4, the number FLEXPANEL_GetStruct compares with before it writes "alignItems".
    YGAlign alignItems = YGAlignStretch;
    YGAlign alignSelf = YGAlignAuto;
    // The default is relative (1), not the zero value static, so a static node does get a
    // "positionType" key when it is written out.
    YGPositionType positionType = YGPositionTypeRelative;
    YGWrap flexWrap = YGWrapNoWrap;
    YGDisplay display = YGDisplayFlex;
    // NaN means not set, which differs from 0: a flex of 0 is written to a description and an
    // unset one is not. Test with isnan, since NaN compares unequal even to itself.
    float flex = __builtin_nanf("");
    float flexGrow = __builtin_nanf("");
    float flexShrink = __builtin_nanf("");
    float aspectRatio = __builtin_nanf("");
    // Starts as auto, as do the two dimensions below, so a node whose size was not given is not
    // mistaken for one of size 0.
    YGValue flexBasis{__builtin_nanf(""), YGUnitAuto};
    // One entry for each YGEdge value, shorthands included, so the array length must follow that
    // enum.
    YGValue margin[9];
    YGValue position[9];
    YGValue padding[9];
    // Borders are plain floats without a unit, which is why they have no percent setter and
    // descriptions read them as numbers.
    float border[9];
    float gap[3];
    YGValue dimensions[2]{{__builtin_nanf(""), YGUnitAuto}, {__builtin_nanf(""), YGUnitAuto}};
    YGValue minDimensions[2];
    YGValue maxDimensions[2];
    // YGValue has no member initialisers, so the arrays declared above without one rely on this
    // constructor for their starting values. An array added to the style needs the same care.
    YGStyle();
};

// Results of a layout run, kept apart from the style so that what was asked for stays readable
// next to what was computed.
struct YGLayout {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width = __builtin_nanf(""), height = __builtin_nanf("");  // NaN until laid out
    float margin[4] = {0, 0, 0, 0};   // left, top, right, bottom
    float padding[4] = {0, 0, 0, 0};
    float border[4] = {0, 0, 0, 0};
    // Tells which physical side the start and end edges mean when the computed margin, padding or
    // border is read.
    YGDirection direction = YGDirectionInherit;
    bool hadOverflow = false;
};

// Parent and children are raw links, not ownership: freeing a node leaves its children alive as
// roots, so whoever creates nodes must also free them.
struct YGNode {
    YGStyle style;
    YGLayout layout;
    YGNode* parent = nullptr;
    std::vector<YGNode*> children;
    // Opaque to the layout. The panel code keeps its SFLEXPANEL_context here and frees it itself
    // after YGNodeFree.
    void* context = nullptr;
    YGMeasureFunc measure = nullptr;
    // A new node starts dirty because it has no computed layout yet.
    bool dirty = true;
    bool hasNewLayout = false;
};

// ---- nodes and the tree ----
YGNodeRef YGNodeNew();
// Detaches the node from its parent; its children become roots.
void YGNodeFree(YGNodeRef node);
void YGNodeSetContext(YGNodeRef node, void* context);
void* YGNodeGetContext(YGNodeConstRef node);
// To append, pass the current child count as the index, as FLEXPANEL_Init_From_Struct does.
void YGNodeInsertChild(YGNodeRef node, YGNodeRef child, uint32_t index);
void YGNodeRemoveChild(YGNodeRef node, YGNodeRef child);
void YGNodeRemoveAllChildren(YGNodeRef node);
uint32_t YGNodeGetChildCount(YGNodeConstRef node);
YGNodeRef YGNodeGetChild(YGNodeRef node, uint32_t index);
YGNodeRef YGNodeGetParent(YGNodeRef node);
void YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measure);
bool YGNodeHasMeasureFunc(YGNodeConstRef node);
void YGNodeMarkDirty(YGNodeRef node);
bool YGNodeIsDirty(YGNodeConstRef node);

// Lays out the tree under node for the owner size (NaN: no limit).
void YGNodeCalculateLayout(YGNodeRef node, float ownerWidth, float ownerHeight, YGDirection ownerDirection);

// ---- style setters ----
void YGNodeStyleSetDirection(YGNodeRef node, YGDirection value);
void YGNodeStyleSetFlexDirection(YGNodeRef node, YGFlexDirection value);
void YGNodeStyleSetJustifyContent(YGNodeRef node, YGJustify value);
void YGNodeStyleSetAlignContent(YGNodeRef node, YGAlign value);
void YGNodeStyleSetAlignItems(YGNodeRef node, YGAlign value);
void YGNodeStyleSetAlignSelf(YGNodeRef node, YGAlign value);
void YGNodeStyleSetPositionType(YGNodeRef node, YGPositionType value);
void YGNodeStyleSetFlexWrap(YGNodeRef node, YGWrap value);
void YGNodeStyleSetDisplay(YGNodeRef node, YGDisplay value);
void YGNodeStyleSetFlex(YGNodeRef node, float value);
void YGNodeStyleSetFlexGrow(YGNodeRef node, float value);
void YGNodeStyleSetFlexShrink(YGNodeRef node, float value);
// The points, percent and auto setters keep these exact signatures because flex_struct.cpp passes
// them as function pointers. The edge setters below serve in the same way with an added edge
// argument.
void YGNodeStyleSetFlexBasis(YGNodeRef node, float value);
void YGNodeStyleSetFlexBasisPercent(YGNodeRef node, float value);
void YGNodeStyleSetFlexBasisAuto(YGNodeRef node);
void YGNodeStyleSetPosition(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetPositionPercent(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetPositionUndefined(YGNodeRef node, YGEdge edge);
void YGNodeStyleSetMargin(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetMarginPercent(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetMarginAuto(YGNodeRef node, YGEdge edge);
void YGNodeStyleSetPadding(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetPaddingPercent(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetBorder(YGNodeRef node, YGEdge edge, float value);
void YGNodeStyleSetGap(YGNodeRef node, YGGutter gutter, float value);
void YGNodeStyleSetAspectRatio(YGNodeRef node, float value);
void YGNodeStyleSetWidth(YGNodeRef node, float value);
void YGNodeStyleSetWidthPercent(YGNodeRef node, float value);
void YGNodeStyleSetWidthAuto(YGNodeRef node);
void YGNodeStyleSetHeight(YGNodeRef node, float value);
void YGNodeStyleSetHeightPercent(YGNodeRef node, float value);
void YGNodeStyleSetHeightAuto(YGNodeRef node);
void YGNodeStyleSetMinWidth(YGNodeRef node, float value);
void YGNodeStyleSetMinWidthPercent(YGNodeRef node, float value);
void YGNodeStyleSetMinWidthUndefined(YGNodeRef node);
void YGNodeStyleSetMinHeight(YGNodeRef node, float value);
void YGNodeStyleSetMinHeightPercent(YGNodeRef node, float value);
void YGNodeStyleSetMinHeightUndefined(YGNodeRef node);
void YGNodeStyleSetMaxWidth(YGNodeRef node, float value);
void YGNodeStyleSetMaxWidthPercent(YGNodeRef node, float value);
void YGNodeStyleSetMaxWidthUndefined(YGNodeRef node);
void YGNodeStyleSetMaxHeight(YGNodeRef node, float value);
void YGNodeStyleSetMaxHeightPercent(YGNodeRef node, float value);
void YGNodeStyleSetMaxHeightUndefined(YGNodeRef node);

// ---- style getters ----
YGDirection YGNodeStyleGetDirection(YGNodeConstRef node);
YGFlexDirection YGNodeStyleGetFlexDirection(YGNodeConstRef node);
YGJustify YGNodeStyleGetJustifyContent(YGNodeConstRef node);
YGAlign YGNodeStyleGetAlignContent(YGNodeConstRef node);
YGAlign YGNodeStyleGetAlignItems(YGNodeConstRef node);
YGAlign YGNodeStyleGetAlignSelf(YGNodeConstRef node);
YGPositionType YGNodeStyleGetPositionType(YGNodeConstRef node);
YGWrap YGNodeStyleGetFlexWrap(YGNodeConstRef node);
YGDisplay YGNodeStyleGetDisplay(YGNodeConstRef node);
float YGNodeStyleGetFlex(YGNodeConstRef node);
float YGNodeStyleGetFlexGrow(YGNodeConstRef node);
float YGNodeStyleGetFlexShrink(YGNodeConstRef node);
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef node);
// FLEXPANEL_GetStruct asks the edge getters for the nine edges one by one and skips those that
// read as NaN.
YGValue YGNodeStyleGetPosition(YGNodeConstRef node, YGEdge edge);
YGValue YGNodeStyleGetMargin(YGNodeConstRef node, YGEdge edge);
YGValue YGNodeStyleGetPadding(YGNodeConstRef node, YGEdge edge);
float YGNodeStyleGetBorder(YGNodeConstRef node, YGEdge edge);
float YGNodeStyleGetGap(YGNodeConstRef node, YGGutter gutter);
float YGNodeStyleGetAspectRatio(YGNodeConstRef node);
YGValue YGNodeStyleGetWidth(YGNodeConstRef node);
YGValue YGNodeStyleGetHeight(YGNodeConstRef node);
YGValue YGNodeStyleGetMinWidth(YGNodeConstRef node);
YGValue YGNodeStyleGetMinHeight(YGNodeConstRef node);
YGValue YGNodeStyleGetMaxWidth(YGNodeConstRef node);
YGValue YGNodeStyleGetMaxHeight(YGNodeConstRef node);

// ---- the computed layout ----
float YGNodeLayoutGetLeft(YGNodeConstRef node);
float YGNodeLayoutGetTop(YGNodeConstRef node);
float YGNodeLayoutGetRight(YGNodeConstRef node);
float YGNodeLayoutGetBottom(YGNodeConstRef node);
float YGNodeLayoutGetWidth(YGNodeConstRef node);
float YGNodeLayoutGetHeight(YGNodeConstRef node);
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef node);
bool YGNodeLayoutGetHadOverflow(YGNodeConstRef node);
// Edges left, top, right and bottom (start and end resolve by the layout's direction).
float YGNodeLayoutGetMargin(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetPadding(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetBorder(YGNodeConstRef node, YGEdge edge);
