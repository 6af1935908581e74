// One block: feed, resample and pan every playing source into its bus, let the
// mixer run the buses, convert to the device format; then advance the sources.
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/engine_links.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Mixes one block in aluMixData and moves the play positions in aluAdvanceSource, which must
// follow with the same frame count because mixing only reads the positions. Each source is fed,
// given gains for the block, interpolated at a fixed-point step and added into its bus; the mixer
// then combines the buses and the result is converted for the device. A mono block that stays
// inside one buffer is resampled and mixed in one pass, and other blocks go through a scratch
// buffer and Mix. SourceStep serves both halves, so the advance matches what was read. Gains ramp
// from the previous block's values to avoid jumps.
int64_t SourceStep(const ALsource* s, const ALbuffer* b, const ALCdevice_struct* device) {
    // A buffer at 44100 on a 48000 device with neutral pitch gives 0.91875 * 16384 = 15052.8, cut
    // to 15052. The negated comparison below also turns NaN into 0.
    const float step = s->appliedPitchFactor * s->pitch * static_cast<float>(b->frequency) /
                       static_cast<float>(device->frequency) * 16384.0f;
    // A step past what a block can use saturates instead of overflowing.
    if (!(step > 0.0f)) return 0;
    if (step >= 1099511627776.0f) return int64_t{1} << 40;
    return static_cast<int64_t>(step);
}

namespace {

template <typename T>
float Sample(const T* data, size_t index);
template <>
float Sample<uint8_t>(const uint8_t* data, size_t index) {
    // Eight-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 about 0.992.
    return static_cast<float>(static_cast<int32_t>(data[index]) - 128) / 128.0f;
}
// Sample data may lie at any address (a sound's bytes inside the game data,
// a buffer split at an odd byte), so wider samples are read bytewise.
template <>
float Sample<int16_t>(const int16_t* data, size_t index) {
    int16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(data) + index * sizeof v, sizeof v);
    // Dividing by 32768 maps the lowest value to exactly -1.0 and keeps the highest just below
    // 1.0.
    return static_cast<float>(v) / 32768.0f;
}
template <>
float Sample<float>(const float* data, size_t index) {
    float v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(data) + index * sizeof v, sizeof v);
    return v;
}

// Where reading continues after position pos of buffer b (which may move on to
// the queued buffers); false when there is no more data.
// Only a queued buffer of the same sample layout is read on in the same call.
bool Settle(const ALbuffer*& b, uint64_t& pos) {
    // Kept from the starting buffer, because the caller's sample type and channel count are fixed
    // for the whole call.
    const int32_t format = b->format;
    // Also steps over empty buffers, as a position of 0 is already at their end. Position 250 over
    // three buffers of 100 frames ends at 50 in the third.
    while (pos >= b->length) {
        const ALbuffer* next = b->queueNext;
        if (next == nullptr || channelsFromFormat(next->format) != channelsFromFormat(format) ||
            bytesFromFormat(next->format) != bytesFromFormat(format))
            return false;
        pos -= b->length;
        b = b->queueNext;
    }
    return true;
}

