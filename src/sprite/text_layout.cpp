// Text layout: the current font and alignment, the two line splitters and the
// measuring of text.
#include "sprite/fonts.h"
#include "sprite/text.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/utf8.h"
#include "core/value_convert.h"
#include "graphics/graphics_state.h"
#include "vm/call_stack_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace Graphics_Text {
// The selected font is held as an index, with -1 for the built-in one. SetFont turns it into a
// pointer, so drawing and measuring must go through SetFont after the index changes.
int32_t fontid = -1;
// Owned here: BuiltinFont creates it on first use and FINALIZE_Graphics_Text deletes it.
CFontVQ* deffont = nullptr;
// Borrowed, not owned: it points either at a font from the font table or at deffont, and stays
// null until SetFont first runs.
CFontVQ* thefont = nullptr;
// Both alignments hold 0, 1 or 2; the setters turn other values into 0.
int32_t halign = 0;
int32_t valign = 0;
}  // namespace Graphics_Text

// The debug overlay's font (none until the overlay draws text).
CFontVQ* g_pDebugFont = nullptr;

// ---- the line list ----

void TStringList::Clear() {
    // The successor is read before the node is deleted, since the node's memory is gone
    // afterwards.
    TStringNode* n = first;
    while (n != nullptr) {
        TStringNode* next = n->next;
        delete n;
        n = next;
    }
    first = last = nullptr;
    count = 0;
    // The nodes' text pointers lead into this buffer, so lines and buffer are dropped together.
    // Text taken from a node must not be used after Clear.
    delete[] buffer;
    buffer = nullptr;
}

// Stores the pointer without copying the code points, so the text has to live as long as the node.
// The splitters meet this by pointing into the list's own buffer.
TStringNode* TStringList::Append(uint32_t* text) {
    auto* n = new TStringNode();
    n->text = text;
    if (last != nullptr)
        last->next = n;
    else
        first = n;
    last = n;
    ++count;
    return n;
}

namespace {

// Decodes UTF-8 into a new buffer of at least `room` code points plus the terminator.
uint32_t* Decode(const char* text, size_t* length, size_t extra = 0) {
    // A code point takes at least one byte in UTF-8, so the byte count is enough room: a two-byte
    // letter needs one element and gets two. Null text decodes like an empty string. The caller
    // owns the returned array.
    const size_t bytes = text != nullptr ? std::strlen(text) : 0;
    auto* out = new uint32_t[bytes + extra + 1]();
    size_t n = 0;
    const char* p = text;
    while (p != nullptr && *p != '\0') out[n++] = utf8_extract_char(&p);
    out[n] = 0;
    *length = n;
    return out;
}

CFontVQ* BuiltinFont() {
    if (Graphics_Text::deffont == nullptr) Graphics_Text::deffont = new CFontVQ(&Font_builtin);
    return Graphics_Text::deffont;
}

bool IsNewline(uint32_t c) { return c == '\r' || c == '\n'; }

}  // namespace

// ---- state ----

void GR_Text_Set_Font(int32_t index) {
    // An unknown index selects the built-in font, which is created at once. The resolved pointer
    // in thefont is left as it was until the next SetFont.
    if (!Font_Exists(index)) {
        BuiltinFont();
        index = -1;
    }
    Graphics_Text::fontid = index;
}

int32_t GR_Text_Get_Font() { return Graphics_Text::fontid; }

// The index is checked again here because the font may have gone since it was selected. After this
// call thefont is not null, which the measuring functions below rely on.
void SetFont() {
    CFontVQ* f = Font_Exists(Graphics_Text::fontid) ? Font_Data(Graphics_Text::fontid) : nullptr;
    Graphics_Text::thefont = f != nullptr ? f : BuiltinFont();
}

void GR_Text_Set_HAlign(int32_t value) { Graphics_Text::halign = value == 1 || value == 2 ? value : 0; }
void GR_Text_Set_VAlign(int32_t value) { Graphics_Text::valign = value == 1 || value == 2 ? value : 0; }
int32_t GR_Text_Get_HAlign() { return Graphics_Text::halign; }
int32_t GR_Text_Get_VAlign() { return Graphics_Text::valign; }

