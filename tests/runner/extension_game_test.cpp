// A game whose extension chunk names a package: scripts call its function by name
// through the native-class bridge and read its options.
#include "runtime_fixture.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "extension/extension_call.h"
#include "extension/native_class.h"
#include "extension_writer.h"
#include "core/variable_names.h"

#include <memory>
#include <string>

namespace {

// A result may arrive as a real or as an integer in v32, so both are brought to double before
// comparing.
double Number(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : static_cast<double>(v->v32); }

}  // namespace

TEST_F(RuntimeTest, ScriptsCallExtensionFunctionsAndReadOptions) {
    NativeClass cls;
    cls.name = "GameExt";
    cls.create = [] { return std::make_unique<CNativeObject>(); };
    // The colon in the method name stands for its one argument, as in an Objective-C selector; the
    // game data below gives the external name as plain "Twice".
    cls.methods.push_back({"Twice:", {"d"}, "d",
                           [](CNativeObject*, const NativeValue* a, NativeValue* r) { r->number = a[0].number * 2; }});
    NativeClass_Register(std::move(cls));

    vqgame::GameWriter w;
    vqgame::ExtensionPackageSpec p;
    p.name = "gamepkg";
    p.version = "2.0";
    p.folder = "gamepkg";
    p.className = "GameExt";
    vqgame::ExtensionFileSpec f;
    f.fileName = "gamepkg.ext";
    vqgame::ExtensionFunctionSpec fn;
    fn.name = "ext_twice";
    fn.externalName = "Twice";
    fn.id = 1;  // game data numbers extension functions from 1
    fn.argTypes = {2};
    f.functions.push_back(fn);
    p.files.push_back(f);
    p.options.push_back({"title", "Hello", 2});
    vqgame::AddExtensions(w, {p});
    w.SetOrder({"GEN8", "OPTN", "EXTN"});  // where game files keep it: before the function names
    // AddString returns the index of the string, which push.s takes as its operand in the code
    // text below.
    const std::string pkg = std::to_string(w.AddString("gamepkg"));
    const std::string opt = std::to_string(w.AddString("title"));
    // The first half doubles 21 through the extension and stores 42. The second half pushes the
    // option name before the package name, because arguments are pushed last first.
    const int code = w.AddCode("vql_GlobalScript_ext",
                               "push.d 21\nconv.d.v\ncall.i ext_twice #1\npop.v.v global.twice\n"
                               "push.s " + opt + "\nconv.s.v\npush.s " + pkg + "\nconv.s.v" +
                                   "\ncall.i extension_get_option_value #2\npop.v.v global.title\nexit");
    // A global script runs while the game starts, so both results can be read as soon as StartGame
    // returns.
    w.AddGlobalScript(code);

    // The objects the settings would name, made before the start.
    g_Extensions = new std::vector<std::unique_ptr<CNativeObject>>();
    auto object = NativeClass_Find("GameExt")->create();
    // Creating the object does not tie it to its class, so the link is set by hand.
    object->nativeClass = NativeClass_Find("GameExt");
    g_Extensions->push_back(std::move(object));

    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    // The globals are read before Stop, while the game that owns them is still loaded.
    RValue* twice = g_pGlobal->InternalReadZZVar(Code_Variable_Find_Slot_From_Name(nullptr, "twice"));
    RValue* title = g_pGlobal->InternalReadZZVar(Code_Variable_Find_Slot_From_Name(nullptr, "title"));
    ASSERT_NE(twice, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Number(twice), 42.0);
    EXPECT_STREQ(RValue_StringText(*title), "Hello");
    Stop();
    // The class was registered by the test and not by the game, so the test removes it, after Stop
    // has ended its use.
    NativeClass_Unregister("GameExt");
}
