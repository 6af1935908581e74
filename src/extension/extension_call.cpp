/*
 * Carries script calls, made by function id, to methods of native extension classes.
 * Extension_PrePrepare turns the loaded packages into arrays indexed by id, and SetupExtensions
 * creates the objects kept in g_Extensions. A call passes from Extension_Call_DLL_Function to
 * Ext_Call, which splits the arguments into texts and numbers, and then to CallExtensionFunction,
 * which finds the object by class name and invokes a fitting method or uses the service bridge.
 * Tables and objects must both exist before such a call can reach a method. Extension_Initialize
 * and Extension_Finalize run the start and end functions named by the extension files.
 */
#include "extension/extension_call.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/arguments.h"
#include "core/console.h"
#include "core/device_log.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "extension/extension.h"
#include "extension/extension_package.h"
#include "extension/extension_pending.h"
#include "extension/native_class.h"
#include "extension/native_services_bridge.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/ds_map_builtins.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "platform/native_library.h"
#include "platform/shell.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/script.h"

// The highest function id, not a count: the three arrays below have maxfunction + 1 slots. It is
// also 0 when no arrays exist, so a reader has to test the array pointer as well as the range.
int32_t maxfunction = 0;
int32_t* calllist = nullptr;
int32_t* callkind = nullptr;
CExtensionFunction** callextfuncs = nullptr;
// Stays null until SetupExtensions reads a class count of at least 1. List order is the order of
// launch calls, Init calls and forwarded activity.
std::vector<std::unique_ptr<CNativeObject>>* g_Extensions = nullptr;
std::map<std::string, std::string> g_LaunchOptions;

namespace {

using AddReal = bool (*)(int, const char*, double);
using AddText = bool (*)(int, const char*, const char*);

// Calls by extension id reach the package table, and a native library's
// "RegisterCallbacks" receives these engine entry points.
const bool kExtensionCallHooksInstalled =
    (g_pfnExtensionCall = &Extension_Call_DLL_Function,
     g_NativeCallbackEntries.createAsyncEventWithDsMap = reinterpret_cast<void*>(&CreateAsynEventWithDSMap),
     g_NativeCallbackEntries.createDsMap = reinterpret_cast<void*>(&CreateDsMap),
     g_NativeCallbackEntries.dsMapAddReal = reinterpret_cast<void*>(static_cast<AddReal>(&F_DsMapAdd_Internal)),
     g_NativeCallbackEntries.dsMapAddString = reinterpret_cast<void*>(static_cast<AddText>(&F_DsMapAdd_Internal)),
     true);

}  // namespace

namespace {

// The object of a native service class: the services keep their one object
// each, and calls reach it by the class name.
class CNativeServiceObject : public CNativeObject {
public:
    explicit CNativeServiceObject(std::string name) : serviceClass(std::move(name)) {}
    std::string serviceClass;
};

// Gives null for an ordinary native object, which is how callers choose between the service bridge
// and a direct invoke.
const CNativeServiceObject* AsService(const CNativeObject* object) {
    return dynamic_cast<const CNativeServiceObject*>(object);
}

// A valid starting value for a result, so that FREE_RValue can run on it even when no call ever
// wrote to it.
RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// One more than the 16 arguments Ext_Call lets through, so an accepted call fits every local array
// of this size.
constexpr int kArgSlots = 17;
constexpr const char* kUnboundFolder = "KivoGames";

// The arguments go straight to snprintf, so they must match the format, and a std::string has to
// be passed as c_str(). Lines longer than 1023 characters are cut.
template <typename... A>
void Log(const char* format, A... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    ZZNSLog(line);
}

// A package without a folder counts as bound; only an exact match with kUnboundFolder leaves one
// out. Both passes of Extension_PrePrepare use this test, so the ids of such a package neither
// enlarge the arrays nor take a slot.
bool Bound(const CExtensionPackage* p) {
    return p != nullptr && (p->GetFolder() == nullptr || std::strcmp(p->GetFolder(), kUnboundFolder) != 0);
}

// Functions of script files are scripts, reached by name; files without a '.' are skipped too.
bool BindsFile(const char* fileName) {
    if (fileName == nullptr) return false;
    // The last dot decides, and only three letters after it are compared: "a.min.vql" and "a.vqlx"
    // are skipped, while "a.vql.dll" is bound.
    const char* dot = std::strrchr(fileName, '.');
    return dot != nullptr && std::strncmp(dot + 1, "vql", 3) != 0;
}

}  // namespace

