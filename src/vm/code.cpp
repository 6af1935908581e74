// Code entries, the code entry table and the execution entry.

#include "vm/debug_hooks.h"
#include "vm/code.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/game_data.h"
#include "core/game_globals.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/object_model.h"
#include "vm/struct_prototypes.h"
#include "vm/vm_buffer.h"

#include <cstring>
#include <string>

CCode* g_pFirstCode = nullptr;
uint64_t g_CodeListChanges = 0;
int32_t g_TotalCodeBlocks = 0;
CCode** g_ppCodeEntries = nullptr;
int32_t g_nCodeEntries = 0;
int32_t g_nCodeCurrEntry = 0;

namespace {

// Copied bytewise because a field in the game data need not be aligned for a direct load.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Fills the entry and its buffer from its code record. A record that does not lie
// inside the game data leaves the entry without code.
void ReadCodeRecord(CCode* code, VMBuffer* buffer, int index) {
    const uint32_t recordOffset = g_ppZZCode != nullptr ? g_ppZZCode[index] : 0;
    // Offset 0 means there is no record: the entry stays without code, and no message is printed.
    if (recordOffset == 0) return;
    const bool current = (g_subFunctionsOption & 1u) != 0;
    // Bit 0 of the option selects the layout. The short record is just name and length; the long
    // one adds locals, argument word, code position and start offset.
    const uint64_t recordSize = current ? 20 : 8;
    if (!WadRangeValid(recordOffset, recordSize)) {
        rel_csol->Output("Code entry %d: its record lies outside the game data\n", index);
        return;
    }
    const uint8_t* record = g_pWADBaseAddress + recordOffset;
    code->m_pName = WadString(ReadU32(record));
    const uint32_t length = ReadU32(record + 4);

    // In the short layout the code follows the 8-byte record directly.
    int64_t wordsOffset = static_cast<int64_t>(recordOffset) + 8;
    uint16_t locals = 0;
    uint16_t argumentWord = 0;
    uint32_t start = 0;
    if (current) {
        locals = ReadU16(record + 8);
        argumentWord = ReadU16(record + 10);
        int32_t relative;
        std::memcpy(&relative, record + 12, 4);
        // The signed distance counts from its own field, 12 bytes into the record, so code may lie
        // before its record: a record at 1000 with distance -200 has its code at 812.
        wordsOffset = static_cast<int64_t>(recordOffset) + 12 + relative;
        start = ReadU32(record + 16);
    }
    // The sign is tested before the cast, which would turn a negative offset into a huge one. The
    // length limit keeps m_size, an int32, from going negative. An entry that fails here keeps the
    // name it was given above.
    if (wordsOffset < 0 || !WadRangeValid(static_cast<uint64_t>(wordsOffset), length) || length > 0x7FFFFFFFu) {
        rel_csol->Output("Code entry %d: its code lies outside the game data\n", index);
        return;
    }
    // The buffer points into the game image instead of holding a copy, so the image must outlive
    // any use of the code.
    buffer->m_pBuffer = g_pWADBaseAddress + wordsOffset;
    buffer->m_size = static_cast<int32_t>(length);
    buffer->m_numLocals = locals;
    buffer->m_argumentWord = argumentWord;
    // A start past the end is pulled back to the end: with length 40, a start of 64 becomes 40.
    code->SetStart(start <= length ? static_cast<int32_t>(start) : static_cast<int32_t>(length));
    code->m_locals = locals;
    // The low 13 bits are the argument count and the top 3 become flags: 0x4003 gives 3 arguments
    // and flag 2, CODE_FLAG_KEEP_LOCALS. The flags are or-ed in so that the constructor bit set
    // earlier survives.
    code->m_args = argumentWord & 0x1FFF;
    code->m_flags |= argumentWord >> 13;
}

}  // namespace

