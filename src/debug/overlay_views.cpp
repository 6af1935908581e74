/*
 * Keeps a tree of debug views, sections and controls and draws it with Dear ImGui, binding value
 * controls to DebugRef entries. The Debug_Add functions build at a cursor: a control joins the
 * current section of the current view, and either is created as "Default" when absent. Render
 * walks views, then sections, then controls; value controls reread their reference on each draw
 * and write back when the widget reports a change or JSON is pasted. Buttons pass callables to a
 * hook. Parents own and delete their children, and the management functions find a pointer in the
 * tree before using it.
 */
#include "debug/overlay_views.h"

#include "core/arguments.h"
#include "core/number_parse.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "io/json_builtins.h"
#include "io/value_compare.h"
#include "platform/device_services.h"
#include "sprite/sprites.h"
#include "texture/texture_table.h"
#include "vm/method_calls.h"
#include "vm/ops_compare.h"

#include <imgui.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Views, sections and controls draw their ids from this one counter, in construction order.
// Section and control ids feed ImGui::PushID, so widgets with the same label keep separate ImGui
// state.
int32_t DBGControl::ms_globalID = 0;
// Receives the callable of a pressed button. While it is null, Queue drops the press.
void (*g_pfnOverlayQueueCallback)(const RValue& callable) = nullptr;

