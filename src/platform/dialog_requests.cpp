/*
 * Runs the game's dialogs one at a time, each as an asynchronous request whose answer is delivered
 * like that of a web request. New requests go to the head of a linked queue and the one at its
 * tail, the oldest, is shown. An answer arrives through one of the Dialog_ functions, which claims
 * the shown dialog's id and stores the text in the request under HttpMutex, marking it complete.
 * The request's process function then builds the result map, takes the request out of the queue
 * and shows the next. Without a responder the default answer is given inside the call that would
 * show the dialog.
 */
#include "platform/dialog_requests.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/ds_map.h"
#include "platform/window.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Linked newest first through m_pNextDialog. A request stays here after its answer, until its
// process function delivers it.
DIALOG_REQ_CONTEXT* g_pFirstDialog = nullptr;
// The dialog that is waiting for an answer, or -1. Every answer function claims it by setting it
// back to -1, so a second answer to the same dialog does nothing.
int32_t g_idDialog = -1;

namespace {

// Borrowed, never deleted here; null selects the headless answers.
DialogResponder* g_pResponder = nullptr;

// The copy comes from MemoryManager and has to be released there. Null stays null, so an absent
// text can be told from an empty one.
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, text, n);
    return copy;
}

// Without a window nobody can answer: every dialog is answered at once as if
// its default button was pressed (input: OK with the default text; question:
// no; login: cancel; message: OK). The texts are not logged.
void AnswerHeadless(const DIALOG_REQ_CONTEXT* request) {
    // The names are indexed by kind, so their order has to follow the DIALOG_ values; the mask
    // keeps the index within the four entries.
    static const char* const kKinds[] = {"input", "question", "message", "login"};
    dbg_csol->Output("Velqor: no dialog window; the %s dialog %d takes its default answer\n",
                     kKinds[request->m_kind & 3], request->m_ID);
    switch (request->m_kind) {
    case DIALOG_INPUT: Dialog_InputOK(request->m_pText3 != nullptr ? request->m_pText3 : ""); break;
    case DIALOG_QUESTION: Dialog_QuestionAnswer(false); break;
    case DIALOG_LOGIN: Dialog_LoginCancel(); break;
    default: Dialog_AlertButton(0); break;
    }
}

void ShowRequest(DIALOG_REQ_CONTEXT* request) {
    // This has to come before the dialog goes up: the answer functions ignore calls while the id
    // is negative, and the headless answer is given before this function returns.
    g_idDialog = request->m_ID;
    if (g_pResponder == nullptr) {
        AnswerHeadless(request);
        return;
    }
    switch (request->m_kind) {
    // The input dialog is handed its prompt and default text but not its caption.
    case DIALOG_INPUT: g_pResponder->ShowInput(request->m_ID, request->m_pText2, request->m_pText3); break;
    case DIALOG_QUESTION:
        g_pResponder->ShowQuestion(request->m_ID, request->m_pText1 != nullptr ? request->m_pText1 : "",
                                   request->m_pText2);
        break;
    case DIALOG_LOGIN: g_pResponder->ShowLogin(request->m_ID, request->m_pText1, request->m_pText2); break;
    default: g_pResponder->ShowAlert(request->m_ID, request->m_pText1, request->m_pText2); break;
    }
}

// Only a request that finds the queue empty is shown at once; others wait for Delivered. The id is
// read first, so the request isn't touched again once it has been shown and perhaps answered.
int32_t Enqueue(DIALOG_REQ_CONTEXT* request) {
    const bool wasEmpty = g_pFirstDialog == nullptr;
    request->m_pNextDialog = g_pFirstDialog;
    g_pFirstDialog = request;
    const int32_t id = request->m_ID;
    if (wasEmpty) ShowNextDialog();
    return id;
}

