// The analysis of a growing series: bars arrive one at a time or in chunks,
// and the last bar may be revised while it is still forming (its high, low and
// close change until it closes). After every Append or ReviseLast the records,
// the state and, on Read, every column are those a batch Analyze of the bars
// so far gives, bit for bit.
//
//   qorb::Stream stream(options);
//   for (each new bar) {
//       stream.Append(high, low, close);
//       if (stream.LastChange().strokes < stream.Strokes().size()) ...  // a stroke was set, moved or withdrawn
//       if (stream.State().stroke.status == qorb::Status::kProvisional) ...
//   }
//   const qorb::Analysis whole = stream.Read();  // == qorb::Analyze(highs, lows, closes, options)
//
// It accepts what Analyze accepts: any prices, no checks. Checks on times and
// their order belong to the caller (the tool and Python check them); a time
// given with a bar is kept and handed back, nothing more.
//
// One object serves one thread at a time. Nothing here throws except
// std::bad_alloc, std::invalid_argument for chunks of unequal length and
// std::logic_error for a revision before any bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "qorb/analysis.h"

namespace qorb {

// Where the record lists first differ from what they were before the last
// Append or ReviseLast: each list is unchanged below its index (and may have
// grown, shrunk or changed from it on). An index equal to the list's size
// before and after means the list did not change.
struct StreamChange {
    std::size_t fractals = 0;
    std::size_t strokes = 0;
    std::size_t segments = 0;
    std::size_t zones = 0;
    std::size_t majorSegments = 0;
    std::size_t majorZones = 0;
    friend bool operator==(const StreamChange&, const StreamChange&) = default;
};

class Stream {
public:
    explicit Stream(const Options& options = {});
    ~Stream();
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;

    // One new bar, with an optional time of the caller's choosing (kept, never read).
    void Append(float high, float low, float close, std::optional<std::int64_t> time = std::nullopt);
    // Several new bars at once; LastChange() then covers the whole chunk.
    void Append(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                std::span<const std::int64_t> times = {});
    // The last bar again, with its new prices (its time unchanged unless given).
    void ReviseLast(float high, float low, float close, std::optional<std::int64_t> time = std::nullopt);

    [[nodiscard]] std::size_t Bars() const noexcept;
    [[nodiscard]] const Options& GetOptions() const noexcept;
    [[nodiscard]] std::span<const float> High() const noexcept;
    [[nodiscard]] std::span<const float> Low() const noexcept;
    [[nodiscard]] std::span<const float> Close() const noexcept;
    [[nodiscard]] std::optional<std::int64_t> TimeOf(std::size_t bar) const noexcept;

    // The records and the state of the analysis of the bars so far, exactly as
    // Analyze gives them (same order, same fields).
    [[nodiscard]] std::span<const Fractal> Fractals() const noexcept;
    [[nodiscard]] std::span<const Move> Strokes() const noexcept;
    [[nodiscard]] std::span<const Move> Segments() const noexcept;
    [[nodiscard]] std::span<const Zone> Zones() const noexcept;
    [[nodiscard]] std::span<const Move> MajorSegments() const noexcept;
    [[nodiscard]] std::span<const Zone> MajorZones() const noexcept;
    [[nodiscard]] const qorb::State& State() const noexcept;
    [[nodiscard]] const StreamChange& LastChange() const noexcept;

    // Everything Analyze gives for the bars so far, the columns included.
    // Costs a pass over the series: read it when it is wanted, not after every bar.
    void Read(Analysis& out) const;
    [[nodiscard]] Analysis Read() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorb
