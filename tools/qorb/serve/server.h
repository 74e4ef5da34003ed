// `qorb serve DIR`: a local web server of DIR's price files. It answers
//   /                  the index: every price file of DIR with its state at
//                      the last bar (the page `scan --charts` writes), linking
//                      to each file's chart; files added later appear
//   /chart/NAME        the interactive chart of DIR/NAME (the page `qorb
//                      chart` writes), which follows the file as it grows
//   /events/NAME       the chart's updates, as Server-Sent Events
//   /data/NAME         the chart's data as it stands (a page reloads it after a reset)
// and nothing else: NAME is one of the price files the index lists (no
// folder, no `..`, no link that leads out of DIR), only GET and HEAD are
// answered (405 otherwise), and nothing is ever written.
//
// Connections: a worker each, from a pool of its own (kWorkers), so that the
// open event streams (at most kMaxStreams, each holding a worker while its
// page is open) never take the workers plain requests need; a connection
// waits in a bounded queue when every worker is busy. Reads and writes time
// out (kTimeout), so a slow or vanished client lets its worker go.
#pragma once

#include <cstdint>
#include <string>

#include "tools/qorb/scan.h"
#include "tools/qorb/serve/live_chart.h"

namespace qorb::tool::serve {

inline constexpr int kDefaultPort = 8741;
inline constexpr std::size_t kMaxStreams = 32;
inline constexpr std::size_t kWorkers = kMaxStreams + 16;
inline constexpr std::size_t kQueued = 64;
inline constexpr int kTimeoutSeconds = 5;
// A page's replay holds the history of this many bars (the last of the file
// as first read, and every bar after). Fewer than `qorb chart` takes, since
// the server keeps the history of every file it serves while it runs.
inline constexpr std::size_t kReplayBars = 50000;

struct ServeOptions {
    std::string folder;
    std::string bind = "127.0.0.1";
    int port = kDefaultPort;  // 0: a free port
    watch::LiveOptions live;  // the analysis, reader and timeframe of every chart
    PageOptions page;
    ScanOptions scan;         // the index's (the same analysis, reader and timeframe)
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1, localhost).
[[nodiscard]] bool Loopback(const std::string& address);

// Serves until SIGINT or SIGTERM (status 0). Prints the address to open on
// standard output once it listens; a port that cannot be had is thrown.
int Serve(const ServeOptions& options);

}  // namespace qorb::tool::serve
