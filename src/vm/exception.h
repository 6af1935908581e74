// The engine exception that carries a script exception through native code to
// the script's try blocks or to the top-level report.
#pragma once

#include "core/value.h"

#include <string>
#include <vector>

class ZZObjectBase;

class ZZVQLException {
public:
    // A runtime error raised while game code runs: the short message, the full
    // report, the script or event that failed, its line and the call-stack lines
    // (innermost first). Its value is the error struct (class "ZZVQLException"
    // with "message", "longMessage", "script", "line" and "stacktrace"), made
    // when first asked for.
    ZZVQLException(ZZObjectBase* self, ZZObjectBase* other, const char* message, const char* longMessage,
                   const char* script, int line, std::vector<std::string> stackTrace);
    // Carries a thrown value (a counted copy). An error struct's members are
    // read back into the texts below.
    explicit ZZVQLException(const RValue& value);
    ZZVQLException(const ZZVQLException& other);
    ZZVQLException& operator=(const ZZVQLException& other);
    ~ZZVQLException();

    // The thrown value; the exception keeps owning it.
    const RValue& GetExceptionObject() const;

    const std::string& Message() const { return m_message; }
    const std::string& LongMessage() const { return m_longMessage; }
    const std::string& Script() const { return m_script; }
    int Line() const { return m_line; }
    const std::vector<std::string>& StackTrace() const { return m_stackTrace; }

private:
    std::string m_message;
    std::string m_longMessage;
    std::string m_script;
    int m_line = 0;
    std::vector<std::string> m_stackTrace;
    mutable RValue m_value;      // unset until made or given
};

// A new error struct with the members above (attributes 0, in that order).
RValue ZZMakeErrorStruct(const char* message, const char* longMessage, const char* script, int line,
                         const std::vector<std::string>& stackTrace);
