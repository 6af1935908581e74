// Networking as start-up and shutdown see it.
#pragma once

// Socket traffic is logged ("-networkdebug").
extern bool g_DebugNetworkOutput;

// Clears the socket table and registers the networking built-ins (network_builtins.cpp);
// QuitNetworkingFunctions frees every socket slot (socket_table.cpp).
void InitNetworkingFunctions();
void QuitNetworkingFunctions();
