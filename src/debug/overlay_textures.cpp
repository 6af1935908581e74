/*
 * Draws two debug windows: one shows a single texture with its details and a magnifier, the other
 * lists texture groups with buttons to load and unload them. The texture view draws the image
 * unfiltered by placing callbacks in the draw list, which change the renderer's state when the
 * list is executed, after Render has returned. The callbacks find the view through their user data
 * and keep the saved state in it, so it must still exist when the frame is drawn. Each save
 * therefore has to be queued before its change, and each restore after the image.
 */
#include "debug/overlay_windows.h"
#include "graphics/render_state.h"
#include "texture/texture_groups.h"
#include "texture/texture_load.h"
#include "texture/texture_table.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// Packs three floats into a colour with red in the lowest byte and full alpha. {1, 0.5, 0} gives
// 0xFF007FFF, as 127.5 is cut to 127. Components should lie within 0 to 1, since the mask wraps
// larger values instead of clamping them.
ImU32 Opaque(const float c[3]) {
    const auto b = [](float f) { return static_cast<uint32_t>(f * 255.0f) & 0xFF; };
    return b(c[0]) | (b(c[1]) << 8) | (b(c[2]) << 16) | 0xFF000000u;
}

// Row plus column decides the shade, so neighbours alternate and the top left square is light.
// Squares at the right and bottom are cut to fit: a width of 100 with squares of 32 ends in a
// column 4 wide. The square size must be above 0, or the loops would not advance.
void Checkerboard(ImDrawList* dl, ImVec2 origin, float w, float h, float square, ImU32 light, ImU32 dark) {
    int row = 0;
    for (float y = 0; y < h; y += square, ++row) {
        int col = 0;
        for (float x = 0; x < w; x += square, ++col) {
            const ImU32 c = ((row + col) & 1) == 0 ? light : dark;
            dl->AddRectFilled(ImVec2(origin.x + x, origin.y + y),
                              ImVec2(origin.x + std::min(x + square, w), origin.y + std::min(y + square, h)), c);
        }
    }
}

VQTextureView* ViewOf(const ImDrawCmd* cmd) { return static_cast<VQTextureView*>(cmd->UserCallbackData); }

}  // namespace

// ---- draw-list callbacks: the pending render state of the renderer ----

void VQTextureView::setNoTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    VQTextureView* v = ViewOf(cmd);
    v->savedFilters[0] = g_States.GetSamplerState(0, eSS_MagFilter);
    v->savedFilters[1] = g_States.GetSamplerState(0, eSS_MinFilter);
    g_States.SetSamplerState(0, eSS_MagFilter, 0);
    g_States.SetSamplerState(0, eSS_MinFilter, 0);
}

// Only saves and changes nothing. It is queued even when alpha drawing is off, because the restore
// is queued every time and needs valid values.
void VQTextureView::storeDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    VQTextureView* v = ViewOf(cmd);
    v->savedBlend[0] = g_States.GetRenderState(eRS_SrcBlend);
    v->savedBlend[1] = g_States.GetRenderState(eRS_SrcBlendAlpha);
    v->savedBlend[2] = g_States.GetRenderState(eRS_DestBlend);
    v->savedBlend[3] = g_States.GetRenderState(eRS_DestBlendAlpha);
}

void VQTextureView::setDrawAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
    g_States.SetRenderState(eRS_SrcBlend, 1);
    g_States.SetRenderState(eRS_SrcBlendAlpha, 1);
    g_States.SetRenderState(eRS_DestBlend, 5);
    g_States.SetRenderState(eRS_DestBlendAlpha, 2);
}

void VQTextureView::restoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    VQTextureView* v = ViewOf(cmd);
    g_States.SetRenderState(eRS_SrcBlend, v->savedBlend[0]);
    g_States.SetRenderState(eRS_SrcBlendAlpha, v->savedBlend[1]);
    g_States.SetRenderState(eRS_DestBlend, v->savedBlend[2]);
    g_States.SetRenderState(eRS_DestBlendAlpha, v->savedBlend[3]);
}

void VQTextureView::restoreTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    VQTextureView* v = ViewOf(cmd);
    g_States.SetSamplerState(0, eSS_MagFilter, v->savedFilters[0]);
    g_States.SetSamplerState(0, eSS_MinFilter, v->savedFilters[1]);
}

