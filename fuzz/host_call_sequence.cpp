/*
 * Turns a byte string into a sequence of table-function calls and runs them one after another
 * through a single HostCallChecker, so context state from one call carries into the next. Each
 * call is read as a function number, a length kind and a length, followed by a description of its
 * three input series: a seeded random walk, optionally with single values spliced in, a constant
 * or a short repeating pattern. Reads past the end yield zero bytes, so any byte string decodes.
 * Decoding stops at the end of the input or once the total of positive lengths exceeds kBarBudget;
 * numbers without a table row consume their bytes but are dropped. DescribeHostCalls prints a
 * sequence with the first four values of each series.
 */
#include "fuzz/host_call_sequence.h"

#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <sstream>

#include "fuzz/host_call_checker.h"
#include "plugin/function_registry.h"
#include "tools/common/split_mix64.h"

namespace qorb::fuzzing {
namespace {

// Reads little-endian fields front to back; past the end every byte is zero.
class ByteReader {
public:
    // Keeps a view of the bytes, so they must outlive the reader.
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool AtEnd() const { return position_ >= bytes_.size(); }

    // Past the end it returns 0 without moving, so AtEnd stays true.
    std::uint8_t U8() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    // The low byte is read into a variable first because the order in which the operands of | are
    // evaluated is unspecified; bytes 0x34, 0x12 give 0x1234.
    std::uint16_t U16() {
        const auto low = U8();
        return static_cast<std::uint16_t>(low | (U8() << 8));
    }
    // Same reason: the low half is read first.
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

float FromBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values that break careless arithmetic, comparisons and conversions to int.
const std::array<float, 40> kSpecialValues = {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    FromBits(0x7F800001U),  // signalling NaN
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    0.0F,
    -0.0F,
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    FromBits(0x007FFFFFU),  // largest denormal
    std::numeric_limits<float>::min(),
    -std::numeric_limits<float>::min(),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    1e-30F,
    -1e-30F,
    1e30F,
    -1e30F,
    2147483648.0F,   // 2^31: just outside int32
    -2147483648.0F,  // INT32_MIN exactly
    2147483520.0F,   // the largest float below 2^31
    -2147483904.0F,  // the first float below INT32_MIN
    1e9F,
    -1e9F,
    0.5F,
    -0.5F,
    0.99999994F,
    1.9F,
    -1.9F,
    16777216.0F,  // 2^24: the last float with unit steps
    1e-7F,
    21.0F,
    22.0F,
    62.0F,
    63.0F,
    64.0F,
    100.01F,
    99.99F,
    1e15F,
    -1e15F,
};

// Selectors 0 to 39 pick a special value, 255 reads four raw bytes as float bits, and 40 to 254
// give the whole numbers 0 to 214: selector 45 gives 5.0.
float Value(ByteReader& in) {
    const std::uint8_t selector = in.U8();
    if (selector < kSpecialValues.size()) return kSpecialValues[selector];
    if (selector == 255) return FromBits(in.U32());
    return static_cast<float>(selector - static_cast<int>(kSpecialValues.size()));
}

// Kind 0 gives negative lengths (length 0 gives -1, 0xFFFF gives INT32_MIN); kind 1 gives odd
// lengths from 4097 to 135167; the other 14 kinds give 0 to 4096, e.g. length 5000 gives 903.
std::int32_t DataLen(std::uint8_t kind, std::uint16_t length) {
    switch (kind % 16) {
        case 0: return length == 0xFFFF ? INT32_MIN : -(static_cast<std::int32_t>(length) + 1);
        case 1: return 4097 + 2 * static_cast<std::int32_t>(length);
        default: return length % 4097;
    }
}

using Random = SplitMix64;

// Highs, lows and closes of a random walk on a price grid: coarse grids and
// small swings give equal highs, equal lows and long inclusion runs; swing 0
// is a flat series; the top bit of `tick` starts the walk at zero so that it
// wanders through non-positive prices.
void Walk(ByteReader& in, HostCallSpec& call) {
    constexpr std::array<float, 8> kTicks = {0.01F, 0.05F, 0.25F, 1.0F, 0.001F, 100.0F, 1e-6F, 1e7F};
    // The caller calls this only when dataLen is positive, so n is the series length.
    const std::uint32_t seed = in.U32();
    const std::uint8_t tick = in.U8();
    const std::int64_t swing = in.U8() % 64;
    const auto n = static_cast<std::size_t>(call.dataLen);
    call.a.resize(n);
    call.b.resize(n);
    call.c.resize(n);
    // Seeded from the input, so the same bytes always give the same series.
    Random random(seed);
    const float grid = kTicks[tick % 8];
    std::int64_t level = (tick & 0x80) != 0 ? 0 : 10000;
    for (std::size_t k = 0; k < n; ++k) {
        level += random.Upto(2 * swing) - swing;
        const std::int64_t low = level - random.Upto(swing);
        const std::int64_t high = low + random.Upto(swing);
        // Level, low and high are kept as integers and scaled by the grid only here, so every
        // price is a multiple of the grid up to float rounding.
        call.a[k] = static_cast<float>(high) * grid;
        call.b[k] = static_cast<float>(low) * grid;
        call.c[k] = static_cast<float>(level) * grid;
    }
}

// Bits 0 and 1 of the kind choose the series shape; bit 2 writes rule codes into the first
// elements afterwards.
void Series(ByteReader& in, HostCallSpec& call) {
    const std::uint8_t kind = in.U8();
    const bool hasSeries = call.dataLen > 0;
    switch (kind & 3) {
        case 0:
        case 3:
            if (hasSeries) {
                Walk(in, call);
            } else {
                // The walk's six bytes are read even without a series, so later fields sit at the
                // same offsets whatever the length.
                in.U32(), in.U8(), in.U8();
            }
            if ((kind & 3) == 3) {
                const int splices = in.U8() % 8;
                for (int s = 0; s < splices; ++s) {
                    const std::uint16_t position = in.U16();
                    const std::uint8_t series = in.U8();
                    const float value = Value(in);
                    // The splice bytes are likewise read before the skip; the position wraps to
                    // the series length.
                    if (!hasSeries) continue;
                    std::vector<float>& target = series % 3 == 0 ? call.a : series % 3 == 1 ? call.b : call.c;
                    target[position % target.size()] = value;
                }
            }
            break;
        // One value per series, which ExactSeries repeats into a constant series of any length.
        case 1:
            call.a = {Value(in)};
            call.b = {Value(in)};
            call.c = {Value(in)};
            break;
        // One to sixteen values per series, repeated as a pattern to the call's length.
        case 2:
            for (std::vector<float>* series : {&call.a, &call.b, &call.c}) {
                const int count = in.U8() % 16 + 1;
                for (int k = 0; k < count; ++k) series->push_back(Value(in));
            }
            break;
    }
    // The arithmetic runs in int, so the codes are -1 to 10 in c[0] and -1 to 4 in b[0]; an empty
    // series gets one element to hold them.
    if ((kind & 4) != 0) {
        const auto strokeRule = static_cast<float>(in.U8() % 12 - 1);
        const auto zoneRule = static_cast<float>(in.U8() % 6 - 1);
        if (call.c.empty()) call.c = {0.0F};
        if (call.b.empty()) call.b = {0.0F};
        call.c[0] = strokeRule;
        call.b[0] = zoneRule;
    }
}

// Prints the size and at most four values, with ",..." when there are more.
void Head(std::ostream& text, const char* name, const std::vector<float>& series) {
    text << ' ' << name << '[' << series.size() << "]={";
    for (std::size_t k = 0; k < series.size() && k < 4; ++k) text << (k > 0 ? "," : "") << series[k];
    text << (series.size() > 4 ? ",...}" : "}");
}

}  // namespace

std::vector<HostCallSpec> DecodeHostCalls(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    std::vector<HostCallSpec> calls;
    std::int64_t bars = 0;
    while (!in.AtEnd()) {
        HostCallSpec call;
        call.number = in.U16();
        const std::uint8_t lengthKind = in.U8();
        call.dataLen = DataLen(lengthKind, in.U16());
        // A length of 0 reads the series bytes without building a walk and spends none of the
        // budget.
        if (detail::FindFunction(call.number) == nullptr) {
            call.dataLen = 0;  // decode the series only to step over them
        }
        // Lengths add up over the calls; the call that crosses the budget is dropped with
        // everything after it.
        bars += call.dataLen > 0 ? call.dataLen : 0;
        if (bars > kBarBudget) break;
        Series(in, call);
        if (detail::FindFunction(call.number) != nullptr) calls.push_back(std::move(call));
    }
    return calls;
}

std::string RunHostCalls(std::span<const HostCallSpec> calls) {
    // One checker for the whole sequence, so each call meets the context the earlier ones left.
    HostCallChecker checker;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const HostCallSpec& call = calls[i];
        std::string broken = checker.Call(call.number, call.dataLen, call.a, call.b, call.c);
        // Stops at the first broken call and names it by its 1-based position.
        if (!broken.empty()) return "call " + std::to_string(i + 1) + ", " + broken;
    }
    return {};
}

// One line per call, in the order given.
std::string DescribeHostCalls(std::span<const HostCallSpec> calls) {
    std::ostringstream text;
    for (const HostCallSpec& call : calls) {
        text << call.number << " dataLen " << call.dataLen;
        Head(text, "A", call.a);
        Head(text, "B", call.b);
        Head(text, "C", call.c);
        text << '\n';
    }
    return text.str();
}

}  // namespace qorb::fuzzing
