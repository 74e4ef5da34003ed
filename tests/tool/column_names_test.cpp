// The reader's column names are said once, in kColumnAliases: the README's
// table of price-file columns lists exactly those names, in that order.
#include <gtest/gtest.h>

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

}  // namespace
