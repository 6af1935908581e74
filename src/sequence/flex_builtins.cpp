// The flex panel built-ins: nodes, their tree, names, data, measure functions,
// layout, descriptions, and the style setters and getters.
#include "sequence/flex_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/json_builtins.h"
#include "platform/device.h"
#include "platform/platform_variables.h"
#include "room/cameras.h"
#include "room/views.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "vm/function_registry.h"
#include "vm/method_calls.h"

#include <json-c/json.h>

#include <cmath>

using vq::uilayer::UILayer;
using vq::uilayer::UILayerContainer;

namespace {

// The parameter list must match PFUNC_BUILTIN, since the handlers are passed as template arguments
// to Padded. Self and other are left unnamed because no handler here uses them.
#define FLEX_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Resolves an argument to a live node or raises an error and returns null. Execution can continue
// after the error, so each caller still tests for null; most read their other arguments first.
YGNodeRef NodeArg(RValue* args, int index) {
    const int32_t id = ZZGetRef(args, index, REFID_FLEXPANEL, g_flexpanelCount, g_flexpanelArray, false, false);
    YGNodeRef node = FLEXPANEL_NodeFromId(id);
    if (node == nullptr) ZZError("invalid flexpanel node at argument %d", index);
    return node;
}

// A null node becomes undefined, which lets callers pass the result of a parent or child lookup
// straight in.
void SetRef(RValue& result, YGNodeConstRef node) {
    if (node == nullptr) {
        result.kind = VALUE_UNDEFINED;
        return;
    }
    result = FLEXPANEL_MakeRef(node);
}

void SetReal(RValue& result, double v) { RValue_SetReal(result, v); }

// A measure function runs script code in the middle of a layout; a tree changed
// under the layout would leave it walking freed nodes.
bool TreeLocked(const char* name) {
    // Guards the built-ins that delete, insert or remove nodes. They call it before touching their
    // arguments, so a refused call changes nothing.
    if (g_flexMeasureDepth == 0) return false;
    ZZError("%s() - flexpanel nodes cannot be added, removed or deleted during a layout", name);
    return true;
}

// True when the argument was passed and is not undefined; argc is compared first so that a cell
// beyond the count is not read.
bool Present(int argc, RValue* args, int index) { return argc > index && KindOf(args[index]) != VALUE_UNDEFINED; }

// The UI layer nearest the root on the path from the node up, or null.
UILayer* TopUILayer(YGNodeRef node) {
    UILayer* found = nullptr;
    // The walk goes on to the root and keeps overwriting found, so with nested layers the
    // outermost one wins. NearestUILayer stops at the first match instead.
    for (YGNodeRef n = node; n != nullptr; n = YGNodeGetParent(n))
        if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(n); c != nullptr && c->is_ui_layer())
            found = static_cast<UILayer*>(c);
    return found;
}

UILayer* NearestUILayer(YGNodeRef node) {
    for (YGNodeRef n = node; n != nullptr; n = YGNodeGetParent(n))
        if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(n); c != nullptr && c->is_ui_layer())
            return static_cast<UILayer*>(c);
    return nullptr;
}

// Picks the rectangle by the layer's space: the initial view for 2, the GUI rectangle for 1. A
// layer in any other space is not laid out here.
void RelayoutLayer(UILayer* layer) {
    if (layer->space() == 2) {
        const tagZZRECT r = UILayers_Calculate_Initial_View_Rect();
        layer->layout(r, 2);
    } else if (layer->space() == 1) {
        float gui[4] = {0, 0, 0, 0};
        Calc_GUI_Matrices_And_Rect(nullptr, nullptr, gui);
        layer->layout(tagZZRECT{gui[0], gui[1], gui[2], gui[3]}, 4);
    }
}

// Gives a container to each node of the subtree that lacks one. Existing containers are kept, so
// calling it again on a partly prepared tree adds just the missing ones.
void GiveContainers(YGNodeRef node) {
    if (FLEXPANEL_Get_UILayer_Container(node) == nullptr)
        FLEXPANEL_Set_UILayer_Container(node, new vq::uilayer::UILayerFlexPanel(node, nullptr, false));
    for (uint32_t i = 0; i < YGNodeGetChildCount(node); ++i) GiveContainers(YGNodeGetChild(node, i));
}

void StyleValueStruct(RValue& result, YGValue v) {
    ZZObjectBase* obj = FLEXPANEL_NewStruct(result);
    // The key slots are filled lazily, so this test has to come before the first use of
    // g_flexKeySlots.
    if (g_hashNodes == -1) FLEXPANEL_InitHashes();
    // Only points and percent carry a meaningful number. A width of 50 percent gives value 50 and
    // unit 2; an auto width gives NaN and unit 3.
    const double value = v.unit == YGUnitPoint || v.unit == YGUnitPercent ? v.value : NAN;
    obj->Add(g_flexKeySlots[FK_value], value, VARFLAG_DEFAULT);
    obj->Add(g_flexKeySlots[FK_unit], static_cast<double>(v.unit), VARFLAG_DEFAULT);
}

