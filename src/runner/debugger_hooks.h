// Installs what the remote debugger needs of the runner (called at start-up).
#pragma once

void Runner_InstallDebuggerHooks();
// Gives the debug overlay the asynchronous method queue (overlay_callbacks.cpp).
void Runner_InstallOverlayHooks();
