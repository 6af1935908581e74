// The remote asset client: compares the game's asset catalogue with the assets
// verified on this device, downloads missing or changed files by their SHA-256
// digest into the documents folder (the save area) with eight worker threads,
// keeps the local record and reports progress as asynchronous events. Nothing
// downloaded is run; catalogue paths that would leave the documents folder are
// skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct json_object;

class vq_rmc {
public:
    // Reads the catalogue ("games/rasc_config.json" of the bundle) and the local
    // record of the save area.
    vq_rmc();
    // The same with an explicit catalogue file and documents folder.
    vq_rmc(const std::string& cataloguePath, const std::string& dataPath);
    ~vq_rmc();
    vq_rmc(const vq_rmc&) = delete;
    vq_rmc& operator=(const vq_rmc&) = delete;

    void remote_assets_set_servers(const std::string& list);
    std::string remote_assets_config_id();
    std::string remote_assets_local_config_id();
    void remote_assets_scan();
    std::string remote_assets_check(const std::string& prefixes);
    std::string remote_assets_download(const std::string& prefixes);
    void remote_assets_cancel();
    std::string remote_assets_find_start(const std::string& folder);
    std::string remote_assets_find_next();

    // Waits for the workers of the last batch (shutdown and tests).
    void JoinWorkers();
    // The URL scheme of the content servers ("https"); a setting.
    void SetScheme(const std::string& scheme) { m_scheme = scheme; }
    std::vector<std::string> Servers();

private:
    struct Entry {
        std::string h, n;
        int64_t s = 0;
    };
    void Init(const std::string& cataloguePath, const std::string& dataPath);
    bool Select(const std::string& prefixes, std::vector<Entry>* notReady, bool* notFound);
    bool IsReady(const std::string& path, const std::string& digest);
    bool SafeRelative(const std::string& path) const;
    int ActiveWorkers();
    bool GetDl(Entry* out);
    void DlWork();
    bool Download(const Entry& e);
    void EvtDownloaded(const Entry& e);
    void EvtError();
    void EvtCancel();
    void SaveLocal();  // under m_mx

    json_object* rconfig = nullptr;  // the catalogue's "files" object owner
    json_object* lconfig = nullptr;
    std::string conf_id, project, data_path, m_scheme = "https";
    std::vector<std::string> find_list;
    std::string find_path;
    size_t find_pos = 0;
    std::atomic<bool> busy{false}, force_cancel{false}, error{false};
    bool initialized = false;
    std::vector<std::string> servers;
    std::vector<Entry> cur_downloads;
    int64_t files_total = 0, files_downloaded = 0, bytes_total = 0, bytes_downloaded = 0, bytes_prev = 0;
    std::mutex mx;
    std::thread m_workers[8];
    std::atomic<int> m_running{0};
};

// SHA-256 of a file as 64 lower-case hexadecimal digits; empty when unreadable.
std::string RemoteAssets_Sha256File(const std::string& path);
