/*
 * Renders a price file and its analysis as one SVG image. SvgChart::Write first fixes a Frame for
 * the bars in view and fits the price range to them. It then turns strokes, segments and major
 * segments into chains of end points. Finally it emits layers in painting order: background, price
 * and date axes, a clipped group holding zones, candles, chains and points, then the border, the
 * last-close tag and the header with its legend. Frame maps every bar position to x and every
 * price to y, and all drawing goes through it.
 */
#include "tools/qorb/chart.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

constexpr const char* kFont = "system-ui, -apple-system, 'Segoe UI', Roboto, 'DejaVu Sans', Helvetica, Arial, sans-serif";
// The legend in Header draws samples with these same colours and widths, so a colour changed here
// changes both the layer and its legend entry.
constexpr const char* kUp = "#26a69a";
constexpr const char* kDown = "#ef5350";
constexpr const char* kStroke = "#1e88e5";
constexpr const char* kSegment = "#f57c00";
constexpr const char* kMajor = "#6a1b9a";
constexpr const char* kZone = "#ffb300";
constexpr const char* kMajorZone = "#7e57c2";
constexpr const char* kBuy = "#2e7d32";
constexpr const char* kSell = "#c62828";
constexpr const char* kText = "#37474f";
constexpr const char* kMuted = "#78909c";
constexpr const char* kGrid = "#eceff1";

// Indexed by month - 1, so calendar dates are expected to have months 1 to 12.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Every piece of text taken from file paths, dates or options passes through this before it is
// placed in the SVG markup.
std::string Escape(const std::string& text) { return MarkupText(text); }

// Maps bar positions and prices onto the plot area.
struct Frame {
    // These are plot-area edges in SVG pixels. The y axis grows downward, so top is less than
    // bottom.
    double left, right, top, bottom;
    std::size_t first, count;  // the bars in view: positions first .. first + count - 1
    double low, high;          // the prices in view

    // Gives the width of one bar. For example, 100 bars between x=16 and x=922 get 9.06 px each.
    [[nodiscard]] double Slot() const { return (right - left) / static_cast<double>(count); }
    [[nodiscard]] double X(double position) const {
        // Centres a bar in its slot, so position `first` lands half a slot right of `left`.
        // Positions outside the view fall outside the plot and are hidden by the clip path.
        return left + (position - static_cast<double>(first) + 0.5) * Slot();
    }
    // Maps `low` to the bottom edge and `high` to the top edge. It needs high > low, which
    // FitPrices ensures.
    [[nodiscard]] double Y(double price) const { return bottom - (price - low) / (high - low) * (bottom - top); }
    [[nodiscard]] bool InView(std::size_t position) const { return position >= first && position < first + count; }
};

// 1, 2 or 5 times a power of ten, giving about `ticks` steps over span.
double NiceStep(double span, int ticks) {
    // Worked example: a span of 37 over 6 ticks gives raw 6.17, magnitude 1 and normal 6.17, which
    // is below 7, so the step is 5. A span of 0.37 over 5 gives raw 0.074 and normal 7.4, so the
    // step is 10 × 0.01 = 0.1. The span must be positive for log10.
    const double raw = span / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normal = raw / magnitude;
    const double nice = normal < 1.5 ? 1.0 : normal < 3.0 ? 2.0 : normal < 7.0 ? 5.0 : 10.0;
    return nice * magnitude;
}

// Gives the decimals needed to show a step. A step of 5 gives 0, a step of 0.05 gives 2, and a
// step of 10 gives -1, which is clamped to 0. The 1e-9 keeps a step of 0.1 whose log10 comes out a
// hair below -1 from getting 2 decimals.
int DecimalsFor(double step) { return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6); }

// An end of a stroke, segment or major segment: the bar, the price it is drawn
// at, and whether it is the provisional end of the unfinished last one.
struct ChainEnd {
    std::size_t position;
    float price;
    bool provisional;
};

