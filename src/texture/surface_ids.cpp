#include "texture/surface_ids.h"

// The surface module raises it as it makes surfaces.
int32_t g_currSurfID = 0;
