/*
 * Opens a local media file with FFmpeg on a worker thread and afterwards decodes its first video
 * stream on the caller's thread, as frames are asked for. The worker fills Media and sets
 * m_opened; TakeStatusChange then copies the results into the player's own members, and until that
 * has happened no frame is handed out. The play clock is plain arithmetic on a time source and
 * does not touch the decoder. CopyPixelBuffer brings the two together: given a time, it seeks or
 * walks forward to the matching frame and converts it to ARGB.
 */
#include "platform/video_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

double VideoSteadyClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Only differences between two readings are used, so the zero point of an installed clock does not
// matter.
double (*g_pfnVideoClock)() = &VideoSteadyClock;

namespace {

// The containers a video file may be: no playlists, concatenation scripts or
// image sequences, which would name further files or addresses.
constexpr const char* kAllowedFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv,asf,nut";
// Tolerance in seconds when play times are compared with frame times, so that rounding in ticks
// times time base does not hold back a frame that is due.
constexpr double kEpsilon = 1e-6;
// Beyond this gap ahead of the last frame the decoder jumps instead of walking.
constexpr double kWalkLimit = 5.0;

// FFmpeg polls this during blocking work and gives up on a nonzero result. The pointer is the
// player's m_stop, which must outlive the format context.
int Interrupt(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }

}  // namespace

// Belongs to the worker until m_opened is set and to the caller's thread afterwards; that handover
// takes the place of a lock.
struct VideoPlayer::Media {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* cur = nullptr;
    AVFrame* next = nullptr;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> argb;
    int32_t argbStride = 0;

    // What the worker found, taken over by the main side once it has finished.
    int32_t status = kVideoItemUnknown;
    std::string error;
    int stream = -1;
    int32_t width = 0;
    int32_t height = 0;
    double duration = 0;

    double timeBase = 0;      // seconds per stream tick
    int64_t startTicks = 0;   // the stream's first time stamp
    // Stands in for streams that state no average frame rate: 0.04 seconds is 25 frames per
    // second.
    double frameDuration = 0.04;
    bool haveCur = false, haveNext = false, converted = false;
    // Frame times are in seconds from the stream's start; lastPts stays negative until a frame has
    // been decoded.
    double curPts = 0, nextPts = 0, lastPts = -1;
    bool draining = false, eof = false;
    bool curFromSeek = true;  // cur is the first frame since the last jump
    double seekTarget = 0;
    bool needSeek = false;

    // These functions accept null pointers, so a Media whose opening stopped half way is released
    // the same way.
    ~Media() {
        sws_freeContext(sws);
        av_frame_free(&cur);
        av_frame_free(&next);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoPlayer::VideoPlayer(const std::string& path) : m_media(std::make_unique<Media>()) {
    // The libraries' own diagnostics stay off the process's standard error: a
    // failure reaches the console as the player's error text.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // Started in the body and not in the initialiser list: m_stop and m_opened are declared after
    // m_worker and would not be initialised yet when the thread reads them.
    m_worker = std::thread(&VideoPlayer::OpenOnWorker, this, path);
}

VideoPlayer::~VideoPlayer() {
    // Raised before the join so that Interrupt cuts a blocking open short. The join must come
    // before m_media is destroyed, as the worker still writes to it.
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
}

void VideoPlayer::OpenOnWorker(std::string path) {
    Media& m = *m_media;
    // Records the outcome before m_opened is set, since the main side may read it right after. The
    // packet and frames, if allocated, are left to the destructor of Media.
    auto fail = [&](const std::string& why) {
        m.status = kVideoItemFailed;
        m.error = why;
        avcodec_free_context(&m.codec);
        avformat_close_input(&m.format);
        m.stream = -1;
        m_opened.store(true, std::memory_order_release);
    };
    if (path.empty()) return fail("no file");

    m.format = avformat_alloc_context();
    if (m.format == nullptr) return fail("out of memory");
    m.format->interrupt_callback.callback = &Interrupt;
    m.format->interrupt_callback.opaque = &m_stop;
    // The context frees this string itself, so it needs a copy from FFmpeg's allocator.
    m.format->format_whitelist = av_strdup(kAllowedFormats);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit prefix keeps a path that contains a colon from being read as another protocol.
    const std::string url = "file:" + path;
    int rc = avformat_open_input(&m.format, url.c_str(), nullptr, &options);
    // Opening leaves unused entries in the dictionary, so it is freed on success and failure
    // alike.
    av_dict_free(&options);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof(text));
        return fail(text);
    }
    if (avformat_find_stream_info(m.format, nullptr) < 0) return fail("no stream information");

