#include "vm/exception.h"

#include <utility>

ZZVQLException::ZZVQLException(ZZObjectBase* /*self*/, ZZObjectBase* /*other*/, const char* message,
                               const char* longMessage, const char* script, int line,
                               std::vector<std::string> stackTrace)
    : m_message(message != nullptr ? message : ""),
      m_longMessage(longMessage != nullptr ? longMessage : ""),
      m_script(script != nullptr ? script : ""),
      m_line(line),
      m_stackTrace(std::move(stackTrace)) {}
