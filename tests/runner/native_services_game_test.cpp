// A game whose extension package names a native service class: the class named
// in the application settings is created at start-up and the script's extension
// call reaches the service's method.
#include "runtime_fixture.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "extension_writer.h"
#include "platform/shell.h"

#include <string>

namespace {

class NativeServicesGame : public RuntimeTest {
protected:
    void TearDown() override {
        RuntimeTest::TearDown();
        // The settings belong to the shell and outlive the game, so they are emptied to keep the
        // class from being created in later tests.
        Shell_SetSettings("");
    }
    RValue* Global(const char* name) {
        return g_pGlobal->InternalReadZZVar(Code_Variable_Find_Slot_From_Name(nullptr, name));
    }
};

// A package with one file and one function that takes a text and returns a text. className is
// matched with the classes in the settings, function is the name the script calls, and external is
// the method called on the service object.
vqgame::ExtensionPackageSpec Package(const char* name, const char* className, const char* function,
                                     const char* external, int id) {
    vqgame::ExtensionPackageSpec p;
    p.name = name;
    p.version = "1.0";
    p.folder = name;
    p.className = className;
    vqgame::ExtensionFileSpec f;
    f.fileName = std::string(name) + ".ext";
    vqgame::ExtensionFunctionSpec fn;
    fn.name = function;
    fn.externalName = external;
    fn.id = id;
    fn.returnType = 1;  // text
    fn.argTypes = {1};
    f.functions.push_back(fn);
    p.files.push_back(f);
    return p;
}

TEST_F(NativeServicesGame, ScriptCallsAServiceMethodOfAClassNamedInTheSettings) {
    // Only vq_ios is named: rate_us has the same method shape but no object.
    Shell_SetSettings("ZZNumExtensionClasses=1\nZZExtensionClass0=vq_ios\n");
    // The settings are already in place here because the classes are created during StartGame.
    vqgame::GameWriter w;
    vqgame::AddExtensions(w, {Package("iospkg", "vq_ios", "ios_decode", "decode_base64", 1),
                              Package("ratepkg", "rate_us", "rate_decode", "decode_64", 2)});
    w.SetOrder({"GEN8", "OPTN", "EXTN"});
    // The push instruction names a string by its index, so the text is added first and the index
    // is spliced into the code.
    const std::string encoded = std::to_string(w.AddString("aGVsbG8="));
    // Two equal halves: push the text, convert it, call with one argument, store the result in a
    // global. Only the function called and the global differ.
    const int code = w.AddCode("vql_GlobalScript_services",
                               "push.s " + encoded + "\nconv.s.v\ncall.i ios_decode #1\npop.v.v global.decoded\n"
                               "push.s " + encoded + "\nconv.s.v\ncall.i rate_decode #1\npop.v.v global.unreached\nexit");
    w.AddGlobalScript(code);

    // The global script runs as part of the start, so both globals can be read without taking a
    // step.
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    EXPECT_TRUE(ConsoleCapture::Has("Attempting to create extension class vq_ios"));
    RValue* decoded = Global("decoded");
    RValue* unreached = Global("unreached");
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(unreached, nullptr);
    EXPECT_STREQ(RValue_StringText(*decoded), "hello");
    // Despite its name this global is written: the call without a service object returns real 0
    // and the script carries on.
    EXPECT_EQ(KindOf(*unreached), VALUE_REAL);
    EXPECT_EQ(unreached->val, 0.0);
    EXPECT_TRUE(ConsoleCapture::Has("Unable to find extension class for rate_us"));
    Stop();
}

}  // namespace
