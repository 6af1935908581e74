/*
 * Converts between script error structs and the native exception that carries them. An exception
 * built from texts makes its struct when GetExceptionObject is first called; one built from a
 * thrown value keeps that value and, for an error struct, reads the texts back out. Error structs
 * are recognised by their class name, so the name set when making one and the name tested must
 * stay equal. The kind VALUE_UNSET in m_value means that no struct has been made yet.
 */
#include "vm/exception.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "vm/function_objects.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/struct_prototypes.h"

#include <utility>

namespace {

RValue UnsetValue() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    return v;
}

// A missing member, a member that is not a string and a null text all give an empty string, so a
// struct that a script has altered can still be read.
std::string MemberText(ZZObjectBase* obj, const char* name) {
    RValue* cell = obj->FindValue(name);
    if (cell == nullptr || KindOf(*cell) != VALUE_STRING) return {};
    const char* text = RValue_StringText(*cell);
    return text != nullptr ? text : "";
}

bool IsErrorStruct(const RValue& v) {
    // The null tests must come first: building a std::string from a null class name is undefined
    // behaviour.
    return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr && v.pObj->m_class != nullptr &&
           std::string(v.pObj->m_class) == "ZZVQLException";
}

}  // namespace

RValue ZZMakeErrorStruct(const char* message, const char* longMessage, const char* script, int line,
                         const std::vector<std::string>& stackTrace) {
    RValue value = UnsetValue();
    ZZObjectBase* obj = JS_NewPlainStruct(&value);
    obj->m_class = "ZZVQLException";

    // A new prototype is made for each error struct. The size is clamped at 0 before the cast,
    // because -1 would turn into 4294967295.
    ZZObjectBase* proto = ZZObjectBase::Alloc(static_cast<uint32_t>(g_nInstanceVariables > 0 ? g_nInstanceVariables : 0),
                                              VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    proto->m_prototype = nullptr;
    proto->m_class = "[[ZZVQLException]]";
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_getOwnProperty = JS_DefaultGetOwnProperty;
    proto->Add("toString", JS_SetupFunction(F_VQL_Object_prototype_toString, 0, false),
               VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
    obj->m_prototype = proto;
    DeterminePotentialRoot(obj, proto);

    obj->Add("message", message != nullptr ? message : "", 0u);
    obj->Add("longMessage", longMessage != nullptr ? longMessage : "", 0u);
    obj->Add("script", script != nullptr ? script : "", 0u);
    obj->Add("line", static_cast<double>(line), 0u);

    RValue lines;
    lines.pRefArray = ARRAY_RefAlloc();
    lines.flags = 0;
    lines.kind = VALUE_ARRAY;
    // Array entry i holds stack line i, which keeps the innermost-first order. With an empty trace
    // the loop stores nothing, but the member is still added.
    for (size_t i = 0; i < stackTrace.size(); ++i) {
        RValue text = UnsetValue();
        ZZCreateString(&text, stackTrace[i].c_str());
        SET_RValue_Array(&lines, &text, obj, static_cast<int>(i));
        FREE_RValue(&text);
    }
    obj->Add("stacktrace", lines, 0u);
    FREE_RValue(&lines);
    return value;
}

ZZVQLException::ZZVQLException(ZZObjectBase* /*self*/, ZZObjectBase* /*other*/, const char* message,
                               const char* longMessage, const char* script, int line,
                               std::vector<std::string> stackTrace)
    : m_message(message != nullptr ? message : ""),
      m_longMessage(longMessage != nullptr ? longMessage : ""),
      m_script(script != nullptr ? script : ""),
      m_line(line),
      m_stackTrace(std::move(stackTrace)),
      m_value(UnsetValue()) {}

// Any value can be carried; one that is not an error struct leaves the texts empty and the line at
// 0.
ZZVQLException::ZZVQLException(const RValue& value) : m_value(UnsetValue()) {
    COPY_RValue(&m_value, &value);
    if (!IsErrorStruct(value)) return;
    ZZObjectBase* obj = value.pObj;
    m_message = MemberText(obj, "message");
    m_longMessage = MemberText(obj, "longMessage");
    m_script = MemberText(obj, "script");
    // Only a real is accepted, which is how ZZMakeErrorStruct stores the line: 12 is kept as 12.0
    // and read back as 12.
    if (RValue* cell = obj->FindValue("line"); cell != nullptr && KindOf(*cell) == VALUE_REAL)
        m_line = static_cast<int>(cell->val);
    if (RValue* cell = obj->FindValue("stacktrace"); cell != nullptr && KindOf(*cell) == VALUE_ARRAY) {
        const int n = Array_GetLength(cell->pRefArray);
        for (int i = 0; i < n; ++i) {
            RValue* entry = Array_GetEntry(cell->pRefArray, i);
            const char* text = entry != nullptr && KindOf(*entry) == VALUE_STRING ? RValue_StringText(*entry) : nullptr;
            // Entries that are not strings become empty lines, so positions still match: "a", 5,
            // "b" gives "a", "", "b".
            m_stackTrace.emplace_back(text != nullptr ? text : "");
        }
    }
}

ZZVQLException::ZZVQLException(const ZZVQLException& other)
    : m_message(other.m_message),
      m_longMessage(other.m_longMessage),
      m_script(other.m_script),
      m_line(other.m_line),
      m_stackTrace(other.m_stackTrace),
      m_value(UnsetValue()) {
    // If the source has not made its struct yet, the copy stays unset too, and each makes its own
    // struct when asked.
    COPY_RValue(&m_value, &other.m_value);
}

ZZVQLException& ZZVQLException::operator=(const ZZVQLException& other) {
    if (this == &other) return *this;
    m_message = other.m_message;
    m_longMessage = other.m_longMessage;
    m_script = other.m_script;
    m_line = other.m_line;
    m_stackTrace = other.m_stackTrace;
    COPY_RValue(&m_value, &other.m_value);
    return *this;
}

ZZVQLException::~ZZVQLException() { FREE_RValue(&m_value); }

const RValue& ZZVQLException::GetExceptionObject() const {
    // The struct is kept in the mutable m_value, so later calls return the same object. The
    // reference is good only while this exception lives.
    if (KindOf(m_value) == VALUE_UNSET)
        m_value = ZZMakeErrorStruct(m_message.c_str(), m_longMessage.c_str(), m_script.c_str(), m_line, m_stackTrace);
    return m_value;
}
