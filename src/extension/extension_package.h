// The package table: the native extension packages listed by the game data, their
// files, functions and options, and the lookups over them.
#pragma once

#include <cstdint>

class CExtensionFunction;

// Owned text field: a ZZStrDup copy, or null for no text.
class CExtensionText {
public:
    CExtensionText() = default;
    ~CExtensionText();
    CExtensionText(const CExtensionText&) = delete;
    CExtensionText& operator=(const CExtensionText&) = delete;
    void Set(const char* text);
    const char* Get() const { return m_text; }

private:
    char* m_text = nullptr;
};

class CExtensionOption {
public:
    virtual ~CExtensionOption() = default;
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* t) { m_name.Set(t); }
    const char* GetValue() const { return m_value.Get(); }
    void SetValue(const char* t) { m_value.Set(t); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t k) { m_kind = k; }

private:
    CExtensionText m_name;
    CExtensionText m_value;  // base64
    int32_t m_kind = 0;      // 0 boolean, 1 number, 2 text
};

class CExtensionPackage;

class CExtensionFunction {
public:
    static constexpr int kTypeSlots = 16;
    CExtensionFunction();
    virtual ~CExtensionFunction() = default;
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* t) { m_name.Set(t); }
    const char* GetExternalName() const { return m_externalName.Get(); }
    void SetExternalName(const char* t) { m_externalName.Set(t); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t k) { m_kind = k; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    int32_t GetArgCount() const { return m_argCount; }
    void SetArgCount(int32_t n) { m_argCount = n; }
    // 1 text, 2 number; 2 for an index past the slots.
    int32_t GetArgType(int index) const;
    void SetArgType(int index, int32_t type);
    const int32_t* GetArgTypes() const { return m_argTypes; }
    int32_t GetReturnType() const { return m_returnType; }
    void SetReturnType(int32_t t) { m_returnType = t; }
    CExtensionPackage* GetPackage() const { return m_package; }
    void SetPackage(CExtensionPackage* p) { m_package = p; }

private:
    CExtensionText m_name;
    CExtensionText m_externalName;
    int32_t m_kind = 0;
    int32_t m_id = 0;
    int32_t m_argCount = -1;
    int32_t m_argTypes[kTypeSlots];
    int32_t m_returnType = 2;
    CExtensionPackage* m_package = nullptr;
};

class CExtensionFile {
public:
    virtual ~CExtensionFile();
    const char* GetFileName() const { return m_fileName.Get(); }
    void SetFileName(const char* t) { m_fileName.Set(t); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t k) { m_kind = k; }
    const char* GetFunction_Init() const { return m_init.Get(); }
    void SetFunction_Init(const char* t) { m_init.Set(t); }
    const char* GetFunction_Final() const { return m_final.Get(); }
    void SetFunction_Final(const char* t) { m_final.Set(t); }
    int GetFunctionsCount() const { return m_count; }
    CExtensionFunction* GetFunctionsData(int index) const;
    void SetCFunctions(int count);

private:
    CExtensionText m_fileName;
    CExtensionText m_init;
    CExtensionText m_final;
    int32_t m_kind = 0;
    CExtensionFunction** m_functions = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

class CExtensionPackage {
public:
    CExtensionPackage();
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    void Clear();
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* t) { m_name.Set(t); }
    const char* GetVersion() const { return m_version.Get(); }
    void SetVersion(const char* t) { m_version.Set(t); }
    const char* GetFolder() const { return m_folder.Get(); }
    void SetFolder(const char* t) { m_folder.Set(t); }
    const char* GetClassName() const { return m_className.Get(); }
    void SetClassName(const char* t) { m_className.Set(t); }

    int GetIncludesCount() const { return m_fileCount; }
    CExtensionFile* GetIncludesFile(int index) const;
    void SetCIncludes(int count);
    int GetOptionsCount() const { return m_optionCount; }
    CExtensionOption* GetOption(int index) const;
    void SetOptionsCount(int count);

    CExtensionFunction* FunctionFindName(const char* text) const;
    CExtensionFunction* FunctionFindId(int id) const;
    CExtensionOption* OptionFindName(const char* text) const;

private:
    CExtensionText m_name;
    CExtensionText m_version;
    CExtensionText m_folder;
    CExtensionText m_className;
    CExtensionFile** m_files = nullptr;
    int m_fileCount = 0;
    int m_fileCapacity = 0;
    CExtensionOption** m_options = nullptr;
    int m_optionCount = 0;
    int m_optionCapacity = 0;
};

extern int32_t Extension_Main_number;
extern CExtensionPackage** g_ExtensionPackages;

// Reads the extension chunk. `body` lies inside the image at `base` of `imageLength`
// bytes; every count and offset is checked against the bytes that are there, and
// every function id against the number of function records the image can hold,
// with a margin (the call tables have one entry per id up to the highest). A malformed chunk
// leaves an empty table, points `reason` (when given) at what was wrong and
// answers -1; 0 otherwise.
int Extension_Load(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t imageLength,
                   const char** reason = nullptr);
// The package at that index, or null for an empty slot or an index out of range.
CExtensionPackage* Extension_Package(int index);
int Extension_FindName(const char* name);
const char* Extension_Function_GetName(int id);
// Deletes the table (shutdown and tests).
void Extension_FreeTable();
