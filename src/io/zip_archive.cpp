/*
 * Turns a list of files into one zip through a chain of asynchronous steps. ZipSave gives the
 * entries buffers and queues a load for each; ZipSaveLoadCallback counts the loads down, and the
 * last one queues ZipCompressJob, which builds the archive in memory and starts an asynchronous
 * file save. Success and failure both go through EndSave, whose record clears m_bSaving and lets
 * go of the object. The steps pass the object on as a raw pointer, so it stays registered with
 * AddGlobalObject from the start until that record is processed.
 */
#include "io/zip_archive.h"

#include "core/console.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/unzip.h"

#include <zip.h>

namespace {

// Resets the handle to -1 whatever the call reports, so a second call on the same handle does
// nothing.
void DeleteBuffer(int32_t& handle) {
    if (handle < 0) return;
    int32_t inUse = 0;
    DeleteIBufferIfFree(handle, &inUse);
    handle = -1;
}

// The save's end, delivered on the main thread in the asynchronous phase
// whichever thread ends the save: the event, then the object is released.
struct ZipSaveEnd {
    ZipFileObject* zip;
    int32_t status;
};

int32_t ZipSaveEndProcess(HTTP_REQ_CONTEXT* /*record*/, void* user, int32_t* mapOut) {
    auto* end = static_cast<ZipSaveEnd*>(user);
    *mapOut = CreateDsMap(2, "id", static_cast<double>(end->zip->m_RequestID), nullptr, "status",
                          static_cast<double>(end->status), nullptr);
    // The map above has already read the request id. RemoveGlobalObject comes last because nothing
    // here may touch the zip once it is no longer held.
    end->zip->m_bSaving.store(false, std::memory_order_release);
    RemoveGlobalObject(end->zip);
    return kEventSaveLoad;
}

// The record owns the ZipSaveEnd that EndSave allocated; it is freed here, not in the process
// step.
void ZipSaveEndCleanup(HTTP_REQ_CONTEXT* record) {
    delete static_cast<ZipSaveEnd*>(record->m_pUserData);
    record->m_pUserData = nullptr;
}

void EndSave(ZipFileObject* zip, int32_t status) {
    // The record is created and marked complete under one hold of the mutex, so code that takes
    // the same mutex never meets it half set up.
    MutexGuard http(HttpMutex());
    auto* record =
        new HTTP_REQ_CONTEXT(nullptr, 0, ZipSaveEndProcess, ZipSaveEndCleanup, new ZipSaveEnd{zip, status}, true);
    record->m_Status = HTTP_STATUS_COMPLETE;
}

int32_t ZipCompressBuffSaveCallback(HTTP_REQ_CONTEXT* record, void* user, int32_t* /*mapOut*/) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    auto* zip = static_cast<ZipFileObject*>(user);
    bool failed = r->m_FileStatus < 1;
    if (failed) dbg_csol->Output("Couldn't write file: %s\n", zip->m_OutputPath.c_str());
    // The archive buffer is looked up again because it may have been deleted while the file was
    // being written. That counts as a failed save even when the file itself was written.
    if (GetIBuffer(zip->m_ArchiveBuffer) == nullptr) {
        dbg_csol->Output(failed ? "Couldn't write file: %s - buffer %d no longer exists\n"
                                : "File %s written, but buffer %d no longer exists\n",
                         zip->m_OutputPath.c_str(), zip->m_ArchiveBuffer);
        failed = true;
    } else {
        // Gives back the use that ZipSave took with HoldBufferUse.
        ReleaseBufferUse(zip->m_ArchiveBuffer);
    }
    EndSave(zip, failed ? -1 : zip->m_Status.load());
    return -1;
}

