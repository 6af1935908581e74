/*
 * Adds delivery confirmation and resending on top of raw UDP sends. Each outgoing packet gets a
 * checksum, a type and an id, and waits in a linked queue until the peer acknowledges its id.
 * Incoming datagrams pass through RelyFilterIncomingPacket, which notes ids to acknowledge and
 * takes acknowledged packets off the queue. RelyTick has to be called regularly, since it sends
 * overdue acknowledgements and resends. Packets are handed on as they arrive, without restoring
 * their order.
 */
#include "net/reliable_udp.h"

#include "core/console.h"
#include "core/digests.h"
#include "core/error.h"
#include "core/support.h"
#include "io/buffer_table.h"

#include <cstring>

int g_nextPacketId = 1;
float g_rely_resend_time = 3.0f;
float g_ack_send_time = 1.0f;
SRelyPacket* g_reliableHead = nullptr;
SRelyPacket* g_reliableTail = nullptr;
SRelyAck* g_ack_head = nullptr;
SRelyAck* g_ack_tail = nullptr;
// Must be set before anything is sent; until then SendRaw raises an error and answers -1.
int (*g_pfnRelySendRaw)(int, const char*, int, int, int) = nullptr;

namespace {

constexpr int kHeaderSize = 12;
constexpr uint32_t kTypePlain = 0;
constexpr uint32_t kTypeReliable = 1;
constexpr uint32_t kTypeAck = 2;

// Assembles the bytes lowest first, so the wire format is little-endian whatever the host's byte
// order, and p needs no alignment.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

char* CopyText(const char* text) {
    if (text == nullptr) text = "";
    const size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

// A null host equals an empty one, matching CopyText, which stores null as "".
bool SameText(const char* a, const char* b) { return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// Strictly older than the threshold, in seconds.
bool OlderThan(int64_t now, int64_t then, float seconds) {
    // Times are in microseconds: against 3.0 seconds, a gap of 3000000 is not yet older, but
    // 3000001 is.
    return static_cast<double>(now - then) / 1000000.0 > static_cast<double>(seconds);
}

int SendRaw(int socketId, const char* host, int port, int buffer, int size) {
    if (g_pfnRelySendRaw == nullptr) {
        ZZError("reliable UDP: network_send_udp_raw is not registered (the network built-ins are not linked)");
        return -1;
    }
    return g_pfnRelySendRaw(socketId, host, port, buffer, size);
}

void Unlink(SRelyPacket* p) {
    if (p->m_pPrev != nullptr) p->m_pPrev->m_pNext = p->m_pNext;
    else g_reliableHead = p->m_pNext;
    if (p->m_pNext != nullptr) p->m_pNext->m_pPrev = p->m_pPrev;
    else g_reliableTail = p->m_pPrev;
    p->m_pNext = p->m_pPrev = nullptr;
}
void Append(SRelyPacket* p) {
    p->m_pPrev = g_reliableTail;
    p->m_pNext = nullptr;
    if (g_reliableTail != nullptr) g_reliableTail->m_pNext = p;
    else g_reliableHead = p;
    g_reliableTail = p;
}
// The entry must already be unlinked. The hold taken in SendPacket is released before the buffer
// is freed.
void FreeEntry(SRelyPacket* p) {
    ReleaseBufferUse(p->m_buffer);
    FreeIBuffer(p->m_buffer);
    delete[] p->m_host;
    delete p;
}

// Builds, sends and queues one packet of the given type; answers the send result.
int SendPacket(uint32_t type, int socketId, const char* host, int port, const uint8_t* payload, int length) {
    if (length < 0) length = 0;
    const int id = g_nextPacketId++;
    const int buffer = CreateBuffer(length + kHeaderSize, eBuffer_Format_Fast, 1);
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr) return -1;
    HoldBufferUse(buffer);  // scripts cannot delete it while it waits here
    uint8_t* d = b->m_pData;
    WriteU32(d, 0);
    WriteU32(d + 4, type);
    WriteU32(d + 8, static_cast<uint32_t>(id));
    if (length > 0) memcpy(d + kHeaderSize, payload, static_cast<size_t>(length));
    // The checksum goes in last because it covers everything after itself. For a 20-byte payload
    // the packet is 32 bytes and the checksum spans 28.
    WriteU32(d, CalcCRC(d + 4, length + kHeaderSize - 4));
    b->m_UsedSize = length + kHeaderSize;
    const int sent = SendRaw(socketId, host, port, buffer, length + kHeaderSize);
    // Queued whatever the send returned, so a failed first attempt gets another try from RelyTick.
    SRelyPacket* p = new SRelyPacket;
    p->m_id = id;
    p->m_buffer = buffer;
    p->m_host = CopyText(host);
    p->m_port = port;
    p->m_socketId = socketId;
    p->m_time = Timing_Time();
    Append(p);
    return sent;
}

// Counts the ids from head up to tail, adding the ring size after a wrap: head at size - 2 and
// tail at 1 gives 3. Equal positions mean empty, so at most size - 1 ids can wait.
int RingCount(const SRelyAck* r) {
    const int n = static_cast<int>(r->m_tail) - static_cast<int>(r->m_head);
    return n < 0 ? n + kRelyRingSize : n;
}

// Sends the record's waiting ids and marks them acknowledged.
void AcknowledgeNow(SRelyAck* r, int64_t now) {
    const int list = RelyAckBuildPacket(r);
    if (list < 0) return;
    RelySendAckPacket(r->m_socketId, r->m_host, r->m_port, list);
    // The list can go at once, because SendPacket has copied it into a packet of its own.
    FreeIBuffer(list);
    // Empties the ring but leaves the ids in their slots, where RelyAckAdd still finds them when
    // checking for duplicates.
    r->m_head = r->m_tail;
    r->m_time = now;
}

void RemoveAcknowledged(uint32_t id) {
    for (SRelyPacket* p = g_reliableHead; p != nullptr; p = p->m_pNext) {
        if (static_cast<uint32_t>(p->m_id) == id) {
            Unlink(p);
            FreeEntry(p);
            // Returning here matters: p is freed, so the loop must not step on from it.
            return;
        }
    }
}

}  // namespace

// Returns the payload bytes sent: 20 bytes go out as 32 and the answer is 20. A result of -4 still
// leaves the packet queued for resending.
int RelySendReliable(int socketId, const char* host, int port, int buffer, int length) {
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr) return -1;
    if (length > b->m_Size) length = b->m_Size;
    const int sent = SendPacket(kTypeReliable, socketId, host, port, b->m_pData, length);
    return sent < kHeaderSize + 1 ? -4 : sent - kHeaderSize;
}

