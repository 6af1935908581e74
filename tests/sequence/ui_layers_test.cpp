// UI layers from the UILR chunk: the tree and its creation orders, the room
// layers made at the first room start, lookups, layout against the room size,
// and chunks that do not fit the game data.
#include "runtime_fixture.h"

#include "object_writer.h"
#include "core/array.h"
#include "io/buffer.h"
#include "core/object.h"
#include "instance/instance.h"
#include "room/layers.h"
#include "sequence/sequence_pending.h"
#include "room/run_room.h"
#include "room_writer.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "sprite_writer.h"
#include "ui_layer_writer.h"
#include "../core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "vm/code.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using vqgame::UINodeSpec;

// Writes small game images with a UILR chunk, starts them and inspects what the load and the first
// room start leave in g_UILayers, in the flex node tree and in Run_Room. StartWith gives most
// tests one sprite, one object and one room of 400 by 300, all at index 0. Layers and panels own
// flex nodes, from which their containers are found again; sprites and instances are elements held
// by a container and become room elements looked up by id. The bad-chunk tests write their own
// bytes and expect the load to fail. The last fixture drives the same tree through built-ins
// called by name.
class UILayersTest : public RuntimeTest {
protected:
    // The result is that of StartGame, so callers assert on it before they index g_UILayers.
    bool StartWith(const std::vector<UINodeSpec>& top) {
        vqgame::GameWriter w;
        vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_bar", 32, 16);
        vqgame::AddSprites(w, {s});
        vqgame::AddObjects(w, {vqgame::Named("obj_widget")});
        // A game with code: script errors travel as exceptions.
        w.AddScript("scr_noop", w.AddCode("vql_Script_scr_noop", "exit"));
        vqgame::RoomSpec room;
        room.name = "rm_ui";
        room.width = 400;
        room.height = 300;
        vqgame::AddRoomChunk(w, {room});
        // Puts the room in the room order, so that starting the game enters it and the UI layers
        // get their room layers.
        w.Header().rooms = {0};
        vqgame::AddUILayers(w, top);
        return StartGame(w);
    }
    // Lists the container's own elements. Those inside its panels do not appear here and have to
    // be read from the panel's container.
    static std::vector<int32_t> Orders(const vq::uilayer::UILayerContainer& c) {
        std::vector<int32_t> out;
        for (const auto& e : c.elements()) out.push_back(e->m_creationOrder);
        return out;
    }
    // The index counts child nodes, and elements have none: a panel listed after a sprite is still
    // child 0.
    static vq::uilayer::UILayerContainer* Child(const vq::uilayer::UILayerContainer& c, uint32_t i) {
        return FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(c.node(), i));
    }
};

TEST_F(UILayersTest, CreationOrdersRunThroughPanelsAndRestartPerLayer) {
    UINodeSpec first = vqgame::UILayerNode("first", 1);
    first.children.push_back(vqgame::UISpriteNode(0));
    UINodeSpec panel = vqgame::UIPanelNode(50, 20);
    panel.children = {vqgame::UISpriteNode(0), vqgame::UISpriteNode(0)};
    first.children.push_back(panel);
    // An unknown type is reported on the console and dropped, and the load goes on. It takes no
    // order either: the sprite after it gets 40, not 50.
    UINodeSpec odd = vqgame::UISpriteNode(0);
    odd.type = 7;
    first.children.push_back(odd);
    first.children.push_back(vqgame::UISpriteNode(0));
    UINodeSpec second = vqgame::UILayerNode("second", 2);
    second.children = {vqgame::UISpriteNode(0), vqgame::UISpriteNode(0)};
    // An empty entry in the list makes no layer, so "second" lands at index 1.
    UINodeSpec skipped;
    skipped.nullEntry = true;
    ASSERT_TRUE(StartWith({first, skipped, second})) << ConsoleCapture::All();

    ASSERT_EQ(g_UILayers.size(), 2u);
    // Orders rise by 10 in the order of the file, going into a panel where it stands: sprite 10,
    // the panel's two sprites 20 and 30, last sprite 40. The panel itself takes none. The next
    // layer starts at 10 again.
    EXPECT_EQ(Orders(*g_UILayers[0]), (std::vector<int32_t>{10, 40}));
    vq::uilayer::UILayerContainer* p = Child(*g_UILayers[0], 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->is_ui_layer());
    EXPECT_EQ(Orders(*p), (std::vector<int32_t>{20, 30}));
    EXPECT_EQ(Orders(*g_UILayers[1]), (std::vector<int32_t>{10, 20}));
    EXPECT_NE(ConsoleCapture::All().find("Unexpected node type 7 in UILR chunk"), std::string::npos);
    EXPECT_EQ(YGNodeStyleGetWidth(p->node()).value, 50);

    // Container operations.
    EXPECT_EQ(p->get_max_creation_order(), 30);
    // The value is added to the orders as loaded and does not replace them: 30 + 5 = 35.
    p->set_creation_order(5);
    EXPECT_EQ(p->get_max_creation_order(), 35);
    RValue elements{};
    p->serialise_elements(elements);
    ASSERT_EQ(KindOf(elements), VALUE_ARRAY);
    EXPECT_EQ(elements.pRefArray->m_length, 2);
    // Points into the array held by elements, so it must not be used once that value is freed.
    RValue* order = elements.pRefArray->m_Array[0].pObj->FindValue("elementOrder");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->val, 20);  // the element order stays as loaded
    FREE_RValue(&elements);
}

