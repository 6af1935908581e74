/*
 * Queues buffer saves and loads as requests that do their file work later in Process. Each file
 * becomes an SAsyncBuffer entry; entries either go straight into a request or collect in a global
 * pending list until BufferAsyncGroupEnd hands the list to KickAsyncBuffer. From then on the
 * request owns its entries and frees them in its destructor. A save copies its bytes when queued,
 * while a load holds the target buffer's use count, which the completion, a refusal or the
 * shutdown lowers again.
 */
#include "io/buffer_async.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"

#include <cstring>
#include <string>

// Heads of the pending lists, newest entry first. They own their entries until KickAsyncBuffer
// passes the chain to a request. BufferSaveAsync and BufferLoadAsync refuse a grouped entry while
// a list of another kind has content.
SAsyncBuffer* g_pAsyncSaveBuffers = nullptr;
SAsyncBuffer* g_pAsyncLoadBuffers = nullptr;
SAsyncBuffer* g_pAsyncDeleteBuffers = nullptr;
// Name of the open group, an owned copy. Null means that no group is open; an empty name is still
// an open group, so test the pointer and not the text.
char* g_pAsyncGroup = nullptr;
AsyncSaveSettings g_AsyncSaveSettings;

namespace {

// The next pointer is read before the delete, because the entry is gone afterwards. Use counts are
// not touched here, so for loads ReleaseLoads must walk the chain first.
void FreeEntries(SAsyncBuffer* e) {
    while (e != nullptr) {
        SAsyncBuffer* next = e->pNext;
        ZZStrFree(e->pFilename);
        MemoryManager::Free(e->pData);
        delete e;
        e = next;
    }
}

// Lowers the in-use counts that loads raised.
void ReleaseLoads(SAsyncBuffer* e) {
    for (; e != nullptr; e = e->pNext) ReleaseBufferUse(e->buffer);
}

// Copies the entry's bytes in when found under the path.
bool LoadInto(const SAsyncBuffer& e, const std::string& path) {
    size_t length = 0;
    uint8_t* bytes = nullptr;
    // A file in the save area wins over a bundle file of the same path; the bundle is tried only
    // when the save area has none.
    if (LoadSave::SaveFileExists(path.c_str()))
        bytes = LoadSave::ReadSaveFile(path.c_str(), &length);
    else
        bytes = LoadSave::ReadBundleFile(path.c_str(), &length);
    if (bytes == nullptr) return false;
    // The result tells whether the file was read, not whether the buffer took the bytes: a handle
    // that no longer names a buffer still counts as success.
    if (IBuffer* b = GetIBuffer(e.buffer))
        IBuffer::CopyMemoryToBuffer(b, bytes, static_cast<int64_t>(length), 0, e.size, e.offset, true, false, false);
    MemoryManager::Free(bytes);
    return true;
}

// A null file name becomes an empty string, so pFilename can be turned into a std::string in
// Process. The bytes and the link to the next entry are left for the caller to fill in.
SAsyncBuffer* MakeEntry(int handle, const char* file, int size, int offset, int64_t value) {
    auto* e = new SAsyncBuffer;
    e->buffer = handle;
    e->pFilename = ZZStrDup(file != nullptr ? file : "");
    e->size = size;
    e->offset = offset;
    e->value = value;
    return e;
}

int MakeRequest(bool isSave, SAsyncBuffer* entries, const char* groupName, bool isGroup, PFN_HttpProcess completion,
                void* user) {
    // Held until the last field is set, so that code taking the same mutex cannot meet a request
    // without its entries or group name.
    MutexGuard http(HttpMutex());
    auto* r = new ASYNC_SAVE_LOAD_REQ_CONTEXT(completion != nullptr ? completion : AsyncSaveLoadCreateUpdateMap, user);
    r->m_pEntries = entries;
    // The request keeps its own copy, which lets BufferAsyncGroupEnd free the group name right
    // after the kick.
    r->m_pGroupName = ZZStrDup(groupName != nullptr ? groupName : "");
    r->m_bIsSave = isSave;
    r->m_bIsGroup = isGroup;
    // Without a group name files are addressed by their bare names. This also covers a group
    // opened with an empty name.
    r->m_bNoFolder = groupName == nullptr || groupName[0] == '\0';
    return r->m_ID;
}

bool BadHandle(int handle) {
    if (GetIBuffer(handle) != nullptr) return false;
    ZZError("Illegal Buffer Index %d", handle);
    return true;
}

}  // namespace

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(PFN_HttpProcess completion, void* user)
    : HTTP_REQ_CONTEXT(nullptr, 0, completion, nullptr, user, false), m_pUser(user) {
    // Process takes over as the poll function, and its downcast is valid because this constructor
    // installs it on its own type.
    m_pPoll = &ASYNC_SAVE_LOAD_REQ_CONTEXT::Process;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    // Frees the entries but leaves the use counts alone. For a load they must have been lowered by
    // the completion before the request is destroyed.
    FreeEntries(m_pEntries);
    m_pEntries = nullptr;
    ZZStrFree(m_pGroupName);
    m_pGroupName = nullptr;
}

