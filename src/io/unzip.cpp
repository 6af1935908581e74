/*
 * Unpacks zip archives held in memory buffers and writes their entries below a destination folder
 * of the save area. Command_Unzip does so in one loop on the calling thread. Command_Unzip_Async
 * hands one SUnzipJob along a chain: load callback, decompression job, one save per entry, and a
 * save callback that counts down m_Pending. The step that brings the count to zero, or an earlier
 * step that fails, calls Finish, which posts the event and deletes the job. Nothing may touch the
 * job after that.
 */
#include "io/unzip.h"

#include "core/console.h"
#include "core/error.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"

#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// An archive opened over the bytes of a buffer (not copied: the buffer must
// outlive the archive).
zip_t* OpenOver(const IBuffer* b) {
    // No bytes means no archive, and the caller gets the same null as for a damaged one.
    if (b == nullptr || b->m_pData == nullptr || b->m_UsedSize <= 0) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes, which stay with the buffer.
    zip_source_t* source = zip_source_buffer_create(b->m_pData, static_cast<zip_uint64_t>(b->m_UsedSize), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // A successful open takes over the source, and zip_close releases it later. After a failed
    // open it is still ours to free.
    if (archive == nullptr) zip_source_free(source);
    zip_error_fini(&error);
    return archive;
}

// The destination path of an entry, or empty (after the console line) when it
// may not be written.
std::string EntryPath(const char* destination, const char* name) {
    std::string path = std::string(destination) + "/" + (name != nullptr ? name : "");
    // The limit covers the destination too: one of 1000 bytes plus the slash leaves 22 for the
    // entry's name.
    if (path.size() > kUnzipPathLimit) {
        dbg_csol->Output("UNZIP: Zip entry path too long, ignored: %.64s...\n", path.c_str());
        return std::string();
    }
    // Refuses names with a leading separator or a drive such as "C:", even though joining would
    // place them below the destination. An empty name stops at isalpha, so name[1] is not read
    // past its end.
    const bool absolute = name == nullptr || name[0] == '/' || name[0] == '\\' ||
                          (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
    if (absolute || !isValidPath(destination, path.c_str())) {
        dbg_csol->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", path.c_str());
        return std::string();
    }
    return path;
}

// Whether the entry's path ends in a file name. A folder entry ("dir/", "" or
// ".") names no file, and writing its bytes would put a file where a folder
// is, the destination itself included.
bool NamesAFile(const std::string& path) {
    // Both separators count: "out/a/" leaves an empty last part and "out/a.txt" leaves "a.txt".
    // Without a separator the whole path is the last part.
    const size_t slash = path.find_last_of("/\\");
    const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return !last.empty() && last != "." && last != "..";
}

// The entry's bytes by index, in a new memory-manager block; null for an entry
// of size 0 or one that cannot be read.
uint8_t* ReadEntry(zip_t* archive, zip_uint64_t index, int64_t* length) {
    *length = 0;
    zip_stat_t st;
    zip_stat_init(&st);
    // The size field means something only when its valid bit is set.
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 || st.size == 0)
        return nullptr;
    // Tested on the declared size before allocating, so an entry cannot ask for more memory than
    // the limit.
    if (st.size > static_cast<zip_uint64_t>(g_BufferDecompressLimit)) {
        dbg_csol->Output("UNZIP: Zip entry %s is larger than the limit of %lld bytes, ignored\n",
                         st.name != nullptr ? st.name : "", static_cast<long long>(g_BufferDecompressLimit));
        return nullptr;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return nullptr;
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(st.size), __FILE__, __LINE__, false));
    zip_uint64_t got = 0;
    // zip_fread may give fewer bytes than asked for; 0 is the end and a negative value an error,
    // and both end the loop.
    while (got < st.size) {
        const zip_int64_t n = zip_fread(file, bytes + got, st.size - got);
        if (n <= 0) break;
        got += static_cast<zip_uint64_t>(n);
    }
    zip_fclose(file);
    // An entry shorter than its declared size is dropped whole, and *length is still 0.
    if (got < st.size) {
        dbg_csol->Output("read underflow detected\n");
        MemoryManager::Free(bytes);
        return nullptr;
    }
    *length = static_cast<int64_t>(st.size);
    return bytes;
}

// The final status is 0, or -1 after a failure. Entries skipped during decompression are not
// counted and leave it at 0.
void PostResult(int32_t id, int32_t status) {
    const int32_t map = CreateDsMap(2, "id", static_cast<double>(id), nullptr, "status", static_cast<double>(status),
                                    nullptr);
    CreateAsynEventWithDSMap(map, kEventSaveLoad);
}

// Lowers the hold on the archive buffer and deletes it.
void DropArchiveBuffer(SUnzipJob* job) {
    // The handle becomes -1 at the end, so a second call does nothing.
    if (job->m_ZipBuffer < 0) return;
    ReleaseBufferUse(job->m_ZipBuffer);
    int32_t inUse = 0;
    DeleteIBufferIfFree(job->m_ZipBuffer, &inUse);
    job->m_ZipBuffer = -1;
}

