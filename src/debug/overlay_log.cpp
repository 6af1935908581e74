/*
 * Runs the overlay's console window: it shows the log text, reads a command line and offers
 * history and word completion. Render draws the input field, whose edits pass through MyCallback;
 * Enter sends the line to Submit, which records it, splits it and has VQLog_RunCommand execute it,
 * with the result printed to the console output. In candidate mode Enter or a click only sets
 * chosenCandidate, and MyCallback puts that word into the line when the field next runs it. The
 * candidate and history fields are the state shared by these steps.
 */
#include "core/arguments.h"
#include "core/builtin_variables.h"
#include "core/console.h"
#include "core/game_data.h"
#include "core/ref_string.h"
#include "core/number_parse.h"
#include "core/value_convert.h"
#include "debug/imgui_binding.h"
#include "debug/overlay_views.h"
#include "debug/overlay_windows.h"
#include "instance/objects.h"
#include "vm/exception.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

// The sort's comparison is a plain function without a context argument, so the prefix reaches it
// through these statics. They are set only while CollectCandidates sorts.
const char* VQLogWindow::ms_pPrefix = "";
int VQLogWindow::ms_nLenPrefix = 0;

namespace {

// A history entry: one command line in its name.
class DBGHistoryEntry : public DBGControl {
public:
    explicit DBGHistoryEntry(const char* line) : DBGControl(line, 1) {}
    void Draw() override {}
};

// Compares with fixed characters, so bytes above 127 are harmless here, whereas std::isspace has
// undefined behaviour for negative values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns the buffer that STRING_RValue builds through the three locals. The caller owns it and
// releases it with ZZFree, as PrintValue does.
char* TextOf(const RValue* v) {
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    STRING_RValue(&cursor, &start, &capacity, v);
    return start;
}

void PrintValue(const RValue* v) {
    char* text = TextOf(v);
    // The text goes through "%s", so a percent sign in a value is not read as a format.
    dbg_csol->Output("%s\n", text != nullptr ? text : "");
    ZZFree(text);
}

// A command argument's text as a script value.
void ArgumentValue(const char* text, RValue* out) {
    *out = RValue{0.0, 0, VALUE_UNDEFINED};
    // The first matching form wins: quoted text, the word global, a named constant, true or false,
    // a number, and last a plain string. So 12.5 becomes a real, while an unknown bare word
    // arrives as a string without needing quotes.
    const size_t n = std::strlen(text);
    // Drops the first and last characters: "abc" has a length of 5 and yields the 3 characters
    // after the opening quote. A lone quote gives an empty string, since n - 2 would wrap around.
    if (n > 0 && text[0] == '"') {
        const std::string inner = n >= 2 ? std::string(text + 1, n - 2) : std::string();
        ZZCreateString(out, inner.c_str());
        return;
    }
    if (std::strcmp(text, "global") == 0) {
        out->pObj = g_pGlobal;
        out->kind = VALUE_OBJECT;
        return;
    }
    if (Code_Constant_Find(text, out)) return;
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
        out->val = text[0] == 't' ? 1.0 : 0.0;
        out->kind = VALUE_BOOL;
        return;
    }
    double d = 0;
    if (tryParseDouble(text, &d)) {
        out->val = d;
        out->kind = VALUE_REAL;
        return;
    }
    ZZCreateString(out, text);
}

// Case-sensitive substring test that accepts a null name, since some table entries may have none.
bool Contains(const char* name, const char* word) { return name != nullptr && std::strstr(name, word) != nullptr; }

}  // namespace

// ---- commands ----

