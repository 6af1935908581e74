/*
 * Saves and restores the settled input state as fixed-size raw frames. One ordered field table
 * drives the file writer and both memory conversions, so their layouts cannot drift apart.
 * IO_Recording_Start opens the file for one direction, after which IO_Start_Step calls IO_Record
 * or IO_Playback_Update once per step.
 */
#include "platform/input_recording.h"

#include "platform/input.h"
#include "platform/input_state.h"

#include <cstring>

FILE* g_hIOFile = nullptr;

namespace {

// The fields of a raw frame, in order, as they lie in memory.
struct RawField {
    void* at;
    size_t bytes;
};
uint8_t s_reserved[8];

template <class Fn>
void ForEachField(Fn fn) {
    // The sizes add up to kRawInputFrameBytes: 4112 for string and key numbers, 768 for key flags,
    // 80 and 150 for buttons, 20 for the wheel, 8 reserved and 8 for the mouse. Changing an entry
    // or the order makes existing recordings unreadable.
    const RawField fields[] = {
        {&_IO_LastChar, 4},
        {_IO_InputString, 4100},
        {&_IO_LastKey, 4},
        {&_IO_CurrentKey, 4},
        {_IO_KeyDown, 256},
        {_IO_KeyReleased, 256},
        {_IO_KeyPressed, 256},
        {_IO_LastButton, 40},
        {_IO_CurrentButton, 40},
        {_IO_ButtonDown, 50},
        {_IO_ButtonReleased, 50},
        {_IO_ButtonPressed, 50},
        {_IO_WheelUp, 10},
        {_IO_WheelDown, 10},
        {s_reserved, 8},
        {&g_MouseX, 4},
        {&g_MouseY, 4},
    };
    for (const RawField& f : fields) fn(f);
}

static_assert(sizeof(_IO_InputString) == 4100, "the keyboard string is 1025 code points");

}  // namespace

void IO_Recording_Start() {
    IO_Recording_Stop();
    if (g_pIO_RecordFileName == nullptr || (!g_IO_Record && !g_IO_Playback)) return;
    if (g_IO_Playback) {
        // Keeps IO_Start_Step from writing to a file opened for reading.
        g_IO_Record = false;
        g_hIOFile = std::fopen(g_pIO_RecordFileName, "rb");
    } else {
        g_hIOFile = std::fopen(g_pIO_RecordFileName, "wb");
    }
    if (g_hIOFile == nullptr) {
        g_IO_Record = g_IO_Playback = false;
        return;
    }
    // Must come before the first read or write on the stream.
    std::setvbuf(g_hIOFile, nullptr, _IONBF, 0);
}

void IO_Recording_Stop() {
    if (g_hIOFile != nullptr) std::fclose(g_hIOFile);
    g_hIOFile = nullptr;
}

// The caller provides room for kRawInputFrameBytes bytes.
void IO_RawFrame_Write(uint8_t* out) {
    std::memset(s_reserved, 0, sizeof(s_reserved));
    size_t at = 0;
    ForEachField([&](const RawField& f) {
        std::memcpy(out + at, f.at, f.bytes);
        at += f.bytes;
    });
}

void IO_RawFrame_Read(const uint8_t* in) {
    size_t at = 0;
    ForEachField([&](const RawField& f) {
        std::memcpy(f.at, in + at, f.bytes);
        at += f.bytes;
    });
    // The string read is terminated whatever the file held.
    _IO_InputString[kInputStringMax] = 0;
}

void IO_Record() {
    if (g_hIOFile == nullptr) return;
    // A frame read earlier may have left its bytes here.
    std::memset(s_reserved, 0, sizeof(s_reserved));
    ForEachField([](const RawField& f) { std::fwrite(f.at, 1, f.bytes, g_hIOFile); });
    std::fflush(g_hIOFile);
}

void IO_Playback_Update() {
    if (g_hIOFile == nullptr || std::feof(g_hIOFile)) return;
    // Read into a local frame first, so that a short read leaves the input state untouched.
    uint8_t frame[kRawInputFrameBytes];
    if (std::fread(frame, 1, sizeof(frame), g_hIOFile) != sizeof(frame)) return;
    IO_RawFrame_Read(frame);
}
