// Recording: the input side of the output-unit layer (SDL2 capture, or a fake
// input that replays PCM for tests), capture devices that bring what the input
// delivers down to 16000 Hz signed 16-bit mono into a ring, and the input slots
// the facade reads once a frame.
#pragma once

#include "audio/al_device.h"
#include "audio/zzal_common.h"

#include <cstdint>
#include <string>
#include <vector>

// A byte ring of fixed capacity; one byte always stays free. One writer (the
// input thread) and one reader (the main thread).
class ZZRingBuffer {
public:
    explicit ZZRingBuffer(uint64_t capacity);
    ~ZZRingBuffer();
    ZZRingBuffer(const ZZRingBuffer&) = delete;
    ZZRingBuffer& operator=(const ZZRingBuffer&) = delete;

    uint64_t LengthUsed();
    uint64_t LengthFree();
    uint64_t Write(const void* source, uint64_t bytes);
    uint64_t Read(void* destination, uint64_t bytes);

private:
    zzal::mutex m_lock;
    uint8_t* m_data = nullptr;
    uint64_t m_capacity = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

// The input unit: delivers signed 16-bit mono frames at the session rate to a
// callback on its own thread (SDL) or on the caller's (the fake input).
using InputCallbackFn = void (*)(void* context, const int16_t* samples, uint32_t frames);
class InputUnit {
public:
    virtual ~InputUnit() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
};
// Makes the input unit of the selected output backend (SDL capture for SDL, the
// fake input for the offline backend, none for None); null when none can be made.
InputUnit* InputUnit_Create(double sampleRate, InputCallbackFn callback, void* context);
// The rate that input is recorded at before conversion: the output device's rate,
// or the fake input's when it is configured.
double GetAudioSessionSampleRate();
// Whether the session lets input start (0) or refuses it (non-zero).
int UpgradeAudioSessionCategory();
void DowngradeAudioSessionCategory();

// The fake input: its rate, the PCM it replays, and whether the session refuses input.
void FakeInput_Configure(double sampleRate, const std::vector<int16_t>& pcm, bool refuseSession = false);
// Hands the next frames of the PCM (at most the rest) to every started fake
// input in callbacks of at most perCallback frames; answers the frames delivered.
uint32_t FakeInput_Deliver(uint32_t frames, uint32_t perCallback = 1024);

// A capture device of the core's device family: the input unit's frames are
// brought down to 16000 Hz mono and kept in a ring until read. The input slots
// reach it only through the core's capture functions (zzalcCapture*).
class ALCdevice_capture_coreaudio : public ALCdevice_struct {
public:
    explicit ALCdevice_capture_coreaudio(const char* name);
    ~ALCdevice_capture_coreaudio() override;

    // A new device for the name; made even when its input unit cannot be.
    static ALCdevice_capture_coreaudio* GetCaptureDevice(const char* name);
    // The capture device names: each ended by a zero byte, the list by an empty
    // name; null when the selected backend has no input side.
    static const char* GetDeviceString();

    bool InitInput();
    void Deinit();
    void startRecording() override;
    void stopRecording() override;
    void getRecordingData(void* destination, int32_t samples) override;
    int32_t getRecordingDataLen() override;
    bool isRecording() const override { return (m_state & 4) != 0; }
    // Converts n input frames to 16000 Hz and writes whole samples to the ring.
    void InputCallback(const int16_t* samples, uint32_t frames);

    static constexpr uint64_t kRingBytes = 32000;
    static constexpr uint32_t kConversionSamples = 1024;

private:
    std::string m_name;
    InputUnit* m_unit = nullptr;
    uint32_t m_state = 0;
    double m_rateRatio = 1.0;
    double m_sessionRate = 16000.0;
    int16_t* m_conversion = nullptr;
    ZZRingBuffer* m_ring = nullptr;
};

// Converts n frames at the ratio (session rate / 16000) into out (room for
// maxOut samples); answers the samples made.
uint32_t Capture_Convert(const int16_t* in, uint32_t n, double ratio, int16_t* out, uint32_t maxOut);

zzal_result_t ZZAL_InputEnumerateDevices(int32_t* outCount);
zzal_result_t ZZAL_InputGetSlotCount(int32_t* out);
zzal_result_t ZZAL_InputGetInfo(int32_t deviceIndex, const char** outName);
zzal_result_t ZZAL_InputStart(int32_t deviceIndex, int32_t* outSlot);
zzal_result_t ZZAL_InputStop(int32_t slot);
zzal_result_t ZZAL_InputPause();
zzal_result_t ZZAL_InputResume();
zzal_result_t ZZAL_InputGetDataSize(int32_t slot, int32_t* outBytes);
zzal_result_t ZZAL_InputGetData(int32_t slot, void* destination, int32_t bytes);
// The ids of the open input slots, in ascending order.
std::vector<int32_t> ZZAL_InputGetOpenSlots();
// Closes every capture device and empties the slot tables (engine shutdown).
void Capture_CloseAll();
