/*
 * Builds one text page of figures from live snapshots of the station's components. The entry point
 * at the end creates an exposition and passes it through one helper per subject, each appending a
 * family's HELP and TYPE lines and then its samples. The order matters, because the format wants
 * all samples of a family together under its header; this is why several helpers walk the same
 * list more than once. A family without samples still shows its header.
 */
#include "web/metrics.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <vector>

#include "core/health.h"
#include "core/settings.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "platform/clock.h"
#include "seed/datalink_push.h"
#include "seed/seedlink_server.h"
#include "timesync/time_source.h"
#include "timesync/time_sync_status.h"
#include "trigger/event_files.h"
#include "web/web_routes.h"

namespace tremora {
namespace {

// Label values escape backslash, double quote and line feed.
std::string Label(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        // A raw line feed would end the sample line in the middle of the label, so it becomes a
        // backslash and the letter n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Seventeen significant digits are enough to read back the same double, so large byte and sample
// counts are not rounded as they would be with the default six. The price is that 0.1 shows as
// 0.10000000000000001.
std::string Figure(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Collects the page in order of the calls: call Family once for a name, then Sample for its values
// before the next Family.
struct Exposition {
    std::string text;
    void Family(const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // The labels arrive already joined and quoted, with their values passed through Label by the
    // caller where they can hold special characters. Empty labels leave the braces out, giving a
    // line such as "tremora_up 1".
    void Sample(const char* name, const std::string& labels, double value) {
        text += name;
        if (!labels.empty()) text += "{" + labels + "}";
        text += " " + Figure(value) + "\n";
    }
};

// These words become label values, so changing one starts a new series for whoever collects them.
// A value outside the enumeration falls through the switch and reads as idle.
const char* StateWord(HealthState s) {
    switch (s) {
        case HealthState::Idle: return "idle";
        case HealthState::Working: return "working";
        case HealthState::Silent: return "silent";
        case HealthState::Halted: return "halted";
        case HealthState::InEvent: return "in_event";
    }
    return "idle";
}

// The streams are fetched once, so both families describe the same snapshot; without a stream
// source both have only their headers. A channel that has no data yet gets no age, since its age
// would otherwise be counted from time zero. Times are in microseconds: a block that ended 2500000
// before now gives an age of 2.5 seconds.
void Channels(const WebContext& c, Exposition& e) {
    std::vector<OutputStreamState> streams = c.sources.streams ? c.sources.streams() : std::vector<OutputStreamState>{};
    SeedTime now = ClockNowMicros();
    e.Family("tremora_channel_last_data_age_seconds", "gauge", "Seconds since the end of the channel's newest block.");
    for (const OutputStreamState& s : streams)
        if (s.newestData > 0)
            e.Sample("tremora_channel_last_data_age_seconds",
                     "channel=\"" + std::to_string(s.channel) + "\",stream=\"" + Label(StreamText(s.name)) + "\"",
                     (now - s.newestData) / 1e6);
    e.Family("tremora_channel_samples_total", "counter", "Samples the channel delivered since the output started.");
    for (const OutputStreamState& s : streams)
        e.Sample("tremora_channel_samples_total",
                 "channel=\"" + std::to_string(s.channel) + "\",stream=\"" + Label(StreamText(s.name)) + "\"",
                 static_cast<double>(s.samples));
}

// One series per component: 1 for the state it is in.
void Components(Exposition& e, const char* family, const char* help, const char* label, uint8_t (*list)(ThreadId*),
                uint32_t nameMessage) {
    e.Family(family, "gauge", help);
    // Only the current state is written. When a component goes from working to silent, the sample
    // labelled working disappears from the next page and one labelled silent takes its place,
    // rather than the old one dropping to 0. The message that asks for the name is a parameter
    // because devices answer a different one than triggers.
    for (ThreadId id : ListedThreads(list)) {
        ComponentHealth h = AskComponentHealth(id);
        e.Sample(family, std::string(label) + "=\"" + Label(AskThreadName(id, nameMessage)) + "\",state=\"" +
                             StateWord(h.state) + "\"", 1);
    }
}

// Every listed ring gets a sample, 0 as well as 1, so a halt shows as a change of value within one
// series. States other than halted, idle included, count as 0.
void Rings(Exposition& e) {
    e.Family("tremora_ring_halted", "gauge", "1 when the ring buffer stopped recording by itself.");
    std::vector<std::pair<std::string, ComponentHealth>> rings;
    for (ThreadId id : ListedThreads(ListRingBuffers)) rings.emplace_back(AskThreadName(id, TM_GET_NAME), AskComponentHealth(id));
    for (const auto& [name, h] : rings)
        e.Sample("tremora_ring_halted", "ring=\"" + Label(name) + "\"", h.state == HealthState::Halted ? 1 : 0);
}

void Disks(const WebContext& c, Exposition& e) {
    e.Family("tremora_disk_free_bytes", "gauge", "Bytes free for the station on the file system of each of its directories.");
    std::vector<std::pair<std::string, std::string>> dirs = {{"rings", Settings().rngBufDir},
                                                             {"events", Settings().eventFileDir}};
    // The archive's directory is reported only while the archive is switched on.
    if (c.settings.sdsArchive) dirs.emplace_back("sds", c.settings.sdsDir);
    for (const auto& [what, dir] : dirs) {
        struct statvfs fs {};
        // A directory that is not set or can't be examined is left out; a 0 would read as a full
        // disk.
        if (dir.empty() || ::statvfs(dir.c_str(), &fs) != 0) continue;
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000000
        // blocks of 4096 bytes give 4096000000. Converting to double first keeps the product from
        // overflowing an integer.
        e.Sample("tremora_disk_free_bytes", "directory=\"" + what + "\",path=\"" + Label(dir) + "\"",
                 static_cast<double>(fs.f_bavail) * fs.f_frsize);
    }
}

void Clock(Exposition& e) {
    ThreadId source = TimeSourceThread();
    e.Family("tremora_clock_synchronized", "gauge", "1 while a time source has a fix and disciplines the clock.");
    // The thread is tested first, so the status is asked for only when a time source exists;
    // without one the clock counts as not synchronized.
    e.Sample("tremora_clock_synchronized", "", source != 0 && GetSyncStatus(source) == kSyncFixOk ? 1 : 0);
    int64_t correction;
    e.Family("tremora_clock_last_correction_seconds", "gauge",
             "How far the clock was off when the time source last set it (source minus clock).");
    // correction has no value until the call returns true, so before a first correction the family
    // has no sample. Microseconds become seconds: -1500 gives -0.0015.
    if (LastClockCorrection(correction)) e.Sample("tremora_clock_last_correction_seconds", "", correction / 1e6);
}

// One snapshot serves all four families, so their figures belong together. The client count
// includes those that are connected but not streaming, while the lags cover streaming clients
// only: with three connected and two streaming, each lag family has two samples.
void SeedLink(Exposition& e) {
    SeedLinkServerState s = SeedLinkServerSnapshot();
    e.Family("tremora_seedlink_clients", "gauge", "SeedLink clients connected.");
    e.Sample("tremora_seedlink_clients", "", static_cast<double>(s.clients.size()));
    e.Family("tremora_seedlink_packets_held", "gauge", "Packets the SeedLink buffer holds for clients.");
    e.Sample("tremora_seedlink_packets_held", "", static_cast<double>(s.packetsHeld));
    e.Family("tremora_seedlink_client_lag_seconds", "gauge", "From the end of the client's last packet to now.");
    for (const SeedLinkClientState& client : s.clients)
        if (client.streaming) e.Sample("tremora_seedlink_client_lag_seconds", "peer=\"" + Label(client.peer) + "\"", client.lagSeconds);
    e.Family("tremora_seedlink_client_lag_packets", "gauge", "Packets held that the client has not been sent yet.");
    for (const SeedLinkClientState& client : s.clients)
        if (client.streaming)
            e.Sample("tremora_seedlink_client_lag_packets", "peer=\"" + Label(client.peer) + "\"",
                     static_cast<double>(client.lagPackets));
}

// A server that is not connected keeps its samples and reads 0 in the first family, so a lost
// connection shows as a value and not as a gap.
void DataLink(Exposition& e) {
    std::vector<DataLinkServerState> servers = DataLinkSnapshot();
    e.Family("tremora_datalink_connected", "gauge", "1 while the station is connected to the DataLink server.");
    for (const DataLinkServerState& s : servers)
        e.Sample("tremora_datalink_connected", "server=\"" + Label(s.address) + "\"", s.state == "connected" ? 1 : 0);
    e.Family("tremora_datalink_lag_seconds", "gauge", "From the end of the last record the server acknowledged to now.");
    for (const DataLinkServerState& s : servers)
        e.Sample("tremora_datalink_lag_seconds", "server=\"" + Label(s.address) + "\"", s.lagSeconds);
    e.Family("tremora_datalink_lag_records", "gauge", "Records made that the server has not acknowledged yet.");
    for (const DataLinkServerState& s : servers)
        e.Sample("tremora_datalink_lag_records", "server=\"" + Label(s.address) + "\"", static_cast<double>(s.lagPackets));
    e.Family("tremora_datalink_written_total", "counter", "Records the server acknowledged since the output started.");
    for (const DataLinkServerState& s : servers)
        e.Sample("tremora_datalink_written_total", "server=\"" + Label(s.address) + "\"", static_cast<double>(s.written));
}

}  // namespace

HttpResponse Metrics(const WebContext& c, const HttpRequest&) {
    Exposition e;
    e.Family("tremora_up", "gauge", "1 while the station program answers.");
    e.Sample("tremora_up", "", 1);
    if (c.sources.healthJson) {
        std::string json = c.sources.healthJson();
        e.Family("tremora_system_running", "gauge", "1 while the recording system runs.");
        // The JSON is searched as text, not parsed, so the match depends on its exact spelling: a
        // blank after the colon would turn the figure to 0. Whoever changes how the health JSON is
        // written must keep these two keys in this form.
        e.Sample("tremora_system_running", "", json.find("\"running\":true") != std::string::npos ? 1 : 0);
        e.Family("tremora_healthy", "gauge", "1 while everything configured records (tremora-ctl status exits 0).");
        e.Sample("tremora_healthy", "", json.find("\"healthy\":true") != std::string::npos ? 1 : 0);
    }
    Channels(c, e);
    Components(e, "tremora_device_state", "The device's state: 1 for the state it is in.", "device", ListDevices,
               TM_GET_DEVICE_NAME);
    Rings(e);
    Components(e, "tremora_trigger_state", "The trigger set's state: 1 for the state it is in.", "trigger", ListTriggers,
               TM_GET_NAME);
    Disks(c, e);
    Clock(e);
    SeedLink(e);
    DataLink(e);
    e.Family("tremora_events_written_total", "counter", "Event files written since the program started.");
    e.Sample("tremora_events_written_total", "", static_cast<double>(EventFilesPublished()));
    HttpResponse r;
    // The version names the text format, not the program; scrapers use it to choose their parser.
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = e.text;
    return r;
}

}  // namespace tremora
