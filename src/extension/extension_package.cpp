/*
 * Builds and owns the table of extension packages read from the game data image, and answers
 * lookups over it by name, id or index. Extension_Load drops the old table, then walks packages,
 * files, functions and options through one ImageReader; once its bad flag is set, later reads
 * yield zero or null and the load ends with an empty table. Text fields hold copies and
 * ResizeOwned manages the child arrays, so the table does not point into the image. A static
 * initialiser also installs Extension_Function_GetId as the lookup hook for function names.
 */
#include "extension/extension_package.h"

#include <cstdio>
#include <cstring>

#include "core/random.h"
#include "core/ref_string.h"
#include "extension/extension.h"
#include "vm/function_registry.h"

int32_t Extension_Main_number = 0;
CExtensionPackage** g_ExtensionPackages = nullptr;

namespace {

// Resizes an owned pointer array to exactly `count` elements: a negative count
// counts as 0, elements past the count are deleted, new slots get fresh defaults.
template <typename T>
void ResizeOwned(T**& items, int& count, int& capacity, int newCount) {
    if (newCount < 0) newCount = 0;
    // Kept elements move by pointer, so addresses handed out earlier stay valid; going from 3 to 2
    // deletes items[2] and carries over items 0 and 1.
    for (int i = newCount; i < count; ++i) delete items[i];
    T** fresh = newCount > 0 ? new T*[static_cast<size_t>(newCount)] : nullptr;
    for (int i = 0; i < newCount; ++i) fresh[i] = i < count ? items[i] : new T();
    delete[] items;
    items = fresh;
    count = newCount;
    capacity = newCount;
}

// A null text matches nothing, not even another null, so unnamed entries are never found by name.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

CExtensionText::~CExtensionText() { ZZStrFree(m_text); }

void CExtensionText::Set(const char* text) {
    // Copied before the old text is freed, because `text` may point into this very field.
    char* copy = text != nullptr ? ZZStrDup(text) : nullptr;
    ZZStrFree(m_text);
    m_text = copy;
}

CExtensionFunction::CExtensionFunction() {
    for (int32_t& t : m_argTypes) t = 2;
}

int32_t CExtensionFunction::GetArgType(int index) const {
    return index >= 0 && index < kTypeSlots ? m_argTypes[index] : 2;
}

void CExtensionFunction::SetArgType(int index, int32_t type) {
    if (index >= 0 && index < kTypeSlots) m_argTypes[index] = type;
}

CExtensionFile::~CExtensionFile() { SetCFunctions(0); }

CExtensionFunction* CExtensionFile::GetFunctionsData(int index) const {
    return index >= 0 && index < m_count ? m_functions[index] : nullptr;
}

void CExtensionFile::SetCFunctions(int count) { ResizeOwned(m_functions, m_count, m_capacity, count); }

// Relies on the member initialisers in the header: Clear resizes both arrays, which must already
// be null with a count of 0.
CExtensionPackage::CExtensionPackage() { Clear(); }

CExtensionPackage::~CExtensionPackage() {
    SetCIncludes(0);
    SetOptionsCount(0);
}

void CExtensionPackage::Clear() {
    m_name.Set(nullptr);
    m_version.Set(nullptr);
    m_className.Set(nullptr);
    char folder[32];
    std::snprintf(folder, sizeof folder, "temp%d", static_cast<int>(ZZRandom(999)));
    // A placeholder only: ReadPackage replaces it with the record's folder, or with null when the
    // record has none.
    m_folder.Set(folder);
    SetCIncludes(0);
    SetOptionsCount(0);
}

CExtensionFile* CExtensionPackage::GetIncludesFile(int index) const {
    return index >= 0 && index < m_fileCount ? m_files[index] : nullptr;
}

void CExtensionPackage::SetCIncludes(int count) { ResizeOwned(m_files, m_fileCount, m_fileCapacity, count); }

CExtensionOption* CExtensionPackage::GetOption(int index) const {
    return index >= 0 && index < m_optionCount ? m_options[index] : nullptr;
}

void CExtensionPackage::SetOptionsCount(int count) {
    ResizeOwned(m_options, m_optionCount, m_optionCapacity, count);
}

// Either name matches, and the first hit in file order, then function order, wins over later
// duplicates.
CExtensionFunction* CExtensionPackage::FunctionFindName(const char* text) const {
    for (int f = 0; f < m_fileCount; ++f) {
        const CExtensionFile* file = m_files[f];
        for (int i = 0; i < file->GetFunctionsCount(); ++i) {
            CExtensionFunction* fn = file->GetFunctionsData(i);
            if (Same(fn->GetExternalName(), text) || Same(fn->GetName(), text)) return fn;
        }
    }
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FunctionFindId(int id) const {
    for (int f = 0; f < m_fileCount; ++f) {
        const CExtensionFile* file = m_files[f];
        for (int i = 0; i < file->GetFunctionsCount(); ++i) {
            CExtensionFunction* fn = file->GetFunctionsData(i);
            if (fn->GetId() == id) return fn;
        }
    }
    return nullptr;
}

CExtensionOption* CExtensionPackage::OptionFindName(const char* text) const {
    for (int i = 0; i < m_optionCount; ++i)
        if (Same(m_options[i]->GetName(), text)) return m_options[i];
    return nullptr;
}

// ---- the table ----

void Extension_FreeTable() {
    // Deleting the null of an empty slot does nothing, and resetting both globals lets this run
    // twice or before any load.
    for (int i = 0; i < Extension_Main_number; ++i) delete g_ExtensionPackages[i];
    delete[] g_ExtensionPackages;
    g_ExtensionPackages = nullptr;
    Extension_Main_number = 0;
}

CExtensionPackage* Extension_Package(int index) {
    if (index < 0 || index >= Extension_Main_number || g_ExtensionPackages == nullptr) return nullptr;
    return g_ExtensionPackages[index];
}

int Extension_FindName(const char* name) {
    for (int i = 0; i < Extension_Main_number; ++i) {
        const CExtensionPackage* p = g_ExtensionPackages[i];
        if (p != nullptr && Same(p->GetName(), name)) return i;
    }
    return -1;
}

int Extension_Function_GetId(const char* name) {
    for (int i = 0; i < Extension_Main_number; ++i) {
        const CExtensionPackage* p = g_ExtensionPackages[i];
        if (p == nullptr) continue;
        const CExtensionFunction* fn = p->FunctionFindName(name);
        // A match with a negative id does not count, since -1 is the answer for not found; the
        // search goes on with the next package.
        if (fn != nullptr && fn->GetId() >= 0) return fn->GetId();
    }
    return -1;
}

const char* Extension_Function_GetName(int id) {
    const char* name = nullptr;
    // A match without a name does not end the search, so a later package with the same id can
    // still supply one. The result may be null or empty when none does.
    for (int i = 0; i < Extension_Main_number && (name == nullptr || name[0] == '\0'); ++i) {
        const CExtensionPackage* p = g_ExtensionPackages[i];
        if (p == nullptr) continue;
        const CExtensionFunction* fn = p->FunctionFindId(id);
        if (fn != nullptr) name = fn->GetName();
    }
    return name;
}

namespace {
// Function names resolve to extension functions too.
const bool kExtensionLookupInstalled = (g_pfnExtensionFunctionGetId = &Extension_Function_GetId, true);
}  // namespace

// ---- the chunk reader ----

namespace {

// Bounded reads over the game data image; the first bad offset marks the chunk bad.
struct ImageReader {
    const uint8_t* base;
    // Must stay declared above budget and idLimit: members initialise in declaration order, and
    // both are computed from it. For 2,400 bytes they come to 600 + 64 = 664 list entries and to
    // 100 + 65,536 = 65,636 as the first refused id.
    uint64_t length;
    bool bad = false;
    // Records may share lists, so each list's elements are also charged to a total
    // that the image's size bounds; a chunk that asks for more is malformed.
    uint64_t budget = length / 4 + 64;
    // Function ids number the functions, each of which takes a record of at least
    // 24 bytes; the call tables are sized by the highest id, so an id past the
    // records the image can hold (with a margin of 65,536 ids, a table of 1 MiB,
    // for numbering that does not start from 0) is malformed rather than a table
    // to allocate.
    int64_t idLimit = static_cast<int64_t>(length / 24) + 65536;
    // Tells a too large id apart from the other failures, so that Extension_Load can pick its
    // message.
    bool badId = false;

    uint32_t U32(uint64_t offset) {
        // Subtracting after the offset test avoids the wrap that offset + 4 could have near the
        // top of the range.
        if (bad || offset > length || length - offset < 4) {
            bad = true;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    // A text reference: 0 is no text; otherwise a NUL-terminated text in the image.
    const char* Text(uint32_t offset) {
        if (bad || offset == 0) return nullptr;
        if (offset >= length || std::memchr(base + offset, '\0', length - offset) == nullptr) {
            bad = true;
            return nullptr;
        }
        return reinterpret_cast<const char*>(base + offset);
    }
    // A count of 4-byte entries that follows at `offset`: it must fit in the image.
    uint32_t Count(uint64_t offset) {
        const uint32_t n = U32(offset);
        // With a length of 200 and a count at offset 100, at most (200 - 100 - 4) / 4 = 24 entries
        // fit. `bad` is tested first because the subtraction could wrap after a failed U32.
        if (!bad && (n > (length - offset - 4) / 4 || n > budget)) bad = true;
        if (bad) return 0;
        budget -= n;
        return n;
    }
};

void ReadFunction(ImageReader& r, uint32_t at, CExtensionFunction* fn) {
    fn->SetName(r.Text(r.U32(at)));
    // The ull suffix makes the sum 64 bits wide, so a record offset near 4 GiB cannot wrap round
    // to the start of the image.
    const auto id = static_cast<int32_t>(r.U32(at + 4ull));
    if (id >= r.idLimit) r.badId = r.bad = true;
    fn->SetId(id);
    fn->SetKind(static_cast<int32_t>(r.U32(at + 8ull)));
    fn->SetReturnType(static_cast<int32_t>(r.U32(at + 12ull)));
    fn->SetExternalName(r.Text(r.U32(at + 16ull)));
    const uint32_t argc = r.Count(at + 20ull);
    // The full count is kept although only 16 types fit: with 20 arguments, slots 0 to 15 are read
    // and GetArgType(17) answers 2.
    fn->SetArgCount(static_cast<int32_t>(argc));
    for (uint32_t j = 0; j < argc && j < CExtensionFunction::kTypeSlots; ++j)
        fn->SetArgType(static_cast<int>(j), static_cast<int32_t>(r.U32(at + 24ull + 4ull * j)));
}

void ReadFile(ImageReader& r, uint32_t at, CExtensionFile* file) {
    file->SetFileName(r.Text(r.U32(at)));
    file->SetFunction_Final(r.Text(r.U32(at + 4ull)));
    file->SetFunction_Init(r.Text(r.U32(at + 8ull)));
    file->SetKind(static_cast<int32_t>(r.U32(at + 12ull)));
    const uint32_t k = r.Count(at + 16ull);
    // Count has bounded k by the image size and the shared budget, which bounds this allocation
    // too; after a failed read k is 0.
    file->SetCFunctions(static_cast<int>(k));
    for (uint32_t j = 0; j < k && !r.bad; ++j) {
        const uint32_t fnAt = r.U32(at + 20ull + 4ull * j);
        // A zero offset leaves the slot's default function in place, so later functions keep their
        // index.
        if (fnAt != 0) ReadFunction(r, fnAt, file->GetFunctionsData(static_cast<int>(j)));
    }
}

void ReadPackage(ImageReader& r, uint32_t at, CExtensionPackage* p) {
    p->SetFolder(r.Text(r.U32(at)));
    p->SetName(r.Text(r.U32(at + 4ull)));
    p->SetVersion(r.Text(r.U32(at + 8ull)));
    p->SetClassName(r.Text(r.U32(at + 12ull)));
    const uint32_t files = r.U32(at + 16ull);
    const uint32_t options = r.U32(at + 20ull);
    if (files != 0) {
        const uint32_t m = r.Count(files);
        p->SetCIncludes(static_cast<int>(m));
        for (uint32_t j = 0; j < m && !r.bad; ++j) {
            const uint32_t fileAt = r.U32(files + 4ull + 4ull * j);
            if (fileAt != 0) ReadFile(r, fileAt, p->GetIncludesFile(static_cast<int>(j)));
        }
    }
    if (options != 0) {
        const uint32_t n = r.Count(options);
        p->SetOptionsCount(static_cast<int>(n));
        for (uint32_t j = 0; j < n && !r.bad; ++j) {
            const uint32_t optAt = r.U32(options + 4ull + 4ull * j);
            if (optAt == 0) continue;
            CExtensionOption* o = p->GetOption(static_cast<int>(j));
            o->SetName(r.Text(r.U32(optAt)));
            o->SetValue(r.Text(r.U32(optAt + 4ull)));
            o->SetKind(static_cast<int32_t>(r.U32(optAt + 8ull)));
        }
    }
}

}  // namespace

int Extension_Load(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t imageLength,
                   const char** reason) {
    Extension_FreeTable();
    const char* outside = "the extension package list lies outside the game data";
    if (reason != nullptr) *reason = nullptr;
    if (body == nullptr || base == nullptr || body < base || static_cast<uint64_t>(body - base) > imageLength ||
        imageLength - static_cast<uint64_t>(body - base) < size || size < 4) {
        if (reason != nullptr) *reason = outside;
        return -1;
    }
    ImageReader r{base, imageLength};
    const uint64_t bodyAt = static_cast<uint64_t>(body - base);
    uint32_t n = r.U32(bodyAt);
    // The list must fit the chunk itself, not just the image: a size of 20 allows (20 - 4) / 4 = 4
    // packages. The size test above keeps size - 4 from wrapping.
    if (n > (size - 4) / 4) {
        if (reason != nullptr) *reason = outside;
        return -1;
    }
    // The trailing () nulls the slots, and the count is set before a package is read, so
    // Extension_FreeTable can delete a half-read table after a failure.
    g_ExtensionPackages = n > 0 ? new CExtensionPackage*[n]() : nullptr;
    Extension_Main_number = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n && !r.bad; ++i) {
        const uint32_t at = r.U32(bodyAt + 4ull + 4ull * i);
        // The slot stays null, which keeps later package indexes in step with the game data; code
        // that walks the table has to allow for it.
        if (at == 0) continue;
        g_ExtensionPackages[i] = new CExtensionPackage();
        ReadPackage(r, at, g_ExtensionPackages[i]);
    }
    if (r.bad) {
        if (reason != nullptr)
            *reason = r.badId ? "an extension function id is larger than the game data can hold" : outside;
        Extension_FreeTable();
        return -1;
    }
    return 0;
}
