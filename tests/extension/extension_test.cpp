// The extension package table, the call bridge to registered native classes and
// the option getters, on chunks written by the test-data builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "core/device_log.h"
#include "core/array.h"
#include "core/ref_string.h"
#include "extension/extension.h"
#include "extension/extension_call.h"
#include "extension/extension_info.h"
#include "extension/extension_package.h"
#include "extension/native_class.h"
#include "extension_writer.h"
#include "game_writer.h"

using namespace vqgame;

namespace {

// Global because the log hook is a plain function pointer and can't carry the fixture with it.
std::vector<std::string> g_log;
void CaptureLog(const char* line) { g_log.emplace_back(line); }

// Gives a test an empty log and a loader for generated game images. The package table, the call
// tables and the class registry are global, so they are cleared after each test.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        m_savedLog = SetDeviceLogHook(CaptureLog);
    }
    void TearDown() override {
        // The call tables hold pointers to functions inside the package table, so they go first;
        // the other order would leave them pointing at freed records for a while.
        Extension_FreeCalls();
        Extension_FreeTable();
        NativeClass_Unregister("TestExt");
        SetDeviceLogHook(m_savedLog);
    }
    // Builds a game image holding the packages and loads its extension chunk.
    int Load(const std::vector<std::optional<ExtensionPackageSpec>>& packages) {
        // Returns what Extension_Load returns: 0 when the chunk was accepted, -1 when it was
        // refused. The image stays in m_image, so a test can copy it and damage single words.
        GameWriter w;
        AddExtensions(w, packages);
        m_image = w.Build();
        const uint32_t at = m_image.At("EXTN");
        // The chunk's size is the 32-bit word directly before its content.
        const uint32_t size = m_image.U32(at - 4);
        // Offsets inside the chunk count from the start of the image, so the loader needs the
        // whole image as well as the chunk.
        return Extension_Load(m_image.bytes.data() + at, size, m_image.bytes.data(), m_image.bytes.size());
    }
    // Searches for a part of a line, so a test needn't know what surrounds the message.
    bool Logged(const std::string& text) {
        for (const std::string& l : g_log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    Image m_image;
    DeviceLogHook m_savedLog = nullptr;
};

// In the argument types 1 stands for text and 2 for a number. A function returns a number unless
// the test says otherwise.
ExtensionFunctionSpec Fn(const std::string& name, const std::string& ext, int id, std::vector<int32_t> types = {},
                         int ret = 2) {
    ExtensionFunctionSpec f;
    f.name = name;
    f.externalName = ext;
    f.id = id;
    f.argTypes = std::move(types);
    f.returnType = ret;
    return f;
}

// Makes a package with one file. The class name is fixed to "TestExt", the name under which the
// bridge tests register their native class; file and folder are parameters because they decide
// whether the functions get bound.
ExtensionPackageSpec Package(const std::string& name, std::vector<ExtensionFunctionSpec> fns,
                             const std::string& file = "lib.ext", const std::string& folder = "pkgfolder") {
    ExtensionPackageSpec p;
    p.name = name;
    p.version = "1.2.3";
    p.folder = folder;
    p.className = "TestExt";
    ExtensionFileSpec f;
    f.fileName = file;
    f.functions = std::move(fns);
    p.files.push_back(f);
    return p;
}

}  // namespace

TEST_F(ExtensionTest, LoadsPackagesAndSkipsEmptySlots) {
    auto p = Package("alpha", {Fn("alpha_log", "Log", 3, {1}), Fn("alpha_add", "Add", 4, {2, 2})});
    // The empty first slot keeps its index, so the table has two entries and "alpha" is found at
    // 1, not at 0.
    ASSERT_EQ(Load({std::nullopt, p}), 0);
    EXPECT_EQ(Extension_Main_number, 2);
    EXPECT_EQ(Extension_Package(0), nullptr);
    EXPECT_EQ(Extension_FindName("alpha"), 1);
    EXPECT_EQ(Extension_FindName("beta"), -1);
    EXPECT_EQ(Extension_Function_GetId("alpha_add"), 4);
    EXPECT_EQ(Extension_Function_GetId("Log"), 3);  // by external name
    EXPECT_EQ(Extension_Function_GetId("nothing"), -1);
    EXPECT_STREQ(Extension_Function_GetName(4), "alpha_add");
    const CExtensionPackage* pkg = Extension_Package(1);
    EXPECT_STREQ(pkg->GetFolder(), "pkgfolder");
    EXPECT_STREQ(pkg->GetVersion(), "1.2.3");
    const CExtensionFunction* fn = pkg->FunctionFindId(3);
    // One type was given, so index 0 reads 1 and anything beyond it falls back to 2.
    EXPECT_EQ(fn->GetArgCount(), 1);
    EXPECT_EQ(fn->GetArgType(0), 1);
    EXPECT_EQ(fn->GetArgType(1), 2);   // never given: number
    EXPECT_EQ(fn->GetArgType(40), 2);  // past the slots
}

