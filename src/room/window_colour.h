// The game window's state that the runner sets: the colour drawn outside the views.
#pragma once

#include <cstdint>

// The colour drawn outside the views, opaque.
extern uint32_t g_WindowColour;

// Start-up hook of the window state: the colour back to opaque black.
void INITIALIZE_Graphics_Window();
// Keeps the colour, made opaque (alpha 0xFF), as the colour drawn outside the views.
void GR_Window_Set_Color(uint32_t colour);
