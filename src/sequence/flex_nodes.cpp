/*
 * Keeps the registry that ties layout nodes to numeric ids, names, data structs, script measure
 * functions and UI containers. A node's context holds its id, which indexes both g_flexpanelArray
 * and the array of measure functions, while FLEXPANEL_NodeFromId leads from an id back to the
 * node. Ids are not reused before FINALIZE_FlexPanels: deleting a node leaves a null slot, so an
 * old reference finds nothing instead of a newer node. The first creation looks up the key slots
 * and makes the measure array, and the shutdown resets both so that a later creation can start
 * again.
 */
#include "sequence/flex_nodes.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "sequence/ui_layers.h"
#include "vm/method_calls.h"

#include <cmath>
#include <cstring>

// Indexed by node id. Slots of deleted nodes and spare slots past the count are null, so loops
// over it must test the entry.
YGNodeRef* g_flexpanelArray = nullptr;
// The number of ids handed out, which is also the next id. It doesn't drop when a node is deleted,
// so it is not the number of live nodes.
int32_t g_flexpanelCount = 0;
int32_t g_flexpanelCapacity = 0;
// A script array indexed by node id. An undefined cell means that the node has no measure
// function.
RValue g_varFlexPanelMeasureFuncsArray{};
// Doubles as the initialised flag: -1 means that the key slots have not been looked up.
int32_t g_hashNodes = -1;
int32_t g_flexMeasureDepth = 0;

// Must stay in the same order as FlexKey, since FLEXPANEL_InitHashes pairs a name with its key by
// position. A name missing from the middle would shift the meaning of the keys after it and leave
// a null at the end.
const char* const kFlexKeyNames[FK_Count] = {
    "alignContent", "alignItems", "alignSelf", "aspectRatio", "display", "flex", "flexGrow", "flexBasis",
    "flexShrink", "flexDirection", "flexWrap", "gapColumn", "gapRow", "rowGap", "gap", "justifyContent",
    "direction", "marginLeft", "marginRight", "marginTop", "marginBottom", "marginStart", "marginEnd",
    "marginHorizontal", "marginVertical", "margin", "marginInline", "paddingLeft", "paddingRight", "paddingTop",
    "paddingBottom", "paddingStart", "paddingEnd", "paddingHorizontal", "paddingVertical", "padding", "borderLeft",
    "borderRight", "borderTop", "borderBottom", "borderStart", "borderEnd", "borderHorizontal", "borderVertical",
    "border", "borderWidth", "left", "right", "top", "bottom", "start", "end", "horizontal", "vertical",
    "position", "positionType", "minWidth", "maxWidth", "minHeight", "maxHeight", "width", "height", "nodes",
    "name", "data", "hadOverflow", "value", "unit", "layerElements", "clipContent",
};
int32_t g_flexKeySlots[FK_Count];

namespace {

SFLEXPANEL_context* Context(YGNodeConstRef node) {
    return node != nullptr ? static_cast<SFLEXPANEL_context*>(YGNodeGetContext(node)) : nullptr;
}

// Returns null when the array doesn't exist or the id lies outside it. The pointer leads into the
// array itself, so copy the value before running anything that may change the array.
RValue* MeasureCell(int32_t id) {
    if (KindOf(g_varFlexPanelMeasureFuncsArray) != VALUE_ARRAY) return nullptr;
    RefDynamicArrayOfRValue* arr = g_varFlexPanelMeasureFuncsArray.pRefArray;
    if (id < 0 || id >= Array_GetLength(arr)) return nullptr;
    return Array_GetEntry(arr, id);
}

void SetMeasureCell(int32_t id, RValue* value) {
    SET_RValue(&g_varFlexPanelMeasureFuncsArray, value, nullptr, id);
}

}  // namespace

// Safe to repeat: the slots are looked up again, but an existing measure array is kept with its
// functions.
void FLEXPANEL_InitHashes() {
    for (int k = 0; k < FK_Count; ++k) g_flexKeySlots[k] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, kFlexKeyNames[k]);
    g_hashNodes = g_flexKeySlots[FK_nodes];
    if (KindOf(g_varFlexPanelMeasureFuncsArray) != VALUE_ARRAY) {
        g_varFlexPanelMeasureFuncsArray = RValue{};
        g_varFlexPanelMeasureFuncsArray.pRefArray = ARRAY_RefAlloc();
        g_varFlexPanelMeasureFuncsArray.kind = VALUE_ARRAY;
        // Registered as a global object so that the garbage collector keeps the array, which is
        // held just by this native variable.
        AddGlobalObject(g_varFlexPanelMeasureFuncsArray.pRefArray->m_pHolder);
    }
}

