/*
 * A single thread serves the packet buffer to SeedLink clients over plain TCP or WebSocket, with
 * one poll loop for the listener, the buffer's event, the stop event and the client sockets.
 * Received bytes go through Read, TakeInput and TakeCommands to the command handlers, which record
 * stations and time windows until StartStreaming. From then on Fill queues packets, older ones
 * from ring files or the SDS archive first, and WriteOut sends the queue. Closing a client marks
 * its descriptor -1, and the loop removes it at the end of the round. Other threads meet the loop
 * in the status snapshot and the HTTP handler, each behind its own mutex.
 */
#include "seed/seedlink_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/tcp_listen.h"
#include "platform/text.h"
#include "ringbuffer/ring_files.h"
#include "seed/sds_archive.h"
#include "seed/seedlink_protocol.h"

namespace tremora {
namespace {

constexpr size_t kRefillBelow = 64 * 1024;       // a catching-up client gets more below this
constexpr size_t kLargestHttpRequest = 8192;
// Longest sleep of the loop in milliseconds. Idle, stall and window-end checks run on this beat
// when no descriptor wakes the loop.
constexpr int kPollMs = 250;
constexpr int64_t kRefusalLogMicros = 10 * 1000000LL;
// Kept small so that the backlog of a slow client gathers in its own queue, where the loop's size
// limit can see it, and not in the kernel.
constexpr int kSocketBuffer = 64 * 1024;

const std::string kSoftware = std::string("Tremora SeedLink v") + TREMORA_VERSION;
const std::string kCapabilities = "SLPROTO:4.0 SLPROTO:3.1 NSWILDCARD BATCH ASYNC WS:13 MULTISTATION TIME";

// Marks a start that no accepted DATA, FETCH or TIME has set yet. StartStreaming turns it into the
// number after the newest packet.
constexpr uint64_t kUnset = UINT64_MAX;

struct Station {
    std::string network = "*";  // 3.1
    std::string station = "*";
    std::vector<StreamSelector> selectors;
    std::string id4;            // 4.0: a NET_STA pattern
    std::vector<StreamSelector4> selectors4;
    // Compared with each packet's number in Wanted, because the client's read position is the
    // smallest start of all its stations.
    uint64_t start = kUnset;   // first packet to send; kUnset: the next one when streaming starts
    SeedTime begin = INT64_MIN;
    // Inclusive: a packet that begins exactly here is still sent. The 4.0 parser takes one
    // microsecond off its end time to get an exclusive end from the same test.
    SeedTime end = INT64_MAX;
    bool backfill = false;     // its window may begin before the buffer
    bool done = false;         // its time window has passed
};

// A connection is Opening until its first bytes show which protocol it speaks, then passes through
// Http if it began with an HTTP method, and Config while commands are taken. Streaming ends
// configuration. In Closing nothing new is queued by Fill, and the socket is closed once the queue
// is empty.
enum class Phase { Opening, Http, Config, Streaming, Closing };

// A stretch older than the packet buffer: packed from a stream's ring files
// one file at a time, or, once the rings have gone round, the SDS archive's
// own records of it, read a piece of a day file at a time. Its packets carry
// the number before the client's first buffered packet, so that a client
// resuming from them asks for that packet.
struct Backfill {
    size_t stream = 0;
    std::vector<RingFileSpan> files;
    std::vector<std::string> dayFiles;  // SDS: when not empty, the source
    // Index of the next file in whichever list is the source, files or dayFiles.
    size_t nextFile = 0;
    off_t offset = 0;                   // in the SDS day file
    // The stretch is from (inclusive) to (exclusive). The exclusive end is normally the start of
    // the stream's first buffered packet, which is sent from the buffer itself.
    SeedTime from = 0;
    SeedTime to = 0;
    StreamPacker packer;
};

// State of one connection, touched by the server thread alone. A descriptor of -1 means closed or
// handed over: nothing more may be read or written, and the loop drops the object at the end of
// the round.
struct Client {
    int fd = -1;
    std::string peer;
    Phase phase = Phase::Opening;
    bool websocket = false;
    int version = 3;        // 4 once the client asked for SLPROTO 4.0
    std::string userAgent;
    std::string in;         // bytes received, not handled yet
    std::string commands;   // command text (from frames when over WebSocket)
    std::string out;        // bytes to send
    // Bytes at the front of the queue that the socket has already taken. They stay there until the
    // queue is emptied or compacted, so the queue's real length is what Unsent returns.
    size_t outSent = 0;
    bool multi = false;
    bool batch = false;     // no answers to configuration commands until END
    std::vector<Station> stations;  // uni-station mode: one that takes every stream
    // An index and not a pointer, since adding a station may move the vector's elements. -1 means
    // that no station is open for SELECT or DATA.
    int current = -1;
    bool fetch = false;
    // Set when at least one station has an end time; the connection ends by itself only when all
    // of them have one.
    bool windowed = false;
    uint64_t next = 0;      // next packet to look at
    bool realtime = false;  // caught up with the buffer
    SeedTime lastHeard = 0;
    SeedTime lastProgress = 0;  // the socket last took bytes, or had nothing to take
    SeedTime lastSentEnd = 0;
    uint64_t packetsSent = 0;
    std::vector<Backfill> backfill;  // served front first, before the buffer
};

// Packets as the clients get them: every realtime client asks for the same
// new ones, so each is read from the buffer and parsed once.
constexpr size_t kPacketCache = 4096;
// One slot of a table indexed by packet number modulo its size, so numbers 5 and 4101 share a slot
// and the later lookup replaces the earlier. A packet that could not be read or parsed is
// remembered as not usable.
struct CachedPacket {
    uint64_t sequence = 0;  // 0: empty
    bool usable = false;
    Packet packet;
    SeedRecordHeader header;
};

// Everything the server thread works on. It is filled in before the thread starts, and after that
// only the thread touches the clients and the cache, so they need no lock.
struct Server {
    SeedSettings settings;
    std::vector<CachedPacket> cache = std::vector<CachedPacket>(kPacketCache);
    std::vector<SeedStreamName> streams;
    std::vector<std::string> ringDirs;
    // Borrowed: it has to outlive the server, as the thread reads from it until it has been
    // joined.
    PacketBuffer* buffer = nullptr;
    int listenFd = -1;
    int stopFd = -1;
    uint16_t port = 0;
    std::string address;
    std::thread thread;
    std::vector<std::unique_ptr<Client>> clients;
    SeedTime started = 0;
    SeedTime lastRefusalLog = 0;
    bool refusalLogged = false;
    uint64_t refusedSinceLog = 0;
};

// Guards g_status, which the server thread replaces whole and any thread may copy.
std::mutex g_statusMutex;
SeedLinkServerState g_status;
std::mutex g_httpMutex;
SeedLinkHttpHandler g_httpHandler;

void Log(const std::string& text, LogLevel level) { LogPost("SeedLink: " + text, level); }

size_t Unsent(const Client& c) { return c.out.size() - c.outSent; }

// One reply as the client takes it: over WebSocket each is a binary message.
void Send(Client& c, const std::string& bytes) {
    // A fully sent queue is emptied before more is added, so the sent bytes do not pile up in
    // front. While part of it is unsent, new bytes go behind and outSent stays valid.
    if (c.outSent > 0 && c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    }
    c.out += c.websocket ? WebSocketFrame(2, bytes) : bytes;
}

std::string HelloLine() { return "SeedLink v4.0 (" + kSoftware + ") :: " + kCapabilities; }

// The answer to a configuration command, which batch mode leaves out.
void Answer(Client& c, bool ok) {
    if (!c.batch) Send(c, ok ? "OK\r\n" : "ERROR\r\n");
}

// Marks the client closed but leaves it in the list, because the loop is still walking that list
// by index. Callers must test the descriptor afterwards and stop using the socket. An empty reason
// closes without a log line.
void Close(Server& s, Client& c, const std::string& why, LogLevel level) {
    if (!why.empty()) Log("client " + c.peer + " " + why, level);
    ::close(c.fd);
    c.fd = -1;
}

// Whether this station asks for the stream, by name and selectors only; packet number and time are
// tested in Wanted.
bool StationMatches(const Station& st, const SeedStreamName& name) {
    if (!st.id4.empty()) return WildcardMatch(st.id4, StationId4(name)) && StreamSelected4(st.selectors4, name);
    return WildcardMatch(st.network, name.network) && WildcardMatch(st.station, name.station) &&
           StreamSelected(st.selectors, name);
}

// 4.0: a station belongs to the first STATION whose pattern takes it.
bool StationOwns(const Station& st, const SeedStreamName& name) {
    // Ignores the selectors, unlike StationMatches. A stream that the first matching station
    // deselects is therefore not offered to later stations. For 3.1 entries this is false, so all
    // of them are tried.
    return !st.id4.empty() && WildcardMatch(st.id4, StationId4(name));
}

// Opens the implied station of uni-station mode on first use, so that a 3.1 client may send SELECT
// or DATA without any STATION and then choose from every stream.
Station& CurrentStation(Client& c) {
    if (c.current < 0) {
        if (c.stations.empty()) c.stations.push_back(Station{});
        c.current = 0;
    }
    return c.stations[c.current];
}

// A 3.1 sequence number: six hexadecimal digits (up to sixteen are taken),
// or -1 for the next packet.
bool ParseSequence3(const std::string& text, bool& next, uint64_t& value) {
    next = text == "-1";
    if (next) return true;
    // Sixteen hexadecimal digits just fill 64 bits, so the conversion below cannot overflow and
    // throw. With the digit check, signs and a "0x" prefix are refused too. "00001F" gives 31.
    if (text.empty() || text.size() > 16) return false;
    for (char ch : text)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    value = std::stoull(text, nullptr, 16);
    return true;
}

// Where a station starts: its packet number, else its begin time, else new data only.
bool ResolveStart(Server& s, Station& st, const std::vector<std::string>& args, bool time) {
    // The buffer holds the numbers from oldest up to, but not including, next; next is the number
    // the coming packet will get.
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    st.start = next;
    if (time) {
        if (args.empty() || !ParseSeedLinkTime(args[0], st.begin)) return false;
        if (args.size() > 1 && !ParseSeedLinkTime(args[1], st.end)) return false;
        if (args.size() > 2) return false;
        // The packet that spans the begin time is included, since the search goes by packet end
        // and not by packet start.
        st.start = FirstPacketEndingAfter(*s.buffer, st.begin);
        st.backfill = true;
        return true;
    }
    if (args.empty()) return true;
    bool fromNext;
    uint64_t seq = 0;
    if (!ParseSequence3(args[0], fromNext, seq) || args.size() > 3) return false;
    if (args.size() > 1 && !ParseSeedLinkTime(args[1], st.begin)) return false;
    if (args.size() > 2 && !ParseSeedLinkTime(args[2], st.end)) return false;
    uint64_t found;
    bool timed = args.size() > 1, held = false;
    if (fromNext) {
        st.start = timed ? FirstPacketEndingAfter(*s.buffer, st.begin) : next;
    } else if (args[0].size() > 6) {
        held = seq >= oldest;
        st.start = std::clamp(seq, oldest, next);
    } else if (FindSeedLinkSequence(*s.buffer, static_cast<uint32_t>(seq), found)) {
        held = true;
        st.start = found;
    } else {
        st.start = timed ? FirstPacketEndingAfter(*s.buffer, st.begin) : oldest;  // the packet is gone
    }
    // A client that names a packet still held has what came before it.
    st.backfill = timed && !held;
    return true;
}

// 4.0: DATA|FETCH [SEQ|-1|ALL [START [END]]], SEQ decimal.
bool ResolveStart4(Server& s, Client& c, Station& st, const std::vector<std::string>& args, std::string& why) {
    // The defaults are restored first, so that a second DATA for the same station does not inherit
    // the window or backfill of an earlier one. On failure the caller resets only the start.
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    st.start = next;
    st.begin = INT64_MIN;
    st.end = INT64_MAX;
    st.backfill = false;
    if (args.size() > 3) {
        why = "DATA takes a sequence number, a start and an end time at most";
        return false;
    }
    std::string first = args.empty() ? "-1" : UpperAscii(args[0]);
    bool fromNext = first == "-1", all = first == "ALL";
    uint64_t seq = 0;
    if (!fromNext && !all) {
        // Twenty digits are the length of the largest 64-bit number, but some twenty-digit values
        // are still too large. strtoull reports those through errno, which it leaves alone on
        // success, hence the reset to zero before the call.
        bool digits = !first.empty() && first.size() <= 20;
        for (char ch : first) digits &= std::isdigit(static_cast<unsigned char>(ch)) != 0;
        errno = 0;
        if (digits) seq = std::strtoull(first.c_str(), nullptr, 10);
        if (!digits || errno == ERANGE) {
            why = "\"" + args[0] + "\" is not a sequence number (decimal, -1 or ALL)";
            return false;
        }
    }
    if (args.size() > 1 && !ParseSeedLink4Time(args[1], st.begin)) {
        why = "\"" + args[1] + "\" is not a time like 2026-01-01T00:00:00Z";
        return false;
    }
    if (args.size() > 2 && (!ParseSeedLink4Time(args[2], st.end) || st.end <= st.begin)) {
        why = "\"" + args[2] + "\" is not a time after the start";
        return false;
    }
    bool timed = args.size() > 1;
    if (all) st.start = oldest;
    else if (fromNext) st.start = timed ? FirstPacketEndingAfter(*s.buffer, st.begin) : next;
    else st.start = std::clamp(seq, oldest, next);
    if (!fromNext && !all && seq < oldest)
        Log("client " + c.peer + " resumes from packet " + std::to_string(seq) + ", older than the oldest held (" +
                std::to_string(oldest) + "); it gets the packets from there on.", kLogInformation);
    // Older data is fetched from disk only with a start time, and not when the client names a
    // packet that is still held: it already has what came before. If 500 is the oldest, "200" with
    // a start time gets backfill and "600" does not.
    st.backfill = timed && (fromNext || all || seq < oldest);
    // Wanted drops packets that start after the end, so one microsecond less also excludes a
    // packet that starts exactly at the requested end. The marker for no end must stay as it is.
    if (st.end != INT64_MAX) st.end -= 1;  // packets that begin before the end
    return true;
}

// The start of each stream's oldest packet in the buffer (INT64_MAX: none).
std::vector<SeedTime> BufferedStarts(Server& s) {
    // Entries are parallel to the server's streams. INT64_MAX lets the caller take the minimum
    // with the window's end without a special case for streams that have no packet.
    std::vector<SeedTime> starts(s.streams.size(), INT64_MAX);
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    std::vector<std::string> names;
    for (const SeedStreamName& n : s.streams) names.push_back(StreamText(n));
    size_t missing = starts.size();
    Packet p;
    SeedRecordHeader h;
    // Reads from the oldest packet on and stops once every stream has been seen. A stream without
    // packets makes the scan run through the whole buffer, so it is called only when a station
    // wants backfill.
    for (uint64_t q = oldest; q < next && missing > 0; ++q) {
        if (!ReadPacket(*s.buffer, q, p) || !ReadSeedRecordHeader(p.record, h)) continue;
        std::string text = StreamText(h.name);
        for (size_t i = 0; i < names.size(); ++i)
            if (starts[i] == INT64_MAX && names[i] == text) {
                starts[i] = p.start;
                --missing;
            }
    }
    return starts;
}

// Ends configuration: fixes the open starts, sets the read position and prepares one backfill for
// each stream that needs data from before the buffer. The backfill list must be complete before
// the first Fill, which empties it before it reads the buffer.
void StartStreaming(Server& s, Client& c) {
    c.phase = Phase::Streaming;
    c.batch = false;
    uint64_t oldest, newest;
    PacketRange(*s.buffer, oldest, newest);
    // Resolved here and not at the STATION command, so that packets arriving during configuration
    // do not count as new.
    for (Station& st : c.stations)
        if (st.start == kUnset) st.start = newest;
    // The lowest start of all stations. With starts 100 and 300 reading begins at 100, and Wanted
    // holds back the second station's packets until 300.
    c.next = UINT64_MAX;
    for (const Station& st : c.stations) c.next = std::min(c.next, st.start);
    c.windowed = false;
    for (const Station& st : c.stations) c.windowed |= st.end != INT64_MAX;
    bool timed = false;
    for (const Station& st : c.stations) timed |= st.backfill;
    if (!timed) return;
    std::vector<SeedTime> buffered = BufferedStarts(s);
    for (size_t i = 0; i < s.streams.size(); ++i) {
        std::string ringDir = i < s.ringDirs.size() ? s.ringDirs[i] : "";
        if (ringDir.empty() && !s.settings.sdsArchive) continue;
        // The first station that matches the stream decides for it, so a stream is backfilled at
        // most once even when several stations take it. If that station wants no backfill, the
        // later ones are not asked.
        for (const Station& st : c.stations) {
            if (!StationMatches(st, s.streams[i])) {
                if (StationOwns(st, s.streams[i])) break;
                continue;
            }
            if (!st.backfill) break;
            // The station's end is inclusive and this bound is exclusive, hence the added
            // microsecond. Stopping at the stream's first buffered packet keeps the samples of
            // that packet from being packed a second time from the rings.
            SeedTime to = std::min(st.end == INT64_MAX ? INT64_MAX : st.end + 1, buffered[i]);
            // Neither an end time nor a buffered packet limits the stretch, so it runs up to the
            // present.
            if (to == INT64_MAX) to = ClockNowMicros();
            if (st.begin >= to) break;
            Backfill b;
            b.stream = i;
            b.from = st.begin;
            b.to = to;
            std::vector<RingFileSpan> rings = ringDir.empty() ? std::vector<RingFileSpan>{} : ListRingFileSpans(ringDir);
            // The rings while they reach back far enough; else the archive, whose
            // records run on into the buffer's.
            if ((rings.empty() || rings.front().start > b.from) && s.settings.sdsArchive)
                b.dayFiles = SdsDayFiles(s.settings.sdsDir, s.streams[i], b.from, b.to);
            // Also reached when the archive was preferred but has no day files for the stretch:
            // the rings then supply what part of it they hold.
            if (b.dayFiles.empty())
                for (const RingFileSpan& f : rings)
                    if (f.end >= b.from && f.start < b.to) b.files.push_back(f);
            if (!b.files.empty() || !b.dayFiles.empty()) c.backfill.push_back(std::move(b));
            break;
        }
    }
}

// Lists the configured streams in their order for the INFO answers. Each pass looks at no more
// than 4096 packets, which bounds the work of one request while the other clients wait.
std::vector<StreamExtent> Extents(Server& s) {
    std::vector<StreamExtent> out;
    std::vector<std::string> names;
    for (const SeedStreamName& n : s.streams) {
        out.push_back(StreamExtent{n});
        names.push_back(StreamText(n));
    }
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    // Only the ends of the buffer are looked at: ends from the newest packets, begins from the oldest.
    Packet p;
    SeedRecordHeader h;
    auto find = [&](const SeedRecordHeader& header) -> StreamExtent* {
        std::string text = StreamText(header.name);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return &out[i];
        return nullptr;
    };
    // Walks from the newest packet back. The first packet met of a stream gives its end and rate,
    // and also a provisional begin. A stream that does not occur among these packets stays
    // unknown. Counting q one above the packet read avoids wrapping below zero.
    for (uint64_t q = next; q > oldest && next - q < 4096; --q) {
        if (!ReadPacket(*s.buffer, q - 1, p) || !ReadSeedRecordHeader(p.record, h)) continue;
        StreamExtent* e = find(h);
        if (e && !e->known) *e = StreamExtent{e->name, p.start, p.end, h.sampleRate, true, q - 1, q - 1};
    }
    for (uint64_t q = oldest; q < next && q - oldest < 4096; ++q) {
        if (!ReadPacket(*s.buffer, q, p) || !ReadSeedRecordHeader(p.record, h)) continue;
        StreamExtent* e = find(h);
        // Only an earlier packet may move the begin, so the first match sticks: later packets of
        // the stream have higher numbers. Streams left unknown by the pass above are not filled in
        // here.
        if (e && e->known && q < e->beginSequence) e->begin = p.start, e->beginSequence = q;
    }
    return out;
}

// 4.0: INFO ITEM [STATION [STREAM[.FORMAT]]], one JSON packet.
void SendInfo4(Server& s, Client& c, const std::vector<std::string>& args) {
    Info4Request r;
    r.item = args.empty() ? "" : UpperAscii(args[0]);
    if (args.size() > 1) r.stationPattern = UpperAscii(args[1]);
    // The format part is cut off, as the request has no field for it: "00_B_H_Z.2D" becomes
    // "00_B_H_Z". Without a dot find returns npos and the whole text is kept.
    if (args.size() > 2) r.streamPattern = UpperAscii(args[2].substr(0, args[2].find('.')));
    std::vector<std::string> connections;
    for (const auto& other : s.clients)
        if (other->fd >= 0) connections.push_back(other->peer);
    bool ok;
    std::string json = Info4Json(HelloLine(), s.settings.organisation, r, Extents(s), connections, kCapabilities, ok);
    // INFO packets carry sequence number 0 and no station id, and the subformat tells an answer
    // (I) from an error (E). Clients must not take the number as a place to resume from.
    Send(c, SeedLink4Packet('J', ok ? 'I' : 'E', 0, "", json));
}

void SendInfo(Server& s, Client& c, const std::vector<std::string>& args) {
    if (c.version == 4) {
        SendInfo4(s, c, args);
        return;
    }
    std::string level = args.empty() ? "" : args[0];
    std::string xml;
    std::string l = UpperAscii(level);
    if (l == "ID") xml = InfoIdXml(kSoftware, s.settings.organisation, s.started);
    else if (l == "CAPABILITIES") xml = InfoCapabilitiesXml(kSoftware, s.settings.organisation, s.started);
    else if (l == "STATIONS") xml = InfoStationsXml(kSoftware, s.settings.organisation, s.started, Extents(s), false);
    else if (l == "STREAMS") xml = InfoStationsXml(kSoftware, s.settings.organisation, s.started, Extents(s), true);
    else if (l == "CONNECTIONS") {
        xml = InfoIdXml(kSoftware, s.settings.organisation, s.started);
        // Reopens the root element so that the connections can be nested in it. This relies on the
        // ID answer ending in a self-closed tag and a newline, three characters; a change to the
        // end of InfoIdXml has to be matched here.
        xml.replace(xml.size() - 3, 3, ">\n");
        for (const auto& other : s.clients)
            if (other->fd >= 0) xml += "<connection host=\"" + other->peer + "\"/>\n";
        xml += "</seedlink>\n";
    } else {
        Send(c, "ERROR\r\n");
        return;
    }
    // The answer travels as log records under a made-up station INFO, channel LOG, with the
    // network of the first stream.
    SeedStreamName name{s.streams.empty() ? "XX" : s.streams[0].network, "INFO", "", "LOG"};
    std::vector<std::string> records = PackTextRecords(name, ClockNowMicros(), xml);
    // The eighth header character tells the client whether more follows: three records go out with
    // "*", "*" and a blank. Both headers must stay eight characters long, like the "SL" header of
    // a data packet.
    for (size_t i = 0; i < records.size(); ++i)
        Send(c, std::string(i + 1 < records.size() ? "SLINFO *" : "SLINFO  ") + records[i]);
}

void Refuse4(Client& c, const std::string& code, const std::string& why) {
    Send(c, "ERROR " + code + " " + why + "\r\n");
}

// Handles configuration in version 4.0. Command has already dealt with BYE, INFO and anything sent
// while streaming. Replies go through Send and not Answer, so batch mode never silences them.
void Command4(Server& s, Client& c, const SeedLinkCommand& cmd) {
    const std::string& v = cmd.verb;
    const std::vector<std::string>& args = cmd.args;
    // Points into the vector and is good only until a station is added; the branches that use it
    // add none.
    Station* current = c.current >= 0 ? &c.stations[c.current] : nullptr;
    if (v == "HELLO") {
        Send(c, HelloLine() + "\r\n" + s.settings.organisation + "\r\n");
    } else if (v == "SLPROTO") {
        Refuse4(c, "UNEXPECTED", "the protocol is already chosen");
    } else if (v == "USERAGENT") {
        c.userAgent.clear();
        for (const std::string& a : args) c.userAgent += (c.userAgent.empty() ? "" : " ") + a;
        Send(c, "OK\r\n");
    } else if (v == "GETCAPABILITIES") {
        Send(c, kCapabilities + "\r\n");
    } else if (v == "AUTH") {
        Refuse4(c, "UNSUPPORTED", "every station here is open; no authentication is needed");
    } else if (v == "STATION") {
        // Cleared before the checks, so that after a refused STATION the following SELECT and DATA
        // are refused as well and do not change the station before it.
        c.current = -1;
        if (args.size() != 1) return Refuse4(c, "ARGUMENTS", "STATION takes one NET_STA pattern");
        std::string pattern = UpperAscii(args[0]);
        bool any = false;
        for (const SeedStreamName& n : s.streams) any |= WildcardMatch(pattern, StationId4(n));
        if (!any) return Refuse4(c, "ARGUMENTS", "no station matches " + pattern);
        Station st;
        st.id4 = pattern;
        c.stations.push_back(st);
        c.current = static_cast<int>(c.stations.size()) - 1;
        c.multi = true;
        Send(c, "OK\r\n");
    } else if (v == "SELECT") {
        if (!current) return Refuse4(c, "UNEXPECTED", "SELECT follows a STATION that was accepted");
        StreamSelector4 selector;
        if (args.size() != 1) return Refuse4(c, "ARGUMENTS", "SELECT takes one pattern such as *_H_H_Z");
        if (!ParseSelector4(args[0], selector))
            return Refuse4(c, "ARGUMENTS", "\"" + args[0] + "\" is not a pattern LOC_B_S_SS[.2D]");
        current->selectors4.push_back(selector);
        Send(c, "OK\r\n");
    } else if (v == "DATA" || v == "FETCH") {
        if (!current) return Refuse4(c, "UNEXPECTED", v + " follows a STATION that was accepted");
        std::string why;
        if (!ResolveStart4(s, c, *current, args, why)) {
            // Back to unset, so that a later END streams this station from new data, as if the
            // refused command had not been sent.
            current->start = kUnset;
            return Refuse4(c, "ARGUMENTS", why);
        }
        // One FETCH makes the whole connection end when it has caught up, even if other stations
        // used DATA.
        c.fetch |= v == "FETCH";
        Send(c, "OK\r\n");
    } else if (v == "END" || v == "ENDFETCH") {
        if (c.stations.empty()) return Refuse4(c, "UNEXPECTED", "no STATION was accepted");
        c.fetch |= v == "ENDFETCH";
        // Nothing confirms END: the next bytes the client gets are packets.
        StartStreaming(s, c);
    } else {
        Refuse4(c, "UNSUPPORTED", v + " is not a SeedLink 4.0 command");
    }
}

// One row for each network and station pair, in the order of the streams. Stations with several
// channels appear once, and the closing END has no line break.
std::string CatText(Server& s) {
    std::string text;
    std::vector<std::string> seen;
    for (const SeedStreamName& n : s.streams) {
        std::string key = n.network + " " + n.station;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        char row[64];
        std::snprintf(row, sizeof row, "%-2s %-5s %s\r\n", n.network.c_str(), n.station.c_str(), key.c_str());
        text += row;
    }
    return text + "END";
}

// Runs one command line. The order of the checks matters: BYE and INFO work in every phase and
// version, everything else is ignored once streaming has begun, and only then do the two versions
// part.
void Command(Server& s, Client& c, const std::string& line) {
    SeedLinkCommand cmd = ParseSeedLinkCommand(line);
    const std::string& v = cmd.verb;
    if (v.empty()) return;
    bool streaming = c.phase == Phase::Streaming;
    if (v == "BYE") {
        // Replies already queued are still sent; the loop closes the socket when the queue is
        // empty.
        c.phase = Phase::Closing;
        return;
    }
    if (v == "INFO") {
        SendInfo(s, c, cmd.args);
        return;
    }
    if (streaming) return;  // configuration is over
    if (c.version == 4) {
        Command4(s, c, cmd);
        return;
    }
    if (v == "HELLO") {
        Send(c, HelloLine() + "\r\n" + s.settings.organisation + "\r\n");
    } else if (v == "SLPROTO") {
        std::string version = cmd.args.empty() ? "" : cmd.args[0];
        if (version != "4.0" && version != "3.1" && version != "3.0") {
            Send(c, "ERROR UNSUPPORTED this server speaks SeedLink 3.1 and 4.0\r\n");
        } else if (!c.stations.empty()) {
            Send(c, "ERROR UNEXPECTED SLPROTO comes before the stations\r\n");
        } else {
            if (version == "4.0") c.version = 4;
            Send(c, "OK\r\n");
        }
    } else if (v == "CAT") {
        Send(c, CatText(s));
    } else if (v == "BATCH") {
        // Answered before the flag is set, since Answer says nothing from then on. StartStreaming
        // clears the flag.
        Send(c, "OK\r\n");
        c.batch = true;
    } else if (v == "STATION") {
        if (cmd.args.empty() || cmd.args.size() > 2 || cmd.args[0].size() > 5 ||
            (cmd.args.size() > 1 && cmd.args[1].size() > 2)) {
            Answer(c, false);
            return;
        }
        Station st;
        st.station = cmd.args[0];
        st.network = cmd.args.size() > 1 ? cmd.args[1] : "*";
        bool any = false;
        for (const SeedStreamName& n : s.streams)
            any |= WildcardMatch(st.network, n.network) && WildcardMatch(st.station, n.station);
        if (!any) {
            Answer(c, false);
            return;
        }
        // The first STATION drops the implied all-streams station that an earlier SELECT or DATA
        // may have opened, together with its selectors. Left in place, it would go on matching
        // every stream.
        if (!c.multi) c.stations.clear();
        c.multi = true;
        c.stations.push_back(st);
        c.current = static_cast<int>(c.stations.size()) - 1;
        Answer(c, true);
    } else if (v == "SELECT") {
        Station& st = CurrentStation(c);
        StreamSelector sel;
        if (cmd.args.size() > 1 || (!cmd.args.empty() && !ParseSelector(cmd.args[0], sel))) {
            Answer(c, false);
            return;
        }
        // SELECT without a pattern removes the station's selectors, which selects all its streams
        // again.
        if (cmd.args.empty()) st.selectors.clear();
        else st.selectors.push_back(sel);
        Answer(c, true);
    } else if (v == "DATA" || v == "FETCH" || v == "TIME") {
        Station& st = CurrentStation(c);
        if (!ResolveStart(s, st, cmd.args, v == "TIME")) {
            // A time may have been parsed before a later argument failed, so the whole window is
            // put back to its defaults.
            st.start = kUnset;
            st.begin = INT64_MIN;
            st.end = INT64_MAX;
            // Uni-station mode answers only a refusal.
            if (c.multi) Answer(c, false);
            else Send(c, "ERROR\r\n");
            return;
        }
        // In 3.1 the last DATA, FETCH or TIME decides whether the connection ends after catching
        // up.
        c.fetch = v == "FETCH";
        // With stations named, the transfer waits for END. Without them this command starts it,
        // and the packets themselves are the answer.
        if (c.multi) Answer(c, true);
        else StartStreaming(s, c);
    } else if (v == "END") {
        if (!c.multi || c.stations.empty()) {
            Send(c, "ERROR\r\n");
            return;
        }
        StartStreaming(s, c);
    } else {
        Answer(c, false);
    }
}

// Takes the complete command lines out of the client's command text.
void TakeCommands(Server& s, Client& c) {
    for (;;) {
        size_t end = c.commands.find_first_of("\r\n");
        if (end == std::string::npos) {
            // No line end yet. Text beyond the limit can no longer become a valid line, so the
            // connection ends here and the text cannot grow without bound.
            if (c.commands.size() > kSeedLinkMaxLine) {
                Send(c, "ERROR\r\n");
                Log("client " + c.peer + " sent a line longer than " + std::to_string(kSeedLinkMaxLine) +
                        " characters; disconnected.", kLogWarning);
                c.phase = Phase::Closing;
                c.commands.clear();
            }
            return;
        }
        std::string line = c.commands.substr(0, end);
        // Removes the line and one end character. "HELLO\r\n" therefore yields "HELLO" and then an
        // empty line, which is skipped; a lone CR or LF works as well.
        c.commands.erase(0, end + 1);
        if (line.size() > kSeedLinkMaxLine) {
            Send(c, "ERROR\r\n");
            Log("client " + c.peer + " sent a line longer than " + std::to_string(kSeedLinkMaxLine) +
                    " characters; disconnected.", kLogWarning);
            c.phase = Phase::Closing;
            return;
        }
        if (!line.empty()) Command(s, c, line);
        // Lines that follow BYE in the same text are not run.
        if (c.phase == Phase::Closing) return;
    }
}

// A plain HTTP request leaves the server with its connection.
bool HandOverHttp(Client& c, size_t length) {
    // False leaves the request to the WebSocket handshake, which accepts it or answers with an
    // HTTP error. That also happens to plain requests while no handler is set.
    if (WebSocketUpgradeRequest(c.in.substr(0, length))) return false;
    // Called under the lock, so that once the handler is unset none runs.
    std::lock_guard<std::mutex> lock(g_httpMutex);
    if (!g_httpHandler) return false;
    // The handler receives the socket and all bytes read so far, including any after the header,
    // and from here on has to close it. It runs on the server thread with the lock held: a slow
    // one delays every client, and one that sets the handler itself would deadlock.
    g_httpHandler(c.fd, c.peer, c.in);
    c.fd = -1;
    c.in.clear();
    return true;
}

// What arrived: the first bytes tell plain SeedLink from a WebSocket upgrade.
void TakeInput(Server& s, Client& c) {
    if (c.phase == Phase::Opening && !c.in.empty()) {
        bool http = false, undecided = false;
        for (const char* method : {"GET ", "HEAD ", "POST ", "PUT ", "DELETE ", "OPTIONS "}) {
            std::string m = method;
            // Fewer bytes than a method name, but equal so far: the decision has to wait. "HE" may
            // become HEAD or HELLO, while "HEL" can only be SeedLink.
            if (c.in.size() < m.size()) undecided |= m.compare(0, c.in.size(), c.in) == 0;
            else http |= c.in.compare(0, m.size(), m) == 0;
        }
        if (undecided) return;
        c.phase = http ? Phase::Http : Phase::Config;
        // Web pages are not logged: a page that refreshes would fill the log.
        if (c.phase == Phase::Config) Log("client " + c.peer + " connected.", kLogInformation);
    }
    if (c.phase == Phase::Http) {
        size_t length;
        if (!HttpRequestComplete(c.in, length)) {
            // A header that goes on past the limit without its empty line is given up without a
            // reply.
            if (c.in.size() > kLargestHttpRequest) c.phase = Phase::Closing;
            return;
        }
        if (HandOverHttp(c, length)) return;
        bool accepted;
        c.out += WebSocketHandshakeReply(c.in.substr(0, length), accepted);
        // Bytes after the request stay and are read below as the first WebSocket frames, because a
        // client may send them together with the handshake.
        c.in.erase(0, length);
        if (!accepted) {
            c.phase = Phase::Closing;
            return;
        }
        c.websocket = true;
        c.phase = Phase::Config;
        Log("client " + c.peer + " connected over WebSocket.", kLogInformation);
    }
    if (c.websocket) {
        WebSocketMessage m;
        int r;
        // The payload may be a longest line plus CR and LF. An incomplete frame leaves the loop
        // with 0 and stays in the input until more arrives.
        while ((r = TakeWebSocketFrame(c.in, kSeedLinkMaxLine + 2, m)) == 1) {
            if (m.opcode == 8) {
                // Control frames go straight into the queue, since Send would wrap them in a
                // binary frame.
                c.out += WebSocketFrame(8, "");
                c.phase = Phase::Closing;
                return;
            }
            // A ping is answered with its own payload, as the protocol demands.
            if (m.opcode == 9) c.out += WebSocketFrame(10, m.payload);
            else if (m.opcode <= 2) {
                c.commands += m.payload;
                // A frame is a whole command even without its CR.
                if (!c.commands.empty() && c.commands.back() != '\r' && c.commands.back() != '\n') c.commands += '\r';
            }
        }
        if (r < 0) {
            Log("client " + c.peer + " sent a frame that is not valid WebSocket; disconnected.", kLogWarning);
            c.phase = Phase::Closing;
            return;
        }
    } else {
        c.commands += c.in;
        c.in.clear();
    }
    TakeCommands(s, c);
}

// Decides whether a packet goes to the client, and also notes on each station that its window has
// passed. It does not stop at the first match, so that the other stations get that note too.
bool Wanted(Client& c, const Packet& p, const SeedRecordHeader& h) {
    bool any = false;
    for (Station& st : c.stations) {
        if (p.sequence >= st.start && StationMatches(st, h.name)) {
            // A packet starting after the end marks the station as done; Fill closes the
            // connection when all stations are. A packet that overlaps only part of the window is
            // sent whole.
            if (p.start > st.end) st.done = true;
            else if (p.end >= st.begin) any = true;
        }
        if (StationOwns(st, h.name)) break;
    }
    return any;
}

// Returns the shared copy, reading the buffer when the slot holds another number. The reference is
// good until a lookup of a different number with the same slot, so use it before the next call.
const CachedPacket& Cached(Server& s, uint64_t sequence) {
    CachedPacket& c = s.cache[sequence % kPacketCache];
    if (c.sequence != sequence) {
        c.sequence = sequence;
        c.usable = ReadPacket(*s.buffer, sequence, c.packet) && ReadSeedRecordHeader(c.packet.record, c.header);
    }
    return c;
}

// Queues one record with the header of the client's version. The stream name serves only 4.0,
// whose header names the station; a 3.1 client finds it in the record.
void SendPacket(Client& c, uint64_t sequence, const uint8_t* record, const SeedStreamName& name) {
    if (c.outSent > 0 && c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    }
    std::string packet;
    if (c.version == 4) {
        packet = SeedLink4Packet('2', 'D', sequence, StationId4(name),
                                 std::string(reinterpret_cast<const char*>(record), kSeedRecordLength));
    } else {
        char head[16];
        // The number is masked to what six hexadecimal digits can show, so the header is always
        // eight characters: packet 255 gives "SL0000FF". After the mask's range it starts again
        // from zero, which is why resuming needs a lookup.
        std::snprintf(head, sizeof head, "SL%06X", static_cast<unsigned>(sequence & kSeedLinkSequenceMask));
        packet.assign(head, 8);
        packet.append(reinterpret_cast<const char*>(record), kSeedRecordLength);
    }
    c.out += c.websocket ? WebSocketFrame(2, packet) : packet;
}

// Sends the next records of the front backfill's SDS day files.
void FillFromArchive(Server& s, Client& c) {
    Backfill& b = c.backfill.front();
    constexpr size_t kRecords = 64;
    static thread_local std::vector<uint8_t> chunk(kRecords * kSeedRecordLength);
    ssize_t n = -1;
    if (b.nextFile < b.dayFiles.size()) {
        int fd = ::open(b.dayFiles[b.nextFile].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) n = ::pread(fd, chunk.data(), chunk.size(), b.offset);
        if (fd >= 0) ::close(fd);
    }
    // End of the day file, or one that could not be opened or read: go on to the next from its
    // beginning. A file of 70 records takes three calls, of 64, 6 and none. Erasing the backfill
    // ends the reference b, so nothing may follow it.
    if (n < static_cast<ssize_t>(kSeedRecordLength)) {
        if (++b.nextFile >= b.dayFiles.size()) c.backfill.erase(c.backfill.begin());
        else b.offset = 0;
        return;
    }
    // One below the client's first buffered packet, so that a client resuming at the number after
    // it continues with the buffer. Zero is kept, as subtracting would wrap to the largest number.
    uint64_t label = (c.next == 0 ? 0 : c.next - 1);
    std::string wanted = StreamText(s.streams[b.stream]);
    for (ssize_t at = 0; at + static_cast<ssize_t>(kSeedRecordLength) <= n; at += kSeedRecordLength) {
        // Advanced for skipped records too, and by whole records only, so that the next read
        // starts on a record boundary.
        b.offset += kSeedRecordLength;
        const uint8_t* record = chunk.data() + at;
        SeedRecordHeader h;
        if (!ReadSeedRecordHeader(record, h) || StreamText(h.name) != wanted) continue;
        SeedTime end = SeedRecordEnd(h);
        if (end < b.from) continue;
        // Relies on the archive's records being in time order: the first one at or past the end
        // finishes the stretch, including any day files left.
        if (h.start >= b.to) {
            c.backfill.erase(c.backfill.begin());
            return;
        }
        SendPacket(c, label, record, s.streams[b.stream]);
        c.lastSentEnd = end;
        ++c.packetsSent;
    }
}

// Packs the next ring file of the front backfill into the client's queue, or
// sends the next records of its archive.
void FillBackfill(Server& s, Client& c) {
    Backfill& b = c.backfill.front();
    if (!b.dayFiles.empty()) {
        FillFromArchive(s, c);
        return;
    }
    uint64_t label = (c.next == 0 ? 0 : c.next - 1);
    // Called by the packer for each finished record. It refers to the front backfill, so the
    // packer must be flushed before that is erased.
    SeedRecordSink sink = [&](const SeedRecord& r) {
        SendPacket(c, label, r.bytes, s.streams[b.stream]);
        c.lastSentEnd = r.end;
        ++c.packetsSent;
    };
    if (b.nextFile >= b.files.size()) {
        // The packer may still hold samples too few for a full record. They go out here, before
        // the backfill and its packer are gone.
        FlushPacker(b.packer, sink);
        c.backfill.erase(c.backfill.begin());
        return;
    }
    SampleRun run;
    // The index moves on before the result is known, so an unreadable file is passed over and not
    // tried again for ever.
    if (!ReadRingRun(b.files[b.nextFile++].path, run) || run.sampleRate <= 0) return;
    // A record has one sample rate, so what was packed at the old rate is finished before the
    // packer is set up again.
    if (b.packer.sampleRate != run.sampleRate) {
        FlushPacker(b.packer, sink);
        InitPacker(b.packer, s.streams[b.stream], static_cast<int>(b.stream), run.sampleRate);
    }
    size_t first = 0, last = run.samples.size();
    // Each time is computed from the start of the run, so rounding errors do not add up. At 3
    // samples a second the third step gives 1000000 microseconds, where adding 333333 three times
    // would give 999999.
    auto at = [&](size_t i) { return run.start + static_cast<SeedTime>(std::llround(i * 1e6 / run.sampleRate)); };
    while (first < last && at(first) < b.from) ++first;
    while (last > first && at(last - 1) >= b.to) --last;
    if (first < last)
        PackSamples(b.packer, at(first), 0, false, false, run.samples.data() + first, last - first, sink);
}

// Moves packets from the buffer into the client's queue; `all` for a client
// that keeps up, else only while its queue is short.
void Fill(Server& s, Client& c, bool all) {
    if (c.phase != Phase::Streaming) return;
    if (!c.backfill.empty()) {
        // At most half the allowed queue, so that refilling does not itself bring the client near
        // the disconnect limit. A setting of 100 KB gives 51200 bytes; from 128 KB on the 64 KB
        // cap applies.
        size_t limit = std::min<size_t>(kRefillBelow, static_cast<size_t>(s.settings.seedLinkClientQueueKB) * 1024 / 2);
        // No more than four steps a round, because each reads a file on the server thread while
        // the other clients wait.
        for (int k = 0; k < 4 && !c.backfill.empty() && Unsent(c) < limit; ++k) FillBackfill(s, c);
        c.realtime = false;
        // The buffer waits until all backfill is queued, which keeps older data ahead of newer.
        if (!c.backfill.empty()) return;
    }
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    // Packets overwritten while the client lagged are skipped; it continues with the oldest one
    // left.
    if (c.next < oldest) c.next = oldest;
    size_t refillBelow = std::min<size_t>(kRefillBelow, static_cast<size_t>(s.settings.seedLinkClientQueueKB) * 1024 / 2);
    while (c.next < next && (all || Unsent(c) < refillBelow)) {
        uint64_t q = c.next++;
        const CachedPacket& cached = Cached(s, q);
        if (!cached.usable || !Wanted(c, cached.packet, cached.header)) continue;
        SendPacket(c, q, cached.packet.record, cached.header.name);
        c.lastSentEnd = cached.packet.end;
        ++c.packetsSent;
    }
    // Caught up: from the next round on the client is given all new packets at once when the
    // buffer signals them.
    c.realtime = c.next >= next;
    // A window is over once a later packet was seen, or once the clock has
    // passed its end by more than a record's flush time.
    SeedTime margin = (static_cast<SeedTime>(s.settings.seedLinkFlush) + 2) * 1000000;
    bool windowOver = c.windowed;
    // Every station must be over. One without an end time keeps the connection open, and the clock
    // counts only when nothing is left to read in the buffer.
    for (const Station& st : c.stations)
        windowOver &= st.end != INT64_MAX && (st.done || (c.realtime && ClockNowMicros() > st.end + margin));
    if ((c.realtime && c.fetch) || (c.windowed && windowOver)) {
        Send(c, "END");
        c.phase = Phase::Closing;
    }
}

// Sends as much as the socket takes without waiting; the rest goes when poll reports room. It may
// close the client, so the caller has to check the descriptor.
void WriteOut(Server& s, Client& c) {
    while (Unsent(c) > 0) {
        ssize_t n = ::send(c.fd, c.out.data() + c.outSent, Unsent(c), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outSent += static_cast<size_t>(n);
            c.lastProgress = ClockNowMicros();
            continue;
        }
        // A full socket or an interrupted call is no failure: the bytes stay queued for a later
        // round.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        Close(s, c, "", kLogInformation);
        return;
    }
    if (c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    } else if (c.outSent > (1 << 20)) {
        c.out.erase(0, c.outSent);
        c.outSent = 0;
    }
}

void Accept(Server& s) {
    // Takes a limited number of connections a round, so that a rush of them cannot keep the loop
    // from its clients. Those left wait in the listen queue and wake the next poll.
    for (int k = 0; k < 64; ++k) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(s.listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        char host[INET6_ADDRSTRLEN] = "?";
        uint16_t port = 0;
        if (from.ss_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&from);
            ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
        } else if (from.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&from);
            ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
        }
        std::string peer = std::string(host) + ":" + std::to_string(port);
        if (s.clients.size() >= s.settings.seedLinkMaxClients) {
            ::close(fd);
            ++s.refusedSinceLog;
            SeedTime now = ClockNowMicros();
            // The first refusal is logged at once. Later ones are counted and reported together,
            // at most every ten seconds.
            if (!s.refusalLogged || now - s.lastRefusalLog >= kRefusalLogMicros) {
                s.refusalLogged = true;
                Log("refused " + std::to_string(s.refusedSinceLog) + " connection(s), the last from " + peer +
                        ": the limit of " + std::to_string(s.settings.seedLinkMaxClients) + " clients is reached.", kLogWarning);
                s.lastRefusalLog = now;
                s.refusedSinceLog = 0;
            }
            continue;
        }
        int size = kSocketBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->peer = peer;
        c->lastHeard = c->lastProgress = ClockNowMicros();
        s.clients.push_back(std::move(c));
    }
}