// Deletes the extension objects before clearing g_LaunchOptions, because onLaunch: gave them the
// address of that map. The pointers are reset, so a second call does no harm and later calls by id
// are turned away.
void Extension_FreeCalls() {
    delete[] calllist;
    delete[] callkind;
    delete[] callextfuncs;
    calllist = callkind = nullptr;
    callextfuncs = nullptr;
    maxfunction = 0;
    delete g_Extensions;
    g_Extensions = nullptr;
    g_LaunchOptions.clear();
}

// Works in two passes over the same packages: the first finds the highest id to size the arrays,
// the second fills them. Run it again whenever the packages change, since the arrays keep pointers
// to their functions.
void Extension_PrePrepare() {
    delete[] calllist;
    delete[] callkind;
    delete[] callextfuncs;
    maxfunction = 0;
    for (int i = 0; i < Extension_Main_number; ++i) {
        const CExtensionPackage* p = Extension_Package(i);
        if (!Bound(p)) continue;
        for (int f = 0; f < p->GetIncludesCount(); ++f) {
            const CExtensionFile* file = p->GetIncludesFile(f);
            for (int k = 0; k < file->GetFunctionsCount(); ++k)
                if (file->GetFunctionsData(k)->GetId() > maxfunction) maxfunction = file->GetFunctionsData(k)->GetId();
        }
    }
    // With ids 3 and 7, maxfunction is 7 and 8 slots are made, of which 0 to 2 and 4 to 6 stay
    // unbound. Without any function there is still one slot.
    const size_t n = static_cast<size_t>(maxfunction) + 1;
    calllist = new int32_t[n];
    callkind = new int32_t[n];
    callextfuncs = new CExtensionFunction*[n];
    for (size_t i = 0; i < n; ++i) {
        calllist[i] = -1;
        callkind[i] = -1;
        callextfuncs[i] = nullptr;  // never read for an unbound id
    }
    for (int i = 0; i < Extension_Main_number; ++i) {
        CExtensionPackage* p = Extension_Package(i);
        if (!Bound(p)) continue;
        for (int f = 0; f < p->GetIncludesCount(); ++f) {
            const CExtensionFile* file = p->GetIncludesFile(f);
            // The first pass did count the ids of these files, so their slots exist but keep kind
            // -1, and a call by such an id is reported as not handled.
            if (!BindsFile(file->GetFileName())) continue;
            char path[1024] = {};
            // Loaded once per file; all functions of the file are defined against the same module
            // and path.
            void* module = DLL_TryLoadModule(file->GetFileName(), path, sizeof path);
            for (int k = 0; k < file->GetFunctionsCount(); ++k) {
                CExtensionFunction* fn = file->GetFunctionsData(k);
                const int id = fn->GetId();
                if (id < 0) continue;  // no slot can hold a negative id
                fn->SetPackage(p);
                // If two functions share an id, the one listed later takes the slot.
                callextfuncs[id] = fn;
                char isText[kArgSlots] = {};
                for (int a = 0; a < kArgSlots; ++a) isText[a] = fn->GetArgType(a) == 1 ? 1 : 0;
                calllist[id] = DLL_Define(module, path, fn->GetExternalName(), fn->GetKind() == 12 ? 0 : 1,
                                          fn->GetArgCount(), isText, fn->GetReturnType() == 1);
                // Set whatever DLL_Define returned: kind 2 sends the call through Ext_Call, which
                // works from the class and method names and not from calllist.
                callkind[id] = 2;
            }
        }
    }
}