namespace {

// The text form of a value as a memory-manager string.
char* ValueText(const RValue* v) {
    // STRING_RValue works on a cursor, start and capacity triple. When it leaves start null, an
    // allocated empty string is returned instead, so callers can release the result with ZZFree in
    // both cases.
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    STRING_RValue(&cursor, &start, &capacity, v);
    if (start == nullptr) return ZZStrDup("");
    return start;
}

// Creates the overlay windows on first use, so the Add functions need no setup call before them.
DebugViewWindow* Window() {
    if (g_pDebugView == nullptr) Overlay_CreateWindows();
    return g_pDebugView;
}

// The bits are OR-ed in, so display flags set elsewhere stay as they are.
void Announce() { GraphicsPerf::ms_DisplayFlags |= kOverlayOn | kOverlayDebugView; }

// Debug_AddView makes the view it adds current, which is why currentView can be returned straight
// after the call. The same pattern holds for CurrentSection and Debug_AddSection.
DBGView* CurrentView() {
    DebugViewWindow* w = Window();
    if (w->currentView == nullptr) Debug_AddView("Default", true, -1, -1, 500, 400);
    return w->currentView;
}

DBGSection* CurrentSection() {
    DBGView* view = CurrentView();
    if (view->currentSection == nullptr) Debug_AddSection("Default", true);
    return view->currentSection;
}

// Appends to a doubly linked list whose ends are passed by reference. An empty list has both ends
// null, so the first item becomes first and last at once.
template <typename T>
void Append(T*& first, T*& last, T* item) {
    item->prev = last;
    item->next = nullptr;
    if (last != nullptr) last->next = item;
    else first = item;
    last = item;
}

// Takes an item out and moves whichever list end pointed at it. The item must be a member of this
// list: a null prev is read as "this is the first item" and a null next as "this is the last". The
// item's own links are left untouched and it is not deleted.
template <typename T>
void Unlink(T*& first, T*& last, T* item) {
    if (item->prev != nullptr) item->prev->next = item->next;
    else first = static_cast<T*>(item->next);
    if (item->next != nullptr) item->next->prev = item->prev;
    else last = static_cast<T*>(item->prev);
}

// Hands the control to the current section, whose destructor deletes it. Only prev is set here, so
// the control must arrive with a null next; list walks stop on that null.
DBGControl* AddControl(DBGControl* control) {
    DBGSection* section = CurrentSection();
    DBGControl*& first = section->firstControl;
    DBGControl*& last = section->lastControl;
    control->prev = last;
    if (last != nullptr) last->next = control;
    else first = control;
    last = control;
    Announce();
    return control;
}

// Turns a script-side index into a reference, giving null for negative or too large indices. The
// Add functions pass that null on by creating nothing.
DebugRef* RefAt(int32_t index) { return index >= 0 && index < g_numDbgRefs ? g_ppDbgRefs[index] : nullptr; }

// A null label falls back to the name of the reference, so ref must not be null here.
const char* LabelOr(const char* label, DebugRef* ref) { return label != nullptr ? label : ref->name; }

// Fills the left column with the name and moves to the right one. A control that calls this ends
// its Draw with a second NextColumn, which returns the layout to the left column for the next
// control.
void Label(const char* text) {
    ImGui::TextUnformatted(text != nullptr ? text : "");
    ImGui::NextColumn();
}

void WriteReal(DebugRef* ref, double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    Debug_SetRefValue(ref, &v);
}

// Reads the reference again at the moment of the press, so the hook gets the current value and not
// one kept from drawing. Values that can't be read or called are ignored.
void Queue(DebugRef* ref) {
    OverlayValue v;
    if (!Debug_GetRefValue(ref, &v.value) || !RValue_IsCallable(&v.value)) return;
    if (g_pfnOverlayQueueCallback != nullptr) g_pfnOverlayQueueCallback(v.value);
}

// The lowest byte is red and the highest is alpha, each scaled to 0..1. For example 0x800000FF
// becomes red 1, green 0, blue 0 and alpha 128/255, about 0.5.
ImVec4 Unpack(uint32_t c) {
    return ImVec4((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, ((c >> 24) & 0xFF) / 255.0f);
}

// A sprite frame's page entry and texture, when both references read.
struct FrameImage {
    ZZTPageEntry* entry = nullptr;
    RTexture* texture = nullptr;
};
// Resolves a sprite and frame reference to a page entry and a texture. False covers an unreadable
// reference, a missing sprite, a frame outside the range, a null entry and a null texture. The
// entry in out may already be set when the texture lookup fails, so use out only after true.
bool ReadFrame(DebugRef* spriteRef, DebugRef* frameRef, FrameImage* out, bool* frameRead) {
    OverlayValue s, f;
    *frameRead = false;
    if (!Debug_GetRefValue(spriteRef, &s.value)) return false;
    const bool haveFrame = Debug_GetRefValue(frameRef, &f.value);
    *frameRead = haveFrame;
    if (!haveFrame) return false;
    const int32_t sprite = INT32_RValue(&s.value);
    int32_t frame = INT32_RValue(&f.value);
    if (!Sprite_Exists(sprite)) return false;
    CSprite* data = Sprite_Data(sprite);
    if (data == nullptr || data->m_ppTPE == nullptr) return false;
    const int32_t n = data->m_numb;
    // A count of -1 selects entry 0 whatever frame was asked for. For positive counts the frame
    // wraps in both directions: with 4 frames, 5 gives 1, and -1 gives (-1 + 4) % 4 = 3. Adding n
    // is needed because % keeps the sign of a negative left operand.
    if (n == -1) frame = 0;
    else if (n > 0) frame = ((frame % n) + n) % n;
    if (frame < 0 || (n > 0 && frame >= n)) return false;
    ZZTPageEntry* entry = data->m_ppTPE[frame];
    if (entry == nullptr) return false;
    out->entry = entry;
    out->texture = GR_Texture_Get(entry->texture, false, false, false, true);
    return out->texture != nullptr;
}

// The JSON key is the name of the reference, not the label on screen, and PasteRef matches on the
// same name. Two controls bound to one name share a single key, as json_object_object_add replaces
// an existing entry. The object takes ownership of the encoded value.
void CopyRef(json_object* object, DebugRef* ref) {
    OverlayValue v;
    if (ref == nullptr || !Debug_GetRefValue(ref, &v.value)) return;
    json_object_object_add(object, ref->name, EncodeValue(ref->name, &v.value));
}

// Each control is offered every pasted key and acts only on an exact match with its reference
// name; others return without effect.
void PasteRef(DebugRef* ref, const char* key, json_object* value) {
    if (ref == nullptr || key == nullptr || std::strcmp(key, ref->name) != 0) return;
    OverlayValue v;
    json_parse_ext(v.value, key, value);
    Debug_SetRefValue(ref, &v.value);
}

}  // namespace

// ---- base, view, section ----

DBGControl::DBGControl(const char* n, uint32_t full) : fullRow(full), id(ms_globalID++), name(ZZStrDup(n != nullptr ? n : "")) {}
DBGControl::~DBGControl() { ZZFree(name); }

// Passes the name to the base, which stores its own copy. An x and y of -1 together mean that no
// start position is requested.
DBGView::DBGView(const char* n, bool v, int32_t px, int32_t py, int32_t w, int32_t h)
    : DBGControl(n, 0), visible(v), x(px), y(py), width(w), height(h) {}

DBGView::~DBGView() {
    // The next pointer is read before the delete, since it lives inside the node being freed.
    // Deleting a section deletes its controls in turn.
    for (DBGSection* s = firstSection; s != nullptr;) {
        auto* next = static_cast<DBGSection*>(s->next);
        delete s;
        s = next;
    }
}

void DBGView::Draw() {
    // The position is skipped only when both coordinates are -1; ImGui then places the window.
    // ImGuiCond_Once applies position and size a single time, so the user can move and resize the
    // window afterwards.
    if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)), ImGuiCond_Once);
    // The collapsed state is pushed into ImGui on each draw and read back after Begin, so the
    // member and the window stay in step in both directions.
    ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
    if (!visible) return;
    char title[256];
    // ImGui hides what follows ## but includes it in the window id, so two views with the same
    // name remain separate windows. The name is cut at 200 bytes to leave room in the 256-byte
    // buffer for the address; without it the ids could clash.
    std::snprintf(title, sizeof title, "%.200s##%p", name, static_cast<void*>(this));
    // Passing &visible adds a close button that clears the flag, after which Draw returns before
    // Begin.
    if (ImGui::Begin(title, &visible)) {
        ImGui::BeginChild("##Sections");
        for (DBGSection* s = firstSection; s != nullptr; s = static_cast<DBGSection*>(s->next)) {
            ImGui::PushID(s->id);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    // This asks about the current window, so it has to run before End. End itself is called
    // whether or not Begin returned true, as ImGui requires.
    collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
}

DBGSection::DBGSection(const char* n, bool o) : DBGControl(n, 0), open(o) {}

DBGSection::~DBGSection() {
    for (DBGControl* c = firstControl; c != nullptr;) {
        DBGControl* next = c->next;
        delete c;
        c = next;
    }
}

// Collects the values of the controls into one JSON object keyed by reference name. The caller
// releases the returned text with ZZFree.
char* DBGSection::CopyText() const {
    json_object* object = json_object_new_object();
    for (DBGControl* c = firstControl; c != nullptr; c = c->next) c->CopyToJSON(object);
    // The string from json-c belongs to the object, so it is duplicated before json_object_put
    // releases it.
    char* text = ZZStrDup(json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY));
    json_object_put(object);
    return text;
}

