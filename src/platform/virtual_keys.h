// On-screen virtual keys: up to 128 rectangles in GUI coordinates that turn the
// touches of the game view into key presses (or presses of a mouse button of
// device 0). Scripts make, show, hide and delete them; the input update tests
// them against the touches; the frame draws the shown ones as white rectangles;
// a saved game state carries the table.
#pragma once

#include <cstdint>
#include <vector>

class IBuffer;

constexpr int32_t kVirtualKeySlots = 128;
constexpr uint16_t kVirtualKeyInUse = 1;
constexpr uint16_t kVirtualKeyShown = 2;
// The first word of the table's block in a saved game state.
constexpr int32_t kVirtualKeysFormat = 854;

struct VirtualKey {
    uint16_t flags;  // 0 free; in use, shown
    int16_t index;   // the slot's own number
    int32_t x, y, right, bottom, width, height;
    int32_t reserved[2];
    int32_t keyCode;      // 1..255, or 0 for a mouse-button key
    int32_t mouseButton;  // 1..5 of device 0 for a key with key code 0
};

extern VirtualKey* g_pVirtualKeys;
extern int32_t g_NumSoftwareKeys;

// Makes the table (zeroed, each slot's index its number) when there is none.
void VirtualKeys_Init();
// Frees the table.
void VirtualKeys_Quit();
// The first free slot, or null when every slot is in use.
VirtualKey* AllocateVirtualKey();
// Frees a slot; one outside the table is ignored.
void FreeVirtualKey(int slot);
// Frees every slot (the end of a room).
void DeleteAllVirtualKeys();

// The table's part of a saved game state.
void VirtualKeys_Serialise(IBuffer* buffer);
// Reads the block over the table. False, with the table unchanged, when the
// block does not start with 854, names more records than the table's 128 slots
// (or a negative count), or ends before its records do.
bool VirtualKeys_DeSerialise(IBuffer* buffer);

// The virtual-key pass of the input update: touches reported this frame press
// the keys under them; keys no longer touched are released.
void ProcessVirtualKeys();

// The rectangles of the shown keys in drawing-surface pixels, six vertices
// (two triangles) each, in slot order. GUI sizes of -1 stand for the surface's.
struct VirtualKeyVertex {
    float x, y;
};
std::vector<VirtualKeyVertex> VirtualKeys_RenderQuads(int32_t guiWidth, int32_t guiHeight, int32_t deviceWidth,
                                                      int32_t deviceHeight, int32_t offX, int32_t offY);
