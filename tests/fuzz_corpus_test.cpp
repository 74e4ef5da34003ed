// Every input kept under fuzz/ -- the seed corpus and the inputs behind past
// findings -- replayed through the host-call checker in the normal suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/host_call_sequence.h"

namespace qorb::fuzzing {
namespace {

std::vector<std::filesystem::path> FilesIn(const char* folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QORB_FUZZ_DIR) / folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
    }
    return files;
}

void ReplayAll(const char* folder) {
    const auto files = FilesIn(folder);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto calls = DecodeHostCalls(bytes);
        EXPECT_EQ(RunHostCalls(calls), "") << file << "\n" << DescribeHostCalls(calls);
    }
}

TEST(FuzzInputs, SeedCorpusKeepsTheHostBoundaryRules) {
    ASSERT_FALSE(FilesIn("corpus").empty());
    ReplayAll("corpus");
}

TEST(FuzzInputs, PastFindingsStayFixed) { ReplayAll("regressions"); }

}  // namespace
}  // namespace qorb::fuzzing
