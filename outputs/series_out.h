// Where an output is written: the host's series, or a column of the analysis
// API that also records which positions were written. The walks of the
// per-bar outputs take any of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorb::detail {

struct SeriesOut {
    float* values;
    std::uint8_t* written;  // nullptr: the host's series, nothing to record
    std::int32_t length;    // dataLen: positions at or beyond it are never written

    void Set(std::size_t k, float value) const noexcept {
        values[k] = value;
        if (written != nullptr) written[k] = 1;
    }
};

// A column known to be written at every position: no record of which were.
struct ValuesOut {
    float* values;
    std::int32_t length;

    void Set(std::size_t k, float value) const noexcept { values[k] = value; }
};

// A column written over one unbroken stretch of positions: records the
// first and last position written.
struct StretchOut {
    float* values;
    std::int32_t length;
    std::size_t* first;  // SIZE_MAX until a position is written
    std::size_t* last;

    void Set(std::size_t k, float value) const noexcept {
        values[k] = value;
        if (k < *first) *first = k;
        if (*last == SIZE_MAX || k > *last) *last = k;
    }
};

}  // namespace qorb::detail
