// UI layers at run time: stored styles applied to layout nodes, the layout of a
// layer for a rectangle, and how each element kind creates, measures and places
// its room element.
#include "core/arguments.h"
#include "core/console.h"
#include "core/error.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_links.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "room/views.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "sprite/sprites.h"
#include "sprite/text.h"
#include "texture/png_writer.h"
#include "texture/surfaces.h"
#include "vm/code.h"
#include "vm/event_state.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vq::uilayer {

// ---- stored styles ----

ContainerFlexProperties::FlexValue::Switch::~Switch() {
    // The stored setter runs here, in the destructor: a use such as Sw(x).point(...).percent(...)
    // builds a temporary that dies at the semicolon, after its handlers are registered. A unit
    // whose handler was not given does nothing, so the node keeps the value it already had.
    switch (m_value.unit) {
        case 0:
            if (m_undef != nullptr) m_undef(m_node);
            break;
        case 1:
            if (m_point != nullptr) m_point(m_node, m_value.value);
            break;
        case 2:
            if (m_percent != nullptr) m_percent(m_node, m_value.value);
            break;
        case 3:
            if (m_auto != nullptr) m_auto(m_node);
            break;
        default: break;
    }
}

namespace {
// Handler for the undefined unit where a style names one: the node's current value for that
// property is left as it is.
void Nothing(YGNodeRef) {}
// Yoga's edge setters take the edge between node and value, while Switch calls its handlers with
// node and value alone. Making the edge a template argument gives a plain function of the right
// shape.
template <YGEdge E>
void PadPoint(YGNodeRef n, float v) { YGNodeStyleSetPadding(n, E, v); }
template <YGEdge E>
void PadPercent(YGNodeRef n, float v) { YGNodeStyleSetPaddingPercent(n, E, v); }
template <YGEdge E>
void PosPoint(YGNodeRef n, float v) { YGNodeStyleSetPosition(n, E, v); }
template <YGEdge E>
void PosPercent(YGNodeRef n, float v) { YGNodeStyleSetPositionPercent(n, E, v); }
template <YGEdge E>
void MarPoint(YGNodeRef n, float v) { YGNodeStyleSetMargin(n, E, v); }
template <YGEdge E>
void MarPercent(YGNodeRef n, float v) { YGNodeStyleSetMarginPercent(n, E, v); }
template <YGEdge E>
void MarAuto(YGNodeRef n) { YGNodeStyleSetMarginAuto(n, E); }
using Sw = ContainerFlexProperties::FlexValue::Switch;
}  // namespace

void ContainerFlexProperties::apply_flex_properties_to_node(YGNodeRef node) const {
    // The stored integers are cast straight to Yoga's enums, so they must use Yoga's own
    // numbering; no range check happens here.
    YGNodeStyleSetAlignItems(node, static_cast<YGAlign>(alignItems));
    YGNodeStyleSetFlexDirection(node, static_cast<YGFlexDirection>(flexDirection));
    YGNodeStyleSetFlexWrap(node, static_cast<YGWrap>(flexWrap));
    YGNodeStyleSetAlignContent(node, static_cast<YGAlign>(alignContent));
    YGNodeStyleSetGap(node, YGGutterRow, rowGap);
    YGNodeStyleSetGap(node, YGGutterColumn, columnGap);
    Sw(paddingLeft).point(PadPoint<YGEdgeLeft>, node).percent(PadPercent<YGEdgeLeft>, node).undefined(Nothing, node);
    Sw(paddingRight).point(PadPoint<YGEdgeRight>, node).percent(PadPercent<YGEdgeRight>, node).undefined(Nothing, node);
    Sw(paddingTop).point(PadPoint<YGEdgeTop>, node).percent(PadPercent<YGEdgeTop>, node).undefined(Nothing, node);
    Sw(paddingBottom).point(PadPoint<YGEdgeBottom>, node).percent(PadPercent<YGEdgeBottom>, node).undefined(Nothing, node);
    YGNodeStyleSetJustifyContent(node, static_cast<YGJustify>(justifyContent));
    YGNodeStyleSetDirection(node, static_cast<YGDirection>(direction));
}

