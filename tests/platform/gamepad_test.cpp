// The gamepads without a device: held, pressed and released against the
// threshold, dead zones, axes read as buttons, the arcade pad, the translation
// of engine codes, and controllers of a scripted source taking pads, posting
// their connection events and leaving.
#include "console_capture.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "platform/gamepad.h"
#include "platform/gamepad_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Controllers as a test scripts them.
class ScriptedControllers : public GamepadControllerSource {
public:
    // The state a test sets by hand for one controller. The arrays have the extended size for
    // every profile, so a test can also fill values that a smaller profile should not deliver.
    struct Controller {
        uint64_t key = 0;
        ControllerProfile profile = ControllerProfile::Extended;
        std::string name;
        float buttons[kControllerButtonValues] = {};
        float axes[kControllerAxisValues] = {};
        bool startDown = false;
        // The start level seen by the last Poll. Comparing it with startDown turns a held button
        // into a single press.
        bool startWasDown = false;
        void (*pause)(int32_t) = nullptr;
        // Stays -1 until SetPauseHandler stores the number that Poll later passes back to the
        // handler.
        int32_t player = -1;
    };

    void Open() override { ++opens; }
    void Close() override { ++closes; }
    // Calls a controller's pause handler once per press, on the change from up to down. With
    // startDown left true over two polls, the first one calls the handler and the second does not.
    // The handler gets the stored player number, not the position in the list.
    void Poll() override {
        for (Controller& c : list) {
            if (c.startDown && !c.startWasDown && c.pause != nullptr) c.pause(c.player);
            // Updated even when no handler was set, so a start button already held when a handler
            // arrives does not count as a new press.
            c.startWasDown = c.startDown;
        }
    }
    int Count() override { return static_cast<int>(list.size()); }
    // An index is just the present position in the list and shifts when an earlier controller is
    // removed. The key is what stays with a controller.
    uint64_t Key(int i) override { return list[i].key; }
    ControllerProfile Profile(int i) override { return list[i].profile; }
    std::string ProductCategory(int i) override { return list[i].name; }
    bool HasPauseHandler(int i) override { return list[i].pause != nullptr; }
    void SetPauseHandler(int i, int32_t player, void (*handler)(int32_t)) override {
        list[i].player = player;
        list[i].pause = handler;
    }
    int32_t PlayerIndex(int i) override { return list[i].player; }
    // Copies the full arrays, so the caller's buffers must hold kControllerButtonValues and
    // kControllerAxisValues floats.
    void ReadExtended(int i, float* buttons, float* axes) override {
        std::copy(list[i].buttons, list[i].buttons + kControllerButtonValues, buttons);
        std::copy(list[i].axes, list[i].axes + kControllerAxisValues, axes);
    }
    // Copies just the first kControllerStandardValues entries. Anything a test sets beyond them
    // stays behind in the script.
    void ReadStandard(int i, float* buttons) override {
        std::copy(list[i].buttons, list[i].buttons + kControllerStandardValues, buttons);
    }
    void AddMapping(const char* line) override { mappings.emplace_back(line); }

    // The returned reference lets a test change the controller between updates. Keys are not
    // checked for duplicates, so each test picks its own distinct ones.
    Controller& Add(uint64_t key, ControllerProfile profile = ControllerProfile::Extended, const char* name = "") {
        Controller c;
        c.key = key;
        c.profile = profile;
        c.name = name;
        list.push_back(c);
        return list.back();
    }
    // Erasing from the middle of a deque invalidates references to the remaining elements too, so
    // after a removal a controller must be fetched again with Get.
    void Remove(uint64_t key) {
        list.erase(std::remove_if(list.begin(), list.end(), [key](const Controller& c) { return c.key == key; }),
                   list.end());
    }
    // The key must be in the list, because the search result is dereferenced directly.
    Controller& Get(uint64_t key) {
        return *std::find_if(list.begin(), list.end(), [key](const Controller& c) { return c.key == key; });
    }

    std::deque<Controller> list;  // references stay valid as controllers are added
    std::vector<std::string> mappings;
    int opens = 0, closes = 0;
};

// One posted event reduced to what the tests compare: the number its process callback returned and
// the two map values. Equality covers all three, so whole vectors of events can be compared in
// order.
struct PadEvent {
    int32_t type;
    std::string what;
    double pad;
    bool operator==(const PadEvent& o) const { return type == o.type && what == o.what && pad == o.pad; }
};
// Lets a failed comparison print the events as readable text.
std::ostream& operator<<(std::ostream& os, const PadEvent& e) {
    return os << "{" << e.type << ", " << e.what << ", " << e.pad << "}";
}

