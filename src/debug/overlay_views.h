// Script-built debug panels: views (overlay windows), sections inside a view
// (collapsible headers) and controls inside a section, each value control bound
// to a debug reference that it reads every frame and writes when edited. All
// views belong to the overlay window "DebugView".
#pragma once

#include "core/value.h"
#include "debug/overlay_frame.h"
#include "debug/overlay_refs.h"

#include <cstdint>

struct json_object;

class DBGControl {
public:
    DBGControl(const char* name, uint32_t fullRow);
    virtual ~DBGControl();
    DBGControl(const DBGControl&) = delete;
    DBGControl& operator=(const DBGControl&) = delete;

    virtual void Draw() = 0;
    virtual void CopyToJSON(json_object*) {}
    virtual void PasteFromJSON(const char*, json_object*) {}

    DBGControl* next = nullptr;
    DBGControl* prev = nullptr;
    uint32_t fullRow = 0;
    int32_t id = 0;
    uint32_t columnMask = 1;
    char* name = nullptr;

    static int32_t ms_globalID;
};

class DBGSection;

class DBGView : public DBGControl {
public:
    DBGView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h);
    ~DBGView() override;
    void Draw() override;

    bool visible = true;
    bool collapsed = false;
    int32_t x = -1, y = -1, width = 500, height = 400;
    DBGSection* firstSection = nullptr;
    DBGSection* lastSection = nullptr;
    DBGSection* currentSection = nullptr;
};

class DBGSection : public DBGControl {
public:
    DBGSection(const char* name, bool open);
    ~DBGSection() override;
    void Draw() override;
    // The copy and paste of the section's values (the header's two buttons).
    char* CopyText() const;  // ZZStrDup'd pretty-printed JSON
    void PasteText(const char* text);

    DBGControl* firstControl = nullptr;
    DBGControl* lastControl = nullptr;
    DBGView* parentView = nullptr;
    bool open = true;
};

class DebugViewWindow : public DebugWindow {
public:
    DebugViewWindow() : DebugWindow("DebugView", kOverlayDebugView) {}
    void Render() override;

    DBGView* firstView = nullptr;
    DBGView* lastView = nullptr;
    DBGView* currentView = nullptr;
};

// Value controls that a reference backs.
class DBGRefControl : public DBGControl {
public:
    DBGRefControl(const char* name, uint32_t fullRow, DebugRef* ref) : DBGControl(name, fullRow), ref(ref) {}
    void CopyToJSON(json_object* object) override;
    void PasteFromJSON(const char* key, json_object* value) override;
    DebugRef* ref;
};

class DBGSlider : public DBGRefControl {
public:
    DBGSlider(const char* n, DebugRef* r, double mn, double mx, double st) : DBGRefControl(n, 0, r), minimum(mn), maximum(mx), step(st) {}
    void Draw() override;
    double minimum, maximum, step;
};

class DBGSliderInt : public DBGSlider {
public:
    using DBGSlider::DBGSlider;
    void Draw() override;
};

class DBGDropDown : public DBGRefControl {
public:
    DBGDropDown(const char* n, DebugRef* r, const char* spec);
    DBGDropDown(const char* n, DebugRef* r, int32_t count, const char* const* labels, const RValue* values);
    ~DBGDropDown() override;
    void Draw() override;
    // The index shown for the current value (0 when none matches).
    int32_t CurrentIndex(const RValue* value, bool readable) const;
    // Writes the value of an index.
    void Choose(int32_t index);

    int32_t count = 0;
    char* spec = nullptr;
    char** labels = nullptr;
    RValue* values = nullptr;
    int64_t* intValues = nullptr;
};

class DBGWatch : public DBGRefControl {
public:
    DBGWatch(const char* n, DebugRef* r) : DBGRefControl(n, 0, r) {}
    void Draw() override;
};

class DBGSameLine : public DBGControl {
public:
    DBGSameLine() : DBGControl(nullptr, 1) {}
    void Draw() override;
};

class DBGButton : public DBGControl {
public:
    DBGButton(const char* n, DebugRef* r, int32_t w, int32_t h) : DBGControl(n, 1), ref(r), width(w), height(h) {}
    void Draw() override;
    // Queues the callable for the next frame's asynchronous phase; false when
    // the reference reads nothing callable.
    bool Press();
    DebugRef* ref;
    int32_t width, height;
};