void UILayerFlexPanel::ApplyStoredLengths(YGNodeRef n) const {
    // Width, height and the margins register an automatic handler, while the minimum, maximum and
    // position lengths register an undefined one instead. A unit outside the registered set falls
    // through Switch without touching the node.
    Sw(width).point(YGNodeStyleSetWidth, n).percent(YGNodeStyleSetWidthPercent, n).automatic(YGNodeStyleSetWidthAuto, n);
    Sw(height).point(YGNodeStyleSetHeight, n).percent(YGNodeStyleSetHeightPercent, n).automatic(YGNodeStyleSetHeightAuto, n);
    Sw(minWidth).point(YGNodeStyleSetMinWidth, n).percent(YGNodeStyleSetMinWidthPercent, n).undefined(Nothing, n);
    Sw(minHeight).point(YGNodeStyleSetMinHeight, n).percent(YGNodeStyleSetMinHeightPercent, n).undefined(Nothing, n);
    Sw(maxWidth).point(YGNodeStyleSetMaxWidth, n).percent(YGNodeStyleSetMaxWidthPercent, n).undefined(Nothing, n);
    Sw(maxHeight).point(YGNodeStyleSetMaxHeight, n).percent(YGNodeStyleSetMaxHeightPercent, n).undefined(Nothing, n);
    Sw(left).point(PosPoint<YGEdgeLeft>, n).percent(PosPercent<YGEdgeLeft>, n).undefined(Nothing, n);
    Sw(right).point(PosPoint<YGEdgeRight>, n).percent(PosPercent<YGEdgeRight>, n).undefined(Nothing, n);
    Sw(top).point(PosPoint<YGEdgeTop>, n).percent(PosPercent<YGEdgeTop>, n).undefined(Nothing, n);
    Sw(bottom).point(PosPoint<YGEdgeBottom>, n).percent(PosPercent<YGEdgeBottom>, n).undefined(Nothing, n);
    YGNodeStyleSetPositionType(n, static_cast<YGPositionType>(positionType));
    YGNodeStyleSetAlignSelf(n, static_cast<YGAlign>(alignSelf));
    Sw(marginLeft).point(MarPoint<YGEdgeLeft>, n).percent(MarPercent<YGEdgeLeft>, n).automatic(MarAuto<YGEdgeLeft>, n);
    Sw(marginRight).point(MarPoint<YGEdgeRight>, n).percent(MarPercent<YGEdgeRight>, n).automatic(MarAuto<YGEdgeRight>, n);
    Sw(marginTop).point(MarPoint<YGEdgeTop>, n).percent(MarPercent<YGEdgeTop>, n).automatic(MarAuto<YGEdgeTop>, n);
    Sw(marginBottom).point(MarPoint<YGEdgeBottom>, n).percent(MarPercent<YGEdgeBottom>, n).automatic(MarAuto<YGEdgeBottom>, n);
    YGNodeStyleSetFlexGrow(n, flexGrow);
    YGNodeStyleSetFlexShrink(n, flexShrink);
}

const std::vector<AnchorName>& AnchorList() {
    // The numbers are the case labels of AnchorPoint, so the two must change together. 0 to 8 run
    // row by row from the top left; 9 has no case there and reaches its default. The list is built
    // on the first call and the returned reference stays valid afterwards.
    static const std::vector<AnchorName> kList = {
        {"TopLeft", 0},    {"TopCentre", 1},    {"TopRight", 2},   {"MiddleLeft", 3},   {"MiddleCentre", 4},
        {"MiddleRight", 5}, {"BottomLeft", 6}, {"BottomCentre", 7}, {"BottomRight", 8}, {"Custom", 9}};
    return kList;
}

int32_t ConstantParser::operator()(RValue* args, int index) const {
    const char* text = ZZGetString(args, index);
    if (text == nullptr) text = "";
    try {
        // The match is exact and case-sensitive: "TopLeft" is found in the anchor list, "topleft"
        // is not.
        for (const AnchorName& a : m_list)
            if (std::strcmp(a.name, text) == 0) return a.value;
        throw std::invalid_argument("Unrecognised constant value");
    } catch (const std::invalid_argument&) {
        // The exception does not leave this function. If ZZError returns, the caller receives 0,
        // which in the anchor list is the same value as TopLeft.
        ZZError("Invalid enum constant '%s' in flexpanel struct", text);
    }
    return 0;
}

// ---- layout ----

