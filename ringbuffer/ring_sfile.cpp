/*
 * Writes a short fixed-column text file describing one finished ring file. WriteRingSFile prepares
 * the directory, creates the file, fills four blank rows through the helpers for name, link and
 * action line, and writes them out. Its result drives the ring thread's list of unwritten S-files:
 * -1 keeps the entry for a later attempt, 0 and 1 remove it. Failures and recovery are reported
 * under one name, "Ring S-files", which the channels share.
 */
#include "ringbuffer/ring_sfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/writer_trouble.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ringbuffer/text_columns.h"

namespace tremora {

// A start at 14:05:09 on 7 March 2024 gives "07-1405-09L.S202403". Milliseconds are left out, so
// starts within the same second share a name.
std::string RingSFileName(const TimeStamp& t) {
    char name[64];
    std::snprintf(name, sizeof name, "%02d-%02d%02d-%02dL.S%4d%02d", t.day, t.hour, t.minute, t.second, t.year,
                  t.month);
    return name;
}

void FormatSFileActionLine(char* line, const TimeStamp& now, const TimeStamp& id) {
    // Exactly 80 characters are touched and no terminator is added, so a line end the caller has
    // already put behind them survives.
    std::memset(line, ' ', kSFileLineChars);
    PlaceText(line, 1, 10, "ACTION:NEW");
    PlaceFormatted(line, 12, 2, "%02d", now.year % 100);
    line[14] = '-';
    PlaceFormatted(line, 15, 2, "%02d", static_cast<int>(now.month));
    line[17] = '-';
    PlaceFormatted(line, 18, 2, "%02d", static_cast<int>(now.day));
    PlaceFormatted(line, 21, 2, "%02d", static_cast<int>(now.hour));
    line[23] = ':';
    PlaceFormatted(line, 24, 2, "%02d", static_cast<int>(now.minute));
    PlaceText(line, 27, 7, "OP:TREM");
    PlaceText(line, 35, 7, "STATUS:");
    PlaceText(line, 57, 3, "ID:");
    char stamp[32];
    // Four year digits and five pairs make the 14 characters placed at offset 60, such as
    // 20240307140509.
    std::snprintf(stamp, sizeof stamp, "%4d%02d%02d%02d%02d%02d", id.year, id.month, id.day, id.hour, id.minute,
                  id.second);
    PlaceText(line, 60, 14, stamp);
    line[79] = 'I';
}

std::string RingSFileLink(const std::string& ringDir, const std::string& finalName) {
    std::string path = JoinPath(ringDir, finalName);
    // A path cut at the line's end names no file; the analysis package finds a bare name in the
    // waveform directories it searches, so the ring directory must be on its search path then.
    return path.size() <= kSFilePathChars ? path : finalName;
}

// A full disk is told once, until an S-file is written again; anything else each time.
static bool TellFailure(const std::string& path, int error) {
    // True makes the caller log its own line. A volume without room counts as full even when errno
    // says something else, and is then described with the text for ENOSPC.
    if (!DiskFullError(error) && !NoRoomFor(path)) return true;
    return WriterFailed("Ring S-files", path + ": " + std::strerror(DiskFullError(error) ? error : ENOSPC));
}

int WriteRingSFile(const std::string& ringDir, uint8_t channelNumber, const std::string& finalName,
                   const RingFileInfo& info, const std::string& prefix) {
    const TimeStamp& start = info.start;
    // Without a start time there is neither a name nor a directory, and 0 keeps the ring thread
    // from trying again.
    if (start.year == 0) return 0;
    char channelPart[16];
    std::snprintf(channelPart, sizeof channelPart, "Ch%03d", channelNumber);
    std::string dir = JoinPath(Settings().rngBufSFileDir, channelPart);
    if (!DirectoryExists(dir)) CreateDirectoryTree(dir);
    if (!DirectoryExists(dir) || !AddYearMonthDirs(dir, start)) {
        // Saved at once, because the calls that follow may change errno.
        const int error = errno;
        if (TellFailure(dir, error))
            LogPost(prefix + ": " + "Unable to create directory for s-files.", kLogError);
        return DiskFullError(error) || NoRoomFor(dir) ? -1 : 0;
    }
    std::string path = JoinPath(dir, RingSFileName(start));
    // O_EXCL makes an existing name fail here with 0, so the unlink further down can only remove a
    // file this call created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (TellFailure(path, error))
            LogPost(prefix + ": Unable to create S-File '" + path + "'.", kLogError);
        return DiskFullError(error) ? -1 : 0;
    }

    // Each row is 80 blanks plus CR and LF, 82 bytes without a terminator. The fourth row stays
    // blank.
    char lines[4][kSFileLineChars + 2];
    for (auto& line : lines) {
        std::memset(line, ' ', kSFileLineChars);
        line[kSFileLineChars] = '\r';
        line[kSFileLineChars + 1] = '\n';
    }
    char* l1 = lines[0];
    PlaceFormatted(l1, 1, 4, "%4d", static_cast<int>(start.year));
    PlaceFormatted(l1, 6, 2, "%2d", static_cast<int>(start.month));
    PlaceFormatted(l1, 8, 2, "%2d", static_cast<int>(start.day));
    PlaceFormatted(l1, 11, 2, "%2d", static_cast<int>(start.hour));
    PlaceFormatted(l1, 13, 2, "%2d", static_cast<int>(start.minute));
    // 9 s and 340 ms become " 9.3".
    PlaceFormatted(l1, 16, 4, "%4.1f", start.second + start.millisecond * 0.001);
    l1[21] = 'L';
    l1[22] = 'M';
    PlaceText(l1, 45, 3, Settings().networkCode);
    l1[79] = '1';
    PlaceText(lines[1], 1, kSFilePathChars, RingSFileLink(ringDir, finalName));
    lines[1][79] = '6';
    FormatSFileActionLine(lines[2], ClockNowUtc(), start);

    bool failed = false;
    int error = 0;
    // The first failed row stops the writing, and its errno is kept before close can replace it.
    for (auto& line : lines)
        if (!failed && !WriteAll(fd, line, sizeof line)) failed = true, error = errno;
    ::close(fd);
    // The partial file has to go: left in place, it would make O_EXCL refuse the next attempt.
    if (failed) {
        if (TellFailure(path, error))
            LogPost(prefix + ": An error occured while writing to S-File '" + RingSFileName(start) +
                        "'. S-File was not written.",
                    kLogError);
        ::unlink(path.c_str());
        return DiskFullError(error) ? -1 : 0;
    }
    // The name must match the one in TellFailure, or the recovery would not belong to the failure
    // reported there.
    if (WriterRecovered("Ring S-files"))
        LogPost(prefix + ": S-files are written again; the ones that could not be written meanwhile follow.",
                kLogInformation);
    return 1;
}

}  // namespace tremora
