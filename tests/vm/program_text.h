// The text of a seeded random program as the generators of the loop tests write
// it: a random source, the lines written so far and fresh label names.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace progtext {

class ProgramText {
protected:
    explicit ProgramText(uint32_t seed) : m_rng(seed) {}

    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    void Emit(const std::string& line) { m_text += line + "\n"; }
    std::string Label() { return "L" + std::to_string(m_label++); }

    std::mt19937 m_rng;
    std::string m_text;
    int m_label = 0;
};

}  // namespace progtext
