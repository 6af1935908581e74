/*
 * Loads texture pages, texture groups and sprites through requests that move step by step through
 * a set of states. A queued request sits in one of the manager's three lists and advances as
 * Process is called, while an unqueued one loops in the caller until it ends or has to wait. File
 * reads and image decodes may finish on worker threads; their completions find the request by id
 * and hand over the result. A group request starts one request per known texture and then watches
 * the group's status flags, which are refreshed as those textures end. Lists and completions are
 * guarded by g_pTextureLoadMutex, so Init has to come before any background work.
 */
#include "texture/texture_load.h"

#include "core/console.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "graphics/vertex_batch.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "platform/device_services.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_groups.h"
#include "texture/texture_table.h"

#include <cstdio>
#include <cstring>

TextureLoadManager* g_pTexLoadMan = nullptr;
Mutex* g_pTextureLoadMutex = nullptr;
int32_t g_CurrTextureLoadRequestID = 0;
int32_t g_CurrTextureGroupLoadRequestID = 0;
int32_t g_TextureDebugMessages = 0;
int32_t g_CurrSpriteLoadRequestID = 0;
SpriteLoadHooks g_SpriteLoadHooks;
int32_t (*g_pfnPlaceholderSpriteTexture)(int32_t sprite) = nullptr;

namespace {

// Holds the load mutex for a scope, and does nothing while no mutex exists. Scopes nest on one
// thread: a processing pass holds one while a step that appends a request takes another, so the
// mutex must let its owner lock it again.
struct Locked {
    Locked() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Lock();
    }
    ~Locked() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Hands out the current value and then advances. After INT32_MAX the counter goes back to 0, so
// ids never turn negative.
int32_t TakeId(int32_t& counter) {
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// Gives the first four bytes as one number in the machine's byte order, copied so that the data
// needs no alignment. Null or shorter data gives 0, which matches none of the formats tested for.
uint32_t Magic(const uint8_t* data, int32_t size) {
    uint32_t m = 0;
    if (data != nullptr && size >= 4) std::memcpy(&m, data, 4);
    return m;
}

void FreeData(STextureLoadRequest* r) {
    // Swapping in null first means just one caller gets the pointer, so the bytes are freed once
    // even if this runs again from the destructor.
    if (uint8_t* d = r->data.exchange(nullptr)) VQ_FREE(d);
    r->size.store(0);
}
void FreePixels(STextureLoadRequest* r) {
    if (char* p = r->pixels.exchange(nullptr)) VQ_FREE(p);
}

// Also used when a record cannot be made from the bytes, not just for failed reads. The error is
// left on the entry as well, where it outlives the request.
void MarkReadFailed(STextureLoadRequest* r) {
    if (r->entry != nullptr) r->entry->loadError = -1;
    r->state.store(eTexReq_ReadFailed);
}

// A completion of a bundle read, as the file layer calls it.
void BundleReadDone(uint8_t* data, size_t size, void* user) {
    // The user value is the request's id packed into a pointer, not the address of the request. A
    // completion that arrives after the request was removed then finds no match instead of
    // touching freed memory.
    TextureLoadRequestAsyncFunc(data, static_cast<int32_t>(size),
                                static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
}

void DecodeDone(const char* pixels, int32_t width, int32_t height, long user) {
    TextureDecompressAsyncFunc(pixels, width, height, static_cast<int32_t>(user));
}

// The entry's GL record made from the request's file bytes (which it takes over).
bool CreateRecord(STextureLoadRequest* r) {
    RTexture* e = r->entry;
    // The bytes leave the request here, so neither its destructor nor FreeData will release them
    // afterwards.
    uint8_t* data = r->data.exchange(nullptr);
    const int32_t size = r->size.exchange(0);
    if (g_TextureDebugMessages >= 1)
        rel_csol->Output("Loaded texture - %s - %d(%08x)\n", r->path != nullptr ? r->path : "", size, size);
    ImageInfo info;
    Texture* t = Graphics::CreateTextureFromFile(data, static_cast<uint32_t>(size), &info, 6, false);
    if (t == nullptr) return false;
    t->id = r->texture;
    GR_Page_Draw_Changed();
    e->texture = t;
    e->substitute = 0;
    e->loadError = 0;
    e->width = e->glWidth = static_cast<int16_t>(info.width);
    e->height = e->glHeight = static_cast<int16_t>(info.height);
    // Size of one texel in UV units, so 2048 pixels give 1/2048. A zero dimension gives 1 and
    // avoids dividing by zero.
    e->texelWidth = info.width != 0 ? 1.0f / static_cast<float>(info.width) : 1.0f;
    e->texelHeight = info.height != 0 ? 1.0f / static_cast<float>(info.height) : 1.0f;
    if (e->mipLevels != 0) {
        t->flags |= kTexFlag_WantsMips;
        t->mipCount = e->mipLevels;
    }
    return true;
}

// The bytes of a texture of a script group: a copy of its buffer, or its file name.
bool ScriptGroupSource(const STextureGroupInfo& g, int32_t texture, std::string* path, uint8_t** data, int32_t* size) {
    // The group's textures, files and buffers are parallel lists, matched by index. The sizes of
    // the last two are checked because they may be shorter.
    for (size_t i = 0; i < g.textures.size(); ++i) {
        if (g.textures[i] != texture) continue;
        if (i < g.files.size() && !g.files[i].empty()) {
            *path = g.files[i];
            // Returning true with the data still null tells the caller to read the file at this
            // path itself.
            return true;
        }
        IBuffer* b = i < g.buffers.size() && g.buffers[i] >= 0 ? GetIBuffer(g.buffers[i]) : nullptr;
        if (b == nullptr || b->m_pData == nullptr || b->m_Size <= 0) return false;
        *data = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(b->m_Size), false));
        // The request needs bytes of its own: it frees them with VQ_FREE later, and the buffer may
        // be changed or deleted before the texture is made.
        std::memcpy(*data, b->m_pData, static_cast<size_t>(b->m_Size));
        *size = b->m_Size;
        *path = "buffer";
        return true;
    }
    // Not listed by its group: nothing to read.
    return false;
}

}  // namespace

