// SWF-timeline sprites (kind 1) and vector sprites (kind 3): building their
// data from the blocks (characters, bitmaps, gradients, timeline, masks), the
// collision masks, drawing a timeline frame with stencil clipping, and
// releasing the data.
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/stream.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "io/load_save.h"
#include "sprite/sprites.h"
#include "sprite/vector_cache.h"
#include "sprite/vector_draw.h"
#include "sprite/vector_shapes.h"
#include "texture/image_decoders.h"
#include "texture/shader.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Parses serialized sprite blocks into characters, shapes, timelines and collision masks, then
// draws a timeline frame through stencil state. The two builders gather results in local
// containers and hand them to the sprite's raw pointers once the main parse has succeeded, so an
// early failure is cleaned up locally and a later one through the Clear methods. Textures for
// gradients and bitmaps are made while characters are being read. Masks are read last, because
// decoding them depends on the bounding box and collision kind stored on the sprite. Drawing
// relies on the object order within the frame to open and close clipping masks.
constexpr int32_t kFormatRGBA = 6;

// Uploads 32-bit pixels and returns the texture id, also storing the matching GPU texture in *gpu.
// When creation or the lookup fails, *gpu becomes null, and a negative id is passed back
// unchanged.
int32_t MakeTexture(const uint32_t* pixels, int32_t w, int32_t h, void** gpu) {
    const int32_t id = GR_Texture_Create_And_Fill(w, h, reinterpret_cast<const unsigned char*>(pixels),
                                                  w * h * 4, kFormatRGBA, 0);
    RTexture* t = id >= 0 ? GR_Texture_Get(id, false, false, false, true) : nullptr;
    *gpu = t != nullptr ? t->texture : nullptr;
    return id;
}

SWF_Character** Characters(const CSprite* s) { return static_cast<SWF_Character**>(s->m_pSWFObjects); }

// Reads count masks (size and run-length bytes) and builds them.
bool ReadMasks(VectorBlockReader& r, CSprite* s, int32_t count) {
    // The pointers are gathered for the duration of this call and refer to the caller's block, so
    // the block must outlive the decoding below. Callers reject a negative count beforehand.
    std::vector<const uint8_t*> data(count);
    std::vector<int32_t> sizes(count);
    for (int32_t i = 0; i < count; ++i) {
        sizes[i] = r.I32();
        data[i] = r.Bytes(sizes[i]);
        // Checked per mask so that a truncated block stops here, before a bad pointer or length
        // can reach the decoder.
        if (!r.Ok()) return false;
    }
    s->SetupSWFCollisionMasks(data.data(), sizes.data(), count);
    return true;
}

// The farthest point of a box from a given point is one of its corners, so four distances suffice.
// With the origin at 0,0 and a box of 0,0,30,40 the radius is 50. The sprite's origin must be set
// before this is called.
void CullRadiusFromBox(CSprite* s, const float* box) {
    // box: left, top, right, bottom
    float best = 0;
    for (float x : {box[0], box[2]})
        for (float y : {box[1], box[3]})
            best = std::max(best, std::hypot(x - static_cast<float>(s->m_xOrigin), y - static_cast<float>(s->m_yOrigin)));
    s->m_cullRadius = static_cast<int32_t>(best);
}

}  // namespace