// The return value says whether the id was bound, not whether the call succeeded: it is true even
// if Ext_Call finds no method.
bool Extension_Call_DLL_Function(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) {
    // After Extension_FreeCalls maxfunction is 0, so id 0 passes the range test and only the null
    // test stops it.
    if (id < 0 || id > maxfunction || callkind == nullptr) return false;
    if (callkind[id] == 2) {
        Ext_Call(self, other, id, argc, args, result);
        return true;
    }
    if (callkind[id] == 0) {
        DLL_Call(self, other, calllist[id], argc, args, result);
        return true;
    }
    return false;
}

// Leaves result untouched when it refuses a call. Once the call is passed on, result is written in
// every case, as a real 0 if no method answered.
void Ext_Call(CInstance*, CInstance*, int id, int argc, RValue* args, RValue* result) {
    if (id < 0 || id > maxfunction || callextfuncs == nullptr || callextfuncs[id] == nullptr) {
        dbg_csol->Output("Attempting to call extension function with invalid index %d with max %d\n", id, maxfunction);
        return;
    }
    const CExtensionFunction* fn = callextfuncs[id];
    if (argc > CExtensionFunction::kTypeSlots) {
        // The tables hold 16 arguments: a longer call is refused rather than clipped.
        ZZError("Extension function %s called with %d arguments (limit 16)", fn->GetName() ? fn->GetName() : "",
                argc);
        return;
    }
    // Two parallel arrays, where each argument fills one side and the other keeps its default. A
    // call with (5, "a") gives numbers {5, 0} and texts {null, "a"}; an undefined argument leaves
    // null and 0.
    const char* texts[kArgSlots] = {};
    double numbers[kArgSlots] = {};
    for (int i = 0; i < argc; ++i) {
        switch (KindOf(args[i])) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            numbers[i] = ZZGetReal(args, i);
            break;
        case VALUE_STRING:
            texts[i] = ZZGetString(args, i);
            break;
        case VALUE_PTR:
            texts[i] = static_cast<const char*>(ZZGetPtr(args, i));
            break;
        default:
            break;
        }
    }
    double number = 0.0;
    std::string text;
    bool hasText = false;
    const CExtensionPackage* p = fn->GetPackage();
    CallExtensionFunction(p != nullptr ? p->GetClassName() : nullptr, fn->GetExternalName(), id, argc, texts, numbers,
                          fn->GetArgTypes(), &number, &text, &hasText);
    // The flag, not the content of text, selects the result type, so an empty string returned by a
    // method still arrives as a string.
    if (hasText) {
        ZZCreateString(result, text.c_str());
    } else {
        FREE_RValue(result);
        result->val = number;
        result->flags = 0;
        result->kind = VALUE_REAL;
    }
}

