/*
 * Writes one analysed price series as a standalone SVG picture. The picture holds candles or
 * high-low bars, the stroke, segment and major segment chains, zone bands, optional coarse-level
 * bars, the points and the last close, with an optional momentum pane below. WriteChart builds an
 * SvgChart, whose Write first fixes the Frame that maps the bars in view and their prices to
 * pixels. Write then gathers the chains and zones, either its own or a coarse level's mapped onto
 * the drawn bars through CoarseMap, and measures the header to push the plot down. Finally it
 * emits the layers in paint order. Every drawing method reads the shared frame_ and chain members,
 * so they all run only after Write has set them.
 */
#include "tools/qorb/chart/svg.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"
#include "tools/qorb/chart/columns.h"
#include "tools/qorb/chart/style_table.h"
#include "tools/qorb/chart/ticks.h"

namespace qorb::tool {
namespace {

// Every piece of text placed inside the markup (titles, labels, tick text) goes through this
// helper.
std::string Escape(const std::string& text) { return MarkupText(text); }

// Maps bar positions and prices onto the plot area.
struct Frame {
    // Pixel bounds of the price plot. SVG y grows downward, so top is above bottom, and Y maps a
    // higher price to a smaller y.
    double left, right, top, bottom;
    std::size_t first, count;  // the bars in view: positions first .. first + count - 1
    double low, high;          // the prices in view
    bool logarithmic = false;  // prices placed by their logarithm (all positive)

    // Horizontal pixels per bar. For example, left 16, right 1016 and count 200 give 5 px.
    [[nodiscard]] double Slot() const { return (right - left) / static_cast<double>(count); }
    [[nodiscard]] double X(double position) const {
        // Centres a bar in its slot. With first 100 and a slot of 5, bar 100 lands at 16 + 0.5 * 5
        // = 18.5 and bar 101 at 23.5.
        return left + (position - static_cast<double>(first) + 0.5) * Slot();
    }
    [[nodiscard]] double Y(double price) const {
        // Log placement needs low > 0, which FitPrices enforces. Prices under low are clamped to
        // it so the logarithm never sees a ratio below 1.
        if (logarithmic) {
            const double clamped = std::max(price, low);
            return bottom - std::log(clamped / low) / std::log(high / low) * (bottom - top);
        }
        // Linear placement puts low on bottom and high on top. A price outside low..high lands
        // outside the plot, where the clip path hides it.
        return bottom - (price - low) / (high - low) * (bottom - top);
    }
    // Positions are absolute bar indices, not offsets within the view.
    [[nodiscard]] bool InView(std::size_t position) const { return position >= first && position < first + count; }
};

// An end of a stroke, segment or major segment: the bar, the price it is drawn
// at, and whether it is the provisional end of the unfinished last one.
struct ChainEnd {
    std::size_t position;
    float price;
    bool provisional;
    bool top = false;  // a top (the end of a rising move) rather than a bottom
};

// The ends of a chain of moves: where the first starts, then where each ends.
// Withdrawn strokes are history and not drawn.
std::vector<ChainEnd> ChainEnds(const std::vector<qorb::Move>& moves) {
    std::vector<ChainEnd> ends;
    for (const qorb::Move& move : moves) {
        // Withdrawn moves are skipped. The chain goes straight from the previous kept end to the
        // next kept one.
        if (move.status == qorb::Status::kWithdrawn) continue;
        const bool up = move.direction == qorb::Direction::kUp;
        // Only the first kept move adds its start. A rising move starts at a bottom, hence top =
        // !up. Each later move adds only its end, so moves up 3→9 and then down 9→5 give the ends
        // 3 (bottom), 9 (top) and 5 (bottom).
        if (ends.empty()) ends.push_back({move.startBar, move.startPrice, false, !up});
        // Provisional is taken per end, so only the lines reaching a provisional end are dashed.
        ends.push_back({move.endBar, move.endPrice, move.status == qorb::Status::kProvisional, up});
    }
    return ends;
}

// The ends worth drawing: those in view and one on each side, so lines run
// out of the plot where the chain does.
std::vector<ChainEnd> EndsNearView(const std::vector<ChainEnd>& ends, const Frame& frame) {
    std::vector<ChainEnd> near;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const bool in = frame.InView(ends[i].position);
        // An end before the view is kept when the next end is at or past the first bar in view, so
        // the line entering the view is drawn. This also holds when that next end lies past the
        // view, so a line crossing the whole view is still drawn.
        const bool nextIn = i + 1 < ends.size() && ends[i + 1].position >= frame.first && ends[i].position < frame.first;
        // An end after the view is kept when the one before it lies before the view's end. For
        // example, with view 100..199 and ends at 50, 90, 150 and 260, the kept ends are 90, 150
        // and 260. The end at 50 is dropped because its successor, 90, is still before the view.
        const bool previousIn = i > 0 && ends[i - 1].position < frame.first + frame.count &&
                                ends[i].position >= frame.first + frame.count;
        if (in || nextIn || previousIn) near.push_back(ends[i]);
    }
    return near;
}

// The chains of one analysis (the provisional last moves included).
struct Chains {
    std::vector<ChainEnd> strokes, segments, majors;
};

// The chains are returned in the order strokes, segments, major segments, matching the Chains
// fields.
Chains ChainsOf(const qorb::Analysis& analysis) {
    return {ChainEnds(analysis.strokes), ChainEnds(analysis.segments), ChainEnds(analysis.majorSegments)};
}

// Where a coarse level lands among the drawn bars: coarse bar p spans drawn
// bars First(p) .. Last(p).
class CoarseMap {
public:
    CoarseMap(const CoarseLevel& coarse, const PriceFile& drawn) : coarse_(coarse), drawn_(drawn) {}
    // Clamped to the last drawn bar, so a coarse bar whose first drawn index lies past the drawn
    // series still maps to a real bar. The drawn series must not be empty.
    [[nodiscard]] std::size_t First(std::size_t p) const { return std::min(coarse_.firstDrawn[p], drawn_.size() - 1); }
    [[nodiscard]] std::size_t Last(std::size_t p) const {
        // A coarse bar ends one drawn bar before the next coarse bar begins; the last coarse bar
        // ends at the last drawn bar. For example, firstDrawn {0, 4, 9} over 12 drawn bars gives
        // spans 0..3, 4..8 and 9..11.
        const std::size_t next = p + 1 < coarse_.firstDrawn.size() ? coarse_.firstDrawn[p + 1] : drawn_.size();
        // The max keeps a span at least one bar wide. With firstDrawn {0, 4, 4}, coarse bar 1
        // would end at 3, but it becomes 4..4.
        return std::max(First(p), std::min(next, drawn_.size()) - 1);
    }
    // A coarse end at the drawn bar that reached its price (the highest high
    // of a top, the lowest low of a bottom) within its coarse bar.
    [[nodiscard]] std::vector<ChainEnd> Ends(const std::vector<ChainEnd>& ends) const {
        std::vector<ChainEnd> mapped;
        mapped.reserve(ends.size());
        for (const ChainEnd& end : ends) {
            // The search starts at the span's first bar and moves only on a strictly better
            // extreme. Ties therefore keep the earliest drawn bar. end.position must index
            // firstDrawn.
            std::size_t best = First(end.position);
            for (std::size_t i = best; i <= Last(end.position); ++i) {
                if (end.top ? drawn_.high[i] > drawn_.high[best] : drawn_.low[i] < drawn_.low[best]) best = i;
            }
            // Only the position moves. The price stays the coarse end's price, so the line still
            // meets the coarse level's extreme.
            mapped.push_back({best, end.price, end.provisional, end.top});
        }
        return mapped;
    }
    [[nodiscard]] std::vector<qorb::Zone> Zones(std::vector<qorb::Zone> zones) const {
        const std::size_t count = coarse_.firstDrawn.size();
        for (qorb::Zone& zone : zones) {
            // A zone whose start or end lies outside the coarse bars is passed through with its
            // bar numbers unchanged. The others are widened to cover every drawn bar of their
            // first and last coarse bars.
            if (zone.startBar >= count || zone.endBar >= count) continue;
            zone.startBar = First(zone.startBar);
            zone.endBar = Last(zone.endBar);
        }
        return zones;
    }

private:
    const CoarseLevel& coarse_;
    const PriceFile& drawn_;
};

class SvgChart {
public:
    // The merged high and low columns are looked up once here. They may be null, and FitPrices
    // checks for that.
    SvgChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
             const ChartOptions& options)
        : out_(out),
          prices_(prices),
          analysis_(analysis),
          options_(options),
          mergedHigh_(analysis.MergedHigh()),
          mergedLow_(analysis.MergedLow()) {}

