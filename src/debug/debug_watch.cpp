// Debugger scripts: small pieces of bytecode that the debugger compiles for
// watch expressions and breakpoint conditions. The runtime patches variable and
// function references and string pushes into them, then runs them once over the
// stopped code's self, other and locals with every error suppressed.
#include "core/error.h"
#include "core/game_options.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/variable_names.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "debug/dummy_instance.h"
#include "instance/instance.h"
#include "io/buffer.h"
#include "vm/break_condition.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/debug_hooks.h"
#include "vm/frame_entry.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/patch_strings.h"
#include "vm/stopped_stack.h"
#include "vm/vm_buffer.h"
#include "vm/vm_flags.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDebugStringPush = 0xC0070000u;
constexpr const char* kUnable = "Unable to evaluate";

// One debugger script as read from a request, its code patched.
struct DebugScript {
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    bool evaluable = true;
};

bool OperandFits(const std::vector<uint8_t>& code, uint32_t offset) {
    return (offset & 3u) == 0 && static_cast<uint64_t>(offset) + 8 <= code.size();
}

uint32_t WordAt(const std::vector<uint8_t>& code, size_t at) {
    uint32_t w;
    std::memcpy(&w, code.data() + at, 4);
    return w;
}
void PutWord(std::vector<uint8_t>& code, size_t at, uint32_t w) { std::memcpy(code.data() + at, &w, 4); }

