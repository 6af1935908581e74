/*
 * Implements script functions for files, folders, file names, parameters, INI data, zip archives
 * and CSV, and registers them by name. Names of files to open are mapped through LoadSave: reading
 * tries the save area before the bundle, and writing goes to the save area. Open files live in two
 * slot tables, one binary and one text; the slot index is the handle a script passes back, and a
 * status entry says whether the slot is in use. INI calls share g_IniFile and searches share
 * g_zzFindData, so one of each is current at a time.
 */
#include "io/file_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/value_convert.h"
#include "io/buffer.h"
#include "io/buffer_async.h"
#include "io/csv_reader.h"
#include "io/file_dirs.h"
#include "io/file_slots.h"
#include "io/ini_file.h"
#include "io/io_services.h"
#include "io/json_builtins.h"
#include "io/load_save.h"
#include "io/unzip.h"
#include "io/zip_archive.h"
#include "vm/function_registry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Args = RValue*;

void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}
void SetText(RValue& r, const std::string& s) {
    // The text in s is held apart from r, so releasing r first cannot take away the characters
    // about to be stored.
    FREE_RValue(&r);
    ZZCreateString(&r, s.c_str());
}
// The text of a string argument, or null for any other kind.
const char* TextArg(Args a, int i) { return KindOf(a[i]) == VALUE_STRING ? RValue_StringText(a[i]) : nullptr; }

