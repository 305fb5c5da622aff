/*
 * Turns text columns of samples into one data file for the file-stream device. The options are
 * read first, into a header and an output path; then the whole input is read, parsed into rows,
 * arranged for the file and encoded. The file name is checked before anything is written, and
 * writing is the last step that can fail, so a bad option or bad input leaves no file. Failures
 * pass through one helper, which prints the message and hands back the exit status.
 */
#include "shell/tfs_command.h"

#include "core/files.h"
#include "core/forms.h"
#include "devices/filestream/tfs_format.h"
#include "devices/filestream/tfs_writer.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tremora {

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
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "exit status: 0 written, 1 the input cannot be read or the file cannot be written,\n"
    "2 a bad option or bad input\n";

// Both bounds are inclusive. The comparison is made on the long before narrowing, so a huge number
// cannot wrap into the range, and value keeps its old content on failure. With 1 to 64, "64" is
// taken while "0" and "65" are refused.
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
    // Zero means that no channel count was given, and the columns of the first line then decide.
    // It cannot come from the option, whose range starts at 1.
    header.channels = 0;
    bool startGiven = false;
    auto fail = [&](const std::string& message, int status) {
        std::fprintf(err, "tremora-tfs: %s\n", message.c_str());
        // The usage text follows only messages with status 2 that contain the word "option". So
        // "unknown option -x" is followed by it, while a refused --rate value prints a single
        // line. Rewording a message can therefore change what is printed.
        if (status == 2 && message.find("option") != std::string::npos) std::fputs(kUsage, err);
        return status;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i], value;
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, out);
            return 0;
        }
        if (option == "--version") {
            std::fprintf(out, "tremora-tfs %s\n", TREMORA_VERSION);
            return 0;
        }
        // Only long options may carry their value after '='. The split is at the first '=', so
        // --dir=a=b gives the directory "a=b", while -r=50 is looked up whole and is unknown.
        size_t eq = option.find('=');
        if (option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
        } else {
            static const char* const kKnown[] = {"-d", "--dir", "-o", "--output", "-s", "--start", "-r", "--rate",
                                                 "-c", "--channels", "-q", "--quality"};
            bool known = false;
            for (const char* k : kKnown) known = known || option == k;
            // The name is checked before the value is fetched, so a mistyped last argument is
            // reported as unknown and not as lacking a value. The next argument is taken whatever
            // it looks like: in "-d -o" the directory becomes "-o".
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
            // Stored as the character, '0' to '9', not as a number.
            header.quality = value[0];
        } else {
            // Reached only by the --name=value form, because the other form has already been
            // checked against the known names.
            return fail("unknown option " + option, 2);
        }
    }
    if (!startGiven) header.start = ClockNowUtc();
    // Applies to a given time and to the clock alike. The file name has four digits for the year,
    // so a later year would not fit.
    if (!IsCalendarTime(header.start) || header.start.year > 9999) return fail("--start: the year must be 1900 to 9999", 2);

    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    // fread returns 0 both at the end of the input and on an error; only ferror tells them apart.
    // Without this test a broken read would produce a file from the part that had arrived.
    if (std::ferror(in)) return fail("cannot read standard input", 1);

    std::string error;
    std::vector<int32_t> rows, fileSamples;
    if (!ParseSampleColumns(text, header.channels, rows, error)) return fail(error, 2);
    // A count taken from the first line has not been through the range check of the option, so the
    // upper limit is tested here too.
    if (header.channels > 64) return fail(std::to_string(header.channels) + " columns: at most 64 channels", 2);
    if (!ArrangeTfsSamples(rows, header, fileSamples, error)) return fail(error, 2);

    // An explicit output file wins, and the directory option is then ignored.
    std::string path = output.empty() ? JoinPath(dir, TfsFileName(header.start)) : output;
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    TimeStamp nameTime;
    // Tested before writing, because the device would pass over a file with another name. An
    // output of "out.dat" ends correctly but has no leading time, so it is refused with status 2.
    if (!EndsWithNoCase(base, ".dat") || !ParseTfsFileNameTime(base, nameTime))
        return fail(base + ": the device reads only names that begin with YYYYMMDDhhmmss and end in .dat", 2);
    if (!WriteFileAtomically(path, EncodeTfsFile(header, fileSamples), error)) return fail(error, 1);
    std::fprintf(out, "%s\n", path.c_str());
    return 0;
}

}  // namespace tremora
