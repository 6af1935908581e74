/*
 * Turns the sound and group lists of the game data into assets and groups, and moves the groups'
 * audio data in and out of memory. Audio_WADLoadAssets and Audio_WADLoadGroups build the objects;
 * Audio_LoadGroupData then points the assets at entries inside a data file and starts a thread
 * that makes their buffers. CAudioGroupMan::Update has to keep running, since it completes both
 * loading and unloading. Assets refer into the loaded data, so their buffers are freed before that
 * data is queued for release. g_AudioAssets holds the assets for the whole module, while groups
 * only borrow them.
 */
#include "audio/sound_assets.h"

#include "audio/al_core.h"
#include "audio/audio.h"
#include "audio/voices.h"

#include "core/game_data.h"
#include "core/memory_manager.h"
#include "io/load_save.h"

#include <cstring>

// Runs parallel to g_AudioAssets: the name at a slot belongs to the asset at the same slot, so
// both are changed together in ZZAL_AudioCreate.
std::vector<std::string> g_AudioAssetNames;
std::unordered_map<std::string, int32_t> g_AudioAssetIndexByName;
CAudioGroupMan g_AudioGroups;

// The next group id. Clear sets it back to 0 so that a reloaded group list gets the same ids
// again.
int32_t CAudioGroupMan::s_groupHandleSrc = 0;
// What GetGroup answers for an unknown id; callers test the result for null.
CAudioGroup* const CAudioGroupMan::s_invalidGroup = nullptr;
const char* const CAudioGroupMan::s_undefinedGroupName = "<undefined>";

namespace {

// Copies the word out because chunk offsets need not be aligned. The bytes are taken in the order
// of the host.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t ReadS32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }
float ReadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Drops the result of __CheckAL. Prepare calls __CheckAL directly where it has to act on the
// error.
void LogCore(const char* step, const char* function) { __CheckAL(step, "Audio_Sound", function, __LINE__); }

const char* StateName(zzal_agrp_state_t s) {
    switch (s) {
    case AGRP_UNLOADED: return "Unloaded";
    case AGRP_LOADING: return "Loading...";
    case AGRP_LOADED: return "Loaded";
    case AGRP_UNLOADING: return "Unloading...";
    }
    return "Unknown";
}

// A count followed by that many u32 words must fit in the chunk body.
bool ListFits(const uint8_t* body, uint32_t size, uint32_t* count) {
    if (body == nullptr || size < 4) return false;
    *count = ReadU32(body);
    // Dividing the size keeps a huge count from wrapping: 0x40000001 * 4 would come out as 4 in 32
    // bits. A body of 12 bytes has room for (12 - 4) / 4 = 2 words.
    return *count <= (size - 4) / 4;
}

}  // namespace

// ---- assets ----

cAudio_Sound::~cAudio_Sound() {
    FreeALBuffer();
    queueVoice = nullptr;
}

uint32_t cAudio_Sound::ImageLength() const { return audioImage != nullptr ? ReadU32(audioImage) : 0; }

// Copies the record's strings, so the record and its texts may go away after the call. The audio
// image is left unset; ZZAL_WADLoadAssetAudioData supplies it later.
bool cAudio_Sound::LoadFromChunk(const ZZAL_Asset& r) {
    name = r.name != nullptr ? r.name : "";
    filePath = r.filePath != nullptr ? r.filePath : "";
    gain.Set(r.gain, 0);
    group = r.group;
    indexInGroup = r.index;
    metadata.duration = r.duration;
    pitch = 1.0f;
    loopStart = loopEnd = 0.0;
    startOffset = 0.0f;
    zzalBuffer = 0;
    const int32_t k = r.kind;
    // The kind picks the path Prepare takes. 1 to 100 sets streamed and compressed, 102 compressed
    // alone, 103 decoding at load, 104 a placeholder. Any other kind, such as the record's default
    // 101, leaves every flag at 0 and is read as a WAV image.
    streamed = compressed = decodeAtLoad = placeholder = 0;
    if (k == 100 || (k >= 1 && k <= 99)) streamed = compressed = 1;
    else if (k == 102) compressed = 1;
    else if (k == 103) decodeAtLoad = 1;
    else if (k == 104) placeholder = 1;
    return true;
}

