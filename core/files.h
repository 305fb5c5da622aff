#pragma once
// File, path and directory utilities used throughout the station.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& dir, const std::string& name);
bool PathExists(const std::string& path);
bool CreateDirectoryTree(const std::string& path);
// The path without one trailing "/" (the root "/" stays as it is).
std::string StripTrailingSlash(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
bool RenameInDir(const std::string& dir, const std::string& oldName, const std::string& newName);
// Extends path by /YYYY/MM, creating each level; false (path unchanged) when
// path is not a directory.
bool AddYearMonthDirs(std::string& path, const TimeStamp& time);
bool DeleteAllFiles(const std::string& dir);
bool ReadWholeFile(const std::string& path, void* buffer, size_t size);
bool WriteWholeFile(const std::string& path, const void* buffer, size_t size);
// Reads a whole file of any size; false when it cannot be opened.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace tremora
