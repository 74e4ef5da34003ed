// Counts the bytes the process holds on the heap, so that a benchmark can
// report the peak memory of one run. The benchmark binary replaces the global
// operator new and delete with counting versions (heap_meter.cpp).
#pragma once

#include <cstddef>

namespace qorb::bench {

// Bytes the heap holds beyond what it held when the meter was made, at most.
class HeapPeak {
public:
    HeapPeak();
    [[nodiscard]] std::size_t PeakBytes() const;

private:
    std::size_t start_;
};

}  // namespace qorb::bench
