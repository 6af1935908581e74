/*
 * Turns errors raised by native code into one report, then throws it to the script or shows it.
 * Error_Show_Action gathers the context of the running code, builds the header and call chain, and
 * either throws a ZZVQLException or passes the text to Error_Show. That shows it through ShowForm,
 * keeps a copy and may end the game. VMError and the reporter installed on the core channel both
 * lead into Error_Show_Action. Once a report has ended the game, aborterror silences later shown
 * reports until Error_ResetState.
 */
#include "vm/error.h"

#include "vm/debug_hooks.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/window.h"
#include "core/game_globals.h"
#include "audio/audio.h"
#include "core/run_state.h"
#include "texture/shader.h"
#include "vm/event_state.h"
#include "vm/exception.h"
#include "core/variable_names.h"
#include "vm/vm_exec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

RefString* Code_Error_String = nullptr;
RefString* Display_Error_Message = nullptr;
bool Display_Error_Occurred = false;
bool aborterror = false;

void (*g_pfnDescribeExec)(VMExec* exec, ErrorReportContext& out) = nullptr;
void (*g_pfnStopExec)(VMExec* exec) = nullptr;

Code_Error* ErrorForm = nullptr;

namespace {

constexpr size_t kMessageSize = 1024;
constexpr size_t kHeaderSize = 32768;
constexpr size_t kStreamPieceSize = 16384;
constexpr uint32_t kStreamInitialCapacity = 102400;
constexpr int kSeparatorLength = 43;
constexpr char kObjectCodePrefix[] = "vql_Object_";

// Only while the game's code is loaded can a script catch an error.
bool GameCodeLoaded() { return g_fGameCodeLoaded; }

// Describes the running code, when there is any and the interpreter can tell.
// The execution records belong to the main thread: another thread that raises an
// error does not walk them while the main thread may be changing them.
bool DescribeRunningCode(ErrorReportContext& ctx) {
    VMExec* exec = g_pCurrentExec;
    if (exec == nullptr || g_pfnDescribeExec == nullptr || !IsMainThread()) return false;
    g_pfnDescribeExec(exec, ctx);
    return true;
}

// The number formed by the decimal digits at the end of the text; `fallback`
// when it ends in no digit.
int TrailingNumber(const char* text, int fallback) {
    // Scans back from the end, so "Step_12" gives 12 and "Step_" gives the fallback.
    size_t end = strlen(text);
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == end) return fallback;
    return static_cast<int>(strtol(text + start, nullptr, 10));
}

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A formatting failure gives a negative length and ends, like empty output, in an empty
    // string.
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        vsnprintf(text.data(), static_cast<size_t>(length) + 1, format, args);
    }
    va_end(args);
    return text;
}

// The header of a report, chosen by the running event type; cut at 32,767 characters.
void FormatHeader(char* header, size_t size, const char* message, int actionNumber) {
    const RunningEventRecord& running = RunningEvent();
    switch (running.type) {
        case EVENT_TIMELINE:
            snprintf(header, size, "ERROR in action number %d\nat time step%d of time line %s:\n%s", actionNumber,
                     running.number, ReportTimeLineName(running.object), message);
            break;
        case EVENT_SHADER_ERROR:
            snprintf(header, size, "%s%s\n\n\n%s\n",
                     g_ShaderVorP ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                  : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                     g_ShaderErrorName != nullptr ? g_ShaderErrorName : "", message);
            break;
        case EVENT_ROOM_CREATION:
            snprintf(header, size, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                     ReportRoomName(Current_Room), message);
            break;
        default:
            snprintf(header, size, "ERROR in action number %d\nof %s for object %s:\n%s", actionNumber,
                     ReportEventName(running.type, running.number), ReportObjectName(running.object),
                     message);
            break;
    }
}

}  // namespace

// ---- raising ----

namespace {
// Every script error raised through the core channel is reported here.
void ReportScriptError(const char* message) { Error_Show_Action(message, true, false); }
// The initialiser is what installs ReportScriptError, so this constant matters for its side
// effect.
const ErrorReporter g_previousReporter = SetErrorReporter(&ReportScriptError);
}  // namespace

void VMError(VMExec* exec, const char* format, ...) {
    Code_Error_Occured = true;
    // With errors suppressed nothing is reported or thrown: the record's code is stopped and
    // control returns to the caller.
    if (g_fSuppressErrors) {
        if (exec != nullptr && g_pfnStopExec != nullptr) g_pfnStopExec(exec);
        return;
    }
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Error_Show_Action(message, true, false);
    // The error was shown, not thrown: the interpreter cannot go on.
    g_pfnProcessExit(-1);
}

void ZZWarning(const char* format, ...) {
    // A warning raised while no code can be described prints as "<unknown>(0)".
    const char* name = "<unknown>";
    int line = 0;
    ErrorReportContext ctx;
    if (DescribeRunningCode(ctx)) {
        if (ctx.codeName != nullptr) name = ctx.codeName;
        line = ctx.line;
    }
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (g_ForceErrorOnWarning) {
        // Raises the bare message, without the name and line that the console form adds.
        ZZErrorC(message);
        return;
    }
    rel_csol->Output("Warning! - %s(%d) : %s\n", name, line, message);
}

