// The descriptor-set poller of servers and connects: up to 64 sockets whose
// descriptors (below 1024) are watched for reading, writing or errors.
#pragma once

#include <sys/select.h>

class zzSocket;

class CFD_Sets {
public:
    enum Set { Read = 0, Write = 1, Error = 2 };
    static constexpr int kMaxSockets = 64;
    static constexpr int kMaxFd = 1024;

    CFD_Sets();
    bool add(zzSocket* socket, bool read, bool write, bool error);
    bool remove(zzSocket* socket);
    // select() over the sets; a negative time-out waits without limit.
    int poll(int milliseconds);
    bool FDIsSet_by_index(int position, int set) const;
    bool FDIsSet_by_zzSocket(const zzSocket* socket, int set) const;
    int count() const { return m_count; }
    zzSocket* GetzzSocket(int position) const;

private:
    fd_set m_sets[3];
    int m_setCounts[3] = {};
    fd_set m_work[3];
    zzSocket* m_sockets[kMaxSockets] = {};
    int m_count = 0;
};
