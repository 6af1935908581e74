/*
 * Turns touches on screen rectangles into keyboard and mouse button state. The keys live in one
 * table of kVirtualKeySlots entries, where zero flags mark a free slot and g_NumSoftwareKeys
 * limits how many slots are looked at. ProcessVirtualKeys maps live touches to GUI coordinates,
 * finds the keys under them and compares the result with the previous pass to produce presses and
 * releases. The table can also be written to and restored from a buffer, and
 * VirtualKeys_RenderQuads turns the shown keys into triangles. VirtualKeys_Init must have run
 * before keys can be allocated.
 */
#include "platform/virtual_keys.h"

#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/save_records.h"
#include "platform/game_view.h"
#include "platform/input_state.h"

#include <bitset>
#include <cstring>

VirtualKey* g_pVirtualKeys = nullptr;
int32_t g_NumSoftwareKeys = 0;

namespace {

// Which slots were touched at the last pass, one bit per slot; presses and releases come from the
// difference.
std::bitset<kVirtualKeySlots> g_LastVirtualKeys;

// Right and bottom are exclusive: a key from x 10 to right 20 covers 10 to 19, so two adjoining
// keys never share a pixel.
bool Contains(const VirtualKey& k, int32_t x, int32_t y) {
    return k.x <= x && x < k.right && k.y <= y && y < k.bottom;
}

// Truncates toward zero, so -0.5 becomes 0 and still touches a key that begins at 0.
int32_t TruncGui(float v) { return static_cast<int32_t>(v); }

// The table must exist already. Clearing wipes the indices too, so they are written again.
void ZeroTable() {
    std::memset(g_pVirtualKeys, 0, sizeof(VirtualKey) * kVirtualKeySlots);
    for (int i = 0; i < kVirtualKeySlots; ++i) g_pVirtualKeys[i].index = static_cast<int16_t>(i);
}

}  // namespace

void VirtualKeys_Init() {
    // A second call keeps the memory and only clears the contents.
    if (g_pVirtualKeys == nullptr)
        g_pVirtualKeys = static_cast<VirtualKey*>(VQ_REALLOC(nullptr, sizeof(VirtualKey) * kVirtualKeySlots, true));
    ZeroTable();
    g_NumSoftwareKeys = kVirtualKeySlots;
    g_LastVirtualKeys.reset();
}

void VirtualKeys_Quit() {
    if (g_pVirtualKeys != nullptr) MemoryManager::Free(g_pVirtualKeys);
    g_pVirtualKeys = nullptr;
    g_NumSoftwareKeys = 0;
    g_LastVirtualKeys.reset();
}

// The slot is not reserved by this call: it counts as free until the caller sets its flags, and a
// second call before that returns the same one. The result is null when the table is full or
// missing.
VirtualKey* AllocateVirtualKey() {
    if (g_pVirtualKeys == nullptr) return nullptr;
    for (int i = 0; i < g_NumSoftwareKeys; ++i)
        if (g_pVirtualKeys[i].flags == 0) return &g_pVirtualKeys[i];
    return nullptr;
}

void FreeVirtualKey(int slot) {
    if (g_pVirtualKeys == nullptr || slot < 0 || slot >= g_NumSoftwareKeys) return;
    // Only the flags mark a slot as free; the other fields keep their old values until the slot is
    // filled again.
    g_pVirtualKeys[slot].flags = 0;
}

void DeleteAllVirtualKeys() {
    if (g_pVirtualKeys == nullptr) return;
    for (int i = 0; i < g_NumSoftwareKeys; ++i) g_pVirtualKeys[i].flags = 0;
}

// The order and width of the fields must match VirtualKeys_DeSerialise. Without a table a count of
// 0 is written, which reads back as valid.
void VirtualKeys_Serialise(IBuffer* buffer) {
    SaveRecordWriter w{buffer};
    w.S32(kVirtualKeysFormat);
    const int32_t n = g_pVirtualKeys != nullptr ? g_NumSoftwareKeys : 0;
    w.S32(n);
    for (int i = 0; i < n; ++i) {
        const VirtualKey& k = g_pVirtualKeys[i];
        w.Num(eBuffer_S16, k.flags);
        w.Num(eBuffer_S16, k.index);
        for (int32_t v : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.keyCode,
                          k.mouseButton})
            w.S32(v);
    }
}

