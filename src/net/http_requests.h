// Asynchronous HTTP requests. Each request is a record in the shared list of
// asynchronous work (io/async_events.h); one shared handler starts it on the HTTP
// client (libcurl, driven from the main thread whenever the asynchronous phase
// polls a request record) and fills the record when it completes. The record's
// callback then turns it into asynchronous event 62 ("HTTP").
//
// Transport defaults: TLS peers and host names are verified, redirects are
// followed (at most 10) over http and https only, no cookies are kept and the
// client never answers from a cache.
#pragma once

#include "io/async_events.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The time-out of the scripts' requests and of the loaders' URL fetches, in
// milliseconds: 60000 at start-up, kept within 1 ... 600000.
extern int32_t g_httpConnectTimeout;

// Bytes reserved for the response of every request.
constexpr int32_t kHttpRequestBufferSize = 131072;

namespace LoadSave {
// Each creates a record (taking the next id from g_HTTP_ID) and starts it. The
// time-out is in milliseconds.
void HTTP_Get(const char* url, PFN_HttpProcess callback, PFN_HttpCleanup cleanup, void* userData,
              int32_t timeoutMs);
// A form POST of the text (UTF-8, "application/x-www-form-urlencoded").
void HTTP_Post(const char* url, const char* body, PFN_HttpProcess callback, PFN_HttpCleanup cleanup,
               void* userData, int32_t timeoutMs);
// Any method, with "Name: value\r\n" header lines (may be null) and a body
// (may be null) of bodyLength bytes, or of its text length when bodyLength < 0.
void HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                  PFN_HttpProcess callback, PFN_HttpCleanup cleanup, void* userData, int32_t timeoutMs,
                  int32_t bodyLength);
}  // namespace LoadSave

// Adds one raw response header line, as the client hands it over, to the
// "Name: value\r\n" text of a response; a status line starts the text again.
void CollectResponseHeaderLine(std::string* headers, const char* data, size_t length);

// Whole seconds for a time-out in milliseconds, rounded up.
int32_t HttpTimeoutSeconds(int32_t milliseconds);

// The headers a header block adds: split at every "\r\n", each line at every
// ": "; only lines that split into exactly two parts count.
std::vector<std::pair<std::string, std::string>> SplitHttpHeaderBlock(const char* block);

// Fills every record of the id: state complete, success flag, status, response
// headers (parsed from the header text), final URL (when given) and the body
// (when given), growing the buffer to exactly the length when it is larger.
void HttpRequestComplete(const uint8_t* bytes, bool success, int32_t httpStatus, const char* headerText,
                         int32_t id, int32_t length, const char* url);

// The record callbacks: each writes the index of a new event map through mapOut
// and returns 62.
// The body as text.
int32_t HttpRequestCallback(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
// The body copied into the script buffer whose handle is the user data (as an
// intptr_t), which the starter had marked in use.
int32_t HttpBufferRequestCallback(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
// The body written to the save-area path that the user data holds (a ZZStrDup
// copy, released here).
int32_t HttpGetFileCallback(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
// Its cleanup: frees the path when the record goes without its event (at a
// restart); after the event there is nothing left to free.
void HttpGetFileCleanup(HTTP_REQ_CONTEXT* record);

// For the next run: drops the transfers still out and restores the time-out.
void FINALIZE_HttpRequests();

// The one handler of every request: starts them on the client, drives the
// client and hands its progress and completions to the records.
class HTTPRequestHandler {
public:
    static HTTPRequestHandler& getInstance();

    void httpGet(int32_t id, int32_t timeoutSeconds);
    void httpPost(const char* postString, int32_t id, int32_t timeoutSeconds);
    void httpRequest(const char* method, const char* headers, const uint8_t* postData, size_t postLength,
                     int32_t id, int32_t timeoutSeconds);

    // Moves every running transfer on without blocking and hands what arrived
    // (progress, completions) to the records. Called on the main thread.
    void Poll();
    // Transfers still running.
    size_t Running() const;
    // Drops every transfer (their records are left as they are).
    void CancelAll();

    struct Transfer;

private:
    HTTPRequestHandler();
    // Sets the options every request shares; false (the transfer deleted and
    // its record failed) when the client cannot make a request.
    bool Prepare(Transfer* transfer, const char* url, int32_t timeoutSeconds);
    void Launch(Transfer* transfer);
    void requestFinished(Transfer& transfer);
    void requestFailed(Transfer& transfer, const std::string& description);

    void* m_multi = nullptr;
    std::vector<Transfer*> m_transfers;
};
