/*
 * Window calls for this platform, where leaving full screen does nothing.
 */
#include "platform/window.h"

void ExitFullScreen() {}