STextureLoadRequest::~STextureLoadRequest() {
    if (path != nullptr) ZZStrFree(path);
    FreeData(this);
    FreePixels(this);
}

int32_t NextTextureLoadRequestID() { return TakeId(g_CurrTextureLoadRequestID); }
int32_t NextTextureGroupLoadRequestID() { return TakeId(g_CurrTextureGroupLoadRequestID); }

TextureLoadManager::~TextureLoadManager() { Clear(); }

void TextureLoadManager::Init() {
    // An existing mutex is kept, since replacing it would split threads between two locks.
    if (!m_initialised && g_pTextureLoadMutex == nullptr) g_pTextureLoadMutex = new Mutex("TextureLoadMutex");
    m_initialised = true;
}

void TextureLoadManager::Clear() {
    Locked lock;
    while (m_texRequests.head != nullptr) {
        // Unlinking comes before the state check. From then on a late completion no longer finds
        // the request and frees its result itself, which is why a request left allocated for a
        // running job gets no further steps.
        STextureLoadRequest* r = m_texRequests.head;
        m_texRequests.Unlink(r);
        // A read or decode still running reports into a request that must stay.
        const int32_t s = r->state.load();
        if (s == eTexReq_Reading || s == eTexReq_Decoding) continue;
        delete r;
    }
    while (m_spriteRequests.head != nullptr) {
        SSpriteLoadRequest* r = m_spriteRequests.head;
        m_spriteRequests.Unlink(r);
        // A decode still running reads the request's file bytes: they must stay.
        if (r->state.load() == eSprReq_DecodingPages) continue;
        delete r;
    }
    while (m_groupRequests.head != nullptr) {
        STextureGroupLoadRequest* r = m_groupRequests.head;
        m_groupRequests.Unlink(r);
        delete r;
    }
}

// Textures go before groups so that a group request sees, in the same pass, the flags refreshed by
// textures that have just ended.
void TextureLoadManager::Process() {
    ProcessTextureLoadRequests();
    ProcessSpriteLoadRequests();
    ProcessTextureGroupLoadRequests();
}

void TextureLoadManager::ProcessTextureLoadRequests() {
    Locked lock;
    m_texRequests.Service([this](STextureLoadRequest* r) { ProcessTextureLoadRequest(r, true); }, eTexReq_Finished);
}

void TextureLoadManager::ProcessTextureGroupLoadRequests() {
    Locked lock;
    m_groupRequests.Service([this](STextureGroupLoadRequest* r) { ProcessTextureGroupLoadRequest(r, true); }, eGroupReq_Finished);
}

