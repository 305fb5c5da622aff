#pragma once
// The pieces of the SeedLink v3.1 protocol that need no socket: command
// lines, stream selectors, times, the XML of INFO and the WebSocket framing
// (RFC 6455) through which browser clients speak it.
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
    SeedTime end = 0;
    bool known = false;  // the buffer holds packets of it
    uint64_t beginSequence = 0;  // its oldest and newest packets
    uint64_t endSequence = 0;
};
std::string InfoIdXml(const std::string& software, const std::string& organisation, SeedTime started);
std::string InfoCapabilitiesXml(const std::string& software, const std::string& organisation, SeedTime started);
std::string InfoStationsXml(const std::string& software, const std::string& organisation, SeedTime started,
                            const std::vector<StreamExtent>& streams, bool withStreams);

// WebSocket opening handshake: the Sec-WebSocket-Accept value for a key.
std::string WebSocketAccept(const std::string& key);
// A whole HTTP request has arrived when it holds an empty line.
bool HttpRequestComplete(const std::string& bytes, size_t& length);
// The reply to an upgrade request on /seedlink (or "/"), or an HTTP error.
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
