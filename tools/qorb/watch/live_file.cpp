#include "tools/qorb/watch/live_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace qorb::tool::watch {
namespace {

// The questions of form the reader says a file has not yet answered: a later
// row may still show the decimal mark or settle the day/month order.
constexpr bool PriceFile::Unsettled::*kFormQuestions[] = {&PriceFile::Unsettled::decimalMark,
                                                          &PriceFile::Unsettled::dayMonthOrder};

bool FormOpen(const PriceFile& file) {
    return std::any_of(std::begin(kFormQuestions), std::end(kFormQuestions),
                       [&](auto question) { return file.unsettled.*question; });
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Whether bar i of a and bar j of b were read alike (prices bit for bit, and times).
bool SameBar(const PriceFile& a, std::size_t i, const PriceFile& b, std::size_t j) {
    auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    if (bits(a.high[i]) != bits(b.high[j]) || bits(a.low[i]) != bits(b.low[j]) || bits(a.close[i]) != bits(b.close[j])) {
        return false;
    }
    if (a.dates.understood() != b.dates.understood()) return false;
    return !a.dates.understood() || a.dates.times[i] == b.dates.times[j];
}

// Whether the dates are kept as the file wrote them, rather than printed from
// their times (dates not understood, or written in more than one way): new
// dates can then not be added one by one.
bool KeepsText(const prices::Dates& dates) {
    prices::Dates probe = dates;
    probe.times.clear();
    return probe.size() != 0;
}

std::optional<std::int64_t> TimeAt(const PriceFile& file, std::size_t bar) {
    if (!file.dates.understood()) return std::nullopt;
    return file.dates.times[bar];
}

}  // namespace

LiveFile::LiveFile(std::string path, const LiveOptions& options) : path_(std::move(path)), options_(options) {
    options_.read.keepOpen = options_.openAndVolume;
    options_.read.keepVolume = options_.openAndVolume;
    // Standard input has no rows "already there": every row arrives.
    writeExisting_ = options_.fromBar.has_value() || options_.fromTime.has_value() || options_.fromLast.has_value() ||
                     path_ == "-";
}

void LiveFile::Reset() {
    started_ = false;
    writeExisting_ = true;
    bars_ = TimeframeBars{};
    fine_ = PriceFile{};
    history_.reset();
    closed_.reset();
    before_ = {};
    header_.clear();
    rows_ = 0;
}

Outcome LiveFile::Take(const Change& change, std::size_t firstLine, const std::function<std::string()>& wholeText,
                       std::vector<qorb::Event>& events) {
    if (auto outcome = ReadNew(change, firstLine, events)) return *outcome;
    return ReadWhole(wholeText(), events);
}

std::optional<Outcome> LiveFile::ReadNew(const Change& change, std::size_t firstLine, std::vector<qorb::Event>& events) {
    if (!started_ || formOpen_ || !rowByRow_) return std::nullopt;
    const bool revise = change.revised;
    // A revised line that was blank, or a revision with too few rows to stand beside: read whole.
    if (revise && (lastBlank_ || rows_ < 2)) return std::nullopt;
    // The rows read beside the new ones, in the file's order: the first, those
    // that showed the form, the one before the new rows.
    const KnownRow& previous = revise ? beforeLast_ : lastRow_;
    std::vector<const KnownRow*> known = {&firstRow_};
    for (const KnownRow& row : formRows_) {
        if (row.line > known.back()->line && row.line < previous.line) known.push_back(&row);
    }
    if (previous.line > known.back()->line) known.push_back(&previous);

    std::string text = header_;
    for (const KnownRow* row : known) (text += row->text) += '\n';
    std::size_t rows = 0;
    for (const std::string& line : change.lines) {
        (text += line) += '\n';
        rows += Blank(line) ? 0 : 1;
    }
    PriceFile file;
    try {
        file = ParsePriceText(text, path_, options_.read);
    } catch (const PriceFileError& error) {
        // The reader counts the lines of the text it was given: its numbers
        // are turned into the file's. A known row refused beside the new ones
        // needs the whole file.
        const std::size_t first = headerLines_ + known.size() + 1;  // the first new line, as the reader counts
        const auto fileLine = [&](std::size_t line) {
            if (line <= headerLines_) return line;
            if (line < first) return known[line - headerLines_ - 1]->line;
            return firstLine + (line - first);
        };
        const std::string prefix = path_ + ":";
        std::string_view what = error.what();
        std::size_t line = 0;
        if (!what.starts_with(prefix)) return std::nullopt;
        what.remove_prefix(prefix.size());
        const auto [end, code] = std::from_chars(what.data(), what.data() + what.size(), line);
        if (code != std::errc() || line < first) return std::nullopt;
        std::string message = fmt::format("{}{}", prefix, fileLine(line));
        what.remove_prefix(static_cast<std::size_t>(end - what.data()));
        // "line N" in the words that follow.
        for (std::size_t at = what.find("line "); at != std::string_view::npos; at = what.find("line ")) {
            std::size_t other = 0;
            const char* digits = what.data() + at + 5;
            const auto [after, otherCode] = std::from_chars(digits, what.data() + what.size(), other);
            message.append(what.substr(0, at + 5));
            if (otherCode == std::errc()) message += std::to_string(fileLine(other));
            what.remove_prefix(static_cast<std::size_t>(after - what.data()));
        }
        message.append(what);
        return Outcome{Outcome::Kind::kRefused, message};
    }
    // The new rows must read as they would in the whole file: as many bars
    // as rows, the known rows read as before, no open question of form, and
    // dates that print as the file's do.
    const PriceFile& fine = Fine();
    const std::size_t n = fine.size();
    if (file.size() != known.size() + rows || FormOpen(file)) return std::nullopt;
    for (std::size_t k = 0; k < known.size(); ++k) {
        if (!SameBar(file, k, fine, known[k]->bar)) return std::nullopt;
    }
    if (fine.dates.understood()) {
        prices::Dates& dates = FineFile().dates;
        char mine[prices::kMaxDateText], theirs[prices::kMaxDateText];
        std::vector<prices::Timestamp> saved;
        const std::size_t keep = revise ? n - 1 : n;
        saved.assign(dates.times.begin() + static_cast<std::ptrdiff_t>(keep), dates.times.end());
        dates.times.resize(keep);
        bool alike = true;
        for (std::size_t k = known.size(); k < file.size() && alike; ++k) {
            dates.times.push_back(file.dates.times[k]);
            alike = dates.Text(dates.times.size() - 1, mine) == file.dates.Text(k, theirs);
        }
        dates.times.resize(keep);
        dates.times.insert(dates.times.end(), saved.begin(), saved.end());
        if (!alike) return std::nullopt;
    }
    Apply(file, known.size(), revise, events);
    // The rows to stand beside the next ones.
    std::size_t line = firstLine;
    for (const std::string& text : change.lines) {
        const std::size_t at = line++;
        lastBlank_ = Blank(text);
        if (lastBlank_) continue;
        if (revise && &text == &change.lines.front()) {
            lastRow_.text = text;
            continue;
        }
        beforeLast_ = std::move(lastRow_);
        lastRow_ = KnownRow{text, at, rows_++};
    }
    return Outcome{};
}

Outcome LiveFile::ReadWhole(const std::string& text, std::vector<qorb::Event>& events) {
    PriceFile file;
    try {
        file = ParsePriceText(text, path_, options_.read);
    } catch (const PriceFileError& error) {
        if (error.problem() == prices::PriceFileProblem::Empty || error.problem() == prices::PriceFileProblem::NoRows) {
            return Outcome{Outcome::Kind::kWaiting};
        }
        return Outcome{Outcome::Kind::kRefused, error.what()};
    }
    for (const std::string& note : file.notes) {
        if (note.find("newest first") != std::string::npos) {
            throw std::runtime_error(path_ + ": its rows run newest first; a followed file must grow at its end, "
                                             "oldest row first");
        }
    }
    if (!started_) {
        Start(std::move(file), text, events);
        return Outcome{};
    }
    const PriceFile& fine = Fine();
    const std::size_t n = fine.size();
    std::size_t same = 0;
    while (same < n && same < file.size() && SameBar(fine, same, file, same)) ++same;
    if (file.size() < n || same + 1 < n) {
        std::string how;
        for (const std::string& note : file.notes) how += "; " + note;
        return Outcome{Outcome::Kind::kReread,
                       fmt::format("{}: the rows read so far come out otherwise when the file is read with its new "
                                   "rows (bar {} first){}",
                                   path_, same, how)};
    }
    const bool revise = same < n;
    FineFile().dates = file.dates;  // before the bars: the times and their printing as the whole file has them
    Apply(file, revise ? n - 1 : n, revise, events);
    FineFile().dates = std::move(file.dates);
    formOpen_ = FormOpen(file);
    Remember(text);
    rowByRow_ = !KeepsText(Fine().dates);
    for (std::string& note : file.notes) notes_.push_back(std::move(note));
    return Outcome{};
}

void LiveFile::Start(PriceFile file, const std::string& text, std::vector<qorb::Event>& events) {
    formOpen_ = FormOpen(file);
    rowByRow_ = !KeepsText(file.dates);
    notes_ = file.notes;
    if (options_.timeframe) {
        fine_ = std::move(file);
        bars_ = AtTimeframe(fine_, *options_.timeframe, options_.resample);
    } else {
        bars_ = AtTimeframe(std::move(file), std::nullopt, options_.resample);
    }
    const PriceFile& bars = bars_.prices;
    if (options_.fromTime && !options_.fromBar && !bars.dates.understood()) {
        throw std::runtime_error("--from: " + path_ + " has no dates the reader understands; use --from-bar");
    }
    if (options_.fromLast) {
        from_ = bars.size() - std::min(bars.size(), *options_.fromLast);
    } else if (options_.fromBar) {
        from_ = *options_.fromBar;
    } else if (options_.fromTime) {
        from_ = 0;
        MoveFrom();
    } else {
        from_ = writeExisting_ ? 0 : bars.size();
    }
    history_ = std::make_unique<qorb::History>(options_.analysis, options_.points);
    const std::span<const std::int64_t> times =
        bars.dates.times.size() == bars.size() ? std::span<const std::int64_t>(bars.dates.times) : std::span<const std::int64_t>();
    // With --timeframe the newest coarse bar may still be forming: the
    // history of closed bars takes every bar before it, and its events at
    // the start are history_'s own (no bar of theirs was revised).
    const std::size_t forming = options_.timeframe ? bars.size() - 1 : bars.size();
    if (options_.timeframe) closed_ = std::make_unique<qorb::History>(options_.analysis, options_.points);
    // In chunks, so that the events of the rows not written are never all held at once.
    // With fromLast a chunk ends where the events begin, to keep the records standing there.
    constexpr std::size_t kChunk = 1 << 12;
    before_ = {};
    for (std::size_t at = 0, count = 0; at < bars.size(); at += count) {
        if (options_.stop != nullptr && *options_.stop != 0) break;
        count = std::min(kChunk, bars.size() - at);
        if (options_.fromLast && at < from_) count = std::min(count, from_ - at);
        const auto part = [&](const std::vector<float>& v, std::size_t n) {
            return std::span<const float>(v).subspan(at, n);
        };
        const auto partTimes = [&](std::size_t n) { return times.empty() ? times : times.subspan(at, n); };
        if (closed_ && at < forming) {
            const std::size_t n = std::min(count, forming - at);
            closed_->Append(part(bars.high, n), part(bars.low, n), part(bars.close, n), partTimes(n), forming);
        }
        const std::span<const qorb::Event> fresh = history_->Append(
            part(bars.high, count), part(bars.low, count), part(bars.close, count), partTimes(count), from_);
        const auto first = std::find_if(fresh.begin(), fresh.end(), [&](const qorb::Event& e) { return e.atBar >= forming; });
        Events({fresh.begin(), first}, false, events);
        Events({first, fresh.end()}, true, events);
        if (options_.fromLast && from_ > 0 && at + count == from_) {
            const qorb::Analysis analysis = history_->GetStream().Read();
            const std::span<const qorb::Point> points = history_->Points();
            before_ = {analysis.strokes, analysis.segments, analysis.zones, analysis.majorSegments, analysis.majorZones,
                       {points.begin(), points.end()}};
        }
    }
    // The coarse bar forming from the rows already there takes the new rows
    // too: its revisions and its events when it closes are written.
    if (options_.timeframe && !writeExisting_ && !options_.fromBar && !options_.fromTime) from_ = forming;
    Remember(text);
    started_ = true;
}

void LiveFile::Remember(const std::string& text) {
    std::vector<std::string> lines;
    CompleteLines(text, lines);
    std::size_t header = 0;
    for (; header < lines.size(); ++header) {
        std::string_view line = lines[header];
        if (header == 0 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
        if (!line.empty() && line.front() != '#') break;
    }
    header_.clear();
    for (std::size_t i = 0; i <= header && i < lines.size(); ++i) (header_ += lines[i]) += '\n';
    headerLines_ = header + 1;
    rows_ = 0;
    firstRow_ = beforeLast_ = lastRow_ = KnownRow{};
    lastBlank_ = false;
    std::vector<std::size_t> rows;  // the lines of the rows of prices
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        lastBlank_ = Blank(lines[i]);
        if (lastBlank_) continue;
        rows.push_back(i);
        if (rows_ == 0) firstRow_ = KnownRow{lines[i], i + 1, 0};
        beforeLast_ = std::move(lastRow_);
        lastRow_ = KnownRow{lines[i], i + 1, rows_++};
    }
    FindFormRows(lines, rows);
}

void LiveFile::FindFormRows(const std::vector<std::string>& lines, const std::vector<std::size_t>& rows) {
    // For each question of form the file has answered, the first row that
    // answered it: the rows before it leave the question open (the reader
    // says so), the rows up to it do not. Found by doubling, then halving,
    // the rows read: a few readings of the rows up to it, once per reading
    // of the whole file.
    formRows_.clear();
    if (formOpen_ || rows.empty()) return;
    for (const auto question : kFormQuestions) {
        const auto open = [&](std::size_t count) {
            std::string text = header_;
            for (std::size_t k = 0; k < count; ++k) (text += lines[rows[k]]) += '\n';
            try {
                const PriceFile file = ParsePriceText(text, path_, options_.read);
                return file.unsettled.*question;
            } catch (const PriceFileError&) {
                return true;  // no answer to be had from these rows alone
            }
        };
        if (!open(1)) continue;  // the first row answers it, and is always read beside the new ones
        std::size_t low = 1, high = 2;  // open with `low` rows; closed with `high`, once found
        while (high < rows.size() && open(high)) low = high, high *= 2;
        high = std::min(high, rows.size());
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (open(middle) ? low : high) = middle;
        }
        formRows_.push_back(KnownRow{lines[rows[high - 1]], rows[high - 1] + 1, high - 1});
    }
    std::sort(formRows_.begin(), formRows_.end(), [](const KnownRow& a, const KnownRow& b) { return a.line < b.line; });
}