// The general path, able to cross loop points and queued buffers. It works on copies of the
// position and leaves the source unchanged, and it may return fewer frames than asked when data
// runs out.
template <typename T, int C>
int32_t Resample(float* out, int32_t frames, ALbuffer* buffer, ALsource* source, ALCdevice_struct* device) {
    const int64_t step = SourceStep(source, buffer, device);
    const ALbuffer* b = buffer;
    uint64_t pos = source->readPosition;
    uint64_t f = source->readFraction;
    const bool looping = source->looping != 0;
    if (!Settle(b, pos)) return 0;
    for (int32_t i = 0; i < frames; ++i) {
        // Read again for every frame because Settle may have moved on to another buffer.
        const T* data = static_cast<const T*>(b->data);
        // The partner frame for interpolation.
        const uint64_t loopEnd = b->loopEnd, loopStart = b->loopStart, length = b->length;
        const T* partnerData = data;
        uint64_t partner;
        if (looping && pos < loopEnd && loopEnd <= pos + 1) {
            // The last frame of a loop blends toward the loop's beginning: with a loop from 100 to
            // 400, position 399 is paired with 100.
            partner = loopStart + (pos + 1 - loopEnd);
        } else if (pos + 1 < length) {
            partner = pos + 1;
        } else if (b->queueNext != nullptr && pos + 1 - length < b->queueNext->length &&
                   channelsFromFormat(b->queueNext->format) == C && bytesFromFormat(b->queueNext->format) == sizeof(T)) {
            // The last frame of a buffer blends into the next queued one, which avoids a click at
            // the seam: at position 999 of 1000 the partner is frame 0 there.
            partner = pos + 1 - length;
            partnerData = static_cast<const T*>(b->queueNext->data);
        } else {
            // With nothing to follow, the frame is its own partner and the value is held.
            partner = pos;
        }
        // Loop points may reach past the data, so a partner outside this buffer falls back to the
        // current frame.
        if (partnerData == data && partner >= length) partner = pos;
        const float t = static_cast<float>(f) / 16384.0f;
        for (int c = 0; c < C; ++c) {
            const float current = Sample(data, pos * C + c);
            const float next = Sample(partnerData, partner * C + c);
            // Linear blend: a quarter of the way from 0.4 to 0.8 gives 0.5.
            out[i * C + c] = next * t + (1.0f - t) * current;
        }
        // The sum carries whole frames above bit 14. Fraction 10000 plus step 15052 is 25052: one
        // frame on, with 8668 left over.
        const uint64_t v = f + static_cast<uint64_t>(step);
        const uint64_t oldPos = pos;
        pos += v >> 14;
        f = v & 16383;
        // Wraps only when this step crosses the loop end, so a source started beyond it plays to
        // the end of the buffer. The final test also keeps the modulo from dividing by zero.
        if (looping && oldPos < loopEnd && loopEnd <= pos && loopEnd > loopStart) {
            // The modulo covers steps longer than the loop: with a loop from 100 to 110, position
            // 125 becomes 105.
            pos = loopStart + (pos - loopEnd) % (loopEnd - loopStart);
        } else if (pos >= length) {
            if (!Settle(b, pos)) return i;
        }
    }
    return frames;
}

// The fast form of a block without loop points, buffer ends or queued buffers in
// reach: plain interpolation over contiguous frames.
// Whether frames output frames read only frames of this buffer before its end and
// its loop end, partners included.
bool SpanFits(const ALsource* source, const ALbuffer* buffer, int64_t step, int32_t frames) {
    // These limits keep step times frames within 2^44, so the product below cannot overflow.
    if (step > (int64_t{1} << 24) || frames > (1 << 20) || buffer->data == nullptr) return false;
    const uint64_t pos = source->readPosition;
    const uint64_t f = source->readFraction;
    // The position after the last output frame, slightly further than is read. From 0 at one
    // source frame per output frame, 512 frames give 512, so the limit must be at least 514.
    const uint64_t lastPos = pos + ((f + static_cast<uint64_t>(step) * static_cast<uint64_t>(frames)) >> 14);
    uint64_t limit = buffer->length;
    if (source->looping != 0) {
        // Already past the loop end, the source will not wrap, and that case is left to the
        // general path.
        if (buffer->loopEnd <= pos) return false;
        limit = std::min<uint64_t>(limit, buffer->loopEnd);
    }
    return lastPos + 1 < limit;
}

template <typename T, int C>
int32_t ResampleSpan(float* out, int32_t frames, ALbuffer* buffer, ALsource* source, ALCdevice_struct* device) {
    const int64_t step = SourceStep(source, buffer, device);
    // This check is what permits the loop below to read without bounds tests; anything that does
    // not fit takes the general path with the same arguments.
    if (!SpanFits(source, buffer, step, frames)) return Resample<T, C>(out, frames, buffer, source, device);
    const uint64_t pos = source->readPosition;
    const uint64_t f = source->readFraction;
    const T* data = static_cast<const T*>(buffer->data);
    // Position and fraction share one 64-bit number, so a single addition advances both; a 32-bit
    // position shifted by 14 leaves ample room.
    uint64_t v = (pos << 14) + f;
    for (int32_t i = 0; i < frames; ++i) {
        const uint64_t p = v >> 14;
        const float t = static_cast<float>(v & 16383) / 16384.0f;
        for (int c = 0; c < C; ++c) {
            const float current = Sample(data, p * C + c);
            const float next = Sample(data, (p + 1) * C + c);
            out[i * C + c] = next * t + (1.0f - t) * current;
        }
        v += static_cast<uint64_t>(step);
    }
    return frames;
}

}  // namespace

