// Registration of the platform's families of built-in functions.
#include "platform/device.h"

#include "vm/internal_builtins.h"

// The interaction, gamepad and device built-ins arrive with the platform layer;
// until then these families register none.
void InitInteractionFunctions() {}
void InitGamepadFunctions() {}
// The platform's own rows are not part of this build; the internal built-ins of
// the script language are registered last.
void InitKivoFunctions() { InitJavaScriptFunctions(); }
