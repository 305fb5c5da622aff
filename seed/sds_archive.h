#pragma once
// The SDS archive: one file of 512-byte records per stream and UTC day,
// ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY, appended in time order.
//
// A crash can leave half a record at the end of a day file; it is cut off
// when the file is opened again. A record that starts at or before the end of
// the last record the file held when it was opened is not written, so a
// restart never duplicates or overlaps what the archive holds. Within one run
// every record is written as the packer gives it: data is never dropped
// because a device's clock stepped back.
#include <cstdint>
#include <string>
#include <vector>

#include "seed/mseed_records.h"

namespace tremora {

std::string SdsRelativePath(const SeedStreamName& name, SeedTime start);

struct SdsStreamFile {
    int fd = -1;
    int64_t day = -1;         // the UTC day the open file holds
    SeedTime resumeEnd = INT64_MIN;  // end of the file's last record when it was opened
    bool dirty = false;       // written since the last sync
    bool failed = false;      // a write error was reported (once until a write succeeds)
};

struct SdsArchive {
    std::string root;
    std::vector<SeedStreamName> streams;
    std::vector<SdsStreamFile> files;
    uint64_t written = 0;
    uint64_t skipped = 0;     // records that overlapped what was archived
};

// The SEED sequence number of the stream's newest archived record, from the
// day file of `now` or of the day before; 0 when neither holds a record.
int32_t SdsLastSequence(const std::string& root, const SeedStreamName& name, SeedTime now);

// The stream's day files that exist for the days from `from` to `to`, in time order.
std::vector<std::string> SdsDayFiles(const std::string& root, const SeedStreamName& name, SeedTime from, SeedTime to);

void OpenSdsArchive(SdsArchive& archive, const std::string& root, const std::vector<SeedStreamName>& streams);
// Appends the record to its stream's day file. False (with the reason) when it
// could not be written; a skipped overlap is not an error.
bool ArchiveRecord(SdsArchive& archive, const SeedRecord& record, std::string& error);
// Makes what was written durable.
void SyncSdsArchive(SdsArchive& archive);
void CloseSdsArchive(SdsArchive& archive);

}  // namespace tremora
