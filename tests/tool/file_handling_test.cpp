// How the built qorb binary treats the files around it, as a careless or
// hostile user meets it: outputs through links, over protected or foreign
// files, over its own input (also through standard output and scan's
// charts), in read-only folders and folders renamed under it, with names at
// the system's limit, on a full disk, under a strict umask on two threads,
// interrupted by signals on one thread or two; and text that is not UTF-8 on
// its way into JSON and SVG. One row per situation: what is set up, the
// command, the exit status, the message, and what must hold afterwards.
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
#include <random>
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
    std::vector<std::string> environment;  // NAME=value, for the commands Start starts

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

// Starts the command directly (no shell), with the scene's environment.
pid_t Start(const Scene& scene, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = Expand(arguments, scene);
    words.insert(words.begin(), QORB_CLI_PATH);
    std::vector<std::string> environment = scene.environment;
    const pid_t child = ::fork();
    if (child == 0) {
        std::FILE* out = std::freopen(scene.At(".stdout").c_str(), "w", stdout);
        std::FILE* err = std::freopen(scene.At(".stderr").c_str(), "w", stderr);
        if (out == nullptr || err == nullptr) ::_exit(99);
        for (std::string& setting : environment) ::putenv(setting.data());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(98);
    }
    return child;
}

// What a case does to the running command once its temporary output file exists.
using Meanwhile = std::function<void(const Scene&, pid_t)>;

Meanwhile Send(int signal) {
    return [signal](const Scene&, pid_t child) { ::kill(child, signal); };
}