// Only ids above 0 name a real buffer; 0 and -1 both mean none. Setting -1 afterwards makes a
// repeated call delete nothing.
void cAudio_Sound::FreeALBuffer() {
    if (zzalBuffer > 0) {
        const uint32_t id = static_cast<uint32_t>(zzalBuffer);
        zzalDeleteBuffers(1, &id);
        LogCore("Deleting buffer", "FreeALBuffer");
    }
    zzalBuffer = -1;
}

// Decodes the whole compressed stream in one go and returns the new buffer's id, or 0 on failure.
// The caller must have set compressedData and compressedSize.
int32_t cAudio_Sound::DecodeMemoryStream() {
    zzal::log::_prelog(4, "Decoding %s...\n", name.c_str());
    uint32_t id = 0;
    zzalGenBuffers(1, &id);
    LogCore("Generating buffer", "DecodeMemoryStream");
    DecodingBuffer* d = VorbisMemoryStream::DecodeStream(compressedData, compressedSize);
    if (d == nullptr) {
        // The id was generated before decoding, so a failed decode has to give it back.
        zzalDeleteBuffers(1, &id);
        LogCore("Deleting buffer", "DecodeMemoryStream");
        return 0;
    }
    zzalBufferData(id, d->GetFormat(), d->GetData(), static_cast<int32_t>(d->GetUsedSize()), d->GetSampleRate());
    // The comma runs the error check first; the zzalIsBuffer test after it alone decides the
    // branch.
    if (LogCore("Buffering data", "DecodeMemoryStream"), zzalIsBuffer(id) == 0) {
        zzal::free(d->data);
        delete d;
        return 0;
    }
    // Ownership of the samples is settled by looking at the buffer itself: if it now holds the
    // same pointer, the memory is its own and must not be freed here. The DecodingBuffer wrapper
    // is deleted either way.
    ALCcontext_struct* c = zzalcGetCurrentContext();
    ALbuffer* b = c != nullptr ? c->FindBuffer(id) : nullptr;
    // The buffer did not take the data (an unusable format): it is freed here.
    if (b == nullptr || b->data != d->data) zzal::free(d->data);
    delete d;
    return static_cast<int32_t>(id);
}

// Makes the asset playable from its audio image. Streamed sounds and those without an image need
// nothing here, so placeholders and entries with a zero offset pass through unchanged.
void cAudio_Sound::Prepare() {
    if (audioImage == nullptr || streamed != 0) return;
    if (decodeAtLoad != 0) {
        compressedData = ImageBytes();
        compressedSize = ImageLength();
        zzalBuffer = DecodeMemoryStream();
        if (zzalBuffer > 0) {
            // These samples were allocated by the decoder and belong to no data file, so the
            // buffer is flagged as needing its memory freed. The WAV buffer below points into the
            // image and gets no such flag.
            zzalBufferMarkNeedsFreed(static_cast<uint32_t>(zzalBuffer));
            LogCore("Flagging buffer", "Prepare");
        }
    } else if (compressed != 0) {
        // No buffer is made here; only the range of compressed bytes is noted, for decoding during
        // playback. The range lies inside the group's data and is valid only as long as that is.
        compressedData = ImageBytes();
        compressedSize = ImageLength();
    } else {
        const uint32_t id = alutCreateBufferFromFileImage(ImageBytes(), ImageLength());
        const int err = __CheckAL("Creating buffer from image", "Audio_Sound", "Prepare", __LINE__);
        if (err != 0 || id == 0) zzal::log::_prelog(2, "Error: Failed to create AL buffer from file image\n");
        else zzalBuffer = static_cast<int32_t>(id);
    }
}

