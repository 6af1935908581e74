// The text_render class: measuring, style flags, the pictures it writes into the
// cache folder, and its methods as scripts reach them through the call bridge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ref_string.h"
#include "extension/extension_call.h"
#include "extension/extension_package.h"
#include "extension/native_class.h"
#include "extension/text_render.h"
#include "extension_writer.h"
#include "game_writer.h"
#include "io/file_dirs.h"
#include "texture/image_decoders.h"

using namespace vqgame;

namespace {

const char* kLongText = "The quick brown fox jumps over the lazy dog and keeps on running far away";

// A decoded picture, four bytes per pixel, row after row from the top. A width and height of -1
// mean that no file could be opened.
struct Picture {
    int32_t w = -1, h = -1;
    std::vector<uint8_t> rgba;
    // The caller keeps x and y inside the picture, as nothing is checked here. With w = 10, the
    // pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
    const uint8_t* At(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
    // Columns [first, last] that hold any ink in rows [y0, y1); first > last when none.
    std::pair<int32_t, int32_t> InkColumns(int32_t y0, int32_t y1) const {
        // The bounds start outside opposite edges, so the first inked pixel sets both and an empty
        // band leaves them crossed.
        int32_t first = w, last = -1;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (At(x, y)[3] != 0) first = std::min(first, x), last = std::max(last, x);
        return {first, last};
    }
};

Picture ReadPicture(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    if (!in) return p;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char* px = ReadPNGFile(bytes.data(), static_cast<int32_t>(bytes.size()), &p.w, &p.h, false);
    // The pixels are copied out before FreePNGFile, which gives up the decoder's own buffer.
    if (px != nullptr) p.rgba.assign(px, px + static_cast<size_t>(p.w) * p.h * 4);
    FreePNGFile();
    return p;
}

// True for a folder as well as a file; the test of climbing names relies on that.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Points XDG_CACHE_HOME at a temporary folder for one test and puts the old value back afterwards,
// so that pictures stay out of the user's real cache.
class TextRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vq_text_render_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        const char* old = std::getenv("XDG_CACHE_HOME");
        m_hadCache = old != nullptr;
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (m_hadCache) m_savedCache = old;
        setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);
        // The cache folder's path is remembered once found, so it has to be forgotten after the
        // variable changes, here and again in TearDown.
        File_ForgetCacheDir();
    }
    void TearDown() override {
        if (m_hadCache)
            setenv("XDG_CACHE_HOME", m_savedCache.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        File_ForgetCacheDir();
        const std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string m_dir, m_savedCache;
    // Tells an unset variable from an empty one, so that TearDown can restore either state
    // exactly.
    bool m_hadCache = false;
};

}  // namespace

TEST_F(TextRenderTest, HelveticaIsTheSansFaceWithItsMetricsInEachStyle) {
    // The dot after "Bold" keeps the BoldItalic file from passing as plain bold, and the hyphen
    // before "Italic" does the same for the italic row.
    struct Case {
        bool bold, italic;
        const char* file;
    } cases[] = {{false, false, "LiberationSans-Regular"},
                 {true, false, "LiberationSans-Bold."},
                 {false, true, "LiberationSans-Italic"},
                 {true, true, "LiberationSans-BoldItalic"}};
    for (const Case& c : cases) {
        const auto font = TextRender_FindFont(c.bold, c.italic);
        ASSERT_TRUE(font.has_value());
        EXPECT_NE(font->path.find(c.file), std::string::npos) << font->path;
    }
}

