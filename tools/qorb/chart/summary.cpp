/*
 * Builds a plain-text summary of a price file and its analysis. It starts with a header: the
 * file's stem, bar count, bar spacing, date range, last close and the options line. It then gives
 * each level's state and the zone at the last bar, and finally counts of the structure as drawn.
 * Bars are named by their date where one exists, else as "bar N". A file with no bars stops after
 * the header and options.
 */
#include "tools/qorb/chart/summary.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "tools/qorb/chart/bar_times.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

using qorb::Direction;
using qorb::LevelState;
using qorb::Move;
using qorb::Place;
using qorb::Side;
using qorb::State;
using qorb::Status;

std::string ChartSummary(const PriceFile& prices, const qorb::Analysis& analysis) {
    const std::size_t n = prices.size();
    // Falls back to the bar index whenever the dates column is shorter than the bars; with no
    // dates, bar 7 reads "bar 7".
    auto when = [&](std::size_t bar) {
        return bar < prices.dates.size() ? std::string(prices.dates[bar]) : fmt::format("bar {}", bar);
    };
    const auto times = BarSeconds(prices);
    // The spacing is left out of the header when no bar times can be derived.
    const std::string spacing = times ? Spacing(*times) : "";
    std::string text = fmt::format("{}: {} bars{}", std::filesystem::path(prices.path).stem().string(), n,
                                   spacing.empty() ? "" : " of " + spacing);
    if (n > 0) text += fmt::format(", {} to {}, last close {}", when(0), when(n - 1), FormatNumber(prices.close.back()));
    text += "\n  " + OptionsText(analysis.options) + "\n";
    // With no bars there is no last bar whose state could be reported.
    if (n == 0) return text;

    const State& state = analysis.state;
    text += fmt::format("\nAt the last bar ({}):\n", when(n - 1));
    auto level = [&](const char* name, const LevelState& l) {
        std::string line = fmt::format("  {:<15}", name);
        // A level reads "none yet" while it has no direction or no start bar.
        if (l.direction == Direction::kNone || !l.startBar) return line + "none yet\n";
        line += fmt::format("{} from {}", NameOf(l.direction), when(*l.startBar));
        if (l.status == Status::kProvisional) line += ", unfinished";
        if (l.lastEndBar) {
            // A missing end side is named as bottom and a missing count as 0; a count of exactly 1
            // keeps the singular "bar".
            const auto ago = l.barsSinceEnd.value_or(0);
            line += fmt::format("; last confirmed end {} {}, {} bar{} ago", NameOf(l.lastEndSide.value_or(Side::kBottom)),
                                when(*l.lastEndBar), ago, ago == 1 ? "" : "s");
        }
        return line + "\n";
    };
    text += level("stroke", state.stroke);
    text += level("segment", state.segment);
    text += level("major segment", state.majorSegment);
    if (state.zone) {
        text += fmt::format("  {:<15}{} – {} ({} to {}); the last close {} is {}\n", "zone", FormatNumber(state.zone->bandBottom),
                            FormatNumber(state.zone->bandTop), when(state.zone->startBar), when(state.zone->endBar),
                            FormatNumber(state.lastClose), state.closeVsZone == Place::kInside ? "inside it"
                                                           : std::string(NameOf(state.closeVsZone)) + " it");
    } else {
        text += fmt::format("  {:<15}none in the current segment yet\n", "zone");
    }
    // The pieces of a chain as drawn: its ends less one, withdrawn moves left out.
    auto pieces = [](const std::vector<Move>& moves) {
        std::size_t ends = 0;
        std::optional<std::size_t> last;
        for (const Move& move : moves) {
            if (move.status == Status::kWithdrawn) continue;
            // A move that starts where the previous one ended shares that end, so only its far end
            // is counted. For example, moves 0→5 and 5→9 give three ends and so two pieces.
            if (!last || *last != move.startBar) ++ends;
            ++ends;
            last = move.endBar;
        }
        // Guards the subtraction when there are no moves or every move is withdrawn.
        return ends == 0 ? std::size_t{0} : ends - 1;
    };
    const auto withdrawn = std::count_if(analysis.strokes.begin(), analysis.strokes.end(),
                                         [](const Move& m) { return m.status == Status::kWithdrawn; });
    std::size_t candidates = 0;
    // Candidates stay at zero when the analysis has no segment-candidate column.
    if (const qorb::BarColumn* mark = analysis.SegmentCandidate()) {
        for (std::size_t i = 0; i < mark->values.size(); ++i) {
            // Only marks of exactly +1 or -1 count; other values and bars with no value do not.
            candidates += mark->HasValue(i) && (mark->values[i] == 1.0F || mark->values[i] == -1.0F) ? 1 : 0;
        }
    }
    text += fmt::format("\nStructure: {} strokes, {} segments, {} major segments, {} segment zones, {} major zones\n"
                        "(from {} fractals; {} stroke ends withdrawn, {} segment candidates)\n",
                        pieces(analysis.strokes), pieces(analysis.segments), pieces(analysis.majorSegments),
                        analysis.zones.size(), analysis.majorZones.size(), analysis.fractals.size(), withdrawn,
                        candidates);
    return text;
}

}  // namespace qorb::tool
