// Script built-ins of the timelines (registered with the resource family).
#pragma once

#include "core/value.h"

// Declares the functions through which scripts query, create, edit and delete timelines. They
// share one signature: args holds argc arguments and the answer goes into result, which the
// moment-clear, clear and add-script functions leave untouched. None of them uses self or other.
void F_TimelineExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineMomentClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineMomentAddScript(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TimelineMaxMoment(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
