// Zip archives built from files: a collected script object gathers entries; a
// save loads each source file into a buffer, writes the archive with libzip on a
// job worker and saves it, ending in one "Save-Load" event.
#pragma once

#include "core/object.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ZipFileEntry {
    std::string destination;  // name inside the archive
    std::string source;       // file to read
    int32_t value = 0;        // the optional fourth argument (kept, not used)
    int32_t buffer = -1;      // the file's bytes during a save
};

class ZipFileObject : public ZZObjectBase {
public:
    explicit ZipFileObject(int level);
    ~ZipFileObject() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    int32_t m_RequestID = -1;
    int32_t m_Level = 0;  // kept; the archive is written with libzip's default method
    std::atomic<int32_t> m_Pending{0};
    std::atomic<bool> m_bSaving{false};
    std::string m_OutputPath;
    int32_t m_ArchiveBuffer = -1;
    std::atomic<int32_t> m_Status{0};
    std::vector<ZipFileEntry> m_Entries;
};

// Starts the save of the object's entries into the output path (a save-area
// name); the request id, or -1 when nothing could be queued (no event follows).
int ZipSave(ZipFileObject* zip, const char* outputPath);
