// The script-facing buffer built-ins and their registration (InitBufferFunctions).
#pragma once

#include "core/object.h"
#include "core/value.h"
