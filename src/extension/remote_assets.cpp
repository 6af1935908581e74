/*
 * Compares a read-only catalogue of files and SHA-256 digests with a local record of verified
 * files, and downloads what differs. Select turns comma-separated path prefixes into the list of
 * files not yet ready, which remote_assets_download hands to eight threads as a shared queue. Each
 * worker takes a file, tries the servers in turn, checks the digest and reports through the Evt
 * methods, which update the counters, the record and the posted events. The mutex mx guards the
 * queue, counters, server list and local record, while the catalogue is left unchanged after Init
 * and is read without it. The atomic flags busy, error and force_cancel see to it that a batch
 * reports its end once.
 */
#include "extension/remote_assets.h"

#include "core/console.h"
#include "core/value_convert.h"
#include "extension/device_utils_events.h"
#include "io/file_dirs.h"
#include "io/file_paths.h"

#include <curl/curl.h>
#include <json-c/json.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {
// Default content servers: each host twice in a row.
const char* const kDefaultServers[] = {"assets.velqor.invalid/adt", "assets.velqor.invalid/adt",
                                       "assets-fallback.velqor.invalid/adt", "assets-fallback.velqor.invalid/adt"};

// A missing file and an empty one both give an empty string, which ParseObject turns into null.
std::string FileLoad(const std::string& path) {
    rel_csol->Output("Reading file:%s\n", path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        rel_csol->Output("Error reading file: %s\n", path.c_str());
        return std::string();
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileWrite(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose stands first so the file is closed even after a short write, and a failed final flush
    // counts as failure.
    return std::fclose(f) == 0 && ok;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Returns an owned reference that the caller releases with json_object_put, or null for incomplete
// text or any value other than an object.
json_object* ParseObject(const std::string& text) {
    json_tokener* tok = json_tokener_new();
    json_object* obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    const bool ok = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (obj != nullptr && (!ok || !json_object_is_type(obj, json_type_object))) {
        json_object_put(obj);
        obj = nullptr;
    }
    return obj;
}

// A null object, a missing key and a value of another type all give an empty string, so callers
// can chain lookups without checks.
std::string GetText(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (o == nullptr || !json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string)) return {};
    return json_object_get_string(v);
}

// The result is borrowed from its parent and must not be released by the caller.
json_object* GetObject(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (o == nullptr || !json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_object)) return nullptr;
    return v;
}

size_t CurlWrite(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Three files of 5000 bytes in total give {"r":"start","size":5000,"count":3}. The word r is
// inserted unescaped, so it has to be a plain literal.
std::string Answer(const char* r, int64_t size, int64_t count) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{\"r\":\"%s\",\"size\":%lld,\"count\":%lld}", r, static_cast<long long>(size),
                  static_cast<long long>(count));
    return buf;
}
}  // namespace

// Loads the whole file into memory. An existing empty file still gives a digest, so an empty
// result means the file could not be opened.
std::string RemoteAssets_Sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        // The fixed width keeps leading zeros: byte 10 becomes "0a". Without it the text would not
        // match the catalogue's digests.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

vq_rmc::vq_rmc() {
    ResolvedPath catalogue, local;
    std::string err;
    const bool haveCatalogue = File_ResolveName("games/rasc_config.json", false, true, &catalogue, &err);
    std::string data;
    if (File_ResolveName("rasc_local.json", true, false, &local, &err)) {
        const size_t slash = local.path.rfind('/');
        // The save folder is taken from the resolved record path: "/a/b/rasc_local.json" gives
        // "/a/b", and a path without a slash gives ".".
        data = slash == std::string::npos ? std::string(".") : local.path.substr(0, slash);
    }
    Init(haveCatalogue ? catalogue.path : std::string(), data);
}

vq_rmc::vq_rmc(const std::string& cataloguePath, const std::string& dataPath) { Init(cataloguePath, dataPath); }

vq_rmc::~vq_rmc() {
    force_cancel = true;
    // Workers use the local record, so they must end before it is released. The flag is not
    // checked between servers, so with the four default entries a worker can need about 16 seconds
    // to finish its file.
    JoinWorkers();
    if (rconfig != nullptr) json_object_put(rconfig);
    if (lconfig != nullptr) json_object_put(lconfig);
}