// Paths in the two areas, empty when the name is refused or too long.
std::string SavePath(const char* name) {
    // A nonzero return means that the name was not mapped; callers test for the empty string
    // before they touch the disk.
    char path[2048];
    return LoadSave::_GetSaveFileName(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}
std::string BundlePath(const char* name) {
    char path[2048];
    return LoadSave::_GetBundleFileName(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

// The path of an existing file, the save area's before the bundle's; empty
// when neither has it.
std::string ExistingPath(const char* name) {
    if (LoadSave::SaveFileExists(name)) return SavePath(name);
    if (LoadSave::BundleFileExists(name)) return BundlePath(name);
    return std::string();
}

// Copies a bundle file whole into the save area under the same name.
bool CopyBundleToSave(const char* name) {
    // The whole file passes through memory, and the block goes back to MemoryManager whether or
    // not the write succeeded.
    size_t length = 0;
    uint8_t* data = LoadSave::ReadBundleFile(name, &length);
    if (data == nullptr) return false;
    const bool ok = LoadSave::WriteFile(name, data, length);
    MemoryManager::Free(data);
    return ok;
}

// Gives a handler the signature that the function table expects. The two instance parameters have
// no names because no handler here uses them.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// ---- binary files ----

int FreeBinSlot() {
    // Starts at 1, so 0 is never a valid handle and the highest is kFileSlots - 1.
    for (int i = 1; i < kFileSlots; ++i) {
        if (bfilestatus[i] == 1) continue;
        // A slot that is not in use can still hold leftovers, such as the name kept after a failed
        // rewrite, so they are released before the slot is handed out again.
        if (binfiles[i].file != nullptr) LoadSave::fclose(binfiles[i].file);
        binfiles[i].file = nullptr;
        ZZStrFree(binfiles[i].name);
        binfiles[i].name = nullptr;
        return i;
    }
    ZZErrorC("Cannot open another file (maximum exceeded).");
    return -1;
}

int OpenBinSlot(int h, const char* name, int mode) {
    std::string path;
    // The save area wins when both areas have the file. Mode 0 reads, mode 1 starts an empty file,
    // and other modes keep the content and allow writing.
    const bool inSave = LoadSave::SaveFileExists(name);
    const bool inBundle = !inSave && LoadSave::BundleFileExists(name);
    if (inBundle && mode == 0) {
        path = BundlePath(name);
    } else {
        // A file of the bundle opened for writing is copied to the save area
        // first, so that its write-back lands there and keeps its content.
        if (inBundle && mode != 1) CopyBundleToSave(name);
        path = SavePath(name);
        if (!path.empty()) EnsureDirectoryIsCreated(path.c_str());
    }
    _ZZFILE* f = path.empty() ? nullptr : LoadSave::fopen(path.c_str(), mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (f == nullptr) {
        dbg_csol->Output("Error opening binary file %s\n", name);
        return -1;
    }
    // The slot is filled only after the open has succeeded, so after a failure it stays free for
    // the next open.
    binfiles[h].name = ZZStrDup(path.c_str());
    binfiles[h].mode = mode;
    binfiles[h].file = f;
    bfilestatus[h] = 1;
    return h;
}

BUILTIN(F_FileBinOpen) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    // Set before a slot is sought, so that a full table gives the script -1.
    SetReal(result, -1);
    const char* name = ZZGetString(a, 0);
    const int mode = ZZGetInt32(a, 1);
    const int h = FreeBinSlot();
    if (h < 0) return;
    SetReal(result, OpenBinSlot(h, name, mode));
}

// The open binary slot of argument 0, or -1 after reporting the message.
int BinSlotArg(Args a, const char* message) {
    const int h = ZZGetInt32(a, 0);
    // The range test must come first, because h indexes bfilestatus in the last test.
    if (h < 1 || h >= kFileSlots || bfilestatus[h] != 1) {
        ZZErrorC(message);
        return -1;
    }
    return h;
}

BUILTIN(F_FileBinRewrite) {
    FixedArgs<1> f(args, argc);
    const int h = BinSlotArg(f.get(), "Trying to rewrite unopened file.");
    if (h < 0) return;
    // Closing and reopening the same path with wb+ empties the file. The slot keeps its handle and
    // name, and its mode becomes 1, after which F_FileBinReadByte refuses to read.
    LoadSave::fclose(binfiles[h].file);
    binfiles[h].file = LoadSave::fopen(binfiles[h].name, "wb+");
    binfiles[h].mode = 1;
    // A failed reopen gives the slot up; its name stays behind until FreeBinSlot reuses the slot.
    if (binfiles[h].file == nullptr) bfilestatus[h] = 0;
}

BUILTIN(F_FileBinClose) {
    FixedArgs<1> f(args, argc);
    SetReal(result, 0);
    const int h = BinSlotArg(f.get(), "Trying to close unopened file.");
    if (h < 0) return;
    const bool written = LoadSave::fclose(binfiles[h].file);
    binfiles[h].file = nullptr;
    ZZStrFree(binfiles[h].name);
    binfiles[h].name = nullptr;
    bfilestatus[h] = 0;
    // Gives 1 only when the close reported success and the file was open for writing; closing a
    // file opened with mode 0 gives 0. The mode entry is still valid here because closing does not
    // reset it.
    SetReal(result, written && binfiles[h].mode != 0 ? 1 : 0);
}

BUILTIN(F_FileBinPosition) {
    FixedArgs<1> f(args, argc);
    const int h = BinSlotArg(f.get(), "File is not opened.");
    if (h >= 0) SetReal(result, LoadSave::ftell(binfiles[h].file));
}

BUILTIN(F_FileBinSize) {
    FixedArgs<1> f(args, argc);
    const int h = BinSlotArg(f.get(), "File is not opened.");
    if (h < 0) return;
    _ZZFILE* file = binfiles[h].file;
    // The size is the position at the end of the file, so the current position is saved here and
    // restored afterwards; without that, the next read or write would happen at the end.
    const int at = LoadSave::ftell(file);
    LoadSave::fseek(file, 0, 2);
    SetReal(result, LoadSave::ftell(file));
    LoadSave::fseek(file, at, 0);
}

BUILTIN(F_FileBinSeek) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    const int h = BinSlotArg(a, "File is not opened.");
    if (h >= 0) LoadSave::fseek(binfiles[h].file, static_cast<long>(ZZGetInt64(a, 1)), 0);
}

BUILTIN(F_FileBinReadByte) {
    FixedArgs<1> f(args, argc);
    SetReal(result, 0);
    const int h = BinSlotArg(f.get(), "File is not opened.");
    if (h < 0) return;
    _ZZFILE* file = binfiles[h].file;
    // Reading needs a mode other than 1 and a byte left in the file; otherwise an error is raised
    // and the result stays 0.
    if (binfiles[h].mode == 1 || LoadSave::zzfeof(file)) {
        ZZErrorC("Error reading byte.");
        return;
    }
    SetReal(result, LoadSave::fgetc(file) & 0xFF);
}

BUILTIN(F_FileBinWriteByte) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    const int h = BinSlotArg(a, "File is not opened.");
    // Writing to a file opened with mode 0 is ignored without an error.
    if (h < 0 || binfiles[h].mode == 0) return;
    // Keeps the low 8 bits, so 300 is written as 44 and -1 as 255.
    const uint8_t byte = static_cast<uint8_t>(ZZGetInt32(a, 1));
    LoadSave::fwrite(&byte, 1, 1, binfiles[h].file);
}

// ---- text files ----

int FreeTextSlot() {
    for (int i = 1; i < kFileSlots; ++i) {
        if (filestatus[i] != 0) continue;
        // F_FileTextClose leaves the name in the slot, so it is released here when the slot is
        // reused.
        ZZStrFree(textfiles[i].name);
        textfiles[i].name = nullptr;
        return i;
    }
    ZZErrorC("Cannot open another file (maximum exceeded).");
    return -1;
}

void SetTextSlot(RValue& result, int h, const std::string& name, _ZZFILE* file, int state) {
    // On failure the status is left at 0, so the slot chosen by FreeTextSlot remains free.
    if (file == nullptr) {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        SetReal(result, -1);
        return;
    }
    textfiles[h].name = ZZStrDup(name.c_str());
    textfiles[h].file = file;
    // State 1 means open for reading and 2 open for writing. TextSlotArg compares against it, so a
    // text file is never both.
    filestatus[h] = state;
    SetReal(result, h);
}

// Opens the file named by argument 0 in a free text slot through `open`; the
// result stays -1 when no slot is free.
template <typename Open>
void OpenTextFile(RValue& result, int argc, RValue* args, Open open) {
    FixedArgs<1> f(args, argc);
    SetReal(result, -1);
    const char* name = ZZGetString(f.get(), 0);
    const int h = FreeTextSlot();
    if (h >= 0) open(h, name);
}

// A text file in the save area opened for writing with `mode`, its folders made first.
void OpenSaveText(RValue& result, int h, const char* name, const char* mode) {
    const std::string path = SavePath(name);
    if (!path.empty()) EnsureDirectoryIsCreated(path.c_str());
    SetTextSlot(result, h, name, path.empty() ? nullptr : LoadSave::fopen(path.c_str(), mode), 2);
}

BUILTIN(F_FileTextOpenRead) {
    OpenTextFile(result, argc, args, [&](int h, const char* name) {
        const std::string path = ExistingPath(name);
        SetTextSlot(result, h, name, path.empty() ? nullptr : LoadSave::fopen(path.c_str(), "rt"), 1);
    });
}

BUILTIN(F_FileTextOpenWrite) {
    OpenTextFile(result, argc, args, [&](int h, const char* name) { OpenSaveText(result, h, name, "w"); });
}

BUILTIN(F_FileTextOpenAppend) {
    OpenTextFile(result, argc, args, [&](int h, const char* name) {
        // A file that exists only in the bundle is copied first, so that the new text follows its
        // content. When the save area already has the file, the copy is skipped, since it would
        // replace what the script wrote earlier.
        if (!LoadSave::SaveFileExists(name) && LoadSave::BundleFileExists(name)) CopyBundleToSave(name);
        OpenSaveText(result, h, name, "a+");
    });
}

BUILTIN(F_FileTextOpenFromString) {
    FixedArgs<1> f(args, argc);
    SetReal(result, -1);
    const char* text = TextArg(f.get(), 0);
    if (text == nullptr) {
        dbg_csol->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int h = FreeTextSlot();
    if (h < 0) return;
    // The name is just a label for the slot; the text itself is the content, and it ends at its
    // first zero character because the length comes from strlen.
    SetTextSlot(result, h, "FileFromString", LoadSave::fopen_memory(text, std::strlen(text)), 1);
}

BUILTIN(F_FileTextClose) {
    FixedArgs<1> f(args, argc);
    SetReal(result, 0);
    const int h = ZZGetInt32(f.get(), 0);
    if (h < 1 || h >= kFileSlots) {
        ZZErrorC("Trying to close text file that has not been opened.");
        return;
    }
    // Closing a handle that is in range but already closed gives 0 without an error; one that is
    // out of range raises an error.
    if (filestatus[h] == 0) return;
    const bool written = LoadSave::fclose(textfiles[h].file);
    textfiles[h].file = nullptr;
    // Must come before the status is cleared, because state 2 is what tells a written file from
    // one that was read.
    SetReal(result, written && filestatus[h] == 2 ? 1 : 0);
    filestatus[h] = 0;
}

// The text slot of argument 0 in the state, or null after reporting.
_ZZFILE* TextSlotArg(Args a, int state) {
    const int h = ZZGetInt32(a, 0);
    // The handle must be in range and in exactly the state asked for, so reading from a file
    // opened for writing is reported as an error too.
    if (h < 1 || h >= kFileSlots || filestatus[h] != state) {
        ZZErrorC(state == 1 ? "File is not opened for reading." : "File not opened for writing.");
        return nullptr;
    }
    return textfiles[h].file;
}

BUILTIN(F_FileTextEof) {
    FixedArgs<1> f(args, argc);
    if (_ZZFILE* file = TextSlotArg(f.get(), 1)) SetReal(result, LoadSave::zzfeof(file) ? 1 : 0);
}

BUILTIN(F_FileTextEoln) {
    FixedArgs<1> f(args, argc);
    if (_ZZFILE* file = TextSlotArg(f.get(), 1)) SetReal(result, LoadSave::zzfeoln(file) ? 1 : 0);
}

BUILTIN(F_FileTextReadString) {
    FixedArgs<1> f(args, argc);
    _ZZFILE* file = TextSlotArg(f.get(), 1);
    if (file == nullptr) return;
    std::string text;
    while (!LoadSave::zzfeof(file)) {
        const char c = static_cast<char>(LoadSave::fgetc(file));
        if (c == '\n' || c == '\r') {
            // Steps back over the line end so that it stays unread. From "ab", newline, "cd", the
            // first call returns "ab" and further calls return an empty text until
            // file_text_readln consumes the newline.
            LoadSave::fseek(file, -1, 1);
            break;
        }
        text += c;
    }
    SetText(result, text);
}

BUILTIN(F_FileTextReadln) {
    FixedArgs<1> f(args, argc);
    _ZZFILE* file = TextSlotArg(f.get(), 1);
    if (file == nullptr) return;
    std::string text;
    while (!LoadSave::zzfeof(file)) {
        const char c = static_cast<char>(LoadSave::fgetc(file));
        // The newline is part of the returned text, and so is a carriage return before it. After
        // file_text_read_string has taken "ab", this returns the bare newline and moves to the
        // next line.
        text += c;
        if (c == '\n') break;
    }
    SetText(result, text);
}

BUILTIN(F_FileTextReadReal) {
    FixedArgs<1> f(args, argc);
    _ZZFILE* file = TextSlotArg(f.get(), 1);
    if (file == nullptr) return;
    // Starts at 0 so that the result is defined even if freadreal stores nothing.
    double value = 0;
    LoadSave::freadreal(file, &value);
    SetReal(result, value);
}

BUILTIN(F_FileTextWriteString) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    _ZZFILE* file = TextSlotArg(a, 2);
    // An undefined value writes nothing, where other kinds are written as the text that
    // ZZGetString gives.
    if (file == nullptr || KindOf(a[1]) == VALUE_UNDEFINED) return;
    LoadSave::fputs(file, ZZGetString(a, 1));
}

BUILTIN(F_FileTextWriteReal) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    _ZZFILE* file = TextSlotArg(a, 2);
    if (file == nullptr) return;
    char text[64];
    // Six significant digits and a trailing space, which separates numbers written one after
    // another: 3.14159265 becomes "3.14159 " and 1234567 becomes "1.23457e+06 ".
    std::snprintf(text, sizeof text, "%g ", ZZGetReal(a, 1));
    LoadSave::fputs(file, text);
}

