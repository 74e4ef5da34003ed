// How the built qorb binary treats the files around it, as a careless or
// hostile user meets it: outputs through links, over protected or foreign
// files, over its own input, with names at the system's limit, on a full
// disk, interrupted by signals; and text that is not UTF-8 on its way into
// JSON and SVG. One row per situation: what is set up, the command, the exit
// status, the message, and what must hold afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSample = QORB_SAMPLE_CSV;
const std::string kOld = "what was there before\n";
const bool kRoot = ::geteuid() == 0;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A folder of one case's files; `run` holds the shell words that precede the
// command (limits, redirections) and is set by the case's setup.
struct Scene {
    fs::path dir;
    std::string before;  // e.g. "ulimit -f 16;"
    bool mounted = false;
    std::string planted;  // a leftover the case put there itself

    std::string At(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".qorb-tmp-") && name != planted) found.push_back(entry.path().string());
        }
        return found;
    }
    mode_t Mode(const std::string& name) const {
        struct stat status {};
        ::stat(At(name).c_str(), &status);
        return status.st_mode & 07777;
    }
};

struct Result {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out, err;
};

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1; }

// Arguments name files of the scene as "@/name".
std::vector<std::string> Expand(const std::vector<std::string>& arguments, const Scene& scene) {
    std::vector<std::string> words;
    for (std::string word : arguments) {
        if (word.starts_with("@")) word = scene.dir.string() + word.substr(1);
        words.push_back(word);
    }
    return words;
}

Result RunShell(const Scene& scene, const std::vector<std::string>& arguments) {
    std::string command = "{ " + scene.before + " " + Quoted(QORB_CLI_PATH);
    for (const std::string& word : Expand(arguments, scene)) command += " " + Quoted(word);
    command += "; } >" + Quoted(scene.At(".stdout")) + " 2>" + Quoted(scene.At(".stderr")) + " </dev/null";
    const int raw = std::system(("bash -c " + Quoted(command)).c_str());
    // bash reports a signal that ended its child as 128 + the signal, like an exit.
    return {StatusOf(raw), Slurp(scene.At(".stdout")), Slurp(scene.At(".stderr"))};
}

// Starts the command, sends `signal` once its temporary output file exists,
// and waits. The status is the process' own (exit or signal).
Result RunAndSignal(const Scene& scene, const std::vector<std::string>& arguments, int signal) {
    std::vector<std::string> words = Expand(arguments, scene);
    words.insert(words.begin(), QORB_CLI_PATH);
    const pid_t child = ::fork();
    if (child == 0) {
        std::FILE* out = std::freopen(scene.At(".stdout").c_str(), "w", stdout);
        std::FILE* err = std::freopen(scene.At(".stderr").c_str(), "w", stderr);
        if (out == nullptr || err == nullptr) ::_exit(99);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(98);
    }
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &raw, WNOHANG) == child) {
            return {sent ? StatusOf(raw) : -2, Slurp(scene.At(".stdout")), "finished before the temporary file was seen"};
        }
        if (!sent && !scene.Leftovers().empty()) {
            ::kill(child, signal);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &raw, 0);
    return {-3, "", "hung"};
}

// A price file of `bars` rows, the sample's rows over and over with dates
// counted on, large enough that writing its analysis takes a while.
void WriteLargePriceFile(const fs::path& path, int bars) {
    std::ifstream sample(kSample);
    std::string line;
    std::getline(sample, line);
    std::vector<std::string> rows;
    while (std::getline(sample, line)) rows.push_back(line.substr(line.find(',')));
    std::ofstream out(path);
    out << "date,open,high,low,close,volume\n";
    for (int i = 0; i < bars; ++i) out << 1000000000LL + 86400LL * i << rows[static_cast<std::size_t>(i) % rows.size()] << '\n';
}

struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    std::vector<std::string> arguments;
    int status;
    const char* message;  // part of standard error ("" for nothing to check)
    std::function<void(const Scene&, const Result&)> check;
    int signal = 0;  // sent once the temporary output file exists
};

const std::string kNotUtf8 = "caf\xE9\x01<&\"\xFF";  // Latin-1, a control byte, markup, a stray byte

// The sample with every date carrying bytes that are not UTF-8 and controls,
// so that the dates are kept as text, as written.
void WriteOddDates(const fs::path& path) {
    std::ifstream sample(kSample);
    std::string line, text;
    for (int row = 0; std::getline(sample, line) && row < 200; ++row) {
        if (row > 0) line.insert(line.find(','), "\xFF\x1B<\xC3");
        text += line + '\n';
    }
    Put(path, text);
}