// Yoga numbers its edges from 0 (left) to 8 (all). The check comes before the cast because Yoga
// uses the edge to index its style storage.
bool EdgeInRange(int32_t e) { return e >= 0 && e <= 8; }
// Yoga's gutters are column 0, row 1 and all 2.
bool GutterInRange(int32_t g) { return g >= 0 && g <= 2; }

// ---- node built-ins ----

FLEX_BUILTIN(F_FlexpanelCreateNode) {
    YGNodeRef node = FLEXPANEL_Create_Node(nullptr);
    // The reference is stored before the description is applied, so a script still gets its node
    // when the description fails to parse.
    SetRef(result, node);
    if (node != nullptr && Present(argc, args, 0)) FLEXPANEL_Handle_Struct(node, &args[0]);
}

// Looks the reference up itself instead of using NodeArg, since a node that is already gone gets
// its own message.
FLEX_BUILTIN(F_FlexpanelDeleteNode) {
    if (TreeLocked("flexpanel_delete_node")) return;
    const int32_t id = ZZGetRef(args, 0, REFID_FLEXPANEL, g_flexpanelCount, g_flexpanelArray, true, false);
    YGNodeRef node = FLEXPANEL_NodeFromId(id);
    if (node == nullptr) {
        ZZError("Flexpanel node has already been deleted");
        return;
    }
    // The container of a UI layer is tied to its root node, so that node is refused; other nodes
    // may go even when they belong to a layer.
    if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(node); c != nullptr && c->is_ui_layer()) {
        ZZError("The root node of a UI layer cannot be deleted");
        return;
    }
    // The second argument counts as false when it is left out.
    FLEXPANEL_Delete_Node(node, argc > 1 && ZZGetBool(args, 1));
}

// Inserts in stages: validate, drop the parent's measure function, link the nodes, then bring UI
// layer state up to date. The validation finishes before the first change, so a refused call
// leaves both trees as they were.
FLEX_BUILTIN(F_FlexpanelNodeInsertChild) {
    if (TreeLocked("flexpanel_node_insert_child")) return;
    YGNodeRef parent = NodeArg(args, 0);
    YGNodeRef child = NodeArg(args, 1);
    const int32_t index = ZZGetInt32(args, 2);
    if (parent == nullptr || child == nullptr) return;
    // Yoga allows a node one owner and treats a second insertion as a fatal error, so the script
    // gets an ordinary error here first. Moving a child means removing it and then inserting it.
    if (YGNodeGetParent(child) != nullptr) {
        ZZError("cannot insert child that is already added to another flexpanel node");
        return;
    }
    const int32_t count = static_cast<int32_t>(YGNodeGetChildCount(parent));
    // An index equal to the count appends: a parent with 3 children accepts 0 to 3.
    if (index < 0 || index > count) {
        ZZError("cannot insert child at index %d, only %d children in this node", index, count);
        return;
    }
    // A node inside its own subtree would make the tree a loop.
    for (YGNodeRef n = parent; n != nullptr; n = YGNodeGetParent(n))
        if (n == child) {
            ZZError("cannot insert a flexpanel node into its own subtree");
            return;
        }
    // The context is needed for the name in the message; the measure function is cleared below
    // whether or not anything was printed.
    auto* ctx = static_cast<SFLEXPANEL_context*>(YGNodeGetContext(parent));
    if (ctx != nullptr && FLEXPANEL_NodeHasMeasureFunc(parent))
        rel_csol->Output("flexpanel_node_insert_child :: removing measure function from node %s\n",
                         ctx->name != nullptr ? ctx->name : "");
    // This has to precede the insertion, because Yoga refuses to add children to a node that has a
    // measure function.
    YGNodeSetMeasureFunc(parent, nullptr);
    YGNodeInsertChild(parent, child, static_cast<uint32_t>(index));

    // A child that already has a container is renumbered relative to its new ancestors.
    if (UILayerContainer* cc = FLEXPANEL_Get_UILayer_Container(child)) {
        int32_t c = 0;
        // The search climbs from the parent and stops at the first container with a nonzero order.
        // If none has one, c stays 0 and the child keeps its own order.
        for (YGNodeRef n = parent; n != nullptr && c == 0; n = YGNodeGetParent(n))
            if (UILayerContainer* pc = FLEXPANEL_Get_UILayer_Container(n)) c = pc->get_max_creation_order();
        if (c != 0) {
            int32_t d = cc->get_max_creation_order();
            // The depth call updates d through the pointer, so d must start as the child's own
            // order. With c at 100 and d at 3 after the call, the child gets 96.
            YGNodeGetDepthRecursive(child, &d);
            cc->set_creation_order(c - d - 1);
        }
    }
    UILayer* top = TopUILayer(parent);
    // Outside a UI layer there is nothing to draw or lay out, so the script calls
    // flexpanel_calculate_layout when it wants positions.
    if (top == nullptr) return;
    // Must run before create_elements below, which uses the child's container without a null test.
    GiveContainers(child);
    if (UILayerContainer* pc = FLEXPANEL_Get_UILayer_Container(parent)) pc->layout_prepare();
    // Elements go to the layer nearest the child, while the layout afterwards starts at the
    // outermost one. Without a room layer behind the nearest UI layer no elements are created, but
    // the layout still runs.
    if (UILayer* nearest = NearestUILayer(child); nearest != nullptr && nearest->get_layer() != nullptr)
        FLEXPANEL_Get_UILayer_Container(child)->create_elements(nearest->get_layer(), true);
    RelayoutLayer(top);
}