BUILTIN(F_FileTextWriteln) {
    FixedArgs<1> f(args, argc);
    if (_ZZFILE* file = TextSlotArg(f.get(), 2)) LoadSave::fputs(file, "\n");
}

// ---- files and directories ----

bool IsDirectory(const std::string& path) {
    struct stat st;
    // An empty path stands for a refused name and counts as no directory.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BUILTIN(F_FileExists) {
    FixedArgs<1> f(args, argc);
    const char* name = ZZGetString(f.get(), 0);
    SetReal(result, LoadSave::BundleFileExists(name) || LoadSave::SaveFileExists(name) ? 1 : 0);
}

BUILTIN(F_FileDelete) {
    FixedArgs<1> f(args, argc);
    const char* name = ZZGetString(f.get(), 0);
    // Works on the save area alone. A bundle file of the same name stays, so file_exists can still
    // give 1 after a successful delete.
    SetReal(result, LoadSave::SaveFileExists(name) && LoadSave::RemoveSaveFile(name) ? 1 : 0);
}

BUILTIN(F_FileRename) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    const char* from = ZZGetString(a, 0);
    // Only a file in the save area can be renamed; one found just in the bundle gives 0.
    if (!LoadSave::SaveFileExists(from)) return;
    const std::string to = SavePath(ZZGetString(a, 1));
    const std::string old = SavePath(from);
    if (!to.empty() && !old.empty() && std::rename(old.c_str(), to.c_str()) == 0) SetReal(result, 1);
}

