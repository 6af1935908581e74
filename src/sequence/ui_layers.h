// UI layers: room layers whose content the flex layout engine arranges. The UILR
// chunk describes each layer as a tree of containers (the layer and nested flex
// panels) whose leaves are elements (instance, sequence, sprite, text).
#pragma once

#include "core/value.h"
#include "sequence/flex_layout.h"
#include "texture/bitmaps.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CLayer;
class CCode;
class ZZObjectBase;
class IBuffer;

namespace vq::uilayer {

// ---- stored styles ----
struct ContainerFlexProperties {
    struct FlexValue {
        float value;
        int32_t unit;  // 0 undefined, 1 point, 2 percent, 3 auto
        // A one-shot dispatcher: on destruction it calls the handler of the unit.
        class Switch;
    };
    int32_t alignItems;
    int32_t flexDirection;
    int32_t flexWrap;
    int32_t alignContent;
    float rowGap;
    float columnGap;
    FlexValue paddingLeft, paddingRight, paddingTop, paddingBottom;
    int32_t justifyContent;
    int32_t direction;

    void apply_flex_properties_to_node(YGNodeRef node) const;
};
static_assert(sizeof(ContainerFlexProperties) == 64, "container flex properties are 64 bytes");

// The per-unit handlers of one stored length; unset handlers do nothing.
class ContainerFlexProperties::FlexValue::Switch {
public:
    explicit Switch(const FlexValue& value) : m_value(value) {}
    ~Switch();
    Switch& undefined(void (*fn)(YGNodeRef), YGNodeRef n) { return m_undef = fn, m_node = n, *this; }
    Switch& point(void (*fn)(YGNodeRef, float), YGNodeRef n) { return m_point = fn, m_node = n, *this; }
    Switch& percent(void (*fn)(YGNodeRef, float), YGNodeRef n) { return m_percent = fn, m_node = n, *this; }
    Switch& automatic(void (*fn)(YGNodeRef), YGNodeRef n) { return m_auto = fn, m_node = n, *this; }

private:
    FlexValue m_value;
    YGNodeRef m_node = nullptr;
    void (*m_undef)(YGNodeRef) = nullptr;
    void (*m_point)(YGNodeRef, float) = nullptr;
    void (*m_percent)(YGNodeRef, float) = nullptr;
    void (*m_auto)(YGNodeRef) = nullptr;
};

struct InstanceFlexProperties {
    bool visible = true;
    int32_t anchor = 0;
    bool stretchWidth = false, stretchHeight = false;
    bool tileHorizontal = false, tileVertical = false;
    bool keepAspect = false;

    InstanceFlexProperties() = default;
    // Reads the seven flex keys of an element struct.
    InstanceFlexProperties(ZZObjectBase* obj, std::set<std::string>& consumed);
    void serialise(ZZObjectBase* obj) const;
};

// The anchor names and values, in order.
struct AnchorName {
    const char* name;
    int32_t value;
};
const std::vector<AnchorName>& AnchorList();
// Reads a constant by its exact name from args[index]; a script error names a miss.
class ConstantParser {
public:
    explicit ConstantParser(std::vector<AnchorName> list) : m_list(std::move(list)) {}
    int32_t operator()(RValue* args, int index) const;

private:
    std::vector<AnchorName> m_list;
};

// ---- the tree ----
class UILayerElement;

class UILayerContainer {
public:
    UILayerContainer() = default;
    // Around an existing node, with elements built from an array of element structs.
    UILayerContainer(YGNodeRef node, const RValue* elements);
    virtual ~UILayerContainer();
    virtual bool is_ui_layer() const = 0;

    void serialise_elements(RValue& out) const;
    void set_creation_order(int32_t delta);
    void set_visibility(bool visible);
    int32_t get_max_creation_order() const;
    bool get_clip_content() const { return m_clipContent; }

