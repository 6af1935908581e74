// The engine exception that carries a script error through native code to the
// script's try blocks or to the top-level report.
#pragma once

#include <string>
#include <vector>

class ZZObjectBase;

class ZZVQLException {
public:
    // A runtime error raised while game code runs: the short message, the full
    // report, the script or event that failed, its line and the call-stack lines
    // (innermost first).
    ZZVQLException(ZZObjectBase* self, ZZObjectBase* other, const char* message, const char* longMessage,
                   const char* script, int line, std::vector<std::string> stackTrace);

    const std::string& Message() const { return m_message; }
    const std::string& LongMessage() const { return m_longMessage; }
    const std::string& Script() const { return m_script; }
    int Line() const { return m_line; }
    const std::vector<std::string>& StackTrace() const { return m_stackTrace; }

private:
    std::string m_message;
    std::string m_longMessage;
    std::string m_script;
    int m_line;
    std::vector<std::string> m_stackTrace;
};