FLEX_BUILTIN(F_FlexpanelNodeRemoveChild) {
    if (TreeLocked("flexpanel_node_remove_child")) return;
    YGNodeRef parent = NodeArg(args, 0);
    YGNodeRef child = NodeArg(args, 1);
    if (parent == nullptr || child == nullptr) return;
    // Just a direct child qualifies; a deeper descendant raises the error.
    if (YGNodeGetParent(child) != parent) {
        ZZError("flexpanel_node_remove_child() called with child which is not a direct child of root");
        return;
    }
    // Yoga detaches the child without freeing it, so the script's reference stays valid and the
    // node can be inserted elsewhere.
    YGNodeRemoveChild(parent, child);
}

FLEX_BUILTIN(F_FlexpanelNodeRemoveAllChildren) {
    if (TreeLocked("flexpanel_node_remove_all_children")) return;
    if (YGNodeRef node = NodeArg(args, 0)) YGNodeRemoveAllChildren(node);
}

FLEX_BUILTIN(F_FlexpanelNodeGetNumChildren) {
    if (YGNodeRef node = NodeArg(args, 0)) SetReal(result, YGNodeGetChildCount(node));
}

FLEX_BUILTIN(F_FlexpanelNodeGetChild) {
    YGNodeRef node = NodeArg(args, 0);
    // Set before the early returns, so a bad node or a negative index gives undefined.
    result.kind = VALUE_UNDEFINED;
    if (node == nullptr) return;
    // A string searches by name, with 0 as the unused hash; anything else is read as an index.
    if (KindOf(args[1]) == VALUE_STRING) {
        SetRef(result, FLEXPANEL_Find_Child(node, ZZGetString(args, 1), 0));
        return;
    }
    const int32_t index = ZZGetInt32(args, 1);
    // The negative test is needed before the cast, which would turn -1 into a huge index. Yoga
    // answers null for an index past the last child, and SetRef turns that into undefined.
    if (index >= 0) SetRef(result, YGNodeGetChild(node, static_cast<uint32_t>(index)));
}

// Differs from the lookup above in its number form: the number is a name hash, passed with a null
// name, not a position.
FLEX_BUILTIN(F_FlexpanelNodeGetChildHash) {
    YGNodeRef node = NodeArg(args, 0);
    result.kind = VALUE_UNDEFINED;
    if (node == nullptr) return;
    if (KindOf(args[1]) == VALUE_STRING)
        SetRef(result, FLEXPANEL_Find_Child(node, ZZGetString(args, 1), 0));
    else
        SetRef(result, FLEXPANEL_Find_Child(node, nullptr, ZZGetInt32(args, 1)));
}

FLEX_BUILTIN(F_FlexpanelNodeGetStruct) {
    if (YGNodeRef node = NodeArg(args, 0)) FLEXPANEL_GetStruct(node, &result);
}

FLEX_BUILTIN(F_FlexpanelNodeGetParent) {
    YGNodeRef node = NodeArg(args, 0);
    result.kind = VALUE_UNDEFINED;
    if (node != nullptr) SetRef(result, YGNodeGetParent(node));
}

FLEX_BUILTIN(F_FlexpanelNodeGetName) {
    YGNodeRef node = NodeArg(args, 0);
    result.kind = VALUE_UNDEFINED;
    auto* ctx = node != nullptr ? static_cast<SFLEXPANEL_context*>(YGNodeGetContext(node)) : nullptr;
    // A node without a name reads as undefined.
    if (ctx != nullptr && ctx->name != nullptr) ZZCreateString(&result, ctx->name);
}

FLEX_BUILTIN(F_FlexpanelNodeSetName) {
    YGNodeRef node = NodeArg(args, 0);
    const char* name = ZZGetString(args, 1);
    if (node != nullptr) FLEXPANEL_Set_Name(node, name);
}

FLEX_BUILTIN(F_FlexpanelNodeGetData) {
    YGNodeRef node = NodeArg(args, 0);
    auto* ctx = node != nullptr ? static_cast<SFLEXPANEL_context*>(YGNodeGetContext(node)) : nullptr;
    if (ctx == nullptr) return;
    // The data struct is created on the first read and stored on the node, so later reads return
    // the same struct and what a script puts in it is kept.
    if (ctx->data == nullptr) {
        RValue fresh{};
        FLEXPANEL_Set_Data(node, FLEXPANEL_NewStruct(fresh));
    }
    // Resets the whole value first so that no flags from before remain beside the new object
    // pointer.
    result = RValue{};
    result.pObj = ctx->data;
    result.kind = VALUE_OBJECT;
}

