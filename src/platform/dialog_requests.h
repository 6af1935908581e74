// Asynchronous dialogs: text input, yes/no question, user name and password, and
// a plain message. Each request is an asynchronous record queued here and shown
// one at a time by the installed responder; the user's answer finishes the
// record, and the asynchronous-event pass turns it into a dialog event (63) with
// its ds_map. Only then is the next queued dialog shown.
#pragma once

#include "io/async_events.h"

#include <cstdint>

enum DialogKind : int32_t {
    DIALOG_INPUT = 0,
    DIALOG_QUESTION = 1,
    DIALOG_MESSAGE = 2,
    DIALOG_LOGIN = 3,
};

// The event type the dialogs' answers arrive as.
constexpr int32_t kDialogEventType = 63;

class DIALOG_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Copies the texts (null stays null) and queues the request; the first
    // request of an empty queue is shown at once.
    static int32_t AddInputDialog(const char* caption, const char* prompt, const char* defaultText);
    static int32_t AddQuestionDialog(const char* caption, const char* question);
    static int32_t AddMessageDialog(const char* caption, const char* message);
    static int32_t AddLoginDialog(const char* userName, const char* password);

    DIALOG_REQ_CONTEXT(PFN_HttpProcess process, const char* text1, const char* text2, const char* text3,
                       int32_t kind);
    ~DIALOG_REQ_CONTEXT() override;

    char* m_pText1 = nullptr;
    char* m_pText2 = nullptr;
    char* m_pText3 = nullptr;
    int32_t m_kind = DIALOG_INPUT;
    DIALOG_REQ_CONTEXT* m_pNextDialog = nullptr;
};

// The dialog queue, newest first: the oldest request is the one on screen.
extern DIALOG_REQ_CONTEXT* g_pFirstDialog;
// The id of the dialog on screen; -1 when none.
extern int32_t g_idDialog;

// Shows dialogs and reports the user's answers through the Dialog_* answer
// functions below. Each Show call puts one dialog on screen; the caller has set
// g_idDialog to its id.
class DialogResponder {
public:
    virtual ~DialogResponder() = default;
    // The caption is not shown.
    virtual void ShowInput(int32_t id, const char* prompt, const char* defaultText) = 0;
    virtual void ShowQuestion(int32_t id, const char* caption, const char* question) = 0;
    // The password field is a masked entry; its default text is never shown.
    virtual void ShowLogin(int32_t id, const char* userName, const char* password) = 0;
    virtual void ShowAlert(int32_t id, const char* caption, const char* message) = 0;
};

// Installs the responder (null: the headless one, which answers every dialog at
// once with its defaults). Returns the previous one (null for the headless one).
DialogResponder* SetDialogResponder(DialogResponder* responder);

namespace InputQuery {
// Each returns the new request's id at once.
int32_t InputAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t QuestionAsync(const char* caption, const char* question);
int32_t ShowMessageASync(const char* caption, const char* message);
int32_t LoginASync(const char* userName, const char* password);
// Finish a request: the text (from the memory manager) becomes its data.
void SetResult(int32_t id, int32_t status, char* text);
void SetUserNamePassword(int32_t id, int32_t userNameLength, char* text);
}  // namespace InputQuery

// Shows the oldest queued request, when there is one.
void ShowNextDialog();

// The user's answers to the dialog on screen (main thread).
void Dialog_InputOK(const char* text);
void Dialog_QuestionAnswer(bool yes);
void Dialog_LoginOK(const char* userName, const char* password);
void Dialog_LoginCancel();
// A button of the alert of an asynchronous message.
void Dialog_AlertButton(int32_t index);

// Forgets the queue and the responder (end of a run, tests). The queued
// records stay on the asynchronous list, which owns them.
void Dialogs_Reset();