    for (unsigned i = 0; i < m.format->nb_streams; ++i) {
        const AVStream* s = m.format->streams[i];
        // Cover art is stored as a video stream with one attached picture; skipping it lets an
        // audio file count as having no video.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            m.stream = static_cast<int>(i);
            break;
        }
    }
    // The container counts in units of AV_TIME_BASE, a million per second: 12500000 gives 12.5
    // seconds.
    if (m.format->duration > 0) m.duration = static_cast<double>(m.format->duration) / AV_TIME_BASE;
    if (m.stream < 0) {
        // A file without pictures is ready, but has nothing to show.
        m.status = kVideoItemReadyToPlay;
        avformat_close_input(&m.format);
        m_opened.store(true, std::memory_order_release);
        return;
    }

    const AVStream* s = m.format->streams[m.stream];
    const AVCodecParameters* par = s->codecpar;
    // Checked before a decoder is created. The limit also keeps the size of the converted picture
    // within 32 bits: 8192 * 4 * 8192 is 268435456 bytes.
    if (par->width < 1 || par->height < 1 || par->width > kVideoMaxDimension || par->height > kVideoMaxDimension)
        return fail("picture size " + std::to_string(par->width) + "x" + std::to_string(par->height) +
                    " is not supported");
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) return fail("no decoder for the video stream");
    m.codec = avcodec_alloc_context3(decoder);
    if (m.codec == nullptr || avcodec_parameters_to_context(m.codec, par) < 0) return fail("decoder set-up failed");
    m.codec->thread_count = 1;
    if (avcodec_open2(m.codec, decoder, nullptr) < 0) return fail("decoder set-up failed");
    m.packet = av_packet_alloc();
    m.cur = av_frame_alloc();
    m.next = av_frame_alloc();
    if (m.packet == nullptr || m.cur == nullptr || m.next == nullptr) return fail("out of memory");

    m.width = par->width;
    m.height = par->height;
    m.timeBase = av_q2d(s->time_base);
    m.startTicks = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0) m.frameDuration = 1.0 / av_q2d(s->avg_frame_rate);
    // Falls back on the stream's own duration, counted in its ticks. If that is missing too, the
    // duration stays 0 until CopyPixelBuffer has decoded to the end.
    if (m.duration <= 0 && s->duration > 0 && m.timeBase > 0) m.duration = s->duration * m.timeBase;
    if (!std::isfinite(m.duration) || m.duration < 0) m.duration = 0;
    m.status = kVideoItemReadyToPlay;
    // The release store comes last; it pairs with the acquire load in TakeStatusChange and makes
    // every field written above visible there.
    m_opened.store(true, std::memory_order_release);
}

void VideoPlayer::WaitForOpen() {
    if (m_worker.joinable()) m_worker.join();
}

bool VideoPlayer::TakeStatusChange(int32_t* status) {
    if (m_changeTaken || !m_opened.load(std::memory_order_acquire)) return false;
    // The worker has nothing left to do after setting m_opened, so this wait is short. After
    // WaitForOpen the thread is no longer joinable and the join is skipped.
    if (m_worker.joinable()) m_worker.join();
    const Media& m = *m_media;
    m_changeTaken = true;
    m_status = m.status;
    m_error = m.error;
    m_videoStream = m.stream;
    m_width = m.width;
    m_height = m.height;
    m_duration = m.duration;
    // Play was called before the item was ready and could only set the rate. The clock starts
    // here, so the time spent opening does not count as played.
    if (m_status == kVideoItemReadyToPlay && m_rate != 0 && !m_running) {
        m_startClock = g_pfnVideoClock();
        m_running = true;
    }
    *status = m_status;
    return true;
}

