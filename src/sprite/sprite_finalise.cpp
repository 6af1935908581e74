/*
 * Shuts the subsystem down by calling each module's own finaliser in a fixed sequence.
 */
#include "sprite/sprite_finalise.h"

#include "sprite/fonts.h"
#include "sprite/particles.h"
#include "sprite/sprites.h"
#include "sprite/text.h"

void FINALIZE_Sprite() {
    FINALIZE_Particle_Main();
    FINALIZE_Sprite_Class();
    FINALIZE_Sprite_Main();
    FINALIZE_Font_Main();
    FINALIZE_Graphics_Text();
}
