// UI layers from the UILR chunk: the tree and its creation orders, the room
// layers made at the first room start, lookups, layout against the room size,
// and chunks that do not fit the game data.
#include "runtime_fixture.h"

#include "object_writer.h"
#include "core/array.h"
#include "core/object.h"
#include "room/layers.h"
#include "sequence/sequence_pending.h"
#include "room/run_room.h"
#include "room_writer.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "sprite_writer.h"
#include "ui_layer_writer.h"

#include <string>
#include <vector>

namespace {

using vqgame::UINodeSpec;

class UILayersTest : public RuntimeTest {
protected:
    bool StartWith(const std::vector<UINodeSpec>& top) {
        vqgame::GameWriter w;
        vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_bar", 32, 16);
        vqgame::AddSprites(w, {s});
        vqgame::AddObjects(w, {vqgame::Named("obj_widget")});
        vqgame::RoomSpec room;
        room.name = "rm_ui";
        room.width = 400;
        room.height = 300;
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        vqgame::AddUILayers(w, top);
        return StartGame(w);
    }
    static std::vector<int32_t> Orders(const vq::uilayer::UILayerContainer& c) {
        std::vector<int32_t> out;
        for (const auto& e : c.elements()) out.push_back(e->m_creationOrder);
        return out;
    }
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
    UINodeSpec odd = vqgame::UISpriteNode(0);
    odd.type = 7;
    first.children.push_back(odd);
    first.children.push_back(vqgame::UISpriteNode(0));
    UINodeSpec second = vqgame::UILayerNode("second", 2);
    second.children = {vqgame::UISpriteNode(0), vqgame::UISpriteNode(0)};
    UINodeSpec skipped;
    skipped.nullEntry = true;
    ASSERT_TRUE(StartWith({first, skipped, second})) << ConsoleCapture::All();

    ASSERT_EQ(g_UILayers.size(), 2u);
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
    p->set_creation_order(5);
    EXPECT_EQ(p->get_max_creation_order(), 35);
    RValue elements{};
    p->serialise_elements(elements);
    ASSERT_EQ(KindOf(elements), VALUE_ARRAY);
    EXPECT_EQ(elements.pRefArray->m_length, 2);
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
    UINodeSpec d = vqgame::UILayerNode("gui", 1);
    ASSERT_TRUE(StartWith({a, b, c, d})) << ConsoleCapture::All();
    ASSERT_TRUE(g_UILayersCreated);
    ASSERT_EQ(g_UILayers.size(), 4u);
    const int32_t depths[] = {1, 2, 3, 4}, types[] = {4, 2, 1, 4};
    for (size_t i = 0; i < 4; ++i) {
        CLayer* l = g_UILayers[i]->get_layer();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->m_depth, depths[i]);
        EXPECT_EQ(l->m_type, types[i]);
    }
    EXPECT_FALSE(g_UILayers[1]->get_layer()->m_visible);
    EXPECT_EQ(UILayers_Get_By_Name("gui"), g_UILayers[0].get());
    EXPECT_EQ(UILayers_Get_By_Name("GUI"), nullptr);
    EXPECT_EQ(UILayers_Get_By_Name("gu"), nullptr);
    EXPECT_EQ(UILayers_Get_By_Layer(g_UILayers[2]->get_layer()), g_UILayers[2].get());
    // A second create does nothing.
    CLayer* before = g_UILayers[0]->get_layer();
    UILayers_Create();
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
    EXPECT_EQ(YGNodeLayoutGetWidth(l.node()), 400);
    EXPECT_EQ(YGNodeLayoutGetHeight(l.node()), 300);
    auto* sprite = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, l.elements()[0]->m_elementId));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->m_x, 205);  // 400 / 2 + 5
    EXPECT_EQ(sprite->m_y, 157);  // 300 / 2 + 7
    const vq::uilayer::UILayerContainer* p = FLEXPANEL_Get_UILayer_Container(YGNodeGetChild(l.node(), 0));
    auto* fit = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, p->elements()[0]->m_elementId));
    ASSERT_NE(fit, nullptr);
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
        b.Abs("panel");
        b.Label("lrec");
        b.Abs("str:loop");
        b.U32(1);
        b.U32(1);
        for (int i = 0; i < 16; ++i) b.U32(0);
        b.Label("prec");
        for (int i = 0; i < 50; ++i) b.U32(0);
    });
    EXPECT_FALSE(StartGame(w));
    EXPECT_NE(ConsoleCapture::All().find("UILR chunk nests too deep"), std::string::npos);
}

}  // namespace