CCode::CCode(int index, bool flag) {
    m_value.v64 = 0;
    m_value.flags = 0;
    m_value.kind = VALUE_UNSET;
    // Index 0x80000005 becomes code index 5 with the constructor flag set.
    m_CodeIndex = index & 0x7FFFFFFF;
    m_flags = index & CODE_FLAG_CONSTRUCTOR;

    // An index past the game's code gets no buffer at all, and ExecuteIt then runs nothing for it.
    if (m_CodeIndex < g_nZZCode) {
        SetBuffer(new VMBuffer());
        ReadCodeRecord(this, m_pVM, m_CodeIndex);
        m_pSource = GetDebugScript(m_CodeIndex);
        if (g_ppDebugInfo != nullptr) {
            if (const uint32_t* block = GetDebugInfo(m_CodeIndex)) {
                m_pVMDebugInfo = new VMBuffer();
                m_pVMDebugInfo->m_pBuffer = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(block + 1));
                // The block's first word counts the 32-bit words after it: 6 gives 24 bytes.
                m_pVMDebugInfo->m_size = static_cast<int32_t>(block[0] * 4);
            }
        }
    } else {
        m_pName = nullptr;
        m_pSource = "";
    }
    m_pSourceCopy = m_pSource;
    m_kind = flag ? CODE_KIND_BYTECODE_FLAGGED : CODE_KIND_BYTECODE;
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
    ++g_CodeListChanges;
}

// The entry takes ownership, as its destructor deletes the buffer; one it already holds is not
// released here.
void CCode::SetBuffer(VMBuffer* buffer) {
    m_pVM = buffer;
    ++g_vmFormsStamp;
    // Event dispatch's direct table notes whether an event's code has a buffer.
    EventRows_Forget();
}

void CCode::SetStart(int32_t offset) {
    m_offset = offset;
    ++g_vmFormsStamp;
}

CCode::~CCode() {
    ++g_CodeListChanges;
    VM::ForgetKeptRecords(this);
    if ((m_unlinked & 1u) == 0) {
        // Walking the links rather than the entries lets the head be removed like any other entry.
        // The total drops only when the entry is found.
        for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == this) {
                *link = m_pNext;
                --g_TotalCodeBlocks;
                break;
            }
        }
    }
    delete m_pVM;
    m_pVM = nullptr;
    if (m_pVMDebugInfo != nullptr) {
        // The pairs live in the debug file.
        m_pVMDebugInfo->m_pBuffer = nullptr;
        delete m_pVMDebugInfo;
        m_pVMDebugInfo = nullptr;
    }
    FREE_RValue(&m_value);
}

int Code_CreateEntry(unsigned int index, bool flag) {
    if (g_nCodeCurrEntry >= g_nCodeEntries) {
        // The first table has room for the game's own code count; later ones grow by half, rounded
        // up, so 5 becomes 8. The next line guarantees at least one free slot, even when that
        // count is 0.
        int64_t capacity = g_nCodeEntries == 0 ? g_nZZCode : (3 * static_cast<int64_t>(g_nCodeEntries) + 1) / 2;
        if (capacity <= g_nCodeCurrEntry) capacity = g_nCodeCurrEntry + 1;
        // Keeps the table's size in bytes within 31 bits.
        if (capacity > 0x7FFFFFFF / static_cast<int64_t>(sizeof(CCode*))) return 0;
        auto* grown = static_cast<CCode**>(MemoryManager::ReAlloc(
            g_ppCodeEntries, sizeof(CCode*) * static_cast<size_t>(capacity), __FILE__, __LINE__, false));
        // The new pointer is tested before the globals change, so a failed growth leaves table
        // pointer and capacity as they were.
        if (grown == nullptr) return 0;
        g_ppCodeEntries = grown;
        g_nCodeEntries = static_cast<int32_t>(capacity);
    }
    CCode* entry = nullptr;
    if (index != 0xFFFFFFFFu && g_fCompiledToVM) entry = new CCode(static_cast<int>(index), flag);
    const int position = g_nCodeCurrEntry;
    // A null entry takes a position as well, so callers of Code_GetEntry must expect null even
    // inside the used range.
    g_ppCodeEntries[position] = entry;
    ++g_nCodeCurrEntry;
    return position;
}