// Reads and patches a script; false when the request is short. Places that lie
// outside the code make the script not evaluable.
bool ReadDebugScript(DbgReader& in, DebugScript& script) {
    std::string text;
    if (!ReadString(in, text)) return false;  // the source is not used
    const uint32_t length = in.U32();
    const uint8_t* bytes = in.View(length);
    if (bytes == nullptr) return false;
    script.code.assign(bytes, bytes + length);

    const uint32_t variableGroups = in.U32();
    for (uint32_t g = 0; g < variableGroups && !in.Short(); ++g) {
        std::string name;
        if (!ReadString(in, name)) return false;
        const uint32_t places = in.U32();
        for (uint32_t p = 0; p < places && !in.Short(); ++p) {
            const int32_t type = in.S32();
            const uint32_t offset = in.U32();
            if (in.Short()) return false;
            const int32_t id = New_Code_Variable_Find(name.c_str(), static_cast<EVariableType>(type));
            if (id == -1 || !OperandFits(script.code, offset)) {
                script.evaluable = false;
                continue;
            }
            const uint32_t word = WordAt(script.code, offset + 4);
            PutWord(script.code, offset + 4, (word & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
        }
    }
    const uint32_t functionGroups = in.U32();
    for (uint32_t g = 0; g < functionGroups && !in.Short(); ++g) {
        std::string name;
        if (!ReadString(in, name)) return false;
        int id = -1;
        const bool found = Code_Function_Find(name.c_str(), &id);
        if (!found) script.evaluable = false;
        const uint32_t places = in.U32();
        for (uint32_t p = 0; p < places && !in.Short(); ++p) {
            const uint32_t offset = in.U32();
            if (in.Short()) return false;
            if (!found || !OperandFits(script.code, offset)) {
                script.evaluable = false;
                continue;
            }
            PutWord(script.code, offset + 4, static_cast<uint32_t>(id));
        }
    }
    const uint32_t stringCount = in.U32();
    for (uint32_t i = 0; i < stringCount && !in.Short(); ++i) {
        std::string s;
        if (!ReadString(in, s)) return false;
        script.strings.push_back(std::move(s));
    }
    const uint32_t stringPlaces = in.U32();
    for (uint32_t i = 0; i < stringPlaces && !in.Short(); ++i) {
        const uint32_t offset = in.U32();
        if (in.Short()) return false;
        if (offset < 4 || !OperandFits(script.code, offset - 4)) {
            script.evaluable = false;
            continue;
        }
        PutWord(script.code, offset - 4, kDebugStringPush);
    }
    return !in.Short();
}

void SetUnable(RValue* result) {
    FREE_RValue(result);
    ZZCreateString(result, kUnable);
}

ZZObjectBase* DummyInstance() {
    // At (0, 0) and of no object: an instance of an object would join that
    // object's lists, which the end of a run frees before the collector frees
    // this instance.
    if (m_pDummyInstance == nullptr) m_pDummyInstance = new CInstance(0);
    return m_pDummyInstance;
}

// Runs the patched code once; the result is left in result.
void RunDebugScript(DebugScript& script, RValue* result) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNSET;

    // The string table the debugger-string pushes read while the script runs.
    std::vector<char*> table;
    for (std::string& s : script.strings) table.push_back(s.data());
    char** const savedStrings = g_ppDebugPatchStrings;
    const int32_t savedCount = g_nDebugPatchStrings;
    g_ppDebugPatchStrings = table.empty() ? nullptr : table.data();
    g_nDebugPatchStrings = static_cast<int32_t>(table.size());

    const bool savedSuppress = g_fSuppressErrors;
    const bool savedBadRefs = g_fJSIgnoreBadRefs;
    const bool savedDisplay = option_displayerrors;
    g_fSuppressErrors = true;
    g_fJSIgnoreBadRefs = true;
    option_displayerrors = false;
    Code_Error_Occured = false;

    // A code entry of its own, kept off the code list so that code identities
    // do not change.
    std::unique_ptr<CCode> code(new CCode(0x7FFFFFFF, false));
    if (g_pFirstCode == code.get()) {
        g_pFirstCode = code->m_pNext;
        --g_TotalCodeBlocks;
    }
    code->m_unlinked |= 1u;
    code->m_pNext = nullptr;
    code->m_pName = "watch";
    code->SetBuffer(new VMBuffer());
    const size_t size = script.code.size() & ~static_cast<size_t>(3);
    if (size > 0) {
        code->m_pVM->m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
        std::memcpy(code->m_pVM->m_pBuffer, script.code.data(), size);
    }
    code->m_pVM->m_size = static_cast<int32_t>(size);

    // A script answers with the one whole value it leaves; what else the code
    // shows it leaving (more entries, or a bare string record) would stay on a
    // stack that no one releases.
    std::vector<VMEntryKind> left;
    if (size > 0) code->m_pVM->convertBuffer();
    // Nor may it hold a stop word: the debugger's breakpoints and steps are the
    // only stops, and one in a script would stop the game inside the evaluation.
    const uint8_t* const words = code->m_pVM->m_pBuffer;
    const int32_t length = code->m_pVM->m_size;
    const bool refused =
        size > 0 && ((VMEntryKindsAtEnd(code->m_pVM, 0, left) &&
                      (left.size() > 1 || (left.size() == 1 && left[0] != VMEntryKind::Value))) ||
                     VM::HoldsStopWord(words, length) || VM::JumpsBack(words, length));
    if (refused) Code_Error_Occured = true;

    VMExec* const current = g_pCurrentExec;
    ZZObjectBase* self = DummyInstance();
    ZZObjectBase* other = self;
    ZZObjectBase* locals = nullptr;
    int argc = 0;
    RValue* args = nullptr;
    if (current != nullptr) {
        self = current->pSelf;
        other = current->pOther;
        // The frame's own locals, made now when it has written none yet, so a
        // watch that sets a local sets the frame's.
        locals = VMLocalsForWrite(current);
        argc = current->argCount;
        args = current->pArgs;
    }
    if (locals == nullptr) code->m_locals = g_nLocalVariables > 0 ? g_nLocalVariables : 1;

    const int32_t savedStep = g_DebugStepType;
    g_DebugStepType = -1;
    try {
        if (!refused) VM::Exec(code.get(), self, other, result, locals, argc, args, 0);
    } catch (...) {
        Code_Error_Occured = true;
    }
    g_DebugStepType = savedStep;
    g_pCurrentExec = current;
    if (Code_Error_Occured) SetUnable(result);

    g_fSuppressErrors = savedSuppress;
    g_fJSIgnoreBadRefs = savedBadRefs;
    option_displayerrors = savedDisplay;
    g_ppDebugPatchStrings = savedStrings;
    g_nDebugPatchStrings = savedCount;
}

double ExecuteBreakCondition(IBuffer* condition) {
    if (condition == nullptr) return 1.0;
    DbgReader in(condition->m_pData, condition->m_Size > 0 ? static_cast<size_t>(condition->m_Size) : 0);
    DebugScript script;
    if (!ReadDebugScript(in, script) || !script.evaluable) {
        Code_Error_Occured = true;
        return 1.0;
    }
    RValue result;
    RunDebugScript(script, &result);
    const bool failed = Code_Error_Occured;
    double value = 1.0;
    if (!failed) {
        // Numbers and bools count by value; any other result stops.
        const uint32_t kind = result.kind & KIND_MASK;
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
            value = result.val;
        else if (kind == VALUE_INT32)
            value = result.v32;
        else if (kind == VALUE_INT64)
            value = static_cast<double>(result.v64);
    }
    FREE_RValue(&result);
    Code_Error_Occured = failed;
    return value;
}

const bool kConditionInstalled = (g_pfnBreakConditionEvaluator = &ExecuteBreakCondition, true);

}  // namespace

void Debug_GetWatches(DbgReader& request, DbgWriter& reply) {
    VMExec* const remembered = g_pCurrentExec;
    const uint32_t count = request.U32();
    if (request.Short()) return;
    reply.U32(count);
    for (uint32_t i = 0; i < count && !request.Short(); ++i) {
        const uint32_t id = request.U32();
        DebugScript script;
        if (!ReadDebugScript(request, script)) return;
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNSET;
        if (script.evaluable) {
            g_pCurrentExec = remembered;
            RunDebugScript(script, &result);
        } else {
            ZZCreateString(&result, kUnable);
        }
        reply.U32(id);
        VM::WriteRValueToBuffer(&result, reply);
        FREE_RValue(&result);
    }
    g_pCurrentExec = remembered;
}
