#include "extension/extension_finalise.h"

#include "extension/device_utils_classes.h"
#include "extension/extension_call.h"
#include "extension/extension_package.h"

void FINALIZE_Extension() {
    // The native service objects end with the run (their workers are joined).
    NativeServices_DestroyAll();
    Extension_FreeCalls();
    Extension_FreeTable();
}
