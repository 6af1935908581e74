// UI layers: the UILR chunk, the tree of containers and elements built from it,
// the global list and its life from loading through the first room start to
// the end of the game.
#include "sequence/ui_layers.h"

#include "sequence/sequence_manager.h"
#include "sequence/sequence_objects.h"

#include "core/array.h"
#include "core/console.h"
#include "core/game_data.h"
#include "core/ref_string.h"
#include "io/buffer.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/run_room.h"
#include "room/views.h"
#include "sequence/flex_nodes.h"
#include "sequence/sequence_pending.h"
#include "vm/code.h"

#include <cstring>

// Turns the UILR payload into live UI layers in two passes: the whole node tree is bounds-checked
// first, then the containers and elements are built from the same offsets, so a rejected payload
// leaves the layer list untouched. Loading only builds the tree in memory; UILayers_Create later
// gives each UI layer a room layer and lays out those of space 1 and 2. UILayers_Destroy undoes
// both steps and resets the counter and flag, after which UILayers_Reload can build again from the
// kept payload pointer. Node offsets are relative to the start of the game data, not to the
// payload, so the image must stay in memory while the tree exists.
std::vector<std::unique_ptr<vq::uilayer::UILayer>> g_UILayers;
const uint8_t* g_pUILayers_wad = nullptr;
uint32_t g_szUILayers_wad = 0;
int32_t g_next_element_creation_order = 10;
bool g_UILayersCreated = false;

namespace vq::uilayer {

// Returns the sequence's own size. On a miss, width and height are left untouched, so callers must
// test the result before using them.
bool UISequenceSize(int32_t index, float* width, float* height) {
    const CSequence* s = g_SequenceManager.GetSequenceFromID(index);
    if (s == nullptr) return false;
    *width = s->m_width;
    *height = s->m_height;
    return true;
}

namespace {

// Node types of the chunk.
enum : uint32_t { kNodeLayer = 0, kNodePanel = 1, kNodeInstance = 3, kNodeSequence = 4, kNodeSprite = 5, kNodeText = 6 };
// Record sizes include the trailing 64-byte ContainerFlexProperties: 12 + 64 = 76 for a layer, 136
// + 64 = 200 for a panel. A new stored field must change both the size here and the offsets used
// by the constructors.
constexpr uint32_t kLayerRecordSize = 76;
constexpr uint32_t kPanelRecordSize = 200;
// Seven 4-byte values, as read by ReadFlex. The payload ends below add this to the offset where
// each node type's flex data starts, for example 60 + 28 = 88 bytes for an instance node.
constexpr uint32_t kFlexDataSize = 28;
constexpr uint32_t kInstancePayloadEnd = 60 + kFlexDataSize;
constexpr uint32_t kGraphicPayloadEnd = 56 + kFlexDataSize;
constexpr uint32_t kTextPayloadEnd = 92 + kFlexDataSize;
constexpr int kMaxDepth = 64;

// Base for At and Text. It is set only after the checks have passed, because those two helpers do
// no bounds checking of their own.
const uint8_t* g_fileBase = nullptr;

// Copies the bytes instead of dereferencing a cast pointer, so an offset need not be 4-byte
// aligned. Values are taken in the byte order of the host.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
// Offset 0 means "none" and becomes nullptr, which callers test before they follow an optional
// child or name.
const uint8_t* At(uint32_t offset) { return offset == 0 ? nullptr : g_fileBase + offset; }
const char* Text(uint32_t offset) { return offset == 0 ? nullptr : reinterpret_cast<const char*>(g_fileBase + offset); }

// Copies the stored bytes straight over the struct, so the member order and sizes of
// ContainerFlexProperties are part of the file format. Reordering its fields would silently
// misread the styles.
ContainerFlexProperties ReadContainerProps(const uint8_t* p) {
    ContainerFlexProperties c;
    std::memcpy(&c, p, sizeof c);
    return c;
}

// Read field by field because the flags take 4 bytes each in the chunk but are bool in the struct,
// so a plain memcpy would not line up.
InstanceFlexProperties ReadFlex(const uint8_t* p) {
    InstanceFlexProperties f;
    f.visible = U32(p) != 0;
    f.anchor = I32(p + 4);
    f.stretchWidth = U32(p + 8) != 0;
    f.stretchHeight = U32(p + 12) != 0;
    f.tileHorizontal = U32(p + 16) != 0;
    f.tileVertical = U32(p + 20) != 0;
    f.keepAspect = U32(p + 24) != 0;
    return f;
}

// ---- checking the chunk before anything is built ----
class ChunkCheck {
public:
    // The budget caps node visits over all layers checked with this object: a 4000-byte image
    // allows 4000 / 4 + 16 = 1016. Offsets may point to the same subtree repeatedly, so a depth
    // limit alone would not bound the work.
    ChunkCheck(const uint8_t* base, size_t length) : m_base(base), m_length(length), m_budget(length / 4 + 16) {}

