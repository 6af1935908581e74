// Script built-ins for dates and times and for an instance's alarms.
#pragma once

#include "core/object.h"
#include "core/value.h"

class CInstance;

struct DateFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// The alarm and date built-ins in registration order, for the miscellaneous family.
extern const DateFunctionRow g_AlarmFunctions[2];
extern const DateFunctionRow g_DateFunctions[43];