void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* record) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    // A finished request must not write or load its files a second time.
    if (r->m_Status == HTTP_STATUS_COMPLETE) return;
    const std::string group = r->m_pGroupName != nullptr ? r->m_pGroupName : "";
    // One failed file sets the status to 0 but does not stop the loop, so the remaining files are
    // still handled.
    for (SAsyncBuffer* e = r->m_pEntries; e != nullptr; e = e->pNext) {
        const std::string file = e->pFilename;
        if (r->m_bIsSave) {
            const std::string path = r->m_bNoFolder ? file : group + "/" + file;
            // An entry of size 0 has no data block and is written as an empty file.
            if (!LoadSave::WriteFile(path.c_str(), e->pData, static_cast<size_t>(e->size > 0 ? e->size : 0)))
                r->m_FileStatus = 0;
            continue;
        }
        if (e->done) continue;
        const std::string path = (group.empty() || r->m_bNoFolder) ? file : group + "/" + file;
        // With group "default" and file "a.dat" the load tries "default/a.dat" first, then plain
        // "a.dat", each in the save area or else the bundle. When both paths are equal the second
        // try is skipped, as it would repeat the first.
        if (!LoadInto(*e, path) && (path == file || !LoadInto(*e, file))) r->m_FileStatus = 0;
    }
    r->m_Status = HTTP_STATUS_COMPLETE;
}

