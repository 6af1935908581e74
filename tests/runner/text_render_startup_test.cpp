// Start-up registers the text_render class, so the settings can name it as an
// extension class and the call bridge finds its object.
#include <gtest/gtest.h>

#include "core/device_log.h"
#include "extension/extension_call.h"
#include "extension/native_class.h"
#include "platform/shell.h"
#include "runner/header.h"

namespace {
void Discard(const char*) {}
}  // namespace

TEST(TextRenderStartup, SettingsNameTheClassAsAnExtension) {
    DeviceLogHook saved = SetDeviceLogHook(Discard);
    Shell_SetSettings("ZZNumExtensionClasses=1\nZZExtensionClass0=text_render\n");
    Platform_Setup(nullptr);
    ASSERT_NE(g_Extensions, nullptr);
    ASSERT_EQ(g_Extensions->size(), 1u);
    EXPECT_TRUE(NativeClass_IsKindOf((*g_Extensions)[0]->nativeClass, "text_render"));
    Shell_SetSettings("");
    delete g_Extensions;
    g_Extensions = nullptr;
    SetDeviceLogHook(saved);
}