// The ends of a chain of moves: where the first starts, then where each ends.
// Withdrawn strokes are history and not drawn.
std::vector<ChainEnd> ChainEnds(const std::vector<qorb::Move>& moves) {
    // The first drawn move adds its start and every drawn move adds its end, so n drawn moves give
    // n + 1 ends. The legend's count subtracts that one.
    std::vector<ChainEnd> ends;
    for (const qorb::Move& move : moves) {
        if (move.status == qorb::Status::kWithdrawn) continue;
        if (ends.empty()) ends.push_back({move.startBar, move.startPrice, false});
        // The provisional flag rides on the end point, so the line leading into the unfinished end
        // is the one drawn dashed.
        ends.push_back({move.endBar, move.endPrice, move.status == qorb::Status::kProvisional});
    }
    return ends;
}

// The ends worth drawing: those in view and one on each side, so lines run
// out of the plot where the chain does.
std::vector<ChainEnd> EndsNearView(const std::vector<ChainEnd>& ends, const Frame& frame) {
    std::vector<ChainEnd> near;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const bool in = frame.InView(ends[i].position);
        // With a view of bars 100 to 149 and ends at 90, 120, 160 and 170: 90 is kept because the
        // next end reaches the view, 120 is in view, and 160 is kept because the end before it
        // lies inside. 170 is dropped. A single line crossing the whole view keeps both of its
        // ends.
        const bool nextIn = i + 1 < ends.size() && ends[i + 1].position >= frame.first && ends[i].position < frame.first;
        const bool previousIn = i > 0 && ends[i - 1].position < frame.first + frame.count &&
                                ends[i].position >= frame.first + frame.count;
        if (in || nextIn || previousIn) near.push_back(ends[i]);
    }
    return near;
}

// Holds references to every input, so it must not outlive them. Write is the only entry point, and
// it sets frame_ and the chain ends before anything is drawn.
class SvgChart {
public:
    SvgChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
             const AnalysisOptions& analysisOptions, const ChartOptions& options)
        : out_(out),
          prices_(prices),
          analysis_(analysis),
          analysisOptions_(analysisOptions),
          options_(options),
          mergedHigh_(analysis.Column("merged_high")),
          mergedLow_(analysis.Column("merged_low")) {}

    void Write() {
        const std::size_t n = prices_.size();
        // A `last` of 0 shows every bar. For example, 500 bars with last 120 give first 380 and
        // count 120.
        const std::size_t shown = options_.last == 0 ? n : std::min(options_.last, n);
        // The margins are 16 px on the left, 78 px on the right for price labels and the close
        // tag, 74 px on top for the header and legend, and 34 px at the bottom for dates. Low and
        // high are placeholders until FitPrices runs. This needs at least one bar, which
        // WriteChart checks.
        frame_ = Frame{16.0, options_.width - 78.0, 74.0, options_.height - 34.0, n - shown, shown, 0.0, 1.0};
        // Must come before any drawing, because every Y call depends on the fitted low and high.
        FitPrices();

        // Computed before drawing because the legend counts them, and the legend is written last.
        strokes_ = ChainEnds(analysis_.strokes);
        segments_ = ChainEnds(analysis_.segments);
        majors_ = ChainEnds(analysis_.majorSegments);

        out_ << fmt::format(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
            "font-family=\"{2}\" font-size=\"12\">\n",
            options_.width, options_.height, kFont);
        out_ << fmt::format("<title>{}</title>\n", Escape(Title()));
        // Everything in the group opened below is cut to this rectangle, so zones and chain lines
        // that run out of view do not spill over the axes.
        out_ << fmt::format(
            "<defs><clipPath id=\"plot\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"/>"
            "</clipPath></defs>\n",
            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top);
        out_ << fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", options_.width, options_.height);
        out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#fcfcfd\"/>\n",
                            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top);
        // The grid lines are drawn before the data group so that they lie underneath it.
        PriceAxis();
        DateAxis();
        out_ << "<g clip-path=\"url(#plot)\">\n";
        // Later layers paint over earlier ones. Zones are lowest, then candles, then chains from
        // the widest line to the thinnest so strokes stay visible over segments, and points on
        // top.
        Zones("major-zones", analysis_.majorZones, kMajorZone, 0.13, "5 3");
        Zones("segment-zones", analysis_.zones, kZone, 0.26, "");
        Candles();
        Chain("major-segments", majors_, kMajor, 4.0, 0.5);
        Chain("segments", segments_, kSegment, 2.4, 0.95);
        Chain("strokes", strokes_, kStroke, 1.3, 0.9);
        Points();
        out_ << "</g>\n";
        out_ << fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"none\" stroke=\"#cfd8dc\"/>\n",
            frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top);
        // Drawn outside the clipped group so the tag can sit in the right margin over the price
        // labels. The header follows.
        LastClose();
        Header();
        out_ << "</svg>\n";
    }