TEST_F(UILayersTest, RoomLayersAtDepthsWithTypesAndVisibility) {
    UINodeSpec a = vqgame::UILayerNode("gui", 1);
    UINodeSpec b = vqgame::UILayerNode("view", 2);
    b.visible = false;
    UINodeSpec c = vqgame::UILayerNode("plain", 3);
    // The same name as the first layer, so that the lookup below has two candidates.
    UINodeSpec d = vqgame::UILayerNode("gui", 1);
    ASSERT_TRUE(StartWith({a, b, c, d})) << ConsoleCapture::All();
    ASSERT_TRUE(g_UILayersCreated);
    ASSERT_EQ(g_UILayers.size(), 4u);
    // Depths count up from 1 in file order. The kinds 1, 2 and 3 given to the layer nodes become
    // room layer types 4, 2 and 1, so the two numberings must not be mixed.
    const int32_t depths[] = {1, 2, 3, 4}, types[] = {4, 2, 1, 4};
    for (size_t i = 0; i < 4; ++i) {
        CLayer* l = g_UILayers[i]->get_layer();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->m_depth, depths[i]);
        EXPECT_EQ(l->m_type, types[i]);
    }
    EXPECT_FALSE(g_UILayers[1]->get_layer()->m_visible);
    // The first of two layers with the same name is found. Unlike built-in track names, these are
    // compared with case, and the start of a name is not enough.
    EXPECT_EQ(UILayers_Get_By_Name("gui"), g_UILayers[0].get());
    EXPECT_EQ(UILayers_Get_By_Name("GUI"), nullptr);
    EXPECT_EQ(UILayers_Get_By_Name("gu"), nullptr);
    EXPECT_EQ(UILayers_Get_By_Layer(g_UILayers[2]->get_layer()), g_UILayers[2].get());
    // A second create does nothing.
    CLayer* before = g_UILayers[0]->get_layer();
    UILayers_Create();
    // The same pointer as before: a repeated create must not make a second room layer and leave
    // the first without an owner.
    EXPECT_EQ(g_UILayers[0]->get_layer(), before);
}

TEST_F(UILayersTest, ViewLayerIsLaidOutAgainstTheRoomAndPlacesItsSprites) {
    UINodeSpec layer = vqgame::UILayerNode("hud", 2);
    UINodeSpec centre = vqgame::UISpriteNode(0);
    centre.flex.anchor = 4;  // MiddleCentre
    centre.x = 5, centre.y = 7;
    layer.children.push_back(centre);
    UINodeSpec panel = vqgame::UIPanelNode(80, 80);
    UINodeSpec fitted = vqgame::UISpriteNode(0);
    fitted.flex.stretchWidth = fitted.flex.stretchHeight = fitted.flex.keepAspect = true;
    panel.children.push_back(fitted);
    layer.children.push_back(panel);
    ASSERT_TRUE(StartWith({layer})) << ConsoleCapture::All();

    const vq::uilayer::UILayer& l = *g_UILayers[0];
    // A layer of kind 2 is laid out against the room, so its root takes the room's 400 by 300.
    EXPECT_EQ(YGNodeLayoutGetWidth(l.node()), 400);
    EXPECT_EQ(YGNodeLayoutGetHeight(l.node()), 300);
    // Elements keep an id and not a pointer, so the room element is looked up. The cast is not
    // checked; it holds because the first child is a sprite node.
    auto* sprite = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, l.elements()[0]->m_elementId));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->m_x, 205);  // 400 / 2 + 5
    EXPECT_EQ(sprite->m_y, 157);  // 300 / 2 + 7
    const vq::uilayer::UILayerContainer* p = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(l.node(), 0));
    auto* fit = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, p->elements()[0]->m_elementId));
    ASSERT_NE(fit, nullptr);
    // Stretching both ways would need 80 / 32 = 2.5 across and 80 / 16 = 5 down. Keeping the
    // aspect takes the smaller factor for both, so the sprite fills the width and is 40 high.
    EXPECT_EQ(fit->m_imageScaleX, 2.5f);
    EXPECT_EQ(fit->m_imageScaleY, 2.5f);
    EXPECT_EQ(fit->m_x, 0);
    EXPECT_EQ(fit->m_y, 0);
    EXPECT_EQ(fit->m_tileArea[2], 80);
}

