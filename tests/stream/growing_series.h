// Generated price series for the growing-series tests: the shapes that move
// the resume points of the stages (ties, gaps, flat runs, long one-way runs,
// bars inside bars, zig-zags), on a coarse tick so that equal prices are common.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qorb/stream.h"
#include "tests/support/sample_data.h"

namespace qorb::testing {

struct GrowingShape {
    const char* name;
    PriceSeries (*make)(std::size_t bars, std::uint32_t seed);
};

namespace growing {

inline float Tick(double v) { return static_cast<float>(std::max(1.0, std::round(v * 4.0) / 4.0)); }

// A bar around `mid` with a range of `width`, on the tick.
inline void Push(PriceSeries& s, double mid, double width, std::mt19937& random) {
    const double lowPart = width * static_cast<double>(random() % 5) / 4.0;
    const float high = Tick(mid + width - lowPart), low = Tick(mid - lowPart);
    s.high.push_back(std::max(high, low));
    s.low.push_back(std::min(high, low));
    s.close.push_back(Tick(mid));
}

inline PriceSeries Ties(std::size_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    PriceSeries s;
    double mid = 50;
    while (s.high.size() < bars) {
        mid += static_cast<double>(static_cast<int>(random() % 5) - 2) * 0.25;
        Push(s, mid, 0.25 * static_cast<double>(random() % 4), random);
    }
    return s;
}

inline PriceSeries Gaps(std::size_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    PriceSeries s;
    double mid = 80;
    while (s.high.size() < bars) {
        const int jump = random() % 9 == 0 ? static_cast<int>(random() % 41) - 20 : static_cast<int>(random() % 7) - 3;
        mid = std::clamp(mid + jump * 0.5, 10.0, 200.0);
        Push(s, mid, 0.25 + 0.25 * static_cast<double>(random() % 8), random);
    }
    return s;
}

inline PriceSeries FlatRuns(std::size_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    PriceSeries s;
    double mid = 60;
    while (s.high.size() < bars) {
        if (random() % 12 == 0 && !s.high.empty()) {
            const std::size_t run = 5 + random() % 60;
            const float h = s.high.back(), l = s.low.back(), c = s.close.back();
            for (std::size_t r = 0; r < run && s.high.size() < bars; ++r) {
                s.high.push_back(h);
                s.low.push_back(l);
                s.close.push_back(c);
            }
            continue;
        }
        mid = std::clamp(mid + static_cast<double>(static_cast<int>(random() % 9) - 4) * 0.5, 5.0, 200.0);
        Push(s, mid, 0.5 + 0.25 * static_cast<double>(random() % 6), random);
    }
    return s;
}

// Long runs in one direction; some climb as a staircase of bars each inside the next.
inline PriceSeries OneWayRuns(std::size_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    PriceSeries s;
    double mid = 100;
    while (s.high.size() < bars) {
        const std::size_t run = 20 + random() % 130;
        const double step = (random() % 2 == 0 ? 1.0 : -1.0) * 0.25 * static_cast<double>(1 + random() % 3);
        const bool staircase = random() % 3 == 0;
        const double low0 = mid - 1;
        for (std::size_t r = 0; r < run && s.high.size() < bars; ++r) {
            if (staircase) {
                // The low holds and the high widens: each bar contains the one before.
                const double high = mid + 1 + 0.25 * static_cast<double>(r / 3);
                s.high.push_back(Tick(high));
                s.low.push_back(Tick(low0));
                s.close.push_back(Tick(high - 0.5));
            } else {
                mid = std::clamp(mid + step, 5.0, 400.0);
                Push(s, mid, 0.5 + 0.25 * static_cast<double>(random() % 6), random);
            }
        }
        if (staircase) mid += 0.25 * static_cast<double>(run / 3);
    }
    return s;
}

// Bars alternately above and below the one before, the swing widening and narrowing,
// with stretches of bars inside the one before.
inline PriceSeries ZigZags(std::size_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    PriceSeries s;
    double mid = 70, drift = 0;
    int swing = 2;
    while (s.high.size() < bars) {
        if (random() % 25 == 0) drift = static_cast<double>(static_cast<int>(random() % 5) - 2) * 0.25;
        if (random() % 10 == 0) swing = 1 + static_cast<int>(random() % 8);
        mid += drift;
        const bool up = s.high.size() % 2 == 0;
        if (random() % 15 == 0 && !s.high.empty()) {
            const std::size_t inside = 2 + random() % 6;
            const float h = s.high.back(), l = s.low.back();
            for (std::size_t r = 0; r < inside && s.high.size() < bars; ++r) {
                const float shrink = 0.25F * static_cast<float>(std::min<std::size_t>(r, 2));
                s.high.push_back(std::max(l, h - shrink));
                s.low.push_back(l);
                s.close.push_back(l);
            }
            continue;
        }
        Push(s, mid + (up ? 1 : -1) * 0.25 * swing, 0.5 + 0.25 * static_cast<double>(swing), random);
    }
    return s;
}

inline PriceSeries Walk(std::size_t bars, std::uint32_t seed) {
    return RandomWalk(static_cast<std::int32_t>(bars), seed);
}

}  // namespace growing

inline const std::vector<GrowingShape>& GrowingShapes() {
    static const std::vector<GrowingShape> shapes{
        {"ties", growing::Ties},          {"gaps", growing::Gaps},         {"flat-runs", growing::FlatRuns},
        {"one-way-runs", growing::OneWayRuns}, {"zig-zags", growing::ZigZags}, {"random-walk", growing::Walk},
    };
    return shapes;
}

// A bar still forming before it closes as `close`: its range around the final one.
struct Forming {
    float high, low, close;
};
inline Forming FormingBar(float high, float low, float close, std::mt19937& random) {
    const float wider = 0.25F * static_cast<float>(random() % 9) - 1.0F;
    const float lower = 0.25F * static_cast<float>(random() % 9) - 1.0F;
    const float h = high + wider, l = std::min(h, low - lower);
    return {h, l, std::clamp(close, l, h)};
}

// A stream and the series it was given, kept in step: a batch analysis of
// `series` is what the stream must equal after each call.
struct FedStream {
    explicit FedStream(const Options& options) : stream(options) {}
    void Append(float high, float low, float close) {
        stream.Append(high, low, close);
        series.high.push_back(high);
        series.low.push_back(low);
        series.close.push_back(close);
    }
    void ReviseLast(float high, float low, float close) {
        stream.ReviseLast(high, low, close);
        series.high.back() = high;
        series.low.back() = low;
        series.close.back() = close;
    }
    Stream stream;
    PriceSeries series;
};

}  // namespace qorb::testing
