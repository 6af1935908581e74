/*
 * Routes extension calls to the native service classes by way of the method table from
 * NativeServices_Methods. A class counts as known when the table lists a method for it, and a call
 * is matched by class, method name and argument count before its arguments are converted and
 * passed on. NativeValue here is a std::variant, unlike the struct of that name in native_class.h.
 */
#include "extension/native_services_bridge.h"

#include "extension/device_utils_classes.h"

#include <cstring>
#include <vector>

namespace {

const NativeMethodInfo* FindMethod(const std::string& cls, const char* name, int argc) {
    const size_t prefix = std::strlen(name);
    const NativeMethodInfo* byPrefix = nullptr;
    for (const NativeMethodInfo& m : NativeServices_Methods()) {
        if (cls != m.className || m.argc != argc) continue;
        // An exact name wins over a longer name that merely starts with it
        // ("ipromo_get" is not "ipromo_getPause").
        if (std::strcmp(m.method, name) == 0) return &m;
        // The first listed candidate is kept while the scan goes on for an exact name: "get" picks
        // "getA" over a later "getB" with the same argument count.
        if (byPrefix == nullptr && std::strncmp(m.method, name, prefix) == 0) byPrefix = &m;
    }
    return byPrefix;
}

}  // namespace

bool NativeServiceBridge_IsClass(const char* className) {
    if (className == nullptr) return false;
    for (const NativeMethodInfo& m : NativeServices_Methods())
        if (std::strcmp(m.className, className) == 0) return true;
    return false;
}

bool NativeServiceBridge_Create(const char* className) {
    return NativeServiceBridge_IsClass(className) && NativeServices_Create(className);
}

bool NativeServiceBridge_Call(const char* className, const char* externalName, int argc, const char* const* texts,
                              const double* numbers, const int32_t* argTypes, double* numberResult,
                              std::string* textResult, bool* hasText) {
    if (className == nullptr || externalName == nullptr) return false;
    const NativeMethodInfo* m = FindMethod(className, externalName, argc);
    if (m == nullptr) return false;
    std::vector<NativeValue> args;
    args.reserve(static_cast<size_t>(argc));
    for (int k = 0; k < argc; ++k) {
        // Type 1 reads texts[k], with null taken as empty text; other types read numbers[k].
        if (argTypes[k] == 1)
            args.emplace_back(std::string(texts[k] != nullptr ? texts[k] : ""));
        else
            args.emplace_back(numbers[k]);
    }
    // Passes the table's full name, since externalName may be just a prefix of it.
    const std::optional<NativeValue> result = NativeServices_Call(className, m->method, args);
    // True means the method was found and called. Without a result the outputs keep what the
    // caller put there, and hasText is never cleared here, so the caller must preset it.
    if (!result) return true;
    if (const std::string* text = std::get_if<std::string>(&*result)) {
        *textResult = *text;
        *hasText = true;
    } else if (const double* number = std::get_if<double>(&*result)) {
        *numberResult = *number;
    }
    return true;
}

void NativeServiceBridge_Forward(const char* className, const char* selector) {
    if (className == nullptr || selector == nullptr) return;
    for (const NativeMethodInfo& m : NativeServices_Methods()) {
        // Matches whole names only, unlike FindMethod, and a class without the method is passed
        // over silently.
        if (m.argc == 0 && std::strcmp(m.className, className) == 0 && std::strcmp(m.method, selector) == 0) {
            NativeServices_Call(className, selector, {});
            return;
        }
    }
}
