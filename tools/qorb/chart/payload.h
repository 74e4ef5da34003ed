// The data an interactive page carries: the JSON that the page's script
// decodes (tools/qorb/web/payload.js describes every key and its version).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The payload's version; the page refuses data of another.
inline constexpr int kPayloadVersion = 4;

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

// ---- Parts of the payload, for a page that is sent the changes as bars arrive ----

// One record group of the payload (strokes, segmentZones, points, ...) as the
// page decodes it: its columns' little-endian values, record after record, and
// its plain fields, so that an update can send the records from the first one
// that changed.
struct PayloadGroup {
    struct Column {
        std::string name;
        std::size_t size = 4;  // bytes per value
        std::string bytes;
    };
    std::string name;
    std::size_t count = 0;
    std::vector<Column> columns;
    std::string flags;  // the group's plain fields as JSON members (`,"provisionalLast":true`), or ""
};

// Every record group of the payload of `analysis` and its points, in the payload's order.
[[nodiscard]] std::vector<PayloadGroup> PayloadGroups(const qorb::Analysis& analysis,
                                                      const std::vector<qorb::Point>& points);

// The payload's `state`: the state at the last bar.
[[nodiscard]] std::string PayloadStateJson(const qorb::State& state);

}  // namespace qorb::tool
