// The gamepads that scripts query: five pads, pad 0 fed by the arcade
// controller's keys and pads 1 to 4 by the connected controllers, each with its
// button and axis values of this update and the one before, a press threshold,
// an axis dead zone, a description and an optional mapping; the translation of
// the engine's button and axis codes into each pad's elements; the connection
// events.
#pragma once

#include "core/value.h"
#include "platform/gamepad_mapping.h"

#include <cstdint>
#include <string>
#include <vector>

// The engine's element codes: buttons 32769 to 32784, axes 32785 to 32788.
constexpr int32_t kGamepadFirstButton = 32769;
constexpr int32_t kGamepadFirstAxis = 32785;
// Bits of a raw element index: an axis read as a button (or a button read as an
// axis), the negative half of that axis, the axis value negated.
constexpr int32_t kGamepadOtherKind = 0x1000;
constexpr int32_t kGamepadNegativeHalf = 0x2000;
constexpr int32_t kGamepadNegated = 0x8000;

struct VQGamePadOption {
    std::string name;
    RValue value{};
    bool changed = false;
};

class VQGamePad {
public:
    VQGamePad(int32_t buttonCount, int32_t axisCount);
    ~VQGamePad();
    VQGamePad(const VQGamePad&) = delete;
    VQGamePad& operator=(const VQGamePad&) = delete;

    static void SetGamePadCount(int32_t n);

    // Posts "gamepad discovered" or "gamepad lost" when the flag changes and
    // clears the pad whenever it is left not connected.
    void SetConnected(bool connected);
    void SetDeviceId(const char* text);
    void UpdateCounts(int32_t buttons, int32_t axes);
    void Clear();
    // The current values become the previous ones; the given ones (either may
    // be null) become current.
    void Update(const float* buttons, const float* axes);

    int32_t ButtonCount() const { return m_connected ? m_buttonCount : 0; }
    int32_t AxisCount() const { return m_connected ? m_axisCount : 0; }
    int32_t HatCount() const { return m_connected ? m_hatCount : 0; }
    bool ButtonDown(int32_t index) const;
    bool ButtonPressed(int32_t index) const;
    bool ButtonReleased(int32_t index) const;
    float ButtonValue(int32_t index) const;
    float AxisValue(int32_t index) const;
    int32_t HatValue(int32_t index) const;

    void SetMotorSpeeds(float left, float right);
    void SetColour(int32_t index, int32_t colour);
    VQGamePadOption* GetOption(const char* name);
    bool SetOption(const char* name, const RValue& value);

    void AddMapping(const char* text);
    void RemoveMapping();
    // The mapping written out, or empty with hasMapping false.
    std::string GetMappingString(bool* hasMapping) const;
    // The GUID, or null when the pad has none.
    const char* GetGuid() const { return m_guid.empty() ? nullptr : m_guid.c_str(); }

    bool m_connected = false;
    uint64_t m_controller = 0;  // the source's key of the controller feeding the pad; 0 none
    float m_buttonThreshold = 0.5f;
    float m_axisDeadzone = 0.0f;
    float m_motorLeft = 0.0f, m_motorRight = 0.0f;
    char m_description[512] = {};
    std::vector<VQGamePadOption> m_options;
    SGamepadMapping* m_mapping = nullptr;

    static VQGamePad** ms_ppGamePads;
    static int32_t msGamePadCount;

private:
    // Both halves of reading an element as a button: current and previous.
    bool ButtonPair(int32_t index, float* current, float* previous) const;
    void FreeMapping();

    int32_t m_buttonCount = 0, m_axisCount = 0, m_hatCount = 0;
    std::vector<float> m_buttonsPrev, m_buttons;
    std::vector<float> m_axes, m_axesPrev;
    std::vector<int32_t> m_hats, m_hatsPrev;
    std::string m_guid;
};

// The pad of an index, or null when the index is outside the pad table.
VQGamePad* Gamepad_Get(int32_t index);

// ---- the platform's feed ----
extern float iCadeButtonStates[8];
extern float iCadeAxisStates[2];
extern float g_ButtonStates[26];
extern float g_AxisStates[4];
extern int32_t g_PadType[4];
extern uint8_t g_PausePressed[4];

void GamepadInitM();
void GamepadUpdateM();
void GamepadQuitM();
bool GamepadSupportedM();
void GamepadReportFailureM();
void GamePadRestart();
void iCadeSetButtonState(int32_t stateBit, bool pressed);
int32_t TranslateGamepadButtonM(int32_t pad, int32_t code);
int32_t TranslateGamepadAxisM(int32_t pad, int32_t code);
void UpdateIOSControllers();
int32_t TranslateIOSGamepadButton(int32_t pad, int32_t code);
int32_t TranslateIOSGamepadAxis(int32_t pad, int32_t code);

// Adds the mappings of a game file (the save area's when it exists there, else
// the bundle's, through the confined resolver) to the database; 0 for a file
// that is in neither or a name that is refused.
int32_t Gamepad_AddMappingsFromFile(const char* name);
// Start-up loading of the mapping database: "gamecontrollerdb.txt" from the
// save area, else the bundle, then "SDL_GAMECONTROLLERCONFIG". The registration
// of the built-ins runs it once per process.
void Gamepad_LoadStartupMappings();
// Puts every gamepad global back to its start (end of a run, tests); the
// mapping database stays.
void Gamepad_Reset();