// Takes every posted event off the asynchronous list, in order, with the two
// keys of a connection event's map.
std::vector<PadEvent> TakeEvents() {
    std::vector<PadEvent> events;
    // Held for the whole drain, so the list cannot change between reading the head and unlinking
    // it. The map lock below is taken inside this one.
    MutexGuard http(HttpMutex());
    while (HTTP_REQ_CONTEXT* r = g_pHttpHead) {
        // The loop reads the head afresh each round, so the request has to leave the list before
        // the next one.
        AsyncList_Unlink(nullptr, r);
        int32_t map = -1;
        // The process callback returns the event number and writes the map's handle. Without a
        // callback the event counts as type 0 and the handle stays -1, so no map is destroyed
        // below.
        const int32_t type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
        // The pad starts at -2, which matches no pad number, so an event without a pad_index
        // cannot pass for a real one.
        PadEvent e{type, "", -2};
        {
            // The inner block releases the map lock before DestroyDsMap is called.
            DS_AutoMutex lock;
            if (CDS_Map* m = GetDsMap(map)) {
                RValue k{};
                ZZCreateString(&k, "event_type");
                // The text is copied into the event, since the map that owns it is destroyed a few
                // lines later.
                if (CDS_MapEntry* v = m->Find(&k)) e.what = RValue_StringText(v->m_value);
                FREE_RValue(&k);
                ZZCreateString(&k, "pad_index");
                if (CDS_MapEntry* v = m->Find(&k)) e.pad = v->m_value.val;
                FREE_RValue(&k);
            }
        }
        events.push_back(e);
        if (map >= 0) DestroyDsMap(map, false);
        // The cleanup callback still receives the request, so it has to run before the delete.
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
    }
    return events;
}

// Both connection events carry the number 75; the event_type text is what tells a discovery from a
// loss.
const PadEvent Discovered(int pad) { return {75, "gamepad discovered", static_cast<double>(pad)}; }
const PadEvent Lost(int pad) { return {75, "gamepad lost", static_cast<double>(pad)}; }

class Gamepads : public testing::Test {
protected:
    // The scripted source goes in before GamepadInitM, so the start-up opens it and not the source
    // that was there before. The last call throws away events left by earlier tests.
    void SetUp() override {
        m_saved = SetGamepadControllerSource(&source);
        Gamepad_Reset();
        GamepadInitM();
        TakeEvents();
    }
    // The pads are reset while the scripted source is still installed. The saved source must be
    // back before the fixture ends, because the scripted one is a member and is destroyed with it.
    void TearDown() override {
        Gamepad_Reset();
        SetGamepadControllerSource(m_saved);
        TakeEvents();
    }
    // Dereferences the lookup, so it takes indexes 0 to 4 after start-up; outside them Gamepad_Get
    // gives nullptr.
    static VQGamePad& Pad(int i) { return *Gamepad_Get(i); }

    ScriptedControllers source;
    GamepadControllerSource* m_saved = nullptr;
};

TEST_F(Gamepads, StartUpMakesFiveDisconnectedPadsAndPostsNothing) {
    EXPECT_EQ(VQGamePad::msGamePadCount, 5);
    EXPECT_EQ(source.opens, 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Pad(i).m_connected);
        EXPECT_EQ(Pad(i).ButtonCount(), 0);
    }
    EXPECT_EQ(Gamepad_Get(5), nullptr);
    EXPECT_EQ(Gamepad_Get(-1), nullptr);
    EXPECT_TRUE(TakeEvents().empty());
    GamepadQuitM();
    EXPECT_EQ(VQGamePad::msGamePadCount, 0);
    EXPECT_EQ(source.closes, 1);
}

