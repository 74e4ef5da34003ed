// One followed price file as bars and their events: the lines a source finds
// are read in the file's form as decided on the rows read so far, become bars
// (or a revision of the last bar), and go to the history, which says what each
// changed. New rows are read with the header and a few rows already known
// beside them (the first row and the rows that showed the file's decimal mark
// and day/month order, for the form; the last row, for the time order), so
// reading a row costs the same at any length of the file; the whole file is
// read again only while its form is still open (no row has yet shown its
// decimal mark or its day/month order) or when a row does not read alone as
// it would in the whole file.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorb/history.h"
#include "tools/qorb/timeframes.h"
#include "tools/qorb/watch/source.h"

namespace qorb::tool::watch {

struct LiveOptions {
    qorb::Options analysis;
    prices::ReadOptions read;
    std::optional<Timeframe> timeframe;
    ResampleOptions resample;
    qorb::PointOptions points;
    std::optional<std::size_t> fromBar;   // --from-bar
    std::optional<prices::Timestamp> fromTime;  // --from, as a time
    // The events of the last N bars of the first reading (none: as the
    // options above say); the records standing before them are kept (Before).
    std::optional<std::size_t> fromLast;
    // The opens and volumes read and kept beside the bars (a served page draws them).
    bool openAndVolume = false;
    // Set by a signal to end the run: the first reading of a long file stops there.
    const volatile std::sig_atomic_t* stop = nullptr;
};

// What became of the lines of a change.
struct Outcome {
    enum class Kind : std::uint8_t {
        kTaken,    // read; the events are in `events`
        kWaiting,  // not yet a price file (no header or no row yet): look again when it changes
        kRefused,  // a row the reader refuses: `message` says which and why
        kReread,   // the rows read decide the file's form otherwise: `message` says how; read it again
    };
    Kind kind = Kind::kTaken;
    std::string message;
};

class LiveFile {
public:
    // `path` as the user gave it. The events of the rows there at the first
    // reading are written with --from or --from-bar (from there), for
    // standard input and after a Reset; otherwise only those of later rows.
    LiveFile(std::string path, const LiveOptions& options);

    // Takes the lines of `change`; `firstLine` is the file's 1-based number of
    // its first line; `wholeText` gives every complete line of the file with
    // the change's (for a reading of the whole file). The events of the bars
    // to be written are appended to `events`.
    Outcome Take(const Change& change, std::size_t firstLine, const std::function<std::string()>& wholeText,
                 std::vector<qorb::Event>& events);

    // Forgets every bar: the file is read again from its start, and the
    // events of every row are written (from --from or --from-bar when given).
    void Reset();

    // The bars analysed (coarse bars with --timeframe) and the file's own.
    [[nodiscard]] const TimeframeBars& Bars() const { return bars_; }
    [[nodiscard]] const PriceFile& Fine() const { return options_.timeframe ? fine_ : bars_.prices; }
    [[nodiscard]] std::size_t FirstWritten() const { return from_; }
    // With fromLast: the records as they stood after the bar before the first
    // one written (empty when that is the first bar).
    [[nodiscard]] const qorb::Records& Before() const { return before_; }
    [[nodiscard]] bool Started() const { return started_; }
    // The history of the bars analysed (the forming coarse bar included); none before the first reading.
    [[nodiscard]] const qorb::History* GetHistory() const { return history_.get(); }
    // Notes of the readings of the whole file, to say once.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }

private:
    Outcome ReadWhole(const std::string& text, std::vector<qorb::Event>& events);
    std::optional<Outcome> ReadNew(const Change& change, std::size_t firstLine, std::vector<qorb::Event>& events);
    // The new rows in `file` from bar `start` on; the last known bar revised first when `revise`.
    void Apply(const PriceFile& file, std::size_t start, bool revise, std::vector<qorb::Event>& events);
    void Start(PriceFile file, const std::string& text, std::vector<qorb::Event>& events);
    void Remember(const std::string& text);
    void FindFormRows(const std::vector<std::string>& lines, const std::vector<std::size_t>& rows);
    void Events(std::span<const qorb::Event> fresh, bool forming, std::vector<qorb::Event>& events);
    void Resampled(std::vector<qorb::Event>& events);
    // Coarse bar `bar` closed: its events as the history of closed bars has them.
    void Closed(std::size_t bar, std::vector<qorb::Event>& events);
    void MoveFrom();
    PriceFile& FineFile() { return options_.timeframe ? fine_ : bars_.prices; }

    std::string path_;
    LiveOptions options_;
    bool started_ = false;
    bool writeExisting_ = false;
    std::size_t from_ = 0;
    TimeframeBars bars_;
    PriceFile fine_;  // with --timeframe: the file's own bars
    std::unique_ptr<qorb::History> history_;
    qorb::Records before_;
    // With --timeframe: the history of the closed coarse bars only. When a
    // bar closes, its events here run from the analysis before the bar first
    // appeared to the analysis with it closed, as replay has them; history_
    // holds the forming bar too, and its events of that bar are revisions.
    std::unique_ptr<qorb::History> closed_;
    // What the reading of new rows needs of the known ones.
    std::string header_;        // every line up to and with the header, each with its end
    std::size_t headerLines_ = 0;
    // A row of prices already read: its text, its line in the file, its bar.
    struct KnownRow {
        std::string text;
        std::size_t line = 0;
        std::size_t bar = 0;
    };
    KnownRow firstRow_;
    std::vector<KnownRow> formRows_;  // the rows that showed the file's decimal mark and day/month order
    KnownRow beforeLast_, lastRow_;
    std::size_t rows_ = 0;      // rows of prices known (lines after the header that are not blank)
    bool lastBlank_ = false;    // the last known line is blank
    bool formOpen_ = true;      // the file has not yet shown its decimal mark or day/month order
    bool rowByRow_ = false;     // new rows may be read alone beside the known ones
    std::vector<std::string> notes_;
};

}  // namespace qorb::tool::watch
