#pragma once
// Writers that cannot write (a full disk, mostly): each says so once when
// its trouble begins and once when it writes again, keeps what it has and
// goes on by itself; meanwhile the state of health lists it.
//
//   if (!written && WriterFailed("SDS archive", path + ": " + why)) LogPost(...);   // news: log it
//   if (written && WriterRecovered("SDS archive")) LogPost(...);
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

// True when the writer was not in trouble before (the caller logs then).
bool WriterFailed(const std::string& writer, const std::string& what);
// True when the writer had been in trouble.
bool WriterRecovered(const std::string& writer);

struct WriterTrouble {
    std::string writer, what;
    TimeStamp since;
};
std::vector<WriterTrouble> WritersInTrouble();

// Whether an errno says the disk is full (or over its quota): worth trying again.
bool DiskFullError(int error);
// Whether the file system that holds path (or would hold it) has no room
// left, for a failure whose errno is lost.
bool NoRoomFor(const std::string& path);

}  // namespace tremora