    // Compares against the remaining length rather than adding offset and size, which could wrap
    // around in 32 bits. With a length of 100, offset 90 and size 12 fail because only 10 bytes
    // remain.
    bool Fits(uint32_t offset, uint32_t size) const {
        return offset != 0 && offset <= m_length && size <= m_length - offset;
    }
    // Offset 0 passes because a name or text is optional. Otherwise a terminating zero must occur
    // before the end of the image, since Text hands out the raw pointer as a C string.
    bool TextFits(uint32_t offset) const {
        if (offset == 0) return true;
        if (offset >= m_length) return false;
        return std::memchr(m_base + offset, 0, m_length - offset) != nullptr;
    }
    // A node and everything under it.
    bool Node(uint32_t offset, int depth) {
        if (depth > kMaxDepth || m_budget-- == 0) return Fail("UILR chunk nests too deep or too wide");
        if (!Fits(offset, 4)) return Fail("UILR node lies outside the game data");
        const uint8_t* node = m_base + offset;
        const uint32_t type = U32(node);
        switch (type) {
            case kNodeLayer:
            case kNodePanel: {
                if (!Fits(offset, 12)) return Fail("UILR container node is cut short");
                const uint32_t record = U32(node + 4), count = U32(node + 8);
                // The subtraction cannot go below zero because 12 bytes at offset are known to
                // fit. For length 120 and offset 100, at most (120 - 100 - 12) / 4 = 2 child
                // offsets are accepted, which keeps the loop below inside the image.
                if (count > (m_length - offset - 12) / 4) return Fail("UILR child count does not fit");
                if (type == kNodeLayer) {
                    if (!Fits(record, kLayerRecordSize) || !TextFits(U32(m_base + record)))
                        return Fail("UILR layer record does not fit");
                    // Without this test a space of 0 would pass unnoticed, since create_layer maps
                    // every value other than 1 and 2 to the same layer type.
                    if (I32(m_base + record + 4) == 0) return Fail("UILR layer has no space (0)");
                } else if (!Fits(record, kPanelRecordSize) || !TextFits(U32(m_base + record))) {
                    return Fail("UILR panel record does not fit");
                }
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t child = U32(node + 12 + 4 * i);
                    if (child == 0) continue;
                    if (!Fits(child, 4)) return Fail("UILR node lies outside the game data");
                    const uint32_t ct = U32(m_base + child);
                    if (ct == kNodeLayer) continue;  // reported and skipped when built
                    if (!Node(child, depth + 1)) return false;
                }
                return true;
            }
            // Fail runs only when the size test is false, and its own false then becomes the
            // result.
            case kNodeInstance: return Fits(offset, kInstancePayloadEnd) || Fail("UILR instance node is cut short");
            case kNodeSequence:
            case kNodeSprite:
                return (Fits(offset, kGraphicPayloadEnd) && TextFits(U32(node + 12))) ||
                       Fail("UILR graphic node is cut short");
            case kNodeText:
                return (Fits(offset, kTextPayloadEnd) && TextFits(U32(node + 12)) && TextFits(U32(node + 52))) ||
                       Fail("UILR text node is cut short");
            default: return true;  // reported and skipped when built
        }
    }
    // Returns false in every case, so callers can report and leave in one return statement.
    bool Fail(const char* why) {
        GameFile_Fail("%s", why);
        return false;
    }

private:
    const uint8_t* m_base;
    size_t m_length;
    size_t m_budget;
};

}  // namespace