    void Write() {
        const std::size_t n = prices_.size();
        // The view is the last `last` bars, or every bar when last is 0 or exceeds the series.
        const std::size_t shown = options_.last == 0 ? n : std::min(options_.last, n);
        // The 78 px on the right hold the price labels and the 70 px last-close tag. The 34 px at
        // the foot hold the date labels. The low and high given here are placeholders that
        // FitPrices replaces.
        frame_ = Frame{16.0, options_.width - 78.0, 74.0, options_.height - 34.0, n - shown, shown, 0.0, 1.0};
        frame_.logarithmic = options_.logarithmic;
        // This must follow setting first, count and logarithmic, because the price range is taken
        // over exactly those bars and depends on the scale.
        FitPrices();

        // The strokes always come from this analysis, even when a coarse level supplies the
        // segments, majors and zones.
        Chains own = ChainsOf(analysis_);
        strokes_ = std::move(own.strokes);
        // With a coarse level, its strokes become a separate coarse-stroke layer. Its segments,
        // majors and zones are moved onto the drawn bars through CoarseMap.
        if (const CoarseLevel* coarse = options_.coarse) {
            // The coarse level's structure over the drawn bars: theirs is left to the strokes.
            const CoarseMap map(*coarse, prices_);
            const Chains chains = ChainsOf(*coarse->analysis);
            coarseStrokes_ = map.Ends(chains.strokes);
            segments_ = map.Ends(chains.segments);
            majors_ = map.Ends(chains.majors);
            segmentZones_ = map.Zones(coarse->analysis->zones);
            majorZones_ = map.Zones(coarse->analysis->majorZones);
        } else {
            segments_ = std::move(own.segments);
            majors_ = std::move(own.majors);
            segmentZones_ = analysis_.zones;
            majorZones_ = analysis_.majorZones;
        }
        // A title and legend too wide for one line each wrap; the plot starts below them.
        frame_.top += LegendLayout(nullptr);
        // The date axis is placed under the whole plot area, including a momentum pane taken from
        // it next.
        axisBottom_ = frame_.bottom;
        if (options_.momentumPane) {
            // The pane takes the foot of the plot area; the price keeps the rest.
            const double height = std::max(60.0, std::round((frame_.bottom - frame_.top) * 0.22));
            paneTop_ = frame_.bottom - height;
            frame_.bottom = paneTop_ - 10.0;
        }

        out_ << fmt::format(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
            "font-family=\"{2}\" font-size=\"12\">\n",
            options_.width, options_.height, style::kFont);
        out_ << fmt::format("<title>{}</title>\n", Escape(Title()));
        // The clip path uses the final plot rectangle, after the header offset and the pane have
        // been taken.
        out_ << fmt::format(
            "<defs><clipPath id=\"plot\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"/>"
            "</clipPath></defs>\n",
            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top);
        out_ << fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"{}\"/>\n", options_.width, options_.height, style::color::background);
        out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\"/>\n",
                            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top, style::color::panel);
        // Grid lines and axis labels come before the plot layers, so the chart draws over the
        // grid.
        PriceAxis();
        DateAxis();
        // Inside the clipped group, later layers paint over earlier ones. Zones lie at the back,
        // then coarse bars and candles, then the chains from major down to strokes, then the
        // points on top.
        out_ << "<g clip-path=\"url(#plot)\">\n";
        Zones("major-zones", majorZones_, style::color::majorZone, style::band::majorZone);
        Zones("segment-zones", segmentZones_, style::color::zone, style::band::zone);
        CoarseBars();
        Candles();
        Chain("major-segments", majors_, style::color::major, style::line::major);
        Chain("segments", segments_, style::color::segment, style::line::segment);
        if (options_.coarse != nullptr) Chain("coarse-strokes", coarseStrokes_, style::color::coarseStroke, style::line::coarseStroke);
        // With a coarse level, the fine strokes are drawn 1 px wide so the coarse chains stand
        // out. Their opacity is kept.
        Chain("strokes", strokes_, style::color::stroke,
              options_.coarse != nullptr ? style::Line{1.0, style::line::stroke.opacity} : style::line::stroke);
        Points();
        out_ << "</g>\n";
        out_ << fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"none\" stroke=\"{}\"/>\n",
            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top, style::color::frame);
        // The last-close tag is drawn after the clipped group, because it sits right of the plot,
        // in the price-label column.
        LastClose();
        if (options_.momentumPane) MomentumPane();
        // The header comes last and draws the legend for real, at the offsets measured earlier.
        Header();
        out_ << "</svg>\n";
    }