// Accepts text of the form written by CopyText. Null text, text that doesn't parse and JSON whose
// top level is not an object change nothing; keys without a matching control are passed over.
void DBGSection::PasteText(const char* text) {
    if (text == nullptr) return;
    json_object* parsed = json_tokener_parse(text);
    if (parsed == nullptr) return;
    if (json_object_is_type(parsed, json_type_object)) {
        json_object_object_foreach(parsed, key, value) {
            // The walk doesn't stop at the first match, so controls sharing a reference name each
            // apply the value. The value still belongs to parsed and is valid only until the put
            // below.
            for (DBGControl* c = firstControl; c != nullptr; c = c->next) c->PasteFromJSON(key, value);
        }
    }
    json_object_put(parsed);
}

void DBGSection::Draw() {
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
    // DefaultOpen only decides the first state; later clicks on the header are remembered by ImGui
    // and not written to open.
    if (open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    const bool shown = ImGui::CollapsingHeader(name, flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Both buttons are 60 wide. Copy starts 122 from the right edge and ends 62 from it, which
    // leaves a gap of 2 before Paste at 60. They are drawn before the test of shown, so they also
    // work on a folded section.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) {
        char* text = CopyText();
        Device_Services().ClipboardSetText(text);
        ZZFree(text);
    }
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) {
        std::string text;
        if (Device_Services().ClipboardHasText() && Device_Services().ClipboardGetText(&text)) PasteText(text.c_str());
    }
    if (!shown) return;
    // Starting from 1 stands for the single-column layout that ImGui has at this point. A first
    // control with that bit set needs no Columns call.
    uint32_t previous = 1;
    for (DBGControl* c = firstControl; c != nullptr; c = c->next) {
        ImGui::PushID(c->id);
        // Columns is called only when the masked layout bits differ from those of the previous
        // control. With bit 0 in the mask, fullRow values 0, 0, 1 give two columns, no call, then
        // one column. Repeating the call for equal neighbours would start a new column set each
        // time.
        if (((previous ^ c->fullRow) & c->columnMask) != 0) ImGui::Columns((c->fullRow & c->columnMask) != 0 ? 1 : 2, nullptr, true);
        previous = c->fullRow;
        c->Draw();
        ImGui::PopID();
    }
    // Back to one column, so the next section header is not drawn inside the columns of this one.
    ImGui::Columns(1);
}

void DebugViewWindow::Render() {
    for (DBGView* v = firstView; v != nullptr; v = static_cast<DBGView*>(v->next)) v->Draw();
}

// ---- value controls ----

void DBGRefControl::CopyToJSON(json_object* object) { CopyRef(object, ref); }
void DBGRefControl::PasteFromJSON(const char* key, json_object* value) { PasteRef(ref, key, value); }

// The sign of step picks the widget: negative gives a free slider, positive a slider over whole
// steps, and 0 plain text. An unreadable reference shows 0 and is disabled, so that substitute is
// not written back.
void DBGSlider::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    const double value = readable ? REAL_RValue_Ex(&v.value) : 0.0;
    Label(name);
    char id[32];
    // The name is already in the left column, so the widget gets a hidden label that serves only
    // as its id.
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    if (step < 0) {
        float f = static_cast<float>(value);
        if (ImGui::SliderFloat(id, &f, static_cast<float>(minimum), static_cast<float>(maximum), "%.3f")) WriteReal(ref, f);
    } else if (step > 0) {
        // The slider moves over step numbers, not values. With minimum 0, maximum 10 and step 2.5
        // there are positions 0 to 4; a value of 6 sits at position 2, as 2.4 is truncated, and
        // dragging to 3 writes 0 + 3 * 2.5 = 7.5.
        const int positions = static_cast<int>((maximum - minimum) / step);
        int t = static_cast<int>((value - minimum) / step);
        char shown[64];
        // The formatted value is passed as the slider's format string, so the user sees the real
        // value instead of the step number.
        std::snprintf(shown, sizeof shown, "%.3f", value);
        if (ImGui::SliderInt(id, &t, 0, positions, shown)) WriteReal(ref, minimum + t * step);
    } else {
        // A step of 0 has no positions: the value is shown, not edited.
        ImGui::Text("%.3f", value);
    }
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

void DBGSliderInt::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    const int32_t value = readable ? INT32_RValue(&v.value) : 0;
    Label(name);
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    if (step < 0) {
        int i = value;
        if (ImGui::SliderInt(id, &i, static_cast<int>(minimum), static_cast<int>(maximum), "%d")) WriteReal(ref, i);
    } else if (step > 0) {
        const int positions = static_cast<int>((maximum - minimum) / step);
        // With minimum 10, maximum 50 and step 5, a value of 23 gives position 2 of 8, since 2.6
        // is truncated. Moving to position 3 writes 10 + 15 = 25. The text still shows 23 until a
        // move is made.
        int t = static_cast<int>((value - minimum) / step);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%d", value);
        if (ImGui::SliderInt(id, &t, 0, positions, shown))
            WriteReal(ref, static_cast<int>(minimum) + static_cast<int>(step * t));
    } else {
        ImGui::Text("%d", value);
    }
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