// ---- containers ----

void UILayerContainer::BuildFromChunk(const uint8_t* node, UILayerContainer* parent) {
    // The layout node must exist before the children are read, because child panels insert
    // themselves into it.
    m_node = FLEXPANEL_Create_Node(this);
    // Inserting at the current child count appends, so sibling panels keep the order of the chunk.
    if (parent != nullptr) YGNodeInsertChild(parent->m_node, m_node, YGNodeGetChildCount(parent->m_node));
    const uint32_t count = U32(node + 8);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* child = At(U32(node + 12 + 4 * i));
        if (child == nullptr) continue;
        const uint32_t type = U32(child);
        std::unique_ptr<UILayerElement> element;
        switch (type) {
            // The continue skips the numbering at the end of the loop, so a panel takes no
            // creation order itself while its elements do. An instance, a panel with two sprites
            // and then a text get 10 for the instance, 20 and 30 for the sprites and 40 for the
            // text.
            case kNodePanel: new UILayerFlexPanel(child, this); continue;  // owned through its layout node
            case kNodeInstance: {
                auto e = std::make_unique<UILayerInstance>();
                UILayerInstance::CreationParameters& p = e->m_params;
                p.elementOrder = g_next_element_creation_order;
                p.objectIndex = I32(child + 20);
                p.instanceId = I32(child + 24);
                p.creationCode = Code_CreateEntry(static_cast<unsigned>(I32(child + 28)), false);
                p.preCreateCode = Code_CreateEntry(static_cast<unsigned>(I32(child + 56)), false);
                // Offsets are stored as integers and must be converted. Reading them with F32, as
                // for the scales, would reinterpret the bits and give a wrong number.
                p.offsetX = static_cast<float>(I32(child + 12));
                p.offsetY = static_cast<float>(I32(child + 16));
                p.scaleX = F32(child + 32);
                p.scaleY = F32(child + 36);
                p.imageSpeed = F32(child + 40);
                p.imageIndex = static_cast<float>(I32(child + 44));
                p.colour = U32(child + 48);
                p.angle = F32(child + 52);
                p.flex = ReadFlex(child + 60);
                element = std::move(e);
                break;
            }
            case kNodeSequence:
            case kNodeSprite: {
                // Sequence and sprite nodes share one layout, so the parameters are filled once
                // and then copied into whichever element type is made.
                GraphicParameters p;
                p.elementOrder = g_next_element_creation_order;
                // Points into the game data image and is not copied, so the image must outlive
                // this element.
                p.name = Text(U32(child + 12));
                p.index = I32(child + 16);
                p.offsetX = static_cast<float>(I32(child + 20));
                p.offsetY = static_cast<float>(I32(child + 24));
                p.scaleX = F32(child + 28);
                p.scaleY = F32(child + 32);
                p.colour = U32(child + 36);
                p.imageSpeed = F32(child + 40);
                p.speedType = I32(child + 44);
                p.headOrImage = F32(child + 48);
                p.angle = F32(child + 52);
                p.flex = ReadFlex(child + 56);
                if (type == kNodeSequence) {
                    auto e = std::make_unique<UILayerSequenceGraphic>();
                    e->m_params = p;
                    element = std::move(e);
                } else {
                    auto e = std::make_unique<UILayerSpriteGraphic>();
                    e->m_params = p;
                    element = std::move(e);
                }
                break;
            }
            case kNodeText: {
                auto e = std::make_unique<UILayerTextItem>();
                UILayerTextItem::CreationParameters& p = e->m_params;
                p.elementOrder = g_next_element_creation_order;
                p.name = Text(U32(child + 12));
                p.offsetX = static_cast<float>(I32(child + 16));
                p.offsetY = static_cast<float>(I32(child + 20));
                p.fontIndex = I32(child + 24);
                p.scaleX = F32(child + 28);
                p.scaleY = F32(child + 32);
                p.angle = F32(child + 36);
                p.colour = U32(child + 40);
                p.originX = F32(child + 44);
                p.originY = F32(child + 48);
                const char* text = Text(U32(child + 52));
                // The text is copied into a std::string, which must not be constructed from a null
                // pointer, so a missing text becomes empty. The name above remains a pointer into
                // the image.
                p.text = text != nullptr ? text : "";
                p.alignment = I32(child + 56);
                p.charSpacing = F32(child + 60);
                p.lineSpacing = F32(child + 64);
                p.paragraphSpacing = F32(child + 68);
                p.frameWidth = F32(child + 72);
                p.frameHeight = F32(child + 76);
                p.wrap = U32(child + 80) != 0;
                p.wrapMode = U32(child + 84) != 0;
                p.origin = I32(child + 88);
                p.flex = ReadFlex(child + 92);
                element = std::move(e);
                break;
            }
            default:
                // Also reached by a layer nested inside a container. The node is dropped without
                // using up a creation order.
                dbg_csol->Output("Unexpected node type %d in UILR chunk\n", static_cast<int>(type));
                continue;
        }
        element->m_creationOrder = g_next_element_creation_order;
        // Steps of 10 leave free numbers between neighbouring elements.
        g_next_element_creation_order += 10;
        m_elements.push_back(std::move(element));
    }
}