TEST_F(ExtensionTest, EmptyChunkAndTwentyArgumentTypes) {
    // A chunk without packages is valid and loads as an empty table.
    ASSERT_EQ(Load({}), 0);
    EXPECT_EQ(Extension_FindName("x"), -1);
    std::vector<int32_t> types(20, 1);
    // Loading again replaces the table, so the new package sits at index 0.
    ASSERT_EQ(Load({Package("p", {Fn("f", "F", 0, types)})}), 0);
    const CExtensionFunction* fn = Extension_Package(0)->FunctionFindId(0);
    // The count keeps the full 20, but types are stored for 16 arguments. Index 15 still reads the
    // given 1, while 16 falls back to 2.
    EXPECT_EQ(fn->GetArgCount(), 20);
    EXPECT_EQ(fn->GetArgType(15), 1);
    EXPECT_EQ(fn->GetArgType(16), 2);
}

// The search takes one function after another and tries both names of each. "Go" is the script
// name of the first function and the external name of the second, so id 1 is found; comparing
// external names across the whole file first would give 2.
TEST_F(ExtensionTest, ExternalNameMatchesBeforeName) {
    // The second function's external name equals the first one's script name.
    ASSERT_EQ(Load({Package("p", {Fn("Go", "First", 1), Fn("other", "Go", 2)})}), 0);
    EXPECT_EQ(Extension_Package(0)->FunctionFindName("Go")->GetId(), 1);  // first function matches by name
    // Two packages with the same name: the first in table order wins.
    ASSERT_EQ(Load({Package("a", {Fn("shared", "S", 7)}), Package("b", {Fn("shared", "S", 9)})}), 0);
    // Both packages offer "shared"; the one at the lower index answers with its id 7.
    EXPECT_EQ(Extension_Function_GetId("shared"), 7);
}

TEST_F(ExtensionTest, FreshPackageFolderIsTemp) {
    CExtensionPackage p;
    const std::string folder = p.GetFolder();
    // Must hold before the digits are read, since std::stoi throws when no number follows.
    ASSERT_EQ(folder.rfind("temp", 0), 0u);
    const int n = std::stoi(folder.substr(4));
    EXPECT_GE(n, 0);
    // The number behind "temp" runs from 0 to 998.
    EXPECT_LT(n, 999);
}

TEST_F(ExtensionTest, MalformedChunksAreRefused) {
    // Starts from an image that loads, so each refusal below is due to the one word changed in a
    // copy.
    ASSERT_EQ(Load({Package("p", {Fn("f", "F", 0, {1, 2})})}), 0);
    const uint32_t at = m_image.At("EXTN");
    std::vector<uint8_t> bytes = m_image.bytes;
    // A package record offset past the image.
    const uint32_t slot = at + 4;
    // Points 100 bytes past the end, in place of the first package's record offset, which follows
    // directly after the package count.
    uint32_t far = static_cast<uint32_t>(bytes.size()) + 100;
    std::memcpy(bytes.data() + slot, &far, 4);
    EXPECT_EQ(Extension_Load(bytes.data() + at, m_image.U32(at - 4), bytes.data(), bytes.size()), -1);
    // The earlier load had left one package. A refused chunk must clear it, so that no part of an
    // old table stays in use.
    EXPECT_EQ(Extension_Main_number, 0);
    // A package count larger than the chunk.
    bytes = m_image.bytes;
    // With four bytes a slot, 0x40000000 slots need 0x100000000 bytes. Worked out in 32 bits that
    // wraps to 0 and would seem to fit, so the check has to survive the overflow.
    uint32_t huge = 0x40000000u;
    std::memcpy(bytes.data() + at, &huge, 4);
    EXPECT_EQ(Extension_Load(bytes.data() + at, m_image.U32(at - 4), bytes.data(), bytes.size()), -1);
    // A text reference with no terminator before the end of the image.
    bytes = m_image.bytes;
    // The last byte of the image is made a letter and the text reference is pointed at it, so a
    // reader looking for the terminator would run off the end.
    bytes.back() = 'x';
    uint32_t last = static_cast<uint32_t>(bytes.size()) - 1;
    const uint32_t pkg = m_image.U32(slot);
    // Overwrites the second word of the package record, which is one of its text references.
    std::memcpy(bytes.data() + pkg + 4, &last, 4);
    EXPECT_EQ(Extension_Load(bytes.data() + at, m_image.U32(at - 4), bytes.data(), bytes.size()), -1);
}

