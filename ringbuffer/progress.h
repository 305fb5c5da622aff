#pragma once
// The progress record of a long operation (creating a ring) and the displays
// that show it: a window that receives TM_PROGRESS_* messages, or a callback,
// or the terminal's progress bar.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace tremora {

struct ProgressRecord {
    char title[65] = {};
    char line1[65] = {};
    char line2[65] = {};
    char line3[65] = {};
    uint16_t range = 0;  // number of steps
    uint16_t step = 0;   // bar advance per step
};

void SetProgressTitle(ProgressRecord& record, const std::string& title);
void SetProgressLines(ProgressRecord& record, const std::string& line1, const std::string& line2,
                      const std::string& line3);

// The display's opening; the others are TM_PROGRESS_STEP, _TEXT, _RESET, _CLOSE.
constexpr uint32_t kProgressOpen = 0;

// A display: called with the message and the record as it stands.
using ProgressSink = std::function<void(uint32_t message, const ProgressRecord& record)>;

// Posts the messages to a window. Each post carries in lParam the address of a
// copy of the record that the window's procedure owns and deletes; the opening
// is posted as TM_PROGRESS_RESET (the copy holds the title).
ProgressSink WindowProgressSink(WindowHandle window);

// A text progress bar: the lines when they change, then a bar redrawn in place
// on a terminal (one line per tenth on anything else).
ProgressSink TerminalProgressSink(FILE* out);

// The display that ring creation opens, installed by the GUI or the headless
// commands; none installed: the terminal on standard error when there is one.
void SetProgressDisplay(ProgressSink sink);
ProgressSink ProgressDisplay();

}  // namespace tremora