// Returns the gradient colour at position r, interpolating each of the four colour bytes between
// the two records around it. The search expects the records in ascending order of ratio.
uint32_t CSprite::SampleGradient(const Vector_GradientFillStyleData* g, int32_t r) {
    r = std::clamp(r, 0, 255);
    // A gradient without records gives zero in all four bytes, alpha included.
    if (g == nullptr || g->numRecords <= 0) return 0;
    const Vector_GradientRecord* rec = g->records;
    if (r < rec[0].ratio || g->numRecords == 1) return rec[0].colour;
    int32_t q = -1;
    // Finds the first record at or beyond r. The search starts at 1 so that rec[q - 1] exists, and
    // the pair then brackets r.
    for (int32_t i = 1; i < g->numRecords; ++i)
        if (rec[i].ratio >= r) {
            q = i;
            break;
        }
    // Positions past the last record keep its colour.
    if (q < 0) return rec[g->numRecords - 1].colour;
    const Vector_GradientRecord& p = rec[q - 1];
    const Vector_GradientRecord& n = rec[q];
    const int64_t span = static_cast<int64_t>(n.ratio) - p.ratio;
    // t is a weight from 0 to 256. For ratios 0 and 255 and r = 128 it is 32768 / 255 = 128. Two
    // records with the same ratio give a zero span, and the earlier colour is taken instead of
    // dividing by zero.
    const int64_t t = span == 0 ? 0 : ((static_cast<int64_t>(r) - p.ratio) * 256) / span;
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t a = (p.colour >> (8 * i)) & 0xFF, b = (n.colour >> (8 * i)) & 0xFF;
        // Both products are shifted down separately, so the ends are exact but the middle can lose
        // one: two channels of 255 at t = 128 give 127 + 127 = 254.
        const int64_t v = ((a * (256 - t)) >> 8) + ((b * t) >> 8);
        out |= static_cast<uint32_t>(v & 0xFF) << (8 * i);
    }
    return out;
}

// Bakes the gradient into a texture: a 256 by 1 ramp for kind 0, a 64 by 64 disc for kind 1. Other
// kinds return without touching the texture fields.
void CSprite::SetupGradientTexture(Vector_GradientFillStyleData* g) {
    if (g == nullptr) return;
    std::vector<uint32_t> texels;
    int32_t w = 0, h = 0;
    if (g->kind == 0) {
        w = 256, h = 1;
        texels.resize(256);
        for (int32_t i = 0; i < 256; ++i) texels[i] = SampleGradient(g, i);
    } else if (g->kind == 1) {
        w = h = 64;
        texels.resize(64 * 64, 0);
        // Without records the texels keep their zero fill, so a transparent texture is still
        // created.
        if (g->numRecords > 0)
            for (int32_t row = 0; row < 64; ++row)
                for (int32_t c = 0; c < 64; ++c) {
                    // Distance is measured from texel 31,31 and scaled so that 31 texels reach
                    // position 255. Texel 62,31 therefore samples 255, while corner 0,0 lies about
                    // 43.8 away, would give 360, and is capped to the last position.
                    const float d = std::sqrt(static_cast<float>((c - 31) * (c - 31) + (row - 31) * (row - 31)));
                    texels[row * 64 + c] = SampleGradient(g, static_cast<int32_t>(std::min(d / 31.0f * 255.0f, 255.0f)));
                }
    } else {
        return;
    }
    g->textureId = MakeTexture(texels.data(), w, h, &g->texture);
}

