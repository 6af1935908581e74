// Output devices: the speaker layout and panning table every device shares, the
// device over the platform's output unit, the silent device with its own pacing
// thread, and the mixing loop that fills a block.
#pragma once

#include "audio/al_core.h"
#include "audio/output_unit.h"
#include "audio/zzal_common.h"

#include <cstdint>

enum SpeakerChannel : int32_t {
    FrontLeft = 0,
    FrontRight = 1,
    FrontCenter = 2,
    LFE = 3,
    BackLeft = 4,
    BackRight = 5,
    BackCenter = 6,
    SideLeft = 7,
    SideRight = 8,
};

struct ALCdevice_struct {
    int32_t format = 0x1103;
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    uint32_t listenerMask = 1;
    int32_t numChannels = 2;
    int32_t channelOrder[9] = {};
    float panningTable[512][9] = {};
    bool resyncPending = false;

    ALCdevice_struct() = default;
    virtual ~ALCdevice_struct() = default;
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    virtual void ReorderChannels();
    virtual void openPlayback(const char* name) {}
    virtual void closePlayback() {}
    virtual void resetPlayback() {}
    virtual void startPlayback() {}
    virtual void stopPlayback() {}
    virtual void pausePlayback() {}
    virtual void resumePlayback() {}
    virtual void unusedOperation1() {}
    virtual void unusedOperation2() {}
    virtual void startRecording() {}
    virtual void stopRecording() {}
    virtual void getRecordingData(void* buffer, int32_t samples) {}
    virtual int32_t getRecordingDataLen() { return 0; }
    // Whether the device records (capture devices; output devices never do).
    virtual bool isRecording() const { return false; }

    void initPanning();
    void Resync(int32_t frames);
};

// The device over the platform's output unit (see output_unit.h for the backends).
struct ALCdevice_coreaudio : ALCdevice_struct {
    OutputStreamFormat streamFormat{};
    OutputUnit* outputUnit = nullptr;
    uint32_t unitState = 0;

    enum : uint32_t { UNIT_CREATED = 1, UNIT_INITIALISED = 2, UNIT_STARTED = 4 };

    ALCdevice_coreaudio();
    ~ALCdevice_coreaudio() override;
    void ReorderChannels() override;
    void startPlayback() override;
    void stopPlayback() override;
    void pausePlayback() override { stopPlayback(); }
    void resumePlayback() override { startPlayback(); }

    bool InitOutput();
    void Deinit();
    static int RenderCallback(void* device, uint32_t* actionFlags, const OutputTimeStamp* timeStamp, uint32_t bus,
                              uint32_t frames, OutputBufferList* buffers);
};

// The silent device: mixes on its own thread in real time and throws the output away.
struct ALCdevice_null : ALCdevice_struct {
    zzal::thread mixThread;
    uint8_t* mixBuffer = nullptr;

    ALCdevice_null() = default;
    ~ALCdevice_null() override;
    void startPlayback() override;
    void stopPlayback() override;
    static void ThreadFunc(void* device);
};

ALCdevice_struct* zzalcOpenDevice();
int zzalcCloseDevice(ALCdevice_struct* device);

// Capture devices (recording, in capture.*): opening makes a capture device for
// the name (one exists even when its input unit cannot be made); closing stops
// it and leaves the object to the caller; starting answers 1 when the device
// records afterwards; samples reads whole 16-bit samples.
ALCdevice_struct* zzalcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize);
int zzalcCaptureCloseDevice(ALCdevice_struct* device);
int zzalcCaptureStart(ALCdevice_struct* device);
void zzalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples);
void zzalcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* values);
const char* zzalcGetString(ALCdevice_struct* device, int32_t param);

// One block of frames into out in the device's format.
void aluMixData(ALCdevice_struct* device, void* out, int32_t frames, bool ramp);
// Moves every playing source of the current context on by frames device frames.
void aluAdvanceSource(ALCdevice_struct* device, int32_t frames);
// Adds one source's resampled frames into a bus buffer.
void Mix(ALCdevice_struct* device, int32_t srcChannels, const float* src, int32_t devChannels, float* dst,
         float* prevGains, const float* newGains, int32_t rampLength, int32_t offset, int32_t numFrames);

using ResampleFunc = int32_t (*)(float* out, int32_t frames, ALbuffer* buffer, ALsource* source,
                                 ALCdevice_struct* device);
extern ResampleFunc g_convertResampleFunct[3][5];
int32_t ResampleMono8BitToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);
int32_t ResampleMono16BitToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);
int32_t ResampleMonoFloatToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);
int32_t ResampleStereo8BitToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);
int32_t ResampleStereo16BitToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);
int32_t ResampleStereoFloatToFloat(float*, int32_t, ALbuffer*, ALsource*, ALCdevice_struct*);

// The position step per output frame in 14-bit fixed point.
int64_t SourceStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device);