// Queued, a call handles one state and returns; unqueued, it loops until the request is finished.
// A plain queued load goes New, Read, Reading, Create, Done, Finished. With fetch, the bytes pass
// through Decode, Decoding and CreateWithPixels, or through Create and Fetch when no decoder takes
// them. The final result is true for a request that ended as done or aborted and has an entry.
bool TextureLoadManager::ProcessTextureLoadRequest(STextureLoadRequest* r, bool queued) {
    for (;;) {
        // Read again on each turn, because the first state is what fills in the request's entry.
        RTexture* e = r->entry;
        // Owned meanwhile: another load or a creation gave the entry its record.
        auto ownedNext = [&]() { r->state.store(r->fetch ? eTexReq_Fetch : eTexReq_Done); };
        switch (r->state.load()) {
            case eTexReq_New:
                r->entry = GR_Texture_Get_NoLoad(r->texture);
                if (r->entry == nullptr) {
                    r->state.store(eTexReq_BadTexture);
                    break;
                }
                r->state.store(eTexReq_Read);
                // The state already says Read before the request is listed, so a pass that picks
                // it up continues with the file. From here the list holds the request, and the
                // caller must not delete it.
                if (queued) {
                    Locked lock;
                    m_texRequests.Append(r);
                    return true;
                }
                break;
            case eTexReq_Read: {
                if (r->abort.load()) {
                    r->state.store(eTexReq_Aborted);
                    break;
                }
                if (e == nullptr) {
                    r->state.store(eTexReq_BadTexture);
                    break;
                }
                if (e->Loaded()) {
                    ownedNext();
                    break;
                }
                std::string path;
                uint8_t* data = nullptr;
                int32_t size = 0;
                bool found = true;
                // The source depends on the entry's group. Script groups name their own file or
                // buffer. Other groups build a name from directory, group name, slot and
                // extension: group "level1", slot 2 and extension ".png" give "level1_2.png", so
                // the extension must bring its own dot. An entry without a valid group uses its
                // data index, as in "texture_5.zztex".
                if (const STextureGroupInfo* g = TextureGroupInfo_Get(e->group)) {
                    if (g->loadType == eTexGroup_Script) {
                        found = ScriptGroupSource(*g, r->texture, &path, &data, &size);
                    } else {
                        char buf[260];
                        if (!g->directory.empty())
                            std::snprintf(buf, sizeof buf, "%s/%s_%d%s", g->directory.c_str(), g->name.c_str(),
                                          e->groupSlot, g->extension.c_str());
                        else
                            std::snprintf(buf, sizeof buf, "%s_%d%s", g->name.c_str(), e->groupSlot,
                                          g->extension.c_str());
                        path = buf;
                    }
                } else {
                    char buf[260];
                    std::snprintf(buf, sizeof buf, "texture_%d.zztex", e->dataIndex);
                    path = buf;
                }
                if (!found) {
                    MarkReadFailed(r);
                    break;
                }
                if (r->path != nullptr) ZZStrFree(r->path);
                r->path = ZZStrDup(path.c_str());
                if (data == nullptr) {
                    size_t length = 0;
                    // A file in the save area takes precedence over the bundled one. It is read at
                    // once even for a queued request; just the bundle read is asynchronous.
                    if (LoadSave::SaveFileExists(r->path)) {
                        data = LoadSave::ReadSaveFile(r->path, &length);
                    } else if (queued) {
                        // The completion may run before the start returns: the
                        // state says "reading" first.
                        r->state.store(eTexReq_Reading);
                        if (!LoadSave::ReadBundleFileAsync(r->path, BundleReadDone,
                                                           reinterpret_cast<void*>(static_cast<intptr_t>(r->id))))
                            MarkReadFailed(r);
                        return true;
                    } else {
                        data = LoadSave::ReadBundleFile(r->path, &length);
                    }
                    // An empty file counts as a failed read, and so does one whose length would
                    // not fit the signed 32-bit size kept in the request.
                    if (data != nullptr && (length == 0 || length > INT32_MAX)) {
                        VQ_FREE(data);
                        data = nullptr;
                    }
                    size = static_cast<int32_t>(length);
                }
                if (data == nullptr) {
                    MarkReadFailed(r);
                    break;
                }
                r->data.store(data);
                r->size.store(size);
                // Worker decoding is for queued fetches. An unqueued load makes the record
                // directly and, if a fetch is wanted, prefetches it in the Fetch state.
                r->state.store(queued && r->fetch ? eTexReq_Decode : eTexReq_Create);
                break;
            }
            case eTexReq_Reading:
            case eTexReq_Decoding:
                if (!queued) {
                    // Not reached: unqueued loads read and create at once.
                    r->state.store(eTexReq_Failed);
                    break;
                }
                return true;
            case eTexReq_Decode: {
                if (r->abort.load()) {
                    FreeData(r);
                    r->state.store(eTexReq_Aborted);
                    break;
                }
                if (e == nullptr) {
                    r->state.store(eTexReq_BadTexture);
                    break;
                }
                if (e->Loaded()) {
                    FreeData(r);
                    ownedNext();
                    break;
                }
                // Loaded, not taken out: the decoder reads these bytes while it runs, and the
                // Create step needs them again to build the record.
                uint8_t* data = r->data.load();
                const int32_t size = r->size.load();
                if (data == nullptr || size == 0) {
                    MarkReadFailed(r);
                    break;
                }
                const uint32_t m = Magic(data, size);
                const long user = r->id;
                // The format is told from the leading bytes, not from the file name. A PNG begins
                // 89 50 4E 47, which reads as 0x474E5089 in little-endian order; for JPEG three
                // bytes are compared, since the fourth varies. Kind 5 and unknown data leave
                // decode null, and the record is then made from the file bytes without a worker.
                bool (*decode)(const void*, int32_t, ImageDecodedCallback, long, int32_t, bool) = nullptr;
                if (std::memcmp(&m, "GIF8", 4) == 0) {
                    r->imageKind = 3;
                    decode = ReadGIFFileAsync;
                } else if (m == 0x474E5089u) {
                    r->imageKind = 1;
                    decode = ReadPNGFileAsync;
                } else if (m == 0x716F6966u || m == 0x716F7A32u) {
                    r->imageKind = 2;
                    decode = ReadQOIFFileAsync;
                } else if ((m & 0xFFFFFFu) == 0xFFD8FFu) {
                    r->imageKind = 4;
                    decode = ReadJPEGFileAsync;
                } else if (m == 0x5CA1AB13u) {
                    r->imageKind = 5;
                }
                // Set before the job starts, because the completion drops pixels that arrive while
                // the request is in any other state.
                r->state.store(eTexReq_Decoding);
                if (decode == nullptr || !decode(data, size, DecodeDone, user, -1, true)) {
                    // A state other than "decoding" means the job already reported.
                    int32_t expected = eTexReq_Decoding;
                    r->state.compare_exchange_strong(expected, eTexReq_Create);
                }
                if (queued) return true;
                break;
            }
            case eTexReq_Create:
            case eTexReq_CreateWithPixels: {
                const bool withPixels = r->state.load() == eTexReq_CreateWithPixels;
                if (r->abort.load()) {
                    FreeData(r);
                    FreePixels(r);
                    r->state.store(eTexReq_Aborted);
                    break;
                }
                if (e == nullptr) {
                    r->state.store(eTexReq_BadTexture);
                    break;
                }
                if (e->Loaded()) {
                    FreeData(r);
                    FreePixels(r);
                    if (withPixels)
                        r->state.store(eTexReq_Done);
                    else
                        ownedNext();
                    break;
                }
                // The file bytes are required even when decoded pixels are at hand: the record is
                // built from the file, and the pixels are just uploaded into it afterwards.
                if (r->data.load() == nullptr || r->size.load() == 0) {
                    FreePixels(r);
                    MarkReadFailed(r);
                    break;
                }
                if (!CreateRecord(r)) {
                    FreePixels(r);
                    MarkReadFailed(r);
                    break;
                }
                if (withPixels) {
                    // The pixels are taken out of the request and freed right after the call, so
                    // the prefetch must be done with them when it returns. This upload stands in
                    // for the Fetch state, hence the jump straight to Done.
                    char* pixels = r->pixels.exchange(nullptr);
                    Graphics::PrefetchTextureWithData(e->texture, pixels, r->pixelWidth.load(), r->pixelHeight.load());
                    if (pixels != nullptr) VQ_FREE(pixels);
                    r->state.store(eTexReq_Done);
                } else {
                    ownedNext();
                }
                break;
            }
            case eTexReq_Fetch:
                if (r->abort.load()) {
                    r->state.store(eTexReq_Aborted);
                    break;
                }
                // The record may have been unloaded since it was made. The prefetch is then
                // skipped and the request still ends as done.
                if (e != nullptr && e->Loaded()) Graphics::PrefetchTexture(e->texture);
                r->state.store(eTexReq_Done);
                break;
            case eTexReq_Done:
            case eTexReq_Aborted:
            case eTexReq_BadTexture:
            case eTexReq_ReadFailed:
            case eTexReq_DecodeFailed:
            case eTexReq_Failed: {
                // The outcome is kept before the state is overwritten, since the return value
                // depends on it. Refreshing the group's flags here is what lets a waiting group
                // request move on, after failures as well as successes.
                const int32_t s = r->state.load();
                if (e != nullptr) TextureGroupInfo_RefreshTextureState(e->group);
                r->state.store(eTexReq_Finished);
                return (s == eTexReq_Done || s == eTexReq_Aborted) && e != nullptr;
            }
            default:
                return false;
        }
        if (queued) return true;
    }
}