TEST_F(UILayersTest, ChunksThatDoNotFitFailTheLoad) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    };
    // In the first case four bytes of payload claim nine entries. In the second the count of 1 is
    // fine, but its offset reads as 0x0FFFFFF0 in little-endian order, far past the end of so
    // small an image.
    const Case cases[] = {
        {"a count longer than the chunk", {9, 0, 0, 0}},
        {"a node outside the image", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        vqgame::GameWriter w;
        w.AddRawChunk("UILR", c.payload);
        EXPECT_FALSE(StartGame(w)) << c.what;
    }
}

TEST_F(UILayersTest, ALayerThatHoldsItselfIsRefused) {
    // A panel lists its own offset as a child: the walk stops at the nesting limit.
    vqgame::GameWriter w;
    // A node is written as its type, the address of its record, a count and the addresses of its
    // children. The layer has type 0 and the panel type 1. The name has to be interned before its
    // address can be used.
    w.AddChunk("UILR", [](vqgame::Blob& b, const std::function<void(const std::string&)>& intern) {
        intern("loop");
        b.U32(1);
        b.Abs("layer");
        b.Label("layer");
        b.U32(0);
        b.Abs("lrec");
        b.U32(1);
        b.Abs("panel");
        b.Label("panel");
        b.U32(1);
        b.Abs("prec");
        b.U32(1);
        // The panel's one child is the panel itself, so no depth of reading would reach an end.
        b.Abs("panel");
        b.Label("lrec");
        b.Abs("str:loop");
        b.U32(1);
        b.U32(1);
        // Zeros fill the rest of the record, so that reading gets past it and goes on to the
        // children.
        for (int i = 0; i < 16; ++i) b.U32(0);
        b.Label("prec");
        for (int i = 0; i < 50; ++i) b.U32(0);
    });
    EXPECT_FALSE(StartGame(w));
    // The message is checked as well, because a badly laid out record would also make the load
    // fail and hide that the limit was never reached.
    EXPECT_NE(ConsoleCapture::All().find("UILR chunk nests too deep"), std::string::npos);
}

TEST_F(UILayersTest, StoredLengthsReachTheNodeByUnit) {
    // A length is a value with a unit: 1 for points, 2 for percent, 3 for auto. A unit that a
    // property cannot take leaves the style unset, so its value is dropped and not read as points.
    UINodeSpec layer = vqgame::UILayerNode("styles", 1);
    layer.props.rowGap = 4;
    layer.props.columnGap = 8;
    layer.props.padding[0] = {6, 1};   // left in points
    layer.props.padding[1] = {9, 3};   // right: auto is no padding unit
    layer.props.padding[2] = {25, 2};  // top in percent
    UINodeSpec panel;
    panel.type = 1;
    panel.lengths[0] = {0, 3};    // width auto
    panel.lengths[1] = {50, 2};   // height 50%
    panel.lengths[2] = {30, 3};   // minWidth: auto changes nothing
    panel.lengths[5] = {12, 7};   // maxHeight: an unknown unit changes nothing
    panel.lengths[6] = {3, 1};    // left
    panel.margins[0] = {0, 3};    // marginLeft auto
    panel.margins[3] = {10, 2};   // marginBottom 10%
    panel.flexGrow = 2;
    panel.positionType = 2;
    layer.children.push_back(panel);
    ASSERT_TRUE(StartWith({layer})) << ConsoleCapture::All();
    YGNodeRef root = g_UILayers[0]->node();
    EXPECT_EQ(YGNodeStyleGetGap(root, YGGutterRow), 4);
    EXPECT_EQ(YGNodeStyleGetGap(root, YGGutterColumn), 8);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeLeft).value, 6);
    // The 9 never reached the node: Yoga reports an undefined unit for an edge that was not set.
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeRight).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeTop).unit, YGUnitPercent);
    YGNodeRef p = YGNodeGetChild(root, 0);
    // The same unit 3 that padding and minimum width ignore does take effect here and on the left
    // margin.
    EXPECT_EQ(YGNodeStyleGetWidth(p).unit, YGUnitAuto);
    EXPECT_EQ(YGNodeStyleGetHeight(p).unit, YGUnitPercent);
    EXPECT_EQ(YGNodeStyleGetMinWidth(p).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetMaxHeight(p).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetPosition(p, YGEdgeLeft).value, 3);
    EXPECT_EQ(YGNodeStyleGetMargin(p, YGEdgeLeft).unit, YGUnitAuto);
    EXPECT_EQ(YGNodeStyleGetMargin(p, YGEdgeBottom).unit, YGUnitPercent);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(p), 2);
    EXPECT_EQ(YGNodeStyleGetPositionType(p), YGPositionTypeAbsolute);
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. There is no range
// check: the four bytes must lie inside what was written.
uint32_t U32At(const IBuffer& b, int offset) {
    uint32_t v;
    std::memcpy(&v, b.m_pData + offset, 4);
    return v;
}