// Walks the chunks of a RIFF/WAVE image until the first data chunk and returns a buffer for it, or
// 0 if anything does not fit. The image has to outlive the buffer, which uses its samples in
// place.
uint32_t alutCreateBufferFromFileImage(const uint8_t* image, uint32_t length) {
    if (image == nullptr || length < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return 0;
    // Chunks start after the 12-byte RIFF header. The position is 64 bits wide so that adding 8 to
    // it near the top of the 32-bit range cannot wrap past the length test.
    uint64_t at = 12;
    bool haveFmt = false;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    while (at + 8 <= length) {
        const uint8_t* c = image + at;
        const uint32_t size = ReadU32(c + 4);
        const uint64_t body = at + 8;
        // The loop condition ensures body <= length, so the subtraction cannot go below zero. A
        // chunk claiming more bytes than remain rejects the whole image.
        if (size > length - body) return 0;
        if (std::memcmp(c, "fmt ", 4) == 0) {
            // The fields read below end at byte 16 of the chunk body; a longer fmt chunk is
            // accepted and its extra bytes ignored.
            if (size < 16) return 0;
            const uint16_t tag = static_cast<uint16_t>(image[body] | image[body + 1] << 8);
            channels = static_cast<uint16_t>(image[body + 2] | image[body + 3] << 8);
            rate = ReadU32(image + body + 4);
            bits = static_cast<uint16_t>(image[body + 14] | image[body + 15] << 8);
            // Tag 1 is uncompressed PCM, the only encoding handled here.
            if (tag != 1) return 0;
            haveFmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            // The sample layout must be known first, so a data chunk ahead of fmt is refused.
            if (!haveFmt) return 0;
            int32_t format = 0;
            if (channels == 1 && bits == 8) format = 0x1100;
            else if (channels == 1 && bits == 16) format = 0x1101;
            else if (channels == 2 && bits == 8) format = 0x1102;
            else if (channels == 2 && bits == 16) format = 0x1103;
            else return 0;
            // Whole frames of the chunk (the buffer refuses a partial frame).
            const uint32_t frameBytes = channels * bits / 8u;
            // For 16-bit stereo a frame is 2 * 16 / 8 = 4 bytes, so a chunk of 1003 bytes yields
            // 1000. The format test above admits only 1 or 2 channels of 8 or 16 bits, which keeps
            // the divisor from being 0.
            const uint32_t usable = size - size % frameBytes;
            if (usable == 0 || usable > 0x7FFFFFFFu) return 0;
            uint32_t id = 0;
            zzalGenBuffers(1, &id);
            if (zzalGetError() != 0 || id == 0) return 0;
            zzalBufferData(id, format, image + body, static_cast<int32_t>(usable),
                           static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX)));
            if (zzalGetError() != 0) {
                zzalDeleteBuffers(1, &id);
                // Reads the error state once more so that an error from the deletion is not left
                // for a later caller to find.
                zzalGetError();
                return 0;
            }
            return id;
        }
        // RIFF chunks are padded to an even length. A 5-byte chunk whose body starts at 20 is
        // followed by the next header at 20 + 5 + 1 = 26.
        at = body + size + (size & 1u);
    }
    return 0;
}

