// The template half of ticks.h.
#pragma once

#include <algorithm>
#include <cmath>

namespace qorb::tool::ticks {

template <class X>
std::vector<const TimeTick*> Placed(const std::vector<TimeTick>& ticks, X x, double left, double right, double room) {
    std::vector<const TimeTick*> order;
    order.reserve(ticks.size());
    for (const TimeTick& tick : ticks) order.push_back(&tick);
    std::stable_sort(order.begin(), order.end(),
                     [](const TimeTick* a, const TimeTick* b) { return a->priority > b->priority; });
    std::vector<const TimeTick*> placed;
    for (const TimeTick* tick : order) {
        const double at = x(tick->position);
        if (at < left || at > right) continue;
        const bool crowded = std::any_of(placed.begin(), placed.end(), [&](const TimeTick* other) {
            return std::abs(x(other->position) - at) < room;
        });
        if (!crowded) placed.push_back(tick);
    }
    return placed;
}

}  // namespace qorb::tool::ticks