void LiveFile::Apply(const PriceFile& file, std::size_t start, bool revise, std::vector<qorb::Event>& events) {
    PriceFile& fine = FineFile();
    const bool timed = file.dates.understood();
    std::size_t first = fine.size();  // the first bar of the file's own that changed
    // The time of bar `at`: the dates may already hold it (a whole reading's).
    const auto setTime = [&](std::size_t at, std::size_t k) {
        if (!timed) return;
        std::vector<prices::Timestamp>& times = fine.dates.times;
        if (times.size() <= at) times.resize(at + 1);
        times[at] = file.dates.times[k];
    };
    // Opens and volumes go along while both the known bars and the new rows have them.
    const bool opens = !file.open.empty() && fine.open.size() == fine.high.size() && (fine.open.size() > 0 || fine.high.empty());
    const bool volumes =
        !file.volume.empty() && fine.volume.size() == fine.high.size() && (fine.volume.size() > 0 || fine.high.empty());
    if (revise) {
        first = fine.size() - 1;
        fine.high[first] = file.high[start];
        fine.low[first] = file.low[start];
        fine.close[first] = file.close[start];
        if (opens) fine.open[first] = file.open[start];
        if (volumes) fine.volume[first] = file.volume[start];
        setTime(first, start);
    }
    for (std::size_t k = start + (revise ? 1 : 0); k < file.size(); ++k) {
        fine.high.push_back(file.high[k]);
        fine.low.push_back(file.low[k]);
        fine.close.push_back(file.close[k]);
        if (opens) fine.open.push_back(file.open[k]);
        if (volumes) fine.volume.push_back(file.volume[k]);
        setTime(fine.size() - 1, k);
    }
    if (!opens) fine.open.clear();
    if (!volumes) fine.volume.clear();
    if (options_.timeframe) {
        Resampled(events);
        return;
    }
    MoveFrom();
    if (revise) Events(history_->ReviseLast(fine.high[first], fine.low[first], fine.close[first], TimeAt(fine, first)), false, events);
    for (std::size_t k = first + (revise ? 1 : 0); k < fine.size(); ++k) {
        Events(history_->Append(fine.high[k], fine.low[k], fine.close[k], TimeAt(fine, k)), false, events);
    }
}

