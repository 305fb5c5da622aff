/*
 * Parses and builds the text and bytes of SeedLink 3.1, SeedLink 4 and the WebSocket transport,
 * without doing any input or output itself. The functions keep no state between calls: they work
 * on their arguments and report bad input by a return value or a flag. A WebSocket connection goes
 * from HttpRequestComplete to WebSocketHandshakeReply, then TakeWebSocketFrame takes client frames
 * off the received bytes and WebSocketFrame wraps what is sent. Client commands are split by
 * ParseSeedLinkCommand, and their selectors are parsed once and then tested against stream names.
 * Both protocol versions share SelectedBy and WildcardMatch, so that exclusions and wildcards
 * behave alike.
 */
#include "seed/seedlink_protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/text.h"

namespace tremora {
namespace {


// The times in INFO: "2026/12/18 20:00:00.0000".
std::string InfoTime(SeedTime t) {
    TimeStamp s = StampFromSeedTime(t);
    char text[64];
    // The second modulo keeps the fraction positive for times before 1970: -1 becomes 999999, not
    // -1.
    int64_t micros = ((t % 1000000) + 1000000) % 1000000;
    // Four decimals are tenths of milliseconds: 123456 microseconds print as .1234, cut off and
    // not rounded.
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u.%04d", s.year, s.month, s.day, s.hour, s.minute,
                  s.second, static_cast<int>(micros / 100));
    return text;
}

// Leaves the seedlink tag open; the caller ends it with "/>" for an empty element or ">" before
// its content.
std::string Head(const std::string& software, const std::string& organisation, SeedTime started) {
    return "<?xml version=\"1.0\"?>\n<seedlink software=\"" + XmlEscaped(software) + "\" organization=\"" +
           XmlEscaped(organisation) + "\" started=\"" + InfoTime(started) + "\"";
}

// n must be 1 to 31, because a shift by 32 is undefined for a 32-bit value; the calls here use 1,
// 5 and 30.
uint32_t Rotate(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Returns the digest as 20 raw bytes, not as hex text, which is what Base64 needs for the
// WebSocket reply.
std::string Sha1(const std::string& message) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = message;
    // Counted from the unpadded message, since `m` grows in the next steps.
    uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
    // One 0x80 byte and zeros fill up to 56 modulo 64, which leaves 8 bytes for the bit length. A
    // 60-byte message grows to 61, then 120, then 128 bytes: two chunks.
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (8 * i));
    for (size_t chunk = 0; chunk < m.size(); chunk += 64) {
        uint32_t w[80];
        // Words are read high byte first. The uint8_t casts stop a negative char from spreading
        // its sign into the upper bits.
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(uint8_t(m[chunk + 4 * i])) << 24) | (uint32_t(uint8_t(m[chunk + 4 * i + 1])) << 16) |
                   (uint32_t(uint8_t(m[chunk + 4 * i + 2])) << 8) | uint32_t(uint8_t(m[chunk + 4 * i + 3]));
        for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            uint32_t t = Rotate(a, 5) + f + e + k + w[i];
            // Runs from e back to a, so that each variable takes its neighbour's old value;
            // another order would overwrite one too early.
            e = d, d = c, c = Rotate(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::string digest;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; --i) digest += static_cast<char>(v >> (8 * i));
    return digest;
}

// Three bytes become four characters, and "=" fills up an incomplete last group. The 20 bytes of a
// SHA-1 digest give six full groups and one of two bytes: 28 characters ending in one "=".
std::string Base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += table[v & 63];
    }
    // `i` now stands at the first byte not yet encoded; one or two bytes may be left, or none.
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += table[v >> 18], out += table[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += '=';
    }
    return out;
}