TEST_F(TextRenderTest, FlagsChooseAlignmentFaceAndUnderline) {
    using A = TextRenderAttributes;
    // The two lowest bits choose the alignment, with 3 falling back to left; 4 is bold, 8 italic
    // and 16 underline. So 21 = 16 + 4 + 1 is right-aligned, bold and underlined, and 98 = 64 + 32
    // + 2 is only centred because the higher bits are ignored.
    struct Case {
        double flags;
        int32_t align;
        bool bold, italic, underline;
    } cases[] = {
        {0, A::kLeft, false, false, false},  {1, A::kRight, false, false, false},
        {2, A::kCentre, false, false, false}, {3, A::kLeft, false, false, false},
        {4, A::kLeft, true, false, false},    {8, A::kLeft, false, true, false},
        {12, A::kLeft, true, true, false},    {16, A::kLeft, false, false, true},
        {21, A::kRight, true, false, true},   {32 + 64 + 2, A::kCentre, false, false, false},
        {6.9, A::kCentre, true, false, false},  // taken as a whole number
    };
    for (const Case& c : cases) {
        const A a = TextRender_AttributesFor(17.8, c.flags);
        EXPECT_EQ(a.alignment, c.align) << c.flags;
        EXPECT_EQ(a.bold, c.bold) << c.flags;
        EXPECT_EQ(a.italic, c.italic) << c.flags;
        EXPECT_EQ(a.underline, c.underline) << c.flags;
        EXPECT_EQ(a.fontSize, 17);
        EXPECT_EQ(a.colour, 0xFFFFFFFFu);  // white
    }
    // Sizes that are no usable whole number of points become 0: 0.5 is cut to 0, and negative,
    // not-a-number and huge values end there as well.
    for (double bad : {0.0, -3.0, 0.5, std::nan(""), 1e300}) EXPECT_EQ(TextRender_AttributesFor(bad, 0).fontSize, 0);
}

TEST_F(TextRenderTest, MeasuresOneLineOrWrapsAtTheWrapWidth) {
    CTextRender one, wrapped, broken, word;
    EXPECT_EQ(one.Create(kLongText, 20, 0, 0), 1.0);
    wrapped.Create(kLongText, 20, 0, 200);
    broken.Create("ab\ncdefgh\n", 20, 0, 0);  // the text's own breaks, a last empty line
    word.Create("Supercalifragilisticexpialidocious", 20, 0, 50);

    // A single letter is laid out just to learn the line height, which the expected heights below
    // are multiples of.
    const TextRenderLayout line = TextRender_Layout("x", TextRender_AttributesFor(20, 0), 0, 0);
    const double lineHeight = line.lineHeight;
    ASSERT_GT(lineHeight, 20.0);
    EXPECT_EQ(one.height, static_cast<int32_t>(std::ceil(lineHeight)));
    EXPECT_GT(one.width, 400);
    EXPECT_LE(wrapped.width, 200);
    EXPECT_LT(wrapped.width, 200);  // the widest line, not the wrap width
    // The text is more than 400 wide on one line, so lines of at most 200 need at least three of
    // them.
    EXPECT_GE(wrapped.height, static_cast<int32_t>(std::ceil(3 * lineHeight)));
    EXPECT_EQ(broken.height, static_cast<int32_t>(std::ceil(3 * lineHeight)));
    CTextRender second;
    second.Create("cdefgh", 20, 0, 0);
    // The width is that of the widest line, so "cdefgh" alone must measure the same as the text
    // with three lines.
    EXPECT_EQ(broken.width, second.width);
    // A word longer than the wrap width breaks between its letters.
    EXPECT_LE(word.width, 50);
    EXPECT_GT(word.height, static_cast<int32_t>(std::ceil(2 * lineHeight)));

    // Sizes are raised to whole points; a fractional font size is cut first.
    const TextRenderLayout raw = TextRender_Layout(kLongText, TextRender_AttributesFor(20, 0), 0, 0);
    EXPECT_EQ(one.width, static_cast<int32_t>(std::ceil(raw.width)));
    CTextRender cut;
    cut.Create(kLongText, 20.9, 0, 0.5);  // a wrap width under one point measures one line
    // 20.9 is cut to 20 and the wrap width of 0.5 counts as none, so this is the same measurement
    // as the first one.
    EXPECT_EQ(cut.width, one.width);
    EXPECT_EQ(cut.height, one.height);

    // Bold is wider; the size follows the font size.
    CTextRender bold, big;
    bold.Create(kLongText, 20, 4, 0);
    big.Create(kLongText, 40, 0, 0);
    EXPECT_GT(bold.width, one.width);
    // Both widths are rounded up separately, so they need not double exactly: 10.2 becomes 11,
    // twice that is 22, but 20.4 becomes 21.
    EXPECT_NEAR(big.width, 2 * one.width, 2);

    // Empty text has no size at all, unlike an empty last line, which still takes a full line
    // height.
    CTextRender empty;
    empty.Create("", 20, 0, 0);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
}

