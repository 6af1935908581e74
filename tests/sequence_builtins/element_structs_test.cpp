// UI elements read from and written as structs in "layerElements".
#include "flex_fixture.h"

#include "sequence/ui_layers.h"

namespace {

// Feeds JSON descriptions to flexpanel_create_node and checks the element objects built from their
// "layerElements", the error text of refused ones, and the struct that flexpanel_node_get_struct
// writes. Make runs the creation through Try, so a refused description yields an error string to
// compare, and then finds the node through the shared counter g_flexpanelCount. That lookup takes
// the newest id, so the JSON given to Make must not hold child nodes, which get later ids than
// their parent. The last test goes through Call instead and feeds the written struct back into a
// second node.
class ElementStructTest : public FlexTest {
protected:
    // A node made from JSON text; returns its container.
    vq::uilayer::UILayerContainer* Make(const char* json, std::string* error = nullptr) {
        Outcome o = Try("flexpanel_create_node", {S(json)});
        if (error != nullptr) *error = o.error;
        YGNodeRef node = FLEXPANEL_NodeFromId(g_flexpanelCount - 1);
        return node != nullptr ? FLEXPANEL_Get_UILayer_Container(node) : nullptr;
    }
};

TEST_F(ElementStructTest, DefaultsOfASpriteAndAnInstance) {
    vq::uilayer::UILayerContainer* c = Make(
        R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0},
                              {"type": "Instance", "instanceObjectIndex": 0}], "clipContent": true})");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->get_clip_content());
    ASSERT_EQ(c->elements().size(), 2u);
    // The dynamic_cast checks that "type" picked the right class, and the index checks that
    // elements keep the order of the JSON array.
    const auto* sprite = dynamic_cast<const vq::uilayer::UILayerSpriteGraphic*>(c->elements()[0].get());
    ASSERT_NE(sprite, nullptr);
    const vq::uilayer::GraphicParameters& p = sprite->m_params;
    EXPECT_EQ(p.offsetX, 0);
    EXPECT_EQ(p.scaleX, 1);
    EXPECT_EQ(p.colour, 0u);
    EXPECT_EQ(p.imageSpeed, 1);
    EXPECT_EQ(p.headOrImage, 0);
    EXPECT_EQ(p.flex.anchor, 0);
    EXPECT_TRUE(p.flex.visible);
    EXPECT_FALSE(p.flex.stretchWidth);
    EXPECT_EQ(sprite->m_creationOrder, 0);
    const auto* inst = dynamic_cast<const vq::uilayer::UILayerInstance*>(c->elements()[1].get());
    ASSERT_NE(inst, nullptr);
    // An instance starts at image index 1, unlike the sprite above, whose headOrImage starts at 0.
    EXPECT_EQ(inst->m_params.imageIndex, 1);
}

TEST_F(ElementStructTest, ErrorsNameTheKeyOrConstant) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each row breaks one rule, and the messages are compared whole, so a change of wording fails
    // here. The "Sequence" row has its required key, but index 0 names no sequence in this setup,
    // so the error concerns the reference and not the key.
    const Case cases[] = {
        {R"({"layerElements": [{"spriteIndex": 0}]})", "Required key 'type' missing in flexpanel struct"},
        {R"({"layerElements": [{"type": "Button"}]})", "Unknown layer element type 'Button' in flexpanel element data"},
        {R"({"layerElements": [{"type": "Sprite"}]})", "Required key 'spriteIndex' missing in flexpanel struct"},
        {R"({"layerElements": [{"type": "Text", "textFontIndex": 0}]})",
         "Required key 'textText' missing in flexpanel struct"},
        {R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0, "flexAnchor": "middlecentre"}]})",
         "Invalid enum constant 'middlecentre' in flexpanel struct"},
        {R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0, "foo": 1}]})",
         "Unknown property 'foo' in flexpanel element data"},
        {R"({"layerElements": [{"type": "Sequence", "sequenceIndex": 0}]})",
         "flexpanel_create_node argument 1 invalid reference to (sequence) - requested 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        Make(c.json, &error);
        EXPECT_EQ(error, c.error);
    }
    // Constant names are case sensitive: "MiddleCentre" gives anchor 4, while "middlecentre" was
    // refused above.
    vq::uilayer::UILayerContainer* ok =
        Make(R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0, "flexAnchor": "MiddleCentre"},
                                   {"type": "Sprite", "spriteIndex": 0, "flexAnchor": "Custom"}]})");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(static_cast<const vq::uilayer::UILayerSpriteGraphic*>(ok->elements()[0].get())->m_params.flex.anchor, 4);
    EXPECT_EQ(static_cast<const vq::uilayer::UILayerSpriteGraphic*>(ok->elements()[1].get())->m_params.flex.anchor, 9);
}

TEST_F(ElementStructTest, WrittenStructsReadBackUnchanged) {
    RValue node = Call("flexpanel_create_node",
                       {S(R"({"layerElements": [
                            {"type": "Text", "textFontIndex": 0, "textText": "hi", "textWrapMode": 2,
                             "elementOrder": 7, "flexStretchWidth": true},
                            {"type": "Instance", "instanceObjectIndex": 0, "instanceVariables": {"hp": 3}}]})")});
    RValue s = Call("flexpanel_node_get_struct", {Copy(node)});
    RValue* elements = Member(s, "layerElements");
    ASSERT_NE(elements, nullptr);
    ASSERT_EQ(elements->pRefArray->m_length, 2);
    const RValue& text = elements->pRefArray->m_Array[0];
    EXPECT_EQ(Text(Member(text, "type")), "Text");
    // The wrap mode went in as 2 and comes back as 1, so this number is not kept as given.
    EXPECT_EQ(Member(text, "textWrapMode")->val, 1);
    EXPECT_EQ(Member(text, "elementOrder")->val, 7);
    EXPECT_EQ(Member(text, "elementId")->val, -1);
    // No anchor was given, so the default 0 is written under its name, "TopLeft".
    EXPECT_EQ(Text(Member(text, "flexAnchor")), "TopLeft");
    const RValue& inst = elements->pRefArray->m_Array[1];
    RValue* vars = Member(inst, "instanceVariables");
    ASSERT_NE(vars, nullptr);
    ASSERT_NE(Member(*vars, "hp"), nullptr);
    EXPECT_EQ(Member(*vars, "hp")->val, 3);
    // The written struct, "instanceId" and "elementId" included, is accepted again.
    RValue again = Call("flexpanel_create_node", {Copy(s)});
    vq::uilayer::UILayerContainer* c = FLEXPANEL_Get_UILayer_Container(FLEXPANEL_NodeFromId(Id(again)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->elements().size(), 2u);
    // The 7 has passed through "elementOrder" twice: read from JSON, written to the struct, then
    // read again.
    EXPECT_EQ(c->elements()[0]->m_creationOrder, 7);
}

}  // namespace
