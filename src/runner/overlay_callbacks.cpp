// Gives the debug overlay's buttons the asynchronous method queue: a pressed
// button's callable runs at the start of the next frame's asynchronous phase.
#include "debug/overlay_views.h"
#include "runner/async_delivery.h"
#include "runner/debugger_hooks.h"

namespace {

void QueueOverlayCallback(const RValue& callable) { AddAsyncMethod(callable, nullptr); }

}  // namespace

void Runner_InstallOverlayHooks() { g_pfnOverlayQueueCallback = QueueOverlayCallback; }