    void create_elements(CLayer* layer, bool runEvents);
    void layout_prepare();
    void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped);
    static YGSize measure_node(YGNodeConstRef node, float width, YGMeasureMode wm, float height, YGMeasureMode hm);

    YGNodeRef node() const { return m_node; }
    const std::vector<std::unique_ptr<UILayerElement>>& elements() const { return m_elements; }

protected:
    // Builds from a UILR container node: makes the layout node, hangs it under the
    // parent's node and builds the children.
    void BuildFromChunk(const uint8_t* node, UILayerContainer* parent);

    std::vector<std::unique_ptr<UILayerElement>> m_elements;
    YGNodeRef m_node = nullptr;
    bool m_clipContent = false;

    friend class UILayerFlexPanel;
};

class IUILayer {
public:
    virtual ~IUILayer() = default;
    virtual void create_layer(int32_t depth) = 0;
    virtual void destroy_layer() = 0;
    virtual void layout(const tagZZRECT& area, int32_t pass) = 0;
};

class UILayer : public IUILayer, public UILayerContainer {
public:
    explicit UILayer(const uint8_t* node);
    ~UILayer() override;
    void create_layer(int32_t depth) override;
    void destroy_layer() override;
    void layout(const tagZZRECT& area, int32_t pass) override;
    bool is_ui_layer() const override { return true; }

    CLayer* get_layer() const { return m_layer; }
    YGNodeRef get_flexpanel_node() const { return m_node; }
    float get_xoffset() const { return m_xoffset; }
    void set_xoffset(float v) { m_xoffset = v; }
    float get_yoffset() const { return m_yoffset; }
    void set_yoffset(float v) { m_yoffset = v; }
    const std::string& name() const { return m_name; }
    int32_t space() const { return m_space; }
    bool visible() const { return m_visible; }

private:
    ContainerFlexProperties m_flexProperties{};
    std::string m_name;
    int32_t m_space = 0;
    bool m_visible = true;
    CLayer* m_layer = nullptr;
    float m_xoffset = 0.0f, m_yoffset = 0.0f;
};

class UILayerFlexPanelBase {
public:
    virtual ~UILayerFlexPanelBase() = default;
};

class UILayerFlexPanel : public UILayerFlexPanelBase, public UILayerContainer {
public:
    using FlexValue = ContainerFlexProperties::FlexValue;
    // From a UILR panel node under the parent.
    UILayerFlexPanel(const uint8_t* node, UILayerContainer* parent);
    // From a struct: all style values undefined.
    UILayerFlexPanel(YGNodeRef node, const RValue* elements, bool clipContent);
    bool is_ui_layer() const override { return false; }

    FlexValue width{}, height{}, minWidth{}, minHeight{}, maxWidth{}, maxHeight{};
    FlexValue left{}, right{}, top{}, bottom{};
    int32_t positionType = 0, alignSelf = 0;
    FlexValue marginLeft{}, marginRight{}, marginTop{}, marginBottom{};
    float flexGrow = 0.0f, flexShrink = 0.0f;

    // The fourteen stored lengths, position type, align self, grow and shrink.
    void ApplyStoredLengths(YGNodeRef node) const;
};

class UILayerElement {
public:
    virtual ~UILayerElement();
    virtual void create_element(CLayer* layer, bool runEvents) = 0;
    virtual YGSize measure_item(YGNodeConstRef node, float width, float height) const = 0;
    virtual void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) = 0;
    virtual void serialise(RValue& out) const = 0;

    int32_t m_creationOrder = 0;
    int32_t m_elementId = -1;
};

struct GraphicParameters {
    int32_t elementOrder = 0;
    const char* name = nullptr;
    int32_t index = -1;
    float offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
    uint32_t colour = 0;
    float imageSpeed = 1;
    int32_t speedType = 0;
    float headOrImage = 0;
    float angle = 0;
    InstanceFlexProperties flex;
};

