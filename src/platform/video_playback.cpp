/*
 * Plays one script video at a time and turns the player's polled results into script-visible state
 * and events. ZZVideoOpen resolves the name and creates a VideoPlayer, which opens the file in the
 * background. ZZVideo_Update then picks up the result: a ready item with a video track starts
 * playing and posts "video_start". From then on ZZVideoDraw fetches the frame for the current play
 * time and reorders its bytes into the caller's buffer. Closing, by script or at a non-looping
 * end, drops both objects and posts "video_end". The state lives in unguarded globals, so these
 * functions belong on one thread.
 */
#include "platform/video_playback.h"

#include "core/console.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/file_paths.h"
#include "io/load_save.h"
#include "platform/video_player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

const char* (*g_pfnVideoWorkingDirectory)() = nullptr;

double VideoPlayer_surface = -4;
double VideoPlayer_buffer = -4;
double VideoPlayer_w = -4;
double VideoPlayer_h = -4;

namespace {

// The process-wide player state: one video at a time.
int32_t video_status = 0;  // 0 closed, 1 opening, 2 playing, 3 paused
// Set once the first ready status has been handled, which keeps a later one from starting playback
// again.
bool doneAdd = false;      // the output is attached: frames can be read
int32_t lastVideoW = -1;
int32_t lastVideoH = -1;
// The value ZZVideoReady reports: -2 without a video, 0 from the moment a player has been created
// for a name.
int32_t VideoToSurfaceStatus = -2;
bool looping = false;
double volume = 1.0;

class VideoPlayback;
// The two objects are owned separately but released together in ZZVideoClose. Destroying the
// player joins its worker thread.
std::unique_ptr<VideoPlayback> mVideo;
std::unique_ptr<VideoPlayer> player;
// The frame output: attached to the item once it is ready with a video track.
bool videoOutput = false;

void PostVideoEvent(const char* type) {
    CreateAsynEventWithDSMap(CreateDsMap(1, "type", 0.0, type), kVideoAsyncEvent);
}

// stat follows symbolic links, so a link to a readable regular file passes, while a directory
// fails.
bool Reachable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// The player object: observes the item and writes its frames.
class VideoPlayback {
public:
    // Handles both kinds of end, whatever its name says. Seeking to 0 also rearms the player's end
    // report, without which a looping video would run to its end once and then stand still.
    void playerItemDidReachEndNoLoop() {
        if (looping) {
            player->Seek(0);
            return;
        }
        VideoToSurfaceStatus = -2;
        // This destroys the object whose method is running, so nothing after the call may touch a
        // member.
        ZZVideoClose();
    }

    int32_t VideoPlayback_Status() const { return player ? player->ItemStatus() : kVideoItemUnknown; }
    // Reads 0 until the ready status has been handled, so the size kept from a previous video does
    // not show while the next one is opening.
    int32_t VideoPlayback_VideoWidth() const { return doneAdd ? lastVideoW : 0; }
    int32_t VideoPlayback_VideoHeight() const { return doneAdd ? lastVideoH : 0; }

    // Acts on the first ready status only; other statuses are logged, with the player's error text
    // for a failed one.
    void observeValueForKeyPath(const char* keyPath, int32_t itemStatus) {
        if (std::string(keyPath) != "status" || !player) return;
        if (!doneAdd && itemStatus == kVideoItemReadyToPlay) {
            doneAdd = true;
            // Without a video track nothing plays and no frame ever comes.
            if (!player->HasVideoTrack()) {
                dbg_csol->Output("No video track in the item, nothing to play\n");
                return;
            }
            lastVideoW = player->NaturalWidth();
            lastVideoH = player->NaturalHeight();
            dbg_csol->Output("Ready to play, adding output to item\n");
            videoOutput = true;
            // TakeStatusChange has already stored the ready status in the player, so the play
            // clock starts with this call.
            player->Play();
            VideoToSurfaceStatus = 0;
            player->SetVolume(static_cast<float>(volume));
            video_status = 2;
            PostVideoEvent("video_start");
            return;
        }
        dbg_csol->Output("Observer called with playeritem status %d\n", itemStatus);
        if (itemStatus == kVideoItemFailed && !player->Error().empty())
            dbg_csol->Output("Video could not be opened: %s\n", player->Error().c_str());
    }