// The call tables hold one entry per id up to the highest: an id past the
// function records the image can hold is refused with its reason, before the
// binding could ask for gigabytes of table.
TEST_F(ExtensionTest, FunctionIdsPastWhatTheImageCanHoldAreRefused) {
    // The first id is the largest a signed 32-bit value can hold. The second, 134217728, is far
    // below that limit but still far above what this small image could describe.
    for (int32_t id : {0x7FFFFFFF, 0x08000000}) {
        GameWriter w;
        AddExtensions(w, {Package("p", {Fn("f", "F", 1), Fn("g", "G", id)})});
        m_image = w.Build();
        const uint32_t at = m_image.At("EXTN");
        // The optional last argument receives the text explaining a refusal.
        const char* reason = nullptr;
        EXPECT_EQ(Extension_Load(m_image.bytes.data() + at, m_image.U32(at - 4), m_image.bytes.data(),
                                 m_image.bytes.size(), &reason),
                  -1)
                << id;
        EXPECT_STREQ(reason, "an extension function id is larger than the game data can hold");
        EXPECT_EQ(Extension_Main_number, 0);
    }
    // An ordinary id still loads and binds.
    ASSERT_EQ(Load({Package("p", {Fn("f", "F", 1), Fn("g", "G", 12)})}), 0);
    Extension_PrePrepare();
    // The tables are sized by the highest id and not by the number of functions: two functions
    // with ids 1 and 12 give 12.
    EXPECT_EQ(maxfunction, 12);
}

// ---- binding and the native-class bridge ----

namespace {

// The native object behind the test class. Methods store what they were given in it, so a test can
// see which one ran and with what.
struct TestExt : CNativeObject {
    std::string lastText;
    double lastNumber = 0;
    int calls = 0;
};

// The list is kept in the given order, which matters because the bridge takes the first method
// that fits. TearDown removes the class again by its name.
void RegisterTestClass(std::vector<NativeMethod> methods) {
    NativeClass cls;
    cls.name = "TestExt";
    cls.create = [] { return std::unique_ptr<CNativeObject>(new TestExt()); };
    cls.methods = std::move(methods);
    NativeClass_Register(std::move(cls));
}

// Stands in for the runner's creation of extension objects. The class must be registered first,
// because the lookup result is used at once. The bridge finds an object's methods through
// nativeClass, so the link is set before the object joins the list.
void MakeObjects() {
    g_Extensions = new std::vector<std::unique_ptr<CNativeObject>>();
    auto object = NativeClass_Find("TestExt")->create();
    object->nativeClass = NativeClass_Find("TestExt");
    g_Extensions->push_back(std::move(object));
}

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// Tests start from an undefined result so that a call which writes nothing can be told from one
// that returns 0.
RValue Undef() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

}  // namespace

