#pragma once
// A temporary directory that is removed with everything in it.
#include <string>
#include <vector>

namespace tremora::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names of the regular files in dir, sorted.
std::vector<std::string> FileNamesIn(const std::string& dir);

// Writes and reads whole files for test set-up and checks.
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

// A settings file for a station in dir with every directory created; returns its path.
std::string MakeStationSettings(const std::string& dir, const std::string& extraLines = "");

}  // namespace tremora::test