namespace {

// This is 2 to the power 31, which a float holds exactly, so layout can compare with it by
// equality to tell that no GUI offset applies.
constexpr float kNoOffset = 2147483648.0f;

// Node rectangles hold inclusive edges: left 0 and right 99 are 100 units wide. Leaving out the +1
// would make stretched elements one unit short.
float RW(const tagZZRECT& r) { return r.right - r.left + 1.0f; }
float RH(const tagZZRECT& r) { return r.bottom - r.top + 1.0f; }

void AnchorPoint(int32_t anchor, const tagZZRECT& r, float* x, float* y) {
    const float rw = RW(r), rh = RH(r);
    // Right and bottom anchors use the inclusive edge, centres use half the full size. For left 0
    // and right 99 the three x values are 0, 50 and 99.
    switch (anchor) {
        case 0: *x = r.left, *y = r.top; break;
        case 1: *x = r.left + rw * 0.5f, *y = r.top; break;
        case 2: *x = r.right, *y = r.top; break;
        case 3: *x = r.left, *y = r.top + rh * 0.5f; break;
        case 4: *x = r.left + rw * 0.5f, *y = r.top + rh * 0.5f; break;
        case 5: *x = r.right, *y = r.top + rh * 0.5f; break;
        case 6: *x = r.left, *y = r.bottom; break;
        case 7: *x = r.left + rw * 0.5f, *y = r.bottom; break;
        case 8: *x = r.right, *y = r.bottom; break;
        // A custom anchor ignores the rectangle's position, so the offset the caller adds becomes
        // the whole position.
        default: *x = 0, *y = 0; break;
    }
}

// The stretch target of a natural size in the rectangle.
void Target(const InstanceFlexProperties& f, float nw, float nh, float rw, float rh, float* tw, float* th) {
    *tw = f.stretchWidth ? rw : nw;
    *th = f.stretchHeight ? rh : nh;
    // Without keepAspect, the stretched axes take the rectangle's size and the others stay
    // natural. A zero height stops here too, because the ratio below divides by it.
    if (!f.keepAspect || nh == 0.0f) return;
    // With both axes stretched, the largest size of this ratio that fits is chosen. For 200x100
    // the ratio is 2: in 300x300, 2 * 300 is not below 300, so the result is 300x150; in 300x100,
    // 200 is below 300, so it is 200x100.
    const float a = nw / nh;
    if (f.stretchWidth && f.stretchHeight) {
        if (a * rh < rw)
            *tw = a * rh, *th = rh;
        else
            *tw = rw, *th = rw / a;
    } else if (f.stretchWidth) {
        *tw = rw, *th = rw / a;
    } else if (f.stretchHeight) {
        *tw = a * rh, *th = rh;
    }
}

YGSize KeepAspectMeasure(const InstanceFlexProperties& f, YGNodeConstRef node, float nw, float nh, float aw,
                         float ah) {
    // A node needs this correction only when the aspect is kept and some axis stretches; otherwise
    // its natural size is the answer.
    if (!f.keepAspect || !(f.stretchWidth || f.stretchHeight) || nh == 0.0f) return {nw, nh};
    const float a = nw / nh;
    const YGValue sw = YGNodeStyleGetWidth(node), sh = YGNodeStyleGetHeight(node);
    if (sw.unit == YGUnitAuto && sh.unit == YGUnitAuto) return {nw, nh};
    // A width set in any unit but auto decides the height, and wins if both are set. A natural
    // 200x100 given a width of 300 returns {200, 150}; measure_node then settles the width by its
    // measure mode. fabs keeps the derived side positive when a mirrored scale makes the ratio
    // negative.
    if (sw.unit != YGUnitAuto) return {nw, std::fabs(aw / a)};
    return {std::fabs(a * ah), nh};
}

// The size of a sprite's frame rectangle turned by the angle about its origin.
bool SpriteSize(int32_t index, float sx, float sy, float angle, float* w, float* h) {
    CSprite* s = Sprite_Data(index);
    // On failure the outputs are left unwritten, so callers set them to 0 first.
    if (s == nullptr) return false;
    // The -1 makes inclusive edges for the rotation, and the +1 below turns them back into sizes.
    // An unturned sprite 64 wide at scale 2 spans 0 to 127 and so measures 128.
    const tagZZRECT r{0, 0, static_cast<float>(s->m_width) * sx - 1.0f, static_cast<float>(s->m_height) * sy - 1.0f};
    const tagZZRECT t =
        RotateRectAroundOrigin(r, static_cast<float>(s->m_xOrigin) * sx, static_cast<float>(s->m_yOrigin) * sy, -angle, 0.0001);
    *w = t.right - t.left + 1.0f;
    *h = t.bottom - t.top + 1.0f;
    return true;
}

void SetClip(CLayerElementBase* e, const tagZZRECT& clip) {
    // The four floats are allocated on the first clip and overwritten by later layouts. They are
    // edges in the order left, top, right, bottom, not a position and size.
    if (e->m_pClipRect == nullptr) e->m_pClipRect = new float[4];
    e->m_pClipRect[0] = clip.left, e->m_pClipRect[1] = clip.top;
    e->m_pClipRect[2] = clip.right, e->m_pClipRect[3] = clip.bottom;
}

CLayerElementBase* RoomElement(int32_t id) {
    // An id of -1 means no room element has been made. Looking the element up by id on each use
    // avoids holding a pointer to one the room has already removed.
    return id == -1 || Run_Room == nullptr ? nullptr : CLayerManager::GetElementFromID(Run_Room, id);
}

}  // namespace

void UILayer::layout(const tagZZRECT& area, int32_t pass) {
    // A layer is laid out only in the pass that equals its type, and a hidden one keeps its last
    // placement.
    if (m_layer == nullptr || !m_layer->m_visible || m_layer->m_type != pass) return;
    // This must come before the calculation, since it installs the measure functions and marks the
    // leaves that Yoga has to measure again.
    layout_prepare();
    // The area's right and bottom are exclusive here, unlike those of node rectangles: {0, 0,
    // 1920, 1080} gives Yoga 1920x1080, and position then sets the root's right edge to 1919.
    YGNodeCalculateLayout(m_node, area.right - area.left, area.bottom - area.top,
                          static_cast<YGDirection>(m_flexProperties.direction));
    tagZZRECT r = area;
    // Offsets move both edges by the same amount after the calculation, so they shift the layer
    // without resizing it.
    if (g_GUI_Xoffset != kNoOffset) r.left += g_GUI_Xoffset, r.right += g_GUI_Xoffset;
    if (g_GUI_Yoffset != kNoOffset) r.top += g_GUI_Yoffset, r.bottom += g_GUI_Yoffset;
    r.left += m_xoffset, r.right += m_xoffset;
    r.top += m_yoffset, r.bottom += m_yoffset;
    // The shifted area is also the starting clip, but the false flag keeps it from being applied
    // until a container clips its content.
    position(r, r, false);
}

