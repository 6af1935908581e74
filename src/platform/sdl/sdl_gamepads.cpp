// The controllers behind the gamepads: SDL's joysticks, read as game
// controllers through their mappings when SDL has one for them. Controllers are
// polled once per input update (their events are not used), in the order in
// which they arrived.
#include "core/console.h"
#include "platform/gamepad_source.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

namespace {

// A Sint16 reaches one step further down than up: -32768 / 32767 is just below -1, and the clamp
// brings it back to -1.
float Stick(Sint16 v) { return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f); }
float Trigger(Sint16 v) { return std::clamp(static_cast<float>(v) / 32767.0f, 0.0f, 1.0f); }

// Open allows polling, Poll keeps m_list in step with the attached devices, and the other methods
// take an index into that list. An index must be below Count() and holds only until the next Poll
// or Close, since removing a controller shifts those after it.
class SdlGamepadSource final : public GamepadControllerSource {
public:
    // SDL's controller layer comes up once per process and stays up across
    // restarts of the runtime, which only let go of the controllers.
    void Open() override {
        // A failure is remembered, so later calls neither try again nor repeat the message.
        if (!m_initialised && !m_failed) {
            m_initialised = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            if (!m_initialised) {
                m_failed = true;
                rel_csol->Output("Game controllers are unavailable (%s)\n", SDL_GetError());
            }
        }
        m_open = m_initialised;
    }

    void Close() override {
        // Controller has no destructor, so the SDL handles must be closed before the list is
        // cleared.
        for (Controller& c : m_list) Release(c);
        m_list.clear();
        m_open = false;
    }

    void Poll() override {
        if (!m_open) return;
        // Refreshes SDL's state first; the attachment test and button reads below depend on it.
        SDL_GameControllerUpdate();
        // Controllers that left.
        for (Controller& c : m_list)
            if (SDL_JoystickGetAttached(c.joystick) != SDL_TRUE) Release(c);
        // Release leaves a null joystick, which marks the entry for removal. The remaining
        // controllers keep their order.
        m_list.erase(std::remove_if(m_list.begin(), m_list.end(), [](const Controller& c) { return c.joystick == nullptr; }),
                     m_list.end());
        // Controllers that arrived, and those that gained a mapping.
        const int devices = SDL_NumJoysticks();
        for (int d = 0; d < devices; ++d) {
            // The device index d can change as devices come and go, while the instance id stays
            // with a connection, so the list is matched by id.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(d);
            if (id < 0) continue;
            auto it = std::find_if(m_list.begin(), m_list.end(), [id](const Controller& c) { return c.id == id; });
            if (it == m_list.end()) {
                // Opened as a plain joystick first, so a device without a mapping still gets its
                // place in the list.
                SDL_Joystick* joystick = SDL_JoystickOpen(d);
                if (joystick == nullptr) continue;
                Controller c;
                c.id = id;
                c.joystick = joystick;
                m_list.push_back(c);
                // The push may have moved the list's storage, so the iterator is taken afresh.
                it = m_list.end() - 1;
            }
            // Also runs for controllers already listed, so a mapping added after arrival takes
            // effect at the next poll. A failed open leaves null and is tried again then.
            if (it->controller == nullptr && SDL_IsGameController(d) == SDL_TRUE) it->controller = SDL_GameControllerOpen(d);
        }
        // The pause handlers: the start button going down.
        for (Controller& c : m_list) {
            const bool down = c.controller != nullptr &&
                              SDL_GameControllerGetButton(c.controller, SDL_CONTROLLER_BUTTON_START) != 0;
            // Fires once per press: a button held for three polls calls the handler on the first
            // only. The handler must not close this source, as the loop is still walking the list.
            if (down && !c.startWasDown && c.pause != nullptr) c.pause(c.player);
            // Recorded even without a handler, so installing one while start is held waits for the
            // next press.
            c.startWasDown = down;
        }
        // Nothing reads the controllers' events: the queue must not fill with
        // them when no window pumps it.
        SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    }

    int Count() override { return static_cast<int>(m_list.size()); }

    // The added 1 keeps id 0 from giving key 0; id 3 gives key 4.
    uint64_t Key(int i) override { return static_cast<uint64_t>(static_cast<uint32_t>(At(i).id)) + 1; }

