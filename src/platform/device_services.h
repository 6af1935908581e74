// The device and operating system under the device built-ins: opening web
// addresses, the clipboard, the locale, the machine's model and density, the
// system version, hardware facts, the OS pause event and the tilt values.
// The desktop services (URL opening, clipboard, locale) sit behind
// DeviceServices so that tests and headless runs can replace them.
#pragma once

#include <cstdint>
#include <string>

class DeviceServices {
public:
    virtual ~DeviceServices() = default;
    // Hands a checked address to the desktop's opener (never through a shell).
    virtual bool OpenURL(const char* url) = 0;
    virtual bool ClipboardHasText() = 0;
    // False when the clipboard holds no text.
    virtual bool ClipboardGetText(std::string* text) = 0;
    virtual void ClipboardSetText(const char* text) = 0;
    // The user's first preferred language ("en", "de_AT", ...) and country
    // code ("GB"); empty when not known.
    virtual std::string PreferredLanguage() = 0;
    virtual std::string CountryCode() = 0;
};

// The services in use: SDL's unless another set was installed.
DeviceServices& Device_Services();
// Installs a set of services (null: SDL's again); returns the previous one
// (null when SDL's were in use).
DeviceServices* SetDeviceServices(DeviceServices* services);

// ---- web addresses ----
// The longest address that is opened.
constexpr size_t kMaxURLLength = 2048;
// Whether an address may be opened: http, https and mailto only, at most
// kMaxURLLength bytes, no control characters. Otherwise the reason is in why.
bool URL_IsAllowed(const char* url, std::string* why);
// Opens an allowed address; any other is refused with a line on the debug
// console. Returns 0.
int32_t OpenURL(const char* url);
// Opens a file of the game's own areas, whose full path the file resolver gave.
int32_t OpenConfinedFile(const char* fullPath);

// ---- locale ----
// The first two characters of the first preferred language ("en" when the
// system names none), worked out once per process.
const char* GetLanguageString();
// The country code of the locale, "unknown" when there is none; worked out once.
const char* GetRegionString();

// ---- machine model ----
struct MachineInfo {
    const char* machine;
    int32_t dpi;
    int32_t deviceClass;
};
// The model row of a machine identifier (exact, case-sensitive) or null.
const MachineInfo* FindMachineInfo(const char* machine);
// The row of this machine ("hw.machine": the kernel's machine name) or null.
const MachineInfo* GetMachineInfo();
// The row's class, 1 without a row.
int32_t GetDeviceType();
// The row's density; without a row 326 when g_DeviceType is odd, else 163.
float GetDPIX();
float GetDPIY();

// ---- system version ----
// "major.minor.patch" packed as major << 24 | (minor & 0xFFFF) << 12 | (patch & 0xFFF).
double PackSystemVersion(const char* version);
// The kernel release, packed.
double GetVersionM();
// The kernel release text.
std::string GetSystemVersionText();

// ---- hardware facts of the device map ----
struct HardwareFacts {
    std::string name, systemName, systemVersion, model, machine, hwModel;
    double freeDiskSpace = 0, totalDiskSpace = 0;
    double cpuFrequency = 0, busFrequency = 0, cpuCount = 0, totalMemory = 0, userMemory = 0,
           maxSocketBufferSize = 0;
};
HardwareFacts ReadHardwareFacts();

// ---- network ----
// Whether a network interface other than loopback is up; no remote host is probed.
bool GetIsNetworkConnected(bool attempt);

// ---- OS pause event, tilt, keypad ----
extern bool g_OSPauseEventRaised;
extern bool g_OSPauseEvent;
extern bool g_fKeypadOpen;
extern float g_AccelX, g_AccelY, g_AccelZ;
// The platform reports that the application lost the foreground.
void RaiseOSPauseEvent();
// Once per step after the input step: moves the pause event on.
void UpdateKivoFunctions();

// ---- the game's configured orientations (the start-up sets them) ----
extern bool g_DefaultOrient_landscape, g_DefaultOrient_portrait, g_DefaultOrient_landscapeFlipped,
    g_DefaultOrient_portraitFlipped;
// The current orientation (0 landscape, 1 portrait) is the shell's
// `GetOrientation`, from the window's size.

// ---- other small platform functions ----
bool DirectoryExists(const char* path);
void DisplaySetUIVisibility(int32_t flags);
int zz_strnicmp(const char* a, const char* b, size_t n);
double Kivo_GetPlatform_DoWork();
// Window position of a mouse device 0..9, else 0.
int32_t GetRawMouseX(int32_t device);
int32_t GetRawMouseY(int32_t device);
// Posts an asynchronous event of the type with the map; the system form uses 75.
void CreateAsyncEventOfTypeWithDSMap(int32_t map, int32_t type);
void createSystemAsyncEventWithDSMap(int32_t map);

// Puts the state above back to its start values (end of a run, tests).
void DeviceServices_Reset();
