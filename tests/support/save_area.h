// A fixture with a bundle and a save area of its own under a fresh temporary
// folder, the console and the raised script errors captured. The process's
// area settings are put back afterwards.
#pragma once

#include "console_capture.h"
#include "core/device_log.h"
#include "core/error.h"
#include "io/file_dirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Gives each test private bundle and save folders by pointing two environment variables at a new
// temporary root. SetUp records the old values before changing them, then installs the log hook
// and the error reporter; TearDown puts all of these back and deletes the root. Tests place files
// with the Put methods, run code that uses the areas, and check the results with the Get methods,
// Errors and FilesOutsideAreas. A derived fixture that overrides SetUp or TearDown must call
// these.
class SaveAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"VELQOR_BUNDLE", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(var);
            // "\x01" marks a variable that was not set, so TearDown can unset it instead of giving
            // it a value.
            m_saved.emplace_back(var, v != nullptr ? std::string(v) : std::string("\x01"));
        }
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char templ[] = "/tmp/vq_save_area_XXXXXX";
        m_root = mkdtemp(templ);
        mkdir((m_root + "/bundle").c_str(), 0755);
        mkdir((m_root + "/data").c_str(), 0755);
        // mkdir makes one level only, so the parent comes first; the path must agree with SaveDir.
        mkdir((m_root + "/data/Velqor").c_str(), 0700);
        setenv("VELQOR_BUNDLE", (m_root + "/bundle").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        // Comes after both variables change, so that no directory worked out from the old values
        // stays in use.
        File_ForgetCacheDir();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
        // The list is static and outlives each test, so errors of an earlier test would still be
        // in it.
        Errors().clear();
        // The lambda captures nothing and reaches the list through the static Errors; the text is
        // copied into a string.
        m_savedReporter = SetErrorReporter([](const char* message) { Errors().emplace_back(message); });
    }
    void TearDown() override {
        SetErrorReporter(m_savedReporter);
        SetDeviceLogHook(m_savedLog);
        for (const auto& [var, value] : m_saved) {
            if (value == "\x01")
                unsetenv(var.c_str());
            else
                setenv(var.c_str(), value.c_str(), 1);
        }
        File_ForgetCacheDir();
        std::filesystem::remove_all(m_root);
    }

    static std::vector<std::string>& Errors() {
        static std::vector<std::string> errors;
        return errors;
    }
    static std::string LastError() { return Errors().empty() ? std::string() : Errors().back(); }

    std::string SaveDir() const { return m_root + "/data/Velqor"; }
    std::string BundleDir() const { return m_root + "/bundle"; }
    std::string Root() const { return m_root; }

    static void Put(const std::string& path, const std::string& bytes) {
        // Makes missing parent folders, so a name such as "a/b.txt" works.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before Put returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void PutSave(const std::string& name, const std::string& bytes) const { Put(SaveDir() + "/" + name, bytes); }
    void PutBundle(const std::string& name, const std::string& bytes) const { Put(BundleDir() + "/" + name, bytes); }
    // The file's bytes, or "<none>".
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Tells a missing file from an empty one, which gives an empty string.
        if (!in) return "<none>";
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string GetSave(const std::string& name) const { return Get(SaveDir() + "/" + name); }
    // Every regular file under the root outside the save area and the bundle.
    std::vector<std::string> FilesOutsideAreas() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_root)) {
            if (!e.is_regular_file()) continue;
            const std::string p = e.path().string();
            // rfind at position 0 is a starts-with test. The added slash keeps a sibling such as
            // "bundle2" from counting as the bundle. The order of the result is unspecified.
            if (p.rfind(SaveDir() + "/", 0) != 0 && p.rfind(BundleDir() + "/", 0) != 0) out.push_back(p);
        }
        return out;
    }

private:
    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_saved;
    DeviceLogHook m_savedLog = nullptr;
    ErrorReporter m_savedReporter = nullptr;
};
