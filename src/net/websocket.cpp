// WebSocket URLs, framing, the client upgrade and unframing, and the server
// side: the upgrade answer and the unframing of a server's clients.
#include "net/websocket.h"

#include "core/base64.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/error.h"
#include "core/support.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/socket.h>

namespace {

// Room ReadMore provides for each read, and the most it asks for at once.
constexpr int kReadChunk = 65536;
// ProcessWSLogin appends this to the client's key before hashing. The WebSocket protocol fixes the
// text, so changing one character makes conforming clients reject the upgrade.
constexpr const char* kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Answers false in every case, so Parse can fill in the message and fail in a single return
// statement.
bool Fail(const char* text, std::string* error) {
    if (error != nullptr) *error = std::string("Invalid WebSocket URL '") + (text != nullptr ? text : "") + "'";
    return false;
}

// The offset just past the first CR LF CR LF in [data, data + n), or 0.
size_t FindBlankLine(const uint8_t* data, size_t n) {
    // Comparing i + 4 with n, not i with n - 4, keeps inputs shorter than 4 bytes from wrapping
    // the unsigned subtraction. A match answers at least 4, so 0 is free to mean not found.
    for (size_t i = 0; i + 4 <= n; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') return i + 4;
    return 0;
}

// A "Content-Length" header in the header block: name without regard to case,
// optional spaces before the colon, spaces after it, digits, then CR LF.
bool FindContentLength(const std::string& headers, uint64_t* out) {
    static const char kName[] = "content-length";
    const size_t nameLength = sizeof(kName) - 1;
    for (size_t i = 0; i + nameLength <= headers.size(); ++i) {
        // Matches only at the start of a line, so the same words inside another header's value or
        // at the end of a longer name do not count.
        if (i != 0 && headers[i - 1] != '\n') continue;
        bool match = true;
        for (size_t k = 0; k < nameLength && match; ++k)
            match = tolower(static_cast<unsigned char>(headers[i + k])) == kName[k];
        if (!match) continue;
        size_t at = i + nameLength;
        while (at < headers.size() && headers[at] == ' ') ++at;
        if (at >= headers.size() || headers[at] != ':') continue;
        ++at;
        while (at < headers.size() && headers[at] == ' ') ++at;
        uint64_t value = 0;
        size_t digits = 0;
        while (at < headers.size() && isdigit(static_cast<unsigned char>(headers[at]))) {
            // Tested before the multiplication, so value * 10 + 9 still fits in 64 bits. A longer
            // number is reported like a missing header.
            if (value > (UINT64_MAX - 9) / 10) return false;
            value = value * 10 + static_cast<uint64_t>(headers[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at + 1 >= headers.size() || headers[at] != '\r' || headers[at + 1] != '\n') continue;
        *out = value;
        return true;
    }
    return false;
}

}  // namespace

// ---- URL ----

bool WebSocketURL::Parse(const char* text, Protocol defaultProtocol, WebSocketURL* out, std::string* error) {
    if (text == nullptr) return Fail(text, error);
    const std::string t(text);
    WebSocketURL url;
    url.protocol = defaultProtocol;
    size_t at = 0;
    const size_t scheme = t.find("://");
    if (scheme != std::string::npos) {
        const std::string name = t.substr(0, scheme);
        if (name == "ws")
            url.protocol = ws;
        else if (name == "wss")
            url.protocol = wss;
        else
            return Fail(text, error);
        at = scheme + 3;
        while (at < t.size() && t[at] == '/') ++at;
    }
    const size_t hostEnd = t.find_first_of("/:", at);
    url.host = t.substr(at, (hostEnd == std::string::npos ? t.size() : hostEnd) - at);
    if (url.host.empty()) return Fail(text, error);
    at = hostEnd == std::string::npos ? t.size() : hostEnd;
    // The default follows the scheme just settled, so this has to come after the scheme is parsed
    // and before an explicit port replaces it.
    url.port = url.protocol == wss ? 443 : 80;
    if (at < t.size() && t[at] == ':') {
        ++at;
        uint32_t port = 0;
        size_t digits = 0;
        while (at < t.size() && isdigit(static_cast<unsigned char>(t[at]))) {
            port = port * 10 + static_cast<uint32_t>(t[at] - '0');
            // Checked after every digit, so port never exceeds 655359 and cannot wrap however many
            // digits follow.
            if (port > 65535) return Fail(text, error);
            ++at;
            ++digits;
        }
        if (digits == 0) return Fail(text, error);
        url.port = static_cast<uint16_t>(port);
    }
    if (at >= t.size()) {
        url.path = "/";
    } else {
        // After the host or the port digits only a slash may follow, so host:80x fails here. The
        // slash stays part of the path.
        if (t[at] != '/') return Fail(text, error);
        url.path = t.substr(at);
    }
    *out = std::move(url);
    return true;
}

// ---- framing ----

bool DecodeWSFrameHeader(const uint8_t* p, size_t avail, WSFrameHeader* out) {
    // False means that more bytes are needed, not that the frame is malformed, and *out is then
    // untouched. The bytes 81 85 announce a final text frame, masked, with 5 payload bytes; with
    // its 4-byte key the header size is 6.
    if (avail < 2) return false;
    WSFrameHeader h;
    h.fin = (p[0] & 0x80) != 0;
    h.opcode = p[0] & 0x0F;
    h.masked = (p[1] & 0x80) != 0;
    const unsigned short7 = p[1] & 0x7F;
    size_t at = 2;
    // Values up to 125 are the length itself; 126 and 127 announce a 16-bit or 64-bit big-endian
    // length. After 126, the bytes 01 00 mean 256.
    if (short7 == 126) {
        if (avail < 4) return false;
        h.payloadLength = static_cast<uint64_t>(p[2]) << 8 | p[3];
        at = 4;
    } else if (short7 == 127) {
        if (avail < 10) return false;
        for (int i = 0; i < 8; ++i) h.payloadLength = h.payloadLength << 8 | p[2 + i];
        at = 10;
    } else {
        h.payloadLength = short7;
    }
    if (h.masked) {
        if (avail < at + 4) return false;
        memcpy(h.key, p + at, 4);
        at += 4;
    }
    h.headerSize = at;
    *out = h;
    return true;
}

bool WSFrameComplete(const WSFrameHeader& h, size_t avail) {
    // Subtracts instead of adding, because a 64-bit length from the peer plus the header size
    // could wrap. The first test keeps the subtraction from going below zero.
    return avail >= h.headerSize && h.payloadLength <= avail - h.headerSize;
}

void WSUnmask(uint8_t* data, size_t length, const uint8_t key[4]) {
    // XOR undoes itself, so EncodeWSFrame uses the same function to mask. The key index counts
    // from the start of data, so data must begin where the payload begins.
    for (size_t i = 0; i < length; ++i) data[i] ^= key[i & 3];
}

// Sizing and writing share this function: *size holds the capacity on entry and the needed size on
// return. When the capacity is too small nothing is written, so out may be null with *size 0. A
// masked frame of 300 bytes needs 2 + 2 + 4 + 300 = 308, and its length is written as 126 followed
// by 01 2C.
bool WebSocketUtil::EncodeWSFrame(uint8_t* out, size_t* size, const void* data, size_t length, bool mask, int opcode) {
    const size_t lengthBytes = length <= 125 ? 0 : length <= 0xFFFF ? 2 : 8;
    const size_t header = 2 + lengthBytes + (mask ? 4 : 0);
    const size_t need = header + length;
    if (*size < need) {
        *size = need;
        return false;
    }
    // The top bit marks a final frame, so whatever is sent through here is a complete message and
    // never a fragment.
    out[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (lengthBytes == 0) {
        out[1] = static_cast<uint8_t>(maskBit | length);
    } else if (lengthBytes == 2) {
        out[1] = maskBit | 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
    } else {
        out[1] = maskBit | 127;
        for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (56 - 8 * i));
    }
    uint8_t* payload = out + header;
    // Copied before masking, which works in place on the output and so leaves the caller's data
    // unchanged.
    if (length > 0) memcpy(payload, data, length);
    if (mask) {
        const uint32_t k = static_cast<uint32_t>(Timing_Time());
        uint8_t* key = out + 2 + lengthBytes;
        for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(k >> (8 * i));
        WSUnmask(payload, length, key);
    }
    *size = need;
    return true;
}

bool WebSocketUtil::EncodeWSPacket(uint8_t* out, size_t* size, const void* data, size_t length, bool mask, bool text) {
    return EncodeWSFrame(out, size, data, length, mask, text ? 1 : 2);
}

// ---- streams ----

int RawWebSocketClientPlaintextStream::Read(void* buffer, int size) {
    // MSG_DONTWAIT makes the read return at once when nothing is there, so polling the handshake
    // or messages does not stall the step.
    return m_pSocket->Read(buffer, size, MSG_DONTWAIT);
}
bool RawWebSocketClientPlaintextStream::ReadWaiting() { return m_pSocket->Peek() > 0; }
int RawWebSocketClientPlaintextStream::Write(const void* data, int size) { return m_pSocket->Write(data, size); }

// ---- client ----

RawWebSocketClient::RawWebSocketClient(int socketId, const WebSocketURL& url, Stream* stream, const char* protocol)
    : m_socketId(socketId),
      m_secure(url.protocol),
      m_host(url.host),
      m_port(url.port),
      m_path(url.path),
      m_pStream(stream),
      m_pProtocol(protocol) {}

// The client owns the stream given to its constructor.
RawWebSocketClient::~RawWebSocketClient() { delete m_pStream; }

// Appends to m_receive, whose first m_held bytes are the valid ones. The resize can move the
// storage, so pointers into it must not be kept across this call.
int RawWebSocketClient::ReadMore() {
    if (m_receive.size() < m_held + kReadChunk) m_receive.resize(m_held + kReadChunk);
    const int got = m_pStream->Read(m_receive.data() + m_held, kReadChunk);
    if (got > 0) m_held += static_cast<size_t>(got);
    return got;
}

// Logs the status line and body of an answer that refused the upgrade. Answers 0 while body bytes
// are still expected and 2 once the attempt has failed. Without a Content-Length the body ends
// where the peer closes, so nothing is logged before that.
int RawWebSocketClient::FailedResponse(size_t headerEnd, bool peerClosed) {
    const std::string headers(reinterpret_cast<const char*>(m_receive.data()), headerEnd);
    uint64_t contentLength = 0;
    size_t bodyLength;
    if (FindContentLength(headers, &contentLength)) {
        // headerEnd never exceeds m_held, so the subtraction cannot wrap. If the peer closes
        // before the promised body is complete, the attempt fails without logging.
        if (contentLength > m_held - headerEnd) return peerClosed ? 2 : 0;
        bodyLength = static_cast<size_t>(contentLength);
    } else {
        if (!peerClosed) return 0;
        bodyLength = m_held - headerEnd;
    }
    const size_t statusEnd = headers.find_first_of("\r\n");
    dbg_csol->Output("Socket(%d): %s\n", m_socketId, headers.substr(0, statusEnd).c_str());
    const std::string body(reinterpret_cast<const char*>(m_receive.data()) + headerEnd, bodyLength);
    size_t at = 0;
    while (at < body.size()) {
        size_t lineEnd = body.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = body.size();
        std::string line = body.substr(at, lineEnd - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        dbg_csol->Output("Socket(%d): %s\n", m_socketId, line.c_str());
        at = lineEnd + 1;
    }
    return 2;
}

// One non-waiting step of the connection: 0 is still pending, 1 upgraded, 2 failed. The flags
// remember the finished stages, so each call resumes where the last one stopped: stream connected,
// request sent, answer read. Call it again until the result is not 0.
int RawWebSocketClient::ProcessConnection() {
    if (m_upgraded) return 1;
    if (!m_streamConnected) {
        const int r = m_pStream->ProcessConnection();
        if (r != 1) return r;
        m_streamConnected = true;
    }
    if (!m_requestSent) {
        // Two clock readings give the 16 bytes a Sec-WebSocket-Key has to encode; in base64 they
        // take 24 characters, which fit in key with the terminator.
        int64_t clock[2];
        clock[0] = Timing_Time();
        clock[1] = Timing_Time();
        char key[32];
        base64_encode(clock, sizeof(clock), key, sizeof(key));
        std::string request = "GET " + m_path + " HTTP/1.1\r\nHost: " + m_host;
        if (m_port != 80) request += ":" + std::to_string(m_port);
        request += "\r\nUser-Agent: ";
        request += DEFAULT_USER_AGENT;
        request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
        request += key;
        request += "\r\nSec-WebSocket-Version: 13\r\n";
        // Only the pointer from the constructor is kept, so the protocol text must stay alive
        // until the request has been built.
        if (m_pProtocol != nullptr) request += std::string("Sec-WebSocket-Protocol: ") + m_pProtocol + "\r\n";
        request += "\r\n";
        const int n = static_cast<int>(request.size());
        // A short write counts as failure, because the request is not kept and its remainder could
        // not be sent later.
        if (m_pStream->Write(request.data(), n) != n) return 2;
        m_requestSent = true;
    }
    if (!m_pStream->ReadWaiting()) return 0;
    const int got = ReadMore();
    const bool peerClosed = got <= 0;
    const size_t headerEnd = FindBlankLine(m_receive.data(), m_held);
    // Without the blank line the headers are incomplete, so the bytes stay in m_receive for the
    // next call unless the peer has gone.
    if (headerEnd == 0) return peerClosed ? 2 : 0;
    static const char kSwitching[] = "HTTP/1.1 101";
    if (m_held >= sizeof(kSwitching) - 1 && memcmp(m_receive.data(), kSwitching, sizeof(kSwitching) - 1) == 0) {
        // Bytes after the blank line are already the first frames.
        memmove(m_receive.data(), m_receive.data() + headerEnd, m_held - headerEnd);
        // What remains is left for UnpackMessage, which starts reading at the front of m_receive.
        m_held -= headerEnd;
        m_upgraded = true;
        return 1;
    }
    return FailedResponse(headerEnd, peerClosed);
}

// Repeats ProcessConnection, sleeping between tries, and passes on its 1 or 2. A result of 0 means
// the time ran out; a negative limit waits without end.
int RawWebSocketClient::BlockUntilConnectionCompletes(int milliseconds) {
    const int64_t start = Timing_Time();
    for (;;) {
        const int r = ProcessConnection();
        if (r != 0) return r;
        Timing_Sleep(50000);
        // Timing_Time counts microseconds, so 3000 ms becomes 3,000,000. Widening before the
        // multiplication avoids a 32-bit overflow above 2,147,483 ms.
        if (milliseconds >= 0 && Timing_Time() - start >= static_cast<int64_t>(milliseconds) * 1000) return 0;
    }
}

// Sends what the stream will take. Only the bytes written are erased, so after a partial write the
// next call continues inside the same frame and the order is kept.
void RawWebSocketClient::FlushOutgoing() {
    while (!m_outgoing.empty()) {
        const int n = m_pStream->Write(m_outgoing.data(), static_cast<int>(std::min<size_t>(m_outgoing.size(), INT32_MAX)));
        if (n <= 0) return;
        m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + n);
    }
}

// The first encode has capacity 0 and only reports the size; the second writes behind the frames
// already queued. Client frames are masked, as the protocol demands.
void RawWebSocketClient::QueueFrame(const void* data, size_t length, int opcode) {
    const size_t at = m_outgoing.size();
    size_t size = 0;
    WebSocketUtil::EncodeWSFrame(nullptr, &size, data, length, true, opcode);
    m_outgoing.resize(at + size);
    WebSocketUtil::EncodeWSFrame(m_outgoing.data() + at, &size, data, length, true, opcode);
}

// True means queued, not delivered: bytes the stream does not take now wait in m_outgoing for a
// later FlushOutgoing. A negative length is sent as an empty message.
bool RawWebSocketClient::SendWSPacket(const void* data, int length, bool text) {
    QueueFrame(data, static_cast<size_t>(std::max(length, 0)), text ? 1 : 2);
    FlushOutgoing();
    return true;
}

// Consumes complete frames from m_receive until a message is ready, a close frame arrives or the
// next frame is incomplete. Stopping at a ready message keeps the following one from overwriting
// m_message before the caller has seen it.
void RawWebSocketClient::UnpackMessage() {
    size_t at = 0;
    while (!m_messageReady && !m_closed && m_held - at >= 2) {
        uint8_t* frame = m_receive.data() + at;
        const size_t avail = m_held - at;
        WSFrameHeader h;
        if (!DecodeWSFrameHeader(frame, avail, &h) || !WSFrameComplete(h, avail)) break;
        uint8_t* payload = frame + h.headerSize;
        const size_t length = static_cast<size_t>(h.payloadLength);
        // Unmasks in place, which is correct only once; the completeness test before it and the
        // advance of at after it make sure no frame is unmasked twice.
        if (h.masked) WSUnmask(payload, length, h.key);
        // Text and binary start a new message, opcode 0 extends it, and the final bit makes it
        // ready: Hel without the bit, then lo with it, gives Hello. A ping or pong between
        // fragments leaves m_message alone.
        switch (h.opcode) {
        case 1:
        case 2:
            m_message.assign(payload, payload + length);
            m_messageText = h.opcode == 1;
            m_messageReady = h.fin;
            break;
        case 0:
            m_message.insert(m_message.end(), payload, payload + length);
            m_messageReady = h.fin;
            break;
        // A ping is answered by a pong, opcode 10, with the same payload. It is only queued here
        // and goes out in the flush at the end.
        case 9: QueueFrame(payload, length, 10); break;
        case 10: break;
        case 8:
            if (length < 2)
                dbg_csol->Output("WebSocket connection closed, no error.\n");
            else
                dbg_csol->Output("WebSocket connection closed, error code %d.\n", payload[0] << 8 | payload[1]);
            m_closed = true;
            break;
        default:
            dbg_csol->Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", h.opcode, frame[0],
                             static_cast<int>(length));
            break;
        }
        at += h.headerSize + length;
    }
    // Moves the unconsumed bytes to the front once, after the loop, because frame and payload
    // point into this storage while it runs.
    if (at > 0) {
        memmove(m_receive.data(), m_receive.data() + at, m_held - at);
        m_held -= at;
    }
    FlushOutgoing();
}

// Delivers at most one message per call. *data points into m_message and stays valid until the
// next call. False means either nothing complete yet or closed, and m_closed tells the two apart.
bool RawWebSocketClient::ReceiveMessage(const uint8_t** data, int* length, bool* text) {
    if (!m_upgraded) {
        dbg_csol->Output("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    // The delivered message is dropped only now, because the caller was still using it. A
    // half-assembled one is not ready and therefore survives.
    if (m_messageReady) {
        m_message.clear();
        m_messageReady = false;
    }
    FlushOutgoing();
    if (m_closed) return false;
    for (;;) {
        UnpackMessage();
        if (m_messageReady) {
            *data = m_message.data();
            *length = static_cast<int>(std::min<size_t>(m_message.size(), INT32_MAX));
            *text = m_messageText;
            return true;
        }
        // Frames already received are unpacked before the stream is asked for more, so a message
        // that came with the upgrade answer is found without new input.
        if (m_closed || !m_pStream->ReadWaiting()) return false;
        // A read that brings nothing although input was reported waiting is taken as the peer
        // having closed.
        if (ReadMore() <= 0) {
            m_closed = true;
            return false;
        }
    }
}

// ---- zzSocket ----

void zzSocket::DeleteWSClient() {
    delete m_pWSClient;
    m_pWSClient = nullptr;
}

void zzSocket::StartWSConnection() {
    // Any earlier client goes first, together with its stream and half-received data, so a
    // reconnect starts with clean state.
    DeleteWSClient();
    if (m_pWSURL == nullptr) return;
    RawWebSocketClient::Stream* stream;
    if (m_pWSURL->protocol == WebSocketURL::wss)
        stream = new RawWebSocketClientSSLStream(this, m_pWSURL->host);
    else
        stream = new RawWebSocketClientPlaintextStream(this);
    // The client takes ownership of the stream. m_openingWS, set next, keeps ProcessNetworking
    // from treating buffered bytes as messages while the upgrade runs.
    m_pWSClient = new RawWebSocketClient(m_id, *m_pWSURL, stream, m_pWSProtocol);
    m_openingWS = true;
}

// Sends one message, optionally preceded by a header of three little-endian words: magic, header
// size and payload length. Success answers the caller's length without any header bytes, failure
// -1. A socket with a server sends unmasked frames itself; otherwise the WebSocket client masks
// and queues them.
int zzSocket::SendWSPacket(const void* data, int length, bool framed, bool text) {
    if (m_pServer == nullptr && m_pWSClient == nullptr) return -1;
    if (length < 0) return -1;
    const uint8_t* payload = static_cast<const uint8_t*>(data);
    size_t payloadLength = static_cast<size_t>(length);
    std::vector<uint8_t> withHeader;
    if (framed) {
        withHeader.resize(payloadLength + kVQSHeaderSize);
        const uint32_t words[3] = {kVQSMagic, kVQSHeaderSize, static_cast<uint32_t>(length)};
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < 4; ++i) withHeader[static_cast<size_t>(w * 4 + i)] = static_cast<uint8_t>(words[w] >> (8 * i));
        if (payloadLength > 0) memcpy(withHeader.data() + kVQSHeaderSize, data, payloadLength);
        payload = withHeader.data();
        payloadLength = withHeader.size();
    }
    if (m_pServer != nullptr) {
        size_t size = 0;
        WebSocketUtil::EncodeWSPacket(nullptr, &size, payload, payloadLength, false, text);
        if (m_sendBuffer.size() < size) m_sendBuffer.resize(size);
        // m_sendBuffer only grows, so its whole size is given as capacity; the encoder then
        // replaces it with the frame's real size, which is what gets written.
        size = m_sendBuffer.size();
        WebSocketUtil::EncodeWSPacket(m_sendBuffer.data(), &size, payload, payloadLength, false, text);
        return Write(m_sendBuffer.data(), static_cast<int>(size)) == static_cast<int>(size) ? length : -1;
    }
    return m_pWSClient->SendWSPacket(payload, static_cast<int>(payloadLength), text) ? length : -1;
}

// Takes the next message out of the bytes between *pos and *end and moves *pos past what was used;
// call it until it answers false. Incomplete frames are stored in m_wsRemainder and continued by a
// later call, which may redirect *pos and *end into that buffer. *payload points into the input,
// m_wsRemainder or m_wsAssembly, so it must be used before the next call.
bool zzSocket::UnpackWS(uint8_t** pos, uint8_t** end, uint8_t** payload, int* length, bool* text) {
    auto avail = [&] { return static_cast<size_t>(*end - *pos); };
    // Stores the unread tail for the next call and ends this one. *pos may already point into
    // m_wsRemainder, so growing goes through a separate copy and reuse through memmove, which
    // allows overlap.
    auto keep = [&] {
        const size_t n = avail();
        if (m_wsRemainder.size() < n) {
            std::vector<uint8_t> copy(*pos, *end);
            m_wsRemainder.swap(copy);
        } else if (n > 0) {
            memmove(m_wsRemainder.data(), *pos, n);
        }
        m_wsRemainderHeld = static_cast<int>(n);
        *pos = *end;
        return false;
    };
    auto dropRest = [&] {
        *pos = *end;
        return false;
    };
    // The last call handed out a pointer into m_wsAssembly, so clearing it had to wait until now.
    if (m_wsAssemblyDelivered) {
        m_wsAssembly.clear();
        m_wsAssemblyDelivered = false;
    }
    // In this state the bytes are passed on whole, without any frame parsing.
    if (m_state == 4) {
        if (avail() == 0) return false;
        *payload = *pos;
        *length = static_cast<int>(avail());
        *text = false;
        *pos = *end;
        return true;
    }
    // Swallows the rest of a rejected frame across reads. If 65,536 bytes of a 100,014-byte frame
    // were there, 34,478 remain to be skipped before the next header.
    if (m_wsSkip > 0) {
        const size_t drop = static_cast<size_t>(std::min<uint64_t>(m_wsSkip, avail()));
        *pos += drop;
        m_wsSkip -= drop;
    }
    // Puts the stored bytes in front of the new ones and parses the joined copy, since a frame
    // must lie in one piece. The count is reset so that a further call does not join them again.
    if (m_wsRemainderHeld > 0) {
        const size_t held = static_cast<size_t>(m_wsRemainderHeld);
        const size_t more = avail();
        m_wsRemainder.resize(held + more);
        if (more > 0) memcpy(m_wsRemainder.data() + held, *pos, more);
        *pos = m_wsRemainder.data();
        *end = m_wsRemainder.data() + held + more;
        m_wsRemainderHeld = 0;
    }
    while (avail() >= 2) {
        uint8_t* frame = *pos;
        WSFrameHeader h;
        if (!DecodeWSFrameHeader(frame, avail(), &h)) return keep();
        const bool complete = WSFrameComplete(h, avail());
        const int op = h.opcode;
        // Handled before completeness matters, since everything after a close is discarded anyway.
        // The code is read only if its 2 bytes are present; 03 E8 is 1000.
        if (op == 8) {
            uint8_t code[2] = {};
            const bool hasCode = h.payloadLength >= 2 && avail() >= h.headerSize + 2;
            if (hasCode) {
                memcpy(code, frame + h.headerSize, 2);
                if (h.masked) WSUnmask(code, 2, h.key);
                dbg_csol->Output("Socket(%d): Connection closed, error code %d.\n", m_id, code[0] << 8 | code[1]);
            } else {
                dbg_csol->Output("Socket(%d): Connection closed, no error.\n", m_id);
            }
            return dropRest();
        }
        if ((op >= 3 && op <= 7) || op >= 11) {
            dbg_csol->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id, op,
                             frame[0], static_cast<int>(avail()));
            return dropRest();
        }
        if (op == 9 || op == 10) {
            // Control frames carry at most 125 bytes; a longer one is treated
            // like an oversized data frame rather than held without bound.
            if (h.payloadLength > 125) {
                if (complete) {
                    *pos += h.headerSize + h.payloadLength;
                    continue;
                }
                m_wsSkip = h.headerSize + h.payloadLength - avail();
                return dropRest();
            }
            // Must come before the unmasking: a stored frame is parsed again later and has to be
            // still masked then.
            if (!complete) return keep();
            uint8_t* data = frame + h.headerSize;
            const size_t n = static_cast<size_t>(h.payloadLength);
            // Answered with an unmasked pong carrying the same bytes, since this is the server's
            // side. An incoming pong is simply skipped.
            if (op == 9) {
                if (h.masked) WSUnmask(data, n, h.key);
                size_t size = 0;
                WebSocketUtil::EncodeWSFrame(nullptr, &size, data, n, false, 10);
                std::vector<uint8_t> pong(size);
                WebSocketUtil::EncodeWSFrame(pong.data(), &size, data, n, false, 10);
                Write(pong.data(), static_cast<int>(size));
            }
            *pos += h.headerSize + n;
            continue;
        }
        // Data frames: 0 continuation, 1 text, 2 binary.
        const uint64_t limit = static_cast<uint64_t>(std::max(m_sizeLimit, 0));
        // Only a continuation adds to what is assembled, so the limit covers the whole message:
        // with a limit of 65,536, 60,000 bytes held plus a fragment of 10,000 is refused.
        const uint64_t assembled = (op == 0 && m_wsAssembling) ? m_wsAssembly.size() : 0;
        // The first comparison also guards the second: once the length is within the int-sized
        // limit, adding the assembled size cannot wrap 64 bits.
        if (h.payloadLength > limit || h.payloadLength + assembled > limit) {
            dbg_csol->Output(
                "WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
                "limit\n",
                static_cast<int>(std::min<uint64_t>(h.payloadLength + assembled, INT32_MAX)), m_id);
            // A continuation that passes the limit also discards the fragments before it, which
            // could no longer form a whole message.
            if (op == 0) {
                m_wsAssembly.clear();
                m_wsAssembling = false;
            }
            if (complete) {
                *pos += h.headerSize + h.payloadLength;
                continue;
            }
            m_wsSkip = h.headerSize + h.payloadLength - avail();
            return dropRest();
        }
        // Waiting is bounded here, because the size check above has already refused frames longer
        // than the limit.
        if (!complete) return keep();
        uint8_t* data = frame + h.headerSize;
        const size_t n = static_cast<size_t>(h.payloadLength);
        if (h.masked) WSUnmask(data, n, h.key);
        *pos += h.headerSize + n;
        // Opcode 0 changes neither way, so a fragmented message keeps the kind its first frame
        // gave it.
        if (op == 1) m_wsText = true;
        if (op == 2) m_wsText = false;
        // An unfragmented message is delivered where it lies, without a copy. A first fragment is
        // copied, because the input may be gone before the next one arrives.
        if (op != 0) {
            if (h.fin) {
                m_wsAssembly.clear();
                m_wsAssembling = false;
                *payload = data;
                *length = static_cast<int>(n);
                *text = m_wsText;
                return true;
            }
            m_wsAssembly.assign(data, data + n);
            m_wsAssembling = true;
            continue;
        }
        m_wsAssembling = true;
        m_wsAssembly.insert(m_wsAssembly.end(), data, data + n);
        if (h.fin) {
            m_wsAssembling = false;
            // Leaves the bytes in place for the caller; the next call clears them.
            m_wsAssemblyDelivered = true;
            *payload = m_wsAssembly.data();
            *length = static_cast<int>(m_wsAssembly.size());
            *text = m_wsText;
            return true;
        }
    }
    // A single left-over byte is half of the smallest header, so it is kept as well.
    if (avail() > 0) return keep();
    return false;
}

// ---- zzServer ----

bool zzServer::ProcessWSLogin(zzSocket* client, const uint8_t* data, int length) {
    // Checks the HTTP upgrade request of an accepted client and answers it. On failure the client
    // is detached from this server and then freed through the socket table, so after false the
    // caller must not touch it. The text is logged first because it needs the client's id.
    auto fail = [&](const char* reason) {
        dbg_csol->Output("Socket(%d): WS handshake failed (%s).\n", client->m_id, reason);
        DeleteSocket(client);
        FreeSocket(client);
        return false;
    };
    if (length < 4 || memcmp(data, "GET", 3) != 0) {
        dbg_csol->Output("Socket(%d): WS handshake failed (%s).\n", client->m_id, "first packet isn't a HTTP request");
        std::string dump = "Request data:";
        char byte[8];
        for (int i = 0; i < length; ++i) {
            const int c = data[i];
            // Bytes from 32 to 127 are shown as characters, the others as two hex digits; the
            // cast-free int keeps values above 127 positive.
            snprintf(byte, sizeof(byte), (c < 32 || c > 127) ? " %02x" : " %c", c);
            dump += byte;
        }
        dbg_csol->Output("%s\n", dump.c_str());
        DeleteSocket(client);
        FreeSocket(client);
        return false;
    }
    std::string key;
    bool haveKey = false, haveConnection = false, haveUpgrade = false;
    int at = 0;
    while (at < length) {
        // CR, LF and the pair CR LF all end a line. Lines without a colon, such as the request
        // line GET / HTTP/1.1 or the blank line, are skipped below.
        int lineEnd = at;
        while (lineEnd < length && data[lineEnd] != '\n' && data[lineEnd] != '\r') ++lineEnd;
        const std::string line(reinterpret_cast<const char*>(data) + at, static_cast<size_t>(lineEnd - at));
        at = lineEnd;
        if (at < length && data[at] == '\r') ++at;
        if (at < length && data[at] == '\n') ++at;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // Steps over the colon and one space: in Upgrade: websocket the colon is at 7 and the
        // value starts at 9. The length test gives an empty value when nothing follows.
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (name == "Sec-WebSocket-Key") {
            key = value;
            haveKey = true;
        } else if (name == "Connection") {
            // Searched for, not compared, because the header may hold a list such as keep-alive,
            // Upgrade.
            if (value.find("Upgrade") == std::string::npos) return fail("'Connection' does not contain 'Upgrade'");
            haveConnection = true;
        } else if (name == "Upgrade") {
            if (value.compare(0, 9, "websocket") != 0) return fail("'Upgrade' is not 'websocket'");
            haveUpgrade = true;
        }
    }
    if (!haveKey) return fail("'Sec-WebSocket-Key' was not sent");
    if (!haveConnection) return fail("'Connection' was not sent");
    if (!haveUpgrade) return fail("'Upgrade' was not sent");

    // Proves to the client that the key was understood: key and fixed text are joined, hashed with
    // SHA-1 and encoded in base64. The 20 digest bytes become 28 characters, which fit in accept.
    const std::string joined = key + kAcceptGUID;
    SHA1Context sha;
    SHA1Reset(&sha);
    SHA1Input(&sha, joined.data(), static_cast<uint32_t>(joined.size()));
    SHA1Result(&sha);
    uint8_t digest[20];
    // The hash is held as five 32-bit words, and the digest needs each one with its highest byte
    // first.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<uint8_t>(sha.Intermediate_Hash[i] >> (24 - 8 * b));
    char accept[32];
    base64_encode(digest, sizeof(digest), accept, sizeof(accept));
    const std::string response = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                             "Upgrade\r\nSec-WebSocket-Accept: ") +
                                 accept + "\r\n\r\n";
    client->Write(response.data(), static_cast<int>(response.size()));
    dbg_csol->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_id);
    // The upgrade answer has to go out before anything else. A raw server then reports the
    // connection to scripts at once; otherwise the greeting follows as a binary message without
    // the three-word header, and no connect event is raised here.
    if (m_raw) {
        client->m_state = 2;
        ThrowConnectingSocketNetworkEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_address,
                                          true);
    } else {
        client->m_state = 1;
        client->SendWSPacket(kHandshakeGreeting, kGreetingSize, false, false);
    }
    return true;
}
