#pragma once
// The station's state of health as `tremora-ctl status` shows it: one
// section per kind of component (devices, channels, ring buffers, trigger
// sets, ...), one line per component. A subsystem that has more to tell adds
// its own section or lines; text, JSON and the exit status follow.
#include <string>
#include <vector>

namespace tremora {

struct HealthLine {
    std::string name;
    std::string state;   // "acquiring", "silent", "halted", "recording", "idle", "in an event", ...
    std::string since;   // "2026-01-01 00:00:05", or ""
    std::string detail;  // the ring file, the newest data, why it halted
    bool problem = false;  // it should record and does not
};

struct HealthSection {
    std::string key;    // JSON member: "devices"
    std::string title;  // text heading: "Devices"
    std::vector<HealthLine> lines;
};

struct StationHealth {
    bool running = false;
    std::string status;  // the status bar
    std::string clock;   // the time source's state
    std::vector<HealthSection> sections;
};

// Appends to the section of that key, creating it at the end.
void AddHealthLine(StationHealth& health, const std::string& key, const std::string& title, HealthLine line);
// Asks every component of the running system; the frame knows the rest.
StationHealth CollectStationHealth(bool running, const std::string& status, const std::string& clock);
// Everything configured records.
bool StationHealthy(const StationHealth& health);
std::string StationHealthText(const StationHealth& health);
std::string StationHealthJson(const StationHealth& health);

}  // namespace tremora
