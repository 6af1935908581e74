// Asynchronous skeleton loads through the texture load manager's sprite
// requests: the two texts are read (the save area's at once, the bundle's on a
// worker), parsed when the last one lands with the request as the atlas's
// renderer object so that the atlas collects its page files, then the page
// files are read and, when asked, decoded; the sprite's set-up on the main
// thread gives the pages their textures. Every step looks its request up by id
// under the load manager's mutex, so a request that went meanwhile is skipped.
#include "sprite/skeleton_sprite.h"

#include "core/console.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "io/load_save.h"
#include "sprite/sprites.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_load.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Everything one load needs between its steps. The skeleton sprite owns it through m_async, and
// the destructor frees page buffers that the set-up has not used.
struct SkeletonAsyncLoad {
    std::string directory;
    // Counts down for the atlas and the JSON text alike, whether or not the read succeeded.
    int32_t textsPending = 2;
    // Remembers a failed text until the other one has arrived as well, so that the load is judged
    // once, after both.
    bool textMissing = false;
    std::vector<uint8_t> atlas, json;
    bool hasAtlas = false, hasJson = false;
    // page points into the atlas and is not owned; data and pixels are owned by this record until
    // they are freed or used in the set-up.
    struct Page {
        spAtlasPage* page = nullptr;
        std::string path;
        uint8_t* data = nullptr;
        size_t size = 0;
        char* pixels = nullptr;
        int32_t width = 0, height = 0;
    };
    std::vector<Page> pages;
    // Used twice: for the page reads, then for the decodes.
    int32_t pagesPending = 0;

    ~SkeletonAsyncLoad() {
        for (Page& p : pages) {
            if (p.data != nullptr) VQ_FREE(p.data);
            if (p.pixels != nullptr) VQ_FREE(p.pixels);
        }
    }
};

namespace {

constexpr int32_t kPageBits = 20;  // page index bits in a worker callback's user value

// Holds the load manager's mutex for a scope, or does nothing if there is no mutex. Scopes nest on
// one thread, as when a save file's text arrives inside LoadFromFileAsync, so the mutex has to let
// its holder lock it again.
struct LoadLock {
    LoadLock() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Lock();
    }
    ~LoadLock() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Unlock();
    }
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;
};

SSpriteLoadRequest* FindRequest(int32_t id) {
    return g_pTexLoadMan != nullptr ? g_pTexLoadMan->GetSpriteLoadRequest(id) : nullptr;
}

// The load state of a live request, or null.
SkeletonAsyncLoad* StateOf(SSpriteLoadRequest* r) {
    if (r == nullptr || r->skeleton == nullptr) return nullptr;
    return static_cast<CSkeletonSprite*>(r->skeleton)->m_async;
}

// Carries the request id and a small index through a callback's single pointer, with the id above
// the low 20 bits. Request 3 with index 5 becomes 3 * 1048576 + 5 = 3145733. An index that needs
// more than 20 bits would run into the id.
void* PackUser(int32_t request, int32_t index) {
    return reinterpret_cast<void*>(static_cast<intptr_t>((static_cast<int64_t>(request) << kPageBits) | index));
}
int32_t UserRequest(intptr_t user) { return static_cast<int32_t>(static_cast<int64_t>(user) >> kPageBits); }
int32_t UserIndex(intptr_t user) { return static_cast<int32_t>(user & ((1 << kPageBits) - 1)); }

void TextRead(uint8_t* data, size_t size, void* user) {
    const auto u = reinterpret_cast<intptr_t>(user);
    // The index is 0 for the atlas and 1 for the JSON, as LoadFromFileAsync packs them.
    if (UserIndex(u) == 0)
        SkeletonLoadAtlasFileFunc(data, size, UserRequest(u));
    else
        SkeletonLoadJSONFileFunc(data, size, UserRequest(u));
}

void PageRead(uint8_t* data, size_t size, void* user) {
    const auto u = reinterpret_cast<intptr_t>(user);
    SkeletonLoadTextureFileFunc(data, size, UserRequest(u), UserIndex(u));
}

void PageDecoded(const char* pixels, int32_t width, int32_t height, long user) {
    SkeletonTextureDecompressAsyncFunc(pixels, width, height, UserRequest(user), UserIndex(user));
}

// A text arrived (data null: unreadable or nowhere); the last one starts the parse.
void TextArrived(int32_t request, bool atlas, uint8_t* data, size_t size) {
    LoadLock lock;
    SkeletonAsyncLoad* a = StateOf(FindRequest(request));
    if (a == nullptr) {
        if (data != nullptr) VQ_FREE(data);
        return;
    }
    // The upper limit keeps the size within an int, which the atlas parser's length is cast to
    // later.
    if (data != nullptr && size > 0 && size < 0x7FFFFFFF) {
        (atlas ? a->atlas : a->json).assign(data, data + size);
        (atlas ? a->hasAtlas : a->hasJson) = true;
    } else {
        a->textMissing = true;
    }
    if (data != nullptr) VQ_FREE(data);
    if (--a->textsPending == 0) SkeletonLoadCheckCompleteFunc(request);
}