// A stream is selected when no positive selector exists or one matches, and
// no negative one matches.
template <typename Selector, typename Matches>
bool SelectedBy(const std::vector<Selector>& selectors, Matches matches) {
    bool anyPositive = false, positiveMatch = false;
    for (const Selector& s : selectors) {
        bool match = matches(s);
        // An exclusion decides at once, wherever it stands in the list, even after a positive
        // match.
        if (s.negate && match) return false;
        if (!s.negate) anyPositive = true, positiveMatch |= match;
    }
    // An empty list, or one of exclusions only, selects everything not excluded.
    return !anyPositive || positiveMatch;
}

}  // namespace

// The verb is put in upper case, while the arguments keep the case the client sent. An empty line
// gives an empty verb and no arguments.
SeedLinkCommand ParseSeedLinkCommand(const std::string& line) {
    SeedLinkCommand c;
    std::istringstream in(line);
    std::string word;
    if (in >> word) c.verb = UpperAscii(word);
    while (in >> word) c.args.push_back(word);
    return c;
}

// Compares without regard to case: "?" stands for one character, "*" for any number, none
// included. Only the latest "*" is remembered, so there is no recursion. With "*_Z" against
// "H_H_Z", the first "_" fits but "H" is not "Z", so the star takes more text until the last "_Z"
// fits.
bool WildcardMatch(const std::string& p, const std::string& t) {
    size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || std::toupper(p[pi]) == std::toupper(t[ti]))) {
            ++pi, ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            // Remembers the star and the text position where it began, taking no characters for it
            // yet.
            star = pi++;
            mark = ti;
        } else if (star != std::string::npos) {
            // Mismatch after a star: let the star swallow one character more and try the rest of
            // the pattern again from there.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The text is used up; the pattern matches only if nothing but stars was left of it.
    return pi == p.size();
}

// Takes a 3.1 selector: "HHZ" means any location, "00HHZ.D" adds location and type, ".D" gives the
// type alone and "!" in front excludes. `s` is reset first and may be partly filled when the
// result is false.
bool ParseSelector(const std::string& text, StreamSelector& s) {
    s = StreamSelector{};
    std::string p = UpperAscii(text);
    if (!p.empty() && p[0] == '!') {
        s.negate = true;
        p = p.substr(1);
    }
    size_t dot = p.find('.');
    if (dot != std::string::npos) {
        s.type = p.substr(dot + 1);
        p = p.substr(0, dot);
        // The type is exactly one character, so "HHZ." and "HHZ.DE" are refused.
        if (s.type.size() != 1) return false;
    }
    for (char c : p)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '?' && c != '-') return false;
    // The length decides the form: three characters are a channel, five are a location and a
    // channel.
    if (p.size() == 3) {
        s.location = "??";
        s.channel = p;
    } else if (p.size() == 5) {
        s.location = p.substr(0, 2);
        s.channel = p.substr(2);
    } else if (p.empty() && !s.type.empty()) {
        s.location = "??";
        s.channel = "???";
    } else {
        return false;
    }
    return true;
}

bool StreamSelected(const std::vector<StreamSelector>& selectors, const SeedStreamName& name) {
    std::string location = name.location.empty() ? "  " : name.location;
    while (location.size() < 2) location += ' ';
    return SelectedBy(selectors, [&](const StreamSelector& s) {
        // "--" stands for an empty location code.
        std::string wanted = s.location == "--" ? "  " : s.location;
        // The streams here count as data, type D; a selector for another type, such as "HHZ.E",
        // matches nothing.
        return WildcardMatch(wanted, location) && WildcardMatch(s.channel, name.channel) &&
               (s.type.empty() || s.type == "?" || s.type == "D");
    });
}