void Read(Server& s, Client& c) {
    char bytes[4096];
    // Up to 64 KB from one client a round, so that a busy sender cannot hold up the others.
    for (int k = 0; k < 16; ++k) {
        ssize_t n = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(bytes, static_cast<size_t>(n));
            c.lastHeard = ClockNowMicros();
            // Input is still read while closing, so that a disconnect is noticed, but it is thrown
            // away.
            if (c.phase == Phase::Closing) c.in.clear();
            else TakeInput(s, c);
            // The input may have handed the socket over to the HTTP handler. A read that did not
            // fill the block has most likely emptied the socket, so the next recv is saved.
            if (c.fd < 0 || n < static_cast<ssize_t>(sizeof bytes)) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        Close(s, c, "disconnected.", kLogInformation);
        return;
    }
}

// Builds the whole state first and takes the lock just to swap it in, so that a reader of the
// status hardly delays the loop.
void PublishStatus(Server& s) {
    uint64_t oldest, next;
    PacketRange(*s.buffer, oldest, next);
    SeedLinkServerState state;
    state.running = true;
    state.address = s.address;
    state.maxClients = s.settings.seedLinkMaxClients;
    state.packetsHeld = next - oldest;
    SeedTime now = ClockNowMicros();
    for (const auto& c : s.clients) {
        if (c->fd < 0) continue;
        SeedLinkClientState cs;
        cs.peer = c->peer;
        cs.websocket = c->websocket;
        cs.protocol = c->version;
        cs.userAgent = c->userAgent;
        cs.streaming = c->phase == Phase::Streaming;
        cs.packetsSent = c->packetsSent;
        if (cs.streaming) {
            // The client's position may be above next, if it asked to start later; the unsigned
            // difference would then wrap, so the lag is zero.
            cs.lagPackets = next > c->next ? next - c->next : 0;
            cs.lagSeconds = c->lastSentEnd ? (now - c->lastSentEnd) / 1e6 : 0.0;
        }
        state.clients.push_back(cs);
    }
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = std::move(state);
}