// Takes over data as TextArrived does, but keeps the buffer in the page instead of copying it. A
// page that could not be read still counts down and simply has null data.
void PageArrived(int32_t request, int32_t index, uint8_t* data, size_t size) {
    LoadLock lock;
    SkeletonAsyncLoad* a = StateOf(FindRequest(request));
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->pages.size()) {
        if (data != nullptr) VQ_FREE(data);
        return;
    }
    SkeletonAsyncLoad::Page& p = a->pages[static_cast<size_t>(index)];
    if (data != nullptr && size > 0) {
        p.data = data;
        p.size = size;
    } else if (data != nullptr) {
        VQ_FREE(data);
    }
    if (--a->pagesPending == 0) SkeletonLoadTextureCheckCompleteFunc(request);
}

// Reads a file of the save area at once, or of the bundle on a worker; the
// callback gets null when it is in neither.
void ReadEitherAsync(const std::string& name, void (*done)(uint8_t*, size_t, void*), void* user) {
    if (LoadSave::SaveFileExists(name.c_str())) {
        size_t size = 0;
        uint8_t* bytes = LoadSave::ReadSaveFile(name.c_str(), &size);
        done(bytes, size, user);
    } else if (!LoadSave::BundleFileExists(name.c_str()) || !LoadSave::ReadBundleFileAsync(name.c_str(), done, user)) {
        done(nullptr, 0, user);
    }
}

// Starts one of the two page stages: reading the files, or decoding them when decode is set. Each
// page reports back exactly once, even on failure, because the stage ends only when pagesPending
// reaches zero.
void StartPages(SSpriteLoadRequest* r, bool decode) {
    LoadLock lock;
    SkeletonAsyncLoad* a = StateOf(r);
    if (a == nullptr) {
        r->state.store(decode ? eSprReq_DecodeFailed : eSprReq_ReadFailed);
        return;
    }
    const int32_t id = r->id;
    const auto count = static_cast<int32_t>(a->pages.size());
    // Set in full before the first page starts; a read that finishes inline would otherwise bring
    // the count to zero while others were still to be started.
    a->pagesPending = count;
    if (!decode) {
        r->state.store(eSprReq_ReadingPages);
        // With no pages there is no arrival to end the stage, so it is ended here.
        if (count == 0) {
            SkeletonLoadTextureCheckCompleteFunc(id);
            return;
        }
        // Copied first: a read finishing inline may change the list's entries.
        std::vector<std::pair<std::string, bool>> files;
        for (const SkeletonAsyncLoad::Page& p : a->pages)
            files.emplace_back(p.path, Skeleton_PageNameAllowed(p.page->name));
        for (int32_t i = 0; i < count; ++i) {
            // Page names come from the atlas text: only names inside the skeleton's folder are read.
            if (files[static_cast<size_t>(i)].second)
                ReadEitherAsync(files[static_cast<size_t>(i)].first, PageRead, PackUser(id, i));
            else
                PageRead(nullptr, 0, PackUser(id, i));
        }
        return;
    }
    r->state.store(eSprReq_DecodingPages);
    if (count == 0) {
        SkeletonTextureDecompressionCompleteFunc(id);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const SkeletonAsyncLoad::Page& p = a->pages[static_cast<size_t>(i)];
        uint32_t magic = 0;
        // The file's first bytes choose the decoder, not its name. A missing or very short file
        // leaves magic at 0, which matches none; JPEG compares three bytes because its fourth
        // varies between files.
        if (p.data != nullptr && p.size >= 4) std::memcpy(&magic, p.data, 4);
        bool (*decoder)(const void*, int32_t, ImageDecodedCallback, long, int32_t, bool) = nullptr;
        if (magic == 0x474E5089u)
            decoder = ReadPNGFileAsync;
        else if (magic == 0x716F6966u || magic == 0x716F7A32u)
            decoder = ReadQOIFFileAsync;
        else if ((magic & 0xFFFFFFu) == 0xFFD8FFu)
            decoder = ReadJPEGFileAsync;
        else if (magic == 0x38464947u)
            decoder = ReadGIFFileAsync;
        const auto user = static_cast<long>(reinterpret_cast<intptr_t>(PackUser(id, i)));
        // Data of other kinds stay whole for the set-up, which makes the texture from them.
        if (decoder == nullptr || p.size > 0x7FFFFFFF ||
            !decoder(p.data, static_cast<int32_t>(p.size), PageDecoded, user, -1, false))
            PageDecoded(nullptr, -1, -1, user);
    }
}

