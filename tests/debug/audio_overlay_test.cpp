// The audio debug mode switches the debug overlay's flags; the overlay's Audio
// window switches the engine's debug capture on and plots one line per channel.
#include "audio/audio.h"
#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"
#include "core/console.h"
#include "debug/audio_overlay.h"
#include "debug/debug_server.h"
#include "debug/overlay_frame.h"
#include "debug/overlay_windows.h"
#include "platform/platform_variables.h"
#include "graphics/device.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// These tests drive the audio engine through an offline output, so a mix block completes only when
// a test renders one. The fixture swaps the console and the warning hook for its own around each
// test. One test sets the debug mode and reads the overlay flags; the other sets the flags, draws
// frames and reads what the window recorded.
std::vector<std::string> g_lines;

class KeepConsole : public TConsole {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list args;
        va_start(args, format);
        // Text longer than 511 characters is cut to fit the buffer.
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        g_lines.emplace_back(text);
    }
};

void Quiet(const char*) {}

class AudioOverlay : public ::testing::Test {
public:
    void SetUp() override {
        g_lines.clear();
        m_console = rel_csol;
        rel_csol = &m_keep;
        m_warning = g_pfnAudioWarning;
        g_pfnAudioWarning = Quiet;
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        g_AudioDecodingThreadMode = 0;
        GraphicsPerf::ms_DisplayFlags = 0;
        AudioOverlay_Reset();
    }
    void TearDown() override {
        Audio_Quit();
        Audio_FacadeReset();
        GraphicsPerf::ms_DisplayFlags = 0;
        g_AudioDecodingThreadMode = 1;
        OutputUnit_SelectBackend(OutputBackend::SDL);
        g_pfnAudioWarning = m_warning;
        // m_keep dies with the fixture, so the global must point back to the saved console before
        // then.
        rel_csol = m_console;
    }
    KeepConsole m_keep;
    TConsole* m_console = nullptr;
    void (*m_warning)(const char*) = nullptr;
};

TEST_F(AudioOverlay, TheDebugModeReplacesTheOverlayFlags) {
    Audio_Init();
    // Starting from 0x2 tells replacing from merging: OR-ing the bits in would give 0x40000012,
    // and restoring on switch-off would give 0x2, not 0.
    GraphicsPerf::ms_DisplayFlags = 0x2;
    Audio_EngineSetDebugMode(true);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0x40000010u);
    EXPECT_TRUE(Engine::GetDebugMode());
    Audio_EngineSetDebugMode(false);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0u);
    EXPECT_FALSE(Engine::GetDebugMode());
}

TEST_F(AudioOverlay, TheWindowTurnsTheCaptureOnAndPlotsEachChannel) {
    Audio_Init();
    ASSERT_FALSE(Engine::GetDebugMode());
    const int32_t w = g_DeviceWidth, h = g_DeviceHeight;
    g_DeviceWidth = 640;
    g_DeviceHeight = 480;
    GraphicsPerf::ms_DisplayFlags = 0x40000010u;
    AudioOverlay_Reset();
    // Two channels of 512 samples, 1024 floats, to match the stereo output set in SetUp.
    std::vector<float> block(2 * 512);
    for (int frame = 0; frame < 3; ++frame) {
        // The mixer completes a block between frames.
        OfflineOutput_Render(block.data(), 512);
        GraphicsPerf::BeginFrame();
        GraphicsPerf::EndFrame();
    }
    // Restored before the checks, because a failing ASSERT_NE leaves the test at once.
    g_DeviceWidth = w;
    g_DeviceHeight = h;
    EXPECT_TRUE(Engine::GetDebugMode()) << "the window switches the capture on";
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0x40000010u) << "without touching the overlay's flags";
    ASSERT_NE(g_pAudio, nullptr);
    EXPECT_EQ(g_pAudio->lastLines, (std::vector<std::string>{"ch0", "ch1"})) << "a stereo mix";
    int listed = 0;
    // Nothing is rendered after the last frame, so the states counted here are those the window
    // saw.
    for (const ZZAL_SourceDebugInfo& s : Audio_EngineGetDebugInfo()) listed += s.state >= 1 && s.state <= 5 ? 1 : 0;
    EXPECT_EQ(g_pAudio->lastRows, listed) << "sources of state 0 are not listed";
    // The window turned the capture on, so the test turns it off itself.
    Audio_EngineSetDebugMode(false);
}

}  // namespace
