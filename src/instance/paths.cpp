#include "instance/paths.h"

// The path table is built with the path loader; until then there is nothing to
// set up, reset or free.
void INITIALIZE_Path() {}
void Path_Init() {}
void Path_Quit() {}
