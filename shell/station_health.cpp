/*
 * Gathers what each part of the station is doing into one StationHealth and renders that as text
 * or JSON. CollectStationHealth runs collectors in turn; they ask threads or read status
 * snapshots, and file their lines through AddHealthLine, which groups them into sections. Devices
 * come before rings, because ring lines are corrected from the device states gathered on the way.
 * The text's closing verdict, StationHealthy and the JSON's healthy member rest on the same count
 * of problem flags, so a collector influences the verdict only through the flag it sets.
 */
#include "shell/station_health.h"

#include <cstdio>
#include <map>
#include <set>

#include "channels/channel_config.h"
#include "channels/channel_thread.h"
#include "core/disk_wait.h"
#include "core/files.h"
#include "core/health.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/writer_trouble.h"
#include "devices/framework/device_table.h"
#include "platform/files.h"
#include "platform/text.h"
#include "seed/datalink_push.h"
#include "seed/seed_output.h"
#include "seed/seedlink_server.h"

namespace tremora {
namespace {

// A thread inside a disk call answers no request until the disk returns:
// its line says so instead, from state that no disk wait holds up.
bool DiskWaitLine(ThreadId thread, const std::string& name, HealthLine& line) {
    TimeStamp since;
    std::string component;
    if (!WaitingForDisk(thread, since, &component)) return false;
    // Starts from an empty line, so nothing the caller had filled in shows beside the disk wait.
    line = HealthLine{};
    line.name = name.empty() ? component : name;
    line.state = "waiting for the disk";
    line.since = FormatHealthTime(since);
    // Set without asking whether the system runs: a thread stuck in a disk call counts against the
    // station even when it is otherwise stopped.
    line.problem = true;
    return true;
}

// What is configured now: directory names that hold their configuration file.
std::vector<std::string> ConfiguredDirectories(const std::string& dir, const std::string& pattern,
                                               const std::string& file) {
    std::vector<std::string> names;
    // A directory without its configuration file is passed over. The file name is matched without
    // regard to case, so Channel.cnf is found when channel.cnf is asked for.
    for (const FoundEntry& e : FindEntries(dir, pattern, true))
        if (e.isDirectory && !FindNameNoCase(JoinPath(dir, e.name), file).empty()) names.push_back(e.name);
    return names;
}

// Works in two passes: first the device threads that exist, then the configured directories none
// of those threads answers for. It also fills devices for AddRings; a device waiting for the disk
// is left out there, because its state could not be asked.
void AddDevices(StationHealth& h, std::map<std::string, ComponentHealth>& devices) {
    std::set<std::string> seen;
    for (ThreadId device : ListedThreads(ListDevices)) {
        HealthLine line;
        // Has to come before the two questions below, which would hold up the whole report on a
        // thread that cannot answer. The name still goes into seen, or the second pass would list
        // the device again as not running.
        if (DiskWaitLine(device, "", line)) {
            seen.insert(line.name);
            AddHealthLine(h, "devices", "Devices", line);
            continue;
        }
        line.name = AskThreadName(device, TM_GET_DEVICE_NAME);
        ComponentHealth c = AskComponentHealth(device);
        line.since = FormatHealthTime(c.since);
        std::string last = FormatHealthTime(c.lastData);
        switch (c.state) {
            case HealthState::Working:
            case HealthState::InEvent:
                line.state = "acquiring";
                line.detail = last.empty() ? "no data yet" : "last data " + last;
                break;
            case HealthState::Silent:
                line.state = "silent";
                line.detail = "no data past its read time-out";
                break;
            case HealthState::Halted:
                line.state = "halted";
                line.detail = c.reason;
                break;
            case HealthState::Idle: line.state = "idle"; break;
        }
        line.problem = h.running && c.state != HealthState::Working;
        devices[line.name] = c;
        seen.insert(line.name);
        AddHealthLine(h, "devices", "Devices", line);
    }
    for (const std::string& name : ConfiguredDirectories(Settings().devicesDir, "*", kDeviceCnfName)) {
        bool running = false;
        // A walk with SameDeviceName instead of seen.count, which would find only identical
        // strings.
        for (const std::string& s : seen) running = running || SameDeviceName(s, name);
        if (running) continue;
        HealthLine line;
        line.name = name;
        // A missing thread is normal while the system is stopped, so the line then reads
        // "stopped", without detail or problem. While it runs, the same directory gives "not
        // running" and counts as a problem.
        line.state = h.running ? "not running" : "stopped";
        if (h.running) line.detail = "configured, but no device thread runs (added since the start, or it failed to start)";
        line.problem = h.running;
        AddHealthLine(h, "devices", "Devices", line);
    }
}

void AddChannels(StationHealth& h) {
    std::set<std::string> seen;
    for (const ChannelStatus& s : ListChannelStatus()) {
        HealthLine line;
        line.name = s.name;
        // The disk wait wins over running: a channel that is both shows the wait.
        line.state = s.diskWait ? "waiting for the disk" : s.running ? "running" : "not running";
        line.detail = s.detail;
        line.since = s.since;
        // A channel that does not run is a problem only while the system runs; a disk wait is one
        // in either case.
        line.problem = (h.running && !s.running) || s.diskWait;
        seen.insert(s.name);
        AddHealthLine(h, "channels", "Channels", line);
    }
    // The pattern asks for two or more characters after "Channel", so Channel02 fits and a
    // directory called NewChannel does not.
    for (const std::string& name : ConfiguredDirectories(Settings().channelsDir, "Channel??*", "channel.cnf")) {
        if (seen.count(name)) continue;
        HealthLine line;
        line.name = name;
        line.state = h.running ? "not running" : "stopped";
        if (h.running) line.detail = "configured, but its channel did not start (see the log)";
        line.problem = h.running;
        AddHealthLine(h, "channels", "Channels", line);
    }
}

// The words a section uses for the states of its components, in the order
// of HealthState: Idle, Working, Silent, Halted, InEvent.
using StateWords = const char* const[5];

// A ring buffer's or trigger set's line: its name, state, since when, and
// the file it writes or why it halted. Only Working counts as recording.
HealthLine ComponentLine(ThreadId thread, const StateWords& words, bool running) {
    HealthLine line;
    // Returns before any question goes to the thread; the line then carries the component's name
    // from the disk wait and is a problem even with running false.
    if (DiskWaitLine(thread, "", line)) return line;
    line.name = AskThreadName(thread, TM_GET_NAME);
    ComponentHealth c = AskComponentHealth(thread);
    line.since = FormatHealthTime(c.since);
    // The state is the index, so the words must keep HealthState's order and a new state needs a
    // word in each table. Silent, at index 2, reads "idle" for a ring.
    line.state = words[static_cast<int>(c.state)];
    line.detail = c.state == HealthState::Halted ? c.reason : c.detail;
    line.problem = running && c.state != HealthState::Working && c.state != HealthState::InEvent;
    return line;
}

// A ring is ready while its device sends nothing, but records nothing either.
void AddRings(StationHealth& h, const std::map<std::string, ComponentHealth>& devices) {
    // AddRings compares the state with the word "recording" further down; changing the word here
    // without changing it there would switch off the correction for devices without data.
    static StateWords words = {"idle", "recording", "idle", "halted", "recording"};
    for (ThreadId ring : ListedThreads(ListRingBuffers)) {
        HealthLine line = ComponentLine(ring, words, h.running);
        // The channel's directory name is the ring's name up to the first blank. Without a blank,
        // find gives npos and substr keeps the whole name.
        const std::string channel = line.name.substr(0, line.name.find(' '));
        for (const ChannelListEntry& e : Channels().entries) {
            auto device = e.dirName == channel ? devices.find(e.deviceName) : devices.end();
            // Without a known device the ring's own line stands. Once the state has become
            // "waiting for data", this test also keeps later entries from changing the line a
            // second time.
            if (device == devices.end() || line.state != "recording") continue;
            const ComponentHealth& d = device->second;
            const bool gone = d.state == HealthState::Silent || d.state == HealthState::Halted;
            // A working device that has sent data leaves the ring "recording". One that has sent
            // none yet (year 0) makes it "waiting for data" without a problem; a silent or halted
            // one makes it waiting with a problem.
            if (!gone && d.lastData.year != 0) continue;
            line.state = "waiting for data";
            // The waiting began when the device fell silent or halted, not when the ring started;
            // the ring's own time stays when the device has none.
            if (gone && !FormatHealthTime(d.since).empty()) line.since = FormatHealthTime(d.since);
            line.detail = "from " + e.deviceName + (line.detail.empty() ? "" : ", " + line.detail);
            line.problem = h.running && gone;
        }
        AddHealthLine(h, "rings", "Ring buffers", line);
    }
}

// Writers that cannot write now, each since its trouble began.
void AddWriters(StationHealth& h) {
    for (const WriterTrouble& w : WritersInTrouble())
        AddHealthLine(h, "writers", "Writers", HealthLine{w.writer, "cannot write", FormatHealthTime(w.since), w.what, true});
}

void AddTriggers(StationHealth& h) {
    // A trigger set that watches without an event is Working, hence "idle" at index 1 and no
    // problem. HealthState::Idle reads "not started" and is a problem while the system runs.
    static StateWords words = {"not started", "idle", "idle", "halted", "in an event"};
    for (ThreadId trigger : ListedThreads(ListTriggers))
        AddHealthLine(h, "triggers", "Trigger sets", ComponentLine(trigger, words, h.running));
}


// Counts lines, not causes: a halted device and the one ring that waits for it make two.
size_t Problems(const StationHealth& h) {
    size_t n = 0;
    for (const HealthSection& s : h.sections)
        for (const HealthLine& l : s.lines) n += l.problem ? 1 : 0;
    return n;
}

// The SeedLink server and each client with its lag.
void AddSeedLink(StationHealth& h) {
    SeedLinkServerState server = SeedLinkServerSnapshot();
    // No section is made here for a server that does not run; if it should run and could not
    // start, AddSeedOutputProblems makes one.
    if (!server.running) return;
    char detail[160];
    std::snprintf(detail, sizeof detail, "on %s, %zu client(s) of at most %u, %llu packets held", server.address.c_str(),
                  server.clients.size(), server.maxClients, static_cast<unsigned long long>(server.packetsHeld));
    AddHealthLine(h, "seedlink", "SeedLink", HealthLine{"server", "listening", "", detail, false});
    for (const SeedLinkClientState& c : server.clients) {
        // The user agent is text of the client's choosing, so it is cut to 40 characters; snprintf
        // ends the whole detail at the buffer's size in any case.
        std::snprintf(detail, sizeof detail, "lag %llu packets, %.1f s, %llu packets sent, SeedLink %s%s%s%.40s",
                      static_cast<unsigned long long>(c.lagPackets), c.lagSeconds,
                      static_cast<unsigned long long>(c.packetsSent), c.protocol == 4 ? "4.0" : "3.1",
                      c.websocket ? " over WebSocket" : "", c.userAgent.empty() ? "" : ", ", c.userAgent.c_str());
        // The problem flag stays false however far a client lags, so a slow reader does not make
        // the station unhealthy.
        AddHealthLine(h, "seedlink", "SeedLink", HealthLine{c.peer, c.streaming ? "streaming" : "configuring", "", detail, false});
    }
}

// Each DataLink server with its state and lag.
void AddDataLink(StationHealth& h) {
    for (const DataLinkServerState& d : DataLinkSnapshot()) {
        char detail[256];
        std::snprintf(detail, sizeof detail, "lag %llu records, %.1f s, %llu written, %llu refused%s%.120s",
                      static_cast<unsigned long long>(d.lagPackets), d.lagSeconds,
                      static_cast<unsigned long long>(d.written), static_cast<unsigned long long>(d.refused),
                      d.detail.empty() || d.state == "connected" ? "" : "; ", d.state == "connected" ? "" : d.detail.c_str());
        // Only "refused" is a problem; a server in another state is listed with its reason but
        // leaves the verdict alone.
        AddHealthLine(h, "datalink", "DataLink", HealthLine{d.address, d.state, "", detail, d.state == "refused"});
    }
}

// What the settings ask of the data output and does not work, beside the
// parts that run: a listener that could not bind is no server to list.
void AddSeedOutputProblems(StationHealth& h) {
    for (const SeedOutputProblem& p : SeedOutputProblems()) {
        const bool seedLink = p.part.rfind("SeedLink", 0) == 0, dataLink = p.part.rfind("DataLink ", 0) == 0;
        HealthLine line;
        const bool stream = p.part.rfind("SDS archive ", 0) == 0;
        // 9 and 12 are the lengths of "DataLink " and "SDS archive " with their blanks, so "SDS
        // archive X" gives the name "X". A part called just "SDS archive" lacks the blank and
        // becomes "archive", "not started".
        line.name = seedLink ? "server" : dataLink ? p.part.substr(9) : stream ? p.part.substr(12) : "archive";
        line.state = stream ? "not written" : "not started";
        line.detail = p.reason;
        line.problem = h.running;
        if (seedLink) AddHealthLine(h, "seedlink", "SeedLink", line);
        else if (dataLink) AddHealthLine(h, "datalink", "DataLink", line);
        else AddHealthLine(h, "sds", "SDS archive", line);
    }
}

}  // namespace

// Sections stand in the order of their first line, and the title counts only when the section is
// created. As a section is made with its first line, none is empty: a kind without components has
// no heading in the text and no member in the JSON.
void AddHealthLine(StationHealth& health, const std::string& key, const std::string& title, HealthLine line) {
    for (HealthSection& s : health.sections) {
        if (s.key != key) continue;
        s.lines.push_back(std::move(line));
        return;
    }
    health.sections.push_back({key, title, {std::move(line)}});
}

StationHealth CollectStationHealth(bool running, const std::string& status, const std::string& clock) {
    StationHealth h;
    // Set before the collectors run, since they read h.running to decide whether something missing
    // is a problem.
    h.running = running;
    h.status = status;
    h.clock = clock;
    std::map<std::string, ComponentHealth> devices;
    AddDevices(h, devices);
    AddChannels(h);
    AddRings(h, devices);
    AddTriggers(h);
    AddSeedLink(h);
    AddDataLink(h);
    AddSeedOutputProblems(h);
    return h;
}

// The running test is needed beside the count, because a stopped station usually has no problem
// lines at all.
bool StationHealthy(const StationHealth& health) { return health.running && Problems(health) == 0; }

std::string StationHealthText(const StationHealth& h) {
    std::string text = std::string("Tremora: system ") + (h.running ? "running" : "stopped") + "\n";
    text += "Status: " + h.status + "\n";
    // The clock line is left out when the status bar already says the same.
    if (!h.clock.empty() && h.clock != h.status) text += "Clock: " + h.clock + "\n";
    for (const HealthSection& s : h.sections) {
        text += s.title + ":\n";
        for (const HealthLine& l : s.lines) {
            text += "  " + l.name + ": " + l.state;
            if (!l.since.empty()) text += " since " + l.since;
            if (!l.detail.empty()) text += (l.since.empty() && l.state.empty() ? "" : ", ") + l.detail;
            text += "\n";
        }
    }
    size_t problems = Problems(h);
    // Asked before the count: with zero problems a stopped station would otherwise be told that
    // everything records.
    if (!h.running) text += "Health: the system is stopped; nothing is recorded.\n";
    else if (problems == 0) text += "Health: everything configured records.\n";
    else text += "Health: " + std::to_string(problems) + " part(s) do not record or acquire.\n";
    return text;
}

// Section keys become members beside running, healthy, status and clock, so a new section must not
// use one of those names. AddHealthLine keeps each key to a single section, and thus to a single
// array.
std::string StationHealthJson(const StationHealth& h) {
    std::string json = "{\"running\":" + std::string(h.running ? "true" : "false") +
                       ",\"healthy\":" + (StationHealthy(h) ? "true" : "false") + ",\"status\":" + JsonQuoted(h.status) +
                       ",\"clock\":" + JsonQuoted(h.clock);
    for (const HealthSection& s : h.sections) {
        json += "," + JsonQuoted(s.key) + ":[";
        for (size_t i = 0; i < s.lines.size(); ++i) {
            const HealthLine& l = s.lines[i];
            // The comma precedes each object but the first: i = 0 adds nothing. The std::string is
            // needed because two plain literals cannot be joined with +.
            json += std::string(i ? "," : "") + "{\"name\":" + JsonQuoted(l.name) + ",\"state\":" + JsonQuoted(l.state) +
                    ",\"since\":" + JsonQuoted(l.since) + ",\"detail\":" + JsonQuoted(l.detail) +
                    ",\"problem\":" + (l.problem ? "true" : "false") + "}";
        }
        json += "]";
    }
    return json + "}\n";
}

}  // namespace tremora
