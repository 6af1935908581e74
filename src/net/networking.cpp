/*
 * Supplies storage for the network debug switch, which starts off.
 */
#include "net/networking.h"

bool g_DebugNetworkOutput = false;
