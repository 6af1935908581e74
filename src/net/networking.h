// Networking as start-up and shutdown see it.
#pragma once

// Socket traffic is logged ("-networkdebug").
extern bool g_DebugNetworkOutput;

// Registers the networking built-ins; QuitNetworkingFunctions frees every socket slot.
void InitNetworkingFunctions();
void QuitNetworkingFunctions();
