// The read-only variables that describe the platform.
#include "core/builtin_variables.h"
#include "platform/device_services.h"
#include "platform/platform_variables.h"

#include <gtest/gtest.h>

namespace {

// Looks a built-in variable up by name, filling the table first if the name is not found yet, and
// reads it through its getter. A null setter is what makes a variable read-only, and the value has
// to be a real. The test sets the device globals and expects the getters to follow them.
double Read(const char* name) {
    if (Variable_BuiltIn_Find(name) < 0) InitKivoBuiltInVariables();
    const int32_t id = Variable_BuiltIn_Find(name);
    EXPECT_GE(id, 0) << name;
    EXPECT_EQ(builtin_variables[id].f_setroutine, nullptr) << name;
    RValue r{};
    EXPECT_TRUE(builtin_variables[id].f_getroutine(nullptr, 0, &r)) << name;
    EXPECT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_REAL)) << name;
    return r.val;
}

TEST(PlatformVariables, DescribeThisPlatformAndFollowTheDrawingSurface) {
    const int32_t w = g_DeviceWidth, h = g_DeviceHeight, type = g_DeviceType;
    // Width and height differ, so a mix-up of the two would show.
    g_DeviceWidth = 1280;
    g_DeviceHeight = 720;
    g_DeviceType = 18;
    EXPECT_EQ(Read("os_type"), 3);
    EXPECT_EQ(Read("os_browser"), -1);
    EXPECT_EQ(Read("os_device"), 18);
    EXPECT_EQ(Read("browser_width"), 1280);
    EXPECT_EQ(Read("browser_height"), 720);
    EXPECT_EQ(Read("os_version"), PackSystemVersion(GetSystemVersionText().c_str()));
    EXPECT_GT(Read("os_version"), 0);
    g_DeviceWidth = w;
    g_DeviceHeight = h;
    g_DeviceType = type;
}

}  // namespace