// Resets the index but not thefont, so the built-in font takes effect at the next SetFont.
void GR_Text_ResetToDefault() {
    Graphics_Text::fontid = -1;
    Graphics_Text::halign = Graphics_Text::valign = 0;
    Draw_Color = g_InitialDrawColor;
    GR_Set_Draw_Alpha(1.0f);
}

// thefont may be the same object as deffont, so it is cleared along with it. The debug font is
// merely forgotten here, not deleted.
void FINALIZE_Graphics_Text() {
    g_pDebugFont = nullptr;
    delete Graphics_Text::deffont;
    Graphics_Text::deffont = nullptr;
    Graphics_Text::thefont = nullptr;
    GR_Text_ResetToDefault();
}

// ---- measuring ----

int32_t CFontVQ::TextWidth(const uint32_t* codes, float spacing) {
    if (codes == nullptr || codes[0] == 0) return 0;
    int32_t w = 0;
    float f = 0.0f;
    int32_t prev = -1;
    // f is the right edge of the current glyph and w the start of the next one, spacing included.
    // Both are cut to whole pixels at each glyph, so rounding adds up: two glyphs of shift 5 at
    // scale 1.5 give 7, then 14.5, and the result is 14 rather than 15.
    for (const uint32_t* p = codes; *p != 0; ++p) {
        const int32_t code = static_cast<int32_t>(*p);
        const FontGlyph* g = GetGlyph(code, false);
        // A character without a glyph advances by nothing, yet still receives the spacing and
        // becomes the previous character for kerning.
        const int32_t a = g != nullptr ? g->shift + g->KerningFor(prev) : 0;
        f = static_cast<float>(w) + m_xScale * static_cast<float>(a);
        // A font's scale and the spacing come from outside: a width beyond the
        // int32 range (or not a number) saturates rather than wrapping.
        w = TruncToInt32Saturated(static_cast<float>(TruncToInt32Saturated(f)) + spacing);
        prev = code;
    }
    // Returning f rather than w leaves out the spacing after the last glyph: two glyphs of shift
    // 10 with spacing 2 measure 22, not 24.
    return TruncToInt32Saturated(f);
}

// Measures at most n codes and keeps fractions, unlike TextWidth, so that word widths can be
// summed without rounding.
float CFontVQ::TextWidthN(const uint32_t* codes, int32_t n, float spacing) {
    if (codes == nullptr) return 0.0f;
    float w = 0.0f;
    int32_t prev = -1;
    for (int32_t i = 0; i < n && codes[i] != 0; ++i) {
        const int32_t code = static_cast<int32_t>(codes[i]);
        const FontGlyph* g = GetGlyph(code, false);
        if (g != nullptr) w += m_xScale * static_cast<float>(g->shift + g->KerningFor(prev));
        // Spacing depends on the code that follows, even when it lies beyond n. With shifts of 10
        // and spacing 2, "ab" measures 24 in front of a space but 22 in front of the terminator.
        if (codes[i + 1] != 0) w += spacing;
        prev = code;
    }
    return w;
}

// The text is ignored: the result is the height of one line, however many lines the text has.
int32_t CFontVQ::TextHeight(const uint32_t*) const { return static_cast<int32_t>(m_yScale * static_cast<float>(m_lineHeight)); }

