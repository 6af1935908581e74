// The device and operating-system built-ins and their registration.
#include "platform/device_builtins.h"

#include "core/arguments.h"
#include "core/base64.h"
#include "core/builtin_args.h"
#include "core/builtin_results.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/utf8.h"
#include "graphics/device.h"
#include "graphics/pixel_read.h"
#include "io/async_events.h"
#include "io/device_id.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "platform/device.h"
#include "platform/device_services.h"
#include "platform/shell.h"
#include "platform/input_sink.h"
#include "platform/input_state.h"
#include "platform/interaction_builtins.h"
#include "platform/virtual_keys.h"
#include "platform/platform_variables.h"
#include "platform/video_builtins.h"
#include "room/room_draw.h"
#include "room/views.h"
#include "room/window_views.h"
#include "texture/app_surface.h"
#include "texture/surfaces.h"
#include "vm/function_registry.h"
#include "vm/internal_builtins.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Stays null until some other module installs a handler; F_VQLReleaseMode checks for that and then
// does nothing.
void (*g_pfnSetDebugMode)(bool on) = nullptr;

namespace {

// Gives each handler the one signature that the function registry takes. The two instance
// parameters have no names, so a body cannot use them; a handler that needs an instance cannot be
// written with this macro.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

using builtin_results::SetBoolean;
using builtin_results::SetReal;

void SetText(RValue& r, const char* text) {
    // The result may already hold a counted value such as a string, so it is released before the
    // new string is stored; otherwise that value would leak.
    FREE_RValue(&r);
    ZZCreateString(&r, text);
}

// ---- virtual keys ----

BUILTIN(F_IO_AddVirtualKey) {
    // Set first, so that the early return below, when no slot is free, already answers -1.
    SetReal(result, -1);
    FixedArgs<5> a(args, argc);
    VirtualKey* key = AllocateVirtualKey();
    if (key == nullptr) return;
    const int32_t x = ZZGetInt32(a.get(), 0), y = ZZGetInt32(a.get(), 1);
    const int32_t w = ZZGetInt32(a.get(), 2), h = ZZGetInt32(a.get(), 3);
    const int32_t code = ZZGetInt32(a.get(), 4);
    // Resetting the slot clears every field, its index included, so the index is saved and put
    // back. F_IO_DeleteVirtualKey later frees the slot by that same field.
    const int16_t index = key->index;
    *key = VirtualKey{};
    key->index = index;
    key->x = x;
    key->y = y;
    // The far edges are stored beside the size: x 10 with width 50 gives right 60. Code that moves
    // or resizes a key has to change both forms together.
    key->right = x + w;
    key->bottom = y + h;
    key->width = w;
    key->height = h;
    key->keyCode = code;
    // Only the in-use bit is set, so a new key starts hidden until virtual_key_show adds the shown
    // bit.
    key->flags = kVirtualKeyInUse;
    // Handles are the slot index plus 1: slot 0 is handle 1. Neither 0 nor the -1 of a failed add
    // can therefore name a key, and VirtualKeyHandle subtracts the 1 again.
    SetReal(result, index + 1);
}
// The slot of a handle; a handle outside the table is a script error.
VirtualKey* VirtualKeyHandle(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    const int32_t h = ZZGetInt32(a.get(), 0);
    // Valid handles run from 1 to g_NumSoftwareKeys inclusive. The null test covers a call made
    // before the table exists, and callers treat a null return as nothing to do, since the error
    // is already raised.
    if (g_pVirtualKeys == nullptr || h < 1 || h > g_NumSoftwareKeys) {
        ZZError("Illegal virtual key handle");
        return nullptr;
    }
    return &g_pVirtualKeys[h - 1];
}
BUILTIN(F_IO_DeleteVirtualKey) {
    (void)result;
    if (VirtualKey* k = VirtualKeyHandle(args, argc)) FreeVirtualKey(k->index);
}
BUILTIN(F_IO_ShowVirtualKey) {
    (void)result;
    if (VirtualKey* k = VirtualKeyHandle(args, argc)) k->flags |= kVirtualKeyShown;
}
BUILTIN(F_IO_HideVirtualKey) {
    (void)result;
    // The complement is computed as an int with all its upper bits set, so it is cut back to the
    // 16 bits of the flags before the AND. The in-use bit is left as it was.
    if (VirtualKey* k = VirtualKeyHandle(args, argc)) k->flags &= static_cast<uint16_t>(~kVirtualKeyShown);
}

// ---- URLs, rating, timer ----

bool StartsWithNoCase(const char* s, const char* prefix) {
    // Only A to Z are folded, whatever the locale. A text shorter than the prefix does not match,
    // and an empty prefix matches any text.
    for (; *prefix != '\0'; ++s, ++prefix) {
        if (*s == '\0') return false;
        char a = *s, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

void OpenURLFromScript(RValue& result, int argc, RValue* args) {
    // The result is 0 on every path but the last: errors leave it so, and so does opening one of
    // the game's own files. Only an address passed to OpenURL replaces it with that call's answer.
    SetReal(result, 0);
    if (argc != 1) {
        ZZError("Illegal argument count");
        return;
    }
    if (KindOf(args[0]) != VALUE_STRING) {
        ZZError("Illegal argument type");
        return;
    }
    const char* s = RValue_StringText(args[0]);
    const char* colon = std::strchr(s, ':');
    // No colon means no protocol, so the text is tried as a file name. A colon in second place, as
    // in "c:/notes.txt", is read as a drive letter and takes the same path, while "mailto:x" goes
    // on to the address checks.
    if (colon == nullptr || colon == s + 1) {
        // A file of the game's own: the save area first, then the bundle, both
        // through the confined resolver.
        char path[1024];
        path[0] = '\0';
        if (LoadSave::SaveFileExists(s)) {
            // A non-zero return means the name could not be resolved. The path is then emptied, so
            // no half-written name is opened, and control falls through to the address checks
            // below.
            if (LoadSave::_GetSaveFileName(path, sizeof path, s) != 0) path[0] = '\0';
        } else if (LoadSave::BundleFileExists(s)) {
            if (LoadSave::_GetBundleFileName(path, sizeof path, s) != 0) path[0] = '\0';
        } else {
            ZZError("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                    "included file.");
            return;
        }
        if (path[0] != '\0') {
            OpenConfinedFile(path);
            return;
        }
    }
    // These two are refused by name before the general check, in any letter case, so "FILE:/x" is
    // stopped here as well.
    if (StartsWithNoCase(s, "file:/") || StartsWithNoCase(s, "javascript:")) {
        ZZError("Requested URI protocol is not supported.");
        return;
    }
    // Only web and mail addresses of a bounded length are handed on.
    std::string why;
    if (!URL_IsAllowed(s, &why)) {
        ZZError("Requested URI protocol is not supported. (%s)", why.c_str());
        return;
    }
    SetReal(result, OpenURL(s));
}

BUILTIN(F_Kivo_OpenURL) { OpenURLFromScript(result, argc, args); }
// The extra arguments of the two longer forms are ignored. The count is lowered to 1 because
// OpenURLFromScript rejects any other number; a call with no arguments keeps its 0 and still
// raises the error.
BUILTIN(F_Kivo_OpenURL_ext) { OpenURLFromScript(result, argc > 1 ? 1 : argc, args); }
BUILTIN(F_Kivo_OpenURL_full) { OpenURLFromScript(result, argc > 1 ? 1 : argc, args); }
BUILTIN(F_Kivo_GetDomain) { (void)argc, (void)args, SetText(result, "localhost"); }

// Rating requests do nothing on every supported system.
void LeaveRating(const char*, const char*, const char*, const char*) {}
BUILTIN(F_Kivo_LeaveRating) {
    (void)result;
    FixedArgs<4> a(args, argc);
    const std::string message = ZZGetString(a.get(), 0);
    const std::string accept = ZZGetString(a.get(), 1);
    const std::string decline = ZZGetString(a.get(), 2);
    const std::string address = ZZGetString(a.get(), 3);
    LeaveRating(message.c_str(), accept.c_str(), decline.c_str(), address.c_str());
}
BUILTIN(F_Kivo_GetTimer) { (void)argc, (void)args, SetReal(result, static_cast<double>(Timing_Time())); }

// ---- operating system and device ----

BUILTIN(F_Kivo_GetConfig) { (void)argc, (void)args, SetText(result, g_pKivoConfig != nullptr ? g_pKivoConfig : ""); }

int32_t Os_Get_Info() {
    const HardwareFacts f = ReadHardwareFacts();
    // The leading 16 is the number of key, number, text triples that follow and must change with
    // them. Numeric entries pass null as their text, and text entries pass 0.0 as their number.
    // The model is given twice, since there is no separate localised name.
    const int32_t map = CreateDsMap(
        16, "name", 0.0, f.name.c_str(), "systemName", 0.0, f.systemName.c_str(), "systemVersion", 0.0,
        f.systemVersion.c_str(), "model", 0.0, f.model.c_str(), "localisedModel", 0.0, f.model.c_str(), "uiIdiom",
        -1.0, nullptr, "platform", 0.0, f.machine.c_str(), "hwModel", 0.0, f.hwModel.c_str(), "freeDiskSpace",
        f.freeDiskSpace, nullptr, "totalDiskSpace", f.totalDiskSpace, nullptr, "cpuFrequency", f.cpuFrequency, nullptr,
        "busFrequency", f.busFrequency, nullptr, "cpuCount", f.cpuCount, nullptr, "totalMemory", f.totalMemory,
        nullptr, "userMemory", f.userMemory, nullptr, "maxSocketBufferSize", f.maxSocketBufferSize, nullptr);
    // The lock is taken only after the map is made and covers both the lookup and the filling, so
    // the map cannot be removed by another thread that honours the lock while AddGraphicsInfo
    // writes to it.
    DS_AutoMutex lock;
    AddGraphicsInfo(GetDsMap(map));
    return map;
}

BUILTIN(F_Kivo_OsGetInfo) {
    (void)argc, (void)args;
    const int32_t map = Os_Get_Info();
    {
        // Os_Get_Info released its own lock on return, so it is taken again here and the map is
        // looked up afresh by its index rather than through a kept pointer. If the map is gone,
        // nothing is added.
        DS_AutoMutex lock;
        if (CDS_Map* m = GetDsMap(map)) {
            // The salted per-game identifier, never the machine's own.
            std::string udid = ZZUDID();
            // This text stands for having no identifier. The map then gets no "udid" key at all,
            // instead of a text that a script could mistake for one.
            if (udid != "NOT YET SUPPORTED") {
                if (udid.size() > 2047) udid.resize(2047);
                m->Add("udid", 0.0, udid.c_str());
            }
            m->Add("is64bit", 1.0, nullptr);
        }
    }
    FREE_RValue(&result);
    // The map is returned as a typed reference, not as a plain number: MakeRef joins the map type
    // with the index, and the kind must be set to match. Nothing here destroys the map afterwards.
    result.v64 = MakeRef(REFID_DS_MAP, map);
    result.kind = VALUE_REF;
}

BUILTIN(F_Kivo_GetLanguage) { (void)argc, (void)args, SetText(result, GetLanguageString()); }
BUILTIN(F_Kivo_GetRegion) { (void)argc, (void)args, SetText(result, GetRegionString()); }
// Requests and checks alike answer 0 without looking at the permission named.
BUILTIN(F_Kivo_RequestPermission) { (void)argc, (void)args, SetReal(result, 0); }
BUILTIN(F_Kivo_CheckPermission) { (void)argc, (void)args, SetReal(result, 0); }
BUILTIN(F_CodeIsCompiled) { (void)argc, (void)args, SetReal(result, 0); }
BUILTIN(F_Kivo_OSPauseEvent) { (void)argc, (void)args, SetReal(result, g_OSPauseEvent ? 1 : 0); }
BUILTIN(F_Kivo_OSHasFocus) { (void)argc, (void)args, SetReal(result, 1); }

BUILTIN(F_Kivo_IsNetworkConnected) {
    int32_t state = GetIsNetworkConnected(true) ? 2 : 0;
    if (argc >= 1) {
        const int32_t mode = ZZGetInt32(args, 0);
        // Mode 0 asks without attempting a connection, and 1, 2 and 3 all ask with one. Any other
        // mode raises an error and answers false, since only state 2 counts as connected.
        if (mode < 0 || mode > 3) {
            ZZError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
            state = 0;
        } else {
            state = GetIsNetworkConnected(mode != 0) ? 2 : 0;
        }
    }
    SetBoolean(result, state == 2);
}

BUILTIN(F_Kivo_PowersaveEnable) {
    (void)result;
    FixedArgs<1> a(args, argc);
    ZZPowersaveEnable(ZZGetBool(a.get(), 0));
}

BUILTIN(F_Kivo_LockOrientation) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    if (ZZGetInt32(a.get(), 0) >= 1) {
        const int32_t o = GetOrientation();
        // At most one of the four tests holds, so the lock keeps just the present orientation: 1
        // allows portrait alone, mask 4. A value outside 0 to 3 sets no flag, which
        // RestrictOrientation turns into all four.
        RestrictOrientation(o == 0, o == 1, o == 2, o == 3);
    } else {
        RestrictOrientation(g_DefaultOrient_landscape, g_DefaultOrient_portrait, g_DefaultOrient_landscapeFlipped,
                            g_DefaultOrient_portraitFlipped);
    }
}

BUILTIN(F_Kivo_SetLockOrientation) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    const bool landscape = ZZGetBool(a.get(), 0);
    const bool portrait = ZZGetBool(a.get(), 1);
    // The flipped forms cannot be allowed through this call. Landscape alone gives mask 2, while
    // false for both does not block everything: the empty mask becomes 15, all four orientations.
    RestrictOrientation(landscape, portrait, false, false);
}

BUILTIN(F_Kivo_GetTiltX) { (void)argc, (void)args, SetReal(result, g_AccelX); }
BUILTIN(F_Kivo_GetTiltY) { (void)argc, (void)args, SetReal(result, g_AccelY); }
BUILTIN(F_Kivo_GetTiltZ) { (void)argc, (void)args, SetReal(result, g_AccelZ); }
BUILTIN(F_Kivo_IsKeypadOpen) { (void)argc, (void)args, SetReal(result, g_fKeypadOpen ? 1 : 0); }

// ---- display and GUI size ----

BUILTIN(F_Kivo_GetDPIX) { (void)argc, (void)args, SetReal(result, GetDPIX()); }
BUILTIN(F_Kivo_GetDPIY) { (void)argc, (void)args, SetReal(result, GetDPIY()); }

BUILTIN(F_Kivo_SetGUISize) {
    SetReal(result, 0);
    FixedArgs<2> a(args, argc);
    g_GUI_Width = ZZGetInt32(a.get(), 0);
    g_GUI_Height = ZZGetInt32(a.get(), 1);
    // A fixed size cancels whatever an earlier maximise call left behind, so its offsets and
    // scales are put back to their unset and neutral values as well.
    g_GUI_Maximise = false;
    g_GUI_Xoffset = g_GUI_Yoffset = kGUIOffsetUnset;
    g_GUI_X_Scale = g_GUI_Y_Scale = 1.0f;
    // The scale is worked out at once only when the call comes during GUI drawing; at other times
    // the new values are just stored.
    if (g_InGUI_Zone) Calc_GUI_Scale();
}

BUILTIN(F_Kivo_SetGUIMaximise) {
    (void)result;
    g_GUI_Maximise = true;
    g_GUI_Xoffset = g_GUI_Yoffset = kGUIOffsetUnset;
    g_GUI_X_Scale = g_GUI_Y_Scale = 1.0f;
    // A negative size means unset, which makes GuiExtent use the device size while g_GUI_Maximise
    // is on.
    g_GUI_Width = g_GUI_Height = -1;
    if (argc == 2) {
        const double x = ZZGetReal(args, 0);
        const double y = ZZGetReal(args, 1);
        // With exactly two arguments, -1 for both means no scale was given and leaves 1.0 in
        // place. If just one of them is -1, both are taken as they stand.
        if (!(x == -1.0 && y == -1.0)) {
            g_GUI_X_Scale = static_cast<float>(x);
            g_GUI_Y_Scale = static_cast<float>(y);
        }
    } else {
        // This branch never sees a count of 2, so it serves no arguments, one, or three and more.
        // Each value that is absent keeps the default set above.
        if (argc >= 1) g_GUI_X_Scale = ZZGetFloat(args, 0);
        if (argc >= 2) g_GUI_Y_Scale = ZZGetFloat(args, 1);
        if (argc >= 3) g_GUI_Xoffset = ZZGetFloat(args, 2);
        if (argc >= 4) g_GUI_Yoffset = ZZGetFloat(args, 3);
    }
    if (g_InGUI_Zone) Calc_GUI_Scale();
}

bool ApplicationSurfaceExists() {
    // The handle is compared with the none value first, so GR_Surface_Exists is asked only about a
    // handle that has been set.
    return g_ApplicationSurface != APPLICATION_SURFACE_NONE && GR_Surface_Exists(g_ApplicationSurface);
}

double GuiExtent(int32_t size, int32_t deviceSize, bool wantHeight, float scale) {
    int32_t w = size;
    // Only a negative size is unset; 0 is kept as a real size. An unset size comes from the device
    // when maximised or without an application surface, and otherwise from that surface: 960 wide
    // at scale 2 gives 480.
    if (w < 0) {
        if (g_GUI_Maximise || !ApplicationSurfaceExists()) {
            w = deviceSize;
        } else {
            w = wantHeight ? GR_Surface_Get_Height(g_ApplicationSurface) : GR_Surface_Get_Width(g_ApplicationSurface);
        }
    }
    // A zero scale counts as 1, which avoids a division by zero. The quotient is then cut to a
    // whole number: 1000 at scale 3 gives 333.
    const float s = scale == 0.0f ? 1.0f : scale;
    return static_cast<double>(static_cast<int64_t>(static_cast<float>(w) / s));
}

BUILTIN(F_Kivo_GetGUIWidth) {
    (void)argc, (void)args;
    SetReal(result, GuiExtent(g_GUI_Width, g_DeviceWidth, false, g_GUI_X_Scale));
}
BUILTIN(F_Kivo_GetGUIHeight) {
    (void)argc, (void)args;
    SetReal(result, GuiExtent(g_GUI_Height, g_DeviceHeight, true, g_GUI_Y_Scale));
}

BUILTIN(F_ApplicationGetPos) {
    (void)argc, (void)args;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(&left, &top, &right, &bottom);
    // Scripts receive the edges in this order: left, top, right, bottom. The last two are edges as
    // well, not a width and height.
    const double values[4] = {static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
                              static_cast<double>(bottom)};
    FREE_RValue(&result);
    CreateArray(result, 4, values);
}

// ---- mouse devices ----

// The checks the interaction built-ins share, on the device given.
void MouseButtonCheck(RValue& result, int argc, RValue* args, MouseButtonCommon check) {
    FixedArgs<2> a(args, argc);
    const int32_t device = ZZGetInt32(a.get(), 0);
    const int32_t button = ZZGetInt32(a.get(), 1);
    // Scripts give the device first and the button second, but the shared checks take the button
    // first. Both are integers, so the compiler would not notice a swap. No instance is passed on.
    check(result, nullptr, nullptr, button, device);
}
BUILTIN(F_Kivo_MouseCheckButton) { MouseButtonCheck(result, argc, args, F_CheckMouseButton_Common); }
BUILTIN(F_Kivo_MouseCheckButtonPressed) { MouseButtonCheck(result, argc, args, F_CheckMouseButtonPressed_Common); }
BUILTIN(F_Kivo_MouseCheckButtonReleased) {
    MouseButtonCheck(result, argc, args, F_CheckMouseButtonReleased_Common);
}

int32_t DeviceArg(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    return ZZGetInt32(a.get(), 0);
}

BUILTIN(F_Kivo_MouseX) { SetReal(result, GR_Window_Views_Mouse_Get_X(DeviceArg(args, argc))); }
BUILTIN(F_Kivo_MouseY) { SetReal(result, GR_Window_Views_Mouse_Get_Y(DeviceArg(args, argc))); }
BUILTIN(F_Kivo_MouseXRaw) { SetReal(result, GetRawMouseX(DeviceArg(args, argc))); }
BUILTIN(F_Kivo_MouseYRaw) { SetReal(result, GetRawMouseY(DeviceArg(args, argc))); }

BUILTIN(F_MouseXToGUI) {
    const int32_t d = DeviceArg(args, argc);
    // The device indexes the position arrays directly, so it must lie in 0 to kInputDevices - 1.
    // For any other device the result is left as the caller set it.
    if (d < 0 || d >= kInputDevices) return;
    // Rounding is downwards on both sides of zero: a GUI position of -0.5 gives -1, where a cast
    // to integer would give 0.
    SetReal(result, std::floor(mouse_x_to_gui(static_cast<float>(g_MousePosX[d]), static_cast<float>(g_MousePosY[d]))));
}
BUILTIN(F_MouseYToGUI) {
    const int32_t d = DeviceArg(args, argc);
    if (d < 0 || d >= kInputDevices) return;
    SetReal(result, std::floor(mouse_y_to_gui(static_cast<float>(g_MousePosX[d]), static_cast<float>(g_MousePosY[d]))));
}

// ---- encodings and digests ----

const char* TextArg(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    const char* text = ZZGetString(a.get(), 0);
    // A null text becomes an empty one, so callers can build a std::string from it or take its
    // length without a test of their own.
    return text != nullptr ? text : "";
}

BUILTIN(F_Kivo_Base64Encode) {
    const std::string text = TextArg(args, argc);
    // Every 3 bytes become 4 characters, and the 4 extra cover padding and the closing zero. One
    // byte of text gives 4 / 3 + 4 = 5, exactly the 4 characters and the zero, so the margin
    // cannot be made smaller.
    const int capacity = static_cast<int>(4 * text.size() / 3 + 4);
    std::vector<char> out(static_cast<size_t>(capacity), '\0');
    base64_encode(text.data(), static_cast<uint32_t>(text.size()), out.data(), capacity);
    SetText(result, out.data());
}

BUILTIN(F_Kivo_Base64Decode) {
    const std::string text = TextArg(args, argc);
    // Every 4 characters give at most 3 bytes: 8 characters need 6, and the capacity is 10. The
    // buffer starts as zeros, so the bytes past the decoded data end the text.
    const int capacity = static_cast<int>(3 * text.size() / 4 + 4);
    std::vector<unsigned char> out(static_cast<size_t>(capacity), 0);
    base64_decode(text.c_str(), capacity, out.data(), true);
    // The result is a zero-terminated string, so decoded data that contains a zero byte is cut off
    // there.
    SetText(result, reinterpret_cast<const char*>(out.data()));
}

std::string Hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high four bits come first: 0xAF gives "af". Each byte makes two characters, so an
        // MD5 digest of 16 bytes gives 32.
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

std::string MD5Hex(const void* bytes, size_t n) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes, static_cast<uint32_t>(n));
    MD5Final(&ctx);
    return Hex(ctx.digest, 16);
}

