// The number of allocations the process has made (the history tests replace
// the global operator new with a counting one, in allocation_count.cpp).
#pragma once

#include <cstddef>

namespace qorb::testing {

std::size_t Allocations();

}  // namespace qorb::testing