BUILTIN(F_FileCopy) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, -1);
    const char* source = ZZGetString(a, 0);
    // Copied into a string before the next ZZGetString call, so the name does not depend on how
    // long the returned text lives.
    const std::string sourceName = source;
    const std::string destName = ZZGetString(a, 1);
    const std::string from = ExistingPath(sourceName.c_str());
    const std::string to = SavePath(destName.c_str());
    if (to.empty()) {
        dbg_csol->Output("Unable to open destination file %s\n", destName.c_str());
        return;
    }
    EnsureDirectoryIsCreated(to.c_str());
    FILE* in = from.empty() ? nullptr : std::fopen(from.c_str(), "rb");
    // When the path cannot be opened as a plain file, the source is read whole from the bundle
    // through LoadSave and written in one piece.
    if (in == nullptr) {
        size_t length = 0;
        uint8_t* data = LoadSave::ReadBundleFile(sourceName.c_str(), &length);
        if (data == nullptr) {
            dbg_csol->Output("Unable to open source file %s\n", sourceName.c_str());
            return;
        }
        const bool ok = LoadSave::WriteFile(to.c_str(), data, length);
        MemoryManager::Free(data);
        if (ok) SetReal(result, 0);
        return;
    }
    // Opened only after the source is open, because wb empties an existing destination; a missing
    // source therefore leaves it untouched on this path.
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        dbg_csol->Output("Unable to open destination file %s\n", destName.c_str());
        return;
    }
    char chunk[4096];
    bool ok = true;
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        if (std::fwrite(chunk, 1, n, out) != n) ok = false;
    std::fclose(in);
    // Buffered bytes may reach the disk only at the close, so a failing fclose means an incomplete
    // copy and the result stays -1.
    if (std::fclose(out) != 0) ok = false;
    if (ok) SetReal(result, 0);
}

