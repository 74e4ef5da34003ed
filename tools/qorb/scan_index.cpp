/*
 * Writes the HTML index page of a chart scan: the page head, a header with the file count and the
 * analysis options, then a table with one line per file, or one line per timeframe when the file
 * was scanned at several. WriteChartIndex walks the rows, takes each line's chart link from the
 * parallel `charts` lists, and either fills the state cells through WriteState and LevelCell or,
 * for a failed file or timeframe, spans those cells and puts the error in the note column. The
 * header names eleven columns: the symbol, the eight state cells WriteState writes, the note and
 * the timeframe, so the three must change together.
 */
#include "tools/qorb/scan_index.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "tools/qorb/chart/page.h"
#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {

using qorb::Direction;
using qorb::LevelState;
using qorb::Options;
using qorb::Status;

namespace {

// The current move of a level: its direction, since when, and whether it is unfinished.
std::string LevelCell(const LevelState& l, const std::string& start) {
    // A level without a direction yet gets a dash and no start label.
    if (l.direction == Direction::kNone) return "<td>–</td>";
    const bool up = l.direction == Direction::kUp;
    // For example, an up move from label "12" that is still provisional gives the class "up" and
    // the text "▲ up from 12, unfinished"; a finished move drops the ", unfinished".
    return fmt::format("<td class=\"{}\">{} <small>from {}{}</small></td>", up ? "up" : "down", up ? "▲ up" : "▼ down",
                       MarkupText(start), l.status == Status::kProvisional ? ", unfinished" : "");
}

// The cells of one timeframe's state, from its bars to the zone.
void WriteState(std::ostream& out, const ScanRow& row) {
    out << "<td class=\"number\">" << row.bars << "</td><td>" << MarkupText(row.lastDate) << "</td><td class=\"number\">"
        << FormatNumber(row.lastClose) << "</td>" << LevelCell(row.state.stroke, row.strokeStart)
        << LevelCell(row.state.segment, row.segmentStart) << LevelCell(row.state.majorSegment, row.majorStart);
    // Without a zone, two cells are still written, so that every state line keeps kStateCells
    // cells under the header.
    if (row.state.zone) {
        // The same name serves as the cell's class and its text, so the stylesheet can colour the
        // cell by the value NameOf gives.
        const std::string place(NameOf(row.state.closeVsZone));
        out << "<td>" << FormatNumber(row.state.zone->bandBottom) << " – " << FormatNumber(row.state.zone->bandTop)
            << " <small>(" << MarkupText(row.zoneStart) << " to " << MarkupText(row.zoneEnd) << ")</small></td><td class=\""
            << place << "\">" << place << "</td>";
    } else {
        out << "<td>none in the current segment</td><td>–</td>";
    }
}

// Must equal the number of cells WriteState writes, since a failed line spans this many so that
// its error still falls in the note column.
constexpr int kStateCells = 8;  // bars, last bar, last close, three levels, zone, close vs zone

}  // namespace

void WriteChartIndex(std::ostream& out, const std::vector<ScanRow>& rows,
                     const std::vector<std::vector<std::string>>& charts, const Options& options) {
    WritePageHead(out, "qorb scan");
    out << "<body class=\"index-page\">\n<header><h1>qorb scan</h1><span>" << rows.size()
        << (rows.size() == 1 ? " file" : " files") << "</span><span id=\"options\">" << MarkupText(OptionsText(options))
        << "</span></header>\n<p class=\"hint\">The state at the last bar of each file (of each timeframe, when "
           "there are several); the symbol opens its interactive chart.</p>\n"
           "<table id=\"files\">\n<thead><tr><th>symbol</th><th>bars</th><th>last bar</th><th>last close</th>"
           "<th>stroke</th><th>segment</th><th>major segment</th><th>zone of the current segment</th>"
           "<th>close vs zone</th><th>note</th><th>timeframe</th></tr></thead>\n"
           "<tbody>\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ScanRow& row = rows[i];
        // Scanned at several timeframes, a file has a line per timeframe; else one.
        std::vector<const ScanRow*> levels;
        // A row with timeframe rows is shown through those alone; the parent row then supplies
        // only the symbol, the notes and a file-wide error.
        if (row.timeframes.empty()) {
            levels.push_back(&row);
        } else {
            for (const ScanRow& level : row.timeframes) levels.push_back(&level);
        }
        std::string notes;
        // Notes are joined with "; " (for example "a" and "b" give "a; b") and shown only on a
        // file's first line (k == 0).
        for (const std::string& note : row.notes) notes += (notes.empty() ? "" : "; ") + note;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const ScanRow& level = *levels[k];
            // A file-wide error overrides each timeframe's own error, so every line of a failed
            // file shows the file's error.
            const std::string& error = row.error.empty() ? level.error : row.error;
            out << "<tr" << (error.empty() ? "" : " class=\"failed\"") << "><td class=\"symbol\">";
            // `charts` may be shorter than `rows`, or a file's list shorter than its lines; a
            // missing or empty entry leaves the symbol without a link.
            const std::string chart = i < charts.size() && k < charts[i].size() ? charts[i][k] : "";
            if (!chart.empty()) {
                out << "<a href=\"" << MarkupText(chart) << "\">" << MarkupText(row.symbol) << "</a>";
            } else {
                out << MarkupText(row.symbol);
            }
            out << "</td>";
            if (!error.empty()) {
                out << "<td colspan=\"" << kStateCells << "\"></td><td class=\"error\">" << MarkupText(error)
                    << "</td><td class=\"bars-of\"></td></tr>\n";
                // A failed line skips WriteState, and its timeframe cell stays empty.
                continue;
            }
            WriteState(out, level);
            out << "<td class=\"note\">" << MarkupText(k == 0 ? notes : "") << "</td><td class=\"bars-of\">"
                << MarkupText(level.described) << "</td></tr>\n";
        }
    }
    out << "</tbody>\n</table>\n<footer>Charts drawn with <a href=\"https://www.tradingview.com/lightweight-charts/\">"
           "TradingView Lightweight Charts™</a> (Apache-2.0).</footer>\n</body>\n</html>\n";
}

}  // namespace qorb::tool
