// CSkeletonSprite: skeleton data and atlas of a skeleton sprite, the atlas page
// textures, and the read-only queries of scripts and the sprite layer.
#include "sprite/skeleton_sprite.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "sprite/sprites.h"
#include "texture/texture_load.h"

#include <algorithm>
#include <cstring>
#include <set>

// Builds skeleton data and page textures from game records or loose files, then answers queries
// about animations, slots and hit tests. The record constructors fill the global pending arrays
// and call Build; parsing the atlas there calls _spAtlasPage_createTexture for each page, which
// takes the next pending record. The path constructor keeps the pending count at zero, so the same
// callback reads image files instead. The destructor raises a global flag that lets the dispose
// callback free textures. Because this state is global, one build must finish before another
// begins.
ZZTPageEntry** g_SpineTPageEntries = nullptr;
// The pending arrays run in parallel: index i describes one texture record in all five, so they
// have to grow together.
int32_t* g_SpineTextureWidth = nullptr;
int32_t* g_SpineTextureHeight = nullptr;
int32_t* g_SpineTextureSize = nullptr;
const uint8_t** g_pSpineTextureData = nullptr;
// Allocated capacity, which GrowPending never lowers; g_NumSpineTextures is how many records are
// pending now, and g_CurrSpineTexture is the one the next atlas page takes.
int32_t g_MaxSpineTextures = 0;
int32_t g_NumSpineTextures = 0;
int32_t g_CurrSpineTexture = 0;
bool g_bFreeingSpineSprite = false;
CInstance* CSkeletonSprite::ms_drawInstance = nullptr;
SkeletonInstanceHooks g_SkeletonInstanceHooks;

namespace {

// Assembles the value low byte first, whatever the host byte order or the pointer's alignment:
// bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void GrowPending(int32_t count) {
    if (count <= g_MaxSpineTextures) return;
    auto grow = [count](auto*& arr) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(arr)>>;
        // The trailing parentheses zero the new slots, so entries past the copied part read as
        // null or 0.
        T* n = new T[count]();
        if (arr != nullptr) std::copy(arr, arr + g_MaxSpineTextures, n);
        delete[] arr;
        arr = n;
    };
    grow(g_SpineTPageEntries);
    grow(g_SpineTextureWidth);
    grow(g_SpineTextureHeight);
    grow(g_SpineTextureSize);
    grow(g_pSpineTextureData);
    // Raised last, because grow uses the old capacity as the number of elements to copy from each
    // array.
    g_MaxSpineTextures = count;
}

// A file's bytes from the save area when there, else from the bundle.
uint8_t* ReadEither(const char* name, size_t* size) {
    if (LoadSave::SaveFileExists(name)) return LoadSave::ReadSaveFile(name, size);
    if (LoadSave::BundleFileExists(name)) return LoadSave::ReadBundleFile(name, size);
    return nullptr;
}

}  // namespace

// A texture from page image bytes, by their first four bytes; -1 for any other data.
int32_t Skeleton_TextureFromImage(uint8_t* bytes, size_t size, int32_t* width, int32_t* height) {
    // The raw layout reads its header from the first 16 bytes, and the size is later passed on as
    // an int32_t, hence both limits.
    if (bytes == nullptr || size < 16 || size > 0x7FFFFFFF) return -1;
    const uint32_t magic = U32(bytes);
    if (magic == 0x20574152u) {
        const uint32_t w = U32(bytes + 4), h = U32(bytes + 8);
        // Raw pixels take 4 bytes each after a 16-byte header. Dividing the size avoids overflow
        // in w * h * 4: for 2 x 3 pixels, 40 bytes give 24 / 4 / 2 = 3 rows and pass, while 39
        // give 2 and fail. The zero test must stay ahead of the division.
        if (w == 0 || h == 0 || w > 16384 || h > 16384 || (size - 16) / 4 / w < h) return -1;
        *width = static_cast<int32_t>(w);
        *height = static_cast<int32_t>(h);
        return GR_Texture_Create_Bytes(*width, *height, bytes + 16);
    }
    // One of the formats is matched on three bytes only, so its fourth byte may vary.
    const bool known = magic == 0x38464947u || magic == 0x474E5089u || magic == 0x716F6966u ||
                       magic == 0x716F7A32u || (magic & 0xFFFFFFu) == 0xFFD8FFu || magic == 0x5CA1AB13u;
    if (!known) return -1;
    // The texture keeps the encoded bytes it is given: it gets a copy, and the
    // caller's buffer stays the caller's.
    auto* copy = static_cast<unsigned char*>(VQ_ALLOC(size, false));
    std::memcpy(copy, bytes, size);
    const int32_t id = GR_Texture_Create(copy, static_cast<int32_t>(size), false, false);
    if (id < 0) return -1;
    *width = static_cast<int32_t>(GR_Texture_Get_Width(id));
    *height = static_cast<int32_t>(GR_Texture_Get_Height(id));
    return id;
}

