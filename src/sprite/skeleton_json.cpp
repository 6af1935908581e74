// Readers of the skeleton runtime: the atlas text and the skeleton JSON text.
// Both texts come from game data or files and are untrusted: every read stays
// inside the given length, nesting is limited, and any damage gives no result
// with an error text.
#include "sprite/skeleton_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

// ================================================================ atlas

namespace {

// Strips '\r' as well as blanks and tabs, so a text with Windows line ends gives the same keys and
// values. The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Up to four comma-separated numbers; the count read.
int Numbers(std::string_view s, float* out, int max) {
    // Reading stops at the first item that does not start with a number, and that item is not
    // counted: "10, x, 5" gives 1 and "true" gives 0. Callers compare the count with what their
    // key needs before they use the values.
    int n = 0;
    while (n < max) {
        s = Trim(s);
        if (s.empty()) break;
        const size_t comma = s.find(',');
        // strtod needs a terminated string, and a view into the atlas text has no terminator at
        // the item's end, so the item is copied first. With no comma left, substr takes the whole
        // rest.
        const std::string item(Trim(s.substr(0, comma)));
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (end == item.c_str()) break;
        // Infinite, NaN or huge numbers become 0 but still count as read. This keeps the later
        // casts to int32_t within range, since a float outside the int range has no defined
        // conversion.
        out[n++] = std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<float>(v) : 0.0f;
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return n;
}

// Turns the pixel rectangle into texture coordinates and fills in a missing original size. It can
// run more than once on the same region: the coordinates are computed anew from the pixel fields,
// and the original size is only set while it is 0.
void FinishRegion(spAtlasRegion* r) {
    if (r == nullptr || r->page == nullptr) return;
    const float pw = static_cast<float>(r->page->width), ph = static_cast<float>(r->page->height);
    // width and height are those of the upright image; a region turned by 90 degrees covers them
    // swapped on the page. With x 100, width 64 and height 32 on a page 1024 wide, u is 100/1024
    // and u2 is 132/1024, not 164/1024.
    const int w = r->degrees == 90 ? r->height : r->width;
    const int h = r->degrees == 90 ? r->width : r->height;
    // A page whose size is not known yet has width or height 0. The coordinates are then 0 instead
    // of the result of a division by zero, until the region is finished again.
    r->u = pw > 0 ? r->x / pw : 0;
    r->v = ph > 0 ? r->y / ph : 0;
    r->u2 = pw > 0 ? (r->x + w) / pw : 0;
    r->v2 = ph > 0 ? (r->y + h) / ph : 0;
    // An atlas gives an original size only where blank borders were cut off; without one the
    // packed size counts as the original.
    if (r->originalWidth == 0) r->originalWidth = r->width;
    if (r->originalHeight == 0) r->originalHeight = r->height;
}

}  // namespace

// Sets the back pointer but does not put the page into the atlas list; spAtlas_create does that
// through its tail pointer.
spAtlasPage* spAtlasPage_create(spAtlas* atlas, const char* name) {
    auto* p = new spAtlasPage;
    p->atlas = atlas;
    p->name = name != nullptr ? name : "";
    return p;
}
// The new region belongs to no page or list until the caller sets them; FinishRegion passes over a
// region without a page.
spAtlasRegion* spAtlasRegion_create() { return new spAtlasRegion; }

// Reads the text line by line with two pieces of state, the current page and the current region. A
// line without a colon starts a page when there is none and a region otherwise, a blank line ends
// both, and a line with a colon sets a field of the innermost open one. Null or empty text gives
// an empty atlas, not null.
spAtlas* spAtlas_create(const char* text, int length, const char* directory, void* rendererObject) {
    auto* atlas = new spAtlas;
    atlas->rendererObject = rendererObject;
    if (text == nullptr || length <= 0) return atlas;
    std::string_view all(text, static_cast<size_t>(length));
    spAtlasPage* page = nullptr;
    // Each tail points at the link to fill next, first the list head and then the last element's
    // next. Appending this way keeps the order of the text and needs no special case for the first
    // element.
    spAtlasPage** pageTail = &atlas->pages;
    spAtlasRegion* region = nullptr;
    spAtlasRegion** regionTail = &atlas->regions;
    std::vector<spAtlasPage*> newPages;
    while (!all.empty()) {
        const size_t nl = all.find('\n');
        std::string_view line = Trim(all.substr(0, nl));
        // The last line may have no newline; the whole rest is then consumed, which ends the loop.
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        // The region must be finished before its pointer is dropped. Clearing the page as well is
        // what makes the next name line a page name rather than a region name.
        if (line.empty()) {
            FinishRegion(region);
            region = nullptr;
            page = nullptr;
            continue;
        }
        const size_t colon = line.find(':');
        // A name line also ends the region before it, as regions of one page follow each other
        // without a blank line.
        if (colon == std::string_view::npos) {
            FinishRegion(region);
            region = nullptr;
            if (page == nullptr) {
                page = spAtlasPage_create(atlas, std::string(line).c_str());
                *pageTail = page;
                pageTail = &page->next;
                newPages.push_back(page);
            } else {
                region = spAtlasRegion_create();
                region->name = std::string(line);
                region->page = page;
                *regionTail = region;
                regionTail = &region->next;
            }
            continue;
        }
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        float v[4] = {0, 0, 0, 0};
        const int n = Numbers(value, v, 4);
        // Until the first region name, fields belong to the page, so the key "size" means the page
        // size here and the region size further down. Fields that come before any page name are
        // ignored.
        if (region == nullptr) {
            if (page == nullptr) continue;
            if (key == "size" && n >= 2) {
                page->width = static_cast<int32_t>(v[0]);
                page->height = static_cast<int32_t>(v[1]);
            } else if (key == "pma") {
                page->pma = value == "true";
            }
            continue;
        }
        if (key == "xy" && n >= 2) {
            region->x = static_cast<int32_t>(v[0]);
            region->y = static_cast<int32_t>(v[1]);
        } else if (key == "size" && n >= 2) {
            region->width = static_cast<int32_t>(v[0]);
            region->height = static_cast<int32_t>(v[1]);
        } else if (key == "bounds" && n >= 4) {
            region->x = static_cast<int32_t>(v[0]);
            region->y = static_cast<int32_t>(v[1]);
            region->width = static_cast<int32_t>(v[2]);
            region->height = static_cast<int32_t>(v[3]);
        } else if (key == "orig" && n >= 2) {
            region->originalWidth = static_cast<int32_t>(v[0]);
            region->originalHeight = static_cast<int32_t>(v[1]);
        } else if (key == "offset" && n >= 2) {
            region->offsetX = v[0];
            region->offsetY = v[1];
        } else if (key == "offsets" && n >= 4) {
            region->offsetX = v[0];
            region->offsetY = v[1];
            region->originalWidth = static_cast<int32_t>(v[2]);
            region->originalHeight = static_cast<int32_t>(v[3]);
        } else if (key == "rotate") {
            // The turn is written either as a word or as degrees. "true" and "90" both give 90,
            // anything else gives 0, so FinishRegion has just two cases to handle.
            region->degrees = value == "true" || (n >= 1 && v[0] == 90) ? 90 : 0;
        }
    }
    // The text may end without a blank line, which leaves the last region still open.
    FinishRegion(region);
    // Textures are created only after the whole text is read, so a page's size and pma fields are
    // already set when the call sees the page.
    for (spAtlasPage* p : newPages) {
        // Directory and page name are joined as they stand, with no separator added: "ui/" and
        // "a.png" give "ui/a.png", so the directory has to bring its own slash.
        std::string path = directory != nullptr ? directory : "";
        path += p->name;
        _spAtlasPage_createTexture(p, path.c_str());
    }
    // Regions finished before their page's size was known are finished again.
    for (spAtlasRegion* r = atlas->regions; r != nullptr; r = r->next) FinishRegion(r);
    return atlas;
}

// Frees the pages with their textures, then the regions, then the atlas. Region attachments and
// meshes made by the loader point at these regions, so they must no longer be used after this.
void spAtlas_dispose(spAtlas* atlas) {
    if (atlas == nullptr) return;
    for (spAtlasPage* p = atlas->pages; p != nullptr;) {
        // The link is read before the element is deleted, as it is gone afterwards.
        spAtlasPage* next = p->next;
        _spAtlasPage_disposeTexture(p);
        delete p;
        p = next;
    }
    for (spAtlasRegion* r = atlas->regions; r != nullptr;) {
        spAtlasRegion* next = r->next;
        delete r;
        r = next;
    }
    delete atlas;
}

// Walks the list in text order and returns the first exact match, so of two regions with the same
// name the earlier one is found. The atlas keeps ownership of the result.
spAtlasRegion* spAtlas_findRegion(const spAtlas* atlas, const char* name) {
    if (atlas == nullptr || name == nullptr) return nullptr;
    for (spAtlasRegion* r = atlas->regions; r != nullptr; r = r->next)
        if (r->name == name) return r;
    return nullptr;
}

// ================================================================ JSON

namespace {

// One node of the parsed tree. Only the member that fits kind carries meaning; the others keep
// their defaults, so a number read from a node of another kind is 0.
struct JValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<JValue> items;                            // array items or object values
    // Runs in step with items: keys[i] names items[i]. For an array it stays empty.
    std::vector<std::string> keys;                        // object keys
    // Gives null for a missing key and also for a node that is not an object, so callers can ask
    // any node without checking its kind first. When a key occurs twice, the first one is
    // returned.
    const JValue* Get(const char* key) const {
        if (kind != Object) return nullptr;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

// A recursive parser over a range of bytes that need not end in a zero. m_p only moves forward,
// and each read is preceded by a test against m_end. A method that returns false has recorded an
// error, and its callers pass the false straight up.
class JParser {
public:
    JParser(const char* p, size_t n) : m_p(p), m_end(p + n) {}
    bool Parse(JValue& out, std::string& error) {
        if (!Value(out, 0)) {
            error = m_error.empty() ? "Invalid JSON" : m_error;
            return false;
        }
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
    std::string m_error;

    void Skip() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    bool Fail(const char* what) {
        // The first error is kept. Callers further out only pass on the failure, so the text names
        // the innermost cause.
        if (m_error.empty()) m_error = what;
        return false;
    }
    bool Literal(const char* word) {
        // The length is compared before memcmp, so a text that ends in the middle of a word such
        // as "tru" fails without a read past its end.
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0) return Fail("Invalid JSON");
        m_p += n;
        return true;
    }
    // Expects m_p on the opening quote, which both callers have checked. The decoded text is
    // appended to out, and m_p ends up behind the closing quote.
    bool Str(std::string& out) {
        ++m_p;  // opening quote
        while (m_p < m_end && *m_p != '"') {
            char c = *m_p++;
            if (c == '\\') {
                // A backslash as the very last byte has nothing after it to read.
                if (m_p >= m_end) return Fail("Unterminated string");
                c = *m_p++;
                switch (c) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'u': {
                        // All four digits must be there before the loop starts, as the loop itself
                        // does not look at m_end.
                        if (m_end - m_p < 4) return Fail("Bad escape");
                        unsigned code = 0;
                        for (int i = 0; i < 4; ++i) {
                            const char h = *m_p++;
                            code <<= 4;
                            if (h >= '0' && h <= '9') code |= h - '0';
                            else if (h >= 'a' && h <= 'f') code |= h - 'a' + 10;
                            else if (h >= 'A' && h <= 'F') code |= h - 'A' + 10;
                            else return Fail("Bad escape");
                        }
                        if (code < 0x80) {
                            out += static_cast<char>(code);
                        } else if (code < 0x800) {
                            out += static_cast<char>(0xC0 | (code >> 6));
                            out += static_cast<char>(0x80 | (code & 0x3F));
                        } else {
                            out += static_cast<char>(0xE0 | (code >> 12));
                            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                            out += static_cast<char>(0x80 | (code & 0x3F));
                        }
                        // The bytes are already in out; leaving the switch with break would append
                        // the letter 'u' after them.
                        continue;
                    }
                    // An escaped quote, backslash or slash stands for itself, so c is kept as
                    // read. Other letters after a backslash are taken the same way.
                    default: break;
                }
            }
            out += c;
        }
        // The loop ends at a quote or at the end of the text; only the quote closes the string.
        if (m_p >= m_end) return Fail("Unterminated string");
        ++m_p;
        return true;
    }
    // Steps over `c` when it comes next.
    bool Eat(char c) {
        if (m_p >= m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }
    // The items of an object or array after its opening bracket, each read by
    // `item`, separated by commas up to `close`.
    template <typename Item>
    bool Items(char close, const char* expected, Item&& item) {
        // An empty list is accepted only here, right after the opening bracket. After a comma
        // another item has to follow, so "[1,]" fails inside item when it meets the bracket.
        Skip();
        if (Eat(close)) return true;
        for (;;) {
            if (!item()) return false;
            Skip();
            if (Eat(',')) continue;
            if (Eat(close)) return true;
            return Fail(expected);
        }
    }
    // Chooses the kind by the first character and fills v, which must be fresh: a null leaves kind
    // at its default. The top value has depth 0 and each level adds 1, so depth 64 is still read
    // and 65 fails. The limit bounds the recursion and with it the use of the stack.
    bool Value(JValue& v, int depth) {
        if (depth > 64) return Fail("JSON nested too deeply");
        Skip();
        if (m_p >= m_end) return Fail("Unexpected end of JSON");
        const char c = *m_p;
        if (c == '{') {
            v.kind = JValue::Object;
            ++m_p;
            return Items('}', "Expected ',' or '}'", [&] {
                Skip();
                if (m_p >= m_end || *m_p != '"') return Fail("Expected a key");
                // Key and value are appended one after the other, which keeps keys and items the
                // same length whenever the parse succeeds. The reference to items.back() stays
                // valid during the nested call, since that call fills only the child and never
                // this vector.
                v.keys.emplace_back();
                if (!Str(v.keys.back())) return false;
                Skip();
                if (!Eat(':')) return Fail("Expected ':'");
                v.items.emplace_back();
                return Value(v.items.back(), depth + 1);
            });
        }
        if (c == '[') {
            v.kind = JValue::Array;
            ++m_p;
            return Items(']', "Expected ',' or ']'", [&] {
                v.items.emplace_back();
                return Value(v.items.back(), depth + 1);
            });
        }
        if (c == '"') {
            v.kind = JValue::String;
            return Str(v.s);
        }
        if (c == 't') {
            v.kind = JValue::Bool;
            v.b = true;
            return Literal("true");
        }
        if (c == 'f') {
            v.kind = JValue::Bool;
            return Literal("false");
        }
        if (c == 'n') return Literal("null");
        // A number: copied out so that strtod never reads past the text.
        const char* start = m_p;
        while (m_p < m_end && (std::strchr("+-0123456789.eE", *m_p) != nullptr) && *m_p != '\0') ++m_p;
        // No number character at all means that the value starts with something unknown.
        if (m_p == start) return Fail("Invalid JSON");
        const std::string num(start, m_p);
        char* end = nullptr;
        v.n = std::strtod(num.c_str(), &end);
        // The scan above takes any mix of number characters, so strtod has to use up the whole
        // run: "1-2" stops after the 1 and is refused.
        if (end != num.c_str() + num.size()) return Fail("Invalid number");
        // A number too large for a double, such as 1e999, comes back as infinity and is read as 0,
        // so the tree holds finite numbers only.
        if (!std::isfinite(v.n)) v.n = 0;
        v.kind = JValue::Number;
        return true;
    }
};

// The lookup used for nearly all numeric fields. A null object, a missing key and a value of the
// wrong kind all give def. The limit of 1e9 either way keeps the result inside the int range,
// which Int relies on for its cast.
float Num(const JValue* o, const char* key, float def) {
    const JValue* v = o != nullptr ? o->Get(key) : nullptr;
    if (v == nullptr || v->kind != JValue::Number) return def;
    if (v->n > 1e9) return 1e9f;
    if (v->n < -1e9) return -1e9f;
    return static_cast<float>(v->n);
}
int Int(const JValue* o, const char* key, int def) {
    const float f = Num(o, key, static_cast<float>(def));
    // The cast cuts off the fraction, so 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int>(f);
}
// The result points into the parsed tree, or is def itself. It is valid only while the tree lives,
// so whatever must last longer has to be copied.
const char* Str(const JValue* o, const char* key, const char* def) {
    const JValue* v = o != nullptr ? o->Get(key) : nullptr;
    return v != nullptr && v->kind == JValue::String ? v->s.c_str() : def;
}
bool Bool(const JValue* o, const char* key, bool def) {
    const JValue* v = o != nullptr ? o->Get(key) : nullptr;
    return v != nullptr && v->kind == JValue::Bool ? v->b : def;
}
// The first of two key names present (the newer name first).
float Num2(const JValue* o, const char* key, const char* older, float def) {
    // Presence decides, not kind: when the newer key exists but holds no number, the result is def
    // and the older key is not consulted.
    const JValue* v = o != nullptr ? o->Get(key) : nullptr;
    return v != nullptr ? Num(o, key, def) : Num(o, older, def);
}

// Reads the two digits at position i. A string that is too short there, or a pair that is not hex,
// gives 255, so damaged colours come out at full strength.
int HexByte(const std::string& s, size_t i) {
    if (i + 2 > s.size()) return 255;
    char buf[3] = {s[i], s[i + 1], 0};
    char* end = nullptr;
    const long v = std::strtol(buf, &end, 16);
    return end == buf + 2 ? static_cast<int>(v) : 255;
}
// Takes "rrggbbaa" with each pair divided by 255, so "80" becomes 128/255, about 0.5. Six digits
// are enough: the missing alpha pair reads as 255 and gives 1. A null text gives opaque white, and
// alpha set to false skips the last pair.
spColor Colour(const char* hex, bool alpha = true) {
    const std::string s = hex != nullptr ? hex : "ffffffff";
    return spColor{HexByte(s, 0) / 255.0f, HexByte(s, 2) / 255.0f, HexByte(s, 4) / 255.0f,
                   alpha ? HexByte(s, 6) / 255.0f : 1.0f};
}

// Gives one float for each array item. An item that is not a number becomes 0 instead of being
// dropped, because offsets into the list would shift otherwise. Anything but an array gives an
// empty list.
std::vector<float> Floats(const JValue* v, float scale = 1) {
    std::vector<float> out;
    if (v == nullptr || v->kind != JValue::Array) return out;
    out.reserve(v->items.size());
    for (const JValue& i : v->items) {
        double n = i.kind == JValue::Number ? i.n : 0;
        if (n > 1e9) n = 1e9;
        if (n < -1e9) n = -1e9;
        out.push_back(static_cast<float>(n) * scale);
    }
    return out;
}

// Builds the skeleton data from the parsed tree. Read sets m_data and runs the steps in the order
// of their dependencies; each step looks up by name what earlier steps have added. A step that
// returns false has set the error text, and Read then discards all that was built.
class Reader {
public:
    explicit Reader(spSkeletonJson* json) : m_json(json) {}
    spSkeletonData* Read(const JValue& root);

private:
    spSkeletonJson* m_json;
    // A plain view of the data that Read owns, set before any other method runs.
    spSkeletonData* m_data = nullptr;
    // What a linked mesh needs to find its parent later, as the parent may sit in a skin that is
    // not read yet. The mesh pointer does not own the mesh.
    struct PendingLink {
        spMeshAttachment* mesh;
        std::string skin;
        int32_t slot;
        std::string parent;
        bool inheritDeform;
    };
    std::vector<PendingLink> m_links;

    // Unlike the parser's Fail, this one overwrites an earlier text, so it should be called once,
    // where the cause is known.
    bool Fail(const std::string& what) {
        m_json->error = what;
        return false;
    }
    bool Bones(const JValue* bones);
    bool Slots(const JValue* slots);
    bool Skins(const JValue* skins);
    bool Skin(const char* name, const JValue* slotsObj, const JValue* skinObj);
    spAttachment* Attachment(spSkin* skin, int32_t slot, const char* name, const JValue& map);
    bool Vertices(spVertexAttachment* a, const JValue& map, int count);
    bool Animation(const char* name, const JValue& map);
    bool LinkMeshes();
    bool Constraints(const JValue& root);
    bool ConstraintBones(const JValue& map, std::vector<spBoneData*>& bones);
    bool DeformTimelines(spAnimation* anim, const JValue* skins, bool nested, float& duration);
    bool ConstraintTimelines(spAnimation* anim, const JValue& map, float& duration);
    bool Keys(spTimeline& t, const JValue& keys, int n, const char* const* names, const float* defs, float scale);
};

bool Reader::Bones(const JValue* bones) {
    // A missing list is no error, here and in most of the other steps; it just adds nothing.
    if (bones == nullptr || bones->kind != JValue::Array) return true;
    for (const JValue& b : bones->items) {
        const char* name = Str(&b, "name", nullptr);
        if (name == nullptr) return Fail("Bone without a name");
        auto* d = new spBoneData;
        // The index is the position in m_data->bones and has to be taken before the push.
        // Animation timelines and weighted vertices refer to bones by this number.
        d->index = static_cast<int32_t>(m_data->bones.size());
        d->name = name;
        // The bone goes into the data before its remaining fields are checked, so a failure below
        // leaves no loose object. The slots, skins, constraints and animations are handled in the
        // same way.
        m_data->bones.push_back(d);
        if (const char* parent = Str(&b, "parent", nullptr)) {
            // The lookup sees only the bones read so far, so a parent has to come before its
            // children in the list. As the bone itself is already in the list, naming itself as
            // parent would succeed, which is why d is ruled out.
            d->parent = spSkeletonData_findBone(m_data, parent);
            if (d->parent == nullptr || d->parent == d) return Fail(std::string("Parent bone not found: ") + parent);
        }
        // Lengths and positions are multiplied by the scale; angles and scale factors have no
        // length unit and stay as they are.
        const float s = m_json->scale;
        d->length = Num(&b, "length", 0) * s;
        d->x = Num(&b, "x", 0) * s;
        d->y = Num(&b, "y", 0) * s;
        d->rotation = Num(&b, "rotation", 0);
        d->scaleX = Num(&b, "scaleX", 1);
        d->scaleY = Num(&b, "scaleY", 1);
        d->shearX = Num(&b, "shearX", 0);
        d->shearY = Num(&b, "shearY", 0);
    }
    return true;
}

bool Reader::Slots(const JValue* slots) {
    if (slots == nullptr || slots->kind != JValue::Array) return true;
    for (const JValue& s : slots->items) {
        const char* name = Str(&s, "name", nullptr);
        const char* bone = Str(&s, "bone", nullptr);
        if (name == nullptr || bone == nullptr) return Fail("Slot without a name or bone");
        // Needs the bones in place, so Read calls Bones first.
        spBoneData* bd = spSkeletonData_findBone(m_data, bone);
        if (bd == nullptr) return Fail(std::string("Slot bone not found: ") + bone);
        auto* d = new spSlotData;
        d->index = static_cast<int32_t>(m_data->slots.size());
        d->name = name;
        d->boneData = bd;
        m_data->slots.push_back(d);
        if (const char* c = Str(&s, "color", nullptr)) d->color = Colour(c);
        if (const char* c = Str(&s, "dark", nullptr)) {
            // The dark colour is read without alpha, which is set to 1. The flag next to it
            // records that the slot has one at all.
            d->darkColor = Colour(c, false);
            d->hasDarkColor = true;
        }
        if (const char* a = Str(&s, "attachment", nullptr)) {
            d->attachmentName = a;
            d->hasAttachmentName = true;
        }
        // A missing or unknown blend name gives normal blending.
        const std::string blend = Str(&s, "blend", "normal");
        d->blendMode = blend == "additive"   ? SP_BLEND_ADDITIVE
                       : blend == "multiply" ? SP_BLEND_MULTIPLY
                       : blend == "screen"   ? SP_BLEND_SCREEN
                                             : SP_BLEND_NORMAL;
    }
    return true;
}

// Fills the vertices of an attachment in one of two layouts, told apart by length alone: exactly
// two numbers per vertex is the plain layout. A vertex bound to at least one bone takes five
// numbers or more, so a fully bound list cannot be mistaken for a plain one.
bool Reader::Vertices(spVertexAttachment* a, const JValue& map, int count) {
    // Read without the scale, as the weighted layout mixes positions with counts, bone indices and
    // weights that must not be scaled.
    const std::vector<float> v = Floats(map.Get("vertices"));
    a->worldVerticesLength = count * 2;
    if (static_cast<int>(v.size()) == count * 2) {
        a->vertices = v;
        for (float& f : a->vertices) f *= m_json->scale;
        return true;
    }
    // Weighted: per vertex a bone count, then bone index, x, y, weight per bone.
    size_t i = 0;
    for (int k = 0; k < count; ++k) {
        if (i >= v.size()) return Fail("Mesh vertices run short");
        const int n = static_cast<int>(v[i++]);
        // Checked before the inner loop, which then reads v without further tests. A vertex with
        // two bones takes 1 + 2 * 4 = 9 numbers and leaves three entries in bones (count and two
        // indices) and six in vertices (x, y, weight twice).
        if (n < 0 || n > 64 || i + static_cast<size_t>(n) * 4 > v.size()) return Fail("Bad weighted vertices");
        a->bones.push_back(n);
        for (int b = 0; b < n; ++b) {
            const int bone = static_cast<int>(v[i]);
            // The index from the text is stored as a plain number, so it has to be within the
            // skeleton's bones here.
            if (bone < 0 || bone >= static_cast<int>(m_data->bones.size())) return Fail("Bad vertex bone");
            a->bones.push_back(bone);
            a->vertices.push_back(v[i + 1] * m_json->scale);
            a->vertices.push_back(v[i + 2] * m_json->scale);
            a->vertices.push_back(v[i + 3]);
            i += 4;
        }
    }
    return true;
}

// Creates one attachment through the loader and fills in the fields of its type. The result
// belongs to the caller. On failure it returns null with the error set, and a half-filled
// attachment must be deleted here, since no skin holds it yet.
spAttachment* Reader::Attachment(spSkin* skin, int32_t slot, const char* name, const JValue& map) {
    (void)slot;
    const float s = m_json->scale;
    // The entry's own "name" replaces the key it is stored under, and the path falls back to that
    // result, not to the key. The skin still files the attachment under the key.
    name = Str(&map, "name", name);
    const char* path = Str(&map, "path", name);
    const std::string type = Str(&map, "type", "region");
    spAttachmentType kind;
    if (type == "region") kind = SP_ATTACHMENT_REGION;
    else if (type == "boundingbox") kind = SP_ATTACHMENT_BOUNDING_BOX;
    else if (type == "mesh") kind = SP_ATTACHMENT_MESH;
    else if (type == "clipping") kind = SP_ATTACHMENT_CLIPPING;
    else if (type == "point") kind = SP_ATTACHMENT_POINT;
    else if (type == "linkedmesh") kind = SP_ATTACHMENT_LINKED_MESH;
    else if (type == "path") kind = SP_ATTACHMENT_PATH;
    else {
        Fail("Unknown attachment type: " + type);
        return nullptr;
    }
    // A linked mesh is a mesh whose geometry comes from its parent once every skin is read.
    spAttachment* a = spAttachmentLoader_createAttachment(
        m_json->loader, skin, kind == SP_ATTACHMENT_LINKED_MESH ? SP_ATTACHMENT_MESH : kind, name, path);
    if (a == nullptr) {
        // The loader keeps its error in its own field; it is copied because callers look only at
        // the reader's error.
        Fail(m_json->loader->error);
        return nullptr;
    }
    switch (kind) {
        case SP_ATTACHMENT_REGION: {
            auto* r = static_cast<spRegionAttachment*>(a);
            r->x = Num(&map, "x", 0) * s;
            r->y = Num(&map, "y", 0) * s;
            r->scaleX = Num(&map, "scaleX", 1);
            r->scaleY = Num(&map, "scaleY", 1);
            r->rotation = Num(&map, "rotation", 0);
            r->width = Num(&map, "width", 32) * s;
            r->height = Num(&map, "height", 32) * s;
            if (const char* c = Str(&map, "color", nullptr)) r->color = Colour(c);
            // Called last, once position, scale, size and rotation are all in place.
            spRegionAttachment_updateOffset(r);
            break;
        }
        case SP_ATTACHMENT_MESH: {
            auto* m = static_cast<spMeshAttachment*>(a);
            if (const char* c = Str(&map, "color", nullptr)) m->color = Colour(c);
            m->regionUVs = Floats(map.Get("uvs"));
            // The uv list sets the vertex count, two floats per vertex. The vertices and the
            // triangle indices are checked against this count.
            const int count = static_cast<int>(m->regionUVs.size() / 2);
            if (!Vertices(m, map, count)) {
                delete a;
                return nullptr;
            }
            for (float t : Floats(map.Get("triangles"))) {
                // Written as a negated range test so that a value failing either side is refused,
                // before it is narrowed to 16 bits.
                if (!(t >= 0 && t < count)) {
                    Fail("Mesh triangle index out of range");
                    delete a;
                    return nullptr;
                }
                m->triangles.push_back(static_cast<uint16_t>(t));
            }
            // Drops an incomplete triangle at the end: seven indices become six.
            m->triangles.resize(m->triangles.size() / 3 * 3);
            // The text counts hull vertices, while the field counts coordinates, so 4 becomes 8.
            // The value from Int is at most 1e9, so doubling it still fits an int.
            m->hullLength = Int(&map, "hull", 0) * 2;
            spMeshAttachment_updateUVs(m);
            break;
        }
        case SP_ATTACHMENT_BOUNDING_BOX:
        case SP_ATTACHMENT_CLIPPING: {
            auto* v = static_cast<spVertexAttachment*>(a);
            const int count = Int(&map, "vertexCount", 0);
            // The range is tested before Vertices is called, which keeps count * 2 small. Vertices
            // sets its own error text, so the branch below adds one only for a bad count.
            if (count < 0 || count > 65535 || !Vertices(v, map, count)) {
                if (count < 0 || count > 65535) Fail("Bad vertex count");
                delete a;
                return nullptr;
            }
            // The slots are read before the skins, so the end slot is found at
            // once: a later duplicate of this attachment may free it.
            if (kind == SP_ATTACHMENT_CLIPPING)
                static_cast<spClippingAttachment*>(a)->endSlot = spSkeletonData_findSlot(m_data, Str(&map, "end", ""));
            break;
        }
        case SP_ATTACHMENT_LINKED_MESH: {
            auto* m = static_cast<spMeshAttachment*>(a);
            if (const char* c = Str(&map, "color", nullptr)) m->color = Colour(c);
            const char* parent = Str(&map, "parent", nullptr);
            if (parent == nullptr) {
                Fail("Linked mesh without a parent");
                delete a;
                return nullptr;
            }
            // "timelines" decides when it is present, otherwise "deform" does; with neither the
            // mesh inherits.
            const bool inherit = map.Get("timelines") != nullptr ? Bool(&map, "timelines", true) : Bool(&map, "deform", true);
            // Pushed only after the last check that can delete the mesh, so this method leaves no
            // link to a mesh it has freed itself.
            m_links.push_back({m, Str(&map, "skin", "default"), slot, parent, inherit});
            break;
        }
        case SP_ATTACHMENT_PATH: {
            auto* p = static_cast<spPathAttachment*>(a);
            p->closed = Bool(&map, "closed", false);
            p->constantSpeed = Bool(&map, "constantSpeed", true);
            const int count = Int(&map, "vertexCount", 0);
            if (count < 0 || count > 65535 || !Vertices(p, map, count)) {
                if (count < 0 || count > 65535) Fail("Bad vertex count");
                delete a;
                return nullptr;
            }
            break;
        }
        case SP_ATTACHMENT_POINT: {
            auto* p = static_cast<spPointAttachment*>(a);
            p->x = Num(&map, "x", 0) * s;
            p->y = Num(&map, "y", 0) * s;
            p->rotation = Num(&map, "rotation", 0);
            break;
        }
        default: break;
    }
    return a;
}

// Reads one skin into the data. slotsObj maps slot names to objects of attachments. skinObj is the
// whole skin entry, or null in the form that has no room for skin bones.
bool Reader::Skin(const char* name, const JValue* slotsObj, const JValue* skinObj) {
    spSkin* skin = spSkin_create(name);
    m_data->skins.push_back(skin);
    // The skin of this name is also kept in a field of its own, besides its place in the list.
    if (std::strcmp(name, "default") == 0) m_data->defaultSkin = skin;
    if (skinObj != nullptr) {
        // Names that match no bone are skipped here, while an unknown slot further down fails the
        // read.
        if (const JValue* bones = skinObj->Get("bones"); bones != nullptr && bones->kind == JValue::Array)
            for (const JValue& b : bones->items)
                if (spBoneData* bd = b.kind == JValue::String ? spSkeletonData_findBone(m_data, b.s.c_str()) : nullptr)
                    skin->bones.push_back(bd);
    }
    if (slotsObj == nullptr || slotsObj->kind != JValue::Object) return true;
    for (size_t i = 0; i < slotsObj->keys.size(); ++i) {
        const int32_t slot = spSkeletonData_findSlotIndex(m_data, slotsObj->keys[i].c_str());
        if (slot < 0) return Fail("Skin slot not found: " + slotsObj->keys[i]);
        const JValue& atts = slotsObj->items[i];
        if (atts.kind != JValue::Object) continue;
        for (size_t k = 0; k < atts.keys.size(); ++k) {
            spAttachment* a = Attachment(skin, slot, atts.keys[k].c_str(), atts.items[k]);
            if (a == nullptr) return false;
            // From here on the skin holds the attachment. The same key given twice for a slot
            // replaces the earlier one.
            spSkin_setAttachment(skin, slot, atts.keys[k].c_str(), a);
        }
    }
    return true;
}

bool Reader::Skins(const JValue* skins) {
    if (skins == nullptr) return true;
    // Two layouts are accepted: a list of skins that each carry a name and "attachments", or an
    // object whose keys are the skin names and whose values are the slot maps directly.
    if (skins->kind == JValue::Array) {
        for (const JValue& s : skins->items) {
            const char* name = Str(&s, "name", nullptr);
            if (name == nullptr) return Fail("Skin without a name");
            if (!Skin(name, s.Get("attachments"), &s)) return false;
        }
    } else if (skins->kind == JValue::Object) {
        for (size_t i = 0; i < skins->keys.size(); ++i)
            if (!Skin(skins->keys[i].c_str(), &skins->items[i], nullptr)) return false;
    }
    return true;
}

// Connects each linked mesh to its parent after all skins are read. A mesh is linked only when its
// parent is no longer waiting, so a chain is worked off from its root. With C linked to B and B to
// A, listed as C, B, the first pass skips C and links B, and the second links C.
bool Reader::LinkMeshes() {
    // A skin may have replaced a pending mesh with a later one of the same name:
    // only meshes still held by a skin are linked.
    std::vector<const spAttachment*> live;
    for (const spSkin* skin : m_data->skins)
        for (const auto& e : skin->attachments) live.push_back(e.second);
    std::vector<PendingLink> pending;
    for (const PendingLink& l : m_links)
        if (std::find(live.begin(), live.end(), l.mesh) != live.end()) pending.push_back(l);
    // A parent may itself be a linked mesh: link in passes until none is left.
    while (!pending.empty()) {
        bool progress = false;
        for (size_t i = 0; i < pending.size();) {
            const PendingLink& l = pending[i];
            spSkin* skin = spSkeletonData_findSkin(m_data, l.skin.c_str());
            if (skin == nullptr) return Fail("Skin not found: " + l.skin);
            // The cast gives null both for a missing attachment and for one that is not a mesh, so
            // one test covers the two cases. A mesh that names itself is refused as well.
            auto* parent = dynamic_cast<spMeshAttachment*>(spSkin_getAttachment(skin, l.slot, l.parent.c_str()));
            if (parent == nullptr || parent == l.mesh) return Fail("Parent mesh not found: " + l.parent);
            const bool parentWaits = std::any_of(pending.begin(), pending.end(),
                                                 [&](const PendingLink& o) { return o.mesh == parent; });
            if (parentWaits) {
                ++i;
                continue;
            }
            // l refers to the element that the next line erases, so it must not be used after
            // that. The index stays put, because the following element moves into this place.
            spMeshAttachment_setParentMesh(l.mesh, parent, l.inheritDeform);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            progress = true;
        }
        // Each pass has to link at least one mesh, otherwise the loop would never end. Two meshes
        // naming each other both wait for the other and end up here.
        if (!progress) return Fail("Linked meshes link to each other in a ring");
    }
    return true;
}

// Appends the bones in the order of the text, which the IK check for parent and child depends on.
// Here a missing or unknown bone is an error, as opposed to the bones of a skin.
bool Reader::ConstraintBones(const JValue& map, std::vector<spBoneData*>& bones) {
    const JValue* list = map.Get("bones");
    if (list == nullptr || list->kind != JValue::Array || list->items.empty())
        return Fail("Constraint without bones");
    for (const JValue& b : list->items) {
        spBoneData* bd = b.kind == JValue::String ? spSkeletonData_findBone(m_data, b.s.c_str()) : nullptr;
        if (bd == nullptr) return Fail("Constraint bone not found");
        bones.push_back(bd);
    }
    return true;
}

// Needs bones and slots, and has to run before the animations, whose timelines find constraints by
// name in these lists.
bool Reader::Constraints(const JValue& root) {
    const float sc = m_json->scale;
    if (const JValue* ik = root.Get("ik"); ik != nullptr && ik->kind == JValue::Array) {
        for (const JValue& m : ik->items) {
            auto* d = new spIkConstraintData;
            m_data->ikConstraints.push_back(d);
            d->name = Str(&m, "name", "");
            d->order = Int(&m, "order", 0);
            if (!ConstraintBones(m, d->bones)) return false;
            if (d->bones.size() > 2) return Fail("IK constraint with more than two bones: " + d->name);
            // With two bones the first must be the direct parent of the second, so the text has to
            // list the parent first.
            if (d->bones.size() == 2 && d->bones[1]->parent != d->bones[0])
                return Fail("IK constraint bones are not parent and child: " + d->name);
            d->target = spSkeletonData_findBone(m_data, Str(&m, "target", ""));
            if (d->target == nullptr) return Fail("IK target bone not found: " + d->name);
            d->mix = Num(&m, "mix", 1);
            d->softness = Num(&m, "softness", 0) * sc;
            // The flag is stored as a sign, 1 or -1; the IK timeline writes its bend value in the
            // same form.
            d->bendDirection = Bool(&m, "bendPositive", true) ? 1 : -1;
            d->compress = Bool(&m, "compress", false);
            d->stretch = Bool(&m, "stretch", false);
            d->uniform = Bool(&m, "uniform", false);
        }
    }
    if (const JValue* tr = root.Get("transform"); tr != nullptr && tr->kind == JValue::Array) {
        for (const JValue& m : tr->items) {
            auto* d = new spTransformConstraintData;
            m_data->transformConstraints.push_back(d);
            d->name = Str(&m, "name", "");
            d->order = Int(&m, "order", 0);
            if (!ConstraintBones(m, d->bones)) return false;
            d->target = spSkeletonData_findBone(m_data, Str(&m, "target", ""));
            if (d->target == nullptr) return Fail("Transform target bone not found: " + d->name);
            d->local = Bool(&m, "local", false);
            d->relative = Bool(&m, "relative", false);
            d->offsetRotation = Num(&m, "rotation", 0);
            d->offsetX = Num(&m, "x", 0) * sc;
            d->offsetY = Num(&m, "y", 0) * sc;
            // These are offsets, so a missing scale means 0 here, not 1 as for a bone.
            d->offsetScaleX = Num(&m, "scaleX", 0);
            d->offsetScaleY = Num(&m, "scaleY", 0);
            d->offsetShearY = Num(&m, "shearY", 0);
            d->mixRotate = Num2(&m, "mixRotate", "rotateMix", 1);
            d->mixX = Num2(&m, "mixX", "translateMix", 1);
            // The y mix falls back to the x mix just read. An older text with only "translateMix":
            // 0.5 thus gets 0.5 for both axes, and mixScaleY follows mixScaleX in the same way.
            d->mixY = Num(&m, "mixY", d->mixX);
            d->mixScaleX = Num2(&m, "mixScaleX", "scaleMix", 1);
            d->mixScaleY = Num(&m, "mixScaleY", d->mixScaleX);
            d->mixShearY = Num2(&m, "mixShearY", "shearMix", 1);
        }
    }
    if (const JValue* pa = root.Get("path"); pa != nullptr && pa->kind == JValue::Array) {
        for (const JValue& m : pa->items) {
            auto* d = new spPathConstraintData;
            m_data->pathConstraints.push_back(d);
            d->name = Str(&m, "name", "");
            d->order = Int(&m, "order", 0);
            if (!ConstraintBones(m, d->bones)) return false;
            // A path constraint aims at a slot, while the other two kinds aim at a bone.
            d->target = spSkeletonData_findSlot(m_data, Str(&m, "target", ""));
            if (d->target == nullptr) return Fail("Path target slot not found: " + d->name);
            const std::string position = Str(&m, "positionMode", "percent");
            const std::string spacing = Str(&m, "spacingMode", "length");
            const std::string rotate = Str(&m, "rotateMode", "tangent");
            d->positionMode = position == "fixed" ? SP_POSITION_FIXED : SP_POSITION_PERCENT;
            d->spacingMode = spacing == "fixed"          ? SP_SPACING_FIXED
                             : spacing == "percent"      ? SP_SPACING_PERCENT
                             : spacing == "proportional" ? SP_SPACING_PROPORTIONAL
                                                         : SP_SPACING_LENGTH;
            d->rotateMode = rotate == "chain" ? SP_ROTATE_CHAIN : rotate == "chainScale" ? SP_ROTATE_CHAIN_SCALE
                                                                                      : SP_ROTATE_TANGENT;
            d->offsetRotation = Num(&m, "rotation", 0);
            // Only a fixed position is a length and takes the scale. At scale 0.5 a fixed 100
            // becomes 50, while a percent position of 0.25 stays 0.25. The spacing below follows
            // the same rule for its length and fixed modes, so the modes have to be read first.
            d->position = Num(&m, "position", 0) * (d->positionMode == SP_POSITION_FIXED ? sc : 1);
            d->spacing = Num(&m, "spacing", 0) *
                         (d->spacingMode == SP_SPACING_LENGTH || d->spacingMode == SP_SPACING_FIXED ? sc : 1);
            d->mixRotate = Num2(&m, "mixRotate", "rotateMix", 1);
            d->mixX = Num2(&m, "mixX", "translateMix", 1);
            d->mixY = Num(&m, "mixY", d->mixX);
        }
    }
    return true;
}

// A key's curve: "stepped", [cx1, cy1, cx2, cy2], or cx1 with c2, c3, c4.
spCurve Curve(const JValue& key) {
    // Stays at the defaults of spCurve when the key has no curve or one in a form not handled
    // below.
    spCurve c;
    const JValue* v = key.Get("curve");
    if (v == nullptr) return c;
    // The x control values run along time. Within 0 to 1 the curve never turns back in time, so
    // each moment has one value. The y values may overshoot and are only kept within 1000 either
    // way.
    auto clamp01 = [](double d) { return static_cast<float>(d < 0 ? 0 : d > 1 ? 1 : d); };
    auto finite = [](double d) { return static_cast<float>(d < -1e3 ? -1e3 : d > 1e3 ? 1e3 : d); };
    if (v->kind == JValue::String && v->s == "stepped") {
        c.type = SP_CURVE_STEPPED;
    } else if (v->kind == JValue::Array && v->items.size() >= 4) {
        c.type = SP_CURVE_BEZIER;
        c.cx1 = clamp01(v->items[0].n);
        c.cy1 = finite(v->items[1].n);
        c.cx2 = clamp01(v->items[2].n);
        c.cy2 = finite(v->items[3].n);
    } else if (v->kind == JValue::Number) {
        c.type = SP_CURVE_BEZIER;
        c.cx1 = clamp01(v->n);
        // The other three values may be left out: a key with just "curve": 0.25 becomes (0.25, 0,
        // 1, 1).
        c.cy1 = finite(Num(&key, "c2", 0));
        c.cx2 = clamp01(Num(&key, "c3", 1));
        c.cy2 = finite(Num(&key, "c4", 1));
    }
    return c;
}

// Adds a time and a curve for each key, and n values when names is given; names and defs must then
// hold n entries. Without names the caller adds its own entries, one group per key in the same
// order, since the lists are matched by position.
bool Reader::Keys(spTimeline& t, const JValue& keys, int n, const char* const* names, const float* defs, float scale) {
    if (keys.kind != JValue::Array) return Fail("Timeline is not a list");
    float last = -1;
    for (const JValue& k : keys.items) {
        const float time = Num(&k, "time", 0);
        // Equal times are allowed, smaller ones are not. Callers depend on this order when they
        // take the last time as the end of the timeline.
        if (time < last) return Fail("Timeline keys out of order");
        last = time;
        t.times.push_back(time);
        t.curves.push_back(Curve(k));
        if (names != nullptr) {
            // The default is scaled too; the calls that pass a scale other than 1 use 0 as
            // default.
            for (int i = 0; i < n; ++i) t.values.push_back(Num(&k, names[i], defs[i]) * scale);
        }
    }
    return true;
}

bool Reader::Animation(const char* name, const JValue& map) {
    auto* anim = new spAnimation;
    anim->name = name;
    m_data->animations.push_back(anim);
    float duration = 0;
    // Must run before the timeline is moved into the animation, as the move empties t. The last
    // time is the largest, because Keys refuses keys out of order.
    auto finish = [&](spTimeline& t) {
        if (!t.times.empty()) duration = std::max(duration, t.times.back());
    };
    if (const JValue* bones = map.Get("bones"); bones != nullptr && bones->kind == JValue::Object) {
        for (size_t i = 0; i < bones->keys.size(); ++i) {
            spBoneData* bd = spSkeletonData_findBone(m_data, bones->keys[i].c_str());
            if (bd == nullptr) return Fail("Animation bone not found: " + bones->keys[i]);
            const JValue& tl = bones->items[i];
            if (tl.kind != JValue::Object) continue;
            for (size_t k = 0; k < tl.keys.size(); ++k) {
                spTimeline t;
                t.index = bd->index;
                const std::string& kind = tl.keys[k];
                static const char* const kAngle[] = {"angle"};
                static const char* const kValue[] = {"value"};
                static const char* const kXY[] = {"x", "y"};
                static const float kZero[] = {0, 0}, kOne[] = {1, 1};
                if (kind == "rotate") {
                    t.type = SP_TIMELINE_ROTATE;
                    // Either key name carries the angle.
                    const bool hasValue = tl.items[k].kind == JValue::Array && !tl.items[k].items.empty() &&
                                          tl.items[k].items[0].Get("value") != nullptr;
                    // The first key decides the name for the whole timeline, so one list cannot
                    // mix "angle" and "value".
                    if (!Keys(t, tl.items[k], 1, hasValue ? kValue : kAngle, kZero, 1)) return false;
                } else if (kind == "translate" || kind == "shear") {
                    t.type = kind == "translate" ? SP_TIMELINE_TRANSLATE : SP_TIMELINE_SHEAR;
                    if (!Keys(t, tl.items[k], 2, kXY, kZero, kind == "translate" ? m_json->scale : 1)) return false;
                } else if (kind == "scale") {
                    t.type = SP_TIMELINE_SCALE;
                    if (!Keys(t, tl.items[k], 2, kXY, kOne, 1)) return false;
                } else {
                    // Unknown timeline kinds are skipped without an error, while an unknown bone
                    // or slot name fails the read.
                    continue;
                }
                finish(t);
                anim->timelines.push_back(std::move(t));
            }
        }
    }
    if (const JValue* slots = map.Get("slots"); slots != nullptr && slots->kind == JValue::Object) {
        for (size_t i = 0; i < slots->keys.size(); ++i) {
            const int32_t slot = spSkeletonData_findSlotIndex(m_data, slots->keys[i].c_str());
            if (slot < 0) return Fail("Animation slot not found: " + slots->keys[i]);
            const JValue& tl = slots->items[i];
            if (tl.kind != JValue::Object) continue;
            for (size_t k = 0; k < tl.keys.size(); ++k) {
                spTimeline t;
                t.index = slot;
                const std::string& kind = tl.keys[k];
                if (kind == "attachment") {
                    t.type = SP_TIMELINE_ATTACHMENT;
                    if (!Keys(t, tl.items[k], 0, nullptr, nullptr, 1)) return false;
                    for (const JValue& key : tl.items[k].items) {
                        const char* n = Str(&key, "name", nullptr);
                        // A key without a name is kept as an empty string with hasName false, so
                        // names, hasName and times stay the same length.
                        t.names.emplace_back(n != nullptr ? n : "");
                        t.hasName.push_back(n != nullptr);
                    }
                } else if (kind == "color" || kind == "rgba") {
                    t.type = SP_TIMELINE_COLOR;
                    if (!Keys(t, tl.items[k], 0, nullptr, nullptr, 1)) return false;
                    for (const JValue& key : tl.items[k].items) {
                        const spColor c = Colour(Str(&key, "color", "ffffffff"));
                        // Four values per key, in the order r, g, b, a.
                        t.values.insert(t.values.end(), {c.r, c.g, c.b, c.a});
                    }
                } else {
                    continue;
                }
                finish(t);
                anim->timelines.push_back(std::move(t));
            }
        }
    }
    if (const JValue* events = map.Get("events"); events != nullptr && events->kind == JValue::Array) {
        spTimeline t;
        t.type = SP_TIMELINE_EVENT;
        if (!Keys(t, *events, 0, nullptr, nullptr, 1)) return false;
        for (const JValue& key : events->items) {
            const char* n = Str(&key, "name", "");
            const spEventData* ed = nullptr;
            // The loop runs on after a match, so the last event of that name is taken. The pointer
            // leads into the skeleton data, which has to outlive the animation.
            for (const spEventData* e : m_data->events)
                if (e->name == n) ed = e;
            if (ed == nullptr) return Fail(std::string("Event not found: ") + n);
            spEvent ev;
            ev.data = ed;
            ev.time = Num(&key, "time", 0);
            // Values missing from the key come from the event's definition. The string is not
            // copied from there; hasString stays false instead.
            ev.intValue = Int(&key, "int", ed->intValue);
            ev.floatValue = Num(&key, "float", ed->floatValue);
            if (const char* s = Str(&key, "string", nullptr)) {
                ev.stringValue = s;
                ev.hasString = true;
            }
            t.events.push_back(std::move(ev));
        }
        finish(t);
        anim->timelines.push_back(std::move(t));
    }
    // Both spellings of the key are accepted, the one with the capital letter first.
    const JValue* order = map.Get("drawOrder");
    if (order == nullptr) order = map.Get("draworder");
    if (order != nullptr && order->kind == JValue::Array) {
        spTimeline t;
        t.type = SP_TIMELINE_DRAWORDER;
        if (!Keys(t, *order, 0, nullptr, nullptr, 1)) return false;
        const int slots = static_cast<int>(m_data->slots.size());
        for (const JValue& key : order->items) {
            std::vector<int32_t> drawOrder;
            const JValue* offsets = key.Get("offsets");
            if (offsets != nullptr && offsets->kind == JValue::Array) {
                // drawOrder maps a draw position to a slot index, with -1 for a free position. A
                // key without offsets leaves the list empty but is still added, to match its time.
                drawOrder.assign(slots, -1);
                std::vector<int32_t> unchanged;
                int original = 0;
                for (const JValue& o : offsets->items) {
                    const int32_t slot = spSkeletonData_findSlotIndex(m_data, Str(&o, "slot", ""));
                    // The offsets must come in rising slot order. A smaller or repeated slot would
                    // already have been passed by original, and the loop below would never meet
                    // it.
                    if (slot < 0 || slot < original) return Fail("Bad draw order");
                    while (original != slot) unchanged.push_back(original++);
                    const int target = original + Int(&o, "offset", 0);
                    if (target < 0 || target >= slots || drawOrder[target] != -1) return Fail("Bad draw order");
                    // With four slots and slot 0 moved by 2, position 2 gets slot 0. The slots 1,
                    // 2, 3 are unchanged and fill the free positions, giving 1, 2, 0, 3.
                    drawOrder[target] = original++;
                }
                while (original < slots) unchanged.push_back(original++);
                // Each moved slot takes one position, so there are as many unchanged slots as free
                // positions and u never passes 0. Filling from the back keeps their order.
                size_t u = unchanged.size();
                for (int i = slots - 1; i >= 0; --i)
                    if (drawOrder[i] == -1) drawOrder[i] = unchanged[--u];
            }
            t.drawOrders.push_back(std::move(drawOrder));
        }
        finish(t);
        anim->timelines.push_back(std::move(t));
    }
    // Deform keys: "deform" by skin, slot and attachment, or the same tree under
    // "attachments" with the keys under each attachment's "deform".
    if (!DeformTimelines(anim, map.Get("deform"), false, duration) ||
        !DeformTimelines(anim, map.Get("attachments"), true, duration) ||
        !ConstraintTimelines(anim, map, duration))
        return false;
    anim->duration = duration;
    return true;
}

// Reads deform keys into one full set of values per key. nested tells that the keys sit one level
// deeper, under "deform"; entries without that key are skipped.
bool Reader::DeformTimelines(spAnimation* anim, const JValue* skins, bool nested, float& duration) {
    if (skins == nullptr || skins->kind != JValue::Object) return true;
    for (size_t s = 0; s < skins->keys.size(); ++s) {
        spSkin* skin = spSkeletonData_findSkin(m_data, skins->keys[s].c_str());
        if (skin == nullptr) return Fail("Deform skin not found: " + skins->keys[s]);
        const JValue& slots = skins->items[s];
        if (slots.kind != JValue::Object) continue;
        for (size_t i = 0; i < slots.keys.size(); ++i) {
            const int32_t slot = spSkeletonData_findSlotIndex(m_data, slots.keys[i].c_str());
            if (slot < 0) return Fail("Deform slot not found: " + slots.keys[i]);
            const JValue& atts = slots.items[i];
            if (atts.kind != JValue::Object) continue;
            for (size_t k = 0; k < atts.keys.size(); ++k) {
                const JValue* keys = &atts.items[k];
                if (nested) {
                    keys = atts.items[k].Get("deform");
                    if (keys == nullptr) continue;
                }
                // Needs the skins read and the meshes linked, as the length, bones and vertices
                // taken from the target below must be final. The timeline keeps this pointer to
                // the attachment.
                auto* target = dynamic_cast<spVertexAttachment*>(spSkin_getAttachment(skin, slot, atts.keys[k].c_str()));
                if (target == nullptr) return Fail("Deform attachment not found: " + atts.keys[k]);
                spTimeline t;
                t.type = SP_TIMELINE_DEFORM;
                t.index = slot;
                t.attachment = target;
                if (!Keys(t, *keys, 0, nullptr, nullptr, 1)) return false;
                const size_t length = static_cast<size_t>(spVertexAttachment_deformLength(target));
                const bool weighted = !target->bones.empty();
                for (const JValue& key : keys->items) {
                    // The setup shape (plain vertices, or no offsets) with the key's run of values from offset.
                    std::vector<float> deform = weighted ? std::vector<float>(length, 0.0f) : target->vertices;
                    const std::vector<float> v = Floats(key.Get("vertices"), m_json->scale);
                    const int offset = Int(&key, "offset", 0);
                    // The run must fit as a whole. The offset is known not to be negative before
                    // it is cast to size_t.
                    if (offset < 0 || static_cast<size_t>(offset) + v.size() > length)
                        return Fail("Deform key does not fit its attachment: " + atts.keys[k]);
                    // The values are added to the starting shape. With plain vertices, offset 2
                    // and values 5, 6 move the second vertex by 5 in x and 6 in y; a key without
                    // values keeps the setup shape.
                    for (size_t j = 0; j < v.size(); ++j) deform[static_cast<size_t>(offset) + j] += v[j];
                    t.deforms.push_back(std::move(deform));
                }
                if (!t.times.empty()) duration = std::max(duration, t.times.back());
                anim->timelines.push_back(std::move(t));
            }
        }
    }
    return true;
}

bool Reader::ConstraintTimelines(spAnimation* anim, const JValue& map, float& duration) {
    // In contrast to the helper in Animation, this one also moves the timeline into the animation,
    // so t must not be used afterwards.
    auto finish = [&](spTimeline& t) {
        if (!t.times.empty()) duration = std::max(duration, t.times.back());
        anim->timelines.push_back(std::move(t));
    };
    // Gives the position in the constraint list, which the timeline stores as its index, or -1
    // when no constraint has the name.
    auto indexOf = [](const auto& list, const std::string& name) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->name == name) return static_cast<int32_t>(i);
        return -1;
    };
    if (const JValue* ik = map.Get("ik"); ik != nullptr && ik->kind == JValue::Object) {
        for (size_t i = 0; i < ik->keys.size(); ++i) {
            const int32_t c = indexOf(m_data->ikConstraints, ik->keys[i]);
            if (c < 0) return Fail("IK constraint not found: " + ik->keys[i]);
            const spIkConstraintData* d = m_data->ikConstraints[static_cast<size_t>(c)];
            spTimeline t;
            t.type = SP_TIMELINE_IK;
            t.index = c;
            if (!Keys(t, ik->items[i], 0, nullptr, nullptr, 1)) return false;
            for (const JValue& key : ik->items[i].items) {
                // Five values per key: mix, softness, bend sign, compress and stretch. The last
                // two fall back to the constraint's own setting, the others to fixed defaults.
                t.values.insert(t.values.end(), {Num(&key, "mix", 1), Num(&key, "softness", 0) * m_json->scale,
                                                 Bool(&key, "bendPositive", true) ? 1.0f : -1.0f,
                                                 Bool(&key, "compress", d->compress) ? 1.0f : 0.0f,
                                                 Bool(&key, "stretch", d->stretch) ? 1.0f : 0.0f});
            }
            finish(t);
        }
    }
    if (const JValue* tr = map.Get("transform"); tr != nullptr && tr->kind == JValue::Object) {
        for (size_t i = 0; i < tr->keys.size(); ++i) {
            const int32_t c = indexOf(m_data->transformConstraints, tr->keys[i]);
            if (c < 0) return Fail("Transform constraint not found: " + tr->keys[i]);
            spTimeline t;
            t.type = SP_TIMELINE_TRANSFORM;
            t.index = c;
            if (!Keys(t, tr->items[i], 0, nullptr, nullptr, 1)) return false;
            for (const JValue& key : tr->items[i].items) {
                const float x = Num2(&key, "mixX", "translateMix", 1), sx = Num2(&key, "mixScaleX", "scaleMix", 1);
                // Six values per key: rotate, x, y, scale x, scale y and shear y. Both y mixes
                // fall back to their x partner, as in the setup values.
                t.values.insert(t.values.end(), {Num2(&key, "mixRotate", "rotateMix", 1), x, Num(&key, "mixY", x), sx,
                                                 Num(&key, "mixScaleY", sx), Num2(&key, "mixShearY", "shearMix", 1)});
            }
            finish(t);
        }
    }
    if (const JValue* pa = map.Get("path"); pa != nullptr && pa->kind == JValue::Object) {
        for (size_t i = 0; i < pa->keys.size(); ++i) {
            const int32_t c = indexOf(m_data->pathConstraints, pa->keys[i]);
            if (c < 0) return Fail("Path constraint not found: " + pa->keys[i]);
            const spPathConstraintData* d = m_data->pathConstraints[static_cast<size_t>(c)];
            const JValue& kinds = pa->items[i];
            if (kinds.kind != JValue::Object) continue;
            for (size_t k = 0; k < kinds.keys.size(); ++k) {
                spTimeline t;
                t.index = c;
                const std::string& kind = kinds.keys[k];
                if (kind == "position" || kind == "spacing") {
                    t.type = kind == "position" ? SP_TIMELINE_PATH_POSITION : SP_TIMELINE_PATH_SPACING;
                    // Uses the same rule as Constraints does for the setup values, so keys and
                    // setup stay in the same unit.
                    const bool scaled = kind == "position" ? d->positionMode == SP_POSITION_FIXED
                                                           : d->spacingMode == SP_SPACING_LENGTH ||
                                                                 d->spacingMode == SP_SPACING_FIXED;
                    static const char* const kPosition[] = {"position"};
                    static const char* const kSpacing[] = {"spacing"};
                    static const float kZero[] = {0};
                    if (!Keys(t, kinds.items[k], 1, kind == "position" ? kPosition : kSpacing, kZero,
                              scaled ? m_json->scale : 1))
                        return false;
                } else if (kind == "mix") {
                    t.type = SP_TIMELINE_PATH_MIX;
                    if (!Keys(t, kinds.items[k], 0, nullptr, nullptr, 1)) return false;
                    for (const JValue& key : kinds.items[k].items) {
                        const float x = Num2(&key, "mixX", "translateMix", 1);
                        // Three values per key: rotate, x and y.
                        t.values.insert(t.values.end(), {Num2(&key, "mixRotate", "rotateMix", 1), x, Num(&key, "mixY", x)});
                    }
                } else {
                    continue;
                }
                finish(t);
            }
        }
    }
    return true;
}

// Runs the steps in order. Slots need bones; constraints need both; skins need bones for weights
// and slots for their keys; links need all skins; animations need everything before them, the
// events included. Changing this order makes the lookups by name fail.
spSkeletonData* Reader::Read(const JValue& root) {
    if (root.kind != JValue::Object) {
        Fail("Skeleton text is not an object");
        return nullptr;
    }
    // Owns the data until the end, so each early return below deletes it; release hands it to the
    // caller only after the last step has succeeded.
    std::unique_ptr<spSkeletonData> data(new spSkeletonData);
    m_data = data.get();
    if (const JValue* sk = root.Get("skeleton")) {
        data->x = Num(sk, "x", 0);
        data->y = Num(sk, "y", 0);
        data->width = Num(sk, "width", 0);
        data->height = Num(sk, "height", 0);
    }
    if (!Bones(root.Get("bones")) || !Slots(root.Get("slots"))) return nullptr;
    if (const JValue* events = root.Get("events"); events != nullptr && events->kind == JValue::Object) {
        for (size_t i = 0; i < events->keys.size(); ++i) {
            auto* e = new spEventData;
            e->name = events->keys[i];
            e->intValue = Int(&events->items[i], "int", 0);
            e->floatValue = Num(&events->items[i], "float", 0);
            e->stringValue = Str(&events->items[i], "string", "");
            data->events.push_back(e);
        }
    }
    if (!Constraints(root)) return nullptr;
    if (!Skins(root.Get("skins")) || !LinkMeshes()) return nullptr;
    if (const JValue* anims = root.Get("animations"); anims != nullptr && anims->kind == JValue::Object) {
        for (size_t i = 0; i < anims->keys.size(); ++i)
            if (!Animation(anims->keys[i].c_str(), anims->items[i])) return nullptr;
    }
    return data.release();
}

}  // namespace