void vq_rmc::Init(const std::string& cataloguePath, const std::string& dataPath) {
    servers.assign(std::begin(kDefaultServers), std::end(kDefaultServers));
    rel_csol->Output("Init remote assets client.\n");
    rconfig = cataloguePath.empty() ? nullptr : ParseObject(FileLoad(cataloguePath));
    // Without a catalogue the object stays uninitialized: prefix lookups answer "not_found" and
    // folder listings are empty.
    if (rconfig == nullptr) return;
    conf_id = GetText(rconfig, "id");
    project = GetText(rconfig, "project");
    json_object* t = nullptr;
    char date[32] = "";
    if (json_object_object_get_ex(rconfig, "time", &t)) {
        const time_t when = static_cast<time_t>(TruncToInt64Saturated(json_object_get_double(t)));
        struct tm tmv {};
        // Gives UTC, matching the "Z" in the format, and fills a local struct instead of a shared
        // static one.
        gmtime_r(&when, &tmv);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%SZ", &tmv);
    }
    rel_csol->Output("Remote assets initialized.\nProject: %s\nConfig id: %s\nConfig date: %s\n", project.c_str(),
                     conf_id.c_str(), date);
    initialized = true;
    data_path = dataPath;
    lconfig = ParseObject(FileLoad(data_path + "/rasc_local.json"));
    json_object* v = nullptr;
    // The record is usable only with both a "files" object and an "id". Otherwise an empty record
    // replaces it, and every catalogue file counts as not ready until a scan or a download.
    if (lconfig == nullptr || !json_object_object_get_ex(lconfig, "files", &v) ||
        !json_object_is_type(v, json_type_object) || !json_object_object_get_ex(lconfig, "id", &v)) {
        if (lconfig != nullptr) json_object_put(lconfig);
        lconfig = json_object_new_object();
        json_object_object_add(lconfig, "id", json_object_new_string(""));
        json_object_object_add(lconfig, "files", json_object_new_object());
        rel_csol->Output("Downloaded list not found or corrupted.\n");
    }
}

void vq_rmc::remote_assets_set_servers(const std::string& list) {
    std::lock_guard<std::mutex> lock(mx);
    // The list is used in the order given, and spaces around the commas stay part of the names.
    // Running workers see the new list from their next file on.
    servers = Split(list, ',');
    rel_csol->Output("Remote assets set servers list:\n");
    for (const std::string& s : servers) rel_csol->Output("\"%s\"\n", s.c_str());
}

// Returns a copy so that a worker does not hold the lock during its transfers.
std::vector<std::string> vq_rmc::Servers() {
    std::lock_guard<std::mutex> lock(mx);
    return servers;
}

// Needs no lock because conf_id is set only in Init.
std::string vq_rmc::remote_assets_config_id() { return conf_id; }

std::string vq_rmc::remote_assets_local_config_id() {
    std::lock_guard<std::mutex> lock(mx);
    return lconfig != nullptr ? GetText(lconfig, "id") : std::string();
}

bool vq_rmc::SafeRelative(const std::string& path) const {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    // Whole path parts are compared: "gfx/../x" is refused while "gfx/a..b.png" passes.
    for (const std::string& part : Split(path, '/'))
        if (part == "..") return false;
    return true;
}

// Expects the caller to hold mx. Locking here would deadlock, since std::mutex is not recursive.
void vq_rmc::SaveLocal() {
    if (lconfig == nullptr || data_path.empty()) return;
    FileWrite(data_path + "/rasc_local.json", json_object_to_json_string_ext(lconfig, JSON_C_TO_STRING_PLAIN));
}

