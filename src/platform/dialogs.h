// Modal message dialogs.
#pragma once

// Writes "Velqor: <text>" to the debug console and shows the text in a modal
// message dialog, returning when it is dismissed. Without a dialog backend (a
// headless run) only the console line is written.
void ShowMessage(const char* text);

// The routine that shows a modal message dialog; the windowed shell installs it.
// Null shows nothing. Returns the previous backend.
using MessageDialogBackend = void (*)(const char* text);
MessageDialogBackend SetMessageDialogBackend(MessageDialogBackend backend);