// Keeps only a pointer to the atlas. Attachments get their regions from it, so the atlas has to
// outlive both the loader and what it creates.
spAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas) {
    auto* l = new spAttachmentLoader;
    l->atlas = atlas;
    return l;
}
void spAttachmentLoader_dispose(spAttachmentLoader* loader) { delete loader; }

// Creates an attachment of the given type with its name and type set; the geometry is the caller's
// work. Regions and meshes need an atlas region with the given path. When it is missing, null is
// returned with the error text in the loader. The skin is not used.
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin*, spAttachmentType type,
                                                  const char* name, const char* path) {
    spAttachment* a = nullptr;
    switch (type) {
        case SP_ATTACHMENT_REGION: {
            spAtlasRegion* r = spAtlas_findRegion(loader->atlas, path);
            if (r == nullptr) {
                loader->error = std::string("Region not found: ") + path;
                return nullptr;
            }
            auto* ra = new spRegionAttachment;
            ra->path = path;
            ra->region = r;
            // The last argument tells that the region lies turned on the page, matching the
            // swapped extent in FinishRegion.
            spRegionAttachment_setUVs(ra, r->u, r->v, r->u2, r->v2, r->degrees == 90);
            a = ra;
            break;
        }
        case SP_ATTACHMENT_MESH: {
            spAtlasRegion* r = spAtlas_findRegion(loader->atlas, path);
            if (r == nullptr) {
                loader->error = std::string("Region not found: ") + path;
                return nullptr;
            }
            auto* m = new spMeshAttachment;
            m->path = path;
            m->region = r;
            a = m;
            break;
        }
        case SP_ATTACHMENT_BOUNDING_BOX: a = new spBoundingBoxAttachment; break;
        case SP_ATTACHMENT_CLIPPING: a = new spClippingAttachment; break;
        case SP_ATTACHMENT_POINT: a = new spPointAttachment; break;
        case SP_ATTACHMENT_PATH: a = new spPathAttachment; break;
        // A linked mesh also ends here, so callers have to ask for a plain mesh instead, as
        // Reader::Attachment does.
        default: loader->error = "Unknown attachment type"; return nullptr;
    }
    a->name = name;
    a->type = type;
    return a;
}

spSkeletonJson* spSkeletonJson_create(spAtlas* atlas) {
    auto* j = new spSkeletonJson;
    j->loader = spAtlasAttachmentLoader_create(atlas);
    // Records that the loader was made here, so that spSkeletonJson_dispose frees it; a loader not
    // marked as owned is left alone.
    j->ownsLoader = true;
    return j;
}
void spSkeletonJson_dispose(spSkeletonJson* json) {
    if (json == nullptr) return;
    if (json->ownsLoader) spAttachmentLoader_dispose(json->loader);
    delete json;
}

// Parses the text into a tree and then builds the data from it. The caller owns the result; on
// failure it is null and json->error holds the reason. The scale is applied during the read, so it
// has to be set before this call.
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* json, const char* text, size_t length) {
    // Cleared first, so that a text left from an earlier failed read does not remain after a
    // successful one.
    json->error.clear();
    if (text == nullptr) {
        json->error = "No skeleton text";
        return nullptr;
    }
    // The tree must outlive the reader's work, since names are handed around as pointers into it.
    JValue root;
    JParser parser(text, length);
    if (!parser.Parse(root, json->error)) return nullptr;
    Reader reader(json);
    return reader.Read(root);
}