    void VideoPlayback_DidBecomeActive() {
        // Play returns at once if the player is already playing, so activating the application
        // twice does not disturb the clock.
        if (video_status == 2 && player) player->Play();
    }
    void VideoPlayback_WillResignActive() {}

    void VideoPlayback_PlayVideo(const char* path) {
        VideoToSurfaceStatus = -2;
        doneAdd = false;
        videoOutput = false;
        std::string address, error;
        // A name that is not found does not stop the opening. The player gets the last place
        // tried, or an empty path, and the failure then arrives as a failed status through
        // ZZVideo_Update.
        if (!Video_FindFile(path, &address, &error))
            dbg_csol->Output("Error reaching video resource %s error:%s\n", address.c_str(), error.c_str());
        dbg_csol->Output("playing asset %s\n", address.c_str());
        player = std::make_unique<VideoPlayer>(address);
        VideoToSurfaceStatus = 0;
    }

    int VideoPlayback_WriteToBuffer(uint8_t* bytes, int32_t width, int32_t height) {
        if (!videoOutput || !player) {
            dbg_csol->Output("PlayerItem status %d not allowing us to render\n", VideoPlayback_Status());
            return 0;
        }
        const double time = player->CurrentTime();
        VideoPixelBuffer frame;
        if (!player->CopyPixelBuffer(time, &frame)) {
            dbg_csol->Output("Failed to retrieve pixelBuffer at time %f with status %d\n", time,
                             VideoPlayback_Status());
            // Makes the next request reposition the decoder instead of going on from the state
            // that gave no frame.
            player->ReattachItem();
            return 0;
        }
        // The destination holds one frame of the video's size and no more.
        if (frame.width != width || frame.height != height) {
            dbg_csol->Output("Video frame of %dx%d does not fit a destination of %dx%d\n", frame.width, frame.height,
                             width, height);
            return 0;
        }
        return Video_CopyArgbToRgba(frame.bytes, frame.bytesPerRow, frame.width, frame.height, bytes);
    }
};

}  // namespace

