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

MessageDialogBackend SetMessageDialogBackend(MessageDialogBackend backend) {
    MessageDialogBackend previous = g_messageDialogBackend;
    g_messageDialogBackend = backend;
    return previous;
}
