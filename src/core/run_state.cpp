/*
 * Tells the main thread from others by a per-thread flag that a static object sets during static
 * initialisation, and keeps the replaceable routine that ends the process.
 */
#include "core/run_state.h"

#include "core/console.h"

#include <cstdlib>

bool Run_Running = false;
void (*g_pfnProcessExit)(int status) = std::exit;

namespace {

// Each thread has its own copy, false until that thread sets it.
thread_local bool t_isMainThread = false;

// Static initialisation runs on the main thread.
struct MainThreadMarker {
    MainThreadMarker() { t_isMainThread = true; }
};
MainThreadMarker s_mainThreadMarker;

}  // namespace

void RegisterMainThread() { t_isMainThread = true; }

bool IsMainThread() { return t_isMainThread; }

void ErrorIfNotMainThread(const char* text) {
    if (t_isMainThread) return;
    dbg_csol->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                     text ? text : "");
}
