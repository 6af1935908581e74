/*
 * Runs HTTP requests on one libcurl multi handle and reports them through the records of the
 * shared asynchronous list. A LoadSave starter makes a record, and the handler looks it up by id,
 * builds a Transfer with its own easy handle and adds that to the multi handle. Data moves only
 * inside Poll, where curl calls OnBody and OnHeader to gather the reply in the Transfer.
 * HttpRequestComplete then copies a finished reply into the record, and the Transfer is freed.
 * Transfer and record are tied by id alone, so neither holds a pointer to the other. The record
 * callbacks turn a completed record into an event map.
 */
#include "net/http_requests.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>

// FINALIZE_HttpRequests writes the same 60000 again, so the two places must be changed together.
int32_t g_httpConnectTimeout = 60000;

// One request on the client. A start method allocates it, and Prepare (on failure), Poll (on
// completion) or CancelAll deletes it. Its address is given to curl as private and callback data,
// so it must stay in place as long as its easy handle lives.
struct HTTPRequestHandler::Transfer {
    CURL* easy = nullptr;
    // curl keeps a pointer to this list instead of a copy, so it is freed only after the easy
    // handle is cleaned up.
    curl_slist* headers = nullptr;
    int32_t id = 0;
    // Set by httpGet alone: the records of other requests see no change until the transfer
    // completes.
    bool reportsProgress = false;
    // Set by OnBody just before it stops the transfer, because curl itself would report only a
    // general write error.
    bool tooLarge = false;
    std::vector<uint8_t> body;
    // "Name: value\r\n" lines of the latest response (a redirect starts again).
    std::string responseHeaders;
    // curl writes its detailed error text here. An empty first character means that it gave none.
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

// The body lengths are int32 on the records: a larger response fails.
constexpr size_t kMaxResponse = static_cast<size_t>(INT32_MAX) - 1;

// The list is shared, so callers hold HttpMutex during the search and while they use the result.
// Null means that no record has the id any more.
HTTP_REQ_CONTEXT* FindRecord(int32_t id) {
    for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r != nullptr; r = r->m_pNext)
        if (r->m_ID == id) return r;
    return nullptr;
}

// The record's poll: the client moves on whenever the asynchronous phase looks
// at a request that is still out.
void PollRequests(HTTP_REQ_CONTEXT*) { HTTPRequestHandler::getInstance().Poll(); }

// The handler's start methods are given only the id and read the URL from the record's m_pURL, so
// a record has to exist before they are called.
HTTP_REQ_CONTEXT* NewRecord(const char* url, PFN_HttpProcess callback, PFN_HttpCleanup cleanup, void* userData) {
    auto* record = new HTTP_REQ_CONTEXT(url, kHttpRequestBufferSize, callback, cleanup, userData, false);
    record->m_pPoll = PollRequests;
    return record;
}

// Line ends are stripped only at the back, blanks and tabs at both ends: " a b \r\n" gives "a b".
// Text of blanks alone gives an empty string, as b stops at e.
std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Rewrites each line in one fixed form: "Age:  5 \r\n" is stored as "Age: 5\r\n". Lines that are
// not a header are dropped without an error.
void CollectResponseHeaderLine(std::string* headers, const char* data, size_t length) {
    const std::string line(data, length);
    // A backward search from position 0 can match only at the start, so this is a prefix test.
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new response (after a redirect or an interim reply)
        return;
    }
    const size_t colon = line.find(':');
    // The blank line that ends a header section has no colon and is dropped here.
    if (colon == std::string::npos || colon == 0) return;
    const std::string name = Trim(line.substr(0, colon));
    // A line break inside the name would split one header into two lines of the collected text.
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return;
    std::string value = Trim(line.substr(colon + 1));
    // Trim leaves breaks in the middle of a value, and these would also start a false header line.
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
                value.end());
    *headers += name + ": " + value + "\r\n";
}

// Adding 999 before the division rounds up: 1 gives 1, 1000 gives 1 and 1001 gives 2. The sum is
// made in 64 bits so that a value near INT32_MAX does not overflow.
int32_t HttpTimeoutSeconds(int32_t milliseconds) {
    return static_cast<int32_t>((static_cast<int64_t>(milliseconds) + 999) / 1000);
}

