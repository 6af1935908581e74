/*
 * Lets the user edit a flexbox layout as JSON text and see the resulting boxes drawn beside it.
 * Parse turns the text into a node tree under root, Layout solves that tree and finds a scale that
 * fits the column, and DrawBoxes paints it at that scale. An edit triggers a new parse at once.
 * Text with a JSON error leaves the previous tree in place, so its boxes stay on screen beside the
 * message.
 */
#include "core/arguments.h"
#include "core/memory_manager.h"
#include "debug/overlay_refs.h"
#include "debug/overlay_windows.h"
#include "io/json_builtins.h"
#include "sequence/flex_layout.h"
#include "sequence/flex_nodes.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstring>

// Starting text of the editor, describing ten nodes with the root counted. It has to be valid
// JSON, since the first visible frame parses it before the user can type.
const char* const kFlexPanelDefaultSource =
    "{\r\n"
    "  \"width\": 250,\r\n"
    "  \"height\": 475,\r\n"
    "  \"padding\": 10,\r\n"
    "  \"nodes\": [\r\n"
    "    {\r\n"
    "      \"flex\": 1,\r\n"
    "      \"rowGap\": 10,\r\n"
    "      \"nodes\": [\r\n"
    "        { \"height\": 60 },\r\n"
    "        { \"flex\": 1, \"marginInline\": 10 },\r\n"
    "        { \"flex\": 2, \"marginInline\": 10 },\r\n"
    "        {\r\n"
    "          \"position\": \"absolute\",\r\n"
    "          \"width\": \"100%\",\r\n"
    "          \"bottom\": 0,\r\n"
    "          \"height\": 64,\r\n"
    "          \"flexDirection\": \"row\",\r\n"
    "          \"alignItems\": \"center\",\r\n"
    "          \"justifyContent\": \"space-around\",\r\n"
    "          \"nodes\": [\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 }\r\n"
    "          ]\r\n"
    "        }\r\n"
    "      ]\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}\r\n";

// DrawBoxes picks from here with count % 14, so a changed table length needs the same change
// there.
const uint32_t g_colours[14] = {0xFF808080u, 0xFF000080u, 0xFF008000u, 0xFF800000u, 0xFF008080u,
                                0xFF808000u, 0xFF800080u, 0xFFC0C0C0u, 0xFF0000C0u, 0xFF00C000u,
                                0xFFC00000u, 0xFF00C0C0u, 0xFFC0C000u, 0xFFC000C0u};

namespace {

// Yoga gives a child's position relative to its parent, so offsets are summed on the way down: a
// child at left 10 inside a parent at x 20 starts at 30. Only descendants are measured, and a node
// without children leaves right and bottom untouched.
void Extent(YGNodeRef node, float x, float y, float* right, float* bottom) {
    const uint32_t n = YGNodeGetChildCount(node);
    for (uint32_t i = 0; i < n; ++i) {
        YGNodeRef child = YGNodeGetChild(node, i);
        const float cx = x + YGNodeLayoutGetLeft(child);
        const float cy = y + YGNodeLayoutGetTop(child);
        *right = std::max(*right, cx + YGNodeLayoutGetWidth(child));
        *bottom = std::max(*bottom, cy + YGNodeLayoutGetHeight(child));
        Extent(child, cx, cy, right, bottom);
    }
}

// Parents are drawn before children, so inner boxes land on top. count is both colour index and
// running total, and with a null dl the walk only counts.
void DrawBoxes(ImDrawList* dl, YGNodeRef node, ImVec2 parent, float scale, int32_t* count) {
    // Only the node's own offset is scaled, because parent already is a scaled position.
    const ImVec2 pos(parent.x + YGNodeLayoutGetLeft(node) * scale, parent.y + YGNodeLayoutGetTop(node) * scale);
    const ImVec2 end(pos.x + YGNodeLayoutGetWidth(node) * scale, pos.y + YGNodeLayoutGetHeight(node) * scale);
    if (dl != nullptr) {
        dl->AddRectFilled(pos, end, g_colours[*count % 14]);
        dl->AddRect(pos, end, 0xFF000000u, 0.0f, 0, 1.0f);
    }
    ++*count;
    const uint32_t n = YGNodeGetChildCount(node);
    for (uint32_t i = 0; i < n; ++i) DrawBoxes(dl, YGNodeGetChild(node, i), pos, scale, count);
}

}  // namespace

