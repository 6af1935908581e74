#include "platform/platform_finalise.h"

#include "platform/device.h"
#include "platform/device_services.h"
#include "platform/dialog_requests.h"
#include "platform/gamepad.h"
#include "platform/input.h"

void FINALIZE_Platform() {
    CleanGestures();
    Gamepad_Reset();
    QuitKivoFunctions();
    Dialogs_Reset();
    DeviceServices_Reset();
}
