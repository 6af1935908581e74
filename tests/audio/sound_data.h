// Sound data made by the tests: Ogg Vorbis images encoded here, WAV images with
// chosen header fields, and files written to a folder of the test's own.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_test {

// A tone of frames frames: channel c is a sine of period 50 + 17c frames.
inline std::vector<int16_t> Tone(int channels, int frames, double amplitude = 12000.0) {
    // Samples are interleaved, so channel c of frame f sits at f * channels + c. The cast widens
    // the product before it can overflow an int.
    std::vector<int16_t> out(static_cast<size_t>(channels) * frames);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(f) * channels + c] =
                static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * f / (50.0 + 17.0 * c)));
    return out;
}

// Encodes interleaved 16-bit samples as an Ogg Vorbis image.
inline std::vector<uint8_t> EncodeOgg(int channels, int rate, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // Settings the encoder does not support give an empty image, which callers can test for.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // The serial number is arbitrary but fixed, as this image holds a single stream.
    ogg_stream_init(&os, 1234);
    ogg_packet h, hc, hcode;
    // Vorbis needs its three header packets first and in this order. They are flushed to pages of
    // their own below, because audio must begin on a fresh page.
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &hc);
    ogg_stream_packetin(&os, &hcode);
    ogg_page og;
    auto put = [&](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    while (ogg_stream_flush(&os, &og) != 0) put(og);
    const int frames = static_cast<int>(samples.size() / channels);
    int done = 0;
    bool eos = false;
    while (!eos) {
        // Feeds at most 1024 frames a round: 9600 frames go in as nine full blocks and one of 384,
        // then n is 0 and the end is signalled.
        const int n = std::min(1024, frames - done);
        if (n > 0) {
            // The encoder wants one float array per channel, so the interleaved samples are split
            // and scaled to the range -1 to 1.
            float** buf = vorbis_analysis_buffer(&vd, n);
            for (int f = 0; f < n; ++f)
                for (int c = 0; c < channels; ++c)
                    buf[c][f] = samples[static_cast<size_t>(done + f) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
            // Writing zero frames marks the end of the stream. Without it no page would carry the
            // end flag, and the outer loop would not finish.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
                ogg_stream_packetin(&os, &op);
                // Pages come out only once they are full or the stream ends, so one packet may
                // yield none.
                while (ogg_stream_pageout(&os, &og) != 0) {
                    put(og);
                    if (ogg_page_eos(&og) != 0) eos = true;
                }
            }
        }
        if (n <= 0 && !eos) {
            while (ogg_stream_flush(&os, &og) != 0) {
                put(og);
                if (ogg_page_eos(&og) != 0) eos = true;
            }
        }
    }
    // The block and the analysis state refer to the info structure, so that is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The defaults describe a correct 16-bit mono header, and a test changes just the field it is
// about. Fields set to -1 are calculated, while other values are written as they are, even when
// wrong.
struct WavSpec {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    int32_t byteRate = -1;    // -1: the right value
    int32_t blockAlign = -1;  // -1: the right value
    // Larger values pad the chunk with zeros. Smaller ones change only the size word, since the 16
    // bytes of fields are still written.
    uint32_t fmtSize = 16;
    // Bytes of the data chunk; the header's size word may say otherwise.
    std::vector<uint8_t> data;
    // 64 bits wide, so any 32-bit size word can be asked for while -1 stays free as the marker.
    int64_t dataSizeWord = -1;  // -1: data.size()
    // Extra chunks before and after "data": {id, body}.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> before, after;
    bool dataFirst = false;
};

// Low byte first, as WAV requires: 0x1234 is stored as 34 12, whatever the host's byte order.
inline void Put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> MakeWav(const WavSpec& s) {
    std::vector<uint8_t> fmt;
    Put16(fmt, s.format);
    Put16(fmt, s.channels);
    Put32(fmt, s.rate);
    // With the defaults this is 22050 * 1 * 16 / 8 = 44100 bytes a second, and the block size on
    // the next line is 2.
    Put32(fmt, s.byteRate >= 0 ? static_cast<uint32_t>(s.byteRate) : s.rate * s.channels * s.bits / 8);
    Put16(fmt, s.blockAlign >= 0 ? static_cast<uint16_t>(s.blockAlign) : static_cast<uint16_t>(s.channels * s.bits / 8));
    Put16(fmt, s.bits);
    while (fmt.size() < s.fmtSize) fmt.push_back(0);
    std::vector<uint8_t> body;
    // Only the first four characters of id are written, so it must have at least four.
    auto chunk = [&body](const std::string& id, const std::vector<uint8_t>& b, int64_t sizeWord = -1) {
        body.insert(body.end(), id.begin(), id.begin() + 4);
        Put32(body, sizeWord >= 0 ? static_cast<uint32_t>(sizeWord) : static_cast<uint32_t>(b.size()));
        body.insert(body.end(), b.begin(), b.end());
        // Chunks are aligned to two bytes, and the size word leaves the padding out: a body of 3
        // bytes says 3 but takes up 4.
        if (b.size() % 2 != 0) body.push_back(0);
    };
    auto fmtChunk = [&] { chunk("fmt ", fmt, s.fmtSize); };
    if (!s.dataFirst) fmtChunk();
    for (const auto& c : s.before) chunk(c.first, c.second);
    chunk("data", s.data, s.dataSizeWord);
    if (s.dataFirst) fmtChunk();
    for (const auto& c : s.after) chunk(c.first, c.second);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The extra 4 counts the WAVE tag. This size follows the bytes really written, even if
    // dataSizeWord claims otherwise.
    Put32(out, static_cast<uint32_t>(body.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A folder of this process's own for the files a test writes, removed with
// everything in it when the process ends.
inline std::string TestDir() {
    // The static object below creates the folder on the first call, and its destructor removes it
    // at normal process exit.
    struct Folder {
        std::string path;
        Folder() {
            // mkdtemp replaces the X characters in place, so the name has to be a writable array.
            char tmpl[] = "/tmp/vq_sound_XXXXXX";
            if (const char* d = mkdtemp(tmpl)) path = d;
        }
        ~Folder() {
            // The overload taking an error code does not throw, which matters inside a destructor.
            std::error_code ignored;
            // An empty path means no folder was made. Callers then write to /tmp itself, which
            // must not be removed.
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path.empty() ? std::string("/tmp") : folder.path;
}

inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = TestDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace audio_test