// Writes the archive of the entries' buffers into the archive buffer.
bool BuildArchive(ZipFileObject* zip) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (target == nullptr) return false;
    zip_error_init(&error);
    // A successful open hands target over to the archive; after a failed open it still belongs to
    // this function and must be freed here.
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(target);
        dbg_csol->Output("Couldn't start creation of zip: %s\n", zip->m_OutputPath.c_str());
        return false;
    }
    // zip_close drops the archive's reference to the source. This extra one keeps the finished
    // bytes readable afterwards, and each path below gives it back with zip_source_free.
    zip_source_keep(target);
    for (const ZipFileEntry& e : zip->m_Entries) {
        IBuffer* b = GetIBuffer(e.buffer);
        if (b == nullptr) continue;
        // With the last argument 0 libzip neither copies nor frees the bytes. It reads them during
        // zip_close, so the entry buffers must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(archive, b->m_pData, static_cast<zip_uint64_t>(b->m_UsedSize), 0);
        if (s == nullptr) continue;
        // A successful add takes over the source, so it is freed only on failure. With the
        // overwrite flag, two entries of the same destination leave one file in the archive, the
        // later one.
        if (zip_file_add(archive, e.destination.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(s);
    }
    // A failed zip_close leaves the archive open, so zip_discard has to release it before the kept
    // reference goes.
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        zip_source_free(target);
        dbg_csol->Output("Couldn't finish creation of zip: %s\n", zip->m_OutputPath.c_str());
        return false;
    }
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    IBuffer* out = GetIBuffer(zip->m_ArchiveBuffer);
    if (out != nullptr && zip_source_stat(target, &st) == 0 && zip_source_open(target) == 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
        const zip_int64_t n = bytes.empty() ? 0 : zip_source_read(target, bytes.data(), bytes.size());
        zip_source_close(target);
        // A short read or a read error (-1) differs from the expected size and fails the build, so
        // a truncated archive is not passed on to the file save.
        ok = n == static_cast<zip_int64_t>(bytes.size()) &&
             out->WriteArray(eBuffer_U8, bytes.data(), static_cast<int>(bytes.size())) == 0;
    }
    zip_source_free(target);
    if (!ok) dbg_csol->Output("Couldn't save buffers for zip: %s\n", zip->m_OutputPath.c_str());
    return ok;
}

void ZipCompressJob(int64_t argument) {
    auto* zip = reinterpret_cast<ZipFileObject*>(argument);
    if (!BuildArchive(zip)) zip->m_Status.store(-1);
    // The entry buffers are released only after BuildArchive returns, since libzip reads straight
    // from their memory.
    for (const ZipFileEntry& e : zip->m_Entries)
        if (e.buffer >= 0) ReleaseBufferUse(e.buffer);
    if (zip->m_Status.load() != 0) {
        ReleaseBufferUse(zip->m_ArchiveBuffer);
        EndSave(zip, -1);
        return;
    }
    // Once the save has started, its callback releases the archive buffer and ends the save. When
    // it can't start, both are done here instead.
    if (BufferSaveAsync(zip->m_ArchiveBuffer, zip->m_OutputPath.c_str(), 0, -1, ZipCompressBuffSaveCallback, 0, zip,
                        false, "") < 0) {
        dbg_csol->Output("Unable to start job to write zip file %s\n", zip->m_OutputPath.c_str());
        ReleaseBufferUse(zip->m_ArchiveBuffer);
        EndSave(zip, -1);
    }
}