FLEX_BUILTIN(F_FlexpanelNodeSetData) {
    YGNodeRef node = NodeArg(args, 0);
    if (node == nullptr) return;
    // Accepts a plain struct; any other value, other kinds of object included, is ignored without
    // an error and the old data stays.
    if (KindOf(args[1]) == VALUE_OBJECT && args[1].pObj != nullptr && args[1].pObj->m_kind == OBJECT_KIND_STRUCT)
        FLEXPANEL_Set_Data(node, args[1].pObj);
}

FLEX_BUILTIN(F_FlexpanelNodeGetMeasureFunction) {
    YGNodeRef node = NodeArg(args, 0);
    result.kind = VALUE_UNDEFINED;
    // The functions live in one array indexed by node; until the first one is set it may not be an
    // array at all, and the answer is undefined.
    if (node == nullptr || KindOf(g_varFlexPanelMeasureFuncsArray) != VALUE_ARRAY) return;
    const int32_t id = FLEXPANEL_Get_Index(node);
    if (RValue* cell = ARRAY_RVAL_RValue(&g_varFlexPanelMeasureFuncsArray, id)) COPY_RValue(&result, cell);
}

FLEX_BUILTIN(F_FlexpanelNodeSetMeasureFunction) {
    YGNodeRef node = NodeArg(args, 0);
    if (node == nullptr) return;
    // A measure function belongs on a leaf: Yoga refuses one on a node with children, so that case
    // is caught here along with values that cannot be called.
    if (YGNodeGetContext(node) == nullptr || YGNodeGetChildCount(node) > 0 || !RValue_IsCallable(&args[1])) {
        ZZError("Unable to set measure function on flexpanel node");
        return;
    }
    // The script function is stored before the native callback is installed, so the callback can
    // find it by the node's index as soon as a layout runs.
    SET_RValue(&g_varFlexPanelMeasureFuncsArray, &args[1], nullptr, FLEXPANEL_Get_Index(node));
    YGNodeSetMeasureFunc(node, FLEXPANEL_NodeMeasureFunc);
    // Has to follow YGNodeSetMeasureFunc, because Yoga lets a node be marked dirty by hand just
    // when it has a measure function. Without it, a cached size could survive the change.
    YGNodeMarkDirty(node);
}

FLEX_BUILTIN(F_FlexpanelCalculateLayout) {
    YGNodeRef node = NodeArg(args, 0);
    // NaN is Yoga's undefined size, so leaving a dimension undefined lays the tree out without a
    // limit on that axis.
    const float w = KindOf(args[1]) == VALUE_UNDEFINED ? NAN : ZZGetFloat(args, 1);
    const float h = KindOf(args[2]) == VALUE_UNDEFINED ? NAN : ZZGetFloat(args, 2);
    const int32_t dir = ZZGetInt32(args, 3);
    if (node != nullptr) YGNodeCalculateLayout(node, w, h, static_cast<YGDirection>(dir));
}

FLEX_BUILTIN(F_FlexpanelNodeLayoutGetPosition) {
    YGNodeRef node = NodeArg(args, 0);
    if (node == nullptr) return;
    // Not inside a layout's measure call: laying out again from there would not end.
    if (std::isnan(YGNodeLayoutGetWidth(node)) && g_flexMeasureDepth == 0) {
        // The NaN width means the node has not been laid out yet; its layer is laid out on demand.
        // A node outside a UI layer skips this and reports the values it has.
        if (UILayer* layer = NearestUILayer(node)) {
            float w, h;
            if (layer->space() == 1) {
                CCamera* cam = g_CM.GetActiveCamera();
                w = cam != nullptr ? cam->GetViewWidth() : static_cast<float>(g_ApplicationWidth);
                h = cam != nullptr ? cam->GetViewHeight() : static_cast<float>(g_ApplicationHeight);
            } else {
                w = static_cast<float>(g_DeviceWidth), h = static_cast<float>(g_DeviceHeight);
            }
            layer->layout(tagZZRECT{0, 0, w, h}, layer->space());
        }
    }
    // Yoga's left and top are relative to the parent, and the offsets stay 0 by default to report
    // just that. When the second argument is given and false, the ancestors' positions are added:
    // a node at left 5 under parents at 30 and 10 reports 45.
    float sx = 0, sy = 0;
    if (Present(argc, args, 1) && !ZZGetBool(args, 1))
        for (YGNodeRef p = YGNodeGetParent(node); p != nullptr; p = YGNodeGetParent(p))
            sx += YGNodeLayoutGetLeft(p), sy += YGNodeLayoutGetTop(p);
    ZZObjectBase* o = FLEXPANEL_NewStruct(result);
    o->Add("left", static_cast<double>(sx + YGNodeLayoutGetLeft(node)), VARFLAG_DEFAULT);
    o->Add("top", static_cast<double>(sy + YGNodeLayoutGetTop(node)), VARFLAG_DEFAULT);
    o->Add("width", static_cast<double>(YGNodeLayoutGetWidth(node)), VARFLAG_DEFAULT);
    o->Add("height", static_cast<double>(YGNodeLayoutGetHeight(node)), VARFLAG_DEFAULT);
    o->Add("bottom", static_cast<double>(sy + YGNodeLayoutGetBottom(node)), VARFLAG_DEFAULT);
    o->Add("right", static_cast<double>(sx + YGNodeLayoutGetRight(node)), VARFLAG_DEFAULT);
    o->Add("hadOverflow", YGNodeLayoutGetHadOverflow(node), VARFLAG_DEFAULT);
    o->Add("direction", static_cast<double>(YGNodeLayoutGetDirection(node)), VARFLAG_DEFAULT);
    // kPad and kMar follow the same order as kEdges, so a change in one needs the same change in
    // the other two.
    static const YGEdge kEdges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
    static const char* const kPad[4] = {"paddingLeft", "paddingRight", "paddingTop", "paddingBottom"};
    static const char* const kMar[4] = {"marginLeft", "marginRight", "marginTop", "marginBottom"};
    // These are the computed values of the layout in points, with percentages already resolved,
    // unlike the style getters below, which return what was set.
    for (int i = 0; i < 4; ++i)
        o->Add(kPad[i], static_cast<double>(YGNodeLayoutGetPadding(node, kEdges[i])), VARFLAG_DEFAULT);
    for (int i = 0; i < 4; ++i)
        o->Add(kMar[i], static_cast<double>(YGNodeLayoutGetMargin(node, kEdges[i])), VARFLAG_DEFAULT);
}

