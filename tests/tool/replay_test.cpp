// `qorb replay` through the built binary: the event log applied from its first
// row rebuilds what `qorb structure` lists for the file cut after a bar; the
// rows from a bar or a date; the JSON form; known_at of resampled bars; bad
// input refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = QORB_SAMPLE_CSV;
const std::string kMinutes = QORB_MINUTE_CSV;
const std::string kData = QORB_TEST_DATA;

using Result = qorb::testing::ToolResult;
using qorb::testing::Slurp;

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A CSV table (no quoted commas): its rows as column name -> cell.
using Row = std::map<std::string, std::string>;
std::vector<Row> Table(const std::string& csv) {
    const std::vector<std::string> lines = LinesOf(csv);
    std::vector<Row> rows;
    if (lines.empty()) return rows;
    const std::vector<std::string> header = Split(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i]);
        EXPECT_EQ(cells.size(), header.size()) << lines[i];
        Row row;
        for (std::size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
        rows.push_back(std::move(row));
    }
    return rows;
}

// The fields `qorb structure` writes for a record, after its level.
const std::vector<std::string> kRecordFields = {
    "status", "direction", "start_bar", "end_bar", "start", "end", "start_price", "end_price", "band_top",
    "band_bottom", "band_mid", "range_high", "range_low", "leg_count", "kind", "group", "number", "move"};

std::string RecordText(const std::string& level, const Row& row) {
    std::string text = level;
    for (const std::string& field : kRecordFields) text += "," + row.at(field);
    return text;
}

// The records of the structure: the events applied one after another, each
// record held under its identity (moves: start bar and direction, and the end
// bar for the record of a withdrawn end; zones: kind and start bar).
class Rebuilt {
public:
    void Apply(const Row& e) {
        const std::string& record = e.at("record");
        if (record == "point") return;
        const std::string& event = e.at("event");
        const bool zone = record == "zone" || record == "major_zone";
        const std::string live = record + "/" + e.at("start_bar") + "/" + (zone ? e.at("kind") : e.at("direction"));
        const bool withdrawnEnd = !zone && e.at("status") == "withdrawn";
        const std::string key = withdrawnEnd ? live + "/" + e.at("end_bar") : live;
        if (event == "dropped" || (event == "withdrawn" && !withdrawnEnd)) {
            ASSERT_EQ(records_.erase(key), 1U) << "no record to take away: " << key;
            return;
        }
        if (event == "withdrawn") {
            const auto it = records_.find(live);
            if (it != records_.end() && it->second.at("end_bar") == e.at("end_bar")) records_.erase(it);
        } else if (event == "set") {
            EXPECT_EQ(records_.count(key), 0U) << "set twice: " << key;
        } else {
            EXPECT_EQ(records_.count(key), 1U) << event << " of no record: " << key;
        }
        records_[key] = e;
    }
    [[nodiscard]] std::multiset<std::string> Records() const {
        std::multiset<std::string> texts;
        for (const auto& [key, row] : records_) texts.insert(RecordText(row.at("record"), row));
        return texts;
    }

private:
    std::map<std::string, Row> records_;
};

class Replay : public qorb::testing::ToolTest {
protected:
    Replay() : ToolTest("qorb-replay") {}

    // The sample cut after bar `last` (0-based), as a file of its own.
    std::string Prefix(std::size_t last) const {
        const std::vector<std::string> lines = LinesOf(Slurp(kSample));
        const std::string path = Path("prefix-" + std::to_string(last) + ".csv");
        std::ofstream out(path);
        for (std::size_t i = 0; i <= last + 1 && i < lines.size(); ++i) out << lines[i] << '\n';
        return path;
    }
};

