// Reliable UDP as the rest of the subsystem reaches it. Reliable delivery is
// not built yet: nothing can switch it on (asking reports that it is missing),
// so the per-step tick has no sockets to serve.
#pragma once

class zzSocket;

void RelyTick();
// Reports that reliable UDP is missing; answers -1.
int RelySendReliable(zzSocket* socket, const char* host, int port, const void* data, int length);
// Reports that reliable UDP is missing.
void RelyReportMissing(const char* what);