// ---- the report ----

void Error_Show_Action(const char* message, bool abort, bool forceShow) {
    if (message == nullptr) message = "";
    // An error that can be thrown is raised even after aborterror is set; the check below drops
    // just those that would be shown.
    const bool thrown = !forceShow && GameCodeLoaded() && IsMainThread();
    // A report that would be shown after the game has ended is ignored anyway.
    if (!thrown && aborterror) return;

    ErrorReportContext ctx;
    const bool hasContext = DescribeRunningCode(ctx);

    // The index counts from 0 and the report from 1, so index 0 reads as action 1.
    int actionNumber = Current_Action_Index + 1;
    // For object code the digits that end the debug name replace that number, unadjusted: a name
    // ending in "_3" reports action 3.
    if (hasContext && ctx.hasDebugInfo && ctx.debugName != nullptr &&
        strncmp(ctx.debugName, kObjectCodePrefix, sizeof kObjectCodePrefix - 1) == 0) {
        actionNumber = TrailingNumber(ctx.debugName, actionNumber);
    }
    const char* contextName = ctx.debugName != nullptr ? ctx.debugName : ctx.codeName;

    std::vector<std::string> stackLines;
    if (hasContext) {
        stackLines.reserve(ctx.stack.size());
        for (const ErrorStackEntry& entry : ctx.stack) {
            const char* entryName = entry.name != nullptr ? entry.name : "";
            // An execution record gives its name and line. A frame adds the source text when it
            // has debug information, and otherwise gives its name alone.
            if (!entry.isFrame)
                stackLines.push_back(FormatText("%s (line %d)", entryName, entry.line));
            else if (entry.hasDebugInfo)
                stackLines.push_back(FormatText("%s (line %d) - %s", entryName, entry.line,
                                                entry.sourceLine != nullptr ? entry.sourceLine : ""));
            else
                stackLines.push_back(FormatText("%s", entryName));
        }
    }

    // Allocated on the heap, which keeps 32 KB off the stack of whatever code raised the error.
    std::vector<char> header(kHeaderSize);
    FormatHeader(header.data(), header.size(), message, actionNumber);

    // Without running code the report is the header alone.
    std::optional<TErrStreamConsole> report;
    // Borrowed from header, or from report further down, so both must stay alive until the throw
    // or the Error_Show call.
    const char* reportText = header.data();
    if (hasContext) {
        report.emplace();
        report->Output("%s\n", header.data());
        const char* name = contextName != nullptr ? contextName : "";
        if (ctx.hasDebugInfo)
            report->Output(" at %s (line %d) - %s\n", name, ctx.line, ctx.sourceLine != nullptr ? ctx.sourceLine : "");
        else
            report->Output("at %s\n", ctx.codeName != nullptr ? ctx.codeName : "");
        // A sink that could not get its buffer leaves the header as the report.
        if (report->m_text != nullptr) reportText = report->m_text;
    }

    if (thrown) {
        const char* script = contextName != nullptr ? contextName : "unknown";
        // Without a code context the global object stands in for both self and other, and the line
        // is 0.
        ZZObjectBase* self = hasContext ? ctx.self : g_pGlobal;
        ZZObjectBase* other = hasContext ? ctx.other : g_pGlobal;
        throw ZZVQLException(self, other, message, reportText, script, hasContext ? ctx.line : 0,
                             std::move(stackLines));
    }
    Error_Show(reportText, abort);
}

void Error_Show(const char* report, bool abort) {
    if (aborterror) return;
    if (report == nullptr) report = "";
    // When neither source asks for an end, the answer of ShowForm decides. If no dialog is
    // allowed, the game goes on.
    bool end = option_aborterrors || abort;

    if (!g_fNoErrorWindow) {
        ExitFullScreen();
        if (option_displayerrors) {
            if (end)
                ShowForm(report, false);
            else
                end = ShowForm(report, true);
        }
    }
    IO_Clear();

    // The old copy is released before the new one is made, so report must not point into it.
    if (Display_Error_Message != nullptr) Display_Error_Message->Dec();
    RValue copy{};
    ZZSetString(&copy, report);
    // Takes over the reference held by the local value, which is therefore not freed here.
    Display_Error_Message = copy.pRefString;

    // Suppression silences just this console line; the kept text and the flags are set regardless.
    if (!g_fSuppressErrors) rel_csol->Output("ERROR!!! :: %s\n", report);
    Display_Error_Occurred = true;

    if (end) {
        // Set before Terminate, so a report shown during the shutdown returns at the top of this
        // function.
        aborterror = true;
        New_Room = ROOM_ABORTGAME;
        Terminate();
    }
}

