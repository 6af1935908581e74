/*
 * Formats console text and hands it to the debugger routine when enabled, the capture routine when
 * installed, and the device log. The debug and release pointers share one object, while the
 * initialisation pointer leads to a console that drops its text.
 */
#include "core/console.h"

#include "core/device_log.h"

#include <cstdio>
#include <cstring>

TConsole _dbg_csol;
TDummyConsole g_dummyConsole;

TConsole* dbg_csol = &_dbg_csol;
TConsole* rel_csol = &_dbg_csol;
TConsole* init_csol = &g_dummyConsole;

bool g_bSendDebuggerOutput = false;
bool g_OutputDebugOutput = false;
void (*g_pOutputFunc)(const char* text) = nullptr;
void (*g_pfnDebuggerOutput)(const char* text) = nullptr;

namespace {
void ConsoleMessage(const char* text) { dbg_csol->Output("Velqor: %s\n", text != nullptr ? text : ""); }
}  // namespace

void (*g_pfnShowMessage)(const char* text) = &ConsoleMessage;

bool TConsole::Create(const wchar_t* /*name*/, bool /*flag*/) { return true; }

void TConsole::Output(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut at 1,023 characters.
    if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    va_end(args);

    if (g_bSendDebuggerOutput && g_pfnDebuggerOutput != nullptr) g_pfnDebuggerOutput(buffer);
    if (g_pOutputFunc != nullptr) g_pOutputFunc(buffer);
    size_t len = strlen(buffer);
    // Cut only after the debugger and capture routines have had the text, so they still receive
    // the newline.
    if (len > 0 && buffer[len - 1] == '\n') buffer[len - 1] = '\0';
    ZZNSLog(buffer);
}

void TDummyConsole::Output(const char* /*format*/, ...) {}

char* _itoa(int32_t value, char* buffer, int base) {
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    char* p = buffer;
    int32_t v = value;
    do {
        int32_t q = v / base;
        // The remainder takes the sign of the value, so the table mirrors the digits around '0' at
        // index 35: -10 in base 16 reads index 25, 'a'. Negating first would overflow for
        // INT32_MIN.
        int32_t r = v - q * base;
        *p++ = kDigits[35 + r];
        v = q;
    } while (v != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    for (char *a = buffer, *b = p - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    return buffer;
}
