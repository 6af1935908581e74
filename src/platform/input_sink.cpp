/*
 * Records the settled input of successive updates into a growing buffer and plays it back, random
 * generator state included, so that a run can be repeated. StartRecording writes a header,
 * RecordFrame appends frames, and SaveRecording fills in the frame count, compresses the data and
 * writes it out. The load methods decompress the data and read the header; StartPlayback then lets
 * PlaybackFrame overwrite the live input until the data ends. Writer and reader must handle the
 * same values in the same order, because nothing in the data marks the fields. Recording and
 * playback exclude each other.
 */
#include "platform/input_sink.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "core/value_convert.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "platform/device_services.h"
#include "platform/input_state.h"

#include <cstring>

namespace {

cInputSink s_sink;

// A double holds any 32-bit integer exactly, so signed and unsigned values both pass through
// unchanged.
void Put(IBuffer* b, int type, double value) {
    RValue v{};
    v.kind = VALUE_REAL;
    v.val = value;
    b->Write(type, &v);
}
void S32(IBuffer* b, int32_t value) { Put(b, eBuffer_S32, value); }
void U32(IBuffer* b, uint32_t value) { Put(b, eBuffer_U32, value); }

// Bounded reads: a read past the end marks the reader failed and gives 0.
struct Reader {
    IBuffer* b;
    bool ok = true;
    // Failure is sticky: after the first failed read the buffer is left alone and 0 comes back, so
    // a caller can read a run of values and test ok once.
    double Num(int type) {
        if (!ok) return 0;
        RValue v{};
        if (b->Read(type, &v) != 0) {
            ok = false;
            return 0;
        }
        const double d = REAL_RValue_Ex(&v);
        FREE_RValue(&v);
        return d;
    }
    int32_t S32() { return static_cast<int32_t>(Num(eBuffer_S32)); }
    // The step through int64_t keeps the conversion defined for a negative number, which a direct
    // cast from double would not.
    uint32_t U32() { return static_cast<uint32_t>(static_cast<int64_t>(Num(eBuffer_U32))); }
    int64_t Remaining() const { return static_cast<int64_t>(b->m_UsedSize) - b->m_Position; }
};

// The flag for all devices wins over the one for device 0; with neither, a frame holds no mouse
// data.
int Devices(int32_t flags) { return (flags & kSinkMouseAll) != 0 ? kInputDevices : (flags & kSinkMouse0) != 0 ? 1 : 0; }

}  // namespace

cInputSink* g_pInputSink = &s_sink;

void cInputSink::StartRecording(int flags) {
    if (m_playing) {
        dbg_csol->Output("Input already playing back, can't record\n");
        return;
    }
    if (m_recording) {
        dbg_csol->Output("Input already recording, can't record\n");
        return;
    }
    // A buffer is still set when an earlier SaveRecording could not compress it; a successful save
    // or Reset clears the way.
    if (m_recordBuffer != -1) {
        dbg_csol->Output("Record buffer already set, can't record\n");
        return;
    }
    m_recordBuffer = CreateBuffer(1024, eBuffer_Format_Grow, 1);
    IBuffer* b = GetIBuffer(m_recordBuffer);
    if (b == nullptr) {
        m_recordBuffer = -1;
        return;
    }
    m_recording = true;
    m_flags = flags;
    m_frameCount = 0;
    RndState rnd{};
    // The generator state goes into the header so that playback draws the same random numbers.
    GetRndState(rnd);
    S32(b, kInputSinkVersion);
    U32(b, g_nRandSeed);
    U32(b, g_RndIndex);
    for (uint32_t w : rnd.state) U32(b, w);
    S32(b, m_reserved);
    // The count is known only at the end, so a 0 is written here and its position kept for
    // SaveRecording.
    m_frameCountPos = b->m_Position;
    S32(b, m_frameCount);
    S32(b, m_flags);
    b->Write(m_hasName ? m_name.c_str() : "");
    m_frameCounter = 0;
    // Frames store the text typed since this position, not the whole string.
    m_stringPos = g_IO_String_Curr;
}

