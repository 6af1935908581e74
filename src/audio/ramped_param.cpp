/*
 * Moves gliding values along the sound clock: Set lists a parameter, and each
 * RampingParams_UpdateAll advances it until Update answers false and it is dropped. The list holds
 * raw pointers, so the destructor has to unlist its parameter.
 */
#include "audio/ramped_param.h"

#include "audio/decoding.h"

#include <cmath>

std::forward_list<TimeRampedParamLinear*> rampingParams;

void RampingParams_Remove(TimeRampedParamLinear* param) { rampingParams.remove(param); }

void RampingParams_UpdateAll() {
    rampingParams.remove_if([](TimeRampedParamLinear* p) { return !p->Update(); });
}

TimeRampedParamLinear::~TimeRampedParamLinear() { RampingParams_Remove(this); }

void TimeRampedParamLinear::Set(float newValue, int64_t milliseconds) {
    RampingParams_Remove(this);
    const int64_t now = SoundClockNow();
    if (milliseconds <= 0) {
        value = target = newValue;
        endTime = now;
        return;
    }
    // Starts from the present value, so a new target in mid-glide causes no jump.
    startValue = value;
    target = newValue;
    delta = target - startValue;
    startTime = now;
    endTime = now + milliseconds * 1000000;
    inverseDuration = 1.0f / static_cast<float>(milliseconds * 1000000);
    rampingParams.push_front(this);
}

bool TimeRampedParamLinear::Update() {
    const int64_t now = SoundClockNow();
    if (now < endTime) {
        float t = static_cast<float>(now - startTime) * inverseDuration;
        if (std::isnan(t) || t < 0.0f) t = 0.0f;
        if (t > 1.0f) t = 1.0f;
        // Gliding from 1.0 to 0.0 over 200 ms, t is 0.25 after 50 ms and the value 0.75.
        value = std::fmaf(delta, t, startValue);
        return true;
    }
    value = target;
    return false;
}