// Parses a comma list of "label" or "label:number" items. An item without a number takes the
// previous value plus one, starting at 0, so "Low:5,Mid,High:10" yields 5, 6 and 10.
DBGDropDown::DBGDropDown(const char* n, DebugRef* r, const char* s) : DBGRefControl(n, 0, r), spec(ZZStrDup(s != nullptr ? s : "")) {
    std::vector<std::string> names;
    std::vector<int64_t> numbers;
    std::string copy = spec;
    int64_t nextValue = 0;
    size_t at = 0;
    // The test is <= so that an item after a trailing comma still counts: "a," gives two entries,
    // the second with an empty label. This also means there is at least one entry.
    while (at <= copy.size()) {
        size_t end = copy.find(',', at);
        if (end == std::string::npos) end = copy.size();
        std::string item = copy.substr(at, end - at);
        const size_t colon = item.find(':');
        int64_t value = nextValue;
        if (colon != std::string::npos) {
            // Only the text after the first colon is read, and atoi gives 0 when it doesn't start
            // with a number. The label is then cut at the colon.
            value = std::atoi(item.c_str() + colon + 1);
            item.resize(colon);
        }
        names.push_back(item);
        numbers.push_back(value);
        nextValue = value + 1;
        at = end + 1;
    }
    count = static_cast<int32_t>(names.size());
    labels = static_cast<char**>(ZZAlloc(sizeof(char*) * names.size()));
    intValues = static_cast<int64_t*>(ZZAlloc(sizeof(int64_t) * names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        labels[i] = ZZStrDup(names[i].c_str());
        intValues[i] = numbers[i];
    }
}

// Builds the list from separate labels and values of any kind. v must hold count entries, as it is
// read without a null test; l may be null or contain nulls. A negative count is treated as 0, and
// one slot is still allocated then.
DBGDropDown::DBGDropDown(const char* n, DebugRef* r, int32_t c, const char* const* l, const RValue* v)
    : DBGRefControl(n, 0, r), count(c > 0 ? c : 0) {
    labels = static_cast<char**>(ZZAlloc(sizeof(char*) * static_cast<size_t>(count > 0 ? count : 1)));
    values = static_cast<RValue*>(ZZAlloc(sizeof(RValue) * static_cast<size_t>(count > 0 ? count : 1)));
    for (int32_t i = 0; i < count; ++i) {
        // Entries past a shorter label array show an empty label.
        labels[i] = ZZStrDup(l != nullptr && l[i] != nullptr ? l[i] : "");
        // The storage comes straight from ZZAlloc, so it is given a valid kind before COPY_RValue
        // writes over it.
        values[i] = RValue{0.0, 0, VALUE_UNDEFINED};
        COPY_RValue(&values[i], &v[i]);
    }
}

// Labels and values are owned per entry, so both are released before the arrays that hold them.
DBGDropDown::~DBGDropDown() {
    for (int32_t i = 0; i < count; ++i) {
        ZZFree(labels[i]);
        if (values != nullptr) FREE_RValue(&values[i]);
    }
    ZZFree(labels);
    ZZFree(values);
    ZZFree(intValues);
    ZZFree(spec);
}

// Finds the entry to show for the current value. A non-null intValues selects exact numeric
// comparison; otherwise ZZCompareVal is used with the math epsilon. The first match wins on
// duplicates, and no match shows entry 0 without writing it to the reference.
int32_t DBGDropDown::CurrentIndex(const RValue* value, bool readable) const {
    if (!readable) return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (intValues != nullptr) {
            if (static_cast<double>(intValues[i]) == REAL_RValue_Ex(value)) return i;
        } else if (ZZCompareVal(&values[i], value, g_VQLMathEpsilon, false) == 0) {
            return i;
        }
    }
    return 0;
}

// Writes the chosen entry back: integers go out as reals, other values as a copy, so the stored
// entry remains available for the next choice.
void DBGDropDown::Choose(int32_t index) {
    if (index < 0 || index >= count) return;
    if (intValues != nullptr) {
        WriteReal(ref, static_cast<double>(intValues[index]));
        return;
    }
    OverlayValue copy;
    COPY_RValue(&copy.value, &values[index]);
    Debug_SetRefValue(ref, &copy.value);
}

void DBGDropDown::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    int current = CurrentIndex(&v.value, readable);
    Label(name);
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    // Combo returns true only when an entry is picked, so showing entry 0 for an unmatched value
    // does not change the reference. The 4 limits how many entries the popup shows before it
    // scrolls.
    if (ImGui::Combo(id, &current, labels, count, 4)) Choose(current);
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

void DBGWatch::Draw() {
    OverlayValue v;
    Label(name);
    if (Debug_GetRefValue(ref, &v.value)) {
        char* text = ValueText(&v.value);
        ImGui::TextUnformatted(text);
        ZZFree(text);
    } else {
        ImGui::TextUnformatted("Unable to evaluate");
    }
    ImGui::NextColumn();
}

void DBGSameLine::Draw() { ImGui::SameLine(); }

// Returns whether the reference held a callable. The result does not tell whether a hook was
// installed, since Queue ignores a missing one silently.
bool DBGButton::Press() {
    OverlayValue v;
    if (!Debug_GetRefValue(ref, &v.value) || !RValue_IsCallable(&v.value)) return false;
    Queue(ref);
    return true;
}