private:
    void FitPrices() {
        // The range covers the lows and highs of the bars in view. Where merged bars exist for a
        // position, their values widen it too.
        double low = INFINITY, high = -INFINITY;
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            low = std::min(low, static_cast<double>(prices_.low[i]));
            high = std::max(high, static_cast<double>(prices_.high[i]));
            if (mergedLow_ != nullptr && i < mergedLow_->values.size()) {
                low = std::min(low, static_cast<double>(mergedLow_->values[i]));
                high = std::max(high, static_cast<double>(mergedHigh_->values[i]));
            }
        }
        if (frame_.logarithmic) {
            // The negated test also catches a NaN low, not only zero and negative prices.
            if (!(low > 0.0)) {
                throw std::invalid_argument(fmt::format(
                    "--log needs prices above zero, and the lowest low in view is {}", FormatNumber(static_cast<float>(low))));
            }
            // The range is padded by 4% of its logarithmic span on each side. For low 10 and high
            // 1000, the ratio is 100^0.04 ≈ 1.202, giving about 8.32..1202. A single flat price is
            // padded by 1% each way.
            const double ratio = high > low ? std::pow(high / low, 0.04) : 1.01;
            frame_.low = low / ratio;
            frame_.high = high * ratio;
            return;
        }
        // A flat range would divide by zero in Y. A price of 50 is padded by max(0.5, 1) = 1 to
        // 49..51.
        if (!(high > low)) {  // one flat price: give it some room
            const double pad = std::max(std::abs(high) * 0.01, 1.0);
            low -= pad;
            high += pad;
        }
        // A 4% margin on each side keeps the extremes off the plot edges. The 49..51 range above
        // becomes 48.92..51.08.
        const double margin = (high - low) * 0.04;
        frame_.low = low - margin;
        frame_.high = high + margin;
    }

    // The title is the price file's name without its directory or extension.
    std::string Symbol() const { return std::filesystem::path(prices_.path).stem().string(); }

    // The dates in view, "2015-02-17 to 2017-02-16", or "" without dates.
    std::string Span() const {
        if (prices_.dates.empty()) return "";
        // The dates are indexed by bar position, so they must run parallel to the bars.
        return fmt::format("{} to {}", prices_.dates[frame_.first], prices_.dates[frame_.first + frame_.count - 1]);
    }

    std::string Title() const {
        const std::string span = Span();
        return span.empty() ? Symbol() : Symbol() + ", " + span;
    }

    void Header() {
        const std::string detail = Detail();
        const std::vector<std::string> lines = DetailLines();
        // The symbol is drawn at 18 px bold. The dates follow in smaller text only when TitleWidth
        // says they fit; otherwise DetailLines carries them on a line of their own.
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"26\" font-size=\"18\" fill=\"{}\"><tspan font-weight=\"600\">{}"
                            "</tspan><tspan dx=\"12\" font-size=\"14\" fill=\"{}\">{}</tspan></text>\n",
                            frame_.left, style::color::text, Escape(Symbol()), style::color::muted, SpanFitsTitle() ? Escape(Span()) : "");
        // Wrapped detail lines start at y 44 and step 16 px, the same 16 px per line that
        // LegendLayout adds to its offset.
        if (!lines.empty()) {
            double y = 44.0;
            for (const std::string& line : lines) {
                out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", frame_.left, y, style::color::muted,
                                    Escape(line));
                y += 16.0;
            }
        } else {
            // When everything fits on one line, the detail is right-aligned on the title's
            // baseline.
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"26\" text-anchor=\"end\" fill=\"{}\">{}</text>\n",
                                frame_.right, style::color::muted, Escape(detail));
        }
        // The legend is drawn into the real output this time, with the same layout the measuring
        // pass used.
        LegendLayout(&out_);
    }

    std::string Detail() const {
        const std::size_t n = prices_.size();
        const std::string unit = options_.timeframe.empty() ? "" : options_.timeframe + " ";
        // This gives text such as "300 1d bars of 1200 under 1w bars  ·  stroke rule set 1,
        // separation test 2, zones per segment". The parts are joined by commas and double-spaced
        // middle dots, which DetailLines breaks at.
        std::string detail = fmt::format("{} {}bars", frame_.count, unit);
        if (frame_.count < n) detail += fmt::format(" of {}", n);
        if (options_.coarse != nullptr) detail += fmt::format(" under {} bars", options_.coarse->name);
        const qorb::Options& o = analysis_.options;
        // The rule set and the separation test are shown by their numeric enum values.
        detail += fmt::format("  ·  stroke rule set {}, separation test {}, zones {}", static_cast<int>(o.strokeRule),
                              static_cast<int>(o.separation),
                              o.zoneMode == qorb::ZoneMode::kWholeRange ? "over the whole range" : "per segment");
        if (options_.logarithmic) detail += "  ·  log scale";
        return detail;
    }

    double TitleWidth() const {
        // This is an estimate in pixels: 10.5 px per byte of the 18 px symbol, a 12 px gap, and
        // 7.5 px per byte of the 14 px dates. "ABC" with a 24-byte span gives 31.5 + 12 + 180 =
        // 223.5.
        return 10.5 * static_cast<double>(Symbol().size()) + 12.0 + 7.5 * static_cast<double>(Span().size());
    }
    bool SpanFitsTitle() const { return TitleWidth() <= frame_.right - frame_.left; }

    // The lines under the title when the title and the detail do not fit on
    // one line: the dates (when the title has no room for them), then the
    // detail, wrapped between its parts. Empty when everything fits beside
    // the title.
    std::vector<std::string> DetailLines() const {
        const double width = frame_.right - frame_.left;
        const std::string detail = Detail();
        // The detail is estimated at 6.5 px per byte. If the title, the detail and a 24 px gap fit
        // the plot width, everything stays on the title line.
        if (TitleWidth() + 6.5 * static_cast<double>(detail.size()) + 24.0 <= width) return {};
        std::vector<std::string> lines;
        // The dates get their own first line only when they could not sit beside the symbol.
        if (!SpanFitsTitle() && !Span().empty()) lines.push_back(Span());
        std::string line;
        std::size_t start = 0;
        while (start < detail.size()) {
            std::size_t cut = detail.find_first_of(",·", start);
            // Each part ends just after a comma, or after the two-byte middle dot. The final part
            // runs to the end, so every part keeps its separator and its leading spaces.
            cut = cut == std::string::npos ? detail.size() : cut + (detail[cut] == ',' ? 1 : 2);  // '·' is two bytes
            const std::string part = detail.substr(start, cut - start);
            // A part that would push a non-empty line past the plot width starts a new line. A
            // single part wider than the plot still goes on a line alone.
            if (!line.empty() && 6.5 * static_cast<double>(line.size() + part.size()) > width) {
                lines.push_back(line);
                line.clear();
            }
            // A part that opens a line loses its leading spaces.
            line += line.empty() ? part.substr(part.find_first_not_of(' ')) : part;
            start = cut;
        }
        if (!line.empty()) lines.push_back(line);
        // Trailing spaces, commas and a dangling middle dot are trimmed, so no line ends with a
        // separator.
        for (std::string& text : lines) {
            while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
            if (text.size() >= 2 && text.substr(text.size() - 2) == "\xC2\xB7") text.resize(text.size() - 2);
            while (!text.empty() && text.back() == ' ') text.pop_back();
        }
        return lines;
    }

    // A zone counts when its bars overlap the view at all. This is the number the legend shows.
    std::size_t ZonesInView(const std::vector<qorb::Zone>& zones) const {
        std::size_t count = 0;
        for (const qorb::Zone& zone : zones) {
            count += zone.endBar >= frame_.first && zone.startBar < frame_.first + frame_.count ? 1 : 0;
        }
        return count;
    }

    // The legend: a swatch and a label per item, left to right, wrapping to a
    // new line where the next item would run past the plot. Draws into `out`
    // when given; returns how far the plot must move down for the lines the
    // title and legend take beyond the first.
    double LegendLayout(std::ostream* out) {
        // A null out sends the drawing into a throwaway buffer. The same code then serves both
        // measuring and drawing, and the two cannot disagree.
        std::ostringstream measuring;
        std::ostream& sink = out != nullptr ? *out : measuring;
        const double lineHeight = 20.0;
        // The offset starts with the wrapped header lines, 16 px each, and the legend's first row
        // sits below them.
        double extra = 16.0 * static_cast<double>(DetailLines().size());
        double x = frame_.left;
        double y = 52.0 + extra;
        // Before each item: if it would run past the plot's right edge and the row is not empty,
        // it wraps to a new row 20 px lower. An item wider than the whole row is therefore still
        // placed, alone.
        auto room = [&](double width) {
            if (x > frame_.left && x + width > frame_.right) {
                x = frame_.left;
                y += lineHeight;
                extra += lineHeight;
            }
        };
        // Label widths are estimated at 7 px per byte, plus 22 px of space before the next item.
        auto labelWidth = [](const std::string& text) { return 7.0 * static_cast<double>(text.size()) + 22.0; };
        auto label = [&](const std::string& text) {
            sink << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", x, y + 4.0, style::color::text,
                                Escape(text));
            x += labelWidth(text);
        };
        auto candle = [&](const char* color) {
            sink << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>"
                                "<rect x=\"{4:.1f}\" y=\"{5:.1f}\" width=\"6\" height=\"8\" fill=\"{3}\"/>\n",
                                x + 3.0, y - 7.0, y + 7.0, color, x, y - 4.0);
            x += 10.0;
        };
        auto line = [&](const char* color, style::Line look) {
            const double width = look.width, opacity = look.opacity;
            sink << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                                "stroke-width=\"{}\" stroke-opacity=\"{}\" stroke-linecap=\"round\"/>\n",
                                x, x + 22.0, y + 4.0, y - 4.0, color, width, opacity);
            x += 28.0;
        };
        auto band = [&](const char* color, style::Band look) {
            const double opacity = look.opacity;
            const char* dash = look.dash;
            sink << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"22\" height=\"10\" fill=\"{}\" "
                                "fill-opacity=\"{}\" stroke=\"{}\" stroke-dasharray=\"{}\"/>\n",
                                x, y - 5.0, color, opacity, color, dash);
            x += 28.0;
        };
        // What is drawn: the lines with an end in view (or crossing it), the zones over it.
        auto count = [&](const std::vector<ChainEnd>& all) {
            // A count of lines, not ends. The near-view ends minus one is the number of lines
            // drawn, so 4 ends give 3, and 0 or 1 end gives 0.
            const std::size_t ends = EndsNearView(all, frame_).size();
            return ends == 0 ? std::size_t{0} : ends - 1;
        };
        // With a coarse level every item but the candles and the thin strokes is the coarse level's.
        const std::string fine = options_.timeframe.empty() ? "" : options_.timeframe + " ";
        const std::string coarse = options_.coarse != nullptr ? options_.coarse->name + " " : "";
        // Without opens, the bars are drawn as high-low lines with a close tick, and the label
        // says so.
        std::string bars = fine + (prices_.open.empty() ? "bars (high-low, close tick)" : "candles");
        // When the bars outnumber the pixel columns, the label gives the average bars per column.
        // For example, 5000 bars over 1000 columns shows 5.
        if (PerColumn()) {
            bars = fmt::format("{}candles, one per pixel column of {:.3g} bars", fine,
                               static_cast<double>(frame_.count) / static_cast<double>(Columns()));
        }
        room(20.0 + labelWidth(bars));
        candle(style::color::up);
        candle(style::color::down);
        label(bars);
        if (options_.coarse != nullptr) {
            const std::string coarseBars = coarse + "bars";
            room(28.0 + labelWidth(coarseBars));
            band(style::color::coarseBar, style::band::coarseBar);
            label(coarseBars);
        }
        const std::string strokes = fmt::format("{}strokes ({})", fine, count(strokes_));
        room(28.0 + labelWidth(strokes));
        line(style::color::stroke, style::line::stroke);
        label(strokes);
        if (options_.coarse != nullptr) {
            const std::string coarseStrokes = fmt::format("{}strokes ({})", coarse, count(coarseStrokes_));
            room(28.0 + labelWidth(coarseStrokes));
            line(style::color::coarseStroke, style::line::coarseStroke);
            label(coarseStrokes);
        }
        const std::string segments = fmt::format("{}segments ({})", coarse, count(segments_));
        room(28.0 + labelWidth(segments));
        line(style::color::segment, style::line::segment);
        label(segments);
        const std::string majors = fmt::format("{}major segments ({})", coarse, count(majors_));
        room(28.0 + labelWidth(majors));
        line(style::color::major, style::line::major);
        label(majors);
        const std::string zones = fmt::format("{}segment zones ({})", coarse, ZonesInView(segmentZones_));
        room(28.0 + labelWidth(zones));
        band(style::color::zone, style::band::zone);
        label(zones);
        const std::string majorZones = fmt::format("{}major zones ({})", coarse, ZonesInView(majorZones_));
        room(28.0 + labelWidth(majorZones));
        band(style::color::majorZone, style::band::majorZone);
        label(majorZones);
        // The "unfinished" swatch is a dashed line, matching the dash that Lines gives a
        // provisional move.
        room(28.0 + labelWidth("unfinished"));
        sink << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                            "stroke-width=\"1.6\" stroke-dasharray=\"4 3\"/>\n",
                            x, x + 22.0, y + 4.0, y - 4.0, style::color::text);
        x += 28.0;
        // The note on open bars appears when either the drawn series or the coarse series ends in
        // a bar still open.
        const bool coarseOpen = options_.coarse != nullptr && options_.coarse->lastIncomplete;
        label(options_.lastIncomplete || coarseOpen ? "unfinished; hollow or dashed: a bar still open" : "unfinished");
        // The point swatch is two triangles, one in the buy colour pointing up and one in the sell
        // colour pointing down.
        if (!options_.points.empty()) {
            const std::string points = fmt::format("points ({}; hollow: provisional)", options_.points.size());
            room(32.0 + labelWidth(points));
            sink << fmt::format("<path d=\"M{0:.1f} {1:.1f}L{2:.1f} {3:.1f}L{4:.1f} {3:.1f}Z\" fill=\"{5}\"/>"
                                "<path d=\"M{6:.1f} {3:.1f}L{7:.1f} {1:.1f}L{8:.1f} {1:.1f}Z\" fill=\"{9}\"/>\n",
                                x + 6.0, y - 5.0, x, y + 5.0, x + 12.0, style::color::buy, x + 20.0, x + 14.0, x + 26.0, style::color::sell);
            x += 32.0;
            label(points);
        }
        // The offset covers the extra header lines and each extra legend row beyond the first.
        return extra;
    }

    void PriceAxis() {
        std::vector<ticks::PriceTick> marks;
        // Log ticks are used only when the range spans at least a factor of 3, with pixels per
        // decade passed in. Narrower log ranges get linear ticks, since they would show few or no
        // decade marks.
        if (frame_.logarithmic && frame_.high / frame_.low >= 3.0) {
            marks = ticks::LogPrices(frame_.low, frame_.high,
                                     (frame_.bottom - frame_.top) / std::log10(frame_.high / frame_.low));
        } else {
            // Linear ticks aim at about one per 70 px, and at least 4.
            marks = ticks::LinearPrices(frame_.low, frame_.high,
                                        std::max(4, static_cast<int>((frame_.bottom - frame_.top) / 70)));
        }
        // The label of the last close sits on the axis; ticks right under it give way.
        const double yClose = frame_.Y(prices_.close[frame_.first + frame_.count - 1]);
        for (const ticks::PriceTick& tick : marks) {
            const double y = frame_.Y(tick.price);
            out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\"/>\n",
                                frame_.left, frame_.right, y, y, style::color::grid);
            // A label within 16 px of the last close's y would sit under that close's tag, so it
            // is dropped. The grid line is still drawn.
            if (std::abs(y - yClose) < 16.0) continue;
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", frame_.right + 8.0,
                                y + 4.0, style::color::muted, tick.text);
        }
    }

    void DateAxis() {
        const std::size_t end = frame_.first + frame_.count;
        std::vector<ticks::TimeTick> marks;
        // Real timestamps give intraday or calendar ticks, depending on whether the dates carry
        // times of day.
        if (prices_.dates.understood()) {
            const std::span<const prices::Timestamp> times(prices_.dates.times);
            marks = prices_.dates.hasTimeOfDay() ? ticks::IntradayTimes(times, frame_.first, end, frame_.right - frame_.left)
                                                 : ticks::CalendarTimes(times, frame_.first, end, frame_.Slot());
        }
        // Bar numbers are the fallback when the dates are missing, not understood, or yield no
        // ticks.
        if (marks.empty()) marks = ticks::BarNumbers(frame_.first, frame_.count);
        // The most important labels first, then the others where there is room.
        const auto placed = ticks::Placed(
            marks, [&](std::size_t position) { return frame_.X(static_cast<double>(position)); }, frame_.left + 14.0,
            frame_.right - 14.0, 50.0);
        // Only the ticks that Placed keeps are drawn. The label band is inset 14 px from each side
        // of the plot.
        for (const ticks::TimeTick* tick : placed) {
            const double x = frame_.X(static_cast<double>(tick->position));
            // Grid lines span only the price plot, not the momentum pane.
            out_ << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>\n",
                                x, frame_.top, frame_.bottom, style::color::grid);
            // Labels sit under axisBottom_, below the momentum pane when there is one. Ticks of
            // priority 2 and up are bold and darker.
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" fill=\"{}\"{}>{}</text>\n", x,
                                axisBottom_ + 18.0, tick->priority >= 2 ? style::color::text : style::color::muted,
                                tick->priority >= 2 ? " font-weight=\"600\"" : "", Escape(tick->text));
        }
    }

    // The pixel columns of the plot: more bars than these are drawn a candle per column.
    [[nodiscard]] std::size_t Columns() const {
        // The floor of the plot's pixel width, at least 1, so PerColumn and the column split never
        // divide by zero.
        return static_cast<std::size_t>(std::max(1.0, std::floor(frame_.right - frame_.left)));
    }
    // True when there are more bars in view than pixel columns. Candles, the legend and the
    // momentum pane all switch mode on this test.
    [[nodiscard]] bool PerColumn() const { return frame_.count > Columns(); }

    // One candle per pixel column, each colour's wicks and bodies as one path:
    // a long series stays a small picture that draws at once.
    void ColumnCandles() {
        // The bars in view are split over the pixel columns, and each column becomes one candle.
        const std::vector<ColumnCandle> candles =
            CandlesPerColumn(prices_.open, prices_.high, prices_.low, prices_.close, frame_.first, frame_.count, Columns());
        std::string wicks[2], bodies[2];
        for (const ColumnCandle& c : candles) {
            // Side 0 is rising (close ≥ open) and side 1 falling. This indexes the per-colour path
            // strings.
            const int side = c.close >= c.open ? 0 : 1;
            // The candle stands at the middle of the bars it covers.
            const double x = frame_.X((static_cast<double>(c.first) + static_cast<double>(c.last)) / 2.0);
            wicks[side] += fmt::format("M{:.1f} {:.1f}V{:.1f}", x, frame_.Y(c.high), frame_.Y(c.low));
            const double yOpen = frame_.Y(c.open), yClose = frame_.Y(c.close);
            // Bodies are drawn as 1 px vertical strokes, at least 0.8 px long, so a doji stays
            // visible.
            const double top = std::min(yOpen, yClose), bottom = std::max(std::max(yOpen, yClose), top + 0.8);
            bodies[side] += fmt::format("M{:.1f} {:.1f}V{:.1f}", x, top, bottom);
        }
        out_ << fmt::format("<g class=\"candles per-column\" data-bars=\"{}\" data-columns=\"{}\">\n", frame_.count,
                            candles.size());
        // Each colour becomes two path elements, however many columns there are. A colour with no
        // candles writes nothing.
        for (int side = 0; side < 2; ++side) {
            const char* color = side == 0 ? style::color::up : style::color::down;
            if (wicks[side].empty()) continue;
            out_ << fmt::format("<path d=\"{}\" stroke=\"{}\" stroke-width=\"0.6\" fill=\"none\"/>\n", wicks[side], color);
            out_ << fmt::format("<path d=\"{}\" stroke=\"{}\" stroke-width=\"1\" fill=\"none\"/>\n", bodies[side], color);
        }
        out_ << "</g>\n";
    }

    void Candles() {
        // Too many bars for one slot each: they go to the column renderer instead.
        if (PerColumn()) {
            ColumnCandles();
            return;
        }
        const double slot = frame_.Slot();
        // Bodies take 62% of the slot, at least 1 px.
        const double body = std::max(1.0, slot * 0.62);
        const bool hasOpen = !prices_.open.empty();
        out_ << "<g class=\"candles\">\n";
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            const double x = frame_.X(static_cast<double>(i));
            const double yHigh = frame_.Y(prices_.high[i]);
            const double yLow = frame_.Y(prices_.low[i]);
            const double yClose = frame_.Y(prices_.close[i]);
            if (hasOpen) {
                const bool up = prices_.close[i] >= prices_.open[i];
                const char* color = up ? style::color::up : style::color::down;
                const double yOpen = frame_.Y(prices_.open[i]);
                // A bar still open is drawn hollow: it may yet change.
                const bool open = options_.lastIncomplete && i + 1 == prices_.size();
                // Only the very last bar of the whole series is drawn hollow, and only when it is
                // marked incomplete and lies in view. Bodies are at least 0.8 px tall.
                out_ << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>"
                                    "<rect x=\"{4:.1f}\" y=\"{5:.1f}\" width=\"{6:.1f}\" height=\"{7:.1f}\" fill=\"{8}\"{9}/>\n",
                                    x, yHigh, yLow, color, x - body / 2.0, std::min(yOpen, yClose), body,
                                    std::max(0.8, std::abs(yOpen - yClose)), open ? style::color::background : color,
                                    open ? fmt::format(" stroke=\"{}\" stroke-dasharray=\"2 1.5\" class=\"incomplete\"", color)
                                         : std::string());
            } else {
                // Without opens, a bar is coloured by its close against the previous close. Bar 0
                // has no previous bar and counts as rising.
                const bool up = i == 0 || prices_.close[i] >= prices_.close[i - 1];
                const char* color = up ? style::color::up : style::color::down;
                // A vertical high-low line plus a close tick to the right, max(1.5, body/2) px
                // long. The stroke is 20% of the slot, kept within 1..2 px.
                out_ << fmt::format("<path d=\"M{0:.1f} {1:.1f}V{2:.1f}M{0:.1f} {3:.1f}H{4:.1f}\" stroke=\"{5}\" "
                                    "stroke-width=\"{6:.1f}\"/>\n",
                                    x, yHigh, yLow, yClose, x + std::max(1.5, body / 2.0), color,
                                    std::clamp(slot * 0.2, 1.0, 2.0));
            }
        }
        out_ << "</g>\n";
    }

    // Each coarse bar as a faint box from its high to its low across the drawn bars it spans.
    void CoarseBars() {
        const CoarseLevel* coarse = options_.coarse;
        if (coarse == nullptr) return;
        const CoarseMap map(*coarse, prices_);
        const double slot = frame_.Slot();
        out_ << "<g class=\"coarse-bars\">\n";
        // Every coarse bar is visited, and those that do not overlap the view are skipped.
        for (std::size_t p = 0; p < coarse->prices->size(); ++p) {
            const std::size_t first = map.First(p), last = map.Last(p);
            if (last < frame_.first || first >= frame_.first + frame_.count) continue;
            // A box runs from the left edge of its first drawn bar's slot to the right edge of its
            // last, so neighbouring boxes touch.
            const double x0 = frame_.X(static_cast<double>(first)) - slot / 2.0;
            const double x1 = frame_.X(static_cast<double>(last)) + slot / 2.0;
            const double yTop = frame_.Y(coarse->prices->high[p]);
            const double yBottom = frame_.Y(coarse->prices->low[p]);
            // The last coarse bar gets a dashed outline when the coarse series marks it as still
            // open.
            const bool open = coarse->lastIncomplete && p + 1 == coarse->prices->size();
            out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" "
                                "fill-opacity=\"{}\" stroke=\"{}\" stroke-opacity=\"0.5\"{}/>\n",
                                x0, yTop, std::max(1.0, x1 - x0), std::max(1.0, yBottom - yTop), style::color::coarseBar,
                                style::band::coarseBar.opacity, style::color::coarseBar,
                                open ? " stroke-dasharray=\"4 3\" class=\"incomplete\"" : "");
        }
        out_ << "</g>\n";
    }

    void Chain(const char* layer, const std::vector<ChainEnd>& all, const char* color, style::Line look) {
        // Ends outside the view are dropped, except the neighbours needed for lines that run into
        // or across it.
        const std::vector<ChainEnd> ends = EndsNearView(all, frame_);
        out_ << fmt::format("<g class=\"{}\">\n", layer);
        Lines(ends, color, look.width, look.opacity);
        out_ << "</g>\n";
    }

    void Lines(const std::vector<ChainEnd>& ends, const char* color, double width, double opacity) {
        // A line needs two ends, so a chain with fewer draws an empty group.
        if (ends.size() < 2) return;
        std::string solid, dashed;
        for (std::size_t i = 1; i < ends.size(); ++i) {
            // A line goes into the dashed path when the end it reaches is provisional. All solid
            // lines share one path element, and so do all dashed ones.
            std::string& path = ends[i].provisional ? dashed : solid;
            path += fmt::format("M{:.1f} {:.1f}L{:.1f} {:.1f}", frame_.X(static_cast<double>(ends[i - 1].position)),
                                frame_.Y(ends[i - 1].price), frame_.X(static_cast<double>(ends[i].position)),
                                frame_.Y(ends[i].price));
        }
        const std::string style = fmt::format(
            "fill=\"none\" stroke=\"{}\" stroke-width=\"{}\" stroke-opacity=\"{}\" stroke-linejoin=\"round\" "
            "stroke-linecap=\"round\"",
            color, width, opacity);
        if (!solid.empty()) out_ << fmt::format("<path d=\"{}\" {}/>\n", solid, style);
        if (!dashed.empty()) {
            // The dash scales with the line width. A 2 px line gives dashes of 5.0 on, 4.0 off.
            out_ << fmt::format("<path d=\"{}\" {} stroke-dasharray=\"{:.1f} {:.1f}\"/>\n", dashed, style, width * 2.5,
                                width * 2.0);
        }
    }

    void Zones(const char* layer, const std::vector<qorb::Zone>& zones, const char* color, style::Band look) {
        const double opacity = look.opacity;
        const char* dash = look.dash;
        const double slot = frame_.Slot();
        out_ << fmt::format("<g class=\"{}\">\n", layer);
        for (const qorb::Zone& zone : zones) {
            // Bars startBar to endBar, both included.
            const double start = static_cast<double>(zone.startBar);
            const double end = static_cast<double>(zone.endBar);
            // Zones include both end bars, so the box spans from the left edge of the start slot
            // to the right edge of the end slot.
            const double x0 = frame_.X(start) - slot / 2.0;
            const double x1 = frame_.X(end) + slot / 2.0;
            // Zones lying wholly left or right of the plot in pixels are skipped. Partial overlap
            // is left to the clip path.
            if (x1 < frame_.left || x0 > frame_.right) continue;
            // The band's top and bottom may come in either order; the larger price becomes the
            // upper edge.
            const double yTop = frame_.Y(std::max(zone.bandTop, zone.bandBottom));
            const double yBottom = frame_.Y(std::min(zone.bandTop, zone.bandBottom));
            out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" "
                                "fill-opacity=\"{}\" stroke=\"{}\" stroke-opacity=\"0.8\" stroke-dasharray=\"{}\"/>\n",
                                x0, yTop, std::max(1.0, x1 - x0), std::max(1.0, yBottom - yTop), color, opacity, color,
                                dash);
        }
        out_ << "</g>\n";
    }

    // A triangle at each point's end, pointing the way the point expects, and
    // its label beyond it; segment points larger; a provisional one hollow.
    void Points() {
        if (options_.points.empty()) return;
        out_ << "<g class=\"points\">\n";
        // The last labelled x on each side starts far to the left, so the first point on a side
        // always gets a label.
        double lastBuyLabel = -1e9, lastSellLabel = -1e9;
        for (const qorb::Point& p : options_.points) {
            if (!frame_.InView(p.bar)) continue;
            // Bottom points are drawn as buys, below the price with an upward tip. Other points
            // are drawn as sells, above the price pointing down.
            const bool buy = p.side == qorb::Side::kBottom;
            const char* color = buy ? style::color::buy : style::color::sell;
            // Segment-level points use a triangle half-width of 9 px, stroke-level points 6 px.
            const double size = p.level == qorb::Level::kSegment ? 9.0 : 6.0;
            const double x = frame_.X(static_cast<double>(p.bar));
            const double y = frame_.Y(p.price) + (buy ? 4.0 : -4.0);   // just beyond the end
            // The tip sits 4 px beyond the price, and the base 1.4 × size further out. A 6 px buy
            // triangle spans from y + 4 to y + 12.4.
            const double tip = y, base = buy ? y + size * 1.4 : y - size * 1.4;
            const bool hollow = p.status == qorb::Status::kProvisional;
            out_ << fmt::format("<path d=\"M{:.1f} {:.1f}L{:.1f} {:.1f}L{:.1f} {:.1f}Z\" fill=\"{}\" stroke=\"{}\" "
                                "stroke-width=\"1.4\"><title>{} {} {}</title></path>\n",
                                x, tip, x - size, base, x + size, base, hollow ? style::color::background : color, color,
                                qorb::NameOf(p.kind), qorb::NameOf(p.level),
                                hollow ? "(provisional: may move or disappear)" : "");
            // A label only where it does not run into the last one on its side;
            // every point keeps its name in its triangle's title.
            const double width = 8.0 * static_cast<double>(qorb::NameOf(p.kind).size()) + 4.0;
            // A label is skipped when its x is within its estimated width (8 px per byte + 4) of
            // the last label drawn on the same side. Buy and sell labels never block each other.
            double& lastLabel = buy ? lastBuyLabel : lastSellLabel;
            if (x - lastLabel < width) continue;
            lastLabel = x;
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" font-size=\"{}\" "
                                "font-weight=\"{}\" fill=\"{}\">{}</text>\n",
                                x, buy ? base + 12.0 : base - 4.0, p.level == qorb::Level::kSegment ? 13 : 11,
                                p.level == qorb::Level::kSegment ? 700 : 500, color, qorb::NameOf(p.kind));
        }
        out_ << "</g>\n";
    }

    void LastClose() {
        // This is the last bar in view, which is also the bar the price axis kept clear for.
        const std::size_t last = frame_.first + frame_.count - 1;
        const float close = prices_.close[last];
        // Colour follows the bar's own open when there is one. Otherwise it follows the previous
        // close, and bar 0 counts as rising.
        const bool up = prices_.open.empty() ? (last == 0 || close >= prices_.close[last - 1]) : close >= prices_.open[last];
        const double y = frame_.Y(close);
        out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                            "stroke-dasharray=\"2 3\"/>\n",
                            frame_.left, frame_.right, y, y, up ? style::color::up : style::color::down);
        // The tag is 70 px wide and 18 px tall, centred on the close's y, in the 78 px right
        // margin.
        out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"70\" height=\"18\" rx=\"3\" fill=\"{}\"/>\n",
                            frame_.right + 2.0, y - 9.0, up ? style::color::up : style::color::down);
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\" font-weight=\"600\">{}</text>\n",
                            frame_.right + 7.0, y + 4.0, style::color::background, FormatNumber(close));
    }

    // The MACD histogram the points' leg strengths are measured on, under the
    // price on the same bars: a bar per drawn bar from the zero line, or per
    // pixel column the highest and lowest of its bars when bars outnumber columns.
    void MomentumPane() {
        // The histogram is computed over the whole close series and then sliced to the view. Bars
        // before the view still feed its values, and the series must cover first + count values.
        const std::vector<double> histogram = qorb::Momentum(prices_.close, options_.momentum);
        std::vector<float> values(histogram.begin() + static_cast<std::ptrdiff_t>(frame_.first),
                                  histogram.begin() + static_cast<std::ptrdiff_t>(frame_.first + frame_.count));
        // Each column's highest and lowest, split over the columns as the candles are.
        const std::vector<ColumnCandle> columns =
            CandlesPerColumn({}, values, values, values, 0, values.size(), PerColumn() ? Columns() : values.size());
        // The range starts at zero on both sides, so the zero line is always inside the pane.
        double low = 0.0, high = 0.0;
        for (const float v : values) low = std::min(low, static_cast<double>(v)), high = std::max(high, static_cast<double>(v));
        // When every value is zero, a range of 0..1 avoids dividing by zero.
        if (!(high > low)) high = 1.0;
        const double top = paneTop_, bottom = axisBottom_;
        // A 6% margin each side. Values from -2 to 3 give a margin of 0.3 and a scale from -2.3 to
        // 3.3.
        const double margin = (high - low) * 0.06;
        // The scale maps onto paneTop_..axisBottom_, the pane's own band, not the price frame.
        const auto y = [&](double v) { return bottom - (v - (low - margin)) / (high - low + 2.0 * margin) * (bottom - top); };
        const double zero = y(0.0);
        out_ << fmt::format("<g class=\"momentum\" data-bars=\"{}\" data-fast=\"{}\" data-slow=\"{}\" data-signal=\"{}\">\n",
                            frame_.count, options_.momentum.fast, options_.momentum.slow, options_.momentum.signal);
        out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"{}\"/>\n",
                            frame_.left, top, frame_.right - frame_.left, bottom - top, style::color::panel,
                            style::color::frame);
        out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\"/>\n", frame_.left,
                            frame_.right, zero, zero, style::color::muted);
        std::string up, down;
        for (const ColumnCandle& c : columns) {
            // Column positions are offsets within the slice, so first is added back before mapping
            // to x.
            const double x = frame_.X(static_cast<double>(frame_.first) + (static_cast<double>(c.first) + static_cast<double>(c.last)) / 2.0);
            // A column whose high is at or above zero gets a rising bar, at least 0.5 px. A column
            // whose low is below zero also gets a falling bar, so a column that spans zero draws
            // both.
            if (c.high >= 0.0F) up += fmt::format("M{:.1f} {:.1f}V{:.1f}", x, zero, std::min(y(c.high), zero - 0.5));
            if (c.low < 0.0F) down += fmt::format("M{:.1f} {:.1f}V{:.1f}", x, zero, std::max(y(c.low), zero + 0.5));
        }
        // One pixel per column, or 62% of the slot like the candle bodies.
        const double width = PerColumn() ? 1.0 : std::max(1.0, frame_.Slot() * 0.62);
        if (!up.empty()) {
            out_ << fmt::format("<path class=\"rising\" d=\"{}\" stroke=\"{}\" stroke-width=\"{:.1f}\" fill=\"none\"/>\n", up,
                                style::color::momentumUp, width);
        }
        if (!down.empty()) {
            out_ << fmt::format("<path class=\"falling\" d=\"{}\" stroke=\"{}\" stroke-width=\"{:.1f}\" fill=\"none\"/>\n", down,
                                style::color::momentumDown, width);
        }
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">momentum: MACD ({}, {}, {}) histogram</text>\n",
                            frame_.left + 6.0, top + 14.0, style::color::muted, options_.momentum.fast,
                            options_.momentum.slow, options_.momentum.signal);
        // High and low labels are dropped when they would come within 14 px of the zero label.
        for (const double v : {high, low}) {
            if (std::abs(y(v) - zero) < 14.0) continue;  // the zero's label stands there
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", frame_.right + 8.0, y(v) + 4.0,
                                style::color::muted, fmt::format("{:.3g}", v));
        }
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">0</text>\n", frame_.right + 8.0, zero + 4.0,
                            style::color::muted);
        out_ << "</g>\n";
    }

    std::ostream& out_;
    const PriceFile& prices_;
    const qorb::Analysis& analysis_;
    const ChartOptions& options_;
    // These may be null when the analysis has no merged bars.
    const qorb::BarColumn* mergedHigh_;
    const qorb::BarColumn* mergedLow_;
    // Set in Write before any drawing. Every drawing method reads it.
    Frame frame_{};
    double axisBottom_ = 0.0;  // the foot of the plot area: of the price, or of the momentum pane under it
    double paneTop_ = 0.0;     // the momentum pane's top, when drawn
    // Filled by Write, from this analysis or from the coarse level mapped onto the drawn bars.
    std::vector<ChainEnd> strokes_, segments_, majors_, coarseStrokes_;
    std::vector<qorb::Zone> segmentZones_, majorZones_;
};

}  // namespace

// For each coarse start, this finds the index of the first fine bar starting at or after it. The
// cursor only moves forward, so both lists are expected in ascending order and the work is linear.
// For example, coarse {0, 10, 20} and fine {0, 5, 10, 15, 25} give {0, 2, 4}. A coarse start after
// every fine bar yields fineFirst.size().
std::vector<std::size_t> FirstInside(const std::vector<std::size_t>& coarseFirst, const std::vector<std::size_t>& fineFirst) {
    std::vector<std::size_t> first;
    first.reserve(coarseFirst.size());
    std::size_t j = 0;
    for (const std::size_t start : coarseFirst) {
        while (j < fineFirst.size() && fineFirst[j] < start) ++j;
        first.push_back(j);
    }
    return first;
}

void WriteChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, const ChartOptions& options) {
    // With no bars, nothing at all is written. Many drawing steps index the last bar in view and
    // would otherwise read out of range.
    if (prices.size() == 0) return;
    SvgChart(out, prices, analysis, options).Write();
}

}  // namespace qorb::tool