void UILayerContainer::layout_prepare() {
    // Child nodes without a UI container are skipped, along with whatever lies below them.
    for (uint32_t i = 0; i < YGNodeGetChildCount(m_node); ++i)
        if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(m_node, i))) c->layout_prepare();
    if (YGNodeGetChildCount(m_node) > 0) {
        // Yoga does not allow a measure function on a node with children, so one left from when
        // this node was a leaf has to be cleared.
        YGNodeSetMeasureFunc(m_node, nullptr);
    } else {
        // Yoga accepts a manual dirty mark only on a leaf that has a measure function, so the
        // function is set first. The mark drops cached sizes, because an element's size can
        // change, for instance through a new sprite index, without any style change.
        YGNodeSetMeasureFunc(m_node, measure_node);
        YGNodeMarkDirty(m_node);
    }
}

YGSize UILayerContainer::measure_node(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                      YGMeasureMode hm) {
    // A measure function registered on the node itself runs first, and its result replaces the
    // sizes offered to the elements. In an axis whose mode is undefined, that result is replaced
    // again below.
    if (FLEXPANEL_NodeHasMeasureFunc(node)) {
        const YGSize s = FLEXPANEL_NodeMeasureFunc(node, width, wm, height, hm);
        width = s.width, height = s.height;
    }
    constexpr float kLargest = 3.4028235e38f;
    // Yoga passes NaN as the size when the mode is undefined. The largest float stands for "no
    // limit" and keeps NaN out of the elements' arithmetic.
    const float aw = wm == YGMeasureModeUndefined ? kLargest : width;
    const float ah = hm == YGMeasureModeUndefined ? kLargest : height;
    float mw = 0.0f, mh = 0.0f;
    if (UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(node)) {
        for (const auto& e : c->m_elements) {
            // The elements share the node's rectangle rather than being stacked, so each axis
            // takes its own maximum: 100x20 and 60x50 need 100x50.
            const YGSize s = e->measure_item(node, aw, ah);
            mw = std::max(mw, s.width), mh = std::max(mh, s.height);
        }
    }
    // An undefined mode takes what the elements need, an exact one takes the given size, and
    // at-most takes the smaller: 120 given with 200 needed yields 120, with 80 needed yields 80.
    auto pick = [](YGMeasureMode m, float given, float largest) {
        if (m == YGMeasureModeUndefined) return largest;
        if (m == YGMeasureModeExactly) return given;
        return given < largest ? given : largest;
    };
    return {pick(wm, width, mw), pick(hm, height, mh)};
}

void UILayerContainer::position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) {
    tagZZRECT r;
    // Yoga's left and top are relative to the parent node, so the parent's rectangle is passed
    // down and added. With a parent at 10, a left of 5 and a width of 100, this node spans 15 to
    // 114.
    r.left = area.left + YGNodeLayoutGetLeft(m_node);
    r.top = area.top + YGNodeLayoutGetTop(m_node);
    r.right = r.left + YGNodeLayoutGetWidth(m_node) - 1.0f;
    r.bottom = r.top + YGNodeLayoutGetHeight(m_node) - 1.0f;
    tagZZRECT c = clip;
    if (m_clipContent) {
        // The clip is the intersection with the inherited one, so nested containers can only
        // shrink it. Without overlap, left ends up beyond right or top beyond bottom. The flag
        // stays set for everything below this container.
        c = tagZZRECT{std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
                      std::min(r.bottom, clip.bottom)};
        clipped = true;
    }
    for (uint32_t i = 0; i < YGNodeGetChildCount(m_node); ++i)
        if (UILayerContainer* child = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(m_node, i)))
            child->position(r, c, clipped);
    for (auto& e : m_elements) e->position(r, c, clipped);
}

void UILayerContainer::create_elements(CLayer* layer, bool runEvents) {
    for (uint32_t i = 0; i < YGNodeGetChildCount(m_node); ++i)
        if (UILayerContainer* child = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(m_node, i)))
            child->create_elements(layer, runEvents);
    // Elements of child containers are created before this container's own. An element that
    // already holds a room element id returns at once.
    for (auto& e : m_elements) e->create_element(layer, runEvents);
}

UILayerElement::~UILayerElement() {
    // The room element goes away with its UI element. With no running room there is nothing to
    // remove it from.
    if (m_elementId != -1 && Run_Room != nullptr) CLayerManager::RemoveElement(Run_Room, m_elementId, false, true, true);
}

// ---- instances ----

