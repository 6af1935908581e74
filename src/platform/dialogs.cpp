#include "platform/dialogs.h"

#include "core/console.h"

namespace {
MessageDialogBackend g_messageDialogBackend = nullptr;
}

void ShowMessage(const char* text) {
    if (text == nullptr) text = "";
    dbg_csol->Output("Velqor: %s\n", text);
    if (g_messageDialogBackend != nullptr) g_messageDialogBackend(text);
}

namespace {
// Messages that lower layers show reach the dialog.
const bool kShowMessageInstalled = (g_pfnShowMessage = &ShowMessage, true);
}  // namespace

MessageDialogBackend SetMessageDialogBackend(MessageDialogBackend backend) {
    MessageDialogBackend previous = g_messageDialogBackend;
    g_messageDialogBackend = backend;
    return previous;
}