// Runs once for each finished load. A failure is stored before the countdown, so the callback that
// finishes last sees the failures of all the others, and one bad file stops the whole archive.
int32_t ZipSaveLoadCallback(HTTP_REQ_CONTEXT* record, void* user, int32_t* /*mapOut*/) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    auto* zip = static_cast<ZipFileObject*>(user);
    if (r->m_pEntries == nullptr) {
        dbg_csol->Output("Couldn't load file <unknown> to add to zip\n");
        zip->m_Status.store(-1);
    } else if (r->m_FileStatus < 1) {
        dbg_csol->Output("Couldn't load file: %s to add to zip: %s\n", r->m_pEntries->pFilename,
                         zip->m_OutputPath.c_str());
        zip->m_Status.store(-1);
    } else if (GetIBuffer(r->m_pEntries->buffer) == nullptr) {
        dbg_csol->Output("Couldn't load file: %s, as buffer %d no longer exists\n", r->m_pEntries->pFilename,
                         r->m_pEntries->buffer);
        zip->m_Status.store(-1);
    }
    // fetch_sub returns the value before the subtraction: with three loads the callbacks get 3, 2
    // and 1, and only the one that gets 1 goes on.
    if (zip->m_Pending.fetch_sub(1) != 1) return -1;
    // Once queued, the job takes over the releases and the end of the save. The lines below run
    // when a load failed or the job could not be queued.
    if (zip->m_Status.load() == 0 && QueueIoJob(ZipCompressJob, reinterpret_cast<int64_t>(zip), false)) return -1;
    for (const ZipFileEntry& e : zip->m_Entries)
        if (e.buffer >= 0) ReleaseBufferUse(e.buffer);
    ReleaseBufferUse(zip->m_ArchiveBuffer);
    EndSave(zip, -1);
    return -1;
}

}  // namespace

ZipFileObject::ZipFileObject(int level) : ZZObjectBase(0, VALUE_UNSET), m_Level(level) {
    m_kind = OBJECT_KIND_ZIPFILE;
}

ZipFileObject::~ZipFileObject() {
    for (ZipFileEntry& e : m_Entries) DeleteBuffer(e.buffer);
    DeleteBuffer(m_ArchiveBuffer);
}

// The object deletes itself, so it must come from new and must not be used after this call.
void ZipFileObject::Free(bool flag) {
    ZZObjectBase::Free(flag);
    delete this;
}

void ZipFileObject::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::ThreadFree(flag, context);
    delete this;
}

int ZipSave(ZipFileObject* zip, const char* outputPath) {
    // Holds the object for the whole save, because the queued loads and jobs keep only a raw
    // pointer to it.
    AddGlobalObject(zip);
    zip->m_OutputPath = outputPath != nullptr ? outputPath : "";
    zip->m_bSaving.store(true, std::memory_order_release);
    zip->m_Status.store(0);
    zip->m_RequestID = -1;
    // A later save takes fresh buffers; the earlier ones go.
    DeleteBuffer(zip->m_ArchiveBuffer);
    for (ZipFileEntry& e : zip->m_Entries) DeleteBuffer(e.buffer);
    zip->m_ArchiveBuffer = CreateBuffer(0, eBuffer_Format_Grow, 1);
    HoldBufferUse(zip->m_ArchiveBuffer);
    // Set to the full count before the first load is queued. Counting up in the loop would let an
    // early callback reach zero while later entries still wait.
    zip->m_Pending.store(static_cast<int32_t>(zip->m_Entries.size()));
    int queued = 0;
    for (ZipFileEntry& e : zip->m_Entries) {
        e.buffer = CreateBuffer(0, eBuffer_Format_Grow, 1);
        const int id = BufferLoadAsync(e.buffer, e.source.c_str(), 0, -1, ZipSaveLoadCallback,
                                       reinterpret_cast<int64_t>(zip), zip, false, "");
        if (id < 0) {
            zip->m_Pending.fetch_sub(1);
            DeleteBuffer(e.buffer);
            continue;
        }
        // The first load that was queued gives its id to the whole save; the final event reports
        // the same id.
        if (queued++ == 0) zip->m_RequestID = id;
    }
    if (queued > 0) return zip->m_RequestID;
    // Reached when no load was queued, also for an empty entry list. No callback will follow, so
    // the flag, the buffer use and the hold on the object are undone here.
    zip->m_bSaving.store(false, std::memory_order_release);
    ReleaseBufferUse(zip->m_ArchiveBuffer);
    RemoveGlobalObject(zip);
    return -1;
}