void VQTextureView::Render() {
    bool savedAuto = false;
    // The autoload flag is held off for the length of this method and put back at the end. There
    // is no early return in between; adding one would leave it off for the whole game.
    if (g_pTexLoadMan != nullptr) {
        savedAuto = g_pTexLoadMan->m_autoLoad;
        g_pTexLoadMan->m_autoLoad = false;
    }
    // Stays at -1 when no image is shown this frame, whether the window is collapsed or the
    // texture is missing.
    shownWidth = -1.0f;
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Textures", &open)) {
        ImGui::Columns(2);
        // The lookup happens before the slider is handled, so a newly chosen index takes effect in
        // the next frame, and the details and the image below always belong to the same texture.
        RTexture* texture = GR_Texture_Get(textureIndex, false, false, false, true);
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        ImGui::SliderInt("##1", &textureIndex, 0, tex_numb - 1, "%d");
        ImGui::NextColumn();
        if (texture != nullptr) {
            const auto row = [](const char* label) {
                ImGui::TextUnformatted(label);
                ImGui::NextColumn();
            };
            row("width");
            ImGui::Text("%d", texture->width);
            ImGui::NextColumn();
            row("height");
            ImGui::Text("%d", texture->height);
            ImGui::NextColumn();
            row("group");
            const int32_t g = texture->group;
            // The group number is range checked before it is used as an index, and a slot that is
            // not in use also shows as unknown.
            const bool known = g >= 0 && g < static_cast<int32_t>(g_TextureGroupInfo.size()) && g_TextureGroupInfo[static_cast<size_t>(g)].inUse;
            ImGui::Text("%s", known ? g_TextureGroupInfo[static_cast<size_t>(g)].name.c_str() : "<unknown>");
            ImGui::NextColumn();
            row("index in group");
            ImGui::Text("%d", texture->groupSlot);
            ImGui::NextColumn();
            row("num mips");
            ImGui::Text("%d", texture->mipLevels);
            ImGui::NextColumn();
        } else {
            ImGui::TextUnformatted("texture is NULL");
        }
        ImGui::Columns(1);
        if (texture != nullptr) {
            ImGui::Checkbox("Grid Enable", &grid);
            ImGui::SameLine();
            ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
            ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
            ImGui::SameLine();
            ImGui::TextUnformatted("zoom");
            ImGui::SameLine();
            ImGui::SliderInt("##2", &zoom, 1, 5);
            const int avail = static_cast<int>(ImGui::GetContentRegionAvail().x) - 1;
            // Finds the largest power of two that fits the window: 499 available gives 256. With
            // less than 1 available the width becomes 0, which also turns off the checkerboard and
            // the magnifier below.
            int w = 1;
            while (w * 2 <= avail) w *= 2;
            if (avail < 1) w = 0;
            const float W = static_cast<float>(w);
            // Keeps the proportions: a 1024 by 512 texture shown 256 wide is 128 high. A texture
            // of width 0 gets height 0 instead of a division by zero.
            const float H = texture->width != 0 ? static_cast<float>(texture->height) * W / texture->width : 0.0f;
            shownWidth = W;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // From here the order of the draw list matters. The save callbacks come first, the
            // checkerboard and white rectangle are drawn with the blending still in place, and the
            // alpha blend is switched on just before the image so that it affects the image alone.
            dl->AddCallback(setNoTexFilter, this);
            dl->AddCallback(storeDrawAlphaBlend, this);
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            if (grid && W > 0 && H > 0) Checkerboard(dl, origin, W, H, 32, Opaque(light), Opaque(dark));
            if (drawAlpha) {
                dl->AddRectFilled(origin, ImVec2(origin.x + W, origin.y + H), IM_COL32_WHITE);
                dl->AddCallback(setDrawAlphaBlend, this);
            }
            dl->AddImage(texture->texture, origin, ImVec2(origin.x + W, origin.y + H));
            dl->AddCallback(restoreDrawAlphaBlend, this);
            dl->AddCallback(restoreTexFilter, this);
            // Drawing through the draw list does not move the layout cursor, so this reserves the
            // image's space for scrolling and for whatever follows.
            ImGui::Dummy(ImVec2(W, H));
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // The size tests also protect the divisions by W and H further down.
            if (tooltipZoom && W > 0 && H > 0 && mouse.x >= origin.x && mouse.y >= origin.y && mouse.x < origin.x + W &&
                mouse.y < origin.y + H) {
                // The slider value is an exponent. Zoom 2 gives z 4, a region 32 wide and a
                // picture 256 wide, so 8 times larger; zoom 1 shows 64 in 128, only twice as
                // large. The region is measured in pixels of the image as shown, not in texels.
                const float z = static_cast<float>(1 << zoom);
                const float region = 128.0f / z;
                // Centres the region on the mouse but holds it inside the image: at x 250 of 256
                // with a region of 32, the left edge is 224 and not 234. The inner max keeps the
                // upper bound from falling below 0, which std::clamp does not allow.
                const float left = std::clamp(mouse.x - origin.x - region / 2, 0.0f, std::max(W - region, 0.0f));
                const float top = std::clamp(mouse.y - origin.y - region / 2, 0.0f, std::max(H - region, 0.0f));
                const float S = std::min(z * 64.0f, 256.0f);
                ImGui::BeginTooltip();
                ImDrawList* tl = ImGui::GetWindowDrawList();
                // The tooltip is a window with its own draw list, so the state callbacks are
                // queued again. They share the saved fields with the main image, which works
                // because one list's restores run before the next list's saves.
                tl->AddCallback(setNoTexFilter, this);
                tl->AddCallback(storeDrawAlphaBlend, this);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                if (grid) Checkerboard(tl, at, S, S, 16, Opaque(light), Opaque(dark));
                if (drawAlpha) {
                    tl->AddRectFilled(at, ImVec2(at.x + S, at.y + S), IM_COL32_WHITE);
                    tl->AddCallback(setDrawAlphaBlend, this);
                }
                ImGui::Image(texture->texture, ImVec2(S, S), ImVec2(left / W, top / H),
                             ImVec2((left + region) / W, (top + region) / H));
                tl->AddCallback(restoreDrawAlphaBlend, this);
                tl->AddCallback(restoreTexFilter, this);
                ImGui::EndTooltip();
            }
        }
    }
    RecordCollapsed();
    ImGui::End();
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->m_autoLoad = savedAuto;
}