void Unqueue(const HTTP_REQ_CONTEXT* request) {
    // Walking the address of each link lets the head and later entries be removed by the same
    // assignment. A request that isn't queued changes nothing, so delivery and the destructor can
    // both call this.
    DIALOG_REQ_CONTEXT** link = &g_pFirstDialog;
    while (*link != nullptr) {
        if (*link == request) {
            *link = (*link)->m_pNextDialog;
            return;
        }
        link = &(*link)->m_pNextDialog;
    }
}

// Searches the list of all requests, not just the dialog queue. Both callers hold HttpMutex while
// they search and use the result.
HTTP_REQ_CONTEXT* FindRequest(int32_t id) {
    for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r != nullptr; r = r->m_pNext) {
        if (r->m_ID == id) return r;
    }
    return nullptr;
}

// The first data-length bytes of the request's data.
std::string DataText(const HTTP_REQ_CONTEXT* request) {
    if (request->m_pBuffer == nullptr || request->m_DataLength <= 0) return std::string();
    const char* data = reinterpret_cast<const char*>(request->m_pBuffer);
    const size_t limit = static_cast<size_t>(request->m_DataLength);
    // The stored length may include the terminator: "OK" is kept with length 3, and strnlen cuts
    // it back to two characters.
    return std::string(data, strnlen(data, limit));
}

// Delivers the request: out of the queue, the next dialog shown, the map made.
void Delivered(HTTP_REQ_CONTEXT* request) {
    // Unlinking comes first; otherwise the delivered request would still be the oldest and be
    // shown again.
    Unqueue(request);
    ShowNextDialog();
}

// Serves input and question dialogs alike. The value is the number at the start of the text:
// "12abc" gives 12, text without one gives 0, and a question's "1" or "0" gives 1 or 0.
int32_t InputDialogASync(HTTP_REQ_CONTEXT* request, void*, int32_t* mapOut) {
    const std::string result = DataText(request);
    const double value = std::strtod(result.c_str(), nullptr);
    *mapOut = CreateDsMap(4, "id", static_cast<double>(request->m_ID), nullptr, "result", 0.0, result.c_str(),
                          "value", value, nullptr, "status", static_cast<double>(request->m_HttpStatus), nullptr);
    Delivered(request);
    return kDialogEventType;
}

int32_t LoginDialogASync(HTTP_REQ_CONTEXT* request, void*, int32_t* mapOut) {
    const std::string userName = DataText(request);
    std::string password;
    // The password begins after the name and one separator byte. For "bob" and "xy" the buffer has
    // 7 bytes and the data length is 3, so it starts at offset 4 with 3 bytes left, terminator
    // included. A cancelled login has a 1-byte buffer, fails the test and leaves the password
    // empty.
    if (request->m_pBuffer != nullptr && request->m_DataLength >= 0 &&
        request->m_DataLength + 1 < request->m_BufferSize) {
        const char* after = reinterpret_cast<const char*>(request->m_pBuffer) + request->m_DataLength + 1;
        password.assign(after, strnlen(after, static_cast<size_t>(request->m_BufferSize - request->m_DataLength - 1)));
    }
    *mapOut = CreateDsMap(4, "id", static_cast<double>(request->m_ID), nullptr, "username", 0.0, userName.c_str(),
                          "password", 0.0, password.c_str(), "status", static_cast<double>(request->m_HttpStatus),
                          nullptr);
    Delivered(request);
    return kDialogEventType;
}

// A message has no text to report, so the stored "OK" isn't put in the map.
int32_t MessageDialogASync(HTTP_REQ_CONTEXT* request, void*, int32_t* mapOut) {
    *mapOut = CreateDsMap(2, "id", static_cast<double>(request->m_ID), nullptr, "status",
                          static_cast<double>(request->m_HttpStatus), nullptr);
    Delivered(request);
    return kDialogEventType;
}

