// Untextured primitives and user-built primitives: points, lines, triangles,
// rectangles, circles and ellipses, rounded rectangles, arrows, buttons and
// health bars, and the vertex-by-vertex primitive; the draw colour and alpha,
// the circle precision and the clears. Everything goes into the vertex batch
// with the 1 x 1 white texture, the draw colour and the draw depth.
#pragma once

#include <cstdint>

struct ZZTPageEntry;

extern float g_GLCoordFixScaleY;
extern int32_t g_circle_steps;
extern float g_circle_cos[68];
extern float g_circle_sin[68];
constexpr int32_t kMaxPrimVerts = 1001;
extern int32_t g_NumPrims;
extern int32_t g_PrimType;
extern int32_t g_PrimTexture;
extern ZZTPageEntry* g_pPrimTPE;
extern int32_t g_PrimTexturewidth, g_PrimTextureheight;

// ---- colour and alpha ----
void ZZVQL_draw_set_colour(int32_t colour);
void ZZVQL_draw_set_alpha(float alpha);
uint32_t GR_Draw_Get_Color();

// ---- clears ----
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_Clear_Alpha(uint32_t colour, float alpha);
void GR_Draw_Clear_Depth(float depth);
void GR_Draw_Clear_Stencil(int32_t value);
void GR_Draw_Clear_Ext(bool colour, uint32_t c, bool depth, float d, bool stencil, int32_t s);

// ---- shapes ----
void ZZVQL_draw_point(float x, float y);
void ZZVQL_draw_point_ext(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_Line_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_Line_Width(float x1, float y1, float x2, float y2, float w);
void GR_Draw_Line_Width_Ext(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_Triangle_Ext(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                          uint32_t c3, bool outline);
void ZZVQL_draw_rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_Rectangle_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                           bool outline);
void GR_Draw_Circle_Precision(int32_t n);
int32_t GR_Draw_Get_Circle_Precision();
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_Circle_Ext(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_Ellipse_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void GR_Draw_RoundRect_Ext(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder);

// ---- the vertex-by-vertex primitive ----
// texture: -1 none, a live texture id, or the address of a registered page entry.
void GR_Draw_Primitive_Begin(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_Vertex_Color(float x, float y, uint32_t colour, float alpha);
void GR_Draw_Vertex_Texture(float x, float y, float u, float v);
void GR_Draw_Vertex_Texture_Color(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_Primitive_End();

// The drawing state as at program start.
void Primitives_Reset();
