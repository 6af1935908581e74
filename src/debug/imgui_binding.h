// The platform side of the overlay's toolkit binding: the one-time set-up of
// the toolkit context, the per-frame feed of display size, time, mouse, keys,
// typed characters and gamepad, the font atlas and its engine texture (with the
// fonts scripts add), and the sink through which console text reaches the
// overlay's log buffer.
#pragma once

#include "core/locks.h"

#include <cstdint>

struct ImGuiTextBuffer;
class Texture;

extern bool g_Imgui_Inited;
extern Mutex g_ImGuiTextMutex;
extern ImGuiTextBuffer g_ImGuiTextBuff;
extern int32_t g_ImGuiTextBuffLimit;

void ImGui_DoInit();
void ImGui_ImplVQ_NewFrame();
bool ImGui_ImplVQGFX_CreateFontsTexture();
// The engine texture of the font atlas, null until made.
void* ImGui_ImplVQGFX_FontTexture();
void ImGui_ImplVQ_AddChar(int32_t character);
// Queues a font for the next frame; the record takes ownership of data (ZZAlloc'd).
void Debug_AddFont(uint8_t* data, int32_t size, int32_t pixelSize, int32_t glyphRanges);
void ActionFontInfo();
// Number of font records waiting for the next frame.
int32_t Debug_PendingFontCount();
void ImGui_OutputFunc(const char* text);

// The toolkit key an engine key code maps to (the toolkit's key index), or -1.
int32_t ImGui_ImplVQ_KeyFor(int32_t engineKey);
