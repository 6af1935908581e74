// The SDL2 output unit: a 32-bit float device opened with the channel count and
// rate SDL offers, reopened with the count the engine settles on when the two
// differ. SDL calls the render callback on its audio thread. Headless runs use
// SDL's "dummy" driver. While a unit is open, an output device that is added or
// that disappears (the open one lost) is a device change for the engine.
#include "audio/output_unit.h"

#include "audio/engine_links.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>

namespace {

class SdlUnit final : public OutputUnit {
public:
    ~SdlUnit() override { Uninitialize(); }

    int SetRenderCallback(OutputRenderCallback callback, void* reference) override {
        m_callback = callback;
        m_reference = reference;
        return 0;
    }

    int Initialize() override {
        if (!m_subsystem) {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
            m_subsystem = true;
        }
        return Open(0, 48000, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    }

    int GetStreamFormat(OutputStreamFormat* format) override {
        if (m_device == 0) return -1;
        *format = OutputStreamFormat{};
        format->sampleRate = m_obtained.freq;
        format->channelsPerFrame = m_obtained.channels;
        return 0;
    }

    int SetStreamFormat(const OutputStreamFormat& format) override {
        if (m_device == 0) return -1;
        if (format.channelsPerFrame != m_obtained.channels) {
            const int rate = m_obtained.freq;
            Close();
            // SDL converts from the count we render to what the hardware has; the
            // rate stays the one the engine was told.
            if (int s = Open(static_cast<uint8_t>(format.channelsPerFrame), rate, 0)) return s;
        }
        m_bytesPerFrame = format.bytesPerFrame;
        return 0;
    }

    int Start() override {
        if (m_device == 0) return -1;
        SDL_PauseAudioDevice(m_device, 0);
        return 0;
    }

    int Stop() override {
        // Pausing waits for a running callback to finish.
        if (m_device == 0) return -1;
        SDL_PauseAudioDevice(m_device, 1);
        return 0;
    }

    int Uninitialize() override {
        Close();
        if (m_subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            m_subsystem = false;
        }
        return 0;
    }

private:
    int Open(uint8_t channels, int rate, int allowedChanges) {
        SDL_AudioSpec want;
        std::memset(&want, 0, sizeof want);
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = channels != 0 ? channels : 2;
        want.samples = 1024;
        want.callback = &SdlUnit::Callback;
        want.userdata = this;
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &m_obtained, allowedChanges);
        if (m_device == 0) return -1;
        if (m_obtained.format != AUDIO_F32SYS) {
            Close();
            return -1;
        }
        m_watchedDevice.store(m_device);
        SDL_AddEventWatch(&SdlUnit::DeviceEvents, this);
        return 0;
    }

    void Close() {
        if (m_device != 0) {
            SDL_DelEventWatch(&SdlUnit::DeviceEvents, this);
            m_watchedDevice.store(0);
            SDL_CloseAudioDevice(m_device);
            m_device = 0;
        }
    }

    // Called on whichever thread posts the event (SDL's audio thread for a lost
    // device): it only marks the change; the engine's tick reopens the device.
    static int DeviceEvents(void* userdata, SDL_Event* event) {
        const auto* unit = static_cast<const SdlUnit*>(userdata);
        if (event->type == SDL_AUDIODEVICEADDED && event->adevice.iscapture == 0) DeviceListener::DeviceChanged();
        if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
            event->adevice.which == unit->m_watchedDevice.load())
            DeviceListener::DeviceChanged();
        return 1;
    }

    static void Callback(void* userdata, Uint8* stream, int length) {
        auto* unit = static_cast<SdlUnit*>(userdata);
        std::memset(stream, 0, static_cast<size_t>(length));
        const uint32_t bytesPerFrame = unit->m_bytesPerFrame != 0 ? unit->m_bytesPerFrame : 8;
        if (unit->m_callback == nullptr || length <= 0) return;
        OutputBufferList list;
        list.count = 1;
        list.buffers[0].channels = unit->m_obtained.channels;
        list.buffers[0].byteSize = static_cast<uint32_t>(length);
        list.buffers[0].data = stream;
        uint32_t flags = 0;
        OutputTimeStamp stamp{};
        unit->m_callback(unit->m_reference, &flags, &stamp, 0, static_cast<uint32_t>(length) / bytesPerFrame, &list);
    }

    OutputRenderCallback m_callback = nullptr;
    void* m_reference = nullptr;
    SDL_AudioDeviceID m_device = 0;
    std::atomic<SDL_AudioDeviceID> m_watchedDevice{0};
    SDL_AudioSpec m_obtained{};
    uint32_t m_bytesPerFrame = 0;
    bool m_subsystem = false;
};

int NewSdl(OutputUnit** out) {
    *out = new SdlUnit();
    return 0;
}

const OutputComponent kSdl = {"sdl2", NewSdl};

}  // namespace

const OutputComponent* SdlOutputComponent() { return &kSdl; }
