// Installs what the remote debugger needs of the runner (called at start-up).
#pragma once

void Runner_InstallDebuggerHooks();
