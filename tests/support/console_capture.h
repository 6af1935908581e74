// The device log captured for tests: every line, from any thread, kept until
// cleared, and a guard that routes the log there for its lifetime.
#pragma once

#include "core/device_log.h"

#include <mutex>
#include <string>
#include <vector>

// Every console line, from any thread.
class ConsoleCapture {
public:
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }
    static void Hook(const char* line) {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().emplace_back(line != nullptr ? line : "");
    }
    // Lines that contain the text.
    static int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    static bool Has(const std::string& text) { return Count(text) > 0; }
    // The index of the first line containing the text, or -1.
    static int IndexOf(const std::string& text) {
        std::vector<std::string> lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    static std::string All() {
        std::string all;
        for (const std::string& line : Lines()) all += line + "\n";
        return all;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Store() {
        static std::vector<std::string> lines;
        return lines;
    }
};

// Routes the device log into ConsoleCapture, emptied first, while it lives.
class ConsoleCaptureScope {
public:
    ConsoleCaptureScope() {
        ConsoleCapture::Clear();
        m_previous = SetDeviceLogHook(ConsoleCapture::Hook);
    }
    ~ConsoleCaptureScope() { SetDeviceLogHook(m_previous); }
    ConsoleCaptureScope(const ConsoleCaptureScope&) = delete;
    ConsoleCaptureScope& operator=(const ConsoleCaptureScope&) = delete;

private:
    DeviceLogHook m_previous = nullptr;
};