    // One analogue axis is enough for Extended. A device without a mapping is None, and the read
    // methods leave its buffers alone.
    ControllerProfile Profile(int i) override {
        SDL_GameController* gc = At(i).controller;
        if (gc == nullptr) return ControllerProfile::None;
        static constexpr SDL_GameControllerAxis kAnalogue[] = {
            SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,        SDL_CONTROLLER_AXIS_RIGHTX,
            SDL_CONTROLLER_AXIS_RIGHTY,      SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
        for (SDL_GameControllerAxis a : kAnalogue)
            if (SDL_GameControllerHasAxis(gc, a) == SDL_TRUE) return ControllerProfile::Extended;
        return ControllerProfile::Standard;
    }

    std::string ProductCategory(int i) override {
        const Controller& c = At(i);
        const char* name = c.controller != nullptr ? SDL_GameControllerName(c.controller) : SDL_JoystickName(c.joystick);
        // SDL may have no name for a device, and a std::string must not be built from null.
        return name != nullptr ? name : "";
    }

    bool HasPauseHandler(int i) override { return At(i).pause != nullptr; }

    void SetPauseHandler(int i, int32_t playerIndex, void (*handler)(int32_t)) override {
        Controller& c = At(i);
        c.player = playerIndex;
        c.pause = handler;
        SDL_JoystickSetPlayerIndex(c.joystick, playerIndex);
    }

    int32_t PlayerIndex(int i) override { return At(i).player; }

    void ReadExtended(int i, float buttons[kControllerButtonValues], float axes[kControllerAxisValues]) override {
        SDL_GameController* gc = At(i).controller;
        // Nothing is written without a mapping, so the caller has to clear the arrays beforehand.
        if (gc == nullptr) return;
        ReadShared(gc, buttons);
        // Entry 6 is the gap that ReadShared leaves; ReadStandard does not fill it.
        buttons[6] = Button(gc, SDL_CONTROLLER_BUTTON_START);
        buttons[21] = Trigger(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        buttons[22] = Trigger(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        buttons[23] = Button(gc, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
        buttons[24] = Button(gc, SDL_CONTROLLER_BUTTON_LEFTSTICK);
        buttons[25] = Button(gc, SDL_CONTROLLER_BUTTON_BACK);
        // SDL's y axes already grow downwards, as the engine's do.
        axes[0] = Stick(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX));
        axes[1] = Stick(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY));
        axes[2] = Stick(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX));
        axes[3] = Stick(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY));
    }

    void ReadStandard(int i, float buttons[kControllerStandardValues]) override {
        SDL_GameController* gc = At(i).controller;
        if (gc != nullptr) ReadShared(gc, buttons);
    }

    void AddMapping(const char* line) override {
        // Before a successful Open the line is dropped, not kept for later.
        if (m_initialised && SDL_GameControllerAddMapping(line) < 0)
            dbg_csol->Output("The controller layer did not take a mapping (%s)\n", SDL_GetError());
    }

private:
    struct Controller {
        SDL_JoystickID id = -1;
        SDL_Joystick* joystick = nullptr;
        SDL_GameController* controller = nullptr;
        void (*pause)(int32_t) = nullptr;
        int32_t player = -1;
        bool startWasDown = false;
    };

    static float Button(SDL_GameController* gc, SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(gc, b) != 0 ? 1.0f : 0.0f;
    }

    // Entries 0 to 20 but the menu entry: face buttons, shoulders and d-pad,
    // each as its value and as its pressed entry (SDL's buttons are digital).
    static void ReadShared(SDL_GameController* gc, float* buttons) {
        // The position in this list decides both target entries, so reordering it would remap the
        // buttons.
        static constexpr SDL_GameControllerButton kOrder[10] = {
            SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,  SDL_CONTROLLER_BUTTON_DPAD_LEFT,
            SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
        for (int k = 0; k < 10; ++k) {
            const float v = Button(gc, kOrder[k]);
            // The step after k = 5 jumps over entry 6: the right shoulder goes to 5 and 16, d-pad
            // up (k = 6) to 7 and 17.
            buttons[k < 6 ? k : k + 1] = v;  // values 0-5 and 7-10
            buttons[11 + k] = v;             // pressed 11-20
        }
    }

    // Each handle was opened separately and needs its own close. Nulling both makes a repeated
    // call do nothing.
    void Release(Controller& c) {
        if (c.controller != nullptr) SDL_GameControllerClose(c.controller);
        if (c.joystick != nullptr) SDL_JoystickClose(c.joystick);
        c.controller = nullptr;
        c.joystick = nullptr;
    }

    Controller& At(int i) { return m_list[static_cast<size_t>(i)]; }

    std::vector<Controller> m_list;
    bool m_initialised = false;
    bool m_failed = false;
    bool m_open = false;
};

}  // namespace

GamepadControllerSource* MakeSdlGamepadSource() {
    // One instance for the whole process, owned here; callers must not delete it.
    static SdlGamepadSource source;
    return &source;
}