namespace {

bool IsTextCode(const std::string& code) { return code == "*" || code == "@"; }

// The first own method that fits the call, in listing order.
const NativeMethod* MatchMethod(const NativeClass* cls, const char* externalName, int argc,
                                const int32_t* argTypes) {
    // The external name only has to be a prefix of the selector: "Show" fits "Show:delay:" but
    // also "ShowAll:". Argument count, argument types and listing order settle which one is taken,
    // so reordering methods can change the target.
    const size_t prefix = externalName != nullptr ? std::strlen(externalName) : 0;
    for (const NativeMethod& m : cls->methods) {
        if (static_cast<int>(m.argTypes.size()) != argc) continue;
        if (m.selector.compare(0, prefix, externalName != nullptr ? externalName : "", prefix) != 0 ||
            m.selector.size() < prefix)
            continue;
        bool fits = true;
        for (int k = 0; k < argc && fits; ++k) {
            // Only text against number is compared, with type 1 meaning text. A declared number
            // therefore fits "d", "i" and "f" alike, and positions past the type slots count as
            // numbers.
            const bool wantText = (k < CExtensionFunction::kTypeSlots ? argTypes[k] : 2) == 1;
            fits = IsTextCode(m.argTypes[static_cast<size_t>(k)]) == wantText;
        }
        if (fits) return &m;
    }
    return nullptr;
}

// Stores the argument in the field that belongs to the type code. A missing text becomes "", so a
// method does not receive a null pointer. Code "*" passes the caller's pointer on, while "@" makes
// a copy.
void SetArgument(const std::string& code, const char* text, double number, NativeValue& v) {
    if (code == "d") {
        v.number = number;
    } else if (code == "*") {
        v.text = text != nullptr ? text : "";
    } else if (code == "@") {
        v.string = std::string(text != nullptr ? text : "");
    } else if (code == "I") {
        // Goes through a signed 64-bit integer because converting a negative double directly to an
        // unsigned type is undefined. This way -1 becomes 4294967295.
        v.unsignedInteger = static_cast<uint32_t>(static_cast<int64_t>(number));
    } else if (code == "i") {
        v.integer = static_cast<int32_t>(number);
    } else if (code == "f") {
        v.single = static_cast<float>(number);
    } else if (code == "l") {
        v.integer = static_cast<int64_t>(number);
    } else if (code == "L") {
        v.unsignedInteger = static_cast<uint64_t>(number);
    } else if (code == "s" || code == "S") {
        // Narrowing in two steps keeps the low bits: 70000 becomes 4464 here, and 200 becomes -56
        // in the 8-bit case below.
        v.integer = static_cast<int16_t>(static_cast<int32_t>(number));
    } else if (code == "c" || code == "C") {
        v.integer = static_cast<int8_t>(static_cast<int32_t>(number));
    } else {
        Log("Unknown argument type %s", code.c_str());
    }
}

}  // namespace

// The result parameters are written only when a method returns something, so the caller has to
// preset them. On any failure a line is logged and the preset values remain.
void CallExtensionFunction(const char* className, const char* externalName, int, int argc, const char** texts,
                           const double* numbers, const int32_t* argTypes, double* numberResult,
                           std::string* textResult, bool* hasText) {
    if (g_Extensions == nullptr) {
        ZZNSLog("Attempting to call extension function without any extensions");
        return;
    }
    const char* name = className != nullptr ? className : "(null)";
    CNativeObject* target = nullptr;
    for (const auto& object : *g_Extensions) {
        if (className == nullptr) break;
        const CNativeServiceObject* service = AsService(object.get());
        // A service match ends the search even if the bridge does not find the method; no later
        // object is tried.
        if (service != nullptr && service->serviceClass == className) {
            if (!NativeServiceBridge_Call(className, externalName, argc, texts, numbers, argTypes, numberResult,
                                          textResult, hasText))
                Log("Unable to find extension method %s on class %s", externalName != nullptr ? externalName : "(null)",
                    name);
            return;
        }
        // An object of a derived class also answers to its base class name, and the earliest
        // created match is used.
        if (NativeClass_IsKindOf(object->nativeClass, className)) {
            target = object.get();
            break;
        }
    }
    // Looked up by the requested name, not taken from the object. A method listed only on the
    // object's derived class is therefore not found through the base name.
    const NativeClass* cls = NativeClass_Find(className);
    if (target == nullptr || cls == nullptr) {
        Log("Unable to find extension class for %s", name);
        return;
    }
    const NativeMethod* method = MatchMethod(cls, externalName, argc, argTypes);
    if (method == nullptr || method->invoke == nullptr) {
        Log("Unable to find extension method %s on class %s", externalName != nullptr ? externalName : "(null)", name);
        return;
    }
    // MatchMethod accepted only a method with exactly argc argument types, so argTypes[k] exists
    // for each k here.
    NativeValue argsOut[kArgSlots];
    for (int k = 0; k < argc; ++k) SetArgument(method->argTypes[static_cast<size_t>(k)], texts[k], numbers[k], argsOut[k]);
    NativeValue ret;
    method->invoke(target, argsOut, &ret);
    // The code says which field the method filled and how wide it is. With the low 16 bits all
    // set, "s" gives -1 and "S" gives 65535. Code "v" leaves the preset result, which Ext_Call
    // turns into a real 0.
    const std::string& code = method->returnType;
    if (code == "d") {
        *numberResult = ret.number;
    } else if (code == "*") {
        // A null text leaves hasText false, so the script receives the number 0 and not an empty
        // string.
        if (ret.text != nullptr) {
            *textResult = ret.text;
            *hasText = true;
        }
    } else if (code == "@") {
        if (ret.string.has_value()) {
            *textResult = *ret.string;
            *hasText = true;
        }
    } else if (code == "i") {
        *numberResult = static_cast<int32_t>(ret.integer);
    } else if (code == "s") {
        *numberResult = static_cast<int16_t>(ret.integer);
    } else if (code == "c") {
        *numberResult = static_cast<int8_t>(ret.integer);
    } else if (code == "l") {
        *numberResult = static_cast<double>(ret.integer);
    } else if (code == "I") {
        *numberResult = static_cast<uint32_t>(ret.unsignedInteger);
    } else if (code == "S") {
        *numberResult = static_cast<uint16_t>(ret.unsignedInteger);
    } else if (code == "C") {
        *numberResult = static_cast<uint8_t>(ret.unsignedInteger);
    } else if (code == "L") {
        *numberResult = static_cast<double>(ret.unsignedInteger);
    } else if (code == "f") {
        *numberResult = ret.single;
    } else if (code != "v") {
        Log("Extension function returning unknown type %s", code.c_str());
    }
}

