// The options every binding entry takes, checked as Python users expect:
// codes against the library's description of each option set, refused with
// the argument's name and range (a ValueError), never clamped.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "prices/price_file.h"
#include "qorb/analysis.h"
#include "qorb/points.h"

namespace qorb::python {

namespace py = pybind11;

// A code of an enum with `count` values, refused with its name when out of range.
template <class Enum>
Enum CheckedRange(int value, int count, const char* what) {
    if (value < 0 || value >= count) {
        throw py::value_error(std::string(what) + " must be 0 to " + std::to_string(count - 1) + ", not " +
                              std::to_string(value));
    }
    return static_cast<Enum>(value);
}

// An option set's code, against the library's description of that set.
template <class Enum>
Enum Checked(int value, const char* what) {
    const auto count = static_cast<int>(qorb::OptionValues<Enum>().size());
    if (value < 0 || value >= count) {
        throw py::value_error(std::string(what) + " must be 0 to " + std::to_string(count - 1) + ", not " +
                              std::to_string(value));
    }
    return static_cast<Enum>(value);
}

inline qorb::Options MakeOptions(int strokeRule, int separation, int zoneMode) {
    qorb::Options options;
    options.strokeRule = Checked<qorb::StrokeRule>(strokeRule, "stroke_rule");
    options.separation = Checked<qorb::SeparationTest>(separation, "separation");
    options.zoneMode = Checked<qorb::ZoneMode>(zoneMode, "zone_mode");
    return options;
}

inline qorb::prices::ReadOptions MakeReadOptions(const std::string& missing) {
    qorb::prices::ReadOptions options;
    if (missing == "fail") {
        options.missing = qorb::prices::MissingValues::Fail;
    } else if (missing == "skip") {
        options.missing = qorb::prices::MissingValues::Skip;
    } else {
        throw py::value_error("missing must be \"fail\" or \"skip\", not \"" + missing + "\"");
    }
    return options;
}

inline qorb::PointOptions MakePointOptions(int levels, int strength, double divergenceRatio, int minZones) {
    qorb::PointOptions options;
    options.levels = CheckedRange<qorb::PointLevels>(levels, 3, "level");
    options.strength = CheckedRange<qorb::StrengthMeasure>(strength, 2, "strength");
    if (!(divergenceRatio >= 0.0) || std::isinf(divergenceRatio)) {
        throw py::value_error("divergence_ratio must be a finite number at or above 0, not " + std::to_string(divergenceRatio));
    }
    if (minZones < 1) throw py::value_error("min_zones must be at least 1, not " + std::to_string(minZones));
    options.divergenceRatio = divergenceRatio;
    options.minZones = minZones;
    return options;
}

}  // namespace qorb::python
