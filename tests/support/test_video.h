// Small video clips for tests, encoded with the lossless FFV1 codec into a
// Matroska file, so every pixel (alpha included) decodes exactly as written.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace test_video {

// The colour of pixel (x, y) of a frame as red, green, blue, alpha bytes.
struct Rgba {
    uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(int frame, int x, int y)>;

namespace detail {
inline bool Drain(AVCodecContext* ctx, AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
    for (;;) {
        const int rc = avcodec_receive_packet(ctx, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // Each picture lasts one tick, so the container's duration covers the last one.
        if (pkt->duration <= 0 && ctx->codec_type == AVMEDIA_TYPE_VIDEO) pkt->duration = 1;
        av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
}
}  // namespace detail

// A clip in the form most videos have: MPEG-4 pictures in 4:2:0 YUV (lossy) in
// an AVI file, every pixel of every frame the same Y, U and V.
struct Yuv {
    uint8_t y, u, v;
};

// Writes `frames` frames of w x h at `fps` frames a second; true on success.
// With frames == 0 the file holds a short silent audio track and no pictures.
// With a solid YUV colour the clip is the lossy MPEG-4 form above.
inline bool Write(const std::string& path, int w, int h, int frames, int fps, const PixelFn& pixel,
                  const Yuv* solid = nullptr) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, solid != nullptr ? "avi" : "matroska", path.c_str()) < 0)
        return false;
    const bool audioOnly = frames == 0;
    const AVCodec* codec = avcodec_find_encoder(audioOnly           ? AV_CODEC_ID_PCM_S16LE
                                                : solid != nullptr ? AV_CODEC_ID_MPEG4
                                                                   : AV_CODEC_ID_FFV1);
    AVStream* st = codec != nullptr ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = st != nullptr && ctx != nullptr && pkt != nullptr && frame != nullptr;
    if (ok) {
        if (audioOnly) {
            ctx->sample_fmt = AV_SAMPLE_FMT_S16;
            ctx->sample_rate = 8000;
            av_channel_layout_default(&ctx->ch_layout, 1);
            ctx->time_base = AVRational{1, 8000};
        } else {
            ctx->width = w;
            ctx->height = h;
            // RGB32: bytes blue, green, red, alpha.
            ctx->pix_fmt = solid != nullptr ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB32;
            ctx->time_base = AVRational{1, fps};
            ctx->framerate = AVRational{fps, 1};
        }
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(ctx, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, ctx) >= 0;
    }
    if (ok) {
        st->time_base = ctx->time_base;
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    }
    const int count = audioOnly ? 4 : frames;
    for (int i = 0; ok && i < count; ++i) {
        av_frame_unref(frame);
        if (audioOnly) {
            frame->format = ctx->sample_fmt;
            frame->nb_samples = 800;
            frame->sample_rate = ctx->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        } else {
            frame->format = ctx->pix_fmt;
            frame->width = w;
            frame->height = h;
        }
        ok = av_frame_get_buffer(frame, 0) >= 0;
        if (!ok) break;
        if (audioOnly) {
            std::memset(frame->data[0], 0, 800 * 2);
            frame->pts = i * 800;
        } else if (solid != nullptr) {
            const uint8_t values[3] = {solid->y, solid->u, solid->v};
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? h : (h + 1) / 2;
                for (int y = 0; y < rows; ++y)
                    std::memset(frame->data[plane] + y * frame->linesize[plane], values[plane], frame->linesize[plane]);
            }
            frame->pts = i;
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgba c = pixel(i, x, y);
                    uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
                    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
                }
            frame->pts = i;
        }
        ok = avcodec_send_frame(ctx, frame) >= 0 && detail::Drain(ctx, oc, st, pkt);
    }
    if (ok) ok = avcodec_send_frame(ctx, nullptr) >= 0 && detail::Drain(ctx, oc, st, pkt);
    if (ok) ok = av_write_trailer(oc) >= 0;
    if (oc->pb != nullptr) avio_closep(&oc->pb);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_free_context(oc);
    return ok;
}

// The colour of the frame-numbered test pattern: each frame its own red, each
// pixel its own green and blue, alpha varying too.
inline Rgba Pattern(int frame, int x, int y) {
    return Rgba{static_cast<uint8_t>(40 * frame + 10), static_cast<uint8_t>(20 * x + 1),
                static_cast<uint8_t>(30 * y + 2), static_cast<uint8_t>(255 - 5 * x)};
}

}  // namespace test_video
