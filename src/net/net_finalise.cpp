#include "net/net_finalise.h"

#include "net/http_requests.h"
#include "net/networking.h"

void FINALIZE_Net() {
    QuitNetworkingFunctions();
    FINALIZE_HttpRequests();
}
