// The network_* built-ins: sockets and servers by their table index, connects,
// sends, name resolution and the network settings.
#include "core/arguments.h"
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/buffer_table.h"
#include "net/reliable_udp.h"
#include "net/networking.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "vm/function_registry.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace {

// Passed to the constructor of the sockets that scripts create; 67108864 is 64 * 1024 * 1024.
// Option 8 of network_set_config sets m_sizeLimit for a single socket.
constexpr int kScriptSizeLimit = 67108864;
constexpr int kMaxServerClients = 54;

// Frees the old value first, so it can be called several times on one result. The built-ins rely
// on this: they set -1 at the start and overwrite it when they have an answer.
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The entry of a socket argument, or null when out of range or free.
SocketPoolEntry* EntryOf(int index) {
    // The range tests come first, so the table is never read outside its bounds.
    if (index < 0 || index >= kSocketPoolSize || !g_SocketPool[index].m_inUse) return nullptr;
    return &g_SocketPool[index];
}
// The entry's socket, or its server's listening socket.
zzSocket* SocketOf(SocketPoolEntry* e) {
    // Accepting null lets callers write SocketOf(EntryOf(index)) and test once at the end.
    if (e == nullptr) return nullptr;
    if (e->m_pSocket != nullptr) return e->m_pSocket;
    return e->m_pServer != nullptr ? e->m_pServer->m_pSocket : nullptr;
}

// The buffer of argument i, or null.
IBuffer* BufferArg(RValue* args, int i) {
    const int h = ZZGetRef(args, i, REFID_BUFFER, g_BufferCount, g_Buffers, false, true);
    return GetIBuffer(h);
}
// A size argument kept within the buffer's bytes.
int SizeWithin(IBuffer* b, int size) { return std::clamp(size, 0, b->m_Size); }

// Answers the table index of the new socket, or -1. The callers hold the socket mutex, since the
// table is changed here.
int CreateSocketCommon(int kind, bool ext, int port) {
    EnsureSocketStartup();
    if (kind == eSocketType_bluetooth) {
        ZZError("Error: Bluetooth not yet implemented");
        return -1;
    }
    // The slot is taken before the socket is made, so a full table leaves nothing to clean up.
    const int index = AllocSocket();
    if (index < 0) {
        ZZError("Cannot allocate any more sockets");
        return -1;
    }
    auto* s = new zzSocket(kind, kScriptSizeLimit);
    // The table holds the socket from here on, so a later failure only has to free the slot.
    g_SocketPool[index].m_pSocket = s;
    s->m_id = index;
    s->AllocateBuffer(65536);
    if (ext) {
        s->CreateSocket();
        // Kind 3 gets its socket created but is not bound, so the port has no effect for it.
        if (kind != 3) {
            // The rest of the address starts as zeros. It stands for every local interface, and
            // htons puts the port into network byte order.
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_addr = in6addr_any;
            any.sin6_port = htons(static_cast<uint16_t>(port));
            // CreateSocket's outcome is read from m_fd; a failed creation and a port that cannot
            // be bound both give the slot back and answer -1.
            if (s->m_fd < 0 || s->Bind(reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
                FreeSocket(index);
                return -1;
            }
        }
    } else if (IsDatagramKind(kind)) {
        // A datagram socket can send without a connect step, so it is created now. The other kinds
        // leave here without that call.
        s->CreateSocket();
    }
    return index;
}

BUILTIN(F_NETWORK_Create_Socket) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    SetReal(result, CreateSocketCommon(ZZGetInt32(args, 0), false, 0));
}

BUILTIN(F_NETWORK_Create_Socket_Ext) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    SetReal(result, CreateSocketCommon(ZZGetInt32(args, 0), true, ZZGetInt32(args, 1)));
}

