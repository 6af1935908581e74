// The VM's shared objects (prototypes made on first use, the "toString" slot),
// seen by fixtures of the lower layers' tests. Those tests may link no VM: the
// names are declared weak, so in such a binary their address is null and the
// fixtures skip them.
#pragma once

#include <cstdint>

class ZZObjectBase;

extern ZZObjectBase* g_pVQLPrototype __attribute__((weak));
extern ZZObjectBase* g_ZZJSStandardBuiltInObjectPrototype __attribute__((weak));
extern ZZObjectBase* JS_Standard_Builtin_Function_Prototype __attribute__((weak));
extern int32_t g_hashToString __attribute__((weak));

// Whether the test binary has the VM's object model.
inline bool HasVMObjectModel() { return &g_pVQLPrototype != nullptr; }

// The VM's error display flags, when the test binary has the VM.
extern bool Display_Error_Occurred __attribute__((weak));
extern bool aborterror __attribute__((weak));

// Clears the VM's error display flags when there are some.
inline void ResetVMErrorFlags() {
    if (&Display_Error_Occurred != nullptr) Display_Error_Occurred = false;
    if (&aborterror != nullptr) aborterror = false;
}