void UILayerInstance::create_element(CLayer* layer, bool runEvents) {
    if (m_elementId != -1 || Run_Room == nullptr || layer == nullptr) return;
    const CreationParameters& p = m_params;
    int32_t id = p.instanceId;
    // A negative stored id asks for a fresh one. room_maxid is raised before use, so the new id is
    // above its previous value.
    if (id < 0) id = ++room_maxid;
    auto* inst = new CInstance(p.offsetX, p.offsetY, id, p.objectIndex, true);
    RoomLink_SetInstanceCode(inst, Code_GetEntry(p.creationCode), Code_GetEntry(p.preCreateCode));
    inst->SetImageScaleX(p.scaleX);
    inst->SetImageScaleY(p.scaleY);
    inst->i_imagespeed = p.imageSpeed;
    inst->i_imageindex = p.imageIndex;
    inst->i_imageindexPending = p.imageIndex;
    inst->i_imageblend = p.colour & 0xFFFFFFu;
    // The colour packs alpha in its top byte and the blend colour in the lower 24 bits: 0x80FFFFFF
    // gives white at 128 / 255, about 0.5.
    inst->i_imagealpha = static_cast<float>(p.colour >> 24) / 255.0f;
    // Stretching scales the image along its own axes, so the stored angle is dropped to keep those
    // axes in line with the rectangle's sides.
    inst->SetImageAngle(p.flex.stretchWidth || p.flex.stretchHeight ? 0.0f : p.angle);
    RunningEvent().object = p.objectIndex;
    CLayerManager::AddInstanceToLayer(Run_Room, layer, inst, m_creationOrder);
    // The lookup has to follow AddInstanceToLayer, which puts the instance on the layer. If no
    // element is found, m_elementId stays -1 and position returns early for this instance.
    if (CLayerInstanceElement** el = Run_Room->m_InstanceElementLookup.Find(inst->m_ID); el != nullptr && *el != nullptr) {
        m_elementId = (*el)->m_id;
        (*el)->m_pUIOwner = this;
    }
    m_createdInstanceId = inst->m_ID;
    Run_Room->AddInstance(inst);
    if (runEvents) {
        // The stored variables are assigned between the two events: they override values set by
        // event 14 and are already in place when the code of event 0 reads them.
        Perform_Event_Object(inst, inst, p.objectIndex, 14, 0, false);
        if (p.instanceVariables != nullptr) inst->AssignVars(p.instanceVariables, false);
        inst->m_Instflags |= INSTANCE_FLAG_CREATED;
        Perform_Event_Object(inst, inst, p.objectIndex, 0, 0, false);
    } else if (p.instanceVariables != nullptr) {
        inst->AssignVars(p.instanceVariables, false);
    }
    // Deactivation comes last, so that the events above still run for an instance on a hidden
    // layer.
    if (!layer->m_visible) inst->Deactivate();
}

YGSize UILayerInstance::measure_item(YGNodeConstRef node, float width, float height) const {
    CInstance* inst = CInstance::ms_ID2Instance.Find(m_createdInstanceId);
    float nw = 0, nh = 0;
    // The sprite is the one the instance has now, but the scale is the stored one. position
    // overwrites the instance's scale, and reading that back would feed a stretched size into the
    // next layout.
    if (inst == nullptr || !SpriteSize(inst->i_spriteindex, m_params.scaleX, m_params.scaleY, m_params.angle, &nw, &nh))
        return {0, 0};
    return KeepAspectMeasure(m_params.flex, node, nw, nh, width, height);
}

void UILayerInstance::position(const tagZZRECT& r, const tagZZRECT& clip, bool clipped) {
    if (m_elementId == -1 || Run_Room == nullptr) return;
    CLayerElementBase* el = RoomElement(m_elementId);
    // When the stored id no longer finds an element, the instance id is used to find its present
    // one, and the link is renewed in both directions.
    if (el == nullptr) {
        CLayerInstanceElement** found = Run_Room->m_InstanceElementLookup.Find(m_createdInstanceId);
        if (found == nullptr || *found == nullptr) return;
        el = *found;
        m_elementId = el->m_id;
        el->m_pUIOwner = this;
    }
    CInstance* inst = static_cast<CLayerInstanceElement*>(el)->m_pInstance;
    if (inst == nullptr) return;
    const InstanceFlexProperties& f = m_params.flex;
    float ox = m_params.offsetX, oy = m_params.offsetY;
    float nw = 0, nh = 0;
    // Measuring at scale 1 makes target divided by natural size the final scale: 64 wide in a
    // rectangle of 160 gives 2.5. With no stretching the instance's own scale is left alone.
    const bool sprite = SpriteSize(inst->i_spriteindex, 1.0f, 1.0f, m_params.angle, &nw, &nh);
    const float rw = RW(r), rh = RH(r);
    if (sprite && nw != 0 && nh != 0) {
        if (f.stretchWidth && f.stretchHeight) {
            float tw, th;
            Target(f, nw, nh, rw, rh, &tw, &th);
            inst->SetImageScaleX(tw / nw);
            inst->SetImageScaleY(th / nh);
            // Space left over by the kept aspect is split evenly. A 64x64 sprite in 200x100
            // becomes 100x100, and ox grows by 50.
            if (f.keepAspect) ox += (rw - tw) / 2, oy += (rh - th) / 2;
        } else if (f.stretchWidth) {
            inst->SetImageScaleX(rw / nw);
            if (f.keepAspect) {
                // The height follows the width's scale and may exceed the rectangle; the centring
                // term is then negative and the overflow is shared by both sides.
                inst->SetImageScaleY(inst->i_imagescalex);
                oy += (rh - nh * inst->i_imagescaley) / 2;
            }
        } else if (f.stretchHeight) {
            inst->SetImageScaleY(rh / nh);
            if (f.keepAspect) {
                inst->SetImageScaleX(inst->i_imagescaley);
                ox += (rw - nw * inst->i_imagescalex) / 2;
            }
        }
    }
    float ax, ay;
    AnchorPoint(f.anchor, r, &ax, &ay);
    // The position is set on every layout, so a move made by the instance's own code lasts only
    // until the next one.
    inst->SetPosition(ax + ox, ay + oy);
    if (clipped) SetClip(el, clip);
}

