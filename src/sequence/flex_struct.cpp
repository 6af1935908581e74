// Flex panel descriptions: applying a struct to a node and writing a node back
// as a struct, with the constant names of the enumerated styles.
#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "vm/struct_constructor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The numbers in these tables are the values of the matching enums in flex_layout.h and are cast
// to them without a check, so the two must change together.
const SFLEXPANEL_constant g_positionType[3] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};
// Two texts share the value 4. Reading accepts both, while writing takes the first match, so
// "stretch" must stay ahead of "initial".
const SFLEXPANEL_constant g_alignType[9] = {{"auto", 0},          {"stretch", 4},       {"center", 2},
                                            {"flex-start", 1},    {"flex-end", 3},      {"space-between", 6},
                                            {"space-around", 7},  {"space-evenly", 8}, {"initial", 4}};
// "initial" and "no-wrap" both mean 0. That value is the default and is left out on writing, so
// the shared number doesn't make the output ambiguous.
const SFLEXPANEL_constant g_wrapType[4] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
const SFLEXPANEL_constant g_displayType[2] = {{"flex", 0}, {"none", 1}};
const SFLEXPANEL_constant g_flexDirectionType[4] = {{"row", 2}, {"row-reverse", 3}, {"column", 0},
                                                    {"column-reverse", 1}};
const SFLEXPANEL_constant g_justifyType[6] = {{"flex-start", 0},    {"flex-end", 2},     {"center", 1},
                                              {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
const SFLEXPANEL_constant g_directionType[3] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};
// Message of the last unknown key met by FLEXPANEL_Init_From_Struct, which sets it but doesn't
// clear it at the start. Judge a call by its return value, since the text may stem from an earlier
// one.
const char* g_FLEXPANEL_InitError = nullptr;

namespace {

// Accepts null, and checks the object kind too, because other script objects share VALUE_OBJECT.
bool IsStruct(const RValue* v) {
    return v != nullptr && KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_STRUCT;
}

// Reals are read directly and other kinds go through the general conversion. The double is
// narrowed to float, so very fine digits are lost.
float Number(RValue* v) { return static_cast<float>(KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v)); }

using PointFn = void (*)(YGNodeRef, float);
using AutoFn = void (*)(YGNodeRef);
using EdgeFn = void (*)(YGNodeRef, YGEdge, float);

// A length: a number means points; a text is auto (where allowed), a percentage or points.
void SetCSSValue(YGNodeRef node, RValue* value, PointFn points, PointFn percent, AutoFn autoSetter) {
    if (KindOf(*value) == VALUE_STRING) {
        const char* text = ZZGetString(value, 0);
        if (text == nullptr) text = "";
        // Just the first four characters are compared. A null autoSetter marks a property without
        // an auto form, and the text then goes on to the number parser.
        if (autoSetter != nullptr && std::strncmp(text, "auto", 4) == 0) {
            autoSetter(node);
            return;
        }
        char* end = nullptr;
        // strtod stops at the first character that is not part of the number, and that character
        // picks the unit: "50%" gives 50 percent, "12.5" gives 12.5 points, and "10px" gives 10
        // points. The percent sign must follow the digits directly, and text without a number
        // yields 0 points.
        const double v = std::strtod(text, &end);
        if (end != nullptr && *end == '%')
            percent(node, static_cast<float>(v));
        else
            points(node, static_cast<float>(v));
        return;
    }
    points(node, Number(value));
}

// The same number and percent rules as SetCSSValue, with the edge passed through to the setter.
// There is no auto setter here.
void SetCSSValueEdge(YGNodeRef node, RValue* value, YGEdge edge, EdgeFn points, EdgeFn percent) {
    if (KindOf(*value) == VALUE_STRING) {
        const char* text = ZZGetString(value, 0);
        if (text == nullptr) text = "";
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end != nullptr && *end == '%')
            percent(node, edge, static_cast<float>(v));
        else
            points(node, edge, static_cast<float>(v));
        return;
    }
    points(node, edge, Number(value));
}

// Takes the table by reference so that its length is deduced from the array and can't disagree
// with it.
template <size_t N>
int32_t Lookup(const SFLEXPANEL_constant (&table)[N], RValue* value) {
    return FLEXPANEL_StringToEnum(table, static_cast<int>(N), value);
}

