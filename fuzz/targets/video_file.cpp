// A video file from the bytes, opened by the media player as video_open opens
// one, and its first frames decoded for a few play times, forwards, backwards
// and past the end, each copied out as RGBA. Only our layer's handling is the
// target: the number of frames asked for is small and fixed.
#include "fuzz_target.h"
#include "harness.h"

#include "platform/video_playback.h"
#include "platform/video_player.h"

#include <vector>

VQ_FUZZ_TARGET(video_file) {
    if (size < 1) return 0;
    fuzz::Setup();
    fuzz::WriteFile("clip.mkv", data, size);
    {
        VideoPlayer player(fuzz::PathOf("clip.mkv"));
        player.WaitForOpen();
        int32_t status = 0;
        if (player.TakeStatusChange(&status) && status == kVideoItemReadyToPlay && player.HasVideoTrack()) {
            std::vector<uint8_t> rgba;
            for (double t : {0.0, 0.1, 0.05, 0.5, 0.0, 30.0}) {
                VideoPixelBuffer frame;
                if (!player.CopyPixelBuffer(t, &frame)) {
                    player.ReattachItem();
                    continue;
                }
                rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
                Video_CopyArgbToRgba(frame.bytes, frame.bytesPerRow, frame.width, frame.height, rgba.data());
            }
        }
    }
    fuzz::RemoveFile("clip.mkv");
    return 0;
}
