/*
 * Turns pointer, wheel and key input into the state the runtime reads. A press takes a free record
 * in g_Touches and, unless it is a secondary press, tries to claim a slot in g_pMouseTouch; the
 * slot number is the mouse device whose position and raw buttons it drives. An ended pointer is
 * only marked, and UpdateIOEvents later frees its slot and record, so records run out if that
 * update stops running. Keys bypass the records and go through the translation table to
 * registerRunnerKeyEvent.
 */
#include "platform/game_view.h"

#include "platform/input_state.h"

#include <cstring>

TouchRecord g_Touches[kTouchRecords];
TouchRecord* g_pMouseTouch[10];
InputEventEntry g_InputEvents[kInputEventEntries];
int32_t g_InputEventCount = 0;
float g_Scale = 1.0f;
void (*g_pApplyCursor)(int32_t cursor) = nullptr;

namespace {

bool s_visible = true;

// A tap carries pointer id 0, so its flag bit is what keeps its record from looking free.
bool IsFree(const TouchRecord& r) { return (r.flags & kTouchTap) == 0 && r.touch == 0; }

TouchRecord* FirstFree() {
    for (TouchRecord& r : g_Touches)
        if (IsFree(r)) return &r;
    return nullptr;
}

int ClaimDevice(TouchRecord* record) {
    for (int d = 0; d < kInputDevices; ++d) {
        if (g_pMouseTouch[d] == nullptr) {
            g_pMouseTouch[d] = record;
            return d;
        }
    }
    return -1;
}

int DeviceOf(const TouchRecord* record) {
    for (int d = 0; d < kInputDevices; ++d)
        if (g_pMouseTouch[d] == record) return d;
    return -1;
}

void FreeDevice(int d) {
    g_pMouseTouch[d] = nullptr;
    g_DoMouseButton[d] &= ~kRawButtons;
}

// At scale 2, 10.7 points gives 20 here, while the press handlers scale before truncating and get
// 21.
int32_t ToPixels(double points) {
    // Truncated to whole points, then scaled in single precision.
    return static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(points)) * g_Scale);
}

void Report(const TouchRecord& r, int device) {
    // Each record reports at most once per update, so 64 records cannot fill the 128 entries.
    if (g_InputEventCount >= kInputEventEntries) return;
    InputEventEntry& e = g_InputEvents[g_InputEventCount++];
    e.flags = r.flags;
    e.x = ToPixels(r.x);
    e.y = ToPixels(r.y);
    e.device = device;
}

}  // namespace

void updateMousePos(int device, int32_t x, int32_t y) {
    if (device < 0 || device >= kInputDevices) return;
    g_MousePosX[device] = x;
    g_MousePosY[device] = y;
    if (device == 0) {
        g_MouseX = x;
        g_MouseY = y;
    }
}

void GameView_TouchBegan(int64_t touch, double x, double y, int32_t mask) {
    TouchRecord* r = FirstFree();
    if (r == nullptr) return;
    // A secondary press claims no slot: it acts on device 0 directly, its position is not stored,
    // and UpdateIOEvents makes no entry for it. A mask of 3 stores 2, because bit 0 is masked off.
    if (mask >= 2) {
        r->flags = 0;
        r->buttons = mask & 0x1E;
        r->touch = touch;
        r->ended = false;
        // Buttons already held on the device win; the new press does not add to them.
        if ((g_DoMouseButton[0] & kRawButtons) == 0) {
            g_DoMouseButton[0] |= r->buttons;
            g_DoMouseButton[0] &= ~kRawTouch;
        }
        return;
    }
    r->flags = kTouchLive | 0x3;
    r->touch = touch;
    r->ended = false;
    r->x = x;
    r->y = y;
    r->buttons = 0;
    const int d = ClaimDevice(r);
    // The record stays in use without a device and is reported with device -1.
    if (d < 0) return;
    if ((g_DoMouseButton[d] & kRawButtons) == 0) g_DoMouseButton[d] |= 1 | kRawTouch;
    updateMousePos(d, static_cast<int32_t>(x * static_cast<double>(g_Scale)),
                   static_cast<int32_t>(y * static_cast<double>(g_Scale)));
}

void GameView_TouchMoved(int64_t touch, double x, double y) {
    for (int d = 0; d < kInputDevices; ++d) {
        TouchRecord* r = g_pMouseTouch[d];
        if (r == nullptr || r->touch != touch) continue;
        r->x = x;
        r->y = y;
        updateMousePos(d, ToPixels(x), ToPixels(y));
    }
}

void GameView_TouchEnded(int64_t touch) {
    // Id 0 marks free records and taps, which must not be flagged as ended.
    for (TouchRecord& r : g_Touches)
        if (r.touch == touch && touch != 0) r.ended = true;
}

void GameView_RecordTap(double x, double y) {
    for (const TouchRecord& r : g_Touches)
        if (!IsFree(r)) return;
    TouchRecord* r = &g_Touches[0];
    r->flags = kTouchLive | 0x7;
    r->x = x;
    r->y = y;
    r->touch = 0;
    r->ended = false;
    r->buttons = 0;
    const int d = ClaimDevice(r);
    if (d < 0) return;
    g_DoMouseButton[d] |= 1 | kRawTouch;
    updateMousePos(d, static_cast<int32_t>(x * static_cast<double>(g_Scale)),
                   static_cast<int32_t>(y * static_cast<double>(g_Scale)));
}