// The window owns the prefetch array, which Render allocates and replaces.
TextureGroupWindow::~TextureGroupWindow() { delete[] prefetch; }

void TextureGroupWindow::Render() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    listed.clear();
    // Begin stands first in the condition so that it always runs and matches the End below, even
    // without a load manager.
    if (ImGui::Begin("TextureGroup", &open) && g_pTexLoadMan != nullptr) {
        TextureLoadManager& loader = *g_pTexLoadMan;
        ImGui::Checkbox("Autoload textures", &loader.m_autoLoad);
        ImGui::Checkbox("Async textures", &loader.m_async);
        ImGui::Text("Default Sprite : %d", loader.m_placeholderSprite);
        const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                      ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersV |
                                      ImGuiTableFlags_SizingFixedFit;
        if (ImGui::BeginTable("Texture Groups", 4, flags)) {
            ImGui::TableSetupColumn("Name  ");
            ImGui::TableSetupColumn("Status");
            ImGui::TableHeadersRow();
            const auto slots = static_cast<int32_t>(g_TextureGroupInfo.size());
            // Resizes the per-group prefetch choices when the number of groups changes. Growing
            // from 3 to 5 keeps the first three and sets the two new ones to true. The copy has to
            // finish before the old array is deleted.
            if (slots != prefetchLength) {
                bool* grown = new bool[static_cast<size_t>(slots > 0 ? slots : 1)];
                for (int32_t i = 0; i < slots; ++i) grown[i] = i < prefetchLength ? prefetch[i] : true;
                delete[] prefetch;
                prefetch = grown;
                prefetchLength = slots;
            }
            for (int32_t i = 0; i < slots; ++i) {
                const STextureGroupInfo& g = g_TextureGroupInfo[static_cast<size_t>(i)];
                // Skips unused slots and groups whose first six characters match this prefix in
                // any letter case. They appear neither in the table nor in listed.
                if (!g.inUse || strncasecmp(g.name.c_str(), "__ZZ__", 6) == 0) continue;
                // Every row uses the same widget labels, and ImGui derives widget identity from
                // them. Without the row's id, a click could not be told apart between groups.
                ImGui::PushID(i);
                const int32_t status = TextureGroupInfo_GetStatus(i);
                static const char* const kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Text("%s", g.name.c_str());
                listed.push_back(g.name);
                ImGui::TableNextColumn();
                ImGui::Text("%s", status >= 0 && status <= 3 ? kStatus[status] : "Unknown");
                ImGui::TableNextColumn();
                ImGui::Checkbox("prefetch", &prefetch[i]);
                ImGui::TableNextColumn();
                // Loaded and fetched groups can be unloaded and unloaded ones loaded. A group that
                // is still loading gets no button, so it can be neither started twice nor dropped
                // halfway from here.
                if (status == 2 || status == 3) {
                    if (ImGui::Button("Unload")) loader.UnloadGroup(i);
                } else if (status == 0) {
                    if (ImGui::Button("Load")) loader.LoadGroup(i, prefetch[i], loader.m_async);
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    RecordCollapsed();
    ImGui::End();
}
