// The data an interactive page carries: the JSON that the page's script
// decodes (tools/qorb/web/payload.js describes every key and its version).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The payload's version; the page refuses data of another.
inline constexpr int kPayloadVersion = 5;

// Writes the payload of the bars and their analysis: a small JSON head, with
// every per-bar column and every record group as base64 of little-endian
// values (times as runs of equal steps from the first), so a million bars
// take bytes, not objects. Records (moves, zones, points, the state, and with
// options.history every version of them as the bars arrived) are written from
// the field tables of qorb/fields.h, a column per field. Every string is
// escaped to stay inside the <script> element that holds it.
void WritePayload(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                  const ChartOptions& options);

}  // namespace qorb::tool

namespace qorb::tool {

// ---- The payload's groups, for a page that is sent the changes as bars arrive ----

// One group of the payload (strokes, segmentZones, points, fractals, ...) as
// the page decodes it: its columns' little-endian values, record after
// record, so that an update can send the records from the first one that
// changed. WritePayload writes its groups through these too.
struct PayloadGroup {
    struct Column {
        std::string name;
        std::string type;  // "i8", "i32", "f32" or "f64"
        std::string bytes;
        [[nodiscard]] std::size_t Size() const noexcept;  // bytes per value
    };
    std::string name;
    std::size_t count = 0;
    std::vector<Column> columns;
    // Record groups say each column's type and each word column's words
    // (`"status":["finished",...]`, as JSON members); marks do not.
    bool typed = true;
    std::string words;
};

// Every group of the payload of `analysis` and its points, in the payload's order.
[[nodiscard]] std::vector<PayloadGroup> PayloadGroups(const qorb::Analysis& analysis,
                                                      const std::vector<qorb::Point>& points);

// The group as the payload writes it: {"count":N,"types":{...},"words":{...},"field":base64,...}.
// With `from`, the same of the records from `from` on, led by "from":F (count is still all of them).
[[nodiscard]] std::string PayloadGroupJson(const PayloadGroup& group, std::optional<std::size_t> from = {});

// The payload's `state`: the state at the last bar.
[[nodiscard]] std::string PayloadStateJson(const qorb::State& state);

}  // namespace qorb::tool
