/*
 * Answers questions about the machine from system calls and the text files under /proc and /sys,
 * and passes address opening, clipboard and locale work to one replaceable DeviceServices object.
 * Facts about hardware and network are read afresh on each call, while language and region are
 * fixed at their first use. The pause event is a two-flag handover: the platform side raises it,
 * and the once-per-step update turns it into a flag that the game sees for one step. Model,
 * density and device class come from looking up the kernel's machine name in a constant table,
 * with fallbacks when no row matches.
 */
#include "platform/device_services.h"

#include "core/console.h"
#include "io/async_events.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "platform/video_playback.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

DeviceServices* MakeSdlDeviceServices();

// Set by RaiseOSPauseEvent and consumed by the next UpdateKivoFunctions, which moves it into
// g_OSPauseEvent.
bool g_OSPauseEventRaised = false;
bool g_OSPauseEvent = false;
bool g_fKeypadOpen = false;
float g_AccelX = 0.0f, g_AccelY = 0.0f, g_AccelZ = 0.0f;
bool g_DefaultOrient_landscape = false, g_DefaultOrient_portrait = false, g_DefaultOrient_landscapeFlipped = false,
     g_DefaultOrient_portraitFlipped = false;

namespace {

// Null means SDL's set is in use. The pointer is borrowed: nothing here deletes an installed set.
DeviceServices* g_pServices = nullptr;

// The machine models with their density and device class.
const MachineInfo kMachineTable[] = {
    {"iPhone1,1", 163, 0}, {"iPhone1,2", 163, 0}, {"iPhone2,1", 163, 0}, {"iPod1,1", 163, 0},
    {"iPod2,1", 163, 0}, {"iPod3,1", 163, 0},
    {"iPhone3,1", 326, 1}, {"iPhone3,2", 326, 1}, {"iPhone3,3", 326, 1}, {"iPhone4,1", 326, 1},
    {"iPod4,1", 326, 1}, {"iPod5,1", 326, 1}, {"iPod7,1", 326, 1},
    {"iPad1,1", 132, 2}, {"iPad2,1", 132, 2}, {"iPad2,2", 132, 2}, {"iPad2,3", 132, 2}, {"iPad2,4", 132, 2},
    {"iPad2,5", 163, 2}, {"iPad2,6", 163, 2}, {"iPad2,7", 163, 2}, {"AppleTV2,1", 163, 2},
    {"AppleTV3,1", 163, 2}, {"AppleTV3,2", 163, 2}, {"AppleTV5,3", 163, 2},
    {"iPad3,1", 264, 3}, {"iPad3,2", 264, 3}, {"iPad3,3", 264, 3}, {"iPad3,4", 264, 3}, {"iPad3,5", 264, 3},
    {"iPad3,6", 264, 3}, {"iPad4,1", 264, 3}, {"iPad4,2", 264, 3}, {"iPad4,3", 264, 3}, {"iPad5,3", 264, 3},
    {"iPad5,4", 264, 3}, {"iPad6,3", 264, 3}, {"iPad6,4", 264, 3}, {"iPad6,7", 264, 3}, {"iPad6,8", 264, 3},
    {"iPad6,11", 264, 3}, {"iPad6,12", 264, 3}, {"iPad7,1", 264, 3}, {"iPad7,2", 264, 3}, {"iPad7,3", 264, 3},
    {"iPad7,4", 264, 3}, {"iPad7,5", 264, 3}, {"iPad7,6", 264, 3}, {"iPad8,1", 264, 3}, {"iPad8,2", 264, 3},
    {"iPad8,3", 264, 3}, {"iPad8,4", 264, 3}, {"iPad8,5", 264, 3}, {"iPad8,6", 264, 3}, {"iPad8,7", 264, 3},
    {"iPad8,8", 264, 3}, {"AppleTV6,2", 264, 3},
    {"iPad4,4", 326, 3}, {"iPad4,5", 326, 3}, {"iPad4,6", 326, 3}, {"iPad4,7", 326, 3}, {"iPad4,8", 326, 3},
    {"iPad4,9", 326, 3}, {"iPad5,1", 326, 3}, {"iPad5,2", 326, 3},
    {"iPhone5,1", 326, 4}, {"iPhone5,2", 326, 4}, {"iPhone5,3", 326, 4}, {"iPhone5,4", 326, 4},
    {"iPhone6,1", 326, 4}, {"iPhone6,2", 326, 4},
    {"iPhone7,2", 401, 5},
    {"iPhone7,1", 401, 6},
    {"iPhone8,1", 326, 7},
    {"iPhone8,2", 401, 8},
    {"iPhone9,1", 326, 9}, {"iPhone9,3", 326, 9},
    {"iPhone9,2", 401, 10}, {"iPhone9,4", 401, 10},
    {"iPhone10,1", 326, 11}, {"iPhone10,4", 326, 11},
    {"iPhone10,2", 401, 12}, {"iPhone10,5", 401, 12},
    {"iPhone8,4", 326, 13},
    {"iPhone10,3", 458, 14}, {"iPhone10,6", 458, 14},
    {"iPhone11,2", 458, 15},
    {"iPhone11,8", 326, 16},
    {"iPhone11,6", 458, 17},
    {"i386", 163, 18}, {"x86_64", 163, 18},
};
// A row added or removed has to change this count too, or the build stops.
static_assert(sizeof(kMachineTable) / sizeof(kMachineTable[0]) == 91, "the model table has 91 rows");

// A file that can't be opened and one with an empty first line both give an empty string, which
// callers treat as "not known".
std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

// A "Key:   value kB" line of /proc/meminfo, in bytes; 0 when missing.
double MemInfoBytes(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        // The colon test keeps a key from matching a longer name that starts with it. For
        // "MemTotal:  16384 kB" strtod skips the blanks and stops at the unit, so the result is
        // 16384 * 1024 = 16777216.
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':') {
            return std::strtod(line.c_str() + keyLength + 1, nullptr) * 1024.0;
        }
    }
    return 0.0;
}