// The event is posted first because the id is read from the job, which is gone after the delete.
void Finish(SUnzipJob* job, int32_t status) {
    PostResult(job->m_ID, status);
    delete job;
}

int32_t UnzipAsyncBuffSaveCallback(HTTP_REQ_CONTEXT* record, void* user, int32_t* /*mapOut*/) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    auto* job = static_cast<SUnzipJob*>(user);
    bool failed = r->m_FileStatus < 1;
    // Each entry's hold from UnzipDecompressJob is given back here. A buffer deleted in the
    // meantime marks the job as failed even when the file was written.
    for (SAsyncBuffer* e = r->m_pEntries; e != nullptr; e = e->pNext) {
        if (failed) dbg_csol->Output("Couldn't write file: %s\n", e->pFilename);
        if (GetIBuffer(e->buffer) == nullptr) {
            dbg_csol->Output(failed ? "Couldn't write file: %s - buffer %d no longer exists\n"
                                    : "File %s written, but buffer %d no longer exists\n",
                             e->pFilename, e->buffer);
            failed = true;
            continue;
        }
        ReleaseBufferUse(e->buffer);
    }
    // The status must be stored before the count drops, so that whichever callback comes last sees
    // it.
    if (failed) job->m_Status = -1;
    // fetch_sub returns the value from before the subtraction, so 1 means this was the last save.
    // With three entries the calls see 3, 2 and 1, and only the third finishes the job.
    if (job->m_Pending.fetch_sub(1) == 1) Finish(job, job->m_Status);
    return -1;
}

void UnzipSaveFilesJob(int64_t argument) {
    auto* job = reinterpret_cast<SUnzipJob*>(argument);
    // The full count is set before any save starts; counting up along the way could reach zero
    // early and delete the job while entries still wait.
    job->m_Pending.store(job->m_Count);
    // With nothing to save no callback would ever end the job, so it is finished here. An archive
    // of folders alone ends this way with status 0.
    if (job->m_Count == 0) {
        Finish(job, job->m_Status);
        return;
    }
    // Copied first: the last save's completion may destroy the record.
    std::vector<SUnzipEntry> entries = job->m_pEntries;
    for (const SUnzipEntry& e : entries) {
        if (e.buffer < 0) {
            // An entry without bytes is not written and counts as failed.
            job->m_Status = -1;
            // This may be the last count left when the other saves are already done, so it needs
            // the same test as the callback.
            if (job->m_Pending.fetch_sub(1) == 1) Finish(job, job->m_Status);
            continue;
        }
        BufferSaveAsync(e.buffer, e.path.c_str(), 0, -1, UnzipAsyncBuffSaveCallback, 0, job, false, "");
    }
}

void UnzipDecompressJob(int64_t argument) {
    auto* job = reinterpret_cast<SUnzipJob*>(argument);
    // The buffer is looked up again by handle, as it may have been deleted while the job was
    // queued. Then there is no hold to lower, and the handle is just cleared.
    IBuffer* b = GetIBuffer(job->m_ZipBuffer);
    if (b == nullptr) {
        job->m_ZipBuffer = -1;
        Finish(job, -1);
        return;
    }
    zip_t* archive = OpenOver(b);
    if (archive == nullptr) {
        DropArchiveBuffer(job);
        dbg_csol->Output("Unable to open %s for decompression\n", job->m_pZipName.c_str());
        Finish(job, -1);
        return;
    }
    job->m_Count = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string path =
            EntryPath(job->m_pDestination.c_str(), zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
        // Refused paths and folder entries are passed over without being counted, as are empty or
        // unreadable entries below.
        if (path.empty() || !NamesAFile(path)) continue;
        int64_t length = 0;
        uint8_t* bytes = ReadEntry(archive, static_cast<zip_uint64_t>(i), &length);
        if (bytes == nullptr) continue;
        SUnzipEntry entry;
        entry.path = path;
        // On success the new buffer takes over the block; on a negative handle the block is still
        // ours and is freed below.
        entry.buffer = AllocateIBuffer(bytes, static_cast<int>(length), true, eBuffer_Format_Fixed, 1);
        if (entry.buffer >= 0) {
            HoldBufferUse(entry.buffer);
        } else {
            dbg_csol->Output("Couldn't allocate buffer for file %s in zip %s\n", path.c_str(), job->m_pZipName.c_str());
            MemoryManager::Free(bytes);
        }
        // Added even without a buffer, so that UnzipSaveFilesJob counts the entry as failed.
        job->m_pEntries.push_back(entry);
        ++job->m_Count;
    }
    // The archive reads straight from the buffer's memory, so it must be closed before that buffer
    // is dropped.
    zip_close(archive);
    DropArchiveBuffer(job);
    // Runs on this same thread, and the job may already be deleted when it returns.
    UnzipSaveFilesJob(argument);
}