int VQLog_SplitArguments(char* line, char** argv, int maxArgs) {
    // Splits in place: it writes terminators into line, and argv points into that buffer, which
    // must therefore be writable and outlive argv. Quotes stay in the argument because
    // ArgumentValue uses them to recognise strings. For example, show "a b" 3 gives three
    // arguments, the second still with its quotes.
    int argc = 0;
    char* p = line;
    while (*p != '\0' && argc < maxArgs) {
        while (*p != '\0' && IsSpace(*p)) ++p;
        if (*p == '\0') break;
        argv[argc++] = p;
        bool quoted = false;
        while (*p != '\0' && (quoted || !IsSpace(*p))) {
            // A quote toggles the state, and while it is on, spaces do not end the argument.
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        // Steps past the terminator just written. At the end of the line p stays put, so the outer
        // loop stops.
        if (*p != '\0') *p++ = '\0';
    }
    return argc;
}

// Looks argv[0] up as a function, then as a script, then as a built-in variable. The first two are
// executed with the remaining arguments, while a variable just has its value printed and ignores
// them.
void VQLog_RunCommand(int argc, char** argv) {
    if (argc < 1) return;
    int id = -1;
    bool found = Code_Function_Find(argv[0], &id);
    if (!found) {
        const int script = Script_Find_Id(argv[0]);
        if (script >= 0) {
            id = script;
            found = true;
        }
    }
    if (!found) {
        for (int32_t i = 0; i < builtin_numb; ++i) {
            const RVariableRoutine& v = builtin_variables[i];
            if (v.f_name == nullptr || std::strcmp(v.f_name, argv[0]) != 0) continue;
            OverlayValue value;
            // The getter is called with the global object as its instance and array index 0.
            if (v.f_getroutine != nullptr)
                v.f_getroutine(static_cast<CInstance*>(static_cast<void*>(g_pGlobal)), 0, &value.value);
            PrintValue(&value.value);
            return;
        }
        dbg_csol->Output("ERROR : unknown command \"%s\"\n", argv[0]);
        return;
    }
    // Slot 0 carries the id of the function or script and the arguments follow, so argc already
    // fits: foo 1 2 gives three slots holding the id, 1 and 2.
    std::vector<RValue> args(static_cast<size_t>(argc), RValue{0.0, 0, VALUE_UNDEFINED});
    args[0].val = id;
    args[0].kind = VALUE_REAL;
    for (int i = 1; i < argc; ++i) ArgumentValue(argv[i], &args[static_cast<size_t>(i)]);
    OverlayValue result;
    auto* global = static_cast<CInstance*>(static_cast<void*>(g_pGlobal));
    // Render calls this with the text mutex held and a toolkit window open. An exception that
    // escaped would skip its Unlock and End calls, so all of them are turned into console output
    // here.
    try {
        F_ScriptExecute(result.value, global, global, argc, args.data());
        PrintValue(&result.value);
    } catch (const ZZVQLException& e) {
        std::string text = "ERROR : " + e.Message() + "\n";
        for (const std::string& line : e.StackTrace()) text += line + "\n";
        dbg_csol->Output("%s", text.c_str());
    } catch (...) {
        dbg_csol->Output("ERROR : unhandled exception");
    }
    // Reached after success and failure alike, because both handlers fall through; strings made by
    // ArgumentValue are released here.
    for (RValue& v : args) FREE_RValue(&v);
}

// ---- the window ----

VQLogWindow::VQLogWindow() : DebugWindow("Log", kOverlayLog) {}

VQLogWindow::~VQLogWindow() {
    for (DBGControl* e = historyFirst; e != nullptr;) {
        // Read before the delete, since the entry is gone afterwards.
        DBGControl* next = e->next;
        delete e;
        e = next;
    }
}

void VQLogWindow::Submit(const char* line) {
    scrollToBottom = true;
    std::string copy = line;
    // The splitter writes into its input, so it works on a copy, and the history and the echo
    // still get the line as typed.
    std::vector<char> buffer(copy.begin(), copy.end());
    buffer.push_back('\0');
    char* argv[64];
    const int argc = VQLog_SplitArguments(buffer.data(), argv, 64);
    // A blank line has no arguments and leaves no history entry, but the input is still reset
    // below.
    if (argc > 0) {
        auto* entry = new DBGHistoryEntry(line);
        entry->prev = historyLast;
        if (historyLast != nullptr) historyLast->next = entry;
        else historyFirst = entry;
        historyLast = entry;
        dbg_csol->Output(">%s\n", line);
        VQLog_RunCommand(argc, argv);
    }
    input[0] = '\0';
    reclaimFocus = true;
    // Null makes the next arrow key start from the newest entry again.
    historyPos = nullptr;
    candidateMode = false;
    highlightedCandidate = -1;
}

// Puts names that begin with the prefix first, then shorter names, then alphabetical order. With
// the prefix draw, the order is draw_self, draw_text, room_draw, although all three have nine
// characters.
bool VQLogWindow::CandidateCompareFunc(const char* a, const char* b) {
    const bool pa = std::strncmp(a, ms_pPrefix, static_cast<size_t>(ms_nLenPrefix)) == 0;
    const bool pb = std::strncmp(b, ms_pPrefix, static_cast<size_t>(ms_nLenPrefix)) == 0;
    if (pa != pb) return pa;
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (la != lb) return la < lb;
    return std::strcmp(a, b) < 0;
}

// Gathers names containing the word from functions, built-in variables, objects and the game's
// string table. The list stores pointers rather than copies, so the names must outlive it. When
// nothing matches it returns false and leaves the mode and highlight alone.
bool VQLogWindow::CollectCandidates(const char* word, int length) {
    candidates.clear();
    const std::string w(word, static_cast<size_t>(length));
    for (int32_t i = 0; i < the_numb; ++i) {
        const char* n = GetFunctionName(&the_functions[i]);
        // Skips names with an @ as first or second character. The test for an empty name keeps
        // n[1] from reading past the terminator.
        if (n == nullptr || n[0] == '@' || (n[0] != '\0' && n[1] == '@')) continue;
        if (Contains(n, w.c_str())) candidates.push_back(n);
    }
    for (int32_t i = 0; i < builtin_numb; ++i)
        if (Contains(builtin_variables[i].f_name, w.c_str())) candidates.push_back(builtin_variables[i].f_name);
    for (CObjectVQ* o : g_ObjectHash.Objects())
        if (o != nullptr && Contains(o->m_pName, w.c_str())) candidates.push_back(o->m_pName);
    if (g_ppZZString != nullptr && g_pWADBaseAddress != nullptr) {
        // Strings are compared only with the names collected before them, not with one another,
        // which keeps the inner loop short.
        const int collected = candidates.Size;
        for (int32_t i = 0; i < g_nZZStrings; ++i) {
            const uint32_t offset = g_ppZZString[i];
            if (static_cast<size_t>(offset) + 4 > g_nWADFileLength) continue;
            uint32_t len = 0;
            std::memcpy(&len, g_pWADBaseAddress + offset, 4);
            // The entry is a 4-byte length, the text and a terminator, all of which must lie
            // within the file: offset 100 with length 5 needs a file of at least 110 bytes.
            if (static_cast<size_t>(offset) + 4 + len + 1 > g_nWADFileLength) continue;
            const char* s = reinterpret_cast<const char*>(g_pWADBaseAddress + offset + 4);
            // The terminator is checked first, so the searches that follow stop inside the file.
            // Strings with spaces, line breaks or an @ are left out, as a completion replaces a
            // single word.
            if (s[len] != '\0' || !Contains(s, w.c_str()) || std::strpbrk(s, " \r\n@") != nullptr) continue;
            bool duplicate = false;
            for (int k = 0; k < collected && !duplicate; ++k) duplicate = std::strcmp(candidates[k], s) == 0;
            if (!duplicate) candidates.push_back(s);
        }
    }
    ms_pPrefix = w.c_str();
    ms_nLenPrefix = length;
    std::sort(candidates.begin(), candidates.end(), CandidateCompareFunc);
    // The prefix points into the local w, so it must be reset before the function returns.
    ms_pPrefix = "";
    ms_nLenPrefix = 0;
    if (candidates.Size == 0) return false;
    candidateMode = true;
    // Index 0 is the best match after the sort, so Enter takes it directly.
    highlightedCandidate = 0;
    reclaimFocus = true;
    return true;
}

// The first step in either direction gives the newest entry, and further steps wrap around. With
// A, B and C entered in that order, going back gives C, B, A and C again, while a step forward
// from C gives A.
const char* VQLogWindow::BrowseHistory(int direction) {
    if (historyFirst == nullptr) return nullptr;
    if (historyPos == nullptr) {
        historyPos = historyLast;
    } else if (direction > 0) {
        historyPos = historyPos->next != nullptr ? historyPos->next : historyFirst;
    } else {
        historyPos = historyPos->prev != nullptr ? historyPos->prev : historyLast;
    }
    return historyPos->name;
}

int VQLogWindow::MyCallback(ImGuiInputTextCallbackData* data) {
    // The callback is static, so the window arrives through the user pointer that Render passes to
    // InputText.
    auto* self = static_cast<VQLogWindow*>(data->UserData);
    // Finds the word that ends at the cursor: in "show dra" with the cursor at 8, start becomes 5
    // and length 3.
    int start = data->CursorPos;
    while (start > 0 && !IsSpace(data->Buf[start - 1])) --start;
    const int length = data->CursorPos - start;
    switch (data->EventFlag) {
        case ImGuiInputTextFlags_CallbackCompletion:
            if (length > 1 && length != self->lastWordLength) {
                self->lastWordLength = length;
                self->CollectCandidates(data->Buf + start, length);
            }
            break;
        case ImGuiInputTextFlags_CallbackAlways:
            if (!self->candidateMode) break;
            if (self->chosenCandidate == -1) {
                // This event comes every frame while the field is active, so the length comparison
                // keeps the search from running each time.
                if (length > 1 && length != self->lastWordLength) {
                    self->lastWordLength = length;
                    self->CollectCandidates(data->Buf + start, length);
                }
            } else {
                if (self->chosenCandidate < self->candidates.Size) {
                    // DeleteChars moves the cursor back to the start of the word, so the insertion
                    // at CursorPos puts the candidate where the word was.
                    data->DeleteChars(start, length);
                    data->InsertChars(data->CursorPos, self->candidates[self->chosenCandidate]);
                }
                self->candidateMode = false;
                self->chosenCandidate = -1;
                self->highlightedCandidate = -1;
            }
            break;
        case ImGuiInputTextFlags_CallbackHistory:
            // The arrow keys move through the candidates while there are any, and through the
            // history otherwise.
            if (self->candidateMode && self->candidates.Size > 0) {
                // Adding n before the modulo keeps the index from going negative: with 5
                // candidates, up from 0 gives 4, and down from 4 gives 0.
                const int n = self->candidates.Size;
                if (data->EventKey == ImGuiKey_DownArrow)
                    self->highlightedCandidate = (self->highlightedCandidate + 1) % n;
                else
                    self->highlightedCandidate = (self->highlightedCandidate - 1 + n) % n;
                self->scrollToHighlight = true;
            } else if (const char* text = self->BrowseHistory(data->EventKey == ImGuiKey_DownArrow ? 1 : -1)) {
                data->DeleteChars(0, data->BufTextLen);
                data->InsertChars(0, text);
            }
            break;
        default:
            break;
    }
    return 0;
}

void VQLogWindow::Render() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    const bool shown = ImGui::Begin("console", &open);
    ImVec2 corner(0, 0);
    float inputWidth = 0;
    if (shown) {
        // Held until the Clear and Copy buttons are done, since everything between reads or
        // changes the shared text buffer.
        g_ImGuiTextMutex.Lock();
        // Room for the separator and the input row; the negative child height means the remaining
        // space less this footer.
        const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
        ImGui::BeginChild("scrolling", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        ImGui::TextUnformatted(g_ImGuiTextBuff.begin(), g_ImGuiTextBuff.end());
        ImGui::PopStyleVar();
        if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
        scrollToBottom = false;
        ImGui::EndChild();
        ImGui::Separator();
        // SetKeyboardFocusHere applies to the next widget, so it must come before InputText.
        if (ImGui::IsWindowAppearing() || reclaimFocus) {
            ImGui::SetKeyboardFocusHere();
            reclaimFocus = false;
        }
        ImGui::PushItemWidth(-12 * ImGui::GetStyle().ItemSpacing.x);
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (candidateMode) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        if (ImGui::InputText("##Console", input, sizeof input, flags, MyCallback, this)) {
            // Enter picks the highlighted word while candidates are showing, and submits the line
            // only when they are not.
            if (candidateMode) {
                chosenCandidate = highlightedCandidate;
            } else {
                // Submit empties input, so it is given a copy that cannot change under it.
                const std::string line = input;
                Submit(line.c_str());
            }
        }
        ImGui::PopItemWidth();
        // Gives the focus back to the input field just drawn, because the choice is inserted by
        // its callback, which needs the field active.
        if (chosenCandidate != -1) ImGui::SetKeyboardFocusHere(-1);
        // The item rectangle belongs to the last widget, so it is read here, before the buttons
        // follow. The popup is placed at this corner, right below the field.
        corner = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
        inputWidth = ImGui::GetItemRectSize().x;
        // Returns the focus to the field only when no other widget is active and the mouse was not
        // just clicked, so that buttons still get their clicks.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(27, true)) {
                candidateMode = false;
                chosenCandidate = -1;
                highlightedCandidate = -1;
                input[0] = '\0';
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::SameLine();
        if (ImGui::Button("Clear")) g_ImGuiTextBuff.clear();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard(-1);
        g_ImGuiTextMutex.Unlock();
    }
    // Outside the shown block because Begin returns false for a collapsed window, the very case to
    // record, and before End because it asks about the current window.
    RecordCollapsed();
    const bool windowFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
    ImGui::End();
    // Needs shown, since the corner and the width are measured only when the window's content was
    // drawn.
    if (candidateMode && shown) {
        const ImVec2 size(inputWidth - 60, 4 * ImGui::GetFrameHeightWithSpacing());
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
        ImGui::SetNextWindowPos(corner);
        ImGui::SetNextWindowSize(size);
        bool popupFocused = false;
        if (ImGui::Begin("input_popup", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing)) {
            ImGui::PushAllowKeyboardFocus(false);
            for (int i = 0; i < candidates.Size; ++i) {
                const bool highlighted = i == highlightedCandidate;
                if (highlighted) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
                // The index serves as the id, so two equal names remain separate entries.
                ImGui::PushID(i);
                // A click only notes the choice; MyCallback inserts it when the input field next
                // runs its callback.
                if (ImGui::Selectable(candidates[i], highlighted)) chosenCandidate = i;
                ImGui::PopID();
                if (highlighted) {
                    ImGui::PopStyleColor();
                    // Done once per arrow key, so the user can scroll the list freely in between.
                    if (scrollToHighlight) {
                        ImGui::SetScrollHereY(0.5f);
                        scrollToHighlight = false;
                    }
                }
            }
            ImGui::PopAllowKeyboardFocus();
            popupFocused = ImGui::IsWindowFocused();
        }
        ImGui::End();
        ImGui::PopStyleVar();
        // Closes the list once neither the console nor the popup has the focus; testing both keeps
        // a click in the popup from closing it.
        if (!windowFocused && !popupFocused) candidateMode = false;
    }
}