TEST_F(ExtensionTest, BindingSkipsScriptFilesAndUnboundFolder) {
    ASSERT_EQ(Load({Package("a", {Fn("a1", "A", 2)}), Package("s", {Fn("s1", "S", 3)}, "code.vqlx"),
                    Package("n", {Fn("n1", "N", 4)}, "nodot"), Package("k", {Fn("k1", "K", 50)}, "x.ext", "KivoGames"),
                    Package("d", {Fn("d1", "D", 2)})}),
              0);
    // Binds by file and folder. The script file, the file name without a dot and the package in
    // the special folder yield no native call, so their ids stay at -1 or outside the table; ids
    // bound to a native file get kind 2.
    Extension_PrePrepare();
    EXPECT_EQ(maxfunction, 4);  // the unbound folder's id 50 is not counted
    EXPECT_EQ(callkind[2], 2);
    EXPECT_EQ(callkind[3], -1);
    EXPECT_EQ(callkind[4], -1);
    EXPECT_STREQ(callextfuncs[2]->GetName(), "d1");  // the later function owns a shared id
    RValue r = Undef();
    // Id 50 lies beyond the table and id 3 inside it without a binding. Both calls return false
    // and leave the result untouched.
    EXPECT_FALSE(Extension_Call_DLL_Function(nullptr, nullptr, 50, 0, nullptr, &r));
    EXPECT_FALSE(Extension_Call_DLL_Function(nullptr, nullptr, 3, 0, nullptr, &r));
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(ExtensionTest, BridgeMatchesFirstFittingMethodAndConverts) {
    // A method fits when its name starts with the external name and its parameter codes suit the
    // arguments: "*" takes text, "i" an integer, "f" a single-precision number. The third field is
    // the return code, which decides what part of the result is read: "d" a double, "@" a string,
    // "c" a signed byte.
    RegisterTestClass({
        {"LogEvent:", {"*"}, "d",
         [](CNativeObject* self, const NativeValue* a, NativeValue* r) {
             static_cast<TestExt*>(self)->lastText = std::string("event:") + a[0].text;
             r->number = 11;
         }},
        {"Log:", {"*"}, "d", [](CNativeObject*, const NativeValue*, NativeValue* r) { r->number = 22; }},
        {"Logr:", {"r*"}, "d", [](CNativeObject*, const NativeValue*, NativeValue* r) { r->number = 33; }},
        {"Sum:b:", {"i", "f"}, "@",
         [](CNativeObject*, const NativeValue* a, NativeValue* r) {
             r->string = std::to_string(a[0].integer) + "/" + std::to_string(a[1].single);
         }},
        {"Flag", {}, "B", [](CNativeObject*, const NativeValue*, NativeValue* r) { r->integer = 1; }},
        {"Absent", {}, "@", [](CNativeObject*, const NativeValue*, NativeValue*) {}},
        {"Small", {}, "c", [](CNativeObject*, const NativeValue*, NativeValue* r) { r->integer = 300; }},
    });
    // The ids 0 to 5 are the ones passed to the calls below.
    ASSERT_EQ(Load({Package("p", {Fn("p_log", "Log", 0, {1}), Fn("p_sum", "Sum", 1, {2, 2}),
                                  Fn("p_flag", "Flag", 2), Fn("p_absent", "Absent", 3), Fn("p_small", "Small", 4),
                                  Fn("p_logr", "Logr", 5, {2})})}),
              0);
    Extension_PrePrepare();
    MakeObjects();
    auto* object = static_cast<TestExt*>((*g_Extensions)[0].get());

    RValue text{};
    ZZCreateString(&text, "hello");
    RValue r = Undef();
    // "Log" is also the start of "LogEvent:", so that method takes the call although an exact
    // "Log:" follows.
    ASSERT_TRUE(Extension_Call_DLL_Function(nullptr, nullptr, 0, 1, &text, &r));
    EXPECT_EQ(r.val, 11.0);  // "LogEvent:" comes first in the list
    EXPECT_EQ(object->lastText, "event:hello");
    FREE_RValue(&text);

    RValue nums[2] = {Num(-7.9), Num(2.5)};
    Extension_Call_DLL_Function(nullptr, nullptr, 1, 2, nums, &r);
    ASSERT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_STRING));
    // -7.9 is cut toward zero for the "i" parameter, giving -7 and not -8. 2.5 fits a single
    // exactly and prints with six decimals.
    EXPECT_STREQ(RValue_StringText(r), "-7/2.500000");
    // The result owns its string here, so it is released before the variable is used again.
    FREE_RValue(&r);

    r = Undef();
    Extension_Call_DLL_Function(nullptr, nullptr, 2, 0, nullptr, &r);
    // The method did store 1, but the bridge doesn't know the return code "B": it logs that and
    // hands back 0.
    EXPECT_EQ(r.val, 0.0);
    EXPECT_TRUE(Logged("Extension function returning unknown type B"));
    r = Undef();
    Extension_Call_DLL_Function(nullptr, nullptr, 3, 0, nullptr, &r);
    // A string method that leaves its result unset produces the number 0, not an empty string.
    EXPECT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(r.val, 0.0);
    Extension_Call_DLL_Function(nullptr, nullptr, 4, 0, nullptr, &r);
    // 300 - 256 = 44 is what remains in eight bits.
    EXPECT_EQ(r.val, 44.0);  // 300 as a signed 8-bit value

    // A number argument never matches a text parameter; "r*" is not a text code either.
    RValue n = Num(1);
    g_log.clear();
    Extension_Call_DLL_Function(nullptr, nullptr, 5, 1, &n, &r);
    EXPECT_EQ(r.val, 33.0);
}

