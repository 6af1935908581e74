// The remote debugger's commands: the body writers that the dispatcher calls,
// the state the connection keeps, and the hooks the runner installs.
#pragma once

#include "debug/dbg_wire.h"

#include <cstdint>

class IBuffer;
struct DbgSocket;

enum eNetworkCommand : int32_t {
    eNC_Ping = 1,
    eNC_GameStructure = 2,
    eNC_Pause = 3,
    eNC_Run = 4,
    eNC_Step = 6,
    eNC_Instances = 7,
    eNC_Structs = 8,
    eNC_Breakpoints = 9,
    eNC_Watches = 10,
    eNC_Update = 11,
    eNC_Arrays = 12,
    eNC_DataStructures = 13,
    eNC_Restart = 14,
    eNC_Command15 = 15,
    eNC_Buffers = 16,
    eNC_PokeDataStructure = 17,
    eNC_Textures = 18,
    eNC_Batch = 19,
    eNC_Quit = 20,
    eNC_DebugFile = 21,
    eNC_FlexPanelNodes = 22,
};

// ---- connection state ----
extern int32_t g_DebuggerIPPort;
extern int32_t g_DebuggerIPSocket;
extern bool g_bDebuggerPingIP;
extern int64_t g_DebuggerLastPingTime;
extern bool g_bDebuggerConnected;
extern bool g_bKillDebugServer;

// What the debugger needs of the runner above it: the platform's message pump
// and the game restart. Installed by the runner.
struct DebugRunnerHooks {
    void (*processMessages)() = nullptr;
    void (*restartGame)() = nullptr;
    // The game's name, for the profile report's first line.
    const char* (*gameName)() = nullptr;
};
extern DebugRunnerHooks g_DebugRunnerHooks;

// ---- the connection ----
void ProcessDebugPacket(DbgSocket* socket, IBuffer* reply, const uint8_t* packet, int32_t length);
void Debug_GetData(eNetworkCommand command, DbgSocket* socket, IBuffer* reply, const uint8_t* packet, int32_t length);
void Debug_ReadCommand(int32_t command, DbgWriter& reply, DbgReader& request);
// Sends the bytes as one reply on the connection, through its reply buffer.
void Debug_SendReply(DbgSocket* socket, IBuffer* reply, const DbgWriter& bytes);
void DebuggerSetConnected(bool connected);
void DebuggerDestroyIPSocket();
void DebuggerPingIP();

// ---- execution control and breakpoints ----
void Debug_StartStopTarget(bool pause);
void Debug_Step(int32_t type);
void Debug_Restart();
void Debug_SetBreakpoints(const uint8_t* packet, int32_t length);
void Debug_DeleteALLBreakPoints();

// ---- body writers ----
void Debug_GetPing(DbgReader& request, DbgWriter& reply);
void Debug_GetWatches(DbgReader& request, DbgWriter& reply);
void Debug_GetUpdate(DbgReader& request, DbgWriter& reply);
void Debug_GetInstances(DbgReader& request, DbgWriter& reply);
void Debug_GetJSInstances(DbgReader& request, DbgWriter& reply);
void Debug_GetArrays(DbgReader& request, DbgWriter& reply);
void Debug_GetFlexPanelNodeData(DbgReader& request, DbgWriter& reply);
void Debug_GetStructures(DbgReader& request, DbgWriter& reply);
void Debug_PokeStructure(DbgReader& request, DbgWriter& reply);
void Debug_GetBuffers(DbgReader& request, DbgWriter& reply);
void Debug_GetTextures(DbgReader& request, DbgWriter& reply);
void Debug_SendGameStructure(DbgSocket* socket, IBuffer* reply);
void Debug_SendZZDebug(DbgSocket* socket, IBuffer* reply);

// ---- status ----
// Appends one frame-rate sample (the tick, while the game runs).
void Debug_SampleFrameRate();
// Memory in use as the status reply reports it, and the pools' free bytes.
void Debug_MemoryFigures(uint32_t* inUse, uint64_t* poolFree);
// Writes and empties the buffered console text.
void Debug_WriteOutput(DbgWriter& reply);
// Resets the status collections (shutdown).
void Debug_ResetStatus();