TEST_F(Gamepads, ButtonsAreHeldPressedAndReleasedAgainstTheThreshold) {
    // A pad of its own with one button and no axes, fed directly through Update instead of by a
    // controller.
    VQGamePad pad(1, 0);
    struct Step {
        float value;
        bool down, pressed, released;
    };
    // Threshold 0.5: exactly 0.5 is held.
    const Step steps[] = {
        {0.4f, false, false, false}, {0.5f, true, true, false}, {0.7f, true, false, false},
        {0.4f, false, false, true},  {0.0f, false, false, false},
    };
    // Pressed and released compare this update with the one before. Going from 0.4 to 0.5 is a
    // press, 0.7 is merely held, and falling back to 0.4 is a release.
    for (const Step& s : steps) {
        pad.Update(&s.value, nullptr);
        EXPECT_EQ(pad.ButtonDown(0), s.down) << s.value;
        EXPECT_EQ(pad.ButtonPressed(0), s.pressed) << s.value;
        EXPECT_EQ(pad.ButtonReleased(0), s.released) << s.value;
        // The value is returned as it was fed in, even when it lies below the threshold.
        EXPECT_EQ(pad.ButtonValue(0), s.value);
    }
    // Indexes outside the pad read as not held and 0.
    const float one = 1.0f;
    pad.Update(&one, nullptr);
    for (int32_t i : {-1, 1, 0x7FFF, 0x1000, 0x1000 | 0x2000}) {
        EXPECT_FALSE(pad.ButtonDown(i)) << i;
        EXPECT_EQ(pad.ButtonValue(i), 0.0f) << i;
    }
    // This pad was made without axes, so even index 0 is outside it.
    for (int32_t i : {-1, 0, 0x7FFF, 0x1001, 0x8000}) EXPECT_EQ(pad.AxisValue(i), 0.0f) << i;
}

TEST_F(Gamepads, AxesPassThroughTheDeadZone) {
    VQGamePad pad(0, 1);
    struct Case {
        float deadzone, value, expected;
    };
    // Beyond the dead zone the rest of the range is stretched back to 0 to 1: with 0.25, an input
    // of 0.625 gives (0.625 - 0.25) / 0.75 = 0.5. The sign is kept. A dead zone of 1 would make
    // that divisor zero, and full deflection must still read as 1 or -1.
    const Case cases[] = {
        {0.25f, 0.2f, 0.0f}, {0.25f, 0.625f, 0.5f}, {0.25f, -1.0f, -1.0f}, {0.25f, -0.25f, -0.0f},
        {1.0f, 0.99f, 0.0f}, {1.0f, 1.0f, 1.0f},    {1.0f, -1.0f, -1.0f},  {0.0f, -0.3f, -0.3f},
    };
    for (const Case& c : cases) {
        pad.m_axisDeadzone = c.deadzone;
        pad.Update(nullptr, &c.value);
        EXPECT_FLOAT_EQ(pad.AxisValue(0), c.expected) << c.deadzone << " " << c.value;
        EXPECT_FLOAT_EQ(pad.AxisValue(kGamepadNegated | 0), -c.expected) << c.deadzone << " " << c.value;
    }
    EXPECT_EQ(pad.AxisValue(1), 0.0f);
}

TEST_F(Gamepads, AnAxisReadAsAButtonTakesOneHalf) {
    VQGamePad pad(1, 1);
    pad.m_axisDeadzone = 0.2f;
    // The same axis 0 read as two buttons, one for each half of its travel.
    const int32_t positive = kGamepadOtherKind | 0, negative = kGamepadOtherKind | kGamepadNegativeHalf | 0;
    float v = -0.1f;
    pad.Update(nullptr, &v);
    // Inside the dead zone of 0.2 the positive half returns the raw value, sign included, while
    // the negative half gives 0.
    EXPECT_FLOAT_EQ(pad.ButtonValue(positive), -0.1f);
    EXPECT_FALSE(pad.ButtonDown(positive));
    EXPECT_EQ(pad.ButtonValue(negative), 0.0f);
    v = -0.5f;
    pad.Update(nullptr, &v);
    // The half gives the plain magnitude, not the stretched one, which would be (0.5 - 0.2) / 0.8
    // = 0.375. At 0.5 it just reaches the threshold and so counts as pressed.
    EXPECT_FLOAT_EQ(pad.ButtonValue(negative), 0.5f);
    EXPECT_TRUE(pad.ButtonPressed(negative));
    EXPECT_EQ(pad.ButtonValue(positive), 0.0f);
    v = 0.0f;
    pad.Update(nullptr, &v);
    EXPECT_TRUE(pad.ButtonReleased(negative));
    // A button read as an axis.
    const float b = 0.75f;
    pad.Update(&b, nullptr);
    // The button value also passes without the dead zone; stretched, it would be 0.6875.
    EXPECT_FLOAT_EQ(pad.AxisValue(kGamepadOtherKind | 0), 0.75f);
}

