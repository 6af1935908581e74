/*
 * Holds the outside colour; both functions keep its alpha byte at 0xFF.
 */
#include "room/window_colour.h"

uint32_t g_WindowColour = 0xFF000000u;

void INITIALIZE_Graphics_Window() { g_WindowColour = 0xFF000000u; }

void GR_Window_Set_Color(uint32_t colour) { g_WindowColour = colour | 0xFF000000u; }
