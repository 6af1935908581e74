// A value that glides linearly to a target over a time on the sound clock
// (gains of assets, voices, emitters and groups), and the list of those that are
// gliding, which the engine tick advances.
#pragma once

#include <cstdint>
#include <forward_list>

class TimeRampedParamLinear {
public:
    explicit TimeRampedParamLinear(float v = 1.0f) : value(v), startValue(v), target(v) {}
    ~TimeRampedParamLinear();
    TimeRampedParamLinear(const TimeRampedParamLinear&) = delete;
    TimeRampedParamLinear& operator=(const TimeRampedParamLinear&) = delete;

    float Get() const { return value; }
    float GetTarget() const { return target; }
    // Time in milliseconds; 0 or less sets the value at once.
    void Set(float newValue, int64_t milliseconds);
    // Advances the value to now; answers whether it is still gliding.
    bool Update();

private:
    float value;
    float startValue;
    float target;
    float delta = 0.0f;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float inverseDuration = 0.0f;
};

// The parameters that are gliding, newest first.
extern std::forward_list<TimeRampedParamLinear*> rampingParams;
// Takes every entry of the parameter out of the list.
void RampingParams_Remove(TimeRampedParamLinear* param);
// Updates each listed parameter once and drops those that reached their target.
void RampingParams_UpdateAll();