// The first state starts the texture requests, and Wait then judges the group by its flags.
// Queued, Wait is repeated in later passes until a flag or an abort settles it. An aborted request
// returns true just like a completed one.
bool TextureLoadManager::ProcessTextureGroupLoadRequest(STextureGroupLoadRequest* r, bool queued) {
    for (;;) {
        switch (r->state.load()) {
            case eGroupReq_New: {
                const STextureGroupInfo* g = TextureGroupInfo_Get(r->group);
                if (g == nullptr) {
                    r->state.store(eGroupReq_BadGroup);
                } else {
                    // A copy of the list is walked because texture steps run inside the loop, and
                    // a change to the group's own list would upset the iteration.
                    const std::vector<int32_t> textures = g->textures;
                    for (int32_t t : textures) {
                        if (GR_Texture_Get_NoLoad(t) == nullptr) continue;
                        auto* tr = new STextureLoadRequest();
                        tr->id = NextTextureLoadRequestID();
                        tr->texture = t;
                        tr->fetch = r->fetch;
                        ProcessTextureLoadRequest(tr, queued);
                        // An unqueued texture request has run to its end by now and is deleted
                        // here; a queued one belongs to the manager's list.
                        if (!queued) delete tr;
                    }
                    r->state.store(eGroupReq_Wait);
                }
                if (queued) {
                    Locked lock;
                    m_groupRequests.Append(r);
                    return true;
                }
                break;
            }
            case eGroupReq_Wait: {
                // Looked up again on each visit, since the group may have been deleted while its
                // textures were loading. An abort is tested first and so wins over a missing group
                // or an error.
                const STextureGroupInfo* g = TextureGroupInfo_Get(r->group);
                if (r->abort.load())
                    r->state.store(eGroupReq_Aborted);
                else if (g == nullptr)
                    r->state.store(eGroupReq_BadGroup);
                else if (g->error != 0)
                    r->state.store(eGroupReq_Error);
                else if (g->loaded != 0 && (!r->fetch || g->fetched != 0))
                    r->state.store(eGroupReq_Done);
                else if (queued)
                    return true;
                else {
                    // Unqueued, each texture has already had its attempt and nothing is left that
                    // could change the flags, so the request ends as unsuccessful instead of
                    // looping forever.
                    r->state.store(eGroupReq_Finished);
                    return false;
                }
                break;
            }
            case eGroupReq_Done:
            case eGroupReq_Aborted:
                r->state.store(eGroupReq_Finished);
                return true;
            case eGroupReq_BadGroup:
            case eGroupReq_Error:
                r->state.store(eGroupReq_Finished);
                return false;
            default:
                return false;
        }
        if (queued) return true;
    }
}

