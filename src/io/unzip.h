// Zip extraction into the save area: at once on the calling thread, or as
// asynchronous work (archive load, decompression on a job worker, one
// asynchronous save per entry) that ends in one "Save-Load" event.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Longest path of an extracted entry (bytes, the terminator not counted); longer
// paths are refused, not cut.
constexpr size_t kUnzipPathLimit = 1023;

// True when the path lies below the base: it continues the base (compared
// ignoring case) with a separator, and no segment after it is "..".
bool isValidPath(const char* base, const char* path);

// Extracts the archive (a game file name: save area first, then the bundle) into
// the destination (a path of the save area). The entry count (skipped and
// failed entries included), 0 when the archive cannot be opened. Names of the
// first maxNames entries go to names, stride bytes apart.
int Command_Unzip(const char* archive, const char* destination, int maxNames, int stride, char* names);
// Starts the asynchronous form; the request id, or -1 when refused.
int Command_Unzip_Async(const char* archive, const char* destination);

struct SUnzipEntry {
    std::string path;
    int32_t buffer = -1;
};
struct SUnzipJob {
    int32_t m_ID = -1;
    std::string m_pZipName;
    std::string m_pDestination;
    int32_t m_ZipBuffer = -1;
    std::atomic<int32_t> m_Pending{0};
    int32_t m_Count = 0;
    std::atomic<int32_t> m_Status{0};
    std::vector<SUnzipEntry> m_pEntries;
    ~SUnzipJob();
};

// Queues a job routine on a worker (main-thread jobs when mainThread); false
// when there is no job manager or the job could not be queued.
bool QueueIoJob(void (*routine)(int64_t), int64_t argument, bool mainThread);
