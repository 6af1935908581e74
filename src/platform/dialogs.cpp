/*
 * Passes message text to whichever backend is installed and keeps the title that message boxes
 * use. Lower layers enter through a function pointer that is filled in during static
 * initialisation.
 */
#include "platform/dialogs.h"

#include "core/console.h"

#include <string>

namespace {
MessageDialogBackend g_messageDialogBackend = nullptr;
std::string g_messageBoxCaption;
}

void ShowMessage(const char* text) {
    // Replaced before the console call, because formatting a null pointer with %s is undefined.
    if (text == nullptr) text = "";
    dbg_csol->Output("Velqor: %s\n", text);
    showMessageSync(text);
}

int showMessageSync(const char* text) {
    if (g_messageDialogBackend != nullptr) g_messageDialogBackend(text != nullptr ? text : "");
    return 0;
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

void SetMessageBoxCaption(const char* caption) { g_messageBoxCaption = caption != nullptr ? caption : ""; }
const char* MessageBoxCaption() { return g_messageBoxCaption.c_str(); }