// The node takes over the container, which FLEXPANEL_Delete_Node later deletes. A failed YGNodeNew
// returns before an id is used up.
YGNodeRef FLEXPANEL_Create_Node(vq::uilayer::UILayerContainer* container) {
    if (g_hashNodes == -1) FLEXPANEL_InitHashes();
    YGNodeRef node = YGNodeNew();
    if (node == nullptr) return nullptr;
    const int32_t id = g_flexpanelCount++;
    if (id >= g_flexpanelCapacity) {
        // Grows by half with a minimum of 10: from 0 to 10, then 15, then 22 (15 * 3 / 2 in
        // integers).
        const int32_t capacity = std::max(10, g_flexpanelCapacity * 3 / 2);
        g_flexpanelArray = static_cast<YGNodeRef*>(ZZRealloc(g_flexpanelArray, sizeof(YGNodeRef) * capacity));
        // The reallocated tail is uninitialised, and lookups rely on null for unused slots.
        for (int32_t i = g_flexpanelCapacity; i < capacity; ++i) g_flexpanelArray[i] = nullptr;
        g_flexpanelCapacity = capacity;
    }
    g_flexpanelArray[id] = node;
    auto* ctx = static_cast<SFLEXPANEL_context*>(ZZAlloc(sizeof(SFLEXPANEL_context)));
    *ctx = SFLEXPANEL_context{nullptr, nullptr, 0, id, container};
    RValue undef{};
    undef.kind = VALUE_UNDEFINED;
    SetMeasureCell(id, &undef);
    YGNodeSetContext(node, ctx);
    return node;
}

// With recursive set, child 0 is deleted until none is left, which ends because YGNodeFree
// detaches the child from its parent. Otherwise the children live on as roots.
void FLEXPANEL_Delete_Node(YGNodeRef node, bool recursive) {
    if (node == nullptr) return;
    if (recursive)
        while (YGNodeGetChildCount(node) > 0) FLEXPANEL_Delete_Node(YGNodeGetChild(node, 0), true);
    // Read before YGNodeFree, because the node can't be asked for its context afterwards.
    SFLEXPANEL_context* ctx = Context(node);
    YGNodeFree(node);
    if (ctx == nullptr) return;
    RValue undef{};
    undef.kind = VALUE_UNDEFINED;
    SetMeasureCell(ctx->id, &undef);
    // Cleared before the container is deleted, so a lookup of this id from then on gives null and
    // not a freed node.
    if (ctx->id >= 0 && ctx->id < g_flexpanelCount) g_flexpanelArray[ctx->id] = nullptr;
    delete ctx->container;
    if (ctx->data != nullptr) RemoveGlobalObject(ctx->data);
    ZZFree(ctx->name);
    ZZFree(ctx);
}

vq::uilayer::UILayerContainer* FLEXPANEL_Get_UILayer_Container(YGNodeConstRef node) {
    SFLEXPANEL_context* ctx = Context(node);
    return ctx != nullptr ? ctx->container : nullptr;
}

void FLEXPANEL_Set_UILayer_Container(YGNodeRef node, vq::uilayer::UILayerContainer* container) {
    if (SFLEXPANEL_context* ctx = Context(node)) {
        // Setting the container the node already has must not delete it. A different one, or null,
        // replaces and deletes the old.
        if (ctx->container != container) delete ctx->container;
        ctx->container = container;
    }
}

int32_t FLEXPANEL_Get_Index(YGNodeConstRef node) {
    SFLEXPANEL_context* ctx = Context(node);
    return ctx != nullptr ? ctx->id : -1;
}

void FLEXPANEL_Set_Name(YGNodeRef node, const char* name) {
    SFLEXPANEL_context* ctx = Context(node);
    if (ctx == nullptr) return;
    ZZFree(ctx->name);
    ctx->name = name != nullptr ? ZZStrDup(name) : nullptr;
    // The slot lets FLEXPANEL_Find_Child match by number without comparing text. An unnamed node
    // has 0.
    ctx->nameHash = name != nullptr ? Code_Variable_FindAlloc_Slot_From_Name(nullptr, name) : 0;
}

void FLEXPANEL_Set_Data(YGNodeRef node, ZZObjectBase* data) {
    SFLEXPANEL_context* ctx = Context(node);
    // Setting the same struct again returns early, so it is not unregistered for a moment while
    // still in use.
    if (ctx == nullptr || ctx->data == data) return;
    if (ctx->data != nullptr) RemoveGlobalObject(ctx->data);
    ctx->data = data;
    if (data != nullptr) AddGlobalObject(data);
}

// Depth first, starting with the node itself, so with duplicate names a parent wins over its
// children and an earlier branch over a later one. A non-null name decides by text; otherwise the
// slot is compared.
YGNodeRef FLEXPANEL_Find_Child(YGNodeRef node, const char* name, int32_t slot) {
    if (node == nullptr) return nullptr;
    if (SFLEXPANEL_context* ctx = Context(node)) {
        if (name != nullptr ? (ctx->name != nullptr && std::strcmp(ctx->name, name) == 0) : ctx->nameHash == slot)
            return node;
    }
    for (uint32_t i = 0; i < YGNodeGetChildCount(node); ++i)
        if (YGNodeRef found = FLEXPANEL_Find_Child(YGNodeGetChild(node, i), name, slot)) return found;
    return nullptr;
}

