// The mutation fuzz of the reader through the built tool: random edits of
// price files in many forms, each read by a command that keeps the opens and
// drops the volumes (`analyze`), by one that keeps neither (`run`) and by one
// that keeps both (`structure`). Every mutated file must get one reading: the
// same acceptance and the same notes or error from each, and `structure` on
// the file must print what it prints on the rows `analyze` read (written out
// as a plain file).
//
// Seeded and bounded in time for CTest (QORB_READER_FUZZ_SECONDS, default 30;
// QORB_READER_FUZZ_SEED, default 26). A longer run:
//   QORB_READER_FUZZ_SECONDS=3600 QORB_READER_FUZZ_SEED=7 \
//     build/default/tests/tool/qorb_tool_tests --gtest_filter='ReaderFuzz.*'
// A failure prints the seed, the round and the mutated file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/price_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using qorb::testing::ToolResult;

// The files mutated (tests/data/reader_fuzz, also read by Python's fuzz):
// forms the reader decides on the whole file or by their columns, such as
// decimal marks shown early, late or never, thousands marks, day/month order
// shown late, a date and a time column, volumes in every form, quotes, CR
// line ends, Unix times, month names.
std::vector<std::string> Bases() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(QORB_TEST_DATA "/reader_fuzz")) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> bases;
    for (const auto& path : paths) bases.push_back(qorb::testing::Slurp(path));
    return bases;
}

// The lines of standard error that name the file: the reader's notes and error.
std::string ReaderLines(const std::string& err, const std::string& path) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.find(path) != std::string::npos) lines += line + '\n';
    }
    return lines;
}

// The fields of one CSV line as written (quotes kept).
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// `qorb analyze`'s CSV cut to the columns it read from the file (date, open,
// high, low, close): the rows as a plain price file.
std::string ReadRows(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = Fields(line);
    std::size_t keep = 0;
    while (keep < header.size() && (header[keep] == "date" || header[keep] == "open" || header[keep] == "high" ||
                                    header[keep] == "low" || header[keep] == "close")) {
        ++keep;
    }
    std::string rows;
    for (bool first = true; first || std::getline(in, line); first = false) {
        const std::vector<std::string> fields = Fields(line);
        for (std::size_t i = 0; i < keep && i < fields.size(); ++i) rows += (i == 0 ? "" : ",") + fields[i];
        rows += '\n';
    }
    return rows;
}

class ReaderFuzz : public qorb::testing::ToolTest {
protected:
    ReaderFuzz() : ToolTest("qorb-reader-fuzz") {}
};

TEST_F(ReaderFuzz, EveryCommandReadsEachMutatedFileAlike) {
    const char* secondsText = std::getenv("QORB_READER_FUZZ_SECONDS");
    const char* seedText = std::getenv("QORB_READER_FUZZ_SEED");
    const double seconds = secondsText != nullptr ? std::atof(secondsText) : 30.0;
    const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 26U;
    const std::vector<std::string> bases = Bases();
    ASSERT_FALSE(bases.empty());
    std::mt19937 random(seed);
    const std::string alphabet = ",;.\"\t\n\r :/-0123456789e";
    const std::string path = Path("m.csv");
    const std::string plain = Path("rows.csv");
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, accepted = 0;
    for (; std::chrono::steady_clock::now() < stop; ++rounds) {
        std::string text = bases[static_cast<std::size_t>(rounds) % bases.size()];
        if (rounds >= static_cast<int>(bases.size())) qorb::testing::Garble(text, random, alphabet);
        std::ofstream(path, std::ios::binary) << text;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(rounds) +
                     (rounds % 2 == 0 ? "" : ", --missing skip") + ", file:\n" + text);

        // Every other round drops the rows with a missing price instead of refusing them.
        const std::string missing = rounds % 2 == 0 ? "" : "--missing skip ";
        const ToolResult analyze = Run("analyze " + missing + "'" + path + "'");
        const ToolResult run = Run("run -f '1' " + missing + "'" + path + "'");
        const ToolResult structure = Run("structure " + missing + "'" + path + "'");
        const std::string said = ReaderLines(analyze.err, path);
        ASSERT_EQ(run.status == 0, analyze.status == 0) << "run: " << run.err << "analyze: " << analyze.err;
        ASSERT_EQ(structure.status == 0, analyze.status == 0) << "structure: " << structure.err << "analyze: " << analyze.err;
        ASSERT_EQ(ReaderLines(run.err, path), said);
        ASSERT_EQ(ReaderLines(structure.err, path), said);
        if (analyze.status != 0) continue;
        ++accepted;
        // The same rows and prices: structure of the rows analyze read.
        const std::string rows = ReadRows(analyze.out);
        std::ofstream(plain, std::ios::binary) << rows;
        const ToolResult again = Run("structure " + missing + "'" + plain + "'");
        if (again.status != 0) continue;  // rows whose printed dates another file cannot order (text kept as written)
        ASSERT_EQ(structure.out, again.out) << "rows analyze read:\n" << rows;
    }
    std::cout << "[ reader fuzz ] seed " << seed << ": " << rounds << " files, " << accepted << " read\n";
    EXPECT_GT(rounds, 0);
}

}  // namespace
