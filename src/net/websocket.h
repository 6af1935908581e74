// WebSocket (protocol version 13) over the engine's sockets: the URL parser,
// the frame encoder and header decoder, and the client that performs the HTTP
// upgrade and frames/unframes messages over a byte stream. The server side of
// the upgrade and the unframing of a server's clients are zzServer/zzSocket
// members defined in websocket.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class zzSocket;

struct WebSocketURL {
    enum Protocol : int { ws = 0, wss = 1 };

    Protocol protocol = ws;
    std::string host;
    uint16_t port = 80;
    std::string path = "/";

    // Parses `text`; a text without "://" takes `defaultProtocol`. On failure
    // answers false and, when `error` is given, stores
    // "Invalid WebSocket URL '<text>'".
    static bool Parse(const char* text, Protocol defaultProtocol, WebSocketURL* out, std::string* error = nullptr);
};

// One decoded frame header. `payloadLength` is the full 64-bit length the peer
// stated; nothing here assumes the payload is present.
struct WSFrameHeader {
    bool fin = false;
    int opcode = 0;
    bool masked = false;
    uint8_t key[4] = {};
    uint64_t payloadLength = 0;
    size_t headerSize = 0;
};

// Decodes the header at `p` from `avail` bytes. False when the header is not
// complete yet. Never reads past `p + avail`.
bool DecodeWSFrameHeader(const uint8_t* p, size_t avail, WSFrameHeader* out);
// True when the whole frame (header and payload) lies within `avail` bytes.
bool WSFrameComplete(const WSFrameHeader& h, size_t avail);
// XORs `length` bytes with the key, key byte (offset + i) mod 4.
void WSUnmask(uint8_t* data, size_t length, const uint8_t key[4]);

namespace WebSocketUtil {
// Writes one final frame (text or binary) into `out`. When *size is smaller
// than the frame needs, writes nothing, stores the needed size and answers
// false; else writes it, stores its size and answers true. A masked frame's
// key is the low 32 bits of the microsecond clock, least significant byte first.
bool EncodeWSPacket(uint8_t* out, size_t* size, const void* data, size_t length, bool mask, bool text);
// The same for any opcode (used for pongs).
bool EncodeWSFrame(uint8_t* out, size_t* size, const void* data, size_t length, bool mask, int opcode);
}  // namespace WebSocketUtil

class WebSocketClient {
public:
    static constexpr const char* DEFAULT_USER_AGENT = "Velqor";
    virtual ~WebSocketClient() = default;
    virtual int ProcessConnection() = 0;
    virtual int BlockUntilConnectionCompletes(int milliseconds) = 0;
    virtual bool SendWSPacket(const void* data, int length, bool text) = 0;
    virtual bool ReceiveMessage(const uint8_t** data, int* length, bool* text) = 0;
    virtual bool ConnectionClosed() = 0;
};

class RawWebSocketClient : public WebSocketClient {
public:
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual int ProcessConnection() = 0;  // 0 in progress, 1 ready, 2 failed
        virtual int Read(void* buffer, int size) = 0;
        virtual bool ReadWaiting() = 0;
        virtual int Write(const void* data, int size) = 0;
    };

    // Takes ownership of `stream`; `protocol` is the socket's and is not owned.
    RawWebSocketClient(int socketId, const WebSocketURL& url, Stream* stream, const char* protocol);
    ~RawWebSocketClient() override;
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    int ProcessConnection() override;  // 0 in progress, 1 upgraded, 2 failed
    int BlockUntilConnectionCompletes(int milliseconds) override;
    bool SendWSPacket(const void* data, int length, bool text) override;
    bool ReceiveMessage(const uint8_t** data, int* length, bool* text) override;
    bool ConnectionClosed() override { return m_closed; }

private:
    // Reads up to 65536 more bytes into the bytes held; the read's result.
    int ReadMore();
    // Takes frames from the bytes held until a message is ready.
    void UnpackMessage();
    // Writes as much of the queued outgoing bytes as the stream takes.
    void FlushOutgoing();
    void QueueFrame(const void* data, size_t length, int opcode);
    int FailedResponse(size_t headerEnd, bool peerClosed);

    int m_socketId = 0;
    int m_secure = 0;
    std::string m_host;
    uint16_t m_port = 80;
    std::string m_path;
    Stream* m_pStream = nullptr;
    bool m_streamConnected = false;
    bool m_requestSent = false;
    bool m_upgraded = false;
    bool m_closed = false;
    const char* m_pProtocol = nullptr;
    std::vector<uint8_t> m_receive;
    size_t m_held = 0;
    std::vector<uint8_t> m_message;
    bool m_messageText = false;
    bool m_messageReady = false;
    std::vector<uint8_t> m_outgoing;
};

// The stream of a plain ws connection: the socket itself.
class RawWebSocketClientPlaintextStream : public RawWebSocketClient::Stream {
public:
    explicit RawWebSocketClientPlaintextStream(zzSocket* socket) : m_pSocket(socket) {}
    int ProcessConnection() override { return 1; }
    int Read(void* buffer, int size) override;
    bool ReadWaiting() override;
    int Write(const void* data, int size) override;

private:
    zzSocket* m_pSocket;
};

// The stream of a secure wss connection: a TLS client over a memory BIO pair
// whose network side is pumped to and from the non-blocking socket, so the
// handshake and every read and write progress inside the game step. The
// server's chain is checked against the system's trusted roots, then against
// the host name (no partial wildcards).
struct ssl_st;
struct bio_st;
class RawWebSocketClientSSLStream : public RawWebSocketClient::Stream {
public:
    RawWebSocketClientSSLStream(zzSocket* socket, const std::string& host);
    ~RawWebSocketClientSSLStream() override;
    RawWebSocketClientSSLStream(const RawWebSocketClientSSLStream&) = delete;
    RawWebSocketClientSSLStream& operator=(const RawWebSocketClientSSLStream&) = delete;
    int ProcessConnection() override;
    int Read(void* buffer, int size) override;
    bool ReadWaiting() override;
    int Write(const void* data, int size) override;

    // Live streams sharing the one client context (for tests).
    static int LiveStreams();

private:
    int InitiateConnection();
    void PumpInbound();
    void PumpOutbound();

    zzSocket* m_pSocket;
    std::string m_host;
    ssl_st* m_pSSL = nullptr;
    bio_st* m_pNetworkBIO = nullptr;
    std::vector<uint8_t> m_inbound;
    size_t m_inboundHeld = 0;
    std::vector<uint8_t> m_outbound;
    size_t m_outboundHeld = 0;
    int64_t m_handshakeStart = 0;
};