int32_t UnzipAsyncBuffLoadCallback(HTTP_REQ_CONTEXT* record, void* user, int32_t* /*mapOut*/) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    auto* job = static_cast<SUnzipJob*>(user);
    // The event names the request that the script was given, failed or not.
    job->m_ID = r->m_ID;
    bool ok = r->m_FileStatus >= 1;
    if (!ok) dbg_csol->Output("Couldn't load zip file: %s\n", job->m_pZipName.c_str());
    if (ok && GetIBuffer(job->m_ZipBuffer) == nullptr) {
        dbg_csol->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->m_pZipName.c_str(),
                         job->m_ZipBuffer);
        ok = false;
    }
    // Once queued, the job belongs to the worker and may be gone at any moment, so this returns
    // without touching it. If queuing fails, the cleanup below still owns it.
    if (ok && QueueIoJob(UnzipDecompressJob, reinterpret_cast<int64_t>(job), false)) return -1;
    DropArchiveBuffer(job);
    Finish(job, -1);
    return -1;
}

}  // namespace

SUnzipJob::~SUnzipJob() {
    for (const SUnzipEntry& e : m_pEntries) {
        if (e.buffer < 0) continue;
        int32_t inUse = 0;
        DeleteIBufferIfFree(e.buffer, &inUse);
    }
}

// On false the routine will not run, so the caller keeps whatever the argument points to.
bool QueueIoJob(void (*routine)(int64_t), int64_t argument, bool mainThread) {
    if (g_pJobMan == nullptr) return false;
    return g_pJobMan->AddNewJob(routine, nullptr, argument, -1, nullptr, 0, mainThread) >= 0;
}

// With base "out", "out/a.txt" passes, "output/a.txt" fails because index 3 is no separator, and
// "out/../a" fails on its ".." segment. The path must be longer than the base, which also makes
// path[n] a real character.
bool isValidPath(const char* base, const char* path) {
    if (base == nullptr || path == nullptr) return false;
    const size_t n = std::strlen(base);
    if (std::strlen(path) <= n) return false;
    if (path[n] != '/' && path[n] != '\\') return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(base[i])) != std::tolower(static_cast<unsigned char>(path[i])))
            return false;
    std::string rest(path + n);
    // Backslashes count as separators, so "a\..\b" is caught as well.
    for (char& c : rest)
        if (c == '\\') c = '/';
    size_t start = 0;
    // Whole segments are compared, so "a..b" and "..." pass. The last step sets start to one past
    // the size, which ends the loop.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

int Command_Unzip(const char* archive, const char* destination, int maxNames, int stride, char* names) {
    IBuffer buffer(0, eBuffer_Format_Grow, 1);
    zip_t* zip = buffer.Load(archive, 0, -1, 0) ? OpenOver(&buffer) : nullptr;
    if (zip == nullptr) {
        dbg_csol->Output("Unable to open %s for decompression\n", archive != nullptr ? archive : "");
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        const std::string path = EntryPath(destination, name);
        if (path.empty()) continue;
        // The slot follows the archive index, so a refused entry leaves its slot untouched. Folder
        // entries are listed too, and a name longer than stride - 1 bytes is cut.
        if (names != nullptr && i < maxNames && stride > 0)
            std::snprintf(names + i * stride, static_cast<size_t>(stride), "%s", path.c_str());
        if (!NamesAFile(path)) continue;
        int64_t length = 0;
        uint8_t* bytes = ReadEntry(zip, static_cast<zip_uint64_t>(i), &length);
        if (bytes == nullptr) continue;
        if (!LoadSave::WriteFile(path.c_str(), bytes, static_cast<size_t>(length)))
            dbg_csol->Output("UNZIP: Failed to write compressed file entry :o\n");
        MemoryManager::Free(bytes);
    }
    zip_close(zip);
    return static_cast<int>(count);
}

int Command_Unzip_Async(const char* archive, const char* destination) {
    if (IsInBufferGroupOperation()) {
        ZZErrorC("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    auto* job = new SUnzipJob;
    job->m_pZipName = archive != nullptr ? archive : "";
    job->m_pDestination = destination != nullptr ? destination : "";
    job->m_ZipBuffer = CreateBuffer(0, eBuffer_Format_Grow, 1);
    // The job does not get the id here; the load callback copies it from the request.
    const int id = BufferLoadAsync(job->m_ZipBuffer, job->m_pZipName.c_str(), 0, -1, UnzipAsyncBuffLoadCallback, 0,
                                   job, false, "");
    // The load did not start, so the buffer and the job are cleaned up here.
    if (id < 0) {
        FreeIBuffer(job->m_ZipBuffer);
        delete job;
    }
    return id;
}