// ---- style getters ----

template <typename T, T (*Get)(YGNodeConstRef)>
FLEX_BUILTIN(GetNumber) {
    // Enums and floats both go out as reals, so an enum getter gives the number that the matching
    // setter takes.
    if (YGNodeRef node = NodeArg(args, 0)) SetReal(result, static_cast<double>(Get(node)));
}
// For lengths with a unit, which need a struct of value and unit instead of a number.
template <YGValue (*Get)(YGNodeConstRef)>
FLEX_BUILTIN(GetValue) {
    if (YGNodeRef node = NodeArg(args, 0)) StyleValueStruct(result, Get(node));
}
template <YGValue (*Get)(YGNodeConstRef, YGEdge)>
FLEX_BUILTIN(GetEdgeValue) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t edge = ZZGetInt32(args, 1);
    // A bad edge still returns a struct, with a NaN value and the undefined unit, so the script's
    // field reads work; no error is raised.
    if (node != nullptr) StyleValueStruct(result, EdgeInRange(edge) ? Get(node, static_cast<YGEdge>(edge))
                                                                     : YGValue{NAN, YGUnitUndefined});
}
FLEX_BUILTIN(F_StyleGetBorder) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t edge = ZZGetInt32(args, 1);
    // Borders have no unit in Yoga, so the result is a plain number, NaN for a bad edge.
    if (node != nullptr) SetReal(result, EdgeInRange(edge) ? YGNodeStyleGetBorder(node, static_cast<YGEdge>(edge)) : NAN);
}
FLEX_BUILTIN(F_StyleGetGap) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t g = ZZGetInt32(args, 1);
    if (node != nullptr) SetReal(result, GutterInRange(g) ? YGNodeStyleGetGap(node, static_cast<YGGutter>(g)) : NAN);
}

// ---- style setters ----

template <typename E, void (*Set)(YGNodeRef, E)>
FLEX_BUILTIN(SetEnum) {
    // E comes from the Yoga setter in the table row, so the cast and the setter cannot disagree
    // about the enum.
    YGNodeRef node = NodeArg(args, 0);
    const int32_t v = ZZGetInt32(args, 1);
    if (node != nullptr) Set(node, static_cast<E>(v));
}
template <void (*Set)(YGNodeRef, float)>
FLEX_BUILTIN(SetFloat) {
    YGNodeRef node = NodeArg(args, 0);
    const float v = ZZGetFloat(args, 1);
    if (node != nullptr) Set(node, v);
}

FLEX_BUILTIN(F_StyleSetDisplay) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t v = ZZGetInt32(args, 1);
    if (node == nullptr) return;
    // A container keeps its own visibility, so it is updated along with the style; 1 is Yoga's
    // display none, and any other value shows it.
    if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(node)) c->set_visibility(v != 1);
    YGNodeStyleSetDisplay(node, static_cast<YGDisplay>(v));
}

FLEX_BUILTIN(F_StyleSetFlexBasis) {
    YGNodeRef node = NodeArg(args, 0);
    const float v = ZZGetFloat(args, 1);
    const int32_t unit = ZZGetInt32(args, 2);
    if (node == nullptr) return;
    // The unit numbers are Yoga's: 1 points, 2 percent, 3 auto, where the value is not used.
    // Another unit leaves the basis as it was.
    if (unit == 1) YGNodeStyleSetFlexBasis(node, v);
    if (unit == 2) YGNodeStyleSetFlexBasisPercent(node, v);
    if (unit == 3) YGNodeStyleSetFlexBasisAuto(node);
}

FLEX_BUILTIN(F_StyleSetGap) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t g = ZZGetInt32(args, 1);
    const float v = ZZGetFloat(args, 2);
    // A gutter out of range is ignored without an error; the gap is taken in points.
    if (node != nullptr && GutterInRange(g)) YGNodeStyleSetGap(node, static_cast<YGGutter>(g), v);
}