TEST_F(TextRenderTest, PictureIsWhiteTextOnTransparentOnePixelPerPoint) {
    CTextRender r;
    r.SetName("hello");
    r.Create("HH", 40, 0, 0);
    const std::string path = r.Make();
    EXPECT_EQ(path, std::string(m_dir) + "/" + File_GameName() + "/org.velqor.runtime/TextRender_hello.png");
    const Picture p = ReadPicture(path);
    ASSERT_EQ(p.w, r.width);
    ASSERT_EQ(p.h, r.height);
    int stems = 0;  // columns solid over most of the cap height
    for (int32_t x = 0; x < p.w; ++x) {
        int solid = 0;
        for (int32_t y = 0; y < p.h; ++y) {
            const uint8_t* px = p.At(x, y);
            if (px[3] == 0) continue;
            solid += px[3] == 255;
            // Soft edges show only in the alpha value; the colour stays full white wherever there
            // is any ink.
            EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << x << "," << y;
        }
        // Capitals are about 0.7 of the font size high, so near 28 rows at 40 points. Twenty
        // opaque rows pick out a stem, while a column that meets only the crossbar has far fewer.
        stems += solid >= 20;
    }
    EXPECT_GE(stems, 4);  // the stems of the two H's, each wider than a pixel at 40 points
    EXPECT_EQ(p.At(0, 0)[3], 0);
    EXPECT_EQ(p.At(p.w - 1, p.h - 1)[3], 0);  // below the baseline: H has no descender
    EXPECT_FALSE(Exists(path + ".part"));
}

TEST_F(TextRenderTest, UnderlineIsAWholeRowOfOpaquePixels) {
    CTextRender plain, under;
    plain.SetName("plain");
    under.SetName("under");
    plain.Create("HH", 20, 0, 0);
    under.Create("HH", 20, 16, 0);
    ASSERT_EQ(plain.width, under.width);
    const Picture a = ReadPicture(plain.Make()), b = ReadPicture(under.Make());
    ASSERT_EQ(b.h, a.h);
    int rows = 0;
    for (int32_t y = 0; y < b.h; ++y) {
        bool full = true, emptyInPlain = true;
        // The last column is left out because the width is rounded up, so the line may cover it
        // only in part.
        for (int32_t x = 0; x + 1 < b.w; ++x) {
            full = full && b.At(x, y)[3] == 255 && b.At(x, y)[0] == 255;
            emptyInPlain = emptyInPlain && a.At(x, y)[3] == 0;
        }
        if (full) {
            // A full row must be blank in the picture without the underline, which shows that the
            // line and not the letters filled it.
            EXPECT_TRUE(emptyInPlain) << y;
            ++rows;
        }
    }
    EXPECT_GE(rows, 1);
    // Only fully opaque rows are counted, so a soft row at the line's edge does not add to the
    // number.
    EXPECT_LE(rows, 2);
}

TEST_F(TextRenderTest, LinesAreAlignedByTheFlags) {
    // A long first line sets the width; the short second line shows the alignment.
    struct Case {
        double flags;
        const char* where;
    } cases[] = {{0, "left"}, {1, "right"}, {2, "centre"}, {3, "left"}, {21, "right"}};
    for (const Case& c : cases) {
        CTextRender r;
        r.SetName("align");
        r.Create("WWWWWWWWWW\nI", 20, c.flags, 0);
        const Picture p = ReadPicture(r.Make());
        ASSERT_GT(p.w, 100);
        // Looks at the lower half only, where the "I" stands. The two extra rows keep ink from the
        // first line out of the result.
        const auto [first, last] = p.InkColumns(p.h / 2 + 2, p.h);
        ASSERT_LE(first, last) << c.flags;
        // The middle of the letter is compared with the picture's width. At 120 pixels, left means
        // below 20, right above 100, and centre within 3 of 60.
        const double mid = (first + last) / 2.0;
        if (std::string(c.where) == "left")
            EXPECT_LT(mid, p.w / 6.0) << c.flags;
        else if (std::string(c.where) == "right")
            EXPECT_GT(mid, p.w * 5 / 6.0) << c.flags;
        else
            EXPECT_NEAR(mid, p.w / 2.0, 3) << c.flags;
    }
}