TEST_F(Gamepads, TheArcadePadFollowsItsKeysAtTheNextUpdate) {
    const int32_t button = TranslateGamepadButtonM(0, kGamepadFirstButton);
    const int32_t vertical = TranslateGamepadAxisM(0, kGamepadFirstAxis + 1);
    // Setting a key only records its state. Pad 0 still reads as up on the next line and changes
    // with GamepadUpdateM.
    iCadeSetButtonState(32, true);
    EXPECT_FALSE(Pad(0).ButtonDown(button));
    GamepadUpdateM();
    EXPECT_TRUE(Pad(0).ButtonPressed(button));
    EXPECT_EQ(Pad(0).ButtonCount(), 0);  // never connected, yet it reads
    // Up and down held together cancel; up alone reads negated.
    iCadeSetButtonState(1, true);
    iCadeSetButtonState(4, true);
    GamepadUpdateM();
    EXPECT_EQ(Pad(0).AxisValue(vertical), 0.0f);
    iCadeSetButtonState(4, false);
    GamepadUpdateM();
    EXPECT_EQ(Pad(0).AxisValue(vertical), -1.0f);
    iCadeSetButtonState(8, true);
    GamepadUpdateM();
    EXPECT_EQ(Pad(0).AxisValue(TranslateGamepadAxisM(0, kGamepadFirstAxis)), -1.0f);
    iCadeSetButtonState(32, false);
    iCadeSetButtonState(3, true);  // not a state bit: nothing changes
    GamepadUpdateM();
    EXPECT_TRUE(Pad(0).ButtonReleased(button));
    EXPECT_EQ(TranslateGamepadButtonM(0, kGamepadFirstButton + 8), -1);
    EXPECT_EQ(TranslateGamepadAxisM(0, kGamepadFirstAxis + 2), -1);
}

TEST_F(Gamepads, EngineCodesTranslateByTheControllerProfile) {
    struct Case {
        int32_t type, code, button, axis;
    };
    const Case cases[] = {
        {2, 32769, 11, -1}, {2, 32774, 16, -1}, {2, 32775, 21, -1}, {2, 32776, 22, -1}, {2, 32777, 25, -1},
        {2, 32778, 6, -1},  {2, 32779, 24, -1}, {2, 32780, 23, -1}, {2, 32781, 17, -1}, {2, 32784, 20, -1},
        {2, 32785, -1, 0},  {2, 32788, -1, 3},  {2, 32789, -1, -1}, {2, 40000, -1, -1},
        // The standard profile has no triggers and no axes.
        {1, 32769, 11, -1}, {1, 32775, -1, -1}, {1, 32776, -1, -1}, {1, 32785, -1, -1},
        // An unrecognised controller has nothing; raw indexes pass unchanged.
        {0, 32769, -1, -1}, {0, 7, 7, 7},       {2, 0x1003, 0x1003, 0x1003},
    };
    for (const Case& c : cases) {
        // Pad 2 uses slot 1, as the types are stored from pad 1 on; pad 0 is the arcade pad.
        // Writing the slot directly tests the translation without a controller.
        g_PadType[1] = c.type;
        EXPECT_EQ(TranslateGamepadButtonM(2, c.code), c.button) << c.type << " " << c.code;
        EXPECT_EQ(TranslateGamepadAxisM(2, c.code), c.axis) << c.type << " " << c.code;
    }
    // Pads 5 and 0 have no controller type to translate by, so both give -1.
    EXPECT_EQ(TranslateIOSGamepadButton(5, 32769), -1);
    EXPECT_EQ(TranslateIOSGamepadAxis(0, 32785), -1);
}