// Decodes one bitmap according to kind and uploads it. Library decoders return their own buffer in
// pixels, the other cases fill own directly, and both routes meet in own before the upload. If
// decoding yields nothing, the bitmap's fields stay as they were.
void CSprite::SetupBitmapTexture(SWF_Bitmap* bitmap, int32_t kind, int32_t width, int32_t height, int32_t size1,
                                 int32_t size2, const uint8_t* data1, const uint8_t* data2, const uint8_t* data3,
                                 const uint8_t* tables, int32_t tablesLength, int32_t size3) {
    unsigned char* pixels = nullptr;
    int32_t w = 0, h = 0;
    std::vector<uint32_t> own;
    // Sets pixels, w and h together. Null or empty input leaves pixels null, which the code after
    // the switch treats as no image.
    auto jpeg = [&](const uint8_t* bytes, int32_t n) {
        if (bytes != nullptr && n > 0) pixels = ReadJPEGFile(bytes, n, &w, &h, false);
    };
    switch (kind) {
        case 0:
            if (tables != nullptr && tablesLength > 0 && data1 != nullptr) {
                // The JPEG tables are shared by the block's bitmaps, so they are put in front of
                // this image's data to give the decoder one continuous stream.
                std::vector<uint8_t> joined(tables, tables + tablesLength);
                joined.insert(joined.end(), data1, data1 + size1);
                jpeg(joined.data(), static_cast<int32_t>(joined.size()));
            } else {
                jpeg(data1, size1);
            }
            break;
        case 1: jpeg(data1, size1); break;
        case 2:
            jpeg(data1, size1);
            if (pixels != nullptr && data2 != nullptr && size2 > 0) {
                CStream stream;
                // The compressed-stream reader is fed a length followed by the bytes, so size2 is
                // written first and the stream is rewound before reading.
                stream.WriteInteger(size2);
                stream.Write(data2, size2);
                stream.Seek(0, 0);
                CStream* alpha = stream.ReadCompressedStream();
                if (alpha != nullptr) {
                    // Taking the smaller count protects both buffers: surplus alpha bytes are
                    // ignored, and pixels beyond a short alpha plane keep the alpha the JPEG
                    // decoder gave them.
                    const int64_t n = std::min<int64_t>(int64_t{w} * h, alpha->m_Size);
                    for (int64_t i = 0; i < n; ++i) pixels[i * 4 + 3] = alpha->m_pBuffer[i];
                    delete alpha;
                }
            }
            break;
        case 3:
            if (data1 != nullptr && size1 > 0) {
                unsigned char* png = ReadPNGFile(data1, size1, &w, &h, false);
                // The pixels are copied out before FreePNGFile, which takes no pointer and
                // releases the decoder's own storage.
                if (png != nullptr) own.assign(reinterpret_cast<uint32_t*>(png), reinterpret_cast<uint32_t*>(png) + int64_t{w} * h);
                FreePNGFile();
            }
            break;
        case 4:
            if (data1 != nullptr && size1 > 0) pixels = ReadGIFFile(data1, size1, &w, &h, false, false);
            break;
        case 5:
        case 8: {
            // Rows of palette indices, each padded to 4 bytes.
            const int64_t stride = (int64_t{width} + 3) & ~int64_t{3};
            // Leaving the switch here keeps own empty, so nothing is uploaded. The size test uses
            // the padded stride in 64 bits: a width of 5 has a stride of 8, so 10 rows need 80
            // bytes.
            if (width <= 0 || height <= 0 || !ImageSizeAllowed(width, height) || data1 == nullptr ||
                stride * height > size1)
                break;
            const int32_t entries = data3 != nullptr ? size3 / 4 : 0;
            own.resize(static_cast<size_t>(width) * height);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t i = data1[y * stride + x];
                    uint32_t c = 0;
                    // An index beyond the palette leaves the pixel at zero instead of reading past
                    // data3. Source rows step by the stride, destination rows by the width.
                    if (i < entries) std::memcpy(&c, data3 + 4 * i, 4);
                    own[static_cast<size_t>(y) * width + x] = c;
                }
            w = width, h = height;
            break;
        }
        case 6:
        case 7:
        case 9:
            // These kinds hold four bytes per pixel, so rows need no padding and can be copied in
            // one piece once the length is known to suffice.
            if (width <= 0 || height <= 0 || !ImageSizeAllowed(width, height) || data1 == nullptr ||
                int64_t{width} * height * 4 > size1)
                break;
            own.resize(static_cast<size_t>(width) * height);
            std::memcpy(own.data(), data1, own.size() * 4);
            w = width, h = height;
            break;
        default: return;
    }
    if (pixels != nullptr) {
        // The decoder's buffer is copied and then released by the function that matches the
        // decoder, GIF for kind 4 and JPEG for the rest that set pixels.
        own.assign(reinterpret_cast<uint32_t*>(pixels), reinterpret_cast<uint32_t*>(pixels) + int64_t{w} * h);
        if (kind == 4) FreeGIFFile(pixels);
        else FreeJPEGFile(pixels);
    }
    if (own.empty() || w <= 0 || h <= 0) return;
    bitmap->textureId = MakeTexture(own.data(), w, h, &bitmap->texture);
    // The stored size is the decoded one, which for the compressed kinds comes from the image data
    // and not from the width and height arguments.
    bitmap->width = w;
    bitmap->height = h;
}