class UILayerInstance : public UILayerElement {
public:
    struct CreationParameters {
        int32_t elementOrder = 0;
        int32_t objectIndex = -1;
        int32_t instanceId = -1;
        ZZObjectBase* instanceVariables = nullptr;  // kept as a global root
        int32_t preCreateCode = -1;
        int32_t creationCode = -1;
        float offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1, imageSpeed = 1, imageIndex = 1;
        uint32_t colour = 0;
        float angle = 0;
        InstanceFlexProperties flex;

        CreationParameters() = default;
        CreationParameters(ZZObjectBase* obj, std::set<std::string>& consumed);
        CreationParameters(const CreationParameters&) = delete;
        CreationParameters& operator=(const CreationParameters&) = delete;
        ~CreationParameters();
        void serialise(ZZObjectBase* obj) const;
    };
    void create_element(CLayer* layer, bool runEvents) override;
    YGSize measure_item(YGNodeConstRef node, float width, float height) const override;
    void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) override;
    void serialise(RValue& out) const override;

    CreationParameters m_params;
    int32_t m_createdInstanceId = -1;
};

class UILayerSequenceGraphic : public UILayerElement {
public:
    void create_element(CLayer* layer, bool runEvents) override;
    YGSize measure_item(YGNodeConstRef node, float width, float height) const override;
    void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) override;
    void serialise(RValue& out) const override;
    GraphicParameters m_params;  // index: the sequence; headOrImage: the head position
};

class UILayerSpriteGraphic : public UILayerElement {
public:
    void create_element(CLayer* layer, bool runEvents) override;
    YGSize measure_item(YGNodeConstRef node, float width, float height) const override;
    void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) override;
    void serialise(RValue& out) const override;
    GraphicParameters m_params;  // index: the sprite; headOrImage: the image index
};

class UILayerTextItem : public UILayerElement {
public:
    struct CreationParameters {
        int32_t elementOrder = 0;
        const char* name = nullptr;
        float offsetX = 0, offsetY = 0;
        int32_t fontIndex = -1;
        float scaleX = 1, scaleY = 1, angle = 0;
        uint32_t colour = 0;
        float originX = 0, originY = 0;
        int32_t origin = 0;
        std::string text;
        int32_t alignment = 0;
        float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0, frameWidth = 0, frameHeight = 0;
        bool wrap = false, wrapMode = false;
        InstanceFlexProperties flex;
    };
    void create_element(CLayer* layer, bool runEvents) override;
    YGSize measure_item(YGNodeConstRef node, float width, float height) const override;
    void position(const tagZZRECT& area, const tagZZRECT& clip, bool clipped) override;
    void serialise(RValue& out) const override;
    YGSize calc_base_text_size(float width, float height) const;
    CreationParameters m_params;
};

// The natural size of a sequence (its own width and height, unscaled); false
// when the index names no sequence.
bool UISequenceSize(int32_t index, float* width, float* height);

}  // namespace vq::uilayer

// ---- global state ----
extern std::vector<std::unique_ptr<vq::uilayer::UILayer>> g_UILayers;
extern const uint8_t* g_pUILayers_wad;
extern uint32_t g_szUILayers_wad;
extern int32_t g_next_element_creation_order;
extern bool g_UILayersCreated;

// Builds the UI layers from a UILR payload; false (with a message) for a chunk
// whose offsets, counts or records do not fit the game data image.
bool UILayers_Load(uint8_t* payload, uint32_t size, uint8_t* fileBase);
void UILayers_Layout(const tagZZRECT& area, int32_t pass);
tagZZRECT UILayers_Calculate_Initial_View_Rect();
vq::uilayer::UILayer* UILayers_Get_By_Name(const char* name);
vq::uilayer::UILayer* UILayers_Get_By_Layer(const CLayer* layer);
void UILayers_WriteInstCreationCodeDebugData(IBuffer* buffer, int32_t firstName);
// Shutdown: deletes the tree and forgets the kept payload.
void FINALIZE_UILayers();
