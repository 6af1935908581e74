// Modal message dialogs.
#pragma once

// Writes "Velqor: <text>" to the debug console and shows the text in a modal
// message dialog, returning when it is dismissed. Without a dialog backend (a
// headless run) only the console line is written.
void ShowMessage(const char* text);

// Shows the modal message dialog and returns the index of the pressed button
// (0: its one "OK" button). The box answers only its own caller: an
// asynchronous dialog on screen at the same time is left waiting.
int showMessageSync(const char* text);

// The routine that shows a modal message dialog; the windowed shell installs it.
// Null shows nothing. Returns the previous backend.
using MessageDialogBackend = void (*)(const char* text);
MessageDialogBackend SetMessageDialogBackend(MessageDialogBackend backend);

// A backend over SDL's message box, for the windowed shell to install.
void ShowMessageBoxSDL(const char* text);
// The title of the message boxes (the window caption); empty until set.
void SetMessageBoxCaption(const char* caption);
const char* MessageBoxCaption();