std::string SHA1Hex(const void* bytes, size_t n) {
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, bytes, static_cast<uint32_t>(n));
    // A failed digest gives an empty text, which a script can tell from a real one by its length.
    if (!SHA1Result(&ctx)) return std::string();
    char out[41];
    // Each of the five words fills 8 characters, with leading zeros kept. The size 9 leaves room
    // for the closing zero, which the next word overwrites; the last one lands at index 40, hence
    // the 41 bytes.
    for (int i = 0; i < 5; ++i) std::snprintf(out + i * 8, 9, "%08x", ctx.Intermediate_Hash[i]);
    return std::string(out, 40);
}

// The text as 16-bit little-endian units: a code point above 0xFFFF gives its
// low 16 bits and then the bits above bit 15.
std::string SixteenBitForm(const char* text) {
    std::string units;
    const char* p = text;
    while (*p != '\0') {
        const uint32_t cp = utf8_extract_char(&p);
        if (cp == 0) break;
        units += static_cast<char>(cp & 0xFF);
        units += static_cast<char>((cp >> 8) & 0xFF);
        // "A" gives the bytes 41 00, while U+1F600 gives 00 F6 01 00. This is not a UTF-16
        // surrogate pair, so for such characters the digests differ from those made over standard
        // UTF-16.
        if (cp >= 0x10000) {
            const uint32_t high = cp >> 16;
            units += static_cast<char>(high & 0xFF);
            units += static_cast<char>((high >> 8) & 0xFF);
        }
    }
    return units;
}

