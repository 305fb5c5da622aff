#pragma once
// The pieces of the SeedLink protocol that need no socket: command lines,
// stream selectors, times and INFO answers of versions 3.1 (XML in miniSEED
// log records) and 4.0 (JSON in "SE" packets), and the WebSocket framing
// (RFC 6455) through which browser clients speak both.
#include <cstdint>
#include <string>
#include <vector>

#include "seed/mseed_records.h"

namespace tremora {

// Longest command line a client may send (without its CR LF).
constexpr size_t kSeedLinkMaxLine = 255;

struct SeedLinkCommand {
    std::string verb;               // upper case
    std::vector<std::string> args;  // as sent
};
SeedLinkCommand ParseSeedLinkCommand(const std::string& line);

// "?" matches any one character; "*" any run (accepted from clients that send it).
bool WildcardMatch(const std::string& pattern, const std::string& text);

// A SELECT pattern: [LL]CCC[.T], "?" wildcards, a leading "!" negates.
struct StreamSelector {
    bool negate = false;
    std::string location;  // "??" when the pattern had only CCC
    std::string channel;
    std::string type;      // "D" or "?"; empty: any
};
bool ParseSelector(const std::string& pattern, StreamSelector& selector);
// A stream is selected when no positive selector exists or one matches, and no
// negative one matches. Only data ("D") streams exist here.
bool StreamSelected(const std::vector<StreamSelector>& selectors, const SeedStreamName& name);

// "YYYY,MM,DD,hh,mm,ss" (fewer fields are zero); false when unreadable.
bool ParseSeedLinkTime(const std::string& text, SeedTime& time);

struct StreamExtent {
    SeedStreamName name;
    SeedTime begin = 0;
    SeedTime end = 0;    // the last sample of its newest packet
    double sampleRate = 0;
    bool known = false;  // the buffer holds packets of it
    uint64_t beginSequence = 0;  // its oldest and newest packets
    uint64_t endSequence = 0;
};
std::string InfoIdXml(const std::string& software, const std::string& organisation, SeedTime started);
std::string InfoCapabilitiesXml(const std::string& software, const std::string& organisation, SeedTime started);
std::string InfoStationsXml(const std::string& software, const std::string& organisation, SeedTime started,
                            const std::vector<StreamExtent>& streams, bool withStreams);

// Version 4.0 names a station NET_STA and a stream LOC_B_S_SS (band, source
// and subsource: the channel code's three letters).
std::string StationId4(const SeedStreamName& name);
std::string StreamId4(const SeedStreamName& name);

// A 4.0 SELECT pattern: [!]STREAM[.FORMAT][:FILTER], "*" and "?" wildcards;
// the format pattern matches the front of "2D". A pattern in the 3.1 form
// (LLCCC.T) is taken as that.
struct StreamSelector4 {
    bool negate = false;
    std::string stream;
    std::string format;  // empty: any
    bool legacy = false;
    StreamSelector legacySelector;
};
bool ParseSelector4(const std::string& pattern, StreamSelector4& selector);
bool StreamSelected4(const std::vector<StreamSelector4>& selectors, const SeedStreamName& name);

// "2026-12-18T12:00:00Z", fractions of a second allowed; the Z may be left out.
bool ParseSeedLink4Time(const std::string& text, SeedTime& time);
// "2026-12-18T12:00:00.000000Z"
std::string SeedLink4Time(SeedTime time);

// An "SE" packet: signature, format, subformat, payload length (LE32),
// sequence number (LE64), station id length and id, then the payload.
constexpr size_t kSeedLink4HeaderLength = 17;
std::string SeedLink4Packet(char format, char subformat, uint64_t sequence, const std::string& stationId,
                            const std::string& payload);

// The JSON answers of INFO; `item` in upper case. Station and stream
// patterns narrow STATIONS and STREAMS ("" matches all).
struct Info4Request {
    std::string item;
    std::string stationPattern;
    std::string streamPattern;
};
std::string Info4Json(const std::string& software, const std::string& organisation, const Info4Request& request,
                      const std::vector<StreamExtent>& streams, const std::vector<std::string>& connections,
                      const std::string& capabilities, bool& ok);
std::string Info4ErrorJson(const std::string& software, const std::string& organisation, const std::string& code,
                           const std::string& message);

// WebSocket opening handshake: the Sec-WebSocket-Accept value for a key.
std::string WebSocketAccept(const std::string& key);
// A whole HTTP request has arrived when it holds an empty line.
bool HttpRequestComplete(const std::string& bytes, size_t& length);
// The value of a header of an HTTP request, "" when it has none.
std::string HttpHeaderValue(const std::string& request, const std::string& name);
// The request asks for the WebSocket upgrade (any other is plain HTTP).
bool WebSocketUpgradeRequest(const std::string& request);
// The reply to an upgrade request on /seedlink (or "/"), or an HTTP error.
// The subprotocol is the first of "SeedLink3.1" and "SeedLink4.0" that the
// client offers.
std::string WebSocketHandshakeReply(const std::string& request, bool& accepted);
// A server frame (unmasked, FIN set): opcode 2 binary, 8 close, 10 pong.
std::string WebSocketFrame(uint8_t opcode, const std::string& payload);
// Takes one client frame off the front of bytes. Returns 1 with the frame,
// 0 when more bytes are needed, -1 when the bytes are not a valid client frame
// or the payload is longer than `largest`.
struct WebSocketMessage {
    uint8_t opcode = 0;
    bool final = true;
    std::string payload;
};
int TakeWebSocketFrame(std::string& bytes, size_t largest, WebSocketMessage& message);

}  // namespace tremora