// Reads "2026,12,18,20,0,0" as year to second. The first three fields are required and missing
// later ones are zero; `time` is set only on success.
bool ParseSeedLinkTime(const std::string& text, SeedTime& time) {
    int f[6] = {0, 1, 1, 0, 0, 0};
    int n = 0;
    std::string field;
    // Goes one step past the end, so that the last field is closed like those before a comma.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            // The count is checked before the field is stored, so a seventh field cannot write
            // past f.
            if (field.empty() || n >= 6) return false;
            for (char c : field)
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            // At most four digits, which also keeps std::stoi within its range.
            if (field.size() > 4) return false;
            f[n++] = std::stoi(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Second 60 is let through, as a leap second has it.
    if (n < 3 || f[0] < 1970 || f[0] > 2500 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 ||
        f[4] > 59 || f[5] > 60)
        return false;
    time = SeedTimeFromStamp(MakeTime(f[0], f[1], f[2], f[3], f[4], f[5]));
    return true;
}

std::string InfoIdXml(const std::string& software, const std::string& organisation, SeedTime started) {
    return Head(software, organisation, started) + "/>\n";
}

std::string InfoCapabilitiesXml(const std::string& software, const std::string& organisation, SeedTime started) {
    return Head(software, organisation, started) +
           ">\n<capability name=\"dialup\"/>\n<capability name=\"multistation\"/>\n"
           "<capability name=\"window-extraction\"/>\n<capability name=\"info:id\"/>\n"
           "<capability name=\"info:capabilities\"/>\n<capability name=\"info:stations\"/>\n"
           "<capability name=\"info:streams\"/>\n<capability name=\"info:connections\"/>\n</seedlink>\n";
}

std::string InfoStationsXml(const std::string& software, const std::string& organisation, SeedTime started,
                            const std::vector<StreamExtent>& streams, bool withStreams) {
    std::string out = Head(software, organisation, started) + ">\n";
    // Stations are listed in the order in which their first stream appears.
    std::vector<std::pair<std::string, std::string>> stations;
    for (const StreamExtent& s : streams) {
        std::pair<std::string, std::string> key{s.name.network, s.name.station};
        bool seen = false;
        for (const auto& k : stations) seen |= k == key;
        if (!seen) stations.push_back(key);
    }
    for (const auto& [network, station] : stations) {
        // The station's oldest and newest packets, over all its streams.
        uint64_t first = UINT64_MAX, last = 0;
        // Streams without known packets are passed over. If none is known, `first` stays at
        // UINT64_MAX and is written as 0.
        for (const StreamExtent& s : streams)
            if (s.known && s.name.network == network && s.name.station == station)
                first = std::min(first, s.beginSequence), last = std::max(last, s.endSequence);
        char seqs[64];
        // 3.1 sequence numbers have six hex digits, so just the low 24 bits are shown: 0x1000005
        // becomes 000005.
        std::snprintf(seqs, sizeof seqs, "begin_seq=\"%06X\" end_seq=\"%06X\"",
                      static_cast<unsigned>(first == UINT64_MAX ? 0 : first & 0xFFFFFF), static_cast<unsigned>(last & 0xFFFFFF));
        out += "<station name=\"" + XmlEscaped(station) + "\" network=\"" + XmlEscaped(network) +
               "\" description=\"" + XmlEscaped(network + " " + station) + "\" " + seqs;
        if (!withStreams) {
            out += "/>\n";
            continue;
        }
        out += " stream_check=\"enabled\">\n";
        for (const StreamExtent& s : streams) {
            if (s.name.network != network || s.name.station != station) continue;
            // A stream without known packets is still listed, with empty times.
            out += "<stream location=\"" + XmlEscaped(s.name.location) + "\" seedname=\"" + XmlEscaped(s.name.channel) +
                   "\" type=\"D\" begin_time=\"" + (s.known ? InfoTime(s.begin) : std::string()) + "\" end_time=\"" +
                   (s.known ? InfoTime(s.end) : std::string()) + "\" begin_recno=\"0\" end_recno=\"0\" gap_check=\"disabled\" gap_treshold=\"0\"/>\n";
        }
        out += "</station>\n";
    }
    return out + "</seedlink>\n";
}

std::string StationId4(const SeedStreamName& n) { return n.network + "_" + n.station; }

// Location and channel letters are joined by "_": "00" and "HHZ" give "00_H_H_Z", an empty
// location gives "_H_H_Z".
std::string StreamId4(const SeedStreamName& n) {
    std::string id = n.location;
    for (char c : n.channel) id += std::string("_") + c;
    return id;
}

// Takes the version 4 form "00_H_H_Z.2D" and also the 3.1 form "00HHZ.D", which it hands to
// ParseSelector. As there, `s` may be partly filled on false.
bool ParseSelector4(const std::string& text, StreamSelector4& s) {
    s = StreamSelector4{};
    std::string p = UpperAscii(text);
    if (!p.empty() && p[0] == '!') {
        s.negate = true;
        p = p.substr(1);
    }
    size_t colon = p.find(':');
    if (colon != std::string::npos) {
        // Only the native format exists here: that filter changes nothing.
        std::string filter = p.substr(colon + 1);
        // A conversion filter after ":" is refused on an exclusion, and otherwise must name the
        // native format.
        if (s.negate || (filter != "NATIVE" && filter != "2")) return false;
        p = p.substr(0, colon);
    }
    size_t dot = p.find('.');
    if (dot != std::string::npos) {
        s.format = p.substr(dot + 1);
        p = p.substr(0, dot);
        if (s.format.empty() || s.format.size() > 2) return false;
    }
    // A format alone, such as ".2D", applies to all streams.
    if (p.empty()) p = "*";
    for (char c : p + s.format)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '?' && c != '*' && c != '_' && c != '-') return false;
    // Version 4 stream patterns contain "_" or "*"; text with neither is read as a 3.1 selector.
    if (p.find('_') == std::string::npos && p.find('*') == std::string::npos) {
        // The "!" is put back, so the inner selector is negated too; StreamSelected4 allows for
        // that.
        s.legacy = ParseSelector((s.negate ? "!" : "") + p + (s.format.empty() ? "" : "." + s.format), s.legacySelector);
        return s.legacy;
    }
    s.stream = p;
    return true;
}