bool TextureLoadManager::HasTextureRequest(int32_t texture) {
    Locked lock;
    for (STextureLoadRequest* r = m_texRequests.head; r != nullptr; r = r->next)
        if (r->texture == texture) return true;
    return false;
}

// With needFetch, a pending request that only loads does not count, so a fetch can still be queued
// behind a plain load. Requests marked for abort count for as long as they are listed.
bool TextureLoadManager::HasGroupRequest(int32_t group, bool needFetch) {
    Locked lock;
    for (STextureGroupLoadRequest* r = m_groupRequests.head; r != nullptr; r = r->next)
        if (r->group == group && (!needFetch || r->fetch)) return true;
    return false;
}

// The result has several meanings. A Default group gives true after a message, as does a group
// already in the wanted condition. A request already pending gives false. Queued, the result tells
// that the request was accepted, not that anything is loaded; unqueued, it is read from the
// group's flags afterwards.
bool TextureLoadManager::LoadGroup(int32_t group, bool fetch, bool queued) {
    const STextureGroupInfo* g = TextureGroupInfo_Get(group);
    if (g == nullptr) {
        dbg_csol->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == eTexGroup_Default) {
        dbg_csol->Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() "
                         "- \"%s\" is of type Default\n",
                         g->name.c_str());
        return true;
    }
    if (g->loaded != 0 && (!fetch || g->fetched != 0)) return true;
    if (HasGroupRequest(group, fetch)) return false;
    auto* r = new STextureGroupLoadRequest();
    r->id = NextTextureGroupLoadRequestID();
    r->group = group;
    r->fetch = fetch;
    const bool result = ProcessTextureGroupLoadRequest(r, queued);
    if (queued) return result;
    delete r;
    // The group is fetched afresh because the whole load ran since the first lookup, and the old
    // pointer may no longer be valid.
    g = TextureGroupInfo_Get(group);
    return g != nullptr && g->loaded != 0 && (!fetch || g->fetched != 0);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    STextureGroupInfo* g = TextureGroupInfo_Get(group);
    if (g == nullptr) {
        dbg_csol->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == eTexGroup_Default) {
        dbg_csol->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                         g->name.c_str());
        return false;
    }
    // Aborting comes first, so that a request still under way does not make the records again
    // after they are freed below. The flush then sends out batched drawing that may still refer to
    // these textures.
    AbortTextureGroupLoadRequests(group, true);
    Graphics::Flush();
    for (int32_t t : g->textures) {
        RTexture* e = GR_Texture_Get_NoLoad(t);
        if (e == nullptr) continue;
        if (e->Loaded()) Graphics::FreeTexture(e->texture);
        GR_Page_Draw_Changed();
        // Clearing the pointer makes the entry count as not loaded, so a later request reads the
        // page again. An entry whose data index is -1 also gives up its in-use mark.
        e->texture = nullptr;
        e->substitute = 0;
        g->loaded = 0;
        if (e->dataIndex == -1) e->inUse = 0;
    }
    TextureGroupInfo_RefreshTextureState(group);
    return true;
}