// Builds an asset and puts it in the first empty slot of g_AudioAssets, or at the end; the slot
// becomes its id. Until release the unique_ptr owns it, so the error returns leave nothing behind.
zzal_result_t ZZAL_AudioCreate(const ZZAL_Asset* record, int32_t* outId) {
    if (record == nullptr || outId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    auto sound = std::make_unique<cAudio_Sound>();
    sound->LoadFromChunk(*record);
    size_t slot = g_AudioAssets.size();
    for (size_t i = 0; i < g_AudioAssets.size(); ++i)
        if (g_AudioAssets[i] == nullptr) {
            slot = i;
            break;
        }
    if (slot >= 100000) return zzal::error::Set(ZZAL_FAILED, "Audio index already contains asset data\n");
    if (slot < g_AudioAssets.size()) {
        // An empty slot whose name is still set counts as taken.
        if (slot < g_AudioAssetNames.size() && !g_AudioAssetNames[slot].empty())
            return zzal::error::Set(ZZAL_FAILED, "Audio index already contains asset data\n");
        g_AudioAssets[slot] = sound.get();
        if (g_AudioAssetNames.size() <= slot) g_AudioAssetNames.resize(slot + 1);
        g_AudioAssetNames[slot] = sound->name;
    } else {
        g_AudioAssets.push_back(sound.get());
        g_AudioAssetNames.resize(g_AudioAssets.size());
        g_AudioAssetNames[slot] = sound->name;
    }
    // emplace keeps an existing entry, so with duplicate names the lookup leads to the asset
    // created first.
    g_AudioAssetIndexByName.emplace(sound->name, static_cast<int32_t>(slot));
    // From here the raw pointer in g_AudioAssets owns the asset, and SoundAssets_Clear deletes it.
    cAudio_Sound* s = sound.release();
    // The group may not exist yet; ZZAL_GroupCreate then collects the asset later, so sounds and
    // groups can be created in either order.
    if (CAudioGroup* g = g_AudioGroups.GetGroup(s->group)) g->AddSound(s);
    *outId = static_cast<int32_t>(slot);
    return ZZAL_OK;
}

// Finds the asset by its group and its index within the group, not by asset id. A null entry is
// allowed and leaves the asset without audio.
zzal_result_t ZZAL_WADLoadAssetAudioData(int32_t group, int32_t index, const uint8_t* entry) {
    for (cAudio_Sound* s : g_AudioAssets) {
        if (s == nullptr || s->group != group || s->indexInGroup != index) continue;
        // The old buffer may point into the old image, so it goes before the image is replaced.
        s->FreeALBuffer();
        s->audioImage = entry;
        return ZZAL_OK;
    }
    return zzal::error::Set(ZZAL_NO_SUCH_ASSET,
                            "An audio asset from the given audio group with the given index could not be found\n");
}

// Selects by each asset's group number instead of the group's own list. Progress counts the sounds
// visited, including those for which Prepare had nothing to do.
void Audio_PrepareGroup(int32_t group) {
    CAudioGroup* g = g_AudioGroups.GetGroup(group);
    if (g == nullptr) return;
    int32_t n = 0;
    for (cAudio_Sound* s : g_AudioAssets)
        if (s != nullptr && s->group == group) {
            s->Prepare();
            g->progress.store(++n);
        }
}

// ---- groups ----

CAudioGroup::CAudioGroup(int32_t groupId, const char* groupName, const char* dataPath)
    : id(groupId), name(groupName != nullptr ? groupName : ""), path(dataPath != nullptr ? dataPath : "") {}

// The thread must end first, since it works on the group and its data. Buffers are freed before
// the data is queued because they may point into it; this requires the assets to be still alive.
// Without data, the buffers are left to the assets' own destructors.
CAudioGroup::~CAudioGroup() {
    thread.join();
    if (data != nullptr) {
        for (cAudio_Sound* s : sounds) s->FreeALBuffer();
        g_AudioGroups.PushUnloaded(data);
        data = nullptr;
    }
}

void CAudioGroup::AddSound(cAudio_Sound* sound) {
    if (sound == nullptr) return;
    // A sound joining a group that is already loading or loaded is prepared at once. One just made
    // by ZZAL_AudioCreate has no image yet, so for it this returns without effect.
    if (loadState == AGRP_LOADING || loadState == AGRP_LOADED) sound->Prepare();
    sounds.push_back(sound);
}

// Entering the loaded state also joins the thread and queues the id for PopLoadQueue. Setting the
// current state again does nothing, so one load gives one queue entry.
void CAudioGroup::SetLoadState(zzal_agrp_state_t state) {
    if (state == loadState) return;
    loadState = state;
    zzal::log::_prelog(5, "Audio group %d -> %s\n", id, StateName(state));
    if (state == AGRP_LOADED) {
        thread.join();
        g_AudioGroups.PushLoaded(id);
    }
}

void CAudioGroup::SetGain(double value, int32_t milliseconds) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(value >= 0.0)) value = 0.0;
    gain.Set(static_cast<float>(value), std::max(milliseconds, 0));
}

// Ids count up from 0 in creation order, and this is how the group numbers in sound records match
// the order of the group list.
CAudioGroup* CAudioGroupMan::CreateGroup(const char* name, const char* path) {
    const int32_t id = s_groupHandleSrc++;
    auto g = std::make_unique<CAudioGroup>(id, name, path);
    CAudioGroup* out = g.get();
    groups[id] = std::move(g);
    return out;
}

CAudioGroup* CAudioGroupMan::GetGroup(int32_t id) const {
    auto it = groups.find(id);
    return it != groups.end() ? it->second.get() : s_invalidGroup;
}

const char* CAudioGroupMan::GetGroupName(int32_t id) const {
    const CAudioGroup* g = GetGroup(id);
    return g != nullptr ? g->name.c_str() : s_undefinedGroupName;
}

const char* CAudioGroupMan::GetGroupPath(int32_t id) const {
    const CAudioGroup* g = GetGroup(id);
    return g != nullptr ? g->path.c_str() : s_undefinedGroupName;
}

