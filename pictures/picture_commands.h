#pragma once
// `tremora plot`, `tremora helicorder` and `tremora plot-event`: pictures of
// the station's own files as PNG. Each takes the words from its verb on,
// after the settings were read, and returns the exit status (0 drawn,
// 1 nothing to draw, 2 bad usage).
#include <string>
#include <vector>

class QImage;

namespace tremora {

int RunPlotCommand(const std::vector<std::string>& words);
int RunHelicorderCommand(const std::vector<std::string>& words);
int RunPlotEventCommand(const std::vector<std::string>& words);

struct Helicorder;
// A day's helicorder of a channel (its number or Channel01) from its ring
// buffer, with the day's events marked, as `tremora helicorder` draws it
// unfiltered; DAY is a UTC date (2026-12-18). False with the reason when
// there is nothing to draw.
bool BuildHelicorder(const std::string& channel, const std::string& day, int minutesPerLine, Helicorder& h,
                     std::string& why);

// The same pictures for the web pages: a day's helicorder of a channel (DAY
// as 2026-12-18), an event file's channels with their picks, and the newest
// event files (paths, newest first). False with the reason.
bool ChannelHelicorderImage(int channel, const std::string& day, QImage& image, std::string& why);
bool EventFileImage(const std::string& path, QImage& image, std::string& why);
std::vector<std::string> NewestEventFiles(size_t count);
// Drawing text needs a GUI application: made on the thread that calls this
// (the main thread), once, when the program has none.
void EnsurePictureApplication();

extern const char* const kPlotUsage;
extern const char* const kHelicorderUsage;
extern const char* const kPlotEventUsage;

}  // namespace tremora
