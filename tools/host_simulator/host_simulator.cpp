// A stand-in for the charting host: loads the plug-in module, asks it for its
// function table, walks the table as raw bytes the way the host does, and runs
// a formula (a list of function calls) over a price file, writing every
// output series as the bit patterns of its floats.
//
// It deliberately shares no header with the library: all it knows of the
// binary interface is what a foreign host knows. Built for Windows it uses
// LoadLibrary; built for Linux, dlopen on libqorb.so, so that both builds of
// the library can be fed the same formula and compared bit for bit.
//
//   qorb_host_simulator MODULE PRICES.csv FORMULA.txt OUTPUT.txt
//
// PRICES.csv has a header naming at least the columns high, low and close.
// FORMULA.txt holds one call per line, "NUMBER A B C", each input being high,
// low, close or a number that fills the whole series (a parameter); '#'
// starts a comment. Calls of numbers the table lacks are left out; every
// table number the formula does not call is then called once with high, low,
// close, so that the run covers the whole table.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define HOST_CDECL __cdecl
#else
#include <dlfcn.h>
#define HOST_CDECL
#endif

namespace {

// The host's view of the interface: C calling convention, a row of a 2-byte
// little-endian number followed by a code address, packed, ending at number 0.
using CalcFunc = void(HOST_CDECL*)(std::int32_t dataLen, float* out, float* inA, float* inB,
                                   float* inC);
using RegisterFunc = std::int32_t(HOST_CDECL*)(void** slot);
constexpr std::size_t kRowSize = 2 + sizeof(void*);
constexpr std::size_t kMaxRows = 65536;  // a table without its zero row is broken
constexpr std::uint32_t kUntouched = 0xDEADBEEF;  // what out holds where nothing was written

struct Failure {
    std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure{what}; }

class Module {
public:
    explicit Module(const std::string& path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
        if (handle_ == nullptr) Fail("cannot load " + path + ", error " + std::to_string(GetLastError()));
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) Fail("cannot load " + path + ": " + dlerror());
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        if (handle_ != nullptr) Unload();
    }

    RegisterFunc Entry(const char* name) const {
#if defined(_WIN32)
        auto* address = reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        void* address = dlsym(handle_, name);
#endif
        if (address == nullptr) Fail(std::string("the module has no export ") + name);
        return reinterpret_cast<RegisterFunc>(address);
    }

    // Unloading runs the module's unload notification, which must succeed.
    void Unload() {
#if defined(_WIN32)
        const bool ok = FreeLibrary(handle_) != 0;
#else
        const bool ok = dlclose(handle_) == 0;
#endif
        handle_ = nullptr;
        if (!ok) Fail("unloading the module failed");
    }

private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

struct Row {
    std::uint16_t number;
    CalcFunc function;
};

std::vector<Row> ReadTable(RegisterFunc registerTable) {
    void* slot = nullptr;
    if (registerTable(&slot) != 1 || slot == nullptr) Fail("RegisterTdxFunc did not fill an empty slot");
    void* again = slot;
    if (registerTable(&again) != 0 || again != slot) Fail("RegisterTdxFunc overwrote a filled slot");

    std::vector<Row> rows;
    const auto* bytes = static_cast<const unsigned char*>(slot);
    for (std::size_t i = 0; i < kMaxRows; ++i) {
        const unsigned char* row = bytes + i * kRowSize;
        const auto number = static_cast<std::uint16_t>(row[0] | (row[1] << 8));
        void* code = nullptr;
        std::memcpy(&code, row + 2, sizeof(code));
        if (number == 0) {
            if (code != nullptr) Fail("the zero row carries an address");
            return rows;
        }
        if (code == nullptr) Fail("row " + std::to_string(number) + " has no function");
        for (const Row& seen : rows) {
            if (seen.number == number) Fail("number " + std::to_string(number) + " appears twice");
        }
        rows.push_back({number, reinterpret_cast<CalcFunc>(code)});
    }
    Fail("the table has no zero row");
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, separator)) cells.push_back(Trim(cell));
    return cells;
}

// Locale-free and exactly rounded on every platform, so both builds read the
// same floats.
float ParseFloat(const std::string& text, const std::string& where) {
    float value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) Fail(where + ": not a number: '" + text + "'");
    return value;
}

struct Prices {
    std::vector<float> high, low, close;
};

