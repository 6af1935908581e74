// The game view: the one full-screen view of the game. Pointer presses and
// fingers become touch records that drive up to ten mouse devices, keyboard
// presses become key events (by their USB usage), and each display frame copies
// the live touches into the input-event list before the runtime frame runs.
// The shell (platform/sdl) calls in here from its events; nothing here knows
// the windowing library.
#pragma once

#include <cstdint>

constexpr int kTouchRecords = 64;
constexpr int kInputEventEntries = 128;

// Flag bits of a touch record.
constexpr int32_t kTouchLive = static_cast<int32_t>(0x80000000u);  // live for the virtual keys
constexpr int32_t kTouchUnreported = 0x1;
constexpr int32_t kTouchTap = 0x4;

struct TouchRecord {
    int32_t flags;
    double x, y;        // position in the view, in points
    int64_t touch;      // the platform's pointer id, 0 for none
    bool ended;         // the platform saw the pointer end or cancel
    int32_t buttons;    // secondary buttons of a pointer press (bits 1-4)
};
extern TouchRecord g_Touches[kTouchRecords];
// Slot d names the record that drives mouse device d.
extern TouchRecord* g_pMouseTouch[10];

struct InputEventEntry {
    int32_t flags;
    int32_t x, y;      // pixels
    int32_t unused;
    int32_t device;    // -1 when the record drives no device
};
extern InputEventEntry g_InputEvents[kInputEventEntries];
// Entries written by the last UpdateIOEvents.
extern int32_t g_InputEventCount;

// Points to pixels.
extern float g_Scale;

// ---- pointer and key intake ----
// A pointer went down: mask is the pointer's button set (bit 0 primary, bits 1-4
// further buttons). A mask of 2 or more is a press with secondary buttons.
void GameView_TouchBegan(int64_t touch, double x, double y, int32_t mask);
void GameView_TouchMoved(int64_t touch, double x, double y);
// The pointer ended or was cancelled; the next frame lets its record go.
void GameView_TouchEnded(int64_t touch);
// A recognised tap at a point (only while no record is in use).
void GameView_RecordTap(double x, double y);
// Device position in pixels; device 0 also in g_MouseX / g_MouseY.
void updateMousePos(int device, int32_t x, int32_t y);
// The pointer moved with no button held (hover): device 0 follows it.
void GameView_Hover(double x, double y);
// Wheel movement, positive up.
void GameView_Wheel(float amount);
// The per-frame touch update; run at the start of every frame.
void UpdateIOEvents();

// The key table: the key code and character of a key by its USB usage and the
// first character it types (0 for none). False when the key is not translated.
bool TranslateKeyPress(int32_t* key, uint32_t* ch, int32_t usage, uint32_t typed);
// A key press began (down) or ended; queued as a key event when translated.
void GameView_KeyPress(int32_t usage, uint32_t typed, bool down);

// ---- visibility and the cursor ----
// The view is shown (not minimised or hidden); the mouse pass runs only then.
bool GameView_IsVisible();
void GameView_SetVisible(bool visible);
// The cursor: 0 shown, -1 hidden. The shell installs the call that applies it.
void GR_Window_Set_Cursor(int32_t cursor);
extern void (*g_pApplyCursor)(int32_t cursor);

// Forgets every touch record and slot (start-up and tests).
void GameView_Reset();