// "A: 1\r\nB: x: y\r\n" gives only the pair A and 1, since the second line splits into three
// parts. "A: " counts and gives an empty value.
std::vector<std::pair<std::string, std::string>> SplitHttpHeaderBlock(const char* block) {
    std::vector<std::pair<std::string, std::string>> out;
    if (block == nullptr) return out;
    const std::string text(block);
    size_t start = 0;
    // The <= allows one last pass at the very end of the text. After a closing "\r\n" that pass
    // sees an empty line, which has no separator and adds nothing.
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t sep = line.find(": ");
        if (sep != std::string::npos && line.find(": ", sep + 2) == std::string::npos)
            out.emplace_back(line.substr(0, sep), line.substr(sep + 2));
        if (end == text.size()) break;
        start = end + 2;
    }
    return out;
}

// Works for success and failure alike; a failed request passes its error text as the body. The
// loop does not stop at the first match, and the lock is held throughout, so a reader that also
// takes HttpMutex never sees a complete state with half-filled data.
void HttpRequestComplete(const uint8_t* bytes, bool success, int32_t httpStatus, const char* headerText, int32_t id,
                         int32_t length, const char* url) {
    MutexGuard http(HttpMutex());
    for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r != nullptr; r = r->m_pNext) {
        if (r->m_ID != id) continue;
        r->m_Status = HTTP_STATUS_COMPLETE;
        r->m_bSucceeded = success ? 1 : 0;
        r->m_HttpStatus = httpStatus;
        if (headerText != nullptr) {
            // SetResponseHeaders gets a writable copy, which leaves the caller's text unchanged.
            std::string copy(headerText);
            r->SetResponseHeaders(copy.data());
        }
        if (url != nullptr) {
            // The old URL is freed before the new one is copied, so url must not point to the
            // record's own m_pURL.
            ZZStrFree(r->m_pURL);
            r->m_pURL = ZZStrDup(url);
        }
        // An empty response can arrive with null bytes, because an empty vector may have no
        // storage. The buffer and both lengths then keep their values.
        if (bytes == nullptr || length < 0) continue;
        // The old contents are not carried over, as the body replaces them whole. With 131072
        // bytes reserved, a body of 200000 gets a new buffer of 200000, while one of 500 goes into
        // the existing buffer.
        if (r->m_BufferSize < length || r->m_pBuffer == nullptr) {
            MemoryManager::Free(r->m_pBuffer);
            r->m_pBuffer = static_cast<uint8_t*>(
                MemoryManager::Alloc(static_cast<size_t>(length > 0 ? length : 1), __FILE__, __LINE__, false));
            // Both sizes go to 0 to match the null buffer, so that nobody reads from it; the
            // state, flag and status set above remain.
            if (r->m_pBuffer == nullptr) {
                r->m_BufferSize = 0;
                r->m_DataLength = 0;
                continue;
            }
        }
        if (length > 0) std::memcpy(r->m_pBuffer, bytes, static_cast<size_t>(length));
        // This becomes the body length even when the buffer behind it is larger, so a later,
        // longer body for the same record allocates again.
        r->m_BufferSize = length;
        r->m_DataLength = length;
    }
}

// ---- the handler ----

namespace {
// Lets FINALIZE_HttpRequests see whether a handler exists without creating one and starting curl
// just to cancel nothing.
HTTPRequestHandler* g_pHandler = nullptr;
}  // namespace

// The first call creates the handler, and the language makes that happen once even with several
// threads. It is never deleted, so a later run uses the same handler and multi handle again.
HTTPRequestHandler& HTTPRequestHandler::getInstance() {
    static HTTPRequestHandler* handler = g_pHandler = new HTTPRequestHandler();
    return *handler;
}

void FINALIZE_HttpRequests() {
    if (g_pHandler != nullptr) g_pHandler->CancelAll();
    g_httpConnectTimeout = 60000;
}

// The global set-up has to come before the other curl calls. m_multi can be null after a failure,
// which Prepare and Poll both check.
HTTPRequestHandler::HTTPRequestHandler() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
}

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user);
size_t OnHeader(char* data, size_t size, size_t count, void* user);

}  // namespace

// t->headers must be complete before the call, because the list is given to curl here. The body
// and method are set on t->easy afterwards. When the answer is false, t is gone and the caller
// must not touch it.
bool HTTPRequestHandler::Prepare(Transfer* t, const char* url, int32_t timeoutSeconds) {
    t->easy = curl_easy_init();
    if (t->easy == nullptr || m_multi == nullptr) {
        curl_slist_free_all(t->headers);
        if (t->easy != nullptr) curl_easy_cleanup(t->easy);
        // The id is needed for the report below, after t has been deleted.
        const int32_t id = t->id;
        delete t;
        const char* text = "The HTTP client could not make a request";
        // The record completes at once with status 0 and the message as its body. The length
        // counts the closing zero byte: 40 characters give 41.
        HttpRequestComplete(reinterpret_cast<const uint8_t*>(text), false, 0, nullptr, id,
                            static_cast<int32_t>(std::strlen(text) + 1), nullptr);
        return false;
    }
    CURL* e = t->easy;
    // curl reads 0 as its own default connect time-out and as no stall check at all, so the
    // shortest time-out is one second.
    const long seconds = timeoutSeconds > 0 ? timeoutSeconds : 1;
    curl_easy_setopt(e, CURLOPT_URL, url != nullptr ? url : "");
    // Poll uses this to get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    // Stops curl from using signals for its time-outs, which would not work well in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The time-out counts while nothing arrives: connecting, or a stalled reply.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, seconds);
    // Under 1 byte per second for the whole period ends the transfer. There is no limit on the
    // total time, so a slow but steady download may run for as long as it needs.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    if (t->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    return true;
}