// ---- sequences ----

void UILayerSequenceGraphic::create_element(CLayer* layer, bool) {
    if (m_elementId != -1 || Run_Room == nullptr || layer == nullptr) return;
    const GraphicParameters& p = m_params;
    CLayerSequenceElement* e = CLayerManager::GetNewSequenceElement();
    e->m_sequenceIndex = p.index;
    e->m_headPosition = p.headOrImage;
    e->m_playbackSpeedType = p.speedType;
    e->m_imageScaleX = p.scaleX, e->m_imageScaleY = p.scaleY;
    e->m_imageAngle = p.flex.stretchWidth || p.flex.stretchHeight ? 0.0f : p.angle;
    e->m_imageBlend = p.colour & 0xFFFFFFu;
    e->m_imageAlpha = static_cast<float>(p.colour >> 24) / 255.0f;
    e->m_x = p.offsetX, e->m_y = p.offsetY;
    e->m_playbackSpeed = p.imageSpeed;
    e->m_pName = p.name;
    e->m_order = m_creationOrder;
    e->m_pUIOwner = this;
    // The element is filled in before it is handed to the room. The returned id is what later
    // layouts and the destructor use to find it.
    m_elementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
}

YGSize UILayerSequenceGraphic::measure_item(YGNodeConstRef node, float width, float height) const {
    float nw = 0, nh = 0;
    // Only the index goes into this size, so the stored scale and angle play no part in measuring
    // a sequence.
    if (!UISequenceSize(m_params.index, &nw, &nh)) return {0, 0};
    return KeepAspectMeasure(m_params.flex, node, nw, nh, width, height);
}

void UILayerSequenceGraphic::position(const tagZZRECT& r, const tagZZRECT& clip, bool clipped) {
    CLayerElementBase* el = RoomElement(m_elementId);
    if (el == nullptr) return;
    auto* e = static_cast<CLayerSequenceElement*>(el);
    float ax, ay;
    AnchorPoint(m_params.flex.anchor, r, &ax, &ay);
    e->m_x = ax + m_params.offsetX, e->m_y = ay + m_params.offsetY;
    const InstanceFlexProperties& f = m_params.flex;
    float nw = 0, nh = 0;
    if ((f.stretchWidth || f.stretchHeight) && UISequenceSize(m_params.index, &nw, &nh) && nw != 0 && nh != 0) {
        float tw, th;
        Target(f, nw, nh, RW(r), RH(r), &tw, &th);
        // The natural size is unscaled, so an axis that is not stretched gets scale 1. A 100x50
        // sequence stretched to 300 wide gets scales 3 and 1, or 3 and 3 when the aspect is kept.
        e->m_imageScaleX = tw / nw, e->m_imageScaleY = th / nh;
    }
    if (clipped) SetClip(el, clip);
}

// ---- sprites ----

void UILayerSpriteGraphic::create_element(CLayer* layer, bool) {
    if (m_elementId != -1 || Run_Room == nullptr || layer == nullptr) return;
    const GraphicParameters& p = m_params;
    CLayerSpriteElement* e = CLayerManager::GetNewSpriteElement();
    e->m_spriteIndex = p.index;
    e->m_imageIndex = p.headOrImage;
    e->m_sequencePos = p.headOrImage;
    e->m_imageSpeed = p.imageSpeed;
    e->m_speedType = p.speedType;
    e->m_imageScaleX = p.scaleX, e->m_imageScaleY = p.scaleY;
    e->m_imageAngle = p.flex.stretchWidth || p.flex.stretchHeight ? 0.0f : p.angle;
    e->m_imageBlend = p.colour & 0xFFFFFFu;
    e->m_imageAlpha = static_cast<float>(p.colour >> 24) / 255.0f;
    e->m_x = p.offsetX, e->m_y = p.offsetY;
    e->m_pName = p.name;
    e->m_htiled = p.flex.tileHorizontal, e->m_vtiled = p.flex.tileVertical;
    e->m_order = m_creationOrder;
    e->m_pUIOwner = this;
    // An id of -1 means the room took no element; this object then still counts as not created,
    // and position does nothing for it.
    m_elementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
    if (m_elementId == -1) dbg_csol->Output("Attempting to add a sprite element with an index of -1\n");
}

