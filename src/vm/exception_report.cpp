/*
 * Deals with script errors that no script code caught. ZZCatchVQLException offers the thrown value
 * to the handler in g_unhandledException and, without a callable one, builds a text report and
 * shows it; either way it ends at the process-exit hook with g_ReturnCode set. ZZErrorReported
 * instead raises an error, catches it on the spot and returns to its caller.
 */
#include "vm/exception_report.h"

#include "core/console.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "core/array.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/run_state.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/js_conversions.h"
#include "vm/method_calls.h"

#include <cstring>
#include <string>

namespace {

// The report of an error that is shown where no script can catch it: the long
// message and stack trace between lines of "#", then the error display.
void ShowReport(const ZZVQLException& e) {
    const std::string rule(60, '#');
    rel_csol->Output("%s\n", rule.c_str());
    rel_csol->Output("%s\n", e.LongMessage().c_str());
    for (const std::string& line : e.StackTrace()) rel_csol->Output("%s\n", line.c_str());
    rel_csol->Output("%s\n", rule.c_str());
    // The short message stands in when the long one is empty, so the display still has text to
    // show.
    Error_Show_Action(e.LongMessage().empty() ? e.Message().c_str() : e.LongMessage().c_str(), true, true);
}

}  // namespace

void ZZCatchVQLException(const ZZVQLException& e) {
    const RValue& value = e.GetExceptionObject();
    // An undefined handler is not callable, so the written report below is the default.
    if (JS_IsCallable(&g_unhandledException)) {
        RValue result;
        // The result starts as 1, so a call that leaves it untouched exits with code 1; a handler
        // that returns 3 exits with 3.
        result.val = 1.0;
        result.flags = 0;
        result.kind = VALUE_REAL;
        RValue argument;
        argument.v64 = 0;
        argument.flags = 0;
        argument.kind = VALUE_UNDEFINED;
        COPY_RValue(&argument, &value);
        RValue* args[1] = {&argument};
        auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
        ZZVQL_CallMethod(global, global, result, 1, g_unhandledException, args);
        FREE_RValue(&argument);
        // Set after the call, so this line does not suppress errors raised inside the handler
        // itself.
        g_fSuppressErrors = true;
        g_ReturnCode = INT32_RValue(&result);
        FREE_RValue(&result);
        g_pfnProcessExit(g_ReturnCode);
        // The exit goes through a function pointer that may return; without this return the
        // default report would follow the handler.
        return;
    }

    // Gathers the whole report in m_text so that it can be shown as one message.
    TErrStreamConsole report;
    const bool errorStruct = KindOf(value) == VALUE_OBJECT && value.pObj != nullptr && value.pObj->m_class != nullptr &&
                             std::strcmp(value.pObj->m_class, "ZZVQLException") == 0;
    if (errorStruct) {
        const std::string rule(92, '#');
        // Members are read from the struct itself, as a script may have changed them; a wrong kind
        // prints as an empty line.
        RValue* longMessage = value.pObj->FindValue("longMessage");
        const char* text = longMessage != nullptr && KindOf(*longMessage) == VALUE_STRING
                               ? RValue_StringText(*longMessage)
                               : nullptr;
        report.Output("%s\n%s\n%s\n", rule.c_str(), text != nullptr ? text : "", rule.c_str());
        RValue* trace = value.pObj->FindValue("stacktrace");
        if (trace != nullptr && KindOf(*trace) == VALUE_ARRAY) {
            const int n = Array_GetLength(trace->pRefArray);
            for (int i = 0; i < n; ++i) {
                RValue* entry = Array_GetEntry(trace->pRefArray, i);
                const char* line =
                    entry != nullptr && KindOf(*entry) == VALUE_STRING ? RValue_StringText(*entry) : nullptr;
                report.Output("%s\n", line != nullptr ? line : "");
            }
        }
    } else {
        // Other values are shown as their script text. The conversion takes a non-const argument,
        // so it works on a copy and leaves the exception's value alone.
        RValue text;
        text.v64 = 0;
        text.flags = 0;
        text.kind = VALUE_UNDEFINED;
        RValue copy = text;
        COPY_RValue(&copy, &value);
        F_JS_ToString(&text, &copy);
        FREE_RValue(&copy);
        const char* s = KindOf(text) == VALUE_STRING ? RValue_StringText(text) : nullptr;
        report.Output("%s\n", s != nullptr ? s : "");
        FREE_RValue(&text);
    }
    Error_Show(report.m_text != nullptr ? report.m_text : "", true);
    g_ReturnCode = 1;
    g_pfnProcessExit(1);
}

void ZZErrorReported(const char* message) {
    try {
        ZZErrorC(message);
    } catch (const ZZVQLException& e) {
        ShowReport(e);
    }
}