TEST_F(TextRenderTest, SecondPictureOfTheSameNameReplacesTheFirst) {
    CTextRender r;
    r.SetName("score");
    r.Create("1", 20, 0, 0);
    const std::string first = r.Make();
    // Read before the second Make, because both pictures share one path and the first is gone
    // after it.
    const int32_t firstWidth = ReadPicture(first).w;
    r.Create("1000000", 20, 0, 0);
    const std::string second = r.Make();
    EXPECT_EQ(first, second);
    const Picture p = ReadPicture(second);
    EXPECT_EQ(p.w, r.width);
    EXPECT_GT(p.w, firstWidth);
}

TEST_F(TextRenderTest, MakeWithoutASizeWritesNothingButAnswersThePath) {
    CTextRender before;  // no name, no create
    const std::string path = before.Make();
    // An object that was given no name uses "(null)" in its place, and Make still answers a full
    // path.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "TextRender_(null).png");
    EXPECT_FALSE(Exists(path));

    // An empty text has no size either; an older picture of the name stays.
    CTextRender r;
    r.SetName("keep");
    r.Create("A", 20, 0, 0);
    // Saved now, since creating the empty text sets the object's width to 0.
    const int32_t widthOfA = r.width;
    const std::string kept = r.Make();
    r.Create("", 20, 0, 0);
    EXPECT_EQ(r.Make(), kept);
    EXPECT_EQ(ReadPicture(kept).w, widthOfA);

    // A size set past what an image may be makes no picture either (nothing huge is allocated).
    CTextRender huge;
    huge.SetName("huge");
    huge.Create("A", 20, 0, 0);
    // The width is an ordinary field that can be set after Create, so Make has to check it. One
    // row of 2^30 pixels at four bytes each would take 4 GiB.
    huge.width = 1 << 30;
    EXPECT_FALSE(Exists(huge.Make()));
}

TEST_F(TextRenderTest, NameCannotLeadOutOfTheCacheFolder) {
    CTextRender r;
    r.SetName("../../../escape/x");
    r.Create("A", 20, 0, 0);
    const std::string path = r.Make();
    const std::string dir = File_CacheDirPath();
    // Slashes in the name become underscores and dots stay, so the result is a single file name.
    // The folder path already ends with a slash.
    EXPECT_EQ(path, dir + "TextRender_.._.._.._escape_x.png");
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Exists(m_dir + "/" + File_GameName() + "/escape"));  // where the climbing name would lead
}

// ---- through the call bridge ----

namespace {

// Describes one function for the bridge. The id is the number a call passes to choose it; in the
// types used here, 1 stands for a string and 2 for a number.
ExtensionFunctionSpec Fn(const std::string& ext, int id, std::vector<int32_t> types, int ret) {
    ExtensionFunctionSpec f;
    f.name = "ext_" + ext;
    f.externalName = ext;
    f.id = id;
    f.argTypes = std::move(types);
    f.returnType = ret;
    return f;
}

}  // namespace

TEST_F(TextRenderTest, ClassListsItsMethodsWithTheirArgumentCounts) {
    TextRender_RegisterClass();
    const NativeClass* cls = NativeClass_Find("text_render");
    ASSERT_NE(cls, nullptr);
    struct Row {
        // Only the start of the selector is compared, as more text may follow it. Rows are matched
        // by position, so the order of registration counts too.
        const char* prefix;
        size_t args;
        const char* result;
    } rows[] = {
        {"TextRender_set_name", 1, "v"}, {"TextRender_create", 4, "d"}, {"TextRender_getWidth", 0, "d"},
        {"TextRender_getHeight", 0, "d"}, {"TextRender_make", 0, "@"},  {"text", 0, "@"},
        {"setText:", 1, "v"},            {"width", 0, "i"},             {"setWidth:", 1, "v"},
        {"height", 0, "i"},              {"setHeight:", 1, "v"},        {"attributes", 0, "^{TextRenderAttributes=}"},
        {"setAttributes:", 1, "v"},
    };
    // An assertion rather than an expectation, because the loop below indexes both lists by the
    // same position.
    ASSERT_EQ(cls->methods.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const NativeMethod& m = cls->methods[i];
        EXPECT_EQ(m.selector.rfind(rows[i].prefix, 0), 0u) << m.selector;
        EXPECT_EQ(m.argTypes.size(), rows[i].args) << m.selector;
        EXPECT_EQ(m.returnType, rows[i].result) << m.selector;
    }
    // The types are Objective-C type codes: the text is an object, "@", and the font size, flags
    // and wrap width are doubles, "d".
    EXPECT_EQ(cls->methods[1].argTypes, (std::vector<std::string>{"@", "d", "d", "d"}));
}