// Acknowledgements go through the same queue, so they too are resent until the peer confirms them.
int RelySendAckPacket(int socketId, const char* host, int port, int idBuffer) {
    IBuffer* b = GetIBuffer(idBuffer);
    if (b == nullptr) return -1;
    return SendPacket(kTypeAck, socketId, host, port, b->m_pData, b->m_UsedSize);
}

int RelyAckBuildPacket(SRelyAck* record) {
    const int count = RingCount(record);
    if (count == 0) return -1;
    const int buffer = CreateBuffer(count * 4, eBuffer_Format_Fast, 1);
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr) return -1;
    int slot = record->m_head;
    for (int i = 0; i < count; ++i) {
        WriteU32(b->m_pData + i * 4, record->m_ids[slot]);
        slot = slot + 1 == kRelyRingSize ? 0 : slot + 1;
    }
    b->m_UsedSize = count * 4;
    return buffer;
}

// Returns 1 for a new id and 0 for a duplicate. Each combination of socket, host and port has its
// own record, which lives until RelyReset.
int RelyAckAdd(int socketId, const char* host, int port, uint32_t id) {
    SRelyAck* r = g_ack_head;
    while (r != nullptr && !(r->m_port == port && r->m_socketId == socketId && SameText(r->m_host, host)))
        r = r->m_pNext;
    if (r == nullptr) {
        r = new SRelyAck;
        r->m_host = CopyText(host);
        r->m_port = port;
        r->m_socketId = socketId;
        r->m_time = Timing_Time();
        r->m_ids[0] = id;
        r->m_tail = 1;
        r->m_pPrev = g_ack_tail;
        if (g_ack_tail != nullptr) g_ack_tail->m_pNext = r;
        else g_ack_head = r;
        g_ack_tail = r;
        return 1;
    }
    // Searches all slots, including acknowledged ids, so a late resend is recognised until its
    // slot is reused.
    for (uint32_t held : r->m_ids) {
        if (held == id) {
            dbg_csol->Output("Already received packet %d from %s:%d\n", static_cast<int>(id), host, port);
            return 0;
        }
    }
    r->m_ids[r->m_tail] = id;
    r->m_tail = static_cast<uint8_t>(r->m_tail + 1 == kRelyRingSize ? 0 : r->m_tail + 1);
    // One more id would bring tail round to head and make a full ring look empty, so it is flushed
    // now.
    if (RingCount(r) >= kRelyRingSize - 1) AcknowledgeNow(r, Timing_Time());
    return 1;
}

