// The process's loop: the shell's display frames (platform/shell.h) drive the
// runtime, one runtime frame per display frame, in a window when there is a
// display and no "-headless", else without one.
//
//   velqor -game <file> [-headless] [-frames <n>]
//
// "-frames" stops after n runtime frames (for tests and demos); every argument
// also goes to the runtime's command line, where unknown switches stay in the
// argument list.
#pragma once

// Runs the runtime until the game ends (and no "-exit" game follows), a game
// fails to load, the window is closed or the frame limit is reached. Returns the
// process exit code: the game's when it ended, 0 when the window was closed or
// the frame limit was reached, 1 when a game could not be loaded (the failure is
// shown once; the load is not retried) or a headless run ended in a fatal error
// (a windowed run starts the game again).
int RunnerMain(int argc, const char* const* argv);

// Installs the runtime's calls into the shell (start-up, one frame, restart, the
// flip, the screen framebuffer, the splash, the options file).
void Runner_InstallShellHooks();