TEST_F(TextRenderTest, ScriptsMakeAPictureThroughTheBridge) {
    // The class must be registered before it is looked up by the name that the package gives in
    // className.
    TextRender_RegisterClass();
    ExtensionPackageSpec p;
    p.name = "textpkg";
    p.version = "1.0";
    p.folder = "textpkg";
    p.className = "text_render";
    ExtensionFileSpec f;
    f.fileName = "text.ext";
    f.functions = {Fn("TextRender_set_name", 0, {1}, 2), Fn("TextRender_create", 1, {1, 2, 2, 2}, 2),
                   Fn("TextRender_getWidth", 2, {}, 2), Fn("TextRender_getHeight", 3, {}, 2),
                   Fn("TextRender_make", 4, {}, 1), Fn("attributes", 5, {}, 2)};
    p.files.push_back(f);
    GameWriter w;
    AddExtensions(w, {p});
    Image image = w.Build();
    const uint32_t at = image.At("EXTN");
    // The chunk's length is stored in the four bytes just before its data, hence at - 4.
    ASSERT_EQ(Extension_Load(image.bytes.data() + at, image.U32(at - 4), image.bytes.data(), image.bytes.size()), 0);
    Extension_PrePrepare();
    g_Extensions = new std::vector<std::unique_ptr<CNativeObject>>();
    const NativeClass* cls = NativeClass_Find("text_render");
    g_Extensions->push_back(cls->create());
    // The object is tied to its class by hand, since the test fills the global list itself. The
    // list owns the object from the line before.
    g_Extensions->back()->nativeClass = cls;

    RValue r{};
    RValue args[4]{};
    ZZCreateString(&args[0], "title");
    Extension_Call_DLL_Function(nullptr, nullptr, 0, 1, args, &r);
    // The argument still belongs to the caller after the call, so its string is released before
    // the slot takes the next one.
    FREE_RValue(&args[0]);
    ZZCreateString(&args[0], "Play again");
    RValue_SetReal(args[1], 24);
    RValue_SetReal(args[2], 21);  // right-aligned bold underlined
    RValue_SetReal(args[3], 0);
    Extension_Call_DLL_Function(nullptr, nullptr, 1, 4, args, &r);
    FREE_RValue(&args[0]);
    EXPECT_EQ(r.val, 1.0);
    RValue width{}, height{}, path{}, attrs{};
    Extension_Call_DLL_Function(nullptr, nullptr, 2, 0, nullptr, &width);
    Extension_Call_DLL_Function(nullptr, nullptr, 3, 0, nullptr, &height);
    Extension_Call_DLL_Function(nullptr, nullptr, 4, 0, nullptr, &path);
    Extension_Call_DLL_Function(nullptr, nullptr, 5, 0, nullptr, &attrs);
    ASSERT_EQ(KindOf(path), static_cast<uint32_t>(VALUE_STRING));
    // Copied into a std::string because the text goes away with the value on the next line.
    const std::string file = RValue_StringText(path);
    FREE_RValue(&path);
    EXPECT_EQ(attrs.val, 0.0);  // a native record: scripts receive 0
    const Picture pic = ReadPicture(file);
    EXPECT_EQ(pic.w, static_cast<int32_t>(width.val));
    EXPECT_EQ(pic.h, static_cast<int32_t>(height.val));
    EXPECT_GT(width.val, 100);
    EXPECT_NE(file.find("TextRender_title.png"), std::string::npos);

    delete g_Extensions;
    // Cleared after the delete so that later tests do not find a dangling pointer; the call data
    // and the table are freed after the object.
    g_Extensions = nullptr;
    Extension_FreeCalls();
    Extension_FreeTable();
}
