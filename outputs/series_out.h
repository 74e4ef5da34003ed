// Where an output is written: the host's series, or a column of the analysis
// API that also records which positions were written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorb {

struct SeriesOut {
    float* values;
    std::uint8_t* written;  // nullptr: the host's series, nothing to record
    std::int32_t length;    // dataLen: positions at or beyond it are never written

    void Set(std::size_t k, float value) const noexcept {
        values[k] = value;
        if (written != nullptr) written[k] = 1;
    }
};

}  // namespace qorb
