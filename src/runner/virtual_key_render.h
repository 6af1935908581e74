// Draws the shown virtual keys as opaque white rectangles over the frame.
#pragma once

// Called by the frame loop after each step; draws nothing (and changes no
// drawing state) when no key is shown.
void IO_Render();
