/*
 * Turns a signed bar index into a position in bars, or kNone when outside the list.
 */
#include "context/analysis_context.h"

namespace qorb {

Position AnalysisContext::BarAt(std::int64_t k) const noexcept {
    if (k < 0 || static_cast<std::uint64_t>(k) >= bars.size()) {
        return kNone;
    }
    return static_cast<Position>(k);
}

}  // namespace qorb
