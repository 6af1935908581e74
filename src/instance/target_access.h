// The instance side of the VM's instance model (vm/instance_model.h): which
// instances a target selects for variable access and with-statements, their
// ids, and the guard of managed objects.
#pragma once

// Installs the routines into g_VMInstances. Called by a static initialiser of
// the object table, so every program with instances has them.
void InstanceTargets_Install();
