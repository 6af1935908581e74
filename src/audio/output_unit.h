// The platform's output unit, as the output device sees it: find a component,
// create an instance, initialise, read and set the stream format, start, stop,
// uninitialise and dispose, each answering an int status (0 success). Three
// backends: SDL2 audio, an offline unit whose render callback the caller drives
// by hand, and none (no component is found, so the device falls back to the
// silent device).
#pragma once

#include <cstdint>

struct OutputStreamFormat {
    double sampleRate = 0;
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};
constexpr uint32_t kOutputFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kOutputFormatFlagsFloatPacked = 9;

struct OutputTimeStamp {
    double sampleTime = 0;
    uint64_t hostTime = 0;
};
struct OutputBuffer {
    uint32_t channels = 0;
    uint32_t byteSize = 0;
    void* data = nullptr;
};
struct OutputBufferList {
    uint32_t count = 0;
    OutputBuffer buffers[1];
};
using OutputRenderCallback = int (*)(void* reference, uint32_t* actionFlags, const OutputTimeStamp* timeStamp,
                                     uint32_t bus, uint32_t frames, OutputBufferList* buffers);

class OutputUnit;
struct OutputComponent {
    const char* name;
    int (*instanceNew)(OutputUnit** out);
};

class OutputUnit {
public:
    virtual ~OutputUnit() = default;
    virtual int SetRenderCallback(OutputRenderCallback callback, void* reference) = 0;
    virtual int Initialize() = 0;
    virtual int GetStreamFormat(OutputStreamFormat* format) = 0;
    virtual int SetStreamFormat(const OutputStreamFormat& format) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Uninitialize() = 0;
};

enum class OutputBackend { SDL, Offline, None };
// Picks the backend later devices open (SDL2 unless chosen otherwise).
void OutputUnit_SelectBackend(OutputBackend backend);
OutputBackend OutputUnit_GetBackend();

// The component of the selected backend, or null when none can be used.
const OutputComponent* OutputComponentFindNext();
int OutputComponentInstanceNew(const OutputComponent* component, OutputUnit** out);
int OutputComponentInstanceDispose(OutputUnit* unit);

// The offline backend: the channel count and rate its stream reports, and the
// driving of its render callback by hand.
void OfflineOutput_Configure(uint32_t channels, double sampleRate);
// Asks the running offline unit for frames interleaved float frames into out
// (channels of its stream each). Answers false when no offline unit is started.
bool OfflineOutput_Render(float* out, uint32_t frames);
// The offline device changes as a platform's would: later units report the new
// channels and rate, and the engine is told its output device changed.
void OfflineOutput_DeviceChanged(uint32_t channels, double sampleRate);
// Makes the next offline unit's steps fail: 0 none, else the step (1 create,
// 2 set callback, 3 initialise, 4 get format, 5 set format, 6 start).
void OfflineOutput_FailAt(int step);
// The SDL2 backend's component (defined in sdl/).
const OutputComponent* SdlOutputComponent();
const OutputComponent* OfflineOutputComponent();