// Destroys the elements from last to first, the reverse of the order they were built in. The
// layout node is not freed here; UILayers_Destroy does that for a layer's root.
UILayerContainer::~UILayerContainer() {
    while (!m_elements.empty()) m_elements.pop_back();
}

void UILayerContainer::serialise_elements(RValue& out) const {
    out = RValue{};
    out.pRefArray = ARRAY_RefAlloc();
    out.kind = VALUE_ARRAY;
    // Runs backwards so that the first store already uses the highest index. Each element still
    // lands at its own index, and an empty container gives an empty array.
    for (size_t i = m_elements.size(); i-- > 0;) {
        RValue s{};
        m_elements[i]->serialise(s);
        SET_RValue_Array(&out, &s, nullptr, static_cast<int>(i));
        FREE_RValue(&s);
    }
}

// Despite its name this shifts the existing orders by delta: 10 and 20 become 110 and 120 for a
// delta of 100. Elements of nested panels are not touched.
void UILayerContainer::set_creation_order(int32_t delta) {
    for (auto& e : m_elements) e->m_creationOrder += delta;
}

// Changes only the room elements that currently exist in the running room. The stored parameters
// stay as they are, and elements whose id is not found are skipped.
void UILayerContainer::set_visibility(bool visible) {
    if (Run_Room == nullptr) return;
    for (auto& e : m_elements) {
        if (CLayerElementBase* el = CLayerManager::GetElementFromID(Run_Room, e->m_elementId)) el->m_bVisible = visible;
    }
}

// Returns 0 for a container without elements of its own; nested panels are not searched.
int32_t UILayerContainer::get_max_creation_order() const {
    int32_t m = 0;
    for (const auto& e : m_elements) m = std::max(m, e->m_creationOrder);
    return m;
}

// ---- layers ----

UILayer::UILayer(const uint8_t* node) {
    BuildFromChunk(node, nullptr);
    const uint8_t* record = At(U32(node + 4));
    m_flexProperties = ReadContainerProps(record + 12);
    m_clipContent = false;
    m_flexProperties.apply_flex_properties_to_node(m_node);
    const char* name = Text(U32(record));
    m_name = name != nullptr ? name : "";
    m_space = I32(record + 4);
    m_visible = U32(record + 8) != 0;
    FLEXPANEL_Set_Name(m_node, m_name.c_str());
}

UILayer::~UILayer() = default;

void UILayer::create_layer(int32_t depth) {
    // Space 1 becomes layer type 4, space 2 becomes type 2 and everything else type 1.
    // UILayers_Create passes the same 4 and 2 as the layout pass for these spaces.
    const int32_t type = m_space == 1 ? 4 : (m_space == 2 ? 2 : 1);
    m_layer = CLayerManager::AddLayer(Run_Room, depth, m_name.c_str(), type);
    if (m_layer == nullptr) return;
    m_layer->m_visible = m_visible;
    create_elements(m_layer, false);
}