// Refuses an empty name, a leading separator, a colon anywhere and a ".." path step. Both slash
// styles count as separators on every platform.
bool Skeleton_PageNameAllowed(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    // With <=, a name ending in a separator gets one last empty step; start then moves past the
    // size and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // Compares the whole step, so "a/../b.png" is refused while "a..b.png" passes.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

namespace {

void AddString(CDS_List* list, const char* text) {
    RValue v{};
    ZZCreateString(&v, text);
    list->Add(&v);
    FREE_RValue(&v);
}

}  // namespace

// The key depends on position alone, never on the data, so Skeleton_Scramble can rebuild the same
// sequence. Arithmetic wraps at 256: a key of 3 steps to 3 + 9 = 12, then to 12 + 144 = 156.
void Skeleton_Unscramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] - key);
        key = static_cast<uint8_t>(key + key * key);
    }
}
// Exact inverse of Skeleton_Unscramble as long as both use the same seed and key step. With key 5,
// byte 2 unscrambles to 253, and 253 + 5 wraps back to 2.
void Skeleton_Scramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] + key);
        key = static_cast<uint8_t>(key + key * key);
    }
}

// ---------------------------------------------------------------- page textures

void _spAtlasPage_createTexture(spAtlasPage* page, const char* path) {
    if (page == nullptr || page->atlas == nullptr) return;
    // The synchronous loads here pass nullptr as the atlas's renderer object, so a non-null one
    // marks an asynchronous load.
    if (page->atlas->rendererObject != nullptr) {
        // An asynchronous load collects the page files; they are read later.
        Skeleton_CollectAsyncPage(page, path);
        return;
    }
    // Pending records win over files: while a record constructor runs, no page name is looked up
    // on disk.
    if (g_NumSpineTextures > 0) {
        auto* rec = new SkeletonPageTexture;
        const int32_t i = g_CurrSpineTexture;
        rec->entry = g_SpineTPageEntries[i];
        if (rec->entry == nullptr && g_pSpineTextureData[i] != nullptr) {
            // An embedded texture (records of versions 0 and 1): its bytes are an image file.
            int32_t w = 0, h = 0;
            rec->textureId = Skeleton_TextureFromImage(const_cast<uint8_t*>(g_pSpineTextureData[i]),
                                              static_cast<size_t>(std::max(g_SpineTextureSize[i], 0)), &w, &h);
        }
        page->rendererObject = rec;
        // The size comes from the record, not from the decoded image, whose w and h are dropped.
        page->width = g_SpineTextureWidth[i];
        page->height = g_SpineTextureHeight[i];
        // Stops at the last record, so an atlas with more pages than records reuses it: with two
        // records, pages 0, 1 and 2 take records 0, 1 and 1.
        if (g_CurrSpineTexture < g_NumSpineTextures - 1) ++g_CurrSpineTexture;
        return;
    }
    // Page names come from the atlas text: only names inside the skeleton's
    // directory are read (no absolute paths, no parent steps).
    if (path == nullptr || !Skeleton_PageNameAllowed(page->name)) return;
    size_t size = 0;
    uint8_t* bytes = ReadEither(path, &size);
    if (bytes == nullptr) return;
    int32_t w = 0, h = 0;
    const int32_t id = Skeleton_TextureFromImage(bytes, size, &w, &h);
    VQ_FREE(bytes);
    // On failure the page gets no record and keeps the size it had from the atlas.
    if (id < 0) return;
    auto* rec = new SkeletonPageTexture;
    rec->textureId = id;
    page->rendererObject = rec;
    page->width = w;
    page->height = h;
}

// Acts only while ~CSkeletonSprite has the flag raised; any other disposal of a page leaves its
// texture and record alone.
void _spAtlasPage_disposeTexture(spAtlasPage* page) {
    if (!g_bFreeingSpineSprite || page == nullptr) return;
    auto* rec = static_cast<SkeletonPageTexture*>(page->rendererObject);
    if (rec == nullptr) return;
    // The record itself is deleted in either case; only the texture is spared when it belongs to
    // the game data or was never made.
    if (rec->textureId != -1 && !rec->notOwned) GR_Texture_Free(rec->textureId);
    delete rec;
    page->rendererObject = nullptr;
}

