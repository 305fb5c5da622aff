#pragma once
// The incoming directory as a source of seconds: picks the oldest data file,
// takes it over as InProcess.dat, reads it a second at a time and keeps
// Tremora.sts beside it so that a restart resumes with the next second.
// Threads, rings and pacing stay with the reader that calls this.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "devices/filestream/tfs_format.h"

namespace tremora {

// Results of reading the next second; the reader acts on them.
enum TfsReadCode : int {
    kTfsRead = 0,
    kTfsNothingToRead = 1,
    kTfsDeleteFailed = 2,
    kTfsOpenFailed = 3,
    kTfsReadFailed = 4,
    kTfsRenameFailed = 5,
    kTfsStatusWriteFailed = 6,
    kTfsStatusDeleteFailed = 7,
    kTfsMismatch = 8,
};

struct TfsSource {
    // Configuration.
    std::string deviceName;  // begins the log lines
    std::string directory;
    int rate = 0;
    int channels = 0;

    std::string statusPath;
    int statusFd = -1;  // Tremora.sts while it is rewritten in place
    std::string fileName;  // the file being read (its name before the takeover)
    int fd = -1;           // InProcess.dat while open
    TfsHeader header;
    uint32_t secondsRemaining = 0;
    TimeStamp time;  // of the last second read
    size_t datFilesAtLastScan = 0;
    // The seconds of an interrupted file could not be told from the ones read.
    bool dataLost = false;
    // Files already reported as unreadable, so that each is logged once.
    std::set<std::string> reported;
    // A file that stays shorter than its header says (or empty) for this many
    // seconds is set aside; 0 waits for ever.
    uint32_t stallSeconds = 0;
    std::string stalledName;  // the file the reading waits for, its size and since when
    uint64_t stalledSize = 0;
    uint64_t stalledSinceMs = 0;
    std::vector<uint8_t> buffer;  // one second of the file
    // The directory entry the last failing code is about.
    std::string troubleFile;
    std::string troubleReason;  // the system's reason, where there is one

    // A consumed file is kept, with a status of 0 seconds remaining, until
    // the reader knows its seconds are recorded (DeleteConsumedTfsFile).
    bool holdConsumed = false;
    bool consumedWaiting = false;
    // Set by the reader before the first read: what the recording already
    // holds (a file's time, before the correction). An interrupted file is
    // read again from the first second after it, also when its status says
    // more was delivered; recordedAnything false reads it from its start.
    bool resumeFromRecording = false;
    bool recordedAnything = false;
    TimeStamp recordedUpTo;
};

void StartTfsSource(TfsSource& source, const std::string& deviceName, const std::string& directory, int rate,
                    int channels);
void CloseTfsSource(TfsSource& source);

// Deletes every complete data file whose data ended at or before cutoff;
// returns how many.
int DeleteOldTfsFiles(TfsSource& source, const TimeStamp& cutoff);

// One second: its time (as in the file), its samples (channel after channel)
// and the file's quality. secondRead tells whether a second was read, also
// when the code reports trouble with the status file or the final delete:
// such a second is still to be delivered.
struct TfsRead {
    int code = kTfsNothingToRead;
    bool secondRead = false;
    TfsSecond second;
    bool synchronised = false;
};
void ReadNextTfsSecond(TfsSource& source, TfsRead& read);

// Deletes the consumed file kept by holdConsumed and its Tremora.sts; returns
// kTfsRead, kTfsDeleteFailed or kTfsStatusDeleteFailed.
int DeleteConsumedTfsFile(TfsSource& source);

// Takes a data file that cannot be read out of the way of the files after it:
// renames it to its name + ".bad" (never deleting it; "-2.bad" and so on when
// that name is taken) and logs once at level 2 the device name, ": The TFS
// file '<name>' ", why, " It has been set aside as '<new name>'." Setting
// InProcess.dat aside also removes its Tremora.sts. False when the rename failed.
// badName, when given, receives the new name.
bool SetTfsFileAside(TfsSource& source, const std::string& name, const std::string& why,
                     std::string* badName = nullptr);

}  // namespace tremora