// Frees the text a request was finished with when there is no request to own it.
void FreeText(char* text) { MemoryManager::Free(text); }

}  // namespace

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(PFN_HttpProcess process, const char* text1, const char* text2,
                                       const char* text3, int32_t kind)
    : HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, nullptr, false) {
    // The texts are copied because the dialog may be shown long after the caller's strings are
    // gone.
    m_pText1 = CopyText(text1);
    m_pText2 = CopyText(text2);
    m_pText3 = CopyText(text3);
    m_kind = kind;
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
    // A request destroyed while queued (the end of a run) leaves the queue.
    Unqueue(this);
    // The comparison is needed: when a delivered request is destroyed, the id may already belong
    // to the next dialog.
    if (g_idDialog == m_ID) g_idDialog = -1;
    MemoryManager::Free(m_pText1);
    MemoryManager::Free(m_pText2);
    MemoryManager::Free(m_pText3);
}

int32_t DIALOG_REQ_CONTEXT::AddInputDialog(const char* caption, const char* prompt, const char* defaultText) {
    return Enqueue(new DIALOG_REQ_CONTEXT(InputDialogASync, caption, prompt, defaultText, DIALOG_INPUT));
}
int32_t DIALOG_REQ_CONTEXT::AddQuestionDialog(const char* caption, const char* question) {
    return Enqueue(new DIALOG_REQ_CONTEXT(InputDialogASync, caption, question, nullptr, DIALOG_QUESTION));
}
int32_t DIALOG_REQ_CONTEXT::AddMessageDialog(const char* caption, const char* message) {
    return Enqueue(new DIALOG_REQ_CONTEXT(MessageDialogASync, caption, message, nullptr, DIALOG_MESSAGE));
}
// The two text slots that hold caption and message in other kinds carry the suggested user name
// and password here.
int32_t DIALOG_REQ_CONTEXT::AddLoginDialog(const char* userName, const char* password) {
    return Enqueue(new DIALOG_REQ_CONTEXT(LoginDialogASync, userName, password, nullptr, DIALOG_LOGIN));
}

// A dialog already on show isn't handed to the new responder; the change counts from the next one
// shown.
DialogResponder* SetDialogResponder(DialogResponder* responder) {
    DialogResponder* previous = g_pResponder;
    g_pResponder = responder;
    return previous;
}

// Call this only when the oldest request has not been shown yet, since an answered but undelivered
// one is still at the tail. Without a responder the call takes HttpMutex through the answer.
void ShowNextDialog() {
    if (g_pFirstDialog == nullptr) return;
    DIALOG_REQ_CONTEXT* oldest = g_pFirstDialog;
    while (oldest->m_pNextDialog != nullptr) oldest = oldest->m_pNextDialog;
    ShowRequest(oldest);
}