bool StreamSelected4(const std::vector<StreamSelector4>& selectors, const SeedStreamName& name) {
    std::string stream = StreamId4(name);
    return SelectedBy(selectors, [&](const StreamSelector4& s) {
        // SelectedBy needs to know whether the pattern itself matches. A negated inner selector
        // makes StreamSelected answer the opposite, and the comparison with `negate` turns it
        // back.
        if (s.legacy) return StreamSelected({s.legacySelector}, name) != s.negate;
        // A lone 3.1 type letter after the dot ("*_H_H_Z.D") is taken as the subformat.
        std::string format = s.format.size() == 1 && std::string("DECOTL").find(s.format) != std::string::npos
                                 ? "?" + s.format
                                 : s.format;
        // The records here are format 2, subformat D. "2" becomes "2*" and matches, "D" becomes
        // "?D*" and matches, "E" becomes "?E*" and does not.
        return WildcardMatch(s.stream, stream) && (format.empty() || WildcardMatch(format + "*", "2D"));
    });
}

// Reads "2026-12-18T20:00:00.25Z". The time may stop after the day, the hour or the minute, the
// "Z" may be missing, and `time` is set only on success.
bool ParseSeedLink4Time(const std::string& text, SeedTime& time) {
    int f[6] = {0, 1, 1, 0, 0, 0};
    const char* at = text.c_str();
    const char separators[6] = {'-', '-', 'T', ':', ':', '\0'};
    int n = 0;
    for (; n < 6; ++n) {
        int digits = n == 0 ? 4 : 2, value = 0;
        for (int k = 0; k < digits; ++k, ++at) {
            // The closing zero of the text is no digit, so a text that is too short ends here and
            // is never read past its end.
            if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
            value = value * 10 + (*at - '0');
        }
        f[n] = value;
        // Leaves `n` at the index of the last field read, so a date alone ends with 2 and the
        // check below demands a day.
        if (n == 5 || *at != separators[n]) break;
        ++at;
    }
    if (n < 2) return false;
    int64_t micros = 0;
    if (*at == '.') {
        ++at;
        // The first decimal is worth 100000 microseconds: ".25" gives 200000 + 50000. From the
        // seventh digit on the scale is 0, so further digits are accepted and add nothing.
        int64_t scale = 100000;
        if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
        for (; std::isdigit(static_cast<unsigned char>(*at)); ++at, scale /= 10) micros += (*at - '0') * scale;
    }
    if (*at == 'Z') ++at;
    // Text left over after the time makes the whole of it invalid.
    if (*at != '\0' || f[0] < 1970 || f[0] > 2500 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 ||
        f[4] > 59 || f[5] > 60)
        return false;
    time = SeedTimeFromStamp(MakeTime(f[0], f[1], f[2], f[3], f[4], f[5])) + micros;
    return true;
}

