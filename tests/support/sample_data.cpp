/*
 * Supplies the series the tests feed to the analysis code. SamplePrices parses the sample CSV once
 * into high, low and close vectors and keeps them for the rest of the run. RandomWalk builds a
 * reproducible walk from a seed, and ParameterSeries builds constant series. CallFunction looks up
 * a table function and runs it the way the host does, passing raw pointers into an output that
 * starts filled with a sentinel.
 */
#include "tests/support/sample_data.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qorb::testing {

const PriceSeries& SamplePrices() {
    // The lambda runs only on the first call. If it throws, the static stays uninitialised and the
    // next call tries the file again.
    static const PriceSeries prices = [] {
        std::ifstream file(QORB_SAMPLE_CSV);
        if (!file) throw std::runtime_error("cannot open " QORB_SAMPLE_CSV);
        PriceSeries series;
        std::string line;
        // The header row is read and thrown away. Date and open are read only to step past their
        // cells, and std::stof throws on any high, low or close cell that does not start with a
        // number.
        std::getline(file, line);  // date,open,high,low,close,volume
        while (std::getline(file, line)) {
            std::stringstream row(line);
            std::string date, open, high, low, close;
            std::getline(row, date, ',');
            std::getline(row, open, ',');
            std::getline(row, high, ',');
            std::getline(row, low, ',');
            std::getline(row, close, ',');
            series.high.push_back(std::stof(high));
            series.low.push_back(std::stof(low));
            series.close.push_back(std::stof(close));
        }
        return series;
    }();
    return prices;
}

PriceSeries RandomWalk(std::int32_t bars, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-60, 60);
    std::uniform_int_distribution<int> spread(0, 80);
    PriceSeries series;
    int level = 10000;  // in ticks of 0.01
    for (std::int32_t i = 0; i < bars; ++i) {
        // The level never falls below 100 ticks, so prices stay at or above 1.00.
        level = std::max(100, level + step(random));
        // High is always at least low because the second spread draw is never negative. For
        // example, level 10000 with draws 40 and 30 gives low 9980 and high 10010.
        const int low = level - spread(random) / 2;
        const int high = low + spread(random);
        series.high.push_back(static_cast<float>(high) / 100.0F);
        series.low.push_back(static_cast<float>(low) / 100.0F);
        series.close.push_back(static_cast<float>(level) / 100.0F);
    }
    return series;
}

std::vector<float> ParameterSeries(std::int32_t length, float value) {
    // A length of zero or less still gives one element, so data() always points at storage.
    return std::vector<float>(static_cast<std::size_t>(std::max(length, 1)), value);
}

std::vector<float> CallFunction(detail::AnalysisContext& context, std::uint16_t number, std::int32_t dataLen,
                                const std::vector<float>& a, const std::vector<float>& b,
                                const std::vector<float>& c, float sentinel) {
    // An unknown number throws here, before any pointer is handed to a function.
    const detail::FunctionInfo* function = detail::FindFunction(number);
    if (function == nullptr) throw std::invalid_argument("no table function " + std::to_string(number));
    // The output is as long as the longest input, and at least one element. Slots the function
    // does not write keep the sentinel, which lets tests see exactly how far a call wrote.
    std::vector<float> out(std::max<std::size_t>({a.size(), b.size(), c.size(), 1}), sentinel);
    function->run(context, detail::HostCall{dataLen, out.data(), a.data(), b.data(), c.data()});
    return out;
}

}  // namespace qorb::testing
