/*
 * Answers FDSN web requests for waveform records, station metadata and the time span of the data
 * held, along with each service's version and WADL description. A query is parsed into a
 * Selection, which is matched against the streams that the web context lists at that moment.
 * Waveforms come from the day archive, or from the ring files for a stream where the archive
 * yields nothing. Station data are grouped into a tree of networks and stations before being
 * written as XML or text. Refusals and empty results go through BadRequest and NoData, so the
 * services answer them alike. No state is kept between requests.
 */
#include "web/fdsn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "seed/export_command.h"
#include "seed/sds_archive.h"
#include "seed/seedlink_protocol.h"
#include "web/web_routes.h"

namespace tremora {
namespace {

// SeedTime counts microseconds: 7 x 86400 x 1000000 = 604800000000. The LL keeps the product out
// of 32-bit arithmetic, where it would overflow.
constexpr SeedTime kLongestWindow = 7LL * 86400 * 1000000;
const char* const kMseedType = "application/vnd.fdsn.mseed";

// What a query selects: lists of patterns (any matches), a time window.
struct Selection {
    // An empty list means the parameter was not given and lets every stream pass; a list holding
    // one empty string selects just the blank code.
    std::vector<std::string> networks, stations, locations, channels;
    // The extreme values stand for "not given". Taking the larger start or the smaller end against
    // them changes nothing, but subtracting them would overflow.
    SeedTime start = INT64_MIN, end = INT64_MAX;
    bool nodata404 = false;
    // Left empty when not given; each service then puts in its own default.
    std::string format, level;
};

// "--,00" gives an empty string and "00", since "--" is how a request writes a blank location.
// Empty items are dropped, so "HHZ,,BHZ" gives two entries and an empty text gives none, which
// selects everything.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    // The bound includes size() so that the last item is handled like the others; after it, at is
    // size() + 1 and the loop ends.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(at, comma - at);
        if (!item.empty()) out.push_back(item == "--" ? "" : item);
        at = comma + 1;
    }
    return out;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& text) {
    if (patterns.empty()) return true;
    for (const std::string& p : patterns)
        if (p == text || WildcardMatch(p, text)) return true;
    return false;
}

bool Selected(const Selection& s, const SeedStreamName& n) {
    // Alternatives within a list, but all four lists must agree: channel=HHZ,HHN with station=ABC
    // takes those two channels of ABC and of no other station.
    return AnyMatches(s.networks, n.network) && AnyMatches(s.stations, n.station) &&
           AnyMatches(s.locations, n.location) && AnyMatches(s.channels, n.channel);
}

HttpResponse BadRequest(const std::string& why) {
    return TextResponse(400, "Error 400: Bad Request\n\n" + why +
                                 "\n\nUsage details are in the service's application.wadl.");
}

HttpResponse NoData(const Selection& s) {
    // The client chooses between the two answers with nodata=404; without it an empty result is
    // 204 with no body.
    if (s.nodata404) return TextResponse(404, "Error 404: Not Found\n\nNo data match the selection.");
    return TextResponse(204, "");
}

// The parameters of one service: their long and short names and which ones
// take a list. Anything else is refused, so that a misspelt name does not
// quietly widen the selection.
bool ParseSelection(const HttpRequest& r, const std::set<std::string>& accepted, Selection& s, std::string& why) {
    for (const auto& [name, value] : r.query) {
        // Short names are turned into long ones in a copy, so the accepted sets list long names
        // only while the error text still quotes what the client wrote.
        std::string n = name;
        if (n == "net") n = "network";
        else if (n == "sta") n = "station";
        else if (n == "loc") n = "location";
        else if (n == "cha") n = "channel";
        else if (n == "start") n = "starttime";
        else if (n == "end") n = "endtime";
        if (!accepted.count(n)) {
            why = "The parameter \"" + name + "\" is not supported by this service.";
            return false;
        }
        if (n == "network") s.networks = SplitList(value);
        else if (n == "station") s.stations = SplitList(value);
        else if (n == "location") s.locations = SplitList(value);
        else if (n == "channel") s.channels = SplitList(value);
        else if (n == "starttime" || n == "endtime") {
            // Parsed into a local first, so a text that is not a time leaves the selection as it
            // was.
            SeedTime t;
            if (!ParseCommandTime(value, t)) {
                why = "\"" + value + "\" is not a time (2026-12-18T10:00:00, fractions of a second allowed).";
                return false;
            }
            (n == "starttime" ? s.start : s.end) = t;
        } else if (n == "nodata") {
            if (value != "204" && value != "404") {
                why = "nodata is 204 or 404.";
                return false;
            }
            s.nodata404 = value == "404";
        } else if (n == "format") s.format = value;
        else if (n == "level") s.level = value;
        else if (n == "quality" && value != "D" && value != "R" && value != "Q" && value != "M" && value != "B") {
            why = "quality is one of D, R, Q, M or B.";
            return false;
        }
    }
    // Checked after the loop because the two times may come in either order. A single bound
    // passes; equal times are refused, so a window with both bounds has a length above zero.
    if (s.start != INT64_MIN && s.end != INT64_MAX && s.end <= s.start) {
        why = "The end time is not after the start time.";
        return false;
    }
    return true;
}