// ---- start-up ----

void SetupExtensions() {
    const std::string count = findOption("ZZNumExtensionClasses");
    if (count.empty()) {
        Log("Expecting %d extensions", 0);
    } else {
        // Text that is not a number reads as 0, and then no list is created.
        const int n = std::atoi(count.c_str());
        Log("Expecting %d extensions", n);
        if (n >= 1) {
            delete g_Extensions;
            g_Extensions = new std::vector<std::unique_ptr<CNativeObject>>();
            // The reservation is capped so that a huge count in the settings does not claim memory
            // up front; the list still grows past 1024 if needed.
            g_Extensions->reserve(static_cast<size_t>(n < 1024 ? n : 1024));
            for (int i = 0; i < n; ++i) {
                char key[48];
                std::snprintf(key, sizeof key, "ZZExtensionClass%d", i);
                const std::string name = findOption(key);
                // A gap in the numbering is skipped, so list positions can differ from key
                // numbers: with a count of 3 and no ZZExtensionClass1, the class of key 2 sits at
                // position 1.
                if (name.empty()) continue;
                const NativeClass* cls = NativeClass_Find(name.c_str());
                // A native class that can be created takes precedence; the bridge is asked only
                // when there is none of that name.
                if ((cls == nullptr || cls->create == nullptr) && NativeServiceBridge_IsClass(name.c_str())) {
                    Log("Attempting to create extension class %s", name.c_str());
                    NativeServiceBridge_Create(name.c_str());
                    g_Extensions->push_back(std::make_unique<CNativeServiceObject>(name));
                    continue;
                }
                if (cls == nullptr || cls->create == nullptr) {
                    Log("Unable to create extension class %s", name.c_str());
                    continue;
                }
                Log("Attempting to create extension class %s", name.c_str());
                std::unique_ptr<CNativeObject> object = cls->create();
                // Has to be set before the object is used, as class matching, launch calls and
                // forwarding all read it.
                object->nativeClass = cls;
                g_Extensions->push_back(std::move(object));
            }
        }
    }
    if (g_Extensions != nullptr) {
        Log("Created %d classes ", static_cast<int>(g_Extensions->size()));
        // Starts only after all objects exist, so an Init can already reach the other classes.
        // Each object gets onLaunch: and then Init before the next object has its turn.
        for (size_t i = 0; i < g_Extensions->size(); ++i) {
            CNativeObject* object = (*g_Extensions)[i].get();
            if (const NativeMethod* m = NativeClass_RespondsTo(object->nativeClass, "onLaunch:")) {
                Log("Calling onLaunch for extension %d", static_cast<int>(i));
                NativeValue arg;
                arg.object = &g_LaunchOptions;
                NativeValue ret;
                m->invoke(object, &arg, &ret);
            }
            if (const NativeMethod* m = NativeClass_RespondsTo(object->nativeClass, "Init")) {
                Log("Calling Init for extension %d ", static_cast<int>(i));
                NativeValue ret;
                m->invoke(object, nullptr, &ret);
            }
        }
    }
    ZZNSLog("End SetupExtensions ");
}

