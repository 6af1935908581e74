// The native service classes by name, for the extension call bridge: creation of
// one object per class and calls of a method by its external name with text or
// number arguments. Results are text or number; "none" methods answer nothing.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

using NativeValue = std::variant<double, std::string>;

struct NativeMethodInfo {
    const char* className;
    const char* method;
    int argc;
};

// Every class method reachable by scripts, in table order.
const std::vector<NativeMethodInfo>& NativeServices_Methods();
// Creates the class's object (once; later calls keep it); false for an unknown class.
bool NativeServices_Create(const std::string& className);
// Calls a method of a created object (class-level methods need none); nothing when
// the class or method is unknown, the object is missing, the argument count is
// wrong, or the method answers no value.
std::optional<NativeValue> NativeServices_Call(const std::string& className, const std::string& method,
                                               const std::vector<NativeValue>& args);
// Ends every object (shutdown).
void NativeServices_DestroyAll();