void CreateServer(RValue& result, RValue* args, bool raw) {
    SOCKET_AutoMutex lock;
    // Set before the arguments are checked, so the early returns below answer -1.
    SetReal(result, -1);
    EnsureSocketStartup();
    const int kind = ZZGetInt32(args, 0);
    const int port = ZZGetInt32(args, 1);
    const int maxClients = ZZGetInt32(args, 2);
    // The limit itself is allowed: 54 clients pass and 55 are refused.
    if (maxClients > kMaxServerClients) {
        ZZError("Maximum number of clients for server cannot be more than %d", kMaxServerClients);
        return;
    }
    if (maxClients < 1) {
        ZZError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_bluetooth) {
        ZZError("Error: Bluetooth not yet implemented");
        return;
    }
    if (kind == eSocketType_wss) {
        ZZError("Error: WSS not yet implemented");
        return;
    }
    const int index = AllocSocket();
    if (index < 0) {
        ZZError("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new zzServer(raw);
    // The server is not in the table yet, so a failed start has to delete it here as well as free
    // the slot.
    if (server->Init(kind, port, maxClients, false) != 0) {
        delete server;
        FreeSocket(index);
        return;
    }
    g_SocketPool[index].m_pServer = server;
    server->SetSocketID(index);
    SetReal(result, index);
}

BUILTIN(F_NETWORK_Create_Server) { CreateServer(result, args, false); }
BUILTIN(F_NETWORK_Create_Server_Raw) { CreateServer(result, args, true); }

// The client socket named by argument 0, or null after reporting.
zzSocket* ClientSocketArg(RValue* args) {
    // A server's index is refused too, because its entry has no client socket.
    SocketPoolEntry* e = EntryOf(ZZGetInt32(args, 0));
    if (e == nullptr || e->m_pSocket == nullptr) {
        ZZError("Illegal socket index");
        return nullptr;
    }
    return e->m_pSocket;
}

// Sets the asynchronous-connect setting for one call.
class AsyncForCall {
public:
    // The setting is global, so the old value is kept and the destructor puts it back however the
    // block is left. Connect holds the socket mutex meanwhile. Copying is ruled out because a
    // second object would restore the value twice.
    AsyncForCall() : m_saved(g_network_async_connect) { g_network_async_connect = true; }
    ~AsyncForCall() { g_network_async_connect = m_saved; }
    AsyncForCall(const AsyncForCall&) = delete;
    AsyncForCall& operator=(const AsyncForCall&) = delete;

private:
    bool m_saved;
};

void Connect(RValue& result, int argc, RValue* args, bool raw, bool async) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    EnsureSocketStartup();
    if (!raw && argc != 3) {
        ZZError("Illegal argument count");
        return;
    }
    zzSocket* s = ClientSocketArg(args);
    if (s == nullptr) return;
    const char* host = ZZGetString(args, 1);
    const int port = ZZGetInt32(args, 2);
    // Set before connecting and kept if the connect fails. The send built-ins compare it with
    // their own kind and warn about a mix.
    s->m_raw = raw;
    int rc;
    if (async) {
        // Must live until ConnectWrap returns, since the setting applies only while this object
        // exists.
        AsyncForCall scope;
        rc = s->ConnectWrap(host, port, !raw);
    } else if (raw && s->m_kind != eSocketType_ws && s->m_kind != eSocketType_wss) {
        // Only a raw, synchronous connect on a kind other than ws or wss takes this direct way.
        // The others go through ConnectWrap, with !raw as the last argument.
        rc = s->Connect(host, port);
    } else {
        rc = s->ConnectWrap(host, port, !raw);
    }
    // An asynchronous start answers with the socket's index, so socket 5 gives 5, and -1 on
    // failure. A synchronous connect passes the return code on as it is.
    if (async)
        SetReal(result, rc == 0 ? s->m_id : -1);
    else
        SetReal(result, rc);
}

BUILTIN(F_NETWORK_Connect) { Connect(result, argc, args, false, false); }
BUILTIN(F_NETWORK_Connect_ex) { Connect(result, argc, args, true, false); }
BUILTIN(F_NETWORK_Connect_ASync) { Connect(result, argc, args, false, true); }
BUILTIN(F_NETWORK_Connect_ASync_ex) { Connect(result, argc, args, true, true); }

// The client socket that a send built-in may use, or null after its console line.
zzSocket* StreamSendSocket(int index, const char* name) {
    // Indexes above 63 are refused before the table is asked; negative ones are caught by EntryOf.
    // Both end quietly, while servers and datagram sockets get a console line.
    SocketPoolEntry* e = index > 63 ? nullptr : EntryOf(index);
    if (e == nullptr) return nullptr;
    if (e->m_pServer != nullptr) {
        dbg_csol->Output("%s() - can only be used on TCP sockets (not servers)\n", name);
        return nullptr;
    }
    zzSocket* s = e->m_pSocket;
    if (s == nullptr) return nullptr;
    if (IsDatagramKind(s->m_kind)) {
        dbg_csol->Output("%s() - can only be used on TCP sockets\n", name);
        return nullptr;
    }
    return s;
}

BUILTIN(F_NETWORK_Send_Packet) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    zzSocket* s = StreamSendSocket(ZZGetInt32(args, 0), "network_send_packet");
    if (s == nullptr) return;
    // This is only a warning: the packet is still sent.
    if (s->m_raw)
        dbg_csol->Output("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw "
                         "APIs.\n");
    IBuffer* b = BufferArg(args, 1);
    if (b == nullptr) return;
    // With a buffer of 100 bytes, a size of 500 sends 100 and a size of -5 sends 0, so nothing
    // outside the buffer is read.
    const int size = SizeWithin(b, ZZGetInt32(args, 2));
    if (s->m_kind == eSocketType_ws || s->m_kind == eSocketType_wss) {
        // The third argument is true here and false in network_send_raw, which is how the two
        // differ on a WebSocket.
        SetReal(result, s->SendWSPacket(b->m_pData, size, true, false));
        return;
    }
    SetReal(result, s->SendPacket(b->m_pData, size));
}