std::vector<OutputStreamState> Streams(const WebContext& c) {
    // The source is a function that may be unset; then there are no streams, and the query ends in
    // NoData.
    return c.sources.streams ? c.sources.streams() : std::vector<OutputStreamState>{};
}

std::string ReadBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, on which the callers' record loops do no
    // step at all.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive's records of the stream that overlap the window.
void FromArchive(const WebContext& c, const OutputStreamState& stream, const Selection& s, std::string& out) {
    for (const std::string& path : SdsDayFiles(c.settings.sdsDir, stream.name, s.start, s.end)) {
        std::string bytes = ReadBytes(path);
        // Goes by whole records and leaves an incomplete tail alone, as a file still being written
        // may have. If a record were 512 bytes, a file of 1300 would give those at 0 and 512 and
        // leave 276 bytes.
        for (size_t at = 0; at + kSeedRecordLength <= bytes.size(); at += kSeedRecordLength) {
            const auto* record = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            SeedRecordHeader h;
            // The name in the record itself is checked too, so a record of another stream in the
            // file is passed over.
            if (!ReadSeedRecordHeader(record, h) || StreamText(h.name) != StreamText(stream.name)) continue;
            // Records are taken whole, not cut: for a window from 10:00:00, one that runs from
            // 09:59:50 to 10:00:05 is sent in full.
            if (SeedRecordEnd(h) < s.start || h.start >= s.end) continue;
            out.append(bytes, at, kSeedRecordLength);
        }
    }
}

// Records packed from the ring files, cut to the window.
void FromRings(const OutputStreamState& stream, const Selection& s, std::string& out) {
    // An empty directory name means the stream keeps no rings.
    if (stream.ringDir.empty()) return;
    // Here the samples are cut before they are packed, so new records are made for the window,
    // unlike the ready ones copied by FromArchive.
    std::vector<SampleRun> runs = CutRuns(ReadRingRuns(stream.ringDir, s.start, s.end), s.start, s.end);
    std::vector<SeedRecord> records;
    PackRuns(stream.name, 0, runs, records);
    for (const SeedRecord& r : records) out.append(reinterpret_cast<const char*>(r.bytes), kSeedRecordLength);
}

// "2026-12-18T12:00:00.000000Z"
std::string FdsnTime(SeedTime t) { return SeedLink4Time(t); }


std::string Number(double v) {
    char text[32];
    // Ten significant digits without trailing zeros: 52.50 becomes 52.5. Large or tiny values turn
    // to exponent form, so the text stays well within the buffer.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string Element(const char* name, const std::optional<double>& v, const std::string& indent) {
    // A value that is not known leaves the element out altogether; the text format needs an empty
    // column instead, which OptionalText gives.
    return v ? indent + "<" + name + ">" + Number(*v) + "</" + name + ">\n" : "";
}

std::string OptionalText(const std::optional<double>& v) { return v ? Number(*v) : ""; }

// A stream with the metadata entered for its channel; the metadata keep their defaults when there
// is no entry.
struct Described {
    OutputStreamState stream;
    ChannelMetadata meta;
};

// The first channel of the station that knows the value.
std::optional<double> StationValue(const std::vector<Described>& channels, std::optional<double> ChannelMetadata::*field) {
    // Coordinates are kept per channel, so the station's value is taken from its channels. The
    // pointer to member lets one loop serve latitude, longitude and elevation, each of which may
    // come from a different channel.
    for (const Described& d : channels)
        if (d.meta.*field) return d.meta.*field;
    return std::nullopt;
}

std::string SiteName(const std::vector<Described>& channels) {
    for (const Described& d : channels)
        if (!d.meta.site.empty()) return d.meta.site;
    // Falls back on the station code. front() needs at least one channel, which Group ensures by
    // adding a channel to every station it creates.
    return channels.front().stream.name.station;
}