FLEX_BUILTIN(F_StyleSetPosition) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t edge = ZZGetInt32(args, 1);
    const float v = ZZGetFloat(args, 2);
    // A missing unit counts as 0 here, which clears the edge. Margin and padding differ: there a
    // missing unit means points.
    const int32_t unit = KindOf(args[3]) == VALUE_UNDEFINED ? 0 : ZZGetInt32(args, 3);
    if (node == nullptr || !EdgeInRange(edge)) return;
    const YGEdge e = static_cast<YGEdge>(edge);
    if (unit == 0) YGNodeStyleSetPositionUndefined(node, e);
    if (unit == 1) YGNodeStyleSetPosition(node, e, v);
    if (unit == 2) YGNodeStyleSetPositionPercent(node, e, v);
}

// Shared by margin and padding, with the Yoga setters passed in. Unlike the position setter, it
// reports a bad edge or unit under the caller's built-in name.
void SetEdgeLength(int argc, RValue* args, const char* name, void (*points)(YGNodeRef, YGEdge, float),
                   void (*percent)(YGNodeRef, YGEdge, float), void (*autoSetter)(YGNodeRef, YGEdge)) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t edge = ZZGetInt32(args, 1);
    const float v = ZZGetFloat(args, 2);
    // Relies on Padded passing on the script's real argument count: three arguments mean points,
    // and a fourth is the unit.
    const int32_t unit = argc >= 4 ? ZZGetInt32(args, 3) : 1;
    if (node == nullptr) return;
    if (!EdgeInRange(edge)) {
        ZZError("%s() - invalid edge parameter value", name);
        return;
    }
    const YGEdge e = static_cast<YGEdge>(edge);
    if (unit == 1)
        points(node, e, v);
    else if (unit == 2)
        percent(node, e, v);
    else if (unit == 3 && autoSetter != nullptr)
        autoSetter(node, e);
    else
        ZZError("%s() - invalid unit parameter value", name);
}

FLEX_BUILTIN(F_StyleSetMargin) {
    SetEdgeLength(argc, args, "flexpanel_node_style_set_margin", YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent,
                  YGNodeStyleSetMarginAuto);
}
FLEX_BUILTIN(F_StyleSetPadding) {
    // Padding has no auto form in Yoga, so the null setter makes unit 3 an invalid unit error.
    SetEdgeLength(argc, args, "flexpanel_node_style_set_padding", YGNodeStyleSetPadding,
                  YGNodeStyleSetPaddingPercent, nullptr);
}
FLEX_BUILTIN(F_StyleSetBorder) {
    YGNodeRef node = NodeArg(args, 0);
    const int32_t edge = ZZGetInt32(args, 1);
    const float v = ZZGetFloat(args, 2);
    // A bad edge is dropped silently, unlike for margin and padding.
    if (node != nullptr && EdgeInRange(edge)) YGNodeStyleSetBorder(node, static_cast<YGEdge>(edge), v);
}

// Serves the minimum and maximum sizes. An undefined or 0 unit removes the limit, 1 sets points
// and 2 percent; any other unit changes nothing.
template <void (*Undefined)(YGNodeRef), void (*Points)(YGNodeRef, float), void (*Percent)(YGNodeRef, float)>
FLEX_BUILTIN(SetMinMax) {
    YGNodeRef node = NodeArg(args, 0);
    const float v = static_cast<float>(ZZGetReal(args, 1));
    const int32_t unit = KindOf(args[2]) == VALUE_UNDEFINED ? 0 : ZZGetInt32(args, 2);
    if (node == nullptr) return;
    if (unit == 0) Undefined(node);
    if (unit == 1) Points(node, v);
    if (unit == 2) Percent(node, v);
}

// Serves width and height, where auto is the fallback: a missing unit, 0, 3 or any number other
// than 1 and 2 gives auto. That is the difference from the limits above, where an unknown unit is
// ignored.
template <void (*Auto)(YGNodeRef), void (*Points)(YGNodeRef, float), void (*Percent)(YGNodeRef, float)>
FLEX_BUILTIN(SetSize) {
    YGNodeRef node = NodeArg(args, 0);
    const float v = static_cast<float>(ZZGetReal(args, 1));
    const int32_t unit = KindOf(args[2]) == VALUE_UNDEFINED ? 0 : ZZGetInt32(args, 2);
    if (node == nullptr) return;
    if (unit == 2)
        Percent(node, v);
    else if (unit == 1)
        Points(node, v);
    else
        Auto(node);
}

// The call instruction checks no argument count: every handler reads through
// at least four cells, the missing ones undefined.
template <PFUNC_BUILTIN F>
void Padded(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv) {
    // The padded copy is a local, so the cells last for the handler's call and must not be kept
    // beyond it.
    FixedArgs<4> a(argv, argc);
    // The original argc is passed with the padded cells, so handlers can still tell a missing
    // argument from one given as undefined.
    F(result, self, other, argc, a.get());
}

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    // The count given at registration; -1 is used for the built-ins with optional arguments.
    int argc;
};