BUILTIN(F_NETWORK_Send_Raw) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    int options = 0;
    // The options argument may be left out and then counts as 0. Bit 1 asks for binary and bit 2
    // for text, so 3 asks for both and is an error, as is anything outside 0 to 3.
    if (argc > 3) {
        options = ZZGetInt32(args, 3);
        if ((options & 3) == 3) ZZError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        if (options >= 4 || options < 0) ZZError("network_send_raw() - Invalid 'options' parameter");
    }
    zzSocket* s = StreamSendSocket(ZZGetInt32(args, 0), "network_send_raw");
    if (s == nullptr) return;
    if (!s->m_raw)
        dbg_csol->Output("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw "
                         "APIs.\n");
    IBuffer* b = BufferArg(args, 1);
    if (b == nullptr) return;
    const int size = SizeWithin(b, ZZGetInt32(args, 2));
    if (s->m_kind == eSocketType_ws || s->m_kind == eSocketType_wss) {
        // Only the text bit is passed on, so 0 and 1 have the same effect here and binary is the
        // default.
        SetReal(result, s->SendWSPacket(b->m_pData, size, false, (options & 2) != 0));
        return;
    }
    if (options & 2)
        ZZError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    else if (options & 1)
        ZZError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    SetReal(result, s->Write(b->m_pData, size));
}

BUILTIN(F_NETWORK_Send_Broadcast) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    EnsureSocketStartup();
    const int index = ZZGetInt32(args, 0);
    const int port = ZZGetInt32(args, 1);
    IBuffer* b = BufferArg(args, 2);
    if (b == nullptr) {
        ZZError("Illegal Buffer ID");
        return;
    }
    // A server's index works as well: SocketOf then gives its listening socket, which must still
    // be a datagram one to pass the check below.
    zzSocket* s = index > 63 ? nullptr : SocketOf(EntryOf(index));
    if (s == nullptr) {
        dbg_csol->Output("network_send_broadcast - invalid socket ID specified (%d)\n", index);
        return;
    }
    if (IsStreamKind(s->m_kind)) {
        dbg_csol->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    const int size = SizeWithin(b, ZZGetInt32(args, 3));
    const int rc = s->Broadcast(port, b->m_pData, size);
    // Broadcast answers 0 for success, which becomes the number of bytes: sending 100 bytes
    // answers 100. Other codes are passed on unchanged.
    SetReal(result, rc == 0 ? size : rc);
}

