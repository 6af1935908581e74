/*
 * Reduces an image to a palette of kNetSize colours by training a line of neurons on sampled
 * pixels, then finds the nearest palette entry for a colour. Run must come before Search: Learn
 * moves the neurons, Fix rounds them to integers, and BuildIndex sorts them by green and builds
 * the index Search starts from. Colours are kept in blue, green, red order throughout. The first
 * kSpecials neurons hold fixed colours that training doesn't shift.
 */
#include "texture/gif_quantiser.h"

#include "core/error.h"

#include <cmath>

namespace {

constexpr int kCycles = 100;
constexpr int kMaxNetPos = GifQuantiser::kNetSize - 1;
constexpr int kRadiusBiasShift = 6;
constexpr int kInitRadius = 32 << kRadiusBiasShift;  // 2048
constexpr int kRadiusDec = 30;
constexpr int kInitAlpha = 1 << 10;  // 1024
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
// Learn steps through the pixels by one of these primes. A prime that doesn't divide the pixel
// count visits each pixel once before repeating.
constexpr int kPrimes[4] = {499, 491, 487, 503};

int32_t Blue(uint32_t p) { return static_cast<int32_t>((p >> 16) & 0xFF); }
int32_t Green(uint32_t p) { return static_cast<int32_t>((p >> 8) & 0xFF); }
int32_t Red(uint32_t p) { return static_cast<int32_t>(p & 0xFF); }

// Drops the fraction bits: 2048 gives 32. Anything up to 1 counts as 0, which tells Learn to leave
// the neighbours alone.
int32_t RadiusOf(int32_t biasedRadius) {
    const int32_t rad = biasedRadius >> kRadiusBiasShift;
    return rad <= 1 ? 0 : rad;
}

}  // namespace

