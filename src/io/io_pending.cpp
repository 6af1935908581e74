#include "io/io_pending.h"
