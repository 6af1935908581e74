/*
 * Keeps a table of five pads: pad 0 is fed from the iCade state arrays, pads 1 to 4 from the
 * controllers of the current source. GamepadInitM builds the table, opens the source and hands it
 * the known mappings. Each GamepadUpdateM then shifts a fed pad's values into its previous set
 * before storing new ones, and the pressed and released tests compare the two sets. Button and
 * axis codes go through the Translate functions first, since their meaning depends on the pad and
 * on the type last recorded in g_PadType. GamepadQuitM tears the table down and closes the source.
 */
#include "platform/gamepad.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "platform/gamepad_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

VQGamePad** VQGamePad::ms_ppGamePads = nullptr;
int32_t VQGamePad::msGamePadCount = 0;

float iCadeButtonStates[8] = {};
float iCadeAxisStates[2] = {};
float g_ButtonStates[26] = {};
float g_AxisStates[4] = {};
int32_t g_PadType[4] = {};
uint8_t g_PausePressed[4] = {};

namespace {

// The system event type of connection events.
constexpr int32_t kSystemEvent = 75;
constexpr int32_t kPadCount = 5;
constexpr int32_t kFirstControllerPad = 1;
constexpr int32_t kLastControllerPad = 4;

bool s_sourceOpen = false;

void PostConnectionEvent(const VQGamePad* pad, bool connected) {
    int32_t index = -1;
    for (int32_t i = 0; i < VQGamePad::msGamePadCount; ++i)
        if (VQGamePad::ms_ppGamePads[i] == pad) index = i;
    const int32_t map = CreateDsMap(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                                    "pad_index", static_cast<double>(index), nullptr);
    CreateAsynEventWithDSMap(map, kSystemEvent);
}

// The half of an axis value that an axis read as a button sees.
float HalfValue(float v, bool negative, float deadzone) {
    // With a deadzone of 0.2, an axis at -0.5 reads as 0.5 on its negative half and one at -0.1
    // reads as 0.
    if (negative) return v < -deadzone ? std::fabs(v) : 0.0f;
    return v > -deadzone ? v : 0.0f;
}

float Clamp01(float v) {
    // Written as a negated test so that NaN also becomes 0.
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

void ForwardMapping(const SGamepadMapping& mapping) {
    // Mappings added while the source is closed are not lost: GamepadInitM forwards the database's
    // entries after opening it.
    if (s_sourceOpen && GamepadMapping_ForThisSystem(mapping)) Gamepad_Source().AddMapping(mapping.source.c_str());
}

// Mappings that join the database while the pads are up reach the device layer.
struct InstallMappingForwarding {
    InstallMappingForwarding() { g_pfnGamepadMappingAdded = &ForwardMapping; }
} s_installMappingForwarding;

void PauseHandler(int32_t player) {
    if (player >= 0 && player < 4) g_PausePressed[player] = 1;
}

// With an empty table this is -1, so loops from the first controller pad do not run.
int32_t LastControllerPad() { return std::min(kLastControllerPad, VQGamePad::msGamePadCount - 1); }

}  // namespace

// ---- VQGamePad ----

VQGamePad::VQGamePad(int32_t buttonCount, int32_t axisCount)
    : m_buttonCount(std::max(buttonCount, 0)), m_axisCount(std::max(axisCount, 0)) {
    m_buttonsPrev.assign(static_cast<size_t>(m_buttonCount), 0.0f);
    m_buttons.assign(static_cast<size_t>(m_buttonCount), 0.0f);
    m_axes.assign(static_cast<size_t>(m_axisCount), 0.0f);
    m_axesPrev.assign(static_cast<size_t>(m_axisCount), 0.0f);
    Clear();
}

VQGamePad::~VQGamePad() {
    FreeMapping();
    for (VQGamePadOption& o : m_options) FREE_RValue(&o.value);
}

// Reallocates the pointer table, not the pads: pads below the new count keep their addresses,
// added entries start null, and pads above it are deleted. Going from 5 to 3 deletes pads 3 and 4.
void VQGamePad::SetGamePadCount(int32_t n) {
    rel_csol->Output("Attempting to set gamepadcount to %d\n", n);
    if (n < 0) n = 0;
    if (n == msGamePadCount) return;
    VQGamePad** pads = n > 0 ? new VQGamePad*[static_cast<size_t>(n)]() : nullptr;
    for (int32_t i = 0; i < msGamePadCount; ++i) {
        if (i < n) pads[i] = ms_ppGamePads[i];
        else delete ms_ppGamePads[i];  // a pad dropped from the table is not left behind
    }
    delete[] ms_ppGamePads;
    ms_ppGamePads = pads;
    msGamePadCount = n;
}

// Posts an event only when the state changes, after m_connected is updated. Clearing happens on
// every call with false, so a disconnected pad keeps no held button.
void VQGamePad::SetConnected(bool connected) {
    const bool changed = m_connected != connected;
    m_connected = connected;
    if (changed) PostConnectionEvent(this, connected);
    if (!m_connected) Clear();
}

void VQGamePad::SetDeviceId(const char* text) {
    if (text == nullptr) return;
    if (std::strncmp(text, m_description, sizeof m_description) == 0) return;
    // strncpy does not terminate a text that fills the buffer, so the last byte is set by hand;
    // longer texts are cut.
    std::strncpy(m_description, text, sizeof m_description - 1);
    m_description[sizeof m_description - 1] = '\0';
}

// Keeps the vectors the same length as the counts, which the index checks and the copies in Update
// rely on. Values below the smaller count survive, and added ones start at 0.
void VQGamePad::UpdateCounts(int32_t buttons, int32_t axes) {
    buttons = std::max(buttons, 0);
    axes = std::max(axes, 0);
    if (buttons != m_buttonCount) {
        m_buttonCount = buttons;
        m_buttons.resize(static_cast<size_t>(buttons), 0.0f);
        m_buttonsPrev.resize(static_cast<size_t>(buttons), 0.0f);
    }
    if (axes != m_axisCount) {
        m_axisCount = axes;
        m_axes.resize(static_cast<size_t>(axes), 0.0f);
        m_axesPrev.resize(static_cast<size_t>(axes), 0.0f);
    }
}

void VQGamePad::Clear() {
    std::fill(m_buttons.begin(), m_buttons.end(), 0.0f);
    std::fill(m_buttonsPrev.begin(), m_buttonsPrev.end(), 0.0f);
    std::fill(m_axes.begin(), m_axes.end(), 0.0f);
    std::fill(m_axesPrev.begin(), m_axesPrev.end(), 0.0f);
    std::fill(m_hats.begin(), m_hats.end(), 0);
    std::fill(m_hatsPrev.begin(), m_hatsPrev.end(), 0);
    for (VQGamePadOption& o : m_options) {
        o.name.clear();
        FREE_RValue(&o.value);
        o.changed = false;
    }
}

// Shifts current into previous before reading. The arrays must hold at least m_buttonCount and
// m_axisCount values. A null array keeps the current values, so previous then equals current and
// no press or release shows.
void VQGamePad::Update(const float* buttons, const float* axes) {
    m_buttonsPrev = m_buttons;
    if (m_axisCount >= 1) m_axesPrev = m_axes;
    if (buttons != nullptr) std::copy(buttons, buttons + m_buttonCount, m_buttons.begin());
    if (axes != nullptr && m_axisCount >= 1) std::copy(axes, axes + m_axisCount, m_axes.begin());
}

// Resolves a button index to its current and previous values. Without kGamepadOtherKind it names a
// button; with it, an axis read as a button, where kGamepadNegativeHalf picks the direction. On
// false the outputs are untouched, so the callers start them at 0.
bool VQGamePad::ButtonPair(int32_t index, float* current, float* previous) const {
    if (index < 0) return false;
    if ((index & kGamepadOtherKind) == 0) {
        if (index >= m_buttonCount) return false;
        *current = m_buttons[static_cast<size_t>(index)];
        *previous = m_buttonsPrev[static_cast<size_t>(index)];
        return true;
    }
    const int32_t axis = index & ~(kGamepadOtherKind | kGamepadNegativeHalf | 0x4000);
    if (axis >= m_axisCount) return false;
    const bool negative = (index & kGamepadNegativeHalf) != 0;
    *current = HalfValue(m_axes[static_cast<size_t>(axis)], negative, m_axisDeadzone);
    *previous = HalfValue(m_axesPrev[static_cast<size_t>(axis)], negative, m_axisDeadzone);
    return true;
}

bool VQGamePad::ButtonDown(int32_t index) const {
    float c = 0, p = 0;
    return ButtonPair(index, &c, &p) && c >= m_buttonThreshold;
}

// True only on the update that crosses the threshold: at 0.5, a move from 0.2 to 0.7 counts, and
// the following 0.7 to 0.7 does not.
bool VQGamePad::ButtonPressed(int32_t index) const {
    float c = 0, p = 0;
    return ButtonPair(index, &c, &p) && c >= m_buttonThreshold && p < m_buttonThreshold;
}

bool VQGamePad::ButtonReleased(int32_t index) const {
    float c = 0, p = 0;
    return ButtonPair(index, &c, &p) && c < m_buttonThreshold && p >= m_buttonThreshold;
}

float VQGamePad::ButtonValue(int32_t index) const {
    float c = 0, p = 0;
    return ButtonPair(index, &c, &p) ? c : 0.0f;
}

// The mirror of ButtonPair: here kGamepadOtherKind names a button read as an axis, returned
// without deadzone or sign handling.
float VQGamePad::AxisValue(int32_t index) const {
    if (index < 0) return 0.0f;
    if ((index & kGamepadOtherKind) != 0) {
        const int32_t button = index & ~kGamepadOtherKind;
        return button < m_buttonCount ? m_buttons[static_cast<size_t>(button)] : 0.0f;
    }
    const bool negated = (index & kGamepadNegated) != 0;
    const int32_t axis = negated ? index & ~(kGamepadOtherKind | kGamepadNegated) : index;
    if (axis >= m_axisCount) return 0.0f;
    const float b = m_axes[static_cast<size_t>(axis)];
    const float d = m_axisDeadzone;
    float v = b;
    // Rescales the range outside the deadzone so that values start from 0 at its edge: with 0.2, a
    // reading of 0.6 becomes 0.4 / 0.8 = 0.5, and 1.0 stays 1.0.
    if (d > 0.0f) {
        if (std::fabs(b) < d) {
            v = 0.0f;
        } else {
            const float s = b >= 0.0f ? 1.0f : -1.0f;
            // A deadzone of 1 would divide by zero, so a reading that reaches it gives full
            // deflection.
            v = d >= 1.0f ? s : s * (std::fabs(b) - d) / (1.0f - d);
        }
    }
    return negated ? -v : v;
}

int32_t VQGamePad::HatValue(int32_t index) const {
    return index >= 0 && index < m_hatCount ? m_hats[static_cast<size_t>(index)] : 0;
}

void VQGamePad::SetMotorSpeeds(float left, float right) {
    m_motorLeft = Clamp01(left);
    m_motorRight = Clamp01(right);
}

// This system has no controller lights.
void VQGamePad::SetColour(int32_t, int32_t) {}

VQGamePadOption* VQGamePad::GetOption(const char* name) {
    if (name == nullptr) return nullptr;
    for (VQGamePadOption& o : m_options)
        if (strcasecmp(o.name.c_str(), name) == 0) return &o;
    return nullptr;
}

bool VQGamePad::SetOption(const char* name, const RValue& value) {
    VQGamePadOption* o = GetOption(name);
    if (o == nullptr) return false;
    FREE_RValue(&o->value);
    COPY_RValue(&o->value, &value);
    o->changed = true;
    return true;
}

void VQGamePad::FreeMapping() {
    // A mapping in the database belongs to the database list; only one held by this pad alone is
    // deleted.
    if (m_mapping != nullptr && !m_mapping->inDatabase) delete m_mapping;
    m_mapping = nullptr;
}

void VQGamePad::AddMapping(const char* text) {
    FreeMapping();
    m_mapping = SGamepadMapping::CreateFromString(text);
}

void VQGamePad::RemoveMapping() { FreeMapping(); }

std::string VQGamePad::GetMappingString(bool* hasMapping) const {
    *hasMapping = m_mapping != nullptr;
    return m_mapping != nullptr ? m_mapping->ToString() : std::string();
}

VQGamePad* Gamepad_Get(int32_t index) {
    if (index < 0 || index >= VQGamePad::msGamePadCount || VQGamePad::ms_ppGamePads == nullptr) return nullptr;
    return VQGamePad::ms_ppGamePads[index];
}

// ---- the platform's pads ----

void GamepadInitM() {
    if (VQGamePad::msGamePadCount > 0) GamepadQuitM();
    VQGamePad::SetGamePadCount(kPadCount);
    // The sizes must not exceed the iCade arrays, since Update copies as many values as the pad
    // has.
    VQGamePad::ms_ppGamePads[0] = new VQGamePad(8, 2);
    for (int32_t i = kFirstControllerPad; i < kPadCount; ++i) VQGamePad::ms_ppGamePads[i] = new VQGamePad(26, 4);
    for (int32_t i = 0; i < kPadCount; ++i) VQGamePad::ms_ppGamePads[i]->SetConnected(false);
    Gamepad_Source().Open();
    // Set before the replay below, because ForwardMapping does nothing while it is false.
    s_sourceOpen = true;
    // The device layer reads the database's mappings for this system, oldest
    // first so that a newer mapping of a controller replaces an older one.
    std::vector<const SGamepadMapping*> mappings;
    for (const SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries; m != nullptr; m = m->next)
        mappings.push_back(m);
    for (auto it = mappings.rbegin(); it != mappings.rend(); ++it) ForwardMapping(**it);
}

void GamepadUpdateM() {
    VQGamePad* arcade = Gamepad_Get(0);
    if (arcade == nullptr) return;
    arcade->Update(iCadeButtonStates, iCadeAxisStates);
    UpdateIOSControllers();
}

void GamepadQuitM() {
    for (int32_t i = 0; i < VQGamePad::msGamePadCount; ++i) {
        delete VQGamePad::ms_ppGamePads[i];
        // SetGamePadCount(0) deletes whatever is still in the table, so the entry is nulled to
        // avoid deleting the pad twice.
        VQGamePad::ms_ppGamePads[i] = nullptr;
    }
    VQGamePad::SetGamePadCount(0);
    if (s_sourceOpen) Gamepad_Source().Close();
    s_sourceOpen = false;
    std::memset(g_PadType, 0, sizeof g_PadType);
    std::memset(g_PausePressed, 0, sizeof g_PausePressed);
}

bool GamepadSupportedM() { return true; }

void GamepadReportFailureM() {}

void GamePadRestart() {
    for (int32_t i = 0; i < VQGamePad::msGamePadCount; ++i) {
        const VQGamePad* pad = VQGamePad::ms_ppGamePads[i];
        if (pad != nullptr && pad->m_connected) PostConnectionEvent(pad, true);
    }
}

// Directions add on press and subtract on release, so opposite ones cancel: with 2 held, pressing
// 8 brings axis 0 from 1 to 0, and letting go of 2 then leaves -1. Presses and releases must
// therefore come in pairs, or an axis stays offset. Buttons are simply set to 1 or 0.
void iCadeSetButtonState(int32_t stateBit, bool pressed) {
    const float v = pressed ? 1.0f : 0.0f;
    const float step = pressed ? 1.0f : -1.0f;
    switch (stateBit) {
        case 1: iCadeAxisStates[1] += step; break;
        case 4: iCadeAxisStates[1] -= step; break;
        case 2: iCadeAxisStates[0] += step; break;
        case 8: iCadeAxisStates[0] -= step; break;
        case 32: iCadeButtonStates[0] = v; break;
        case 128: iCadeButtonStates[1] = v; break;
        case 16: iCadeButtonStates[2] = v; break;
        case 64: iCadeButtonStates[3] = v; break;
        case 256: iCadeButtonStates[4] = v; break;
        case 512: iCadeButtonStates[5] = v; break;
        case 1024: iCadeButtonStates[6] = v; break;
        case 2048: iCadeButtonStates[7] = v; break;
        default: break;
    }
}

// Codes below 0x8000 are taken as raw indices and pass through. On pad 0 the eight codes from
// kGamepadFirstButton map to 0 to 7; other codes give -1, which the button queries answer with
// false or 0.
int32_t TranslateGamepadButtonM(int32_t pad, int32_t code) {
    if (code < 0x8000) return code;
    if (pad != 0) return TranslateIOSGamepadButton(pad, code);
    return code >= kGamepadFirstButton && code <= kGamepadFirstButton + 7 ? code - kGamepadFirstButton : -1;
}

int32_t TranslateGamepadAxisM(int32_t pad, int32_t code) {
    if (code < 0x8000) return code;
    if (pad != 0) return TranslateIOSGamepadAxis(pad, code);
    if (code == kGamepadFirstAxis) return 0;
    // The flag makes AxisValue flip the sign of axis 1: a stored 1 is read as -1.
    if (code == kGamepadFirstAxis + 1) return kGamepadNegated | 1;
    return -1;
}

int32_t TranslateIOSGamepadButton(int32_t pad, int32_t code) {
    if (code < 0x8000) return code;
    if (pad < kFirstControllerPad || pad > kLastControllerPad) return -1;
    const int32_t type = g_PadType[pad - 1];
    if (type == 0) return -1;
    // Positions in the 26-button layout, by offset from the first code: offset 0 gives 11. Offset
    // 9 gives 6, the entry where UpdateIOSControllers stores a standard controller's pause.
    static constexpr int32_t kButtons[16] = {11, 12, 13, 14, 15, 16, 21, 22, 25, 6, 24, 23, 17, 18, 19, 20};
    const int32_t i = code - kGamepadFirstButton;
    if (i < 0 || i >= 16) return -1;
    // Triggers belong to the extended profile.
    if ((i == 6 || i == 7) && type != 2 && type != 3) return -1;
    return kButtons[i];
}

int32_t TranslateIOSGamepadAxis(int32_t pad, int32_t code) {
    if (code < 0x8000) return code;
    if (pad < kFirstControllerPad || pad > kLastControllerPad) return -1;
    const int32_t type = g_PadType[pad - 1];
    if (type != 2 && type != 3) return -1;
    const int32_t i = code - kGamepadFirstAxis;
    return i >= 0 && i < 4 ? i : -1;
}

// Matches the source's controllers to pads 1 to 4, refreshes the matched pads, then releases pads
// whose controller is gone. A pad stays with its controller by key, not by list position. Because
// releasing comes last, a controller waiting for a place can get a freed pad on the next call at
// the earliest.
void UpdateIOSControllers() {
    GamepadControllerSource& source = Gamepad_Source();
    source.Poll();
    const int count = VQGamePad::msGamePadCount >= 2 ? source.Count() : 0;
    const int32_t lastPad = LastControllerPad();
    for (int i = 0; i < count; ++i) {
        const uint64_t key = source.Key(i);
        VQGamePad* pad = nullptr;
        int32_t padIndex = -1;
        // Looks for the pad already holding this key before a free one is considered; otherwise a
        // connected controller could take a second pad.
        for (int32_t j = kFirstControllerPad; j <= lastPad && pad == nullptr; ++j) {
            VQGamePad* p = VQGamePad::ms_ppGamePads[j];
            if (p->m_connected && p->m_controller == key) pad = p, padIndex = j;
        }
        for (int32_t j = kFirstControllerPad; j <= lastPad && pad == nullptr; ++j) {
            VQGamePad* p = VQGamePad::ms_ppGamePads[j];
            if (!p->m_connected) {
                pad = p, padIndex = j;
                // The claim takes effect when the profile branch below connects the pad, before
                // the next controller is looked at.
                p->m_controller = key;
            }
        }
        if (pad == nullptr) continue;  // every pad is taken: this one waits

        // The controller's player index is its pad's place among pads 1 to 4:
        // one entry of g_PausePressed per pad, so that a controller's pause
        // reaches its own pad however the controller list is ordered (a
        // controller's place in the list changes as others leave, and two
        // controllers could otherwise share an entry).
        if (!source.HasPauseHandler(i)) source.SetPauseHandler(i, padIndex - kFirstControllerPad, &PauseHandler);
        const int32_t player = source.PlayerIndex(i);
        float pause = 0.0f;
        if (player >= 0 && player < 4) {
            pause = g_PausePressed[player] != 0 ? 1.0f : 0.0f;
            // Cleared once read, so one press lasts a single update.
            g_PausePressed[player] = 0;
        }

        const std::string category = source.ProductCategory(i);
        int32_t& type = g_PadType[padIndex - 1];
        switch (source.Profile(i)) {
            case ControllerProfile::Extended:
                type = 2;
                pad->UpdateCounts(26, 4);
                if (!pad->m_connected) {
                    pad->SetDeviceId(category.empty() ? "iOS Extended Controller" : category.c_str());
                    pad->SetConnected(true);
                }
                // The arrays are shared by all controllers, so the last one's values are wiped
                // before reading.
                std::memset(g_ButtonStates, 0, sizeof g_ButtonStates);
                std::memset(g_AxisStates, 0, sizeof g_AxisStates);
                source.ReadExtended(i, g_ButtonStates, g_AxisStates);
                pad->Update(g_ButtonStates, g_AxisStates);
                break;
            case ControllerProfile::Standard:
                type = 1;
                pad->UpdateCounts(21, 0);
                if (!pad->m_connected) {
                    pad->SetDeviceId(category.empty() ? "iOS Standard Controller" : category.c_str());
                    pad->SetConnected(true);
                }
                std::memset(g_ButtonStates, 0, sizeof g_ButtonStates);
                source.ReadStandard(i, g_ButtonStates);
                // Written after ReadStandard so that the read cannot replace it.
                g_ButtonStates[6] = pause;
                pad->Update(g_ButtonStates, nullptr);
                break;
            case ControllerProfile::None:
                // The controller still occupies a pad and shows as connected, but type 0 makes the
                // translations answer -1 for codes from 0x8000 up.
                type = 0;
                if (!pad->m_connected) {
                    pad->SetDeviceId("Unrecognised Controller");
                    pad->SetConnected(true);
                }
                break;
        }
    }
    // Pads whose controller left the list are released.
    for (int32_t j = kFirstControllerPad; j <= lastPad; ++j) {
        VQGamePad* p = VQGamePad::ms_ppGamePads[j];
        if (!p->m_connected) continue;
        bool present = false;
        for (int i = 0; i < count && !present; ++i) present = source.Key(i) == p->m_controller;
        if (present) continue;
        g_PadType[j - 1] = 0;
        p->SetDeviceId("");
        p->SetConnected(false);
        p->m_controller = 0;
    }
}

// ---- mappings at start-up ----

int32_t Gamepad_AddMappingsFromFile(const char* name) {
    // Either the save area or the bundle may hold the file; 0 is returned when neither does or
    // when reading fails.
    if (name == nullptr || (!LoadSave::SaveFileExists(name) && !LoadSave::BundleFileExists(name))) return 0;
    size_t length = 0;
    uint8_t* bytes = LoadSave::ReadFile(name, &length);
    if (bytes == nullptr) return 0;
    const int32_t added = SGamepadMapping::CreateFromFileAsString(reinterpret_cast<const char*>(bytes), length);
    MemoryManager::Free(bytes);
    return added;
}

void Gamepad_LoadStartupMappings() {
    Gamepad_AddMappingsFromFile("gamecontrollerdb.txt");
    if (char* config = EnvironmentGetVariable("SDL_GAMECONTROLLERCONFIG")) {
        if (!SGamepadMapping::AddToDatabase(config)) rel_csol->Output("Unable to parse mapping string - %s\n", config);
        ZZFree(config);
    }
}

// Quits even with an empty table if the source is still open, then clears the input arrays, which
// GamepadQuitM leaves alone.
void Gamepad_Reset() {
    if (VQGamePad::msGamePadCount > 0 || s_sourceOpen) GamepadQuitM();
    std::memset(iCadeButtonStates, 0, sizeof iCadeButtonStates);
    std::memset(iCadeAxisStates, 0, sizeof iCadeAxisStates);
    std::memset(g_ButtonStates, 0, sizeof g_ButtonStates);
    std::memset(g_AxisStates, 0, sizeof g_AxisStates);
}

// ---- the controller source ----

namespace {
GamepadControllerSource* s_source = nullptr;
}  // namespace

// The SDL source is made on the first call and kept; an installed source takes precedence, and
// installing null brings the SDL one back.
GamepadControllerSource& Gamepad_Source() {
    static GamepadControllerSource* sdl = MakeSdlGamepadSource();
    return s_source != nullptr ? *s_source : *sdl;
}

GamepadControllerSource* SetGamepadControllerSource(GamepadControllerSource* source) {
    GamepadControllerSource* previous = s_source;
    s_source = source;
    return previous;
}