class DBGSprite : public DBGControl {
public:
    DBGSprite(const char* n, DebugRef* s, DebugRef* f, int32_t w, int32_t h) : DBGControl(n, 0), spriteRef(s), frameRef(f), width(w), height(h) {}
    void Draw() override;
    void CopyToJSON(json_object* object) override;
    void PasteFromJSON(const char* key, json_object* value) override;
    DebugRef* spriteRef;
    DebugRef* frameRef;
    int32_t width, height;
};

class DBGSpriteButton : public DBGSprite {
public:
    DBGSpriteButton(const char* n, DebugRef* cb, DebugRef* s, DebugRef* f, int32_t w, int32_t h, int32_t px, int32_t py,
                    int32_t pw, int32_t ph, uint32_t bg, uint32_t tint)
        : DBGSprite(n, s, f, w, h), callback(cb), partX(px), partY(py), partW(pw), partH(ph), background(bg), tintColour(tint) {}
    void Draw() override;
    DebugRef* callback;
    int32_t partX, partY, partW, partH;
    uint32_t background, tintColour;
};

class DBGTextInput : public DBGRefControl {
public:
    DBGTextInput(const char* n, DebugRef* r, int32_t type);
    ~DBGTextInput() override;
    void Draw() override;
    // Converts the buffer by the value type and writes it.
    void Commit();
    char* buffer = nullptr;
    int32_t bufferSize = 1024;
    int32_t valueType = 1;  // 1 string, 2 integer, 3 real
};

class DBGCheckBox : public DBGRefControl {
public:
    DBGCheckBox(const char* n, DebugRef* r) : DBGRefControl(n, 0, r) {}
    void Draw() override;
    bool state = false;
};

class DBGColour : public DBGRefControl {
public:
    DBGColour(const char* n, DebugRef* r) : DBGRefControl(n, 0, r) {}
    void Draw() override;
    // The value written for edited channels (0..1) over the old colour.
    static int64_t Compose(const float rgb[3], int32_t old);
};

class DBGText : public DBGRefControl {
public:
    DBGText(const char* n, DebugRef* r) : DBGRefControl(n, 1, r) {}
    void Draw() override;
    // The text shown: the label, or the value's text form.
    char* Text() const;  // ZZStrDup'd
};

class DBGTextSeparator : public DBGText {
public:
    DBGTextSeparator(const char* n, DebugRef* r, float a) : DBGText(n, r), alignment(a) {}
    void Draw() override;
    float alignment;
};

// ---- creation ----
DBGView* Debug_AddView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DBGSection* Debug_AddSection(const char* name, bool open);
DBGControl* Debug_AddSlider(const char* label, int32_t ref, double minimum, double maximum, double step);
DBGControl* Debug_AddSliderInt(const char* label, int32_t ref, int32_t minimum, int32_t maximum, int32_t step);
DBGControl* Debug_AddDropDown(const char* label, int32_t ref, const char* spec);
DBGControl* Debug_AddDropDown(const char* label, int32_t ref, int32_t count, const char* const* labels, const RValue* values);
DBGControl* Debug_AddWatch(const char* label, int32_t ref);
DBGControl* Debug_AddSameLine();
DBGControl* Debug_AddButton(const char* label, int32_t ref, int32_t width, int32_t height);
DBGControl* Debug_AddSpriteButton(const char* label, int32_t callback, int32_t sprite, int32_t frame, int32_t width,
                                  int32_t height, int32_t partX, int32_t partY, int32_t partW, int32_t partH,
                                  uint32_t background, uint32_t tint);
DBGControl* Debug_AddTextInput(const char* label, int32_t ref, const char* type);
DBGControl* Debug_AddCheckBox(const char* label, int32_t ref);
DBGControl* Debug_AddColour(const char* label, int32_t ref);
DBGControl* Debug_AddText(const char* label, int32_t ref);
DBGControl* Debug_AddTextSeparator(const char* label, int32_t ref, int32_t alignmentKind);
DBGControl* Debug_AddSprite(const char* label, int32_t sprite, int32_t frame, int32_t width, int32_t height);

// ---- management ----
bool Debug_ViewExists(const void* view);
bool Debug_SectionExists(const void* section);
bool Debug_ControlExists(const void* control);
bool Debug_SetView(const void* view);
bool Debug_SetSection(const void* section);
bool Debug_DeleteView(const void* view);
bool Debug_DeleteSection(const void* section);
bool Debug_DeleteControl(const void* control);

// Destroys every view (run end).
void Debug_FreeViews();

// Queues a callable for the next frame's asynchronous phase; the runner installs it.
extern void (*g_pfnOverlayQueueCallback)(const RValue& callable);