TEST_F(Gamepads, AnExtendedControllerConnectsReadsAndIsLost) {
    ScriptedControllers::Controller& c = source.Add(11, ControllerProfile::Extended, "Arcade Stick");
    c.buttons[11] = 1.0f;  // A pressed
    c.buttons[21] = 0.8f;  // left trigger
    c.axes[1] = 0.6f;
    // One update connects the controller and reads its values, so the button already held counts
    // as pressed at once. Pad 0 is kept for the arcade keys, hence the first controller lands on
    // pad 1.
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Discovered(1)});
    VQGamePad& pad = Pad(1);
    EXPECT_TRUE(pad.m_connected);
    EXPECT_STREQ(pad.m_description, "Arcade Stick");
    EXPECT_EQ(pad.ButtonCount(), 26);
    EXPECT_EQ(pad.AxisCount(), 4);
    EXPECT_EQ(g_PadType[0], 2);
    EXPECT_TRUE(pad.ButtonPressed(TranslateGamepadButtonM(1, 32769)));
    EXPECT_FLOAT_EQ(pad.ButtonValue(TranslateGamepadButtonM(1, 32775)), 0.8f);
    // 0.6 comes back unscaled, which holds only with a dead zone of 0 on the newly connected pad.
    EXPECT_FLOAT_EQ(pad.AxisValue(TranslateGamepadAxisM(1, 32786)), 0.6f);

    // Still held at the next update: the same pad, no second event.
    GamepadUpdateM();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_TRUE(pad.ButtonDown(TranslateGamepadButtonM(1, 32769)));

    // Lost while held: the pad is cleared, so no release follows.
    source.Remove(11);
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Lost(1)});
    EXPECT_FALSE(pad.m_connected);
    EXPECT_EQ(pad.m_controller, 0u);
    EXPECT_STREQ(pad.m_description, "");
    EXPECT_EQ(g_PadType[0], 0);
    EXPECT_FALSE(pad.ButtonReleased(11));
    EXPECT_EQ(pad.ButtonValue(11), 0.0f);
    // A second update makes sure the release does not turn up late either.
    GamepadUpdateM();
    EXPECT_FALSE(pad.ButtonReleased(11));
}

TEST_F(Gamepads, StandardAndUnrecognisedControllersTakePadsToo) {
    ScriptedControllers::Controller& standard = source.Add(1, ControllerProfile::Standard);
    source.Add(2, ControllerProfile::None, "Some Joystick");
    standard.buttons[12] = 1.0f;
    standard.buttons[21] = 1.0f;  // beyond the standard layout: never read
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{Discovered(1), Discovered(2)}));
    EXPECT_STREQ(Pad(1).m_description, "iOS Standard Controller");
    EXPECT_EQ(Pad(1).ButtonCount(), 21);
    EXPECT_EQ(Pad(1).AxisCount(), 0);
    EXPECT_TRUE(Pad(1).ButtonDown(TranslateGamepadButtonM(1, 32770)));
    EXPECT_FALSE(Pad(1).ButtonDown(TranslateGamepadButtonM(1, 32775)));
    EXPECT_EQ(Pad(1).AxisValue(TranslateGamepadAxisM(1, 32785)), 0.0f);

    // The product name is not used for a controller without a profile; the pad gets this fixed
    // text.
    EXPECT_STREQ(Pad(2).m_description, "Unrecognised Controller");
    EXPECT_TRUE(Pad(2).m_connected);
    EXPECT_EQ(g_PadType[1], 0);
    EXPECT_EQ(TranslateGamepadButtonM(2, 32769), -1);

    // The standard controller's pause press is its menu value for one update.
    standard.startDown = true;
    GamepadUpdateM();
    EXPECT_TRUE(Pad(1).ButtonPressed(TranslateGamepadButtonM(1, 32778)));
    // The start button is still held here, but Poll sees no new press, so the menu value falls
    // back and reads as released.
    GamepadUpdateM();
    EXPECT_TRUE(Pad(1).ButtonReleased(TranslateGamepadButtonM(1, 32778)));
}

TEST_F(Gamepads, ExtraControllersWaitForAFreePad) {
    for (uint64_t key = 1; key <= 5; ++key) source.Add(key);
    // Five controllers compete for pads 1 to 4, so the last one in the list goes without.
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{Discovered(1), Discovered(2), Discovered(3), Discovered(4)}));
    // The fifth controller has no pause handler yet (it took no pad).
    EXPECT_FALSE(source.HasPauseHandler(4));

    source.Remove(2);
    GamepadUpdateM();  // the pad of controller 2 is freed after the list is read
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Lost(2)});
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Discovered(2)});
    EXPECT_EQ(Pad(2).m_controller, 5u);

    // Controller 5 took its pause handler as fourth in the list, where
    // controller 4 had stood when it took its own; once the first controller
    // leaves it stands third, and its pause reaches its own pad only.
    source.Remove(1);
    GamepadUpdateM();
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Lost(1)});
    ScriptedControllers::Controller& fifth = source.Get(5);
    fifth.profile = ControllerProfile::Standard;
    fifth.startDown = true;
    GamepadUpdateM();
    EXPECT_TRUE(Pad(2).ButtonPressed(TranslateGamepadButtonM(2, 32778)));
    for (int pad : {3, 4}) EXPECT_FALSE(Pad(pad).ButtonDown(TranslateGamepadButtonM(pad, 32778))) << pad;
}

