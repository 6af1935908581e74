// Fonts and text drawing as start-up and shutdown see them.
#pragma once

// Start of a load: starts the font rasteriser and deletes the fonts of the previous run.
void Font_Init();
// Looks up the signed-distance-field font shaders and caches their uniforms.
void Font_Setup_SDF_Shader();
// Shutdown: deletes every font, then runs Font_Init again.
void FINALIZE_Font_Main();
// Shutdown: puts the text drawing state back.
void FINALIZE_Graphics_Text();