// Keys whose members are edges: first key, its edge order (left, top, right,
// bottom, start, end, horizontal, vertical, all).
int EdgeIndex(int key, int first) {
    // Follows the order of the FlexKey members, left, right, top, bottom and so on, which is not
    // the numbering of YGEdge. FK_marginTop is 2 past FK_marginLeft and gives YGEdgeTop, whereas
    // casting 2 directly would give YGEdgeRight.
    static const int kOrder[9] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom, YGEdgeStart,
                                  YGEdgeEnd,  YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
    // There is no range check: key must lie within the nine keys that begin at first, which the
    // case labels of the callers ensure.
    return kOrder[key - first];
}

// The reverse of FLEXPANEL_StringToEnum. The first entry with the value wins, so table order
// decides which synonym is written, and a value not in the table gives an empty text.
const char* ConstantText(const SFLEXPANEL_constant* table, int count, int32_t value) {
    for (int i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].text;
    return "";
}

}  // namespace

// The match is exact, including case. -1 can stand for "not found" because the tables hold no
// negative value.
int32_t FLEXPANEL_StringToEnum(const SFLEXPANEL_constant* table, int count, RValue* value) {
    const char* text = ZZGetString(value, 0);
    if (text == nullptr) return -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].text, text) == 0) return table[i].value;
    return -1;
}

// The returned pointer and out refer to the same object, so the pointer is good for as long as
// out, or another holder, keeps the struct alive. Whatever out held before is overwritten.
ZZObjectBase* FLEXPANEL_NewStruct(RValue& out) {
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out = RValue{};
    out.pObj = obj;
    out.kind = VALUE_OBJECT;
    // Runs after out has been filled in, because the constructor is handed out as the object to
    // set up.
    JS_GenericObjectConstructor(out, nullptr, nullptr, 0, nullptr);
    return obj;
}

