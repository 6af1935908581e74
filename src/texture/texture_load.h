// The texture load manager: queued texture, sprite and texture-group loads.
// Requests advance one step a frame (Process, in the draw phase); file reads
// and decodes run on worker jobs and report back under "TextureLoadMutex".
#pragma once

#include <atomic>
#include <cstdint>

class Mutex;
struct RTexture;

struct STextureLoadRequest {
    int32_t id = 0;
    int32_t texture = -1;
    bool fetch = true;
    char* path = nullptr;
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> size{0};
    std::atomic<char*> pixels{nullptr};
    std::atomic<int32_t> pixelWidth{0}, pixelHeight{0};
    int32_t imageKind = -1;
    std::atomic<int32_t> state{0};
    std::atomic<bool> abort{false};
    RTexture* entry = nullptr;
    STextureLoadRequest* next = nullptr;
    STextureLoadRequest* prev = nullptr;

    ~STextureLoadRequest();
};

struct STextureGroupLoadRequest {
    int32_t id = 0;
    int32_t group = -1;
    bool fetch = true;
    std::atomic<int32_t> state{0};
    std::atomic<bool> abort{false};
    STextureGroupLoadRequest* next = nullptr;
    STextureGroupLoadRequest* prev = nullptr;
};

// One sprite loaded from a file or URL: the sprite loader fills the main file's
// bytes and moves the request on; the manager posts the one "Image Loaded"
// event it ends with.
struct SSpriteLoadRequest {
    SSpriteLoadRequest(const char* fileName, int32_t sprite, int32_t frameCount, int32_t xOrigin, int32_t yOrigin,
                       bool decode);
    ~SSpriteLoadRequest();
    SSpriteLoadRequest(const SSpriteLoadRequest&) = delete;
    SSpriteLoadRequest& operator=(const SSpriteLoadRequest&) = delete;

    int32_t id = 0;
    int32_t sprite = -1;
    int32_t frameCount = 0;
    int32_t xOrigin = 0, yOrigin = 0;
    bool decode = false;
    char* fileName = nullptr;
    uint8_t* fileData = nullptr;
    int32_t fileSize = 0;
    int32_t httpStatus = 200;
    void* frameBuffers = nullptr;
    void* skeleton = nullptr;
    int32_t pageCount = 0;
    std::atomic<int32_t> state{0};
    std::atomic<bool> abort{false}, cancel{false};
    bool handedOver = false;
    SSpriteLoadRequest* next = nullptr;
    SSpriteLoadRequest* prev = nullptr;
};

// The sprite side of sprite loads, installed by the sprite code (null: sprites
// cannot be set up from a request).
struct SpriteLoadHooks {
    // Whether the sprite still exists.
    bool (*spriteExists)(int32_t sprite) = nullptr;
    // Sets the sprite up from the request's decoded frames; true on success.
    bool (*setupFromRequest)(SSpriteLoadRequest* request) = nullptr;
    // Frees the request's frame buffers and skeleton description.
    void (*freeRequestData)(SSpriteLoadRequest* request) = nullptr;
    // Starts reading (decode false) or decoding (true) the atlas page files of a
    // skeleton request, which moves on to state 3 or 5 and then by itself.
    void (*skeletonPages)(SSpriteLoadRequest* request, bool decode) = nullptr;
};
extern SpriteLoadHooks g_SpriteLoadHooks;
extern int32_t g_CurrSpriteLoadRequestID;

// Sprite request states.
enum : int32_t {
    eSprReq_New = 0,
    eSprReq_Waiting = 1,
    eSprReq_ReadPages = 2,
    eSprReq_ReadingPages = 3,
    eSprReq_DecodePages = 4,
    eSprReq_DecodingPages = 5,
    eSprReq_SetUp = 6,
    eSprReq_Succeeded = 7,
    eSprReq_Cancelled = 8,
    eSprReq_Aborted = 9,
    eSprReq_Ending = 10,
    eSprReq_Finished = 11,
    eSprReq_SpriteGone = 12,
    eSprReq_ReadFailed = 13,
    eSprReq_DecodeFailed = 14,
    eSprReq_SetUpFailed = 15,
};

