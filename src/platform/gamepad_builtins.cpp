// The gamepad built-ins: thin readers of the pads (platform/gamepad.h), their
// thresholds and dead zones, and the controller mappings.
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_results.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "platform/device.h"
#include "platform/gamepad.h"
#include "vm/function_registry.h"

#include <cmath>
#include <string>

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

using builtin_results::SetBoolean;
using builtin_results::SetReal;

// The result slot's old value is released before the new string goes in, so a handler may set a
// default text first and replace it later, as F_GamepadGetDescription does.
void SetText(RValue& r, const char* text) {
    FREE_RValue(&r);
    ZZCreateString(&r, text);
}

// Reporting gives nothing back to the caller, so a handler does not branch on it and goes on to
// its pad lookup once the report returns.
void SupportCheck() {
    if (!GamepadSupportedM()) GamepadReportFailureM();
}

// The pad named by the first argument, or null when the index is invalid.
VQGamePad* PadArg(RValue* args, int32_t* index = nullptr) {
    const int32_t i = ZZGetInt32(args, 0);
    // The index is handed out before the lookup, so it holds the script's number even when the
    // result is null. Callers ask for it because the translation functions and the log messages
    // take a pad number, not a pad.
    if (index != nullptr) *index = i;
    return Gamepad_Get(i);
}

BUILTIN(F_GamepadSupported) {
    (void)argc, (void)args;
    SetReal(result, GamepadSupportedM() ? 1 : 0);
}

BUILTIN(F_GamepadGetDeviceCount) {
    (void)argc, (void)args;
    SetReal(result, VQGamePad::msGamePadCount);
}

BUILTIN(F_GamepadConnected) {
    // The default is stored before the lookup, so an invalid index reads the same as a pad that is
    // not connected.
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->m_connected ? 1 : 0);
}

BUILTIN(F_GamepadGetDescription) {
    SetText(result, "");
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetText(result, pad->m_description);
}

BUILTIN(F_GamepadGetButtonThreshold) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    // An invalid index leaves 0, which is also a legal threshold, so a script cannot tell the two
    // apart by this value.
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->m_buttonThreshold);
}

// A value from 0 to 1 (both allowed); anything else, NaN included, is refused.
bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

// Sets a level of the pad argument from a value in 0..1; a value outside is
// refused with `refusal`.
template <auto Level>
void SetPadLevel(RValue& result, int argc, RValue* args, const char* refusal) {
    // The result is 0 whether the level is stored or refused; a refusal shows only through the
    // error message.
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    VQGamePad* pad = PadArg(a.get());
    if (pad == nullptr) return;
    // Narrowing comes before the range test, so the number tested is exactly the one stored. For
    // example 1.00000001 rounds to 1.0f and is accepted.
    const float v = static_cast<float>(ZZGetReal(a.get(), 1));
    if (!InUnitRange(v)) {
        // The text goes through "%s" so that a percent sign in a refusal would be printed and not
        // read as a format.
        ZZError("%s", refusal);
        return;
    }
    // Level is a pointer to a float member fixed at compile time, which lets the threshold and the
    // dead zone share the same check.
    pad->*Level = v;
}

BUILTIN(F_GamepadSetButtonThreshold) {
    SetPadLevel<&VQGamePad::m_buttonThreshold>(result, argc, args, "Button threshold is outside the accepted range");
}

BUILTIN(F_GamepadGetAxisDeadzone) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->m_axisDeadzone);
}

BUILTIN(F_GamepadSetAxisDeadzone) {
    SetPadLevel<&VQGamePad::m_axisDeadzone>(result, argc, args, "Axis dead zone is outside the accepted range");
}

BUILTIN(F_GamepadButtonCount) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->ButtonCount());
}

// The pad and its translated button; false for an invalid pad.
bool PadButton(RValue* args, VQGamePad** pad, int32_t* button) {
    // The support check runs before the pad is looked up, so an unsupported platform is reported
    // even when the index is invalid too.
    SupportCheck();
    int32_t index = 0;
    *pad = PadArg(args, &index);
    // On this path the button is left unwritten and the pad is null, so the caller may use
    // neither.
    if (*pad == nullptr) return false;
    *button = TranslateGamepadButtonM(index, ZZGetInt32(args, 1));
    return true;
}

