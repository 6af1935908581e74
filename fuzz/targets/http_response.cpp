// A response as the HTTP client hands it over: header lines collected into the
// response's header text, then the record completed with the bytes as body and
// turned into its event map.
#include "fuzz_target.h"

#include "io/async_events.h"
#include "io/ds_map.h"
#include "net/http_requests.h"

#include <string>

VQ_FUZZ_TARGET(http_response) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string headers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        CollectResponseHeaderLine(&headers, text.data() + start, end - start);
        start = end;
    }
    MutexGuard http(HttpMutex());
    auto* record = new HTTP_REQ_CONTEXT("http://127.0.0.1/", kHttpRequestBufferSize, HttpRequestCallback, nullptr,
                                        nullptr, false);
    HttpRequestComplete(data, size % 2 == 0, 200, headers.c_str(), record->m_ID, static_cast<int32_t>(size),
                        text.substr(0, 64).c_str());
    int32_t map = -1;
    HttpRequestCallback(record, nullptr, &map);
    DestroyDsMap(map, false);
    AsyncList_Unlink(nullptr, record);
    delete record;
    return 0;
}