// Each pixel's alpha moves from the front to the back: source bytes 255, 10, 20, 30 become 10, 20,
// 30, 255. The caller must supply width * height * 4 destination bytes.
int Video_CopyArgbToRgba(const uint8_t* source, int32_t sourceStride, int32_t width, int32_t height,
                         uint8_t* destination) {
    for (int32_t y = 0; y < height; ++y) {
        // The source advances by its stride and the destination by its pixels alone. At width 100
        // and stride 448, row 1 starts at source byte 448 and destination byte 400. The cast
        // widens the product before it can overflow 32 bits.
        const uint8_t* s = source + static_cast<ptrdiff_t>(y) * sourceStride;
        uint8_t* d = destination + static_cast<ptrdiff_t>(y) * width * 4;
        for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
    return height >= 1 ? 1 : 0;
}

bool Video_FindFile(const char* path, std::string* found, std::string* error) {
    found->clear();
    error->clear();
    const std::string name = path != nullptr ? path : "";
    std::string candidates[4];
    // The first and last candidates are the same name; this flag alone makes File_ResolveName
    // treat them differently.
    bool inBundle[4] = {true, true, true, false};
    candidates[0] = name;
    candidates[1] = std::string(sysGetFilePrePend()) + "games/" + name;
    const char* wd = g_pfnVideoWorkingDirectory != nullptr ? g_pfnVideoWorkingDirectory() : nullptr;
    if (wd != nullptr) candidates[2] = std::string(wd) + name;
    candidates[3] = name;
    for (int i = 0; i < 4; ++i) {
        // Without a working directory this candidate is an empty string, so it is passed over
        // before it can replace the path and reason of the place tried before it.
        if (i == 2 && wd == nullptr) continue;
        ResolvedPath resolved;
        std::string why;
        if (!File_ResolveName(candidates[i].c_str(), false, inBundle[i], &resolved, &why)) {
            // Each failed place overwrites the outcome of the one before, so the caller sees the
            // last place's path and reason.
            found->clear();
            *error = why;
            continue;
        }
        *found = resolved.path;
        if (Reachable(resolved.path)) {
            error->clear();
            return true;
        }
        *error = "the file does not exist or cannot be read";
    }
    return false;
}

void ZZVideoOpen(const char* path) {
    if (video_status != 0) {
        dbg_csol->Output("Please close video player before attempting to play a new one current status %d\n",
                         video_status);
        return;
    }
    // A player left over is closed first (closing releases the player object).
    if (player) ZZVideoClose();
    if (!mVideo) mVideo = std::make_unique<VideoPlayback>();
    mVideo->VideoPlayback_PlayVideo(path);
    // Set after the player exists. The worker cannot overtake this, because its result is taken in
    // ZZVideo_Update and not delivered by a callback.
    video_status = 1;
}

// The status returns to 0 even when there is nothing to close, which lets the next ZZVideoOpen
// through. An item that never started playing still posts "video_end".
void ZZVideoClose() {
    video_status = 0;
    if (!mVideo) {
        dbg_csol->Output("Video Close called without mVideo being defined, aborting\n");
        return;
    }
    player.reset();
    videoOutput = false;
    mVideo.reset();
    PostVideoEvent("video_end");
}

int ZZVideoDraw(uint8_t* bytes, int32_t width, int32_t height) {
    if (!mVideo || bytes == nullptr) return 0;
    return mVideo->VideoPlayback_WriteToBuffer(bytes, width, height);
}

int32_t ZZVideoW() { return mVideo ? mVideo->VideoPlayback_VideoWidth() : 0; }
int32_t ZZVideoH() { return mVideo ? mVideo->VideoPlayback_VideoHeight() : 0; }
int32_t ZZVideoReady() { return mVideo ? VideoToSurfaceStatus : -2; }

void ZZVideoPause() {
    if (!mVideo || video_status == 3) return;
    video_status = 3;
    if (player) player->Pause();
}

void ZZVideoResume() {
    if (!mVideo) return;
    video_status = 2;
    if (player) player->Play();
}

void ZZVideoEnableLoop(double value) { looping = value >= 0.5; }

void ZZVideoSeekTo(double milliseconds) {
    if (!mVideo || !player) return;
    // A time of the millisecond timescale.
    const double seconds = milliseconds / 1000.0;
    if (!std::isfinite(seconds)) return;
    player->Seek(std::round(seconds * 1000.0) / 1000.0);
}

double ZZVideoGetDuration() {
    if (!mVideo || !player) return 0;
    // Milliseconds computed in single precision: 2.5 seconds give 2500. The result is 0 while the
    // duration is unknown.
    return static_cast<double>(static_cast<float>(player->Duration()) * 1000.0f);
}

double ZZVideoGetPosition() {
    if (!mVideo || !player) return 0;
    return static_cast<double>(static_cast<float>(player->CurrentTime()) * 1000.0f);
}

int32_t ZZVideoGetStatus() { return video_status; }
int32_t ZZVideoGetFormat() { return 0; }
int32_t ZZVideoIsLooping() { return looping ? 1 : 0; }
double ZZVideoGetVolume() { return volume; }

void ZZVideoSetVolume(double value) {
    // Kept apart from the player so that a volume set before or during opening is applied when
    // playback starts.
    volume = value;
    if (player) player->SetVolume(static_cast<float>(value));
}

void ZZVideo_DidBecomeActive() {
    if (mVideo) mVideo->VideoPlayback_DidBecomeActive();
}

void ZZVideo_WillResignActive() {
    if (mVideo) mVideo->VideoPlayback_WillResignActive();
}

// The status is taken before the end, so an item that becomes ready here is already playing when
// its end is checked. An item without a video track never sets videoOutput and so is not closed by
// reaching its end.
void ZZVideo_Update() {
    if (!mVideo || !player) return;
    int32_t status = 0;
    if (player->TakeStatusChange(&status)) mVideo->observeValueForKeyPath("status", status);
    // The close at a non-looping end drops the player.
    if (player && videoOutput && player->TakeEnd()) mVideo->playerItemDidReachEndNoLoop();
}

// Looping and volume outlast ZZVideoClose; this is where they return to their defaults.
void ZZVideo_Reset() {
    player.reset();
    mVideo.reset();
    videoOutput = false;
    video_status = 0;
    doneAdd = false;
    lastVideoW = lastVideoH = -1;
    VideoToSurfaceStatus = -2;
    looping = false;
    volume = 1.0;
    VideoPlayer_surface = VideoPlayer_buffer = VideoPlayer_w = VideoPlayer_h = -4;
}