CCode* Code_GetEntry(int i) {
    // The bound is the number used, not the capacity: slots beyond it have not been filled in.
    if (i < 0 || i >= g_nCodeCurrEntry || g_ppCodeEntries == nullptr) return nullptr;
    return g_ppCodeEntries[i];
}

bool ExecuteIt(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags) {
    // Cleared even when there is no code, so an error from an earlier run is not taken for one of
    // this call.
    Code_Error_Occured = false;
    if (code == nullptr) return true;
    switch (code->m_kind) {
    case CODE_KIND_BYTECODE:
    case CODE_KIND_BYTECODE_FLAGGED:
        // An empty buffer is skipped before the profile span opens, so such an entry is not
        // profiled either.
        if (code->m_pVM != nullptr && code->m_pVM->m_size >= 1) {
            // Closed however the code ends, an exception that leaves it included.
            const VMProfileSpan span(PROFILE_KIND_CODE, code->m_CodeIndex);
            VM::Exec(code, reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), result, nullptr, g_ArgumentCount, Argument, flags);
        }
        break;
    case CODE_KIND_CONSTANT:
        // The caller gets a copy, and the entry keeps its own value for the next run.
        if (result != nullptr) COPY_RValue(result, &code->m_value);
        break;
    default:
        break;
    }
    return true;
}

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags) {
    return ExecuteIt(self, other, code, result, flags);
}

bool Code_Execute_Special(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags) {
    return ExecuteIt(self, other, code, result, flags);
}

ZZObjectBase* Code_CreateStatic() {
    // The shared prototype is made by the first call that finds it missing; later statics reuse
    // it.
    if (g_ZZJSStandardBuiltInObjectPrototype == nullptr)
        g_ZZJSStandardBuiltInObjectPrototype = Create_StandardBuiltInObjectPrototype();
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    ZZSetInstance(&v);
    ZZObjectBase* statics = v.pObj;
    statics->m_prototype = g_ZZJSStandardBuiltInObjectPrototype;
    DeterminePotentialRoot(statics, g_ZZJSStandardBuiltInObjectPrototype);
    statics->m_class = "[[Method]]";
    statics->m_flags |= OBJFLAG_EXTENSIBLE;
    statics->m_getOwnProperty = JS_DefaultGetOwnProperty;
    AddGlobalObject(statics);
    return statics;
}

void F_VQL_Method_toString(RValue& result, CInstance* self, CInstance* /*other*/, int /*argc*/, RValue* /*args*/) {
    std::string text = "function";
    auto* obj = reinterpret_cast<ZZObjectBase*>(self);
    // The kind is checked before the downcast, since only a script reference has m_tag. A tag of
    // "foo" gives "function foo"; any other self, null included, gives plain "function".
    if (obj != nullptr && obj->m_kind == OBJECT_KIND_SCRIPTREF) {
        const char* name = static_cast<CScriptRef*>(obj)->m_tag;
        if (name != nullptr) {
            text += ' ';
            text += name;
        }
    }
    ZZCreateString(&result, text.c_str());
}

void FINALIZE_Code_Main() {
    // The table owns the entries made through it (room instances' and UI
    // elements' creation code): nothing else frees them. Left on the code list,
    // they would point into the freed game image of the last run, where the
    // next run's debugger would set breakpoints. A run that kept the table
    // would also number its code after the last run's.
    if (g_ppCodeEntries != nullptr) {
        for (int32_t i = 0; i < g_nCodeCurrEntry; ++i) {
            // Slots may be null, which delete accepts. The destructor also takes each entry off
            // the code list, unless it is marked unlinked.
            delete g_ppCodeEntries[i];
            g_ppCodeEntries[i] = nullptr;
        }
        MemoryManager::Free(g_ppCodeEntries);
    }
    g_ppCodeEntries = nullptr;
    // Capacity 0 makes the next Code_CreateEntry size a fresh table from the game's code count.
    g_nCodeEntries = 0;
    g_nCodeCurrEntry = 0;
}