TEST_F(Replay, TheLogAppliedFromTheStartRebuildsTheStructureOfEveryPrefix) {
    for (const std::string options : {"", " --stroke-rule 4 --separation 2", " --zone-mode 1"}) {
        const Result log = Run("replay " + kSample + options);
        ASSERT_EQ(log.status, 0) << log.err;
        EXPECT_EQ(log.err, "");
        const std::vector<Row> events = Table(log.out);
        ASSERT_GT(events.size(), 300U);
        EXPECT_EQ(LinesOf(log.out)[0].rfind("at_bar,at_date,record,level,event,revision,status,direction,start_bar,", 0), 0U);
        std::set<std::string> kinds;
        for (const Row& e : events) kinds.insert(e.at("record") + " " + e.at("event"));
        for (const char* kind : {"stroke set", "stroke moved", "stroke withdrawn", "segment set", "segment moved",
                                 "zone set", "zone extended", "point shown", "point gone"}) {
            EXPECT_TRUE(kinds.count(kind)) << kind << options;
        }

        Rebuilt rebuilt;
        std::size_t next = 0;
        for (const std::size_t last : {20UL, 61UL, 137UL, 250UL, 333UL, 420UL, 505UL}) {
            while (next < events.size() && std::stoul(events[next].at("at_bar")) <= last) rebuilt.Apply(events[next++]);
            const Result structure = Run("structure " + Prefix(last) + options);
            ASSERT_EQ(structure.status, 0) << structure.err;
            std::multiset<std::string> expected;
            for (const Row& row : Table(structure.out)) expected.insert(RecordText(row.at("level"), row));
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(rebuilt.Records(), expected) << "after bar " << last << options;
        }
        EXPECT_EQ(next, events.size());
    }
}

TEST_F(Replay, FromABarOrADateWritesTheRowsFromThere) {
    const Result all = Run("replay " + kSample);
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> lines = LinesOf(all.out);
    // The rows at or after bar `from`, under the header.
    auto from = [&](std::size_t bar) {
        std::string text = lines[0] + "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (std::stoul(lines[i].substr(0, lines[i].find(','))) >= bar) text += lines[i] + "\n";
        }
        return text;
    };
    const Result fromBar = Run("replay --from-bar 299 " + kSample);
    ASSERT_EQ(fromBar.status, 0) << fromBar.err;
    EXPECT_EQ(fromBar.out, from(299));
    EXPECT_EQ(LinesOf(fromBar.out)[1].rfind("299,2016-04-25,", 0), 0U) << LinesOf(fromBar.out)[1];
    // 2016-04-23 is a Saturday: the rows start at the Monday after, bar 299.
    EXPECT_EQ(Run("replay --from 2016-04-23 " + kSample).out, from(299));
    EXPECT_EQ(Run("replay --from 2016-04-25 " + kSample).out, from(299));
    EXPECT_EQ(Run("replay --from 2010-01-01 " + kSample).out, all.out);
    // Past the end: the header alone.
    EXPECT_EQ(Run("replay --from-bar 506 " + kSample).out, lines[0] + "\n");
    EXPECT_EQ(Run("replay --from 2030-01-01 " + kSample).out, lines[0] + "\n");
}

TEST_F(Replay, JsonHasOneObjectPerEvent) {
    const Result csv = Run("replay --level stroke --from-bar 400 " + kSample);
    const Result json = Run("replay --level stroke --from-bar 400 --format json " + kSample);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> rows = LinesOf(json.out);
    ASSERT_EQ(rows.size(), LinesOf(csv.out).size() + 1);  // [ rows ] against header rows
    EXPECT_EQ(rows[1].rfind("  {\"at_bar\": 400, \"at_date\": \"2016-09-16\", \"record\": ", 0), 0U) << rows[1];
    EXPECT_EQ(json.out.find("\"level\": \"segment\""), std::string::npos);  // --level stroke: no segment point
    EXPECT_NE(json.out.find("\"record\": \"point\", \"level\": \"stroke\""), std::string::npos);
}

// "2024-01-02 09:30" as the tool shows it: "2024-01-02T09:30:00".
std::string Iso(std::string written) {
    written[10] = 'T';
    return written + ":00";
}

