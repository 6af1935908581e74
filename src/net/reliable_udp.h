// Reliable delivery over datagram sockets. A client datagram socket with its
// reliable flag set sends its network_send_udp datagrams with a 12-byte header
// (CRC of the rest, type, packet id); the peer acknowledges every id it got and
// drops copies, and every packet not yet acknowledged is sent again until an
// acknowledgement lists it or a resend fails.
//
// Datagram layout, 32-bit little-endian words:
//   0  CRC (core/digests.h CalcCRC) of every byte from offset 4 to the end
//   4  type, read from its first byte: 0 plain, 1 reliable, 2 acknowledgement
//   8  types 1 and 2: packet id; type 0: start of the payload
//   12 type 1: payload; type 2: the acknowledged ids, one word each
//
// All state is process-wide and shared by every reliable socket; a peer is its
// address text, port and the local socket's table index. Game thread only,
// under the socket-table lock.
#pragma once

#include <cstdint>

constexpr int kRelyRingSize = 255;

// One sent packet (reliable data or acknowledgement) waiting to be acknowledged.
struct SRelyPacket {
    int m_id = 0;
    int m_buffer = -1;         // fast-format buffer holding the whole datagram
    char* m_host = nullptr;    // owned copy
    int m_port = 0;
    int m_socketId = 0;
    int64_t m_time = 0;        // microseconds of the last send
    SRelyPacket* m_pNext = nullptr;
    SRelyPacket* m_pPrev = nullptr;
};

// What was received from one peer. The ids between head and tail are received
// and not yet acknowledged; the whole ring remembers the last 255 ids.
struct SRelyAck {
    char* m_host = nullptr;  // owned copy
    int m_port = 0;
    int m_socketId = 0;
    uint32_t m_ids[kRelyRingSize] = {};
    uint8_t m_head = 0;
    uint8_t m_tail = 0;
    SRelyAck* m_pNext = nullptr;
    SRelyAck* m_pPrev = nullptr;
    int64_t m_time = 0;  // microseconds of the last acknowledgement sent
};

extern int g_nextPacketId;
extern float g_rely_resend_time;  // seconds
extern float g_ack_send_time;     // seconds
extern SRelyPacket* g_reliableHead;
extern SRelyPacket* g_reliableTail;
extern SRelyAck* g_ack_head;
extern SRelyAck* g_ack_tail;

// Every packet leaves through network_send_udp_raw (socket id, host, port,
// buffer, size); the built-ins library installs this. Its result is the send
// result. While nothing is installed a send reports that it is missing and
// answers -1.
extern int (*g_pfnRelySendRaw)(int socketId, const char* host, int port, int buffer, int size);

// Sends the first length bytes of the buffer as a reliable packet: the payload
// bytes sent, -4 when the send answered less than 13 bytes, -1 without a buffer.
int RelySendReliable(int socketId, const char* host, int port, int buffer, int length);
// Checks one received datagram. Answers where its payload starts (the length in
// *payloadLength), or null when the datagram was consumed (an acknowledgement)
// or dropped (corrupt, short, unknown type, a copy).
uint8_t* RelyFilterIncomingPacket(int socketId, uint8_t* datagram, int length, const char* host, int port,
                                  int* payloadLength);
// Records a received id: 1 new, 0 already received.
int RelyAckAdd(int socketId, const char* host, int port, uint32_t id);
// A new fast-format buffer of the record's unacknowledged ids in ring order, or
// -1 when there are none.
int RelyAckBuildPacket(SRelyAck* record);
// Sends an acknowledgement listing the ids of the buffer: the send result.
int RelySendAckPacket(int socketId, const char* host, int port, int idBuffer);
// Per-step work: due acknowledgements, then at most one resend.
void RelyTick();
// Frees every resend entry and acknowledgement record and starts the ids at 1
// again (shutdown, before an in-process restart).
void RelyReset();
