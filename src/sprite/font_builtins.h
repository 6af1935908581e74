// Registration of the font and text built-ins.
#pragma once

// The drawing family's part: draw font, alignment, measuring, drawing, glyph
// cache, SDF and effects.
void InitTextDrawFunctions();
// The resource family's part: font assets and the tileset texture query.
void InitFontResourceFunctions();