// Expands run-length masks to one bit per pixel, the highest bit being the leftmost pixel. m_bbox
// and m_collisionKind must be set first, since they decide the mask size and whether masks are
// built at all. Previously owned masks are dropped even when the function then returns early.
void CSprite::SetupSWFCollisionMasks(const uint8_t* const* data, const int32_t* sizes, int32_t count) {
    if (m_masksOwned) FreeOwnedMasks();
    if (count == 0 || m_collisionKind != 1) return;
    // The box includes both edges, hence the added one: left 0 and right 9 make 10 pixels, which
    // take 2 bytes per row.
    const int64_t w = static_cast<int64_t>(m_bbox.right - m_bbox.left + 1);
    const int64_t h = static_cast<int64_t>(m_bbox.bottom - m_bbox.top + 1);
    // At the limit a mask takes 8192 * 65536 = 2^29 bytes, which fits m_size, but its bit count of
    // 2^32 does not fit 32 bits. That is why the positions below are 64-bit.
    if (w < 1 || h < 1 || w > 65536 || h > 65536) return;
    const int64_t rowBytes = (w + 7) / 8;
    const int64_t bytes = rowBytes * h;
    FreeOwnedMasks();
    m_masks = new CMask[count];
    m_numMasks = count;
    m_masksOwned = true;
    for (int32_t i = 0; i < count; ++i) {
        m_masks[i].m_size = static_cast<int32_t>(bytes);
        // The loop below writes runs of ones and merely steps over runs of zeros, so this buffer
        // has to start out zeroed.
        auto* out = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(bytes), true));
        m_masks[i].m_mask = out;
        // Runs: bit 7 the value, bits 0..6 the length less one; eight pixels a
        // byte including each row's padding bits.
        int64_t bit = 0;
        const int64_t total = bytes * 8;
        for (int32_t k = 0; k < std::max(sizes[i], 0) && bit < total; ++k) {
            // The bytes 0x87, 0x03 mean eight set pixels and then four clear ones. A run crossing
            // the end of the mask is cut off by the bounds in the loops, and a negative size is
            // treated as no runs.
            const uint8_t run = data[i][k];
            const int64_t n = (run & 0x7F) + 1;
            if (run & 0x80)
                for (int64_t j = 0; j < n && bit + j < total; ++j) out[(bit + j) >> 3] |= 0x80 >> ((bit + j) & 7);
            bit += n;
        }
    }
}