// Requests are only flagged here. Each one ends when it next reaches a state that tests the flag,
// so a running read or decode finishes first. With withGroups, requests for the group the texture
// belongs to are flagged too.
void TextureLoadManager::AbortTextureLoadRequests(int32_t texture, bool withGroups) {
    Locked lock;
    for (STextureLoadRequest* r = m_texRequests.head; r != nullptr; r = r->next)
        if (r->texture == texture) r->abort.store(true);
    if (!withGroups) return;
    const RTexture* e = GR_Texture_Get_NoLoad(texture);
    if (e == nullptr || e->group < 0) return;
    for (STextureGroupLoadRequest* r = m_groupRequests.head; r != nullptr; r = r->next)
        if (r->group == e->group) r->abort.store(true);
}

void TextureLoadManager::AbortTextureGroupLoadRequests(int32_t group, bool withTextures) {
    Locked lock;
    for (STextureGroupLoadRequest* r = m_groupRequests.head; r != nullptr; r = r->next)
        if (r->group == group) r->abort.store(true);
    if (!withTextures) return;
    const STextureGroupInfo* g = TextureGroupInfo_Get(group);
    if (g == nullptr) return;
    for (STextureLoadRequest* r = m_texRequests.head; r != nullptr; r = r->next)
        for (int32_t t : g->textures)
            if (r->texture == t) r->abort.store(true);
}

// ---- completions (worker threads) ----

namespace {

// The texture request with this id while it is still listed, else null.
STextureLoadRequest* FindTextureRequest(int32_t requestId) {
    // The inner lock ends on return, so the pointer can be relied on only while the caller holds
    // the lock itself, as both completions do.
    if (g_pTexLoadMan == nullptr) return nullptr;
    Locked search;
    for (STextureLoadRequest* r = g_pTexLoadMan->m_texRequests.head; r != nullptr; r = r->next)
        if (r->id == requestId) return r;
    return nullptr;
}

}  // namespace