// All three parts are needed for a usable sensitivity. The writers dereference the optionals only
// after this test, so a part dropped here would have to be tested there.
bool HasResponse(const ChannelMetadata& m) { return m.sensitivity && m.sensitivityFrequency && !m.sensitivityUnit.empty(); }

using Tree = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<Described>>>>>;

// Network, then station, in the order the channels come.
Tree Group(const std::vector<Described>& channels) {
    Tree tree;
    for (const Described& d : channels) {
        // A linear search over vectors, since a map would sort the codes and lose the order of the
        // streams. Channels of one station end up together even when others come between them.
        auto net = std::find_if(tree.begin(), tree.end(), [&](auto& n) { return n.first == d.stream.name.network; });
        // insert returns an iterator to the new entry; the old one may be invalid after the vector
        // grows. The station insert below changes only the inner vector, so net stays valid.
        if (net == tree.end()) net = tree.insert(tree.end(), {d.stream.name.network, {}});
        auto sta = std::find_if(net->second.begin(), net->second.end(), [&](auto& s) { return s.first == d.stream.name.station; });
        if (sta == net->second.end()) sta = net->second.insert(net->second.end(), {d.stream.name.station, {}});
        sta->second.push_back(d);
    }
    return tree;
}

std::string StationXml(const WebContext& c, const Tree& tree, const std::string& level) {
    // Text that comes from settings or stream names is escaped before it enters the document;
    // numbers and times are not, as they hold no markup characters.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
                    "  <Source>" + XmlEscaped(c.settings.organisation) + "</Source>\n"
                    "  <Module>Tremora " TREMORA_VERSION "</Module>\n"
                    "  <Created>" + FdsnTime(ClockNowMicros()) + "</Created>\n";
    for (const auto& [network, stations] : tree) {
        x += "  <Network code=\"" + XmlEscaped(network) + "\">\n";
        if (!Settings().networkName.empty()) x += "    <Description>" + XmlEscaped(Settings().networkName) + "</Description>\n";
        x += "    <TotalNumberStations>" + std::to_string(stations.size()) + "</TotalNumberStations>\n";
        x += "    <SelectedNumberStations>" + std::to_string(stations.size()) + "</SelectedNumberStations>\n";
        // Each level closes its own element and goes on to the next one here, so the deeper loops
        // run just when more detail was asked for. The station level does the same below.
        if (level == "network") {
            x += "  </Network>\n";
            continue;
        }
        for (const auto& [station, channels] : stations) {
            x += "    <Station code=\"" + XmlEscaped(station) + "\">\n";
            x += Element("Latitude", StationValue(channels, &ChannelMetadata::latitude), "      ");
            x += Element("Longitude", StationValue(channels, &ChannelMetadata::longitude), "      ");
            x += Element("Elevation", StationValue(channels, &ChannelMetadata::elevation), "      ");
            x += "      <Site>\n        <Name>" + XmlEscaped(SiteName(channels)) + "</Name>\n      </Site>\n";
            x += "      <TotalNumberChannels>" + std::to_string(channels.size()) + "</TotalNumberChannels>\n";
            x += "      <SelectedNumberChannels>" + std::to_string(channels.size()) + "</SelectedNumberChannels>\n";
            if (level == "station") {
                x += "    </Station>\n";
                continue;
            }
            for (const Described& d : channels) {
                const ChannelMetadata& m = d.meta;
                x += "      <Channel code=\"" + XmlEscaped(d.stream.name.channel) + "\" locationCode=\"" +
                     XmlEscaped(d.stream.name.location) + "\">\n";
                // The first pair is spelled out to give the list its type; the rest follow it. The
                // order matters, because the StationXML schema fixes the sequence of these
                // elements.
                for (auto [name, field] : {std::pair{"Latitude", &ChannelMetadata::latitude}, {"Longitude", &ChannelMetadata::longitude},
                                           {"Elevation", &ChannelMetadata::elevation}, {"Depth", &ChannelMetadata::depth},
                                           {"Azimuth", &ChannelMetadata::azimuth}, {"Dip", &ChannelMetadata::dip}})
                    x += Element(name, m.*field, "        ");
                // A rate of zero or less counts as not known, and the element is left out.
                if (d.stream.sampleRate > 0) x += "        <SampleRate>" + Number(d.stream.sampleRate) + "</SampleRate>\n";
                if (HasResponse(m))
                    x += "        <Response>\n          <InstrumentSensitivity>\n"
                         "            <Value>" + Number(*m.sensitivity) + "</Value>\n"
                         "            <Frequency>" + Number(*m.sensitivityFrequency) + "</Frequency>\n"
                         "            <InputUnits>\n              <Name>" + XmlEscaped(m.sensitivityUnit) + "</Name>\n            </InputUnits>\n"
                         "            <OutputUnits>\n              <Name>count</Name>\n            </OutputUnits>\n"
                         "          </InstrumentSensitivity>\n        </Response>\n";
                x += "      </Channel>\n";
            }
            x += "    </Station>\n";
        }
        x += "  </Network>\n";
    }
    return x + "</FDSNStationXML>\n";
}