// The cpufreq file counts in kHz, so 3600000 becomes 3.6e9. Without it the first "cpu MHz" line of
// /proc/cpuinfo that has a colon is used, where 2400.000 becomes 2.4e9; with neither source the
// result is 0.
double CpuFrequencyHz() {
    std::string khz = ReadFirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (!khz.empty()) return std::strtod(khz.c_str(), nullptr) * 1000.0;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return std::floor(std::strtod(line.c_str() + colon + 1, nullptr) * 1e6);
        }
    }
    return 0.0;
}

}  // namespace

DeviceServices& Device_Services() {
    // An installed set is checked on every call, so a swap takes effect at once. SDL's set is made
    // only when first needed and then kept for the rest of the process.
    if (g_pServices != nullptr) return *g_pServices;
    static DeviceServices* sdl = MakeSdlDeviceServices();
    return *sdl;
}

// Ownership doesn't move in either direction: the caller keeps the new set alive while it is
// installed and can put the returned one back later.
DeviceServices* SetDeviceServices(DeviceServices* services) {
    DeviceServices* previous = g_pServices;
    g_pServices = services;
    return previous;
}

// The reason is written only on refusal, so why keeps its old content when the address passes, and
// it must not be null.
bool URL_IsAllowed(const char* url, std::string* why) {
    if (url == nullptr || url[0] == '\0') {
        *why = "the address is empty";
        return false;
    }
    // The scan stops one byte past the limit, enough to tell 2048 bytes (accepted) from 2049 or
    // more without walking the whole text.
    const size_t length = strnlen(url, kMaxURLLength + 1);
    if (length > kMaxURLLength) {
        *why = "the address is longer than " + std::to_string(kMaxURLLength) + " bytes";
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative there and count as control characters.
        if (static_cast<unsigned char>(url[i]) < 0x20 || url[i] == 0x7F) {
            *why = "the address holds a control character";
            return false;
        }
    }
    static const char* const kSchemes[] = {"http://", "https://", "mailto:"};
    for (const char* scheme : kSchemes) {
        if (strncasecmp(url, scheme, std::strlen(scheme)) == 0) return true;
    }
    *why = "only http, https and mailto addresses are opened";
    return false;
}