// A state of the (pad, button) arguments as a number, 0 for an invalid pad; a
// held or changed button reads 1.
template <auto Query>
void ButtonQuery(RValue& result, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    VQGamePad* pad = nullptr;
    int32_t button = -1;
    // The cast serves both kinds of query: a bool becomes 0 or 1, while the float of ButtonValue
    // keeps its fraction. The starting -1 never reaches the query, because PadButton writes the
    // button whenever it returns true.
    if (PadButton(a.get(), &pad, &button)) SetReal(result, static_cast<double>((pad->*Query)(button)));
}

BUILTIN(F_GamepadButtonCheck) { ButtonQuery<&VQGamePad::ButtonDown>(result, argc, args); }

BUILTIN(F_GamepadButtonCheckPressed) { ButtonQuery<&VQGamePad::ButtonPressed>(result, argc, args); }

BUILTIN(F_GamepadButtonCheckReleased) { ButtonQuery<&VQGamePad::ButtonReleased>(result, argc, args); }

BUILTIN(F_GamepadButtonValue) { ButtonQuery<&VQGamePad::ButtonValue>(result, argc, args); }

BUILTIN(F_GamepadAxisCount) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->AxisCount());
}

BUILTIN(F_GamepadAxisValue) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    SupportCheck();
    int32_t index = 0;
    // The script's axis code is translated for this pad's index and the outcome is read from the
    // same pad, so index and pad must come from one PadArg call.
    if (VQGamePad* pad = PadArg(a.get(), &index))
        SetReal(result, pad->AxisValue(TranslateGamepadAxisM(index, ZZGetInt32(a.get(), 1))));
}

BUILTIN(F_GamepadHatValue) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    SupportCheck();
    // Going through uint32_t keeps the bit pattern but drops the sign: a hat value of -1 would
    // reach the script as 4294967295. The hat index is passed on as given, with no translation
    // step like that of buttons and axes.
    if (VQGamePad* pad = PadArg(a.get()))
        SetReal(result, static_cast<double>(static_cast<uint32_t>(pad->HatValue(ZZGetInt32(a.get(), 1)))));
}

BUILTIN(F_GamepadHatCount) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) SetReal(result, pad->HatCount());
}

BUILTIN(F_GamepadRemoveMapping) {
    (void)result;
    // The result slot is left as it arrived, since this handler has nothing to report.
    FixedArgs<1> a(args, argc);
    if (VQGamePad* pad = PadArg(a.get())) pad->RemoveMapping();
}

BUILTIN(F_GamepadAddMapping) {
    (void)result;
    FixedArgs<2> a(args, argc);
    // The text is given to this one pad; the shared list of mappings is fed through
    // F_GamepadAddMappingFromString instead.
    if (VQGamePad* pad = PadArg(a.get())) pad->AddMapping(ZZGetString(a.get(), 1));
}

BUILTIN(F_GamepadGetMapping) {
    FixedArgs<1> a(args, argc);
    VQGamePad* pad = PadArg(a.get());
    if (pad == nullptr) {
        // The failure comes back as an ordinary string, so a script has to compare the text to
        // notice it.
        SetText(result, "device index out of range");
        return;
    }
    bool has = false;
    const std::string text = pad->GetMappingString(&has);
    // The flag decides, not the text, so an empty mapping string is not mistaken for a missing
    // one. The local string must outlive this call, because c_str points into it.
    SetText(result, has ? text.c_str() : "no mapping");
}

BUILTIN(F_GamepadGetGuid) {
    FixedArgs<1> a(args, argc);
    VQGamePad* pad = PadArg(a.get());
    if (pad == nullptr) {
        SetText(result, "device index out of range");
        return;
    }
    const char* guid = pad->GetGuid();
    // GetGuid gives null for an empty GUID, which is turned into a word here so that SetText
    // always gets real text.
    SetText(result, guid != nullptr ? guid : "none");
}

BUILTIN(F_GamepadSetVibration) {
    SetReal(result, 0);
    FixedArgs<3> a(args, argc);
    SupportCheck();
    VQGamePad* pad = PadArg(a.get());
    if (pad == nullptr) return;
    pad->SetMotorSpeeds(static_cast<float>(ZZGetReal(a.get(), 1)), static_cast<float>(ZZGetReal(a.get(), 2)));
}

