#pragma once
// `tremora plot`, `tremora helicorder` and `tremora plot-event`: pictures of
// the station's own files as PNG. Each takes the words from its verb on,
// after the settings were read, and returns the exit status (0 drawn,
// 1 nothing to draw, 2 bad usage).
#include <string>
#include <vector>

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

extern const char* const kPlotUsage;
extern const char* const kHelicorderUsage;
extern const char* const kPlotEventUsage;

}  // namespace tremora