// A file of the save area, else of the bundle, through the confined resolver;
// false when it exists in neither or does not open.
bool ReadGameFile(const char* name, std::string* bytes) {
    size_t length = 0;
    uint8_t* data = LoadSave::ReadFile(name, &length);
    if (data == nullptr) return false;
    // The bytes are copied with their length, as a file may contain zeros, and the buffer from
    // LoadSave::ReadFile then goes back to the memory manager, which the caller of ReadFile has to
    // see to.
    bytes->assign(reinterpret_cast<const char*>(data), length);
    MemoryManager::Free(data);
    return true;
}

BUILTIN(F_Kivo_MD5Unicode) {
    // Plain ASCII text has a zero in every second byte in this form, so the size is passed along;
    // strlen would stop after the first character.
    const std::string units = SixteenBitForm(TextArg(args, argc));
    SetText(result, MD5Hex(units.data(), units.size()).c_str());
}
BUILTIN(F_Kivo_MD5Utf8) {
    const char* text = TextArg(args, argc);
    SetText(result, MD5Hex(text, std::strlen(text)).c_str());
}
BUILTIN(F_Kivo_MD5File) {
    std::string bytes;
    const bool ok = ReadGameFile(TextArg(args, argc), &bytes);
    // A file that cannot be read gives an empty text, whereas an empty file that does open gives
    // the digest of no data. The SHA-1 form below keeps the same distinction.
    SetText(result, ok ? MD5Hex(bytes.data(), bytes.size()).c_str() : "");
}
BUILTIN(F_Kivo_SHA1Unicode) {
    const std::string units = SixteenBitForm(TextArg(args, argc));
    SetText(result, SHA1Hex(units.data(), units.size()).c_str());
}
BUILTIN(F_Kivo_SHA1Utf8) {
    const char* text = TextArg(args, argc);
    SetText(result, SHA1Hex(text, std::strlen(text)).c_str());
}
BUILTIN(F_Kivo_SHA1File) {
    std::string bytes;
    const bool ok = ReadGameFile(TextArg(args, argc), &bytes);
    SetText(result, ok ? SHA1Hex(bytes.data(), bytes.size()).c_str() : "");
}