TEST_F(UILayersTest, DebugBlockCountsInstancesWithCreationCode) {
    {
        // This game is stopped before the next one starts, so the two blocks come from separate
        // loads.
        ASSERT_TRUE(StartWith({}));
        Buffer_Standard none(64, eBuffer_Format_Grow, 1);
        // An empty chunk still loads: its block counts no records.
        UILayers_WriteInstCreationCodeDebugData(&none, 0);
        // Four bytes are the count alone.
        EXPECT_EQ(none.m_Position, 4);
        EXPECT_EQ(U32At(none, 0), 0u);
        Stop();
    }
    UINodeSpec layer = vqgame::UILayerNode("hud", 1);
    layer.children.push_back(vqgame::UIInstanceNode(-1));  // no object: no record
    UINodeSpec withCode = vqgame::UIInstanceNode(0);
    withCode.creationCode = 0;
    // The instance sits inside a panel, so it is counted only if the writer goes down into panels.
    UINodeSpec panel = vqgame::UIPanelNode();
    panel.children.push_back(withCode);
    layer.children.push_back(panel);
    ASSERT_TRUE(StartWith({layer})) << ConsoleCapture::All();
    // The block names code entries by the chunk's id (0 here); let entry 0 be the
    // one the instance's creation code made, so that it exists with a code index.
    const vq::uilayer::UILayerContainer* p = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(g_UILayers[0]->node(), 0));
    // The panel holds a single element and it is an instance, which is what makes the cast below
    // valid.
    const auto* inst = static_cast<const vq::uilayer::UILayerInstance*>(p->elements()[0].get());
    CCode* own = Code_GetEntry(inst->m_params.creationCode);
    ASSERT_NE(own, nullptr);
    // The table is global, so the entry is kept and put back right after the write; the game then
    // stops with the table it started with.
    CCode* saved = g_ppCodeEntries[0];
    g_ppCodeEntries[0] = own;
    Buffer_Standard b(64, eBuffer_Format_Grow, 1);
    UILayers_WriteInstCreationCodeDebugData(&b, 0);
    g_ppCodeEntries[0] = saved;
    EXPECT_EQ(U32At(b, 0), 1u);
    // One record: code index, compiled id (8 bytes), the name, the object.
    EXPECT_EQ(U32At(b, 4), 0u);
    // The name starts after the count (4), the code index (4) and the id (8), at offset 16. With
    // its end mark it takes 7 bytes, and the object's 4 bytes bring the total to 27.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.m_pData) + 16), "<null>");
    EXPECT_EQ(U32At(b, b.m_Position - 4), 0u);
    EXPECT_EQ(b.m_Position, 4 + 4 + 8 + 7 + 4);
}

// The flex panel built-ins on a UI layer's tree.
class UILayerBuiltinsTest : public UILayersTest {
protected:
    // Finds the routine in the function registry by its script name and runs it as a script call
    // would. The arguments are used up: they are freed here after the call, so the caller must not
    // free or reuse them. The result belongs to the caller.
    RValue Call(const char* name, std::vector<RValue> args) {
        const int id = Code_Function_Find_BuiltIn(name);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so works only in
        // functions that return void.
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        RValue r = CallBuiltin(routine, args, name);
        for (RValue& a : args) FREE_RValue(&a);
        return r;
    }
    // Built-ins take a node as a reference value and not as a pointer; FLEXPANEL_NodeFromId goes
    // the other way.
    static RValue Node(YGNodeConstRef n) { return FLEXPANEL_MakeRef(n); }
    static RValue Num(double v) {
        RValue r{};
        RValue_SetReal(r, v);
        return r;
    }
    CLayerElementBase* Element(const vq::uilayer::UILayerElement& e) {
        return CLayerManager::GetElementFromID(Run_Room, e.m_elementId);
    }
};