FlexPanelWindow::FlexPanelWindow() : DebugWindow("FlexPanel", kOverlayFlexPanel) {
    source = static_cast<char*>(ZZAlloc(static_cast<size_t>(sourceSize)));
    std::memset(source, 0, static_cast<size_t>(sourceSize));
    // Stopping one byte short of the zeroed buffer's end keeps a terminator there, which the
    // strlen in Parse relies on.
    std::strncpy(source, kFlexPanelDefaultSource, static_cast<size_t>(sourceSize) - 1);
}

FlexPanelWindow::~FlexPanelWindow() { ZZFree(source); }

void FlexPanelWindow::Parse() {
    if (root == nullptr) root = FLEXPANEL_Create_Node(nullptr);
    error = nullptr;
    json_tokener* tokener = json_tokener_new();
    // The length leaves out the terminator, so text that stops midway ends as
    // json_tokener_continue, which is reported below as an unexpected end.
    json_object* json = json_tokener_parse_ex(tokener, source, static_cast<int>(std::strlen(source)));
    const json_tokener_error e = json_tokener_get_error(tokener);
    if (json == nullptr || e != json_tokener_success) {
        // An unfinished text is an error too.
        error = e != json_tokener_success ? json_tokener_error_desc(e == json_tokener_continue ? json_tokener_error_parse_eof : e)
                                          : nullptr;
        if (json != nullptr) json_object_put(json);
        json_tokener_free(tokener);
        return;
    }
    json_tokener_free(tokener);
    OverlayValue description;
    json_parse_ext(description.value, nullptr, json);
    json_object_put(json);
    if (!FLEXPANEL_Init_From_Struct(static_cast<YGNodeRef>(root), &description.value)) error = g_FLEXPANEL_InitError;
}

int32_t FlexPanelWindow::Layout(float availableWidth, float availableHeight, float* scale) {
    auto* node = static_cast<YGNodeRef>(root);
    YGNodeCalculateLayout(node, 1920, 1080, YGDirectionLTR);
    float right = -1;
    float bottom = -1;
    Extent(node, 0, 0, &right, &bottom);
    // The scale only shrinks: content reaching 500 in a column 250 wide gives 0.5. For a root
    // without children, right and bottom stay at -1 and the tests skip the division.
    float s = 1.0f;
    if (right > 0 && availableWidth < right) s = availableWidth / right;
    if (bottom > 0 && availableHeight < bottom) s *= availableHeight / bottom;
    *scale = s;
    int32_t count = 0;
    DrawBoxes(nullptr, node, ImVec2(0, 0), s, &count);
    return count;
}

void FlexPanelWindow::Render() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("FlexPanel", &open)) {
        ImGui::Columns(2);
        ImGui::BeginGroup();
        if (dirty) {
            Parse();
            dirty = false;
        } else {
            const ImVec2 size(ImGui::GetColumnWidth(), ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
            if (ImGui::InputTextMultiline("##flexpanelsource", source, static_cast<size_t>(sourceSize), size,
                                          ImGuiInputTextFlags_AllowTabInput)) {
                Parse();
                dirty = false;
            }
        }
        ImGui::Text("%s", error != nullptr ? error : "ok");
        ImGui::EndGroup();
        ImGui::NextColumn();
        if (root != nullptr) {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            float scale = 1.0f;
            Layout(avail.x, avail.y, &scale);
            int32_t count = 0;
            DrawBoxes(ImGui::GetWindowDrawList(), static_cast<YGNodeRef>(root), ImGui::GetCursorScreenPos(), scale, &count);
            lastBoxes = count;
        }
        ImGui::Columns(1);
    }
    RecordCollapsed();
    // ImGui needs End for each Begin, even when Begin returned false.
    ImGui::End();
}