std::string SeedLink4Time(SeedTime time) { return FormatSeedTime(time) + "Z"; }

// Builds the 17 fixed header bytes, the station ID and the payload.
std::string SeedLink4Packet(char format, char subformat, uint64_t sequence, const std::string& stationId,
                            const std::string& payload) {
    std::string p = "SE";
    p += format;
    p += subformat;
    // Length and sequence go out low byte first whatever the machine's own order: a payload of 512
    // bytes is written as 00 02 00 00.
    for (int i = 0; i < 4; ++i) p += static_cast<char>(static_cast<uint32_t>(payload.size()) >> (8 * i));
    for (int i = 0; i < 8; ++i) p += static_cast<char>(sequence >> (8 * i));
    // The length of the ID has one byte, so number and text are both cut at 255.
    p += static_cast<char>(std::min<size_t>(stationId.size(), 255));
    p.append(stationId, 0, 255);
    return p + payload;
}

namespace {


// Leaves the JSON object open; each caller adds its members and the closing brace.
std::string Info4Head(const std::string& software, const std::string& organisation) {
    return "{\"software\":" + JsonQuoted(software) + ",\"organization\":" + JsonQuoted(organisation);
}

}  // namespace

std::string Info4ErrorJson(const std::string& software, const std::string& organisation, const std::string& code,
                           const std::string& message) {
    return Info4Head(software, organisation) + ",\"error\":{\"code\":" + JsonQuoted(code) + ",\"message\":" + JsonQuoted(message) +
           "}}";
}

