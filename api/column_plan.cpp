/*
 * Exposes the constexpr plan table as a span for callers outside the header.
 */
#include "api/column_plan.h"

namespace qorb::detail {

std::span<const ColumnPlan> ColumnPlans() noexcept { return kColumnPlans; }

}  // namespace qorb::detail