int32_t ResampleMono8BitToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<uint8_t, 1>(o, n, b, s, d);
}
int32_t ResampleMono16BitToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<int16_t, 1>(o, n, b, s, d);
}
int32_t ResampleMonoFloatToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<float, 1>(o, n, b, s, d);
}
int32_t ResampleStereo8BitToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<uint8_t, 2>(o, n, b, s, d);
}
int32_t ResampleStereo16BitToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<int16_t, 2>(o, n, b, s, d);
}
int32_t ResampleStereoFloatToFloat(float* o, int32_t n, ALbuffer* b, ALsource* s, ALCdevice_struct* d) {
    return ResampleSpan<float, 2>(o, n, b, s, d);
}

// Indexed by source channels, then by bytes per sample. Empty slots mark combinations without a
// resampler, and the caller must test for null.
ResampleFunc g_convertResampleFunct[3][5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, ResampleMono8BitToFloat, ResampleMono16BitToFloat, nullptr, ResampleMonoFloatToFloat},
    {nullptr, ResampleStereo8BitToFloat, ResampleStereo16BitToFloat, nullptr, ResampleStereoFloatToFloat},
};

namespace {

// The share of source channel i that reaches speaker c.
float StereoScale(int32_t i, int32_t devChannels, int32_t c) {
    const bool left = i == 0;
    // The channel count selects a fixed spread. With six outputs the left channel reaches
    // FrontLeft and BackLeft in full and FrontCenter at 0.707, and the LFE gets nothing.
    switch (devChannels) {
    case 1: return 0.707f;
    case 2: return (left ? c == FrontLeft : c == FrontRight) ? 1.0f : 0.0f;
    case 4: return (left ? (c == FrontLeft || c == BackLeft) : (c == FrontRight || c == BackRight)) ? 1.0f : 0.0f;
    case 6:
        if (c == FrontCenter) return 0.707f;
        return (left ? (c == FrontLeft || c == BackLeft) : (c == FrontRight || c == BackRight)) ? 1.0f : 0.0f;
    case 7:
        if (c == FrontCenter || c == BackCenter) return 0.707f;
        return (left ? (c == FrontLeft || c == BackLeft) : (c == FrontRight || c == BackRight)) ? 1.0f : 0.0f;
    case 8:
        if (c == FrontCenter) return 0.707f;
        // With eight outputs the side speaker gets half of its channel, beside the full front and
        // back.
        if (left) return c == FrontLeft || c == BackLeft ? 1.0f : c == SideLeft ? 0.5f : 0.0f;
        return c == FrontRight || c == BackRight ? 1.0f : c == SideRight ? 0.5f : 0.0f;
    default: return 0.0f;
    }
}

}  // namespace

namespace {

// Adds frames [from, to) of one source channel into every output position: each
// position's gain moves by its delta per frame (0 for a position that does not
// ramp). Positions are independent, so they are interleaved frame by frame; each
// output sample still gets exactly one addition per source channel.
template <int N, bool Step>
void MixFrames(const float* in, int32_t srcChannels, float* out, int32_t outputs, float* cur, const float* delta,
               int32_t from, int32_t to) {
    // A positive N makes the inner loop count a compile-time constant; 0 means the count is taken
    // from outputs.
    const int32_t n = N > 0 ? N : outputs;
    for (int32_t k = from; k < to; ++k) {
        // Strides over interleaved frames; the caller has already shifted the pointer to the
        // wanted channel.
        const float x = in[static_cast<size_t>(k) * srcChannels];
        float* o = out + static_cast<size_t>(k) * n;
        for (int32_t j = 0; j < n; ++j) {
            // The gain is applied before it moves, so the first frame still uses the previous
            // block's gain. The values in cur stay with the caller, which continues from them.
            o[j] += x * cur[j];
            if (Step) cur[j] += delta[j];
        }
    }
}

template <bool Step>
void MixRange(const float* in, int32_t srcChannels, float* out, int32_t outputs, float* cur, const float* delta,
              int32_t from, int32_t to) {
    if (outputs == 2) MixFrames<2, Step>(in, srcChannels, out, outputs, cur, delta, from, to);
    else if (outputs == 1) MixFrames<1, Step>(in, srcChannels, out, outputs, cur, delta, from, to);
    else MixFrames<0, Step>(in, srcChannels, out, outputs, cur, delta, from, to);
}

}  // namespace