bool VirtualKeys_DeSerialise(IBuffer* buffer) {
    SaveRecordReader r{buffer};
    if (r.S32() != kVirtualKeysFormat || !r.ok) return false;
    const int32_t n = r.S32();
    // The table has 128 slots: a larger (or negative) count is refused rather
    // than written past its end.
    if (!r.ok || n < 0 || n > kVirtualKeySlots) return false;
    // Records are read into a local copy first, so a buffer that ends early leaves the live table
    // untouched.
    VirtualKey staged[kVirtualKeySlots];
    for (int i = 0; i < n; ++i) {
        VirtualKey& k = staged[i];
        // Flags are stored as signed 16 bits: 0x8000 is read as -32768, and the two casts restore
        // the bit pattern.
        k.flags = static_cast<uint16_t>(static_cast<int16_t>(r.Num(eBuffer_S16)));
        k.index = static_cast<int16_t>(r.Num(eBuffer_S16));
        int32_t* fields[10] = {&k.x,     &k.y,           &k.right,       &k.bottom,  &k.width,
                               &k.height, &k.reserved[0], &k.reserved[1], &k.keyCode, &k.mouseButton};
        for (int32_t* f : fields) *f = r.S32();
        if (!r.ok) return false;
    }
    // Must come before the count is stored, because VirtualKeys_Init sets it to the full table
    // size.
    if (g_pVirtualKeys == nullptr) VirtualKeys_Init();
    if (n > 0) std::memcpy(g_pVirtualKeys, staged, sizeof(VirtualKey) * static_cast<size_t>(n));
    g_NumSoftwareKeys = n;
    return true;
}

void ProcessVirtualKeys() {
    if (g_pVirtualKeys == nullptr) return;
    std::bitset<kVirtualKeySlots> down;
    for (InputEventEntry& e : g_InputEvents) {
        if ((e.flags & kTouchLive) == 0) continue;
        const float wx = static_cast<float>(e.x), wy = static_cast<float>(e.y);
        const int32_t gx = TruncGui(mouse_x_to_gui(wx, wy)), gy = TruncGui(mouse_y_to_gui(wx, wy));
        for (int i = 0; i < g_NumSoftwareKeys; ++i) {
            const VirtualKey& k = g_pVirtualKeys[i];
            // The search does not stop at the first hit, so one touch presses all the overlapping
            // keys beneath it.
            if ((k.flags & kVirtualKeyInUse) != 0 && Contains(k, gx, gy)) down.set(static_cast<size_t>(i));
        }
        // Uses up the entry through the reference, even when it hit no key, so the next pass does
        // not see the same touch again.
        e.flags = 0;
    }
    for (int i = 0; i < g_NumSoftwareKeys; ++i) {
        const VirtualKey& k = g_pVirtualKeys[i];
        if ((k.flags & kVirtualKeyInUse) == 0) continue;
        const bool isDown = down.test(static_cast<size_t>(i));
        const bool changed = isDown != g_LastVirtualKeys.test(static_cast<size_t>(i));
        if (k.keyCode != 0) {
            // A key code takes precedence: with one set, even one out of range, the mouse button
            // is not considered.
            if (k.keyCode < 1 || k.keyCode >= kInputKeys) continue;
            if (isDown) {
                _IO_KeyDown[k.keyCode] = 1;
                if (changed) _IO_KeyPressed[k.keyCode] = 1;
            } else if (changed) {
                _IO_KeyDown[k.keyCode] = 0;
                _IO_KeyReleased[k.keyCode] = 1;
            }
        } else if (k.mouseButton >= 1 && k.mouseButton <= kInputButtons) {
            // Buttons count from 1 and the arrays from 0.
            const int b = k.mouseButton - 1;
            if (isDown && changed) _IO_ButtonPressed[b] = 1;
            if (!isDown && changed) _IO_ButtonReleased[b] = 1;
            if (isDown) _IO_ButtonDown[b] = 1;
        }
    }
    // Replaced after the loop, which still needs the previous pass for its comparison.
    g_LastVirtualKeys = down;
}

std::vector<VirtualKeyVertex> VirtualKeys_RenderQuads(int32_t guiWidth, int32_t guiHeight, int32_t deviceWidth,
                                                      int32_t deviceHeight, int32_t offX, int32_t offY) {
    std::vector<VirtualKeyVertex> out;
    if (g_pVirtualKeys == nullptr) return out;
    // A GUI size of -1 means the device size. With GUI width 400, device width 1000 and offset
    // 100, the drawable width is 800 and x 100 lands at 100 / 400 * 800 + 100 = 300.
    const float gw = static_cast<float>(guiWidth == -1 ? deviceWidth : guiWidth);
    const float gh = static_cast<float>(guiHeight == -1 ? deviceHeight : guiHeight);
    const float sw = static_cast<float>(deviceWidth - 2 * offX), sh = static_cast<float>(deviceHeight - 2 * offY);
    for (int i = 0; i < g_NumSoftwareKeys; ++i) {
        const VirtualKey& k = g_pVirtualKeys[i];
        if ((k.flags & kVirtualKeyShown) == 0) continue;
        const float left = static_cast<float>(k.x) / gw * sw + static_cast<float>(offX);
        const float right = static_cast<float>(k.right) / gw * sw + static_cast<float>(offX);
        const float top = static_cast<float>(k.y) / gh * sh + static_cast<float>(offY);
        const float bottom = static_cast<float>(k.bottom) / gh * sh + static_cast<float>(offY);
        // Two triangles that share the diagonal from top left to bottom right, six vertices per
        // key.
        out.insert(out.end(), {{left, top}, {right, top}, {right, bottom}, {right, bottom}, {left, bottom}, {left, top}});
    }
    return out;
}