// With base 2.0, a start reading of 100 and a current reading of 101.5 the time is 3.5, or 3.0 if
// the duration is 3.0. While paused the base alone counts.
double VideoPlayer::CurrentTime() const {
    double t = m_base;
    if (m_running) t += g_pfnVideoClock() - m_startClock;
    if (m_duration > 0) t = std::min(t, m_duration);
    return std::max(t, 0.0);
}

void VideoPlayer::Play() {
    // Restarting a running clock would lose the time elapsed since m_startClock, as m_base does
    // not contain it yet.
    if (m_rate != 0) return;
    m_rate = 1;
    if (m_status == kVideoItemReadyToPlay) {
        m_startClock = g_pfnVideoClock();
        m_running = true;
    }
}

void VideoPlayer::Pause() {
    // Must be read while m_running is still set, otherwise the elapsed part would be missing from
    // the base.
    m_base = CurrentTime();
    m_running = false;
    m_rate = 0;
}

void VideoPlayer::Seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    seconds = std::max(seconds, 0.0);
    if (m_duration > 0) seconds = std::min(seconds, m_duration);
    m_base = seconds;
    // Elapsed time now counts from the new base. The decoder is not moved here; the next
    // CopyPixelBuffer notices the distance and repositions it.
    m_startClock = g_pfnVideoClock();
    m_endTaken = false;
}

bool VideoPlayer::TakeEnd() {
    // An unknown duration gives no end, so such a file can end only after CopyPixelBuffer has
    // worked the duration out.
    if (m_endTaken || !m_running || m_duration <= 0) return false;
    if (CurrentTime() < m_duration) return false;
    m_endTaken = true;
    return true;
}

void VideoPlayer::ReattachItem() {
    Media& m = *m_media;
    m.haveCur = m.haveNext = m.converted = false;
    m.needSeek = true;
}

