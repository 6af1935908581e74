// The game window.
#pragma once

// Leaves full-screen mode before a dialog is shown. The game always fills the
// screen on this platform, so there is nothing to leave.
void ExitFullScreen();
