// Run state of the runtime that the core reads: whether a game is running and
// which thread is the main one.
#pragma once

// True while a game runs.
extern bool Run_Running;

// Marks the calling thread as the main thread. The thread that runs static
// initialisation is marked already; start-up calls this again for certainty.
void RegisterMainThread();
// True on the main thread.
bool IsMainThread();
// Off the main thread: writes a thread-safety message with the text to the debug
// console and returns. On the main thread: nothing.
void ErrorIfNotMainThread(const char* text);

// Ends the process with the status. Every exit of the runtime goes through this
// routine so that tests can replace it; the default is std::exit.
extern void (*g_pfnProcessExit)(int status);