// The initialiser's side effect is the point: it installs StartPages during static initialisation,
// with no call from elsewhere.
const bool kHooks = (g_SpriteLoadHooks.skeletonPages = StartPages, true);

}  // namespace

// Appends pages in the order the atlas reports them, and that position is the index the callbacks
// carry from then on. The list must therefore not be reordered while reads or decodes are under
// way.
void Skeleton_CollectAsyncPage(spAtlasPage* page, const char* path) {
    auto* r = static_cast<SSpriteLoadRequest*>(page->atlas->rendererObject);
    SkeletonAsyncLoad* a = StateOf(r);
    if (a == nullptr) return;
    SkeletonAsyncLoad::Page p;
    p.page = page;
    p.path = path != nullptr ? path : "";
    a->pages.push_back(std::move(p));
}

// True means only that the request was found and the reads were started. Later failures show in
// the request's state, which may already have changed on return if both texts were read inline.
bool CSkeletonSprite::LoadFromFileAsync(const char* baseName, const char* directory, int32_t request) {
    LoadLock lock;
    SSpriteLoadRequest* r = FindRequest(request);
    if (r == nullptr) return false;
    delete m_async;
    m_async = new SkeletonAsyncLoad;
    m_async->directory = directory != nullptr ? directory : "";
    // Must come before the reads, since arrivals find their state through this pointer and a save
    // file arrives inline.
    r->skeleton = this;
    char atlasName[1024], jsonName[1024];
    std::snprintf(atlasName, sizeof atlasName, "%s%s.atlas", m_async->directory.c_str(), baseName);
    std::snprintf(jsonName, sizeof jsonName, "%s%s.json", m_async->directory.c_str(), baseName);
    // A text that is nowhere fails the load (it is never going to arrive).
    ReadEitherAsync(atlasName, TextRead, PackUser(request, 0));
    ReadEitherAsync(jsonName, TextRead, PackUser(request, 1));
    return true;
}

void SkeletonLoadAtlasFileFunc(uint8_t* data, size_t size, int32_t request) { TextArrived(request, true, data, size); }
void SkeletonLoadJSONFileFunc(uint8_t* data, size_t size, int32_t request) { TextArrived(request, false, data, size); }

// Runs on whichever thread delivered the last text. On success it leaves the parsed skeleton in
// the sprite and the request ready for its pages; the parsed parts also stay with the sprite on
// failure.
void SkeletonLoadCheckCompleteFunc(int32_t request) {
    LoadLock lock;
    SSpriteLoadRequest* r = FindRequest(request);
    if (r == nullptr) return;
    auto* sk = static_cast<CSkeletonSprite*>(r->skeleton);
    if (sk == nullptr) {
        r->state.store(eSprReq_SpriteGone);
        return;
    }
    SkeletonAsyncLoad* a = sk->m_async;
    if (a == nullptr || a->textMissing || !a->hasAtlas || !a->hasJson) {
        r->state.store(eSprReq_ReadFailed);
        return;
    }
    // The request as renderer object: the atlas collects its page files.
    sk->m_atlas = spAtlas_create(reinterpret_cast<const char*>(a->atlas.data()), static_cast<int>(a->atlas.size()),
                                 a->directory.c_str(), r);
    sk->m_json = spSkeletonJson_create(sk->m_atlas);
    sk->m_data = spSkeletonJson_readSkeletonData(sk->m_json, reinterpret_cast<const char*>(a->json.data()),
                                                 a->json.size());
    // Swapping with an empty vector releases the memory at once, whereas clear would keep the
    // capacity until the state is deleted.
    std::vector<uint8_t>().swap(a->atlas);
    std::vector<uint8_t>().swap(a->json);
    if (sk->m_data == nullptr) {
        dbg_csol->Output("Error: %s\n", sk->m_json->error.c_str());
        r->state.store(eSprReq_ReadFailed);
        return;
    }
    // One premultiplied page is enough to mark the whole sprite.
    for (spAtlasPage* p = sk->m_atlas->pages; p != nullptr; p = p->next)
        if (p->pma) sk->m_premultiplied = true;
    // Stored before the state, so that a thread that sees eSprReq_ReadPages also sees the right
    // count.
    r->pageCount = static_cast<int32_t>(a->pages.size());
    r->state.store(eSprReq_ReadPages);
}

void SkeletonLoadTextureFileFunc(uint8_t* data, size_t size, int32_t request, int32_t index) {
    PageArrived(request, index, data, size);
}