namespace {
void PrepareThread(void* argument) {
    CAudioGroup* g = static_cast<CAudioGroup*>(argument);
    Audio_PrepareGroup(g->id);
    // The last access to the group on this thread. The release store pairs with the acquire load
    // in Update, so whoever sees 1 also sees the buffers made before it.
    g->prepared.store(1, std::memory_order_release);
}
}  // namespace

// Takes over the data only when it returns true; on false the caller still owns it. The group must
// be unloaded and have at least one sound, and the assets must already point at their entries, as
// the thread reads them right away.
bool CAudioGroupMan::LoadGroup(int32_t id, uint8_t* data) {
    CAudioGroup* g = GetGroup(id);
    if (g == nullptr || g->sounds.empty() || g->loadState != AGRP_UNLOADED) return false;
    g->SetLoadState(AGRP_LOADING);
    g->data = data;
    g->progress.store(0);
    // An earlier load left this at 1, which would make Update call the new load finished too soon;
    // it must be cleared before the thread starts.
    g->prepared.store(0);
    g->thread.join();
    g->thread.start(PrepareThread, g);
    return true;
}

// Only begins the unload. The voices are told to stop but may stay active while they fade, so
// Update frees the data once none is left. A group that is still loading is refused.
bool CAudioGroupMan::UnloadGroup(int32_t id) {
    CAudioGroup* g = GetGroup(id);
    if (g == nullptr || g->loadState != AGRP_LOADED) return false;
    g->SetLoadState(AGRP_UNLOADING);
    ZZAL_GroupStopAll(id);
    return true;
}

bool CAudioGroupMan::IsGroupLoaded(int32_t id) const {
    const CAudioGroup* g = GetGroup(id);
    return g != nullptr && g->loadState == AGRP_LOADED;
}

double CAudioGroupMan::GetLoadProgress(int32_t id) const {
    const CAudioGroup* g = GetGroup(id);
    if (g == nullptr) return 0.0;
    if (g->loadState == AGRP_LOADED) return 100.0;
    if (g->loadState == AGRP_LOADING) return 0.0;
    return 0.0;
}

// Advances the gain ramp of every group, then the load state of those other than group 0, whose
// state does not change here.
void CAudioGroupMan::Update() {
    for (auto& [id, g] : groups) {
        g->gain.Update();
        if (id == 0) continue;
        if (g->loadState == AGRP_LOADING && g->prepared.load(std::memory_order_acquire) != 0) {
            g->SetLoadState(AGRP_LOADED);
        } else if (g->loadState == AGRP_UNLOADING && Audio_AllGroupSoundsStopped(id)) {
            // No voice uses the buffers any more, and they may point into the data, so they go
            // before the data is handed to the unload queue.
            for (cAudio_Sound* s : g->sounds) s->FreeALBuffer();
            unloadQueue.push_back(g->data);
            g->data = nullptr;
            g->SetLoadState(AGRP_UNLOADED);
        }
    }
}

int32_t CAudioGroupMan::PopLoadQueue() {
    if (loadQueue.empty()) return -1;
    const int32_t id = loadQueue.front();
    loadQueue.pop_front();
    return id;
}

uint8_t* CAudioGroupMan::PopUnloadQueue() {
    if (unloadQueue.empty()) return nullptr;
    uint8_t* d = unloadQueue.front();
    unloadQueue.pop_front();
    return d;
}

// Destroying the groups pushes their data to unloadQueue, which is therefore not cleared here:
// Audio_FreeUnloadedGroupData still has to empty it.
void CAudioGroupMan::Clear() {
    for (auto& [id, g] : groups) g->thread.join();
    groups.clear();
    loadQueue.clear();
    s_groupHandleSrc = 0;
}

