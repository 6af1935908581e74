#include "extension/extension_finalise.h"

#include "extension/extension_call.h"
#include "extension/extension_package.h"

void FINALIZE_Extension() {
    Extension_FreeCalls();
    Extension_FreeTable();
}
