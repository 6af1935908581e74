#include "debug/audio_overlay.h"

#include "audio/audio_facade.h"
#include "core/console.h"
#include "debug/debug_server.h"
#include "graphics/device.h"

namespace {

bool g_reportedMissingDraw = false;

void SetOverlayFlags(uint32_t flags) { GraphicsPerf::ms_DisplayFlags = flags; }

void EndFrame() {
    if ((GraphicsPerf::ms_DisplayFlags & kAudioOverlayBit) != 0) AudioOverlay_Frame();
    else g_reportedMissingDraw = false;
}

const struct Installer {
    Installer() {
        g_pfnAudioSetOverlayFlags = SetOverlayFlags;
        // The overlay frame, once it exists, takes this slot over and calls the view itself.
        if (g_GraphicsPerfHooks.endFrame == nullptr) g_GraphicsPerfHooks.endFrame = EndFrame;
    }
} g_installer;

}  // namespace

int32_t AudioOverlay_Frame() {
    // The flags can be on while audio is off or not running ("-audiodebug"):
    // the view then has nothing to read.
    std::vector<ZZAL_SourceDebugInfo> sources;
    if (!g_fNoAudio && g_AudioInitState == 1) {
        sources = Audio_EngineGetDebugInfo();
        // The signal exists only while the engine's debug mode is on.
        if (Engine::GetDebugMode()) {
            Audio_EngineAcquireDebugSignal();
            Audio_EngineReleaseDebugSignal();
        }
    }
    if (!g_reportedMissingDraw) {
        rel_csol->Output("Audio debug view: not drawn, the debug overlay frame is not built yet\n");
        g_reportedMissingDraw = true;
    }
    return static_cast<int32_t>(sources.size());
}

void AudioOverlay_Reset() { g_reportedMissingDraw = false; }