BUILTIN(F_DirectoryExists) {
    FixedArgs<1> f(args, argc);
    const char* name = ZZGetString(f.get(), 0);
    // Tests the mapped path in each area, so a folder counts when either the save area or the
    // bundle has it.
    SetReal(result, IsDirectory(SavePath(name)) || IsDirectory(BundlePath(name)) ? 1 : 0);
}

BUILTIN(F_DirectoryCreate) {
    FixedArgs<1> f(args, argc);
    const std::string path = SavePath(ZZGetString(f.get(), 0));
    SetReal(result, !path.empty() && ForceDirectories(path.c_str()) ? 1 : 0);
}

BUILTIN(F_DirectoryDestroy) {
    FixedArgs<1> f(args, argc);
    // The name is mapped; folders are never removed on this platform.
    SavePath(ZZGetString(f.get(), 0));
}

BUILTIN(F_FileAttributes) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    // Returns the attribute bits that are also in the second argument, so a nonzero result means
    // that at least one requested bit is set.
    SetReal(result, ZZGetFileAttributes(ZZGetString(a, 0)) & ZZGetInt32(a, 1));
}

BUILTIN(F_FileFindFirst) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetText(result, "");
    // Starting a search throws away the previous one, including names not yet fetched, because
    // there is a single shared state.
    g_zzFindHasResults = false;
    g_zzFindData = zzFindData{};
    const char* mask = ZZGetString(a, 0);
    const std::string saveMask = SavePath(mask);
    const std::string bundleMask = BundlePath(mask);
    // Collects the matches of both areas in one go; the calls that follow just step through this
    // list.
    CreateFindData(&g_zzFindData, saveMask.c_str(), bundleMask.c_str(), ZZGetReal(a, 1));
    if (g_zzFindData.names.empty()) return;
    g_zzFindHasResults = true;
    SetText(result, g_zzFindData.names[0]);
}

BUILTIN(F_FileFindNext) {
    SetText(result, "");
    if (!g_zzFindHasResults) return;
    // The position is raised before the lookup because F_FileFindFirst has already returned entry
    // 0. Past the last name the result stays empty, which ends a script's loop.
    const size_t next = static_cast<size_t>(++g_zzFindData.position);
    if (next < g_zzFindData.names.size()) SetText(result, g_zzFindData.names[next]);
}

BUILTIN(F_FileFindClose) {
    // Replacing the whole record drops the collected names as well as the position.
    g_zzFindData = zzFindData{};
    g_zzFindHasResults = false;
}

// ---- file names ----

size_t LastSeparator(const std::string& s) { return s.find_last_of("/\\"); }

BUILTIN(F_FilenameName) {
    FixedArgs<1> f(args, argc);
    const char* name = TextArg(f.get(), 0);
    if (name == nullptr) return SetText(result, "");
    const std::string s = name;
    // Either slash counts as a separator: "saves/a.txt" gives "a.txt", a name without one comes
    // back whole, and "saves/" gives an empty text.
    const size_t cut = LastSeparator(s);
    SetText(result, cut == std::string::npos ? s : s.substr(cut + 1));
}

// The directory part of a name (algorithm of filename_path and filename_dir).
std::string DirectoryPart(const char* name) {
    const std::string s = name;
    size_t cut = LastSeparator(s);
    // A name that contains a separator is cut as text, without looking at the disk: "a/b.txt"
    // gives "a" and "/b.txt" gives an empty text.
    if (cut != std::string::npos) return s.substr(0, cut);
    // A bare name has no directory of its own, so the folder of the existing file is used, save
    // area first; it is empty when neither area has the file.
    const std::string full = ExistingPath(name);
    cut = LastSeparator(full);
    return cut == std::string::npos ? std::string() : full.substr(0, cut);
}

