#include "sprite/fonts.h"

// Fonts and text drawing are built with the font loader; until then there is no
// font to delete, no shader to find and no drawing state to reset.
void Font_Init() {}
void Font_Setup_SDF_Shader() {}
void FINALIZE_Font_Main() { Font_Init(); }
void FINALIZE_Graphics_Text() {}
