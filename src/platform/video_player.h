// The media player under script video playback: one local file opened on a
// worker thread, its first video stream decoded on demand on the caller's
// thread, frames converted to 32-bit ARGB pixels (bytes alpha, red, green,
// blue) for a given play time, and a play clock with pause, seek and an end.
// Only the file protocol and the common container formats are accepted, so a
// file cannot make the demuxer open other files or addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The item's status as the player reports it.
enum VideoItemStatus : int32_t {
    kVideoItemUnknown = 0,
    kVideoItemReadyToPlay = 1,
    kVideoItemFailed = 2,
};

// One frame: rows of 4-byte ARGB pixels, rows bytesPerRow apart.
struct VideoPixelBuffer {
    const uint8_t* bytes = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
};

// The play clock's time source in seconds (a steady clock by default); tests
// install a clock they move by hand.
extern double (*g_pfnVideoClock)();
double VideoSteadyClock();

// The largest natural size accepted in either direction (that of a surface).
constexpr int32_t kVideoMaxDimension = 8192;

class VideoPlayer {
public:
    // Starts opening the file at this platform path on a worker thread; an
    // empty path fails at once (status failed).
    explicit VideoPlayer(const std::string& path);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Once the opening has finished: true, once, with the item's new status.
    bool TakeStatusChange(int32_t* status);
    // Blocks until the opening has finished (the change is still to be taken).
    void WaitForOpen();
    int32_t ItemStatus() const { return m_status; }
    // Why the opening failed (empty otherwise).
    const std::string& Error() const { return m_error; }

    bool HasVideoTrack() const { return m_videoStream >= 0; }
    int32_t NaturalWidth() const { return m_width; }
    int32_t NaturalHeight() const { return m_height; }
    // Seconds; 0 while unknown.
    double Duration() const { return m_duration; }

    // The play clock: it runs while playing and the item is ready, stops at the
    // duration, and a seek moves it (to the nearest millisecond at or after 0,
    // and not past the duration once known).
    double CurrentTime() const;
    void Play();
    void Pause();
    bool IsPlaying() const { return m_rate != 0; }
    void Seek(double seconds);
    // True once each time the clock reaches the end while playing; a seek
    // allows it again.
    bool TakeEnd();

    void SetVolume(float v) { m_volume = v; }
    float Volume() const { return m_volume; }

    // The frame showing at this time (the last one starting at or before it,
    // else the first); false when no frame can be had.
    bool CopyPixelBuffer(double seconds, VideoPixelBuffer* out);
    // Forgets the decoding state: the next frame is looked for afresh.
    void ReattachItem();

private:
    struct Media;
    void OpenOnWorker(std::string path);
    bool DecodeNext();
    bool SeekDecoder(double seconds);
    bool Convert();

    std::unique_ptr<Media> m_media;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    bool m_changeTaken = false;
    int32_t m_status = kVideoItemUnknown;
    std::string m_error;

    int m_videoStream = -1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_duration = 0;

    double m_base = 0;        // clock time at the last start, pause or seek
    double m_startClock = 0;  // g_pfnVideoClock at that moment, while running
    int m_rate = 0;
    bool m_running = false;   // the clock runs (playing and ready)
    bool m_endTaken = false;
    float m_volume = 1.0f;
};
