/*
 * Runs the platform modules' resets one after another. NativeLibrary_Free also puts the default
 * library hooks back, so hooks installed earlier must be installed again for the next run.
 */
#include "platform/platform_finalise.h"

#include "platform/device.h"
#include "platform/device_services.h"
#include "platform/dialog_requests.h"
#include "platform/gestures.h"
#include "platform/gamepad.h"
#include "platform/input.h"
#include "platform/input_sink.h"
#include "platform/native_library.h"
#include "platform/video_playback.h"

void FINALIZE_Platform() {
    Gestures_Reset();
    g_pInputSink->Reset();
    Gamepad_Reset();
    QuitKivoFunctions();
    Dialogs_Reset();
    DeviceServices_Reset();
    NativeLibrary_Free();
    ZZVideo_Reset();
}