// ---- application surface and release mode ----

BUILTIN(F_VQLApplicationSurfaceDrawEnable) {
    (void)result;
    FixedArgs<1> a(args, argc);
    g_Application_Surface_Autodraw = ZZGetReal(a.get(), 0) > 0.5;
}
BUILTIN(F_VQLApplicationSurfaceIsDrawEnabled) {
    (void)argc, (void)args;
    SetReal(result, g_Application_Surface_Autodraw ? 1 : 0);
}
BUILTIN(F_AppSurfaceEnable) {
    (void)result;
    FixedArgs<1> a(args, argc);
    const double on = ZZGetReal(a.get(), 0);
    // The size is remembered only while the surface is still enabled. Switching it off twice
    // therefore keeps the size saved by the first call, since the second finds it disabled
    // already.
    if (g_AppSurfaceEnabled) {
        g_OldApplicationWidth = g_ApplicationWidth;
        g_OldApplicationHeight = g_ApplicationHeight;
    }
    g_AppSurfaceEnabled = on > 0.5;
}
BUILTIN(F_AppSurfaceIsEnabled) { (void)argc, (void)args, SetReal(result, g_AppSurfaceEnabled ? 1 : 0); }
BUILTIN(F_VQLReleaseMode) {
    (void)result;
    FixedArgs<1> a(args, argc);
    const double value = ZZGetReal(a.get(), 0);
    if (g_fDoWallpaper) return;
    // Release mode is the opposite of debug mode, so 0 switches debugging on and 1 switches it
    // off. In wallpaper mode the call has no effect.
    if (g_pfnSetDebugMode != nullptr) g_pfnSetDebugMode(value < 0.5);
}

