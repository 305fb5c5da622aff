/*
 * Gives a test its own directory under /tmp for as long as a TempDir object lives, with helpers to
 * list, write and read files in it. MakeStationSettings builds on them: it creates the
 * subdirectories first, then writes a settings file whose paths point into them.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tremora::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/tremora-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array rather
    // than a string literal.
    char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> FileNamesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir, ignored))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // A directory iterator yields names in no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string MakeStationSettings(const std::string& dir, const std::string& extraLines) {
    for (const char* sub : {"Devices", "Channels", "Triggersets", "Ringbuffers", "Backup", "Events", "Rea"})
        std::filesystem::create_directories(dir + "/" + sub);
    std::string path = dir + "/tremora.conf";
    // extraLines come last, so they still fall into the [Tremora] section.
    WriteTextFile(path, "[Tremora]\nProgDir=" + dir + "\nRngBufDir=" + dir + "/Ringbuffers\nRngBufSFileDir=" + dir +
                            "/Rea\nRngBufBackup=0\nRngBufBackupDir=" + dir + "/Backup\nEventFileDir=" + dir +
                            "/Events\nSFileDir=" + dir + "/Events\nNetworkCode=TEST\nNetworkName=Test network\n" +
                            extraLines);
    return path;
}

}  // namespace tremora::test