BUILTIN(F_FilenamePath) {
    FixedArgs<1> f(args, argc);
    SetText(result, "");
    const char* name = TextArg(f.get(), 0);
    if (name == nullptr) return ZZErrorC("null string passed to filename_path");
    if (name[0] == '\0') return;
    std::string dir = DirectoryPart(name);
    // An empty directory part has two causes. For a bare name with no file behind it the result
    // stays empty, while "/b.txt" goes on and becomes "/".
    if (dir.empty() && LastSeparator(name) == std::string::npos) return;
    // Adds a slash unless one is there already: "a/b.txt" gives "a/", and so does "a//b.txt",
    // whose directory part already ends in a slash.
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    SetText(result, dir);
}

BUILTIN(F_FilenameDir) {
    FixedArgs<1> f(args, argc);
    SetText(result, "");
    const char* name = TextArg(f.get(), 0);
    if (name == nullptr) return ZZErrorC("null string passed to filename_dir");
    if (name[0] == '\0') return;
    std::string dir = DirectoryPart(name);
    // Drops one trailing separator, so "a//b.txt" gives "a". The length test keeps a lone "/"
    // whole.
    if (dir.size() >= 2 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    SetText(result, dir);
}

BUILTIN(F_FilenameDrive) {
    FixedArgs<1> f(args, argc);
    const char* name = TextArg(f.get(), 0);
    SetText(result, name != nullptr ? name : "");
}

BUILTIN(F_FilenameExt) {
    FixedArgs<1> f(args, argc);
    const char* name = TextArg(f.get(), 0);
    // Takes the text from the last dot, the dot included: "a.tar.gz" gives ".gz". Without a dot
    // the result is empty.
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    SetText(result, dot != nullptr ? dot : "");
}

BUILTIN(F_FilenameChangeExt) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    const char* name = TextArg(a, 0);
    if (name == nullptr) return SetText(result, "");
    const std::string ext = ZZGetString(a, 1);
    const std::string s = name;
    const size_t dot = s.rfind('.');
    // The extension replaces everything from the last dot and is added as given, so it must bring
    // its own dot: "a.png" with ".jpg" gives "a.jpg". A missing dot is supplied only when the name
    // has none, as in "readme" with "txt", which gives "readme.txt".
    if (dot != std::string::npos) return SetText(result, s.substr(0, dot) + ext);
    SetText(result, (ext.empty() || ext[0] == '.') ? s + ext : s + "." + ext);
}

// ---- parameters and environment ----

BUILTIN(F_ParameterCount) { SetReal(result, ParamCount()); }

BUILTIN(F_ParameterString) {
    FixedArgs<1> f(args, argc);
    const char* arg = nullptr;
    // ParamStr hands over a text that this handler has to free, which is why the constness is cast
    // away after the text has been stored in result.
    ParamStr(arg, ZZGetInt32(f.get(), 0));
    SetText(result, arg != nullptr ? arg : "");
    ZZStrFree(const_cast<char*>(arg));
}

BUILTIN(F_EnvironmentGetVariable) {
    FixedArgs<1> f(args, argc);
    const char* name = TextArg(f.get(), 0);
    // The returned text is released by this handler, after SetText has taken its content. An unset
    // variable and a non-string name both give an empty text.
    char* value = name != nullptr ? EnvironmentGetVariable(name) : nullptr;
    SetText(result, value != nullptr ? value : "");
    MemoryManager::Free(value);
}

// ---- INI ----

BUILTIN(F_IniOpenFromString) {
    FixedArgs<1> f(args, argc);
    const char* text = TextArg(f.get(), 0);
    // An argument that is not a string opens an empty INI instead of raising an error.
    ZZVQL_ini_open_from_string(text != nullptr ? text : "");
}

BUILTIN(F_IniOpen) {
    FixedArgs<1> f(args, argc);
    const char* name = TextArg(f.get(), 0);
    // A missing or empty name returns before ZZVQL_ini_open, so an INI that is already open stays
    // as it was.
    if (name == nullptr || name[0] == '\0') return;
    ZZVQL_ini_open(name);
}

BUILTIN(F_IniClose) { SetText(result, CloseIni()); }

IniFile* OpenIni(const char* message) {
    // Raises the error and still returns null, so each caller must test the pointer before using
    // it.
    if (g_IniFile == nullptr) ZZErrorC(message);
    return g_IniFile;
}