// Texture request states.
enum : int32_t {
    eTexReq_New = 0,
    eTexReq_Read = 1,
    eTexReq_Reading = 2,
    eTexReq_Decode = 3,
    eTexReq_Decoding = 4,
    eTexReq_Create = 5,
    eTexReq_CreateWithPixels = 6,
    eTexReq_Fetch = 7,
    eTexReq_Done = 8,
    eTexReq_Aborted = 9,
    eTexReq_Finished = 10,
    eTexReq_BadTexture = 11,
    eTexReq_ReadFailed = 12,
    eTexReq_DecodeFailed = 13,
    eTexReq_Failed = 14,
};
// Group request states.
enum : int32_t {
    eGroupReq_New = 0,
    eGroupReq_Wait = 1,
    eGroupReq_Done = 2,
    eGroupReq_Aborted = 3,
    eGroupReq_Finished = 4,
    eGroupReq_BadGroup = 5,
    eGroupReq_Error = 6,
};

template <typename T>
struct RequestList {
    T* head = nullptr;
    T* tail = nullptr;
    int32_t count = 0;
    void Append(T* r) {
        r->next = nullptr;
        r->prev = tail;
        if (tail != nullptr) tail->next = r; else head = r;
        tail = r;
        ++count;
    }
    void Unlink(T* r) {
        if (r->prev != nullptr) r->prev->next = r->next; else head = r->next;
        if (r->next != nullptr) r->next->prev = r->prev; else tail = r->prev;
        r->next = r->prev = nullptr;
        --count;
    }
    // Runs the step on each request in order; one it leaves in the finished
    // state is unlinked and deleted.
    template <typename Step>
    void Service(Step step, int32_t finished) {
        for (T* r = head; r != nullptr;) {
            T* next = r->next;
            step(r);
            if (r->state.load() == finished) {
                Unlink(r);
                delete r;
            }
            r = next;
        }
    }
};

class TextureLoadManager {
public:
    TextureLoadManager() = default;
    ~TextureLoadManager();
    // Makes the "TextureLoadMutex" once per process.
    void Init();

    void Process();
    void ProcessTextureLoadRequests();
    void ProcessTextureGroupLoadRequests();
    void ProcessSpriteLoadRequests();
    // One step (queued) or the whole load of a sprite; true when it posted its final event.
    bool ProcessSpriteLoadRequest(SSpriteLoadRequest* request, bool queued);
    // Sets cancel on every request for the sprite (the sprite is being deleted).
    void CancelSpriteLoadRequests(int32_t sprite);
    SSpriteLoadRequest* GetSpriteLoadRequest(int32_t id);
    // One step (queued, appended to the list on its first step) or the whole
    // load; true when the load ended well.
    bool ProcessTextureLoadRequest(STextureLoadRequest* request, bool queued);
    bool ProcessTextureGroupLoadRequest(STextureGroupLoadRequest* request, bool queued);
    bool LoadGroup(int32_t group, bool fetch, bool queued);
    bool UnloadGroup(int32_t group);
    void AbortTextureLoadRequests(int32_t texture, bool withGroups);
    void AbortTextureGroupLoadRequests(int32_t group, bool withTextures);
    // Under the mutex: a pending request of this texture / of this group (with
    // fetch set, when asked).
    bool HasTextureRequest(int32_t texture);
    bool HasGroupRequest(int32_t group, bool needFetch);
    // Drops every request (a new run).
    void Clear();

    RequestList<STextureLoadRequest> m_texRequests;
    RequestList<STextureGroupLoadRequest> m_groupRequests;
    RequestList<SSpriteLoadRequest> m_spriteRequests;

    // Load missing textures when they are drawn.
    bool m_autoLoad = true;
    // Texture-loading display of the performance overlay.
    bool m_debug = false;
    // Queue loads rather than doing them at once.
    bool m_async = true;
    // Sprite whose first frame stands in for textures still loading; -1 none.
    int32_t m_placeholderSprite = -1;
    bool m_initialised = false;
};

// The load manager of the run; start-up makes it.
extern TextureLoadManager* g_pTexLoadMan;
extern Mutex* g_pTextureLoadMutex;
extern int32_t g_CurrTextureLoadRequestID;
extern int32_t g_CurrTextureGroupLoadRequestID;
// Texture debug level: 0 silent, 1 group textures, 2 every texture.
extern int32_t g_TextureDebugMessages;

int32_t NextTextureLoadRequestID();
int32_t NextTextureGroupLoadRequestID();

// Completions of worker reads and decodes (by request id).
void TextureLoadRequestAsyncFunc(uint8_t* data, int32_t size, int32_t requestId);
void TextureDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t requestId);

// The first texture of a sprite's first frame, for the placeholder; installed by
// the sprite code (null: no placeholder).
extern int32_t (*g_pfnPlaceholderSpriteTexture)(int32_t sprite);

struct Texture;
// Log lines of uploads and flushes while g_TextureDebugMessages is set.
void TextureDebugReady(const Texture* record);
void TextureDebugFlushed(const Texture* record);