// Uses no label column, as the name is the button's own text. The button is greyed out while the
// reference holds nothing callable.
void DBGButton::Draw() {
    OverlayValue v;
    const bool callable = Debug_GetRefValue(ref, &v.value) && RValue_IsCallable(&v.value);
    ImGui::BeginDisabled(!callable);
    if (ImGui::Button(name, ImVec2(static_cast<float>(width), static_cast<float>(height)))) Press();
    ImGui::EndDisabled();
}

void DBGSprite::CopyToJSON(json_object* object) {
    CopyRef(object, spriteRef);
    CopyRef(object, frameRef);
}
void DBGSprite::PasteFromJSON(const char* key, json_object* value) {
    PasteRef(spriteRef, key, value);
    PasteRef(frameRef, key, value);
}

void DBGSprite::Draw() {
    Label(name);
    FrameImage image;
    bool frameRead = false;
    // The empty text keeps the right cell filled, and NextColumn must still run so the next
    // control starts in the left column.
    if (!ReadFrame(spriteRef, frameRef, &image, &frameRead)) {
        ImGui::BeginDisabled(true);
        ImGui::TextUnformatted("");
        ImGui::EndDisabled();
        ImGui::NextColumn();
        return;
    }
    OverlayValue s, f;
    Debug_GetRefValue(spriteRef, &s.value);
    Debug_GetRefValue(frameRef, &f.value);
    // ReadFrame has just succeeded for this sprite, so its data was found non-null. The caption
    // prints the frame number as stored in the reference, while the image uses the wrapped one.
    CSprite* data = Sprite_Data(INT32_RValue(&s.value));
    ImGui::Text("%s - frame %d/%d", data->m_pName != nullptr ? data->m_pName : "", INT32_RValue(&f.value), data->m_numb);
    const ZZTPageEntry* e = image.entry;
    // Sizes below 1 mean automatic: the width comes from the crop, and the height follows the
    // aspect ratio. A 64 by 32 crop drawn 128 wide gets 128 * 32 / 64 = 64. A crop width of 0
    // gives height 0 and avoids the division.
    const float w = width >= 1 ? static_cast<float>(width) : static_cast<float>(e->cropWidth);
    const float h = height >= 1 ? static_cast<float>(height)
                                : (e->cropWidth != 0 ? w * e->cropHeight / e->cropWidth : 0.0f);
    const ImVec2 start = ImGui::GetCursorPos();
    // The entry's offsets shift the image inside its cell. The cursor is later set from start, so
    // the offsets don't change the space the control takes.
    ImGui::SetCursorPos(ImVec2(start.x + e->xOffset, start.y + e->yOffset));
    const float tw = image.texture->texelWidth;
    const float th = image.texture->texelHeight;
    // The page position in pixels times the texel size gives texture coordinates. With a texel
    // width of 1/1024, an x of 256 becomes 0.25.
    ImGui::Image(image.texture->texture, ImVec2(w, h), ImVec2(e->x * tw, e->y * th),
                 ImVec2((e->x + e->cropWidth) * tw, (e->y + e->cropHeight) * th));
    ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    ImGui::NextColumn();
}

void DBGSpriteButton::Draw() {
    OverlayValue cb, s;
    // These returns come before Label, so neither column is used and the control leaves no gap in
    // the layout. A frame that can't be drawn, in contrast, shows a disabled button.
    if (!Debug_GetRefValue(callback, &cb.value) || !RValue_IsCallable(&cb.value)) return;
    if (!Debug_GetRefValue(spriteRef, &s.value)) return;
    Label(name);
    FrameImage image;
    bool frameRead = false;
    const bool have = ReadFrame(spriteRef, frameRef, &image, &frameRead);
    if (!have) {
        ImGui::BeginDisabled(true);
        ImGui::Button(name);
        ImGui::EndDisabled();
        ImGui::NextColumn();
        return;
    }
    const ZZTPageEntry* e = image.entry;
    // A part origin beyond the crop falls back to 0, and a part size below 1 selects the full crop
    // size. For a crop width of 64, partX 80 becomes 0 and partW 0 becomes 64.
    const int32_t px = partX <= e->cropWidth ? partX : 0;
    const int32_t py = partY <= e->cropHeight ? partY : 0;
    int32_t pw = partW < 1 ? e->cropWidth : partW;
    int32_t ph = partH < 1 ? e->cropHeight : partH;
    if (pw > e->cropWidth) pw = e->cropWidth;
    if (ph > e->cropHeight) ph = e->cropHeight;
    const float w = width >= 1 ? static_cast<float>(width) : static_cast<float>(e->cropWidth);
    const float h = height >= 1 ? static_cast<float>(height)
                                : (e->cropWidth != 0 ? w * e->cropHeight / e->cropWidth : 0.0f);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + static_cast<float>(px + e->xOffset), start.y + static_cast<float>(py + e->yOffset)));
    const float tw = image.texture->texelWidth;
    const float th = image.texture->texelHeight;
    ImGui::PushID(name);
    // Only the selected part is mapped onto the button. A padding of -1 tells ImGui to use the
    // frame padding of the current style.
    if (ImGui::ImageButton(image.texture->texture, ImVec2(w, h), ImVec2((e->x + px) * tw, (e->y + py) * th),
                           ImVec2((e->x + px + pw) * tw, (e->y + py + ph) * th), -1, Unpack(background), Unpack(tintColour)))
        Queue(callback);
    ImGui::PopID();
    ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    ImGui::NextColumn();
}