// Clears the pointer even when no room is running, so that no stale room layer is left behind.
// Calling it twice is harmless, and the element tree itself stays intact.
void UILayer::destroy_layer() {
    if (m_layer != nullptr && Run_Room != nullptr) CLayerManager::RemoveLayer(Run_Room, m_layer->m_id, true);
    m_layer = nullptr;
}

// ---- panels ----

UILayerFlexPanel::UILayerFlexPanel(const uint8_t* node, UILayerContainer* parent) {
    BuildFromChunk(node, parent);
    const uint8_t* r = At(U32(node + 4));
    ReadContainerProps(r + 136).apply_flex_properties_to_node(m_node);
    if (const char* name = Text(U32(r))) FLEXPANEL_Set_Name(m_node, name);
    // Each length takes 8 bytes, a float value followed by its unit, which is why the offsets
    // below advance by 8.
    auto fv = [&](uint32_t off) { return FlexValue{F32(r + off), I32(r + off + 4)}; };
    width = fv(4), height = fv(12), minWidth = fv(20), minHeight = fv(28), maxWidth = fv(36), maxHeight = fv(44);
    left = fv(52), right = fv(60), top = fv(68), bottom = fv(76);
    m_clipContent = U32(r + 84) != 0;
    positionType = I32(r + 88);
    alignSelf = I32(r + 92);
    marginLeft = fv(96), marginRight = fv(104), marginTop = fv(112), marginBottom = fv(120);
    flexGrow = F32(r + 128);
    flexShrink = F32(r + 132);
    ApplyStoredLengths(m_node);
}

}  // namespace vq::uilayer

using vq::uilayer::UILayer;

// Appends to g_UILayers without clearing it, so loading again without UILayers_Destroy first would
// add every layer a second time.
bool UILayers_Load(uint8_t* payload, uint32_t size, uint8_t* fileBase) {
    g_pUILayers_wad = payload;
    g_szUILayers_wad = size;
    // The image length is measured from fileBase to g_pWADEndAddress, so both must belong to the
    // same image.
    if (payload == nullptr || fileBase == nullptr || g_pWADEndAddress == nullptr || fileBase != g_pWADBaseAddress) {
        GameFile_Fail("UILR chunk: no game data image to read");
        return false;
    }
    const size_t length = static_cast<size_t>(g_pWADEndAddress - fileBase);
    if (size < 4 || payload < fileBase || payload + size > g_pWADEndAddress) {
        GameFile_Fail("UILR chunk is cut short");
        return false;
    }
    const uint32_t n = vq::uilayer::U32(payload);
    // The payload is a count followed by that many 4-byte offsets. A size of 12 has room for (12 -
    // 4) / 4 = 2 layers.
    if (n > (size - 4) / 4) {
        GameFile_Fail("UILR chunk: layer count does not fit");
        return false;
    }
    vq::uilayer::ChunkCheck check(fileBase, length);
    // All layers are checked before the first is built, so a fault in the last one cannot leave
    // half a list behind. The skip rules here must match those of the build loop, or unchecked
    // nodes would be built.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t off = vq::uilayer::U32(payload + 4 + 4 * i);
        if (off == 0) continue;
        if (!check.Fits(off, 4)) return check.Fail("UILR node lies outside the game data");
        if (vq::uilayer::U32(fileBase + off) != 0) continue;
        if (!check.Node(off, 0)) return false;
    }
    vq::uilayer::g_fileBase = fileBase;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* node = vq::uilayer::At(vq::uilayer::U32(payload + 4 + 4 * i));
        if (node == nullptr || vq::uilayer::U32(node) != 0) continue;
        g_UILayers.push_back(std::make_unique<UILayer>(node));
        // Each layer numbers its elements from 10 again, so creation orders are unique only within
        // one layer.
        g_next_element_creation_order = 10;
    }
    return true;
}

