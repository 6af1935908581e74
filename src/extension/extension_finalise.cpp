#include "extension/extension_finalise.h"

void FINALIZE_Extension() {}
