// The device layer under the device built-ins: which web addresses may be
// opened, the packed system version, the machine model table and the pause
// event's one-step life.
#include "console_capture.h"
#include "platform/device_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceServices, OnlyWebAndMailAddressesOfBoundedLengthMayBeOpened) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", true},
        {"HTTP://example.org", true},
        {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"smb://host/share", false},
        {"x-scheme-handler:run", false},
        {"https://example.org/\nsecond line", false},
        {"", false},
        {"https://" + std::string(kMaxURLLength - 8, 'a'), true},
        {"https://" + std::string(kMaxURLLength - 7, 'a'), false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(URL_IsAllowed(c.url.c_str(), &why), c.allowed) << c.url.substr(0, 40);
        if (!c.allowed) {
            // A refusal has to come with a reason the caller can report.
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(DeviceServices, SystemVersionsPackIntoOneNumber) {
    struct Case {
        const char* text;
        double packed;
    };
    const Case cases[] = {
        {"17.4.1", 17.0 * 16777216 + 4 * 4096 + 1},
        {"15.0", 15.0 * 16777216},
        {"16.5", 16.0 * 16777216 + 5 * 4096},
        {"6.1.0-18-amd64", 6.0 * 16777216 + 1 * 4096},
        {"5.15.90.1-microsoft", 5.0 * 16777216 + 15 * 4096 + 90},
        {"", 0},
    };
    // Major, minor and patch are weighted 2^24, 2^12 and 1, so 17.4.1 becomes 285212672 + 16384 +
    // 1 = 285229057. Missing parts count as 0, and anything after the third number, such as a
    // suffix or a fourth part, is dropped. A double holds these whole numbers exactly, so plain
    // equality works.
    for (const Case& c : cases) EXPECT_EQ(PackSystemVersion(c.text), c.packed) << c.text;
}

TEST(DeviceServices, MachineModelsGiveDensityAndClass) {
    struct Case {
        const char* machine;
        int32_t dpi, deviceClass;
    };
    const Case cases[] = {
        {"iPhone1,1", 163, 0}, {"iPod7,1", 326, 1},    {"iPad2,4", 132, 2},   {"AppleTV5,3", 163, 2},
        {"iPad3,4", 264, 3},   {"iPad8,8", 264, 3},    {"iPad4,9", 326, 3},   {"iPhone6,2", 326, 4},
        {"iPhone7,2", 401, 5}, {"iPhone7,1", 401, 6},  {"iPhone8,4", 326, 13}, {"iPhone10,6", 458, 14},
        {"iPhone11,6", 458, 17}, {"x86_64", 163, 18},
    };
    for (const Case& c : cases) {
        // Density and class are independent columns: two rows of class 3 differ in density (264
        // and 326), and two of density 401 differ in class (5 and 6). Neither can be derived from
        // the other.
        const MachineInfo* row = FindMachineInfo(c.machine);
        ASSERT_NE(row, nullptr) << c.machine;
        EXPECT_EQ(row->dpi, c.dpi) << c.machine;
        EXPECT_EQ(row->deviceClass, c.deviceClass) << c.machine;
    }
    // Exact and case-sensitive: no prefix or other spelling matches.
    for (const char* unknown : {"iphone7,2", "iPhone7", "iPhone7,22", "aarch64", ""})
        EXPECT_EQ(FindMachineInfo(unknown), nullptr) << unknown;
}

TEST(DeviceServices, ThePauseEventLastsExactlyOneStep) {
    const DeviceLogHook saved = SetDeviceLogHook(ConsoleCapture::Hook);
    ConsoleCapture::Clear();
    DeviceServices_Reset();
    // An update with nothing raised must leave the flag down. Raising only notes the event; the
    // next update shows it and the one after withdraws it.
    UpdateKivoFunctions();
    EXPECT_FALSE(g_OSPauseEvent);
    RaiseOSPauseEvent();
    EXPECT_FALSE(g_OSPauseEvent);  // seen from the next step on
    UpdateKivoFunctions();
    EXPECT_TRUE(g_OSPauseEvent);
    UpdateKivoFunctions();
    EXPECT_FALSE(g_OSPauseEvent);
    UpdateKivoFunctions();
    // The fourth update ran with nothing pending, so a count of 1 for each message also shows that
    // it did not withdraw the event again.
    EXPECT_EQ(ConsoleCapture::Count("Pause event has been registered for this frame"), 1);
    EXPECT_EQ(ConsoleCapture::Count("Pause event has been unregistered"), 1);
    // The hook is shared by the whole process, so the previous one is put back. The checks above
    // do not end the test on failure, so this line is still reached.
    SetDeviceLogHook(saved);
}

}  // namespace
