// Script video playback: one video at a time, played by the media player
// (video_player.h) and observed by `VideoPlayback`, with the plain front
// functions that the built-ins and the application's activity changes call.
// The player's status changes and the end of the item are delivered on the main
// thread by `ZZVideo_Update`, which the device step runs once per game step.
// Start and end reach scripts as asynchronous events of type 70 whose map has
// "type" = "video_start" or "video_end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t kVideoAsyncEvent = 70;

// ---- front functions ----
void ZZVideoOpen(const char* path);
void ZZVideoClose();
// Copies the current frame as rows of RGBA bytes into a destination of
// width x height pixels: 1 when copied, 0 otherwise (also when the frame's
// size is not the destination's).
int ZZVideoDraw(uint8_t* bytes, int32_t width, int32_t height);
int32_t ZZVideoW();
int32_t ZZVideoH();
int32_t ZZVideoReady();
void ZZVideoPause();
void ZZVideoResume();
void ZZVideoEnableLoop(double value);
void ZZVideoSeekTo(double milliseconds);
double ZZVideoGetDuration();
double ZZVideoGetPosition();
int32_t ZZVideoGetStatus();
int32_t ZZVideoGetFormat();
int32_t ZZVideoIsLooping();
double ZZVideoGetVolume();
void ZZVideoSetVolume(double value);
void ZZVideo_DidBecomeActive();
void ZZVideo_WillResignActive();

// Once per game step on the main thread: delivers the player's status change
// and the end of the item.
void ZZVideo_Update();
// End of a run: the player is dropped without an event and every value is as
// at start.
void ZZVideo_Reset();

// Where a video file name is looked for, in order: the bundle, "games/" in the
// bundle, the working directory, the name itself. The working directory is the
// VM's; it installs this (null: that place is skipped).
extern const char* (*g_pfnVideoWorkingDirectory)();

// The platform path of the first place that holds the file; when none does,
// false with the last place tried (empty when the name was refused there) and
// the reason.
bool Video_FindFile(const char* path, std::string* found, std::string* error);

// The script bridge kept by video_draw: the surface and buffer ids and their
// size in pixels (-4 at start, -1 once freed).
extern double VideoPlayer_surface;
extern double VideoPlayer_buffer;
extern double VideoPlayer_w;
extern double VideoPlayer_h;

// Copies height rows of width ARGB source pixels (rows sourceStride bytes
// apart) as RGBA into a gapless destination; 1 when height >= 1, else 0.
int Video_CopyArgbToRgba(const uint8_t* source, int32_t sourceStride, int32_t width, int32_t height,
                         uint8_t* destination);