int KickAsyncBuffer(bool isSave, SAsyncBuffer* entries, const char* groupName, bool isGroup, bool /*flag*/,
                    PFN_HttpProcess completion, void* user, bool clearPending, bool /*flag2*/) {
    // The globals are cleared before anything can fail. The chain now lives only in the entries
    // argument, so the refusal below can free it without leaving a global pointing at freed
    // entries.
    if (clearPending) {
        g_pAsyncSaveBuffers = nullptr;
        g_pAsyncLoadBuffers = nullptr;
        g_pAsyncDeleteBuffers = nullptr;
    }
    // Only loads of two or more files are checked; a single load may come from the bundle.
    if (!isSave && entries != nullptr && entries->pNext != nullptr) {
        int count = 0;
        int inBundle = 0;
        for (SAsyncBuffer* e = entries; e != nullptr; e = e->pNext) {
            ++count;
            // inBundle is a flag, not a tally: after the first hit the loop only goes on counting
            // entries. One bundle file is enough to refuse the whole request.
            if (inBundle != 0) continue;
            dbg_csol->Output("LOAD: checking file %s\n", e->pFilename);
            if (LoadSave::BundleFileExists(e->pFilename)) inBundle = 1;
        }
        dbg_csol->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle);
        if (inBundle != 0) {
            // The refused entries give back the buffers they held.
            ReleaseLoads(entries);
            FreeEntries(entries);
            ZZErrorC("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    return MakeRequest(isSave, entries, groupName, isGroup, completion, user);
}

int BufferSaveAsync(int handle, const char* file, int offset, int size, PFN_HttpProcess completion, int64_t value,
                    void* user, bool useGroup, const char* groupName, bool flag) {
    if (useGroup && (g_pAsyncLoadBuffers != nullptr || g_pAsyncDeleteBuffers != nullptr)) {
        ZZErrorC("mixing async save and loads in the same group");
        return -1;
    }
    if (BadHandle(handle)) return -1;
    IBuffer* b = GetIBuffer(handle);
    const int64_t used = b->m_UsedSize;
    // Clamps the region to the used bytes, in 64 bits so that the sum cannot overflow. With 100
    // bytes used, offset 90 and size 20 give start 90 and length 10; a negative size takes
    // everything from the start onwards.
    int64_t start = offset > 0 ? offset : 0;
    if (start > used) start = used;
    const int64_t length = (size < 0 || start + size > used) ? used - start : size;
    SAsyncBuffer* e = MakeEntry(handle, file, static_cast<int32_t>(length), static_cast<int32_t>(start), value);
    if (length > 0) {
        e->pData = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false));
        // The copy lets the script change or delete the buffer before the file is written, which
        // is why a save takes no hold on it.
        std::memcpy(e->pData, b->m_pData + start, static_cast<size_t>(length));
    }
    if (!useGroup) return MakeRequest(true, e, groupName, false, completion, user);
    e->pNext = g_pAsyncSaveBuffers;
    g_pAsyncSaveBuffers = e;
    // While a group is open the entry just waits, and the id comes later from BufferAsyncGroupEnd.
    // With no group open the list is sent at once, under the folder "default" unless a name was
    // given.
    if (g_pAsyncGroup != nullptr) return -1;
    return KickAsyncBuffer(true, g_pAsyncSaveBuffers, groupName != nullptr ? groupName : "default", false, flag,
                           completion, user, true);
}

int BufferLoadAsync(int handle, const char* file, int offset, int size, PFN_HttpProcess completion, int64_t value,
                    void* user, bool useGroup, const char* groupName, bool flag) {
    if (useGroup && (g_pAsyncSaveBuffers != nullptr || g_pAsyncDeleteBuffers != nullptr)) {
        ZZErrorC("mixing async save and loads in the same group");
        return -1;
    }
    if (BadHandle(handle)) return -1;
    // The load writes into the buffer later, so the buffer must stay until then. Taken only after
    // the handle check, so the early refusals have nothing to give back.
    HoldBufferUse(handle);
    SAsyncBuffer* e = MakeEntry(handle, file, size, offset, value);
    // Passes false for clearPending, so a load outside the group leaves the lists of an open group
    // untouched.
    if (!useGroup) return KickAsyncBuffer(false, e, groupName, false, flag, completion, user, false);
    e->pNext = g_pAsyncLoadBuffers;
    g_pAsyncLoadBuffers = e;
    if (g_pAsyncGroup != nullptr) return -1;
    return KickAsyncBuffer(false, g_pAsyncLoadBuffers, groupName != nullptr ? groupName : "default", false, flag,
                           completion, user, true);
}

bool IsInBufferGroupOperation() { return g_pAsyncGroup != nullptr; }

int32_t AsyncSaveLoadCreateUpdateMap(HTTP_REQ_CONTEXT* record, void* /*user*/, int32_t* mapOut) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    // Gives back the holds of BufferLoadAsync, so it has to run once per request. A caller that
    // supplies its own completion for a load takes over this duty.
    if (!r->m_bIsSave) ReleaseLoads(r->m_pEntries);
    *mapOut = CreateDsMap(3, "id", static_cast<double>(r->m_ID), nullptr, "status", static_cast<double>(r->m_FileStatus),
                          nullptr, "error", static_cast<double>(r->m_Error), nullptr);
    return kEventSaveLoad;
}