// Takes over the data whatever happens: it is stored in the request, or freed when the request is
// gone, no longer reading, or the read came back empty.
void TextureLoadRequestAsyncFunc(uint8_t* data, int32_t size, int32_t requestId) {
    Locked outer;
    STextureLoadRequest* found = FindTextureRequest(requestId);
    if (found == nullptr || found->state.load() != eTexReq_Reading) {
        if (data != nullptr) VQ_FREE(data);
        return;
    }
    if (data != nullptr && size > 0) {
        // Data and size are stored before the state, because the state is what tells the next step
        // that they are ready.
        found->data.store(data);
        found->size.store(size);
        found->state.store(found->fetch ? eTexReq_Decode : eTexReq_Create);
    } else {
        if (data != nullptr) VQ_FREE(data);
        MarkReadFailed(found);
    }
}

// Owns the pixels in the same way and frees them if the request is gone or not decoding. Null
// pixels end the request as a decode failure, and its file bytes are left for the destructor.
void TextureDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t requestId) {
    Locked outer;
    STextureLoadRequest* found = FindTextureRequest(requestId);
    if (found == nullptr || found->state.load() != eTexReq_Decoding) {
        if (pixels != nullptr) VQ_FREE(const_cast<char*>(pixels));
        return;
    }
    if (pixels != nullptr) {
        found->pixels.store(const_cast<char*>(pixels));
        found->pixelWidth.store(width);
        found->pixelHeight.store(height);
        found->state.store(eTexReq_CreateWithPixels);
    } else {
        found->state.store(eTexReq_DecodeFailed);
    }
}

// ---- debug lines ----

namespace {

void TextureDebugLine(const Texture* t, const char* what) {
    // At level 1 just textures that belong to a group are reported; level 2 and above add those
    // without one. A record with id -1 has no texture id and is skipped.
    if (g_TextureDebugMessages == 0 || t == nullptr || t->id == -1) return;
    const int32_t group = TextureGroupInfo_FindTex(t->id);
    if (const STextureGroupInfo* g = TextureGroupInfo_Get(group))
        rel_csol->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what, g->name.c_str(),
                         t->id, t->width, t->height);
    else if (g_TextureDebugMessages >= 2)
        rel_csol->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->id, t->width,
                         t->height);
}

}  // namespace

void TextureDebugReady(const Texture* record) { TextureDebugLine(record, "unpacked"); }
void TextureDebugFlushed(const Texture* record) { TextureDebugLine(record, "flushed"); }

// ---- sprite requests ----

SSpriteLoadRequest::SSpriteLoadRequest(const char* name, int32_t spriteIndex, int32_t frames, int32_t x, int32_t y,
                                       bool decodeFlag)
    : id(TakeId(g_CurrSpriteLoadRequestID)),
      sprite(spriteIndex),
      frameCount(frames > 0 ? frames : 0),
      xOrigin(x),
      yOrigin(y),
      decode(decodeFlag),
      fileName(ZZStrDup(name != nullptr ? name : "")) {}

SSpriteLoadRequest::~SSpriteLoadRequest() {
    if (fileName != nullptr) ZZStrFree(fileName);
    // After a successful set-up the file data and the other request data belong to the sprite, so
    // they are freed here only if that hand-over never took place.
    if (!handedOver) {
        if (fileData != nullptr) VQ_FREE(fileData);
        if (g_SpriteLoadHooks.freeRequestData != nullptr) g_SpriteLoadHooks.freeRequestData(this);
    }
}

namespace {

void PostSpriteResult(const SSpriteLoadRequest* r, int32_t status) {
    const int32_t map = CreateDsMap(4, "filename", 0.0, r->fileName, "id", static_cast<double>(r->sprite), nullptr,
                                    "http_status", static_cast<double>(r->httpStatus), nullptr, "status",
                                    static_cast<double>(status), nullptr);
    CreateAsyncEventOfTypeWithDSMap(map, 60);
}

}  // namespace

void TextureLoadManager::ProcessSpriteLoadRequests() {
    Locked lock;
    m_spriteRequests.Service([this](SSpriteLoadRequest* r) { ProcessSpriteLoadRequest(r, true); }, eSprReq_Finished);
}

