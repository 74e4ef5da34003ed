/*
 * Writes the chart as one HTML page. The head carries a content security policy, the styles and
 * the title. The body holds empty elements with ids, then the JSON payload in a script element,
 * then the inlined charting library and the page script. WriteServedChart renders the same page
 * into a string and patches two fixed spots in it, so it depends on the exact text WritePageHead
 * and WriteHtmlChart emit.
 */
#include "tools/qorb/chart/page.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "tools/qorb/chart/payload.h"
#include "tools/qorb/chart/style.h"
#include "tools/qorb/text_out.h"
#include "tools/qorb/web/assets.h"

namespace qorb::tool {

// Each enum is shown twice, as its number and as NameOf's word, for example "stroke rule set 0
// (standard)".
std::string OptionsText(const qorb::Options& o) {
    return fmt::format("stroke rule set {} ({}) · separation test {} ({}) · zones {}",
                       static_cast<int>(o.strokeRule), NameOf(o.strokeRule), static_cast<int>(o.separation),
                       NameOf(o.separation),
                       o.zoneMode == qorb::ZoneMode::kWholeRange ? "over the whole range" : "per segment");
}

void WritePageHead(std::ostream& out, const std::string& title) {
    // With default-src 'none', only inline scripts, inline styles and data: images are allowed, so
    // the page loads nothing from the network.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
           "<meta name=\"generator\" content=\"qorb\">\n<title>"
        << MarkupText(title) << "</title>\n<style>\n"
        << style::CssVariables() << web::ChartStyle() << "</style>\n</head>\n";
}

void WriteHtmlChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                    const ChartOptions& options) {
    // The symbol is the file name's stem: "data/AAPL.csv" gives "AAPL".
    const std::string symbol = std::filesystem::path(prices.path).stem().string();
    WritePageHead(out, symbol + " · qorb");
    out << "<body class=\"chart-page\">\n"
           "<header><h1 id=\"title\"></h1><span id=\"span\"></span><span id=\"options\"></span></header>\n"
           "<div id=\"state\"></div>\n"
           "<nav id=\"layers\" aria-label=\"layers\"></nav>\n"
           "<div id=\"replay\"></div>\n"
           "<main><div id=\"chart\"></div><aside id=\"panel\" aria-live=\"polite\"></aside></main>\n"
           "<footer>Drawn with <a href=\"https://www.tradingview.com/lightweight-charts/\">TradingView Lightweight "
           "Charts™</a> (Apache-2.0), inlined into this page. Wheel: zoom · drag: pan · double click on the time axis: "
           "reset · ← →: replay (the chart as it stood after a past bar), End: back to now.</footer>\n"
           "<script id=\"qorb-data\" type=\"application/json\">";
    // A script element of type application/json is not run by the browser. The payload therefore
    // sits inert ahead of the library and page scripts.
    WritePayload(out, prices, analysis, options);
    out << "</script>\n<script>\n" << web::ChartLibrary() << "\n</script>\n<script>\n" << web::ChartScript()
        << "\n</script>\n</body>\n</html>\n";
}

}  // namespace qorb::tool

namespace qorb::tool {

void WriteServedChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                      const ChartOptions& options, const std::string& events) {
    std::ostringstream page;
    WriteHtmlChart(page, prices, analysis, options);
    // Moving the stream's buffer out of the temporary avoids copying the whole page.
    std::string text = std::move(page).str();
    // This throws std::logic_error when the marker is missing. Any edit to the policy text in
    // WritePageHead, or to the body tag in WriteHtmlChart, must keep these exact strings.
    const auto replaceFirst = [&](std::string_view what, const std::string& with) {
        const std::size_t at = text.find(what);
        if (at == std::string::npos) throw std::logic_error("the chart page has no " + std::string(what));
        text.replace(at, what.size(), with);
    };
    // connect-src 'self' lets the page open the event stream on its own server. The 'none' default
    // still blocks every other origin.
    replaceFirst("default-src 'none';", "default-src 'none'; connect-src 'self';");
    // The events address is escaped with MarkupText before it goes into the data-live attribute.
    replaceFirst("<body class=\"chart-page\">", "<body class=\"chart-page\" data-live=\"" + MarkupText(events) + "\">");
    out << text;
}

}  // namespace qorb::tool