// Returns a pointer into datagram, valid only as long as that memory is, or nullptr when there is
// nothing to deliver. Test the pointer and not the length, since an empty payload is still a
// delivery.
uint8_t* RelyFilterIncomingPacket(int socketId, uint8_t* datagram, int length, const char* host, int port,
                                  int* payloadLength) {
    *payloadLength = 0;
    if (datagram == nullptr || length < 8) {
        dbg_csol->Output("RELY: short packet from %s:%d, discarding!\n", host, port);
        return nullptr;
    }
    if (CalcCRC(datagram + 4, length - 4) != ReadU32(datagram)) {
        dbg_csol->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
        return nullptr;
    }
    const uint32_t type = datagram[4];
    if (type == kTypePlain) {
        *payloadLength = length - 8;
        return datagram + 8;
    }
    if (type != kTypeReliable && type != kTypeAck) {
        dbg_csol->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
        return nullptr;
    }
    if (length < kHeaderSize) {
        dbg_csol->Output("RELY: short packet from %s:%d, discarding!\n", host, port);
        return nullptr;
    }
    const uint32_t id = ReadU32(datagram + 8);
    if (type == kTypeReliable) {
        if (RelyAckAdd(socketId, host, port, id) == 0) return nullptr;
        *payloadLength = length - kHeaderSize;
        return datagram + kHeaderSize;
    }
    if (RelyAckAdd(socketId, host, port, id) == 0) return nullptr;
    // Leftover bytes are ignored: a 22-byte packet has 10 after the header and yields 2 ids.
    const int count = (length - kHeaderSize) / 4;
    for (int i = 0; i < count; ++i) RemoveAcknowledged(ReadU32(datagram + kHeaderSize + i * 4));
    return nullptr;
}

void RelyTick() {
    const int64_t now = Timing_Time();
    for (SRelyAck* r = g_ack_head; r != nullptr; r = r->m_pNext) {
        if (OlderThan(now, r->m_time, g_ack_send_time) && RingCount(r) > 0) AcknowledgeNow(r, now);
    }
    // Entries are stamped as they join the tail, so the head has waited longest and the rest need
    // no check once it is not due. At most one resend succeeds per tick; entries whose resend
    // fails are dropped and the next is tried.
    while (g_reliableHead != nullptr && OlderThan(now, g_reliableHead->m_time, g_rely_resend_time)) {
        SRelyPacket* p = g_reliableHead;
        Unlink(p);
        IBuffer* b = GetIBuffer(p->m_buffer);
        const int sent = b != nullptr ? SendRaw(p->m_socketId, p->m_host, p->m_port, p->m_buffer, b->m_UsedSize) : -1;
        if (sent < 0) {
            FreeEntry(p);
            continue;
        }
        p->m_time = now;
        // The resend keeps its id and checksum, which lets the receiver spot a duplicate, and goes
        // to the tail with a new time.
        Append(p);
        break;
    }
}

void RelyReset() {
    while (g_reliableHead != nullptr) {
        SRelyPacket* p = g_reliableHead;
        Unlink(p);
        FreeEntry(p);
    }
    while (g_ack_head != nullptr) {
        SRelyAck* r = g_ack_head;
        g_ack_head = r->m_pNext;
        delete[] r->m_host;
        delete r;
    }
    // Unlink keeps the packet queue's tail right, but the ack list was taken apart by hand, so its
    // tail must be cleared here.
    g_ack_tail = nullptr;
    g_nextPacketId = 1;
}
