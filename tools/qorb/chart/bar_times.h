// The bars' times as the page and the terminal summary speak of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The bars' times in seconds since 1970 (UTC, read as written), when the
// reader understood the file's dates and they strictly increase in whole
// seconds, no two more than 2^31 - 1 seconds apart; otherwise nothing, and
// the page counts bars.
[[nodiscard]] std::optional<std::vector<long long>> BarSeconds(const PriceFile& prices);

// The usual spacing of the bars (the median step), in words: "1 day",
// "5 minutes", "1 month"; "" for fewer than two bars.
[[nodiscard]] std::string Spacing(const std::vector<long long>& seconds);

}  // namespace qorb::tool