void GameView_Hover(double x, double y) {
    updateMousePos(0, static_cast<int32_t>(x * static_cast<double>(g_Scale)),
                   static_cast<int32_t>(y * static_cast<double>(g_Scale)));
}

void GameView_Wheel(float amount) { l_IO_WheelDelta += amount; }

// Ages the records by one frame. A tap is reported by the first update that sees it and released
// by the next, so a button it holds stays down between the two. A touch is reported on each update
// until it is marked ended, and then gives up its device without a further entry.
void UpdateIOEvents() {
    g_InputEventCount = 0;
    for (TouchRecord& r : g_Touches) {
        if ((r.flags & kTouchTap) != 0) {
            if ((r.flags & kTouchUnreported) != 0) {
                r.flags &= ~kTouchUnreported;
                Report(r, DeviceOf(&r));
            } else {
                const int d = DeviceOf(&r);
                if (d >= 0) FreeDevice(d);
                r.flags = 0;
            }
            continue;
        }
        if (r.touch == 0) continue;
        if (r.buttons != 0) {
            if (r.ended) {
                // The press holds no slot for FreeDevice to clear, so device 0 is released here.
                g_DoMouseButton[0] &= ~kRawButtons;
                r.buttons = 0;
                r.touch = 0;
                r.ended = false;
            }
            continue;
        }
        const int d = DeviceOf(&r);
        if (r.ended) {
            if (d >= 0) FreeDevice(d);
            r.touch = 0;
            r.ended = false;
        } else {
            Report(r, d);
        }
        r.flags &= ~kTouchUnreported;
    }
}

// Maps contiguous usage ranges by offset and the rest case by case: usage 4 becomes 65 and 29
// becomes 90. Where c is not assigned, the typed character is kept. On false the outputs are not
// written.
bool TranslateKeyPress(int32_t* key, uint32_t* ch, int32_t usage, uint32_t typed) {
    int32_t k = -1;
    uint32_t c = typed;
    if (usage >= 4 && usage <= 29) {
        k = 65 + (usage - 4);
    } else if (usage >= 30 && usage <= 38) {
        k = 49 + (usage - 30);
    } else if (usage == 39) {
        // Usage order puts 0 after 9, so it needs its own branch: 30 to 38 give 49 to 57, and 39
        // gives 48.
        k = 48;
    } else if (usage >= 58 && usage <= 69) {
        k = 112 + (usage - 58), c = 0;
    } else if (usage >= 89 && usage <= 97) {
        // The character comes from the usage, so keypad digits 1 to 9 yield it even when typed is
        // 0.
        k = 97 + (usage - 89), c = static_cast<uint32_t>('1' + (usage - 89));
    } else {
        switch (usage) {
            case 40: case 158: k = 13, c = 0; break;
            case 41: k = 27, c = 0; break;
            case 42: k = 8, c = 0; break;
            case 43: k = 9, c = 9; break;
            case 44: k = 32; break;
            case 49: case 100: k = 220; break;
            case 51: k = 186; break;
            case 52: k = 192; break;
            case 54: k = 188; break;
            case 55: k = 190; break;
            case 56: k = 191; break;
            case 73: k = 45, c = 0; break;
            case 74: k = 36, c = 0; break;
            case 75: k = 33, c = 0; break;
            case 76: k = 46, c = 0; break;
            case 77: k = 35, c = 0; break;
            case 78: k = 34, c = 0; break;
            case 79: k = 39, c = 0; break;
            case 80: k = 37, c = 0; break;
            case 81: k = 40, c = 0; break;
            case 82: k = 38, c = 0; break;
            case 84: k = 111; break;
            case 85: k = 106; break;
            case 86: k = 109; break;
            case 87: k = 107; break;
            case 99: k = 110; break;
            case 88: k = 13, c = 13; break;
            case 98: k = 96, c = '0'; break;
            case 224: k = 162, c = 0; break;
            case 225: k = 160, c = 0; break;
            case 226: k = 164, c = 0; break;
            case 228: k = 163, c = 0; break;
            case 229: k = 161, c = 0; break;
            case 230: k = 165, c = 0; break;
            default:
                // Any other key is passed on only with the character it types.
                if (typed == 0) return false;
                k = 0;
                break;
        }
    }
    *key = k;
    *ch = c;
    return true;
}

void GameView_KeyPress(int32_t usage, uint32_t typed, bool down) {
    int32_t key;
    uint32_t ch;
    if (!TranslateKeyPress(&key, &ch, usage, typed)) return;
    registerRunnerKeyEvent(down ? 0 : 1, key, static_cast<int>(ch));
}

bool GameView_IsVisible() { return s_visible; }
void GameView_SetVisible(bool visible) { s_visible = visible; }

void GR_Window_Set_Cursor(int32_t cursor) {
    if (g_pApplyCursor != nullptr) g_pApplyCursor(cursor);
}

void GameView_Reset() {
    std::memset(g_Touches, 0, sizeof(g_Touches));
    // Slots point into g_Touches and go together with the records; a leftover one would keep its
    // device claimed.
    for (TouchRecord*& slot : g_pMouseTouch) slot = nullptr;
    std::memset(g_InputEvents, 0, sizeof(g_InputEvents));
    g_InputEventCount = 0;
    s_visible = true;
}
