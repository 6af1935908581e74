/*
 * Supplies four small skeleton JSON texts and one atlas as fixed strings, and packs any such pair
 * into the binary skeleton block of a sprite record. The JSON and the atlas are tied by region
 * names: "body" and "hand" must exist in both. SkeletonBlock writes the plain header words first,
 * then the scrambled texts, and for versions from 2 up leaves everything after the header to
 * SkeletonRecordBody. Nothing is shared between calls, so a block depends on its arguments alone.
 */
#include "skeleton_writer.h"

namespace vqgame {

namespace {

// Appends the word low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void U32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (i * 8)));
}
// The runtime's scramble: a running key added to each byte, starting at the
// seed the runtime shares with this writer, then key + key * key.
constexpr uint8_t kScrambleSeed = 0x2B;
// The key depends on the position alone, never on the text, and restarts with each call, so two
// texts written in a row must be unscrambled separately. Output length equals text length, with no
// terminator.
void Scrambled(std::vector<uint8_t>& out, const std::string& text) {
    uint8_t key = kScrambleSeed;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) + key));
        // Wraps modulo 256: 43 + 43 * 43 = 1892 leaves 100, and 100 leads to 116. A text starting
        // with "{" and a newline thus becomes 0xA6, 0x6E.
        key = static_cast<uint8_t>(key + key * key);
    }
}

}  // namespace

// Skins form an array of named entries here, while the mesh skeleton keys them by name in an
// object. The hand of "alt" is 8 x 8 over a 4 x 4 region, so a skin change shows as a size change
// without another image.
std::string TestSkeletonJson() {
    return R"({
 "skeleton": {"width": 20, "height": 10},
 "bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "x": 10, "length": 20}
 ],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "body"},
  {"name": "hand", "bone": "arm", "attachment": "hand"},
  {"name": "hit", "bone": "root", "attachment": "box"}
 ],
 "skins": [
  {"name": "default", "attachments": {
    "body": {"body": {"width": 20, "height": 10}},
    "hand": {"hand": {"width": 4, "height": 4}},
    "hit": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [-10, -5, 10, -5, 10, 5, -10, 5]}}
  }},
  {"name": "alt", "attachments": {
    "hand": {"hand": {"width": 8, "height": 8}}
  }}
 ],
 "events": {"hit": {"int": 3, "string": "boom"}},
 "animations": {
  "swing": {
   "bones": {
    "arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]},
    "root": {"translate": [{"time": 0, "x": 0}, {"time": 0.5, "x": 10, "curve": "stepped"}, {"time": 1, "x": 20}]}
   },
   "events": [{"time": 0.5, "name": "hit"}]
  },
  "idle": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 0}]}}},
  "ease": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0, "curve": [0.25, 0, 0.75, 1]}, {"time": 1, "value": 100}]}}},
  "long": {"bones": {"root": {"rotate": [{"time": 0, "value": 0}, {"time": 10, "value": 100}]}}}
 }
})";
}

// The weighted vertices of w are runs of a bone count, then bone index, x, y and weight for each
// bone. The first run, 2 bones, averages root's (1, 1) with b's (1, 1), which is (6, 1) in the
// world, to (3.5, 1). The colour key spreads its bezier over "curve", "c2", "c3" and "c4", unlike
// the array used by "ease".
std::string TestSkeletonMeshJson() {
    return R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 5}],
 "slots": [{"name": "m", "bone": "root", "attachment": "m"}, {"name": "c", "bone": "root", "attachment": "c"},
  {"name": "w", "bone": "b", "attachment": "w"}],
 "skins": {"default": {
  "m": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
        "vertices": [-5, -5, 5, -5, 5, 5, -5, 5], "hull": 4}},
  "c": {"c": {"type": "clipping", "end": "w", "vertexCount": 3, "vertices": [0, 0, 10, 0, 0, 10]}},
  "w": {"w": {"type": "boundingbox", "vertexCount": 3,
        "vertices": [2, 0, 1, 1, 0.5, 1, 1, 1, 0.5, 1, 0, 10, 0, 1, 1, 1, 0, 10, 1]}}}},
 "animations": {"a": {
  "slots": {"m": {"color": [{"time": 0, "color": "ff000080", "curve": 0.2, "c2": 0, "c3": 0.8, "c4": 1},
                            {"time": 1, "color": "00ff00ff"}]},
            "w": {"attachment": [{"time": 0.5, "name": null}]}},
  "bones": {"b": {"scale": [{"time": 0, "x": 1, "y": 1}, {"time": 2, "x": 2, "y": 0.5}],
                  "shear": [{"time": 0, "x": 0}, {"time": 1, "x": 10, "y": 5}]}},
  "drawOrder": [{"time": 0.25, "offsets": [{"slot": "m", "offset": 2}]}, {"time": 1.5}]}}})";
}

// The deform offset counts single coordinates, not vertices: 4 skips two x, y pairs, so [2, 4]
// lands on the third vertex. For the weighted w the values follow the bone's axes, one pair per
// weight.
std::string TestSkeletonDeformJson() {
    return R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 10}],
 "slots": [{"name": "m", "bone": "root", "attachment": "m"}, {"name": "w", "bone": "b", "attachment": "w"}],
 "skins": [{"name": "default", "attachments": {
   "m": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
         "vertices": [0, 0, 10, 0, 10, 10, 0, 10], "hull": 4}},
   "w": {"w": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
         "vertices": [1, 1, 0, 0, 1, 1, 1, 4, 0, 1, 1, 1, 0, 4, 1], "hull": 3}}}},
  {"name": "alt", "attachments": {
   "m": {"m": {"type": "linkedmesh", "path": "hand", "skin": "default", "parent": "m"},
         "still": {"type": "linkedmesh", "path": "hand", "parent": "m", "deform": false}}}}],
 "animations": {"bend": {
  "deform": {"default": {"m": {"m": [{"time": 0}, {"time": 1, "offset": 4, "vertices": [2, 4]}]}}},
  "attachments": {"default": {"w": {"w": {"deform": [{"time": 0, "vertices": [0, 0, 2, 0]}]}}}}}}})";
}