TEST_F(Replay, ResampledBarsSayWhenTheyWereKnown) {
    const Result log = Run("replay --timeframe 30min " + kMinutes);
    ASSERT_EQ(log.status, 0) << log.err;
    const std::vector<Row> events = Table(log.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(LinesOf(log.out)[0].rfind("at_bar,at_date,known_at,record,", 0), 0U);
    // The dates of the coarse bars, and of the file's own bars.
    const Result coarse = Run("analyze --timeframe 30min " + kMinutes);
    ASSERT_EQ(coarse.status, 0) << coarse.err;
    std::vector<std::string> starts;
    for (const Row& row : Table(coarse.out)) starts.push_back(row.at("date"));
    std::vector<std::string> fine;
    // The file writes "2024-01-02 09:30"; the tool shows every time as ISO 8601.
    for (const Row& row : Table(Slurp(kMinutes))) fine.push_back(Iso(row.at("time")));
    // known_at: the last bar of the file before the next coarse bar starts.
    auto knownAt = [&](std::size_t bar) {
        if (bar + 1 >= starts.size()) return fine.back();
        return *(std::lower_bound(fine.begin(), fine.end(), starts[bar + 1]) - 1);
    };
    std::size_t checked = 0;
    for (const Row& e : events) {
        const std::size_t bar = std::stoul(e.at("at_bar"));
        ASSERT_EQ(e.at("at_date"), starts.at(bar));
        ASSERT_EQ(e.at("known_at"), knownAt(bar)) << "bar " << bar;
        ASSERT_GT(e.at("known_at"), e.at("at_date"));
        ++checked;
    }
    EXPECT_GT(checked, 100U);
    // The file's own bars carry no known_at.
    EXPECT_EQ(Run("replay " + kMinutes).out.find("known_at"), std::string::npos);
}

TEST_F(Replay, BadInputIsRefusedWithNothingWritten) {
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {kData + "/high_below_low.csv", 1, "high_below_low.csv:4: column 3 'high': high 127.03 is below low 128.33"},
        {"--from-bar -1 " + kSample, 2, "--from-bar"},
        {"--from-bar x " + kSample, 2, "--from-bar"},
        {"--from 2016-13-45 " + kSample, 2, "--from: '2016-13-45' is not a date"},
        {"--from 2016-01-04 --from-bar 3 " + kSample, 2, "excludes"},
        {"--level none " + kSample, 2, "--level"},
        {Path("absent.csv"), 1, "absent.csv"},
    };
    for (const Case& c : cases) {
        const Result result = Run("replay " + c.arguments + " -o " + Path("log.csv"));
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n" << result.err;
        EXPECT_FALSE(fs::exists(Path("log.csv"))) << c.arguments;
    }
}

}  // namespace