DBGTextInput::DBGTextInput(const char* n, DebugRef* r, int32_t type) : DBGRefControl(n, 0, r), valueType(type) {
    // Draw and InputText use bufferSize as the limit of this buffer, so the allocation must not be
    // smaller than that field. The terminator makes it a valid empty string before the first
    // readable value arrives.
    buffer = static_cast<char*>(ZZAlloc(1024));
    buffer[0] = '\0';
}

DBGTextInput::~DBGTextInput() { ZZFree(buffer); }

// Converts the edited text by valueType: 2 gives a 64-bit integer, 3 a real, and other types a
// string.
void DBGTextInput::Commit() {
    RValue v{0.0, 0, VALUE_UNDEFINED};
    bool failed = false;
    if (valueType == 2) {
        v.v64 = ConvertStringToInt64(buffer, false, &failed);
        v.kind = VALUE_INT64;
    } else if (valueType == 3) {
        v.val = ConvertStringToDouble(buffer, false, &failed);
        v.kind = VALUE_REAL;
    } else {
        ZZCreateString(&v, buffer);
    }
    Debug_SetRefValue(ref, &v);
    // This is a plain RValue, so it is released by hand; the string case allocates through
    // ZZCreateString.
    FREE_RValue(&v);
}

void DBGTextInput::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    // The buffer is refilled from the reference on each draw, so changes made by the program show
    // up. While the field is being edited, ImGui works on its own copy of the text. An unreadable
    // reference keeps the last text, disabled.
    if (readable) {
        if (KindOf(v.value) == VALUE_UNSET) {
            std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", "unset");
        } else {
            char* text = ValueText(&v.value);
            std::snprintf(buffer, static_cast<size_t>(bufferSize), "%.1023s", text);
            ZZFree(text);
        }
    }
    Label(name);
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    // Without the enter-key flag, InputText returns true on each edit, so Commit runs while the
    // user types and not only at the end.
    if (ImGui::InputText(id, buffer, static_cast<size_t>(bufferSize))) Commit();
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

void DBGCheckBox::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    // state is refreshed from the reference first, so the box shows the stored value and an
    // unreadable one appears unticked.
    state = readable && BOOL_RValue(&v.value);
    Label(name);
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    if (ImGui::Checkbox(id, &state)) {
        RValue b{0.0, 0, VALUE_BOOL};
        b.val = state ? 1.0 : 0.0;
        Debug_SetRefValue(ref, &b);
    }
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

// Packs red in the lowest byte, then green and blue, and keeps the alpha of the old colour because
// the editor has only three channels. Channels are truncated: 1, 0.5 and 0 give 255, 127 and 0,
// which with an old alpha of 255 makes 0xFF007FFF. That exceeds a signed 32-bit integer, hence the
// 64-bit result.
int64_t DBGColour::Compose(const float rgb[3], int32_t old) {
    const auto channel = [](float f) { return static_cast<int64_t>(f * 255.0f); };
    const int64_t alpha = (static_cast<uint32_t>(old) >> 24) & 0xFF;
    return channel(rgb[0]) + channel(rgb[1]) * 256 + channel(rgb[2]) * 65536 + alpha * 16777216;
}

void DBGColour::Draw() {
    OverlayValue v;
    const bool readable = Debug_GetRefValue(ref, &v.value);
    const int32_t colour = readable ? INT32_RValue(&v.value) : -1;
    const auto u = static_cast<uint32_t>(colour);
    float rgb[3] = {(u & 0xFF) / 255.0f, ((u >> 8) & 0xFF) / 255.0f, ((u >> 16) & 0xFF) / 255.0f};
    Label(name);
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!readable);
    if (ImGui::ColorEdit3(id, rgb)) {
        RValue out{0.0, 0, VALUE_INT64};
        out.v64 = Compose(rgb, colour);
        Debug_SetRefValue(ref, &out);
    }
    ImGui::EndDisabled();
    ImGui::NextColumn();
}

// Without a reference the text is the fixed name; with one it is the current value. All three
// paths return an allocated string that the caller frees with ZZFree.
char* DBGText::Text() const {
    if (ref == nullptr) return ZZStrDup(name);
    OverlayValue v;
    if (!Debug_GetRefValue(ref, &v.value)) return ZZStrDup("Unable to evaluate");
    return ValueText(&v.value);
}

void DBGText::Draw() {
    char* text = Text();
    ImGui::TextUnformatted(text);
    ZZFree(text);
}

void DBGTextSeparator::Draw() {
    // A separator line with the text placed by the alignment.
    char* text = Text();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(text).x;
    // Alignment is the share of the free space put before the text. With 300 available and text
    // 100 wide, 0.5 gives an offset of 100 and 1 gives 200. Text wider than the space gives a
    // negative offset, which is skipped so the text starts at the left.
    const float offset = (avail - width) * alignment;
    if (offset > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    ImGui::TextUnformatted(text);
    ImGui::Separator();
    ZZFree(text);
}

// ---- creation ----

DBGView* Debug_AddView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
    DebugViewWindow* w = Window();
    auto* view = new DBGView(name, visible, x, y, width, height);
    // Append needs both list ends as DBGControl pointers, but the window stores them as DBGView
    // pointers. They are copied into locals and must be written back afterwards. Sections are
    // handled in the same way.
    DBGControl* first = w->firstView;
    DBGControl* last = w->lastView;
    Append(first, last, static_cast<DBGControl*>(view));
    w->firstView = static_cast<DBGView*>(first);
    w->lastView = static_cast<DBGView*>(last);
    w->currentView = view;
    Announce();
    return view;
}