// Rebuilds the record from the files on disk. The new record is assembled without the lock,
// because hashing many files can take long, and is swapped in at the end.
void vq_rmc::remote_assets_scan() {
    json_object* record = json_object_new_object();
    json_object_object_add(record, "id", json_object_new_string(conf_id.c_str()));
    json_object* files = json_object_new_object();
    json_object_object_add(record, "files", files);
    if (json_object* cat = GetObject(rconfig, "files")) {
        json_object_object_foreach(cat, path, entry) {
            if (!SafeRelative(path)) continue;
            const std::string full = data_path + "/" + path;
            struct stat st {};
            // Absent files are passed over before any hashing. They stay out of the record and so
            // count as not ready.
            if (stat(full.c_str(), &st) != 0) continue;
            rel_csol->Output("FOUND FOR %s\n", path);
            const std::string h = GetText(entry, "h");
            // A file with other content is left out too, so the next download fetches it again.
            if (!h.empty() && RemoteAssets_Sha256File(full) == h) {
                json_object* e = json_object_new_object();
                json_object_object_add(e, "h", json_object_new_string(h.c_str()));
                json_object* s = nullptr;
                json_object_object_get_ex(entry, "s", &s);
                json_object_object_add(e, "s", json_object_new_int64(s != nullptr ? json_object_get_int64(s) : 0));
                json_object_object_add(files, path, e);
            }
        }
    }
    std::lock_guard<std::mutex> lock(mx);
    if (lconfig != nullptr) json_object_put(lconfig);
    lconfig = record;
    SaveLocal();
}

// Consults the record only, not the disk. A file deleted or altered later still counts as ready
// until remote_assets_scan runs.
bool vq_rmc::IsReady(const std::string& path, const std::string& digest) {
    std::lock_guard<std::mutex> lock(mx);
    json_object* e = nullptr;
    json_object* files = GetObject(lconfig, "files");
    return files != nullptr && json_object_object_get_ex(files, path.c_str(), &e) && GetText(e, "h") == digest;
}

// Collects the files under the given prefixes that are not ready. A false result rejects the whole
// request, and notReady may then be partly filled.
bool vq_rmc::Select(const std::string& prefixes, std::vector<Entry>* notReady, bool* notFound) {
    *notFound = false;
    json_object* cat = GetObject(rconfig, "files");
    for (std::string piece : Split(prefixes, ',')) {
        piece = Slashes(piece);
        bool any = false;
        if (cat != nullptr && !piece.empty()) {
            json_object_object_foreach(cat, path, entry) {
                // A plain text prefix, not a folder match: "gfx" also selects "gfx2/d.png".
                if (std::string(path).rfind(piece, 0) != 0) continue;
                // Set before the later tests, so a prefix whose files are all ready or skipped is
                // not reported as unknown.
                any = true;
                if (!SafeRelative(path)) continue;  // never written outside the documents folder
                Entry e;
                e.n = path;
                e.h = GetText(entry, "h");
                json_object* s = nullptr;
                if (json_object_object_get_ex(entry, "s", &s)) e.s = json_object_get_int64(s);
                if (!IsReady(e.n, e.h)) notReady->push_back(e);
            }
        }
        // One prefix without a match is enough to fail the request. An empty piece counts as such.
        if (!any) {
            *notFound = true;
            return false;
        }
    }
    return true;
}

// Two missing files of 1000 and 500 bytes give "not_ready" with size 1500 and count 2. Sizes come
// from the catalogue.
std::string vq_rmc::remote_assets_check(const std::string& prefixes) {
    std::vector<Entry> missing;
    bool notFound = false;
    if (!Select(prefixes, &missing, &notFound)) return "{\"r\":\"not_found\"}";
    if (missing.empty()) return "{\"r\":\"ready\"}";
    int64_t size = 0;
    for (const Entry& e : missing) size += e.s;
    return Answer("not_ready", size, static_cast<int64_t>(missing.size()));
}

int vq_rmc::ActiveWorkers() { return m_running.load(); }

void vq_rmc::JoinWorkers() {
    for (std::thread& t : m_workers)
        if (t.joinable()) t.join();
}