void BufferAsyncGroupBegin(const char* name) {
    if (g_pAsyncGroup != nullptr) {
        ZZErrorC("only one buffer group at a time");
        return;
    }
    if (name == nullptr) name = "";
    // The name becomes the folder part of each path in Process, so separators are refused.
    if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
        ZZErrorC("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_pAsyncGroup = ZZStrDup(name);
}

int BufferAsyncGroupEnd() {
    if (g_pAsyncGroup == nullptr) {
        ZZErrorC("no matching buffer_group_begin");
        return -1;
    }
    int id;
    if (g_pAsyncLoadBuffers != nullptr)
        id = KickAsyncBuffer(false, g_pAsyncLoadBuffers, g_pAsyncGroup, true, false, nullptr, nullptr, true);
    else if (g_pAsyncSaveBuffers != nullptr)
        id = KickAsyncBuffer(true, g_pAsyncSaveBuffers, g_pAsyncGroup, true, false, nullptr, nullptr, true);
    else if (g_pAsyncDeleteBuffers != nullptr)
        id = KickAsyncBuffer(false, g_pAsyncDeleteBuffers, g_pAsyncGroup, true, false, nullptr, nullptr, true);
    else {
        ZZErrorC("no content in group to save");
        return -1;
    }
    // Only the account index falls back to its default after each group; the other settings carry
    // over to the next one. This and the closing of the group also happen when the kick was
    // refused with -1.
    g_AsyncSaveSettings.accountId = -1;
    ZZStrFree(g_pAsyncGroup);
    g_pAsyncGroup = nullptr;
    return id;
}

// Stores one setting and returns 1 for the texts and the dialog switch, 0 for the rest and for
// unknown names. The comma expressions assign first and then yield that result. The value is
// converted only in the branch that matches.
int BufferAsyncGroupOption(const char* option, RValue* value) {
    if (option == nullptr) return 0;
    AsyncSaveSettings& s = g_AsyncSaveSettings;
    const std::string o = option;
    auto text = [&] { return std::string(ZZGetString(value, 0)); };
    if (o == "subtitle") return s.subTitle = text(), 1;
    if (o == "ps4_titleid") return s.ps4TitleId = text(), 1;
    if (o == "ps4_fingerprint") return s.ps4Fingerprint = text(), 1;
    if (o == "ps5_titleid") return s.ps5TitleId = text(), 1;
    if (o == "ps5_fingerprint") return s.ps5Fingerprint = text(), 1;
    if (o == "slottitle") return s.slotTitle = text(), 1;
    if (o == "showdialog") return s.showDialogs = ZZGetBool(value, 0), 1;
    // Inserted at the front, which keeps the list newest first.
    if (o == "temprloc") return s.whitelist.insert(s.whitelist.begin(), text()), 0;
    if (o == "savepadindex") return s.padIndex = ZZGetInt32(value, 0), 0;
    if (o == "saveslotsize") return s.slotSize = ZZGetInt32(value, 0), 0;
    if (o == "vita_outofspace_msg") return s.outOfSpaceMessage = ZZGetInt32(value, 0), 0;
    if (o == "accountindex") return s.accountId = ZZGetInt32(value, 0), 0;
    if (o == "ps_create_backup") return s.createBackup = ZZGetInt32(value, 0), 0;
    if (o == "ps5_nospace_dialog") return s.noSpaceDialog = ZZGetInt32(value, 0) != 0, 0;
    if (o == "ps5_retrysavewhennospace") return s.retryWhenNoSpace = ZZGetInt32(value, 0) != 0, 0;
    dbg_csol->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    return 0;
}

void FINALIZE_BufferAsync() {
    // The counts must be lowered while the entries still exist. Requests already kicked own their
    // entries and are not reached from here.
    ReleaseLoads(g_pAsyncLoadBuffers);
    FreeEntries(g_pAsyncLoadBuffers);
    FreeEntries(g_pAsyncSaveBuffers);
    FreeEntries(g_pAsyncDeleteBuffers);
    g_pAsyncLoadBuffers = g_pAsyncSaveBuffers = g_pAsyncDeleteBuffers = nullptr;
    ZZStrFree(g_pAsyncGroup);
    g_pAsyncGroup = nullptr;
    g_AsyncSaveSettings = AsyncSaveSettings{};
}