// From here on Poll or CancelAll frees the transfer. Adding the handle does not block; the data
// moves in later calls of Poll.
void HTTPRequestHandler::Launch(Transfer* t) {
    m_transfers.push_back(t);
    curl_multi_add_handle(static_cast<CURLM*>(m_multi), t->easy);
}

// No method is set, as GET is curl's default. Without a record the URL is empty, and the transfer
// fails in curl like any other bad URL.
void HTTPRequestHandler::httpGet(int32_t id, int32_t timeoutSeconds) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = FindRecord(id);
    auto* t = new Transfer();
    t->id = id;
    t->reportsProgress = true;
    if (Prepare(t, record != nullptr ? record->m_pURL : "", timeoutSeconds)) Launch(t);
}

void HTTPRequestHandler::httpPost(const char* postString, int32_t id, int32_t timeoutSeconds) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = FindRecord(id);
    auto* t = new Transfer();
    t->id = id;
    t->headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    // A name with nothing after the colon removes a header that curl would add by itself. Without
    // this, curl may hold back a larger body while it waits for the server's go-ahead.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (!Prepare(t, record != nullptr ? record->m_pURL : "", timeoutSeconds)) return;
    const char* body = postString != nullptr ? postString : "";
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. After the
    // copy the caller may free its text.
    curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(body)));
    curl_easy_setopt(t->easy, CURLOPT_COPYPOSTFIELDS, body);
    // The body already makes this a POST; naming the method also keeps it a POST after a redirect,
    // where curl could otherwise change to GET.
    curl_easy_setopt(t->easy, CURLOPT_CUSTOMREQUEST, "POST");
    Launch(t);
}

void HTTPRequestHandler::httpRequest(const char* method, const char* headers, const uint8_t* postData,
                                     size_t postLength, int32_t id, int32_t timeoutSeconds) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = FindRecord(id);
    auto* t = new Transfer();
    t->id = id;
    for (const auto& [name, value] : SplitHttpHeaderBlock(headers)) {
        // "Name;" is the client's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // The list makes its own copy of the text, so the local string may go.
        t->headers = curl_slist_append(t->headers, line.c_str());
    }
    if (postData != nullptr) t->headers = curl_slist_append(t->headers, "Expect:");
    if (!Prepare(t, record != nullptr ? record->m_pURL : "", timeoutSeconds)) return;
    // With the length given first, the body may contain zero bytes. A body that is not null but
    // has length 0 is still sent, as an empty one.
    if (postData != nullptr) {
        curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postLength));
        curl_easy_setopt(t->easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(postData));
    }
    // This word replaces the POST that a body implies, so a body can go out with PUT, or with GET
    // when no method is given.
    const char* m = method != nullptr && method[0] != '\0' ? method : "GET";
    // A HEAD reply has no body, and without NOBODY curl would wait for the announced bytes. The
    // comparison is case-sensitive.
    if (std::strcmp(m, "HEAD") == 0) curl_easy_setopt(t->easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(t->easy, CURLOPT_CUSTOMREQUEST, m);
    Launch(t);
}

namespace {

// curl calls this from inside Poll for each piece of the body. An answer other than the number of
// bytes offered makes curl end the transfer with an error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HTTPRequestHandler::Transfer*>(user);
    const size_t n = size * count;
    // The check comes before the insert, so the body never passes the limit: 2147483000 bytes held
    // and 1000 more exceed 2147483646, and the transfer fails.
    if (t->body.size() + n > kMaxResponse) {
        t->tooLarge = true;
        return 0;
    }
    t->body.insert(t->body.end(), data, data + n);
    if (t->reportsProgress && n > 0) {
        MutexGuard http(HttpMutex());
        // Only the counters go to the record; the bytes stay in the Transfer until completion. If
        // the record is gone, the download simply continues.
        if (HTTP_REQ_CONTEXT* r = FindRecord(t->id)) {
            r->m_Status = HTTP_STATUS_IN_PROGRESS;
            r->m_DataLength = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(r->m_DataLength) + n, kMaxResponse));
            // The length stays -1 when the server announces none, and one too large for the int32
            // field is also reported as -1.
            curl_off_t announced = -1;
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            r->m_ContentLength = announced >= 0 && announced <= INT32_MAX ? static_cast<int32_t>(announced) : -1;
        }
    }
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HTTPRequestHandler::Transfer*>(user);
    CollectResponseHeaderLine(&t->responseHeaders, data, size * count);
    return size * count;
}

}  // namespace

