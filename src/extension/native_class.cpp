/*
 * Keeps one map of native classes by name and looks superclasses up by name during each walk, so a
 * class may be registered before its superclass. A superclass that is not registered simply ends
 * the walk.
 */
#include "extension/native_class.h"

#include <cstring>
#include <map>

namespace {
std::map<std::string, NativeClass>& Registry() {
    static std::map<std::string, NativeClass> classes;
    return classes;
}
}  // namespace

void NativeClass_Register(NativeClass cls) {
    std::string name = cls.name;
    // Replacing a class assigns into the same map node: a pointer from NativeClass_Find stays
    // valid, but earlier NativeMethod pointers into its list do not.
    Registry()[name] = std::move(cls);
}

void NativeClass_Unregister(const char* name) { Registry().erase(name); }

const NativeClass* NativeClass_Find(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : &it->second;
}

bool NativeClass_IsKindOf(const NativeClass* cls, const char* name) {
    // Bounded walk: a registry with a superclass loop cannot hang the lookup.
    for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
        if (cls->name == name) return true;
        cls = cls->superclass.empty() ? nullptr : NativeClass_Find(cls->superclass.c_str());
    }
    return false;
}

const NativeMethod* NativeClass_RespondsTo(const NativeClass* cls, const char* selector) {
    for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
        // Own methods are searched before inherited ones, so a subclass overrides a superclass's
        // selector.
        for (const NativeMethod& m : cls->methods)
            if (m.selector == selector) return &m;
        cls = cls->superclass.empty() ? nullptr : NativeClass_Find(cls->superclass.c_str());
    }
    return nullptr;
}