// The section goes into the current view, which is created if needed, and becomes the target for
// the controls added after it. parentView is what Debug_SetSection later uses to switch views.
DBGSection* Debug_AddSection(const char* name, bool open) {
    DBGView* view = CurrentView();
    auto* section = new DBGSection(name, open);
    DBGControl* first = view->firstSection;
    DBGControl* last = view->lastSection;
    Append(first, last, static_cast<DBGControl*>(section));
    view->firstSection = static_cast<DBGSection*>(first);
    view->lastSection = static_cast<DBGSection*>(last);
    view->currentSection = section;
    section->parentView = view;
    Announce();
    return section;
}

// The pattern for the Add functions that need a reference: a bad index returns null before
// anything is allocated or a default view and section are created.
DBGControl* Debug_AddSlider(const char* label, int32_t r, double minimum, double maximum, double step) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGSlider(LabelOr(label, ref), ref, minimum, maximum, step));
}

DBGControl* Debug_AddSliderInt(const char* label, int32_t r, int32_t minimum, int32_t maximum, int32_t step) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGSliderInt(LabelOr(label, ref), ref, minimum, maximum, step));
}

DBGControl* Debug_AddDropDown(const char* label, int32_t r, const char* spec) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGDropDown(LabelOr(label, ref), ref, spec));
}

DBGControl* Debug_AddDropDown(const char* label, int32_t r, int32_t count, const char* const* labels, const RValue* values) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGDropDown(LabelOr(label, ref), ref, count, labels, values));
}

DBGControl* Debug_AddWatch(const char* label, int32_t r) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGWatch(LabelOr(label, ref), ref));
}

DBGControl* Debug_AddSameLine() { return AddControl(new DBGSameLine()); }

DBGControl* Debug_AddButton(const char* label, int32_t r, int32_t width, int32_t height) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGButton(LabelOr(label, ref), ref, width, height));
}

// The label argument is ignored. All three references must resolve, otherwise no control is
// created.
DBGControl* Debug_AddSpriteButton(const char*, int32_t callback, int32_t sprite, int32_t frame, int32_t width,
                                  int32_t height, int32_t partX, int32_t partY, int32_t partW, int32_t partH,
                                  uint32_t background, uint32_t tint) {
    DebugRef* cb = RefAt(callback);
    DebugRef* s = RefAt(sprite);
    DebugRef* f = RefAt(frame);
    if (cb == nullptr || s == nullptr || f == nullptr) return nullptr;
    auto* control = new DBGSpriteButton("", cb, s, f, width, height, partX, partY, partW, partH, background, tint);
    // A hidden toolkit id, so the button shows no text.
    char hidden[32];
    std::snprintf(hidden, sizeof hidden, "#%p", static_cast<void*>(control));
    // The new name contains the control's own address, so it can only be set after construction.
    // The name made by the constructor is freed first, and the destructor frees the replacement.
    ZZFree(control->name);
    control->name = ZZStrDup(hidden);
    return AddControl(control);
}

DBGControl* Debug_AddTextInput(const char* label, int32_t r, const char* type) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    int32_t kind = 1;
    // Only the first letter of type counts: d or i selects integer, f, g or r selects real, and
    // anything else, including null, selects string.
    const char c = type != nullptr ? type[0] : 's';
    if (c == 'd' || c == 'i') kind = 2;
    else if (c == 'f' || c == 'g' || c == 'r') kind = 3;
    return AddControl(new DBGTextInput(LabelOr(label, ref), ref, kind));
}

DBGControl* Debug_AddCheckBox(const char* label, int32_t r) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGCheckBox(LabelOr(label, ref), ref));
}

DBGControl* Debug_AddColour(const char* label, int32_t r) {
    DebugRef* ref = RefAt(r);
    if (ref == nullptr) return nullptr;
    return AddControl(new DBGColour(LabelOr(label, ref), ref));
}

DBGControl* Debug_AddText(const char* label, int32_t r) {
    // An index of -1 means fixed text, and a label is then required. Any other index must resolve,
    // so a wrong one returns null instead of turning into fixed text.
    DebugRef* ref = r == -1 ? nullptr : RefAt(r);
    if (r != -1 && ref == nullptr) return nullptr;
    if (ref == nullptr && label == nullptr) return nullptr;
    return AddControl(new DBGText(label != nullptr ? label : ref->name, ref));
}

DBGControl* Debug_AddTextSeparator(const char* label, int32_t r, int32_t alignmentKind) {
    DebugRef* ref = r == -1 ? nullptr : RefAt(r);
    if (r != -1 && ref == nullptr) return nullptr;
    if (ref == nullptr && label == nullptr) return nullptr;
    // Kind 1 centres the text, 2 puts it at the right, and other values leave it at the left.
    const float alignment = alignmentKind == 1 ? 0.5f : alignmentKind == 2 ? 1.0f : 0.0f;
    return AddControl(new DBGTextSeparator(label != nullptr ? label : ref->name, ref, alignment));
}