private:
    void FitPrices() {
        // Starting from the infinities lets the first bar in view set both bounds.
        double low = INFINITY, high = -INFINITY;
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            low = std::min(low, static_cast<double>(prices_.low[i]));
            high = std::max(high, static_cast<double>(prices_.high[i]));
            // Merged highs and lows, when the analysis has them for this bar, also widen the range
            // so they stay inside the plot.
            if (mergedLow_ != nullptr && i < mergedLow_->values.size()) {
                low = std::min(low, static_cast<double>(mergedLow_->values[i]));
                high = std::max(high, static_cast<double>(mergedHigh_->values[i]));
            }
        }
        if (!(high > low)) {  // one flat price: give it some room
            // A flat price of 50 pads by max(0.5, 1) = 1, giving 49 to 51. The 4% margin then
            // makes the range 48.92 to 51.08.
            const double pad = std::max(std::abs(high) * 0.01, 1.0);
            low -= pad;
            high += pad;
        }
        // Keeps extreme bars 4% of the range away from the plot edges.
        const double margin = (high - low) * 0.04;
        frame_.low = low - margin;
        frame_.high = high + margin;
    }

    // Strips the directories and the extension, so "prices/xyz.csv" gives "xyz".
    std::string Symbol() const { return std::filesystem::path(prices_.path).stem().string(); }

    // The dates in view, "2015-02-17 to 2017-02-16", or "" without dates.
    std::string Span() const {
        if (prices_.dates.empty()) return "";
        // Indexed like the prices, so this needs one date per bar whenever dates exist.
        return fmt::format("{} to {}", prices_.dates[frame_.first], prices_.dates[frame_.first + frame_.count - 1]);
    }

    std::string Title() const {
        const std::string span = Span();
        return span.empty() ? Symbol() : Symbol() + ", " + span;
    }

    void Header() {
        const std::size_t n = prices_.size();
        // For example, "120 bars of 500" when only part of the file is in view.
        std::string detail = fmt::format("{} bars", frame_.count);
        if (frame_.count < n) detail += fmt::format(" of {}", n);
        const AnalysisOptions& o = analysisOptions_;
        // A zone mode of 1 is described as covering the whole range. Any other value is described
        // as per segment.
        detail += fmt::format("  ·  stroke rule set {}, separation test {}, zones {}", o.strokeRule, o.separation,
                              o.zoneMode == 1 ? "over the whole range" : "per segment");
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"26\" font-size=\"18\" fill=\"{}\"><tspan font-weight=\"600\">{}"
                            "</tspan><tspan dx=\"12\" font-size=\"14\" fill=\"{}\">{}</tspan></text>\n",
                            frame_.left, kText, Escape(Symbol()), kMuted, Escape(Span()));
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"26\" text-anchor=\"end\" fill=\"{}\">{}</text>\n", frame_.right,
                            kMuted, Escape(detail));

        // The legend: a swatch and a label per item, left to right.
        double x = frame_.left;
        // The lambdas below share `x`, so the legend items appear left to right in the order they
        // are called.
        const double y = 52.0;
        auto label = [&](const std::string& text) {
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", x, y + 4.0, kText,
                                Escape(text));
            // Estimates text width at 7 px per character plus a 22 px gap. For example,
            // "unfinished" advances x by 92 px.
            x += 7.0 * static_cast<double>(text.size()) + 22.0;
        };
        auto candle = [&](const char* color) {
            out_ << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>"
                                "<rect x=\"{4:.1f}\" y=\"{5:.1f}\" width=\"6\" height=\"8\" fill=\"{3}\"/>\n",
                                x + 3.0, y - 7.0, y + 7.0, color, x, y - 4.0);
            x += 10.0;
        };
        auto line = [&](const char* color, double width, double opacity) {
            out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                                "stroke-width=\"{}\" stroke-opacity=\"{}\" stroke-linecap=\"round\"/>\n",
                                x, x + 22.0, y + 4.0, y - 4.0, color, width, opacity);
            x += 28.0;
        };
        auto band = [&](const char* color, double opacity, const char* dash) {
            out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"22\" height=\"10\" fill=\"{}\" "
                                "fill-opacity=\"{}\" stroke=\"{}\" stroke-dasharray=\"{}\"/>\n",
                                x, y - 5.0, color, opacity, color, dash);
            x += 28.0;
        };
        auto count = [&](const std::vector<ChainEnd>& ends) {
            // Gives the number of drawn moves, which is one less than the ends, or 0 when nothing
            // is drawn.
            return ends.empty() ? std::size_t{0} : ends.size() - 1;
        };
        candle(kUp);
        candle(kDown);
        // Without opens the bars are drawn as high-low lines with a close tick, so the label names
        // that style.
        label(prices_.open.empty() ? "bars (high-low, close tick)" : "candles");
        line(kStroke, 1.3, 0.9);
        label(fmt::format("strokes ({})", count(strokes_)));
        line(kSegment, 2.4, 0.95);
        label(fmt::format("segments ({})", count(segments_)));
        line(kMajor, 4.0, 0.5);
        label(fmt::format("major segments ({})", count(majors_)));
        band(kZone, 0.26, "");
        label(fmt::format("segment zones ({})", analysis_.zones.size()));
        band(kMajorZone, 0.13, "5 3");
        label(fmt::format("major zones ({})", analysis_.majorZones.size()));
        // Draws a sample of the dashed look used for unfinished, provisional moves.
        out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                            "stroke-width=\"1.6\" stroke-dasharray=\"4 3\"/>\n",
                            x, x + 22.0, y + 4.0, y - 4.0, kText);
        x += 28.0;
        label("unfinished");
        // The buy and sell marker samples appear only when points were passed in.
        if (!options_.points.empty()) {
            out_ << fmt::format("<path d=\"M{0:.1f} {1:.1f}L{2:.1f} {3:.1f}L{4:.1f} {3:.1f}Z\" fill=\"{5}\"/>"
                                "<path d=\"M{6:.1f} {3:.1f}L{7:.1f} {1:.1f}L{8:.1f} {1:.1f}Z\" fill=\"{9}\"/>\n",
                                x + 6.0, y - 5.0, x, y + 5.0, x + 12.0, kBuy, x + 20.0, x + 14.0, x + 26.0, kSell);
            x += 32.0;
            label(fmt::format("points ({}; hollow: provisional)", options_.points.size()));
        }
    }

    void PriceAxis() {
        // Aims for about one grid line per 70 px of plot height, with at least 4. A 600 px tall
        // chart has a 492 px plot, which gives 7.
        const double step = NiceStep(frame_.high - frame_.low, std::max(4, static_cast<int>((frame_.bottom - frame_.top) / 70)));
        const int decimals = DecimalsFor(step);
        // The label of the last close sits on the axis; ticks right under it give way.
        const double yClose = frame_.Y(prices_.close[frame_.first + frame_.count - 1]);
        // Counted in steps, so prices far larger than a step still end the walk.
        const double firstStep = std::ceil(frame_.low / step);
        for (int k = 0; k < 100 && (firstStep + k) * step <= frame_.high; ++k) {
            const double price = (firstStep + k) * step;
            const double y = frame_.Y(price);
            out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\"/>\n",
                                frame_.left, frame_.right, y, y, kGrid);
            // The grid line stays, and only its label is dropped when it would collide with the
            // close tag.
            if (std::abs(y - yClose) < 16.0) continue;
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{:.{}f}</text>\n", frame_.right + 8.0,
                                y + 4.0, kMuted, price, decimals);
        }
    }

    struct Tick {
        std::size_t position;
        std::string text;
        // Years have priority 2, months and bar numbers 1, and days 0.
        int priority;  // years over months over days
    };

    void DateAxis() {
        std::vector<Tick> ticks = CalendarTicks();
        // Falls back to bar numbers when the file has no dates, when any date in view fails to
        // parse, or when no date in view changes enough to earn a label.
        if (ticks.empty()) ticks = BarNumberTicks();
        // Keep the most important labels first, then fill in where there is room.
        std::stable_sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.priority > b.priority; });
        const double room = 50.0;
        std::vector<const Tick*> placed;
        for (const Tick& tick : ticks) {
            const double x = frame_.X(static_cast<double>(tick.position));
            // Labels within 14 px of a plot edge are skipped so they do not overhang it.
            if (x < frame_.left + 14.0 || x > frame_.right - 14.0) continue;
            // Greedy placement keeps a tick only when it is at least 50 px from every tick already
            // placed.
            const bool crowded = std::any_of(placed.begin(), placed.end(), [&](const Tick* other) {
                return std::abs(frame_.X(static_cast<double>(other->position)) - x) < room;
            });
            if (!crowded) placed.push_back(&tick);
        }
        for (const Tick* tick : placed) {
            const double x = frame_.X(static_cast<double>(tick->position));
            out_ << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>\n",
                                x, frame_.top, frame_.bottom, kGrid);
            // Year labels (priority 2 and above) are drawn darker and bold.
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" fill=\"{}\"{}>{}</text>\n", x,
                                frame_.bottom + 18.0, tick->priority >= 2 ? kText : kMuted,
                                tick->priority >= 2 ? " font-weight=\"600\"" : "", Escape(tick->text));
        }
    }

    // A label where the year, month or (over a short span) day changes.
    std::vector<Tick> CalendarTicks() const {
        std::vector<Tick> ticks;
        if (prices_.dates.empty()) return ticks;
        std::vector<std::optional<CalendarDate>> dates;
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            dates.push_back(ParseCalendarDate(prices_.dates[i]));
            // A single unparsable date abandons calendar ticks for the whole view.
            if (!dates.back()) return {};
        }
        const auto& a = *dates.front();
        const auto& b = *dates.back();
        // From 2015-02 to 2017-02 this is 24 months, which allows year and month labels but no day
        // labels.
        const int months = (b.year - a.year) * 12 + (b.month - a.month);
        // Days only when a label fits every few bars; then every stride-th bar.
        const auto stride = static_cast<std::size_t>(std::ceil(60.0 / frame_.Slot()));
        // Starts at the second bar in view, because a label marks a change from the previous bar.
        // The first bar in view is therefore never labelled.
        for (std::size_t k = 1; k < dates.size(); ++k) {
            const CalendarDate& date = *dates[k];
            const CalendarDate& before = *dates[k - 1];
            const std::size_t position = frame_.first + k;
            if (date.year != before.year) {
                ticks.push_back({position, std::to_string(date.year), 2});
            } else if (date.month != before.month && months < 120) {
                ticks.push_back({position, kMonths[date.month - 1], 1});
            } else if (date.day != before.day && months < 12 && stride <= 10 && position % stride == 0) {
                ticks.push_back({position, fmt::format("{} {}", kMonths[date.month - 1], date.day), 0});
            }
        }
        return ticks;
    }

    std::vector<Tick> BarNumberTicks() const {
        std::vector<Tick> ticks;
        // For 120 bars, raw 12 gives a step of 10, so the labels are "bar 10", "bar 20" and so on,
        // at 0-based positions 9, 19 and so on. The max of 1 keeps very short views from getting a
        // step of 0.
        const auto step = static_cast<std::size_t>(std::max(1.0, NiceStep(static_cast<double>(frame_.count), 10)));
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            if ((i + 1) % step == 0) ticks.push_back({i, fmt::format("bar {}", i + 1), 1});
        }
        return ticks;
    }

    void Candles() {
        const double slot = frame_.Slot();
        // The body is 62% of the slot, but never under 1 px, so dense charts still show bodies.
        const double body = std::max(1.0, slot * 0.62);
        const bool hasOpen = !prices_.open.empty();
        out_ << "<g class=\"candles\">\n";
        for (std::size_t i = frame_.first; i < frame_.first + frame_.count; ++i) {
            const double x = frame_.X(static_cast<double>(i));
            const double yHigh = frame_.Y(prices_.high[i]);
            const double yLow = frame_.Y(prices_.low[i]);
            const double yClose = frame_.Y(prices_.close[i]);
            if (hasOpen) {
                // A close equal to the open counts as up.
                const bool up = prices_.close[i] >= prices_.open[i];
                const char* color = up ? kUp : kDown;
                const double yOpen = frame_.Y(prices_.open[i]);
                out_ << fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>"
                                    "<rect x=\"{4:.1f}\" y=\"{5:.1f}\" width=\"{6:.1f}\" height=\"{7:.1f}\" fill=\"{3}\"/>\n",
                                    x, yHigh, yLow, color, x - body / 2.0, std::min(yOpen, yClose), body,
                                    std::max(0.8, std::abs(yOpen - yClose)));
            } else {
                // Without opens, the colour compares the close with the previous bar's close, even
                // when that bar is out of view. Bar 0 counts as up.
                const bool up = i == 0 || prices_.close[i] >= prices_.close[i - 1];
                const char* color = up ? kUp : kDown;
                // Draws one path per bar: a vertical high-low line, then a tick from the close
                // rightward by at least 1.5 px.
                out_ << fmt::format("<path d=\"M{0:.1f} {1:.1f}V{2:.1f}M{0:.1f} {3:.1f}H{4:.1f}\" stroke=\"{5}\" "
                                    "stroke-width=\"{6:.1f}\"/>\n",
                                    x, yHigh, yLow, yClose, x + std::max(1.5, body / 2.0), color,
                                    std::clamp(slot * 0.2, 1.0, 2.0));
            }
        }
        out_ << "</g>\n";
    }

    void Chain(const char* layer, const std::vector<ChainEnd>& all, const char* color, double width, double opacity) {
        const std::vector<ChainEnd> ends = EndsNearView(all, frame_);
        out_ << fmt::format("<g class=\"{}\">\n", layer);
        Lines(ends, color, width, opacity);
        out_ << "</g>\n";
    }

    void Lines(const std::vector<ChainEnd>& ends, const char* color, double width, double opacity) {
        // A chain needs two ends to draw any line.
        if (ends.size() < 2) return;
        std::string solid, dashed;
        for (std::size_t i = 1; i < ends.size(); ++i) {
            // Each piece is an independent M…L subpath added to the solid path or the dashed path,
            // chosen by whether its end is provisional. A whole layer therefore emits at most two
            // path elements.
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
            // The dash pattern scales with line width, so segments at 2.4 get "6.0 4.8".
            out_ << fmt::format("<path d=\"{}\" {} stroke-dasharray=\"{:.1f} {:.1f}\"/>\n", dashed, style, width * 2.5,
                                width * 2.0);
        }
    }

    void Zones(const char* layer, const std::vector<qorb::Zone>& zones, const char* color, double opacity,
               const char* dash) {
        const double slot = frame_.Slot();
        out_ << fmt::format("<g class=\"{}\">\n", layer);
        for (const qorb::Zone& zone : zones) {
            // Bars startBar to endBar, both included.
            const double start = static_cast<double>(zone.startBar);
            const double end = static_cast<double>(zone.endBar);
            // A zone spans from the left edge of its start bar's slot to the right edge of its end
            // bar's slot. A zone whose start and end bar are the same is one slot wide.
            const double x0 = frame_.X(start) - slot / 2.0;
            const double x1 = frame_.X(end) + slot / 2.0;
            // Skipped only when wholly outside the plot. A partly visible zone is drawn and cut by
            // the clip path.
            if (x1 < frame_.left || x0 > frame_.right) continue;
            // The band edges may come in either order, so the larger price is always drawn as the
            // top.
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
        for (const qorb::Point& p : options_.points) {
            // Points whose bar is out of view are skipped entirely, not drawn at the edge.
            if (!frame_.InView(p.bar)) continue;
            // Bottom points count as buys. Their triangle sits below the price with its tip
            // pointing up, while sell triangles sit above it pointing down.
            const bool buy = p.side == qorb::Side::kBottom;
            const char* color = buy ? kBuy : kSell;
            // The size is the triangle's half-width, 9 px for segment points and 6 px otherwise.
            // The height is 1.4 times the size.
            const double size = p.level == qorb::Level::kSegment ? 9.0 : 6.0;
            const double x = frame_.X(static_cast<double>(p.bar));
            const double y = frame_.Y(p.price) + (buy ? 4.0 : -4.0);   // just beyond the end
            const double tip = y, base = buy ? y + size * 1.4 : y - size * 1.4;
            // A provisional point is filled white and outlined in its colour. Its tooltip warns
            // that it may move or disappear.
            const bool hollow = p.status == qorb::Status::kProvisional;
            out_ << fmt::format("<path d=\"M{:.1f} {:.1f}L{:.1f} {:.1f}L{:.1f} {:.1f}Z\" fill=\"{}\" stroke=\"{}\" "
                                "stroke-width=\"1.4\"><title>{} {} {}</title></path>\n",
                                x, tip, x - size, base, x + size, base, hollow ? "#ffffff" : color, color,
                                qorb::NameOf(p.kind), qorb::NameOf(p.level),
                                hollow ? "(provisional: may move or disappear)" : "");
            out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" font-size=\"{}\" "
                                "font-weight=\"{}\" fill=\"{}\">{}</text>\n",
                                x, buy ? base + 12.0 : base - 4.0, p.level == qorb::Level::kSegment ? 13 : 11,
                                p.level == qorb::Level::kSegment ? 700 : 500, color, qorb::NameOf(p.kind));
        }
        out_ << "</g>\n";
    }

    void LastClose() {
        const std::size_t last = frame_.first + frame_.count - 1;
        const float close = prices_.close[last];
        // Uses the same up rule as Candles, so the tag's colour matches the last bar.
        const bool up = prices_.open.empty() ? (last == 0 || close >= prices_.close[last - 1]) : close >= prices_.open[last];
        const double y = frame_.Y(close);
        out_ << fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                            "stroke-dasharray=\"2 3\"/>\n",
                            frame_.left, frame_.right, y, y, up ? kUp : kDown);
        // The tag is 70 px wide, which fits inside the 78 px right margin reserved in Write.
        out_ << fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"70\" height=\"18\" rx=\"3\" fill=\"{}\"/>\n",
                            frame_.right + 2.0, y - 9.0, up ? kUp : kDown);
        out_ << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#ffffff\" font-weight=\"600\">{}</text>\n",
                            frame_.right + 7.0, y + 4.0, FormatNumber(close));
    }

    std::ostream& out_;
    const PriceFile& prices_;
    const qorb::Analysis& analysis_;
    const AnalysisOptions& analysisOptions_;
    const ChartOptions& options_;
    const qorb::BarColumn* mergedHigh_;
    const qorb::BarColumn* mergedLow_;
    // Set by Write before any drawing method runs. Until then it holds zeros.
    Frame frame_{};
    std::vector<ChainEnd> strokes_, segments_, majors_;
};

}  // namespace

void WriteChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                const AnalysisOptions& analysisOptions, const ChartOptions& options) {
    // An empty price file writes nothing at all, not even the SVG root. Write needs at least one
    // bar for its frame and last close.
    if (prices.size() == 0) return;
    SvgChart(out, prices, analysis, analysisOptions, options).Write();
}

void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options) {
    // The analysis is run on the file first. The temporary result lives until the end of this full
    // expression, so the chart's reference to it stays valid for the whole Write.
    WriteChart(out, prices, AnalyzeFile(prices, analysis.options), analysis.options, options);
}

}  // namespace qorb::tool
