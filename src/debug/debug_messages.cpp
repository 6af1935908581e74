/*
 * Turns script values into text and prints it on the debug console. A single value is printed as
 * its own text, while a format string with further arguments, or with an array of them, first has
 * its placeholders expanded. Both routes end in WriteDebugText, which splits long texts and, when
 * g_DebugBuild is 0, also queues the whole text as a tag for the debugger.
 */
#include "debug/debug_messages.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/game_header.h"
#include "debug/debug_pending.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/string_format_builtins.h"
#include "core/value_convert.h"
#include "vm/error.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the text in console-sized pieces so that no character is cut off; only
// the last piece ends the line.
void WriteDebugText(const char* text) {
    // Release runtimes also hand every message to the remote debugger's notices.
    if (g_DebugBuild == 0) Debug_AddTag(1, text);
    // A text of exactly 1023 bytes still goes out in one piece. One of 2500 goes out as 1023, 1023
    // and 454, and only the last call adds the newline, so the pieces join into one line.
    size_t left = std::strlen(text);
    while (left > DEBUG_MESSAGE_PIECE) {
        dbg_csol->Output("%.*s", static_cast<int>(DEBUG_MESSAGE_PIECE), text);
        text += DEBUG_MESSAGE_PIECE;
        left -= DEBUG_MESSAGE_PIECE;
    }
    dbg_csol->Output("%s\n", text);
}

// A null format is treated as empty text.
void PrintExpanded(const char* format, const std::vector<const char*>& values) {
    WriteDebugText(StringExpandPlaceholders(format != nullptr ? format : "", values, true).c_str());
}

}  // namespace

void ZZVQL_show_debug_message(const RValue& value) {
    if (KindOf(value) == VALUE_STRING) {
        const char* text = RValue_StringText(value);
        WriteDebugText(text != nullptr ? text : "");
        return;
    }
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    // Frees the buffer that STRING_RValue leaves in start on every way out, including an
    // exception. It holds the address of start, not its value, because the buffer does not exist
    // yet at this point.
    struct Holder {
        char** p;
        ~Holder() {
            if (*p != nullptr) MemoryManager::Free(*p);
        }
    } holder{&start};
    STRING_RValue(&cursor, &start, &capacity, &value);
    WriteDebugText(start != nullptr ? start : "");
}

void F_ShowDebugMessage(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    if (argc < 1) return;
    // Expansion needs a string first and at least one more argument. If the first argument is not
    // a string, it alone is printed and the rest are ignored.
    if (argc >= 2 && KindOf(args[0]) == VALUE_STRING) {
        std::vector<const char*> values;
        for (int i = 1; i < argc; ++i) values.push_back(ZZGetString(args, i));
        PrintExpanded(RValue_StringText(args[0]), values);
        return;
    }
    ZZVQL_show_debug_message(args[0]);
}

void F_ShowDebugMessageExt(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int argc,
                           RValue* args) {
    if (argc < 1 || KindOf(args[0]) != VALUE_STRING) {
        ZZError("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || KindOf(args[1]) != VALUE_ARRAY) {
        ZZError("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[1].pRefArray;
    std::vector<const char*> values;
    // A null array counts as empty, so the format is still expanded and printed, with no values.
    const int32_t count = array != nullptr ? array->m_length : 0;
    for (int32_t i = 0; i < count; ++i) values.push_back(ZZGetString(array->m_Array, i));
    PrintExpanded(RValue_StringText(args[0]), values);
}
