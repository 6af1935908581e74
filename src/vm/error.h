// Script errors and warnings raised from native code, and the error display.
//
// An error is formatted into one message; the report built around it names the
// event, object and source line that were running and the script call chain.
// While game code runs on the main thread the report travels as a ZZVQLException
// that the script's try blocks can catch; otherwise it is shown: printed, kept for
// error_last / error_occurred, shown in a dialog when the game allows it, and the
// game ends with the fatal-error room value.
#pragma once

#include "core/console.h"
#include "core/error.h"
#include "core/value.h"
#include "core/game_options.h"

#include <cstdint>
#include <string>
#include <vector>

struct VMExec;

// ---- error state (main thread) ----
// The text of a script error kept by the script layer.
extern RefString* Code_Error_String;
// A copy of the last report shown; null until the first.
extern RefString* Display_Error_Message;
// Set when a report is shown.
extern bool Display_Error_Occurred;
// Set once a report has ended the game; further reports are then ignored.
extern bool aborterror;
// Forgets every error of the last run: the flags above (g_fSuppressErrors, a
// setting, stays), the kept texts, and the fatal-error room value a report set.
void Error_ResetState();

// ---- raising ----
// Raises an interpreter error for the execution record. An error that is shown,
// not thrown, ends the process with status -1.
void VMError(VMExec* exec, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes "Warning! - name(line) : text" to the release console, or raises the
// text as an error when g_ForceErrorOnWarning is set.
void ZZWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the report ----
// Builds the report for a message and throws it or shows it.
void Error_Show_Action(const char* message, bool abort, bool forceShow);
// Shows a report; ends the game when abort or option_aborterrors is set.
void Error_Show(const char* report, bool abort);
// Formats the report for the dialog and shows it. True: end the game.
bool ShowForm(const char* report, bool allowContinue);

// What the report reads of the code that is running. The interpreter fills it
// from an execution record and the records that entered the virtual machine
// before it.
struct ErrorStackEntry {
    bool isFrame;            // a call frame (else an execution record)
    bool hasDebugInfo;       // the code carries debug line information
    const char* name;        // debug name, else the code entry's name
    int line;
    const char* sourceLine;  // text of the line (frames with debug information)
};
struct ErrorReportContext {
    ZZObjectBase* self = nullptr;
    ZZObjectBase* other = nullptr;
    const char* codeName = nullptr;    // the running code entry's name
    bool hasDebugInfo = false;
    const char* debugName = nullptr;   // function containing the position, from the debug information
    int line = 0;
    const char* sourceLine = nullptr;
    std::vector<ErrorStackEntry> stack;  // records and their frames, innermost record first
};
// Installed by the interpreter: describes the execution record for a report.
// While it is not installed, no report has a code context.
extern void (*g_pfnDescribeExec)(VMExec* exec, ErrorReportContext& out);
// Installed by the interpreter: ends the record's running code at once (its next
// instruction becomes the end of its code, its call depth 0).
extern void (*g_pfnStopExec)(VMExec* exec);

// ---- the dialog record ----
class Code_Error {
public:
    virtual ~Code_Error() = default;
    void Create() {}
    // Shows the text through the platform's message dialog; always 1.
    int Show();

    const char* m_text = nullptr;  // the dialog text, valid only while the dialog is up
    bool m_allowContinue = false;
};
// The one dialog record, made at start-up (or by the first dialog before that).
extern Code_Error* ErrorForm;

// ---- the report sink ----
// An in-memory text console that collects a report.
class TErrStreamConsole : public TConsole {
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    bool Create(const wchar_t* name, bool flag) override;
    // Appends formatted text (each piece cut at 16,383 characters).
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    uint32_t m_capacity;  // bytes
    char* m_text;         // NUL-terminated
};