void cInputSink::RecordFrame() {
    if (!m_recording) {
        dbg_csol->Output("Not recording, can't record frame\n");
        return;
    }
    IBuffer* b = GetIBuffer(m_recordBuffer);
    if (b == nullptr) {
        dbg_csol->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++m_frameCount;
    ++m_frameCounter;
    // Each device takes 21 values: four numbers, three flags for each of the five buttons, and two
    // for the wheel.
    for (int d = 0; d < Devices(m_flags); ++d) {
        S32(b, g_MousePosX[d]);
        S32(b, g_MousePosY[d]);
        S32(b, _IO_LastButton[d]);
        S32(b, _IO_CurrentButton[d]);
        for (int k = 0; k < kInputButtons; ++k) {
            const int i = d * kInputButtons + k;
            S32(b, _IO_ButtonDown[i] != 0);
            S32(b, _IO_ButtonReleased[i] != 0);
            S32(b, _IO_ButtonPressed[i] != 0);
        }
        S32(b, _IO_WheelUp[d] != 0);
        S32(b, _IO_WheelDown[d] != 0);
    }
    if ((m_flags & kSinkKeyboard) != 0) {
        S32(b, _IO_LastKey);
        S32(b, _IO_CurrentKey);
        U32(b, _IO_LastChar);
        // Negative when the string got shorter, for example -1 after a backspace; no characters
        // follow then, and playback moves its end back by that much.
        const int32_t n = g_IO_String_Curr - m_stringPos;
        S32(b, n);
        // The last n characters of the published string, oldest first.
        int32_t len = 0;
        while (len < kInputStringMax && _IO_InputString[len] != 0) ++len;
        // With "hello" published and n = 2, len - n is 3, so indexes 3 and 4 give "lo". Where the
        // string is shorter than n, zeros fill in, so that exactly n characters follow the count.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t at = len - n + k;
            U32(b, at >= 0 ? _IO_InputString[at] : 0);
        }
        for (int k = 0; k < kInputKeys; ++k) {
            S32(b, _IO_KeyDown[k] != 0);
            S32(b, _IO_KeyReleased[k] != 0);
            S32(b, _IO_KeyPressed[k] != 0);
        }
        S32(b, _IO_AnySpecialKeysPressed);
        S32(b, _IO_AnySpecialKeysReleased);
        S32(b, _IO_AnySpecialKeysDown);
        m_stringPos = g_IO_String_Curr;
    }
}