std::string StationText(const Tree& tree, const std::string& level) {
    std::string t;
    // The heading must agree in number and order of columns with the rows built below for the same
    // level. The last branch is the channel level, since StationQuery refuses "response" for text.
    if (level == "network") t = "#Network | Description | StartTime | EndTime | TotalStations\n";
    else if (level == "station") t = "#Network | Station | Latitude | Longitude | Elevation | SiteName | StartTime | EndTime\n";
    else t = "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | Azimuth | Dip | "
             "SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | StartTime | EndTime\n";
    for (const auto& [network, stations] : tree) {
        if (level == "network") {
            // The two empty columns are the start and end times; they stay so that the count after
            // them keeps its place.
            t += network + " | " + Settings().networkName + " |  |  | " + std::to_string(stations.size()) + "\n";
            continue;
        }
        for (const auto& [station, channels] : stations) {
            if (level == "station") {
                t += network + " | " + station + " | " + OptionalText(StationValue(channels, &ChannelMetadata::latitude)) +
                     " | " + OptionalText(StationValue(channels, &ChannelMetadata::longitude)) + " | " +
                     OptionalText(StationValue(channels, &ChannelMetadata::elevation)) + " | " + SiteName(channels) + " |  | \n";
                continue;
            }
            for (const Described& d : channels) {
                const ChannelMetadata& m = d.meta;
                // Scale, frequency and units are filled together or left blank together, so a row
                // never shows a factor without its unit.
                bool response = HasResponse(m);
                t += network + " | " + station + " | " + d.stream.name.location + " | " + d.stream.name.channel + " | " +
                     OptionalText(m.latitude) + " | " + OptionalText(m.longitude) + " | " + OptionalText(m.elevation) +
                     " | " + OptionalText(m.depth) + " | " + OptionalText(m.azimuth) + " | " + OptionalText(m.dip) +
                     " |  | " + (response ? Number(*m.sensitivity) : "") + " | " +
                     (response ? Number(*m.sensitivityFrequency) : "") + " | " + (response ? m.sensitivityUnit : "") +
                     " | " + (d.stream.sampleRate > 0 ? Number(d.stream.sampleRate) : "") + " |  | \n";
            }
        }
    }
    return t;
}

// The span a stream's archive and rings hold: false when they hold nothing.
bool Extent(const WebContext& c, const OutputStreamState& stream, SeedTime& earliest, SeedTime& latest) {
    // Started the wrong way round, so the first value found replaces each; if either is still
    // untouched at the end, nothing usable was found.
    earliest = INT64_MAX;
    latest = INT64_MIN;
    if (c.settings.sdsArchive) {
        // From time zero until now, so the list covers every day of the stream up to the present.
        std::vector<std::string> days = SdsDayFiles(c.settings.sdsDir, stream.name, 0, ClockNowMicros());
        // Reads just the first and last file listed, which relies on the list being in order of
        // time and spares reading a long archive. With a single day both are the same file, and
        // reading it twice changes nothing.
        for (const std::string& path : {days.empty() ? std::string() : days.front(), days.empty() ? std::string() : days.back()}) {
            if (path.empty()) continue;
            std::string bytes = ReadBytes(path);
            for (size_t at = 0; at + kSeedRecordLength <= bytes.size(); at += kSeedRecordLength) {
                SeedRecordHeader h;
                // What cannot be read as a record is skipped, so one damaged record does not spoil
                // the span.
                if (!ReadSeedRecordHeader(reinterpret_cast<const uint8_t*>(bytes.data() + at), h)) continue;
                // Smallest start and largest end over all the records, so their order within the
                // file does not matter.
                earliest = std::min(earliest, h.start);
                latest = std::max(latest, SeedRecordEnd(h));
            }
        }
    }
    // A file in use whose header is not written yet has no start.
    for (const RingFileSpan& f : stream.ringDir.empty() ? std::vector<RingFileSpan>{} : ListRingFileSpans(stream.ringDir)) {
        // An end of INT64_MAX marks a file still in use; the stream's newest data stand in for it.
        // This comes before the test of the start, so it counts even when the header is not
        // written.
        if (f.end == INT64_MAX && stream.newestData > 0) latest = std::max(latest, stream.newestData);
        if (f.start <= 0) continue;
        earliest = std::min(earliest, f.start);
        if (f.end != INT64_MAX) latest = std::max(latest, f.end);
    }
    // Both ends are needed: a ring file in use without a header may give a latest time but no
    // earliest one.
    return earliest != INT64_MAX && latest != INT64_MIN;
}


}  // namespace