// Answers one INFO item. An unknown item gives the error JSON with `ok` false; an empty station or
// stream pattern means all.
std::string Info4Json(const std::string& software, const std::string& organisation, const Info4Request& r,
                      const std::vector<StreamExtent>& streams, const std::vector<std::string>& connections,
                      const std::string& capabilities, bool& ok) {
    ok = true;
    std::string out = Info4Head(software, organisation);
    if (r.item == "ID") return out + "}";
    if (r.item == "CAPABILITIES") {
        out += ",\"capability\":[";
        std::istringstream in(capabilities);
        std::string word;
        for (bool first = true; in >> word; first = false) out += (first ? "" : ",") + JsonQuoted(word);
        return out + "]}";
    }
    if (r.item == "FORMATS")
        return out + ",\"format\":{\"2\":{\"mimetype\":\"application/vnd.fdsn.mseed\",\"subformat\":{\"D\":\"data\"}},"
                     "\"J\":{\"mimetype\":\"application/json\",\"subformat\":{\"I\":\"info\",\"E\":\"error\"}}}}";
    if (r.item == "CONNECTIONS") {
        out += ",\"connection\":[";
        for (size_t i = 0; i < connections.size(); ++i) out += (i ? "," : "") + std::string("{\"address\":") + JsonQuoted(connections[i]) + "}";
        return out + "]}";
    }
    if (r.item != "STATIONS" && r.item != "STREAMS") {
        ok = false;
        return Info4ErrorJson(software, organisation, "ARGUMENTS", "INFO " + r.item + " is not known; ask for ID, "
                              "CAPABILITIES, FORMATS, STATIONS, STREAMS or CONNECTIONS");
    }
    std::vector<std::string> stations;
    for (const StreamExtent& s : streams) {
        std::string id = StationId4(s.name);
        // Each station is taken once, in the order of its first stream.
        if ((r.stationPattern.empty() || WildcardMatch(r.stationPattern, id)) &&
            std::find(stations.begin(), stations.end(), id) == stations.end())
            stations.push_back(id);
    }
    out += ",\"station\":[";
    for (size_t k = 0; k < stations.size(); ++k) {
        uint64_t first = UINT64_MAX, last = 0;
        std::string streamList;
        for (const StreamExtent& s : streams) {
            if (StationId4(s.name) != stations[k]) continue;
            // Comes before the stream filter, so a station's range covers all its streams even
            // when the pattern lists only some.
            if (s.known) first = std::min(first, s.beginSequence), last = std::max(last, s.endSequence);
            if (r.item != "STREAMS" || (!r.streamPattern.empty() && !WildcardMatch(r.streamPattern, StreamId4(s.name))))
                continue;
            // The end of a packet is where its next sample would be.
            SeedTime end = s.end + (s.sampleRate > 0 ? static_cast<SeedTime>(std::llround(1e6 / s.sampleRate)) : 0);
            // `end` lies one sample interval after the last sample: at 100 Hz that is 10,000
            // microseconds. A rate of 0 adds nothing.
            streamList += std::string(streamList.empty() ? "" : ",") + "{\"id\":" + JsonQuoted(StreamId4(s.name)) +
                          ",\"format\":\"2\",\"subformat\":\"D\",\"origin\":\"native\",\"begin_time\":" +
                          JsonQuoted(s.known ? SeedLink4Time(s.begin) : "") + ",\"end_time\":" +
                          JsonQuoted(s.known ? SeedLink4Time(end) : "") + "}";
        }
        // end_seq is one past the newest packet, unlike the 3.1 answer, which gives the newest
        // itself. Both numbers are 0 when no packet is known.
        out += std::string(k ? "," : "") + "{\"id\":" + JsonQuoted(stations[k]) + ",\"description\":" + JsonQuoted(stations[k]) +
               ",\"begin_seq\":" + std::to_string(first == UINT64_MAX ? 0 : first) +
               ",\"end_seq\":" + std::to_string(first == UINT64_MAX ? 0 : last + 1) + ",\"backfill\":0";
        if (r.item == "STREAMS") out += ",\"stream\":[" + streamList + "]";
        out += "}";
    }
    return out + "]}";
}