void UILayers_Reload() {
    if (g_pUILayers_wad != nullptr)
        UILayers_Load(const_cast<uint8_t*>(g_pUILayers_wad), g_szUILayers_wad, g_pWADBaseAddress);
}

void UILayers_Create() {
    // Makes repeated calls harmless: the room layers are not created a second time until
    // UILayers_Destroy clears the flag.
    if (g_UILayersCreated) return;
    if (Run_Room != nullptr) {
        float gui[4] = {0, 0, 0, 0};
        Calc_GUI_Matrices_And_Rect(nullptr, nullptr, gui);
        const tagZZRECT guiRect{gui[0], gui[1], gui[2], gui[3]};
        const tagZZRECT view = UILayers_Calculate_Initial_View_Rect();
        // Depths follow the order of the list: the first layer gets 1, the second 2, and so on.
        int32_t depth = 1;
        for (auto& layer : g_UILayers) {
            layer->create_layer(depth++);
            // Space 2 is laid out from the origin to the view's right and bottom edges, and space
            // 1 in the GUI rectangle. Layers of other spaces get no layout here.
            if (layer->space() == 2)
                layer->layout(tagZZRECT{0, 0, view.right, view.bottom}, 2);
            else if (layer->space() == 1)
                layer->layout(guiRect, 4);
        }
    }
    g_UILayersCreated = true;
}


// Room layers go first, while the tree still exists, and the trees follow from last to first.
void UILayers_Destroy() {
    for (auto& layer : g_UILayers)
        if (layer->get_layer() != nullptr) layer->destroy_layer();
    // The layer's own entry must not delete it: detach first, then free.
    while (!g_UILayers.empty()) {
        // Ownership moves to a local first, so the global list no longer holds a layer that is
        // being freed.
        std::unique_ptr<UILayer> layer = std::move(g_UILayers.back());
        g_UILayers.pop_back();
        // Fetched before the reset because the pointer lives inside the layer. The node outlives
        // the layer and is deleted last, together with the panels that are owned through the nodes
        // below it.
        YGNodeRef root = layer->get_flexpanel_node();
        if (SFLEXPANEL_context* ctx = static_cast<SFLEXPANEL_context*>(YGNodeGetContext(root))) ctx->container = nullptr;
        layer.reset();
        FLEXPANEL_Delete_Node(root, true);
    }
    g_next_element_creation_order = 10;
    g_UILayersCreated = false;
}

void UILayers_Layout(const tagZZRECT& area, int32_t pass) {
    for (auto& layer : g_UILayers) layer->layout(area, pass);
}

namespace {
// Room drawing reaches the UI layers through its hook.
struct InstallLayoutHook {
    // Runs during static initialisation, so the hook is in place before main starts. The lambda
    // captures nothing, which lets it convert to a plain function pointer.
    InstallLayoutHook() {
        g_pfnUILayersLayout = [](float l, float t, float r, float b, int32_t pass) {
            UILayers_Layout(tagZZRECT{l, t, r, b}, pass);
        };
    }
} s_installLayoutHook;
}  // namespace

// Compares names exactly and returns the first match in list order, so a later layer with the same
// name cannot be reached this way.
UILayer* UILayers_Get_By_Name(const char* name) {
    if (name == nullptr) return nullptr;
    for (auto& layer : g_UILayers)
        if (layer->name() == name) return layer.get();
    return nullptr;
}

UILayer* UILayers_Get_By_Layer(const CLayer* layer) {
    // The null test matters because UI layers without a room layer also hold a null pointer and
    // would otherwise match a null argument.
    for (auto& l : g_UILayers)
        if (l->get_layer() == layer && layer != nullptr) return l.get();
    return nullptr;
}

