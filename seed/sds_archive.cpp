#include "seed/sds_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"

namespace tremora {
namespace {

constexpr int64_t kDayMicros = 86400LL * 1000000;

// Rounds down, also before 1970: a time of -1 microsecond divides to 0, and the negative remainder
// makes it day -1.
int64_t DayOf(SeedTime t) { return t / kDayMicros - ((t % kDayMicros) < 0); }

void CloseFile(SdsStreamFile& f) {
    if (f.fd < 0) return;
    if (f.dirty) ::fdatasync(f.fd);
    ::close(f.fd);
    f.fd = -1;
    f.dirty = false;
}

// Opens the day file for appending, cuts a half-written record off its end and
// takes the end of its last record.
bool OpenDayFile(SdsArchive& a, size_t stream, SeedTime start, std::string& error) {
    SdsStreamFile& f = a.files[stream];
    // Leaves fd at -1, so if anything below fails, the next record of this stream tries to open
    // the file again.
    CloseFile(f);
    std::string path = JoinPath(a.root, SdsRelativePath(a.streams[stream], start));
    std::string dir = path.substr(0, path.rfind('/'));
    if (!DirectoryExists(dir) && !CreateDirectoryTree(dir)) {
        error = "cannot create " + dir;
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    // A file of 1300 bytes is cut to 1024, two records of 512. Without this, every later record
    // would start off the record boundary.
    off_t whole = size - size % static_cast<off_t>(kSeedRecordLength);
    if (whole != size && ::ftruncate(fd, whole) != 0) {
        error = "cannot cut the half record off " + path;
        ::close(fd);
        return false;
    }
    if (whole > 0) {
        uint8_t last[kSeedRecordLength];
        SeedRecordHeader h;
        if (::pread(fd, last, sizeof last, whole - static_cast<off_t>(kSeedRecordLength)) ==
                static_cast<ssize_t>(sizeof last) &&
            ReadSeedRecordHeader(last, h)) {
            SeedTime end = SeedRecordEnd(h);
            if (end > f.resumeEnd) f.resumeEnd = end;
        }
    }
    ::lseek(fd, 0, SEEK_END);
    f.fd = fd;
    f.day = DayOf(start);
    return true;
}

}  // namespace

// An empty location leaves two dots in a row: XX, ABC, HHZ on 1 February 2024 gives
// 2024/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2024.032.
std::string SdsRelativePath(const SeedStreamName& n, SeedTime start) {
    TimeStamp t = StampFromSeedTime(start);
    char year[8], doy[8];
    std::snprintf(year, sizeof year, "%04u", t.year);
    std::snprintf(doy, sizeof doy, "%03d", DayOfYear(t));
    std::string id = n.network + "." + n.station + "." + n.location + "." + n.channel + ".D." + year + "." + doy;
    return std::string(year) + "/" + n.network + "/" + n.station + "/" + n.channel + ".D/" + id;
}

int32_t SdsLastSequence(const std::string& root, const SeedStreamName& name, SeedTime now) {
    for (SeedTime day : {now, now - kDayMicros}) {
        int fd = ::open(JoinPath(root, SdsRelativePath(name, day)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        off_t whole = ::fstat(fd, &st) == 0 ? st.st_size - st.st_size % static_cast<off_t>(kSeedRecordLength) : 0;
        uint8_t last[kSeedRecordLength];
        SeedRecordHeader h;
        bool found = whole > 0 &&
                     ::pread(fd, last, sizeof last, whole - static_cast<off_t>(kSeedRecordLength)) ==
                         static_cast<ssize_t>(sizeof last) &&
                     ReadSeedRecordHeader(last, h);
        ::close(fd);
        if (found) return h.sequence;
    }
    return 0;
}

std::vector<std::string> SdsDayFiles(const std::string& root, const SeedStreamName& name, SeedTime from, SeedTime to) {
    std::vector<std::string> files;
    constexpr int64_t kLongest = 20 * 366;  // days looked at, whatever a client asks
    int64_t first = DayOf(from), last = std::min(DayOf(to), first + kLongest);
    for (int64_t day = first; day <= last; ++day) {
        std::string path = JoinPath(root, SdsRelativePath(name, day * kDayMicros));
        if (PathExists(path)) files.push_back(path);
    }
    return files;
}

void OpenSdsArchive(SdsArchive& a, const std::string& root, const std::vector<SeedStreamName>& streams) {
    CloseSdsArchive(a);
    a.root = root;
    a.streams = streams;
    a.files.assign(streams.size(), SdsStreamFile{});
    a.written = a.skipped = 0;
}

bool ArchiveRecord(SdsArchive& a, const SeedRecord& r, std::string& error) {
    if (r.stream < 0 || static_cast<size_t>(r.stream) >= a.files.size()) {
        error = "record of an unknown stream";
        return false;
    }
    SdsStreamFile& f = a.files[r.stream];
    if (f.fd < 0 || f.day != DayOf(r.start)) {
        if (!OpenDayFile(a, r.stream, r.start, error)) return false;
    }
    // Counts as success, so the caller logs no error for data the archive already has.
    if (r.start <= f.resumeEnd) {
        ++a.skipped;
        return true;
    }
    ssize_t n = ::write(f.fd, r.bytes, kSeedRecordLength);
    if (n != static_cast<ssize_t>(kSeedRecordLength)) {
        // A short write leaves half a record: cut it off so that the file stays whole.
        error = std::string("write failed: ") + (n < 0 ? std::strerror(errno) : "disk full");
        // If 200 of 512 bytes went in at offset 5120, the end is 5320 and the file is cut back to
        // 5120. The offset is then set again, as ftruncate does not move it.
        off_t end = ::lseek(f.fd, 0, SEEK_END);
        if (n > 0 && end >= n) (void)!::ftruncate(f.fd, end - n);
        ::lseek(f.fd, 0, SEEK_END);
        return false;
    }
    f.dirty = true;
    // Ends the outage, so that the caller, which sets this flag, reports the next failure again.
    f.failed = false;
    ++a.written;
    return true;
}

void SyncSdsArchive(SdsArchive& a) {
    for (SdsStreamFile& f : a.files) {
        if (f.fd >= 0 && f.dirty) {
            ::fdatasync(f.fd);
            f.dirty = false;
        }
    }
}

void CloseSdsArchive(SdsArchive& a) {
    for (SdsStreamFile& f : a.files) CloseFile(f);
}

}  // namespace tremora
