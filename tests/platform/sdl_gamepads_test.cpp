// The gamepads fed by SDL: virtual joysticks attach and detach, and their
// buttons, axes, triggers and hat are read through the mapping that the
// database handed to SDL.
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "platform/gamepad.h"
#include "platform/gamepad_source.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The "event_type" of every posted event, taken off the asynchronous list.
std::vector<std::string> TakeEventTypes() {
    std::vector<std::string> types;
    MutexGuard http(HttpMutex());
    while (HTTP_REQ_CONTEXT* r = g_pHttpHead) {
        AsyncList_Unlink(nullptr, r);
        int32_t map = -1;
        if (r->m_pProcess != nullptr) r->m_pProcess(r, r->m_pUserData, &map);
        DS_AutoMutex lock;
        if (CDS_Map* m = GetDsMap(map)) {
            RValue k{};
            ZZCreateString(&k, "event_type");
            CDS_MapEntry* v = m->Find(&k);
            types.emplace_back(v != nullptr ? RValue_StringText(v->m_value) : "?");
            FREE_RValue(&k);
        }
        if (map >= 0) DestroyDsMap(map, false);
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
    }
    return types;
}

class SdlGamepads : public testing::Test {
protected:
    void SetUp() override {
        Gamepad_Reset();
        GamepadInitM();
        TakeEventTypes();
        if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) GTEST_SKIP() << "SDL's controller layer is not available";
    }
    void TearDown() override {
        for (int device : m_attached) {
            // Detach by instance, since indexes move as devices leave.
            for (int d = 0; d < SDL_NumJoysticks(); ++d)
                if (SDL_JoystickGetDeviceInstanceID(d) == device) SDL_JoystickDetachVirtual(d);
        }
        Gamepad_Reset();
        TakeEventTypes();
    }

    // Attaches a virtual joystick: 6 axes, 12 buttons, 1 hat. Returns its device index.
    int Attach(const char* name, Uint16 product) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 6;
        desc.nbuttons = 12;
        desc.nhats = 1;
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        m_attached.push_back(SDL_JoystickGetDeviceInstanceID(index));
        return index;
    }
    static std::string Guid(int index) {
        char text[64];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
        return text;
    }
    // The opened joystick of a device, for setting its virtual values.
    SDL_Joystick* Open(int index) {
        SDL_Joystick* j = SDL_JoystickOpen(index);
        m_open.push_back(j);
        return j;
    }
    void CloseOpened() {
        for (SDL_Joystick* j : m_open) SDL_JoystickClose(j);
        m_open.clear();
    }

    static VQGamePad& Pad(int i) { return *Gamepad_Get(i); }

    std::vector<int> m_attached;
    std::vector<SDL_Joystick*> m_open;
};

