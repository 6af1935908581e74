#include "net/net_finalise.h"

#include "net/networking.h"

void FINALIZE_Net() {
    QuitNetworkingFunctions();
}
