#include "instance/objects.h"

// No object definitions are loaded in this build of the runtime, so every index
// names nothing.
const char* Object_Name(int /*index*/) { return "<undefined>"; }

// The object table is built with the object loader; until then there is nothing
// to reset, prepare or release.
void Object_Init() {}
bool Object_Prepare() { return true; }
void FINALIZE_Object_Lists() {}
void FINALIZE_Object_Main() {}
void FINALIZE_Object_Class() {}
void FINALIZE_Instance_Class() {}
