/*
 * Answers picture requests with PNG bytes encoded in memory, and the event list as a JSON array of
 * file names. Both drawing routes check their query first and then hold one mutex while they draw,
 * so a second request waits its turn. The last helicorder is kept and sent again while channel and
 * day match and it is at most a minute old; event pictures are drawn for each request. The names
 * in the list are the ones the event picture route accepts.
 */
#include "web/picture_routes.h"

#include <cstdlib>
#include <mutex>

#include "pictures/picture_commands.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "seed/mseed_records.h"
#include "web/web_routes.h"

// Qt last: its keywords are macros.
#include <QBuffer>
#include <QImage>

namespace tremora {
namespace {

constexpr size_t kEventsListed = 50;
constexpr int64_t kHelicorderKeptMicros = 60LL * 1000000;

// One picture at a time: drawing a day takes a while and much memory.
std::mutex g_drawing;
struct Drawn {
    int channel = 0;
    std::string day;
    int64_t at = 0;
    std::string png;
};
// Guarded by g_drawing. It starts with channel 0, which no accepted request has, so the first
// request draws.
Drawn g_helicorder;

HttpResponse Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    HttpResponse r;
    r.contentType = "image/png";
    r.body.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return r;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept; "a/b.x"
// gives "b.x".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

HttpResponse HelicorderPng(const WebContext&, const HttpRequest& r) {
    std::string text;
    if (!QueryValue(r, "channel", text)) return TextResponse(400, "Name the channel: /helicorder.png?channel=1.");
    char* end = nullptr;
    long channel = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end at the x and is
    // refused. A number too large for long comes back as LONG_MAX and fails the range.
    if (text.empty() || !end || *end != '\0' || channel < 1 || channel > 208)
        return TextResponse(400, "channel is a channel number from 1 to 208.");
    std::string day = FormatSeedTime(ClockNowMicros()).substr(0, 10);
    std::lock_guard<std::mutex> lock(g_drawing);
    // Read after the lock, so time spent waiting behind another drawing counts into the kept
    // picture's age.
    int64_t now = ClockNowMicros();
    if (g_helicorder.channel != channel || g_helicorder.day != day || now - g_helicorder.at > kHelicorderKeptMicros) {
        QImage image;
        std::string why;
        if (!ChannelHelicorderImage(static_cast<int>(channel), day, image, why)) return TextResponse(404, why);
        // Reached only when the drawing succeeded; a failure leaves the earlier picture in place.
        g_helicorder = {static_cast<int>(channel), day, now, Png(image).body};
    }
    HttpResponse out;
    out.contentType = "image/png";
    out.body = g_helicorder.png;
    return out;
}

HttpResponse EventsJson(const WebContext&, const HttpRequest&) {
    std::string json = "[";
    std::vector<std::string> files = NewestEventFiles(kEventsListed);
    for (size_t i = 0; i < files.size(); ++i) json += std::string(i ? "," : "") + JsonQuoted(BaseName(files[i]));
    HttpResponse out;
    out.contentType = "application/json";
    out.body = json + "]\n";
    return out;
}

HttpResponse EventPng(const WebContext&, const HttpRequest& r) {
    std::string name;
    if (!QueryValue(r, "name", name)) return TextResponse(400, "Name the event file: /event.png?name=NAME.");
    // Looks beyond the 50 listed names, so an event on an open page can still be drawn after newer
    // ones push it off the list. The path drawn is the one found here, not one built from the
    // request.
    for (const std::string& path : NewestEventFiles(SIZE_MAX)) {
        if (BaseName(path) != name) continue;
        std::lock_guard<std::mutex> lock(g_drawing);
        QImage image;
        std::string why;
        if (!EventFileImage(path, image, why)) return TextResponse(404, why);
        return Png(image);
    }
    return TextResponse(404, "The station has no event file of that name.");
}

}  // namespace tremora