bool FLEXPANEL_NodeHasMeasureFunc(YGNodeConstRef node) {
    SFLEXPANEL_context* ctx = Context(node);
    if (ctx == nullptr) return false;
    RValue* cell = MeasureCell(ctx->id);
    return cell != nullptr && KindOf(*cell) != VALUE_UNDEFINED;
}

// Falls back to the given width and height wherever the script supplies nothing. For an input of
// 100 by 50, a returned struct holding just height 20 gives 100 by 20.
YGSize FLEXPANEL_NodeMeasureFunc(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                 YGMeasureMode hm) {
    SFLEXPANEL_context* ctx = Context(node);
    if (ctx == nullptr) return {width, height};
    RValue* cell = MeasureCell(ctx->id);
    if (cell == nullptr) return {width, height};
    // The function and its result are held until the call is over, errors included.
    struct Held {
        RValue fn{}, result{};
        Held() { ++g_flexMeasureDepth; }
        ~Held() {
            --g_flexMeasureDepth;
            FREE_RValue(&result);
            FREE_RValue(&fn);
        }
    } held;
    // A copy, because the script may replace or clear its own cell while it runs.
    COPY_RValue(&held.fn, cell);
    RValue args[4]{};
    RValue_SetReal(args[0], width);
    RValue_SetReal(args[1], static_cast<double>(wm));
    RValue_SetReal(args[2], height);
    RValue_SetReal(args[3], static_cast<double>(hm));
    RValue& result = held.result;
    result.kind = VALUE_UNDEFINED;
    CALL_RValue(g_pGlobal, g_pGlobal, &result, &held.fn, 4, args);
    if (KindOf(result) == VALUE_OBJECT && result.pObj != nullptr && result.pObj->m_yyvarsMap != nullptr) {
        if (RValue** w = result.pObj->m_yyvarsMap->Find(g_flexKeySlots[FK_width]); w != nullptr && *w != nullptr)
            width = static_cast<float>(KindOf(**w) == VALUE_REAL ? (*w)->val : REAL_RValue_Ex(*w));
        if (RValue** h = result.pObj->m_yyvarsMap->Find(g_flexKeySlots[FK_height]); h != nullptr && *h != nullptr)
            height = static_cast<float>(KindOf(**h) == VALUE_REAL ? (*h)->val : REAL_RValue_Ex(*h));
    }
    return {width, height};
}

// Raises maxOrder to the highest creation order among the containers below the node. The node's
// own container is not counted, and the caller must set the starting value.
void YGNodeGetDepthRecursive(YGNodeRef node, int32_t* maxOrder) {
    for (uint32_t i = 0; i < YGNodeGetChildCount(node); ++i) {
        YGNodeRef child = YGNodeGetChild(node, i);
        if (vq::uilayer::UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(child))
            *maxOrder = std::max(*maxOrder, c->get_max_creation_order());
        YGNodeGetDepthRecursive(child, maxOrder);
    }
}

YGNodeRef FLEXPANEL_NodeFromId(int32_t id) {
    return id >= 0 && id < g_flexpanelCount ? g_flexpanelArray[id] : nullptr;
}

// The reference carries the id and not a pointer, so one to a deleted node resolves to null.
RValue FLEXPANEL_MakeRef(YGNodeConstRef node) {
    RValue v{};
    v.kind = VALUE_REF;
    v.v64 = MakeRef(REFID_FLEXPANEL, FLEXPANEL_Get_Index(node));
    return v;
}

void FINALIZE_FlexPanels() {
    // UI layer roots first (their layers own them), then every node still alive.
    for (int32_t id = 0; id < g_flexpanelCount; ++id) {
        YGNodeRef node = g_flexpanelArray[id];
        if (node == nullptr) continue;
        SFLEXPANEL_context* ctx = Context(node);
        // Dropping the pointer keeps FLEXPANEL_Delete_Node from deleting a container that its
        // layer owns.
        if (ctx != nullptr && ctx->container != nullptr && ctx->container->is_ui_layer()) ctx->container = nullptr;
        // Not recursive, since the loop reaches the children by their own ids.
        FLEXPANEL_Delete_Node(node, false);
    }
    ZZFree(g_flexpanelArray);
    g_flexpanelArray = nullptr;
    g_flexpanelCount = g_flexpanelCapacity = 0;
    // Released after the loop, because deleting a node still writes to its measure cell.
    if (KindOf(g_varFlexPanelMeasureFuncsArray) == VALUE_ARRAY)
        RemoveGlobalObject(g_varFlexPanelMeasureFuncsArray.pRefArray->m_pHolder);
    FREE_RValue(&g_varFlexPanelMeasureFuncsArray);
    g_varFlexPanelMeasureFuncsArray = RValue{};
    g_varFlexPanelMeasureFuncsArray.kind = VALUE_UNDEFINED;
    // Makes the next FLEXPANEL_Create_Node run FLEXPANEL_InitHashes again.
    g_hashNodes = -1;
}
