#include "net/net_pending.h"

void ProcessNetworking() {}