// The loop of the server thread. Each round reads, refills, checks and writes every client, then
// removes the closed ones, and only after that accepts new ones.
void Run(Server& s) {
    std::vector<pollfd> fds;
    bool stop = false;
    SeedTime lastStatus = 0;
    while (!stop) {
        fds.clear();
        fds.push_back({s.listenFd, POLLIN, 0});
        fds.push_back({s.buffer->notifyFd, POLLIN, 0});
        fds.push_back({s.stopFd, POLLIN, 0});
        // Client i sits at place 3 + i, after the three fixed descriptors. The list of clients
        // must not change before the results have been used, which is why removal and Accept come
        // last.
        for (const auto& c : s.clients) {
            short events = POLLIN;
            if (Unsent(*c) > 0) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        ::poll(fds.data(), fds.size(), kPollMs);
        if (fds[2].revents & POLLIN) stop = true;
        uint64_t count;
        // Reading the event clears its count; otherwise poll would return at once in every round.
        bool fresh = (fds[1].revents & POLLIN) && ::read(s.buffer->notifyFd, &count, sizeof count) > 0;
        SeedTime now = ClockNowMicros();
        for (size_t i = 0; i < s.clients.size(); ++i) {
            Client& c = *s.clients[i];
            short revents = fds[3 + i].revents;
            if (c.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) Read(s, c);
            if (c.fd < 0) continue;
            // Taken before Fill, which sets the flag anew. New packets are pushed without the
            // short-queue limit only to clients that were caught up when they arrived.
            bool wasRealtime = c.realtime;
            Fill(s, c, fresh && wasRealtime);
            // Reached when a client in step with the buffer does not read fast enough. Dropping it
            // bounds the memory that one connection can hold.
            if (Unsent(c) > static_cast<size_t>(s.settings.seedLinkClientQueueKB) * 1024) {
                Close(s, c, "does not read its data (" + std::to_string(Unsent(c) / 1024) +
                                " KB queued); disconnected. Recording goes on.", kLogWarning);
                continue;
            }
            // An empty queue counts as progress, so the stall time begins with the first bytes
            // that wait and not with the last ones sent.
            if (Unsent(c) == 0) c.lastProgress = now;
            WriteOut(s, c);
            if (c.fd < 0) continue;
            if (Unsent(c) > 0 && now - c.lastProgress > static_cast<SeedTime>(s.settings.seedLinkStallSeconds) * 1000000) {
                Close(s, c, "has not taken its data for " + std::to_string(s.settings.seedLinkStallSeconds) +
                                " s; disconnected. Recording goes on.", kLogWarning);
                continue;
            }
            if (c.phase == Phase::Closing && Unsent(c) == 0) Close(s, c, "closed the connection.", kLogInformation);
            else if (c.phase != Phase::Streaming &&
                     now - c.lastHeard > static_cast<SeedTime>(s.settings.seedLinkIdleSeconds) * 1000000)
                Close(s, c, "said nothing for " + std::to_string(s.settings.seedLinkIdleSeconds) + " s; disconnected.", kLogInformation);
        }
        std::erase_if(s.clients, [](const std::unique_ptr<Client>& c) { return c->fd < 0; });
        if (fds[0].revents & POLLIN) Accept(s);
        if (now - lastStatus >= 1000000 || fresh) {
            PublishStatus(s);
            lastStatus = now;
        }
    }
    // Closed clients were removed above, so every descriptor left is open. Data still queued is
    // not sent.
    for (auto& c : s.clients) ::close(c->fd);
    s.clients.clear();
}

}  // namespace

