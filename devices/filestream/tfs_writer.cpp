#include "devices/filestream/tfs_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/forms.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tremora {

static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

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
            if (i > start) tokens.push_back(line.substr(start, i - start));
        }
        if (tokens.empty() || tokens[0][0] == '#') continue;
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
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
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
        renamed = ::link(name.data(), path.c_str());
        if (renamed == 0) ::unlink(name.data());
    }
    if (renamed != 0) {
        saved = errno;
        ::unlink(name.data());
        error = saved == EEXIST ? path + " already exists" : "cannot rename to " + path + ": " + std::strerror(saved);
        return false;
    }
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

static const char kUsage[] =
    "usage: tremora-tfs [options] < samples.txt\n"
    "Writes one data file for a file-stream device from text columns on standard input:\n"
    "one line per sample time, one whole number per channel (blanks, tabs or commas between them).\n"
    "A channel's second whose first sample is 2147483647 is recorded as carrying no data.\n"
    "options:\n"
    "  -d, --dir DIR        incoming directory (default: the current directory)\n"
    "  -o, --output FILE    file to write (default: DIR/YYYYMMDDhhmmss_mmm.dat from the start time)\n"
    "  -s, --start TIME     time of the first sample, YYYY-MM-DDTHH:MM:SS[.mmm]Z (default: now)\n"
    "  -r, --rate N         samples per second, 1 to 9999 (default: 100)\n"
    "  -c, --channels N     number of channels, 1 to 64 (default: the columns of the first line)\n"
    "  -q, --quality D      time-quality digit: 0 clock not synchronised, 1 to 9 synchronised (default: 1)\n"
    "  -h, --help           show this text\n";

static bool ParseRange(const std::string& text, int low, int high, int& value) {
    long v;
    if (!ParseInteger(text, v) || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

int RunTfsWriter(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err) {
    std::string dir = ".", output;
    TfsHeader header;
    header.rate = 100;
    header.channels = 0;
    bool startGiven = false;
    auto fail = [&](const std::string& message, int status) {
        std::fprintf(err, "tremora-tfs: %s\n", message.c_str());
        if (status == 2 && message.find("option") != std::string::npos) std::fputs(kUsage, err);
        return status;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i], value;
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, out);
            return 0;
        }
        size_t eq = option.find('=');
        if (option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
        } else {
            static const char* const kKnown[] = {"-d", "--dir", "-o", "--output", "-s", "--start", "-r", "--rate",
                                                 "-c", "--channels", "-q", "--quality"};
            bool known = false;
            for (const char* k : kKnown) known = known || option == k;
            if (!known) return fail("unknown option " + option, 2);
            if (i + 1 >= args.size()) return fail("option " + option + " needs a value", 2);
            value = args[++i];
        }
        if (option == "-d" || option == "--dir") {
            dir = value;
        } else if (option == "-o" || option == "--output") {
            output = value;
        } else if (option == "-s" || option == "--start") {
            int64_t micros;
            if (!ParseIsoTime(value, micros)) return fail("--start: \"" + value + "\" is not YYYY-MM-DDTHH:MM:SS[.mmm]Z", 2);
            header.start = MicrosToTimeStamp(micros);
            startGiven = true;
        } else if (option == "-r" || option == "--rate") {
            if (!ParseRange(value, 1, kTfsMaxRate, header.rate)) return fail("--rate: \"" + value + "\" is not 1 to 9999", 2);
        } else if (option == "-c" || option == "--channels") {
            if (!ParseRange(value, 1, 64, header.channels)) return fail("--channels: \"" + value + "\" is not 1 to 64", 2);
        } else if (option == "-q" || option == "--quality") {
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
                return fail("--quality: \"" + value + "\" is not a digit 0 to 9", 2);
            header.quality = value[0];
        } else {
            return fail("unknown option " + option, 2);
        }
    }
    if (!startGiven) header.start = ClockNowUtc();
    if (!IsCalendarTime(header.start) || header.start.year > 9999) return fail("--start: the year must be 1900 to 9999", 2);

    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    if (std::ferror(in)) return fail("cannot read standard input", 1);

    std::string error;
    std::vector<int32_t> rows, fileSamples;
    if (!ParseSampleColumns(text, header.channels, rows, error)) return fail(error, 2);
    if (header.channels > 64) return fail(std::to_string(header.channels) + " columns: at most 64 channels", 2);
    if (!ArrangeTfsSamples(rows, header, fileSamples, error)) return fail(error, 2);

    std::string path = output.empty() ? JoinPath(dir, TfsFileName(header.start)) : output;
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    TimeStamp nameTime;
    if (!EndsWithNoCase(base, ".dat") || !ParseTfsFileNameTime(base, nameTime))
        return fail(base + ": the device reads only names that begin with YYYYMMDDhhmmss and end in .dat", 2);
    if (!WriteFileAtomically(path, EncodeTfsFile(header, fileSamples), error)) return fail(error, 1);
    std::fprintf(out, "%s\n", path.c_str());
    return 0;
}

}  // namespace tremora
