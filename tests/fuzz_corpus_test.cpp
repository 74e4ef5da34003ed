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

// Every input must decode to at least one call (an input that decodes to
// nothing checks nothing) and keep every rule of the host boundary. Returns
// how many inputs were replayed.
std::size_t ReplayAll(const char* folder) {
    const auto files = FilesIn(folder);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto calls = DecodeHostCalls(bytes);
        EXPECT_FALSE(calls.empty()) << file << ": decodes to no call";
        EXPECT_EQ(RunHostCalls(calls), "") << file << "\n" << DescribeHostCalls(calls);
    }
    return files.size();
}

TEST(FuzzInputs, SeedCorpusKeepsTheHostBoundaryRules) {
    ASSERT_FALSE(FilesIn("corpus").empty());
    ReplayAll("corpus");
}

// The inputs behind past fuzzing findings, minimised, go to fuzz/regressions/.
// No fuzzing run has found anything so far, so the folder is empty and this
// is only the mechanism: it then reports itself skipped, not passed.
TEST(FuzzInputs, PastFindingsStayFixed) {
    if (ReplayAll("regressions") == 0) {
        GTEST_SKIP() << "fuzz/regressions/ holds no finding yet: nothing is replayed";
    }
}

}  // namespace
}  // namespace qorb::fuzzing