// Kept on the heap and not movable in practice: the thread holds a reference to the server inside
// it until StopSeedLinkServer has joined it.
struct SeedLinkServer {
    Server server;
};

// Returns null with the reason in error when there is no usable buffer, the address does not parse
// or the port cannot be opened. Otherwise the caller owns the handle and gives it back through
// StopSeedLinkServer. ringDirs goes by the same index as streams, and may be shorter.
SeedLinkServer* StartSeedLinkServer(const SeedSettings& settings, const std::vector<SeedStreamName>& streams,
                                    const std::vector<std::string>& ringDirs, PacketBuffer* buffer, std::string& error) {
    std::string host;
    uint16_t port;
    if (!buffer || buffer->notifyFd < 0) {
        error = "no packet buffer";
        return nullptr;
    }
    if (!ParseHostPort(settings.seedLinkListen, host, port)) {
        error = "SeedLinkListen \"" + settings.seedLinkListen + "\" is not HOST:PORT; the server does not start.";
        return nullptr;
    }
    auto* handle = new SeedLinkServer;
    Server& s = handle->server;
    s.settings = settings;
    s.streams = streams;
    s.ringDirs = ringDirs;
    s.buffer = buffer;
    s.listenFd = ListenTcp(host, port, s.port, error);
    if (s.listenFd < 0) {
        error = "cannot listen on " + settings.seedLinkListen + ": " + error + "; the server does not start.";
        delete handle;
        return nullptr;
    }
    s.stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.address = HostPortText(host, s.port);
    s.started = ClockNowMicros();
    // Done before the thread starts, so a snapshot taken right after the return already shows the
    // server running.
    PublishStatus(s);
    Log("listening on " + s.address + " for " + std::to_string(streams.size()) + " streams.", kLogInformation);
    s.thread = std::thread([&s]() { Run(s); });
    return handle;
}

// The order matters: wake the loop, join the thread, and only then close the descriptors it was
// polling. The status is reset after the join, as the thread could otherwise publish a running
// state over it. Null is accepted.
void StopSeedLinkServer(SeedLinkServer* handle) {
    if (!handle) return;
    Server& s = handle->server;
    uint64_t one = 1;
    (void)!::write(s.stopFd, &one, sizeof one);
    if (s.thread.joinable()) s.thread.join();
    ::close(s.listenFd);
    ::close(s.stopFd);
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status = SeedLinkServerState{};
    }
    Log("server stopped.", kLogInformation);
    delete handle;
}

// The port that ListenTcp reported, or 0 without a server.
uint16_t SeedLinkServerPort(const SeedLinkServer* handle) { return handle ? handle->server.port : 0; }

// Returns a copy, so the caller may keep it while the server thread publishes newer states.
SeedLinkServerState SeedLinkServerSnapshot() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status;
}

void SetSeedLinkHttpHandler(SeedLinkHttpHandler handler) {
    // Waits for a handler call in progress. Once this returns, the earlier handler is no longer
    // running and what it uses may be torn down.
    std::lock_guard<std::mutex> lock(g_httpMutex);
    g_httpHandler = std::move(handler);
}

}  // namespace tremora
