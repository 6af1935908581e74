#include "io/io_pending.h"

void IO_Start_Step() {}
