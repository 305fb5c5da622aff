#pragma once
// Stream names of the station's channels (NET.STA.LOC.CHA) and the settings of
// the standard data output. Names come from SeedNetwork (else NetworkCode),
// the channel's station code and a channel code derived from the sample rate
// and the component; the [SEED] section of the settings file overrides them
// per channel (Channel01=XX.ABC.00.HHZ).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "seed/mseed_records.h"

namespace tremora {

// Band code from the rate (broadband or short period after the component's
// band letter: "S" is short period), "H" for the instrument, and the
// component's orientation letter.
std::string DeriveChannelCode(double sampleRate, const std::string& component);
SeedStreamName DeriveStreamName(const std::string& networkCode, const std::string& station,
                                const std::string& component, double sampleRate);
// "XX.ABC.00.HHZ" or "XX.ABC..HHZ"; false when it has not four parts.
bool ParseStreamText(const std::string& text, SeedStreamName& name);
// False with the reason when the name is not a valid SEED name.
bool ValidSeedName(const SeedStreamName& name, std::string& why);

struct SeedSettings;
// The stream name of channel `number`: its [SEED] name, else the derived one.
// False with a clear reason when the name is not valid SEED.
bool ChannelStreamName(const SeedSettings& settings, int number, const std::string& station,
                       const std::string& component, double sampleRate, SeedStreamName& name, std::string& why);

// What a data centre needs to know of a channel, from the [SEED] section
// (Channel01.Latitude=46.5): a value not given, or not a number in its range,
// stays unknown and is left out of what the station tells.
struct ChannelMetadata {
    std::optional<double> latitude, longitude, elevation, depth, azimuth, dip;
    std::optional<double> sensitivity, sensitivityFrequency;  // counts per input unit, at Hz
    std::string sensitivityUnit;                              // the input unit: "M/S"
    std::string site;                                         // the site's name
};

// What to set so that channel `number` gets a valid SEED name: SeedNetwork
// when the network is the trouble, else its line in [SEED].
std::string SeedNameRemedy(const SeedSettings& settings, int number, const SeedStreamName& name);

struct SeedSettings {
    // The SEED network of the derived names. NetworkCode (3 to 5 characters)
    // cannot be one, so a station names its network here (SeedNetwork=XX).
    std::string network;
    bool sdsArchive = false;
    std::string sdsDir;                // default ~/Tremora/SDS
    bool seedLinkServer = false;
    std::string seedLinkListen = "127.0.0.1:18000";
    std::string webListen;             // the web pages; "" is the SeedLink listener
    uint32_t seedLinkFlush = 5;        // seconds from a record's first sample to its packet
    uint32_t seedLinkBufferMB = 64;    // packets kept on disk for clients that come back
    uint32_t seedLinkMaxClients = 100;
    uint32_t seedLinkClientQueueKB = 1024;  // unsent bytes before a client is dropped
    uint32_t seedLinkIdleSeconds = 600;     // a client that says nothing while not streaming
    uint32_t seedLinkStallSeconds = 60;     // a client that takes no byte of its queue for so long
    std::string seedLinkBufferDir;     // default ProgDir/SeedLink
    std::string organisation = "Tremora station";
    // Data centres that take DataLink writes (HOST:PORT), each sent every record.
    std::vector<std::string> dataLinkServers;
    std::string dataLinkDir;           // where each server's position is kept; default ProgDir/DataLink
    std::map<int, std::string> channelNames;  // channel number -> NET.STA.LOC.CHA
    std::map<int, ChannelMetadata> channelMetadata;
};

// Registers the data output's values of the [Tremora] section with the
// settings, before the settings file is read.
void RegisterSeedSettings();
// The values of the [Tremora] and [SEED] sections as the settings last read
// give them; values missing or refused keep their defaults.
SeedSettings CurrentSeedSettings();

}  // namespace tremora