TEST_F(Gamepads, ARestartRepeatsTheDiscoveryOfConnectedPads) {
    source.Add(1);
    source.Add(2);
    GamepadUpdateM();
    source.Remove(1);
    GamepadUpdateM();
    // Drops the two discoveries and the loss, so the comparison below sees what the restart itself
    // posts.
    TakeEvents();
    GamePadRestart();
    EXPECT_EQ(TakeEvents(), std::vector<PadEvent>{Discovered(2)});
}

TEST_F(Gamepads, MotorSpeedsOptionsAndMappingsOfAPad) {
    VQGamePad& pad = Pad(1);
    // Speeds are limited to the range 0 to 1: 1.5 becomes 1 and -0.5 becomes 0.
    pad.SetMotorSpeeds(1.5f, -0.5f);
    EXPECT_EQ(pad.m_motorLeft, 1.0f);
    EXPECT_EQ(pad.m_motorRight, 0.0f);
    // NaN compares false with everything, so it can slip through a plain range check; here it has
    // to end as 0.
    pad.SetMotorSpeeds(NAN, 0.25f);
    EXPECT_EQ(pad.m_motorLeft, 0.0f);
    EXPECT_EQ(pad.m_motorRight, 0.25f);

    RValue v{};
    v.kind = VALUE_REAL;
    v.val = 2;
    EXPECT_FALSE(pad.SetOption("anything", v));
    EXPECT_EQ(pad.GetOption("anything"), nullptr);

    // Starts as true, so the check proves that the call writes false when the pad has no mapping.
    bool has = true;
    pad.GetMappingString(&has);
    EXPECT_FALSE(has);
    pad.AddMapping("g,n,a:b1");
    EXPECT_EQ(pad.GetMappingString(&has), "g,n,platform:Windows,a:b1,");
    EXPECT_TRUE(has);
    // A line that does not parse leaves the pad with no mapping, not with the one set before.
    pad.AddMapping("no commas");
    pad.GetMappingString(&has);
    EXPECT_FALSE(has);
    EXPECT_EQ(pad.GetGuid(), nullptr);

    // The description keeps at most 511 characters.
    const std::string longName(600, 'n');
    pad.SetDeviceId(longName.c_str());
    EXPECT_EQ(std::string(pad.m_description), longName.substr(0, 511));
    // A null name leaves the description as it was, still 511 characters long.
    pad.SetDeviceId(nullptr);
    EXPECT_EQ(std::strlen(pad.m_description), 511u);
}

TEST_F(Gamepads, DatabaseMappingsForThisSystemReachTheSource) {
    // Start-up may already have handed on lines that other tests put in the shared database.
    source.mappings.clear();
    ASSERT_TRUE(SGamepadMapping::AddToDatabase("0300aa,Linux Pad,platform:Linux,a:b0"));
    // The database accepts a line for another platform, but the line is not handed to the source.
    ASSERT_TRUE(SGamepadMapping::AddToDatabase("0300bb,Windows Pad,platform:Windows,a:b0"));
    EXPECT_EQ(source.mappings, std::vector<std::string>{"0300aa,Linux Pad,platform:Linux,a:b0"});
    // A new start hands the device layer the whole database again.
    GamepadQuitM();
    source.mappings.clear();
    GamepadInitM();
    EXPECT_FALSE(source.mappings.empty());
    // Lines from other tests may come first, so just the last one is checked; the newer Windows
    // line is again left out.
    EXPECT_EQ(source.mappings.back(), "0300aa,Linux Pad,platform:Linux,a:b0");
    // Closed, nothing is handed on.
    GamepadQuitM();
    source.mappings.clear();
    // A line without a platform counts as one for this system, so the closed state alone keeps it
    // from the source.
    ASSERT_TRUE(SGamepadMapping::AddToDatabase("0300cc,Later Pad,a:b0"));
    EXPECT_TRUE(source.mappings.empty());
}

}  // namespace