// Shared by both UDP send built-ins. The framed flag is true for network_send_udp and false for
// the raw form. A bad socket or buffer answers -1 without a message.
void SendUDP(RValue& result, RValue* args, bool framed, const char* name) {
    SOCKET_AutoMutex lock;
    SetReal(result, -1);
    const int index = ZZGetInt32(args, 0);
    SocketPoolEntry* e = index > 63 ? nullptr : EntryOf(index);
    IBuffer* b = BufferArg(args, 3);
    if (e == nullptr || b == nullptr) return;
    const char* host = ZZGetString(args, 1);
    const int port = ZZGetInt32(args, 2);
    const int size = SizeWithin(b, ZZGetInt32(args, 4));
    // Only framed sends take the reliable route. The reliable layer sends its own packets through
    // the raw built-in, which comes back here with framed false and so cannot enter this branch
    // again.
    if (framed && e->m_pSocket != nullptr && e->m_pSocket->m_reliable) {
        if (IsStreamKind(e->m_pSocket->m_kind)) {
            dbg_csol->Output("%s() - can only send UDP on UDP sockets\n", name);
            return;
        }
        // The reliable layer takes the buffer's handle, not its data, because
        // RelySendThroughBuiltin has to build a script argument from it.
        const int buffer = ZZGetRef(args, 3, REFID_BUFFER, g_BufferCount, g_Buffers, false, true);
        SetReal(result, RelySendReliable(index, host, port, buffer, size));
        return;
    }
    zzSocket* s = SocketOf(e);
    if (s == nullptr) return;
    if (IsStreamKind(s->m_kind)) {
        dbg_csol->Output("%s() - can only send UDP on UDP sockets\n", name);
        return;
    }
    SetReal(result, s->SendUDPPacket(host, port, b->m_pData, size, framed));
}

BUILTIN(F_NETWORK_Send_UDP) { SendUDP(result, args, true, "network_send_udp"); }
BUILTIN(F_NETWORK_Send_UDP_Raw) { SendUDP(result, args, false, "network_send_udp_raw"); }

// Reliable UDP sends every packet through network_send_udp_raw.
int RelySendThroughBuiltin(int socketId, const char* host, int port, int buffer, int size) {
    // The five values follow the order in which SendUDP reads them: socket, host, port, buffer,
    // size.
    RValue args[5]{};
    args[0].val = socketId;
    args[0].kind = VALUE_REAL;
    ZZCreateString(&args[1], host);
    args[2].val = port;
    args[2].kind = VALUE_REAL;
    // The plain handle is turned back into a buffer reference, the form in which a script would
    // pass it.
    args[3].v64 = MakeRef(REFID_BUFFER, buffer);
    args[3].kind = VALUE_REF;
    args[4].val = size;
    args[4].kind = VALUE_REAL;
    RValue result{};
    // The two instance arguments may be null because the BUILTIN functions leave them unnamed and
    // cannot use them.
    F_NETWORK_Send_UDP_Raw(result, nullptr, nullptr, 5, args);
    const int sent = KindOf(result) == VALUE_REAL ? static_cast<int>(result.val) : -1;
    FREE_RValue(&result);
    // The host text was created for this call, so it is released here once the send is over.
    FREE_RValue(&args[1]);
    return sent;
}
// Its constructor runs during static initialisation and gives the reliable layer a pointer to the
// function above, which is otherwise visible only in this namespace.
const struct RelySendInstaller {
    RelySendInstaller() { g_pfnRelySendRaw = RelySendThroughBuiltin; }
} s_relySendInstaller;

BUILTIN(F_NETWORK_Resolve) {
    SOCKET_AutoMutex lock;
    EnsureSocketStartup();
    // The text belongs to this function and is freed after it has been copied into the result. A
    // name that cannot be resolved gives an empty string.
    char* text = zzSocket::ResolveToString(ZZGetString(args, 0));
    FREE_RValue(&result);
    ZZCreateString(&result, text != nullptr ? text : "");
    if (text != nullptr) MemoryManager::Free(text);
}

BUILTIN(F_NETWORK_Destroy_Socket) {
    SOCKET_AutoMutex lock;
    FreeSocket(ZZGetInt32(args, 0));
}

BUILTIN(F_NETWORK_Set_Timeout) {
    SOCKET_AutoMutex lock;
    const int index = ZZGetInt32(args, 0);
    // For a server this sets the time-outs of its listening socket.
    zzSocket* s = index > 63 ? nullptr : SocketOf(EntryOf(index));
    if (s == nullptr) return;
    SetReal(result, s->SetTimeout(ZZGetInt32(args, 1), ZZGetInt32(args, 2)));
}

