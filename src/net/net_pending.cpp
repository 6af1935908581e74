#include "net/net_pending.h"

// ProcessNetworking, the networking phase of the game step, is the socket
// table's per-step service (socket_table.cpp).
