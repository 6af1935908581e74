/*
 * Watches sockets with select(). add and remove maintain the lasting sets in m_sets, poll copies
 * them to m_work for select to overwrite, and the FDIsSet calls read m_work, so their answers
 * describe the latest poll.
 */
#include "net/fd_sets.h"

#include "net/zz_socket.h"

CFD_Sets::CFD_Sets() {
    for (int i = 0; i < 3; ++i) {
        FD_ZERO(&m_sets[i]);
        FD_ZERO(&m_work[i]);
    }
}

bool CFD_Sets::add(zzSocket* socket, bool read, bool write, bool error) {
    // FD_SET on a descriptor outside the set's range would write beyond it, so such sockets are
    // refused.
    if (socket == nullptr || m_count >= kMaxSockets || socket->m_fd < 0 || socket->m_fd >= kMaxFd) return false;
    const bool want[3] = {read, write, error};
    for (int i = 0; i < 3; ++i) {
        if (!want[i]) continue;
        FD_SET(socket->m_fd, &m_sets[i]);
        ++m_setCounts[i];
    }
    m_sockets[m_count++] = socket;
    return true;
}

bool CFD_Sets::remove(zzSocket* socket) {
    int at = -1;
    for (int i = 0; i < m_count; ++i)
        if (m_sockets[i] == socket) at = i;
    if (at < 0) return false;
    // The bits are found through the socket's current descriptor, so remove it before m_fd
    // changes.
    const int fd = socket->m_fd;
    if (fd >= 0 && fd < kMaxFd) {
        for (int i = 0; i < 3; ++i) {
            if (FD_ISSET(fd, &m_sets[i])) {
                FD_CLR(fd, &m_sets[i]);
                FD_CLR(fd, &m_work[i]);
                --m_setCounts[i];
            }
        }
    }
    // The last socket fills the gap, so positions can change: removing position 1 of 4 moves the
    // socket at 3 to 1.
    m_sockets[at] = m_sockets[m_count - 1];
    m_sockets[--m_count] = nullptr;
    return true;
}

int CFD_Sets::poll(int milliseconds) {
    fd_set* chosen[3] = {};
    for (int i = 0; i < 3; ++i) {
        m_work[i] = m_sets[i];
        if (m_setCounts[i] > 0) chosen[i] = &m_work[i];
    }
    timeval tv{};
    timeval* limit = nullptr;
    if (milliseconds >= 0) {
        // 2500 ms becomes 2 s and 500000 µs; 0 returns at once.
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        limit = &tv;
    }
    // Passing kMaxFd covers every accepted descriptor without tracking the highest.
    return select(kMaxFd, chosen[0], chosen[1], chosen[2], limit);
}

bool CFD_Sets::FDIsSet_by_index(int position, int set) const {
    zzSocket* s = GetzzSocket(position);
    return s != nullptr && FDIsSet_by_zzSocket(s, set);
}

bool CFD_Sets::FDIsSet_by_zzSocket(const zzSocket* socket, int set) const {
    if (set < 0 || set > 2 || m_setCounts[set] == 0) return false;
    const int fd = socket->m_fd;
    return fd >= 0 && fd < kMaxFd && FD_ISSET(fd, &m_work[set]);
}

zzSocket* CFD_Sets::GetzzSocket(int position) const {
    return position >= 0 && position < m_count ? m_sockets[position] : nullptr;
}
