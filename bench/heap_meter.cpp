/*
 * Global new and delete are replaced with versions that add each block's usable size to a live
 * count on allocation and subtract it on release, keeping the highest live count seen; HeapPeak
 * resets that peak and reports how far it rose.
 */
#include "bench/heap_meter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// Single-threaded benchmarks: plain counters are enough.
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* Allocate(std::size_t size) {
    // Asks for at least one byte, so a null result from malloc means only failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // Counts usable size, which Release subtracts for the same block, keeping liveBytes balanced.
    liveBytes += malloc_usable_size(p);
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace qorb::bench {

// Resets the shared peak, so making a second meter also resets the first one's peak.
HeapPeak::HeapPeak() : start_(liveBytes) { peakBytes = liveBytes; }

// Example: live 1000 at construction, peak 5000 since, gives 4000.
std::size_t HeapPeak::PeakBytes() const { return peakBytes - start_; }

}  // namespace qorb::bench