// The protocol fixes the text appended to the client's key. The digest goes into Base64 as raw
// bytes; as hex, clients would refuse the handshake.
std::string WebSocketAccept(const std::string& key) {
    return Base64(Sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

// Finds the first line with this header name in any case and drops the blanks before its value. A
// missing header and an empty one both give "".
std::string HttpHeaderValue(const std::string& request, const std::string& name) {
    std::istringstream in(request);
    std::string line;
    std::string wanted = LowerAscii(name) + ":";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (LowerAscii(line.substr(0, wanted.size())) != wanted) continue;
        std::string v = line.substr(wanted.size());
        size_t b = v.find_first_not_of(" \t");
        return b == std::string::npos ? "" : v.substr(b);
    }
    return "";
}

bool WebSocketUpgradeRequest(const std::string& request) {
    return LowerAscii(HttpHeaderValue(request, "Upgrade")) == "websocket";
}

// `length` includes the blank line, so bytes from there on are no longer part of the request. It
// is left alone while the request is incomplete.
bool HttpRequestComplete(const std::string& bytes, size_t& length) {
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    length = end + 4;
    return true;
}

// Returns a full HTTP answer either way: 101 with `accepted` true, or 400 with it false.
std::string WebSocketHandshakeReply(const std::string& request, bool& accepted) {
    accepted = false;
    std::string first = request.substr(0, request.find("\r\n"));
    std::istringstream in(first);
    // Words missing from the request line stay empty and so fail the test below.
    std::string method, target, version;
    in >> method >> target >> version;
    std::string key = HttpHeaderValue(request, "Sec-WebSocket-Key");
    bool upgrade = WebSocketUpgradeRequest(request);
    if (method != "GET" || (target != "/seedlink" && target != "/") || !upgrade || key.empty())
        return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
               "This port speaks SeedLink 3.1, and SeedLink over WebSocket on /seedlink.\r\n";
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + WebSocketAccept(key) + "\r\n";
    std::istringstream offered(HttpHeaderValue(request, "Sec-WebSocket-Protocol"));
    std::string protocol;
    // The client's order counts: the first protocol known here is confirmed and the rest ignored.
    // If none is known the header is left out and the upgrade still goes through.
    while (std::getline(offered, protocol, ',')) {
        protocol = LowerAscii(TrimBlanks(protocol));
        if (protocol == "seedlink3.1" || protocol == "seedlink4.0") {
            reply += std::string("Sec-WebSocket-Protocol: ") + (protocol == "seedlink3.1" ? "SeedLink3.1" : "SeedLink4.0") + "\r\n";
            break;
        }
    }
    accepted = true;
    return reply + "\r\n";
}

// Builds one final, unmasked frame, as a server sends it.
std::string WebSocketFrame(uint8_t opcode, const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    size_t n = payload.size();
    // Lengths below 126 fit the second byte; 126 announces two length bytes and 127 eight, high
    // byte first. A payload of 600 bytes is written as 126, 2, 88.
    if (n < 126) {
        f += static_cast<char>(n);
    } else if (n < 65536) {
        f += static_cast<char>(126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    return f + payload;
}

// Returns 1 with a frame taken off the front of `bytes`, 0 when more bytes are needed and -1 when
// the frame is refused. `bytes` changes only on 1, so the caller can add data and call again.
int TakeWebSocketFrame(std::string& bytes, size_t largest, WebSocketMessage& message) {
    if (bytes.size() < 2) return 0;
    uint8_t b0 = static_cast<uint8_t>(bytes[0]), b1 = static_cast<uint8_t>(bytes[1]);
    if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return -1;  // reserved bits, or an unmasked client frame
    uint64_t n = b1 & 0x7F;
    size_t at = 2;
    if (n == 126) {
        if (bytes.size() < 4) return 0;
        n = (uint64_t(uint8_t(bytes[2])) << 8) | uint8_t(bytes[3]);
        at = 4;
    } else if (n == 127) {
        if (bytes.size() < 10) return 0;
        n = 0;
        for (int i = 0; i < 8; ++i) n = (n << 8) | uint8_t(bytes[2 + i]);
        at = 10;
    }
    // Checked before the sum below and before the payload has arrived, so a huge announced length
    // is refused at once and cannot overflow the sum if `largest` is moderate.
    if (n > largest) return -1;
    if (bytes.size() < at + 4 + n) return 0;
    const char* mask = bytes.data() + at;
    message.opcode = b0 & 0x0F;
    // False while further fragments of the same message follow.
    message.final = (b0 & 0x80) != 0;
    message.payload.assign(bytes, at + 4, n);
    // The four mask bytes repeat over the payload. `mask` points into `bytes`, so the erase must
    // come after this loop.
    for (size_t i = 0; i < n; ++i) message.payload[i] = static_cast<char>(message.payload[i] ^ mask[i % 4]);
    bytes.erase(0, at + 4 + n);
    return 1;
}

}  // namespace tremora
