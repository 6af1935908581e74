// Keyboard and mouse events: once per game step, after the input step has
// settled the input state, the keyboard pass raises keyboard (5), key press (9)
// and key release (10) events and the mouse pass raises mouse events (6),
// hit-tested through the views.
#pragma once

#include <cstdint>

// The keyboard pass; nothing while the debug overlay has the keyboard.
void HandleKeyboard();
// Raise keyboard, key press or key release with the subtype on every eligible
// instance of every object that has it.
void HandleKey(int32_t key);
void HandleKeyPress(int32_t key);
void HandleKeyRelease(int32_t key);

// The mouse pass; nothing while the game view is hidden or the pointer is over
// the debug overlay.
void HandleMouse();
// Mouse event subtype on the eligible instances whose shape holds the pointer.
void HandleButton(int32_t subtype);
// Mouse event subtype on every eligible instance, with no hit test.
void HandleMouseGlobal(int32_t subtype);
// Mouse enter and leave.
void HandleEnter();

// Makes a room point relative to the view under device 0's pointer.
void GetViewDimensions(float& x, float& y);
// Ids of the eligible instances that have the event and hold the window point.
// With append the array and count are kept and an id is not added twice;
// otherwise the old array (memory manager) is freed first.
void GetInstanceListWithEventType(int type, int subtype, float x, float y, int** ids, int* count, bool append);

// Instance flag bits the point tests read: an instance on a layer that is not a
// room layer tests its point relative to the view; one on a GUI layer tests it
// in GUI coordinates. The mask excludes an instance from every pass.
constexpr uint32_t kInputViewRelativeFlag = 0x2000000;
constexpr uint32_t kInputGuiSpaceFlag = 0x4000000;
constexpr uint32_t kInputExcludeMask = 0x100003;
