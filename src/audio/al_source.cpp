// What a source does between calls: the parameters of one mixed block, feeding
// decoded data, group readiness, unqueueing and invalidation.
#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/engine_links.h"

#include <algorithm>
#include <cmath>

namespace {

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is left as it is, so callers get zeros back instead of NaN.
void Normalise(float v[3]) {
    const float len = std::sqrt(Dot(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// The plain inverse and exponent models use d itself, while their clamped and fade forms use dc,
// which is d held between ref and max. Settings that would make a divisor zero return 1, as does
// an unlisted model.
float Attenuation(int32_t model, float d, float ref, float max, float r) {
    const float dc = std::min(std::max(d, ref), max);
    switch (model) {
    case AL_INVERSE_DISTANCE: {
        // With ref 100, r 1 and d 300, den is 300 and the gain 1/3. At d 50 the gain is 2, because
        // d is not held at ref here.
        const float den = ref + r * (d - ref);
        return ref <= 0.0f || den <= 0.0f ? 1.0f : ref / den;
    }
    case AL_INVERSE_DISTANCE_CLAMPED: {
        if (ref <= 0.0f || max < ref) return 1.0f;
        const float den = ref + r * (dc - ref);
        return den <= 0.0f ? 1.0f : ref / den;
    }
    case AL_LINEAR_DISTANCE:
        return max == ref ? 1.0f : 1.0f - r * (std::min(d, max) - ref) / (max - ref);
    case AL_LINEAR_DISTANCE_CLAMPED:
        return max <= ref ? 1.0f : 1.0f - r * (dc - ref) / (max - ref);
    case AL_EXPONENT_DISTANCE:
        if (d <= 0.0f || ref <= 0.0f) return 1.0f;
        return static_cast<float>(std::pow(static_cast<double>(d / ref), -static_cast<double>(r)));
    case AL_EXPONENT_DISTANCE_CLAMPED:
        if (max < ref || dc <= 0.0f || ref <= 0.0f) return 1.0f;
        return static_cast<float>(std::pow(static_cast<double>(dc / ref), -static_cast<double>(r)));
    case AL_INVERSE_DISTANCE_FADE: {
        const float den = ref + r * (dc - ref);
        if (max <= ref || ref <= 0.0f || den <= 0.0f) return 1.0f;
        // The fade is 1 at ref and 0 at max, so the sound is silent on reaching max. With ref 100,
        // max 500, r 1 and dc 300, ref / den is 1/3, the fade is 0.5 to the power 0.6, about 0.66,
        // and the gain about 0.22.
        const double fade = std::pow(static_cast<double>((max - dc) / (max - ref)), static_cast<double>(dc / max));
        return static_cast<float>(static_cast<double>(ref / den) * fade);
    }
    case AL_EXPONENT_DISTANCE_FADE: {
        if (ref <= 0.0f || max <= ref) return 1.0f;
        const double a = std::pow(static_cast<double>(dc / ref), -static_cast<double>(r));
        const double fade = std::pow(static_cast<double>((max - dc) / (max - ref)), static_cast<double>(dc / max));
        return static_cast<float>(a * fade);
    }
    default:
        return 1.0f;
    }
}

}  // namespace

void ALsource::calcSourceParams(ALCcontext_struct* context, ALCdevice_struct* device, float gainIn,
                                SMixingParams* params, bool pan) const {
    float P[3], D[3], V[3], L[3] = {0, 0, 0};
    // A relative source already holds listener-space values. L stays zero for it, so the
    // listener's own motion adds no Doppler shift.
    if (relative != 0) {
        std::copy(position, position + 3, P);
        std::copy(direction, direction + 3, D);
        std::copy(velocity, velocity + 3, V);
    } else {
        float A[3] = {context->listenerAt[0], context->listenerAt[1], context->listenerAt[2]};
        float U[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
        Normalise(A);
        Normalise(U);
        // Facing (0,0,-1) with up (0,1,0) gives R = (1,0,0). In listener space +x is therefore
        // right, +y up and, through the minus sign in toListener, -z ahead.
        float R[3] = {A[1] * U[2] - A[2] * U[1], A[2] * U[0] - A[0] * U[2], A[0] * U[1] - A[1] * U[0]};
        Normalise(R);
        auto toListener = [&](const float X[3], float out[3]) {
            out[0] = Dot(X, R);
            out[1] = Dot(X, U);
            out[2] = -Dot(X, A);
        };
        const float rel[3] = {position[0] - context->listenerPosition[0], position[1] - context->listenerPosition[1],
                              position[2] - context->listenerPosition[2]};
        toListener(rel, P);
        toListener(direction, D);
        toListener(velocity, V);
        toListener(context->listenerVelocity, L);
    }

    const float d = std::sqrt(Dot(P, P));
    float S[3] = {-P[0], -P[1], -P[2]};
    if (d > 0.0f) {
        S[0] /= d;
        S[1] /= d;
        S[2] /= d;
    }
    float Dn[3] = {D[0], D[1], D[2]};
    Normalise(Dn);

    const float a = Attenuation(distanceModel, d, referenceDistance, maxDistance, rolloffFactor);

    // Rounding can push the cosine just past 1, where acos returns NaN.
    const float cosAngle = std::min(1.0f, std::max(-1.0f, Dot(Dn, S)));
    const float angle = std::acos(cosAngle) * (180.0f / 3.1415927f);
    float cone = 1.0f;
    if (coneInnerAngle <= angle && angle <= coneOuterAngle) {
        const float span = coneOuterAngle - coneInnerAngle;
        // With inner 30, outer 90, outer gain 0.2 and an angle of 60, the cone gain is 1 - 0.8 *
        // 30 / 60 = 0.6.
        cone = span > 0.0f ? 1.0f + (coneOuterGain - 1.0f) * (angle - coneInnerAngle) / span : 1.0f;
    } else if (angle > coneOuterAngle) {
        cone = coneOuterGain;
    }

    // minGain is a floor under the source's own gain only; the listener gain is applied after it
    // and can still mute the source.
    const float G = context->listenerGain * std::max(a * gainIn * cone, minGain);

    for (float& g : params->gains) g = 0.0f;
    params->extra = 0;
    const int32_t channels = std::min(device->numChannels, 8);
    if (direct != 0) {
        params->pitchFactor = 1.0f;
        for (int32_t i = 0; i < channels; ++i) params->gains[i] = G;
        return;
    }

    const float F = context->dopplerFactor * dopplerFactor;
    if (F == 0.0f) {
        params->pitchFactor = 1.0f;
    } else {
        const float K = context->speedOfSound * context->dopplerVelocity;
        // Speeds are kept below limit so that K - F * v stays positive. With K 343 and F 1, a
        // source approaching at 34.3 gives 343 / 308.7, about 1.11, and one at 400 is held at 342.
        const float limit = K / F;
        auto clampV = [limit](float v) {
            if (v >= limit) return limit - 1.0f;
            if (v <= -limit) return 1.0f - limit;
            return v;
        };
        const float vs = clampV(Dot(V, S));
        const float vl = clampV(Dot(L, S));
        params->pitchFactor = (K - F * vl) / (K - F * vs);
    }

    if (!pan) {
        for (int32_t i = 0; i < channels; ++i) params->gains[i] = G;
        return;
    }
    // Inside the reference distance x and z come out shorter than a unit vector, which lowers N
    // below and spreads the sound over the channels.
    const float m = std::max(d, referenceDistance);
    float x = P[0], z = P[2];
    if (m > 0.0f) {
        x /= m;
        z /= m;
    }
    const float s = std::fabs(x) + std::fabs(z);
    // Maps the direction to one of 512 table rows, 128 per quarter turn, without trigonometry:
    // ahead is 0, right 128, behind 256 and left 384. A direction a hair left of ahead gives 512,
    // which the modulo brings back to 0.
    int32_t k = s == 0.0f ? 0 : static_cast<int32_t>(std::fabs(x) * 128.0f / s + 0.5f);
    if (z > 0.0f) k = 256 - k;
    if (x < 0.0f) k = 512 - k;
    const int32_t row = ((k % 512) + 512) % 512;
    const float N = std::min(std::sqrt(x * x + z * z), 1.0f);
    // The share not panned is split evenly by power. At N 0 on a stereo device each channel gets G
    // / sqrt(2), about 0.71 G; at N 1 the table alone decides.
    const float base = (1.0f - N) / std::sqrt(static_cast<float>(std::max(device->numChannels, 1)));
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t sp = device->channelOrder[i];
        params->gains[i] = sp == LFE ? G : G * (device->panningTable[row][sp] * N + base);
    }
}

bool ALsource::HasObserver(const ALsource* s) const {
    return std::find(observers.begin(), observers.end(), s) != observers.end();
}

void ALsource::RemoveObserver() {
    if (observedSource == nullptr) return;
    auto& list = observedSource->observers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    observedSource = nullptr;
}

// Parks a playing or paused source and notes in resumeState which it was, so that Resume can
// restore it. Sources in other states are left alone.
void ALsource::TransitionToWaiting() {
    if (state == AL_PLAYING) {
        if (ALCcontext_struct* c = g_pCurrentContext.load()) c->RemovePlaying(this);
        resumeState = AL_PLAYING;
    } else if (state == AL_PAUSED) {
        resumeState = AL_PAUSED;
    } else {
        return;
    }
    state = AL_WAITING;
}

namespace {
void Resume(ALCcontext_struct* context, ALsource* s) {
    s->state = s->resumeState != 0 ? s->resumeState : AL_PLAYING;
    if (s->state == AL_PLAYING) context->AddPlaying(s);
    s->resumeState = 0;
}
}  // namespace

// Treats this source and its observers as one group: they resume together once each has a current
// buffer, and one member without a buffer makes the playing and paused ones wait.
void ALsource::CheckObservers() {
    ALCcontext_struct* context = g_pCurrentContext;
    bool ready = currentBuffer != nullptr;
    for (ALsource* o : observers) ready = ready && o->currentBuffer != nullptr;
    if (ready) {
        if (state == AL_WAITING) Resume(context, this);
        for (ALsource* o : observers)
            if (o->state == AL_WAITING) Resume(context, o);
    } else {
        if (state == AL_PLAYING || state == AL_PAUSED) TransitionToWaiting();
        for (ALsource* o : observers)
            if (o->state == AL_PLAYING || o->state == AL_PAUSED) o->TransitionToWaiting();
    }
}

void ALsource::BufferNewData() {
    ALCcontext_struct* context = g_pCurrentContext;
    if (context == nullptr) return;
    if (bufferQueue != nullptr) {
        while (DecodingBuffer* block = bufferQueue->TakeFilledBuffer()) {
            zzalBufferData(block);
            __CheckAL("Buffering data", "ZZOpenAL", "ALsource::BufferNewData", __LINE__);
            if (ALbuffer* b = context->FindBuffer(block->bufferId)) context->QueueBuffer(this, b);
            else g_ALError = AL_INVALID_VALUE;
            __CheckAL("Queueing buffer", "ZZOpenAL", "ALsource::BufferNewData", __LINE__);
        }
    }
    // An observer leaves the decision to the source it observes, so no member of a group starts
    // alone.
    if (observedSource != nullptr) {
        observedSource->CheckObservers();
    } else if (!observers.empty()) {
        CheckObservers();
    } else if (state == AL_WAITING) {
        if (currentBuffer != nullptr) {
            Resume(context, this);
        } else if (bufferQueue != nullptr &&
                   (bufferQueue->GetFlags() & (BufferQueue::FINISHED | BufferQueue::FAILED)) != 0) {
            context->HandleSourceDeinit(this);
        }
    }
}

// Unlinks processed buffers from the head, hands their ids back to bufferQueue and, if asked,
// lists them for notification. Three queued with two processed leaves one queued and none
// processed.
void ALsource::FastUnqueue() {
    ALCcontext_struct* context = g_pCurrentContext;
    while (buffersProcessed > 0 && queueHead != nullptr) {
        ALbuffer* b = queueHead;
        queueHead = b->queueNext;
        if (queueHead != nullptr) queueHead->queuePrevious = nullptr;
        else queueTail = nullptr;
        b->queueNext = b->queuePrevious = nullptr;
        if (currentBuffer == b) currentBuffer = nullptr;
        --buffersQueued;
        --buffersProcessed;
        if (bufferQueue != nullptr) bufferQueue->ReturnFreeBuffer(b->id);
        if (bufferNotifications != 0 && context != nullptr) context->processedBuffers[id].push_back(b->id);
    }
    if (queueHead == nullptr) buffersProcessed = 0;
}

// Counting the whole queue as processed makes FastUnqueue empty it. The source then waits for new
// data; one already waiting keeps its earlier resumeState.
void ALsource::InvalidateBuffers() {
    if (bufferQueue != nullptr) bufferQueue->ReclaimFilledBuffers();
    buffersProcessed = buffersQueued;
    FastUnqueue();
    readPosition = 0;
    readFraction = 0;
    if (state != AL_WAITING) {
        if (ALCcontext_struct* c = g_pCurrentContext.load()) c->RemovePlaying(this);
        resumeState = state;
        state = AL_WAITING;
    }
}

void ALsource::ReleaseBufferQueue() {
    if (bufferQueue == nullptr) return;
    bufferQueue->SetReleased();
    bufferQueue = nullptr;
}

double ALsource::GetSecondsOffset() const {
    if (currentBuffer == nullptr || state == AL_INITIAL || state == AL_STOPPED || state == AL_FADING) return 0.0;
    const double freq = currentBuffer->frequency;
    if (freq <= 0.0) return 0.0;
    const double pos = readPosition;
    if (sourceType == AL_STATIC || currentBuffer->waypoints.empty()) return pos / freq;
    const std::pair<int64_t, int64_t>* found = nullptr;
    for (const auto& w : currentBuffer->waypoints)
        if (w.first <= static_cast<int64_t>(readPosition)) found = &w;
    if (found == nullptr) return pos / freq;
    // A waypoint pairs a position in the buffer with one in the track. With the last passed
    // waypoint at (4410, 0), readPosition 5000 and 44100 Hz, the result is 590 / 44100, about
    // 0.013 s.
    return static_cast<double>(found->second + static_cast<int64_t>(readPosition) - found->first) / freq;
}
