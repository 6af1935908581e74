// The Linux shell over SDL2: a window with an OpenGL ES 2 context, the event
// loop that feeds the game view and the activity changes, and the presenter that
// shows the frame the runtime drew into the shell's colour texture.
//
// The runtime draws into one framebuffer per drawable size (a colour texture
// with depth and stencil); a frame that flipped is drawn onto the window's
// framebuffer as one quad and swapped. Display-paced frames swap with the swap
// interval the frame loop asks for; timer-paced frames swap without waiting and
// leave the pace to the frame loop's own wait, so the shell adds no waiting of
// its own.
#pragma once

#include <cstdint>

union SDL_Event;

// Opens SDL video, the window (shown unless hidden) and its GL ES 2 context of
// width x height, made current. False (with the reason logged) when any of it
// fails; nothing stays open then.
bool SdlShell_Open(int32_t width, int32_t height, bool hidden);
// Opens only SDL's event queue (no window): runs with no display.
bool SdlShell_OpenEvents();
void SdlShell_Close();
bool SdlShell_HasWindow();
// Handles every waiting event; false once the window was closed or the
// process asked to quit.
bool SdlShell_PumpEvents();
// One event (tests feed their own).
void SdlShell_HandleEvent(const SDL_Event& event);
// Makes the framebuffer for the drawable's size current (one per size, kept)
// and gives the shell its name and size.
void SdlShell_PrepareFrame();
// Presents the frame drawn into the current colour texture.
void SdlShell_Present(int32_t swapInterval);
// Colour textures made so far (one per drawable size seen).
int SdlShell_TextureRecords();
// Reads the window's framebuffer after a present (RGBA, bottom row first) into
// out, which holds width * height * 4 bytes; false without a window.
bool SdlShell_ReadWindowPixels(int32_t width, int32_t height, uint8_t* out);
// Sets the window's size in points (the game's size once it is known).
void SdlShell_Resize(int32_t width, int32_t height);
// The drawable's size in pixels.
void SdlShell_DrawableSize(int32_t* width, int32_t* height);
// Clears the frame's colour texture to transparent black (all four channels,
// whatever the colour mask was).
void SdlShell_ClearFrame();