// Applies a description to an existing node: styles are set as their keys are met, while
// layerElements, clipContent and nodes are remembered and handled after the loop. Styles not
// mentioned keep their values. False means an unknown key or wrongly typed member here or in a
// child; what was applied before that stays applied.
bool FLEXPANEL_Init_From_Struct(YGNodeRef node, RValue* value) {
    // Anything that is not a struct, and an empty struct, counts as success with nothing to do. A
    // "nodes" entry of that sort therefore yields a child with default styles.
    if (!IsStruct(value) || value->pObj->m_yyvarsMap == nullptr || value->pObj->m_yyvarsMap->Count() == 0) return true;
    // Without the slots no member could be matched to a key. FLEXPANEL_Create_Node does the same,
    // but this function doesn't depend on having been reached that way.
    if (g_hashNodes == -1) FLEXPANEL_InitHashes();
    ZZObjectBase* obj = value->pObj;
    // Hold the struct while its members are applied: applying may run no script,
    // but the members are copied so a later change cannot move them under us.
    struct Member {
        int slot;
        RValue value;
    };
    std::vector<Member> members;
    for (const auto& e : *obj->m_yyvarsMap) {
        if (e.m_hash == 0 || e.m_value == nullptr) continue;
        Member m{e.m_key, RValue{}};
        // Takes its own hold on the value. The matching release is in the Release guard below and
        // not in Member, so Member can be copied into the vector without freeing anything twice.
        COPY_RValue(&m.value, e.m_value);
        members.push_back(m);
    }
    // Frees the copies on the early returns too. It runs at the end of the function, so nodes and
    // elements, which point into this list, stay valid while the panel and the children are built.
    struct Release {
        std::vector<Member>& list;
        ~Release() {
            for (Member& m : list) FREE_RValue(&m.value);
        }
    } release{members};

    bool result = true;
    // These two point into members, which must not grow after this point or they would dangle.
    RValue* nodes = nullptr;
    RValue* elements = nullptr;
    bool clip = false;
    for (Member& m : members) {
        RValue* v = &m.value;
        int key = -1;
        // Slots are handed out at run time and can't be case labels, so the slot is first
        // translated into its FlexKey. A slot that isn't found leaves -1 and ends in the default
        // case.
        for (int k = 0; k < FK_Count; ++k)
            if (g_flexKeySlots[k] == m.slot) {
                key = k;
                break;
            }
        int32_t c;
        switch (key) {
            case FK_alignContent:
                // Here and in the other enumerated styles, a text that is not in the table leaves
                // the style as it was and is not reported. An unknown key, in contrast, makes the
                // call return false.
                if ((c = Lookup(g_alignType, v)) != -1) YGNodeStyleSetAlignContent(node, static_cast<YGAlign>(c));
                break;
            case FK_alignItems:
                if ((c = Lookup(g_alignType, v)) != -1) YGNodeStyleSetAlignItems(node, static_cast<YGAlign>(c));
                break;
            case FK_alignSelf:
                if ((c = Lookup(g_alignType, v)) != -1) YGNodeStyleSetAlignSelf(node, static_cast<YGAlign>(c));
                break;
            case FK_aspectRatio: YGNodeStyleSetAspectRatio(node, Number(v)); break;
            case FK_display:
                if ((c = Lookup(g_displayType, v)) != -1) YGNodeStyleSetDisplay(node, static_cast<YGDisplay>(c));
                break;
            case FK_flex: YGNodeStyleSetFlex(node, Number(v)); break;
            case FK_flexGrow: YGNodeStyleSetFlexGrow(node, Number(v)); break;
            case FK_flexShrink: YGNodeStyleSetFlexShrink(node, Number(v)); break;
            case FK_flexBasis:
                SetCSSValue(node, v, YGNodeStyleSetFlexBasis, YGNodeStyleSetFlexBasisPercent,
                            YGNodeStyleSetFlexBasisAuto);
                break;
            case FK_flexDirection:
                if ((c = Lookup(g_flexDirectionType, v)) != -1)
                    YGNodeStyleSetFlexDirection(node, static_cast<YGFlexDirection>(c));
                break;
            case FK_flexWrap:
                if ((c = Lookup(g_wrapType, v)) != -1) YGNodeStyleSetFlexWrap(node, static_cast<YGWrap>(c));
                break;
            // Gaps are plain numbers, so they go through Number and not through the length parser.
            case FK_gapColumn: YGNodeStyleSetGap(node, YGGutterColumn, Number(v)); break;
            case FK_gapRow:
            // Two spellings for one style. If a struct has both, the one met later in the variable
            // map wins.
            case FK_rowGap: YGNodeStyleSetGap(node, YGGutterRow, Number(v)); break;
            case FK_gap: YGNodeStyleSetGap(node, YGGutterAll, Number(v)); break;
            case FK_justifyContent:
                if ((c = Lookup(g_justifyType, v)) != -1)
                    YGNodeStyleSetJustifyContent(node, static_cast<YGJustify>(c));
                break;
            case FK_direction:
                if ((c = Lookup(g_directionType, v)) != -1) YGNodeStyleSetDirection(node, static_cast<YGDirection>(c));
                break;
            case FK_marginLeft: case FK_marginRight: case FK_marginTop: case FK_marginBottom: case FK_marginStart:
            case FK_marginEnd: case FK_marginHorizontal: case FK_marginVertical: case FK_margin:
                // The nine case labels are consecutive in FlexKey, which the subtraction in
                // EdgeIndex needs. Inserting a key between them would shift the edges.
                SetCSSValueEdge(node, v, static_cast<YGEdge>(EdgeIndex(key, FK_marginLeft)), YGNodeStyleSetMargin,
                                YGNodeStyleSetMarginPercent);
                break;
            case FK_marginInline:
                // Sets the two physical sides and not YGEdgeHorizontal, so it is written back as
                // marginLeft and marginRight.
                SetCSSValueEdge(node, v, YGEdgeLeft, YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent);
                SetCSSValueEdge(node, v, YGEdgeRight, YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent);
                break;
            case FK_paddingLeft: case FK_paddingRight: case FK_paddingTop: case FK_paddingBottom:
            case FK_paddingStart: case FK_paddingEnd: case FK_paddingHorizontal: case FK_paddingVertical:
            case FK_padding:
                SetCSSValueEdge(node, v, static_cast<YGEdge>(EdgeIndex(key, FK_paddingLeft)), YGNodeStyleSetPadding,
                                YGNodeStyleSetPaddingPercent);
                break;
            case FK_borderLeft: case FK_borderRight: case FK_borderTop: case FK_borderBottom: case FK_borderStart:
            case FK_borderEnd: case FK_borderHorizontal: case FK_borderVertical: case FK_border:
                YGNodeStyleSetBorder(node, static_cast<YGEdge>(EdgeIndex(key, FK_borderLeft)), Number(v));
                break;
            // A second name for "border". It sits outside the run used by EdgeIndex, so it names
            // the edge itself.
            case FK_borderWidth: YGNodeStyleSetBorder(node, YGEdgeAll, Number(v)); break;
            case FK_left: case FK_right: case FK_top: case FK_bottom: case FK_start: case FK_end:
            case FK_horizontal: case FK_vertical: {
                // Has eight entries and not nine: the key after FK_vertical is FK_position, which
                // selects the position type here and has its own case.
                static const YGEdge kEdges[8] = {YGEdgeLeft,  YGEdgeRight, YGEdgeTop,        YGEdgeBottom,
                                                 YGEdgeStart, YGEdgeEnd,   YGEdgeHorizontal, YGEdgeVertical};
                SetCSSValueEdge(node, v, kEdges[key - FK_left], YGNodeStyleSetPosition,
                                YGNodeStyleSetPositionPercent);
                break;
            }
            case FK_position:
            case FK_positionType:
                if ((c = Lookup(g_positionType, v)) != -1)
                    YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(c));
                break;
            // The null shows that minimum and maximum sizes have no auto setter, unlike width and
            // height.
            case FK_minWidth: SetCSSValue(node, v, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, nullptr); break;
            case FK_maxWidth: SetCSSValue(node, v, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr); break;
            case FK_minHeight:
                SetCSSValue(node, v, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, nullptr);
                break;
            case FK_maxHeight:
                SetCSSValue(node, v, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, nullptr);
                break;
            case FK_width:
                SetCSSValue(node, v, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto);
                break;
            case FK_height:
                SetCSSValue(node, v, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto);
                break;
            // FLEXPANEL_Set_Name duplicates the text, so the name outlives the member copy freed
            // at the end.
            case FK_name: FLEXPANEL_Set_Name(node, ZZGetString(v, 0)); break;
            case FK_data:
                // Stops the whole description. The deferred children and layer elements are then
                // not built, whatever the order of the keys.
                if (!IsStruct(v)) {
                    ZZError("flexpanel data must be a struct");
                    return false;
                }
                // The node registers the struct as a global object, which keeps it alive after the
                // member copies are released.
                FLEXPANEL_Set_Data(node, v->pObj);
                break;
            // Just noted here, because the children are built after the node's own members have
            // been dealt with.
            case FK_nodes: nodes = v; break;
            case FK_layerElements: elements = v; break;
            // Kept until the loop is over because clipContent may come before or after
            // layerElements. It takes effect just when layerElements is present too.
            case FK_clipContent: clip = ZZGetBool(v, 0); break;
            // Names that have a FlexKey but no case, such as hadOverflow, value and unit, land
            // here as well. The loop goes on, so the remaining valid keys are still applied.
            default: {
                std::string text = std::string("unknown flexpanel style key ") + Code_Variable_Find_Name(0, m.slot);
                dbg_csol->Output("%s\n", text.c_str());
                // The message needs its own memory because text is destroyed at the end of this
                // case while g_FLEXPANEL_InitError goes on pointing to it. The extra byte holds
                // the terminating zero.
                char* kept = static_cast<char*>(NurseryAlloc(text.size() + 1));
                std::memcpy(kept, text.c_str(), text.size() + 1);
                g_FLEXPANEL_InitError = kept;
                result = false;
                break;
            }
        }
    }
    if (elements != nullptr) {
        if (KindOf(*elements) != VALUE_ARRAY) {
            ZZError("'layerElements' property in flexpanel data must be an array");
            return false;
        }
        auto* panel = new vq::uilayer::UILayerFlexPanel(node, elements, clip);
        // Hands the panel over to the node and deletes a container it had before, so applying a
        // second description replaces the elements.
        FLEXPANEL_Set_UILayer_Container(node, panel);
    }
    if (nodes != nullptr) {
        if (KindOf(*nodes) != VALUE_ARRAY) {
            ZZError("'nodes' property in flexpanel data must be an array");
            return false;
        }
        // The list replaces the present children and does not add to them. Without a "nodes" key
        // this is not reached and the children stay.
        YGNodeRemoveAllChildren(node);
        RefDynamicArrayOfRValue* arr = nodes->pRefArray;
        const int n = Array_GetLength(arr);
        for (int i = 0; i < n; ++i) {
            YGNodeRef child = FLEXPANEL_Create_Node(nullptr);
            // The index is the current child count, so the children end up in the order of the
            // array.
            YGNodeInsertChild(node, child, YGNodeGetChildCount(node));
            RValue entry{};
            // Holds the entry through the recursive call, independent of what happens to the
            // array.
            COPY_RValue(&entry, Array_GetEntry(arr, i));
            const bool ok = FLEXPANEL_Init_From_Struct(child, &entry);
            FREE_RValue(&entry);
            // One bad child makes the result false, but its siblings are still built and the child
            // itself stays in the tree.
            if (!ok) result = false;
        }
    }
    return result;
}