YGSize UILayerSpriteGraphic::measure_item(YGNodeConstRef node, float width, float height) const {
    float nw = 0, nh = 0;
    if (!SpriteSize(m_params.index, m_params.scaleX, m_params.scaleY, m_params.angle, &nw, &nh)) return {0, 0};
    return KeepAspectMeasure(m_params.flex, node, nw, nh, width, height);
}

void UILayerSpriteGraphic::position(const tagZZRECT& r, const tagZZRECT& clip, bool clipped) {
    CLayerElementBase* el = RoomElement(m_elementId);
    if (el == nullptr) return;
    auto* e = static_cast<CLayerSpriteElement*>(el);
    const InstanceFlexProperties& f = m_params.flex;
    float ax, ay;
    AnchorPoint(f.anchor, r, &ax, &ay);
    e->m_x = ax + m_params.offsetX, e->m_y = ay + m_params.offsetY;
    const float rw = RW(r), rh = RH(r);
    if (f.stretchWidth || f.stretchHeight) {
        // Sizes of zero are excluded because both are divisors below.
        if (CSprite* s = Sprite_Data(m_params.index); s != nullptr && s->m_width > 0 && s->m_height > 0) {
            const float sw = static_cast<float>(s->m_width), sh = static_cast<float>(s->m_height);
            float tw, th;
            // The target starts from the scaled size but is divided by the unscaled one, so an
            // unstretched axis keeps its stored scale. For a 50x50 sprite at scale 2 in a width of
            // 200, the scales become 4 and 2.
            Target(f, sw * m_params.scaleX, sh * m_params.scaleY, rw, rh, &tw, &th);
            e->m_imageScaleX = tw / sw, e->m_imageScaleY = th / sh;
        }
    }
    // Unlike the clip rectangle, the tile area holds position and size.
    e->m_tileArea[0] = r.left, e->m_tileArea[1] = r.top, e->m_tileArea[2] = rw, e->m_tileArea[3] = rh;
    if (clipped) {
        tagZZRECT c = clip;
        // Tiling must stop at the node's edge, so on a tiled axis the inherited clip is narrowed
        // further to the node's rectangle.
        if (f.tileHorizontal) c.left = std::max(c.left, r.left), c.right = std::min(c.right, r.right);
        if (f.tileVertical) c.top = std::max(c.top, r.top), c.bottom = std::min(c.bottom, r.bottom);
        SetClip(el, c);
    } else if (f.tileHorizontal || f.tileVertical) {
        // No container clips here, yet tiles still need a limit. The tiled axis takes the node's
        // edges and the other keeps the layer's full extent.
        tagZZRECT c = clip;
        if (f.tileHorizontal) c.left = r.left, c.right = r.right;
        if (f.tileVertical) c.top = r.top, c.bottom = r.bottom;
        SetClip(el, c);
    }
}

// ---- texts ----

void UILayerTextItem::create_element(CLayer* layer, bool) {
    if (m_elementId != -1 || Run_Room == nullptr || layer == nullptr) return;
    const CreationParameters& p = m_params;
    CLayerTextElement* e = CLayerManager::GetNewTextElement();
    e->m_x = p.offsetX, e->m_y = p.offsetY;
    e->m_fontIndex = p.fontIndex;
    e->m_xscale = p.scaleX, e->m_yscale = p.scaleY;
    e->m_angle = p.angle;
    e->m_blend = p.colour & 0xFFFFFFu;
    e->m_alpha = static_cast<float>(p.colour >> 24) / 255.0f;
    e->m_xorigin = p.originX, e->m_yorigin = p.originY;
    e->m_origin = p.origin;
    e->m_pText = CopyLayerText(p.text.c_str());
    // The alignment packs four bytes, lowest first: horizontal, vertical, then two extra values.
    // 0x00000201 gives 1 horizontally and 2 vertically.
    e->m_halign = static_cast<uint8_t>(p.alignment & 0xFF);
    e->m_valign = static_cast<uint8_t>((p.alignment >> 8) & 0xFF);
    e->m_alignExtra[0] = static_cast<uint8_t>((p.alignment >> 16) & 0xFF);
    e->m_alignExtra[1] = static_cast<uint8_t>((p.alignment >> 24) & 0xFF);
    e->m_charSpacing = p.charSpacing, e->m_lineSpacing = p.lineSpacing, e->m_paragraphSpacing = p.paragraphSpacing;
    e->m_frameW = p.frameWidth, e->m_frameH = p.frameHeight;
    e->m_wrap = p.wrap;
    e->m_wrapMode = p.wrapMode ? 1 : 0;
    e->m_pName = p.name;
    e->m_order = m_creationOrder;
    e->m_pUIOwner = this;
    m_elementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
}