void Error_ResetState() {
    Code_Error_Occured = false;
    Display_Error_Occurred = false;
    aborterror = false;
    // The null stored after each release keeps a second reset from releasing the same string
    // again.
    if (Code_Error_String != nullptr) Code_Error_String->Dec();
    Code_Error_String = nullptr;
    if (Display_Error_Message != nullptr) Display_Error_Message->Dec();
    Display_Error_Message = nullptr;
    // Clears just the value that a report set; another pending room change survives.
    if (New_Room == ROOM_ABORTGAME) New_Room = ROOM_NONE;
}

bool ShowForm(const char* report, bool allowContinue) {
    ExitFullScreen();
    if (report == nullptr) report = "";

    // The dialog text and the line being copied each hold at most n - 1 characters.
    const size_t length = strlen(report);
    // Expansion can exceed this limit, and the text is then cut. A report of 100 tabs has a limit
    // of 455 characters but would need 700 spaces.
    const size_t limit = 2 * length + 256 - 1;
    std::string text;
    std::string line;
    auto appendCut = [limit](std::string& to, const char* piece, size_t count) {
        // The inner min keeps the unsigned subtraction from wrapping once the target is full.
        size_t room = limit - std::min(limit, to.size());
        to.append(piece, std::min(count, room));
    };
    appendCut(text, "\r\n", 2);
    appendCut(text, std::string(kSeparatorLength, '_').c_str(), kSeparatorLength);
    appendCut(text, "\r\n", 2);

    for (size_t i = 0; i < length; ++i) {
        char c = report[i];
        if (c == '\t') {
            appendCut(line, "       ", 7);
        } else if (c == '\r' || c == '\n') {
            appendCut(text, line.data(), line.size());
            appendCut(text, "\r\n", 2);
            line.clear();
            // Two adjacent break characters, in any combination, count as one break. "\r\n" gives
            // one, and the "\n\n\n" in some headers gives two.
            if (i + 1 < length && (report[i + 1] == '\r' || report[i + 1] == '\n')) ++i;
        } else {
            appendCut(line, &c, 1);
        }
    }
    // The last line has no break after it, so it is flushed here.
    appendCut(text, line.data(), line.size());

    if (ErrorForm == nullptr) ErrorForm = new Code_Error;
    // Points into the local text, so both ways out set it back to null before the string is
    // destroyed.
    ErrorForm->m_text = text.c_str();
    ErrorForm->m_allowContinue = allowContinue;

    // A connected debugger takes the place of the dialog. The message is published before the
    // loop, which blocks until the debugger lets go, and withdrawn while text still exists.
    if (g_VMDebugHooks.isConnected != nullptr && g_VMDebugHooks.isConnected()) {
        g_pszDebuggerErrorMsg = text.c_str();
        g_DebugStepType = -1;
        VM_DebuggerMessageLoop();
        g_pszDebuggerErrorMsg = nullptr;
        ErrorForm->m_text = nullptr;
        // If Error_Show had no reason of its own to end the game, false lets it continue.
        return false;
    }
    int shown = ErrorForm->Show();
    ErrorForm->m_text = nullptr;
    return shown == 1;
}

// ---- the dialog record ----

int Code_Error::Show() {
    ShowMessage(m_text != nullptr ? m_text : "");
    return 1;
}

// ---- the report sink ----

TErrStreamConsole::TErrStreamConsole() : m_capacity(kStreamInitialCapacity) {
    m_text = static_cast<char*>(MemoryManager::Alloc(m_capacity, __FILE__, __LINE__, true));
    // Output measures the text with strlen, so a new buffer must start as an empty string. With no
    // buffer, Output drops what it is given.
    if (m_text == nullptr) m_capacity = 0;
    else m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() {
    if (m_text != nullptr) MemoryManager::Free(m_text);
}

bool TErrStreamConsole::Create(const wchar_t* /*name*/, bool /*flag*/) { return true; }

void TErrStreamConsole::Output(const char* format, ...) {
    // One buffer shared by every sink. Error_Show_Action makes a sink just when the running code
    // was described, which happens on the main thread alone.
    static char s_piece[kStreamPieceSize];
    va_list args;
    va_start(args, format);
    vsnprintf(s_piece, sizeof s_piece, format, args);
    va_end(args);
    if (m_text == nullptr) return;

    size_t current = strlen(m_text);
    size_t piece = strlen(s_piece);
    // Growth always covers the piece, since the current text is shorter than the capacity. With
    // 102,400 bytes, 102,000 used and a piece of 500, the new size is 103,924.
    if (current + piece + 2 >= m_capacity) {
        uint32_t grown = m_capacity + static_cast<uint32_t>(piece) + 1024;
        char* resized = static_cast<char*>(MemoryManager::ReAlloc(m_text, grown, __FILE__, __LINE__, false));
        if (resized == nullptr) return;  // the memory manager has reported it; keep what we have
        m_text = resized;
        m_capacity = grown;
    }
    // The extra byte copies the NUL that the next call's strlen depends on.
    memcpy(m_text + current, s_piece, piece + 1);
}
