// A small HTTP server on 127.0.0.1 for the web-request tests: each connection's
// request (head and Content-Length body) is read whole, recorded and handed to
// the test's reply routine, which writes the answer on the socket. Everything is
// bounded in time; the server stops with the object.
#pragma once

#include "io/async_events.h"
#include "io/ds_map.h"
#include "core/ref_string.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A single background thread does the serving. Serve accepts a connection, ReadRequest collects
// its bytes, the request is recorded and the reply routine runs, all on that thread, so
// connections are handled one after another and a reply that blocks holds up the next. The test's
// side meets the thread through m_requests, guarded by m_mutex, and through the two atomic flags.
class LoopbackHttp {
public:
    using Reply = std::function<void(int fd, const std::string& request, LoopbackHttp& server)>;

    // The port is left at zero in the address, so the system picks a free one and getsockname
    // reads back which it was; Url depends on that.
    explicit LoopbackHttp(Reply reply) : m_reply(std::move(reply)) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 8);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread starts last, once the socket listens and m_port is known, and after the
        // members declared below m_thread have been constructed, since Serve uses them.
        m_thread = std::thread([this] { Serve(); });
    }
    // The flag has to be set before the join or the loop would run on to its time limit, and the
    // socket is closed after the join so that the thread never polls a closed descriptor. A reply
    // still running must return before the join ends.
    ~LoopbackHttp() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    // The thread holds this object's address and the object owns the socket, so a copy would close
    // the same descriptor twice.
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // Returns a copy taken under the lock, so the test can walk it while the server thread
    // appends.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // For reply routines that loop: leaving when this turns true keeps the destructor's join from
    // hanging.
    bool Stopping() const { return m_stop; }
    // Lets a reply routine wait for the test (at most five seconds).
    void Release() { m_released = true; }
    // Also ends when the server stops, so destruction need not sit out the five seconds. The
    // release is never reset: after the first one, later waits return at once.
    void WaitForRelease() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_released && !m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    static void Send(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the client into an error return instead of a SIGPIPE that would
            // end the test process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // A whole answer with its Content-Length.
    static std::string Answer(const std::string& statusLine, const std::string& body,
                              const std::string& extraHeaders = "") {
        // Each line in extraHeaders must bring its own "\r\n", because the blank line that ends
        // the head follows it directly. A body of "hi" gives Content-Length: 2.
        return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    void Serve() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            pollfd p{m_listen, POLLIN, 0};
            // The 20 ms timeout bounds how long an idle server takes to notice m_stop.
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            const std::string request = ReadRequest(fd);
            {
                // Recording comes before the reply, so a client that has its answer can count on
                // the request being listed. The lock ends before the reply runs, which lets the
                // routine call Requests() without deadlocking.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            m_reply(fd, request, *this);
            // The descriptor ends here, so a reply routine must not keep it for use after
            // returning.
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }
    // Returns what has arrived when the request is complete, the peer closes, five seconds pass or
    // the server stops, so the text can be partial.
    std::string ReadRequest(int fd) {
        std::string in;
        char chunk[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // npos means the head has not fully arrived and the total size is still unknown.
        size_t want = std::string::npos;
        while (std::chrono::steady_clock::now() < end && !m_stop) {
            if (want != std::string::npos && in.size() >= want) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.append(chunk, static_cast<size_t>(n));
            const size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos && want == std::string::npos) {
                size_t length = 0;
                // Lower-casing keeps the length, so the position found also fits the original
                // text; 18 is the length of the searched string, which puts stoul on the first
                // digit. With the head's end at 60 and a length of 5, want is 60 + 4 + 5 = 69.
                const size_t at = LowerCopy(in.substr(0, head)).find("\r\ncontent-length: ");
                if (at != std::string::npos) length = std::stoul(in.substr(at + 18));
                want = head + 4 + length;
            }
        }
        return in;
    }
    static std::string LowerCopy(std::string s) {
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    Reply m_reply;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_released{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// What a delivered request event held: its values as text (numbers as printed
// by std::to_string of their integer part) and its response headers.
struct HttpEventSeen {
    int32_t type = 0;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> headers;
    int32_t bufferSize = 0;  // the record's buffer when it completed
    // An absent key gives -99999; text that does not start with a number makes std::stod throw.
    double Num(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? -99999 : std::stod(it->second);
    }
};

inline std::map<std::string, std::string> HttpMapValues(int32_t index) {
    std::map<std::string, std::string> out;
    // Held through the lookup and the walk, so the map is not changed by others using this lock
    // meanwhile.
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(index);
    if (map == nullptr) return out;
    map->ForEach([&](CDS_MapEntry* e) {
        const uint32_t k = e->m_value.kind & KIND_MASK;
        const std::string key = RValue_StringText(e->m_key);
        if (k == VALUE_STRING)
            out[key] = RValue_StringText(e->m_value);
        else
            out[key] = std::to_string(static_cast<long long>(e->m_value.val));
    });
    return out;
}

// Runs the asynchronous list as the game step does until a complete record's
// event has been seen (or the time is up): polls the records, reports records
// in progress to onProgress and turns complete ones into events.
inline std::vector<HttpEventSeen> PumpHttp(int wanted = 1, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                           const std::function<void(HTTP_REQ_CONTEXT*)>& onProgress = nullptr) {
    std::vector<HttpEventSeen> events;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (static_cast<int>(events.size()) < wanted && std::chrono::steady_clock::now() < end) {
        {
            // Held for the whole pass, callbacks included, and given up for the short sleep
            // between passes.
            MutexGuard http(HttpMutex());
            HTTP_REQ_CONTEXT* prev = nullptr;
            HTTP_REQ_CONTEXT* r = g_pHttpHead;
            while (r != nullptr) {
                if (r->m_pPoll != nullptr) r->m_pPoll(r);
                if (r->m_Status != HTTP_STATUS_COMPLETE) {
                    if (r->m_Status == HTTP_STATUS_IN_PROGRESS && onProgress) onProgress(r);
                    prev = r;
                    r = r->m_pNext;
                    continue;
                }
                // Unlinking needs the predecessor, which is why prev trails r through the
                // unfinished records.
                AsyncList_Unlink(prev, r);
                HttpEventSeen seen;
                seen.bufferSize = r->m_BufferSize;
                int32_t map = -1;
                // Without a process routine the type stays 0 and map stays -1, so nothing is
                // destroyed below.
                seen.type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
                seen.values = HttpMapValues(map);
                // Headers and values are copied out before the map is destroyed and the record
                // cleaned up and deleted.
                seen.headers = HttpMapValues(r->m_ResponseHeaders);
                events.push_back(seen);
                if (map >= 0) DestroyDsMap(map, false);
                if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
                delete r;
                // Starting again from the head avoids using list pointers from before the
                // callbacks. Unfinished records ahead are therefore polled and reported again in
                // the same pass.
                prev = nullptr;
                r = g_pHttpHead;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Holds fewer than wanted if time ran out, and can hold more, since the count is checked
    // between passes.
    return events;
}