// New requests go to Waiting, where the sprite loader takes over; the page states follow if
// needed, and SetUp builds the sprite. In queued use, true means that this step posted an event to
// the scripts. Aborted requests end without an event, while cancelled ones report status -2.
bool TextureLoadManager::ProcessSpriteLoadRequest(SSpriteLoadRequest* r, bool queued) {
    for (;;) {
        const int32_t s = r->state.load();
        // Abort and cancel are noticed in these three states only, so running page jobs are not
        // interrupted. When both flags are set, abort wins and no event is posted.
        if ((s == eSprReq_ReadPages || s == eSprReq_DecodePages || s == eSprReq_SetUp) &&
            (r->abort.load() || r->cancel.load())) {
            r->state.store(r->abort.load() ? eSprReq_Aborted : eSprReq_Cancelled);
            if (queued) return false;
            continue;
        }
        switch (s) {
            case eSprReq_New:
                r->state.store(eSprReq_Waiting);
                if (queued) {
                    Locked lock;
                    m_spriteRequests.Append(r);
                    return false;
                }
                break;
            case eSprReq_Waiting:
            case eSprReq_ReadingPages:
            case eSprReq_DecodingPages:
                // The sprite loader, or the page jobs it queued, move the request on.
                return false;
            case eSprReq_ReadPages:
            case eSprReq_DecodePages:
                // Atlas pages belong to skeleton descriptions, which only the
                // skeleton loader makes; a request without one has no pages.
                if (r->skeleton != nullptr && g_SpriteLoadHooks.skeletonPages != nullptr) {
                    // The hook has to move the state on. Unqueued, the loop comes straight back,
                    // and an unchanged state would call the hook again without end. If jobs were
                    // started, the function returns and leaves the rest to them.
                    g_SpriteLoadHooks.skeletonPages(r, s == eSprReq_DecodePages);
                    if (queued) return false;
                    if (r->state.load() == eSprReq_ReadingPages || r->state.load() == eSprReq_DecodingPages)
                        return false;
                    continue;
                }
                // Reached when the hook cannot be used. A request with no skeleton or no pages
                // ends as if its sprite were gone; one that has pages reports the read or decode
                // it could not do.
                if (r->skeleton == nullptr || r->pageCount <= 0)
                    r->state.store(eSprReq_SpriteGone);
                else
                    r->state.store(s == eSprReq_ReadPages ? eSprReq_ReadFailed : eSprReq_DecodeFailed);
                break;
            case eSprReq_SetUp: {
                // The sprite may have been deleted while its file was loading, so it is checked
                // just before set-up. A hook that is not installed counts as a missing sprite.
                const bool exists = g_SpriteLoadHooks.spriteExists != nullptr && g_SpriteLoadHooks.spriteExists(r->sprite);
                if (!exists)
                    r->state.store(eSprReq_SpriteGone);
                else
                    r->state.store(g_SpriteLoadHooks.setupFromRequest != nullptr && g_SpriteLoadHooks.setupFromRequest(r)
                                       ? eSprReq_Succeeded
                                       : eSprReq_SetUpFailed);
                break;
            }
            case eSprReq_Succeeded:
                PostSpriteResult(r, 0);
                // Marked before the request finishes, or its destructor would free data the sprite
                // now uses.
                r->handedOver = true;
                r->state.store(eSprReq_Finished);
                return true;
            case eSprReq_Cancelled:
                PostSpriteResult(r, -2);
                r->state.store(eSprReq_Finished);
                return true;
            case eSprReq_Aborted:
            case eSprReq_Ending:
                r->state.store(eSprReq_Finished);
                return false;
            case eSprReq_SpriteGone:
            case eSprReq_ReadFailed:
            case eSprReq_DecodeFailed:
            case eSprReq_SetUpFailed:
                // The status is -3 minus the distance from eSprReq_SpriteGone, so that state gives
                // -3 and one two places further gives -5. The order of these states therefore
                // decides the numbers scripts receive and must be kept.
                PostSpriteResult(r, -3 - (s - eSprReq_SpriteGone));
                // The extra Ending state lets an unqueued failure go round once more and return
                // false, where success returns true.
                r->state.store(eSprReq_Ending);
                if (queued) return true;
                break;
            default:
                return false;
        }
        if (queued) return false;
    }
}

// Only sets the flag; the event with status -2 comes later, when the request is next processed in
// a state that looks at it.
void TextureLoadManager::CancelSpriteLoadRequests(int32_t sprite) {
    Locked lock;
    for (SSpriteLoadRequest* r = m_spriteRequests.head; r != nullptr; r = r->next)
        if (r->sprite == sprite) r->cancel.store(true);
}

// The lock is released on return, so the pointer is good only while the request stays listed;
// Clear, for one, deletes it.
SSpriteLoadRequest* TextureLoadManager::GetSpriteLoadRequest(int32_t id) {
    Locked lock;
    for (SSpriteLoadRequest* r = m_spriteRequests.head; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}
