// Script errors and warnings raised from native code.
#pragma once

#include "core/value.h"

#include <cstdint>

extern bool Code_Error_Occured;
extern bool Display_Error_Occurred;
extern RefString* Display_Error_Message;
extern bool aborterror;
extern bool g_fSuppressErrors;
extern bool g_ForceErrorOnWarning;

// Raises a script error with a printf-style message.
void ZZError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a message used verbatim.
void ZZErrorC(const char* text);
void ZZWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Error_Show_Action(const char* message, bool abort, bool forceShow);
void Error_Show(const char* report, bool abort);
