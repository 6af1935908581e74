#include "vm/exception_report.h"

#include "core/console.h"
#include "vm/error.h"
#include "vm/exception.h"

#include <string>

void ZZCatchVQLException(const ZZVQLException& e) {
    const std::string rule(60, '#');
    rel_csol->Output("%s\n", rule.c_str());
    rel_csol->Output("%s\n", e.LongMessage().c_str());
    for (const std::string& line : e.StackTrace()) rel_csol->Output("%s\n", line.c_str());
    rel_csol->Output("%s\n", rule.c_str());
    // Shown, never thrown again: the report goes to the error display.
    Error_Show_Action(e.LongMessage().empty() ? e.Message().c_str() : e.LongMessage().c_str(), true, true);
}

void ZZErrorReported(const char* message) {
    try {
        ZZErrorC(message);
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
    }
}