namespace {

// A mono source whose block lies inside one buffer, resampled and added into
// the bus in one pass: the same arithmetic as the resampler followed by Mix,
// without the round trip through the scratch buffer.
template <typename T, int N>
void ResampleMixMonoFrames(const T* data, uint64_t v, int64_t step, int32_t frames, float* out, int32_t outputs,
                           float* cur, const float* delta, bool ramp) {
    const int32_t n = N > 0 ? N : outputs;
    for (int32_t k = 0; k < frames; ++k) {
        const uint64_t p = v >> 14;
        const float t = static_cast<float>(v & 16383) / 16384.0f;
        // Reads the next frame without a check, so it depends on SpanFits having accepted the
        // block.
        const float x = Sample(data, p + 1) * t + (1.0f - t) * Sample(data, p);
        v += static_cast<uint64_t>(step);
        float* o = out + static_cast<size_t>(k) * n;
        if (ramp) {
            for (int32_t j = 0; j < n; ++j) {
                o[j] += x * cur[j];
                cur[j] += delta[j];
            }
        } else {
            for (int32_t j = 0; j < n; ++j) o[j] += x * cur[j];
        }
    }
}

template <typename T>
void ResampleMixMono(const ALsource* source, const ALbuffer* buffer, int64_t step, int32_t frames, float* dst,
                     int32_t devChannels, float* prevGains, const float* newGains, int32_t rampLength) {
    // A ramp length of 0 makes every delta 0, and the block plays at the previous gains
    // throughout.
    const float inv = rampLength >= 1 ? 1.0f / static_cast<float>(rampLength) : 0.0f;
    float cur[8], delta[8];
    bool ramps[8];
    bool anyRamp = false;
    for (int32_t j = 0; j < devChannels; ++j) {
        cur[j] = prevGains[j];
        // Going from 0.2 to 0.7 over 512 frames adds about 0.000977 per frame.
        delta[j] = inv * (newGains[j] - cur[j]);
        ramps[j] = std::fabs(delta[j]) > 1.1920929e-07f;
        // Changes too small to matter are zeroed, so a block in which no position ramps can take
        // the cheaper constant loop.
        if (!ramps[j]) delta[j] = 0.0f;
        anyRamp = anyRamp || ramps[j];
    }
    const T* data = static_cast<const T*>(buffer->data);
    const uint64_t v = (static_cast<uint64_t>(source->readPosition) << 14) + source->readFraction;
    if (devChannels == 2) ResampleMixMonoFrames<T, 2>(data, v, step, frames, dst, 2, cur, delta, anyRamp);
    else ResampleMixMonoFrames<T, 0>(data, v, step, frames, dst, devChannels, cur, delta, anyRamp);
    // The whole block ramped (rampLength is the block here): each ramp ends exactly on its new gain.
    for (int32_t j = 0; j < devChannels; ++j)
        if (ramps[j]) prevGains[j] = newGains[j];
}

// Mixes a mono source in one pass when its block fits; false leaves it to the resampler and Mix.
bool MixMonoSpan(ALsource* s, ALbuffer* buffer, int32_t srcBytes, ALCdevice_struct* device, float* dst,
                 int32_t devChannels, const SMixingParams& params, int32_t count, bool started) {
    // The gain arrays in the mixing pass have eight entries, so other channel counts are turned
    // away first.
    if (devChannels < 1 || devChannels > 8) return false;
    const int64_t step = SourceStep(s, buffer, device);
    if (!SpanFits(s, buffer, step, count)) return false;
    // A source that has just started has its opening gains in previousParams already, so it needs
    // no ramp.
    const int32_t rampLength = started ? 0 : count;
    switch (srcBytes) {
    case 1: ResampleMixMono<uint8_t>(s, buffer, step, count, dst, devChannels, s->previousParams.gains, params.gains, rampLength); return true;
    case 2: ResampleMixMono<int16_t>(s, buffer, step, count, dst, devChannels, s->previousParams.gains, params.gains, rampLength); return true;
    case 4: ResampleMixMono<float>(s, buffer, step, count, dst, devChannels, s->previousParams.gains, params.gains, rampLength); return true;
    default: return false;
    }
}

}  // namespace

