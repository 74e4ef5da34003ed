// The data an interactive page carries: the JSON that the page's script
// decodes (tools/qorb/web/payload.js describes every key and its version).
#pragma once

#include <ostream>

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