// Starts a batch and returns at once; progress arrives as events. While a worker of the previous
// batch is still running, even after a cancel, the answer is "busy".
std::string vq_rmc::remote_assets_download(const std::string& prefixes) {
    if (ActiveWorkers() > 0) return "{\"r\":\"busy\"}";
    // A flag left over from a cancelled or failed batch would stop the new workers before their
    // first file.
    force_cancel = false;
    error = false;
    busy = true;
    std::vector<Entry> queue;
    bool notFound = false;
    if (!Select(prefixes, &queue, &notFound)) {
        busy = false;
        return "{\"r\":\"not_found\"}";
    }
    if (queue.empty()) {
        busy = false;
        return "{\"r\":\"ready\"}";
    }
    // Still needed although they have ended: assigning to a joinable std::thread ends the process.
    JoinWorkers();  // the last batch's threads have all ended
    {
        std::lock_guard<std::mutex> lock(mx);
        cur_downloads = std::move(queue);
        files_total = static_cast<int64_t>(cur_downloads.size());
        bytes_total = 0;
        for (const Entry& e : cur_downloads) bytes_total += e.s;
        files_downloaded = bytes_downloaded = bytes_prev = 0;
    }
    // Set before the threads start, so a worker that finishes at once cannot take the count below
    // zero.
    m_running = 8;
    // All eight start whatever the queue length. With three files, at least five find the queue
    // empty and end.
    for (std::thread& t : m_workers) t = std::thread([this] {
            DlWork();
            // The last thing a worker does, so a count of zero means none of them touches the
            // batch any more.
            --m_running;
        });
    return Answer("start", bytes_total, files_total);
}

void vq_rmc::remote_assets_cancel() {
    // Workers stop at their next check of the flag, after the fetch in hand.
    force_cancel = true;
}

// Takes files from the back, so they are fetched in the reverse of the order Select found them.
bool vq_rmc::GetDl(Entry* out) {
    std::lock_guard<std::mutex> lock(mx);
    if (cur_downloads.empty()) return false;
    *out = cur_downloads.back();
    cur_downloads.pop_back();
    return true;
}

void vq_rmc::DlWork() {
    rel_csol->Output("START DL WORKER TASK\n");
    while (!force_cancel) {
        Entry e;
        // An empty queue ends the worker without an event. Completion is reported by whichever
        // worker records the last file.
        if (!GetDl(&e)) {
            rel_csol->Output("FINISH DL WORKER TASK\n");
            return;
        }
        if (!Download(e)) {
            // A download that fails after a cancel is reported as a cancel, not as an error.
            if (force_cancel) break;
            // The error must be recorded before the others are stopped. In the other order a
            // worker could see the flag first and report a cancel.
            EvtError();
            remote_assets_cancel();
            return;
        }
        // A file finished after the cancel stays on disk but is not recorded, so it counts as not
        // ready until a scan finds it.
        if (force_cancel) EvtCancel();
        else EvtDownloaded(e);
    }
    EvtCancel();
}

// Tries the servers in order until one delivers content with the expected digest. The default list
// names each host twice, which gives every host a second attempt.
bool vq_rmc::Download(const Entry& e) {
    const std::string target = data_path + "/" + e.n;
    const size_t slash = target.rfind('/');
    if (slash != std::string::npos) ForceDirectories(target.substr(0, slash).c_str());
    for (const std::string& server : Servers()) {
        // Content is addressed by its digest, not its path, so a changed file has a different
        // address.
        const std::string url = m_scheme + "://" + server + "/" + project + "/content/" + e.h;
        std::string body;
        CURL* curl = curl_easy_init();
        if (curl == nullptr) continue;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Limits the whole transfer to 4 seconds, not just the connection.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 4000L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        int64_t length = -1;
        // The HTTP status is not examined. An error page is written like any other body, fails the
        // digest test below and leads to the next server.
        if (rc == CURLE_OK) {
            FileWrite(target, body);
            length = static_cast<int64_t>(body.size());
        }
        // The digest is computed from the file on disk rather than from body, so a failed or short
        // write is caught as well. An empty body counts as a failure.
        if (length > 0 && RemoteAssets_Sha256File(target) == e.h) return true;
    }
    rel_csol->Output("remote assets: no server delivered %s\n", e.h.c_str());
    return false;
}

