/*
 * Turns columns of text into a data file for the file-stream device. Text is parsed into rows, the
 * rows are regrouped second by second into the file's order, and the encoded bytes are published
 * under a name taken from the start time. Arranging has to come before writing, because it also
 * fills in the sample count of the header that gets encoded. Failures come back as a false or
 * empty result with a sentence in error.
 */
#include "devices/filestream/tfs_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "platform/files.h"

namespace tremora {

static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// strtoll reports overflow only through errno, so that is cleared first. The end pointer catches
// tokens without digits and tokens with a tail, such as 1.5 or 12x; a value like 3000000000 parses
// and is then refused by the range test.
static bool ParseSample(const std::string& token, int32_t& value) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(token.c_str(), &end, 10);
    if (errno != 0 || end == token.c_str() || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool ParseSampleColumns(const std::string& text, int& channels, std::vector<int32_t>& rows, std::string& error) {
    rows.clear();
    size_t lineNumber = 0, pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;
        std::vector<std::string> tokens;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && IsSeparator(line[i])) ++i;
            size_t start = i;
            while (i < line.size() && !IsSeparator(line[i])) ++i;
            // A run of separators counts as one, so 1,,2 gives two columns, not three.
            if (i > start) tokens.push_back(line.substr(start, i - start));
        }
        if (tokens.empty() || tokens[0][0] == '#') continue;
        // The first data line fixes the width for the lines after it, and the caller gets it back
        // through channels.
        if (channels == 0) channels = static_cast<int>(tokens.size());
        if (static_cast<int>(tokens.size()) != channels) {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(tokens.size()) +
                    " columns, expected " + std::to_string(channels) + " (one per channel)";
            return false;
        }
        for (const std::string& token : tokens) {
            int32_t value;
            if (!ParseSample(token, value)) {
                error = "line " + std::to_string(lineNumber) + ": \"" + token +
                        "\" is not a whole number from -2147483648 to 2147483647";
                return false;
            }
            rows.push_back(value);
        }
    }
    if (rows.empty()) {
        error = "no samples on standard input";
        return false;
    }
    return true;
}

bool ArrangeTfsSamples(const std::vector<int32_t>& rows, TfsHeader& header, std::vector<int32_t>& fileSamples,
                       std::string& error) {
    // Both are divisors below, so the caller must have set them above zero.
    const size_t channels = static_cast<size_t>(header.channels), rate = static_cast<size_t>(header.rate);
    size_t perChannel = rows.size() / channels;
    if (perChannel % rate != 0) {
        error = std::to_string(perChannel) + " samples per channel are not a whole number of seconds at " +
                std::to_string(rate) + " samples per second";
        return false;
    }
    if (perChannel > static_cast<size_t>(kTfsMaxSamples) || perChannel / rate > kTfsMaxSeconds) {
        error = "too many samples for one file (at most " + std::to_string(kTfsMaxSamples) +
                " per channel and " + std::to_string(kTfsMaxSeconds) + " seconds)";
        return false;
    }
    header.samples = static_cast<int>(perChannel);
    fileSamples.resize(rows.size());
    size_t k = 0;
    // With 2 channels at 2 samples per second, the rows 1 2 and 3 4 become 1 3 2 4: a whole second
    // of one channel, then of the next.
    for (size_t second = 0; second < perChannel / rate; ++second)
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < rate; ++i) fileSamples[k++] = rows[(second * rate + i) * channels + c];
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name that no reader of ".dat" files picks up while it grows.
    std::string temporary = JoinPath(dir, "." + base + ".XXXXXX");
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back(0);
    // mkstemp fills in the X's in place, hence the writable, null-terminated copy.
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp gives access to the owner only, so the mode is widened for other accounts. The sync
    // precedes the rename so that a crash cannot leave the final name on incomplete data.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // Kept because close and unlink may overwrite errno.
    int saved = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(name.data());
        error = "cannot write " + std::string(name.data()) + ": " + std::strerror(saved);
        return false;
    }
    // Never replace: a file already there may be the one a station is reading.
    int renamed = ::renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {  // file systems without the flag
        // link fails with EEXIST when the target exists, so this route does not replace a file
        // either.
        renamed = ::link(name.data(), path.c_str());
        if (renamed == 0) ::unlink(name.data());
    }
    if (renamed != 0) {
        saved = errno;
        ::unlink(name.data());
        error = saved == EEXIST ? path + " already exists" : "cannot rename to " + path + ": " + std::strerror(saved);
        return false;
    }
    // Syncing the directory makes the new name itself survive a crash. The file is already in
    // place, so failing to open the directory is not an error.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::string WriteTfsFile(const std::string& dir, const TfsHeader& header, const std::vector<int32_t>& fileSamples,
                         std::string& error) {
    std::string path = JoinPath(dir, TfsFileName(header.start));
    return WriteFileAtomically(path, EncodeTfsFile(header, fileSamples), error) ? path : "";
}

}  // namespace tremora
