#include "instance/motion_grids.h"

// Motion grids are made by their built-ins, which are not part of this build yet.
void FINALIZE_Motion_Grid() {}
