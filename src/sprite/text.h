// Text: the current draw font and alignment, the two line splitters, measuring,
// and the drawing of text blocks into the vertex batch.
#pragma once

#include <cstdint>

// Carries text from a string to the screen in two stages: a splitter fills a TStringList with
// lines, and a draw function walks the nodes and passes their code points to the font. The current
// font and alignment are shared globals, so they must be set before drawing. The plain forms
// compute line positions while drawing, whereas the IDE-style form takes them from the nodes.
class CFontVQ;
struct FontEffectParams;

// One line of split text, ended by a zero code point. An empty line draws nothing but still takes
// up a row in block drawing.
struct TStringNode {
    TStringNode* next = nullptr;
    uint32_t* text = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    // Extra width added after each space when drawing IDE-style: a gap of 2 widens a line with
    // three spaces by 6.
    float justifyGap = 0.0f;
    float width = 0.0f;
    bool lastOfParagraph = false;
    int32_t words = 0;
};

struct TStringList {
    TStringNode* first = nullptr;
    TStringNode* last = nullptr;
    int32_t count = 0;
    uint32_t* buffer = nullptr;

    TStringList() = default;
    ~TStringList() { Clear(); }
    // Copying is disabled because both copies would clear the same nodes on destruction.
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    void Clear();
    TStringNode* Append(uint32_t* text);
};

namespace Graphics_Text {
extern int32_t fontid;
extern CFontVQ* deffont;
extern CFontVQ* thefont;
// 1 centres a line, 2 ends it at x, and other values start it at x.
extern int32_t halign;
extern int32_t valign;
}  // namespace Graphics_Text

void GR_Text_Set_Font(int32_t index);
int32_t GR_Text_Get_Font();
void SetFont();
void GR_Text_Set_HAlign(int32_t value);
void GR_Text_Set_VAlign(int32_t value);
int32_t GR_Text_Get_HAlign();
int32_t GR_Text_Get_VAlign();
void GR_Text_ResetToDefault();
void FINALIZE_Graphics_Text();

bool IsBreakableCharacter(uint32_t code);
void Split_TextBlock(const char* text, int32_t width, TStringList* list);
void Split_TextBlock_IDEstyle(const char* text, TStringList* list, int32_t frameWidth, int32_t frameHeight,
                              int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                              float paragraphSpacing, float* outWidth, float* outHeight);
int32_t GR_Text_Width(const char* text, int32_t separation, int32_t width, float charSpacing);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);
void GR_Text_Measure_IDEStyle(const char* text, int32_t font, float charSpacing, float lineSpacing,
                              float paragraphSpacing, float* outWidth, float* outHeight);
void GR_Text_Measure_IDEStyleW(const char* text, int32_t font, int32_t frameWidth, bool wrap, int32_t wrapMode,
                               float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                               float* outHeight);

// A negative separation means the font's own text height is used as the line step.
void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void GR_Text_Draw_Transformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                              float yscale, float angle);
void GR_Text_Draw_Color(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_Draw_Transformed_Color(float x, float y, const char* text, int32_t separation, int32_t width,
                                    float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                    uint32_t c4, float alpha);
void GR_StringList_Draw_IDEstyle(float x, float y, TStringList* list, float charSpacing, float lineSpacing,
                                 float paragraphSpacing, const FontEffectParams* params, bool baseline);