void vq_rmc::EvtDownloaded(const Entry& e) {
    // Held for the whole method, so the totals in successive events rise in order and the record
    // matches the counters.
    std::lock_guard<std::mutex> lock(mx);
    bytes_downloaded += e.s;
    files_downloaded += 1;
    ServiceEvent_Post({EventText("id", "remote_assets"), EventText("status", "download"), EventText("name", e.n),
                       EventNumber("downloaded_size", static_cast<double>(bytes_downloaded)),
                       EventNumber("total_size", static_cast<double>(bytes_total)),
                       EventNumber("downloaded", static_cast<double>(files_downloaded)),
                       EventNumber("total", static_cast<double>(files_total))});
    json_object* files = GetObject(lconfig, "files");
    if (files != nullptr) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "h", json_object_new_string(e.h.c_str()));
        json_object_object_add(entry, "s", json_object_new_int64(e.s));
        // files takes ownership of entry, and an older entry for the same path is replaced.
        json_object_object_add(files, e.n.c_str(), entry);
        json_object_object_add(lconfig, "id", json_object_new_string(conf_id.c_str()));
    }
    bool saved = false;
    // Limits how often the record is written. With files of 200000 bytes the second one triggers a
    // save at 400000, and the third, only 200000 further on, does not.
    if (bytes_downloaded - bytes_prev >= 300001) {
        bytes_prev = bytes_downloaded;
        SaveLocal();
        saved = true;
    }
    if (files_downloaded >= files_total) {
        // The last file always leaves a saved record, without writing it twice when the size step
        // has just done so.
        if (!saved) SaveLocal();
        busy = false;
        ServiceEvent_Post({EventText("id", "remote_assets"), EventText("status", "complete")});
    }
}

void vq_rmc::EvtError() {
    std::lock_guard<std::mutex> lock(mx);
    // Several workers can fail at about the same time; only the first one posts the event.
    if (error) return;
    busy = false;
    rel_csol->Output("DOWNLOAD ERROR!!!\n");
    error = true;
    ServiceEvent_Post({EventText("id", "remote_assets"), EventText("status", "error")});
}

void vq_rmc::EvtCancel() {
    std::lock_guard<std::mutex> lock(mx);
    // Every stopped worker comes here. The first clears busy, so the rest stay silent, as they all
    // do after an error or a completed batch.
    if (error || !busy) return;
    rel_csol->Output("Download cancel.\n");
    busy = false;
    ServiceEvent_Post({EventText("id", "remote_assets"), EventText("status", "cancel")});
}

// Lists the direct children of a catalogue folder and returns the first; remote_assets_find_next
// gives the others. The search position lives in the object, so a new start discards the previous
// listing.
std::string vq_rmc::remote_assets_find_start(const std::string& folder) {
    if (!initialized) return std::string();
    std::string p = Slashes(folder);
    // Both sides get the "./" form, so "gfx" and "./gfx" are equal and an empty folder name lists
    // the top level.
    if (p.rfind("./", 0) != 0) p = "./" + p;
    find_path = p;
    find_pos = 0;
    find_list.clear();
    if (json_object* cat = GetObject(rconfig, "files")) {
        json_object_object_foreach(cat, path, entry) {
            (void)entry;
            std::string s = std::string("./") + path;
            if (s.rfind(find_path, 0) != 0) continue;
            // For folder "gfx" the path "./gfx/ui/a.png" shrinks to "/ui/a.png", then to
            // "ui/a.png", and is finally cut to "ui".
            s.erase(s.find(find_path), find_path.size());
            // Only the folder's own entries: "gfx" does not list "gfx2/d.png".
            if (find_path.back() != '/' && !s.empty() && s[0] != '/') continue;
            if (!s.empty() && s[0] == '/') s.erase(0, 1);
            const size_t slash = s.find('/');
            if (slash != std::string::npos) s.resize(slash);
            bool seen = false;
            // Many files can share a subfolder, so each name is kept once, in catalogue order.
            for (const std::string& n : find_list) seen = seen || n == s;
            if (!seen) find_list.push_back(s);
        }
    }
    return remote_assets_find_next();
}

std::string vq_rmc::remote_assets_find_next() {
    // The empty string marks the end, and further calls keep returning it.
    if (find_pos >= find_list.size()) return std::string();
    return find_list[find_pos++];
}