void Mix(ALCdevice_struct* device, int32_t srcChannels, const float* src, int32_t devChannels, float* dst,
         float* prevGains, const float* newGains, int32_t rampLength, int32_t offset, int32_t numFrames) {
    if (numFrames < 1 || srcChannels < 1 || srcChannels > 2 || devChannels < 1 || devChannels > 8) return;
    const float inv = rampLength >= 1 ? 1.0f / static_cast<float>(rampLength) : 0.0f;
    // When fewer frames arrive than the ramp is long, it stops partway: 200 frames of a 512-frame
    // ramp from 0 to 1 reach about 0.39.
    const int32_t rampN = std::min(rampLength, numFrames);
    float* out = dst + static_cast<size_t>(offset) * devChannels;
    for (int32_t i = 0; i < srcChannels; ++i) {
        float cur[8], delta[8];
        bool ramps[8];
        bool anyRamp = false;
        for (int32_t j = 0; j < devChannels; ++j) {
            // Mono gains are used as they are, while a stereo channel is also scaled by its share
            // in the speaker that channelOrder names for this slot.
            const float s = srcChannels == 1 ? 1.0f : StereoScale(i, devChannels, device->channelOrder[j]);
            cur[j] = prevGains[j] * s;
            delta[j] = inv * (newGains[j] * s - cur[j]);
            ramps[j] = std::fabs(delta[j]) > 1.1920929e-07f;
            if (!ramps[j]) delta[j] = 0.0f;
            anyRamp = anyRamp || ramps[j];
        }
        const float* in = src + i;
        int32_t from = 0;
        if (anyRamp) {
            MixRange<true>(in, srcChannels, out, devChannels, cur, delta, 0, rampN);
            from = rampN;
            for (int32_t j = 0; j < devChannels; ++j) {
                if (!ramps[j]) continue;
                if (rampN == rampLength) cur[j] = newGains[j];
                prevGains[j] = cur[j];
            }
        }
        // Handles the frames after the ramp, or the whole block when nothing ramps and from is
        // still 0.
        MixRange<false>(in, srcChannels, out, devChannels, cur, delta, from, numFrames);
    }
}

