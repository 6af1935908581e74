// The working directory of a run: the folder of the game file.
#pragma once

// The folder of the game file with its trailing separator; null until set.
extern char* g_pWorkingDirectory;

// When no working directory is set yet for this run, sets it to the game file
// name (g_pGameFileName) up to and including its last "/" (or, without one, its
// last "\"; without either the empty text) and logs it. Once set it changes nothing.
void SetWorkingDirectory();
// Forgets the working directory (end of a run).
void FreeWorkingDirectory();