YGSize UILayerTextItem::calc_base_text_size(float width, float) const {
    CLayerElementBase* el = RoomElement(m_elementId);
    // The text is read from the room element, so text changed at run time is measured as it
    // stands. Until the element exists the size is zero.
    if (el == nullptr) return {0, 0};
    auto* e = static_cast<CLayerTextElement*>(el);
    float w = 0, h = 0;
    const char* text = e->m_pText != nullptr ? e->m_pText : "";
    if (!e->m_wrap) {
        GR_Text_Measure_IDEStyle(text, e->m_fontIndex, e->m_charSpacing, e->m_lineSpacing, e->m_paragraphSpacing, &w,
                                 &h);
    } else {
        float wrapWidth = m_params.frameWidth;
        // Wrapping happens in unscaled text units: a width of 300 at scale 2 wraps at 150. A zero
        // scale uses the width undivided.
        if (m_params.flex.stretchWidth) wrapWidth = m_params.scaleX != 0.0f ? width / m_params.scaleX : width;
        // Converting a float outside the int range is undefined in C++, and an unlimited width
        // arrives as the largest float. The bound is the largest float below 2 to the power 31;
        // infinity and NaN become 0.
        const float clamped = std::isfinite(wrapWidth) ? std::fmax(std::fmin(wrapWidth, 2147483520.0f), -2147483520.0f) : 0.0f;
        GR_Text_Measure_IDEStyleW(text, e->m_fontIndex, static_cast<int32_t>(clamped), true, e->m_wrapMode,
                                  e->m_charSpacing, e->m_lineSpacing, e->m_paragraphSpacing, &w, &h);
    }
    return {w * m_params.scaleX, h * m_params.scaleY};
}

YGSize UILayerTextItem::measure_item(YGNodeConstRef node, float width, float height) const {
    const YGSize s = calc_base_text_size(width, height);
    // The height of wrapped text already follows from its wrap width, so the aspect rule does not
    // apply.
    if (m_params.wrap) return s;
    return KeepAspectMeasure(m_params.flex, node, s.width, s.height, width, height);
}

void UILayerTextItem::position(const tagZZRECT& r, const tagZZRECT& clip, bool clipped) {
    CLayerElementBase* el = RoomElement(m_elementId);
    if (el == nullptr) return;
    auto* e = static_cast<CLayerTextElement*>(el);
    const InstanceFlexProperties& f = m_params.flex;
    const float rw = RW(r), rh = RH(r);
    const YGSize b = calc_base_text_size(rw, rh);
    // Dividing the stored scale back out gives the unscaled size, which makes the quotients below
    // complete scales. Text 80 wide at scale 2 has a base of 160; stretched to 240 it gets scale
    // 3.
    const float uw = m_params.scaleX != 0 ? b.width / m_params.scaleX : 0.0f;
    const float uh = m_params.scaleY != 0 ? b.height / m_params.scaleY : 0.0f;
    if (!m_params.wrap && (f.stretchWidth || f.stretchHeight)) {
        float tw, th;
        Target(f, b.width, b.height, rw, rh, &tw, &th);
        if ((f.stretchWidth || f.keepAspect) && uw != 0) e->m_xscale = tw / uw;
        if ((f.stretchHeight || f.keepAspect) && uh != 0) e->m_yscale = th / uh;
    } else {
        // Wrapped text keeps its stored scale even when stretched; the stretch reaches it through
        // the wrap width and the frame instead.
        e->m_xscale = m_params.scaleX, e->m_yscale = m_params.scaleY;
    }
    float ax, ay;
    AnchorPoint(f.anchor, r, &ax, &ay);
    e->m_x = ax + m_params.offsetX, e->m_y = ay + m_params.offsetY;
    // The frame is in unscaled units, so this must follow the scale assignment above: a rectangle
    // 300 wide at scale 2 needs a frame of 150.
    e->m_frameW = f.stretchWidth && e->m_xscale != 0 ? rw / e->m_xscale : m_params.frameWidth;
    e->m_frameH = f.stretchHeight && e->m_yscale != 0 ? rh / e->m_yscale : m_params.frameHeight;
    if (clipped) SetClip(el, clip);
}

}  // namespace vq::uilayer

tagZZRECT UILayers_Calculate_Initial_View_Rect() {
    CRoom* room = Run_Room;
    if (room == nullptr) return {0, 0, 0, 0};
    // Right and bottom equal the full size, which suits UILayer::layout because it takes plain
    // differences as width and height.
    const tagZZRECT whole{0, 0, static_cast<float>(room->m_width), static_cast<float>(room->m_height)};
    if (!room->m_enableViews) return whole;
    for (CRoomView* v : room->m_Views) {
        // The first visible view decides the result; later ones are not looked at.
        if (v == nullptr || !v->visible) continue;
        float w = static_cast<float>(v->wport), h = static_cast<float>(v->hport);
        if (v->surface_id != -1 && GR_Surface_Exists(v->surface_id))
            if (SurfaceRecord* s = GR_Surface_Get(v->surface_id)) w = static_cast<float>(s->width), h = static_cast<float>(s->height);
        // The view's camera takes precedence over the surface size, which in turn replaces the
        // port size. The origin stays at 0, 0 whichever source is used.
        if (CCamera* c = g_CM.GetCamera(v->cameraID)) return {0, 0, c->GetViewWidth(), c->GetViewHeight()};
        return {0, 0, w, h};
    }
    return whole;
}