// Without a current context, a mixer and its main bus, or with fewer than 1 frame, it returns and
// writes nothing to out.
void aluMixData(ALCdevice_struct* device, void* out, int32_t frames, bool ramp) {
    ALCcontext_struct* context = zzalcGetCurrentContext();
    AudioMixer* mixer = g_pAudioMixer;
    if (context == nullptr || mixer == nullptr || mixer->GetMainBus() == nullptr || frames < 1) return;
    // Held to the end of the function, and taken before the context lock. The context lock covers
    // only the source work, so the buses are processed without it.
    zzal::lock_guard mixerLock(mixer->Lock());
    const int32_t devChannels = channelsFromFormat(device->format);
    const int32_t devBytes = bytesFromFormat(device->format);
    {
        zzal::lock_guard contextLock(context->lock);
        // Goes through all sources, not just the playing set, since a waiting source needs data
        // too. It comes before the scan below, which then sees the buffer each source will read.
        for (size_t i = 0; i < context->sources.size(); ++i) {
            ALsource* s = context->sources[i];
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) s->BufferNewData();
        }
        // The scratch buffer has to hold the widest source heard in this block; without one this
        // stays 0.
        int32_t maxSrcChannels = 0;
        for (ALsource* s : context->playing)
            if ((s->listenerMask & device->listenerMask) != 0 && s->currentBuffer != nullptr)
                maxSrcChannels = std::max(maxSrcChannels, channelsFromFormat(s->currentBuffer->format));
        mixer->ResizeAndClearBuffers(maxSrcChannels, devChannels, frames);
        float* tmp = mixer->GetTempMixBuffer().GetData();
        // Stored at the end of the previous block; start delays are measured from it, and a value
        // below 1 disables them.
        const int64_t mixerTime = g_mixerTimestamp.load(std::memory_order_relaxed);
        for (ALsource* s : context->playing) {
            if ((s->listenerMask & device->listenerMask) == 0) continue;
            if (s->outputBus == nullptr) s->outputBus = mixer->GetMainBus();
            float* dst = s->outputBus->GetMixBuffer().GetData();
            ALbuffer* buffer = s->currentBuffer;
            if (buffer == nullptr || dst == nullptr || tmp == nullptr) continue;
            const int32_t srcChannels = channelsFromFormat(buffer->format);
            const int32_t srcBytes = bytesFromFormat(buffer->format);
            int32_t count = frames;
            // Cleared every block, or a partial first block would shorten the advances that
            // follow.
            s->framesThisBlock = 0;
            if (s->readPosition == 0 && mixerTime >= 1) {
                // With buffer and device both at 48000, a play stamp 5 ms after the last block
                // gives 240: in a block of 1600 the source starts 240 frames in and fills 1360.
                // Delays below one frame or beyond the block start at once.
                const double delay = std::trunc(
                    static_cast<double>(static_cast<int64_t>(s->playTimestamp) - mixerTime) / 1e9 * buffer->frequency);
                if (delay >= 1.0 && delay < frames) {
                    const int32_t d = static_cast<int32_t>(delay);
                    dst += static_cast<size_t>(d) * devChannels;
                    count = frames - d;
                    s->framesThisBlock = count;
                }
            }
            const bool started = s->justStarted != 0;
            if (started) {
                s->gain = s->targetGain;
                // Writes the starting gains where the previous block's would be, from the same
                // target gain, so the first block has nothing to ramp from.
                s->calcSourceParams(context, device, s->targetGain, &s->previousParams, ramp);
                s->justStarted = 0;
            }
            SMixingParams params;
            s->calcSourceParams(context, device, s->targetGain, &params, ramp);
            // Both bounds are tested before indexing, because surround or eight-byte formats would
            // fall outside the table.
            ResampleFunc resample =
                srcChannels <= 2 && srcBytes <= 4 ? g_convertResampleFunct[srcChannels][srcBytes] : nullptr;
            if (resample == nullptr) {
                zzal::log::_prelog(2, "no mixing function for %d source channels %d source bytes\n", srcChannels,
                                   srcBytes);
                continue;
            }
            // Must be set before any resampling, since SourceStep multiplies by it.
            s->appliedPitchFactor = params.pitchFactor;
            // Stereo goes straight to the resampler; mono does so only if its block does not fit
            // in one buffer.
            if (srcChannels != 1 ||
                !MixMonoSpan(s, buffer, srcBytes, device, dst, devChannels, params, count, started)) {
                const int32_t got = resample(tmp, count, buffer, s, device);
                // Only the frames that the resampler reports are mixed, so leftovers from another
                // source in the scratch buffer are not added.
                Mix(device, srcChannels, tmp, devChannels, dst, s->previousParams.gains, params.gains,
                    started ? 0 : count, 0, std::min(count, got));
            }
            s->previousParams = params;
            // By now the block has been mixed toward the target, so a source fading to zero is
            // released only after this block.
            s->gain = s->targetGain;
        }
    }
    // The scratch buffer is finished with as resampler space and now receives the combined output,
    // so it is sized again for the device's channels.
    AudioBuffer& temp = mixer->GetTempMixBuffer();
    temp.ExpandToFit(devChannels, frames);
    mixer->Process(temp.GetData(), devChannels, frames);
    if (g_EngineDebugHooks.GetDebugMode != nullptr && g_EngineDebugHooks.GetDebugMode() &&
        g_EngineDebugHooks.StoreDebugSignal != nullptr)
        g_EngineDebugHooks.StoreDebugSignal(temp);
    const float* mixed = temp.GetData();
    const size_t samples = static_cast<size_t>(devChannels) * static_cast<size_t>(frames);
    if (out != nullptr && mixed != nullptr) {
        if (devBytes == 4) {
            std::memcpy(out, mixed, samples * sizeof(float));
        } else if (devBytes == 2) {
            auto* o = static_cast<int16_t*>(out);
            for (size_t i = 0; i < samples; ++i) {
                // Full scale 1.0 becomes 32768 and is limited to 32767; 0.5 becomes 16384.
                // Limiting precedes the cast because an out-of-range conversion is undefined.
                float v = mixed[i] * 32768.0f;
                if (v > 32767.0f) v = 32767.0f;
                else if (v < -32768.0f) v = -32768.0f;
                // NaN passes both limits, and only NaN differs from itself, so it is written as
                // silence.
                o[i] = v != v ? 0 : static_cast<int16_t>(v);
            }
        }
    }
    const int64_t now = zzal_SteadyNowNs();
    g_mixerTimestamp.store(now, std::memory_order_relaxed);
    DeviceListener::FinishedMix(now, frames, device->frequency);
}

