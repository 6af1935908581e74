// How early an incremental collector step stops before its budget runs out.
#pragma once

#include <cstdint>

// Work between two clock reads, the clock's granularity and what the machine
// does meanwhile (interrupts, other threads on the core) make some steps end
// past their deadline; the margin keeps the share of steps that do near one in
// two hundred: it grows by a microsecond for every step that ended past its
// budget and shrinks by a two-hundredth of that for every step that did not.
// It never exceeds a quarter of the budget, and a step that ended more than that
// past its budget does not count.
class GCStepMargin {
public:
    static constexpr double kStep = 1.0;
    static constexpr double kOverShare = 1.0 / 200.0;

    void Update(bool over, int64_t budget) {
        m_micros += over ? kStep : -kStep * kOverShare / (1.0 - kOverShare);
        const double most = static_cast<double>(budget) / 4.0;
        if (m_micros > most) m_micros = most;
        if (m_micros < 0.0) m_micros = 0.0;
    }
    // A step that took `spent` microseconds of a budget: one that ended further
    // past the budget than any margin would cover was held up (the thread did
    // not run), which says nothing about where steps should stop.
    void Observe(int64_t spent, int64_t budget) {
        if (spent > budget + budget / 4) return;
        Update(spent > budget, budget);
    }
    int64_t Micros() const { return static_cast<int64_t>(m_micros + 0.5); }
    void Reset() { m_micros = 0.0; }

private:
    double m_micros = 0.0;
};

// The collector's own margin.
extern GCStepMargin g_GCStepMargin;
