/*
 * Writes the scan index as an HTML page with one table row per scanned file. Each row shows the
 * file's bars, last date and close, then the direction of stroke, segment and major segment, the
 * zone of the current segment with where the close lies against it, and the notes. WritePageHead
 * opens the page; this function writes the rest through the closing html tag.
 */
#include "tools/qorb/html_chart.h"

#include <fmt/format.h>

#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {

using qorb::Direction;
using qorb::LevelState;
using qorb::Options;
using qorb::Status;

void WriteChartIndex(std::ostream& out, const std::vector<ScanRow>& rows, const std::vector<std::string>& charts,
                     const Options& options) {
    WritePageHead(out, "qorb scan");
    out << "<body class=\"index-page\">\n<header><h1>qorb scan</h1><span>" << rows.size()
        << (rows.size() == 1 ? " file" : " files") << "</span><span id=\"options\">" << MarkupText(OptionsText(options))
        << "</span></header>\n<p class=\"hint\">The state at the last bar of each file; the symbol opens its "
           "interactive chart.</p>\n"
           "<table id=\"files\">\n<thead><tr><th>symbol</th><th>bars</th><th>last bar</th><th>last close</th>"
           "<th>stroke</th><th>segment</th><th>major segment</th><th>zone of the current segment</th>"
           "<th>close vs zone</th><th>note</th></tr></thead>\n"
           "<tbody>\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ScanRow& row = rows[i];
        // Charts pair with rows by index, so a missing or empty entry leaves the symbol as plain
        // text with no link.
        const std::string chart = i < charts.size() ? charts[i] : "";
        out << "<tr" << (row.error.empty() ? "" : " class=\"failed\"") << "><td class=\"symbol\">";
        if (!chart.empty()) {
            out << "<a href=\"" << MarkupText(chart) << "\">" << MarkupText(row.symbol) << "</a>";
        } else {
            out << MarkupText(row.symbol);
        }
        out << "</td>";
        if (!row.error.empty()) {
            // Eight empty cells cover bars through close vs zone, so the error lands in the tenth,
            // note column and the table keeps its shape.
            out << "<td colspan=\"8\"></td><td class=\"error\">" << MarkupText(row.error) << "</td></tr>\n";
            continue;
        }
        // The current move of a level: its direction, since when, and whether it is unfinished.
        auto level = [](const LevelState& l, const std::string& start) {
            // A level with no direction shows a dash; otherwise the arrow, the start given by the
            // caller, and ", unfinished" only when the status is provisional.
            if (l.direction == Direction::kNone) return std::string("<td>–</td>");
            const bool up = l.direction == Direction::kUp;
            return fmt::format("<td class=\"{}\">{} <small>from {}{}</small></td>", up ? "up" : "down",
                               up ? "▲ up" : "▼ down", MarkupText(start),
                               l.status == Status::kProvisional ? ", unfinished" : "");
        };
        out << "<td class=\"number\">" << row.bars << "</td><td>" << MarkupText(row.lastDate) << "</td><td class=\"number\">"
            << FormatNumber(row.lastClose) << "</td>" << level(row.state.stroke, row.strokeStart)
            << level(row.state.segment, row.segmentStart) << level(row.state.majorSegment, row.majorStart);
        if (row.state.zone) {
            // The same name is both the cell's class and its text, so the stylesheet can colour it
            // by place.
            const std::string place(NameOf(row.state.closeVsZone));
            out << "<td>" << FormatNumber(row.state.zone->bandBottom) << " – " << FormatNumber(row.state.zone->bandTop)
                << " <small>(" << MarkupText(row.zoneStart) << " to " << MarkupText(row.zoneEnd) << ")</small></td><td class=\""
                << place << "\">" << place << "</td>";
        } else {
            out << "<td>none in the current segment</td><td>–</td>";
        }
        std::string notes;
        // Notes join with "; ", so {"a", "b"} gives "a; b", and the joined text is escaped once as
        // a whole.
        for (const std::string& note : row.notes) notes += (notes.empty() ? "" : "; ") + note;
        out << "<td class=\"note\">" << MarkupText(notes) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n<footer>Charts drawn with <a href=\"https://www.tradingview.com/lightweight-charts/\">"
           "TradingView Lightweight Charts™</a> (Apache-2.0).</footer>\n</body>\n</html>\n";
}

}  // namespace qorb::tool