// Writes the forms that SetCSSValue reads back: 20 points become the number 20, and 50 percent
// becomes the text "50%". An undefined value adds no key.
void FLEXPANEL_YGValue_ToStruct(ZZObjectBase* obj, const char* key, YGValue value) {
    switch (value.unit) {
        case YGUnitPoint: obj->Add(key, static_cast<double>(value.value), VARFLAG_DEFAULT); break;
        case YGUnitPercent: {
            char text[64];
            // Whole percentages are written without decimals, and others are rounded to two, so
            // 33.333 becomes "33.33%". The bound of 1e9 keeps the cast within the range of int;
            // larger values take the other branch, whose longest output still fits in 64
            // characters.
            if (value.value == std::trunc(value.value) && std::fabs(value.value) < 1e9f)
                std::snprintf(text, sizeof text, "%d%%", static_cast<int>(value.value));
            else
                std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(value.value));
            obj->Add(key, text, VARFLAG_DEFAULT);
            break;
        }
        case YGUnitAuto: obj->Add(key, "auto", VARFLAG_DEFAULT); break;
        default: break;
    }
}

// Builds the description from the style, not from the computed layout, and recurses into the
// children. Unset lengths and numbers and default enumerated styles are left out, so a missing key
// means that nothing special was set. The node must not be null.
void FLEXPANEL_GetStruct(YGNodeRef node, RValue* result) {
    ZZObjectBase* obj = FLEXPANEL_NewStruct(*result);
    SFLEXPANEL_context* ctx = static_cast<SFLEXPANEL_context*>(YGNodeGetContext(node));
    if (ctx != nullptr && ctx->name != nullptr) obj->Add("name", ctx->name, VARFLAG_DEFAULT);
    if (ctx != nullptr && ctx->data != nullptr) obj->Add("data", ctx->data, VARFLAG_DEFAULT);
    // def repeats the default from YGStyle, and a value equal to it is not written.
    auto constant = [&](const char* key, const SFLEXPANEL_constant* table, int count, int32_t v, int32_t def) {
        if (v != def) obj->Add(key, ConstantText(table, count, v), VARFLAG_DEFAULT);
    };
    auto number = [&](const char* key, float v, bool omitZero) {
        // NaN marks an unset number. omitZero also drops 0, which is asked for with flexGrow and
        // flexShrink; flex keeps a 0.
        if (std::isnan(v) || (omitZero && v == 0.0f)) return;
        obj->Add(key, static_cast<double>(v), VARFLAG_DEFAULT);
    };
    auto length = [&](const char* key, YGValue v) {
        // Auto carries NaN as well, so an auto width, height or flex basis writes no key, which
        // matches the state of a new node.
        if (!std::isnan(v.value)) FLEXPANEL_YGValue_ToStruct(obj, key, v);
    };
    // The last argument is the number of the default: 1 is flex-start here, 4 is stretch for
    // alignItems and 0 is auto for alignSelf.
    constant("alignContent", g_alignType, 9, YGNodeStyleGetAlignContent(node), 1);
    constant("alignItems", g_alignType, 9, YGNodeStyleGetAlignItems(node), 4);
    constant("alignSelf", g_alignType, 9, YGNodeStyleGetAlignSelf(node), 0);
    number("aspectRatio", YGNodeStyleGetAspectRatio(node), false);
    constant("display", g_displayType, 2, YGNodeStyleGetDisplay(node), 0);
    number("flex", YGNodeStyleGetFlex(node), false);
    number("flexGrow", YGNodeStyleGetFlexGrow(node), true);
    number("flexShrink", YGNodeStyleGetFlexShrink(node), true);
    length("flexBasis", YGNodeStyleGetFlexBasis(node));
    constant("flexDirection", g_flexDirectionType, 4, YGNodeStyleGetFlexDirection(node), 0);
    constant("flexWrap", g_wrapType, 4, YGNodeStyleGetFlexWrap(node), 0);
    // The three gutters are written separately, so a gap set for both comes back as "gap".
    number("gapColumn", YGNodeStyleGetGap(node, YGGutterColumn), false);
    number("gapRow", YGNodeStyleGetGap(node, YGGutterRow), false);
    number("gap", YGNodeStyleGetGap(node, YGGutterAll), false);
    constant("justifyContent", g_justifyType, 6, YGNodeStyleGetJustifyContent(node), 0);
    constant("direction", g_directionType, 3, YGNodeStyleGetDirection(node), 0);
    // The four name tables below run parallel to this order, in which bottom comes before top,
    // unlike in EdgeIndex. Entry 2 is YGEdgeBottom and "marginBottom"; moving one entry means
    // moving it in the five arrays.
    static const YGEdge kEdges[9] = {YGEdgeLeft,  YGEdgeRight, YGEdgeBottom,     YGEdgeTop,     YGEdgeStart,
                                     YGEdgeEnd,   YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
    static const char* const kMargin[9] = {"marginLeft",  "marginRight",      "marginBottom",   "marginTop", "marginStart",
                                           "marginEnd",   "marginHorizontal", "marginVertical", "margin"};
    static const char* const kPadding[9] = {"paddingLeft", "paddingRight",      "paddingBottom",   "paddingTop",
                                            "paddingStart", "paddingEnd",       "paddingHorizontal", "paddingVertical",
                                            "padding"};
    static const char* const kPosition[9] = {"left", "right", "bottom", "top", "start", "end", "horizontal",
                                             "vertical", "position"};
    static const char* const kBorder[9] = {"borderLeft",  "borderRight",      "borderBottom",   "borderTop", "borderStart",
                                           "borderEnd",   "borderHorizontal", "borderVertical", "border"};
    for (int i = 0; i < 9; ++i) length(kMargin[i], YGNodeStyleGetMargin(node, kEdges[i]));
    for (int i = 0; i < 9; ++i) length(kPadding[i], YGNodeStyleGetPadding(node, kEdges[i]));
    for (int i = 0; i < 9; ++i) length(kPosition[i], YGNodeStyleGetPosition(node, kEdges[i]));
    for (int i = 0; i < 9; ++i) number(kBorder[i], YGNodeStyleGetBorder(node, kEdges[i]), false);
    // Relative is 1 and the default, so just "static" and "absolute" are written.
    constant("positionType", g_positionType, 3, YGNodeStyleGetPositionType(node), 1);
    length("minWidth", YGNodeStyleGetMinWidth(node));
    length("maxWidth", YGNodeStyleGetMaxWidth(node));
    length("minHeight", YGNodeStyleGetMinHeight(node));
    length("maxHeight", YGNodeStyleGetMaxHeight(node));
    length("width", YGNodeStyleGetWidth(node));
    length("height", YGNodeStyleGetHeight(node));
    const uint32_t count = YGNodeGetChildCount(node);
    // A leaf gets no "nodes" key, not an empty array.
    if (count > 0) {
        RValue list{};
        list.pRefArray = ARRAY_RefAlloc();
        list.kind = VALUE_ARRAY;
        // Counts down without wrapping the unsigned index: the test comes before the decrement, so
        // a count of 3 visits 2, 1 and 0. Child i still goes to index i, so the order of the
        // children is kept.
        for (uint32_t i = count; i-- > 0;) {
            RValue child{};
            FLEXPANEL_GetStruct(YGNodeGetChild(node, i), &child);
            SET_RValue_Array(&list, &child, obj, static_cast<int>(i));
            FREE_RValue(&child);
        }
        obj->Add("nodes", list, VARFLAG_DEFAULT);
        // Drops the local hold once the struct has been given the array, as is done with each
        // child above and the elements below.
        FREE_RValue(&list);
    }
    // The two layer keys are written together and just for nodes with a container, the counterpart
    // of reading clipContent along with layerElements.
    if (vq::uilayer::UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(node)) {
        RValue elements{};
        c->serialise_elements(elements);
        obj->Add("layerElements", elements, VARFLAG_DEFAULT);
        FREE_RValue(&elements);
        obj->Add("clipContent", c->get_clip_content(), VARFLAG_DEFAULT);
    }
}

void FLEXPANEL_GetStructForNodeId(int32_t id, RValue* result) {
    *result = RValue{};
    // The result stays unset for an id that was not handed out or whose node has been deleted,
    // which lets the caller tell this apart from an empty struct.
    result->kind = VALUE_UNSET;
    if (YGNodeRef node = FLEXPANEL_NodeFromId(id)) FLEXPANEL_GetStruct(node, result);
}
