// The chart writers (tools/qorb/chart/): the SVG picture and the form a
// chart is written in, for the commands that draw.
#pragma once

#include "tools/qorb/chart/format.h"
#include "tools/qorb/chart/svg.h"
