/*
 * Keeps one shared EGL context for runs without a window, installing its GL functions as the
 * device's backend on opening and withdrawing them on closing.
 */
#include "runner/headless_graphics.h"

#include "core/console.h"
#include "graphics/device.h"
#include "graphics/egl/egl_context.h"

namespace {

EGLHeadlessContext s_context;
bool s_open = false;

}  // namespace

bool g_HeadlessGraphics = true;

bool HeadlessGraphics_Open(int32_t width, int32_t height) {
    // A second call keeps the existing context and ignores the new size.
    if (s_open) return true;
    // The size is the game's and the game file is not trusted.
    width = width < 1 ? 1 : width > kHeadlessMaxSide ? kHeadlessMaxSide : width;
    height = height < 1 ? 1 : height > kHeadlessMaxSide ? kHeadlessMaxSide : height;
    if (!s_context.Create(width, height)) {
        rel_csol->Output("Headless graphics unavailable (%s): drawing is off\n", s_context.Error().c_str());
        return false;
    }
    Graphics_InstallBackend(&EGL_GLApi(), width, height);
    s_open = true;
    return true;
}

void HeadlessGraphics_Close() {
    if (!s_open) return;
    // The backend goes first, so the device does not hold functions of a destroyed context.
    Graphics_InstallBackend(nullptr, 0, 0);
    s_context.Destroy();
    s_open = false;
}

bool HeadlessGraphics_IsOpen() { return s_open; }