BUILTIN(F_IniReadString) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to read from undefined INI file");
    if (ini == nullptr) return;
    const char* value = ini->GetValue(ZZGetString(a, 0), ZZGetString(a, 1));
    // The third argument is converted only when the key is absent. Both branches build a string,
    // so SetText gets one type whichever source is used.
    SetText(result, value != nullptr ? std::string(value) : std::string(ZZGetString(a, 2)));
}

BUILTIN(F_IniReadReal) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to read from undefined INI file");
    // Without an open INI the error is raised and the script still gets its default, where
    // F_IniReadString leaves the result alone.
    if (ini == nullptr) return SetReal(result, ZZGetReal(a, 2));
    const char* value = ini->GetValue(ZZGetString(a, 0), ZZGetString(a, 1));
    // atof reads a leading number, so "12abc" gives 12, and a value that is no number gives 0. The
    // default applies only when the key is absent.
    SetReal(result, value != nullptr ? std::atof(value) : ZZGetReal(a, 2));
}

BUILTIN(F_IniWriteString) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to write to undefined INI file");
    if (ini == nullptr) return;
    // Section and key are copied before the next argument is fetched, so the three texts passed to
    // SetKey do not depend on each other's lifetime.
    const std::string section = ZZGetString(a, 0);
    const std::string key = ZZGetString(a, 1);
    ini->SetKey(section.c_str(), key.c_str(), ZZGetString(a, 2));
}

BUILTIN(F_IniWriteReal) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to write to undefined INI file");
    if (ini == nullptr) return;
    char text[512];
    // Six decimals, so 0.1234567 is stored as 0.123457. The buffer fits any double: at most a
    // sign, 309 digits, the point, 6 decimals and the final zero, 318 characters.
    std::snprintf(text, sizeof text, "%f", ZZGetReal(a, 2));
    const std::string section = ZZGetString(a, 0);
    ini->SetKey(section.c_str(), ZZGetString(a, 1), text);
}

BUILTIN(F_IniKeyExists) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to read from undefined INI file");
    if (ini == nullptr) return;
    const std::string section = ZZGetString(a, 0);
    // Looks for the key itself rather than its value, and the result is 1 or 0.
    SetReal(result, ini->GetKey(section.c_str(), ZZGetString(a, 1)) != nullptr ? 1 : 0);
}

BUILTIN(F_IniSectionExists) {
    FixedArgs<1> f(args, argc);
    IniFile* ini = OpenIni("Trying to read from undefined INI file");
    if (ini == nullptr) return;
    SetReal(result, ini->GetSection(ZZGetString(f.get(), 0)) != nullptr ? 1 : 0);
}

BUILTIN(F_IniKeyDelete) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    IniFile* ini = OpenIni("Trying to change undefined INI file");
    if (ini == nullptr) return;
    const std::string section = ZZGetString(a, 0);
    ini->DeleteKey(section.c_str(), ZZGetString(a, 1));
}

BUILTIN(F_IniSectionDelete) {
    FixedArgs<1> f(args, argc);
    IniFile* ini = OpenIni("Trying to change undefined INI file");
    if (ini != nullptr) ini->DeleteSection(ZZGetString(f.get(), 0));
}

// ---- zip and CSV ----

// The archive's name as extraction reads it, and the destination's save-area path.
BUILTIN(F_ZipUnzip) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    const std::string archive = ZZGetString(a, 0);
    const std::string destination = SavePath(ZZGetString(a, 1));
    // A refused destination gives 0 here but -1 in F_ZipUnzipAsync, so scripts must test the two
    // functions differently.
    if (destination.empty()) return;
    SetReal(result, Command_Unzip(archive.c_str(), destination.c_str(), 0, 0, nullptr));
}

BUILTIN(F_ZipUnzipAsync) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    const std::string archive = ZZGetString(a, 0);
    const std::string destination = SavePath(ZZGetString(a, 1));
    if (destination.empty()) return SetReal(result, -1);
    SetReal(result, Command_Unzip_Async(archive.c_str(), destination.c_str()));
}

BUILTIN(F_ZipCreate) {
    SetReal(result, -1);
    int level = 0;
    // The level is optional, so args is read directly after checking argc. Anything outside 0 to 9
    // is logged and replaced by 0; the archive is still created.
    if (argc > 0) {
        level = ZZGetInt32(args, 0);
        if (level < 0 || level > 9) {
            dbg_csol->Output("zip_create() - compression level must be between 0 and 9 but specified value was %d - "
                             "reverting to default\n",
                             level);
            level = 0;
        }
    }
    auto* zip = new ZipFileObject(level);
    // Releases the -1 set at the start before the object pointer takes its place in result.
    FREE_RValue(&result);
    result.pObj = zip;
    result.kind = VALUE_OBJECT;
}

