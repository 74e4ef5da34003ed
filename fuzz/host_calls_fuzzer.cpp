// libFuzzer target: the input is a sequence of host calls (see
// host_call_sequence.h), run through the C entries of the function table on
// the process-wide context. A call that breaks a rule of the host boundary
// aborts with the rule it broke; AddressSanitizer and UndefinedBehaviorSanitizer
// catch the rest (reads past an input series, overflows, bad conversions).
#include <cstdio>
#include <cstdlib>

#include "fuzz/host_call_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto calls = qorb::fuzzing::DecodeHostCalls({data, size});
    const std::string broken = qorb::fuzzing::RunHostCalls(calls);
    if (!broken.empty()) {
        std::fprintf(stderr, "host boundary rule broken: %s\ncalls:\n%s", broken.c_str(),
                     qorb::fuzzing::DescribeHostCalls(calls).c_str());
        std::abort();
    }
    return 0;
}