// ---- input recording ----

BUILTIN(F_debug_input_record) {
    (void)result;
    FixedArgs<1> a(args, argc);
    g_pInputSink->StartRecording(ZZGetInt32(a.get(), 0));
}
BUILTIN(F_debug_input_save) {
    (void)result;
    FixedArgs<1> a(args, argc);
    g_pInputSink->SaveRecording(ZZGetString(a.get(), 0));
}
BUILTIN(F_debug_input_playback) {
    (void)result;
    FixedArgs<1> a(args, argc);
    g_pInputSink->LoadPlaybackBuffer(ZZGetString(a.get(), 0));
    // The recording must be loaded before playback starts, because StartPlayback is given no data
    // of its own.
    g_pInputSink->StartPlayback();
}

// ---- cloud: this platform has no cloud store; no event ever arrives ----

void Cloud_String_Save(const char* /*text*/, const char* /*description*/,
                       int32_t (*/*callback*/)(HTTP_REQ_CONTEXT*, void*, int32_t*)) {}
void Cloud_Synchronise(int32_t (*/*callback*/)(HTTP_REQ_CONTEXT*, void*, int32_t*)) {}

bool CloudArgsOk(int argc, RValue* args) {
    if (argc != 2) {
        ZZError("Illegal argument count");
        return false;
    }
    if (KindOf(args[0]) != VALUE_STRING && KindOf(args[1]) != VALUE_STRING) {
        ZZError("Illegal argument type");
        return false;
    }
    return true;
}