bool IsBreakableCharacter(uint32_t c) {
    // Zero counts as a break, so callers that walk backwards have to test for it separately. The
    // no-break spaces 0xA0, 0x2007 and 0x202F are absent, which keeps the words around them
    // together.
    return c == 0 || (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

// Splits in place: the text is decoded into the list's buffer, terminators are written over the
// break characters and each node points at the start of its line. A negative width breaks at
// newlines alone; otherwise lines also break between words.
void Split_TextBlock(const char* text, int32_t width, TStringList* list) {
    list->Clear();
    const bool limited = width >= 0;
    if (!limited) width = 10000000;
    size_t n = 0;
    list->buffer = Decode(text, &n);
    uint32_t* b = list->buffer;
    if (n == 0) return;
    CFontVQ* font = Graphics_Text::thefont != nullptr ? Graphics_Text::thefont : (SetFont(), Graphics_Text::thefont);

    size_t s = 0;
    uint32_t endedAt = 0;  // the newline that ended the previous line, 0 when none
    while (s < n) {
        // In "a\r\nb" the line feed differs from the carriage return that ended "a" and is
        // skipped. In "a\n\nb" the two are equal, so the second one produces an empty line.
        if (endedAt != 0 && IsNewline(b[s]) && b[s] != endedAt) {
            // The second character of a CR LF or LF CR pair.
            ++s;
            endedAt = 0;
            if (s >= n) break;
            continue;
        }
        endedAt = 0;
        if (!limited) {
            size_t e = s;
            while (e < n && !IsNewline(b[e])) ++e;
            list->Append(b + s);
            // The newline has to be remembered before the terminator overwrites it, or the pair
            // test at the top of the loop could not work.
            if (e < n) endedAt = b[e];
            b[e] = 0;
            s = e + 1;
            continue;
        }
        // a. Measure what fits.
        float w = 0.0f;
        size_t p = s;
        int32_t prev = -1;
        // Leading spaces are measured apart from the text, and prev goes back to -1 so that the
        // first letter is not kerned against a space.
        if (width != 0 && b[p] == ' ') {
            w = static_cast<float>(font->GetShiftWithKerning(-1, ' '));
            ++p;
            while (p < n && b[p] == ' ' && w < static_cast<float>(width)) {
                w += static_cast<float>(font->GetShiftWithKerning(' ', ' '));
                ++p;
            }
            prev = -1;
        }
        // The loop stops once the width is reached or passed, so the last glyph may stick out and
        // is then given back below. With shifts of 10, width 25 stops at 30 and keeps two glyphs,
        // while width 30 stops at exactly 30 and keeps three.
        while (p < n && w < static_cast<float>(width) && !IsNewline(b[p])) {
            w += static_cast<float>(font->GetShiftWithKerning(prev, static_cast<int32_t>(b[p])));
            prev = static_cast<int32_t>(b[p]);
            ++p;
        }
        // b. The candidate break.
        size_t c = w > static_cast<float>(width) ? p - 1 : p;
        if (c < n && IsNewline(b[c])) {
            list->Append(b + s);
            endedAt = b[c];
            b[c] = 0;
            s = c + 1;
            continue;
        }
        // Not even the first glyph fits, or the width is 0. The text is reported on the console
        // and splitting ends; lines found so far stay in the list and the rest is dropped.
        if (c == s) {
            std::string whole;
            const char* t = text != nullptr ? text : "";
            whole = t;
            char* stack = vmGetCallStack();
            rel_csol->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", whole.c_str(), width,
                             stack != nullptr ? stack : "");
            MemoryManager::Free(stack);
            return;
        }
        size_t brk;
        // Either the rest of the text fits or the word ends exactly at the limit, so no search is
        // needed.
        if (c >= n || IsBreakableCharacter(b[c])) {
            brk = c;
        } else {
            brk = c;
            bool found = false;
            // Looks back for the nearest break. The search ends at s + 1, since breaking at s
            // would give an empty line.
            for (size_t i = c; i > s + 1;) {
                --i;
                if (IsBreakableCharacter(b[i])) {
                    brk = i;
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A word longer than the width is not cut: the line runs on to the next break and
                // may be wider than asked.
                brk = c;
                while (brk < n && !IsBreakableCharacter(b[brk])) ++brk;
            }
        }
        // f. Trailing breakable characters go; the break ends the line.
        size_t end = brk;
        while (end > s && IsBreakableCharacter(b[end - 1]) && b[end - 1] != 0) --end;
        // A newline can turn up here just through the forward search, because measuring stops at
        // newlines and the case above has dealt with those at c.
        const bool newlineBreak = brk < n && IsNewline(b[brk]);
        if (newlineBreak) endedAt = b[brk];
        list->Append(b + s);
        // Both ends are terminated: in "ab  cd" broken at index 3, end is 2, so the line reads
        // "ab" and the next starts at "cd". Spaces after the break character are kept and lead the
        // next line.
        if (brk < n) b[brk] = 0;
        b[end] = 0;
        s = brk + 1;
    }
}

// Lays out paragraph by paragraph, giving each line a position, width and word count, then aligns
// the lines once all widths and the total height are known. The buffer is edited in place, so the
// indices s, i, we, pend and next must follow each insertion or removal.
void Split_TextBlock_IDEstyle(const char* text, TStringList* list, int32_t frameWidth, int32_t frameHeight,
                              int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                              float paragraphSpacing, float* outWidth, float* outHeight) {
    list->Clear();
    const size_t bytes = text != nullptr ? std::strlen(text) : 0;
    size_t n = 0;
    // Only wrap mode 1 inserts terminators and needs spare room. Each piece of a cut word holds at
    // least one code point, so there are fewer cuts than code points and the byte count covers
    // them.
    list->buffer = Decode(text, &n, wrap && wrapMode == 1 ? bytes : 0);
    uint32_t* b = list->buffer;
    size_t capacity = n + (wrap && wrapMode == 1 ? bytes : 0);
    CFontVQ* font = Graphics_Text::thefont != nullptr ? Graphics_Text::thefont : (SetFont(), Graphics_Text::thefont);
    const float lh = static_cast<float>(font->m_lineHeight);
    const float gap = font->m_xScale * static_cast<float>(font->GetShift(' '));
    const float frameW = static_cast<float>(frameWidth);
    float y = 0.0f, widest = 0.0f;

    auto addLine = [&](uint32_t* start, float width, int32_t words, bool last) {
        TStringNode* node = list->Append(start);
        node->y = y;
        node->width = width;
        node->words = words;
        node->lastOfParagraph = last;
        widest = std::max(widest, width);
        return node;
    };
    // Inserts a terminator at index i, moving the rest of the buffer up one.
    auto insertBreak = [&](size_t i) {
        if (n + 1 > capacity) return false;
        // The count includes the terminator at n. The buffer is not reallocated and only text from
        // i on moves, so earlier lines keep valid pointers; the caller corrects its own indices.
        std::memmove(b + i + 1, b + i, (n + 1 - i) * sizeof(uint32_t));
        b[i] = 0;
        ++n;
        return true;
    };

    size_t s = 0;
    while (n > 0) {
        // The paragraph runs to the next newline.
        size_t e = s;
        while (e < n && !IsNewline(b[e])) ++e;
        const bool atEnd = e >= n;
        size_t next = e + 1;
        // Compares the two newlines before the first is overwritten, so that CR LF ends one
        // paragraph while LF LF ends two.
        if (!atEnd && next < n && IsNewline(b[next]) && b[next] != b[e]) ++next;
        b[e] = 0;
        const size_t plen = e - s;

        if (!wrap) {
            const float w = static_cast<float>(font->TextWidth(b + s, charSpacing));
            addLine(b + s, w, 1, false);
            y += lh + lineSpacing;
        } else {
            // a. Empty or spaces only: no line.
            size_t q = s;
            while (q < s + plen && b[q] == ' ') ++q;
            if (q == s + plen) {
                // A blank paragraph adds height but no node, so the list can hold fewer lines than
                // the height suggests.
                y += lh + lineSpacing + paragraphSpacing;
            } else {
                uint32_t* lineStart = b + q;
                float L = 0.0f;
                int32_t words = 0;
                size_t i = q;
                size_t pend = s + plen;
                // At the top of each round i is the start of a word, L the width of the open line
                // beginning at lineStart, and words the number of words on it.
                while (i < pend) {
                    size_t we = i;
                    while (we < pend && b[we] != ' ') ++we;
                    const float ww = font->TextWidthN(b + i, static_cast<int32_t>(we - i), charSpacing);
                    const float cand = words > 0 ? L + gap + ww : ww;
                    bool lineEmptied = false;
                    if (cand <= frameW) {
                        // With shifts of 10, a space of 5 and spacing 2, "ab cd" gives 24 + 5 + 2
                        // + 22 = 53, the same as measuring the whole line at once.
                        L = words > 0 ? L + gap + charSpacing + ww : ww;
                        ++words;
                    } else if (wrapMode != 1 || ww <= frameW) {
                        if (words == 0) {
                            // The word alone overflows on a line of its own.
                            addLine(b + i, ww, 1, false);
                            y += lh + lineSpacing;
                            // The line is already recorded but its text still runs on; the flag
                            // makes the space step below terminate it and start afresh.
                            lineEmptied = true;
                            L = 0.0f;
                        } else {
                            // Runs of spaces were reduced to one, so i - 1 is exactly the space
                            // between the words.
                            b[i - 1] = 0;  // the space before the word ends the line
                            addLine(lineStart, L, words, false);
                            y += lh + lineSpacing;
                            lineStart = b + i;
                            L = ww;
                            words = 1;
                        }
                    } else {
                        // Wrap mode 1: the word is cut into pieces that fit.
                        if (words > 0) {
                            b[i - 1] = 0;
                            addLine(lineStart, L, words, false);
                            y += lh + lineSpacing;
                        }
                        size_t piece = i;
                        for (;;) {
                            float pw = 0.0f;
                            int32_t prev = -1;
                            size_t k = piece;
                            while (k < we) {
                                const float adv = font->m_xScale * static_cast<float>(font->GetShiftWithKerning(
                                                                       prev, static_cast<int32_t>(b[k]))) +
                                                  charSpacing;
                                // The first glyph of a piece is accepted even if it is too wide,
                                // otherwise the cutting would never advance. In a frame of 25 with
                                // shifts of 10, "abcde" becomes "ab", "cd" and "e".
                                if (k > piece && pw + adv > frameW) break;
                                pw += adv;
                                prev = static_cast<int32_t>(b[k]);
                                ++k;
                            }
                            if (k >= we || !insertBreak(k)) {
                                // The last piece stays open as the current line, so following
                                // words can join it.
                                lineStart = b + piece;
                                L = font->TextWidthN(b + piece, static_cast<int32_t>(we - piece), charSpacing);
                                words = 1;
                                break;
                            }
                            // The insertion moved everything behind k up by one, so the word end,
                            // paragraph end and next paragraph move with it.
                            ++we;
                            ++pend;
                            ++next;
                            addLine(b + piece, font->TextWidthN(b + piece, static_cast<int32_t>(k - piece), charSpacing),
                                    1, false);
                            y += lh + lineSpacing;
                            piece = k + 1;
                        }
                    }
                    i = we;
                    // f. A run of spaces becomes one.
                    if (i < pend && b[i] == ' ') {
                        size_t r = i + 1;
                        while (r < pend && b[r] == ' ') ++r;
                        const size_t removed = r - (i + 1);
                        if (removed > 0) {
                            // Moves the tail, terminator included, over the surplus spaces. For "a
                            // b" two are removed, and n, pend and next shrink by two.
                            std::memmove(b + i + 1, b + r, (n + 1 - r) * sizeof(uint32_t));
                            n -= removed;
                            pend -= removed;
                            next -= removed;
                        }
                        if (lineEmptied) b[i] = 0;
                        ++i;
                    }
                    if (lineEmptied) {
                        lineStart = b + i;
                        words = 0;
                    }
                }
                if (words > 0) {
                    const float w = font->TextWidthN(lineStart, zzwcslen(lineStart), charSpacing);
                    addLine(lineStart, w, words, true);
                    y += lh + lineSpacing;
                } else if (list->last != nullptr) {
                    // The last word overflowed and its line is already in the list, so that line
                    // is marked as the paragraph's last.
                    list->last->lastOfParagraph = true;
                }
                y += paragraphSpacing;
            }
        }
        if (atEnd) break;
        s = next;
        if (s >= n) break;  // a newline at the very end adds no paragraph
    }
    if (!wrap && list->last != nullptr) {
        list->last->lastOfParagraph = true;
        y += paragraphSpacing;
    }
    // Takes back the spacing added after the last line: two lines of height 20 with line spacing 4
    // and paragraph spacing 6 bring y to 54 and the height to 44.
    const float height = y - lineSpacing - paragraphSpacing;
    // The low byte is the horizontal alignment and the next byte the vertical one: 0x0102 gives h
    // = 2 and v = 1.
    const int32_t h = alignment & 0xFF, v = (alignment >> 8) & 0xFF;
    if (wrap && (v == 1 || v == 2)) {
        const float dy = v == 1 ? (static_cast<float>(frameHeight) - height) / 2.0f : static_cast<float>(frameHeight) - height;
        for (TStringNode* node = list->first; node != nullptr; node = node->next) node->y += dy;
    }
    // Without wrapping there is no frame to align to, so lines are placed relative to the widest
    // one.
    const float limit = wrap ? frameW : widest;
    for (TStringNode* node = list->first; node != nullptr; node = node->next) {
        // Justifying spreads the remaining room over the gaps: a limit of 100, a width of 80 and
        // three words add 10 to each of two gaps. Requiring more than one word also avoids a
        // division by zero.
        if (h == 1) node->x = (limit - node->width) / 2.0f;
        else if (h == 2) node->x = limit - node->width;
        else if (h == 3 && !node->lastOfParagraph && node->words > 1)
            node->justifyGap = (limit - node->width) / static_cast<float>(node->words - 1);
    }
    if (outWidth != nullptr) *outWidth = widest;
    if (outHeight != nullptr) *outHeight = height;
}

// Returns the widest line after splitting, or 0 when there are no lines. The second parameter is
// unused.
int32_t GR_Text_Width(const char* text, int32_t, int32_t width, float charSpacing) {
    SetFont();
    TStringList list;
    Split_TextBlock(text, width, &list);
    int32_t widest = 0;
    for (TStringNode* n = list.first; n != nullptr; n = n->next)
        widest = std::max(widest, Graphics_Text::thefont->TextWidth(n->text, charSpacing));
    return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
    SetFont();
    TStringList list;
    Split_TextBlock(text, width, &list);
    if (list.count == 0) return 0;
    const int32_t h = Graphics_Text::thefont->TextHeight(nullptr);
    // The last line counts with its full height and the others with the separation, where a
    // negative one means the font height: three lines of 20 at separation 30 give 80. The sum is
    // made in 64 bits and clamped, as the separation may be huge.
    const int64_t total = static_cast<int64_t>(h) + static_cast<int64_t>(list.count - 1) * (separation < 0 ? h : separation);
    return static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

// Switches the font for the measurement and restores the index afterwards. thefont keeps pointing
// at the measured font until the next SetFont.
void GR_Text_Measure_IDEStyleW(const char* text, int32_t font, int32_t frameWidth, bool wrap, int32_t wrapMode,
                               float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                               float* outHeight) {
    const int32_t saved = Graphics_Text::fontid;
    GR_Text_Set_Font(font);
    SetFont();
    TStringList list;
    Split_TextBlock_IDEstyle(text, &list, frameWidth, INT_MAX, 0, wrap, wrapMode, charSpacing, lineSpacing,
                             paragraphSpacing, outWidth, outHeight);
    GR_Text_Set_Font(saved);
}

void GR_Text_Measure_IDEStyle(const char* text, int32_t font, float charSpacing, float lineSpacing,
                              float paragraphSpacing, float* outWidth, float* outHeight) {
    GR_Text_Measure_IDEStyleW(text, font, INT_MAX, false, 0, charSpacing, lineSpacing, paragraphSpacing, outWidth,
                              outHeight);
}
