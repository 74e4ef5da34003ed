// qorb: runs the analysis on a CSV price file and prints one row per bar.
#include <fstream>
#include <iostream>
#include <string>

#include "tools/qorb/analysis_table.h"
#include "tools/qorb/price_file.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cerr << "usage: qorb FILE.csv\n"
                     "Reads bars (columns high, low, close; date and open when present) and prints\n"
                     "one CSV row per bar with the analysis outputs as named columns.\n";
        return argc < 2 ? 2 : 0;
    }
    try {
        const auto prices = qorb::tool::ReadPriceFile(argv[1]);
        qorb::AnalysisContext context;
        const auto calls = qorb::tool::StandardFormula();
        const auto columns = qorb::tool::RunFormula(context, prices, calls);
        qorb::tool::WriteCsv(std::cout, prices, columns);
    } catch (const std::exception& error) {
        std::cerr << "qorb: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