BUILTIN(F_Kivo_CloudFileSave) {
    SetReal(result, 0);
    if (!CloudArgsOk(argc, args)) return;
    const std::string name = ZZGetString(args, 0);
    std::string bytes;
    if (!ReadGameFile(name.c_str(), &bytes)) {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    // The result stays 0 until the file has been read, so 0 tells the script that nothing was
    // submitted. The id is only read here, not advanced.
    SetReal(result, g_HTTP_ID);
    const std::string description = ZZGetString(args, 1);
    Cloud_String_Save(bytes.c_str(), description.c_str(), CloudFuncAsync);
}

BUILTIN(F_Kivo_CloudStringSave) {
    SetReal(result, 0);
    if (!CloudArgsOk(argc, args)) return;
    const std::string text = ZZGetString(args, 0);
    const std::string description = ZZGetString(args, 1);
    SetReal(result, g_HTTP_ID);
    Cloud_String_Save(text.c_str(), description.c_str(), CloudFuncAsync);
}

BUILTIN(F_Kivo_CloudSynchronise) {
    (void)argc, (void)args;
    SetReal(result, g_HTTP_ID);
    Cloud_Synchronise(CloudFuncAsync);
}

// ---- the rows of this platform's own built-ins, in registration order ----

const KivoFunctionRow kKivoFunctions[] = {
    // virtual keys
    {"virtual_key_add", F_IO_AddVirtualKey, 5},
    {"virtual_key_delete", F_IO_DeleteVirtualKey, 1},
    {"virtual_key_show", F_IO_ShowVirtualKey, 1},
    {"virtual_key_hide", F_IO_HideVirtualKey, 1},
    // URLs, rating and timer
    {"url_open", F_Kivo_OpenURL, 1},
    {"url_open_ext", F_Kivo_OpenURL_ext, 2},
    {"url_open_full", F_Kivo_OpenURL_full, 3},
    {"url_get_domain", F_Kivo_GetDomain, 1},
    {"shop_leave_rating", F_Kivo_LeaveRating, 4},
    {"get_timer", F_Kivo_GetTimer, 0},
    // operating system and device
    {"os_get_config", F_Kivo_GetConfig, 0},
    {"os_get_info", F_Kivo_OsGetInfo, 0},
    {"os_get_language", F_Kivo_GetLanguage, 0},
    {"os_get_region", F_Kivo_GetRegion, 0},
    {"os_request_permission", F_Kivo_RequestPermission, 1},
    {"os_check_permission", F_Kivo_CheckPermission, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"os_is_paused", F_Kivo_OSPauseEvent, 0},
    {"window_has_focus", F_Kivo_OSHasFocus, 0},
    {"os_is_network_connected", F_Kivo_IsNetworkConnected, 0},
    {"os_powersave_enable", F_Kivo_PowersaveEnable, 1},
    {"os_lock_orientation", F_Kivo_LockOrientation, 1},
    {"os_set_orientation_lock", F_Kivo_SetLockOrientation, 2},
    {"device_get_tilt_x", F_Kivo_GetTiltX, 0},
    {"device_get_tilt_y", F_Kivo_GetTiltY, 0},
    {"device_get_tilt_z", F_Kivo_GetTiltZ, 0},
    {"device_is_keypad_open", F_Kivo_IsKeypadOpen, 0},
    {"Kivo_IsKeypadOpen", F_Kivo_IsKeypadOpen, 0},
    // display and GUI size
    {"display_get_dpi_x", F_Kivo_GetDPIX, 0},
    {"display_get_dpi_y", F_Kivo_GetDPIY, 0},
    {"display_set_gui_size", F_Kivo_SetGUISize, 2},
    {"display_set_gui_maximise", F_Kivo_SetGUIMaximise, 2},
    {"display_set_gui_maximize", F_Kivo_SetGUIMaximise, 2},
    {"display_get_gui_width", F_Kivo_GetGUIWidth, 0},
    {"display_get_gui_height", F_Kivo_GetGUIHeight, 0},
    {"application_get_position", F_ApplicationGetPos, 0},
    // mouse devices
    {"device_mouse_check_button", F_Kivo_MouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_Kivo_MouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_Kivo_MouseCheckButtonReleased, 2},
    {"device_mouse_x", F_Kivo_MouseX, 1},
    {"device_mouse_y", F_Kivo_MouseY, 1},
    {"device_mouse_raw_x", F_Kivo_MouseXRaw, 1},
    {"device_mouse_raw_y", F_Kivo_MouseYRaw, 1},
    {"device_mouse_x_to_gui", F_MouseXToGUI, 1},
    {"device_mouse_y_to_gui", F_MouseYToGUI, 1},
    // encodings and digests
    {"base64_encode", F_Kivo_Base64Encode, 1},
    {"base64_decode", F_Kivo_Base64Decode, 1},
    {"md5_string_unicode", F_Kivo_MD5Unicode, 1},
    {"md5_string_utf8", F_Kivo_MD5Utf8, 1},
    {"md5_file", F_Kivo_MD5File, 1},
    {"sha1_string_unicode", F_Kivo_SHA1Unicode, 1},
    {"sha1_string_utf8", F_Kivo_SHA1Utf8, 1},
    {"sha1_file", F_Kivo_SHA1File, 1},
    // application surface and release mode
    {"application_surface_draw_enable", F_VQLApplicationSurfaceDrawEnable, 1},
    {"application_surface_is_draw_enabled", F_VQLApplicationSurfaceIsDrawEnabled, 0},
    {"application_surface_enable", F_AppSurfaceEnable, 1},
    {"application_surface_is_enabled", F_AppSurfaceIsEnabled, 0},
    {"vql_release_mode", F_VQLReleaseMode, 1},
    // input recording
    {"debug_input_record", F_debug_input_record, 1},
    {"debug_input_save", F_debug_input_save, 1},
    {"debug_input_playback", F_debug_input_playback, 1},
    // cloud
    {"cloud_file_save", F_Kivo_CloudFileSave, 2},
    {"cloud_string_save", F_Kivo_CloudStringSave, 2},
    {"cloud_synchronise", F_Kivo_CloudSynchronise, 0},
    // video
    {"video_open", F_video_open, 1},
    {"video_close", F_video_close, 0},
    {"video_draw", F_video_draw, 0},
    {"video_set_volume", F_video_setVolume, 1},
    {"video_pause", F_video_pause, 0},
    {"video_resume", F_video_resume, 0},
    {"video_enable_loop", F_video_enable_loop, 1},
    {"video_seek_to", F_video_seek_to, 1},
    {"video_get_duration", F_video_get_duration, 0},
    {"video_get_position", F_video_get_position, 0},
    {"video_get_status", F_video_get_status, 0},
    {"video_get_format", F_video_get_format, 0},
    {"video_is_looping", F_video_is_looping, 0},
    {"video_get_volume", F_video_get_volume, 0},
};

}  // namespace