// The numbers are chosen for results that can be worked out by hand. Bone a lies along x with its
// target straight above, so full mix turns it 90 degrees and "half" 45. The limb's target is about
// 14.14 from upper, which two bones of 10 reach with a right-angled elbow. "follow" gives f the
// rotation 30 + 10 = 40 and the x 2.5.
std::string TestSkeletonConstraintJson() {
    return R"({"bones": [{"name": "root"},
  {"name": "a", "parent": "root", "length": 10}, {"name": "ta", "parent": "root", "y": 10},
  {"name": "upper", "parent": "root", "x": 20, "length": 10}, {"name": "lower", "parent": "upper", "x": 10, "length": 10},
  {"name": "tt", "parent": "root", "x": 30, "y": 10},
  {"name": "f", "parent": "root", "y": -20}, {"name": "ft", "parent": "root", "x": 5, "y": -20, "rotation": 30},
  {"name": "g", "parent": "root", "y": -40}, {"name": "gt", "parent": "root", "y": -40, "rotation": 60, "scaleX": 2},
  {"name": "p1", "parent": "root", "length": 10, "rotation": 45},
  {"name": "p2", "parent": "root", "length": 10, "rotation": 45}],
 "slots": [{"name": "p", "bone": "root", "attachment": "path"}],
 "ik": [{"name": "aim", "bones": ["a"], "target": "ta"},
        {"name": "limb", "order": 1, "bones": ["upper", "lower"], "target": "tt"}],
 "transform": [{"name": "follow", "order": 2, "bones": ["f"], "target": "ft", "rotation": 10, "mixRotate": 1,
                "mixX": 0.5, "mixScaleX": 0, "mixShearY": 0},
               {"name": "loc", "order": 3, "bones": ["g"], "target": "gt", "local": true, "mixRotate": 1, "mixX": 0,
                "mixScaleX": 0.5, "mixScaleY": 0, "mixShearY": 0}],
 "path": [{"name": "along", "order": 4, "bones": ["p1", "p2"], "target": "p", "positionMode": "fixed",
           "position": 5, "spacingMode": "length", "rotateMode": "tangent"}],
 "skins": {"default": {"p": {"path": {"type": "path", "vertexCount": 6,
                                      "vertices": [0, 40, 0, 50, 0, 60, 0, 70, 0, 80, 0, 90]}}}},
 "animations": {"half": {"ik": {"aim": [{"mix": 0.5}]}}}})";
}

// The regions are untrimmed and unrotated, so orig equals size and offset is 0. On the 64 x 32
// page hand spans u 0.5 to 0.5625, and body spans 0 to 0.3125 both ways.
std::string TestSkeletonAtlas() {
    return "\npage.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
           "body\n  rotate: false\n  xy: 0, 0\n  size: 20, 10\n  orig: 20, 10\n  offset: 0, 0\n  index: -1\n"
           "hand\n  rotate: false\n  xy: 32, 0\n  size: 4, 4\n  orig: 4, 4\n  offset: 0, 0\n  index: -1\n";
}

std::vector<uint8_t> SkeletonRecordBody(const std::string& json, const std::string& atlas,
                                        const std::vector<std::array<uint32_t, 3>>& pageTextures) {
    std::vector<uint8_t> out;
    Scrambled(out, json);
    Scrambled(out, atlas);
    // These words stay unscrambled and follow the atlas without padding, so they may start at an
    // unaligned offset.
    for (const auto& t : pageTextures)
        for (uint32_t v : t) U32(out, v);
    return out;
}

std::vector<uint8_t> SkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                   const std::vector<std::array<uint32_t, 3>>& pageTextures,
                                   const std::vector<uint8_t>& embedded) {
    std::vector<uint8_t> out;
    U32(out, version);
    U32(out, 0);
    // Both lengths count the plain text, which also fits the scrambled form as that has one byte
    // per character.
    U32(out, static_cast<uint32_t>(json.size()));
    U32(out, static_cast<uint32_t>(atlas.size()));
    // Here the header is seven words, 28 bytes, against five words, 20 bytes, in the other branch.
    // Only the first page's width and height are used; the size word comes from the embedded bytes
    // themselves, and an empty page list gives 0 x 0.
    if (version < 2) {
        const std::array<uint32_t, 3> t = pageTextures.empty() ? std::array<uint32_t, 3>{0, 0, 0} : pageTextures[0];
        U32(out, static_cast<uint32_t>(embedded.size()));
        U32(out, t[0]);
        U32(out, t[1]);
        Scrambled(out, json);
        Scrambled(out, atlas);
        out.insert(out.end(), embedded.begin(), embedded.end());
    } else {
        // The reader needs this count to know how many 12-byte records end the block. The embedded
        // bytes are ignored in this branch.
        U32(out, static_cast<uint32_t>(pageTextures.size()));
        const std::vector<uint8_t> body = SkeletonRecordBody(json, atlas, pageTextures);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace vqgame