namespace {
// Walks the stored chunk instead of the built tree, in the same depth-first order as
// BuildFromChunk. Each instance with creation code adds one record: code index, a 64-bit zero,
// name and object index.
void WriteNodeDebug(const uint8_t* node, IBuffer* buffer, int32_t& records, int32_t firstName, int depth) {
    using namespace vq::uilayer;
    if (node == nullptr || depth > kMaxDepth) return;
    const uint32_t type = U32(node);
    if (type == kNodePanel || type == kNodeLayer) {
        const uint32_t count = U32(node + 8);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* child = At(U32(node + 12 + 4 * i));
            // Nested layers are skipped here as they are when building, so the records describe
            // only instances that were built.
            if (child != nullptr && U32(child) != kNodeLayer) WriteNodeDebug(child, buffer, records, firstName, depth + 1);
        }
        return;
    }
    if (type != kNodeInstance) return;
    const int32_t object = I32(node + 20);
    CCode* code = Code_GetEntry(I32(node + 28));
    // Skipped instances write nothing and do not advance records, so they use up no entry of the
    // name table.
    if (object < 0 || code == nullptr || code->m_CodeIndex == -1) return;
    RValue v{};
    RValue_SetReal(v, static_cast<double>(static_cast<uint32_t>(code->m_CodeIndex)));
    buffer->Write(eBuffer_U32, &v);
    // Bytecode entries have no separately compiled body: their identifier is 0.
    RValue_SetReal(v, 0.0);
    buffer->Write(eBuffer_U64, &v);
    // Names are matched by position: with firstName 100 and two records already written, the next
    // name is entry 102. Writing records in another order would pair them with the wrong names.
    const int32_t nameIndex = firstName + records;
    RValue name{};
    if (g_ppDebugInstNames != nullptr && nameIndex >= 0 && nameIndex < g_DebugInstNameCount &&
        g_pWADBaseAddress != nullptr && g_ppDebugInstNames[nameIndex] != 0 &&
        g_ppDebugInstNames[nameIndex] < g_nWADFileLength)
        ZZCreateString(&name, reinterpret_cast<const char*>(g_pWADBaseAddress + g_ppDebugInstNames[nameIndex]));
    else
        ZZCreateString(&name, "<null>");
    buffer->Write(eBuffer_String, &name);
    FREE_RValue(&name);
    RValue_SetReal(v, static_cast<double>(static_cast<uint32_t>(object)));
    buffer->Write(eBuffer_U32, &v);
    ++records;
}
}  // namespace

void UILayers_WriteInstCreationCodeDebugData(IBuffer* buffer, int32_t firstName) {
    using namespace vq::uilayer;
    RValue v{};
    RValue_SetReal(v, 0.0);
    // Still writes a count of 0, so a reader finds the count field even when nothing is loaded.
    if (g_pUILayers_wad == nullptr || g_fileBase == nullptr) {
        buffer->Write(eBuffer_U32, &v);
        return;
    }
    // The number of records is known only after the walk, so a zero is written here and later
    // overwritten at this position.
    const int placeholder = buffer->Seek(eBuffer_Relative, 0);
    buffer->Write(eBuffer_U32, &v);
    int32_t records = 0;
    const uint32_t n = U32(g_pUILayers_wad);
    // The second condition keeps the offset table inside the payload: entry 0 needs 8 bytes, entry
    // 1 needs 12.
    for (uint32_t i = 0; i < n && 4 + 4 * i + 4 <= g_szUILayers_wad; ++i) {
        const uint8_t* node = At(U32(g_pUILayers_wad + 4 + 4 * i));
        if (node == nullptr || U32(node) != kNodeLayer) continue;
        WriteNodeDebug(node, buffer, records, firstName, 0);
    }
    const int end = buffer->Seek(eBuffer_Relative, 0);
    buffer->Seek(eBuffer_Start, placeholder);
    RValue_SetReal(v, static_cast<double>(records));
    buffer->Write(eBuffer_U32, &v);
    // Returns to the end, because the next write would otherwise land on the records just after
    // the count.
    buffer->Seek(eBuffer_Start, end);
}

// The tree is deleted before the pointers are dropped. With the payload pointer cleared, a later
// UILayers_Reload does nothing and the debug writer reports 0 records.
void FINALIZE_UILayers() {
    UILayers_Destroy();
    g_pUILayers_wad = nullptr;
    g_szUILayers_wad = 0;
    vq::uilayer::g_fileBase = nullptr;
}
