// The input sink: a recorder that scripts drive. It records chosen parts of the
// input per frame into a growing buffer together with the random generator's
// state, saves the buffer zlib-compressed as a save-area file, and plays such a
// file back over live input, posting a system event when the data runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a recording holds.
constexpr int32_t kSinkMouse0 = 1;      // mouse state of device 0
constexpr int32_t kSinkMouseAll = 2;    // all ten devices (wins over device 0)
constexpr int32_t kSinkKeyboard = 4;    // keyboard state
constexpr int32_t kInputSinkVersion = 20833;

class cInputSink {
public:
    void StartRecording(int flags);
    void RecordFrame();
    void SaveRecording(const char* fileName);
    void LoadPlaybackBuffer(const char* fileName);
    void StartPlayback();
    void PlaybackFrame();

    // LoadPlaybackBuffer from the compressed bytes of a recording.
    void LoadPlaybackBytes(const uint8_t* bytes, size_t length);
    // Back to the state at start, freeing both buffers.
    void Reset();

    std::string m_name;
    bool m_hasName = false;
    int32_t m_reserved = 0;
    int32_t m_recordBuffer = -1;
    int32_t m_playBuffer = -1;
    int32_t m_frameCount = 0;
    int32_t m_frameCountPos = 0;
    int32_t m_dataLength = 0;
    int32_t m_flags = 0;
    int32_t m_frameCounter = 0;
    int32_t m_stringPos = 0;
    bool m_playing = false;
    bool m_recording = false;

private:
    void EndPlayback();
};

extern cInputSink* g_pInputSink;

// The event type of the sink's end-of-playback event.
constexpr int32_t kInputSinkEventType = 75;