// A new built-in must be wrapped in Padded, because the handlers index args up to 3 without
// checking argc. The template arguments bind each name to its Yoga functions, so most rows need no
// handler of their own.
const Row kFlexFunctions[] = {
    {"flexpanel_create_node", Padded<F_FlexpanelCreateNode>, -1},
    {"flexpanel_delete_node", Padded<F_FlexpanelDeleteNode>, -1},
    {"flexpanel_node_insert_child", Padded<F_FlexpanelNodeInsertChild>, 3},
    {"flexpanel_node_remove_child", Padded<F_FlexpanelNodeRemoveChild>, 2},
    {"flexpanel_node_remove_all_children", Padded<F_FlexpanelNodeRemoveAllChildren>, 1},
    {"flexpanel_node_get_num_children", Padded<F_FlexpanelNodeGetNumChildren>, 1},
    {"flexpanel_node_get_child", Padded<F_FlexpanelNodeGetChild>, 2},
    {"flexpanel_node_get_child_hash", Padded<F_FlexpanelNodeGetChildHash>, 2},
    {"flexpanel_node_get_struct", Padded<F_FlexpanelNodeGetStruct>, 1},
    {"flexpanel_node_get_parent", Padded<F_FlexpanelNodeGetParent>, 1},
    {"flexpanel_node_get_name", Padded<F_FlexpanelNodeGetName>, 1},
    {"flexpanel_node_set_name", Padded<F_FlexpanelNodeSetName>, 2},
    {"flexpanel_node_get_data", Padded<F_FlexpanelNodeGetData>, 1},
    {"flexpanel_node_set_data", Padded<F_FlexpanelNodeSetData>, 2},
    {"flexpanel_node_get_measure_function", Padded<F_FlexpanelNodeGetMeasureFunction>, 1},
    {"flexpanel_node_set_measure_function", Padded<F_FlexpanelNodeSetMeasureFunction>, 2},
    {"flexpanel_calculate_layout", Padded<F_FlexpanelCalculateLayout>, 4},
    {"flexpanel_node_layout_get_position", Padded<F_FlexpanelNodeLayoutGetPosition>, -1},
    // getters
    {"flexpanel_node_style_get_align_content", Padded<GetNumber<YGAlign, YGNodeStyleGetAlignContent>>, 1},
    {"flexpanel_node_style_get_align_items", Padded<GetNumber<YGAlign, YGNodeStyleGetAlignItems>>, 1},
    {"flexpanel_node_style_get_align_self", Padded<GetNumber<YGAlign, YGNodeStyleGetAlignSelf>>, 1},
    {"flexpanel_node_style_get_aspect_ratio", Padded<GetNumber<float, YGNodeStyleGetAspectRatio>>, 1},
    {"flexpanel_node_style_get_display", Padded<GetNumber<YGDisplay, YGNodeStyleGetDisplay>>, 1},
    {"flexpanel_node_style_get_flex", Padded<GetNumber<float, YGNodeStyleGetFlex>>, 1},
    {"flexpanel_node_style_get_flex_grow", Padded<GetNumber<float, YGNodeStyleGetFlexGrow>>, 1},
    {"flexpanel_node_style_get_flex_shrink", Padded<GetNumber<float, YGNodeStyleGetFlexShrink>>, 1},
    {"flexpanel_node_style_get_flex_basis", Padded<GetValue<YGNodeStyleGetFlexBasis>>, 1},
    {"flexpanel_node_style_get_flex_direction", Padded<GetNumber<YGFlexDirection, YGNodeStyleGetFlexDirection>>, 1},
    {"flexpanel_node_style_get_flex_wrap", Padded<GetNumber<YGWrap, YGNodeStyleGetFlexWrap>>, 1},
    {"flexpanel_node_style_get_gap", Padded<F_StyleGetGap>, 2},
    {"flexpanel_node_style_get_position", Padded<GetEdgeValue<YGNodeStyleGetPosition>>, 2},
    {"flexpanel_node_style_get_justify_content", Padded<GetNumber<YGJustify, YGNodeStyleGetJustifyContent>>, 1},
    {"flexpanel_node_style_get_direction", Padded<GetNumber<YGDirection, YGNodeStyleGetDirection>>, 1},
    {"flexpanel_node_style_get_margin", Padded<GetEdgeValue<YGNodeStyleGetMargin>>, 2},
    {"flexpanel_node_style_get_padding", Padded<GetEdgeValue<YGNodeStyleGetPadding>>, 2},
    {"flexpanel_node_style_get_border", Padded<F_StyleGetBorder>, 2},
    {"flexpanel_node_style_get_position_type", Padded<GetNumber<YGPositionType, YGNodeStyleGetPositionType>>, 1},
    {"flexpanel_node_style_get_min_width", Padded<GetValue<YGNodeStyleGetMinWidth>>, 1},
    {"flexpanel_node_style_get_max_width", Padded<GetValue<YGNodeStyleGetMaxWidth>>, 1},
    {"flexpanel_node_style_get_min_height", Padded<GetValue<YGNodeStyleGetMinHeight>>, 1},
    {"flexpanel_node_style_get_max_height", Padded<GetValue<YGNodeStyleGetMaxHeight>>, 1},
    {"flexpanel_node_style_get_width", Padded<GetValue<YGNodeStyleGetWidth>>, 1},
    {"flexpanel_node_style_get_height", Padded<GetValue<YGNodeStyleGetHeight>>, 1},
    // setters
    {"flexpanel_node_style_set_align_content", Padded<SetEnum<YGAlign, YGNodeStyleSetAlignContent>>, 2},
    {"flexpanel_node_style_set_align_items", Padded<SetEnum<YGAlign, YGNodeStyleSetAlignItems>>, 2},
    {"flexpanel_node_style_set_align_self", Padded<SetEnum<YGAlign, YGNodeStyleSetAlignSelf>>, 2},
    {"flexpanel_node_style_set_aspect_ratio", Padded<SetFloat<YGNodeStyleSetAspectRatio>>, 2},
    {"flexpanel_node_style_set_display", Padded<F_StyleSetDisplay>, 2},
    {"flexpanel_node_style_set_flex", Padded<SetFloat<YGNodeStyleSetFlex>>, 2},
    {"flexpanel_node_style_set_flex_grow", Padded<SetFloat<YGNodeStyleSetFlexGrow>>, 2},
    {"flexpanel_node_style_set_flex_shrink", Padded<SetFloat<YGNodeStyleSetFlexShrink>>, 2},
    {"flexpanel_node_style_set_flex_basis", Padded<F_StyleSetFlexBasis>, 3},
    {"flexpanel_node_style_set_flex_direction", Padded<SetEnum<YGFlexDirection, YGNodeStyleSetFlexDirection>>, 2},
    {"flexpanel_node_style_set_flex_wrap", Padded<SetEnum<YGWrap, YGNodeStyleSetFlexWrap>>, 2},
    {"flexpanel_node_style_set_gap", Padded<F_StyleSetGap>, 3},
    {"flexpanel_node_style_set_position", Padded<F_StyleSetPosition>, 4},
    {"flexpanel_node_style_set_justify_content", Padded<SetEnum<YGJustify, YGNodeStyleSetJustifyContent>>, 2},
    {"flexpanel_node_style_set_direction", Padded<SetEnum<YGDirection, YGNodeStyleSetDirection>>, 2},
    {"flexpanel_node_style_set_margin", Padded<F_StyleSetMargin>, 3},
    {"flexpanel_node_style_set_padding", Padded<F_StyleSetPadding>, 3},
    {"flexpanel_node_style_set_border", Padded<F_StyleSetBorder>, 3},
    {"flexpanel_node_style_set_position_type", Padded<SetEnum<YGPositionType, YGNodeStyleSetPositionType>>, 2},
    {"flexpanel_node_style_set_min_width", Padded<SetMinMax<YGNodeStyleSetMinWidthUndefined, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent>>, 3},
    {"flexpanel_node_style_set_max_width", Padded<SetMinMax<YGNodeStyleSetMaxWidthUndefined, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent>>, 3},
    {"flexpanel_node_style_set_min_height", Padded<SetMinMax<YGNodeStyleSetMinHeightUndefined, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent>>, 3},
    {"flexpanel_node_style_set_max_height", Padded<SetMinMax<YGNodeStyleSetMaxHeightUndefined, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent>>, 3},
    {"flexpanel_node_style_set_width", Padded<SetSize<YGNodeStyleSetWidthAuto, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent>>, 3},
    {"flexpanel_node_style_set_height", Padded<SetSize<YGNodeStyleSetHeightAuto, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent>>, 3},
};

}  // namespace