ZipFileObject* ZipArg(const RValue& v) {
    // The object's own kind is checked as well, because the static cast below is valid only for a
    // ZipFileObject; any other struct gives null.
    if (KindOf(v) != VALUE_OBJECT || v.pObj == nullptr || v.pObj->m_kind != OBJECT_KIND_ZIPFILE) return nullptr;
    return static_cast<ZipFileObject*>(v.pObj);
}

BUILTIN(F_ZipAddFile) {
    SetReal(result, -1);
    if (argc < 3) return ZZErrorC("zip_add_file() - wrong number of arguments passed to function");
    ZipFileObject* zip = ZipArg(args[0]);
    if (zip == nullptr) return ZZErrorC("zip_add_file() - first argument should be zip file object");
    if (KindOf(args[1]) != VALUE_STRING)
        return ZZErrorC("zip_add_file() - second argument should be path to destination location in zip file");
    if (KindOf(args[2]) != VALUE_STRING) return ZZErrorC("zip_add_file() - third argument should be path to source file");
    // The entry list must not change while a save of this archive is under way, so the call is
    // refused instead of waiting.
    if (zip->m_bSaving.load(std::memory_order_acquire))
        return ZZErrorC("zip_add_file() - can't add new file as specified zip file is currently being saved");
    // Only records the paths and the optional number; neither file is opened here, so a missing
    // source does not show up in this result.
    ZipFileEntry e;
    e.destination = RValue_StringText(args[1]);
    e.source = RValue_StringText(args[2]);
    e.value = argc > 3 ? ZZGetInt32(args, 3) : 0;
    zip->m_Entries.push_back(e);
    SetReal(result, 0);
}

BUILTIN(F_ZipSave) {
    SetReal(result, -1);
    // The checks run from the general to the specific, each leaving the result at -1. The save
    // itself starts only when all have passed and no other save of the same archive is running.
    if (IsInBufferGroupOperation())
        return ZZErrorC("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    if (argc != 2) return ZZErrorC("zip_save() - wrong number of arguments passed to function");
    ZipFileObject* zip = ZipArg(args[0]);
    if (zip == nullptr) return ZZErrorC("zip_save() - first argument should be zip file object");
    if (KindOf(args[1]) != VALUE_STRING) return ZZErrorC("zip_save() - second argument should be output path");
    if (zip->m_bSaving.load(std::memory_order_acquire))
        return ZZErrorC("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    SetReal(result, ZipSave(zip, RValue_StringText(args[1])));
}

BUILTIN(F_LoadCsv) {
    FixedArgs<1> f(args, argc);
    FREE_RValue(&result);
    // The result is made a grid reference with index -1 before the argument is checked, so a
    // script gets a value of the same kind on a wrong argument as on a load.
    result.v64 = MakeRef(REFID_DS_GRID, -1);
    result.kind = VALUE_REF;
    if (KindOf(f.get()[0]) != VALUE_STRING) return ZZErrorC("load_csv - parameter should be a filename");
    result.v64 = MakeRef(REFID_DS_GRID, LoadCSVGrid(RValue_StringText(f.get()[0])));
}

#undef BUILTIN

// One registration: the script's name, the handler, and the argument count passed on to
// Function_Add. zip_create, whose argument is optional, uses -1.
struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};
// A handler can be called from a script only through its row here or in kZipFunctions. The count
// should match the size that the handler gives to FixedArgs.
const Row kFileFunctions[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
};
// Kept apart from kFileFunctions because InitFileFunctions registers the web-request and JSON
// functions between the two tables.
const Row kZipFunctions[] = {
    {"zip_unzip", F_ZipUnzip, 2},   {"zip_unzip_async", F_ZipUnzipAsync, 2}, {"zip_create", F_ZipCreate, -1},
    {"zip_add_file", F_ZipAddFile, 3}, {"zip_save", F_ZipSave, 2},          {"load_csv", F_LoadCsv, 1},
};

}  // namespace

// The web-request built-ins that this family registers (file_http_builtins.cpp).
void InitFileHttpFunctions();

void InitFileFunctions() {
    // Marks every slot of both tables as free, including slot 0, which the searches for a free
    // slot skip.
    for (int i = 0; i < kFileSlots; ++i) {
        bfilestatus[i] = 0;
        filestatus[i] = 0;
    }
    // Registers in a fixed order: the file table, the web-request functions, the JSON functions,
    // then zip and CSV.
    for (const Row& row : kFileFunctions) Function_Add(row.name, row.handler, row.argc, true);
    InitFileHttpFunctions();
    InitJsonFunctions();
    for (const Row& row : kZipFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
