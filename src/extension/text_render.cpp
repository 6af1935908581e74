// The `text_render` object: create measures, make draws the picture and writes
// it as PNG into the cache folder (a temporary file renamed over the old one),
// and the method table the extension call bridge matches by name.
#include "extension/text_render.h"

#include "core/device_log.h"
#include "io/file_dirs.h"
#include "texture/image_decoders.h"
#include "texture/png_writer.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int32_t WholePointsAbove(double v) {
    const double up = std::ceil(v);
    if (!(up > 0.0)) return 0;
    return up >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(up);
}

}  // namespace

double CTextRender::Create(const std::string& newText, double fontSize, double flags, double wrapWidth) {
    text = newText;
    attributes = TextRender_AttributesFor(fontSize, flags);
    // A wrap width below one point measures the text on one line (but for its own line breaks).
    const double wrap = std::isfinite(wrapWidth) ? std::floor(wrapWidth) : 0.0;
    const TextRenderLayout layout = TextRender_Layout(text, attributes, wrap >= 1.0 ? wrap : 0.0, 0.0);
    width = WholePointsAbove(layout.width);
    height = WholePointsAbove(layout.height);
    return 1.0;
}

std::string CTextRender::PicturePath() const {
    // The name is one file name inside the cache folder: a separator in it cannot
    // lead anywhere else.
    std::string name = cur_text.has_value() ? *cur_text : std::string("(null)");
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    const char* dir = File_CacheDirPath();
    return std::string(dir != nullptr ? dir : "") + "TextRender_" + name + ".png";
}

std::string CTextRender::Make() {
    const std::string path = PicturePath();
    // A size of nothing (no create yet, an empty text) or past what an image may be
    // makes no picture; the path is answered all the same.
    if (!ImageSizeAllowed(width, height)) return path;
    if (File_CacheDir() == nullptr) {
        ZZNSLog("text_render: there is no cache folder to write the picture into");
        return path;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    TextRender_Draw(text, attributes, width, height, pixels.data());
    const std::string part = path + ".part";
    if (!WritePNG32(part.c_str(), pixels.data(), width, height) || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        ZZNSLog(("text_render: could not write " + path).c_str());
    }
    return path;
}

namespace {

CTextRender* Self(CNativeObject* o) { return static_cast<CTextRender*>(o); }

std::string TextArg(const NativeValue& v) { return v.string.has_value() ? *v.string : std::string(); }

}  // namespace

void TextRender_RegisterClass() {
    NativeClass cls;
    cls.name = "text_render";
    cls.create = [] { return std::unique_ptr<CNativeObject>(new CTextRender()); };
    cls.methods = {
        {"TextRender_set_name:", {"@"}, "v",
         [](CNativeObject* o, const NativeValue* a, NativeValue*) { Self(o)->SetName(TextArg(a[0])); }},
        {"TextRender_create:fontSize:flags:wrapWidth:", {"@", "d", "d", "d"}, "d",
         [](CNativeObject* o, const NativeValue* a, NativeValue* r) {
             r->number = Self(o)->Create(TextArg(a[0]), a[1].number, a[2].number, a[3].number);
         }},
        {"TextRender_getWidth", {}, "d",
         [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->number = Self(o)->GetWidth(); }},
        {"TextRender_getHeight", {}, "d",
         [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->number = Self(o)->GetHeight(); }},
        {"TextRender_make", {}, "@",
         [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->string = Self(o)->Make(); }},
        // The field accessors.
        {"text", {}, "@", [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->string = Self(o)->text; }},
        {"setText:", {"@"}, "v",
         [](CNativeObject* o, const NativeValue* a, NativeValue*) { Self(o)->text = TextArg(a[0]); }},
        {"width", {}, "i", [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->integer = Self(o)->width; }},
        {"setWidth:", {"i"}, "v",
         [](CNativeObject* o, const NativeValue* a, NativeValue*) {
             Self(o)->width = static_cast<int32_t>(a[0].integer);
         }},
        {"height", {}, "i", [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->integer = Self(o)->height; }},
        {"setHeight:", {"i"}, "v",
         [](CNativeObject* o, const NativeValue* a, NativeValue*) {
             Self(o)->height = static_cast<int32_t>(a[0].integer);
         }},
        // The attributes are a native record that scripts cannot hold: the bridge
        // answers 0 for it, and an absent record given back means no attributes.
        {"attributes", {}, "^{TextRenderAttributes=}",
         [](CNativeObject* o, const NativeValue*, NativeValue* r) { r->object = &Self(o)->attributes; }},
        {"setAttributes:", {"^{TextRenderAttributes=}"}, "v",
         [](CNativeObject* o, const NativeValue* a, NativeValue*) {
             const auto* given = static_cast<const TextRenderAttributes*>(a[0].object);
             Self(o)->attributes = given != nullptr ? *given : TextRenderAttributes{};
         }},
    };
    NativeClass_Register(std::move(cls));
}