void SetupAnalytics() {}

// Calls the selector without arguments on each object in list order. Native objects that do not
// respond to it are passed over.
void Extension_ForwardActivity(const char* selector) {
    if (g_Extensions == nullptr || selector == nullptr) return;
    for (const auto& object : *g_Extensions) {
        if (const CNativeServiceObject* service = AsService(object.get())) {
            NativeServiceBridge_Forward(service->serviceClass.c_str(), selector);
        } else if (const NativeMethod* m = NativeClass_RespondsTo(object->nativeClass, selector)) {
            NativeValue ret;
            if (m->invoke != nullptr) m->invoke(object.get(), nullptr, &ret);
        }
    }
}

// ---- init and final functions ----

namespace {

// Shared by start and end: init selects which function name is read from each file. Files without
// one are skipped, and the first failure stops the run, so functions of later files are not
// called.
bool RunFileFunctions(bool init) {
    for (int i = 0; i < Extension_Main_number; ++i) {
        CExtensionPackage* p = Extension_Package(i);
        if (p == nullptr) continue;
        for (int f = 0; f < p->GetIncludesCount(); ++f) {
            const CExtensionFile* file = p->GetIncludesFile(f);
            const char* name = init ? file->GetFunction_Init() : file->GetFunction_Final();
            if (name == nullptr || name[0] == '\0') continue;
            // Scripts and functions need a self and an other; this temporary instance serves as
            // both, and each file gets a fresh one.
            CInstance temp(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
            RValue result = Undefined();
            // Frees the result on every way out of the loop body, including continue and the early
            // returns.
            struct Release {
                RValue* v;
                ~Release() { FREE_RValue(v); }
            } release{&result};
            // A script takes precedence over a package function: for the name "start" it looks for
            // "vql_Script_start" first.
            const std::string scriptName = std::string("vql_Script_") + name;
            int script = Script_Find(scriptName.c_str());
            if (script >= 0) {
                // Script_Perform is given ids from FUNCTION_ID_SCRIPT_BASE upwards, so a plain
                // script index is shifted and one already in that range is kept.
                if (script < FUNCTION_ID_SCRIPT_BASE) script += FUNCTION_ID_SCRIPT_BASE;
                if (!Script_Perform(script, &temp, &temp, 0, &result, static_cast<RValue*>(nullptr))) {
                    const char* text =
                        Code_Error_String != nullptr && Code_Error_String->Get() != nullptr ? Code_Error_String->Get() : "";
                    ZZError("%s", text);
                    return false;
                }
                continue;
            }
            const CExtensionFunction* fn = p->FunctionFindName(name);
            if (fn == nullptr) {
                ZZError(init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                        name);
                return false;
            }
            const int id = fn->GetId();
            // A function that exists but has no slot in the tables is passed over and does not
            // count as a failure, unlike a name that cannot be found.
            if (id < 0 || id > maxfunction || callkind == nullptr) continue;
            if (callkind[id] == 2)
                Ext_Call(&temp, &temp, id, 0, nullptr, &result);
            else if (callkind[id] == 0)
                DLL_Call(&temp, &temp, calllist[id], 0, nullptr, &result);
        }
    }
    return true;
}

}  // namespace

bool Extension_Initialize() { return RunFileFunctions(true); }
bool Extension_Finalize() { return RunFileFunctions(false); }