// The name can be called but does nothing, and the result slot is not touched.
BUILTIN(F_GamepadEnumerate) { (void)result, (void)argc, (void)args; }

BUILTIN(F_GamepadAddMappingFromString) {
    (void)result;
    FixedArgs<1> a(args, argc);
    const char* text = ZZGetString(a.get(), 0);
    // Only a null text or one with fewer than two commas fails here. A binding value that cannot
    // be read is reported separately, and the rest of the mapping is still added.
    if (!SGamepadMapping::AddToDatabase(text))
        rel_csol->Output("Unable to parse mapping string - %s\n", text != nullptr ? text : "");
}

BUILTIN(F_GamepadAddMappingFromFile) {
    FixedArgs<1> a(args, argc);
    SetReal(result, Gamepad_AddMappingsFromFile(ZZGetString(a.get(), 0)));
}

BUILTIN(F_GamepadGetDatabase) {
    (void)argc, (void)args;
    std::string all;
    // The walk starts at the list's head, so the mapping added last comes first. Each one ends
    // with a newline, and an empty list gives an empty string.
    for (const SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries; m != nullptr; m = m->next) {
        all += m->ToString();
        all += '\n';
    }
    SetText(result, all.c_str());
}

BUILTIN(F_GamepadSetColour) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    SupportCheck();
    int32_t index = 0;
    VQGamePad* pad = PadArg(a.get(), &index);
    if (pad == nullptr) return;
    const int32_t colour = ZZGetInt32(a.get(), 1);
    // The low 24 bits are kept and bit 24 is set, so 0xFF00FF80 becomes 0x0100FF80. Even a colour
    // of 0 arrives as 0x1000000, so the value passed on is never 0.
    pad->SetColour(index, (colour & 0xFFFFFF) | 0x1000000);
}

// The option name: the argument's text when it is a string, else none.
const char* OptionName(RValue* args, int index) {
    // The kind is tested first so that a number given as a name is not read as text; it becomes
    // null, which the callers print as an empty string.
    return KindOf(args[index]) == VALUE_STRING ? RValue_StringText(args[index]) : nullptr;
}

BUILTIN(F_GamepadSetOption) {
    // False is stored first, so both an invalid pad and a refused option report failure without
    // further code.
    SetBoolean(result, false);
    FixedArgs<3> a(args, argc);
    SupportCheck();
    int32_t index = 0;
    VQGamePad* pad = PadArg(a.get(), &index);
    if (pad == nullptr) return;
    const char* name = OptionName(a.get(), 1);
    if (pad->SetOption(name, a.get()[2])) {
        SetBoolean(result, true);
        return;
    }
    rel_csol->Output("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "", index);
}

BUILTIN(F_GamepadGetOption) {
    FixedArgs<2> a(args, argc);
    SupportCheck();
    int32_t index = 0;
    VQGamePad* pad = PadArg(a.get(), &index);
    // Here, and when the option is not found, the result keeps what it held on entry; no default
    // is stored as in the numeric readers.
    if (pad == nullptr) return;
    const char* name = OptionName(a.get(), 1);
    if (const VQGamePadOption* o = pad->GetOption(name)) {
        // The old result is released before the copy, and the option itself stays in the pad's
        // list.
        FREE_RValue(&result);
        COPY_RValue(&result, &o->value);
        return;
    }
    rel_csol->Output("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "", index);
}

// The count registered for a name must match the FixedArgs size its handler builds, so a change to
// one needs the same change to the other. Handlers registered with 0 build none.
struct GamepadFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int32_t argc;
};

// Registered in this order.
const GamepadFunctionRow kGamepadFunctions[] = {
    {"gamepad_is_supported", F_GamepadSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadAddMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_enumerate", F_GamepadEnumerate, 0},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetDatabase, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

}  // namespace

void InitGamepadFunctions() {
    for (const GamepadFunctionRow& row : kGamepadFunctions) Function_Add(row.name, row.handler, row.argc, false);
    // The database lives for the whole process: a restarted runtime does not
    // read the start-up mappings a second time.
    static bool loaded = false;
    if (!loaded) {
        // The flag is set before loading, so a start-up load that finds nothing is not tried
        // again. The registration above still runs on each call.
        loaded = true;
        Gamepad_LoadStartupMappings();
    }
}