// ---------------------------------------------------------------- construction

void CSkeletonSprite::Build(uint8_t* json, int32_t jsonLength, uint8_t* atlas, int32_t atlasLength) {
    // The game data stays as it is (a restart reads it again): the texts are
    // unscrambled in copies.
    std::vector<uint8_t> jsonText(json, json + jsonLength), atlasText(atlas, atlas + atlasLength);
    Skeleton_Unscramble(jsonText.data(), jsonText.size());
    Skeleton_Unscramble(atlasText.data(), atlasText.size());
    // The atlas comes first because the JSON reader resolves attachments to its regions. This call
    // also runs the page callback, so the pending arrays must be filled by now.
    m_atlas = spAtlas_create(reinterpret_cast<const char*>(atlasText.data()), atlasLength, "", nullptr);
    m_json = spSkeletonJson_create(m_atlas);
    m_data = spSkeletonJson_readSkeletonData(m_json, reinterpret_cast<const char*>(jsonText.data()),
                                             jsonText.size());
    // A single premultiplied page marks the whole sprite as premultiplied.
    for (spAtlasPage* p = m_atlas->pages; p != nullptr; p = p->next)
        if (p->pma) m_premultiplied = true;
}

// The record holds JSON, atlas text and one image back to back: with 100 bytes of JSON and 40 of
// atlas, the image starts at offset 140.
CSkeletonSprite::CSkeletonSprite(uint8_t* record, int32_t jsonLength, int32_t atlasLength, int32_t textureSize,
                                 int32_t textureWidth, int32_t textureHeight) {
    GrowPending(1);
    g_NumSpineTextures = 1;
    g_CurrSpineTexture = 0;
    // A null entry beside non-null data is what sends the page callback down its decoding branch.
    g_SpineTPageEntries[0] = nullptr;
    g_pSpineTextureData[0] = record + jsonLength + atlasLength;
    g_SpineTextureSize[0] = textureSize;
    g_SpineTextureWidth[0] = textureWidth;
    g_SpineTextureHeight[0] = textureHeight;
    Build(record, jsonLength, record + jsonLength, atlasLength);
    // Ends the pending state; otherwise a later load from files would be given this record's
    // texture.
    g_NumSpineTextures = 0;
}

// Here the texts are followed by a table of 12-byte rows: width, height and size. The height of
// row 2 lies 2 * 12 + 4 = 28 bytes into the table. The textures themselves come from the owner's
// page entries.
CSkeletonSprite::CSkeletonSprite(uint8_t* record, int32_t jsonLength, int32_t atlasLength, int32_t textureCount,
                                 CSprite* owner) {
    GrowPending(std::max(textureCount, 1));
    g_NumSpineTextures = textureCount;
    g_CurrSpineTexture = 0;
    const uint8_t* recs = record + jsonLength + atlasLength;
    for (int32_t i = 0; i < textureCount; ++i) {
        g_SpineTextureWidth[i] = static_cast<int32_t>(U32(recs + i * 12));
        g_SpineTextureHeight[i] = static_cast<int32_t>(U32(recs + i * 12 + 4));
        g_SpineTextureSize[i] = static_cast<int32_t>(U32(recs + i * 12 + 8));
        // Clears any pointer left by an earlier build, so a row without a page entry is not
        // decoded from old data.
        g_pSpineTextureData[i] = nullptr;
        g_SpineTPageEntries[i] =
            owner != nullptr && owner->m_ppTPE != nullptr && i < owner->m_numTPE ? owner->m_ppTPE[i] : nullptr;
    }
    Build(record, jsonLength, record + jsonLength, atlasLength);
    // Pages from record entries are the game data's: never freed here.
    for (spAtlasPage* p = m_atlas->pages; p != nullptr; p = p->next)
        if (auto* rec = static_cast<SkeletonPageTexture*>(p->rendererObject); rec != nullptr && rec->entry != nullptr)
            rec->notOwned = true;
    g_NumSpineTextures = 0;
}

