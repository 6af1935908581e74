// The offline output unit: no device and no thread. Its stream reports the
// configured channels and rate, and OfflineOutput_Render calls the render
// callback on the caller's thread, so tests and tools get exact, repeatable
// blocks.
#include "audio/output_unit.h"

#include "audio/engine_links.h"

#include <mutex>

namespace {

// Guards g_running and the configured stream. Where both locks are needed, g_renderLock is taken
// first; the opposite order could deadlock.
std::mutex g_offlineLock;
// Held across a render, so a unit is never stopped or destroyed while another
// thread renders through it (a device change while a test's render thread runs).
std::mutex g_renderLock;
uint32_t g_channels = 2;
double g_rate = 48000.0;
int g_failAt = 0;
class OfflineUnit;
OfflineUnit* g_running = nullptr;

// The chosen step stays armed until OfflineOutput_FailAt changes it: with 5 set, each
// SetStreamFormat answers -1 while the other steps succeed.
int Fails(int step) { return g_failAt == step ? -1 : 0; }

class OfflineUnit final : public OutputUnit {
public:
    ~OfflineUnit() override {
        std::lock_guard<std::mutex> render(g_renderLock);
        std::lock_guard<std::mutex> guard(g_offlineLock);
        // Disposing of a unit that is not the running one leaves the running one in place.
        if (g_running == this) g_running = nullptr;
    }
    int SetRenderCallback(OutputRenderCallback callback, void* reference) override {
        if (int s = Fails(2)) return s;
        m_callback = callback;
        m_reference = reference;
        return 0;
    }
    int Initialize() override { return Fails(3); }
    int GetStreamFormat(OutputStreamFormat* format) override {
        if (int s = Fails(4)) return s;
        std::lock_guard<std::mutex> guard(g_offlineLock);
        *format = OutputStreamFormat{};
        format->sampleRate = g_rate;
        format->channelsPerFrame = g_channels;
        return 0;
    }
    int SetStreamFormat(const OutputStreamFormat& format) override {
        if (int s = Fails(5)) return s;
        m_format = format;
        return 0;
    }
    int Start() override {
        if (int s = Fails(6)) return s;
        std::lock_guard<std::mutex> guard(g_offlineLock);
        // The unit started last is the one rendered; it replaces an earlier one without calling
        // its Stop.
        g_running = this;
        return 0;
    }
    int Stop() override {
        std::lock_guard<std::mutex> render(g_renderLock);
        std::lock_guard<std::mutex> guard(g_offlineLock);
        if (g_running == this) g_running = nullptr;
        return 0;
    }
    int Uninitialize() override { return 0; }

    // Runs with g_renderLock held by OfflineOutput_Render, so m_renderedFrames needs no lock of
    // its own.
    bool Render(float* out, uint32_t frames) {
        if (m_callback == nullptr) return false;
        OutputBufferList list;
        list.count = 1;
        list.buffers[0].channels = m_format.channelsPerFrame;
        // Depends on SetStreamFormat having run: at 8 bytes a frame, 512 frames give 4096 bytes,
        // while the default format gives 0.
        list.buffers[0].byteSize = frames * m_format.bytesPerFrame;
        list.buffers[0].data = out;
        uint32_t flags = 0;
        // The sample time is the count of frames rendered before this block: blocks of 512 are
        // stamped 0, 512, 1024.
        OutputTimeStamp stamp{static_cast<double>(m_renderedFrames), 0};
        m_callback(m_reference, &flags, &stamp, 0, frames, &list);
        m_renderedFrames += frames;
        return true;
    }

private:
    OutputRenderCallback m_callback = nullptr;
    void* m_reference = nullptr;
    OutputStreamFormat m_format{};
    uint64_t m_renderedFrames = 0;
};

int NewOffline(OutputUnit** out) {
    if (int s = Fails(1)) return s;
    *out = new OfflineUnit();
    return 0;
}

const OutputComponent kOffline = {"offline", NewOffline};

}  // namespace

const OutputComponent* OfflineOutputComponent() { return &kOffline; }

void OfflineOutput_Configure(uint32_t channels, double sampleRate) {
    std::lock_guard<std::mutex> guard(g_offlineLock);
    g_channels = channels;
    g_rate = sampleRate;
}

void OfflineOutput_DeviceChanged(uint32_t channels, double sampleRate) {
    // The new stream is stored before the change is flagged, so whoever reacts to the flag by
    // opening a unit reads the new values.
    OfflineOutput_Configure(channels, sampleRate);
    DeviceListener::DeviceChanged();
}

void OfflineOutput_FailAt(int step) {
    std::lock_guard<std::mutex> guard(g_offlineLock);
    g_failAt = step;
}

bool OfflineOutput_Render(float* out, uint32_t frames) {
    std::lock_guard<std::mutex> render(g_renderLock);
    OfflineUnit* unit;
    {
        std::lock_guard<std::mutex> guard(g_offlineLock);
        unit = g_running;
    }
    // Only g_renderLock is still held here, so the callback may reach code that takes
    // g_offlineLock, but stopping or disposing of the unit from inside it would lock g_renderLock
    // twice.
    return unit != nullptr && unit->Render(out, frames);
}