// Applies a description to an existing node, either a struct or JSON text. The text is turned into
// a script value first, so both forms go through FLEXPANEL_Init_From_Struct.
void FLEXPANEL_Handle_Struct(YGNodeRef node, RValue* value) {
    bool ok;
    if (KindOf(*value) == VALUE_OBJECT) {
        ok = FLEXPANEL_Init_From_Struct(node, value);
    } else {
        // The single value is passed as an argument list of one, hence index 0.
        const char* text = ZZGetString(value, 0);
        json_tokener_error err = json_tokener_success;
        json_object* json = json_tokener_parse_verbose(text != nullptr ? text : "", &err);
        // Returns before the node is touched, so text that does not parse leaves it unchanged.
        // json-c hands back no object in this case, so there is nothing to release.
        if (err != json_tokener_success) {
            ZZError("json parsing error - %s", json_tokener_error_desc(err));
            return;
        }
        RValue parsed{};
        parsed.kind = VALUE_UNDEFINED;
        json_parse_ext(parsed, nullptr, json);
        // The JSON tree is released once it has been converted; the script value is used after
        // this point and freed in its turn below.
        json_object_put(json);
        ok = FLEXPANEL_Init_From_Struct(node, &parsed);
        FREE_RValue(&parsed);
    }
    // The reason goes through a %s format so that percent signs in it are printed as text.
    if (!ok) ZZError("%s", g_FLEXPANEL_InitError != nullptr ? g_FLEXPANEL_InitError : "");
}

// Registers the whole table; a built-in that has no row there is not visible to scripts.
void InitYogaFunctions() {
    for (const Row& r : kFlexFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