// Splits the path into directory and base name, dropping only the last extension:
// "a/b/hero.v2.json" gives "a/b/" and "hero.v2". The directory is cut off first, so a dot in a
// folder name does no harm. A negative request loads at once, any other starts an asynchronous
// load.
CSkeletonSprite::CSkeletonSprite(const char* path, int32_t request) {
    std::string p = path != nullptr ? path : "";
    const size_t sep = p.find_last_of("/\\");
    const std::string dir = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    std::string base = sep == std::string::npos ? p : p.substr(sep + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    g_NumSpineTextures = 0;
    if (request < 0)
        LoadFromFile(base.c_str(), dir.c_str());
    else
        LoadFromFileAsync(base.c_str(), dir.c_str(), request);
}

// Needs both the .atlas and the .json file, and returns true only when the JSON also parsed. After
// a parse error the atlas stays in m_atlas until the destructor.
bool CSkeletonSprite::LoadFromFile(const char* baseName, const char* directory) {
    char atlasName[1024], jsonName[1024];
    std::snprintf(atlasName, sizeof atlasName, "%s%s.atlas", directory, baseName);
    std::snprintf(jsonName, sizeof jsonName, "%s%s.json", directory, baseName);
    size_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlas = ReadEither(atlasName, &atlasSize);
    uint8_t* json = ReadEither(jsonName, &jsonSize);
    // The atlas size is passed on as an int, so larger files are not parsed.
    if (atlas != nullptr && json != nullptr && atlasSize < 0x7FFFFFFF) {
        m_atlas = spAtlas_create(reinterpret_cast<const char*>(atlas), static_cast<int>(atlasSize), directory, nullptr);
        if (m_atlas->regions != nullptr)
            dbg_csol->Output("First region name: %s, x: %d, y: %d\n", m_atlas->regions->name.c_str(),
                             m_atlas->regions->x, m_atlas->regions->y);
        if (m_atlas->pages != nullptr)
            dbg_csol->Output("First page name: %s, size: %d, %d\n", m_atlas->pages->name.c_str(),
                             m_atlas->pages->width, m_atlas->pages->height);
        m_json = spSkeletonJson_create(m_atlas);
        m_data = spSkeletonJson_readSkeletonData(m_json, reinterpret_cast<const char*>(json), jsonSize);
        if (m_data != nullptr)
            dbg_csol->Output("Default skin name: %s\n",
                             m_data->defaultSkin != nullptr ? m_data->defaultSkin->name.c_str() : "");
        else
            dbg_csol->Output("Error: %s\n", m_json->error.c_str());
        for (spAtlasPage* p = m_atlas->pages; p != nullptr; p = p->next)
            if (p->pma) m_premultiplied = true;
    }
    // Runs on every path, since one file may have been read while the other was absent.
    if (atlas != nullptr) VQ_FREE(atlas);
    if (json != nullptr) VQ_FREE(json);
    return m_data != nullptr;
}

// Skeleton data goes before the atlas because its attachments refer to atlas regions. The flag
// surrounds only the atlas disposal; without it the dispose callback returns early and the owned
// textures leak.
CSkeletonSprite::~CSkeletonSprite() {
    Skeleton_FreeAsyncState(this);
    spSkeletonData_dispose(m_data);
    spSkeletonJson_dispose(m_json);
    spSkeletonClipping_dispose(m_clipper);
    g_bFreeingSpineSprite = true;
    spAtlas_dispose(m_atlas);
    g_bFreeingSpineSprite = false;
}

// ---------------------------------------------------------------- queries

int32_t CSkeletonSprite::GetNumAtlasTextures() const {
    int32_t n = 0;
    if (m_atlas != nullptr)
        for (spAtlasPage* p = m_atlas->pages; p != nullptr; p = p->next) ++n;
    return n;
}

// A negative or too large page falls back to the first one: with two pages, page 5 walks off the
// end and gives page 0. The result is -1 when there is no atlas, no page or no record.
int64_t CSkeletonSprite::GetAtlasTextureID(int32_t page) const {
    if (m_atlas == nullptr || m_atlas->pages == nullptr) return -1;
    spAtlasPage* p = m_atlas->pages;
    if (page > 0) {
        spAtlasPage* q = m_atlas->pages;
        for (int32_t i = 0; i < page && q != nullptr; ++i) q = q->next;
        if (q != nullptr) p = q;
    }
    const auto* rec = static_cast<const SkeletonPageTexture*>(p->rendererObject);
    if (rec == nullptr) return -1;
    // A page entry takes precedence over textureId, which is set only for textures created here.
    if (rec->entry != nullptr) return rec->entry->texture;
    return rec->textureId;
}

// Appends without clearing, in the order of the skeleton data, and adds nothing when no data was
// loaded. The three list queries below work the same way.
void CSkeletonSprite::GetAnimationList(CDS_List* list) const {
    if (m_data == nullptr) return;
    for (const spAnimation* a : m_data->animations) AddString(list, a->name.c_str());
}
void CSkeletonSprite::GetSkinList(CDS_List* list) const {
    if (m_data == nullptr) return;
    for (const spSkin* s : m_data->skins) AddString(list, s->name.c_str());
}
void CSkeletonSprite::GetBoneList(CDS_List* list) const {
    if (m_data == nullptr) return;
    for (const spBoneData* b : m_data->bones) AddString(list, b->name.c_str());
}
void CSkeletonSprite::GetSlotList(CDS_List* list) const {
    if (m_data == nullptr) return;
    for (const spSlotData* s : m_data->slots) AddString(list, s->name.c_str());
}

// Adds one map per slot. The list receives the number DsMap_Publish returns, stored as a real.
void CSkeletonSprite::GetSlotData(CDS_List* list) const {
    if (m_data == nullptr) return;
    for (const spSlotData* s : m_data->slots) {
        auto* map = new CDS_Map();
        map->Add("name", 0, s->name.c_str());
        map->Add("bone", 0, s->boneData->name.c_str());
        map->Add("attachment", 0, s->hasAttachmentName ? s->attachmentName.c_str() : "(none)");
        RValue v{};
        RValue_SetReal(v, DsMap_Publish(map));
        list->Add(&v);
    }
}

// Collects from every skin, where attachments are keyed by slot index and name. The set sorts the
// names and drops repeats, so "sword" in two skins is listed once. An unknown slot gives an empty
// result.
std::vector<std::string> CSkeletonSprite::GetAttachmentsForSlot(const char* slot) const {
    std::set<std::string> names;
    const int32_t index = spSkeletonData_findSlotIndex(m_data, slot);
    if (index < 0) return {};
    for (const spSkin* skin : m_data->skins)
        for (const auto& e : skin->attachments)
            if (e.first.first == index) names.insert(e.first.second);
    return {names.begin(), names.end()};
}

namespace {

// Cross product whose sign tells the side of the edge, with 0 on its line. For the edge (0,0) to
// (10,0), point (5,2) gives -20 and (5,-2) gives 20.
float Edge(float x, float y, float xi, float yi, float xj, float yj) { return (x - xi) * (yj - yi) - (y - yi) * (xj - xi); }

}  // namespace

// The slot must hold a mesh; the caller checks the type before the cast. A hit needs all three
// edge values of a triangle below zero, so a point exactly on an edge does not count. For (0,0),
// (10,0), (0,10) and point (2,2) they are -20, -60 and -20.
bool CSkeletonSprite::PointInMesh(spSlot* slot, float x, float y) {
    auto* m = static_cast<spMeshAttachment*>(slot->attachment);
    std::vector<float> w(m->worldVerticesLength);
    spVertexAttachment_computeWorldVertices(m, slot, 0, m->worldVerticesLength, w.data(), 0, 2);
    for (size_t t = 0; t + 2 < m->triangles.size(); t += 3) {
        // Vertices are stored as x, y pairs, so vertex 3 sits at floats 6 and 7.
        const int a = m->triangles[t] * 2, b = m->triangles[t + 1] * 2, c = m->triangles[t + 2] * 2;
        if (Edge(x, y, w[a], w[a + 1], w[b], w[b + 1]) < 0 && Edge(x, y, w[b], w[b + 1], w[c], w[c + 1]) < 0 &&
            Edge(x, y, w[c], w[c + 1], w[a], w[a + 1]) < 0)
            return true;
    }
    return false;
}

// Tests the outline as one polygon: the point must be strictly on the same side of each edge, with
// the sign opposite to the mesh and region tests. Fewer than 6 floats, or three vertices, is no
// hit.
bool CSkeletonSprite::PointInBoundingBox(spSlot* slot, float x, float y) {
    auto* b = static_cast<spBoundingBoxAttachment*>(slot->attachment);
    const int n = b->worldVerticesLength;
    if (n < 6) return false;
    std::vector<float> w(n);
    spVertexAttachment_computeWorldVertices(b, slot, 0, n, w.data(), 0, 2);
    for (int i = 0; i < n; i += 2) {
        // Joins the last vertex to the first: with 8 floats, i = 6 gives j = 0.
        const int j = (i + 2) % n;
        if (!(Edge(x, y, w[i], w[i + 1], w[j], w[j + 1]) > 0)) return false;
    }
    return true;
}

void CSkeletonSprite::GetSlotsAtSpritePos(CInstance* inst, const char* animation, const char* skin, float frame,
                                          float xscale, float yscale, float angle, float x, float y, CDS_List* list) {
    // Cleared before any early return, so the caller never sees results of a former query.
    list->Clear();
    // Sets a runtime-wide switch, which must be in place before the bone transforms are computed
    // below.
    spBone_setYDown(1);
    CSkeletonInstance* si = nullptr;
    CSkeletonInstance* temp = nullptr;
    if (inst != nullptr && g_SkeletonInstanceHooks.skeletonOf != nullptr)
        si = g_SkeletonInstanceHooks.skeletonOf(inst);
    if (si != nullptr) {
        // The instance's own skeleton is posed, not a copy, so a selection made here outlasts the
        // query. Null keeps the current animation or skin.
        if (animation != nullptr) si->SelectAnimation(animation, true, nullptr);
        if (skin != nullptr) si->SelectSkin(skin);
    } else {
        if (m_data == nullptr) return;
        // Without a live skeleton, a temporary one is posed for this query alone and deleted at
        // the end.
        si = temp = new CSkeletonInstance(this);
        temp->SelectAnimation(animation, true, nullptr);
        temp->SelectSkin(skin);
    }
    si->SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    spSkeleton* sk = si->m_skeleton;
    std::vector<const char*> hits;
    if (sk != nullptr) {
        // The hit tests read bone world transforms, so these have to be updated after the pose is
        // set.
        spSkeleton_updateWorldTransform(sk);
        for (spSlot* slot : sk->drawOrder) {
            spAttachment* a = slot->attachment;
            if (a == nullptr) continue;
            bool hit = false;
            if (a->type == SP_ATTACHMENT_MESH) {
                hit = PointInMesh(slot, x, y);
            } else if (a->type == SP_ATTACHMENT_BOUNDING_BOX) {
                hit = PointInBoundingBox(slot, x, y);
            } else if (a->type == SP_ATTACHMENT_REGION) {
                float w[8];
                spRegionAttachment_computeWorldVertices(static_cast<spRegionAttachment*>(a), slot->bone, w, 0, 2);
                // Assumes a hit until one of the four edges rejects it; a point on an edge is
                // rejected too.
                hit = true;
                for (int i = 0; i < 8; i += 2) {
                    const int j = (i + 2) % 8;
                    if (!(Edge(x, y, w[i], w[i + 1], w[j], w[j + 1]) < 0)) hit = false;
                }
            }
            if (hit) hits.push_back(slot->data->name.c_str());
        }
    }
    // Draw order runs from back to front, so walking the hits backwards lists the topmost slot
    // first: body then arm is reported as arm, body.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) AddString(list, *it);
    // Null when a live skeleton was used, which makes the delete a no-op.
    delete temp;
}

bool CSprite::GetSkeletonSlotsAtPoint(CInstance* inst, float x, float y, CDS_List* list) {
    // The placement hook is required, while imageIndex and skeletonOf are optional and have
    // fallbacks below.
    if (m_kind != eSpriteKind_Skeleton || m_pSkeletonSprite == nullptr || inst == nullptr || list == nullptr ||
        g_SkeletonInstanceHooks.placement == nullptr)
        return false;
    float ix, iy, xs, ys, angle, speed;
    g_SkeletonInstanceHooks.placement(inst, &ix, &iy, &xs, &ys, &angle, &speed);
    float frame = g_SkeletonInstanceHooks.imageIndex != nullptr ? g_SkeletonInstanceHooks.imageIndex(inst) : 0;
    CSkeletonInstance* si =
        g_SkeletonInstanceHooks.skeletonOf != nullptr ? g_SkeletonInstanceHooks.skeletonOf(inst) : nullptr;
    const float count = si != nullptr ? si->FrameCount(this, 0) : 0;
    // Wraps only for a positive frame count, which needs a live skeleton; otherwise the frame is
    // passed on as it is.
    if (count > 0) frame = fwrap(frame, count);
    // Makes the point relative to the instance: an instance at (100,50) and a point at (110,45)
    // give (10,-5). The null names keep a live skeleton's current animation and skin.
    m_pSkeletonSprite->GetSlotsAtSpritePos(inst, nullptr, nullptr, frame, xs, ys, angle, x - ix, y - iy, list);
    // True means the query ran, even if no slot was hit and the list is empty.
    return true;
}