TEST_F(UILayerBuiltinsTest, DisplayHidesAPanelsElementsAndInsertedPanelsJoinTheLayer) {
    UINodeSpec layer = vqgame::UILayerNode("hud", 1);
    layer.children.push_back(vqgame::UISpriteNode(0));
    UINodeSpec panel = vqgame::UIPanelNode(40, 40);
    panel.children.push_back(vqgame::UISpriteNode(0));
    layer.children.push_back(panel);
    ASSERT_TRUE(StartWith({layer})) << ConsoleCapture::All();
    vq::uilayer::UILayer& l = *g_UILayers[0];
    YGNodeRef panelNode = YGNodeGetChild(l.node(), 0);
    vq::uilayer::UILayerContainer* p = FLEXPANEL_Get_UILayer_Container(panelNode);
    CLayerElementBase* inPanel = Element(*p->elements()[0]);
    ASSERT_NE(inPanel, nullptr);
    // In Yoga's numbering 1 is display none and 0 is flex. The style is set on the panel's node,
    // but the room elements inside it must follow, since they are drawn by the room layer.
    Call("flexpanel_node_style_set_display", {Node(panelNode), Num(1)});
    EXPECT_FALSE(inPanel->m_bVisible);
    Call("flexpanel_node_style_set_display", {Node(panelNode), Num(0)});
    EXPECT_TRUE(inPanel->m_bVisible);

    // A panel made from a struct joins the layer: its element is created on the
    // layer's room layer and takes an order just below the layer's largest.
    RValue made = Call("flexpanel_create_node", {[] {
                           RValue t{};
                           ZZCreateString(&t, R"({"width": 20, "layerElements": [{"type": "Sprite", "spriteIndex": 0},
                                {"type": "Instance", "instanceObjectIndex": 0, "instanceVariables": {"hp": 4}}]})");
                           return t;
                       }()});
    // The built-in returns a reference, and the node is looked up from the index in it.
    YGNodeRef node = FLEXPANEL_NodeFromId(RefIndexOf(made.v64));
    ASSERT_NE(node, nullptr);
    const vq::uilayer::UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(node);
    ASSERT_NE(c, nullptr);
    // While the panel stands alone there is no room layer to hold its elements, so the id is -1
    // until it is inserted.
    EXPECT_EQ(c->elements()[0]->m_elementId, -1);
    // Index 1 puts it after the panel that is already there.
    Call("flexpanel_node_insert_child", {Node(l.node()), Node(node), Num(1)});
    // The 10 is that of the layer's own sprite. The 20 of the sprite in the existing panel does
    // not count, so the new order is 10 - 1 = 9.
    EXPECT_EQ(c->elements()[0]->m_creationOrder, 9);  // the layer's own largest order is 10
    CLayerElementBase* joined = Element(*c->elements()[0]);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->m_pLayer, l.get_layer());
    EXPECT_EQ(YGNodeLayoutGetWidth(node), 20);  // laid out again with the layer
    // The instance element made its instance, with the variables of its struct.
    const auto* inst = static_cast<const vq::uilayer::UILayerInstance*>(c->elements()[1].get());
    // The element stores the id of the instance it made, which is looked up in the global instance
    // table.
    CInstance* created = CInstance::ms_ID2Instance.Find(inst->m_createdInstanceId);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->i_objectindex, 0);
    RValue* hp = created->FindValue("hp");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->val, 4);

    // The layer built-in hands out the layer's root node.
    RValue root = Call("layer_get_flexpanel_node", {[] {
                           RValue t{};
                           ZZCreateString(&t, "hud");
                           return t;
                       }()});
    // The index is compared because each reference is a value of its own; equal indexes mean the
    // same node.
    EXPECT_EQ(RefIndexOf(root.v64), FLEXPANEL_Get_Index(l.node()));

    // The layer's root cannot be deleted.
    bool refused = false;
    try {
        Call("flexpanel_delete_node", {Node(l.node())});
    } catch (const ZZVQLException& e) {
        refused = e.Message() == "The root node of a UI layer cannot be deleted";
    }
    EXPECT_TRUE(refused);
}

}  // namespace
