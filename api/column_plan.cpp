#include "api/column_plan.h"

namespace qorb {

std::span<const ColumnPlan> ColumnPlans() noexcept { return kColumnPlans; }

}  // namespace qorb