namespace {

// The fields of a point as first shown, as both listings write them.
const std::vector<std::string> kPointFields = {
    "level", "kind", "side", "bar", "date", "price", "zone_top", "zone_bottom", "zone_start", "zone_end",
    "first_leg_start", "first_leg_end", "first_strength", "second_leg_start", "second_leg_end", "second_strength"};

std::string PointText(const Row& row) {
    std::string text;
    for (const std::string& field : kPointFields) text += row.at(field) + ",";
    return text;
}

// A points listing without its note lines.
std::vector<Row> PointRows(const std::string& out) {
    std::string table;
    for (const std::string& line : LinesOf(out)) {
        if (!line.starts_with("#")) table += line + "\n";
    }
    return Table(table);
}

TEST_F(Replay, SightingsAgreeWithTheHindsightListingOfEveryPrefix) {
    const std::vector<std::string> lines = LinesOf(Slurp(kSample));
    const std::size_t bars = lines.size() - 1;
    // What `points --hindsight` lists on every prefix, turned into sightings:
    // a point of one identity (level, kind, bar) is shown at the first prefix
    // that lists it and gone at the first that no longer does.
    struct Expected {
        std::string fields;
        std::size_t shown;
        std::optional<std::size_t> gone;
        std::string status;
    };
    std::vector<Expected> expected;
    std::map<std::string, std::size_t> open;  // identity -> index in expected
    for (std::size_t last = 0; last < bars; ++last) {
        const Result hindsight = Run("points --hindsight --level both " + Prefix(last));
        ASSERT_EQ(hindsight.status, 0) << hindsight.err;
        ASSERT_EQ(LinesOf(hindsight.out)[0].rfind("# Hindsight:", 0), 0U);
        std::map<std::string, const Row*> now;
        const std::vector<Row> rows = PointRows(hindsight.out);
        for (const Row& row : rows) now[row.at("level") + "/" + row.at("kind") + "/" + row.at("bar")] = &row;
        for (auto it = open.begin(); it != open.end();) {
            if (now.count(it->first)) {
                expected[it->second].status = now[it->first]->at("status");
                ++it;
            } else {
                expected[it->second].gone = last;
                expected[it->second].status = "gone";
                it = open.erase(it);
            }
        }
        for (const auto& [identity, row] : now) {
            if (open.count(identity)) continue;
            open[identity] = expected.size();
            expected.push_back({PointText(*row), last, std::nullopt, row->at("status")});
        }
    }
    ASSERT_GT(expected.size(), 10U);

    const Result listing = Run("points --level both --forward 5 " + kSample);
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::vector<Row> sightings = PointRows(listing.out);
    std::multiset<std::string> want, got;
    for (const Expected& e : expected) {
        want.insert(e.fields + std::to_string(e.shown) + "," + (e.gone ? std::to_string(*e.gone) : "") + "," + e.status);
    }
    for (const Row& s : sightings) got.insert(PointText(s) + s.at("shown_bar") + "," + s.at("gone_bar") + "," + s.at("status"));
    EXPECT_EQ(got, want);

    // What followed is measured from the close of the shown bar.
    std::vector<float> close;
    for (std::size_t i = 1; i < lines.size(); ++i) close.push_back(std::stof(Split(lines[i])[4]));
    std::size_t measured = 0;
    for (const Row& s : sightings) {
        const std::size_t shown = std::stoul(s.at("shown_bar"));
        EXPECT_EQ(s.at("shown_date"), Split(lines[shown + 1])[0]);
        if (shown + 5 >= close.size()) {
            EXPECT_EQ(s.at("change_5"), "");
            continue;
        }
        const double c0 = close[shown];
        const double c = close[shown + 5];
        const double change = s.at("side") == "buy" ? (c - c0) / c0 : (c0 - c) / c0;
        EXPECT_EQ(std::stof(s.at("change_5")), static_cast<float>(change)) << PointText(s);
        ++measured;
    }
    EXPECT_GT(measured, 10U);
}

TEST_F(Replay, TheSummaryCountsSightingsAndEveryBarAsABaseline) {
    const Result summary = Run("points --level both --summary --forward 5,20 " + kSample);
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::vector<Row> rows = PointRows(summary.out);
    const Result listing = Run("points --level both --forward 5,20 " + kSample);
    const std::vector<Row> sightings = PointRows(listing.out);
    std::map<std::string, std::pair<std::size_t, std::size_t>> counted;  // level/kind -> sightings, gone
    for (const Row& s : sightings) {
        auto& [all, gone] = counted[s.at("level") + "/" + s.at("kind")];
        ++all;
        gone += s.at("status") == "gone" ? 1 : 0;
    }
    std::size_t baseline = 0;
    for (const Row& r : rows) {
        if (r.at("level") == "baseline") {
            ++baseline;
            EXPECT_EQ(r.at("kind"), "");
            // Every bar with `forward_bars` bars after it.
            EXPECT_EQ(std::stoul(r.at("count")), 506 - std::stoul(r.at("forward_bars")));
            EXPECT_EQ(r.at("sightings"), "");
            continue;
        }
        const auto& [all, gone] = counted.at(r.at("level") + "/" + r.at("kind"));
        EXPECT_EQ(std::stoul(r.at("sightings")), all);
        EXPECT_EQ(std::stof(r.at("share_gone")), static_cast<float>(static_cast<double>(gone) / static_cast<double>(all)));
        EXPECT_LE(std::stoul(r.at("count")), all);
    }
    EXPECT_EQ(baseline, 4U);  // buy and sell, 5 and 20 bars
    // A rise for buy is a fall for sell: the baseline's mean changes are opposite.
    EXPECT_EQ(rows[rows.size() - 4].at("mean_change"), rows[rows.size() - 2].at("mean_change").substr(1));
}

}  // namespace