DBGControl* Debug_AddSprite(const char* label, int32_t sprite, int32_t frame, int32_t width, int32_t height) {
    DebugRef* s = RefAt(sprite);
    DebugRef* f = RefAt(frame);
    if (s == nullptr || f == nullptr) return nullptr;
    return AddControl(new DBGSprite(LabelOr(label, s), s, f, width, height));
}

// ---- management ----

namespace {

// Compares addresses only and never reads through p, so a pointer to something already deleted can
// be passed in. FindSection and FindControl work in the same way and also report the parent that
// holds the match.
DBGView* FindView(const void* p) {
    if (g_pDebugView == nullptr) return nullptr;
    for (DBGView* v = g_pDebugView->firstView; v != nullptr; v = static_cast<DBGView*>(v->next))
        if (v == p) return v;
    return nullptr;
}

DBGSection* FindSection(const void* p, DBGView** owner) {
    if (g_pDebugView == nullptr) return nullptr;
    for (DBGView* v = g_pDebugView->firstView; v != nullptr; v = static_cast<DBGView*>(v->next)) {
        for (DBGSection* s = v->firstSection; s != nullptr; s = static_cast<DBGSection*>(s->next)) {
            if (s == p) {
                if (owner != nullptr) *owner = v;
                return s;
            }
        }
    }
    return nullptr;
}

DBGControl* FindControl(const void* p, DBGSection** owner) {
    if (g_pDebugView == nullptr) return nullptr;
    for (DBGView* v = g_pDebugView->firstView; v != nullptr; v = static_cast<DBGView*>(v->next)) {
        for (DBGSection* s = v->firstSection; s != nullptr; s = static_cast<DBGSection*>(s->next)) {
            for (DBGControl* c = s->firstControl; c != nullptr; c = c->next) {
                if (c == p) {
                    if (owner != nullptr) *owner = s;
                    return c;
                }
            }
        }
    }
    return nullptr;
}

}  // namespace

bool Debug_ViewExists(const void* view) { return FindView(view) != nullptr; }
bool Debug_SectionExists(const void* section) { return FindSection(section, nullptr) != nullptr; }
bool Debug_ControlExists(const void* control) { return FindControl(control, nullptr) != nullptr; }

// Moves the cursor: sections added from now on go to this view, and controls to its current
// section.
bool Debug_SetView(const void* p) {
    DBGView* view = FindView(p);
    if (view == nullptr) return false;
    g_pDebugView->currentView = view;
    return true;
}

bool Debug_SetSection(const void* p) {
    DBGView* owner = nullptr;
    DBGSection* section = FindSection(p, &owner);
    // A pointer that is no section of the tree is never read.
    if (section == nullptr) return false;
    // Debug_AddSection records the parent view; the current view is the fallback when none is
    // recorded. The section becomes current only in the view whose list holds it.
    DBGView* view = section->parentView != nullptr ? section->parentView : g_pDebugView->currentView;
    if (view == nullptr) return false;
    g_pDebugView->currentView = view;
    if (owner != view) return false;
    view->currentSection = section;
    return true;
}

bool Debug_DeleteView(const void* p) {
    DBGView* view = FindView(p);
    if (view == nullptr) return false;
    DebugViewWindow* w = g_pDebugView;
    // The cursor has to leave the view before it is deleted. It moves to the next view, else to
    // the previous one, and becomes null when this was the last; the next Add call then creates a
    // default view.
    if (w->currentView == view)
        w->currentView = static_cast<DBGView*>(view->next != nullptr ? view->next : view->prev);
    DBGControl* first = w->firstView;
    DBGControl* last = w->lastView;
    Unlink(first, last, static_cast<DBGControl*>(view));
    w->firstView = static_cast<DBGView*>(first);
    w->lastView = static_cast<DBGView*>(last);
    delete view;
    return true;
}

bool Debug_DeleteSection(const void* p) {
    DBGView* view = nullptr;
    DBGSection* section = FindSection(p, &view);
    if (section == nullptr) return false;
    // Same rule as for views: the current section moves to the next or previous one, or to null,
    // in which case CurrentSection creates a default section on demand.
    if (view->currentSection == section)
        view->currentSection = static_cast<DBGSection*>(section->next != nullptr ? section->next : section->prev);
    DBGControl* first = view->firstSection;
    DBGControl* last = view->lastSection;
    Unlink(first, last, static_cast<DBGControl*>(section));
    view->firstSection = static_cast<DBGSection*>(first);
    view->lastSection = static_cast<DBGSection*>(last);
    delete section;
    return true;
}

bool Debug_DeleteControl(const void* p) {
    DBGSection* section = nullptr;
    DBGControl* control = FindControl(p, &section);
    if (control == nullptr) return false;
    // The section's ends are already DBGControl pointers, so Unlink updates them directly. No
    // cursor points at single controls, so nothing else needs adjusting.
    Unlink(section->firstControl, section->lastControl, control);
    delete control;
    return true;
}

void Debug_FreeViews() {
    if (g_pDebugView == nullptr) return;
    for (DBGView* v = g_pDebugView->firstView; v != nullptr;) {
        auto* next = static_cast<DBGView*>(v->next);
        delete v;
        v = next;
    }
    // The window object itself stays. Clearing all three pointers keeps Render and the find
    // functions from walking freed views, and lets a later Add call start a new tree.
    g_pDebugView->firstView = g_pDebugView->lastView = g_pDebugView->currentView = nullptr;
}