HttpResponse DataselectQuery(const WebContext& c, const HttpRequest& r) {
    Selection s;
    std::string why;
    if (!ParseSelection(r, {"network", "station", "location", "channel", "starttime", "endtime", "nodata", "format",
                            "quality"},
                        s, why))
        return BadRequest(why);
    if (!s.format.empty() && s.format != "miniseed") return BadRequest("format is miniseed.");
    // Must come before the length check, as the subtraction there would overflow with the values
    // that stand for "not given".
    if (s.start == INT64_MIN || s.end == INT64_MAX) return BadRequest("starttime and endtime are both needed.");
    // Exactly 7 days still passes. ParseSelection has made sure that the end is after the start,
    // so the difference is positive.
    if (s.end - s.start > kLongestWindow)
        return TextResponse(413, "Error 413: Payload Too Large\n\nA request covers at most 7 days.");
    std::string body;
    for (const OutputStreamState& stream : Streams(c)) {
        if (!Selected(s, stream.name)) continue;
        // The length before the stream shows whether the archive added anything. The rings are
        // read only if it did not, stream by stream, so the same samples are not sent from both
        // sources.
        size_t before = body.size();
        if (c.settings.sdsArchive) FromArchive(c, stream, s, body);
        if (body.size() == before) FromRings(stream, s, body);
    }
    if (body.empty()) return NoData(s);
    HttpResponse out;
    out.contentType = kMseedType;
    out.body = std::move(body);
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"tremora.mseed\"");
    return out;
}

HttpResponse StationQuery(const WebContext& c, const HttpRequest& r) {
    Selection s;
    std::string why;
    if (!ParseSelection(r, {"network", "station", "location", "channel", "starttime", "endtime", "startbefore",
                            "startafter", "endbefore", "endafter", "level", "format", "nodata", "includerestricted",
                            "includeavailability", "matchtimeseries"},
                        s, why))
        return BadRequest(why);
    // An absent level or format and an empty one ("level=") are treated alike and get the default.
    std::string level = s.level.empty() ? "station" : s.level;
    if (level != "network" && level != "station" && level != "channel" && level != "response")
        return BadRequest("level is network, station, channel or response.");
    std::string format = s.format.empty() ? "xml" : s.format;
    if (format != "xml" && format != "text") return BadRequest("format is xml or text.");
    if (format == "text" && level == "response") return BadRequest("The text format has no response level.");
    std::vector<Described> channels;
    for (const OutputStreamState& stream : Streams(c)) {
        if (!Selected(s, stream.name)) continue;
        // The metadata are filed under the stream's channel, not its SEED name. A stream without
        // an entry is still listed, with its codes and rate but no coordinates.
        auto meta = c.settings.channelMetadata.find(stream.channel);
        channels.push_back({stream, meta == c.settings.channelMetadata.end() ? ChannelMetadata{} : meta->second});
    }
    // Answered before the grouping, so the writers get a tree with at least one network, station
    // and channel.
    if (channels.empty()) return NoData(s);
    Tree tree = Group(channels);
    HttpResponse out;
    if (format == "text") {
        out.body = StationText(tree, level);
    } else {
        out.contentType = "application/xml";
        out.body = StationXml(c, tree, level);
    }
    return out;
}