// Recording stops even if the save fails.
void cInputSink::SaveRecording(const char* fileName) {
    m_recording = false;
    IBuffer* b = GetIBuffer(m_recordBuffer);
    if (b == nullptr) {
        dbg_csol->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    // The write position is put back after the count is filled in, so the buffer again ends where
    // the last frame did.
    const int end = b->m_Position;
    b->Seek(eBuffer_Start, m_frameCountPos);
    S32(b, m_frameCount);
    b->Seek(eBuffer_Start, end);
    int size = 0;
    uint8_t* packed = b->Compress(0, b->m_UsedSize, &size);
    if (packed == nullptr) {
        dbg_csol->Output("Unable to Compress buffer\n");
        // The record buffer is kept here, so the save can be tried again.
        return;
    }
    LoadSave::WriteFile(fileName, packed, static_cast<size_t>(size));
    MemoryManager::Free(packed);
    FreeIBuffer(m_recordBuffer);
    m_recordBuffer = -1;
}

void cInputSink::LoadPlaybackBuffer(const char* fileName) {
    size_t length = 0;
    uint8_t* bytes = LoadSave::ReadBundleFile(fileName, &length);
    // The save area is tried only when the bundle has no such file.
    if (bytes == nullptr) bytes = LoadSave::ReadSaveFile(fileName, &length);
    if (bytes == nullptr) {
        dbg_csol->Output("Unable to load file unable to playback input %s\n", fileName != nullptr ? fileName : "");
        return;
    }
    LoadPlaybackBytes(bytes, length);
    MemoryManager::Free(bytes);
}

void cInputSink::LoadPlaybackBytes(const uint8_t* bytes, size_t length) {
    // The buffer sizes are ints, so longer data is refused before the cast.
    if (length > static_cast<size_t>(INT32_MAX)) return;
    IBuffer packed(const_cast<uint8_t*>(bytes), static_cast<int>(length), eBuffer_Format_Fixed, 1, false);
    packed.m_UsedSize = static_cast<int32_t>(length);
    int size = 0;
    uint8_t* raw = packed.Decompress(&size);
    // The previous playback data is given up even if the new bytes turn out to be unusable.
    if (m_playBuffer != -1) FreeIBuffer(m_playBuffer);
    m_playBuffer = -1;
    // Until a header is read, a playback ends at its first frame.
    m_dataLength = 0;
    if (raw == nullptr) {
        dbg_csol->Output("Unable to decompress input playback\n");
        return;
    }
    m_playBuffer = AllocateIBuffer(raw, size, true, eBuffer_Format_Fixed, 1);
    IBuffer* b = GetIBuffer(m_playBuffer);
    if (b == nullptr) return;
    b->Seek(eBuffer_Start, 0);
    Reader r{b};
    const int32_t version = r.S32();
    // Returning here leaves the generator, the flags and the frame count as they were.
    if (version != kInputSinkVersion) {
        dbg_csol->Output("Version mismatch in input playback %d to %d \n", version, kInputSinkVersion);
        return;
    }
    const uint32_t seed = r.U32();
    const uint32_t index = r.U32();
    RndState rnd{};
    // Same order as in StartRecording: seed, index, state words, a reserved number that is
    // skipped, frame count, flags and name.
    for (uint32_t& w : rnd.state) w = r.U32();
    (void)r.S32();
    const int32_t frames = r.S32();
    const int32_t flags = r.S32();
    char* name = r.ok ? b->ReadString() : nullptr;
    if (!r.ok || name == nullptr) {
        dbg_csol->Output("Input playback header is cut short\n");
        return;
    }
    // The whole header was there: the generator and the sink take it.
    rnd.index = index & 15u;
    // The index is masked to 0..15 whatever the data holds, so 17 becomes 1; both the generator
    // and the global get the masked value.
    rnd.seed = seed;
    SetRndState(rnd);
    g_nRandSeed = seed;
    g_RndIndex = index & 15u;
    m_frameCount = frames;
    m_flags = flags;
    m_name = name;
    m_hasName = true;
    MemoryManager::Free(name);
    // From here on PlaybackFrame accepts the data. The buffer position now stands just behind the
    // name, at the first frame.
    m_dataLength = size;
    m_frameCounter = 0;
    dbg_csol->Output("Found input playback of %d frames \n", m_frameCount);
}

// Does not rewind: playback goes on from the buffer's current position, so playing the same
// recording again needs another load.
void cInputSink::StartPlayback() {
    if (m_playing) {
        dbg_csol->Output("Input already playing back\n");
        return;
    }
    if (m_recording) {
        dbg_csol->Output("Input already recording, can't playback\n");
        return;
    }
    m_playing = true;
}

void cInputSink::EndPlayback() {
    dbg_csol->Output("Ending playback as we have reached the end of the buffer %d\n", m_dataLength);
    // From the next update on, live input is no longer overwritten; the state already set is left
    // as it is.
    m_playing = false;
    createSystemAsyncEventWithDSMap(CreateDsMap(1, "event_type", 0.0, "debug_input_playback_stopped"));
}

// Runs after the live input has been settled and writes over it, so the raw button sets and the
// key queue keep following the real devices.
void cInputSink::PlaybackFrame() {
    if (m_recording) {
        dbg_csol->Output("Recording, can't playback frame\n");
        return;
    }
    IBuffer* b = GetIBuffer(m_playBuffer);
    if (b == nullptr) {
        dbg_csol->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // The length of the data read with the header, never more than the buffer.
    const int32_t length = m_dataLength < b->m_UsedSize ? m_dataLength : b->m_UsedSize;
    // 16 or fewer bytes left count as the end. With a length of 1000, a frame starts at position
    // 983 but not at 984.
    if (b->m_Position >= length - 16) {
        EndPlayback();
        return;
    }
    ++m_frameCounter;
    Reader r{b};
    for (int d = 0; d < Devices(m_flags); ++d) {
        // The declarators are evaluated from left to right, which keeps the reads in the order of
        // the data; function arguments would not guarantee that.
        const int32_t x = r.S32(), y = r.S32(), last = r.S32(), current = r.S32();
        uint8_t flags[kInputButtons][3];
        for (auto& f : flags)
            for (uint8_t& v : f) v = r.S32() != 0;
        const uint8_t up = r.S32() != 0, down = r.S32() != 0;
        // The device's values sit in locals until here, so a device cut short keeps its old state.
        if (!r.ok) break;
        g_MousePosX[d] = x;
        g_MousePosY[d] = y;
        if (d == 0) {
            g_MouseX = x;
            g_MouseY = y;
        }
        _IO_LastButton[d] = last;
        _IO_CurrentButton[d] = current;
        for (int k = 0; k < kInputButtons; ++k) {
            const int i = d * kInputButtons + k;
            _IO_ButtonDown[i] = flags[k][0];
            _IO_ButtonReleased[i] = flags[k][1];
            _IO_ButtonPressed[i] = flags[k][2];
        }
        _IO_WheelUp[d] = up;
        _IO_WheelDown[d] = down;
    }
    if (r.ok && (m_flags & kSinkKeyboard) != 0) {
        _IO_LastKey = r.S32();
        _IO_CurrentKey = r.S32();
        _IO_LastChar = r.U32();
        // May be negative, in which case no characters are read and the string end moves back
        // below.
        const int32_t n = r.S32();
        // Characters the data does not hold end the playback; those past the
        // live string's 1024 are read and dropped.
        if (n >= 1 && static_cast<int64_t>(n) * 4 > r.Remaining()) r.ok = false;
        for (int32_t k = 0; k < n && r.ok; ++k) {
            const uint32_t ch = r.U32();
            // Widened to 64 bits, as the sum with a count taken from the data could overflow an
            // int.
            const int64_t at = static_cast<int64_t>(g_IO_String_Curr) + k;
            if (at >= 0 && at < kInputStringMax) l_IO_InputString[at] = ch;
        }
        int64_t curr = static_cast<int64_t>(g_IO_String_Curr) + n;
        // An end of 3 with n = -5 gives -2 and is held at 0; the upper limit leaves room for the
        // terminator at index 1024.
        if (curr < 0) curr = 0;
        if (curr > kInputStringMax) curr = kInputStringMax;
        if (r.ok) {
            g_IO_String_Curr = static_cast<int32_t>(curr);
            // The live string is what changes here; IO_UpdateM publishes it at the next update.
            l_IO_InputString[g_IO_String_Curr] = 0;
        }
        // After a failed read the keys that follow keep their state, while the key being read gets
        // 0 for its missing flags.
        for (int k = 0; k < kInputKeys && r.ok; ++k) {
            const uint8_t held = r.S32() != 0, released = r.S32() != 0, pressed = r.S32() != 0;
            _IO_KeyDown[k] = held;
            _IO_KeyReleased[k] = released;
            _IO_KeyPressed[k] = pressed;
        }
        _IO_AnySpecialKeysPressed = r.S32() != 0;
        _IO_AnySpecialKeysReleased = r.S32() != 0;
        _IO_AnySpecialKeysDown = r.S32() != 0;
    }
    // What was applied before the data ran out stays in place.
    if (!r.ok) EndPlayback();
}

void cInputSink::Reset() {
    // Both buffers are freed first, because the assignment below discards their ids.
    if (m_recordBuffer != -1) FreeIBuffer(m_recordBuffer);
    if (m_playBuffer != -1) FreeIBuffer(m_playBuffer);
    *this = cInputSink{};
}