void ExpectParses(const std::string& program, const fs::path& file) {
    const std::string command = "/usr/bin/python3 -c " + Quoted(program) + " " + Quoted(file.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
}
constexpr const char* kJsonParses = "import json, sys; json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))";
constexpr const char* kXmlParses = "import sys, xml.etree.ElementTree as tree; tree.parse(sys.argv[1])";

const std::string kLongName = std::string(251, 'n') + ".csv";  // 255 bytes, the usual limit

std::vector<Case> Cases() {
    const auto analysis = [](const char* name) {
        return [name](const Scene& s, const Result&) {
            EXPECT_TRUE(Slurp(s.At(name)).starts_with("date,open,high,low,close")) << name;
        };
    };
    const auto unchanged = [](const char* name) {
        return [name](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At(name)), kOld) << name; };
    };
    return {
        {"symbolic link: its target is replaced, the link stays",
         [](Scene& s) {
             Put(s.At("real.csv"), kOld);
             fs::create_symlink("real.csv", s.At("link.csv"));
         },
         {"analyze", "@/in.csv", "-o", "@/link.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             EXPECT_TRUE(fs::is_symlink(s.At("link.csv")));
             EXPECT_TRUE(Slurp(s.At("real.csv")).starts_with("date,open,high"));
         }},
        {"dangling symbolic link: the file it names is created",
         [](Scene& s) { fs::create_symlink("made.csv", s.At("link.csv")); },
         {"analyze", "@/in.csv", "-o", "@/link.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             EXPECT_TRUE(fs::is_symlink(s.At("link.csv")));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.At("made.csv"))));
         }},
        {"mode 600 is kept",
         [](Scene& s) {
             Put(s.At("out.csv"), kOld);
             fs::permissions(s.At("out.csv"), fs::perms::owner_read | fs::perms::owner_write);
         },
         {"analyze", "@/in.csv", "-o", "@/out.csv"}, 0, "",
         [analysis](const Scene& s, const Result& r) {
             EXPECT_EQ(s.Mode("out.csv"), 0600U);
             analysis("out.csv")(s, r);
         }},
        {"mode 444: refused unless the user may write it anyway (root), and then kept",
         [](Scene& s) {
             Put(s.At("out.csv"), kOld);
             fs::permissions(s.At("out.csv"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {"analyze", "@/in.csv", "-o", "@/out.csv"}, kRoot ? 0 : 1, kRoot ? "" : "Permission denied",
         [analysis](const Scene& s, const Result& r) {
             EXPECT_EQ(s.Mode("out.csv"), 0444U);
             if (kRoot) {
                 analysis("out.csv")(s, r);
             } else {
                 EXPECT_EQ(Slurp(s.At("out.csv")), kOld);
             }
         }},
        {"another user's file keeps its owner (where the process may give it away)",
         [](Scene& s) {
             Put(s.At("out.csv"), kOld);
             if (kRoot) EXPECT_EQ(::chown(s.At("out.csv").c_str(), 65534, 65534), 0);
         },
         {"analyze", "@/in.csv", "-o", "@/out.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             struct stat status {};
             ASSERT_EQ(::stat(s.At("out.csv").c_str(), &status), 0);
             EXPECT_EQ(status.st_uid, kRoot ? 65534U : ::geteuid());
         }},
        {"new file: the usual mode under the umask",
         nullptr, {"analyze", "@/in.csv", "-o", "@/new.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             const mode_t mask = ::umask(022);
             ::umask(mask);
             EXPECT_EQ(s.Mode("new.csv"), 0666U & ~mask);
         }},
        {"the input as output is refused before anything is read",
         nullptr, {"analyze", "@/in.csv", "-o", "@/in.csv"}, 1, "the output is the input file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("in.csv")), Slurp(kSample)); }},
        {"the input through a symbolic link as output",
         [](Scene& s) { fs::create_symlink("in.csv", s.At("same.svg")); },
         {"chart", "@/in.csv", "-o", "@/same.svg"}, 1, "the output is the input file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("in.csv")), Slurp(kSample)); }},
        {"the input through a hard link as output, in a scan",
         [](Scene& s) { fs::create_hard_link(s.At("in.csv"), s.At("hard.csv")); },
         {"scan", "@/in.csv", "-o", "@/hard.csv"}, 1, "the output is the input file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("hard.csv")), Slurp(kSample)); }},
        {"a 255-byte name", nullptr, {"analyze", "@/in.csv", "-o", "@/" + kLongName}, 0, "",
         [kLongName = kLongName](const Scene& s, const Result&) {
             EXPECT_TRUE(Slurp(s.At(kLongName)).starts_with("date,open,high"));
         }},
        {"a folder is refused", nullptr, {"analyze", "@/in.csv", "-o", "@"}, 1, "Is a directory", nullptr},
        {"a device is written in place", nullptr, {"analyze", "@/in.csv", "-o", "/dev/null"}, 0, "", nullptr},
        {"- is standard output", nullptr, {"analyze", "@/in.csv", "-o", "-"}, 0, "",
         [](const Scene&, const Result& r) { EXPECT_TRUE(r.out.starts_with("date,open,high")); }},
        {"standard output on a full device says why",
         [](Scene& s) { s.before = "exec >/dev/full;"; },
         {"analyze", "@/in.csv"}, 1, "No space left on device", nullptr},
        {"a full file system says why and keeps the old file",
         [](Scene& s) {
             // A small tmpfs where the system lets the test mount one; a file
             // size limit otherwise, which the kernel reports as EFBIG.
             fs::create_directories(s.At("full"));
             s.mounted = std::system(("mount -t tmpfs -o size=32k qorb-full " + Quoted(s.At("full")) +
                                      " 2>/dev/null").c_str()) == 0;
             Put(s.At("full/out.csv"), kOld);
             if (!s.mounted) s.before = "ulimit -f 16;";
         },
         {"analyze", "@/in.csv", "-o", "@/full/out.csv"}, 1, "",
         [](const Scene& s, const Result& r) {
             const char* cause = s.mounted ? "No space left on device" : "File too large";
             EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
             EXPECT_EQ(Slurp(s.At("full/out.csv")), kOld);
         }},
        {"SIGINT while writing", [](Scene& s) { WriteLargePriceFile(s.At("large.csv"), 300000); Put(s.At("out.csv"), kOld); },
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 130, "", unchanged("out.csv"), SIGINT},
        {"SIGTERM while writing", [](Scene& s) { WriteLargePriceFile(s.At("large.csv"), 300000); Put(s.At("out.csv"), kOld); },
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 143, "", unchanged("out.csv"), SIGTERM},
        {"SIGHUP while writing", [](Scene& s) { WriteLargePriceFile(s.At("large.csv"), 300000); },
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 129, "",
         [](const Scene& s, const Result&) { EXPECT_FALSE(fs::exists(s.At("out.csv"))); }, SIGHUP},
        {"a leftover temporary file is never scanned",
         [](Scene& s) {
             fs::create_directories(s.At("prices"));
             fs::copy_file(kSample, s.At("prices/a.csv"));
             s.planted = ".qorb-tmp-x1y2z3.csv";
             Put(s.At("prices/" + s.planted), "date,high,low,close\n");
         },
         {"scan", "@/prices"}, 0, "",
         [](const Scene&, const Result& r) {
             EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
             EXPECT_EQ(r.out.find("qorb-tmp"), std::string::npos);
         }},
        {"non-UTF-8 dates: JSON parses",
         [](Scene& s) { WriteOddDates(s.At("odd.csv")); },
         {"analyze", "@/odd.csv", "--format", "json", "-o", "@/odd.json"}, 0, "",
         [](const Scene& s, const Result&) { ExpectParses(kJsonParses, s.At("odd.json")); }},
        {"non-UTF-8 file name and dates: the scan's JSON parses",
         [](Scene& s) { WriteOddDates(s.At(kNotUtf8 + ".csv")); },
         {"scan", "--format", "json", "@/" + kNotUtf8 + ".csv", "-o", "@/scan.json"}, 0, "",
         [](const Scene& s, const Result&) { ExpectParses(kJsonParses, s.At("scan.json")); }},
        {"non-UTF-8 file name and dates: the SVG is well-formed XML",
         [](Scene& s) { WriteOddDates(s.At(kNotUtf8 + ".csv")); },
         {"chart", "@/" + kNotUtf8 + ".csv", "-o", "@/chart.svg"}, 0, "",
         [](const Scene& s, const Result&) { ExpectParses(kXmlParses, s.At("chart.svg")); }},
        // The input reader's own cases belong here too: a line over the length
        // limit, /dev/zero under a memory limit, a binary file's excerpt.
    };
}

class FileHandling : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileHandling, Case) {
    const Case c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.dir = fs::temp_directory_path() / ("qorb-files-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
    fs::remove_all(scene.dir);
    fs::create_directories(scene.dir);
    fs::copy_file(kSample, scene.dir / "in.csv");
    if (c.setup) c.setup(scene);

    const Result result = c.signal != 0 ? RunAndSignal(scene, c.arguments, c.signal) : RunShell(scene, c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (c.check) c.check(scene, result);
    EXPECT_TRUE(scene.Leftovers().empty()) << scene.Leftovers().front();

    if (scene.mounted) std::system(("umount " + Quoted(scene.At("full"))).c_str());
    fs::remove_all(scene.dir);
}

INSTANTIATE_TEST_SUITE_P(Tool, FileHandling, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (const char c : std::string(Cases()[info.param].name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                                 else if (!name.empty() && name.back() != '_') name += '_';
                             }
                             while (!name.empty() && name.back() == '_') name.pop_back();
                             return name;
                         });

}  // namespace
