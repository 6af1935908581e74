// The engine's socket: one operating-system socket (dual-stack IPv6) plus the
// engine framing, receive and send buffers, the connect state machine with its
// time-out and the connect handshake that proves both ends are this engine.
#pragma once

#include <cstdint>
#include <set>
#include <vector>
#include <sys/socket.h>

class IBuffer;
class zzServer;
class TConsole;
struct WebSocketURL;
class RawWebSocketClient;

enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// Stream kinds (0, 3, 6, 7) and datagram kinds (1, 4, 5) as the read and send paths see them.
bool IsStreamKind(int kind);
bool IsDatagramKind(int kind);

// Framing and handshake words (little-endian on the wire).
constexpr uint32_t kVQSMagic = 0xDEADC0DEu;
constexpr uint32_t kVQSHeaderSize = 12;
constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugHeaderSize = 44;
// Magic, version word, total length and command: the smallest debugger request.
constexpr int32_t kDebugRequestHeaderSize = 16;
constexpr uint32_t kHandshakeClientMagic1 = 0x56514331u;  // answer, client's proof
constexpr uint32_t kHandshakeClientMagic2 = 0x7A7A436Cu;
constexpr uint32_t kHandshakeServerMagic1 = 0x56515331u;  // confirmation, server's proof
constexpr uint32_t kHandshakeServerMagic2 = 0x7A7A5376u;
constexpr int kGreetingSize = 18;
constexpr int kAnswerSize = 16;
constexpr int kConfirmSize = 12;
extern const char kHandshakeGreeting[kGreetingSize];  // "VQ:Torvak-Connect" and a zero byte

// Network settings of the built-ins.
extern int32_t g_network_connect_timeout;  // milliseconds
extern bool g_network_async_connect;

// Sent/received bytes are dumped on the console while set ("-networkdebug").
extern bool g_DebugNetworkOutput;

class zzSocket {
public:
    zzSocket(int kind, int sizeLimit);
    zzSocket(int fd, int kind, int sizeLimit, bool allocate);
    ~zzSocket();
    zzSocket(const zzSocket&) = delete;
    zzSocket& operator=(const zzSocket&) = delete;

    void Init() {}
    void AllocateBuffer(int size);

    // ---- receiving ----
    bool ReadAndProcessDataStream(zzServer* server);
    void ProcessUDP();
    // Takes the next complete message out of [*pos, *end); see the framing rules.
    bool UnpackVQS(uint8_t** pos, uint8_t** end, uint8_t** message, int* length);
    void SendDataToEvent(int length, const uint8_t* data, int messageType = 0);

    // ---- sending ----
    int SendPacket(const void* data, int length);
    int SendUDPPacket(const char* host, int port, const void* data, int length, bool framed);

    // ---- connecting ----
    int ConnectWrap(const char* address, int port, bool handshake);
    void ProcessWrap();
    int ProcessVQSHandshake();       // 0 failed, 1 in progress, 2 completed
    int ProcessVQSHandshakeData1();  // 0 failed, 1 not enough data yet, 2 done
    int ProcessVQSHandshakeData2();
    void ResolveIP();

    // ---- WebSockets (websocket.cpp) ----
    int SendWSPacket(const void* data, int length, bool framed, bool text);
    void StartWSConnection();
    void DeleteWSClient();
    // Takes the next complete WebSocket message out of bytes a server's client sent.
    bool UnpackWS(uint8_t** pos, uint8_t** end, uint8_t** payload, int* length, bool* text);

    // ---- operating-system layer ----
    static void Startup();
    int CreateSocket();
    int Bind(const sockaddr* address, socklen_t length);
    int Listen(int backlog);
    int Accept();
    int Read(void* buffer, int size, int flags);
    int ReadFrom(void* buffer, int size, int flags, const char** addressText, int* port);
    int Peek();
    int Write(const void* data, int size);
    void Close();
    int SetTimeout(int readTimeout, int writeTimeout);
    int AvoidTimeWait();
    static bool Resolve(const char* host, sockaddr_storage* out);
    static char* ResolveToString(const char* host);  // caller frees (ZZFree); null on failure
    int Connect(const char* host, int port);
    int ProcessBackgroundConnect();
    int Broadcast(int port, const void* data, int length);
    int SendTo(const char* host, int port, const void* data, int length);
    static bool SockaddrGetIP(const sockaddr* address, char* output, int size);
    void SetMulticast(bool on);
    void UpdateMulticastGroups(const std::set<unsigned>& scopes);
    static std::set<unsigned> ProbeMulticastScopes();
    static bool CheckMulticastScopes();
    static const std::set<unsigned>& GetMulticastScopes();
    static int GetNetworkConnectionState();
    static int RequestNetworkConnection() { return GetNetworkConnectionState(); }
    static int RequestNetworkConnectionSync() { return GetNetworkConnectionState(); }
    static void CheckNetworkConnectionState() {}

    int m_fd = -1;
    int m_kind = 0;
    int m_sendFlags = 0;
    int m_recvFlags = 0;
    int m_state = 0;
    bool m_debugger = false;
    bool m_connecting = false;
    bool m_openingWS = false;
    bool m_handshakeRequested = false;
    bool m_handshakeEnabled = false;
    bool m_handshakePending = false;
    bool m_reliable = false;
    bool m_raw = false;
    bool m_multicast = false;
    bool m_broadcastEnabled = false;
    int m_handshakeStep = 0;
    int64_t m_handshakeStepStart = 0;
    int64_t m_connectStart = 0;
    IBuffer* m_pDebuggerBuffer = nullptr;
    std::vector<uint8_t> m_recvBuffer;    // receive buffer (its size is the capacity)
    std::vector<uint8_t> m_sendBuffer;    // the framed message being sent; never shrunk
    std::vector<uint8_t> m_eventBuffer;   // copy of the message being posted
    std::vector<uint8_t> m_remainder;     // received bytes of an incomplete message
    int m_remainderHeld = 0;
    int m_skip = 0;
    int m_id = 0;
    char m_address[64] = {};
    int m_port = 0;
    int m_otherPort = 0;
    int m_readTimeout = 120;
    int m_writeTimeout = 120;
    char* m_pWSProtocol = nullptr;
    int m_sizeLimit = 0;
    zzServer* m_pServer = nullptr;
    WebSocketURL* m_pWSURL = nullptr;             // owned
    RawWebSocketClient* m_pWSClient = nullptr;    // owned
    std::vector<uint8_t> m_wsRemainder;           // bytes of an incomplete frame
    int m_wsRemainderHeld = 0;
    uint64_t m_wsSkip = 0;                        // bytes of an oversized frame still to drop
    std::vector<uint8_t> m_wsAssembly;            // fragments of the message being assembled
    bool m_wsAssembling = false;
    bool m_wsAssemblyDelivered = false;
    bool m_wsText = false;
    std::set<unsigned> m_multicastScopes;
    sockaddr_storage m_peer{};
    socklen_t m_peerLength = 0;

private:
    bool ReadExactly(uint8_t* out, int count, bool* shortRead);
    int ReadHandshakeMessage(uint8_t* out, int count);
};

// One console line a run of 16 bytes: offset, hex bytes, then the bytes as characters.
void debug_display_buffer(TConsole* console, const uint8_t* data, int length);