int32_t OpenURL(const char* url) {
    std::string why;
    if (!URL_IsAllowed(url, &why)) {
        dbg_csol->Output("OpenURL: refused: %s\n", why.c_str());
        return 0;
    }
    Device_Services().OpenURL(url);
    return 0;
}

int32_t OpenConfinedFile(const char* fullPath) {
    // File addresses are not among the schemes of URL_IsAllowed, so this goes to the services
    // directly. A null or relative path is ignored, with the same return value.
    if (fullPath == nullptr || fullPath[0] != '/') return 0;
    const std::string url = std::string("file:/") + fullPath;
    Device_Services().OpenURL(url.c_str());
    return 0;
}

const char* GetLanguageString() {
    // The first call fixes the answer, so services installed later don't change it, and the
    // returned pointer stays valid until the process ends. "de_AT" gives "de".
    static const std::string language = [] {
        std::string l = Device_Services().PreferredLanguage();
        // With no preference the system speaks the C locale's language.
        if (l.size() < 2) return std::string("en");
        return l.substr(0, 2);
    }();
    return language.c_str();
}

const char* GetRegionString() {
    // Kept in the same way as the language; the country code is passed on at its full length.
    static const std::string region = [] {
        std::string c = Device_Services().CountryCode();
        return c.empty() ? std::string("unknown") : c;
    }();
    return region.c_str();
}

// The result points into the constant table, so it never needs freeing.
const MachineInfo* FindMachineInfo(const char* machine) {
    if (machine == nullptr) return nullptr;
    for (const MachineInfo& row : kMachineTable) {
        if (std::strcmp(row.machine, machine) == 0) return &row;
    }
    return nullptr;
}

const MachineInfo* GetMachineInfo() {
    struct utsname u {};
    if (uname(&u) != 0) return nullptr;
    // On a 64-bit PC the kernel reports "x86_64", which gives density 163 and class 18. A name
    // such as "aarch64" has no row, so callers use their fallbacks.
    return FindMachineInfo(u.machine);
}

int32_t GetDeviceType() {
    const MachineInfo* row = GetMachineInfo();
    return row != nullptr ? row->deviceClass : 1;
}

float GetDPIX() {
    const MachineInfo* row = GetMachineInfo();
    if (row != nullptr) return static_cast<float>(row->dpi);
    return (g_DeviceType & 1) != 0 ? 326.0f : 163.0f;
}
float GetDPIY() { return GetDPIX(); }

double PackSystemVersion(const char* version) {
    int64_t parts[3] = {0, 0, 0};
    const char* p = version != nullptr ? version : "";
    for (int i = 0; i < 3 && *p != '\0'; ++i) {
        // strtod also reads the fraction, which the cast drops: "5.15.0-91" yields 5.15, then
        // 15.0, then 0, so the parts are 5, 15 and 0. Parts that are missing stay 0.
        parts[i] = static_cast<int64_t>(std::strtod(p, nullptr));
        const char* dot = std::strchr(p, '.');
        if (dot == nullptr) break;
        p = dot + 1;
    }
    // For 5.15.0 this is 83886080 + 61440 + 0 = 83947520. Unsigned arithmetic keeps the result
    // positive for a major number of 128 or more.
    const uint32_t packed = (static_cast<uint32_t>(parts[0]) << 24) | ((static_cast<uint32_t>(parts[1]) & 0xFFFFu) << 12) |
                            (static_cast<uint32_t>(parts[2]) & 0xFFFu);
    return static_cast<double>(packed);
}

std::string GetSystemVersionText() {
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.release) : std::string();
}

double GetVersionM() { return PackSystemVersion(GetSystemVersionText().c_str()); }

