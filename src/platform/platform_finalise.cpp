#include "platform/platform_finalise.h"

#include "platform/device.h"
#include "platform/input.h"

void FINALIZE_Platform() {
    CleanGestures();
    QuitKivoFunctions();
}
