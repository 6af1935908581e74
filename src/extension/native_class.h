// The registry of native classes that extension packages name: each class has a
// name, an optional superclass, a factory and a list of its own methods with the
// argument and return type codes the call bridge converts by. Only classes built
// into the runtime are here; nothing is ever loaded by a name that game data gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One argument or result as the bridge sets or reads it, by type code:
// "d" number, "f" single, "i"/"s"/"c"/"l" signed (in `integer`), "I"/"S"/"C"/"L"
// unsigned (in `unsignedInteger`), "*" text pointer, "@" string object (absent when
// empty optional), anything else `object`.
struct NativeValue {
    double number = 0.0;
    float single = 0.0f;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    const char* text = nullptr;
    std::optional<std::string> string;
    void* object = nullptr;
};

class CNativeObject {
public:
    virtual ~CNativeObject() = default;
    const struct NativeClass* nativeClass = nullptr;
};

using NativeInvoke = void (*)(CNativeObject* self, const NativeValue* args, NativeValue* result);

struct NativeMethod {
    std::string selector;                // e.g. "Log:" or "Init"
    std::vector<std::string> argTypes;   // one type code per argument
    std::string returnType;              // "v" for none
    NativeInvoke invoke = nullptr;
};

struct NativeClass {
    std::string name;
    std::string superclass;  // empty: none
    std::unique_ptr<CNativeObject> (*create)() = nullptr;
    std::vector<NativeMethod> methods;  // own instance methods, in listing order
};

// Adds a class (a later class of the same name replaces the earlier one).
void NativeClass_Register(NativeClass cls);
// Removes a class by name (tests).
void NativeClass_Unregister(const char* name);
const NativeClass* NativeClass_Find(const char* name);
// True when `cls` is the class named `name` or a subclass of it.
bool NativeClass_IsKindOf(const NativeClass* cls, const char* name);
// The first method with that selector in the class or its superclasses.
const NativeMethod* NativeClass_RespondsTo(const NativeClass* cls, const char* selector);
