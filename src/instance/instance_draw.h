// The default draw of an instance: its sprite's current frame at its position
// with its image scale, angle, blend and alpha.
#pragma once

class CInstance;

// Draws the instance's sprite (nothing when it has none): the simple draw for an
// instance whose image is plain, else the full frame draw.
void Instance_DrawSprite(CInstance* instance);
