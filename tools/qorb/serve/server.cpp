/*
 * Serves a folder's price files over HTTP until SIGINT or SIGTERM. Run binds, starts a follower
 * thread and a signal-waiting thread, then listens; each request first passes a pre-routing
 * handler that refuses every method but GET and HEAD and narrows Accept-Encoding, then reaches a
 * route. The chart, data and event routes share one LiveChart per file name, made on its first
 * request and kept in charts_ under mutex_. The follower revisits every open chart when the folder
 * changes. Stop, reached from a signal, sets stopping_, ends the listener, writes the wake pipe
 * and wakes every chart, so that each waiting thread returns.
 */
#include "tools/qorb/serve/server.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "tools/qorb/scan_index.h"

namespace qorb::tool::serve {
namespace fs = std::filesystem;

namespace {

// The server's own workers: kWorkers threads, and at most kQueued
// connections waiting for one; beyond that the listener waits (the system
// holds further connections in its backlog) rather than queueing without end.
class Workers : public httplib::TaskQueue {
public:
    Workers() {
        // kWorkers threads are started here and run until shutdown; they are the only threads that
        // run connections.
        for (std::size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        // Once kQueued tasks wait, this blocks the listener that hands over connections until a
        // worker pops one; stopping_ releases it so shutdown cannot hang here.
        room_.wait(lock, [&] { return queue_.size() < kQueued || stopping_; });
        queue_.push(std::move(task));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
                // Returns only when stopping and the queue is empty, so tasks already queued still
                // run before the thread ends.
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop();
            }
            // A slot just freed in the queue, so one enqueue blocked on room_ may go on.
            room_.notify_one();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::queue<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// A file name as one segment of a URL path.
std::string UrlSegment(const std::string& name) {
    // Percent-encodes each byte outside letters, digits and "-_.~": "a b.csv" becomes "a%20b.csv",
    // and a two-byte UTF-8 letter becomes two escapes such as "%C3%A9".
    std::string out;
    for (const unsigned char c : name) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The time a stream waits for an update before it writes a comment line,
// which finds out whether its page is still there.
constexpr std::chrono::seconds kHeartbeat{5};

class Server {
public:
    explicit Server(const ServeOptions& options) : options_(options) {
        std::error_code error;
        // Resolved through links so that PriceFiles can compare each file's canonical parent with
        // this path.
        folder_ = fs::canonical(options.folder, error);
        if (error || !fs::is_directory(folder_)) {
            throw std::runtime_error(options.folder + ": not a folder" + (error ? " (" + error.message() + ")" : ""));
        }
        Routes();
    }

    int Run() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigset_t before;
        // Blocked in every thread made from here on; one thread waits for them.
        pthread_sigmask(SIG_BLOCK, &signals, &before);
        if (::pipe(wake_) != 0) throw std::runtime_error("cannot make a pipe");
        int port = options_.port;
        if (port == 0) {
            // Port 0 lets the system choose; the chosen port is returned and printed, and a
            // negative result means binding failed.
            port = http_.bind_to_any_port(options_.bind);
            if (port < 0) throw std::runtime_error("cannot listen on " + options_.bind);
        } else if (!http_.bind_to_port(options_.bind, port)) {
            throw std::runtime_error(fmt::format("cannot listen on {} port {} (in use? --port 0 picks a free one)",
                                                 options_.bind, port));
        }
        std::thread follower([this] { Follow(); });
        std::thread waiter([this, &signals] {
            int signal = 0;
            sigwait(&signals, &signal);
            Stop();
        });
        const std::string host = options_.bind.find(':') != std::string::npos ? "[" + options_.bind + "]" : options_.bind;
        std::cout << "qorb: serving " << options_.folder << " at http://" << host << ":" << port << "/" << std::endl;
        // A signal that came before this point has already run Stop, so listening is skipped.
        if (!stopping_) http_.listen_after_bind();
        // When the listener ended without Stop, stopping_ was still false: the exchange sets it,
        // and SIGTERM makes sigwait return so the waiter runs Stop, which wakes the follower and
        // the streams before the joins.
        if (!stopping_.exchange(true)) pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        follower.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
        // The signal mask is put back as it was before Run.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return 0;
    }

private:
    void Stop() {
        stopping_ = true;
        http_.stop();
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        std::lock_guard lock(mutex_);
        // Streams blocked in After are woken so they see stopping_ and end.
        for (auto& [name, chart] : charts_) chart->Wake();
    }

    void Say(const std::string& line) {
        std::lock_guard lock(sayMutex_);
        std::cerr << "qorb: " << line << std::endl;
    }

    // The price files of the folder by name: what the index lists, links out
    // of the folder left out.
    std::map<std::string, std::string> PriceFiles() const {
        std::map<std::string, std::string> files;
        std::vector<std::string> listed;
        try {
            // A failed listing counts as a folder with no price files.
            listed = ScanInputs({folder_.string()});
        } catch (const std::exception&) {
            return files;  // none yet
        }
        for (const std::string& path : listed) {
            std::error_code error;
            const fs::path target = fs::canonical(path, error);
            // Only files whose resolved path sits directly in the folder are kept; links leading
            // elsewhere, files in subfolders and non-regular files are dropped.
            if (error || target.parent_path() != folder_ || !fs::is_regular_file(target, error)) continue;
            files.emplace(fs::path(path).filename().string(), path);
        }
        return files;
    }

    // The chart of a price file of the folder, followed from its first request on; none for any other name.
    std::shared_ptr<LiveChart> Open(const std::string& name) {
        // The name is checked against the current listing on every request, so a file that is no
        // longer listed is refused even when its chart is still held.
        const auto files = PriceFiles();
        const auto found = files.find(name);
        if (found == files.end()) return nullptr;
        std::shared_ptr<LiveChart> chart;
        {
            std::lock_guard lock(mutex_);
            auto& slot = charts_[name];
            // Made once per name under the lock; every later request and stream shares the same
            // chart.
            if (!slot) slot = std::make_shared<LiveChart>(found->second, options_.live, options_.page);
            chart = slot;
        }
        // Visited outside mutex_, so reading a large file does not hold up requests for other
        // files, and the request sees the file as it stands now.
        chart->Visit([this](const std::string& line) { Say(line); });
        return chart;
    }

    // Looks at every open chart's file whenever the folder changes (or every
    // second when the system does not tell).
    void Follow() {
        // The folder watch may have no descriptor; then only the pipe is polled, and the 1000 ms
        // timeout turns this into a visit every second.
        watch::FolderWatch folder({(folder_ / "any").string()});
        while (!stopping_) {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}};
            if (folder.Fd() >= 0) fds.push_back({folder.Fd(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 1000);
            if (stopping_) return;
            // Pending notifications are read away so that the next poll waits for a new change.
            if (folder.Fd() >= 0) folder.Drain();
            std::vector<std::shared_ptr<LiveChart>> charts;
            {
                std::lock_guard lock(mutex_);
                // The charts are copied under the lock and visited after it is released, so Open
                // is not blocked while files are read.
                for (auto& [name, chart] : charts_) charts.push_back(chart);
            }
            for (auto& chart : charts) chart->Visit([this](const std::string& line) { Say(line); });
        }
    }

    static void Refuse(httplib::Response& res, int status, const std::string& why) {
        res.status = status;
        res.set_content(why + "\n", "text/plain; charset=utf-8");
    }

    void Routes() {
        http_.new_task_queue = [] { return new Workers(); };
        http_.set_read_timeout(kTimeoutSeconds);
        http_.set_write_timeout(kTimeoutSeconds);
        // Idle keep-alive connections are closed after 2 seconds, and at most 100 requests are
        // served per connection, so idle clients release their workers.
        http_.set_keep_alive_timeout(2);
        http_.set_keep_alive_max_count(100);
        // No route reads a body; bodies above 16 KiB are refused.
        http_.set_payload_max_length(16 * 1024);
        http_.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

        http_.Get("/", [this](const httplib::Request&, httplib::Response& res) { Index(res); });
        http_.Get(R"(/chart/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const auto chart = Open(name);
            if (!chart) return Refuse(res, 404, "no price file " + name + " here");
            std::string page, why;
            // The page's event stream URL is built from the name encoded again as one path
            // segment.
            if (!chart->Page("/events/" + UrlSegment(name), page, why)) return Refuse(res, 503, why);
            res.set_content(page, "text/html; charset=utf-8");
        });
        http_.Get(R"(/data/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const auto chart = Open(name);
            if (!chart) return Refuse(res, 404, "no price file " + name + " here");
            std::string data, why;
            if (!chart->Data(data, why)) return Refuse(res, 503, why);
            res.set_content(data, "application/json");
        });
        http_.Get(R"(/events/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });

        // Nothing here takes a request that would change anything: refused
        // before the library reads any request body.
        const bool compress = !Loopback(options_.bind);
        http_.set_pre_routing_handler([compress](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "GET" || req.method == "HEAD") {
                // Pages go out as they are on the loopback, and in gzip at
                // most beyond it: the library's brotli, at its default
                // quality, takes seconds per megabyte, and a long file's page
                // is megabytes (30 s for 7.7 MB at 100,000 bars; gzip 1 s).
                // The request is the server's own object, handed on read-only.
                auto& headers = const_cast<httplib::Headers&>(req.headers);
                const auto accepted = headers.find("Accept-Encoding");
                if (accepted != headers.end()) {
                    // gzip is kept only off the loopback and only when the client lists it;
                    // otherwise the header is removed and the library sends the body uncompressed.
                    const bool gzip = compress && accepted->second.find("gzip") != std::string::npos;
                    headers.erase(accepted);
                    if (gzip) headers.emplace("Accept-Encoding", "gzip");
                }
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.set_header("Allow", "GET, HEAD");
            Refuse(res, 405, req.method + " is not served here: only GET and HEAD");
            return httplib::Server::HandlerResponse::Handled;
        });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // Only errors without a body of their own get a plain-text one, so Refuse's messages
            // stay as written.
            if (res.body.empty()) Refuse(res, res.status, res.status == 404 ? "404 not found" : fmt::format("{}", res.status));
        });
        http_.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            std::string what = "failed";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            Say(req.path + ": " + what);
            // The exception's text goes both to standard error and to the client with status 500.
            Refuse(res, 500, what);
        });
    }

    void Index(httplib::Response& res) {
        const auto files = PriceFiles();
        std::vector<std::string> paths;
        std::vector<std::vector<std::string>> links;
        for (const auto& [name, path] : files) {
            paths.push_back(path);
            // Each row gets one link, relative to "/", so the index's "chart/NAME" resolves to the
            // chart route.
            links.push_back({"chart/" + UrlSegment(name)});
        }
        // The whole folder is scanned on every request, which is how files added later come to
        // appear.
        const std::vector<ScanRow> rows = Scan(paths, options_.scan);
        std::ostringstream out;
        WriteChartIndex(out, rows, links, options_.scan.analysis);
        res.set_content(std::move(out).str(), "text/html; charset=utf-8");
    }

    void Events(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        auto chart = Open(name);
        if (!chart) return Refuse(res, 404, "no price file " + name + " here");
        // fetch_add yields the count before this stream, so a 33rd concurrent stream is refused;
        // each early return below gives its slot back.
        if (streams_.fetch_add(1) >= kMaxStreams) {
            --streams_;
            return Refuse(res, 503, fmt::format("too many pages open (at most {})", kMaxStreams));
        }
        // A reconnecting page says the last update it had; a new one, the update its page was made at.
        std::uint64_t since = 0;
        try {
            const std::string& given = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                                                                       : req.get_param_value("since");
            // Last-Event-ID, sent by a reconnecting EventSource, takes precedence over ?since=; an
            // empty value leaves since at 0, and text stoull cannot read is refused with 400.
            if (!given.empty()) since = std::stoull(given);
        } catch (const std::exception&) {
            --streams_;
            return Refuse(res, 400, "since: not a number");
        }
        // The provider is called once per chunk, so the last update sent must live outside it; the
        // shared pointer keeps it across calls.
        auto cursor = std::make_shared<std::uint64_t>(since);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, chart, cursor](std::size_t offset, httplib::DataSink& sink) {
                // Sent once, at the stream's start: the browser's EventSource waits 1000 ms before
                // reconnecting.
                if (offset == 0) {
                    static constexpr std::string_view kRetry = "retry: 1000\n\n";
                    if (!sink.write(kRetry.data(), kRetry.size())) return false;
                }
                std::vector<EventText> out;
                std::uint64_t last = *cursor;
                // After's result is not checked: whatever it puts in out, a reload event included,
                // is written below, and last moves the cursor on.
                chart->After(*cursor, out, last, kHeartbeat, stopping_);
                // Returning false ends the stream; here the server is stopping.
                if (stopping_) return false;
                *cursor = last;
                if (out.empty()) {
                    static constexpr std::string_view kBeat = ": waiting\n\n";
                    // An SSE comment line, ignored by the page; a failed write means the page is
                    // gone and ends the stream.
                    return sink.write(kBeat.data(), kBeat.size());
                }
                for (const EventText& text : out) {
                    if (!sink.write(text->data(), text->size())) return false;
                }
                // Invoked when the stream ends for any reason, giving its slot back to
                // kMaxStreams.
                return true;
            },
            [this](bool) { --streams_; });
    }

    ServeOptions options_;
    fs::path folder_;
    httplib::Server http_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> streams_{0};
    int wake_[2] = {-1, -1};
    // Guards charts_ only; sayMutex_ keeps each line written to standard error whole.
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LiveChart>> charts_;
    std::mutex sayMutex_;
};

}  // namespace

bool Loopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.starts_with("127.");
}

// The temporary Server lives until Run returns.
int Serve(const ServeOptions& options) { return Server(options).Run(); }

}  // namespace qorb::tool::serve