// Recomputes the step from the pitch stored while mixing, then moves each playing source through
// loops and queue links until its position lies inside a buffer, the source ends or it has to
// wait.
void aluAdvanceSource(ALCdevice_struct* device, int32_t frames) {
    ALCcontext_struct* context = zzalcGetCurrentContext();
    if (context == nullptr) return;
    zzal::lock_guard contextLock(context->lock);
    // A deinitialised source stays in the list, so walking by index is safe.
    for (size_t i = 0; i < context->sources.size(); ++i) {
        ALsource* s = context->sources[i];
        if (s->state == AL_FADING) {
            // An exact comparison works because the gain is copied from the target rather than
            // reached by small steps.
            if (s->gain == 0.0f) context->HandleSourceDeinit(s);
            continue;
        }
        if (s->state != AL_PLAYING || s->currentBuffer == nullptr) continue;
        // A source that began partway into the block moves only by the frames it actually
        // produced.
        const int64_t n = s->framesThisBlock > 0 ? s->framesThisBlock : frames;
        // 64 bits: a large step times a long block must not wrap.
        const uint64_t v = static_cast<uint64_t>(n) * static_cast<uint64_t>(SourceStep(s, s->currentBuffer, device)) +
                           s->readFraction;
        // With step 15052 over 1600 frames the sum is 24083200, so the position moves 1469 frames
        // and the fraction becomes 15104.
        const uint64_t adv = v >> 14;
        uint64_t pos = s->readPosition + adv;
        s->readFraction = static_cast<uint32_t>(v & 16383);
        while (true) {
            ALbuffer* b = s->currentBuffer;
            const uint64_t loopStart = b->loopStart, loopEnd = b->loopEnd;
            // Wraps only if the source was before the loop end when the block began. The test is
            // signed because that start goes negative once earlier buffers are subtracted: 50
            // after an advance of 300 is -250.
            if (s->looping != 0 && loopEnd > loopStart && pos >= loopEnd &&
                static_cast<int64_t>(pos) - static_cast<int64_t>(adv) < static_cast<int64_t>(loopEnd)) {
                pos = loopStart + (pos - loopEnd) % (loopEnd - loopStart);
                continue;
            }
            if (pos < b->length) break;
            // Only a streaming source moves along its queue; for any other type the end of the
            // buffer is the end of playback.
            if (s->sourceType != AL_STREAMING) {
                context->HandleSourceDeinit(s);
                pos = 0;
                break;
            }
            // The overshoot carries into the next buffer: position 1030 in a buffer of 1000
            // continues at 30.
            pos -= b->length;
            s->currentBuffer = b->queueNext;
            if (s->currentBuffer != nullptr) {
                // The finished buffer is counted before FastUnqueue runs, and only once
                // currentBuffer points past it.
                ++s->buffersProcessed;
                s->FastUnqueue();
                continue;
            }
            // An empty queue ends the source only if no more data will come, because there is no
            // buffer queue or it has finished or failed. Otherwise the source waits.
            if (s->bufferQueue == nullptr ||
                (s->bufferQueue->GetFlags() & (BufferQueue::FINISHED | BufferQueue::FAILED)) != 0) {
                context->HandleSourceDeinit(s);
                pos = 0;
            } else {
                ++s->buffersProcessed;
                s->FastUnqueue();
                s->TransitionToWaiting();
            }
            break;
        }
        // A stopped source keeps the position it was left with. Others saturate at the 32-bit
        // limit, since a plain cast would wrap to an early position.
        if (s->state != AL_STOPPED) s->readPosition = static_cast<uint32_t>(std::min<uint64_t>(pos, 0xFFFFFFFFu));
    }
    // Reported once after the loop, still under the context lock, so ids collected during this
    // pass go out together.
    if (!context->finishedSourceIds.empty()) g_EndOfPlaybackManager.QueueFinishedSources(context->finishedSourceIds);
}
