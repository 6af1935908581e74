// The script-facing file, directory, INI, zip and CSV built-ins and their
// registration (InitFileFunctions).
#pragma once

#include "core/object.h"
#include "core/value.h"
