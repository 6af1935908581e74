// Flex panel nodes: ids and script references of layout nodes, the context that
// ties a node to its name, data struct, script measure function and UI container.
#pragma once

#include "core/value.h"
#include "sequence/flex_layout.h"

#include <cstdint>

class ZZObjectBase;
namespace vq::uilayer {
class UILayerContainer;
}

struct SFLEXPANEL_context {
    char* name;
    ZZObjectBase* data;
    int32_t nameHash;
    int32_t id;
    vq::uilayer::UILayerContainer* container;
};

extern YGNodeRef* g_flexpanelArray;
extern int32_t g_flexpanelCount;
extern int32_t g_flexpanelCapacity;
extern RValue g_varFlexPanelMeasureFuncsArray;
extern int32_t g_hashNodes;
// Script measure functions running now (inside a layout).
extern int32_t g_flexMeasureDepth;

// The variable slots of the description keys, in the order of kFlexKeyNames.
enum FlexKey : int {
    FK_alignContent, FK_alignItems, FK_alignSelf, FK_aspectRatio, FK_display, FK_flex, FK_flexGrow, FK_flexBasis,
    FK_flexShrink, FK_flexDirection, FK_flexWrap, FK_gapColumn, FK_gapRow, FK_rowGap, FK_gap, FK_justifyContent,
    FK_direction, FK_marginLeft, FK_marginRight, FK_marginTop, FK_marginBottom, FK_marginStart, FK_marginEnd,
    FK_marginHorizontal, FK_marginVertical, FK_margin, FK_marginInline, FK_paddingLeft, FK_paddingRight,
    FK_paddingTop, FK_paddingBottom, FK_paddingStart, FK_paddingEnd, FK_paddingHorizontal, FK_paddingVertical,
    FK_padding, FK_borderLeft, FK_borderRight, FK_borderTop, FK_borderBottom, FK_borderStart, FK_borderEnd,
    FK_borderHorizontal, FK_borderVertical, FK_border, FK_borderWidth, FK_left, FK_right, FK_top, FK_bottom,
    FK_start, FK_end, FK_horizontal, FK_vertical, FK_position, FK_positionType, FK_minWidth, FK_maxWidth,
    FK_minHeight, FK_maxHeight, FK_width, FK_height, FK_nodes, FK_name, FK_data, FK_hadOverflow, FK_value, FK_unit,
    FK_layerElements, FK_clipContent, FK_Count
};
extern const char* const kFlexKeyNames[FK_Count];
extern int32_t g_flexKeySlots[FK_Count];

void FLEXPANEL_InitHashes();
YGNodeRef FLEXPANEL_Create_Node(vq::uilayer::UILayerContainer* container);
void FLEXPANEL_Delete_Node(YGNodeRef node, bool recursive);
vq::uilayer::UILayerContainer* FLEXPANEL_Get_UILayer_Container(YGNodeConstRef node);
void FLEXPANEL_Set_UILayer_Container(YGNodeRef node, vq::uilayer::UILayerContainer* container);
int32_t FLEXPANEL_Get_Index(YGNodeConstRef node);
void FLEXPANEL_Set_Name(YGNodeRef node, const char* name);
void FLEXPANEL_Set_Data(YGNodeRef node, ZZObjectBase* data);
YGNodeRef FLEXPANEL_Find_Child(YGNodeRef node, const char* name, int32_t slot);
bool FLEXPANEL_NodeHasMeasureFunc(YGNodeConstRef node);
YGSize FLEXPANEL_NodeMeasureFunc(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                 YGMeasureMode hm);
void YGNodeGetDepthRecursive(YGNodeRef node, int32_t* maxOrder);
// The live node of an id, or null.
YGNodeRef FLEXPANEL_NodeFromId(int32_t id);
// A node reference value.
RValue FLEXPANEL_MakeRef(YGNodeConstRef node);
// Shutdown: deletes every node and resets the table and the key slots.
void FINALIZE_FlexPanels();

// ---- descriptions (structs) ----
struct SFLEXPANEL_constant {
    const char* text;
    int32_t value;
};
extern const SFLEXPANEL_constant g_positionType[3];
extern const SFLEXPANEL_constant g_alignType[9];
extern const SFLEXPANEL_constant g_wrapType[4];
extern const SFLEXPANEL_constant g_displayType[2];
extern const SFLEXPANEL_constant g_flexDirectionType[4];
extern const SFLEXPANEL_constant g_justifyType[6];
extern const SFLEXPANEL_constant g_directionType[3];
extern const char* g_FLEXPANEL_InitError;

int32_t FLEXPANEL_StringToEnum(const SFLEXPANEL_constant* table, int count, RValue* value);
bool FLEXPANEL_Init_From_Struct(YGNodeRef node, RValue* value);
void FLEXPANEL_GetStruct(YGNodeRef node, RValue* result);
void FLEXPANEL_GetStructForNodeId(int32_t id, RValue* result);
void FLEXPANEL_YGValue_ToStruct(ZZObjectBase* obj, const char* key, YGValue value);
// A new plain struct in out.
ZZObjectBase* FLEXPANEL_NewStruct(RValue& out);
