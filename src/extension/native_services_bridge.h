// The extension call bridge's way to the native service classes
// (device_utils_classes.h): which class names are services, their creation, and
// calls in the bridge's terms (text and number tables, the function's type slots).
#pragma once

#include <cstdint>
#include <string>

// True when the name is one of the native service classes.
bool NativeServiceBridge_IsClass(const char* className);
// Creates the class's one object; false for a name that is not a service class.
bool NativeServiceBridge_Create(const char* className);
// Calls the class's method for the external name with the script's arguments:
// the method named exactly so, else the first whose name starts with it, taking
// as many arguments. Text slots (type 1) pass as text, the others as numbers. A
// text result sets textResult and hasText, a number sets numberResult. False
// when the class has no such method.
bool NativeServiceBridge_Call(const char* className, const char* externalName, int argc, const char* const* texts,
                              const double* numbers, const int32_t* argTypes, double* numberResult,
                              std::string* textResult, bool* hasText);
// Sends an activity method without arguments ("onResume") to the class when it has one.
void NativeServiceBridge_Forward(const char* className, const char* selector);
