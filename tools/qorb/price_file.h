// The tool reads price files with the reader of prices/.
#pragma once

#include "prices/price_file.h"

namespace qorb::tool {

using prices::CalendarDate;
using prices::DateKey;
using prices::MissingValues;
using prices::ParseCalendarDate;
using prices::ParsePriceText;
using prices::PriceFile;
using prices::PriceFileError;
using prices::ReadOptions;
using prices::ReadPriceFile;

}  // namespace qorb::tool
