/*
 * Builds a CMG-DM24's data and status blocks and wraps them for the line. Both kinds of block
 * start with the same 16-byte header, followed by difference records or by text. Dm24Frame comes
 * last, because its length and sum cover the finished block. Numbers of several bytes go out with
 * the high byte first.
 */
#include "digitizer/dm24_encoder.h"

#include "platform/clock.h"

namespace tremora::digitizer {
namespace {

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Both limits are included. An empty list fits, so a block without samples gets code 4 and no
// records.
bool Fits(const std::vector<int32_t>& differences, int64_t low, int64_t high) {
    for (int32_t d : differences)
        if (d < low || d > high) return false;
    return true;
}

std::string Header(const std::string& systemId, const std::string& streamId, const TimeStamp& time, int rate,
                   int compression, int records) {
    std::string out;
    Put32(out, Base36Value(systemId));
    Put32(out, Base36Value(streamId));
    Put32(out, Dm24TimeCode(time));
    out += '\0';
    // Rate, compression and record count have one byte each, so a value above 255 would lose its
    // upper bits.
    out += static_cast<char>(rate);
    out += static_cast<char>(compression);
    out += static_cast<char>(records);
    return out;
}

}  // namespace

// "10" gives 36 and "A0" gives 360. Six characters stay below 36^6 = 2176782336 and fit 32 bits.
// Anything but a digit or a capital counts as 0.
uint32_t Base36Value(const std::string& text) {
    uint32_t value = 0;
    for (char ch : text) {
        uint32_t digit = ch >= '0' && ch <= '9' ? uint32_t(ch - '0') : ch >= 'A' && ch <= 'Z' ? uint32_t(ch - 'A' + 10) : 0;
        value = value * 36 + digit;
    }
    return value;
}

uint32_t Dm24TimeCode(const TimeStamp& time) {
    const int64_t epoch = TimeStampToMicros(MakeTime(1989, 11, 17));
    const int64_t seconds = (TimeStampToMicros(time) - epoch) / 1000000;
    // Seconds of the day reach 86399, below 2^17 = 131072, so they never touch the days. One
    // second into 18 November 1989 gives 131072 + 1 = 131073. Fractions of a second are dropped.
    return static_cast<uint32_t>((seconds / 86400) << 17) | static_cast<uint32_t>(seconds % 86400);
}

std::string Dm24DataBlock(const Dm24DataContent& c) {
    std::vector<int32_t> differences;
    int32_t previous = c.before;
    for (int32_t s : c.samples) {
        // Subtracted as unsigned, since a signed difference could overflow; adding it back in 32
        // bits still gives the sample.
        differences.push_back(static_cast<int32_t>(static_cast<uint32_t>(s) - static_cast<uint32_t>(previous)));
        previous = s;
    }
    int code = c.compression;
    // Tries the densest form first. With 10 before and samples 10, 12, 9, 300, the differences 0,
    // 2, -3, 291 do not fit 8 bits but fit 16: code 2, two records.
    if (code == 0) {
        if (differences.size() % 4 == 0 && Fits(differences, -128, 127)) code = 4;
        else if (differences.size() % 2 == 0 && Fits(differences, -32768, 32767)) code = 2;
        else code = 1;
    }
    // A record is four bytes whatever the code. When the caller sets the code, the number of
    // samples should be a multiple of it, as a remainder is left out: 5 samples with code 4 make
    // one record.
    const int records = static_cast<int>(differences.size()) / code;
    std::string out = Header(c.systemId, c.streamId, c.time, c.rate, code, records);
    Put32(out, static_cast<uint32_t>(c.before));
    for (int r = 0; r < records; ++r) {
        if (code == 1) {
            Put32(out, static_cast<uint32_t>(differences[r]));
        } else if (code == 2) {
            for (int k = 0; k < 2; ++k) {
                uint32_t d = static_cast<uint32_t>(differences[2 * r + k]);
                out += static_cast<char>((d >> 8) & 0xFF);
                out += static_cast<char>(d & 0xFF);
            }
        } else {
            for (int k = 0; k < 4; ++k) out += static_cast<char>(differences[4 * r + k] & 0xFF);
        }
    }
    return out;
}

std::string Dm24StatusBlock(const std::string& systemId, const std::string& streamId, const TimeStamp& time,
                            const std::string& text) {
    // The record count is 0, so the length of the text shows only in the frame's length field.
    return Header(systemId, streamId, time, 0, 1, 0) + text;
}

std::string Dm24Frame(const std::string& block) {
    std::string out = "G";
    out += '\x01';
    out += static_cast<char>((block.size() >> 8) & 0xFF);
    out += static_cast<char>(block.size() & 0xFF);
    out += block;
    uint32_t sum = 0;
    // The sum takes in the "G", the byte after it and the length. Reading bytes as unsigned char
    // keeps those from 0x80 up from counting as negative. An empty block gives 0x47 + 0x01 =
    // 0x0048.
    for (unsigned char byte : out) sum += byte;
    out += static_cast<char>((sum >> 8) & 0xFF);
    out += static_cast<char>(sum & 0xFF);
    return out;
}

}  // namespace tremora::digitizer