// Keeps its own copy of the pixels. A sample outside 1..30 is reported and, if ZZError returns,
// replaced by 30, the coarsest setting.
GifQuantiser::GifQuantiser(const uint32_t* pixels, int32_t count, int32_t sample) {
    if (count < kMinPixels) ZZError("Gif too small");
    if (sample < 1 || sample > 30) {
        ZZError("Sample must be 1..30");
        sample = 30;
    }
    m_sample = sample;
    if (count > 0 && pixels != nullptr) m_pixels.assign(pixels, pixels + count);
    for (int i = 0; i < 3; ++i) {
        m_network[0][i] = 0.0;
        m_network[1][i] = 255.0;
    }
    for (int i = kSpecials; i < kNetSize; ++i) {
        // The trainable neurons start as an even grey ramp from black towards white.
        const double grey = (i - kSpecials) * 255.0 / (kNetSize - kSpecials);
        m_network[i][0] = m_network[i][1] = m_network[i][2] = grey;
    }
    for (int i = 0; i < kNetSize; ++i) {
        m_freq[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
    }
}

void GifQuantiser::Run() {
    Learn();
    Fix();
    BuildIndex();
}

// Picks the neuron to train for a colour. An exact match with a special neuron returns at once and
// leaves the statistics untouched.
int32_t GifQuantiser::Contest(double b, double g, double r) {
    for (int i = 0; i < kSpecials; ++i)
        if (m_network[i][0] == b && m_network[i][1] == g && m_network[i][2] == r) return i;
    double bestd = INFINITY, bestbiasd = INFINITY;
    int32_t bestpos = -1, bestbiaspos = -1;
    for (int i = kSpecials; i < kNetSize; ++i) {
        const double* n = m_network[i];
        const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        // Bias makes rarely chosen neurons seem closer, so that they get used instead of staying
        // idle.
        const double biasdist = dist - m_bias[i];
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        m_freq[i] -= kBeta * m_freq[i];
        // kBetaGamma is 1, so each neuron's bias grows by its frequency, and the nearest one then
        // loses 1 below.
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    if (bestpos >= 0) {
        m_freq[bestpos] += kBeta;
        m_bias[bestpos] -= kBetaGamma;
    }
    // The biased winner is returned, although the frequency was credited to the truly nearest
    // neuron.
    return bestbiaspos;
}

// Moves a neuron the fraction alpha of the way to the colour: 1 lands on it, 0.5 goes halfway.
void GifQuantiser::AlterSingle(double alpha, int32_t i, double b, double g, double r) {
    double* n = m_network[i];
    n[0] -= alpha * (n[0] - b);
    n[1] -= alpha * (n[1] - g);
    n[2] -= alpha * (n[2] - r);
}

// Pulls the neurons on both sides of i along, less with distance. rad must not be 0, since its
// square is a divisor.
void GifQuantiser::AlterNeighbours(double alpha, int32_t rad, int32_t i, double b, double g, double r) {
    int32_t lo = i - rad;
    // Both bounds are exclusive, so this limit keeps the special neurons out of reach.
    if (lo < kSpecials - 1) lo = kSpecials - 1;
    int32_t hi = i + rad;
    if (hi > kNetSize) hi = kNetSize;
    int32_t j = i + 1, k = i - 1, m = 0;
    const double rr = static_cast<double>(rad) * rad;
    while (j < hi || k > lo) {
        // With rad 4, the adjacent pair gets the full alpha, the next 15/16 of it and the third
        // 12/16.
        const double a = alpha * (rr - static_cast<double>(m) * m) / rr;
        ++m;
        if (j < hi) AlterSingle(a, j++, b, g, r);
        if (k > lo) AlterSingle(a, k--, b, g, r);
    }
}

void GifQuantiser::Learn() {
    const int32_t n = static_cast<int32_t>(m_pixels.size());
    const int32_t samples = n / m_sample;
    // Rate and radius shrink once every delta samples. Below 100 samples this is 0, and the check
    // in the loop then avoids dividing by it.
    const int32_t delta = samples / kCycles;
    int32_t alpha = kInitAlpha;
    int32_t radius = kInitRadius;
    int32_t rad = RadiusOf(radius);
    // Sparser sampling slows the decay: the divisor is 30 for sample 1 and 39 for sample 30. At
    // 39, the first step takes alpha from 1024 to 998.
    const int32_t alphaDec = 30 + (m_sample - 1) / 3;
    int32_t step = kPrimes[3];
    for (int p = 0; p < 3; ++p)
        if (n % kPrimes[p] != 0) {
            step = kPrimes[p];
            break;
        }
    int64_t pos = 0;
    for (int32_t i = 0; i < samples;) {
        const uint32_t px = m_pixels[static_cast<size_t>(pos)];
        const double b = Blue(px), g = Green(px), r = Red(px);
        // The first pixel is recorded as the background colour before Contest compares against the
        // special neurons.
        if (i == 0) {
            m_network[kBackground][0] = b;
            m_network[kBackground][1] = g;
            m_network[kBackground][2] = r;
        }
        const int32_t j = Contest(b, g, r);
        if (j >= kSpecials) {
            const double a = static_cast<double>(alpha) / kInitAlpha;
            AlterSingle(a, j, b, g, r);
            if (rad != 0) AlterNeighbours(a, rad, j, b, g, r);
        }
        pos = (pos + step) % n;
        ++i;
        if (delta != 0 && i % delta == 0) {
            alpha -= alpha / alphaDec;
            radius -= radius / kRadiusDec;
            rad = RadiusOf(radius);
        }
    }
}

void GifQuantiser::Fix() {
    for (int i = 0; i < kNetSize; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Adding 0.5 before the cast rounds to nearest for values that aren't negative.
            int32_t v = static_cast<int32_t>(m_network[i][c] + 0.5);
            if (v < 0) v = 0;
            if (v > 255) v = 255;
            m_colourMap[i][c] = v;
        }
        // Remembers the neuron's number, because BuildIndex reorders the rows.
        m_colourMap[i][3] = i;
    }
}

// Selection sort on green, filling m_greenIndex along the way with a starting row for each green
// value.
void GifQuantiser::BuildIndex() {
    int32_t previous = 0, start = 0;
    for (int i = 0; i < kNetSize; ++i) {
        int32_t smallPos = i, smallVal = m_colourMap[i][1];
        for (int j = i + 1; j < kNetSize; ++j)
            if (m_colourMap[j][1] < smallVal) {
                smallPos = j;
                smallVal = m_colourMap[j][1];
            }
        if (smallPos != i)
            for (int c = 0; c < 4; ++c) {
                const int32_t t = m_colourMap[i][c];
                m_colourMap[i][c] = m_colourMap[smallPos][c];
                m_colourMap[smallPos][c] = t;
            }
        if (smallVal != previous) {
            // Points to the middle of the run that just ended. With greens 0, 0, 5, reaching row 2
            // stores 1 for green 0 and 2 for greens 1 to 4.
            m_greenIndex[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < smallVal; ++j) m_greenIndex[j] = i;
            previous = smallVal;
            start = i;
        }
    }
    m_greenIndex[previous] = (start + kMaxNetPos) >> 1;
    // Greens above the largest in the palette start at the last row.
    for (int j = previous + 1; j < 256; ++j) m_greenIndex[j] = kMaxNetPos;
}

// Returns the row in the sorted map with the smallest sum of channel differences; on a tie the one
// examined first wins. It walks up and down from the indexed row.
int32_t GifQuantiser::Search(int32_t blue, int32_t green, int32_t red) const {
    // The largest possible distance between byte colours is 765, so the first row examined is
    // accepted.
    int32_t bestd = 1000, best = -1;
    int32_t i = m_greenIndex[green & 0xFF], j = i - 1;
    auto examine = [&](int32_t k, int32_t greenDist) {
        int32_t dist = greenDist < 0 ? -greenDist : greenDist;
        int32_t a = m_colourMap[k][0] - blue;
        dist += a < 0 ? -a : a;
        if (dist >= bestd) return;
        a = m_colourMap[k][2] - red;
        dist += a < 0 ? -a : a;
        if (dist < bestd) {
            bestd = dist;
            best = k;
        }
    };
    while (i < kNetSize || j >= 0) {
        if (i < kNetSize) {
            const int32_t dist = m_colourMap[i][1] - green;
            // Rows are sorted by green, so once the green difference alone reaches the best
            // distance, nothing further this way can win.
            if (dist >= bestd) {
                i = kNetSize;
            } else {
                examine(i, dist);
                ++i;
            }
        }
        if (j >= 0) {
            const int32_t dist = green - m_colourMap[j][1];
            if (dist >= bestd) {
                j = -1;
            } else {
                examine(j, dist);
                --j;
            }
        }
    }
    return best;
}