Prices ReadPrices(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail("cannot read " + path);
    std::string line;
    if (!std::getline(file, line)) Fail(path + ": empty");
    const std::vector<std::string> header = Split(line, ',');
    auto column = [&](const char* name) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) return i;
        }
        Fail(path + ": no column " + name);
    };
    const std::size_t high = column("high"), low = column("low"), close = column("close");
    Prices prices;
    for (std::size_t lineNumber = 2; std::getline(file, line); ++lineNumber) {
        if (Trim(line).empty()) continue;
        const std::vector<std::string> cells = Split(line, ',');
        const std::string where = path + ":" + std::to_string(lineNumber);
        if (cells.size() < header.size()) Fail(where + ": missing cells");
        prices.high.push_back(ParseFloat(cells[high], where));
        prices.low.push_back(ParseFloat(cells[low], where));
        prices.close.push_back(ParseFloat(cells[close], where));
    }
    return prices;
}

struct Call {
    std::uint16_t number;
    std::string inputs[3];  // high, low, close or a parameter value
};

std::vector<Call> ReadFormula(const std::string& path) {
    std::ifstream file(path);
    if (!file) Fail("cannot read " + path);
    std::vector<Call> calls;
    std::string line;
    for (std::size_t lineNumber = 1; std::getline(file, line); ++lineNumber) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        long number = 0;
        Call call{};
        if (!(words >> number)) continue;
        if (!(words >> call.inputs[0] >> call.inputs[1] >> call.inputs[2]) || number < 1 || number > 65535) {
            Fail(path + ":" + std::to_string(lineNumber) + ": expected NUMBER A B C");
        }
        call.number = static_cast<std::uint16_t>(number);
        calls.push_back(call);
    }
    return calls;
}

std::vector<float> Series(const std::string& input, const Prices& prices) {
    if (input == "high") return prices.high;
    if (input == "low") return prices.low;
    if (input == "close") return prices.close;
    return std::vector<float>(prices.close.size(), ParseFloat(input, "formula input"));
}

void WriteBits(std::ostream& output, const std::vector<float>& series) {
    char word[12];
    for (const float value : series) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        std::snprintf(word, sizeof(word), " %08x", static_cast<unsigned>(bits));
        output << word;
    }
    output << '\n';
}

void Run(const std::string& modulePath, const std::string& pricePath, const std::string& formulaPath,
         const std::string& outputPath) {
    const Prices prices = ReadPrices(pricePath);
    std::vector<Call> calls = ReadFormula(formulaPath);
    Module module(modulePath);
    const std::vector<Row> table = ReadTable(module.Entry("RegisterTdxFunc"));
    std::cerr << "table: " << table.size() << " rows of " << kRowSize << " bytes\n";

    auto find = [&](std::uint16_t number) -> CalcFunc {
        for (const Row& row : table) {
            if (row.number == number) return row.function;
        }
        return nullptr;
    };
    std::set<std::uint16_t> called, absent;
    std::vector<Call> formula;
    for (const Call& call : calls) {
        if (find(call.number) == nullptr) {
            if (absent.insert(call.number).second) {
                std::cerr << "not in the table, left out: " << call.number << '\n';
            }
            continue;
        }
        called.insert(call.number);
        formula.push_back(call);
    }
    for (const Row& row : table) {
        if (called.count(row.number) == 0) {
            std::cerr << "not in the formula, appended: " << row.number << '\n';
            formula.push_back({row.number, {"high", "low", "close"}});
        }
    }

    std::ofstream output(outputPath, std::ios::binary);
    if (!output) Fail("cannot write " + outputPath);
    output << "table";
    for (const Row& row : table) output << ' ' << row.number;
    output << "\nbars " << prices.close.size() << '\n';
    for (const char* name : {"high", "low", "close"}) {
        output << "input " << name << ':';
        WriteBits(output, Series(name, prices));
    }

    const auto dataLen = static_cast<std::int32_t>(prices.close.size());
    float untouched = 0;
    std::memcpy(&untouched, &kUntouched, sizeof(untouched));
    for (const Call& call : formula) {
        std::vector<float> a = Series(call.inputs[0], prices);
        std::vector<float> b = Series(call.inputs[1], prices);
        std::vector<float> c = Series(call.inputs[2], prices);
        const std::vector<float> a0 = a, b0 = b, c0 = c;
        std::vector<float> out(prices.close.size(), untouched);
        find(call.number)(dataLen, out.data(), a.data(), b.data(), c.data());
        const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
            return std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
        };
        if (!same(a, a0) || !same(b, b0) || !same(c, c0)) {
            Fail("function " + std::to_string(call.number) + " wrote into an input series");
        }
        output << call.number << ' ' << call.inputs[0] << ' ' << call.inputs[1] << ' ' << call.inputs[2] << ':';
        WriteBits(output, out);
    }
    output.close();
    if (!output) Fail("writing " + outputPath + " failed");
    module.Unload();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " MODULE PRICES.csv FORMULA.txt OUTPUT.txt\n";
        return 2;
    }
    try {
        Run(argv[1], argv[2], argv[3], argv[4]);
    } catch (const Failure& failure) {
        std::cerr << "host simulator: " << failure.what << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "host simulator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
