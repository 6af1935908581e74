// The recorded-input readers: the first byte picks the virtual-key block of a
// saved game, an input-sink recording (the rest as the saved, compressed file,
// or compressed here first so that the header and frames are reached) played
// back to its end, or raw input frames read over the input state.
#include "async_pump.h"
#include "fuzz_target.h"
#include "harness.h"

#include "io/buffer.h"
#include "platform/input.h"
#include "platform/input_recording.h"
#include "platform/input_sink.h"
#include "platform/input_state.h"
#include "platform/virtual_keys.h"

#include <zlib.h>

#include <vector>

namespace {

void PlayToEnd() {
    g_pInputSink->StartPlayback();
    // A recording that holds no device and no keyboard reads nothing a frame:
    // the frames are bounded here.
    for (int i = 0; i < 100000 && g_pInputSink->m_playing; ++i) g_pInputSink->PlaybackFrame();
}

}  // namespace

VQ_FUZZ_TARGET(input_recording) {
    fuzz::Setup();
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    IO_State_Reset();
    VirtualKeys_Init();
    switch (mode) {
    case 0: {
        IBuffer b(const_cast<uint8_t*>(rest), static_cast<int>(n), eBuffer_Format_Fixed, 1, false);
        b.m_UsedSize = static_cast<int32_t>(n);
        if (VirtualKeys_DeSerialise(&b)) {
            IBuffer out;
            VirtualKeys_Serialise(&out);
        }
        ProcessVirtualKeys();
        break;
    }
    case 1:
        g_pInputSink->LoadPlaybackBytes(rest, n);
        PlayToEnd();
        break;
    case 2: {
        uLongf packedSize = compressBound(static_cast<uLong>(n));
        std::vector<uint8_t> packed(packedSize);
        if (compress(packed.data(), &packedSize, rest, static_cast<uLong>(n)) == Z_OK) {
            g_pInputSink->LoadPlaybackBytes(packed.data(), packedSize);
            PlayToEnd();
        }
        break;
    }
    default:
        for (size_t at = 0; at + kRawInputFrameBytes <= n; at += kRawInputFrameBytes) IO_RawFrame_Read(rest + at);
        break;
    }
    // The end-of-playback events are delivered (to no one) so they do not pile up.
    PumpAsync(8);
    g_pInputSink->Reset();
    VirtualKeys_Quit();
    IO_State_Reset();
    return 0;
}
