// The UI layers chunk ("UILR") of the test-data builder: top-level layer nodes,
// each a tree of flex panels and elements (instance, sequence, sprite, text).
//
//   vqgame::UINodeSpec layer = vqgame::UILayerNode("hud", 1);
//   layer.children.push_back(vqgame::UISpriteNode(0));
//   vqgame::AddUILayers(w, {layer});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct UIFlexValue {
    float value = 0.0f;
    int32_t unit = 0;  // 0 undefined, 1 point, 2 percent, 3 auto
};

struct UIContainerProps {
    int32_t alignItems = 4, flexDirection = 0, flexWrap = 0, alignContent = 1;
    float rowGap = 0.0f, columnGap = 0.0f;
    UIFlexValue padding[4];  // left, right, top, bottom
    int32_t justifyContent = 0, direction = 0;
};

struct UIElementFlex {
    bool visible = true;
    int32_t anchor = 0;
    bool stretchWidth = false, stretchHeight = false, tileHorizontal = false, tileVertical = false, keepAspect = false;
};

struct UINodeSpec {
    uint32_t type = 0;  // 0 layer, 1 panel, 3 instance, 4 sequence, 5 sprite, 6 text; others as they are
    // layer
    std::string name;
    int32_t space = 1;
    bool visible = true;
    UIContainerProps props;
    // panel: width, height, minWidth, minHeight, maxWidth, maxHeight, left, right, top, bottom
    std::optional<std::string> panelName;
    UIFlexValue lengths[10];
    bool clip = false;
    int32_t positionType = 1, alignSelf = 0;
    UIFlexValue margins[4];  // left, right, top, bottom
    float flexGrow = 0.0f, flexShrink = 0.0f;
    // elements
    std::optional<std::string> elementName, text;
    int32_t x = 0, y = 0, objectIndex = -1, instanceId = -1, creationCode = -1, preCreateCode = -1, index = -1,
            fontIndex = -1, speedType = 0, alignment = 0, origin = 0;
    float scaleX = 1, scaleY = 1, imageSpeed = 1, imageIndex = 0, angle = 0;
    uint32_t colour = 0xFFFFFFFFu;
    bool wrap = false;
    UIElementFlex flex;
    std::vector<UINodeSpec> children;
    bool nullEntry = false;  // written as a zero offset in its parent's list
};

UINodeSpec UILayerNode(const std::string& name, int32_t space);
UINodeSpec UIPanelNode(float width = 0, float height = 0);  // 0: undefined
UINodeSpec UIInstanceNode(int32_t objectIndex);
UINodeSpec UISpriteNode(int32_t sprite);
UINodeSpec UISequenceNode(int32_t sequence);
UINodeSpec UITextNode(int32_t font, const std::string& text);

// Labels: "uilr:chunk" the payload, "uilr:nN" the node written Nth (pre-order).
void WriteUILayers(Blob& out, const std::function<void(const std::string&)>& intern,
                   const std::vector<UINodeSpec>& top);
void AddUILayers(GameWriter& writer, const std::vector<UINodeSpec>& top);

}  // namespace vqgame
