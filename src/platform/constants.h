// The platform's named constants.
#pragma once

// Called at start-up by the named-constant module; this platform defines none.
void InitKivoFunctionConstants();
