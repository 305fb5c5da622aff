/*
 * Answers the requests of the station's web page: the built-in HTML, script and style, the
 * plotting bundle read from disk, a JSON list of streams and the end of the log. The script and
 * style come from constants in the program, while the bundle is looked up and read anew at each
 * request. The stream list also tells the page which span of history to load and where SeedLink
 * listens.
 */
#include "web/page.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/files.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/files.h"
#include "seed/seedlink_protocol.h"
#include "seed/seedlink_server.h"
#include "web/page_assets.h"
#include "web/web_routes.h"

namespace tremora {
namespace {

constexpr size_t kLogLines = 100;
constexpr size_t kLogTailBytes = 64 * 1024;
constexpr int kTraceMinutes = 5;

// The body is copied up to its first NUL, so this suits text only.
HttpResponse Asset(const char* type, const char* body) {
    HttpResponse r;
    r.contentType = type;
    r.body = body;
    return r;
}


// readlink does not end its result with a NUL, so the string is built from the returned length. If
// the link can't be read, the current directory stands in. For /usr/bin/x the result is /usr/bin,
// without a slash at the end.
std::string ProgramDirectory() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

// The candidates are tried in order and the first that exists wins; an empty result means neither
// does. With programs in /usr/bin the second one leads to /usr/share/tremora/web.
std::string FindSeisplotjsBundle() {
    std::string dir = ProgramDirectory();
    // The build tree keeps it beside the programs, an installation in its share directory.
    for (const std::string& candidate : {dir + "/share/tremora/web/seisplotjs.mjs", dir + "/../share/tremora/web/seisplotjs.mjs"})
        if (PathExists(candidate)) return candidate;
    return "";
}

HttpResponse PageHtml(const WebContext&, const HttpRequest&) {
    HttpResponse r = Asset("text/html; charset=utf-8", kPageHtml);
    // Only the station's own script, style, pictures and WebSocket. seisplotjs
    // compiles its title templates, hence 'unsafe-eval' (of its own code only).
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'self'; script-src 'self' 'unsafe-eval'; connect-src 'self' ws: wss:; img-src 'self'; "
                           "style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    return r;
}

HttpResponse PageScript(const WebContext&, const HttpRequest&) { return Asset("text/javascript; charset=utf-8", kPageScript); }

HttpResponse PageStyle(const WebContext&, const HttpRequest&) { return Asset("text/css; charset=utf-8", kPageStyle); }

HttpResponse SeisplotjsBundle(const WebContext&, const HttpRequest&) {
    std::string path = FindSeisplotjsBundle();
    if (path.empty()) return TextResponse(404, "The seisplotjs bundle is not installed with this station.");
    std::ifstream in(path, std::ios::binary);
    HttpResponse r;
    r.contentType = "text/javascript; charset=utf-8";
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Lets browsers keep the bundle for an hour, so after it is replaced a page may go on using
    // the old one that long.
    r.cacheable = true;
    return r;
}

HttpResponse StreamsJson(const WebContext& c, const HttpRequest&) {
    std::vector<OutputStreamState> streams = c.sources.streams ? c.sources.streams() : std::vector<OutputStreamState>{};
    SeedLinkServerState server = SeedLinkServerSnapshot();
    // The traces begin with the minutes before now (on the station's clock) from dataselect.
    SeedTime now = ClockNowMicros();
    // The span is 5 * 60 * 1000000 = 300000000 microseconds ending at now. The LL makes the
    // multiplication 64 bits wide. Both ends use the same reading of the clock, so the span
    // matches the minutes given beside it.
    std::string json = "{\"history\":{\"start\":" + JsonQuoted(SeedLink4Time(now - kTraceMinutes * 60LL * 1000000)) +
                       ",\"end\":" + JsonQuoted(SeedLink4Time(now)) + ",\"minutes\":" + std::to_string(kTraceMinutes) +
                       "},\"seedlink\":";
    if (server.running) {
        // Takes what follows the last colon, so colons within an IPv6 host do no harm. The port
        // goes into the JSON unquoted, as a number.
        std::string port = server.address.substr(server.address.rfind(':') + 1);
        json += "{\"port\":" + port + ",\"sameListener\":" + (c.onSeedLinkListener ? "true" : "false") + "}";
    } else {
        json += "null";
    }
    json += ",\"streams\":[";
    for (size_t i = 0; i < streams.size(); ++i) {
        const OutputStreamState& s = streams[i];
        char rate[32];
        // %g drops trailing zeros: 100 is written as 100 and 31.25 as 31.25.
        std::snprintf(rate, sizeof rate, "%g", s.sampleRate);
        json += std::string(i ? "," : "") + "{\"stream\":" + JsonQuoted(StreamText(s.name)) + ",\"network\":" +
                JsonQuoted(s.name.network) + ",\"station\":" + JsonQuoted(s.name.station) + ",\"location\":" + JsonQuoted(s.name.location) +
                ",\"channel\":" + JsonQuoted(s.name.channel) + ",\"number\":" + std::to_string(s.channel) +
                ",\"channelName\":" + JsonQuoted(s.channelName) + ",\"sampleRate\":" + rate +
                ",\"ring\":" + (s.ringDir.empty() ? "false" : "true") + "}";
    }
    HttpResponse r;
    r.contentType = "application/json";
    r.body = json + "]}\n";
    return r;
}

HttpResponse LogText(const WebContext&, const HttpRequest&) {
    std::ifstream in(JoinPath(Settings().progDir, "Tremora.log"), std::ios::binary);
    if (!in) return TextResponse(200, "The station has no log file yet.");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // Reading only the end keeps the cost the same however long the log grows. A file of 100000
    // bytes is read from 100000 - 65536 = 34464.
    std::streamoff from = size > static_cast<std::streamoff>(kLogTailBytes) ? size - kLogTailBytes : 0;
    in.seekg(from);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cut usually falls inside a line, so everything up to the first line feed goes. A log
    // read from its start keeps its first line.
    if (from > 0 && tail.find('\n') != std::string::npos) tail.erase(0, tail.find('\n') + 1);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < tail.size()) {
        size_t end = tail.find('\n', at);
        if (end == std::string::npos) end = tail.size();
        std::string line = tail.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    std::string text;
    // The size is compared before subtracting because it is unsigned and would wrap with fewer
    // than 100 lines. With 250 lines the output starts at index 150.
    for (size_t i = lines.size() > kLogLines ? lines.size() - kLogLines : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return TextResponse(200, text);
}

}  // namespace tremora
