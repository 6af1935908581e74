// Console output: printf-style consoles that fan runtime messages out to the
// remote debugger, an optional capture routine and the device log.
#pragma once

#include <cstdarg>
#include <cstdint>

class TConsole {
public:
    virtual ~TConsole() = default;
    virtual bool Create(const wchar_t* name, bool flag);
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A console that accepts and discards everything.
class TDummyConsole : public TConsole {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
};

// The shared console behind the debug and release consoles, and the discarding one.
extern TConsole _dbg_csol;
extern TDummyConsole g_dummyConsole;

extern TConsole* dbg_csol;   // debug console
extern TConsole* rel_csol;   // release console (same object as the debug console)
extern TConsole* init_csol;  // initialisation console (discards its text)

extern bool g_bSendDebuggerOutput;
// Shows a message to the player: a console line, and a dialog once the platform
// installs its message dialog in place of the console-only default.
extern void (*g_pfnShowMessage)(const char* text);
// Installed by the debugger: receives console text while g_bSendDebuggerOutput is set.
extern void (*g_pfnDebuggerOutput)(const char* text);
// The console's debug output flag ("-outputdebugstring", the debug-event built-in).
extern bool g_OutputDebugOutput;
extern void (*g_pOutputFunc)(const char* text);

// Integer to text in any base from 2 to 36; returns the buffer (at least 34 bytes).
char* _itoa(int32_t value, char* buffer, int base);
