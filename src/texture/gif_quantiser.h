// The colour quantiser of animated GIF frames: a self-organising network of 256
// colours trained on a sample of the frame's pixels, in doubles, with three
// reserved entries (black, white and the background colour, which is the first
// sampled pixel). After training the entries are rounded, sorted by green and
// indexed so that each pixel finds its nearest entry quickly.
#pragma once

#include <cstdint>
#include <vector>

class GifQuantiser {
public:
    static constexpr int kNetSize = 256;
    static constexpr int kSpecials = 3;
    static constexpr int kBackground = 2;
    static constexpr int kMinPixels = 503;

    // Pixels are 32-bit with red in bits 0-7, green 8-15, blue 16-23 (alpha
    // ignored). Fewer than kMinPixels raises "Gif too small" and, when the error
    // report returns, the quantiser goes on with what it has. A sampling factor
    // outside 1..30 raises "Sample must be 1..30" and 30 is used.
    GifQuantiser(const uint32_t* pixels, int32_t count, int32_t sample);

    // Trains the network, rounds it and builds the green index.
    void Run();
    // The sorted position of the entry nearest to the colour.
    int32_t Search(int32_t blue, int32_t green, int32_t red) const;
    // Entry k of the sorted colour map: blue, green, red and its position before sorting.
    const int32_t* Entry(int32_t k) const { return m_colourMap[k]; }

private:
    void Learn();
    void Fix();
    void BuildIndex();
    int32_t Contest(double b, double g, double r);
    void AlterSingle(double alpha, int32_t i, double b, double g, double r);
    void AlterNeighbours(double alpha, int32_t rad, int32_t i, double b, double g, double r);

    std::vector<uint32_t> m_pixels;
    int32_t m_sample = 30;
    double m_network[kNetSize][3] = {};  // blue, green, red
    double m_bias[kNetSize] = {};
    double m_freq[kNetSize] = {};
    int32_t m_colourMap[kNetSize][4] = {};
    int32_t m_greenIndex[256] = {};
};
