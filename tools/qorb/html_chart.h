// The pages qorb writes: the interactive chart of one file (chart/page.h),
// with its terminal summary and file names.
#pragma once

#include "tools/qorb/chart/file_names.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/chart/summary.h"