TEST_F(SdlGamepads, AMappedJoystickReadsThroughItsMappingAndIsLost) {
    const int index = Attach("Velqor Test Stick", 0x0001);
    const std::string line = Guid(index) +
                             ",Mapped Test Pad,a:b0,b:b1,start:b6,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
                             "leftx:a0,lefty:a1~,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,platform:Linux";
    ASSERT_TRUE(SGamepadMapping::AddToDatabase(line.c_str()));
    SDL_Joystick* joystick = Open(index);
    ASSERT_NE(joystick, nullptr);

    GamepadUpdateM();
    EXPECT_EQ(TakeEventTypes(), std::vector<std::string>{"gamepad discovered"});
    VQGamePad& pad = Pad(1);
    ASSERT_TRUE(pad.m_connected);
    EXPECT_STREQ(pad.m_description, "Mapped Test Pad");
    EXPECT_EQ(g_PadType[0], 2);

    SDL_JoystickSetVirtualButton(joystick, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_UP | SDL_HAT_LEFT);
    SDL_JoystickSetVirtualAxis(joystick, 1, 16384);   // inverted by the mapping
    SDL_JoystickSetVirtualAxis(joystick, 2, -32768);
    // Triggers bound to a whole axis rest at its lowest value.
    SDL_JoystickSetVirtualAxis(joystick, 4, 32767);   // left trigger fully in
    SDL_JoystickSetVirtualAxis(joystick, 5, -32768);  // right trigger out
    GamepadUpdateM();
    auto held = [&](int32_t code) { return pad.ButtonDown(TranslateGamepadButtonM(1, code)); };
    auto axis = [&](int32_t code) { return pad.AxisValue(TranslateGamepadAxisM(1, code)); };
    EXPECT_TRUE(pad.ButtonPressed(TranslateGamepadButtonM(1, 32769)));  // A
    EXPECT_FALSE(held(32770));                                           // B
    EXPECT_TRUE(held(32781));                                            // d-pad up, from the hat
    EXPECT_TRUE(held(32783));                                            // d-pad left
    EXPECT_FALSE(held(32782));
    EXPECT_FALSE(held(32784));
    EXPECT_NEAR(axis(32786), -0.5f, 0.001f);  // left y
    EXPECT_EQ(axis(32787), -1.0f);           // right x
    EXPECT_EQ(pad.ButtonValue(TranslateGamepadButtonM(1, 32775)), 1.0f);
    EXPECT_EQ(pad.ButtonValue(TranslateGamepadButtonM(1, 32776)), 0.0f);

    // The pad's dead zone and threshold apply to what SDL reads.
    pad.m_axisDeadzone = 0.6f;
    pad.m_buttonThreshold = 0.9f;
    SDL_JoystickSetVirtualAxis(joystick, 5, 20000);  // right trigger, about 0.8
    GamepadUpdateM();
    EXPECT_EQ(axis(32786), 0.0f);
    EXPECT_EQ(axis(32787), -1.0f);
    EXPECT_FALSE(held(32776));

    // The start button is the extended profile's menu button.
    SDL_JoystickSetVirtualButton(joystick, 6, SDL_PRESSED);
    GamepadUpdateM();
    EXPECT_TRUE(held(32778));

    CloseOpened();
    SDL_JoystickDetachVirtual(index);
    GamepadUpdateM();
    EXPECT_EQ(TakeEventTypes(), std::vector<std::string>{"gamepad lost"});
    EXPECT_FALSE(pad.m_connected);
    EXPECT_FALSE(held(32769));
}

TEST_F(SdlGamepads, AJoystickWithoutAMappingForThisSystemIsUnrecognisedUntilOneArrives) {
    const int index = Attach("Velqor Unmapped Stick", 0x0002);
    // A mapping for another system is not handed to SDL.
    const std::string windows = Guid(index) + ",Windows Only,a:b0,leftx:a0,platform:Windows";
    ASSERT_TRUE(SGamepadMapping::AddToDatabase(windows.c_str()));
    GamepadUpdateM();
    EXPECT_EQ(TakeEventTypes(), std::vector<std::string>{"gamepad discovered"});
    EXPECT_STREQ(Pad(1).m_description, "Unrecognised Controller");
    EXPECT_EQ(g_PadType[0], 0);
    EXPECT_EQ(TranslateGamepadButtonM(1, 32769), -1);

    // A mapping without a platform is for this system: the same pad follows
    // the new profile at the next update, without a second discovery.
    const std::string plain = Guid(index) + ",Buttons Only,a:b0,b:b1,dpup:h0.1";
    ASSERT_TRUE(SGamepadMapping::AddToDatabase(plain.c_str()));
    SDL_Joystick* joystick = Open(index);
    SDL_JoystickSetVirtualButton(joystick, 1, SDL_PRESSED);
    GamepadUpdateM();
    EXPECT_TRUE(TakeEventTypes().empty());
    EXPECT_EQ(g_PadType[0], 1);
    EXPECT_EQ(Pad(1).ButtonCount(), 21);
    EXPECT_TRUE(Pad(1).ButtonDown(TranslateGamepadButtonM(1, 32770)));
    CloseOpened();
}

}  // namespace