void SkeletonLoadTextureCheckCompleteFunc(int32_t request) {
    LoadLock lock;
    SSpriteLoadRequest* r = FindRequest(request);
    SkeletonAsyncLoad* a = StateOf(r);
    if (a == nullptr || a->pagesPending > 0) return;
    // Goes on even if some pages could not be read; only the texts can fail the load at this
    // stage.
    r->state.store(r->decode ? eSprReq_DecodePages : eSprReq_SetUp);
}

// Takes over pixels despite the const. A failed decode leaves the page's pixels null, and the
// set-up then works from the file data alone.
void SkeletonTextureDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t request,
                                        int32_t index) {
    LoadLock lock;
    SkeletonAsyncLoad* a = StateOf(FindRequest(request));
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->pages.size()) {
        if (pixels != nullptr) VQ_FREE(const_cast<char*>(pixels));
        return;
    }
    SkeletonAsyncLoad::Page& p = a->pages[static_cast<size_t>(index)];
    if (pixels != nullptr && width > 0 && height > 0) {
        p.pixels = const_cast<char*>(pixels);
        p.width = width;
        p.height = height;
    } else if (pixels != nullptr) {
        VQ_FREE(const_cast<char*>(pixels));
    }
    if (--a->pagesPending == 0) SkeletonTextureDecompressionCompleteFunc(request);
}

void SkeletonTextureDecompressionCompleteFunc(int32_t request) {
    LoadLock lock;
    SSpriteLoadRequest* r = FindRequest(request);
    if (r != nullptr) r->state.store(eSprReq_SetUp);
}

bool CSkeletonSprite::FixupTexturesFromAsyncRequest(int32_t request) {
    LoadLock lock;
    SSpriteLoadRequest* r = FindRequest(request);
    // Beyond the null checks, this makes sure that the atlas was parsed for this very request. It
    // also makes a second call return false, since the renderer object is cleared at the end.
    if (r == nullptr || m_atlas == nullptr || m_atlas->rendererObject != r || m_async == nullptr) return false;
    for (SkeletonAsyncLoad::Page& p : m_async->pages) {
        auto* rec = new SkeletonPageTexture;
        if (p.data != nullptr) {
            int32_t w = 0, h = 0;
            rec->textureId = Skeleton_TextureFromImage(p.data, p.size, &w, &h);
            // The decoded pixels are an addition to a texture made from the file data, so they are
            // used only if that texture exists.
            if (rec->textureId >= 0 && r->decode && p.pixels != nullptr) {
                RTexture* t = GR_Texture_Get(rec->textureId, false, false, false, true);
                if (t != nullptr && t->texture != nullptr)
                    Graphics::PrefetchTextureWithData(t->texture, p.pixels, p.width, p.height);
            }
            VQ_FREE(p.data);
            p.data = nullptr;
        }
        if (p.pixels != nullptr) VQ_FREE(p.pixels);
        p.pixels = nullptr;
        // Replaces a record left by an earlier set-up; deleting null is harmless.
        delete static_cast<SkeletonPageTexture*>(p.page->rendererObject);
        p.page->rendererObject = rec;
    }
    // The request will not outlive the load, so the atlas must not keep pointing at it.
    m_atlas->rendererObject = nullptr;
    return true;
}

bool Skeleton_SetupSpriteFromRequest(CSprite* sprite, SSpriteLoadRequest* r) {
    auto* sk = static_cast<CSkeletonSprite*>(r->skeleton);
    if (sk == nullptr) return false;
    // The result is ignored on purpose of the next test: HasData alone decides whether the sprite
    // can be set up.
    sk->FixupTexturesFromAsyncRequest(r->id);
    if (!sk->HasData()) return false;
    // Ownership passes from the request to the sprite, and Skeleton_FreeRequestData then finds
    // nothing to delete. On the failing return above the request keeps the skeleton and remains
    // responsible for it.
    r->skeleton = nullptr;
    Skeleton_FreeAsyncState(sk);
    delete sprite->m_pSkeletonSprite;
    sprite->m_pSkeletonSprite = sk;
    sprite->SetKind(eSpriteKind_Skeleton);
    sprite->m_collisionKind = eCollision_Skeleton;
    sprite->SetFrameCount(INT32_MAX);
    sprite->m_xOrigin = r->xOrigin;
    sprite->m_yOrigin = r->yOrigin;
    return true;
}

// The cast is needed for the destructor to run, as the request holds the skeleton by an untyped
// pointer.
void Skeleton_FreeRequestData(SSpriteLoadRequest* r) {
    delete static_cast<CSkeletonSprite*>(r->skeleton);
    r->skeleton = nullptr;
}

void Skeleton_FreeAsyncState(CSkeletonSprite* skeleton) {
    delete skeleton->m_async;
    // With the pointer cleared, StateOf returns null for this skeleton and late callbacks free
    // their buffers and stop.
    skeleton->m_async = nullptr;
}