zzal_result_t ZZAL_GroupCreate(const char* name, const char* path, int32_t* outId) {
    if (outId == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    CAudioGroup* g = g_AudioGroups.CreateGroup(name, path);
    if (g == nullptr) return zzal::error::Set(ZZAL_FAILED, "Failed to create audio group\n");
    // Picks up the assets that were created before their group.
    for (cAudio_Sound* s : g_AudioAssets)
        if (s != nullptr && s->group == g->id) g->AddSound(s);
    *outId = g->id;
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupLoad(int32_t id, uint8_t* data) {
    // Group 0 is refused in both loading and unloading, since it has no data file of its own. On
    // failure the caller keeps the data.
    if (id == 0 || !g_AudioGroups.LoadGroup(id, data)) return zzal::error::Set(ZZAL_NOT_ALLOWED, "Failed to load audio group\n");
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupUnload(int32_t id) {
    if (id == 0 || !g_AudioGroups.UnloadGroup(id)) return zzal::error::Set(ZZAL_NOT_ALLOWED, "Failed to unload audio group\n");
    return ZZAL_OK;
}

namespace {
zzal_result_t NoGroup() { return zzal::error::Set(ZZAL_NO_SUCH_ASSET, "Index did not map to an existing audio group\n"); }
zzal_result_t Null() { return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n"); }
}  // namespace

zzal_result_t ZZAL_GroupGetLoadState(int32_t id, int32_t* out) {
    if (out == nullptr) return Null();
    CAudioGroup* g = g_AudioGroups.GetGroup(id);
    if (g == nullptr) return NoGroup();
    *out = g->loadState;
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupGetLoadProgress(int32_t id, double* out) {
    if (out == nullptr) return Null();
    *out = g_AudioGroups.GetLoadProgress(id);
    return ZZAL_OK;
}

// An unknown id is not an error here: the answer is the text "<undefined>". For a known group the
// pointer leads into the group's own string and ends with the group.
zzal_result_t ZZAL_GroupGetName(int32_t id, const char** out) {
    if (out == nullptr) return Null();
    *out = g_AudioGroups.GetGroupName(id);
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupGetPath(int32_t id, const char** out) {
    if (out == nullptr) return Null();
    *out = g_AudioGroups.GetGroupPath(id);
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupGetCount(int32_t* out) {
    if (out == nullptr) return Null();
    *out = static_cast<int32_t>(g_AudioGroups.Count());
    return ZZAL_OK;
}

// Returns ZZAL_NOTHING and leaves the output untouched when no load has finished since the last
// call.
zzal_result_t ZZAL_GroupPopLoadQueue(int32_t* out) {
    if (out == nullptr) return Null();
    const int32_t id = g_AudioGroups.PopLoadQueue();
    if (id < 0) return ZZAL_NOTHING;
    *out = id;
    return ZZAL_OK;
}

// The caller becomes the owner of the data and has to free it.
zzal_result_t ZZAL_GroupPopUnloadQueue(uint8_t** out) {
    if (out == nullptr) return Null();
    uint8_t* d = g_AudioGroups.PopUnloadQueue();
    if (d == nullptr) return ZZAL_NOTHING;
    *out = d;
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupSetGain(int32_t id, double gain, int32_t milliseconds) {
    CAudioGroup* g = g_AudioGroups.GetGroup(id);
    if (g == nullptr) return NoGroup();
    g->SetGain(gain, milliseconds);
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupGetGain(int32_t id, float* out) {
    if (out == nullptr) return Null();
    CAudioGroup* g = g_AudioGroups.GetGroup(id);
    if (g == nullptr) return NoGroup();
    *out = g->GetGain();
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupGetNumAssets(int32_t id, int32_t* out) {
    if (out == nullptr) return Null();
    CAudioGroup* g = g_AudioGroups.GetGroup(id);
    if (g == nullptr) return NoGroup();
    *out = static_cast<int32_t>(g->sounds.size());
    return ZZAL_OK;
}

// The array must have room for as many ids as ZZAL_GroupGetNumAssets reports, as no length is
// passed. An unknown group writes nothing and still returns ZZAL_OK.
zzal_result_t ZZAL_GroupGetAssetIds(int32_t id, int32_t* out) {
    if (out == nullptr) return Null();
    if (g_AudioGroups.GetGroup(id) == nullptr) return ZZAL_OK;
    int32_t n = 0;
    for (size_t i = 0; i < g_AudioAssets.size(); ++i)
        if (g_AudioAssets[i] != nullptr && g_AudioAssets[i]->group == id) out[n++] = static_cast<int32_t>(i);
    return ZZAL_OK;
}

zzal_result_t ZZAL_GroupStopAll(int32_t id) {
    for (CNoise* v : playingsounds) {
        if (v->active == 0) continue;
        cAudio_Sound* a = Audio_GetSound(v->asset);
        if (a != nullptr && a->group == id) Audio_StopSoundNoise(v, false);
    }
    return ZZAL_OK;
}

// Update polls this during an unload; a voice that is still fading counts as active and holds the
// unload back.
bool Audio_AllGroupSoundsStopped(int32_t id) {
    for (CNoise* v : playingsounds) {
        if (v->active == 0) continue;
        cAudio_Sound* a = Audio_GetSound(v->asset);
        if (a != nullptr && a->group == id) return false;
    }
    return true;
}

// ---- chunk readers ----

bool Audio_WADLoadAssets(const uint8_t* body, uint32_t size) {
    if (g_fNoAudio) return false;
    uint32_t count = 0;
    if (!ListFits(body, size, &count)) {
        GameFile_Fail("SOND: the list of sounds does not fit in the chunk");
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = ReadU32(body + 4 + 4 * i);
        ZZAL_Asset a;
        // Declared outside the branch because a.filePath points into it until ZZAL_AudioCreate has
        // copied the text.
        std::string path;
        // A zero offset still creates an asset, a placeholder in no group, so that it takes up an
        // id.
        if (off == 0) {
            a.name = "unused";
            a.kind = 104;
            a.gain = 1.0f;
            a.group = -1;
            a.index = -1;
            a.duration = -1.0f;
        } else {
            // The last field read is the 4-byte duration at 36, which makes the record 40 bytes
            // long.
            if (!WadRangeValid(off, 40)) {
                GameFile_Fail("SOND: sound %u lies outside the game data", i);
                continue;
            }
            const uint8_t* r = g_pWADBaseAddress + off;
            const uint32_t nameOffset = ReadU32(r);
            a.name = nameOffset == 0 ? "" : WadString(nameOffset);
            if (a.name == nullptr) {
                GameFile_Fail("SOND: the name of sound %u lies outside the game data", i);
                continue;
            }
            a.kind = ReadS32(r + 4);
            a.gain = ReadF32(r + 20);
            a.group = ReadS32(r + 28);
            a.index = ReadS32(r + 32);
            a.duration = ReadF32(r + 36);
            if (a.kind == 100) {
                const char* file = WadString(ReadU32(r + 12));
                if (file == nullptr) {
                    GameFile_Fail("SOND: the file name of sound %u lies outside the game data", i);
                    continue;
                }
                char buffer[1024] = {};
                LoadSave::_GetBundleFileName(buffer, sizeof buffer, file);
                path = buffer;
                a.filePath = path.c_str();
            }
        }
        int32_t id = -1;
        if (ZZAL_AudioCreate(&a, &id) != ZZAL_OK) zzal::log::_prelog(2, "Error: %s", ZZAL_GetErrorMsg());
    }
    return true;
}

bool Audio_WADLoadGroups(const uint8_t* body, uint32_t size) {
    if (g_fNoAudio) return false;
    uint32_t count = 0;
    if (!ListFits(body, size, &count)) {
        GameFile_Fail("AGRP: the list of audio groups does not fit in the chunk");
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = ReadU32(body + 4 + 4 * i);
        const char* name = "unused";
        const char* file = "unused.dat";
        if (off != 0) {
            if (!WadRangeValid(off, 8)) {
                GameFile_Fail("AGRP: audio group %u lies outside the game data", i);
                // The ids of the groups after it keep their places.
                name = "unused";
                file = "unused.dat";
            } else {
                // A record is two words, the offsets of the name and of the file path. An offset
                // of 0 means an empty text.
                const uint32_t n = ReadU32(g_pWADBaseAddress + off), f = ReadU32(g_pWADBaseAddress + off + 4);
                name = n == 0 ? "" : WadString(n);
                file = f == 0 ? "" : WadString(f);
                if (name == nullptr || file == nullptr) {
                    GameFile_Fail("AGRP: a text of audio group %u lies outside the game data", i);
                    name = name != nullptr ? name : "";
                    file = file != nullptr ? file : "";
                }
            }
        }
        int32_t id = -1;
        if (ZZAL_GroupCreate(name, file, &id) != ZZAL_OK) zzal::log::_prelog(2, "Error: %s", ZZAL_GetErrorMsg());
    }
    return true;
}

// Entry i belongs to the asset with index i in the group, and a zero offset clears that asset's
// audio. The bounds test subtracts instead of adding so that it cannot wrap: in a 100-byte file an
// entry at 90 leaves 10 bytes, so its length word may say at most 6. A bad entry is skipped and
// makes the result false, but the rest are still handed out.
bool Audio_WADLoadAudioDataForGroup(const uint8_t* body, uint32_t size, const uint8_t* base, size_t baseLength,
                                    int32_t group) {
    if (g_fNoAudio) return false;
    uint32_t count = 0;
    if (!ListFits(body, size, &count)) {
        zzal::log::_prelog(2, "Error: the list of audio data of group %d does not fit in its chunk\n", group);
        return false;
    }
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = ReadU32(body + 4 + 4 * i);
        const uint8_t* entry = nullptr;
        if (off != 0) {
            // The length word and the bytes it counts must lie inside the file.
            if (off > baseLength || baseLength - off < 4 || ReadU32(base + off) > baseLength - off - 4) {
                zzal::log::_prelog(2, "Error: audio data %u of group %d lies outside its file\n", i, group);
                ok = false;
                continue;
            }
            entry = base + off;
        }
        if (ZZAL_WADLoadAssetAudioData(group, static_cast<int32_t>(i), entry) != ZZAL_OK)
            zzal::log::_prelog(2, "Error: %s", ZZAL_GetErrorMsg());
    }
    return ok;
}

bool Audio_LoadGroupData(int32_t group, uint8_t* data, size_t length) {
    const uint32_t tag = length >= 12 ? ReadU32(data + 8) : 0;
    const uint32_t size = length >= 16 ? ReadU32(data + 12) : 0;
    // The chunk tag sits at 8, its size at 12 and its body at 16, and the body needs at least its
    // 4-byte count, hence 20. Testing the length first keeps the tag read and length - 16 within
    // bounds; a 116-byte file allows a size of up to 100.
    if (length < 20 || std::memcmp(data + 8, "AUDO", 4) != 0 || size == 0 || size > length - 16) {
        zzal::log::_prelog(2, "Format error loading %s, id=%08x, size=%08x\n", g_AudioGroups.GetGroupPath(group), tag,
                           size);
        MemoryManager::Free(data);
        return false;
    }
    // Has to come before ZZAL_GroupLoad, whose thread prepares the assets from these entries.
    // Entries that do not fit do not stop the group from loading with the others.
    Audio_WADLoadAudioDataForGroup(data + 16, size, data, length, group);
    if (ZZAL_GroupLoad(group, data) != ZZAL_OK) {
        zzal::log::_prelog(2, "Error: %s", ZZAL_GetErrorMsg());
        // The entries handed out point into the data: forget them before freeing it.
        for (cAudio_Sound* s : g_AudioAssets)
            if (s != nullptr && s->group == group && s->audioImage >= data && s->audioImage < data + length) {
                // The buffer may use the image, so it is freed before the pointer is dropped.
                s->FreeALBuffer();
                s->audioImage = nullptr;
            }
        MemoryManager::Free(data);
        return false;
    }
    return true;
}

bool Audio_LoadGroupFile(int32_t group) {
    const char* path = g_AudioGroups.GetGroupPath(group);
    size_t length = 0;
    uint8_t* data = LoadSave::ReadBundleFile(path, &length);
    if (data == nullptr) {
        zzal::log::_prelog(2, "Failed to load %s\n", path);
        return false;
    }
    // Ownership of the file data passes on here; it is either kept by the group or freed on
    // failure.
    return Audio_LoadGroupData(group, data, length);
}

void Audio_FreeUnloadedGroupData() {
    while (uint8_t* d = g_AudioGroups.PopUnloadQueue()) MemoryManager::Free(d);
}

// The order matters: groups go first because their destructors still touch the assets, and the
// queued data goes last because the assets and their buffers may point into it.
void SoundAssets_Clear() {
    g_AudioGroups.Clear();
    for (cAudio_Sound* s : g_AudioAssets) delete s;
    g_AudioAssets.clear();
    g_AudioAssetNames.clear();
    g_AudioAssetIndexByName.clear();
    Audio_FreeUnloadedGroupData();
}