void LiveFile::Resampled(std::vector<qorb::Event>& events) {
    // The coarse bars from the last one on: the fine bars before it are in
    // closed buckets and cannot change.
    PriceFile& coarse = bars_.prices;
    const std::size_t last = coarse.size() - 1;
    const std::size_t window = bars_.firstBar[last];
    const auto tail = [&](const auto& v) { return std::span(v).subspan(window); };
    // The coarse bars' opens and volumes, while they have them.
    const bool opens = !fine_.open.empty() && coarse.open.size() == coarse.high.size();
    const bool volumes = !fine_.volume.empty() && coarse.volume.size() == coarse.high.size();
    const prices::ResampledBars fresh =
        prices::Resample(tail(fine_.dates.times), opens ? tail(fine_.open) : std::span<const float>(), tail(fine_.high),
                         tail(fine_.low), tail(fine_.close), volumes ? tail(fine_.volume) : std::span<const double>(),
                         *options_.timeframe, options_.resample);
    if (!opens) coarse.open.clear();
    if (!volumes) coarse.volume.clear();
    if (fresh.times.front() != coarse.dates.times[last]) {
        throw std::runtime_error(path_ + ": a revised row moved into an earlier bar of the timeframe");
    }
    const auto differs = [&](std::size_t k) {
        return std::bit_cast<std::uint32_t>(fresh.high[k]) != std::bit_cast<std::uint32_t>(coarse.high[last]) ||
               std::bit_cast<std::uint32_t>(fresh.low[k]) != std::bit_cast<std::uint32_t>(coarse.low[last]) ||
               std::bit_cast<std::uint32_t>(fresh.close[k]) != std::bit_cast<std::uint32_t>(coarse.close[last]);
    };
    MoveFrom();
    if (opens) coarse.open[last] = fresh.open[0];
    if (volumes) coarse.volume[last] = fresh.volume[0];
    if (differs(0)) {
        coarse.high[last] = fresh.high[0];
        coarse.low[last] = fresh.low[0];
        coarse.close[last] = fresh.close[0];
        Events(history_->ReviseLast(fresh.high[0], fresh.low[0], fresh.close[0], fresh.times[0]), true, events);
    }
    for (std::size_t k = 1; k < fresh.size(); ++k) {
        // A row of a later bucket: the bar before it is closed.
        if (k == 1) Closed(last, events);
        coarse.high.push_back(fresh.high[k]);
        coarse.low.push_back(fresh.low[k]);
        coarse.close.push_back(fresh.close[k]);
        if (opens) coarse.open.push_back(fresh.open[k]);
        if (volumes) coarse.volume.push_back(fresh.volume[k]);
        coarse.dates.times.push_back(fresh.times[k]);
        bars_.firstBar.push_back(window + fresh.firstBar[k]);
        MoveFrom();
        // The last bucket is still open: its bar is revised until a row of the next one arrives.
        // A bar that closed within this reading comes whole, from the history of closed bars.
        const std::span<const qorb::Event> forming =
            history_->Append(fresh.high[k], fresh.low[k], fresh.close[k], fresh.times[k]);
        if (k + 1 == fresh.size()) {
            Events(forming, true, events);
        } else {
            Closed(coarse.size() - 1, events);
        }
    }
}

void LiveFile::Closed(std::size_t bar, std::vector<qorb::Event>& events) {
    const PriceFile& coarse = bars_.prices;
    Events(closed_->Append(coarse.high[bar], coarse.low[bar], coarse.close[bar], coarse.dates.times[bar]), false, events);
}

void LiveFile::MoveFrom() {
    if (!options_.fromTime || options_.fromBar) return;
    const std::vector<prices::Timestamp>& times = bars_.prices.dates.times;
    while (from_ < times.size() && times[from_] < *options_.fromTime) ++from_;
}

void LiveFile::Events(std::span<const qorb::Event> fresh, bool forming, std::vector<qorb::Event>& events) {
    for (const qorb::Event& event : fresh) {
        if (event.atBar < from_) continue;
        events.push_back(event);
        if (forming) events.back().revision = true;
    }
}

}  // namespace qorb::tool::watch