// Each source is independent: one that can't be read leaves its texts empty or its numbers 0, and
// the rest is still filled in.
HardwareFacts ReadHardwareFacts() {
    HardwareFacts f;
    struct utsname u {};
    if (uname(&u) == 0) {
        f.name = u.nodename;
        f.systemName = u.sysname;
        f.systemVersion = u.release;
        f.machine = u.machine;
    }
    f.hwModel = ReadFirstLine("/sys/class/dmi/id/product_name");
    // Machines without a DMI product name report the system's name as their model.
    f.model = f.hwModel.empty() ? f.systemName : f.hwModel;
    const char* home = std::getenv("HOME");
    struct statvfs vfs {};
    if (statvfs(home != nullptr ? home : "/", &vfs) == 0) {
        // f_bavail counts the blocks open to ordinary users, without those reserved for root, and
        // f_frsize is the unit of both block counts. Multiplying as doubles avoids integer
        // overflow on large disks.
        f.freeDiskSpace = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
        f.totalDiskSpace = static_cast<double>(vfs.f_blocks) * static_cast<double>(vfs.f_frsize);
    }
    f.cpuFrequency = CpuFrequencyHz();
    f.busFrequency = 0.0;  // not reported by this kernel interface
    f.cpuCount = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    f.totalMemory = MemInfoBytes("MemTotal");
    f.userMemory = MemInfoBytes("MemAvailable");
    f.maxSocketBufferSize = std::strtod(ReadFirstLine("/proc/sys/net/core/rmem_max").c_str(), nullptr);
    return f;
}

bool GetIsNetworkConnected(bool /*attempt*/) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (struct ifaddrs* a = list; a != nullptr && !up; a = a->ifa_next) {
        // getifaddrs lists interfaces without an address too, and the family test below would read
        // through null.
        if (a->ifa_addr == nullptr) continue;
        const unsigned flags = a->ifa_flags;
        if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0 &&
            (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
            up = true;
        }
    }
    // The list is one allocation chain and is released whole, also when the loop stopped at the
    // first match.
    freeifaddrs(list);
    return up;
}

void RaiseOSPauseEvent() { g_OSPauseEventRaised = true; }

void UpdateKivoFunctions() {
    // The video player's readiness and end reach the game here, on the main thread.
    ZZVideo_Update();
    // Raised before step N, the event is true after that step's update and false after the next
    // one. Several raises between two updates count as one, and a raise during step N keeps it
    // true for another step.
    if (g_OSPauseEventRaised) {
        dbg_csol->Output("Pause event has been registered for this frame\n");
        g_OSPauseEvent = true;
        g_OSPauseEventRaised = false;
    } else if (g_OSPauseEvent) {
        dbg_csol->Output("Pause event has been unregistered\n");
        g_OSPauseEvent = false;
    }
}


bool DirectoryExists(const char* path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A desktop window has no status bar to show or hide.
void DisplaySetUIVisibility(int32_t /*flags*/) {}

int zz_strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

double Kivo_GetPlatform_DoWork() { return 3.0; }

// The range is checked before the array is indexed, since the device number comes from the caller.
int32_t GetRawMouseX(int32_t device) { return device >= 0 && device < kInputDevices ? g_MousePosX[device] : 0; }
int32_t GetRawMouseY(int32_t device) { return device >= 0 && device < kInputDevices ? g_MousePosY[device] : 0; }

void CreateAsyncEventOfTypeWithDSMap(int32_t map, int32_t type) { CreateAsynEventWithDSMap(map, type); }
void createSystemAsyncEventWithDSMap(int32_t map) { CreateAsynEventWithDSMap(map, 75); }

// The installed services, the four orientation flags and the stored language and region are left
// as they are.
void DeviceServices_Reset() {
    g_OSPauseEventRaised = false;
    g_OSPauseEvent = false;
    g_fKeypadOpen = false;
    g_AccelX = g_AccelY = g_AccelZ = 0.0f;
}
