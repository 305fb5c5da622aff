#pragma once
// NMEA-0183 sentences as the GPS receiver sends them: finding a sentence in
// the byte stream, its checksum, its fields, and the time and fix of RMC.
// Pure functions: no port, thread or clock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/timestamp.h"

namespace tremora {

// The longest valid sentence, "$" to LF.
constexpr size_t kNmeaMaxSentence = 82;

// The reader takes the stream in 2-byte chunks and stamps the chunks that hold
// "$" and CR, so that the time the sentence took on the line is known.
struct NmeaAssembler {
    int state = 1;  // 1 hunting for "$", 2 collecting
    std::string sentence;
    TimeStamp dollarTime{};
    uint32_t dollarTick = 0;
    TimeStamp crTime{};
    double transferTime = 0;  // seconds from "$" to CR
    bool complete = false;
};

enum class NmeaChunk { Nothing, Complete, TooLong };

// Takes one chunk read at (now, tick). A zero byte ends the chunk's text. A
// complete sentence ends in CR LF and waits in assembler.sentence until the
// next chunk.
NmeaChunk NmeaTakeChunk(NmeaAssembler& assembler, const uint8_t* bytes, size_t size, const TimeStamp& now,
                        uint32_t tick);

// A sentence without "*hh" before its line end passes unchecked.
enum class NmeaChecksum { Unchecked, Good, Bad };
NmeaChecksum NmeaCheck(const std::string& sentence);

// Field n (1 = first after the 6-character id) of a sentence; false when the
// sentence has no field n.
bool NmeaField(const std::string& sentence, int n, std::string& field);

// An RMC sentence of a talker whose time the station reads: $GPRMC, $GNRMC
// (several constellations), $GLRMC, $GARMC, $GBRMC, $BDRMC.
bool IsRmcSentence(const std::string& sentence);
// UTC time of an RMC sentence from fields 1 (hhmmss, or hhmmss.s... whose
// fraction gives the milliseconds) and 9 (ddmmyy); false when they are not
// a real time and date in these forms.
bool RmcTime(const std::string& sentence, TimeStamp& time);
// Why RmcTime finds no time in the sentence, in words for the log: names the
// time field's form ("" when the time is usable).
std::string RmcTimeProblem(const std::string& sentence);
// "hhmmss", "hhmmss.ss", ... for a time field of digits, else the field quoted.
std::string RmcTimeForm(const std::string& sentence);
// Field 2 is "A" (any case).
bool RmcFix(const std::string& sentence);

}  // namespace tremora