// Starts the command, acts once its temporary output file exists, and waits.
// The status is the process' own (exit or signal).
Result RunAndMeanwhile(const Scene& scene, const std::vector<std::string>& arguments, const Meanwhile& meanwhile) {
    const pid_t child = Start(scene, arguments);
    bool acted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &raw, WNOHANG) == child) {
            return {acted ? StatusOf(raw) : -2, Slurp(scene.At(".stdout")),
                    acted ? Slurp(scene.At(".stderr")) : "finished before the temporary file was seen"};
        }
        if (!acted && !scene.Leftovers().empty()) {
            meanwhile(scene, child);
            acted = true;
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

// A folder the command cannot add files to; the case makes it read-only
// (0555) once filled. Root may write anywhere, so as root the command runs
// as the user nobody, who owns nothing in it.
void ReadOnlyFolder(Scene& s, const std::string& name) {
    fs::create_directories(s.At(name));
    if (kRoot) s.before = "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

// `count` price files of the sample's first `rows` bars in a new folder.
void WritePriceFiles(const fs::path& folder, int count, int rows) {
    fs::create_directories(folder);
    std::ifstream sample(kSample);
    std::string line, text;
    for (int row = 0; row <= rows && std::getline(sample, line); ++row) text += line + '\n';
    for (int i = 0; i < count; ++i) Put(folder / ("p" + std::to_string(i) + ".csv"), text);
}

struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    std::vector<std::string> arguments;
    int status;
    const char* message;  // part of standard error ("" for nothing to check)
    std::function<void(const Scene&, const Result&)> check;
    Meanwhile meanwhile = nullptr;  // done once the temporary output file exists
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
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 130, "", unchanged("out.csv"), Send(SIGINT)},
        {"SIGTERM while writing", [](Scene& s) { WriteLargePriceFile(s.At("large.csv"), 300000); Put(s.At("out.csv"), kOld); },
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 143, "", unchanged("out.csv"), Send(SIGTERM)},
        {"SIGHUP while writing", [](Scene& s) { WriteLargePriceFile(s.At("large.csv"), 300000); },
         {"analyze", "@/large.csv", "-o", "@/out.csv"}, 129, "",
         [](const Scene& s, const Result&) { EXPECT_FALSE(fs::exists(s.At("out.csv"))); }, Send(SIGHUP)},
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
        {"standard output appended to the input is refused",
         [](Scene& s) { s.before = "exec >>" + Quoted(s.At("in.csv")) + ";"; },
         {"analyze", "@/in.csv"}, 1, "standard output is the price file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("in.csv")), Slurp(kSample)); }},
        {"/dev/stdout appended to the input is refused",
         [](Scene& s) { s.before = "exec >>" + Quoted(s.At("in.csv")) + ";"; },
         {"run", "-f", "1", "@/in.csv", "-o", "/dev/stdout"}, 1, "the output is the input file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("in.csv")), Slurp(kSample)); }},
        {"standard input and standard output on one file are refused",
         [](Scene& s) { s.before = "exec <" + Quoted(s.At("in.csv")) + " >>" + Quoted(s.At("in.csv")) + ";"; },
         {"scan", "-"}, 1, "standard output is the price file read from standard input",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("in.csv")), Slurp(kSample)); }},
        {"scan --charts: a chart over its own price file is refused before anything is written",
         [](Scene& s) { fs::copy_file(kSample, s.At("x.html")); },
         {"scan", "@/in.csv", "@/x.html", "--charts", "@", "-o", "@/scan.csv"}, 1, "the output is the input file",
         [](const Scene& s, const Result&) {
             EXPECT_EQ(Slurp(s.At("x.html")), Slurp(kSample));
             EXPECT_FALSE(fs::exists(s.At("in.html")));
             EXPECT_FALSE(fs::exists(s.At("scan.csv")));
         }},
        {"scan --charts: the index over a price file is refused",
         [](Scene& s) { fs::copy_file(kSample, s.At("index.html")); },
         {"scan", "@/index.html", "--charts", "@"}, 1, "index.html: the output is the input file",
         [](const Scene& s, const Result&) { EXPECT_EQ(Slurp(s.At("index.html")), Slurp(kSample)); }},
        {"a writable file in a read-only folder is written in place, with a note",
         [](Scene& s) {
             ReadOnlyFolder(s, "locked");
             Put(s.At("locked/out.csv"), kOld);
             ::chmod(s.At("locked/out.csv").c_str(), 0666);
             ::chmod(s.At("locked").c_str(), 0555);
         },
         {"analyze", "@/in.csv", "-o", "@/locked/out.csv"}, 0, "written in place, not replaced whole",
         [analysis](const Scene& s, const Result& r) {
             analysis("locked/out.csv")(s, r);
             EXPECT_EQ(s.Mode("locked/out.csv"), 0666U);
         }},
        {"a new file in a read-only folder is refused",
         [](Scene& s) {
             ReadOnlyFolder(s, "locked");
             ::chmod(s.At("locked").c_str(), 0555);
         },
         {"analyze", "@/in.csv", "-o", "@/locked/new.csv"}, 1, "Permission denied",
         [](const Scene& s, const Result&) { EXPECT_FALSE(fs::exists(s.At("locked/new.csv"))); }},
        {"a read-only file in a read-only folder is refused",
         [](Scene& s) {
             ReadOnlyFolder(s, "locked");
             Put(s.At("locked/out.csv"), kOld);
             ::chmod(s.At("locked/out.csv").c_str(), 0444);
             ::chmod(s.At("locked").c_str(), 0555);
         },
         {"analyze", "@/in.csv", "-o", "@/locked/out.csv"}, 1, "Permission denied", unchanged("locked/out.csv")},
        {"the output's folder renamed during the write takes the output with it",
         [](Scene& s) {
             WriteLargePriceFile(s.At("large.csv"), 300000);
             fs::create_directories(s.At("out"));
             s.environment = {"QORB_TEST_HOLD_TEMPORARY_MS=300"};
         },
         {"analyze", "@/large.csv", "-o", "@/out/result.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             EXPECT_FALSE(fs::exists(s.At("out")));
             EXPECT_TRUE(Slurp(s.At("moved/result.csv")).starts_with("date,open,high,low,close"));
         },
         [](const Scene& s, pid_t) { fs::rename(s.At("out"), s.At("moved")); }},
        {"the output's folder renamed, then SIGTERM: no temporary file anywhere",
         [](Scene& s) {
             WriteLargePriceFile(s.At("large.csv"), 300000);
             fs::create_directories(s.At("out"));
             s.environment = {"QORB_TEST_HOLD_TEMPORARY_MS=300"};
         },
         {"analyze", "@/large.csv", "-o", "@/out/result.csv"}, 143, "",
         [](const Scene& s, const Result&) { EXPECT_FALSE(fs::exists(s.At("moved/result.csv"))); },
         [](const Scene& s, pid_t child) {
             fs::rename(s.At("out"), s.At("moved"));
             ::kill(child, SIGTERM);
         }},
        {"umask 077: every chart of a two-thread scan --charts is 0600",
         [](Scene& s) {
             WritePriceFiles(s.At("prices"), 100, 120);
             // Tracing every system call of both workers widens any window in
             // which one of them changes the umask.
             const bool traced = std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0;
             // The leak check of a sanitizer build cannot run under a tracer: it is left out there.
             s.before = std::string("umask 077;") +
                        (traced ? " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -o /dev/null" : "");
         },
         {"scan", "@/prices", "--charts", "@/charts", "-j", "2", "-o", "@/scan.csv"}, 0, "",
         [](const Scene& s, const Result&) {
             int charts = 0, others = 0;
             for (const auto& entry : fs::directory_iterator(s.At("charts"))) {
                 struct stat status {};
                 ::stat(entry.path().c_str(), &status);
                 ++charts;
                 if ((status.st_mode & 07777) != 0600) ++others;
             }
             EXPECT_EQ(charts, 101);  // and the index
             EXPECT_EQ(others, 0) << "of " << charts << " charts";
             EXPECT_EQ(s.Mode("scan.csv"), 0600U);
         }},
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

    const Result result = c.meanwhile ? RunAndMeanwhile(scene, c.arguments, c.meanwhile) : RunShell(scene, c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (c.check) c.check(scene, result);
    EXPECT_TRUE(scene.Leftovers().empty()) << scene.Leftovers().front();

    if (scene.mounted) std::system(("umount " + Quoted(scene.At("full"))).c_str());
    std::error_code ignored;  // a read-only folder of the case
    for (const auto& entry : fs::recursive_directory_iterator(scene.dir, ignored)) {
        if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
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

namespace {

// SIGINT, SIGTERM and SIGHUP at random moments of a scan that writes a chart
// per file on two threads: whichever thread takes the signal, the temporary
// files of both are removed. Each temporary file is held a moment empty
// (a test hook) so that most signals find one or two of them.
TEST(FileHandlingSignals, NoTemporaryFileOfAnyThreadSurvivesASignal) {
    Scene scene;
    scene.dir = fs::temp_directory_path() / ("qorb-signals-" + std::to_string(::getpid()));
    fs::remove_all(scene.dir);
    WritePriceFiles(scene.dir / "prices", 40, 500);
    scene.environment = {"QORB_TEST_HOLD_TEMPORARY_MS=3"};
    const std::vector<std::string> arguments = {"scan", "@/prices", "--charts", "@/charts", "-j", "2", "-o", "@/scan.csv"};
    auto wait = [](pid_t child) {
        int raw = 0;
        ::waitpid(child, &raw, 0);
        return StatusOf(raw);
    };

    // How long a whole run takes: the signals fall anywhere inside it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait(Start(scene, arguments)), 0) << Slurp(scene.At(".stderr"));
    const auto whole = std::chrono::steady_clock::now() - started;

    std::mt19937 random(26);
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    int interrupted = 0;
    for (int trial = 0; trial < 30; ++trial) {
        fs::remove_all(scene.At("charts"));
        const int signal = kSignals[trial % 3];
        const pid_t child = Start(scene, arguments);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, signal);
        const int status = wait(child);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal));
        EXPECT_TRUE(status == 128 + signal || status == 0) << status << Slurp(scene.At(".stderr"));
        if (status != 0) ++interrupted;
        const auto leftovers = scene.Leftovers();
        EXPECT_TRUE(leftovers.empty()) << leftovers.size() << " left, the first " << leftovers.front();
    }
    EXPECT_GE(interrupted, 10) << "too few signals came during the run to show anything";
    fs::remove_all(scene.dir);
}

}  // namespace