bool VideoPlayer::SeekDecoder(double seconds) {
    Media& m = *m_media;
    m.haveCur = m.haveNext = m.converted = false;
    m.draining = m.eof = false;
    m.needSeek = false;
    m.curFromSeek = true;
    m.seekTarget = seconds;
    // With a time base of 0.001 and a first stamp of 500, 2.5 seconds become tick 3000. The
    // backward flag aims at a key frame at or before it, from which CopyPixelBuffer walks forward;
    // the second try also accepts other frames.
    const int64_t ticks = m.startTicks + static_cast<int64_t>(seconds / m.timeBase);
    const bool ok = av_seek_frame(m.format, m.stream, ticks, AVSEEK_FLAG_BACKWARD) >= 0 ||
                    av_seek_frame(m.format, m.stream, ticks, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
    // Discards frames from the old position and ends draining, after which the decoder takes
    // packets again.
    avcodec_flush_buffers(m.codec);
    return ok;
}

// Decodes the next frame of the stream into `next`; false at the end or on an
// error that ends decoding.
bool VideoPlayer::DecodeNext() {
    Media& m = *m_media;
    if (m.eof) return false;
    for (;;) {
        const int rc = avcodec_receive_frame(m.codec, m.next);
        if (rc == 0) {
            const int64_t stamp = m.next->best_effort_timestamp;
            // Stamps are shifted so that the stream starts at 0. A frame without one follows the
            // last by a frame duration, or gets 0 if it is the first.
            double pts = stamp != AV_NOPTS_VALUE ? (stamp - m.startTicks) * m.timeBase
                                                 : (m.lastPts < 0 ? 0 : m.lastPts + m.frameDuration);
            if (!std::isfinite(pts)) pts = m.lastPts < 0 ? 0 : m.lastPts + m.frameDuration;
            m.nextPts = pts;
            m.lastPts = pts;
            m.haveNext = true;
            return true;
        }
        // EAGAIN asks for more input; any other code, the end of the stream included, finishes
        // decoding until the next seek.
        if (rc != AVERROR(EAGAIN)) {
            m.eof = true;
            return false;
        }
        if (m.draining) {
            m.eof = true;
            return false;
        }
        if (av_read_frame(m.format, m.packet) < 0) {
            // At the end of the file, or on a read error, the null packet makes the decoder give
            // out the frames it still holds.
            m.draining = true;
            avcodec_send_packet(m.codec, nullptr);
            continue;
        }
        if (m.packet->stream_index == m.stream) {
            // A packet the decoder refuses is skipped; the next may decode.
            avcodec_send_packet(m.codec, m.packet);
        }
        av_packet_unref(m.packet);
    }
}

bool VideoPlayer::Convert() {
    Media& m = *m_media;
    const AVFrame* f = m.cur;
    if (f->width < 1 || f->height < 1 || f->format < 0) return false;
    // The context is reused while the parameters stay the same. A frame whose size differs from
    // the opened one is scaled to m_width by m_height, so callers see a constant size.
    m.sws = sws_getCachedContext(m.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), m_width, m_height,
                                 AV_PIX_FMT_ARGB, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                 nullptr, nullptr);
    if (m.sws == nullptr) return false;
    // Rows are padded to 64 bytes, as a platform pixel buffer's are.
    m.argbStride = (m_width * 4 + 63) / 64 * 64;
    m.argb.assign(static_cast<size_t>(m.argbStride) * m_height + 64, 0);
    uint8_t* planes[4] = {m.argb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {m.argbStride, 0, 0, 0};
    if (sws_scale(m.sws, f->data, f->linesize, 0, f->height, planes, strides) != m_height) return false;
    m.converted = true;
    return true;
}

// The returned pixels belong to Media and hold until the next conversion or the player's
// destruction. Asking again for the same frame reuses them.
bool VideoPlayer::CopyPixelBuffer(double seconds, VideoPixelBuffer* out) {
    if (!m_changeTaken || m_status != kVideoItemReadyToPlay || m_videoStream < 0) return false;
    Media& m = *m_media;
    if (!std::isfinite(seconds)) seconds = 0;
    // After a seek to 1.0 the first frame may start at 1.04. Such a frame stands for times from
    // the target on, as otherwise each call would seek again and land on the same frame.
    const bool behind = m.haveCur && seconds + kEpsilon < m.curPts && !(m.curFromSeek && seconds >= m.seekTarget);
    const bool farAhead = m.haveCur && seconds > m.curPts + kWalkLimit && !m.eof;
    if (m.needSeek || behind || farAhead) SeekDecoder(seconds);
    for (;;) {
        if (!m.haveNext && !DecodeNext()) break;
        // With frames at 0, 0.04 and 0.08 and a time of 0.05, the first two are taken in turn and
        // the third waits in next. The very first frame is accepted even if it starts later than
        // the time asked for.
        if (m.haveCur && m.nextPts > seconds + kEpsilon) break;
        const bool first = !m.haveCur;
        std::swap(m.cur, m.next);
        m.curPts = m.nextPts;
        m.haveCur = true;
        m.haveNext = false;
        m.converted = false;
        if (!first) m.curFromSeek = false;
    }
    // Supplies a missing duration once the last frame is known: one at 9.96 lasting 0.04 gives
    // 10.0, and TakeEnd can then report the end.
    if (m.eof && m_duration <= 0 && m.lastPts >= 0) m_duration = m.lastPts + m.frameDuration;
    if (!m.haveCur) return false;
    if (!m.converted && !Convert()) return false;
    out->bytes = m.argb.data();
    out->width = m_width;
    out->height = m_height;
    out->bytesPerRow = m.argbStride;
    return true;
}
