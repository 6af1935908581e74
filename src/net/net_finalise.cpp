/*
 * Runs three other resets, the HTTP one last, and between them sets the two connect settings
 * directly.
 */
#include "net/net_finalise.h"

#include "net/http_requests.h"
#include "net/networking.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"

void FINALIZE_Net() {
    QuitNetworkingFunctions();
    RelyReset();
    g_network_connect_timeout = 50000;
    g_network_async_connect = false;
    FINALIZE_HttpRequests();
}