// Success means that a full reply arrived, whatever its status: a 404 page comes through here with
// the success flag set and 404 as its status.
void HTTPRequestHandler::requestFinished(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const char* url = nullptr;
    // This is the address after any redirects. The text belongs to the easy handle, so it has to
    // be copied into the record before Poll cleans the handle up.
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    HttpRequestComplete(t.body.data(), true, static_cast<int32_t>(status), t.responseHeaders.c_str(), t.id,
                        static_cast<int32_t>(t.body.size()), url);
}

// The description becomes the record's body with its closing zero byte counted, so "abc" has
// length 4. The status stays 0 when no reply came at all.
void HTTPRequestHandler::requestFailed(Transfer& t, const std::string& description) {
    rel_csol->Output("Download Error : %s\n", description.c_str());
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // The connection can break after a good status line has arrived. Reporting 500 keeps such a
    // half-received reply from looking like a success.
    if (status == 200) {
        rel_csol->Output("http request failed yet has success response code\n");
        status = 500;
    }
    const char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    HttpRequestComplete(reinterpret_cast<const uint8_t*>(description.c_str()), false, static_cast<int32_t>(status),
                        t.responseHeaders.c_str(), t.id, static_cast<int32_t>(description.size() + 1), url);
}

void HTTPRequestHandler::Poll() {
    if (m_multi == nullptr || m_transfers.empty()) return;
    auto* multi = static_cast<CURLM*>(m_multi);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    // One call of curl_multi_perform can finish several transfers, so the queue is read until it
    // is empty.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        // The message is no longer valid once its handle leaves the multi handle, so the result is
        // copied out first.
        const CURLcode code = msg->data.result;
        if (t == nullptr) continue;
        if (code == CURLE_OK) {
            requestFinished(*t);
        } else {
            std::string description = curl_easy_strerror(code);
            if (t->tooLarge)
                description = "The response is too large";
            else if (t->error[0] != '\0')
                description += std::string(": ") + t->error;
            requestFailed(*t, description);
        }
        // The order matters: the finish methods above still read from the easy handle, the handle
        // has to leave the multi handle before its cleanup, and the cleanup comes before the
        // header list and the Transfer that it points to.
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        m_transfers.erase(std::remove(m_transfers.begin(), m_transfers.end(), t), m_transfers.end());
        delete t;
    }
}

size_t HTTPRequestHandler::Running() const { return m_transfers.size(); }

// The transfers end without completing their records, so no result is written for them. m_multi is
// set whenever the list has entries, because Prepare fails without it.
void HTTPRequestHandler::CancelAll() {
    for (Transfer* t : m_transfers) {
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        delete t;
    }
    m_transfers.clear();
}

// ---- starting requests ----

namespace LoadSave {

void HTTP_Get(const char* url, PFN_HttpProcess callback, PFN_HttpCleanup cleanup, void* userData,
              int32_t timeoutMs) {
    // The lock covers both steps, so no other holder of HttpMutex finds the record before its
    // transfer exists. httpGet locks the mutex again, so it must allow repeated locking by one
    // thread.
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = NewRecord(url, callback, cleanup, userData);
    HTTPRequestHandler::getInstance().httpGet(record->m_ID, HttpTimeoutSeconds(timeoutMs));
}

void HTTP_Post(const char* url, const char* body, PFN_HttpProcess callback, PFN_HttpCleanup cleanup,
               void* userData, int32_t timeoutMs) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = NewRecord(url, callback, cleanup, userData);
    HTTPRequestHandler::getInstance().httpPost(body, record->m_ID, HttpTimeoutSeconds(timeoutMs));
}

void HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                  PFN_HttpProcess callback, PFN_HttpCleanup cleanup, void* userData, int32_t timeoutMs,
                  int32_t bodyLength) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* record = NewRecord(url, callback, cleanup, userData);
    // With a null body the length stays 0, whatever bodyLength says. A negative bodyLength needs a
    // body that ends in a zero byte, since strlen measures it.
    size_t length = 0;
    if (body != nullptr)
        length = bodyLength >= 0 ? static_cast<size_t>(bodyLength) : std::strlen(reinterpret_cast<const char*>(body));
    HTTPRequestHandler::getInstance().httpRequest(method, headers, body, length, record->m_ID,
                                                  HttpTimeoutSeconds(timeoutMs));
}

}  // namespace LoadSave

// ---- the record callbacks ----

namespace {

// The map calls below pass a null text for a number entry, so a missing URL is given as empty
// text.
const char* UrlOf(const HTTP_REQ_CONTEXT* r) { return r->m_pURL != nullptr ? r->m_pURL : ""; }

}  // namespace

int32_t HttpRequestCallback(HTTP_REQ_CONTEXT* r, void*, int32_t* mapOut) {
    const size_t n = r->m_pBuffer != nullptr && r->m_DataLength > 0 ? static_cast<size_t>(r->m_DataLength) : 0;
    // The received bytes need not end in a zero byte; the copy adds the one that c_str() promises.
    // After a failure this text is the error description.
    std::string text(reinterpret_cast<const char*>(r->m_pBuffer), n);
    *mapOut = CreateDsMap(6, "id", static_cast<double>(r->m_ID), nullptr, "url", 0.0, UrlOf(r), "result", 0.0,
                          text.c_str(), "http_status", static_cast<double>(r->m_HttpStatus), nullptr,
                          "response_headers", static_cast<double>(r->m_ResponseHeaders), nullptr, "status",
                          r->m_bSucceeded == 1 ? 0.0 : -1.0, nullptr);
    return 62;
}

int32_t HttpBufferRequestCallback(HTTP_REQ_CONTEXT* r, void* userData, int32_t* mapOut) {
    const int handle = static_cast<int>(reinterpret_cast<intptr_t>(userData));
    // Stays -1 as the event's "result" if the buffer no longer exists.
    double position = -1;
    {
        MutexGuard lock(BufferAllocMutex());
        if (IBuffer* b = GetIBuffer(handle)) {
            // The body goes in at the buffer's current position. A negative answer leaves that
            // position alone; otherwise the position moves to the end of the copied data, and
            // "result" reports it.
            const int end = IBuffer::CopyMemoryToBuffer(b, r->m_pBuffer, r->m_DataLength, 0, r->m_DataLength,
                                                        b->m_Position, true, false, false);
            if (end >= 0) b->Seek(eBuffer_Start, end);
            position = b->m_Position;
        }
    }
    *mapOut = CreateDsMap(8, "id", static_cast<double>(r->m_ID), nullptr, "url", 0.0, UrlOf(r), "result", position,
                          nullptr, "http_status", static_cast<double>(r->m_HttpStatus), nullptr, "response_headers",
                          static_cast<double>(r->m_ResponseHeaders), nullptr, "contentLength",
                          static_cast<double>(r->m_DataLength), nullptr, "sizeDownloaded",
                          static_cast<double>(r->m_DataLength), nullptr, "status", r->m_bSucceeded == 1 ? 0.0 : -1.0,
                          nullptr);
    // Runs even when the buffer was not found, to balance the starter's mark, and comes after the
    // last use of the buffer.
    ReleaseBufferUse(handle);
    return 62;
}

int32_t HttpGetFileCallback(HTTP_REQ_CONTEXT* r, void* userData, int32_t* mapOut) {
    auto* path = static_cast<char*>(userData);
    const size_t n = r->m_pBuffer != nullptr && r->m_DataLength > 0 ? static_cast<size_t>(r->m_DataLength) : 0;
    // The event's "status" depends on this write alone; the server's answer is in "http_status".
    const bool written = path != nullptr && LoadSave::WriteFile(path, r->m_pBuffer, n);
    *mapOut = CreateDsMap(6, "id", static_cast<double>(r->m_ID), nullptr, "url", 0.0, UrlOf(r), "result", 0.0,
                          path != nullptr ? path : "", "http_status", static_cast<double>(r->m_HttpStatus), nullptr,
                          "response_headers", static_cast<double>(r->m_ResponseHeaders), nullptr, "status",
                          written ? 0.0 : -1.0, nullptr);
    // The map call above still reads the path, so it is freed only now. Clearing the record's
    // pointer keeps HttpGetFileCleanup from freeing it a second time.
    ZZStrFree(path);
    r->m_pUserData = nullptr;
    return 62;
}

void HttpGetFileCleanup(HTTP_REQ_CONTEXT* r) {
    ZZStrFree(static_cast<char*>(r->m_pUserData));
    r->m_pUserData = nullptr;
}
