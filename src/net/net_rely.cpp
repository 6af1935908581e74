/*
 * Answers reliable UDP calls without sending: the tick does nothing, and a send reports an error
 * and returns -1.
 */
#include "net/net_rely.h"

#include "core/error.h"

void RelyTick() {}

void RelyReportMissing(const char* what) {
    ZZError("%s: reliable UDP is not available yet (the reliable-UDP layer is not built)", what);
}

int RelySendReliable(zzSocket*, const char*, int, const void*, int) {
    RelyReportMissing("network_send_udp");
    return -1;
}
