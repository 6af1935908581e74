#include "net/networking.h"

bool g_DebugNetworkOutput = false;

// Sockets arrive with the networking layer; until then the family registers no
// built-ins and there are no sockets to free.
void InitNetworkingFunctions() {}
void QuitNetworkingFunctions() {}