// ---- clipboard ----

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBoolean(result, Device_Services().ClipboardHasText());
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    std::string text;
    // With no text to fetch, the result is left as the caller set it rather than made an empty
    // string.
    if (!Device_Services().ClipboardGetText(&text)) return;
    // Text that is not valid UTF-8 gives no result.
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        // The lead byte tells how many bytes the character takes, and each of the others must be a
        // continuation byte: C3 A9 passes as one character of width 2. A character cut short by
        // the end of the text is refused before its missing bytes are read.
        const int width = utf8_char_width(static_cast<unsigned char>(*p));
        if (width <= 0 || p + width > end) return;
        for (int i = 1; i < width; ++i) {
            if (!utf8_is_continuation(static_cast<unsigned char>(p[i]))) return;
        }
        p += width;
    }
    SetText(result, text.c_str());
}

void F_ClipboardSetText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    const char* text = ZZGetString(a.get(), 0);
    // The result is 0 whether or not anything was copied, so a script cannot tell from it that a
    // null text was skipped.
    if (text != nullptr) Device_Services().ClipboardSetText(text);
}

// ---- cloud completion ----

int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* request, void*, int32_t* mapOut) {
    const int32_t size = request->m_BufferSize;
    // The buffer holds two parts: the description up to this offset, and the reply from there to
    // the end. The offset is held to the buffer size so that size - offset cannot go below 0: with
    // size 100 and a length of 120 it becomes 100 and the reply is empty.
    int32_t offset = request->m_DataLength;
    if (offset < 0) offset = 0;
    if (offset > size) offset = size;
    // Only the sizes are logged: the payload may be private.
    rel_csol->Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d.\n", size, offset);
    const char* bytes = reinterpret_cast<const char*>(request->m_pBuffer);
    std::string description, reply;
    if (bytes != nullptr) {
        // Each part ends at its first zero byte or at its own limit, so neither needs a terminator
        // and the description cannot run on into the reply.
        description.assign(bytes, strnlen(bytes, static_cast<size_t>(offset)));
        const char* rest = bytes + offset;
        reply.assign(rest, strnlen(rest, static_cast<size_t>(size - offset)));
    }
    // The sign of the status decides where the text goes. Below 0 the reply is the error string
    // and the description is withheld; at 0 the reply is the result string; above 0 only the
    // description is given.
    const int32_t status = request->m_HttpStatus;
    *mapOut = CreateDsMap(5, "id", static_cast<double>(request->m_ID), nullptr, "errorString", 0.0,
                          status < 0 ? reply.c_str() : nullptr, "resultString", 0.0,
                          status == 0 ? reply.c_str() : nullptr, "status", static_cast<double>(status), nullptr,
                          "description", 0.0, status >= 0 ? description.c_str() : nullptr);
    return 67;
}

// ---- registration ----


void InitKivoFunctions() {
    for (const KivoFunctionRow& row : kKivoFunctions) Function_Add(row.name, row.handler, row.argc, false);
    // The stub table is reached through a pointer or array declared elsewhere with its own count,
    // so the two must agree. Its rows are registered after this platform's own, in table order.
    for (int32_t i = 0; i < g_KivoStubFunctionCount; ++i) {
        const KivoFunctionRow& row = g_KivoStubFunctions[i];
        Function_Add(row.name, row.handler, row.argc, false);
    }
    // The built-ins behind the script language's exception handling come last.
    InitJavaScriptFunctions();
}
