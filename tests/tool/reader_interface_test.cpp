// What the reader offers its callers: the column names, said once in
// kColumnAliases (the README's table lists exactly those, in that order), and
// errors that say what went wrong by kind, not only in words (how `scan`
// tells price files from other text files).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prices/price_file.h"

namespace {

TEST(ColumnNames, TheReadmeTableListsTheReadersNames) {
    std::ifstream in(QORB_TEST_DATA "/../../README.md");
    ASSERT_TRUE(in) << "README.md";
    std::vector<std::string> listed;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("| column | names, the first present wins |") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.find('|') == std::string::npos) break;
        // Every `name` of the row's second cell, in order.
        const std::size_t cell = line.find('|', line.find('|') + 1);
        for (std::size_t open = line.find('`', cell); open != std::string::npos; open = line.find('`', open + 1)) {
            const std::size_t close = line.find('`', open + 1);
            listed.push_back(line.substr(open + 1, close - open - 1));
            open = close;
        }
    }
    std::vector<std::string> names;
    for (const qorb::prices::ColumnAliases& column : qorb::prices::kColumnAliases) {
        for (const std::string_view name : column.names) names.emplace_back(name);
    }
    EXPECT_EQ(listed, names);
}

TEST(PriceFileProblems, EachErrorSaysItsKind) {
    using qorb::prices::PriceFileProblem;
    struct Case {
        const char* what;
        std::string text;
        PriceFileProblem problem;
    };
    const Case cases[] = {
        {"nothing but comments", "# prices\n\n", PriceFileProblem::Empty},
        {"no close column", "date,high,low\n2024-01-02,2,1\n", PriceFileProblem::MissingColumn},
        {"prose", "Dear reader, these are no prices.\n", PriceFileProblem::MissingColumn},
        {"a header that is not UTF-8", "date,h\xFF,l,c\n", PriceFileProblem::NotText},
        {"NUL bytes", std::string("date,high,low,close\n2024-01-02,2,1,1\0\n", 38), PriceFileProblem::NotText},
        {"a header and no rows", "date,high,low,close\n", PriceFileProblem::NoRows},
        {"not a number", "date,high,low,close\n2024-01-02,2,x,1\n", PriceFileProblem::BadRow},
        {"a quote never closed", "date,high,low,close\n2024-01-02,2,1,\"1\n", PriceFileProblem::BadRow},
        {"rows out of order", "date,high,low,close\n2024-01-03,2,1,1\n2024-01-02,2,1,1\n2024-01-04,2,1,1\n",
         PriceFileProblem::BadOrder},
        {"a repeated time", "date,high,low,close\n2024-01-02,2,1,1\n2024-01-02,2,1,1\n", PriceFileProblem::BadOrder},
    };
    for (const Case& c : cases) {
        try {
            (void)qorb::prices::ParsePriceText(c.text, "p.csv");
            ADD_FAILURE() << c.what << ": read";
        } catch (const qorb::prices::PriceFileError& error) {
            EXPECT_EQ(error.problem(), c.problem) << c.what << ": " << error.what();
        }
    }
    // A scan takes a text file for a price file unless it is no text, empty or
    // has no price header: by the kind of error, whatever its words.
    const auto path = std::filesystem::temp_directory_path() / ("qorb-kinds-" + std::to_string(::getpid()) + ".txt");
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        const bool price = c.problem != PriceFileProblem::Empty && c.problem != PriceFileProblem::MissingColumn &&
                           c.problem != PriceFileProblem::NotText;
        EXPECT_EQ(qorb::prices::LooksLikePriceFile(path.string()), price) << c.what;
    }
    std::filesystem::remove(path);
    try {
        (void)qorb::prices::ReadPriceFile(QORB_TEST_DATA "/no-such-file.csv");
        ADD_FAILURE() << "read a file that is not there";
    } catch (const qorb::prices::PriceFileError& error) {
        EXPECT_EQ(error.problem(), PriceFileProblem::CannotOpen) << error.what();
    }
}

}  // namespace