HttpResponse AvailabilityExtent(const WebContext& c, const HttpRequest& r) {
    Selection s;
    std::string why;
    if (!ParseSelection(r, {"network", "station", "location", "channel", "starttime", "endtime", "quality", "format",
                            "nodata", "includerestricted"},
                        s, why))
        return BadRequest(why);
    std::string format = s.format.empty() ? "text" : s.format;
    if (format != "text" && format != "json") return BadRequest("format is text or json.");
    // Both forms are built in the same pass and one is chosen at the end, so that they cannot
    // differ in which streams they list.
    std::string text = "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans Restriction\n";
    std::string json = "{\"created\":\"" + FdsnTime(ClockNowMicros()) + "\",\"datasources\":[";
    size_t found = 0;
    for (const OutputStreamState& stream : Streams(c)) {
        SeedTime earliest, latest;
        // The name is tested first because Extent reads files. The two times hold values only once
        // Extent has run, and the short circuit skips the stream whenever it has not.
        if (!Selected(s, stream.name) || !Extent(c, stream, earliest, latest)) continue;
        // Cuts the span to the window: data from 1 to 10 March with a start of 5 March become 5 to
        // 10 March. A bound not given leaves its side alone.
        earliest = std::max(earliest, s.start);
        latest = std::min(latest, s.end);
        // With a start of 12 March the same data would run from 12 back to 10 March: no overlap,
        // so no row.
        if (latest < earliest) continue;
        const SeedStreamName& n = stream.name;
        std::string rate = Number(stream.sampleRate);
        // Columns are separated by blanks, so an empty location is written as "--" to keep its
        // place; JSON can carry the empty string itself.
        text += n.network + " " + n.station + " " + (n.location.empty() ? "--" : n.location) + " " + n.channel + " D " +
                rate + " " + FdsnTime(earliest) + " " + FdsnTime(latest) + " " + FdsnTime(ClockNowMicros()) + " 1 OPEN\n";
        // The comma goes before every entry but the first, judged by the entries written and not
        // by the streams visited, as some are skipped.
        json += std::string(found ? "," : "") + "{\"network\":\"" + n.network + "\",\"station\":\"" + n.station +
                "\",\"location\":\"" + n.location + "\",\"channel\":\"" + n.channel + "\",\"quality\":\"D\",\"samplerate\":" +
                rate + ",\"earliest\":\"" + FdsnTime(earliest) + "\",\"latest\":\"" + FdsnTime(latest) + "\"}";
        ++found;
    }
    if (found == 0) return NoData(s);
    if (format == "json") {
        HttpResponse out;
        out.contentType = "application/json";
        out.body = json + "]}\n";
        return out;
    }
    return TextResponse(200, text);
}

HttpResponse FdsnVersion(const WebContext&, const HttpRequest& r) {
    // One handler serves several services and tells them apart by the path: availability answers
    // 1.0.0, the others 1.1.0.
    return TextResponse(200, r.path.find("/availability/") != std::string::npos ? "1.0.0" : "1.1.0");
}

HttpResponse FdsnWadl(const WebContext&, const HttpRequest& r) {
    // Cutting at the last slash turns "/fdsnws/station/1/application.wadl" into the service's
    // base, to which the description's relative resource paths are added.
    std::string service = r.path.substr(0, r.path.rfind('/'));  // /fdsnws/station/1
    // These lists are kept by hand beside the accepted sets of the query handlers; a parameter
    // added there has to be added here to be announced. A path that is neither dataselect nor
    // station gets the availability list.
    const char* params = r.path.find("/dataselect/") != std::string::npos
                             ? "network station location channel starttime endtime quality format nodata"
                         : r.path.find("/station/") != std::string::npos
                             ? "network station location channel starttime endtime level format nodata includerestricted"
                             : "network station location channel starttime endtime quality format nodata includerestricted";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application xmlns=\"http://wadl.dev.java.net/2009/02\">\n"
                    "  <resources base=\"" + service + "\">\n    <resource path=\"query\">\n      <method name=\"GET\">\n"
                    "        <request>\n";
    std::string all = params;
    size_t at = 0;
    // Splits the list at the blanks, one param element per name. The last name has no blank after
    // it, so the end of the text stands in, and at then passes the size and ends the loop.
    while (at < all.size()) {
        size_t blank = all.find(' ', at);
        if (blank == std::string::npos) blank = all.size();
        x += "          <param name=\"" + all.substr(at, blank - at) + "\" style=\"query\" type=\"xs:string\"/>\n";
        at = blank + 1;
    }
    x += "        </request>\n      </method>\n    </resource>\n    <resource path=\"version\"/>\n"
         "    <resource path=\"application.wadl\"/>\n  </resources>\n</application>\n";
    HttpResponse out;
    out.contentType = "application/xml";
    out.body = x;
    return out;
}

}  // namespace tremora