bool CSprite::BuildSWFData(const uint8_t* block, size_t size, int32_t xorigin, int32_t yorigin) {
    if (block == nullptr) return false;
    // The old data goes before parsing, so after a failed build the sprite has no timeline and
    // DrawSWF returns at once.
    ClearSWFData();
    VectorBlockReader r(block, block + size);
    int32_t first = r.I32();
    int32_t version = 4;
    int32_t tablesLength = first;
    // The sign bit marks a header that carries a version. A first word of 0x80000010 means 16
    // bytes of tables with a version number next, whereas plain 16 means the same tables at
    // version 4.
    if (first < 0) {
        tablesLength = first & 0x7FFFFFFF;
        version = r.I32();
    }
    const uint8_t* tables = tablesLength > 0 ? r.Bytes(tablesLength) : nullptr;
    const int32_t numChars = r.Count(2);
    std::vector<SWF_Character*> chars;
    // Until the character table is handed to the sprite, chars owns the characters, so failures
    // before that point must leave through this helper.
    auto fail = [&]() {
        for (SWF_Character* c : chars) delete c;
        return false;
    };
    for (int32_t i = 0; i < numChars && r.Ok(); ++i) {
        const int32_t type = r.I32(), id = r.I32();
        if (type == 1) {
            // chars holds the characters that come earlier in the block at this moment, so their
            // order in the block matters to what the shape reader can see.
            Vector_Shape* shape = ReadVectorShape(r, version, false, &chars);
            if (shape == nullptr) return fail();
            for (Vector_StyleGroup* g : shape->groups)
                for (Vector_FillStyleData* st : g->fillStyles)
                    if (st != nullptr && st->type == eVectorFill_Gradient)
                        SetupGradientTexture(static_cast<Vector_GradientFillStyleData*>(st));
            shape->cacheTable = nullptr;
            CalculateVectorShapeNumVerts(shape);
            auto* c = new SWF_ShapeCharacter();
            c->type = 1, c->id = id, c->shape = shape;
            chars.push_back(c);
        } else if (type == 2) {
            auto* b = new SWF_Bitmap();
            b->type = 2, b->id = id;
            // Stored before its contents are read, so that fail() also frees this bitmap if the
            // block ends early.
            chars.push_back(b);
            // From version 8 on the entry carries an index in place of image bytes, and no texture
            // is made here.
            if (version >= 8) {
                r.Skip(3);
                b->tpeIndex = r.I32();
            } else {
                const int32_t kind = r.I32(), w = r.I32(), h = r.I32();
                int32_t s[3];
                // Negative lengths become zero so the offsets of the three parts cannot run
                // backwards. The parts lie one after another: lengths 100, 20 and 8 put them at
                // offsets 0, 100 and 120, and an empty part is passed as null.
                for (int32_t& v : s) v = std::max(r.I32(), 0);
                const uint8_t* all = r.Bytes(int64_t{s[0]} + s[1] + s[2]);
                if (!r.Ok()) return fail();
                SetupBitmapTexture(b, kind, w, h, s[0], s[1], s[0] > 0 ? all : nullptr,
                                   s[1] > 0 ? all + s[0] : nullptr, s[2] > 0 ? all + s[0] + s[1] : nullptr, tables,
                                   tables != nullptr ? tablesLength : 0, s[2]);
            }
        } else {
            // An unhandled type still takes a slot, because timeline objects refer to characters
            // by position and later indices would otherwise shift.
            chars.push_back(new SWF_Character());
        }
    }
    auto* tl = new SWF_Timeline();
    tl->kept = r.I32();
    tl->numFrames = r.Count(5);
    // Bounds are stored as left, right, top, bottom, scaled by g_SWF_twipscale. The sprite's box
    // uses left, top, right, bottom, which explains the swapped indices further down.
    for (float& b : tl->bounds) b = r.F32() * g_SWF_twipscale;
    const int32_t numMasks = r.I32();
    const int32_t maskW = r.I32(), maskH = r.I32();
    tl->frames.resize(r.Ok() ? tl->numFrames : 0);
    for (SWF_Frame& f : tl->frames) {
        f.numObjects = r.Count(25);
        for (float& b : f.bounds) b = r.F32() * g_SWF_twipscale;
        // The object count is trusted for the resize only after the reader has confirmed that the
        // reads so far succeeded.
        if (!r.Ok()) break;
        f.objects.resize(f.numObjects);
        for (SWF_TimelineObject& o : f.objects) {
            o.hasCharacter = r.I32();
            o.charIndex = r.I32();
            o.depth = r.I32();
            o.clipDepth = r.I32();
            for (int32_t& v : o.colourMul) v = r.I32();
            for (int32_t& v : o.colourAdd) v = r.I32();
            for (float& b : o.bounds) b = r.F32() * g_SWF_twipscale;
            float m[6];
            for (float& v : m) v = r.F32();
            VectorMatrixFrom6(o.matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
            r.Skip(3);
        }
    }
    // One test covers the timeline reads above. At least one frame is required because drawing
    // takes the frame number modulo numFrames.
    if (!r.Ok() || numMasks < 0 || tl->numFrames < 1) {
        delete tl;
        return fail();
    }
    auto** table = new SWF_Character*[chars.size() > 0 ? chars.size() : 1];
    std::copy(chars.begin(), chars.end(), table);
    // The sprite owns the characters and the timeline from here. A later failure must go through
    // ClearSWFData, since calling fail() as well would delete the characters twice.
    m_pSWFObjects = table;
    m_numSWFObjects = static_cast<int32_t>(chars.size());
    m_pSWFTimeline = tl;

    // Sprites from the game data keep their own box, origin and collision kind. For the others
    // these must be filled in before ReadMasks and the cull radius, which both use them.
    if (!m_fromGameData) {
        m_bboxMode = 0;
        m_preload = true;
        m_bbox = {tl->bounds[0], tl->bounds[2], tl->bounds[1], tl->bounds[3]};
        m_xOrigin = xorigin;
        m_yOrigin = yorigin;
    }
    if (numMasks != 0) {
        m_width = maskW;
        m_height = maskH;
        if (!m_fromGameData) m_collisionKind = 1;
        if (!ReadMasks(r, this, numMasks)) {
            ClearSWFData();
            return false;
        }
    } else {
        m_width = static_cast<int32_t>(tl->bounds[1]);
        m_height = static_cast<int32_t>(tl->bounds[3]);
        if (!m_fromGameData) m_collisionKind = 0;
    }
    SetFrameCount(tl->numFrames);
    m_transparent = true;
    const float box[4] = {m_bbox.left, m_bbox.top, m_bbox.right, m_bbox.bottom};
    CullRadiusFromBox(this, box);
    return true;
}

// Builds a sprite of vector shapes. From version 4 a table maps frames to shapes, so frames can
// share one: the table 0, 0, 1 gives three frames from two shapes. Earlier versions hold a single
// shape shown as a single frame.
bool CSprite::BuildVectorData(const uint8_t* block, size_t size, int32_t xorigin, int32_t yorigin, int32_t version) {
    if (block == nullptr) return false;
    ClearVectorData();
    VectorBlockReader r(block, block + size);
    std::vector<int32_t> frameToShape;
    int32_t numShapes = 1;
    if (version >= 4) {
        const int32_t frames = r.Count(1);
        frameToShape.resize(frames);
        for (int32_t& i : frameToShape) i = r.I32();
        numShapes = r.Count(4);
        for (int32_t i : frameToShape)
            if (i < 0 || i >= numShapes) r.Fail();
    } else {
        frameToShape = {0};
    }
    std::vector<Vector_Shape*> shapes;
    for (int32_t i = 0; i < numShapes && r.Ok(); ++i) {
        Vector_Shape* s = ReadVectorShape(r, version, true, nullptr);
        if (s == nullptr) break;
        s->cacheTable = nullptr;
        CalculateVectorShapeNumVerts(s);
        shapes.push_back(s);
    }
    const int32_t numMasks = r.I32();
    const int32_t maskW = r.I32(), maskH = r.I32();
    // A shape that could not be read ends the loop early and shows up here as a count mismatch.
    // The shapes still belong to the local list and are deleted here. Passing this test also
    // guarantees that shapes[0] exists, since a non-empty frame table must point at a valid shape.
    if (!r.Ok() || frameToShape.empty() || numMasks < 0 || static_cast<int32_t>(shapes.size()) != numShapes) {
        for (Vector_Shape* s : shapes) delete s;
        return false;
    }
    m_ppVectorShapes = new void*[shapes.size()];
    for (size_t i = 0; i < shapes.size(); ++i) m_ppVectorShapes[i] = shapes[i];
    m_numVectorShapes = numShapes;
    m_pFrameToShape = new int32_t[frameToShape.size()];
    std::copy(frameToShape.begin(), frameToShape.end(), m_pFrameToShape);
    SetFrameCount(static_cast<int32_t>(frameToShape.size()));

    float box[4] = {shapes[0]->bounds[0], shapes[0]->bounds[2], shapes[0]->bounds[1], shapes[0]->bounds[3]};
    int32_t w = 0, h = 0;
    // The box is the union of the shapes, while w and h are the largest single extents. Shapes
    // spanning 0 to 10 and 20 to 30 give a box from 0 to 30 but a width of 10.
    for (Vector_Shape* s : shapes) {
        box[0] = std::min(box[0], s->bounds[0]);
        box[1] = std::min(box[1], s->bounds[2]);
        box[2] = std::max(box[2], s->bounds[1]);
        box[3] = std::max(box[3], s->bounds[3]);
        w = std::max(w, static_cast<int32_t>(s->bounds[1] - s->bounds[0]));
        h = std::max(h, static_cast<int32_t>(s->bounds[3] - s->bounds[2]));
    }
    if (!m_fromGameData) {
        m_bboxMode = 0;
        m_preload = true;
        m_bbox = {box[0], box[1], box[2], box[3]};
        m_xOrigin = xorigin;
        m_yOrigin = yorigin;
    }
    if (numMasks != 0) {
        m_width = maskW;
        m_height = maskH;
        if (!m_fromGameData) m_collisionKind = 1;
        if (!ReadMasks(r, this, numMasks)) {
            // The shapes already belong to the sprite at this point, so they are released through
            // the sprite and not through the local list.
            ClearVectorData();
            return false;
        }
    } else {
        m_width = w;
        m_height = h;
        if (!m_fromGameData) m_collisionKind = 0;
    }
    m_transparent = true;
    float best = 0;
    for (Vector_Shape* s : shapes)
        for (float x : {s->bounds[0], s->bounds[1]})
            for (float y : {s->bounds[2], s->bounds[3]})
                best = std::max(best, std::hypot(x - static_cast<float>(m_xOrigin), y - static_cast<float>(m_yOrigin)));
    // Rounded up so that the circle still covers the farthest shape corner: 12.2 becomes 13.
    m_cullRadius = static_cast<int32_t>(std::ceil(best));
    return true;
}

// Deletes through the real types, because the members are untyped pointers and the destructors
// would not run otherwise. Pointers and count are reset, so calling it again does nothing.
void CSprite::ClearSWFData() {
    if (SWF_Character** chars = Characters(this); chars != nullptr) {
        for (int32_t i = 0; i < m_numSWFObjects; ++i) delete chars[i];
        delete[] chars;
    }
    delete static_cast<SWF_Timeline*>(m_pSWFTimeline);
    m_pSWFObjects = nullptr;
    m_pSWFTimeline = nullptr;
    m_numSWFObjects = 0;
}

// The shapes must go before the array that lists them, and the count is reset last because the
// loop needs it.
void CSprite::ClearVectorData() {
    if (m_ppVectorShapes != nullptr) {
        for (int32_t i = 0; i < m_numVectorShapes; ++i) delete static_cast<Vector_Shape*>(m_ppVectorShapes[i]);
        delete[] m_ppVectorShapes;
    }
    delete[] m_pFrameToShape;
    m_ppVectorShapes = nullptr;
    m_pFrameToShape = nullptr;
    m_numVectorShapes = 0;
}

bool CSprite::LoadFromZZSFile(const char* name, int32_t xorigin, int32_t yorigin) {
    if (name == nullptr) return false;
    size_t size = 0;
    uint8_t* bytes = nullptr;
    // The save area is tried first, so a saved file takes precedence over a bundled one of the
    // same name.
    if (LoadSave::SaveFileExists(name)) bytes = LoadSave::ReadSaveFile(name, &size);
    else if (LoadSave::BundleFileExists(name)) bytes = LoadSave::ReadBundleFile(name, &size);
    if (bytes == nullptr) return false;
    const bool built = BuildSWFData(bytes, size, xorigin, yorigin);
    VQ_FREE(bytes);
    // The kind changes on success only. The file buffer has been released by then, whether or not
    // the build worked.
    if (built) SetKind(eSpriteKind_SWF);
    return built;
}

// Draws one timeline object, combining its own matrix with the root matrix of the sprite. The
// object's colour multiply and add terms are passed along with the overall colour.
void CSprite::DrawSWFObject(const SWF_TimelineObject& o, const float* root, const float* gradBase, uint32_t colour,
                            bool aa) {
    float M[16];
    VectorMul(M, o.matrix, root);
    const float scale = aa ? VectorAAScale(M, g_SWF_AA_extrascale) : 1.0f;
    void* texture;
    float uo, vo;
    VectorPageContext(this, &texture, &uo, &vo, false);
    const bool userShader = texture != nullptr && g_ActiveUserShader != nullptr;
    // The index was stored from the block without a range check, so it is tested here before use.
    // Objects that refer to a character other than a shape are skipped.
    if (o.hasCharacter == 0 || o.charIndex < 0 || o.charIndex >= m_numSWFObjects) return;
    const SWF_Character* c = Characters(this)[o.charIndex];
    if (c == nullptr || c->type != 1) return;
    DrawVectorShape(static_cast<const SWF_ShapeCharacter*>(c)->shape, M, scale, aa, userShader, gradBase, colour,
                    o.colourMul, o.colourAdd, texture, uo, vo);
}

void CSprite::DrawSWF(int32_t frame, float ox, float oy, float x, float y, float xs, float ys, float angle,
                      uint32_t colour, float alpha) {
    auto* tl = static_cast<SWF_Timeline*>(m_pSWFTimeline);
    if (m_pSWFObjects == nullptr || tl == nullptr || tl->numFrames < 1) return;
    VectorStateSave saved;
    // The caller's write settings are remembered because masks are drawn with colour and depth
    // writes off, and the content after them needs the original values.
    const uint32_t colourWrite = saved.rs[4], depthWrite = saved.rs[5];
    // Wraps the frame in both directions. With 10 frames, 12 becomes 2, and -1 stays -1 after the
    // remainder and is then raised to 9.
    frame %= tl->numFrames;
    if (frame < 0) frame += tl->numFrames;
    const uint32_t word = VectorColourWord(colour, alpha);
    float root[16], grad[16];
    // The root scale includes g_SWF_twipscale, so the origin is divided by it first and comes out
    // at its intended size.
    VectorRootMatrix(root, ox / g_SWF_twipscale, oy / g_SWF_twipscale, x, y, g_SWF_twipscale * xs,
                     g_SWF_twipscale * ys, angle);
    VectorGradientBase(grad);
    const SWF_Frame& f = tl->frames[frame];
    // Masks currently in force, as pointers into the frame's object list. Their number serves as
    // the stencil reference for clipped content.
    std::vector<const SWF_TimelineObject*> masks;
    bool aaAllowed = true;
    auto restoreWrites = [&]() {
        g_States.SetRenderState(eRS_ColorWriteEnable, colourWrite);
        g_States.SetRenderState(eRS_ZWriteEnable, depthWrite);
    };
    // Takes a mask back out of the stencil by drawing its shape again with the opposite pass
    // operation to the one used when it was added. Anti-aliasing is off both times so that the
    // same pixels are covered.
    auto redrawMask = [&](const SWF_TimelineObject* m) {
        g_States.SetRenderState(eRS_StencilFunc, 8);
        g_States.SetRenderState(eRS_StencilPass, 8);
        g_States.SetRenderState(eRS_ColorWriteEnable, 0);
        g_States.SetRenderState(eRS_ZWriteEnable, 0);
        DrawSWFObject(*m, root, grad, word, false);
    };
    for (const SWF_TimelineObject& o : f.objects) {
        for (size_t i = 0; i < masks.size();) {
            // A mask applies up to and including its clipDepth. With a clipDepth of 5, an object
            // at depth 5 is still clipped and one at depth 6 ends the mask. After an erase the
            // index stays put, because the next mask has moved into its place.
            if (masks[i]->clipDepth < o.depth) {
                redrawMask(masks[i]);
                masks.erase(masks.begin() + static_cast<ptrdiff_t>(i));
                // Set after the erase so that the reference equals the number of masks left.
                g_States.SetRenderState(eRS_StencilRef, static_cast<uint32_t>(masks.size()));
                g_States.SetRenderState(eRS_StencilFunc, 3);
                g_States.SetRenderState(eRS_StencilPass, 1);
                restoreWrites();
                aaAllowed = true;
            } else {
                ++i;
            }
        }
        // A positive clipDepth makes the object a mask: it is drawn into the stencil alone, with
        // colour and depth writes off.
        if (o.clipDepth > 0) {
            masks.push_back(&o);
            g_States.SetRenderState(eRS_StencilEnable, 1);
            g_States.SetRenderState(eRS_StencilFunc, 8);
            g_States.SetRenderState(eRS_StencilPass, 7);
            g_States.SetRenderState(eRS_ColorWriteEnable, 0);
            g_States.SetRenderState(eRS_ZWriteEnable, 0);
            aaAllowed = false;
        }
        // Tested after the push above, so the stencil is not switched off for a mask that is about
        // to be drawn.
        if (masks.empty()) {
            g_States.SetRenderState(eRS_StencilEnable, 0);
            aaAllowed = true;
        }
        DrawSWFObject(o, root, grad, word, aaAllowed && g_SWF_AA);
        if (o.clipDepth >= 1) {
            // The new mask is now included in the count: content inside one mask is tested against
            // 1, inside two nested masks against 2.
            g_States.SetRenderState(eRS_StencilRef, static_cast<uint32_t>(masks.size()));
            g_States.SetRenderState(eRS_StencilFunc, 3);
            g_States.SetRenderState(eRS_StencilPass, 1);
            restoreWrites();
            aaAllowed = true;
        }
    }
    // Masks still open after the last object are removed too, otherwise their shapes would remain
    // in the stencil for whatever is drawn next.
    for (const SWF_TimelineObject* m : masks) redrawMask(m);
}
