// Where the connected controllers come from: the device layer behind the
// gamepads (SDL's game controllers unless another source is installed; tests
// install their own). The gamepads ask it for the list of connected controllers
// once per input update and read each controller's elements through it; which
// pad a controller takes, its events, thresholds and dead zones are the
// gamepads' own.
#pragma once

#include <cstdint>
#include <string>

// What a controller offers: no known layout, face buttons, shoulders and d-pad
// only, or all of those with sticks and triggers.
enum class ControllerProfile : int32_t { None = 0, Standard = 1, Extended = 2 };

// Element values in the layout of g_ButtonStates (gamepad.h): analogue values
// from 0 to 1, "pressed" entries 0 or 1.
constexpr int kControllerButtonValues = 26;
constexpr int kControllerStandardValues = 21;
constexpr int kControllerAxisValues = 4;

class GamepadControllerSource {
public:
    virtual ~GamepadControllerSource() = default;
    // Brings the device layer up with the pads and takes it down with them.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Once per input update, before the list is read: takes in controllers
    // that arrived or left and their current element values.
    virtual void Poll() = 0;
    // The connected controllers, in the order in which they appeared.
    virtual int Count() = 0;
    // A key for controller i, unique to it while it stays connected; never 0.
    virtual uint64_t Key(int i) = 0;
    virtual ControllerProfile Profile(int i) = 0;
    // The controller's product name; empty when the device gives none.
    virtual std::string ProductCategory(int i) = 0;
    // The pause handler: called with the player index when the controller's
    // pause (start) button goes down.
    virtual bool HasPauseHandler(int i) = 0;
    virtual void SetPauseHandler(int i, int32_t playerIndex, void (*handler)(int32_t playerIndex)) = 0;
    virtual int32_t PlayerIndex(int i) = 0;
    // Extended profile: every entry of the button layout (entry 6 is the menu
    // button) and the four stick axes, y growing downwards.
    virtual void ReadExtended(int i, float buttons[kControllerButtonValues], float axes[kControllerAxisValues]) = 0;
    // Standard profile: entries 0 to 20 of the button layout; entry 6 is left to
    // the caller (the pause value).
    virtual void ReadStandard(int i, float buttons[kControllerStandardValues]) = 0;
    // A mapping line for this system that joined the database while open.
    virtual void AddMapping(const char* line) = 0;
};

// The source in use: SDL's unless another was installed.
GamepadControllerSource& Gamepad_Source();
// Installs a source (null: SDL's again); returns the previous one (null when
// SDL's was in use).
GamepadControllerSource* SetGamepadControllerSource(GamepadControllerSource* source);
// SDL's source (platform/sdl/sdl_gamepads.cpp).
GamepadControllerSource* MakeSdlGamepadSource();
