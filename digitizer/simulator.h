#pragma once
// tremora-digitizer: plays a digitizer's serial protocol on a pseudo-terminal
// (or a serial device), with a known signal, so that a station can be tried
// without hardware; replays and captures raw byte streams.
//
// A protocol is one function that gives the bytes of one second of the stream
// (and, for digitizers that listen, one that answers the station) plus one
// line in the protocol table in protocols.cpp.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora::digitizer {

struct PlayOptions {
    std::string protocol = "gsbu";
    std::string model;  // empty: the protocol's default
    int rate = 0;       // 0: the protocol's default
    int channels = 0;   // 0: the model's
    bool crc = false;   // GSBU: CRC-32 instead of the sum
    std::string serial = "T001";  // DM24: digitizer serial number
    int32_t amplitude = 1000;  // of the sine, in counts as the station stores them
    double clockOffset = 0;    // the digitizer's clock minus true time, seconds
    bool fix = true;           // GPS fix at the start
    int64_t fixLostAt = -1;    // second (from the start) at which the fix goes; -1 never
    int64_t fixBackAt = -1;    // and comes back
    int64_t badEvery = 0;      // every n-th second fails its check; 0 never
    int64_t silenceAt = -1;    // first second not sent; -1 none
    int64_t silenceFor = 0;    // seconds not sent
    int64_t seconds = 0;       // seconds to play; 0: until stopped
};

// What a protocol function is told about the second it encodes.
struct PlaySecond {
    int64_t index = 0;  // seconds since the start of play
    TimeStamp time;     // the digitizer's time of the second's first sample
    bool fix = true;
    bool bad = false;   // the second is to fail its check
};

struct DigitizerProtocol {
    const char* name;
    const char* description;
    const char* defaultModel;
    const char* models;  // shown in the usage text
    int defaultRate;
    // The bytes that carry one second of every channel.
    std::string (*second)(const PlayOptions& options, const PlaySecond& second);
    // The answer to bytes the station wrote; null for digitizers that only talk.
    std::string (*answer)(const PlayOptions& options, const std::string& fromStation);
};

const DigitizerProtocol* const* DigitizerProtocols(size_t& count);
const DigitizerProtocol* FindDigitizerProtocol(const std::string& name);

// Sample n (counted from the start of play) of channel c (0-based): a sine of
// (c + 1) Hz with the given amplitude.
int32_t DigitizerSineSample(int channel, int64_t n, int rate, int32_t amplitude);

// Fills defaults; false with a reason for options that do not fit the protocol.
bool CompleteOptions(PlayOptions& options, std::string& error);

// Plays into fd on the process clock until stop is set or the seconds are
// played. Second k goes out when it is over (one second after its first
// sample); the digitizer's own time runs from the true second after the start.
struct Player {
    int fd = -1;
    PlayOptions options;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> played{0};  // seconds handled so far
    std::string received;           // what the station wrote (answered protocols)
};
void RunPlayer(Player& player);

// The program: tremora-digitizer [options] (see the usage text).
int RunDigitizerProgram(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace tremora::digitizer
