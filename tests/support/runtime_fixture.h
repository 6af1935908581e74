// A fixture that starts and stops the whole runtime in the test process on games
// written by the game file writer, with the console captured and the process
// exit turned into an exception the test can catch.
#pragma once

#include "console_capture.h"
#include "core/console.h"
#include "error_capture.h"
#include "game_writer.h"
#include "core/device_log.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "core/run_state.h"
#include "runner/headless_graphics.h"
#include "runner/startup.h"
#include "vm/error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Thrown in place of ending the process.
struct ProcessExit {
    int status;
};

[[noreturn]] inline void ThrowProcessExit(int status) { throw ProcessExit{status}; }

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = ThrowProcessExit;
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
        // The initialisation console's lines are part of what the tests read.
        init_csol = dbg_csol;
        char pattern[] = "/tmp/velqor_runner_XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        aborterror = false;
        Display_Error_Occurred = false;
        // Runs of the runner alone draw nothing: no GL context per game start.
        m_savedHeadlessGraphics = g_HeadlessGraphics;
        g_HeadlessGraphics = false;
    }

    void TearDown() override {
        if (m_started) Stop();
        g_HeadlessGraphics = m_savedHeadlessGraphics;
        init_csol = &g_dummyConsole;
        SetDeviceLogHook(m_savedLog);
        g_pfnProcessExit = m_savedExit;
        for (const std::string& f : m_files) std::remove(f.c_str());
        // The folder is the test's own: whatever the game or the test wrote there goes with it.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Writes the bytes to a file of the test's folder and returns its path.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_files.push_back(path);
        return path;
    }
    std::string WriteGame(const vqgame::Image& image, const std::string& name = "game.ios") {
        return WriteFile(name, image.bytes);
    }

    // Starts the runtime on the game, headless; true when the game started. A
    // request to end the process leaves its status in m_exitStatus.
    bool m_savedHeadlessGraphics = true;

    bool Start(const std::string& path, const std::string& extra = "") {
        SetCommandLine(("-game \"" + path + "\" -headless " + extra).c_str());
        m_started = true;
        m_exitStatus = -1;
        try {
            iPad_Startup();
        } catch (const ProcessExit& e) {
            m_exitStatus = e.status;
        }
        return g_GameStarted && m_exitStatus < 0;
    }

    // Takes the runtime down as the shell does after a run.
    void Stop() {
        try {
            iOSCleanUpForRestart();
        } catch (const ProcessExit&) {
        }
        g_FirstRun = false;
        m_started = false;
    }

    // Starts a game built by the writer.
    bool StartGame(const vqgame::GameWriter& writer, const std::string& extra = "") {
        return Start(WriteGame(writer.Build()), extra);
    }

    std::string m_dir;
    std::vector<std::string> m_files;
    bool m_started = false;
    int m_exitStatus = -1;
    void (*m_savedExit)(int) = nullptr;
    DeviceLogHook m_savedLog = nullptr;
};
