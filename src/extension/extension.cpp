#include "extension/extension.h"

// The hooks this subsystem installs are set in the files that implement them:
// extension_package.cpp (name lookup) and extension_call.cpp (calls by id and the
// native library callbacks).