namespace InputQuery {

int32_t InputAsync(const char* caption, const char* prompt, const char* defaultText) {
    // Full screen is left before queuing, because with an empty queue the next call already shows
    // the dialog.
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddInputDialog(caption, prompt, defaultText);
}
int32_t QuestionAsync(const char* caption, const char* question) {
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddQuestionDialog(caption, question);
}
int32_t ShowMessageASync(const char* caption, const char* message) {
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddMessageDialog(caption, message);
}
int32_t LoginASync(const char* userName, const char* password) {
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddLoginDialog(userName, password);
}

// Takes ownership of text, which must come from MemoryManager: it becomes the request's buffer, or
// is freed when the request no longer exists. A null text is stored as a null buffer, which
// DataText reads as empty.
void SetResult(int32_t id, int32_t status, char* text) {
    MutexGuard lock(HttpMutex());
    HTTP_REQ_CONTEXT* request = FindRequest(id);
    if (request == nullptr) {
        FreeText(text);
        return;
    }
    MemoryManager::Free(request->m_pBuffer);
    const int32_t size = text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 1;
    request->m_pBuffer = reinterpret_cast<uint8_t*>(text);
    request->m_DataLength = size;
    request->m_BufferSize = size;
    request->m_HttpStatus = status;
    // Set last and under the lock, so whoever holds the mutex and sees the request complete also
    // sees its buffer and status.
    request->m_Status = HTTP_STATUS_COMPLETE;
}

// Takes ownership of text as SetResult does. The text is name, one separator byte and password,
// and userNameLength is the separator's position.
void SetUserNamePassword(int32_t id, int32_t userNameLength, char* text) {
    MutexGuard lock(HttpMutex());
    HTTP_REQ_CONTEXT* request = FindRequest(id);
    if (request == nullptr) {
        FreeText(text);
        return;
    }
    MemoryManager::Free(request->m_pBuffer);
    const int32_t size = text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 1;
    // The user name's length can never reach past the joined text.
    if (userNameLength < 0 || userNameLength >= size) userNameLength = 0;
    request->m_pBuffer = reinterpret_cast<uint8_t*>(text);
    request->m_BufferSize = size;
    request->m_DataLength = userNameLength;
    request->m_HttpStatus = userNameLength;
    // The separator becomes a terminator, splitting the buffer into two strings: "bob#xy" with
    // length 3 turns into "bob" and "xy", with status 4. Length 0 leaves the text alone and the
    // status at 0. A null text always has length 0 by now, so it is never written through.
    if (userNameLength != 0) {
        text[userNameLength] = '\0';
        request->m_HttpStatus = userNameLength + 1;
    }
    request->m_Status = HTTP_STATUS_COMPLETE;
}

}  // namespace InputQuery

void Dialog_InputOK(const char* text) {
    if (g_idDialog < 0) return;
    const int32_t id = g_idDialog;
    // Cleared before the result is stored, so the dialog counts as answered from here on.
    g_idDialog = -1;
    InputQuery::SetResult(id, 1, CopyText(text != nullptr ? text : ""));
}

void Dialog_QuestionAnswer(bool yes) {
    if (g_idDialog < 0) return;
    const int32_t id = g_idDialog;
    g_idDialog = -1;
    // The answer is given twice, as the status and as the text that InputDialogASync turns into a
    // number.
    InputQuery::SetResult(id, yes ? 1 : 0, CopyText(yes ? "1" : "0"));
}

void Dialog_LoginOK(const char* userName, const char* password) {
    if (g_idDialog < 0) return;
    if (userName == nullptr) userName = "";
    if (password == nullptr) password = "";
    const size_t nameLength = std::strlen(userName);
    const size_t passwordLength = std::strlen(password);
    // The two extra bytes are the separator and the terminator, which the last copy brings along
    // from the password. The split goes by length, so a name that contains '#' stays whole.
    char* joined = static_cast<char*>(MemoryManager::Alloc(nameLength + passwordLength + 2, __FILE__, __LINE__, false));
    std::memcpy(joined, userName, nameLength);
    joined[nameLength] = '#';
    std::memcpy(joined + nameLength + 1, password, passwordLength + 1);
    const int32_t id = g_idDialog;
    g_idDialog = -1;
    InputQuery::SetUserNamePassword(id, static_cast<int32_t>(nameLength), joined);
}

void Dialog_LoginCancel() {
    if (g_idDialog < 0) return;
    const int32_t id = g_idDialog;
    g_idDialog = -1;
    // Gives an empty name, an empty password and status 0.
    InputQuery::SetUserNamePassword(id, 0, CopyText(""));
}

// Whichever button was pressed, the message finishes with status 0.
void Dialog_AlertButton(int32_t /*index*/) {
    if (g_idDialog < 0) return;
    const int32_t id = g_idDialog;
    g_idDialog = -1;
    InputQuery::SetResult(id, 0, CopyText("OK"));
}

void Dialogs_Reset() {
    // The requests are only unlinked as a whole, not destroyed; one destroyed later finds nothing
    // to remove. With the responder gone too, later dialogs take their default answers.
    g_pFirstDialog = nullptr;
    g_idDialog = -1;
    g_pResponder = nullptr;
}