// Walks through the stages of a call in the order they can fail: no object list, a list without
// the class, an object without the method. In the first stage the undefined result becomes 0.
TEST_F(ExtensionTest, BridgeReportsMissingPieces) {
    ASSERT_EQ(Load({Package("p", {Fn("p_go", "Go", 0)})}), 0);
    Extension_PrePrepare();
    RValue r = Undef();
    Extension_Call_DLL_Function(nullptr, nullptr, 0, 0, nullptr, &r);
    EXPECT_TRUE(Logged("Attempting to call extension function without any extensions"));
    EXPECT_EQ(r.val, 0.0);
    g_Extensions = new std::vector<std::unique_ptr<CNativeObject>>();
    Extension_Call_DLL_Function(nullptr, nullptr, 0, 0, nullptr, &r);
    EXPECT_TRUE(Logged("Unable to find extension class for TestExt"));
    delete g_Extensions;
    // MakeObjects below allocates a new list without looking at the old one, so this one is
    // deleted here first.
    g_Extensions = nullptr;
    RegisterTestClass({{"Other", {}, "d", [](CNativeObject*, const NativeValue*, NativeValue*) {}}});
    MakeObjects();
    Extension_Call_DLL_Function(nullptr, nullptr, 0, 0, nullptr, &r);
    EXPECT_TRUE(Logged("Unable to find extension method Go on class TestExt"));
}

// ---- options ----

TEST_F(ExtensionTest, OptionValuesDecodeByKind) {
    ExtensionPackageSpec p = Package("opts", {});
    // The third field is the kind: 0 a yes/no value, 1 a number, 2 text. Kind 7 is one the getter
    // doesn't know.
    p.options = {{"speed", "0.1", 1}, {"on", "True", 0}, {"off", "true", 0}, {"title", "Hi there", 2},
                 {"odd", "x", 7}};
    ASSERT_EQ(Load({p, Package("bare", {})}), 0);
    RValue v = Undef();
    Extension_Option_GetValue(0, "speed", &v);
    // The number passes through single precision, so the result is the widened 0.1f, about
    // 0.100000001, and comparing with 0.1 would fail.
    EXPECT_EQ(v.val, static_cast<double>(0.1f));
    Extension_Option_GetValue(0, "on", &v);
    EXPECT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(v.val, 1.0);
    Extension_Option_GetValue(0, "off", &v);
    // The match is exact: "True" counts as true, while "true" with a small letter reads as 0.
    EXPECT_EQ(v.val, 0.0);
    Extension_Option_GetValue(0, "title", &v);
    EXPECT_STREQ(RValue_StringText(v), "Hi there");
    Extension_Option_GetValue(0, "odd", &v);
    // An unknown kind yields undefined, the same answer as an option that doesn't exist.
    EXPECT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_UNDEFINED));
    Extension_Option_GetValue(0, "missing", &v);
    EXPECT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_UNDEFINED));
    Extension_Option_GetCount(0, &v);
    // The count includes the option of unknown kind, although its value can't be read.
    EXPECT_EQ(v.val, 5.0);
    // Only two packages are loaded, so index 5 is out of range and gives undefined, not 0.
    Extension_Option_GetCount(5, &v);
    EXPECT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_UNDEFINED));
    Extension_GetVersion(0, &v);
    EXPECT_STREQ(RValue_StringText(v), "1.2.3");
    Extension_Option_GetNames(0, &v);
    ASSERT_EQ(KindOf(v), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(Array_GetLength(v.pRefArray), 5);
    // Names keep the order in which the options were written, from "speed" at 0 to "odd" at 4.
    EXPECT_STREQ(RValue_StringText(*Array_GetEntry(v.pRefArray, 0)), "speed");
    EXPECT_STREQ(RValue_StringText(*Array_GetEntry(v.pRefArray, 4)), "odd");
    FREE_RValue(&v);
    v = Undef();
}