// Options 0 and 1 change global settings and take the value as the second argument. Options 2 to 8
// take a socket index there instead. The answer is 0 unless option 4 gives its own code or the
// option is unknown, which answers -1.
BUILTIN(F_NETWORK_Set_Config) {
    SOCKET_AutoMutex lock;
    SetReal(result, 0);
    // The function is registered with -1 as its argument count, so each branch checks argc before
    // it reads further. A call without arguments counts as an unknown option.
    const int option = argc > 0 ? ZZGetInt32(args, 0) : -1;
    if (option == 0 || option == 1) {
        if (argc < 2) return;
        if (option == 0)
            g_network_connect_timeout = ZZGetInt32(args, 1);
        else
            g_network_async_connect = ZZGetBool(args, 1);
        return;
    }
    if (option < 2 || option > 8) {
        ZZError("network_set_config : unknown parameter");
        SetReal(result, -1);
        return;
    }
    if (argc < 2) return;
    const int index = ZZGetInt32(args, 1);
    SocketPoolEntry* e = index > 63 ? nullptr : EntryOf(index);
    if (e == nullptr) return;
    zzSocket* s = SocketOf(e);
    switch (option) {
    case 2:
    case 3:
        // A server entry is turned away first, because the flag is set on the entry's own client
        // socket.
        if (e->m_pServer != nullptr) {
            ZZError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        // Option 2 switches the flag on and option 3 switches it off.
        e->m_pSocket->m_reliable = option == 2;
        return;
    case 4:
        if (s != nullptr) SetReal(result, s->AvoidTimeWait());
        return;
    case 5: {
        if (e->m_pServer != nullptr) {
            ZZError("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        if (argc < 3) return;
        const char* text = ZZGetString(args, 2);
        // Releases the name set by an earlier call; on the first call the pointer may be null,
        // which delete[] accepts.
        delete[] e->m_pSocket->m_pWSProtocol;
        const size_t n = strlen(text);
        // The socket keeps its own copy, since the script's string may not last. The extra byte
        // holds the closing zero, so "chat" takes 5 bytes.
        e->m_pSocket->m_pWSProtocol = new char[n + 1];
        memcpy(e->m_pSocket->m_pWSProtocol, text, n + 1);
        return;
    }
    case 6:
    case 7:
        // Option 6 switches multicast on and 7 switches it off, for a server on its listening
        // socket.
        if (s != nullptr) s->SetMulticast(option == 6);
        return;
    case 8:
        if (s != nullptr && argc >= 3) s->m_sizeLimit = ZZGetInt32(args, 2);
        return;
    default: return;
    }
}

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    // Handed to Function_Add as the argument count; -1 is used for the one function whose count
    // depends on its option.
    int argc;
};

const Row kNetworkFunctions[] = {
    {"network_create_socket", F_NETWORK_Create_Socket, 1},
    {"network_create_socket_ext", F_NETWORK_Create_Socket_Ext, 2},
    {"network_create_server", F_NETWORK_Create_Server, 3},
    {"network_create_server_raw", F_NETWORK_Create_Server_Raw, 3},
    {"network_connect", F_NETWORK_Connect, 3},
    {"network_connect_raw", F_NETWORK_Connect_ex, 3},
    {"network_connect_async", F_NETWORK_Connect_ASync, 3},
    {"network_connect_raw_async", F_NETWORK_Connect_ASync_ex, 3},
    {"network_send_packet", F_NETWORK_Send_Packet, 3},
    {"network_send_raw", F_NETWORK_Send_Raw, 3},
    {"network_send_broadcast", F_NETWORK_Send_Broadcast, 4},
    {"network_send_udp", F_NETWORK_Send_UDP, 5},
    {"network_send_udp_raw", F_NETWORK_Send_UDP_Raw, 5},
    {"network_resolve", F_NETWORK_Resolve, 1},
    {"network_destroy", F_NETWORK_Destroy_Socket, 1},
    {"network_set_timeout", F_NETWORK_Set_Timeout, 3},
    {"network_set_config", F_NETWORK_Set_Config, -1},
};

}  // namespace

void InitNetworkingFunctions() {
    // The table is set up before any name is registered, so no built-in can be reached while the
    // table is not ready.
    InitSocketTable();
    for (const Row& row : kNetworkFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
